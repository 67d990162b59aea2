// Media listing and deletion of the Yi driver over the command channel.
#include "cameras/yi/xiaomiyi4kcamera.h"

#include "cameras/yi/xiaomiyi4kmediaitem.h"
#include "cameras/yi/xiaomiyi4kmediamanager.h"
#include "cameras/yi/yilog.h"

#include <QJsonDocument>

// One walk over the card's folders. A newer refresh supersedes it: the older caller is
// answered then, and the older walk's late replies are ignored.
struct XiaomiYi4kCamera::MediaWalk {
    CommandCallback callback;
    bool loadThumbnails = false;
};

void XiaomiYi4kCamera::refreshMediaItems(const CommandCallback& callback, bool loadThumbnails)
{
    if (refuseUnlessConnected(callback))
        return;
    if (m_mediaWalk)
        finishMediaWalk(m_mediaWalk, AppConstants::CommandResult_Error, tr("The media list is being refreshed again."));
    // The list stays as it is until the walk is whole: a walk that fails says nothing of the
    // card and must not leave it empty or half-listed.
    m_mediaManager->beginWalk();
    auto walk = QSharedPointer<MediaWalk>::create();
    walk->callback = callback;
    walk->loadThumbnails = loadThumbnails;
    m_mediaWalk = walk;
    refreshMediaItemsInternal(walk, XiaomiYi4kMediaManager::rootListing());
}

void XiaomiYi4kCamera::refreshMediaItemsInternal(const QSharedPointer<MediaWalk>& walk, const QString& param)
{
    QVariantMap params = baseParams(YiMsg::ListFolder);
    params.insert(QStringLiteral("param"), param);
    // The handlers hold the walk weakly: a camera that goes away takes it along.
    QWeakPointer<MediaWalk> weak = walk;
    queueCommand(
        YiMsg::ListFolder, params,
        [this, weak](const QJsonObject& reply) {
            const QSharedPointer<MediaWalk> current = weak.toStrongRef();
            if (!current || current != m_mediaWalk)
                return; // superseded
            // A folder the camera refused to list, or a reply without its listing, says nothing
            // of the card: the items listed before stay, and the caller learns why.
            QString failed = YiCommandChannel::refusalOf(reply);
            AbstractMediaManager::ListingSteps steps;
            if (failed.isEmpty()) {
                steps = m_mediaManager->listingSteps(reply, current->loadThumbnails);
                if (!steps)
                    failed = XiaomiYi4kMediaManager::unreadableListingText();
            }
            if (!failed.isEmpty()) {
                qCWarning(lcYi).noquote() << "Camera" << name() << ": media listing failed:" << failed;
                m_mediaManager->abandonListing();
                finishMediaWalk(current, AppConstants::CommandResult_Error, failed);
                return;
            }
            // Read in steps, so that the program answers while a large folder is listed.
            m_mediaManager->runListingSteps(steps, [this, weak](bool read) { folderListed(weak, read); });
        },
        [this, weak](const QString& reason) {
            const QSharedPointer<MediaWalk> current = weak.toStrongRef();
            if (!current || current != m_mediaWalk)
                return;
            m_mediaManager->abandonListing();
            finishMediaWalk(current, AppConstants::CommandResult_Error, reason);
        });
}

void XiaomiYi4kCamera::folderListed(const QWeakPointer<MediaWalk>& weak, bool read)
{
    const QSharedPointer<MediaWalk> current = weak.toStrongRef();
    if (!current || current != m_mediaWalk)
        return; // superseded
    if (!read) {
        // Reset, abandoned or disconnected while the folder was read.
        m_mediaManager->abandonListing();
        finishMediaWalk(current, AppConstants::CommandResult_Error, AbstractMediaManager::listingCutShortText());
        return;
    }
    const QString bound = m_mediaManager->walkError();
    if (!bound.isEmpty()) {
        // What was listed so far is listed; the caller learns it is not all.
        qCWarning(lcYi).noquote() << "Camera" << name() << ": media listing ended:" << bound;
        m_mediaManager->commitListing();
        finishMediaWalk(current, AppConstants::CommandResult_Error, bound);
    } else if (m_mediaManager->hasPendingFolders()) {
        refreshMediaItemsInternal(current, m_mediaManager->takeNextFolderListing());
    } else {
        m_mediaManager->commitListing();
        finishMediaWalk(current, AppConstants::CommandResult_Ok, QString());
    }
}

void XiaomiYi4kCamera::finishMediaWalk(QSharedPointer<MediaWalk> walk, // a copy: it may be m_mediaWalk
                                       AppConstants::CommandResult result,
                                       const QString& message)
{
    if (walk == m_mediaWalk)
        m_mediaWalk.reset();
    const CommandCallback callback = walk->callback;
    walk->callback = CommandCallback();
    answer(callback, result, message);
}

void XiaomiYi4kCamera::deleteMediaItem(MediaItem* item, const CommandCallback& callback)
{
    if (refuseUnlessConnected(callback))
        return;
    auto* yiItem = qobject_cast<XiaomiYi4kMediaItem*>(item);
    if (!yiItem) {
        answer(callback, AppConstants::CommandResult_Error, tr("The item is not a file of this camera."));
        return;
    }
    if (!XiaomiYi4kMediaItem::isSafeFolder(yiItem->directory()) || !XiaomiYi4kMediaItem::isSafeName(yiItem->filename())) {
        answer(callback, AppConstants::CommandResult_Error, tr("The file name is not valid on the camera."));
        return;
    }
    QVariantMap params = baseParams(YiMsg::DeleteFile);
    params.insert(QStringLiteral("param"), QStringLiteral("%1%2/%3")
                                               .arg(QString::fromLatin1(XiaomiYi4kMediaManager::kDcimRoot),
                                                    yiItem->directory(), yiItem->filename()));
    // The key is taken now: the list may be refreshed, and the item released, before the reply.
    const uint key = yiItem->getKey();
    QPointer<MediaItem> guard(item);
    queueCommand(
        YiMsg::DeleteFile, params,
        [this, callback, key, guard](const QJsonObject& reply) {
            const QString refused = YiCommandChannel::refusalOf(reply);
            if (!refused.isEmpty()) {
                // The file is still on the card: it stays in the list.
                answer(callback, AppConstants::CommandResult_Error, refused);
                return;
            }
            m_mediaManager->removeMediaItem(key);
            if (guard)
                mediaItems()->remove(guard.data());
            else if (MediaItem* listed = mediaItems()->getByKey(key))
                mediaItems()->remove(listed);
            answer(callback, AppConstants::CommandResult_Ok, QString(), QJsonDocument(reply).toJson());
        },
        [callback](const QString& reason) { answer(callback, AppConstants::CommandResult_Error, reason); });
}
