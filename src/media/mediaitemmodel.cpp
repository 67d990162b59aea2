/*
 * Serves the card's media items to list views. Each row shows the readable name, and its
 * decoration is the item's thumbnail or a busy or failed image. MediaItemModel keeps a table of
 * date keys in row order, patched by its own row signals and rebuilt whole on the next read when
 * it falls out of step. SortedMediaItemModel filters rows by a name pattern and sorts them by
 * date, type, size or name, using the name to break ties. The date sort reads that table instead
 * of the items.
 */
#include "mediaitemmodel.h"

#include "media/medialog.h"

#include <QGuiApplication>
#include <QPixmap>

// Kept outside the namespace: Q_INIT_RESOURCE cannot be used inside one.
static void initMediaResources()
{
    Q_INIT_RESOURCE(media);
}

namespace {

QVariant imageForView(const QImage& image)
{
    // Views want pixmaps; without a GUI application (a plain core test) the image serves.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QPixmap::fromImage(image);
    return image;
}

} // namespace

MediaItemModel::MediaItemModel(QObject* parent)
    : QQmlObjectListModel<MediaItem>(parent, QByteArray(), QByteArray())
{
    initMediaResources();
    // The placeholder images are scaled to the icon box once. A missing resource leaves a null
    // image and a warning.
    QImage busy(QStringLiteral(":/images/busy_black.png"));
    if (busy.isNull())
        qCWarning(lcMedia) << "Busy image is missing from the resources";
    else
        m_busyImage = busy.scaled(kIconBoxSize, kIconBoxSize, Qt::KeepAspectRatio, Qt::FastTransformation);
    QImage failed(QStringLiteral(":/images/thumbnail_failed_black.png"));
    if (failed.isNull())
        qCWarning(lcMedia) << "Failed-thumbnail image is missing from the resources";
    else
        m_failedImage = failed.scaled(kIconBoxSize, kIconBoxSize, Qt::KeepAspectRatio, Qt::FastTransformation);
    keepDateKeys();
}

void MediaItemModel::keepDateKeys()
{
    // Connected here, in the constructor, so these run before the handlers of any view.
    m_dateRole = roleForName(QByteArrayLiteral("dateTime"));
    connect(this, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        // An insertion past the table's end means the table is out of step. It is marked unknown,
        // and the next dateKeys() rebuilds it.
        if (!m_dateKeysKnown || first > m_dateKeys.size()) {
            m_dateKeysKnown = false;
            return;
        }
        // The table is kept in step with the rows: inserting rows 3 to 5 into a 10-row table opens
        // three entries at 3, filled from the new items.
        m_dateKeys.insert(first, last - first + 1, MediaDateKey());
        for (int row = first; row <= last; ++row)
            m_dateKeys[row] = itemAt(row)->dateKey();
    });
    connect(this, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex&, int first, int last) {
        // The rows are dropped from the table only while it matches them. Otherwise the whole
        // table is rebuilt later.
        if (m_dateKeysKnown && last < m_dateKeys.size())
            m_dateKeys.remove(first, last - first + 1);
        else
            m_dateKeysKnown = false;
    });
    connect(this, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight, const QVector<int>& roles) {
                // Only changes that include the date role count; an empty role list means every
                // role.
                if (!m_dateKeysKnown || !(roles.isEmpty() || roles.contains(m_dateRole)))
                    return;
                for (int row = topLeft.row(); row <= bottomRight.row() && row < m_dateKeys.size(); ++row) {
                    if (MediaItem* item = itemAt(row))
                        m_dateKeys[row] = item->dateKey();
                }
            });
    // Resets, moves and layout changes reorder rows wholesale, so the table is rebuilt on the next
    // read instead of being tracked.
    auto forget = [this] { m_dateKeysKnown = false; };
    connect(this, &QAbstractItemModel::modelReset, this, forget);
    connect(this, &QAbstractItemModel::rowsMoved, this, forget);
    connect(this, &QAbstractItemModel::layoutChanged, this, forget);
}

const QVector<MediaDateKey>& MediaItemModel::dateKeys() const
{
    // The size check also catches a change whose signal has not come yet.
    if (!m_dateKeysKnown || m_dateKeys.size() != items().size()) {
        // Rebuilt in a const method, so the table and its flag must be mutable members.
        m_dateKeys.resize(items().size());
        for (int row = 0; row < m_dateKeys.size(); ++row)
            m_dateKeys[row] = items().at(row)->dateKey();
        m_dateKeysKnown = true;
    }
    return m_dateKeys;
}

QVariant MediaItemModel::data(const QModelIndex& index, int role) const
{
    MediaItem* item = itemAt(index.row());
    if (item && role == Qt::DisplayRole)
        return item->readableName();
    if (item && role == Qt::DecorationRole) {
        // A null icon shows the failed image once the item's thumbnail has failed, and the busy
        // image until then.
        if (item->icon().isNull())
            return imageForView(item->thumbnailFailed() ? m_failedImage : m_busyImage);
        // The thumbnail is rescaled on every call, not cached.
        return imageForView(item->icon().scaled(kIconBoxSize, kIconBoxSize, Qt::KeepAspectRatio, Qt::FastTransformation));
    }
    return QQmlObjectListModel<MediaItem>::data(index, role);
}

void MediaItemModel::remove(MediaItem* item)
{
    if (!item)
        return;
    int row = items().indexOf(item);
    // When the pointer is not in the list, for example with a clone of a listed item, the first
    // row with an equal key is removed.
    if (row < 0) {
        const uint key = item->getKey();
        for (int i = 0; i < items().count(); ++i) {
            if (items().at(i)->getKey() == key) {
                row = i;
                break;
            }
        }
    }
    if (row >= 0)
        QQmlObjectListModel<MediaItem>::remove(row);
}

MediaItem* MediaItemModel::getByKey(uint key) const
{
    for (MediaItem* item : items()) {
        if (item->getKey() == key)
            return item;
    }
    return nullptr;
}

SortedMediaItemModel::SortedMediaItemModel(QObject* parent)
    : QQmlSortFilterProxyModel<MediaItemModel, MediaItem>(parent)
{
    initSortedView(ST_Date, false);
}

bool SortedMediaItemModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const
{
    // An empty pattern accepts every row. Otherwise the readable name must contain the pattern,
    // ignoring case.
    if (m_searchPattern.isEmpty())
        return true;
    MediaItem* item = sourceItem(sourceRow);
    return item && item->readableName().contains(m_searchPattern, Qt::CaseInsensitive);
}

bool SortedMediaItemModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    MediaItem* l = sourceItem(left);
    MediaItem* r = sourceItem(right);
    // With an item missing, neither side sorts first.
    if (!l || !r)
        return false;
    auto byName = [l, r] { return QString::localeAwareCompare(l->readableName(), r->readableName()) < 0; };
    switch (m_sortType) {
    case ST_Date: {
        // From the list's table of keys: a sort of many items makes millions of these
        // comparisons, and reading the items' dates would reach into every item again and again.
        const QVector<MediaDateKey>& keys = typedSource()->dateKeys();
        // Both indexes are source indexes, so their rows index the source's key table directly.
        const MediaDateKey& lk = keys.at(left.row());
        const MediaDateKey& rk = keys.at(right.row());
        if (lk < rk)
            return true;
        if (rk < lk)
            return false;
        // Equal dates, including two invalid ones, are ordered by name.
        return byName();
    }
    case ST_Video:
    case ST_Image: {
        const MediaItem::MediaType first = m_sortType == ST_Video ? MediaItem::MT_Video : MediaItem::MT_Photo;
        const bool lFirst = l->mediaType() == first;
        const bool rFirst = r->mediaType() == first;
        // With ST_Video, videos come before everything else. A photo and an unknown item are then
        // treated as equal.
        if (lFirst != rFirst)
            return lFirst;
        if (l->mediaType() == r->mediaType())
            return byName();
        return false; // two different types, neither of them the preferred one
    }
    case ST_FileSize:
        // Equal sizes fall back to the name.
        if (l->fileSize() != r->fileSize())
            return l->fileSize() < r->fileSize();
        return byName();
    case ST_Name:
    default:
        return byName();
    }
}
