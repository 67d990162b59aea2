#include "abstractmediamanager.h"

#include "cameras/abstractcamera.h"
#include "cameras/abstractipcamera.h"
#include "common/helpers.h"
#include "common/redact.h"
#include "media/cameraaddress.h"
#include "media/httpdownloader.h"
#include "media/medialog.h"
#include "media/newfileevent.h"
#include "storage/databasemanager.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLocale>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <limits>

#if defined(Q_OS_WIN)
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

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
    m_cacheLookupTimer = new QTimer(this);
    m_cacheLookupTimer->setSingleShot(true);
    m_cacheLookupTimer->setInterval(0);
    m_listingStepTimer = new QTimer(this);
    m_listingStepTimer->setInterval(0);
    connect(m_listingStepTimer, &QTimer::timeout, this, &AbstractMediaManager::runListingStep);
    connect(m_cacheLookupTimer, &QTimer::timeout, this, &AbstractMediaManager::lookUpCachedThumbnails);
    // A disconnect ends the camera's running download as a cancel in the download dialog
    // does: the partial file goes and its folder is let go. Otherwise the transfer would run
    // on from a camera the user let go, holding the disk, with the next entries behind it.
    if (camera) {
        connect(camera, &AbstractCamera::connectionStateChanged, this, [this](AbstractCamera::ConnectionState state) {
            if (state != AbstractCamera::CS_Disconnecting && state != AbstractCamera::CS_Disconnected)
                return;
            if (m_currentItem)
                emit m_currentItem->cancelDownload();
            // A listing still being read says nothing once the camera is gone.
            if (m_listingSteps)
                abandonListing();
        });
        if (MediaItemModel* list = camera->mediaItems()) {
            connect(list, &MediaItemModel::thumbnailsWanted, this, &AbstractMediaManager::requestMissingThumbnails);
            connect(list, &MediaItemModel::thumbnailsUnwanted, this, &AbstractMediaManager::dropThumbnailAsks);
            connect(list, &MediaItemModel::thumbnailsWithdrawn, this, &AbstractMediaManager::withdrawThumbnailAsks);
        }
    }
}

AbstractMediaManager::~AbstractMediaManager()
{
    // The camera goes with its manager: a listing still being read answers nobody.
    m_listingSteps = nullptr;
    m_listingDone = nullptr;
    qDeleteAll(m_batchItems);
    // A finished file still syncing is not waited for (on a slow disk that takes minutes): the
    // download queue holds its sync and publishes the file when it ends; the camera, which is
    // going, is asked for nothing more.
    m_syncThread = nullptr;
    // A download cut short by the camera's removal leaves no partial file and no entry that
    // claims to be running.
    if (m_currentFile) {
        const QString partialPath = m_currentFile->fileName();
        m_currentFile->close();
        delete m_currentFile;
        m_currentFile = nullptr;
        QFile::remove(partialPath);
        if (m_currentRecord)
            m_currentRecord->forget(partialPath);
        if (m_currentItem) {
            m_currentItem->setErrorText(tr("The camera was removed."));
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
    // Items of a batch still open were never listed: nobody else holds them.
    qDeleteAll(m_batchItems);
    m_batchItems.clear();
    if (m_replaceList) {
        // A committed listing whose batch had not ended: its items are gone, and so is the
        // list it replaced.
        m_replaceList = false;
        if (m_camera && m_camera->mediaItems())
            m_camera->mediaItems()->clear();
    }
    m_keyMap.clear();
    m_shownKeyMap.clear();
    m_listingOpen = false;
    m_cacheLookups.clear();
    m_cacheLookupNext = 0;
    m_cacheLookupTimer->stop();
    m_viewerAsks.clear();
    if (m_thumbnailDownloader)
        m_thumbnailDownloader->cancelFetching();
    endListingSteps(false);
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
    m_keyMap.insert(item->getKey(), item);
    if (loadThumbnail) {
        // From the cache, or else from the camera, in a moment: a listing of a whole card
        // would otherwise hold the program for one query per file.
        m_cacheLookups.append(item);
        if (!m_cacheLookupTimer->isActive())
            m_cacheLookupTimer->start();
    }
    if (m_batchDepth > 0 || m_listingOpen)
        m_batchItems.append(item);
    else
        listItems({item});
    return item;
}

void AbstractMediaManager::listItems(const QList<MediaItem*>& items)
{
    const bool replace = m_replaceList;
    m_replaceList = false;
    if (m_camera && m_camera->mediaItems()) {
        if (replace)
            m_camera->mediaItems()->replaceAll(items);
        else
            m_camera->mediaItems()->append(items);
        return;
    }
    for (MediaItem* item : items) {
        if (!item->parent())
            item->setParent(this);
    }
}

void AbstractMediaManager::endListingBatch()
{
    if (m_batchDepth <= 0 || --m_batchDepth > 0 || m_listingOpen)
        return;
    const QList<MediaItem*> items = m_batchItems;
    m_batchItems.clear();
    listItems(items);
}

AbstractMediaManager::ListingBatch::ListingBatch(AbstractMediaManager* manager)
    : m_manager(manager)
{
    if (m_manager)
        ++m_manager->m_batchDepth;
}

AbstractMediaManager::ListingBatch::~ListingBatch()
{
    if (m_manager)
        m_manager->endListingBatch();
}

QString AbstractMediaManager::listingCutShortText()
{
    return tr("The media list was reset before the listing was complete.");
}

void AbstractMediaManager::runListingSteps(ListingSteps steps, std::function<void(bool whole)> done)
{
    endListingSteps(false);
    if (!steps) {
        if (done)
            done(true);
        return;
    }
    m_listingSteps = std::move(steps);
    m_listingDone = std::move(done);
    runListingStep();
}

void AbstractMediaManager::stageListing(ListingSteps steps, std::function<void(bool whole)> done)
{
    endListingSteps(false);
    beginListing();
    runListingSteps(std::move(steps), [this, done](bool whole) {
        if (whole)
            commitListing();
        if (done)
            done(whole);
    });
}

void AbstractMediaManager::readWholeListing(const ListingSteps& steps)
{
    if (!steps)
        return;
    const ListingBatch batch(this);
    while (steps(std::numeric_limits<int>::max())) {
    }
}

void AbstractMediaManager::runListingStep()
{
    if (!m_listingSteps) {
        m_listingStepTimer->stop();
        return;
    }
    bool more = false;
    {
        const ListingBatch batch(this);
        more = m_listingSteps(kListingItemsPerTurn);
    }
    if (!more)
        endListingSteps(true);
    else if (!m_listingStepTimer->isActive())
        m_listingStepTimer->start();
}

void AbstractMediaManager::endListingSteps(bool whole)
{
    m_listingStepTimer->stop();
    if (!m_listingSteps)
        return;
    // Taken out first: done may start the next listing.
    const ListingSteps steps = std::move(m_listingSteps);
    m_listingSteps = nullptr;
    const std::function<void(bool)> done = std::move(m_listingDone);
    m_listingDone = nullptr;
    if (done)
        done(whole);
}

void AbstractMediaManager::beginListing()
{
    abandonListing();
    m_shownKeyMap = m_keyMap;
    m_keyMap.clear();
    m_listingOpen = true;
}

void AbstractMediaManager::commitListing()
{
    if (!m_listingOpen)
        return;
    m_listingOpen = false;
    m_shownKeyMap.clear();
    // The new items take the old ones' place in one change of the list.
    m_replaceList = true;
    if (m_batchDepth > 0)
        return; // the batch still open lists them when it ends
    const QList<MediaItem*> items = m_batchItems;
    m_batchItems.clear();
    listItems(items);
}

void AbstractMediaManager::abandonListing()
{
    if (!m_listingOpen) {
        endListingSteps(false);
        return;
    }
    m_listingOpen = false;
    // Nobody else holds items that were never listed.
    qDeleteAll(m_batchItems);
    m_batchItems.clear();
    m_keyMap = m_shownKeyMap;
    m_shownKeyMap.clear();
    endListingSteps(false);
}

void AbstractMediaManager::removeMediaItem(uint key)
{
    m_keyMap.remove(key);
    m_shownKeyMap.remove(key);
}

void AbstractMediaManager::requestThumbnail(MediaItem* item)
{
    if (!item)
        return;
    releaseViewerAsks(item->getKey());
    fetchThumbnail(item);
}

bool AbstractMediaManager::fetchThumbnail(MediaItem* item)
{
    if (!m_thumbnailDownloader) {
        m_thumbnailDownloader = createThumbnailDownloader();
        connect(m_thumbnailDownloader, &AbstractThumbnailDownloader::thumbnailFinished, this,
                &AbstractMediaManager::thumbnailFinished);
    }
    const QString url = getThumbnailUrl(item);
    const QString refusal = mediaAddressRefusal(url);
    if (!refusal.isEmpty()) {
        qCWarning(lcMedia).noquote() << mediaLogOwner(cameraName()) << "thumbnail not requested:" << refusal;
        item->update_thumbnailFailed(true);
        return false;
    }
    m_thumbnailDownloader->setLogName(cameraName());
    m_thumbnailDownloader->fetchThumbnail(url, item->getKey());
    return true;
}

bool AbstractMediaManager::lacksThumbnail(MediaItem* item) const
{
    if (!item || !item->icon().isNull() || item->thumbnailFailed())
        return false;
    // Only this manager's items: a finished fetch finds its item by key.
    const uint key = item->getKey();
    return m_keyMap.value(key) == item || m_shownKeyMap.value(key) == item;
}

void AbstractMediaManager::releaseViewerAsks(uint key)
{
    for (QSet<uint>& keys : m_viewerAsks)
        keys.remove(key);
}

void AbstractMediaManager::lookUpCachedThumbnails()
{
    QList<MediaItem*> items;
    QList<uint> keys;
    while (m_cacheLookupNext < m_cacheLookups.size() && items.size() < kCacheLookupsPerTurn) {
        MediaItem* item = m_cacheLookups.at(m_cacheLookupNext++);
        if (!lacksThumbnail(item))
            continue;
        const uint key = item->getKey();
        if (m_thumbnailDownloader && m_thumbnailDownloader->isQueued(key)) {
            releaseViewerAsks(key); // a view asked first; the listing wants it as well
            continue;
        }
        items.append(item);
        keys.append(key);
    }
    if (m_cacheLookupNext >= m_cacheLookups.size()) {
        m_cacheLookups.clear();
        m_cacheLookupNext = 0;
    } else {
        m_cacheLookupTimer->start();
    }
    if (items.isEmpty())
        return;
    DatabaseManager* db = DatabaseManager::instance();
    const QHash<uint, QImage> cached = db ? db->loadThumbnails(keys) : QHash<uint, QImage>();
    for (MediaItem* item : qAsConst(items)) {
        const QImage image = cached.value(item->getKey());
        if (!image.isNull())
            item->update_icon(image);
        else
            requestThumbnail(item);
    }
}

void AbstractMediaManager::requestMissingThumbnails(const QList<MediaItem*>& items, const QObject* viewer)
{
    QList<MediaItem*> missing;
    QList<uint> keys;
    QSet<uint> seen;
    for (MediaItem* item : items) {
        if (!lacksThumbnail(item))
            continue;
        const uint key = item->getKey();
        if (m_thumbnailDownloader && m_thumbnailDownloader->isQueued(key)) {
            // Asked by another viewer: this one holds it as well. A listing's fetch stays.
            for (auto asks = m_viewerAsks.cbegin(); asks != m_viewerAsks.cend(); ++asks) {
                if (asks.key() != viewer && asks.value().contains(key)) {
                    m_viewerAsks[viewer].insert(key);
                    break;
                }
            }
            continue;
        }
        if (seen.contains(key))
            continue;
        seen.insert(key);
        missing.append(item);
        keys.append(key);
    }
    if (missing.isEmpty())
        return;
    DatabaseManager* db = DatabaseManager::instance();
    const QHash<uint, QImage> cached = db ? db->loadThumbnails(keys) : QHash<uint, QImage>();
    for (MediaItem* item : qAsConst(missing)) {
        const uint key = item->getKey();
        const QImage image = cached.value(key);
        if (!image.isNull())
            item->update_icon(image);
        else if (fetchThumbnail(item))
            m_viewerAsks[viewer].insert(key);
    }
}

void AbstractMediaManager::dropThumbnailAsks(const QObject* viewer)
{
    dropWaitingAsks(viewer, m_viewerAsks.take(viewer));
}

void AbstractMediaManager::withdrawThumbnailAsks(const QList<MediaItem*>& items, const QObject* viewer)
{
    auto asks = m_viewerAsks.find(viewer);
    if (asks == m_viewerAsks.end())
        return;
    QSet<uint> keys;
    for (MediaItem* item : items) {
        const uint key = item ? item->getKey() : 0;
        if (item && asks.value().remove(key))
            keys.insert(key);
    }
    if (asks.value().isEmpty())
        m_viewerAsks.erase(asks);
    dropWaitingAsks(viewer, keys);
}

void AbstractMediaManager::dropWaitingAsks(const QObject* viewer, QSet<uint> keys)
{
    for (auto others = m_viewerAsks.cbegin(); others != m_viewerAsks.cend() && !keys.isEmpty(); ++others) {
        if (others.key() != viewer)
            keys.subtract(others.value());
    }
    if (m_thumbnailDownloader)
        m_thumbnailDownloader->dropWaiting(keys);
}

void AbstractMediaManager::thumbnailFinished(uint key, QByteArray data)
{
    // While a listing is open, the same file may be shown (listed before) and staged: the
    // picture is for both, so that the shown one has it also when the listing is abandoned.
    QList<MediaItem*> items;
    for (MediaItem* item : {m_keyMap.value(key), m_shownKeyMap.value(key)}) {
        if (item && !items.contains(item))
            items.append(item);
    }
    releaseViewerAsks(key);
    if (items.isEmpty())
        return; // the list was reset or the file deleted since
    // The picture's declared size is checked before decoding: a small compressed file may
    // claim a huge picture, whose decoding alone would take all the memory.
    QBuffer buffer(&data);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > kMaxThumbnailPixels) {
        qCDebug(lcMedia).noquote() << mediaLogOwner(cameraName()) << "thumbnail refused, size" << size;
        for (MediaItem* item : qAsConst(items))
            item->update_thumbnailFailed(true);
        return;
    }
    const QImage image = reader.read();
    for (MediaItem* item : qAsConst(items)) {
        // A failed fetch comes here too, with no bytes.
        item->update_thumbnailFailed(image.isNull());
        if (!image.isNull())
            item->update_icon(image);
    }
    if (!image.isNull()) {
        if (DatabaseManager* db = DatabaseManager::instance())
            db->storeThumbnail(key, image, kThumbnailType);
    }
}

QString AbstractMediaManager::mediaAddressRefusal(const QString& url) const
{
    auto* ipCamera = qobject_cast<AbstractIPCamera*>(m_camera.data());
    if (!ipCamera)
        return tr("The camera has no network address.");
    return CameraAddress::refusal(QUrl(url), ipCamera->ip(), {ipCamera->port(), m_cameraPort});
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
    // The final name must fit the file system with what is added to the base: the counter of
    // a taken name, the suffix and the partial file's ending.
    const int room = int(qstrlen("_") + QByteArray::number(kMaxNameCounter).size() + qstrlen(".")
                         + QFile::encodeName(safeSuffix).size() + qstrlen(kPartialSuffix));
    base = capFileNameBytes(sanitizeFileName(base), kMaxFileNameBytes - room).trimmed();
    if (base.isEmpty() || base == QLatin1String("."))
        base = QStringLiteral("media");
    return qMakePair(base, safeSuffix);
}

void AbstractMediaManager::failWhileNotConnected(MediaDownloadItem* item)
{
    // The camera's other waiting entries cannot start either, and nothing would start them
    // later: they end with the same reason. One pass over the queue, without recursion.
    QList<QPointer<MediaDownloadItem>> waiting{item};
    for (MediaDownloadItem* entry : MediaDownloadManager::instance()->items()) {
        if (entry != item && entry->ptrCamera() == m_camera && entry->downloadStatus() == MediaDownloadItem::DS_Pending)
            waiting.append(entry);
    }
    const QString reason = AbstractCamera::notConnectedText();
    qCWarning(lcMedia).noquote() << mediaLogOwner(cameraName()) << "media download not started:" << reason;
    for (const QPointer<MediaDownloadItem>& entry : qAsConst(waiting)) {
        if (!entry || entry->downloadStatus() != MediaDownloadItem::DS_Pending)
            continue;
        entry->setErrorText(reason);
        entry->update_downloadStatus(MediaDownloadItem::DS_Failed);
    }
}

void AbstractMediaManager::failBeforeStart(MediaDownloadItem* item, const QString& reason)
{
    qCWarning(lcMedia).noquote() << mediaLogOwner(cameraName()) << "media download not started:" << redactSecrets(reason);
    item->setErrorText(reason);
    item->update_downloadStatus(MediaDownloadItem::DS_Failed);
    downloadNextMediaInternal();
}

QString AbstractMediaManager::candidatePath(const QString& folder, const QString& base, const QString& suffix, int counter)
{
    QString path = folder;
    if (!path.endsWith(QLatin1Char('/')) && !path.endsWith(QLatin1Char('\\')))
        path += QLatin1Char('/');
    path += base;
    if (counter >= 0)
        path += QLatin1Char('_') + QString::number(counter);
    // A camera file without an extension keeps none (no trailing dot).
    if (!suffix.isEmpty())
        path += QLatin1Char('.') + suffix;
    return path;
}

QFile* AbstractMediaManager::createPartialFile(const QString& folder, const QString& base, const QString& suffix,
                                               QString* error)
{
    // Only the partial file is created: the final name appears when the file is complete.
    // Exclusive creation of "<final>.part" reserves the name against other downloads; a final
    // name already taken (or whose partial file is) moves on to the next counter.
    for (int counter = -1; counter < kMaxNameCounter; ++counter) {
        const QString finalPath = candidatePath(folder, base, suffix, counter);
        if (QFileInfo::exists(finalPath) || QFileInfo(finalPath).isSymLink())
            continue;
        auto* file = new QFile(finalPath + QLatin1String(kPartialSuffix));
        if (file->open(QIODevice::ReadWrite | QIODevice::NewOnly))
            return file;
        const bool taken = file->exists() || QFileInfo(file->fileName()).isSymLink();
        if (!taken) {
            *error = tr("Cannot write %1: %2").arg(file->fileName(), file->errorString());
            delete file;
            return nullptr;
        }
        delete file;
    }
    *error = tr("No free file name for %1 in %2.").arg(base, folder);
    return nullptr;
}

QString AbstractMediaManager::publishFile(const QString& partialPath, const QString& folder, const QString& base,
                                         const QString& suffix, QString* error)
{
    QString path = partialPath;
    path.chop(int(qstrlen(kPartialSuffix)));
    // The name chosen at the start may have been taken meanwhile: take the next free one
    // rather than replace a file of someone else's.
    for (int counter = -2; counter < kMaxNameCounter; ++counter) {
        const QString target = counter == -2 ? path : candidatePath(folder, base, suffix, counter);
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            continue;
        if (QFile::rename(partialPath, target)) {
            syncFolder(folder);
            return target;
        }
        if (!QFileInfo::exists(target)) {
            *error = tr("Cannot rename %1 to %2.").arg(partialPath, target);
            return QString();
        }
    }
    *error = tr("No free file name for %1 in %2.").arg(base, folder);
    return QString();
}

bool AbstractMediaManager::syncFile(QFile* file)
{
    if (!file->flush())
        return false;
#if defined(Q_OS_WIN)
    return _commit(file->handle()) == 0;
#else
    return ::fsync(file->handle()) == 0;
#endif
}

void AbstractMediaManager::syncFolder(const QString& folder)
{
#if defined(Q_OS_UNIX)
    // The rename itself reaches the disk only with its folder.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(folder)
#endif
}

void AbstractMediaManager::startMediaDownload(MediaDownloadItem* item)
{
    if (!item || item->downloadStatus() != MediaDownloadItem::DS_Pending)
        return;
    // Every driver hands its downloads to its manager: none goes out while the camera is not
    // connected (a request then could only fail, or reach another device at that address).
    if (m_camera && m_camera->connectionState() != AbstractCamera::CS_Connected) {
        failWhileNotConnected(item);
        return;
    }
    if ((m_mediaDownloader && m_mediaDownloader->isBusy()) || m_syncThread)
        return; // stays pending; picked up when the running download ends
    if (MediaDownloadManager::instance()->isEnding())
        return; // stays pending until its camera goes with the program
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
    const QString refusal = mediaAddressRefusal(media->getUrl());
    if (!refusal.isEmpty()) {
        failBeforeStart(item, refusal);
        return;
    }
    // A file known to be larger than the room left is refused before its first byte.
    m_askedFree = -1;
    m_writtenSinceAsked = 0;
    const qlonglong roomSize = listedDownloadSize(media);
    const QString noRoom = knownSizeRefusal(item->targetPath(), roomSize);
    if (!noRoom.isEmpty()) {
        failBeforeStart(item, noRoom);
        return;
    }
    const QPair<QString, QString> parts =
        safeFileNameParts(fileMedia ? fileMedia->filename() : media->getReadablename(false));
    QString error;
    QFile* file = createPartialFile(item->targetPath(), parts.first, parts.second, &error);
    if (!file) {
        failBeforeStart(item, error);
        return;
    }
    m_currentItem = item;
    m_currentFile = file;
    m_currentRecord = MediaDownloadManager::instance()->partialDownloadRecord();
    // With the size the file will have, where known: a later start keeps a file that got
    // every byte, even when this run ends before its rename.
    const qlonglong listed = expectedDownloadSize(media);
    if (m_currentRecord)
        m_currentRecord->add(file, listed);
    m_currentFolder = item->targetPath();
    m_currentParts = parts;
    // downloadedFilePath stays empty until the file is complete under its final name.
    connect(item, &MediaDownloadItem::cancelDownload, m_mediaDownloader, &AbstractDownloader::cancelDownload);
    // An entry removed while it runs stops its transfer.
    connect(item, &QObject::destroyed, m_mediaDownloader, &AbstractDownloader::cancelDownload);
    item->update_downloadStatus(MediaDownloadItem::DS_Downloading);
    qCDebug(lcMedia).noquote() << mediaLogOwner(cameraName()) << "downloading" << redactAddress(media->getUrl()) << "to"
                               << file->fileName();
    m_mediaDownloader->setLogName(cameraName());
    m_mediaDownloader->setExpectedSize(listed > 0 ? listed : -1);
    // Other writers share the disk: the reserve holds while the file grows, whatever its size.
    const QString folder = m_currentFolder;
    m_mediaDownloader->setWriteCheck([this, folder, roomSize](qint64 bytes) {
        // A size nobody listed may still come with the reply: then it is known as well.
        const qint64 known = roomSize > 0 ? roomSize : m_mediaDownloader ? m_mediaDownloader->announcedSize() : -1;
        return writeRefusal(folder, known, bytes);
    });
    // A size only the reply's head tells is held to the margin when the head comes, before the
    // file gets a byte; a listed one was, at the start.
    const QString partialPath = file->fileName();
    m_mediaDownloader->setLengthCheck([this, folder, roomSize, listed, partialPath](qint64 bytes) {
        const QString refusal = bytes > roomSize ? knownSizeRefusal(folder, bytes) : QString();
        if (refusal.isEmpty() && listed <= 0 && m_currentRecord)
            m_currentRecord->expect(partialPath, bytes);
        return refusal;
    });
    m_mediaDownloader->startDownload(media->getUrl(), false, file, QByteArray(), QNetworkAccessManager::GetOperation);
}

void AbstractMediaManager::downloadProgress(qlonglong received, qlonglong total)
{
    if (m_currentItem && total > 0)
        m_currentItem->update_downloadProgress(int(double(received) / double(total) * 100.0));
}

void AbstractMediaManager::downloadFinished(QIODevice*, AbstractDownloader::DownloadResult result, QString text)
{
    // Take the running download's state first: the status changes that complete it run
    // callbacks that may start the next download on this manager.
    auto ending = std::make_shared<Ending>();
    ending->item = m_currentItem;
    ending->file = m_currentFile;
    ending->record = m_currentRecord;
    ending->folder = m_currentFolder;
    ending->parts = m_currentParts;
    ending->result = result;
    ending->text = text;
    m_currentItem = nullptr;
    m_currentFile = nullptr;
    m_currentRecord = nullptr;
    if (!ending->file)
        return;
    ending->partialPath = ending->file->fileName();
    if (ending->item) {
        disconnect(ending->item, nullptr, m_mediaDownloader, nullptr);
        disconnect(m_mediaDownloader, nullptr, ending->item, nullptr);
    }
    ending->transferVerified = m_mediaDownloader && m_mediaDownloader->lastTransferVerified();
    ending->cameraName = cameraName();
    // Asked here, of the whole manager: the sync may end after it.
    ending->listed = ending->item ? expectedDownloadSize(ending->item->media()) : 0;
    if (result != AbstractDownloader::DownloadResult_Ok) {
        completeDownload(ending);
        return;
    }
    // On disk before it gets its final name, and before the original may go. The sync waits
    // for every byte the system still holds (a second for a GiB): on a thread of its own, so
    // that the window, its previews and the other cameras go on meanwhile. Nothing else
    // touches the file until it returns.
    // The tail still in the file's buffer goes to the system here, as every other byte did:
    // an end that gives up on a sync whose thread has not flushed yet would lose it. A failure
    // is the sync's to report: it flushes again.
    ending->file->flush();
    const FileSync sync = m_fileSync;
    QThread* thread = QThread::create(
        [sync, ending] { ending->synced.store(sync(ending->file), std::memory_order_release); });
    m_syncThread = thread;
    const QPointer<AbstractMediaManager> manager(this);
    MediaDownloadManager::instance()->runFileSync(thread, [manager, thread, ending] {
        if (manager && manager->m_syncThread == thread) {
            manager->m_syncThread = nullptr;
            manager->completeDownload(ending);
        } else {
            endDownload(ending, true);
        }
    });
}

void AbstractMediaManager::completeDownload(const std::shared_ptr<Ending>& ending)
{
    const QPointer<MediaDownloadItem> item = ending->item;
    const bool provenComplete = endDownload(ending, false);
    if (item && item->downloadStatus() == MediaDownloadItem::DS_Finished && item->deleteMediaFromCameraAfterDownload()
        && m_camera && item->media()) {
        if (provenComplete) {
            m_camera->deleteMediaItem(item->media(), [](AppConstants::CommandResult, const QString&, const QByteArray&) {});
        } else {
            qCWarning(lcMedia).noquote() << mediaLogOwner(cameraName()) << "kept" << item->media()->getReadablename(false)
                                         << "on the camera: the download's completeness could not be confirmed";
        }
    }
    downloadNextMediaInternal();
}

bool AbstractMediaManager::endDownload(const std::shared_ptr<Ending>& ending, bool deleteFileNow)
{
    const QPointer<MediaDownloadItem> item = ending->item;
    QFile* file = ending->file;
    const QPointer<PartialDownloadRecord> record = ending->record;
    const QString& folder = ending->folder;
    const QPair<QString, QString> parts = ending->parts;
    AbstractDownloader::DownloadResult result = ending->result;
    QString text = ending->text;
    const bool transferVerified = ending->transferVerified;
    const bool synced =
        result == AbstractDownloader::DownloadResult_Ok && ending->synced.load(std::memory_order_acquire);

    const QString partialPath = ending->partialPath;
    const qint64 written = file->size();
    file->close();

    QString finalPath;
    bool provenComplete = false;
    if (result == AbstractDownloader::DownloadResult_Ok) {
        const qlonglong listed = ending->listed;
        const bool exactListing = listed > 0;
        if (!synced) {
            result = AbstractDownloader::DownloadResult_Error;
            text = AbstractDownloader::diskFullText(file, folder);
            if (text.isEmpty())
                text = tr("Error while writing the file.");
        } else if (exactListing && written != listed) {
            result = AbstractDownloader::DownloadResult_Error;
            text = tr("Incomplete file: %1 of %2 bytes received.").arg(written).arg(listed);
        } else {
            finalPath = publishFile(partialPath, folder, parts.first, parts.second, &text);
            if (finalPath.isEmpty())
                result = AbstractDownloader::DownloadResult_Error;
            // Only a positive check lets the original go: an exact listing matched, or the
            // transfer itself proved its end. An empty file is never proof.
            provenComplete = written > 0 && ((exactListing && written == listed) || transferVerified);
        }
    }
    // The downloader that wrote the file may still be on the stack; once the manager is gone,
    // nothing else refers to it.
    if (deleteFileNow)
        delete file;
    else
        file->deleteLater();
    if (result != AbstractDownloader::DownloadResult_Ok)
        QFile::remove(partialPath);
    if (record)
        record->forget(partialPath);

    if (!item)
        return provenComplete;
    switch (result) {
    case AbstractDownloader::DownloadResult_Ok: {
        const QImage icon = item->media() ? item->media()->icon() : QImage();
        item->update_downloadedFilePath(finalPath);
        item->update_downloadProgress(100);
        item->update_downloadStatus(MediaDownloadItem::DS_Finished);
        if (QCoreApplication::instance())
            QCoreApplication::postEvent(QCoreApplication::instance(), new NewFileEvent(1, finalPath, 0, QVariant(icon)));
        break;
    }
    case AbstractDownloader::DownloadResult_Error:
        qCDebug(lcMedia).noquote() << mediaLogOwner(ending->cameraName) << "media download error:" << redactSecrets(text);
        item->setErrorText(text);
        item->update_downloadStatus(MediaDownloadItem::DS_Failed);
        break;
    case AbstractDownloader::DownloadResult_Canceled:
        item->setErrorText(text);
        item->update_downloadStatus(MediaDownloadItem::DS_Canceled);
        break;
    }
    return provenComplete;
}

qint64 AbstractMediaManager::freeSpace(const QString& folder)
{
    if (m_freeSpace)
        return m_freeSpace(folder);
    return FreeSpaceProbe::available(folder);
}

QString AbstractMediaManager::sizeText(qint64 bytes)
{
    QString text = QLocale::c().formattedDataSize(qMax<qint64>(bytes, 0), 1, QLocale::DataSizeSIFormat);
    // "700 MB", not "700.0 MB".
    return text.replace(QLatin1String(".0 "), QLatin1String(" "));
}

QString AbstractMediaManager::knownSizeRefusal(const QString& folder, qint64 size)
{
    if (size <= 0)
        return QString();
    const qint64 available = freeSpace(folder);
    const qint64 margin = freeSpaceMargin();
    // Free space the system cannot tell refuses nothing: the checks while writing still hold.
    if (available < 0 || size <= available - margin)
        return QString();
    return tr("Not enough free space in %1: the file needs %2, %3 free, of which %4 are kept free for other programs.")
        .arg(QDir::toNativeSeparators(folder), sizeText(size), sizeText(available), sizeText(margin));
}

QString AbstractMediaManager::writeRefusal(const QString& folder, qint64 size, qint64 bytes)
{
    // A known size needs only the margin; a body without one may grow to the reserve.
    const qint64 kept = size > 0 ? freeSpaceMargin() : m_freeSpaceReserve;
    // The disk is asked again only every few MiB or few hundred ms; in between, what this
    // download wrote since is taken off the last answer. A refusal always rests on a fresh one.
    const qint64 now = m_clock ? m_clock()
                               : std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count();
    m_writtenSinceAsked += bytes;
    if (m_askedFree >= 0 && m_writtenSinceAsked < kFreeSpaceAskBytes && now - m_freeSpaceAskedAt < kFreeSpaceAskMs
        && m_askedFree - m_writtenSinceAsked >= kept)
        return QString();
    const qint64 available = freeSpace(folder);
    m_askedFree = available;
    m_writtenSinceAsked = bytes; // about to be written, not yet in that answer
    m_freeSpaceAskedAt = now;
    if (available < 0 || available - bytes >= kept)
        return QString();
    if (size > 0) {
        return tr("The disk of %1 is nearly full: the download stops with %2 free; %3 are kept free for other "
                  "programs.")
            .arg(QDir::toNativeSeparators(folder), sizeText(available), sizeText(kept));
    }
    return tr("The file's size is not known and the disk of %1 is nearly full: the download stops with %2 free; %3 "
              "are kept free for other programs.")
        .arg(QDir::toNativeSeparators(folder), sizeText(available), sizeText(kept));
}

qlonglong AbstractMediaManager::expectedDownloadSize(MediaItem* media) const
{
    return media && media->fileSizeExact() ? media->fileSize() : 0;
}

void AbstractMediaManager::downloadNextMediaInternal()
{
    if (!m_camera)
        return;
    MediaDownloadManager* queue = MediaDownloadManager::instance();
    if (queue->isEnding())
        return;
    const QList<MediaDownloadItem*> entries = queue->items();
    for (MediaDownloadItem* entry : entries) {
        if (entry->ptrCamera() == m_camera && entry->downloadStatus() == MediaDownloadItem::DS_Pending) {
            m_camera->startMediaDownload(entry);
            return;
        }
    }
}
