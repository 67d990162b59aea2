#pragma once

#include "media/abstractmediamanager.h"

#include <QList>
#include <QSet>
#include <QSharedPointer>

class XiaomiYi4kMediaItem;

// Media of one Yi camera: turns the folder listings of the command channel into items and
// keeps the folders still to be listed (breadth first, in the order the listings name them).
class XiaomiYi4kMediaManager : public AbstractMediaManager
{
    Q_OBJECT
public:
    static constexpr const char* kDcimRoot = "/tmp/fuse_d/DCIM";

    // Bounds of one walk over the card. A camera may list anything: a folder inside every
    // folder, or millions of names. Real cards stay far below these.
    struct WalkLimits {
        int maxDepth = 16;         // folder levels below DCIM
        int maxFolders = 2000;     // folders listed in one walk
        int maxItems = 100000;     // files listed in one walk
        int maxPathLength = 1024;  // characters of a listing request's path
    };

    XiaomiYi4kMediaManager(AbstractCamera* camera, QObject* parent = nullptr);

    void reset() override;
    // A new walk from the card's root; its items replace the list when it ends
    // (commitListing), or are dropped when it fails (abandonListing).
    void beginWalk();
    // False when the reply is not an object with a "listing" array; `callback` is not used.
    bool parseMediaList(QByteArray reply, const CommandCallback& callback, bool loadThumbnails) override;
    // The reader of one folder's listing reply, to be read in steps (runListingSteps); empty
    // when the reply has no "listing" array. It ends early when a bound ends the walk
    // (walkError, or a folder bound).
    ListingSteps listingSteps(const QJsonObject& reply, bool loadThumbnails);
    MediaItem* createMediaItem(qlonglong fileSize, QDateTime dateTime) override;
    QString getThumbnailUrl(MediaItem* item) override;
    // The camera lists each file with its size in bytes: it counts for the free space the
    // download needs, though the file is not held to it.
    qlonglong listedDownloadSize(MediaItem* media) const override;

    void setWalkLimits(const WalkLimits& limits) { m_limits = limits; }
    WalkLimits walkLimits() const { return m_limits; }
    // Why the walk must end (a bound was hit), or empty. Set by parseMediaList, cleared by reset.
    QString walkError() const { return m_walkError; }

    bool hasPendingFolders() const { return !m_pendingFolders.isEmpty(); }
    // The listing parameter of the next waiting folder, which becomes the current one; empty
    // when none waits.
    QString takeNextFolderListing();
    QString currentFolder() const { return m_currentFolder; }

    // Why a walk ended at a reply that holds no listing.
    static QString unreadableListingText();
    // The listing parameter of the DCIM folder itself.
    static QString rootListing();
    // Size and date of one listing value ("<size> bytes|yyyy-MM-dd hh:mm:ss"): -1 and an
    // invalid date without "|", 0 for a size that is not a number, an invalid date when the
    // date does not match.
    static QPair<qlonglong, QDateTime> parseListingValue(const QString& value);

private:
    // Queues a folder named by the current listing; false when a bound ends the walk.
    bool queueFolder(const QString& name);

    QList<QSharedPointer<XiaomiYi4kMediaItem>> m_pendingFolders;
    QString m_currentFolder;
    WalkLimits m_limits;
    QSet<QString> m_knownFolders; // every folder of this walk, listed or waiting, once
    int m_itemCount = 0;
    QString m_walkError;
};
