/*
 * Converts quick-access entries to and from their stored maps, turning the script path between its
 * stored form and the one in use through the global settings. It also provides the list model and
 * its sorted, filtered view, which first sorts by order and otherwise by name.
 */
#include "automation/quickaccessitem.h"

#include "common/globalsettings.h"

namespace {

const QString kKeyName = QStringLiteral("name");
const QString kKeyScript = QStringLiteral("script");
const QString kKeyOrder = QStringLiteral("order");

} // namespace

QuickAccessItem::QuickAccessItem(int order, QObject* parent)
    : AbstractDatabaseStorageItem(ST_QuickAccessItem, parent)
{
    m_order = order;
}

void QuickAccessItem::loadFromMap(const QVariantMap& map)
{
    if (map.contains(kKeyName))
        update_name(map.value(kKeyName).toString());
    if (map.contains(kKeyScript))
        update_script(GlobalSettings::instance()->fromStoragePath(map.value(kKeyScript).toString()));
    // The order is taken only when the key is present and its value converts to an int: a stored
    // "abc" leaves the order as it was.
    bool ok = false;
    const int order = map.value(kKeyOrder).toInt(&ok);
    if (map.contains(kKeyOrder) && ok)
        update_order(order);
}

QVariantMap QuickAccessItem::saveToMap()
{
    QVariantMap map;
    map.insert(kKeyName, m_name);
    map.insert(kKeyScript, GlobalSettings::instance()->toStoragePath(m_script));
    map.insert(kKeyOrder, m_order);
    return map;
}

AbstractDatabaseStorageItem* QuickAccessItem::createFromMap(const QVariant& /*map*/)
{
    // The map argument is not read; the new entry has no parent and keeps kUnsetOrder until a
    // loadFromMap sets an order.
    return new QuickAccessItem(kUnsetOrder, nullptr);
}

void QuickAccessItem::initialize()
{
}

QuickAccessItemList::QuickAccessItemList(QObject* parent)
    : QQmlObjectListModel<QuickAccessItem>(parent, QByteArray(), QByteArray())
{
}

SortedQuickAccessItemList::SortedQuickAccessItemList(QObject* parent)
    : QQmlSortFilterProxyModel<QuickAccessItemList, QuickAccessItem>(parent)
{
    initSortedView(ST_Order, true);
}

bool SortedQuickAccessItemList::filterAcceptsRow(int sourceRow, const QModelIndex& /*sourceParent*/) const
{
    // An empty pattern accepts every row; otherwise the name must contain the pattern in any
    // letter case, so "back" matches "Backup".
    if (m_searchPattern.isEmpty())
        return true;
    QuickAccessItem* item = sourceItem(sourceRow);
    return item && item->name().contains(m_searchPattern, Qt::CaseInsensitive);
}

bool SortedQuickAccessItemList::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    QuickAccessItem* l = sourceItem(left);
    QuickAccessItem* r = sourceItem(right);
    // A row without an item is not less than another in either direction.
    if (!l || !r)
        return false;
    if (m_sortType == ST_Order)
        return l->order() < r->order();
    // Every sort type other than ST_Order sorts by name.
    return QString::localeAwareCompare(l->name(), r->name()) < 0;
}
