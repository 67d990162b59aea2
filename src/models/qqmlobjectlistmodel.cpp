#include "models/qqmlobjectlistmodel.h"

#include "models/modelslog.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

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

QQmlObjectListModelBase::QQmlObjectListModelBase(QObject* parent)
    : QAbstractListModel(parent)
{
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
