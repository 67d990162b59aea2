/*
 * Lists the Fusion's two cards and looks for each photo's RAW companion. fileListed queues a
 * ".GPR" probe for every JPG photo. checkNextRemoteFile runs the probes one at a time through the
 * RemoteFileChecker, adds each file found and, once nothing remains, calls every waiter with true.
 * reset raises a generation counter so that a probe already in flight cannot add to the new list,
 * and it calls pending waiters with false.
 */
#include "cameras/gopro/goprofusionmediamanager.h"

#include "cameras/gopro/goprolog.h"
#include "cameras/gopro/goprorequests.h"
#include "common/jsonreader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

// This folder-name marker picks the URL root and the back-card counterpart used for thumbnails.
const QString kFrontCardMark = QStringLiteral("FRNT");

} // namespace

GoProFusionMediaItem::GoProFusionMediaItem(qlonglong fileSize, QDateTime dateTime, QObject* parent)
    : GoProMediaItem(fileSize, dateTime, parent)
{
}

MediaItem* GoProFusionMediaItem::clone(MediaItem* target)
{
    // Without a target, an empty item of this class is created, so the base clone fills a
    // GoProFusionMediaItem.
    if (!target)
        target = new GoProFusionMediaItem(0, QDateTime());
    return GoProMediaItem::clone(target);
}

QString GoProFusionMediaItem::getUrl()
{
    // Before encoding, folder "100GFRNT" with file "GF010023.JPG" gives
    // /videos2/DCIM/100GFRNT/GF010023.JPG. A folder without "FRNT" uses /videos.
    const QString root = directory().contains(kFrontCardMark) ? QStringLiteral("videos2") : QStringLiteral("videos");
    return AbstractIPCamera::httpAddress(ip(), port(), QStringLiteral("/%1/DCIM/%2/%3")
        .arg(root, GoProRequests::encodeName(directory()), GoProRequests::encodeName(filename())));
}

GoProFusionMediaManager::GoProFusionMediaManager(QObject* parent, AbstractIPCamera* camera)
    : GoProMediaManager(parent, camera)
    , m_remoteFileChecker(new RemoteFileChecker(this, networkManager()))
{
}

void GoProFusionMediaManager::reset()
{
    GoProMediaManager::reset();
    m_pendingRemoteFiles.clear();
    // A probe in flight keeps its old generation, so its answer is dropped and listingComplete
    // stops waiting on it.
    ++m_listingGeneration;
    // The waiters are moved into a local before being called, so a waiter that registers again
    // does not alter the vector being iterated.
    std::vector<std::function<void(bool)>> waiters;
    waiters.swap(m_listingWaiters);
    for (const auto& waiter : waiters)
        waiter(false);
}

bool GoProFusionMediaManager::listingComplete() const
{
    // m_checking alone is not enough: a probe from before the last reset still sets it, but its
    // generation differs, so the listing counts as complete without it.
    return m_pendingRemoteFiles.isEmpty() && !(m_checking && m_checkingGeneration == m_listingGeneration);
}

void GoProFusionMediaManager::whenListingComplete(const std::function<void(bool complete)>& done)
{
    // An empty function is ignored rather than stored and called later.
    if (!done)
        return;
    if (listingComplete())
        done(true);
    else
        m_listingWaiters.push_back(done);
}

MediaItem* GoProFusionMediaManager::createMediaItem(qlonglong fileSize, QDateTime dateTime)
{
    return new GoProFusionMediaItem(fileSize, dateTime);
}

bool GoProFusionMediaManager::isListing(const QJsonDocument& document) const
{
    return document.isArray();
}

QJsonArray GoProFusionMediaManager::listingCards(const QJsonDocument& document) const
{
    return document.array();
}

QString GoProFusionMediaManager::groupMemberName(bool goproNaming, qint64 group, qint64 index, int card) const
{
    // The second card is the front one.
    return goproNaming ? QString::asprintf("GP%02lld%04lld.JPG", group, index)
                       : QString::asprintf("G%s%02lld%04lld.JPG", card == 1 ? "F" : "B", group, index);
}

void GoProFusionMediaManager::fileListed(MediaItem* item, const QString& name, const QString& directory,
                                         const QDateTime& time, bool loadThumbnails)
{
    if (!item || item->mediaType() != MediaItem::MT_Photo)
        return;
    // A photo not named "*.JPG" has no companion name of its own: looking for it would find
    // the photo itself and list it twice.
    QString url = item->getUrl();
    if (!name.endsWith(QLatin1String(".JPG")) || !url.endsWith(QLatin1String(".JPG")))
        return;
    // Only ".JPG" is dropped, so the companion URL keeps the photo's root and folder.
    url.chop(4);
    PendingRemoteFile raw;
    raw.filename = QString(name).replace(QLatin1String(".JPG"), QLatin1String(".GPR"));
    raw.directory = directory;
    raw.dateTime = time;
    raw.loadThumbnail = loadThumbnails;
    raw.url = url + QLatin1String(".GPR");
    m_pendingRemoteFiles.enqueue(raw);
    // Starts a probe now if none is running; otherwise the entry waits in the queue.
    checkNextRemoteFile();
}

void GoProFusionMediaManager::checkNextRemoteFile()
{
    // m_checking also covers the moment between a look's cut-off and its answer, when the
    // checker is no longer busy but the answer is still to be handled.
    if (m_pendingRemoteFiles.isEmpty() || m_checking || m_remoteFileChecker->isBusy())
        return;
    const PendingRemoteFile raw = m_pendingRemoteFiles.dequeue();
    // The generation at dispatch goes both into the callback and into m_checkingGeneration, so
    // both the answer and listingComplete can recognise a stale probe.
    const quint64 generation = m_listingGeneration;
    m_checking = true;
    m_checkingGeneration = generation;
    // The QPointer lets the callback do nothing when the manager was destroyed before the checker
    // answered.
    QPointer<GoProFusionMediaManager> self(this);
    m_remoteFileChecker->check(
        raw.url,
        [self, raw, generation](bool exists, qint64 size) {
            if (!self)
                return;
            // Cleared first, so that listingComplete below sees no probe under way.
            self->m_checking = false;
            // The listing names only the photo: the RAW file's size is the one its reply announced,
            // unknown (-1) when it announced none.
            if (exists && generation == self->m_listingGeneration)
                self->addMediaItem(raw.filename, raw.directory, size, raw.dateTime, raw.loadThumbnail);
            // When nothing is queued, the waiters get true and the chain stops. Otherwise the next
            // probe is scheduled.
            if (self->listingComplete()) {
                std::vector<std::function<void(bool)>> waiters;
                waiters.swap(self->m_listingWaiters);
                for (const auto& waiter : waiters)
                    waiter(true);
                return;
            }
            // Later, not from inside the checker's own signal.
            QMetaObject::invokeMethod(self, &GoProFusionMediaManager::checkNextRemoteFile, Qt::QueuedConnection);
        },
        kRawCompanionMinimumBytes);
}

QString GoProFusionMediaManager::getThumbnailUrl(MediaItem* item)
{
    auto* file = qobject_cast<AbstractFileDirMediaItem*>(item);
    auto* ipCamera = qobject_cast<AbstractIPCamera*>(camera());
    // Returns empty when the item is not a file-and-folder item or the camera is not an IP camera.
    if (!file || !ipCamera)
        return QString();
    QString name = file->filename();
    // A RAW file's preview is requested under its JPG name.
    if (name.endsWith(QLatin1String(".GPR"), Qt::CaseInsensitive))
        name.replace(QLatin1String(".GPR"), QLatin1String(".JPG"));
    QString folder = file->directory();
    // Folder "100GFRNT" with "GF010023.JPG" becomes "100GBACK" with "GB010023.JPG". "FR" and "GF"
    // are rewritten wherever they occur in the name.
    if (folder.contains(kFrontCardMark)) {
        folder.replace(kFrontCardMark, QLatin1String("BACK"));
        name.replace(QLatin1String("FR"), QLatin1String("BK")).replace(QLatin1String("GF"), QLatin1String("GB"));
    }
    return AbstractIPCamera::httpAddress(ipCamera->ip(), cameraPort(), QStringLiteral("/gp/gpMediaMetadata"),
        QStringLiteral("p=%1/%2").arg(GoProRequests::encodeName(folder), GoProRequests::encodeName(name)));
}
