#include "models/qqmlobjectlistmodel.h"

#include "models/modelslog.h"

#include <QCoreApplication>
#include <QEvent>

namespace {

// Items whose deletion a list scheduled on removal, with the connection that forgets them
// once they are gone. GUI thread only, like the lists themselves.
QHash<QObject*, QMetaObject::Connection>& scheduledDeletions()
{
    static QHash<QObject*, QMetaObject::Connection> pending;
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
    auto& pending = scheduledDeletions();
    if (!pending.contains(item)) {
        pending.insert(item, QObject::connect(item, &QObject::destroyed, [](QObject* gone) {
            scheduledDeletions().remove(gone);
        }));
    }
    item->deleteLater();
}

bool QQmlObjectListModelBase::cancelScheduledDeletion(QObject* item)
{
    auto& pending = scheduledDeletions();
    auto it = pending.find(item);
    if (it == pending.end())
        return false;
    QObject::disconnect(it.value());
    pending.erase(it);
    QCoreApplication::removePostedEvents(item, QEvent::DeferredDelete);
    return true;
}
