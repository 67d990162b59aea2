#pragma once

#include "media/abstractmediamanager.h"

#include <QList>
#include <QSharedPointer>

class XiaomiYi4kMediaItem;

// Media of one Yi camera: turns the folder listings of the command channel into items and
// keeps the folders still to be listed (breadth first, in the order the listings name them).
class XiaomiYi4kMediaManager : public AbstractMediaManager
{
    Q_OBJECT
public:
    static constexpr const char* kDcimRoot = "/tmp/fuse_d/DCIM";

    XiaomiYi4kMediaManager(AbstractCamera* camera, QObject* parent = nullptr);

    void reset() override;
    // False when the reply is not an object with "listing"; `callback` is not used.
    bool parseMediaList(QByteArray reply, const CommandCallback& callback, bool loadThumbnails) override;
    MediaItem* createMediaItem(qlonglong fileSize, QDateTime dateTime) override;
    QString getThumbnailUrl(MediaItem* item) override;

    bool hasPendingFolders() const { return !m_pendingFolders.isEmpty(); }
    // The listing parameter of the next waiting folder, which becomes the current one; empty
    // when none waits.
    QString takeNextFolderListing();
    QString currentFolder() const { return m_currentFolder; }

    // The listing parameter of the DCIM folder itself.
    static QString rootListing();
    // Size and date of one listing value ("<size> bytes|yyyy-MM-dd hh:mm:ss"): -1 and an
    // invalid date without "|", 0 for a size that is not a number, an invalid date when the
    // date does not match.
    static QPair<qlonglong, QDateTime> parseListingValue(const QString& value);

private:
    QList<QSharedPointer<XiaomiYi4kMediaItem>> m_pendingFolders;
    QString m_currentFolder;
};
