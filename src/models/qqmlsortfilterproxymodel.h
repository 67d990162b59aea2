#pragma once

#include "common/property.h"

#include <QSortFilterProxyModel>

// Base of every sorted and filtered view over a list. The view reads the elements straight
// from the source list, never through data() and role names: Model must offer
// items(), an ordered list of Item* whose entry r is row r of the model.
//
// A view class derives from one instance, declares its own enum SortType (with Q_ENUM),
// puts KX_SORTED_VIEW(ViewClass, Item) in its body (the properties searchPattern, sortType,
// sortAscending, their signals and set_ slots, get(int), sortBy and applySorting), calls
// initSortedView(initialSortType, initialAscending) in its constructor, and implements
// filterAcceptsRow and lessThan with its own rules.
template <class Model, class Item>
class QQmlSortFilterProxyModel : public QSortFilterProxyModel
{
public:
    explicit QQmlSortFilterProxyModel(QObject* parent = nullptr)
        : QSortFilterProxyModel(parent)
    {
    }
    virtual ~QQmlSortFilterProxyModel() {}

    void setSourceModel(QAbstractItemModel* model) override
    {
        m_typedSource = dynamic_cast<Model*>(model);
        m_checkedSource = model;
        QSortFilterProxyModel::setSourceModel(model);
    }

protected:
    // The element at a row of the source list; null for a row outside it or without a list.
    Item* sourceItem(int sourceRow) const
    {
        // The toolkit swaps in an empty model when the source is destroyed: then this no
        // longer matches and nothing is read from the stale pointer.
        if (!m_typedSource || sourceModel() != m_checkedSource)
            return nullptr;
        const auto& list = m_typedSource->items();
        return (sourceRow >= 0 && sourceRow < list.size()) ? list.at(sourceRow) : nullptr;
    }

    Item* sourceItem(const QModelIndex& sourceIndex) const { return sourceItem(sourceIndex.row()); }

    // The source list, or null as for sourceItem.
    Model* typedSource() const { return sourceModel() == m_checkedSource ? m_typedSource : nullptr; }

    // The element shown at a row of this view; null when idx is not a row of the view.
    Item* viewItem(int idx) const
    {
        if (idx < 0 || idx >= rowCount())
            return nullptr;
        return sourceItem(mapToSource(index(idx, 0)).row());
    }

    // Orders the rows anew by the current sort type, starting from the list's own order, so
    // that rows the sort type holds equal keep their list order. The toolkit's sort() returns
    // early when column and direction are unchanged: a change of the sort type alone needs
    // invalidate(). A new direction goes back to the list's order first (column -1 sorts
    // row numbers only), then sorts once; invalidating after sort() would sort twice.
    void resort(bool ascending)
    {
        const Qt::SortOrder order = ascending ? Qt::AscendingOrder : Qt::DescendingOrder;
        if (dynamicSortFilter() && sortColumn() == 0 && sortOrder() == order) {
            invalidate();
            return;
        }
        sort(-1, order);
        sort(0, order);
    }

private:
    Model* m_typedSource = nullptr;
    QAbstractItemModel* m_checkedSource = nullptr;
};

// Members common to every sorted view; see QQmlSortFilterProxyModel above.
#define KX_SORTED_VIEW(View, ItemType)                                                             \
    KX_WRITABLE_PROPERTY(QString, searchPattern)                                                   \
    KX_WRITABLE_PROPERTY(View::SortType, sortType)                                                 \
    KX_WRITABLE_PROPERTY(bool, sortAscending)                                                      \
public:                                                                                            \
    Q_INVOKABLE ItemType* get(int idx) const { return viewItem(idx); }                             \
    /* Stores both without announcing them, then sorts anew. */                                    \
    void sortBy(SortType type, bool ascending)                                                     \
    {                                                                                              \
        m_sortType = type;                                                                         \
        m_sortAscending = ascending;                                                               \
        resort(m_sortAscending);                                                                   \
    }                                                                                              \
    void applySorting() { resort(m_sortAscending); }                                               \
                                                                                                   \
private:                                                                                           \
    void initSortedView(SortType initialSortType, bool initialAscending)                           \
    {                                                                                              \
        qRegisterMetaType<View::SortType>(); /* queued connections, spies and QML by name */      \
        m_sortType = initialSortType;                                                              \
        m_sortAscending = initialAscending;                                                        \
        sort(0, m_sortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);                       \
        QObject::connect(this, &View::searchPatternChanged, this, [this] { invalidate(); });       \
        QObject::connect(this, &View::sortTypeChanged, this, [this] { resort(m_sortAscending); }); \
        QObject::connect(this, &View::sortAscendingChanged, this,                                  \
                         [this] { resort(m_sortAscending); });                                     \
    }                                                                                              \
                                                                                                   \
private:
