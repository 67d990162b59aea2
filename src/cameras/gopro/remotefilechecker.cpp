#include "cameras/gopro/remotefilechecker.h"

#include "media/httpdownloader.h"

#include <QBuffer>

#include <memory>

namespace {

// What a check learnt before it ended its transfer.
struct Look {
    qint64 length = -1; // the length a 2xx reply announced; -1 none
    qint64 received = 0; // body bytes of a 2xx reply without a length, counted up to the minimum
    QBuffer sink;        // the transfer's device; it holds less than the minimum of a file
};

// The check's own end of a transfer whose head told it enough; not shown anywhere.
const QString kHeadRead = QStringLiteral("head read");
// The check's own end of a body that showed the minimum; not shown anywhere.
const QString kEnoughRead = QStringLiteral("enough read");

} // namespace

RemoteFileChecker::RemoteFileChecker(QObject* parent, QNetworkAccessManager* networkManager)
    : QObject(parent)
    , m_networkManager(networkManager ? networkManager : HttpDownloader::sharedNetworkAccessManager())
{
}

RemoteFileChecker::~RemoteFileChecker()
{
    if (m_downloader) {
        m_downloader->disconnect(this);
        m_downloader->cancelDownload();
    }
}

bool RemoteFileChecker::isBusy() const
{
    return m_downloader && m_downloader->isBusy();
}

void RemoteFileChecker::check(const QString& url, Callback callback, qint64 minimumBytes)
{
    if (m_downloader) {
        HttpDownloader* earlier = m_downloader;
        m_downloader = nullptr;
        earlier->disconnect(this);
        earlier->cancelDownload();
        earlier->deleteLater();
    }
    if (!m_networkManager)
        return;
    auto* downloader = new HttpDownloader(this, m_networkManager);
    m_downloader = downloader;
    // One second for the head, and no longer for a body that has to show its first bytes.
    downloader->set_timeout(kCheckTimeoutMs);
    downloader->setStallTimeout(kCheckTimeoutMs);
    auto look = std::make_shared<Look>();
    look->sink.open(QIODevice::ReadWrite);
    // Asked only for a reply the transfer would take (a 2xx head whose framing was read) that
    // announces a length: ending the transfer here reads nothing of the file.
    downloader->setLengthCheck([look](qint64 bytes) {
        look->length = bytes;
        return kHeadRead;
    });
    // Body bytes come only from a 2xx reply without a length (an error page is not read into a
    // caller's device): they are counted, and the transfer ends once the minimum came, so a
    // body that never ends cannot hold the check.
    downloader->setWriteCheck([look, minimumBytes](qint64 bytes) {
        look->received += bytes;
        return look->received >= minimumBytes ? kEnoughRead : QString();
    });
    connect(downloader, &AbstractDownloader::downloadFinished, this,
            [this, downloader, look, minimumBytes, callback](QIODevice*, AbstractDownloader::DownloadResult, QString) {
                if (m_downloader == downloader)
                    m_downloader = nullptr;
                downloader->deleteLater();
                const bool announced = look->length >= minimumBytes;
                const bool exists = announced || look->received >= minimumBytes;
                if (callback)
                    callback(exists, announced ? look->length : -1);
            });
    downloader->startDownload(url, false, &look->sink, QByteArray(), QNetworkAccessManager::GetOperation);
}
