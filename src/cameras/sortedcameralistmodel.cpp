/*
 * Presents the camera list sorted by name with the current locale's collation, and filtered by a
 * case-insensitive substring match of a search pattern against the name. getNames reads the names
 * back in the view's order.
 */
#include "cameras/sortedcameralistmodel.h"

SortedCameraListModel::SortedCameraListModel(QObject* parent)
    : QQmlSortFilterProxyModel<CameraListModel, AbstractCamera>(parent)
{
    initSortedView(ST_Name, true);
}

QStringList SortedCameraListModel::getNames() const
{
    QStringList names;
    for (int i = 0; i < rowCount(); ++i) {
        if (AbstractCamera* camera = get(i))
            names.append(camera->name());
    }
    return names;
}

bool SortedCameraListModel::filterAcceptsRow(int sourceRow, const QModelIndex& /*sourceParent*/) const
{
    // An empty pattern accepts every row, including rows whose camera cannot be resolved.
    if (m_searchPattern.isEmpty())
        return true;
    AbstractCamera* camera = sourceItem(sourceRow);
    return camera && camera->name().contains(m_searchPattern, Qt::CaseInsensitive);
}

bool SortedCameraListModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    AbstractCamera* l = sourceItem(left);
    AbstractCamera* r = sourceItem(right);
    // A row without a camera never sorts before another, on either side.
    if (!l || !r)
        return false;
    return QString::localeAwareCompare(l->name(), r->name()) < 0;
}
