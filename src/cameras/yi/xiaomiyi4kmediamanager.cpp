/*
 * Walks the camera's DCIM tree breadth first, one folder listing reply at a time. beginWalk clears
 * the walk state. listingSteps (or parseMediaList, which reads a reply in one go) turns a reply's
 * "listing" array into queued folders and into media items filed under the current folder.
 * takeNextFolderListing then pops the next queued folder, makes it current and returns the
 * parameter for its listing request. The queue, known folders, item count and walk error are
 * shared by these calls and bounded by WalkLimits.
 */
#include "cameras/yi/xiaomiyi4kmediamanager.h"

#include "cameras/abstractcamera.h"
#include "cameras/yi/xiaomiyi4kmediaitem.h"
#include "cameras/yi/yilog.h"
#include "common/jsonreader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <memory>

XiaomiYi4kMediaManager::XiaomiYi4kMediaManager(AbstractCamera* camera, QObject* parent)
    : AbstractMediaManager(camera, parent, nullptr)
{
}

void XiaomiYi4kMediaManager::reset()
{
    AbstractMediaManager::reset();
    m_pendingFolders.clear();
    m_currentFolder.clear();
    m_knownFolders.clear();
    m_itemCount = 0;
    m_walkError.clear();
}

void XiaomiYi4kMediaManager::beginWalk()
{
    beginListing();
    m_pendingFolders.clear();
    m_currentFolder.clear();
    m_knownFolders.clear();
    m_itemCount = 0;
    m_walkError.clear();
}

QString XiaomiYi4kMediaManager::rootListing()
{
    // takeNextFolderListing builds the same form with a folder path before the suffix, e.g.
    // kDcimRoot + "/100MEDIA/ -D -S".
    return QString::fromLatin1(kDcimRoot) + QStringLiteral("/ -D -S");
}

QString XiaomiYi4kMediaManager::unreadableListingText()
{
    return tr("The camera's listing reply could not be read.");
}

QPair<qlonglong, QDateTime> XiaomiYi4kMediaManager::parseListingValue(const QString& value)
{
    // "1024 bytes|<date>" splits into the size text and the date text; "bytes" is removed and the
    // rest trimmed, giving 1024. Any parts after the second are ignored.
    const QStringList parts = value.split(QLatin1Char('|'), Qt::KeepEmptyParts);
    if (parts.size() < 2)
        return qMakePair(qlonglong(-1), QDateTime());
    QString sizeText = parts.at(0);
    sizeText.remove(QStringLiteral("bytes"));
    const qlonglong size = sizeText.trimmed().toLongLong(); // 0 when not a number
    QDateTime date = QDateTime::fromString(parts.at(1), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    // Only a valid date gets a time spec; the camera's clock is read as local time.
    if (date.isValid())
        date.setTimeSpec(Qt::LocalTime);
    return qMakePair(size, date);
}

bool XiaomiYi4kMediaManager::parseMediaList(QByteArray reply, const CommandCallback& /*callback*/, bool loadThumbnails)
{
    // An empty ListingSteps means the reply had no "listing" array.
    const ListingSteps steps = listingSteps(readJson(reply).object(), loadThumbnails);
    if (!steps)
        return false;
    readWholeListing(steps);
    return true;
}

namespace {

// Where a folder listing's reader stands, and the unsafe names it met: a listing may name any
// number of them, the log names the first ones only and counts the rest when the reader goes.
struct YiListingCursor {
    static constexpr int kUnsafeNamesLogged = 20;
    QJsonArray listing;
    int element = 0;
    QJsonObject entries;
    QJsonObject::const_iterator entry;
    bool inElement = false;
    int unsafe = 0;
    QString cameraName;

    // Every unsafe name is counted, but only the first kUnsafeNamesLogged get a line of their own.
    bool logUnsafe() { return ++unsafe <= kUnsafeNamesLogged; }
    ~YiListingCursor()
    {
        if (unsafe > kUnsafeNamesLogged)
            qCWarning(lcYi).noquote() << "Camera" << cameraName << ":" << (unsafe - kUnsafeNamesLogged)
                                      << "more entries with unsafe names ignored";
    }
};

} // namespace

AbstractMediaManager::ListingSteps XiaomiYi4kMediaManager::listingSteps(const QJsonObject& reply, bool loadThumbnails)
{
    if (!reply.value(QStringLiteral("listing")).isArray())
        return ListingSteps();
    // The cursor is shared so its position survives from one call of the step function to the
    // next.
    auto cursor = std::make_shared<YiListingCursor>();
    cursor->listing = reply.value(QStringLiteral("listing")).toArray();
    cursor->cameraName = camera() ? camera()->name() : QString();
    // The step function may outlive the manager; the loop stops and the call returns false once
    // self is null.
    QPointer<XiaomiYi4kMediaManager> self(this);
    // Each call reads at most `budget` entries. It returns true while more may remain, and false
    // when the listing is done, a bound has ended the walk (walkError set) or the manager is gone.
    return [self, cursor, loadThumbnails](int budget) -> bool {
        YiListingCursor& c = *cursor;
        while (self && budget > 0) {
            if (!c.inElement) {
                if (c.element >= c.listing.size())
                    return false;
                c.entries = c.listing.at(c.element++).toObject();
                c.entry = c.entries.constBegin();
                c.inElement = true;
            }
            // An element with no entries left moves on to the next one without spending budget.
            if (c.entry == c.entries.constEnd()) {
                c.inElement = false;
                continue;
            }
            const QString key = c.entry.key();
            const QString value = c.entry.value().toString();
            ++c.entry;
            // Skipped and unsafe names spend budget too, so a listing made only of them still
            // yields after `budget` entries.
            --budget;
            if (key.endsWith(QLatin1String(".thm"), Qt::CaseInsensitive)
                || key.endsWith(QLatin1String(".sec"), Qt::CaseInsensitive))
                continue;
            if (key.endsWith(QLatin1Char('/'))) {
                // A folder name must be one segment: the walk builds request paths from it.
                if (!XiaomiYi4kMediaItem::isSafeName(key.chopped(1))) {
                    if (c.logUnsafe())
                        qCWarning(lcYi).noquote() << "Camera" << c.cameraName << ": ignoring folder with an unsafe name" << key;
                    continue;
                }
                if (!self->queueFolder(key))
                    return false;
                continue;
            }
            if (!XiaomiYi4kMediaItem::isSafeName(key)) {
                if (c.logUnsafe())
                    qCWarning(lcYi).noquote() << "Camera" << c.cameraName << ": ignoring file with an unsafe name" << key;
                continue;
            }
            // The bound is checked before counting, so a walk adds at most maxItems items.
            if (self->m_itemCount >= self->m_limits.maxItems) {
                self->m_walkError = tr("The camera lists more than %1 files.").arg(self->m_limits.maxItems);
                return false;
            }
            ++self->m_itemCount;
            const QPair<qlonglong, QDateTime> sizeAndDate = parseListingValue(value);
            self->addMediaItem(key, self->m_currentFolder, sizeAndDate.first, sizeAndDate.second, loadThumbnails);
        }
        return bool(self);
    };
}

bool XiaomiYi4kMediaManager::queueFolder(const QString& name)
{
    // The path is relative to DCIM: from current "" the name "100MEDIA/" gives "/100MEDIA". From
    // there "SUB/" gives "/100MEDIA/SUB", whose two slashes are compared with maxDepth.
    const QString path = m_currentFolder + QLatin1Char('/') + name.chopped(1);
    // A duplicate is neither queued again nor counted against the bounds.
    if (m_knownFolders.contains(path))
        return true; // named before: listed once
    if (path.count(QLatin1Char('/')) > m_limits.maxDepth) {
        m_walkError = tr("The camera lists folders deeper than %1 levels.").arg(m_limits.maxDepth);
        return false;
    }
    if (m_knownFolders.size() >= m_limits.maxFolders) {
        m_walkError = tr("The camera lists more than %1 folders.").arg(m_limits.maxFolders);
        return false;
    }
    // kDcimRoot is 16 characters, so a path of 1009 characters passes a bound of 1024, and one of
    // 1010 does not.
    if (int(qstrlen(kDcimRoot)) + path.size() > m_limits.maxPathLength) {
        m_walkError = tr("A folder path on the camera is longer than %1 characters.").arg(m_limits.maxPathLength);
        return false;
    }
    m_knownFolders.insert(path);
    // The folder is held as an item whose filename still ends in "/", with its parent as its
    // directory.
    QSharedPointer<XiaomiYi4kMediaItem> folder(new XiaomiYi4kMediaItem(0, QDateTime(), nullptr));
    folder->update_filename(name);
    folder->update_directory(m_currentFolder);
    m_pendingFolders.append(folder);
    return true;
}

QString XiaomiYi4kMediaManager::takeNextFolderListing()
{
    if (m_pendingFolders.isEmpty())
        return QString();
    const QSharedPointer<XiaomiYi4kMediaItem> folder = m_pendingFolders.takeFirst();
    // Directory "/100MEDIA" and filename "SUB/" give "/100MEDIA/SUB/", chopped to "/100MEDIA/SUB".
    m_currentFolder = folder->directory() + QLatin1Char('/') + folder->filename();
    if (m_currentFolder.endsWith(QLatin1Char('/')))
        m_currentFolder.chop(1);
    return QString::fromLatin1(kDcimRoot) + m_currentFolder + QStringLiteral("/ -D -S");
}

qlonglong XiaomiYi4kMediaManager::listedDownloadSize(MediaItem* media) const
{
    // The -1 of an unreadable value, or a size of 0, counts as nothing.
    return media && media->fileSize() > 0 ? media->fileSize() : 0;
}

MediaItem* XiaomiYi4kMediaManager::createMediaItem(qlonglong fileSize, QDateTime dateTime)
{
    return new XiaomiYi4kMediaItem(fileSize, dateTime, nullptr);
}

QString XiaomiYi4kMediaManager::getThumbnailUrl(MediaItem* item)
{
    auto* yiItem = qobject_cast<XiaomiYi4kMediaItem*>(item);
    if (!yiItem)
        return QString();
    if (yiItem->mediaType() == MediaItem::MT_Video) {
        // "CLIP0001.MP4" gives "CLIP0001"; a name such as "CLIP0001_thm.MP4" also gives
        // "CLIP0001". Either way the address is "CLIP0001.THM".
        QString base = yiItem->filename().section(QLatin1Char('.'), 0, 0);
        if (base.endsWith(QLatin1String("_thm")))
            base.truncate(base.lastIndexOf(QLatin1String("_thm")));
        return yiItem->addressOf(base + QStringLiteral(".THM"));
    }
    // Other media ask for the file's own address with a "type=thumb" query.
    return yiItem->addressOf(yiItem->filename(), QStringLiteral("type=thumb"));
}
