#pragma once

#include "cameras/abstractcamera.h"
#include "common/appconstants.h"
#include "common/property.h"
#include "media/mediaitem.h"
#include "media/partialdownloadrecord.h"
#include "models/qqmlobjectlistmodel.h"

#include <QPointer>

#include <functional>

class QThread;

// One entry of the download queue: its own copy of the media item, the target folder, the
// camera it comes from, its state and progress and the file written.
class MediaDownloadItem : public QObject
{
    Q_OBJECT
public:
    enum DownloadStatus {
        DS_Pending = 0,
        DS_Downloading = 1,
        DS_Canceled = 2,
        DS_Failed = 3,
        DS_Finished = 4,
    };
    Q_ENUM(DownloadStatus)

private:
    KX_READONLY_PROPERTY(MediaDownloadItem::DownloadStatus, downloadStatus)
    KX_READONLY_PROPERTY(QString, targetPath)
    Q_PROPERTY(MediaItem* media READ media NOTIFY mediaChanged)
    // Guarded: an entry may outlive its camera.
    Q_PROPERTY(AbstractCamera* ptrCamera READ ptrCamera NOTIFY ptrCameraChanged)
    KX_READONLY_PROPERTY(int, downloadProgress)
    KX_READONLY_PROPERTY(QString, downloadedFilePath)
    KX_READONLY_PROPERTY(bool, deleteMediaFromCameraAfterDownload)

public:
    // Keeps a copy of media (its clone), so that a refresh of the camera's list leaves the
    // entry intact.
    explicit MediaDownloadItem(MediaItem* media, QObject* parent = nullptr);

    MediaItem* media() const { return m_media; }
    AbstractCamera* ptrCamera() const { return m_ptrCamera; }

    Q_INVOKABLE QString getStringForDownloadStatus(MediaDownloadItem::DownloadStatus status) const;

    // Why the entry failed, for logs and callbacks; empty otherwise.
    QString errorText() const { return m_errorText; }
    void setErrorText(const QString& text) { m_errorText = text; }

    // Answers callback exactly once when the entry ends: CommandResult_Ok when finished,
    // CommandResult_Error with the reason when it failed or was canceled (a waiting script
    // must learn of a cancel too). context ends the connection when it is destroyed first.
    void answerWhenEnded(QObject* context, const CommandCallback& callback);

    bool isEnded() const { return m_downloadStatus == DS_Canceled || m_downloadStatus == DS_Failed || m_downloadStatus == DS_Finished; }

public slots:
    bool update_media(MediaItem* media);
    bool update_ptrCamera(AbstractCamera* camera);

signals:
    // A request to cancel the entry: a pending one ends at once, a running one when its
    // transfer has stopped.
    void cancelDownload();
    void mediaChanged(MediaItem* media);
    void ptrCameraChanged(AbstractCamera* ptrCamera);

private:
    void cancelWhilePending();

    MediaItem* m_media = nullptr;
    QPointer<AbstractCamera> m_ptrCamera;
    QMetaObject::Connection m_cameraGone;
    QString m_errorText;
};

// The application-wide download queue, shown as a table: file, status, progress.
class MediaDownloadManager : public QQmlObjectListModel<MediaDownloadItem>
{
    Q_OBJECT
    KX_WRITABLE_PROPERTY(QString, targetPath)
public:
    // The single queue, created with parent on first use.
    static MediaDownloadManager* instance(QObject* parent = nullptr);

    explicit MediaDownloadManager(QObject* parent = nullptr);
    // Waits for the file syncs still running and ends their files: the program's last moment.
    ~MediaDownloadManager() override;

    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Entries without a target folder get the queue's; status and progress changes repaint the row.
    void append(MediaDownloadItem* item) override;
    using QQmlObjectListModel<MediaDownloadItem>::append;

    // Where the media managers record the partial files they write (null: nowhere). Not
    // owned: the main window keeps the program's record.
    PartialDownloadRecord* partialDownloadRecord() const { return m_partialDownloadRecord; }
    void setPartialDownloadRecord(PartialDownloadRecord* record) { m_partialDownloadRecord = record; }

    // Starts the sync of a finished download's file and owns its thread, so that the sync
    // outlives the camera and its media manager: a removed camera does not wait for the disk.
    // done runs on this object's thread once the sync has returned.
    void runFileSync(QThread* thread, std::function<void()> done);
    // Whether a finished file is still being written to the disk.
    bool isSyncingFiles() const { return !m_fileSyncs.isEmpty(); }
    // The program is ending: no download starts any more (not even a camera's next one once
    // a sync ends); the waiting entries end with their cameras, as at any end.
    void endDownloads() { m_ending = true; }
    bool isEnding() const { return m_ending; }
    // The end goes on without the syncs still running (a disk that never answers): their
    // threads are not waited for and their files stay under their partial names, recorded as
    // whole, as after a power loss. The process must then end without waiting for them.
    void abandonFileSyncs();
    // Whether this run left a sync running, so that its process may only end at once.
    static bool fileSyncsAbandoned();

signals:
    // The last running file sync has ended and its file is published (or removed).
    void fileSyncsEnded();

public slots:
    void cancelAll();
    void cleanup();
    void updateRow(MediaDownloadItem* item);

private:
    void endFileSync(QThread* thread);

    QPointer<PartialDownloadRecord> m_partialDownloadRecord;
    struct FileSync
    {
        QThread* thread;
        std::function<void()> done;
    };
    QList<FileSync> m_fileSyncs;
    bool m_ending = false;
};
