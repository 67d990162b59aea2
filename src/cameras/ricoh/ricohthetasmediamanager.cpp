/*
 * Turns the camera's file listing reply into media items and makes the downloaders and URLs used
 * to fetch their thumbnails and files. listingSteps parses the reply once and returns a reader
 * that adds entries a budgeted batch at a time, resuming from a shared position. parseMediaList
 * hands that reader to readWholeListing. Each entry's size and date pass through entrySize and
 * entryDateTime before addMediaItem gets them. Both downloaders receive the stored Digest login
 * when they are created, so setDigestLogin has to come before them.
 */
#include "cameras/ricoh/ricohthetasmediamanager.h"

#include "cameras/ricoh/ricohlog.h"
#include "common/jsonreader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QPointer>
#include <QRegularExpression>

#include <memory>

#include <cmath>

RicohThetaSMediaItem::RicohThetaSMediaItem(qlonglong fileSize, QDateTime dateTime, QObject* parent)
    : AbstractFileDirMediaItem(fileSize, dateTime, parent)
{
}

// A target supplied by the caller is filled as it is; only a missing one is created here, with
// placeholder size and date that the base clone then overwrites.
MediaItem* RicohThetaSMediaItem::clone(MediaItem* target)
{
    if (!target)
        target = new RicohThetaSMediaItem(0, QDateTime(), nullptr);
    return AbstractFileDirMediaItem::clone(target);
}

// directory() holds the absolute file URL from the listing, so that is the download address.
QString RicohThetaSMediaItem::getUrl()
{
    return directory();
}

RicohThetaSMediaManager::RicohThetaSMediaManager(AbstractCamera* camera, QObject* parent,
                                                 QNetworkAccessManager* networkManager)
    : AbstractMediaManager(camera, parent, networkManager)
{
}

MediaItem* RicohThetaSMediaManager::createMediaItem(qlonglong fileSize, QDateTime dateTime)
{
    return new RicohThetaSMediaItem(fileSize, dateTime, nullptr);
}

AbstractThumbnailDownloader* RicohThetaSMediaManager::createThumbnailDownloader()
{
    auto* downloader = new ThumbnailDownloader(this, networkManager());
    downloader->setDigestLogin(m_digestLogin);
    return downloader;
}

AbstractDownloader* RicohThetaSMediaManager::createDownloader()
{
    auto* downloader = new HttpDownloader(this, networkManager());
    downloader->setDigestLogin(m_digestLogin);
    return downloader;
}

// An item that is not a file item yields only the bare query "?type=thumb".
QString RicohThetaSMediaManager::getThumbnailUrl(MediaItem* item)
{
    auto* fileItem = qobject_cast<AbstractFileDirMediaItem*>(item);
    return (fileItem ? fileItem->directory() : QString()) + QStringLiteral("?type=thumb");
}

// Three outcomes: no "size" member gives -1, a member that is not a number gives 0, and a valid
// number gives its value. For example, 1.5 gives 0 because it is not whole, and 5000000000 gives
// 5000000000.
qlonglong RicohThetaSMediaManager::entrySize(const QJsonObject& entry)
{
    if (!entry.contains(QLatin1String("size")))
        return -1;
    const QJsonValue size = entry.value(QLatin1String("size"));
    if (!size.isDouble())
        return 0;
    const double bytes = size.toDouble();
    // Videos pass 4 GB: sizes are 64-bit. A JSON number holds whole numbers exactly up to
    // 2^53, far beyond any card; past that, or not whole, or negative, the size is unknown.
    if (std::floor(bytes) != bytes || bytes < 0 || bytes > kMaxExactSize)
        return 0;
    return qlonglong(bytes);
}

qlonglong RicohThetaSMediaManager::expectedDownloadSize(MediaItem* media) const
{
    // The camera lists each file's exact size; 0 and -1 say it is unknown.
    return media && media->fileSize() > 0 ? media->fileSize() : 0;
}

// A present "dateTime" wins even when it does not parse, which yields an invalid local date;
// "dateTimeZone" is consulted only when "dateTime" is absent.
QDateTime RicohThetaSMediaManager::entryDateTime(const QJsonObject& entry)
{
    if (entry.contains(QLatin1String("dateTime"))) {
        QDateTime local = QDateTime::fromString(entry.value(QLatin1String("dateTime")).toString(),
                                                QLatin1String(kDateTimeFormat));
        local.setTimeSpec(Qt::LocalTime);
        return local;
    }
    // Cameras on the second API level give the date with its zone: "2023:06:22 16:04:17+09:00".
    static const QRegularExpression zoned(
        QStringLiteral("^(\\d{4}:\\d{2}:\\d{2} \\d{2}:\\d{2}:\\d{2})([+-])(\\d{2}):(\\d{2})$"));
    const QRegularExpressionMatch match = zoned.match(entry.value(QLatin1String("dateTimeZone")).toString());
    if (!match.hasMatch())
        return QDateTime();
    QDateTime clock = QDateTime::fromString(match.captured(1), QLatin1String(kDateTimeFormat));
    const int hours = match.captured(3).toInt();
    const int minutes = match.captured(4).toInt();
    // The regular expression allows any two digits, so an offset such as +25:00 is rejected here
    // rather than applied.
    if (!clock.isValid() || hours > 23 || minutes > 59)
        return QDateTime();
    // Example: "-05:30" gives -(5*3600 + 30*60) = -19800 seconds, and "+09:00" gives 32400; the
    // wall clock is then read in that zone and converted to local time.
    const int offset = (hours * 3600 + minutes * 60) * (match.captured(2) == QLatin1String("-") ? -1 : 1);
    clock.setOffsetFromUtc(offset);
    return clock.toLocalTime();
}

bool RicohThetaSMediaManager::isListing(const QJsonObject& reply)
{
    return reply.value(QLatin1String("results")).toObject().value(QLatin1String("entries")).isArray();
}

QString RicohThetaSMediaManager::unreadableListingText()
{
    return tr("The camera's listing reply could not be read.");
}

// The callback is not used. True means nothing could be read; otherwise the whole listing is read
// and false is returned.
bool RicohThetaSMediaManager::parseMediaList(QByteArray reply, const CommandCallback&, bool loadThumbnails)
{
    const ListingSteps steps = listingSteps(reply, loadThumbnails);
    if (!steps)
        return true;
    readWholeListing(steps);
    return false;
}

AbstractMediaManager::ListingSteps RicohThetaSMediaManager::listingSteps(const QByteArray& reply, bool loadThumbnails)
{
    JsonReadError error;
    const QJsonDocument document = readJson(reply, &error);
    // An empty reply is refused explicitly, separately from the parse error check.
    if (reply.isEmpty() || error.error != QJsonParseError::NoError) {
        qCDebug(lcRicoh) << "Media list is not JSON:" << error.errorString();
        return ListingSteps();
    }
    // A reply without "results" or "entries" gives an empty array, so the reader adds nothing and
    // reports that it is done on its first call.
    const QJsonObject results = document.object().value(QLatin1String("results")).toObject();
    const QJsonArray entries = results.value(QLatin1String("entries")).toArray();
    // The position lives on the heap and is shared, so each call of the returned reader, and every
    // copy of it, continues where the previous call stopped.
    auto next = std::make_shared<int>(0);
    QPointer<RicohThetaSMediaManager> self(this);
    // Each call adds at most `budget` entries and returns true while entries remain. For example,
    // with 120 entries and a budget of 50, the calls return true, true and then false. The
    // QPointer ends the reading once the manager is destroyed.
    return [self, entries, next, loadThumbnails](int budget) -> bool {
        for (; self && budget > 0 && *next < entries.size(); --budget) {
            const QJsonObject entry = entries.at((*next)++).toObject();
            self->addMediaItem(entry.value(QLatin1String("name")).toString(),
                               entry.value(QLatin1String("fileUrl")).toString(), entrySize(entry), entryDateTime(entry),
                               loadThumbnails);
        }
        return self && *next < entries.size();
    };
}
