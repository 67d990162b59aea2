#pragma once

#include "media/mediaitem.h"
#include "models/qqmlobjectlistmodel.h"
#include "models/qqmlsortfilterproxymodel.h"

#include <QImage>
#include <QVector>

// The media on one camera's card as last listed; the camera owns it.
class MediaItemModel : public QQmlObjectListModel<MediaItem>
{
    Q_OBJECT
public:
    // Thumbnails and the placeholders are shown at most this large.
    static constexpr int kIconBoxSize = 80;

    explicit MediaItemModel(QObject* parent = nullptr);

    // Display: the readable name; decoration: the thumbnail, or while there is none the busy
    // image, or the failed image once none will come (thumbnailFailed).
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Removes item, or, when that object is not listed, the first item with the same key
    // (callers often hold a copy of a listed item).
    void remove(MediaItem* item) override;
    using QQmlObjectListModel<MediaItem>::remove;

    // The first listed item whose key equals key, or null.
    MediaItem* getByKey(uint key) const;

    // The date key of every row, in row order: sorts by date read these side by side instead of
    // the item objects spread over memory. The list keeps them in step through its own change
    // signals, which reach it before any view that sorts; rebuilt when first asked for after a
    // reset or a move.
    const QVector<MediaDateKey>& dateKeys() const;

    QImage busyImage() const { return m_busyImage; }
    QImage failedImage() const { return m_failedImage; }

    // A view shows these items: the camera's media manager fetches the thumbnails that the
    // listing did not ask for (a script lists without them), so none stays busy for good.
    void askForThumbnails(const QList<MediaItem*>& items, const QObject* viewer) { emit thumbnailsWanted(items, viewer); }
    // The viewer is closed: its fetches not yet sent are not wanted any more.
    void dropThumbnailAsks(const QObject* viewer) { emit thumbnailsUnwanted(viewer); }
    // The viewer shows these items no more: its fetches of them not yet sent are not wanted.
    void withdrawThumbnailAsks(const QList<MediaItem*>& items, const QObject* viewer)
    {
        emit thumbnailsWithdrawn(items, viewer);
    }

signals:
    void thumbnailsWanted(const QList<MediaItem*>& items, const QObject* viewer);
    void thumbnailsUnwanted(const QObject* viewer);
    void thumbnailsWithdrawn(const QList<MediaItem*>& items, const QObject* viewer);

private:
    void keepDateKeys();

    QImage m_busyImage;
    QImage m_failedImage;
    int m_dateRole = -1;
    mutable QVector<MediaDateKey> m_dateKeys;
    mutable bool m_dateKeysKnown = false;
};

// Sorted and filtered view over a camera's media list; newest first by default.
class SortedMediaItemModel : public QQmlSortFilterProxyModel<MediaItemModel, MediaItem>
{
    Q_OBJECT
public:
    enum SortType {
        ST_Date = 0,
        ST_Name = 1,
        ST_Video = 2,
        ST_Image = 3,
        ST_FileSize = 4,
    };
    Q_ENUM(SortType)

    KX_SORTED_VIEW(SortedMediaItemModel, MediaItem)

public:
    explicit SortedMediaItemModel(QObject* parent = nullptr);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};
