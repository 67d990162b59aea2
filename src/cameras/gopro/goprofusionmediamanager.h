#pragma once

#include "cameras/gopro/gopromediamanager.h"
#include "cameras/gopro/remotefilechecker.h"

#include <QQueue>

#include <functional>
#include <vector>

// A file on one of the Fusion's two cards. Files of the front card (folders "...FRNT") are
// served under "/videos2/DCIM/", those of the back card under "/videos/DCIM/".
class GoProFusionMediaItem : public GoProMediaItem
{
    Q_OBJECT
public:
    GoProFusionMediaItem(qlonglong fileSize, QDateTime dateTime, QObject* parent = nullptr);

    MediaItem* clone(MediaItem* target) override;
    QString getUrl() override;
};

// The Fusion's media: the extended listing ("/gp/gpMediaListEx", a JSON array with one
// element per card, the front card second) and the RAW companion (".GPR") of every photo,
// which the camera does not list: each is looked for on the camera, one at a time in listing
// order, and added when it is there.
class GoProFusionMediaManager : public GoProMediaManager
{
    Q_OBJECT
public:
    struct PendingRemoteFile {
        QString filename;
        QString directory;
        QDateTime dateTime;
        bool loadThumbnail = false;
        QString url;
    };

    // A companion counts as present when the camera announces at least this length for it.
    static constexpr qint64 kRawCompanionMinimumBytes = 1000;

    GoProFusionMediaManager(QObject* parent, AbstractIPCamera* camera);

    // Also empties the queue of companions to look for. A look already under way still ends,
    // but its file is not added to the new list (listing again would show it twice). Whoever
    // waits for the listing's end learns that it was not completed.
    void reset() override;
    // The listing is whole once every companion it queued has been looked for.
    void whenListingComplete(const std::function<void(bool complete)>& done) override;
    bool listingComplete() const;
    MediaItem* createMediaItem(qlonglong fileSize, QDateTime dateTime) override;
    // The preview of a front-card file is taken from its counterpart on the back card.
    QString getThumbnailUrl(MediaItem* item) override;

    int pendingRemoteFileCount() const { return m_pendingRemoteFiles.size(); }
    RemoteFileChecker* remoteFileChecker() const { return m_remoteFileChecker; }

protected slots:
    void checkNextRemoteFile();

protected:
    // The extended listing: an array of cards.
    bool isListing(const QJsonDocument& document) const override;
    QJsonArray listingCards(const QJsonDocument& document) const override;
    // A member of a photo group of the back card is "GB...", of the front card "GF...".
    QString groupMemberName(bool goproNaming, qint64 group, qint64 index, int card) const override;
    // A photo's RAW companion is queued to be looked for.
    void fileListed(MediaItem* item, const QString& name, const QString& directory, const QDateTime& time,
                    bool loadThumbnails) override;

private:

    QQueue<PendingRemoteFile> m_pendingRemoteFiles;
    RemoteFileChecker* m_remoteFileChecker = nullptr;
    // Counts resets: a look started before the last reset adds nothing.
    quint64 m_listingGeneration = 0;
    // A look is under way (until its answer is handled), and the listing it belongs to.
    bool m_checking = false;
    quint64 m_checkingGeneration = 0;
    std::vector<std::function<void(bool complete)>> m_listingWaiters;
};
