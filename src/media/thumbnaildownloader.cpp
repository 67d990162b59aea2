/*
 * Keeps thumbnail requests as key and URL pairs in a queue and serves them one at a time through a
 * single HttpDownloader. The head of the queue stays in the queue while it is fetched;
 * downloadFinished takes it off, emits thumbnailFinished, then starts the next head. m_queuedKeys
 * counts each key's entries, so the same key may be queued more than once. A progress report over
 * kMaxThumbnailBytes cancels the running fetch and flags it.
 */
#include "thumbnaildownloader.h"

#include "common/redact.h"
#include "media/medialog.h"


AbstractThumbnailDownloader::AbstractThumbnailDownloader(QObject* parent)
    : QObject(parent)
{
}

void AbstractThumbnailDownloader::enqueue(uint key, const QString& url)
{
    m_queue.append(qMakePair(key, url));
    // A count rather than a set, so isQueued stays true until the key's last entry has left.
    ++m_queuedKeys[key];
}

QPair<uint, QString> AbstractThumbnailDownloader::takeHead()
{
    const QPair<uint, QString> head = m_queue.takeFirst();
    auto count = m_queuedKeys.find(head.first);
    // The key is removed when its count reaches zero, which is what turns isQueued false.
    if (count != m_queuedKeys.end() && --count.value() <= 0)
        m_queuedKeys.erase(count);
    return head;
}

void AbstractThumbnailDownloader::clearQueue()
{
    m_queue.clear();
    m_queuedKeys.clear();
}

void AbstractThumbnailDownloader::dropWaiting(const QSet<uint>& keys)
{
    // With fewer than two entries there is only the head, and the head is never dropped.
    if (keys.isEmpty() || m_queue.size() < 2)
        return;
    QList<QPair<uint, QString>> kept;
    kept.reserve(m_queue.size());
    // The head is kept whatever its key: its reply is still coming and downloadFinished will take
    // it off the queue.
    kept.append(m_queue.first());
    for (int i = 1; i < m_queue.size(); ++i) {
        const QPair<uint, QString>& entry = m_queue.at(i);
        if (!keys.contains(entry.first)) {
            kept.append(entry);
            continue;
        }
        auto count = m_queuedKeys.find(entry.first);
        if (count != m_queuedKeys.end() && --count.value() <= 0)
            m_queuedKeys.erase(count);
    }
    m_queue = kept;
}

ThumbnailDownloader::ThumbnailDownloader(QObject* parent, QNetworkAccessManager* manager)
    : AbstractThumbnailDownloader(parent)
    , m_downloader(new HttpDownloader(this, manager))
{
    connect(m_downloader, &HttpDownloader::downloadFinished, this, &ThumbnailDownloader::downloadFinished);
    connect(m_downloader, &HttpDownloader::downloadProgress, this, [this](qlonglong received, qlonglong total) {
        // Either the bytes received or the announced total being over the limit is enough to cut
        // the fetch.
        if (received > kMaxThumbnailBytes || total > kMaxThumbnailBytes) {
            qCDebug(lcMedia).noquote() << mediaLogOwner(m_logName) << "thumbnail reply too large:" << qMax(received, total) << "bytes";
            m_headTooLarge = true;
            m_downloader->cancelDownload(); // reported as a failed fetch of the head
        }
    });
}

void ThumbnailDownloader::fetchThumbnail(QString url, uint key)
{
    enqueue(key, url);
    if (!m_downloader->isBusy())
        startHead();
}

void ThumbnailDownloader::startHead()
{
    if (queue().isEmpty())
        return;
    m_headTooLarge = false;
    m_downloader->setLogName(m_logName);
    m_downloader->startDownload(queue().first().second, false, nullptr, QByteArray(), QNetworkAccessManager::GetOperation);
}

void ThumbnailDownloader::downloadFinished(QIODevice* device, AbstractDownloader::DownloadResult result, QString text)
{
    QByteArray data = AbstractDownloader::takeBody(device);
    // cancelFetching empties the queue first, so the reply of the canceled head finds nothing and
    // reports nothing.
    if (queue().isEmpty())
        return; // the requests were canceled
    const QPair<uint, QString> head = takeHead();
    if (result != AbstractDownloader::DownloadResult_Ok || m_headTooLarge || data.size() > kMaxThumbnailBytes) {
        // A cut, oversized or failed reply must not be taken for a picture.
        qCDebug(lcMedia).noquote() << mediaLogOwner(m_logName) << "thumbnail" << redactAddress(head.second) << "failed:"
                                   << (text.isEmpty() ? QStringLiteral("too large") : redactSecrets(text));
        data.clear();
    }
    emit thumbnailFinished(head.first, data);
    // A receiver of thumbnailFinished may already have started the next head through
    // fetchThumbnail.
    if (!queue().isEmpty() && !m_downloader->isBusy())
        startHead();
}

void ThumbnailDownloader::cancelFetching()
{
    clearQueue();
    m_downloader->cancelDownload();
}
