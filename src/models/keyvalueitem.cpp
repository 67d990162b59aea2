/*
 * Gives each item a creation number that runs across the whole process. KeyValueItemList returns
 * an item's label for the display role and defers every other role to its base model.
 * SortedKeyValueItemList filters rows by a case-insensitive match of the search pattern in the
 * label or in the value's text. It orders rows by label with a locale-aware comparison, by value,
 * or by creation number, as m_sortType chooses.
 */
#include "models/keyvalueitem.h"

namespace {
// Process-wide creation counter; items live on the GUI thread only, so no lock.
int s_nextInsertionOrder = 0;
} // namespace

KeyValueItem::KeyValueItem(const QString& label, const QVariant& value, QObject* parent)
    : QObject(parent)
    , m_insertionOrder(s_nextInsertionOrder++)
{
    m_label = label;
    m_value = value;
    m_checked = false;
}

KeyValueItemList::KeyValueItemList(QObject* parent)
    : QQmlObjectListModel<KeyValueItem>(parent)
{
}

QVariant KeyValueItemList::data(const QModelIndex& index, int role) const
{
    if (role == Qt::DisplayRole) {
        if (KeyValueItem* item = itemAt(index.row()))
            return item->label();
    }
    return QQmlObjectListModel<KeyValueItem>::data(index, role);
}

QStringList KeyValueItemList::getLabels() const
{
    QStringList labels;
    labels.reserve(items().count());
    for (KeyValueItem* item : items())
        labels.append(item->label());
    return labels;
}

void KeyValueItemList::appendStringList(const QStringList& strings)
{
    for (const QString& text : strings)
        append(new KeyValueItem(text, text, nullptr));
}

SortedKeyValueItemList::SortedKeyValueItemList(QObject* parent)
    : QQmlSortFilterProxyModel<KeyValueItemList, KeyValueItem>(parent)
{
    initSortedView(ST_Name, true);
}

bool SortedKeyValueItemList::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    Q_UNUSED(sourceParent)
    if (m_searchPattern.isEmpty())
        return true;
    KeyValueItem* item = sourceItem(sourceRow);
    if (!item)
        return false;
    return item->label().contains(m_searchPattern, Qt::CaseInsensitive)
        || item->value().toString().contains(m_searchPattern, Qt::CaseInsensitive);
}

bool SortedKeyValueItemList::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    KeyValueItem* a = sourceItem(left);
    KeyValueItem* b = sourceItem(right);
    // A missing item on either side counts as not less.
    if (!a || !b)
        return false;
    switch (m_sortType) {
    case ST_Value:
        // The toolkit's variant ordering; 5.15 offers it only through the deprecated operator.
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        return a->value() < b->value();
        QT_WARNING_POP
    case ST_Order:
        return a->insertionOrder() < b->insertionOrder();
    case ST_Name:
    // Any other sort type falls back to label order.
    default:
        return QString::localeAwareCompare(a->label(), b->label()) < 0;
    }
}
