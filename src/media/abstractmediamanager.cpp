#include "abstractmediamanager.h"

#include "cameras/abstractcamera.h"
#include "cameras/abstractipcamera.h"
#include "common/helpers.h"
#include "common/redact.h"
#include "media/httpdownloader.h"
#include "media/medialog.h"
#include "media/newfileevent.h"
#include "storage/databasemanager.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

namespace {
// Thumbnail type of the media managers in the cache.
constexpr int kThumbnailType = 0;
// Largest thumbnail decoded, in pixels: far above any camera's thumbnail (a 4K frame is
// 8.3 million), far below what would strain the memory.
constexpr qint64 kMaxThumbnailPixels = 4096 * 4096;
} // namespace

AbstractMediaManager::AbstractMediaManager(AbstractCamera* camera, QObject* parent, QNetworkAccessManager* networkManager)
    : QObject(parent)
    , m_camera(camera)
    , m_networkManager(networkManager)
{
    m_cameraPort = 80;
}

AbstractMediaManager::~AbstractMediaManager()
{
    // A download cut short by the camera's removal leaves no partial file and no entry that
    // claims to be running.
    if (m_currentFile) {
        const QString partialPath = m_currentFile->fileName();
        m_currentFile->close();
        delete m_currentFile;
        m_currentFile = nullptr;
        discardFiles(partialPath, m_currentFinalPath);
        if (m_currentItem) {
            m_currentItem->setErrorText(tr("The camera was removed."));
            m_currentItem->update_downloadedFilePath(QString());
            m_currentItem->update_downloadStatus(MediaDownloadItem::DS_Failed);
        }
    }
}

QString AbstractMediaManager::cameraName() const
{
    return m_camera ? m_camera->name() : QString();
}

void AbstractMediaManager::reset()
{
    m_keyMap.clear();
    if (m_thumbnailDownloader)
        m_thumbnailDownloader->cancelFetching();
}

AbstractThumbnailDownloader* AbstractMediaManager::createThumbnailDownloader()
{
    return new ThumbnailDownloader(this, m_networkManager);
}

AbstractDownloader* AbstractMediaManager::createDownloader()
{
    return new HttpDownloader(this, m_networkManager);
}

MediaItem* AbstractMediaManager::addMediaItem(QString filename, QString directory, qlonglong fileSize, QDateTime dateTime,
                                              bool loadThumbnail)
{
    MediaItem* item = createMediaItem(fileSize, dateTime);
    if (!item)
        return nullptr;
    if (auto* fileItem = qobject_cast<AbstractFileDirMediaItem*>(item)) {
        fileItem->update_filename(filename);
        fileItem->update_directory(directory);
        if (auto* ipCamera = qobject_cast<AbstractIPCamera*>(m_camera.data()))
            fileItem->update_ip(ipCamera->ip());
        fileItem->update_port(m_cameraPort);
    }
    if (loadThumbnail) {
        DatabaseManager* db = DatabaseManager::instance();
        const QImage cached = db ? db->loadThumbnail(item->getKey()) : QImage();
        if (!cached.isNull())
            item->update_icon(cached);
        else
            requestThumbnail(item);
    }
    if (m_camera && m_camera->mediaItems())
        m_camera->mediaItems()->append(item);
    else if (!item->parent())
        item->setParent(this);
    m_keyMap.insert(item->getKey(), item);
    return item;
}

void AbstractMediaManager::removeMediaItem(uint key)
{
    m_keyMap.remove(key);
}

void AbstractMediaManager::requestThumbnail(MediaItem* item)
{
    if (!item)
        return;
    if (!m_thumbnailDownloader) {
        m_thumbnailDownloader = createThumbnailDownloader();
        connect(m_thumbnailDownloader, &AbstractThumbnailDownloader::thumbnailFinished, this,
                &AbstractMediaManager::thumbnailFinished);
    }
    m_thumbnailDownloader->setLogName(cameraName());
    m_thumbnailDownloader->fetchThumbnail(getThumbnailUrl(item), item->getKey());
}

void AbstractMediaManager::thumbnailFinished(uint key, QByteArray data)
{
    MediaItem* item = m_keyMap.value(key);
    if (!item)
        return; // the list was reset or the file deleted since
    // The picture's declared size is checked before decoding: a small compressed file may
    // claim a huge picture, whose decoding alone would take all the memory.
    QBuffer buffer(&data);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > kMaxThumbnailPixels) {
        qCDebug(lcMedia).noquote() << mediaLogOwner(cameraName()) << "thumbnail refused, size" << size;
        return;
    }
    const QImage image = reader.read();
    if (image.isNull())
        return;
    item->update_icon(image);
    if (DatabaseManager* db = DatabaseManager::instance())
        db->storeThumbnail(key, image, kThumbnailType);
}

QPair<QString, QString> AbstractMediaManager::safeFileNameParts(const QString& cameraFileName)
{
    // Only the last part of a path-like name; a camera does not choose local folders.
    QString name = cameraFileName;
    const int slash = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (slash >= 0)
        name = name.mid(slash + 1);
    QString base = name;
    QString suffix;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        base = name.left(dot);
        suffix = name.mid(dot + 1);
    }
    QString safeSuffix;
    for (const QChar c : qAsConst(suffix)) {
        if (c.isLetterOrNumber() && c.unicode() < 128)
            safeSuffix += c;
    }
    safeSuffix.truncate(kMaxSuffixLength);
    base = sanitizeFileName(base).trimmed();
    if (base.isEmpty() || base == QLatin1String("."))
        base = QStringLiteral("media");
    return qMakePair(base, safeSuffix);
}

void AbstractMediaManager::failBeforeStart(MediaDownloadItem* item, const QString& reason)
{
    qCWarning(lcMedia).noquote() << mediaLogOwner(cameraName()) << "media download not started:" << redactSecrets(reason);
    item->setErrorText(reason);
    item->update_downloadStatus(MediaDownloadItem::DS_Failed);
    downloadNextMediaInternal();
}

void AbstractMediaManager::discardFiles(const QString& partialPath, const QString& finalPath)
{
    if (!partialPath.isEmpty())
        QFile::remove(partialPath);
    // The final name was reserved by an empty file; release it unless something was written there.
    if (!finalPath.isEmpty()) {
        const QFileInfo info(finalPath);
        if (info.exists() && info.size() == 0)
            QFile::remove(finalPath);
    }
}

void AbstractMediaManager::startMediaDownload(MediaDownloadItem* item)
{
    if (!item || item->downloadStatus() != MediaDownloadItem::DS_Pending)
        return;
    if (m_mediaDownloader && m_mediaDownloader->isBusy())
        return; // stays pending; picked up when the running download ends
    if (!m_mediaDownloader) {
        m_mediaDownloader = createDownloader();
        connect(m_mediaDownloader, &AbstractDownloader::downloadFinished, this, &AbstractMediaManager::downloadFinished);
        connect(m_mediaDownloader, &AbstractDownloader::downloadProgress, this, &AbstractMediaManager::downloadProgress);
    }
    MediaItem* media = item->media();
    auto* fileMedia = qobject_cast<AbstractFileDirMediaItem*>(media);
    if (!media) {
        failBeforeStart(item, tr("The download has no media item."));
        return;
    }
    if (item->targetPath().isEmpty()) {
        failBeforeStart(item, tr("No target folder is set."));
        return;
    }
    const QPair<QString, QString> parts =
        safeFileNameParts(fileMedia ? fileMedia->filename() : media->getReadablename(false));
    // Reserves the final name (an empty file) so that other downloads pick another one.
    const QString finalPath = getUniqueFilePath(item->targetPath(), parts.first, parts.second);
    auto* file = new QFile(finalPath + QLatin1String(kPartialSuffix));
    if (!file->open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        const QString reason = tr("Cannot write %1: %2").arg(file->fileName(), file->errorString());
        delete file;
        discardFiles(QString(), finalPath);
        failBeforeStart(item, reason);
        return;
    }
    m_currentItem = item;
    m_currentFile = file;
    m_currentFinalPath = finalPath;
    item->update_downloadedFilePath(finalPath);
    connect(item, &MediaDownloadItem::cancelDownload, m_mediaDownloader, &AbstractDownloader::cancelDownload);
    // An entry removed while it runs stops its transfer.
    connect(item, &QObject::destroyed, m_mediaDownloader, &AbstractDownloader::cancelDownload);
    item->update_downloadStatus(MediaDownloadItem::DS_Downloading);
    qCDebug(lcMedia).noquote() << mediaLogOwner(cameraName()) << "downloading" << redactAddress(media->getUrl()) << "to" << finalPath;
    m_mediaDownloader->setLogName(cameraName());
    m_mediaDownloader->startDownload(media->getUrl(), false, file, QByteArray(), QNetworkAccessManager::GetOperation);
}

void AbstractMediaManager::downloadProgress(qlonglong received, qlonglong total)
{
    if (m_currentItem && total > 0)
        m_currentItem->update_downloadProgress(int(double(received) / double(total) * 100.0));
}

void AbstractMediaManager::downloadFinished(QIODevice*, AbstractDownloader::DownloadResult result, QString text)
{
    // Take the running download's state first: the status changes below run callbacks that
    // may start the next download on this manager.
    QPointer<MediaDownloadItem> item = m_currentItem;
    QFile* file = m_currentFile;
    const QString finalPath = m_currentFinalPath;
    m_currentItem = nullptr;
    m_currentFile = nullptr;
    m_currentFinalPath.clear();
    if (!file)
        return;
    if (item) {
        disconnect(item, nullptr, m_mediaDownloader, nullptr);
        disconnect(m_mediaDownloader, nullptr, item, nullptr);
    }

    const QString partialPath = file->fileName();
    bool flushed = file->flush();
    const qint64 written = file->size();
    file->close();
    file->deleteLater();

    if (result == AbstractDownloader::DownloadResult_Ok) {
        const qlonglong expected = item && item->media() ? expectedDownloadSize(item->media()) : 0;
        if (!flushed) {
            result = AbstractDownloader::DownloadResult_Error;
            text = tr("Error while writing the file.");
        } else if (expected > 0 && written != expected) {
            result = AbstractDownloader::DownloadResult_Error;
            text = tr("Incomplete file: %1 of %2 bytes received.").arg(written).arg(expected);
        } else {
            QFile::remove(finalPath); // the empty placeholder
            if (!QFile::rename(partialPath, finalPath)) {
                result = AbstractDownloader::DownloadResult_Error;
                text = tr("Cannot rename %1 to %2.").arg(partialPath, finalPath);
            }
        }
    }
    if (result != AbstractDownloader::DownloadResult_Ok)
        discardFiles(partialPath, finalPath);

    if (!item) {
        downloadNextMediaInternal();
        return;
    }
    switch (result) {
    case AbstractDownloader::DownloadResult_Ok: {
        const QImage icon = item->media() ? item->media()->icon() : QImage();
        const QString path = item->downloadedFilePath();
        item->update_downloadProgress(100);
        item->update_downloadStatus(MediaDownloadItem::DS_Finished);
        QCoreApplication::postEvent(QCoreApplication::instance(), new NewFileEvent(1, path, 0, QVariant(icon)));
        // The original goes only now that the copy is complete and checked.
        if (item && item->deleteMediaFromCameraAfterDownload() && m_camera && item->media())
            m_camera->deleteMediaItem(item->media(), [](AppConstants::CommandResult, const QString&, const QByteArray&) {});
        break;
    }
    case AbstractDownloader::DownloadResult_Error:
        qCDebug(lcMedia).noquote() << mediaLogOwner(cameraName()) << "media download error:" << redactSecrets(text);
        item->setErrorText(text);
        item->update_downloadedFilePath(QString());
        item->update_downloadStatus(MediaDownloadItem::DS_Failed);
        break;
    case AbstractDownloader::DownloadResult_Canceled:
        item->setErrorText(text);
        item->update_downloadedFilePath(QString());
        item->update_downloadStatus(MediaDownloadItem::DS_Canceled);
        break;
    }
    downloadNextMediaInternal();
}

qlonglong AbstractMediaManager::expectedDownloadSize(MediaItem* media) const
{
    return media ? media->fileSize() : 0;
}

void AbstractMediaManager::downloadNextMediaInternal()
{
    if (!m_camera)
        return;
    MediaDownloadManager* queue = MediaDownloadManager::instance();
    const QList<MediaDownloadItem*> entries = queue->items();
    for (MediaDownloadItem* entry : entries) {
        if (entry->ptrCamera() == m_camera && entry->downloadStatus() == MediaDownloadItem::DS_Pending) {
            m_camera->startMediaDownload(entry);
            return;
        }
    }
}
