#pragma once

#include "media/abstractmediamanager.h"
#include "media/mediaitem.h"

#include <QJsonObject>

// One file on a Theta: `filename` is the name the camera lists, `directory` the absolute file
// URL it gives ("fileUrl"). The URL never carries credentials: in Wifi client mode the
// camera's network access manager answers the camera's authentication for thumbnails and
// downloads, so addresses shown in the download queue, handed to scripts or logged stay clean.
class RicohThetaSMediaItem : public AbstractFileDirMediaItem
{
    Q_OBJECT
public:
    RicohThetaSMediaItem(qlonglong fileSize, QDateTime dateTime, QObject* parent = nullptr);

    // Without a target: a new item (size 0, invalid date, no parent) filled by the base clone.
    MediaItem* clone(MediaItem* target) override;
    QString getUrl() override;
};

// Media of a Theta: the "camera.listFiles" reply becomes items; thumbnails are the file URL
// with "?type=thumb". The thumbnail and file downloads run on the camera's network access
// manager (given to the constructor).
class RicohThetaSMediaManager : public AbstractMediaManager
{
    Q_OBJECT
    // The client-mode login last offered to the camera; cleared when a connection starts.
    KX_READONLY_PROPERTY(QString, username)
    KX_READONLY_PROPERTY(QString, password)
public:
    // Format of an entry's "dateTime"; "dateTimeZone" adds the zone's offset, "+09:00".
    static constexpr const char* kDateTimeFormat = "yyyy:MM:dd hh:mm:ss";

    RicohThetaSMediaManager(AbstractCamera* camera, QObject* parent, QNetworkAccessManager* networkManager);

    // Adds an item for every entry of the listing, in the reply's order. Returns true when the
    // text is empty or not JSON (nothing added), false otherwise.
    bool parseMediaList(QByteArray reply, const CommandCallback& callback, bool loadThumbnails) override;
    // The same listing's reader, to be read in steps (stageListing); empty when the text is
    // empty or not JSON.
    ListingSteps listingSteps(const QByteArray& reply, bool loadThumbnails);
    // Whether a command reply is a listing: its "results" hold an "entries" array (an empty one
    // is an empty card). Anything else says nothing of the card.
    static bool isListing(const QJsonObject& reply);
    static QString unreadableListingText();
    MediaItem* createMediaItem(qlonglong fileSize, QDateTime dateTime) override;
    QString getThumbnailUrl(MediaItem* item) override;
    // Thumbnails and downloads answer the camera's Digest challenges with this, once per
    // request (HttpDownloader::setDigestLogin); set before the first of them starts.
    void setDigestLogin(HttpDownloader::DigestLogin login) { m_digestLogin = std::move(login); }
    AbstractThumbnailDownloader* createThumbnailDownloader() override;
    AbstractDownloader* createDownloader() override;

    // An entry's date: "dateTime" as local time, or, when the entry has none, "dateTimeZone"
    // (the camera's clock with its zone) converted to local time. Invalid when neither reads.
    static QDateTime entryDateTime(const QJsonObject& entry);
    // An entry's "size": a whole number of bytes up to kMaxExactSize, 0 for anything else, -1
    // when absent.
    static qlonglong entrySize(const QJsonObject& entry);
    static constexpr double kMaxExactSize = 9007199254740992.0; // 2^53
    qlonglong expectedDownloadSize(MediaItem* media) const override;

private:
    HttpDownloader::DigestLogin m_digestLogin;
};
