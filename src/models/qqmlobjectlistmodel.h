#pragma once

#include "models/addresstable.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>
#include <QVariant>
#include <QVariantList>
#include <QVector>

// One list model for every object list of the program. Roles are the element class's
// properties; a change signal of a listed item is reported as dataChanged of its row.
// The model adopts items that arrive without a parent and, on removal, deletes (later)
// only the items it parents. Everything runs on the GUI thread, without locks.
//
class QQmlObjectListModelBase;

// Takes the signals of a share of one list's items and hands each to the list with its sender
// and signal. sender() and senderSignalIndex() search the receiver's connections for the
// sender's; with the list itself as receiver they would search one connection per item of a
// long list at every signal.
class QQmlObjectListRelay : public QObject
{
    Q_OBJECT
public:
    explicit QQmlObjectListRelay(QQmlObjectListModelBase* list)
        : m_list(list)
    {
    }

public slots:
    void relay();

private:
    QQmlObjectListModelBase* m_list;
};

// QQmlObjectListModelBase carries the meta-object interface (count, countChanged and the
// list slots) so that callers that do not know the element class can use any list by name.
class QQmlObjectListModelBase : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit QQmlObjectListModelBase(QObject* parent = nullptr);
    ~QQmlObjectListModelBase() override;

signals:
    void countChanged();

public slots:
    virtual int size() const = 0;
    virtual int count() const = 0;
    virtual bool isEmpty() const = 0;
    virtual bool contains(QObject* item) const = 0;
    virtual int indexOf(QObject* item) const = 0;
    virtual int roleForName(const QByteArray& name) const = 0;
    virtual void clear() = 0;
    virtual void append(QObject* item) = 0;
    virtual void prepend(QObject* item) = 0;
    virtual void insert(int idx, QObject* item) = 0;
    virtual void move(int idx, int pos) = 0;
    virtual void remove(QObject* item) = 0;
    virtual void remove(int idx) = 0;
    virtual QObject* get(int idx) const = 0;
    virtual QObject* get(const QString& uid) const = 0;
    virtual QObject* getFirst() const = 0;
    virtual QObject* getLast() const = 0;
    virtual QVariantList toVarArray() const = 0;

protected:
    friend class QQmlObjectListRelay;
    // A signal of a hooked item, by method index.
    virtual void onItemSignal(QObject* item, int signal) = 0;
    // An item deleted by its owner while listed leaves the list instead of dangling.
    virtual void onItemDestroyed(QObject* gone) = 0;

    // Role names that QML keeps for itself; a property with such a name gets no role.
    static bool isReservedRoleName(const QByteArray& name);
    static void warnReservedRoleName(const QByteArray& name, const char* elementClassName);

    // Deferred deletion of a removed item that a list owned. If the item is listed again
    // before the event loop runs the deletion, attach cancels it, so a listed item is
    // never freed by its former list.
    static void scheduleDeletion(QObject* item);
    static bool cancelScheduledDeletion(QObject* item);

public:
    // Items a whole-list replacement dropped: this list deletes them in steps, up to this many
    // per turn of the event loop. They stay hooked to the list until their turn, and go
    // quietly; a retired item listed again (here or by another list) is no longer deleted.
    static constexpr int kDeletionsPerTurn = 2000;

protected:
    void retire(QObject* item);
    bool takeBackRetired(QObject* item);
    void forgetRetired(QObject* gone) { m_retired.remove(gone); }
    bool hasRetiredItems() const { return !m_retired.isEmpty(); }
    // Room for count more retired items at once, instead of growing the tables item by item.
    void reserveRetired(int count);
    // Connects every signal of the item, its deletion included, to onItemSignal: one
    // connection per item, however many properties it has.
    void hookSignals(QObject* item);
    // Cuts the item's connections to this list.
    void unhookItem(QObject* item);

private:
    void deleteRetiredStep();
    // Each item's signals go through one of up to kRelayCount relays, picked by its address.
    static constexpr int kRelayBits = 8;
    static constexpr int kRelayCount = 1 << kRelayBits;
    static int relayIndex(const QObject* item)
    {
        return int((quint64(quintptr(item)) * Q_UINT64_C(0x9E3779B97F4A7C15)) >> (64 - kRelayBits));
    }

    QVector<QObject*> m_retireQueue; // in the order retired; entries not in m_retired are skipped
    int m_retireNext = 0;
    AddressTable<bool> m_retired;
    bool m_retireStepPlanned = false;
    QVector<QQmlObjectListRelay*> m_relays; // made when first needed
};

template <class T>
class QQmlObjectListModel : public QQmlObjectListModelBase
{
public:
    explicit QQmlObjectListModel(QObject* parent = nullptr, const QByteArray& displayProperty = QByteArray(),
                                 const QByteArray& uidProperty = QByteArray())
        : QQmlObjectListModelBase(parent)
        , m_uidProperty(uidProperty)
        , m_displayProperty(displayProperty)
        , m_elementMetaObject(T::staticMetaObject)
    {
        m_destroyedSignal = QObject::staticMetaObject.indexOfSignal("destroyed(QObject*)");

        if (!m_displayProperty.isEmpty())
            m_roleNamesById.insert(Qt::DisplayRole, QByteArrayLiteral("display"));
        m_roleNamesById.insert(Qt::UserRole, QByteArrayLiteral("qtObject"));
        for (int i = 0; i < m_elementMetaObject.propertyCount(); ++i) {
            const int role = Qt::UserRole + 1 + i; // numbering stays fixed even for rejected names
            const QMetaProperty prop = m_elementMetaObject.property(i);
            const QByteArray name(prop.name());
            if (isReservedRoleName(name)) {
                warnReservedRoleName(name, m_elementMetaObject.className());
                continue;
            }
            m_roleNamesById.insert(role, name);
            if (prop.hasNotifySignal())
                m_roleBySignal.insert(prop.notifySignalIndex(), role);
        }
    }

    // --- typed access -------------------------------------------------------------------
    virtual void append(T* item)
    {
        if (!item || isListed(item))
            return;
        const int row = m_items.count();
        beginInsertRows(QModelIndex(), row, row);
        m_items.append(item);
        attachItem(item, row);
        endInsertRows();
        updateCount();
    }

    // Appends many items as one insertion: views (a sorted view above all) handle one
    // change instead of one per row. Null and already listed items are left out, as are
    // repeats within the batch.
    virtual void append(const QList<T*>& batch)
    {
        QList<T*> fresh;
        fresh.reserve(batch.size());
        m_listed.reserve(m_listed.size() + batch.size());
        for (T* item : batch) {
            // The membership set also finds repeats within the batch: no second set per batch.
            if (item && m_listed.insert(item, m_items.count() + fresh.count()))
                fresh.append(item);
        }
        if (fresh.isEmpty())
            return;
        const int first = m_items.count();
        beginInsertRows(QModelIndex(), first, first + fresh.count() - 1);
        m_items.append(fresh);
        for (T* item : qAsConst(fresh))
            hookItem(item); // m_listed has it already, with its row
        endInsertRows();
        updateCount();
    }

    // Puts items (nulls and repeats left out) in place of the whole list in one reset, so that
    // views rebuild once (a sorted view sorts once) instead of handling a removal and an
    // insertion of every row. Items listed before and again stay as they are; the dropped ones
    // the list owns are deleted in steps over later turns of the event loop, since a long
    // list's deletions at once would hold the program.
    virtual void replaceAll(const QList<T*>& items)
    {
        // The new membership table holds each item's row from the start.
        AddressTable<int> listed;
        listed.reserve(items.size());
        QList<T*> fresh;
        fresh.reserve(items.size());
        for (T* item : items) {
            if (item && listed.insert(item, fresh.count()))
                fresh.append(item);
        }
        if (fresh.isEmpty() && m_items.isEmpty())
            return;
        beginResetModel();
        const AddressTable<int> before = std::move(m_listed);
        m_listed = std::move(listed);
        if (!m_uidProperty.isEmpty())
            m_itemByUid.clear();
        reserveRetired(m_items.count());
        for (T* old : qAsConst(m_items)) {
            if (m_listed.contains(old))
                continue;
            if (old->parent() == this)
                retire(old); // unhooked when it goes
            else
                unhookItem(old);
        }
        m_items = fresh;
        m_rowsKnown = true;
        for (T* item : qAsConst(fresh)) {
            // Listed items have a parent (hookItem sees to it): a new listing's items need no
            // look-up. Hooking an item again would do no harm, only cost.
            if (item->parent() && before.contains(item)) {
                if (!m_uidProperty.isEmpty())
                    indexUid(item);
            } else {
                hookItem(item); // m_listed has it already
            }
        }
        endResetModel();
        updateCount();
    }

    virtual void remove(T* item)
    {
        if (!item || !m_listed.contains(item))
            return;
        remove(rowOf(item));
    }

    T* itemAt(int idx) const { return (idx >= 0 && idx < m_items.count()) ? m_items.at(idx) : nullptr; }
    const QList<T*>& items() const { return m_items; }

    // --- item model ---------------------------------------------------------------------
    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        // A flat list: rows have no children, or tree views would recurse into every row.
        return parent.isValid() ? 0 : m_items.count();
    }

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override
    {
        T* item = itemAt(index.row());
        const QByteArray name = roleName(role);
        if (!item || name.isEmpty())
            return QVariant();
        if (role == Qt::UserRole)
            return QVariant::fromValue(static_cast<QObject*>(item));
        return item->property(name.constData());
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override
    {
        T* item = itemAt(index.row());
        const QByteArray name = roleName(role);
        if (!item || role == Qt::UserRole || name.isEmpty())
            return false;
        // The setter's change signal brings the row's dataChanged.
        return item->setProperty(name.constData(), value);
    }

    QHash<int, QByteArray> roleNames() const override { return m_roleNamesById; }

    // --- slots of the base --------------------------------------------------------------
    int size() const override { return m_storedCount; }
    int count() const override { return m_storedCount; }
    bool isEmpty() const override { return m_items.isEmpty(); }
    bool contains(QObject* item) const override { return item && m_listed.contains(item); }

    int indexOf(QObject* item) const override
    {
        T* typed = qobject_cast<T*>(item);
        return typed && m_listed.contains(item) ? rowOf(item) : -1;
    }

    int roleForName(const QByteArray& name) const override
    {
        for (auto it = m_roleNamesById.constBegin(); it != m_roleNamesById.constEnd(); ++it) {
            if (it.value() == name)
                return it.key();
        }
        return -1;
    }

    void clear() override
    {
        if (m_items.isEmpty())
            return;
        beginRemoveRows(QModelIndex(), 0, m_items.count() - 1);
        for (T* item : qAsConst(m_items))
            detachItem(item);
        m_items.clear();
        m_listed.clear();
        m_rowsKnown = true;
        endRemoveRows();
        updateCount();
    }

    void append(QObject* item) override { append(qobject_cast<T*>(item)); }

    void prepend(QObject* item) override { insert(0, item); }

    void insert(int idx, QObject* item) override
    {
        T* typed = qobject_cast<T*>(item);
        if (!typed || idx < 0 || idx > m_items.count() || isListed(typed))
            return;
        beginInsertRows(QModelIndex(), idx, idx);
        m_items.insert(idx, typed);
        forgetRows();
        attachItem(typed, idx);
        endInsertRows();
        updateCount();
    }

    // The item at the larger index goes to the smaller one, whichever argument holds which:
    // move(0, 2) and move(2, 0) both turn A, B, C into C, A, B.
    void move(int idx, int pos) override
    {
        const int n = m_items.count();
        if (idx == pos || idx < 0 || pos < 0 || idx >= n || pos >= n)
            return;
        const int hi = qMax(idx, pos);
        const int lo = qMin(idx, pos);
        beginMoveRows(QModelIndex(), hi, hi, QModelIndex(), lo);
        m_items.move(hi, lo);
        forgetRows();
        endMoveRows();
    }

    void remove(QObject* item) override { remove(qobject_cast<T*>(item)); }

    void remove(int idx) override
    {
        if (idx < 0 || idx >= m_items.count())
            return;
        beginRemoveRows(QModelIndex(), idx, idx);
        T* item = m_items.takeAt(idx);
        forgetRows();
        m_listed.remove(item);
        detachItem(item);
        endRemoveRows();
        updateCount();
    }

    QObject* get(int idx) const override { return itemAt(idx); }
    QObject* get(const QString& uid) const override { return m_itemByUid.value(uid, nullptr); }
    QObject* getFirst() const override { return itemAt(0); }
    QObject* getLast() const override { return itemAt(m_items.count() - 1); }

    QVariantList toVarArray() const override
    {
        QVariantList result;
        result.reserve(m_items.count());
        for (T* item : m_items)
            result.append(QVariant::fromValue(item)); // registers "T*" on first use
        return result;
    }

protected:
    void onItemSignal(QObject* sender, int signal) override
    {
        // Every signal of a hooked item comes here: signals that announce no role end before
        // the item is looked at. At its deletion only the QObject part is left.
        if (signal == m_destroyedSignal) {
            onItemDestroyed(sender);
            return;
        }
        const int role = m_roleBySignal.value(signal, -1);
        if (role < 0)
            return;
        T* item = qobject_cast<T*>(sender);
        const int row = item ? rowOf(item) : -1;
        if (row >= 0) {
            QVector<int> roles{role};
            if (!m_displayProperty.isEmpty() && m_roleNamesById.value(role) == m_displayProperty)
                roles.append(Qt::DisplayRole);
            const QModelIndex idx = index(row);
            emit dataChanged(idx, idx, roles);
        }
        if (item && !m_uidProperty.isEmpty() && m_roleNamesById.value(role) == m_uidProperty)
            indexUid(item);
    }

private:
    QByteArray roleName(int role) const
    {
        if (role == Qt::DisplayRole)
            return m_displayProperty;
        return m_roleNamesById.value(role);
    }

    bool isListed(T* item) const
    {
        // An item is listed at most once: a second listing would be disconnected and
        // deleted by the removal of the first. A table lookup, so that long lists fill in
        // linear time.
        return m_listed.contains(item);
    }

    void attachItem(T* item, int row)
    {
        m_listed.insert(item, row);
        hookItem(item);
    }

    void hookItem(T* item)
    {
        if (cancelScheduledDeletion(item) || !item->parent() || takeBackRetired(item))
            item->setParent(this);
        hookSignals(item);
        if (!m_uidProperty.isEmpty())
            indexUid(item);
    }

    void detachItem(T* item)
    {
        unhookItem(item);
        if (!m_uidProperty.isEmpty())
            unindexUid(item);
        if (item->parent() == this)
            scheduleDeletion(item);
    }

protected:
    void onItemDestroyed(QObject* gone) override
    {
        // Only the QObject part is left: compare addresses, touch nothing else.
        if (!m_listed.contains(gone)) {
            forgetRetired(gone); // deleted by another before its turn came
            return;
        }
        const int row = rowOf(gone); // the table holds the row: read it before the entry goes
        m_listed.remove(gone);
        if (row < 0)
            return;
        beginRemoveRows(QModelIndex(), row, row);
        T* item = m_items.takeAt(row);
        forgetRows();
        if (!m_uidProperty.isEmpty())
            unindexUid(item);
        endRemoveRows();
        updateCount();
    }

private:
    // The row of a listed item. The membership table holds the rows, renumbered when first
    // needed after a change that moved rows: the change signals of a long list's items would
    // otherwise each search the list.
    int rowOf(const QObject* item) const
    {
        if (!m_rowsKnown) {
            for (int row = 0; row < m_items.size(); ++row)
                m_listed.set(m_items.at(row), row);
            m_rowsKnown = true;
        }
        return m_listed.value(item, -1);
    }
    void forgetRows() { m_rowsKnown = false; }

    void unindexUid(T* item)
    {
        for (auto it = m_itemByUid.begin(); it != m_itemByUid.end(); ++it) {
            if (it.value() == item) {
                m_itemByUid.erase(it);
                return;
            }
        }
    }

    void indexUid(T* item)
    {
        unindexUid(item);
        const QString uid = item->property(m_uidProperty.constData()).toString();
        if (!uid.isEmpty())
            m_itemByUid.insert(uid, item);
    }

    void updateCount()
    {
        if (m_storedCount == m_items.count())
            return;
        m_storedCount = m_items.count();
        emit countChanged();
    }

    int m_storedCount = 0;
    QByteArray m_uidProperty;
    QByteArray m_displayProperty;
    QMetaObject m_elementMetaObject;
    int m_destroyedSignal = -1; // method index of QObject::destroyed
    QHash<int, QByteArray> m_roleNamesById;
    QHash<int, int> m_roleBySignal;
    QList<T*> m_items;
    // The items of m_items, for membership tests, with their rows while m_rowsKnown (see rowOf).
    mutable AddressTable<int> m_listed;
    mutable bool m_rowsKnown = true;
    QHash<QString, T*> m_itemByUid;
};
