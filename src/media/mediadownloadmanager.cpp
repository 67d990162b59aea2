#include "mediadownloadmanager.h"

#include "media/medialog.h"

#include <QBrush>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <atomic>

MediaDownloadItem::MediaDownloadItem(MediaItem* media, QObject* parent)
    : QObject(parent)
{
    m_downloadStatus = DS_Pending;
    m_downloadProgress = 0;
    m_deleteMediaFromCameraAfterDownload = false;
    m_media = media ? media->clone(nullptr) : nullptr;
    if (m_media)
        m_media->setParent(this);
    else
        qCWarning(lcMedia) << "Download entry without a media copy";
    connect(this, &MediaDownloadItem::cancelDownload, this, &MediaDownloadItem::cancelWhilePending);
}

bool MediaDownloadItem::update_media(MediaItem* media)
{
    if (m_media == media)
        return false;
    m_media = media;
    emit mediaChanged(media);
    return true;
}

bool MediaDownloadItem::update_ptrCamera(AbstractCamera* camera)
{
    if (m_ptrCamera == camera)
        return false;
    disconnect(m_cameraGone);
    m_ptrCamera = camera;
    // A pending entry whose camera goes can never start; it must not claim to wait for ever.
    // (A running one is ended by its media manager, which goes with the camera.)
    if (camera) {
        m_cameraGone = connect(camera, &QObject::destroyed, this, [this] {
            if (m_downloadStatus != DS_Pending)
                return;
            m_errorText = tr("The camera was removed.");
            update_downloadStatus(DS_Failed);
        });
    }
    emit ptrCameraChanged(camera);
    return true;
}

QString MediaDownloadItem::getStringForDownloadStatus(MediaDownloadItem::DownloadStatus status) const
{
    switch (status) {
    case DS_Pending:
        return tr("Pending");
    case DS_Downloading:
        return tr("Downloading");
    case DS_Canceled:
        return tr("Canceled");
    case DS_Failed:
        return tr("Failed");
    case DS_Finished:
        return tr("Finished");
    }
    return QString();
}

void MediaDownloadItem::cancelWhilePending()
{
    // A running entry ends through its transfer; ended entries stay as they are.
    if (m_downloadStatus == DS_Pending)
        update_downloadStatus(DS_Canceled);
}

void MediaDownloadItem::answerWhenEnded(QObject* context, const CommandCallback& callback)
{
    if (!callback)
        return;
    auto answered = std::make_shared<bool>(false);
    connect(this, &MediaDownloadItem::downloadStatusChanged, context ? context : this,
            [this, callback, answered](MediaDownloadItem::DownloadStatus status) {
                if (*answered)
                    return;
                if (status == DS_Finished) {
                    *answered = true;
                    callback(AppConstants::CommandResult_Ok, QString(), QByteArray());
                } else if (status == DS_Failed) {
                    *answered = true;
                    callback(AppConstants::CommandResult_Error, m_errorText, QByteArray());
                } else if (status == DS_Canceled) {
                    *answered = true;
                    callback(AppConstants::CommandResult_Error, tr("Download canceled."), QByteArray());
                }
            });
    // An entry removed from the queue before it ended counts as canceled: whoever waits for
    // the answer (a script) must not wait for ever.
    connect(this, &QObject::destroyed, context ? context : this, [callback, answered] {
        if (*answered)
            return;
        *answered = true;
        callback(AppConstants::CommandResult_Error, tr("Download canceled."), QByteArray());
    });
}

MediaDownloadManager* MediaDownloadManager::instance(QObject* parent)
{
    static QPointer<MediaDownloadManager> manager;
    if (!manager)
        manager = new MediaDownloadManager(parent);
    return manager;
}

MediaDownloadManager::MediaDownloadManager(QObject* parent)
    : QQmlObjectListModel<MediaDownloadItem>(parent, QByteArray(), QByteArray())
{
}

MediaDownloadManager::~MediaDownloadManager()
{
    // Only when the queue goes with a sync still running (the program ends without the wait
    // its exit makes): the file is whole, so it is still published rather than lost.
    while (!m_fileSyncs.isEmpty())
        endFileSync(m_fileSyncs.constFirst().thread);
}

void MediaDownloadManager::runFileSync(QThread* thread, std::function<void()> done)
{
    if (!thread)
        return;
    m_fileSyncs.append({thread, std::move(done)});
    connect(thread, &QThread::finished, this, [this, thread] {
        endFileSync(thread);
        if (m_fileSyncs.isEmpty())
            emit fileSyncsEnded();
    });
    thread->start();
}

namespace {
std::atomic<bool> g_fileSyncsAbandoned{false};
}

void MediaDownloadManager::abandonFileSyncs()
{
    if (m_fileSyncs.isEmpty())
        return;
    g_fileSyncsAbandoned = true;
    const QList<FileSync> syncs = m_fileSyncs;
    m_fileSyncs.clear();
    qCWarning(lcMedia) << "the end goes on without waiting for" << syncs.size() << "files being written to the disk";
    for (const FileSync& sync : syncs) {
        // The file stays under its partial name with its line in the record: the next start
        // keeps it when it is whole. Should the sync still return while the process lives, the
        // file ends as usual and the thread goes by itself.
        QThread* thread = sync.thread;
        const std::function<void()> done = sync.done;
        disconnect(thread, nullptr, this, nullptr);
        connect(thread, &QThread::finished, thread, [thread, done] {
            thread->wait();
            if (done)
                done();
            thread->deleteLater();
        });
    }
    emit fileSyncsEnded();
}

bool MediaDownloadManager::fileSyncsAbandoned()
{
    return g_fileSyncsAbandoned;
}

void MediaDownloadManager::endFileSync(QThread* thread)
{
    const auto it = std::find_if(m_fileSyncs.begin(), m_fileSyncs.end(),
                                 [thread](const FileSync& sync) { return sync.thread == thread; });
    if (it == m_fileSyncs.end())
        return;
    const std::function<void()> done = std::move(it->done);
    m_fileSyncs.erase(it);
    thread->wait(); // finished comes just before the thread's very end
    delete thread;
    if (done)
        done();
}

int MediaDownloadManager::columnCount(const QModelIndex&) const
{
    return 3;
}

QVariant MediaDownloadManager::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role == Qt::DisplayRole && orientation == Qt::Horizontal) {
        switch (section) {
        case 0:
            return tr("File");
        case 1:
            return tr("Status");
        case 2:
            return tr("Progress");
        default:
            break;
        }
    } else if (role == Qt::DisplayRole && orientation == Qt::Vertical) {
        return QVariant();
    }
    return QQmlObjectListModel<MediaDownloadItem>::headerData(section, orientation, role);
}

QVariant MediaDownloadManager::data(const QModelIndex& index, int role) const
{
    MediaDownloadItem* item = itemAt(index.row());
    if (item && role == Qt::DisplayRole) {
        switch (index.column()) {
        case 0:
            // Once written, the name on disk, which differs when the camera's name was taken.
            if (!item->downloadedFilePath().isEmpty())
                return QFileInfo(item->downloadedFilePath()).fileName();
            return item->media() ? item->media()->getReadablename(false) : QString();
        case 1:
            return item->getStringForDownloadStatus(item->downloadStatus());
        case 2:
            return QVariant();
        default:
            break;
        }
    }
    if (item && role == Qt::ForegroundRole && index.column() == 1) {
        switch (item->downloadStatus()) {
        case MediaDownloadItem::DS_Pending:
            return QBrush(Qt::darkYellow);
        case MediaDownloadItem::DS_Downloading:
        case MediaDownloadItem::DS_Finished:
            return QBrush(Qt::green);
        case MediaDownloadItem::DS_Canceled:
        case MediaDownloadItem::DS_Failed:
            return QBrush(Qt::red);
        }
    }
    return QQmlObjectListModel<MediaDownloadItem>::data(index, role);
}

void MediaDownloadManager::append(MediaDownloadItem* item)
{
    if (!item)
        return;
    if (item->targetPath().isEmpty())
        item->update_targetPath(m_targetPath);
    connect(item, &MediaDownloadItem::downloadStatusChanged, this, [this, item] { updateRow(item); });
    connect(item, &MediaDownloadItem::downloadProgressChanged, this, [this, item] { updateRow(item); });
    connect(item, &MediaDownloadItem::downloadedFilePathChanged, this, [this, item] { updateRow(item); });
    QQmlObjectListModel<MediaDownloadItem>::append(item);
}

void MediaDownloadManager::cancelAll()
{
    // Pending entries first: ending a running transfer starts its camera's next pending
    // entry, which must already be canceled by then. Copies, since ends change the list's state.
    const QList<MediaDownloadItem*> entries = items();
    for (MediaDownloadItem* item : entries) {
        if (item->downloadStatus() == MediaDownloadItem::DS_Pending)
            emit item->cancelDownload();
    }
    for (MediaDownloadItem* item : entries) {
        if (items().contains(item) && item->downloadStatus() == MediaDownloadItem::DS_Downloading)
            emit item->cancelDownload();
    }
}

void MediaDownloadManager::cleanup()
{
    for (int row = items().count() - 1; row >= 0; --row) {
        if (items().at(row)->isEnded())
            remove(row);
    }
}

void MediaDownloadManager::updateRow(MediaDownloadItem* item)
{
    const int row = items().indexOf(item);
    if (row < 0)
        return;
    emit dataChanged(index(row, 0), index(row, 2), {Qt::DisplayRole, Qt::ForegroundRole});
}
