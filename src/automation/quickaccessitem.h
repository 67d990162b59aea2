#pragma once

#include "common/property.h"
#include "models/qqmlobjectlistmodel.h"
#include "models/qqmlsortfilterproxymodel.h"
#include "storage/abstractdatabasestorageitem.h"

// A stored shortcut to a script file: a display name, the script's path and a position in
// the quick-access list (storage type ST_QuickAccessItem). Whoever owns the list stores and
// deletes the entries through the database manager. GUI thread only.
class QuickAccessItem : public AbstractDatabaseStorageItem
{
    Q_OBJECT
    KX_READONLY_PROPERTY(QString, name)
    KX_READONLY_PROPERTY(QString, script)
    KX_READONLY_PROPERTY(int, order)

public:
    // An entry rebuilt from the database starts at this order until its stored one is read.
    static constexpr int kUnsetOrder = -1;

    explicit QuickAccessItem(int order, QObject* parent = nullptr);

    // Stored map: "name", "script" (in its stored form), "order". A missing key leaves its
    // property as it is.
    void loadFromMap(const QVariantMap& map) override;
    QVariantMap saveToMap() override;
    AbstractDatabaseStorageItem* createFromMap(const QVariant& map) override;
    void initialize() override;
};

class QuickAccessItemList : public QQmlObjectListModel<QuickAccessItem>
{
    Q_OBJECT
public:
    explicit QuickAccessItemList(QObject* parent = nullptr);
};

// The entries sorted by their order (initially) or by name (locale-aware), filtered by a part
// of the name in any letter case.
class SortedQuickAccessItemList : public QQmlSortFilterProxyModel<QuickAccessItemList, QuickAccessItem>
{
    Q_OBJECT
public:
    enum SortType {
        ST_Name = 0,
        ST_Order = 1,
    };
    Q_ENUM(SortType)

    KX_SORTED_VIEW(SortedQuickAccessItemList, QuickAccessItem)

public:
    explicit SortedQuickAccessItemList(QObject* parent = nullptr);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};
