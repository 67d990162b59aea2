/*
 * Base field setup, the plain field list model, and the sorted, filtered view over it. Every field
 * receives a process-wide creation number. The view hides fields that are not visible and keeps
 * the rest while a search pattern matches them. Kept rows are sorted by creation number or by
 * label.
 */
#include "fields/genericfield.h"

namespace {
// One counter for every field of every class; fields live on the GUI thread only.
int s_fieldCounter = 0;
} // namespace

// The post-increment gives the first field 0 and the next one 1, whatever their class or list.
GenericField::GenericField(const QString& label, GenericField::FieldType fieldType, QObject* parent)
    : QObject(parent)
    , m_insertionOrder(s_fieldCounter++)
{
    m_fieldType = fieldType;
    m_label = label;
    m_enabled = true;
    m_visible = true;
    m_readonly = false;
    m_doNotSend = false;
}

GenericField::~GenericField() = default;

bool GenericField::matchesSearchPattern(const QString& searchPattern) const
{
    // The base class matches nothing extra, so only the label and section are searched.
    Q_UNUSED(searchPattern)
    return false;
}

GenericFieldList::GenericFieldList(QObject* parent)
    : QQmlObjectListModel<GenericField>(parent, QByteArray(), QByteArray())
{
}

SortedGenericFieldList::SortedGenericFieldList(QObject* parent)
    : QQmlSortFilterProxyModel<GenericFieldList, GenericField>(parent)
{
    // The view starts in creation order.
    initSortedView(ST_Order, true);
}

bool SortedGenericFieldList::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    Q_UNUSED(sourceParent)
    const GenericField* field = sourceItem(sourceRow);
    // An invisible field stays hidden even when its text matches the pattern.
    if (!field || !field->visible())
        return false;
    if (m_searchPattern.isEmpty())
        return true;
    if (field->label().contains(m_searchPattern, Qt::CaseInsensitive))
        return true;
    if (field->matchesSearchPattern(m_searchPattern))
        return true;
    // The section is tested last, after the label and any subclass match.
    return field->section().contains(m_searchPattern, Qt::CaseInsensitive);
}

bool SortedGenericFieldList::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const GenericField* a = sourceItem(left);
    const GenericField* b = sourceItem(right);
    // A missing item never sorts before another one.
    if (!a || !b)
        return false;
    if (m_sortType == ST_Order)
        return a->insertionOrder() < b->insertionOrder();
    return QString::localeAwareCompare(a->label(), b->label()) < 0;
}
