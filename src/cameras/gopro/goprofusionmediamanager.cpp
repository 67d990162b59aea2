#include "cameras/gopro/goprofusionmediamanager.h"

#include "cameras/gopro/goprolog.h"
#include "cameras/gopro/goprorequests.h"
#include "common/jsonreader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

const QString kFrontCardMark = QStringLiteral("FRNT");

} // namespace

GoProFusionMediaItem::GoProFusionMediaItem(qlonglong fileSize, QDateTime dateTime, QObject* parent)
    : GoProMediaItem(fileSize, dateTime, parent)
{
}

MediaItem* GoProFusionMediaItem::clone(MediaItem* target)
{
    if (!target)
        target = new GoProFusionMediaItem(0, QDateTime());
    return GoProMediaItem::clone(target);
}

QString GoProFusionMediaItem::getUrl()
{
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
    ++m_listingGeneration;
    std::vector<std::function<void(bool)>> waiters;
    waiters.swap(m_listingWaiters);
    for (const auto& waiter : waiters)
        waiter(false);
}

bool GoProFusionMediaManager::listingComplete() const
{
    return m_pendingRemoteFiles.isEmpty() && !(m_checking && m_checkingGeneration == m_listingGeneration);
}

void GoProFusionMediaManager::whenListingComplete(const std::function<void(bool complete)>& done)
{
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

bool GoProFusionMediaManager::parseMediaList(QByteArray reply, const CommandCallback&, bool loadThumbnails)
{
    QJsonParseError error;
    const QJsonDocument document = readJson(reply, &error);
    if (reply.isEmpty() || error.error != QJsonParseError::NoError)
        return true; // not a usable listing

    const QJsonArray cards = document.array();
    for (int index = 0; index < cards.size(); ++index) {
        // The second element describes the front card.
        const QString cardLetter = index == 1 ? QStringLiteral("F") : QStringLiteral("B");
        const QVariantMap card = cards.at(index).toObject().toVariantMap();
        if (!card.contains(QStringLiteral("media")))
            continue;
        for (const QVariant& folderValue : card.value(QStringLiteral("media")).toList()) {
            const QVariantMap folder = folderValue.toMap();
            const QString directory = folder.value(QStringLiteral("d")).toString();
            for (const QVariant& entryValue : folder.value(QStringLiteral("fs")).toList()) {
                const QVariantMap entry = entryValue.toMap();
                const bool single = entry.contains(QStringLiteral("ls"))
                                    || (!entry.contains(QStringLiteral("b")) && entry.contains(QStringLiteral("n")));
                if (entry.contains(QStringLiteral("b")) && !entry.contains(QStringLiteral("ls"))) {
                    addBurst(entry, directory, cardLetter, loadThumbnails);
                    continue;
                }
                if (!single)
                    continue;
                const QString name = entry.value(QStringLiteral("n")).toString();
                if (name.isEmpty())
                    continue;
                const qint64 size = GoProRequests::replyNumber(entry.value(QStringLiteral("s")));
                const QDateTime time = listingTime(GoProRequests::replyNumber(entry.value(QStringLiteral("mod"))));
                MediaItem* item = addMediaItem(name, directory, size, time, loadThumbnails);
                if (!item || item->mediaType() != MediaItem::MT_Photo)
                    continue;
                // A photo not named "*.JPG" has no companion name of its own: looking for it
                // would find the photo itself and list it twice.
                QString url = item->getUrl();
                if (!name.endsWith(QLatin1String(".JPG")) || !url.endsWith(QLatin1String(".JPG")))
                    continue;
                url.chop(4);
                PendingRemoteFile raw;
                raw.filename = QString(name).replace(QLatin1String(".JPG"), QLatin1String(".GPR"));
                raw.directory = directory;
                raw.dateTime = time;
                raw.loadThumbnail = loadThumbnails;
                raw.url = url + QLatin1String(".GPR");
                m_pendingRemoteFiles.enqueue(raw);
                checkNextRemoteFile();
            }
        }
    }
    return false;
}

bool GoProFusionMediaManager::isListing(const QJsonDocument& document) const
{
    return document.isArray();
}

void GoProFusionMediaManager::addBurst(const QVariantMap& entry, const QString& directory, const QString& cardLetter,
                                       bool loadThumbnails)
{
    const qint64 first = GoProRequests::replyNumber(entry.value(QStringLiteral("b")));
    const qint64 last = GoProRequests::replyNumber(entry.value(QStringLiteral("l")));
    const qint64 group = GoProRequests::replyNumber(entry.value(QStringLiteral("g")));
    if (first < 0 || last < first)
        return;
    if (last - first >= kMaxGroupMembers) {
        qCWarning(lcGoPro) << "Media listing: a photo group of" << (last - first + 1) << "members is skipped";
        return;
    }
    const qint64 memberSize = GoProRequests::replyNumber(entry.value(QStringLiteral("s"))) / (last - first + 1);
    const QDateTime time = listingTime(GoProRequests::replyNumber(entry.value(QStringLiteral("mod"))));
    const bool goproNaming = entry.value(QStringLiteral("n")).toString().startsWith(QLatin1String("GP"));
    for (qint64 index = first; index <= last; ++index) {
        const QString name = goproNaming ? QString::asprintf("GP%02lld%04lld.JPG", group, index)
                                         : QString::asprintf("G%s%02lld%04lld.JPG", qPrintable(cardLetter), group, index);
        // Members of a group get no RAW check.
        MediaItem* item = addMediaItem(name, directory, memberSize, time, loadThumbnails);
        if (auto* goproItem = qobject_cast<GoProMediaItem*>(item))
            goproItem->setSizeIsEstimate(true);
    }
}

void GoProFusionMediaManager::checkNextRemoteFile()
{
    // m_checking also covers the moment between a look's cut-off and its answer, when the
    // checker is no longer busy but the answer is still to be handled.
    if (m_pendingRemoteFiles.isEmpty() || m_checking || m_remoteFileChecker->isBusy())
        return;
    const PendingRemoteFile raw = m_pendingRemoteFiles.dequeue();
    const quint64 generation = m_listingGeneration;
    m_checking = true;
    m_checkingGeneration = generation;
    QPointer<GoProFusionMediaManager> self(this);
    m_remoteFileChecker->check(
        raw.url,
        [self, raw, generation](bool exists, qint64 size) {
            if (!self)
                return;
            self->m_checking = false;
            // The listing names only the photo: the RAW file's size is the one its reply announced,
            // unknown (-1) when it announced none.
            if (exists && generation == self->m_listingGeneration)
                self->addMediaItem(raw.filename, raw.directory, size, raw.dateTime, raw.loadThumbnail);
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
    if (!file || !ipCamera)
        return QString();
    QString name = file->filename();
    if (name.endsWith(QLatin1String(".GPR"), Qt::CaseInsensitive))
        name.replace(QLatin1String(".GPR"), QLatin1String(".JPG"));
    QString folder = file->directory();
    if (folder.contains(kFrontCardMark)) {
        folder.replace(kFrontCardMark, QLatin1String("BACK"));
        name.replace(QLatin1String("FR"), QLatin1String("BK")).replace(QLatin1String("GF"), QLatin1String("GB"));
    }
    return AbstractIPCamera::httpAddress(ipCamera->ip(), cameraPort(), QStringLiteral("/gp/gpMediaMetadata"),
        QStringLiteral("p=%1/%2").arg(GoProRequests::encodeName(folder), GoProRequests::encodeName(name)));
}
