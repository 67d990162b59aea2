/*
 * Reads a camera's JSON media listing into media items and builds the URLs for their files and
 * thumbnails. listingSteps returns a resumable reader that walks cards, folders and files from a
 * shared cursor, handling a bounded number of entries per call. Photo groups are expanded into one
 * item per member, each with an estimated share of the group's size. parseMediaList hands this
 * reader to readWholeListing. Items remember whether their size is an estimate, and
 * expectedDownloadSize reports 0 for those.
 */
#include "cameras/gopro/gopromediamanager.h"

#include "cameras/gopro/goprolog.h"
#include "cameras/gopro/goprorequests.h"
#include "common/jsonreader.h"
#include "media/httpdownloader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QPointer>
#include <QVariantList>

#include <memory>

GoProMediaItem::GoProMediaItem(qlonglong fileSize, QDateTime dateTime, QObject* parent)
    : AbstractFileDirMediaItem(fileSize, dateTime, parent)
{
}

MediaItem* GoProMediaItem::clone(MediaItem* target)
{
    // With no target, a fresh item is made. The estimate flag is copied only when the target is a
    // GoProMediaItem, and the base class copies the rest.
    if (!target)
        target = new GoProMediaItem(0, QDateTime());
    if (auto* goproTarget = qobject_cast<GoProMediaItem*>(target))
        goproTarget->setSizeIsEstimate(m_sizeIsEstimate);
    return AbstractFileDirMediaItem::clone(target);
}

QString GoProMediaItem::getUrl()
{
    return AbstractIPCamera::httpAddress(ip(), port(), QStringLiteral("/videos/DCIM/%1/%2")
        .arg(GoProRequests::encodeName(directory()), GoProRequests::encodeName(filename())));
}

GoProMediaManager::GoProMediaManager(QObject* parent, AbstractIPCamera* camera)
    : AbstractMediaManager(camera, parent, nullptr)
{
}

namespace {

// Seconds since 1970 beyond any date a camera writes (year 9999), and far below where the
// milliseconds overflow.
constexpr qint64 kMaxEpochSeconds = 253402300799LL;

} // namespace

QDateTime GoProMediaManager::listingTime(qint64 seconds)
{
    // Seconds are clamped before they are multiplied by 1000, so the milliseconds cannot overflow.
    // For example, 10^15 seconds is read as 253402300799.
    return QDateTime::fromMSecsSinceEpoch(qBound(-kMaxEpochSeconds, seconds, kMaxEpochSeconds) * 1000, Qt::UTC);
}

// The callback is unused. An unparsable or empty reply gives no reader.
bool GoProMediaManager::parseMediaList(QByteArray reply, const CommandCallback&, bool loadThumbnails)
{
    const ListingSteps steps = listingSteps(reply, loadThumbnails);
    if (!steps)
        return true; // CommandResult_Error: not a usable listing
    readWholeListing(steps);
    return false; // CommandResult_Ok
}

namespace {

// Where a listing's reader stands: its card, folder and file, and inside a photo group its
// next member.
struct GoProListingCursor {
    QJsonArray cards;
    // Starting at -1 with empty folders and files makes the first step move straight to card 0.
    int card = -1;
    QJsonArray folders;
    int folder = 0;
    QString directory;
    QJsonArray files;
    int file = 0;
    bool inGroup = false;
    // member up to last is the inclusive range of member numbers still to add. memberSize is the
    // group's size split evenly among its members.
    qint64 member = 0;
    qint64 last = 0;
    qint64 group = 0;
    qint64 memberSize = 0;
    bool goproNaming = false;
    QDateTime time;
};

} // namespace

AbstractMediaManager::ListingSteps GoProMediaManager::listingSteps(const QByteArray& reply, bool loadThumbnails)
{
    QJsonParseError error;
    const QJsonDocument document = readJson(reply, &error);
    if (reply.isEmpty() || error.error != QJsonParseError::NoError)
        return ListingSteps();
    auto cursor = std::make_shared<GoProListingCursor>();
    cursor->cards = listingCards(document);
    QPointer<GoProMediaManager> self(this);
    // Each call handles at most budget file entries or group members; moving to another folder or
    // card costs nothing. The call returns true while entries may remain. It returns false once
    // the last card is done, or if the manager has been destroyed.
    return [self, cursor, loadThumbnails](int budget) -> bool {
        GoProListingCursor& c = *cursor;
        while (self && budget > 0) {
            if (c.inGroup) {
                // The group ends once member passes last, and the next pass goes back to the
                // folder's files.
                if (c.member > c.last) {
                    c.inGroup = false;
                    continue;
                }
                MediaItem* item = self->addMediaItem(self->groupMemberName(c.goproNaming, c.group, c.member, c.card),
                                                     c.directory, c.memberSize, c.time, loadThumbnails);
                if (auto* goproItem = qobject_cast<GoProMediaItem*>(item))
                    goproItem->setSizeIsEstimate(true);
                ++c.member;
                --budget;
                continue;
            }
            if (c.file >= c.files.size()) {
                // When a card's folders are exhausted, the next card is loaded. folder is set to
                // -1 so the next pass's increment lands on 0.
                if (++c.folder >= c.folders.size()) {
                    if (++c.card >= c.cards.size())
                        return false;
                    c.folders = c.cards.at(c.card).toObject().value(QStringLiteral("media")).toArray();
                    c.folder = -1;
                    c.files = QJsonArray();
                    c.file = 0;
                    continue;
                }
                const QJsonObject folder = c.folders.at(c.folder).toObject();
                c.directory = folder.value(QStringLiteral("d")).toVariant().toString();
                c.files = folder.value(QStringLiteral("fs")).toArray();
                c.file = 0;
                continue;
            }
            // The file index advances before the entry is read, so an entry skipped by continue is
            // never read again.
            const QJsonObject file = c.files.at(c.file++).toObject();
            --budget;
            const QString name = file.value(QStringLiteral("n")).toVariant().toString();
            const qint64 size = GoProRequests::replyNumber(file.value(QStringLiteral("s")).toVariant());
            const QDateTime time = listingTime(GoProRequests::replyNumber(file.value(QStringLiteral("mod")).toVariant()));
            // An entry with "b" but no "ls" is a numbered photo group. "b" gives the first member,
            // "l" the last and "g" the group number.
            if (file.contains(QStringLiteral("b")) && !file.contains(QStringLiteral("ls"))) {
                // A group of numbered photos: one item per member.
                const qint64 first = GoProRequests::replyNumber(file.value(QStringLiteral("b")).toVariant());
                const qint64 last = GoProRequests::replyNumber(file.value(QStringLiteral("l")).toVariant());
                if (first < 0 || last < first)
                    continue;
                // Groups of up to kMaxGroupMembers members are expanded. One more member than that
                // and the whole group is logged and skipped.
                if (last - first >= kMaxGroupMembers) {
                    qCWarning(lcGoPro) << "Media listing: a photo group of" << (last - first + 1) << "members is skipped";
                    continue;
                }
                c.inGroup = true;
                c.member = first;
                c.last = last;
                c.group = GoProRequests::replyNumber(file.value(QStringLiteral("g")).toVariant());
                // Integer division: 1000 bytes over members 1 to 3 gives 333 each, and the
                // remainder is dropped.
                c.memberSize = size / (last - first + 1);
                // A group whose listed name starts with "GP" gets the GP pattern in
                // groupMemberName.
                c.goproNaming = name.startsWith(QLatin1String("GP"));
                c.time = time;
                continue;
            }
            // An entry that is neither a group nor named is not added.
            if ((file.contains(QStringLiteral("ls")) || file.contains(QStringLiteral("n"))) && !name.isEmpty()) {
                MediaItem* item = self->addMediaItem(name, c.directory, size, time, loadThumbnails);
                self->fileListed(item, name, c.directory, time, loadThumbnails);
            }
        }
        return bool(self);
    };
}

QJsonArray GoProMediaManager::listingCards(const QJsonDocument& document) const
{
    // The whole document counts as one card. A document that is not an object gives no cards, so
    // the reader ends on its first step.
    return document.isObject() ? QJsonArray{document.object()} : QJsonArray();
}

QString GoProMediaManager::groupMemberName(bool goproNaming, qint64 group, qint64 index, int /*card*/) const
{
    // For group 12 and member 34, the two patterns give "GP120034.JPG" and "G0120034.JPG".
    return goproNaming ? QString::asprintf("GP%02lld%04lld.JPG", group, index)
                       : QString::asprintf("G%03lld%04lld.JPG", group, index);
}

// Here nothing is done for a listed file.
void GoProMediaManager::fileListed(MediaItem*, const QString&, const QString&, const QDateTime&, bool)
{
}

QString GoProMediaManager::unreadableListingText(bool endedEarly)
{
    return endedEarly ? HttpDownloader::closedConnectionText() : HttpDownloader::damagedReplyText();
}

QString GoProMediaManager::emptyListingText()
{
    return tr("The camera's listing reply was empty.");
}

// The checks run in this order: a cut connection, a blank body, then a listing that fails to parse
// or lacks a "media" object. An empty string means the listing is fine.
QString GoProMediaManager::listingFault(const QByteArray& body, const QByteArray& listing, bool cut) const
{
    if (cut)
        return HttpDownloader::closedConnectionText();
    if (body.trimmed().isEmpty())
        return emptyListingText();
    QJsonParseError error;
    const QJsonDocument document = readJson(listing, &error);
    if (listing.isEmpty() || error.error != QJsonParseError::NoError || !isListing(document))
        return HttpDownloader::damagedReplyText();
    return QString();
}

bool GoProMediaManager::isListing(const QJsonDocument& document) const
{
    return document.isObject() && document.object().contains(QStringLiteral("media"));
}

void GoProMediaManager::whenListingComplete(const std::function<void(bool complete)>& done)
{
    // The listing is reported complete at once, and only when a callback was given.
    if (done)
        done(true);
}

MediaItem* GoProMediaManager::createMediaItem(qlonglong fileSize, QDateTime dateTime)
{
    return new GoProMediaItem(fileSize, dateTime);
}

QString GoProMediaManager::getThumbnailUrl(MediaItem* item)
{
    auto* file = qobject_cast<AbstractFileDirMediaItem*>(item);
    auto* ipCamera = qobject_cast<AbstractIPCamera*>(camera());
    if (!file || !ipCamera)
        return QString();
    return AbstractIPCamera::httpAddress(ipCamera->ip(), cameraPort(), QStringLiteral("/gp/gpMediaMetadata"),
        QStringLiteral("p=%1/%2").arg(GoProRequests::encodeName(file->directory()), GoProRequests::encodeName(file->filename())));
}

qlonglong GoProMediaManager::expectedDownloadSize(MediaItem* media) const
{
    auto* item = qobject_cast<GoProMediaItem*>(media);
    // A group member's estimated size is never used as an expected download size.
    if (item && item->sizeIsEstimate())
        return 0;
    // The camera's listing gives every other file's exact size; a missing one (0) or a
    // negative one says nothing.
    return media && media->fileSize() > 0 ? media->fileSize() : 0;
}
