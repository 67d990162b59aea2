#pragma once

#include "common/property.h"
#include "models/qqmlobjectlistmodel.h"
#include "models/qqmlsortfilterproxymodel.h"

#include <QStringList>
#include <QVariant>

// One row of a choice: the text the user sees, the value it stands for and a check mark.
class KeyValueItem : public QObject
{
    Q_OBJECT
    KX_READONLY_PROPERTY(QString, label)
    KX_READONLY_PROPERTY(QVariant, value)
    KX_WRITABLE_PROPERTY(bool, checked)
    // Creation order across the whole process; lets a view show items as they were made.
    Q_PROPERTY(int insertionOrder READ insertionOrder CONSTANT)

public:
    explicit KeyValueItem(const QString& label = QString(), const QVariant& value = QVariant(),
                          QObject* parent = nullptr);

    int insertionOrder() const { return m_insertionOrder; }

private:
    int m_insertionOrder;
};

class KeyValueItemList : public QQmlObjectListModel<KeyValueItem>
{
    Q_OBJECT

public:
    explicit KeyValueItemList(QObject* parent = nullptr);

    // The display role shows the label, so combo boxes and plain views show the rows' texts.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    QStringList getLabels() const;
    // One item per string, label and value both the string; the list adopts them.
    void appendStringList(const QStringList& strings);
};

class SortedKeyValueItemList : public QQmlSortFilterProxyModel<KeyValueItemList, KeyValueItem>
{
    Q_OBJECT

public:
    enum SortType { ST_Name = 0, ST_Value = 1, ST_Order = 2 };
    Q_ENUM(SortType)

    KX_SORTED_VIEW(SortedKeyValueItemList, KeyValueItem)

public:
    explicit SortedKeyValueItemList(QObject* parent = nullptr);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};
