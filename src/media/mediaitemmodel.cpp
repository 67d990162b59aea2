#include "mediaitemmodel.h"

#include "media/medialog.h"

#include <QGuiApplication>
#include <QPixmap>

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
}

QVariant MediaItemModel::data(const QModelIndex& index, int role) const
{
    MediaItem* item = itemAt(index.row());
    if (item && role == Qt::DisplayRole)
        return item->readableName();
    if (item && role == Qt::DecorationRole) {
        if (item->icon().isNull())
            return imageForView(item->thumbnailFailed() ? m_failedImage : m_busyImage);
        return imageForView(item->icon().scaled(kIconBoxSize, kIconBoxSize, Qt::KeepAspectRatio, Qt::FastTransformation));
    }
    return QQmlObjectListModel<MediaItem>::data(index, role);
}

void MediaItemModel::remove(MediaItem* item)
{
    if (!item)
        return;
    int row = items().indexOf(item);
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
    if (m_searchPattern.isEmpty())
        return true;
    MediaItem* item = sourceItem(sourceRow);
    return item && item->readableName().contains(m_searchPattern, Qt::CaseInsensitive);
}

bool SortedMediaItemModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    MediaItem* l = sourceItem(left);
    MediaItem* r = sourceItem(right);
    if (!l || !r)
        return false;
    auto byName = [l, r] { return QString::localeAwareCompare(l->readableName(), r->readableName()) < 0; };
    switch (m_sortType) {
    case ST_Date: {
        // By reference: a sort of many items makes millions of these comparisons.
        const QDateTime& lt = l->dateTime();
        const QDateTime& rt = r->dateTime();
        if (lt < rt)
            return true;
        if (rt < lt)
            return false;
        return byName();
    }
    case ST_Video:
    case ST_Image: {
        const MediaItem::MediaType first = m_sortType == ST_Video ? MediaItem::MT_Video : MediaItem::MT_Photo;
        const bool lFirst = l->mediaType() == first;
        const bool rFirst = r->mediaType() == first;
        if (lFirst != rFirst)
            return lFirst;
        if (l->mediaType() == r->mediaType())
            return byName();
        return false; // two different types, neither of them the preferred one
    }
    case ST_FileSize:
        if (l->fileSize() != r->fileSize())
            return l->fileSize() < r->fileSize();
        return byName();
    case ST_Name:
    default:
        return byName();
    }
}
