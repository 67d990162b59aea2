#include "thumbnaildownloader.h"

#include "common/redact.h"
#include "media/medialog.h"


AbstractThumbnailDownloader::AbstractThumbnailDownloader(QObject* parent)
    : QObject(parent)
{
}

ThumbnailDownloader::ThumbnailDownloader(QObject* parent, QNetworkAccessManager* manager)
    : AbstractThumbnailDownloader(parent)
    , m_downloader(new HttpDownloader(this, manager))
{
    connect(m_downloader, &HttpDownloader::downloadFinished, this, &ThumbnailDownloader::downloadFinished);
    connect(m_downloader, &HttpDownloader::downloadProgress, this, [this](qlonglong received, qlonglong total) {
        if (received > kMaxThumbnailBytes || total > kMaxThumbnailBytes) {
            qCDebug(lcMedia).noquote() << mediaLogOwner(m_logName) << "thumbnail reply too large:" << qMax(received, total) << "bytes";
            m_headTooLarge = true;
            m_downloader->cancelDownload(); // reported as a failed fetch of the head
        }
    });
}

void ThumbnailDownloader::fetchThumbnail(QString url, uint key)
{
    m_queue.append(qMakePair(key, url));
    if (!m_downloader->isBusy())
        startHead();
}

void ThumbnailDownloader::startHead()
{
    if (m_queue.isEmpty())
        return;
    m_headTooLarge = false;
    m_downloader->setLogName(m_logName);
    m_downloader->startDownload(m_queue.first().second, false, nullptr, QByteArray(), QNetworkAccessManager::GetOperation);
}

void ThumbnailDownloader::downloadFinished(QIODevice* device, AbstractDownloader::DownloadResult result, QString text)
{
    QByteArray data = AbstractDownloader::takeBody(device);
    if (m_queue.isEmpty())
        return; // the requests were canceled
    const QPair<uint, QString> head = m_queue.takeFirst();
    if (result != AbstractDownloader::DownloadResult_Ok || m_headTooLarge || data.size() > kMaxThumbnailBytes) {
        // A cut, oversized or failed reply must not be taken for a picture.
        qCDebug(lcMedia).noquote() << mediaLogOwner(m_logName) << "thumbnail" << redactAddress(head.second) << "failed:"
                                   << (text.isEmpty() ? QStringLiteral("too large") : redactSecrets(text));
        data.clear();
    }
    emit thumbnailFinished(head.first, data);
    if (!m_queue.isEmpty() && !m_downloader->isBusy())
        startHead();
}

void ThumbnailDownloader::cancelFetching()
{
    m_queue.clear();
    m_downloader->cancelDownload();
}
