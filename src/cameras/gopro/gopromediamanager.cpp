#include "cameras/gopro/gopromediamanager.h"

#include "cameras/gopro/goprorequests.h"
#include "common/jsonreader.h"
#include "media/httpdownloader.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QVariantList>

GoProMediaItem::GoProMediaItem(qlonglong fileSize, QDateTime dateTime, QObject* parent)
    : AbstractFileDirMediaItem(fileSize, dateTime, parent)
{
}

MediaItem* GoProMediaItem::clone(MediaItem* target)
{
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
    return QDateTime::fromMSecsSinceEpoch(qBound(-kMaxEpochSeconds, seconds, kMaxEpochSeconds) * 1000, Qt::UTC);
}

bool GoProMediaManager::parseMediaList(QByteArray reply, const CommandCallback&, bool loadThumbnails)
{
    QJsonParseError error;
    const QJsonDocument document = readJson(reply, &error);
    if (reply.isEmpty() || error.error != QJsonParseError::NoError)
        return true; // CommandResult_Error: not a usable listing
    const QVariantMap root = document.object().toVariantMap();
    if (!root.contains(QStringLiteral("media")))
        return false;

    const QVariantList directories = root.value(QStringLiteral("media")).toList();
    for (const QVariant& directoryValue : directories) {
        const QVariantMap directoryMap = directoryValue.toMap();
        const QString directory = directoryMap.value(QStringLiteral("d")).toString();
        const QVariantList files = directoryMap.value(QStringLiteral("fs")).toList();
        for (const QVariant& fileValue : files) {
            const QVariantMap file = fileValue.toMap();
            const QString name = file.value(QStringLiteral("n")).toString();
            const qint64 size = GoProRequests::replyNumber(file.value(QStringLiteral("s")));
            const QDateTime time = listingTime(GoProRequests::replyNumber(file.value(QStringLiteral("mod"))));
            if (file.contains(QStringLiteral("ls"))) {
                if (!name.isEmpty())
                    addMediaItem(name, directory, size, time, loadThumbnails);
            } else if (file.contains(QStringLiteral("b"))) {
                // A group of numbered photos: one item per member.
                const qint64 first = GoProRequests::replyNumber(file.value(QStringLiteral("b")));
                const qint64 last = GoProRequests::replyNumber(file.value(QStringLiteral("l")));
                const qint64 group = GoProRequests::replyNumber(file.value(QStringLiteral("g")));
                if (first < 0 || last < first || last - first >= kMaxGroupMembers)
                    continue;
                const qint64 memberSize = size / (last - first + 1);
                const bool goproNaming = name.startsWith(QLatin1String("GP"));
                for (qint64 index = first; index <= last; ++index) {
                    const QString memberName =
                        goproNaming ? QString::asprintf("GP%02lld%04lld.JPG", group, index)
                                    : QString::asprintf("G%03lld%04lld.JPG", group, index);
                    MediaItem* item = addMediaItem(memberName, directory, memberSize, time, loadThumbnails);
                    if (auto* goproItem = qobject_cast<GoProMediaItem*>(item))
                        goproItem->setSizeIsEstimate(true);
                }
            } else if (file.contains(QStringLiteral("n"))) {
                if (!name.isEmpty())
                    addMediaItem(name, directory, size, time, loadThumbnails);
            }
        }
    }
    return false; // CommandResult_Ok
}

QString GoProMediaManager::unreadableListingText(bool endedEarly)
{
    return endedEarly ? HttpDownloader::closedConnectionText() : HttpDownloader::damagedReplyText();
}

QString GoProMediaManager::emptyListingText()
{
    return tr("The camera's listing reply was empty.");
}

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
    if (item && item->sizeIsEstimate())
        return 0;
    // The camera's listing gives every other file's exact size; a missing one (0) or a
    // negative one says nothing.
    return media && media->fileSize() > 0 ? media->fileSize() : 0;
}
