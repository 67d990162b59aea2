#pragma once

#include "common/appconstants.h"
#include "common/property.h"
#include "media/abstractdownloader.h"
#include "media/freespaceprobe.h"
#include "media/mediadownloadmanager.h"
#include "media/mediaitem.h"
#include "media/partialdownloadrecord.h"
#include "media/thumbnaildownloader.h"

#include <QFile>
#include <QHash>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSet>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>

class QThread;
class QTimer;

class AbstractCamera;

// The per-camera component behind a camera's media list: it turns the driver's listing into
// items (through the driver's factory), gives them thumbnails from the cache or the camera,
// and runs the camera's downloads from the download queue, one at a time.
//
// A download is written as "<final name>.part" beside its target; only when it is complete
// (its size agrees with what the transfer announced, and with the listing where the driver
// marks the listed size exact) is it synced to disk and renamed, and only then does the
// entry name it. A failed or canceled download leaves no file behind. Deletion after the
// download needs a positive completeness check (an exact listing or a length the transfer
// announced and delivered), never a bare success. A download whose exact size is listed is
// refused before it starts when it does not fit in the free space less a small margin (one whose
// size only the reply's head announces, when that head comes, before a byte is written), and ends
// with an error when the disk of its folder would fall below that margin while it is written; a
// download of unknown size ends before the disk falls below a larger reserve, since nothing
// tells how far it will grow. Neither a camera that sends without end nor a file larger than
// the disk may fill it. The partial files being written are recorded in the download queue's
// PartialDownloadRecord, so that a later start removes those a run that ended left behind.
class AbstractMediaManager : public QObject
{
    Q_OBJECT
    KX_READONLY_PROPERTY(int, cameraPort)
public:
    // Name ending of a download still being written.
    static constexpr const char* kPartialSuffix = ".part";
    // Longest file name suffix taken from a camera's listing.
    static constexpr int kMaxSuffixLength = 16;
    // Counters tried for a free file name before giving up (a folder full of one name).
    static constexpr int kMaxNameCounter = 100000;

    AbstractMediaManager(AbstractCamera* camera, QObject* parent = nullptr, QNetworkAccessManager* networkManager = nullptr);
    ~AbstractMediaManager() override;

    // Brings a finished download to the disk before it gets its final name and before its
    // original may be deleted from the camera; false fails the download. Replaceable, so that
    // a test can see when it runs (the default flushes and fsyncs). It runs on a thread of its
    // own, with the file to itself.
    using FileSync = std::function<bool(QFile*)>;
    void setFileSync(FileSync sync) { m_fileSync = sync ? std::move(sync) : FileSync(&AbstractMediaManager::syncFile); }
    // The default file sync: flushes, then asks the system to put the file on the disk.
    static bool syncFile(QFile* file);

    // Free space a download of unknown size leaves on the disk of its folder: room for other
    // programs, whatever the camera sends.
    static constexpr qint64 kDefaultFreeSpaceReserve = 512LL * 1024 * 1024;
    qint64 freeSpaceReserve() const { return m_freeSpaceReserve; }
    void setFreeSpaceReserve(qint64 bytes) { m_freeSpaceReserve = bytes; }
    // Free space a download of a listed exact size leaves: its size is known, so a small
    // margin for the file system and other writers is enough (never more than the reserve).
    static constexpr qint64 kDefaultFreeSpaceMargin = 32LL * 1024 * 1024;
    qint64 freeSpaceMargin() const { return qMin(m_freeSpaceMargin, m_freeSpaceReserve); }
    void setFreeSpaceMargin(qint64 bytes) { m_freeSpaceMargin = bytes; }
    // The bytes free for the user on the disk of a folder, -1 when unknown; replaceable for
    // tests (the default asks the system).
    using FreeSpace = std::function<qint64(const QString& folder)>;
    void setFreeSpaceProvider(FreeSpace provider) { m_freeSpace = std::move(provider); }
    // Milliseconds of a steady clock, which spaces the asks for free space while a file is
    // written; replaceable for tests (the default is the system's monotonic clock).
    using Clock = std::function<qint64()>;
    void setFreeSpaceClock(Clock clock) { m_clock = std::move(clock); }

    // Drivers call it before they clear and refill the list.
    virtual void reset();
    virtual bool parseMediaList(QByteArray reply, const CommandCallback& callback, bool loadThumbnails) = 0;
    virtual MediaItem* createMediaItem(qlonglong fileSize, QDateTime dateTime) = 0;
    virtual QString getThumbnailUrl(MediaItem* item) = 0;
    virtual AbstractThumbnailDownloader* createThumbnailDownloader();
    virtual AbstractDownloader* createDownloader();

    // Makes an item and lists it in the camera's media list; inside a ListingBatch the item
    // is listed when the batch ends.
    MediaItem* addMediaItem(QString filename, QString directory, qlonglong fileSize, QDateTime dateTime, bool loadThumbnail);

    // Lists every item added while it lives in one step when it goes, so that a long listing
    // and the sorted views above it grow in one change instead of one change per file.
    // Batches may nest; the outermost one lists.
    class ListingBatch
    {
    public:
        explicit ListingBatch(AbstractMediaManager* manager);
        ~ListingBatch();
        ListingBatch(const ListingBatch&) = delete;
        ListingBatch& operator=(const ListingBatch&) = delete;

    private:
        QPointer<AbstractMediaManager> m_manager;
    };

    // A listing that replaces the list only once it is whole (a listing made of several
    // replies): items added from beginListing() on are held apart, the list keeps showing the
    // items listed before, until commitListing() lists them in place of the old ones, or
    // abandonListing() drops them and keeps the old list (a listing that failed says nothing
    // of the card). A new beginListing() abandons a listing still open; reset() drops it.
    void beginListing();
    void commitListing();
    void abandonListing();
    bool isListingOpen() const { return m_listingOpen; }

    // A listing's reader, as a family's parser hands it out: each call adds up to `budget`
    // more items and answers whether any are left.
    using ListingSteps = std::function<bool(int budget)>;
    // Items a listing adds per turn of the event loop: a large card is read in steps, so that
    // the program answers meanwhile.
    static constexpr int kListingItemsPerTurn = 1000;
    // Reads a listing in steps, one per turn of the event loop (the first at once), then
    // done(true). A reset, an abandoned listing, a disconnect or a newer run stops it first:
    // done(false), once. The items go where addMediaItem puts them (an open listing holds them).
    void runListingSteps(ListingSteps steps, std::function<void(bool whole)> done);
    // A listing of one reply read in steps and held apart (beginListing) until it is whole:
    // the list changes once, when it is committed, just before done(true).
    void stageListing(ListingSteps steps, std::function<void(bool whole)> done);
    bool isReadingListing() const { return bool(m_listingSteps); }
    // Reads a listing to its end at once, listed in one change.
    void readWholeListing(const ListingSteps& steps);
    // Why a listing's caller got no list: a reset, a newer listing or a disconnect came first.
    static QString listingCutShortText();

    // Forgets the key (after the camera confirmed the deletion of the file).
    void removeMediaItem(uint key);
    void requestThumbnail(MediaItem* item);
    // A view shows these items: those of this manager that have no thumbnail, are not waiting
    // for one and have not failed get theirs from the cache or, failing that, from the camera
    // (items listed without thumbnails). The fetches are the viewer's until sent:
    // dropThumbnailAsks takes back those still waiting that no other viewer and no listing
    // asked for; withdrawThumbnailAsks does the same for the given items only (rows the
    // viewer no longer shows), so that the rows it shows now are not queued behind them.
    void requestMissingThumbnails(const QList<MediaItem*>& items, const QObject* viewer);
    void dropThumbnailAsks(const QObject* viewer);
    void withdrawThumbnailAsks(const QList<MediaItem*>& items, const QObject* viewer);
    // Cache lookups of a listing done per turn of the event loop: a large card is looked up
    // in steps, so that the program answers meanwhile.
    static constexpr int kCacheLookupsPerTurn = 100;
    void startMediaDownload(MediaDownloadItem* item);

    AbstractCamera* camera() const { return m_camera; }
    // The camera's name, as the manager's log lines show it (empty once the camera is gone).
    QString cameraName() const;
    QNetworkAccessManager* networkManager() const { return m_networkManager; }
    bool isDownloading() const { return (m_mediaDownloader && m_mediaDownloader->isBusy()) || m_syncThread; }

    // Empty when url may be requested for this camera's media (its thumbnail, its file): the
    // camera's own host, at the camera's port or its media port, over http(s). Otherwise the
    // reason; an address a camera lists must not lead anywhere else.
    QString mediaAddressRefusal(const QString& url) const;

    // Splits a camera's file name into a base name and a suffix that are safe in a local
    // folder: no folder parts, no characters the file system treats specially.
    static QPair<QString, QString> safeFileNameParts(const QString& cameraFileName);

    // The size a finished download must have, or 0 when it cannot be told in advance: the
    // item's listed size where the item marks it exact (fileSizeExact), unless a manager knows
    // better. Without one, only the disk's free-space reserve bounds the download.
    virtual qlonglong expectedDownloadSize(MediaItem* media) const;
    // The size the listing gives for a download's room on the disk, exact or not; 0 when it
    // gives none. A known size needs only the free-space margin, an unknown one the reserve.
    virtual qlonglong listedDownloadSize(MediaItem* media) const { return expectedDownloadSize(media); }

protected slots:
    void downloadNextMediaInternal();

private:
    void thumbnailFinished(uint key, QByteArray data);
    // Looks up the next listed items waiting for the cache; the rest in a later turn.
    void lookUpCachedThumbnails();
    // The item is this manager's, without a thumbnail, and none failed for it.
    bool lacksThumbnail(MediaItem* item) const;
    // Fetches the item's thumbnail from the camera; false when it is not asked for.
    bool fetchThumbnail(MediaItem* item);
    // No viewer holds the key's fetch any more: it is the listing's, or done.
    void releaseViewerAsks(uint key);
    // The viewer gave up these keys: the waiting fetches no one else wants go.
    void dropWaitingAsks(const QObject* viewer, QSet<uint> keys);
    void downloadFinished(QIODevice* device, AbstractDownloader::DownloadResult result, QString text);
    // A transfer that ended, with what its completion needs once its file is on the disk.
    struct Ending
    {
        QPointer<MediaDownloadItem> item;
        QFile* file = nullptr;
        QString partialPath; // taken before the sync, which may reopen the file
        QPointer<PartialDownloadRecord> record;
        QString folder;
        QPair<QString, QString> parts;
        AbstractDownloader::DownloadResult result = AbstractDownloader::DownloadResult_Error;
        QString text;
        QString cameraName; // for the log, once the camera may be gone
        bool transferVerified = false;
        qlonglong listed = 0; // expectedDownloadSize of the entry's media
        // Set by the sync's thread: the release and acquire order the file's state too, since
        // QThread::wait's own ordering is not one a race checker can see.
        std::atomic<bool> synced{false};
    };
    // Ends the download on the manager: the file and the entry, then the camera's share (the
    // deletion after the download, the next download).
    void completeDownload(const std::shared_ptr<Ending>& ending);
    // Publishes the ended download's file, or removes it, and ends its entry; asks nothing of
    // the camera, so that it also serves once the manager is gone. True when the file is
    // proven complete (its original may go).
    static bool endDownload(const std::shared_ptr<Ending>& ending, bool deleteFileNow);
    void downloadProgress(qlonglong received, qlonglong total);
    void failBeforeStart(MediaDownloadItem* item, const QString& reason);
    // Ends the entry, and the camera's other waiting entries, as failed: not connected.
    void failWhileNotConnected(MediaDownloadItem* item);
    static QString candidatePath(const QString& folder, const QString& base, const QString& suffix, int counter);
    static QFile* createPartialFile(const QString& folder, const QString& base, const QString& suffix, QString* error);
    static QString publishFile(const QString& partialPath, const QString& folder, const QString& base,
                               const QString& suffix, QString* error);
    static void syncFolder(const QString& folder);
    // Empty when a file of size bytes (0: unknown) fits in folder with the margin left.
    QString knownSizeRefusal(const QString& folder, qint64 size);
    // Empty when bytes more may be written to a file (of size, 0: unknown) in folder; else why not.
    QString writeRefusal(const QString& folder, qint64 size, qint64 bytes);
    // "2.3 GB": a size as the refusals show it.
    static QString sizeText(qint64 bytes);
    qint64 freeSpace(const QString& folder);
    void listItems(const QList<MediaItem*>& items);
    void runListingStep();
    // Ends the listing being read: done(whole), once.
    void endListingSteps(bool whole);
    void endListingBatch();

    FileSync m_fileSync = &AbstractMediaManager::syncFile;
    // The finished file's sync, while it runs; the camera's next download waits for it. The
    // download queue owns the thread: it outlives the camera and ends the file once synced.
    QThread* m_syncThread = nullptr;
    FreeSpace m_freeSpace;
    qint64 m_freeSpaceReserve = kDefaultFreeSpaceReserve;
    qint64 m_freeSpaceMargin = kDefaultFreeSpaceMargin;
    Clock m_clock;
    // The last free space asked for while writing, when (m_clock's time), and what was
    // written since.
    qint64 m_askedFree = -1;
    qint64 m_writtenSinceAsked = 0;
    qint64 m_freeSpaceAskedAt = 0;
    static constexpr qint64 kFreeSpaceAskBytes = 4 * 1024 * 1024;
    static constexpr qint64 kFreeSpaceAskMs = 250;
    QPointer<AbstractCamera> m_camera;
    QPointer<AbstractThumbnailDownloader> m_thumbnailDownloader;
    QPointer<AbstractDownloader> m_mediaDownloader;
    QHash<uint, QPointer<MediaItem>> m_keyMap;
    // Listed items whose cached thumbnail is still to be looked up, from m_cacheLookupNext on.
    QVector<QPointer<MediaItem>> m_cacheLookups;
    int m_cacheLookupNext = 0;
    QTimer* m_cacheLookupTimer = nullptr;
    // Keys of the fetches each viewer asked for and that are not yet done.
    QHash<const QObject*, QSet<uint>> m_viewerAsks;
    // While a listing is open: the keys of the items the list still shows.
    QHash<uint, QPointer<MediaItem>> m_shownKeyMap;
    bool m_listingOpen = false;
    ListingSteps m_listingSteps; // the listing being read, one step a turn
    std::function<void(bool whole)> m_listingDone;
    QTimer* m_listingStepTimer = nullptr;
    int m_batchDepth = 0;
    QList<MediaItem*> m_batchItems; // made inside a batch, listed when it ends
    bool m_replaceList = false; // the next items listed replace the list (a committed listing)
    QNetworkAccessManager* m_networkManager;

    // The running download.
    QPointer<MediaDownloadItem> m_currentItem;
    QFile* m_currentFile = nullptr; // "<final name>.part"
    QPointer<PartialDownloadRecord> m_currentRecord; // where m_currentFile is recorded
    QString m_currentFolder;
    QPair<QString, QString> m_currentParts; // base name and suffix of the final name
};
