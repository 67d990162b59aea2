#pragma once

#include "cameras/abstractipcamera.h"
#include "media/abstractmediamanager.h"
#include "media/mediaitem.h"

class QJsonArray;
class QJsonDocument;

// One file on a GoPro's card; it knows where the camera serves it.
class GoProMediaItem : public AbstractFileDirMediaItem
{
    Q_OBJECT
public:
    GoProMediaItem(qlonglong fileSize, QDateTime dateTime, QObject* parent = nullptr);

    MediaItem* clone(MediaItem* target) override;
    // http://<ip>:<port>/videos/DCIM/<directory>/<filename>, names percent-encoded (port 80 left out).
    QString getUrl() override;

    // A member of a photo group: the listing gives only the group's total, so the size is
    // the group's average and cannot be used to check a download.
    bool sizeIsEstimate() const { return m_sizeIsEstimate; }
    void setSizeIsEstimate(bool estimate) { m_sizeIsEstimate = estimate; }

private:
    bool m_sizeIsEstimate = false;
};

// Turns a GoPro media listing ("/gp/gpMediaList") into media items and names their
// thumbnails. Used by the gpControl drivers (media port 80) and the Hero 2/3 driver (8080).
class GoProMediaManager : public AbstractMediaManager
{
    Q_OBJECT
public:
    // Members of one photo group at most: the numbers have four digits; a listing claiming
    // more is broken and must not make millions of items.
    static constexpr qint64 kMaxGroupMembers = 10000;

    GoProMediaManager(QObject* parent, AbstractIPCamera* camera);

    // Result in the form of AppConstants::CommandResult: 1 for an empty reply or one that is
    // not JSON, 0 otherwise (also for a listing without "media"). The callback is not used.
    bool parseMediaList(QByteArray reply, const CommandCallback& callback, bool loadThumbnails) override;
    // The same listing's reader, to be read in steps (stageListing); empty when the reply is
    // not usable (empty, or not JSON).
    ListingSteps listingSteps(const QByteArray& reply, bool loadThumbnails);
    // Why a listing that parseMediaList refused could not be read, in the downloaders' words:
    // a reply that ended before it was whole (or brought nothing) was cut; any other is damaged.
    static QString unreadableListingText(bool endedEarly);
    // Why a listing reply is no listing, one wording per shape on every GoPro: cut (it ended
    // before it was whole), empty (a body with nothing in it: a 204, an empty 200) or damaged
    // (listing, the reply's JSON part, cannot be read, or is JSON of another shape than a
    // listing's). Empty when it is a listing.
    QString listingFault(const QByteArray& body, const QByteArray& listing, bool cut) const;
    static QString emptyListingText();
    // Calls done once the listing just parsed is whole: at once, unless the manager still
    // looks on the camera for files the listing does not name; done(false) when the list is
    // reset first.
    virtual void whenListingComplete(const std::function<void(bool complete)>& done);
    MediaItem* createMediaItem(qlonglong fileSize, QDateTime dateTime) override;
    // http://<ip>:<cameraPort>/gp/gpMediaMetadata?p=<directory>/<filename>
    QString getThumbnailUrl(MediaItem* item) override;

    // The time of a listing's "mod" seconds (UTC); seconds past the year 9999 or before year
    // -9999 count as that bound, so that their milliseconds cannot overflow.
    static QDateTime listingTime(qint64 seconds);

    qlonglong expectedDownloadSize(MediaItem* media) const override;

protected:
    // Whether readable JSON has a listing's shape: an object with "media" (an empty card's
    // too); anything else says nothing of the card.
    virtual bool isListing(const QJsonDocument& document) const;
    // The listing's cards, each an object with "media": a Hero's reply is one.
    virtual QJsonArray listingCards(const QJsonDocument& document) const;
    // The file name of member `index` of photo group `group`, on card `card` of listingCards.
    virtual QString groupMemberName(bool goproNaming, qint64 group, qint64 index, int card) const;
    // A single file of the listing became `item` (null when none was made).
    virtual void fileListed(MediaItem* item, const QString& name, const QString& directory, const QDateTime& time,
                            bool loadThumbnails);
};
