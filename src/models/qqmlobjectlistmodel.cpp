#include "models/qqmlobjectlistmodel.h"

#include "models/modelslog.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>

namespace {

// Items whose deletion a list scheduled on removal. A guard (not a connection per item, which
// would cost two allocations per item of a long list) tells whether the entry's object still
// exists: once it is gone, its address may belong to a new object, which must not count as
// scheduled. GUI thread only, like the lists themselves.
struct ScheduledDeletions
{
    QHash<QObject*, QPointer<QObject>> items;
    int sweepAt = 64; // size at which entries of deleted objects are swept out
};

ScheduledDeletions& scheduledDeletions()
{
    static ScheduledDeletions pending;
    return pending;
}

} // namespace

void QQmlObjectListRelay::relay()
{
    QObject* item = sender();
    if (item)
        m_list->onItemSignal(item, senderSignalIndex());
}

QQmlObjectListModelBase::QQmlObjectListModelBase(QObject* parent)
    : QAbstractListModel(parent)
{
}

QQmlObjectListModelBase::~QQmlObjectListModelBase()
{
    // Before the items this list parents go: their deletion is no news for a list being deleted.
    qDeleteAll(m_relays);
}

bool QQmlObjectListModelBase::isReservedRoleName(const QByteArray& name)
{
    static const QList<QByteArray> reserved{"id", "index", "class", "model", "modelData"};
    return reserved.contains(name);
}

void QQmlObjectListModelBase::warnReservedRoleName(const QByteArray& name, const char* elementClassName)
{
    qCWarning(lcModels).noquote() << "Can't have" << QStringLiteral("\"%1\"").arg(QString::fromLatin1(name))
                                  << "as a role name in"
                                  << QStringLiteral("QQmlObjectListModel<%1>").arg(QString::fromLatin1(elementClassName));
}

void QQmlObjectListModelBase::scheduleDeletion(QObject* item)
{
    ScheduledDeletions& pending = scheduledDeletions();
    if (pending.items.size() >= pending.sweepAt) {
        for (auto it = pending.items.begin(); it != pending.items.end();) {
            if (it.value().isNull())
                it = pending.items.erase(it);
            else
                ++it;
        }
        // Twice what is left: sweeping stays linear in the deletions scheduled.
        pending.sweepAt = qMax(64, 2 * pending.items.size());
    }
    pending.items.insert(item, QPointer<QObject>(item));
    item->deleteLater();
}

bool QQmlObjectListModelBase::cancelScheduledDeletion(QObject* item)
{
    ScheduledDeletions& pending = scheduledDeletions();
    auto it = pending.items.find(item);
    if (it == pending.items.end())
        return false;
    // A null guard: the scheduled object was deleted and item is another at its address.
    const bool scheduled = !it.value().isNull();
    pending.items.erase(it);
    if (!scheduled)
        return false;
    QCoreApplication::removePostedEvents(item, QEvent::DeferredDelete);
    return true;
}

void QQmlObjectListModelBase::hookSignals(QObject* item)
{
    if (m_relays.isEmpty())
        m_relays.resize(kRelayCount);
    QQmlObjectListRelay*& relay = m_relays[relayIndex(item)];
    if (!relay)
        relay = new QQmlObjectListRelay(this);
    static const int relaySlot = QQmlObjectListRelay::staticMetaObject.indexOfMethod("relay()");
    // A long listing makes these connections by the hundred thousand, and each one is an
    // allocation: a single connection takes every signal of the item (signal index -1).
    QMetaObject::connect(item, -1, relay, relaySlot, Qt::DirectConnection | Qt::UniqueConnection);
}

void QQmlObjectListModelBase::unhookItem(QObject* item)
{
    QObject::disconnect(this, static_cast<const char*>(nullptr), item, static_cast<const char*>(nullptr));
    QObject::disconnect(item, static_cast<const char*>(nullptr), this, static_cast<const char*>(nullptr));
    if (!m_relays.isEmpty()) {
        if (QQmlObjectListRelay* relay = m_relays.at(relayIndex(item)))
            QObject::disconnect(item, static_cast<const char*>(nullptr), relay, static_cast<const char*>(nullptr));
    }
}

void QQmlObjectListModelBase::retire(QObject* item)
{
    m_retired.insert(item, true);
    m_retireQueue.append(item);
    if (m_retireStepPlanned)
        return;
    m_retireStepPlanned = true;
    QTimer::singleShot(0, this, &QQmlObjectListModelBase::deleteRetiredStep);
}

void QQmlObjectListModelBase::reserveRetired(int count)
{
    m_retired.reserve(m_retired.size() + count);
    m_retireQueue.reserve(m_retireQueue.size() + count);
}

bool QQmlObjectListModelBase::takeBackRetired(QObject* item)
{
    auto* former = qobject_cast<QQmlObjectListModelBase*>(item->parent());
    if (!former || !former->m_retired.remove(item))
        return false;
    if (former != this)
        former->unhookItem(item);
    return true;
}

void QQmlObjectListModelBase::deleteRetiredStep()
{
    m_retireStepPlanned = false;
    int deleted = 0;
    while (m_retireNext < m_retireQueue.size() && deleted < kDeletionsPerTurn) {
        QObject* item = m_retireQueue.at(m_retireNext++);
        if (!m_retired.remove(item))
            continue; // listed again, or deleted by another
        // Unhooked first: its deletion is no news for this list.
        unhookItem(item);
        delete item;
        ++deleted;
    }
    if (m_retireNext < m_retireQueue.size()) {
        m_retireStepPlanned = true;
        QTimer::singleShot(0, this, &QQmlObjectListModelBase::deleteRetiredStep);
        return;
    }
    m_retireQueue.clear();
    m_retireNext = 0;
    m_retired.clear(); // empty by now: gives its memory back
}
