#pragma once

#include "common/scriptexecutoritemhelper.h"
#include "models/qqmlobjectlistmodel.h"
#include "models/qqmlsortfilterproxymodel.h"
#include "storage/abstractdatabasestorageitem.h"

#include <QPointer>
#include <QStringList>

// A property of the schedule that lives in the held record (m_data.<name>), with the
// program's property convention: getter, change signal with the new value, and a slot that
// stores and signals only a changed value and returns true exactly then.
#define KX_SCHEDULE_PROPERTY_COMMON_(Type, name, setter)                                           \
public:                                                                                            \
    Type name() const { return m_data.name; }                                                      \
public Q_SLOTS:                                                                                    \
    bool setter(const Type& value)                                                                 \
    {                                                                                              \
        if (m_data.name == value)                                                                  \
            return false;                                                                          \
        m_data.name = value;                                                                       \
        emit name##Changed(m_data.name);                                                           \
        return true;                                                                               \
    }                                                                                              \
Q_SIGNALS:                                                                                         \
    void name##Changed(const Type& name);                                                          \
private:

#define KX_SCHEDULE_PROPERTY(Type, name)                                                           \
    Q_PROPERTY(Type name READ name WRITE set_##name NOTIFY name##Changed)                          \
    KX_SCHEDULE_PROPERTY_COMMON_(Type, name, set_##name)

#define KX_SCHEDULE_READONLY_PROPERTY(Type, name)                                                  \
    Q_PROPERTY(Type name READ name NOTIFY name##Changed)                                           \
    KX_SCHEDULE_PROPERTY_COMMON_(Type, name, update_##name)

// One schedule as an observable, storable object: the script executor dialog binds its
// widgets to one, the executor reads one while it runs, and saved schedule templates are
// stored as these (storage type ST_ScriptExecutorTemplate). GUI thread only.
//
// Whenever the start moves past the end, the end follows: it becomes start + 365 days. The end
// that was set stays remembered: when the start moves back before it (a date edited one field
// at a time passes through such starts), the end returns to it, so that a passing start does
// not leave the end a year or more ahead.
class ScriptExecutorItem : public AbstractDatabaseStorageItem
{
    Q_OBJECT
    KX_SCHEDULE_PROPERTY(QString, name)
    KX_SCHEDULE_PROPERTY(bool, interval)
    KX_SCHEDULE_PROPERTY(bool, monday)
    KX_SCHEDULE_PROPERTY(bool, tuesday)
    KX_SCHEDULE_PROPERTY(bool, wednesday)
    KX_SCHEDULE_PROPERTY(bool, thursday)
    KX_SCHEDULE_PROPERTY(bool, friday)
    KX_SCHEDULE_PROPERTY(bool, saturday)
    KX_SCHEDULE_PROPERTY(bool, sunday)
    KX_SCHEDULE_PROPERTY(QDateTime, startDateTime)
    // The end has its own setter: it remembers the end that was set (as opposed to the one
    // the end-follows-start rule chose).
    Q_PROPERTY(QDateTime endDateTime READ endDateTime WRITE set_endDateTime NOTIFY endDateTimeChanged)
public:
    QDateTime endDateTime() const { return m_data.endDateTime; }
public Q_SLOTS:
    bool set_endDateTime(const QDateTime& value);
Q_SIGNALS:
    void endDateTimeChanged(const QDateTime& endDateTime);
private:
    KX_SCHEDULE_PROPERTY(int, intervalHour)
    KX_SCHEDULE_PROPERTY(int, intervalMinute)
    KX_SCHEDULE_PROPERTY(int, intervalSecond)
    // Set by the dialog's file picker and when a record is loaded, not by the user directly.
    KX_SCHEDULE_READONLY_PROPERTY(QString, scriptFile)
    KX_SCHEDULE_PROPERTY(QTime, dailyStartTime)
    KX_SCHEDULE_PROPERTY(QTime, dailyEndTime)

public:
    // The end that follows a start moved past it lies this many days after the start.
    static constexpr int kEndFollowsStartDays = 365;

    explicit ScriptExecutorItem(QObject* parent = nullptr);
    ScriptExecutorItem(const ScriptExecutorItemHelper& data, QObject* parent = nullptr);

    ScriptExecutorItemHelper helperData() const { return m_data; }
    // Copies every field and emits every change signal (the script file's only when the path
    // differs): interval, Monday .. Sunday, start, end, the three interval parts, name, script
    // file, daily start, daily end.
    void setHelperData(const ScriptExecutorItemHelper& data);

    // The interval in milliseconds. Computed in 64 bits: parts whose product leaves the 32-bit
    // range give their true value, which the executor refuses, instead of a wrapped one.
    qint64 intervalMs() const;

    // Stored map: "int", "mon" .. "sun", "inth", "intm", "ints", "startdate", "enddate",
    // "scriptfile", "name", "dailystart", "dailyend". A missing key, or a value that does not
    // convert, leaves its field as it is.
    void loadFromMap(const QVariantMap& map) override;
    QVariantMap saveToMap() override;
    AbstractDatabaseStorageItem* createFromMap(const QVariant& map) override;
    void initialize() override;

private:
    void endFollowsStart();

    ScriptExecutorItemHelper m_data;
    // The end last set through set_endDateTime or a copied record.
    QDateTime m_setEnd;
};

// The application-wide list of stored schedule templates. The main window creates it at
// start-up (after the database manager), which loads the stored templates.
class ScriptExecutorItemModel : public QQmlObjectListModel<ScriptExecutorItem>
{
    Q_OBJECT
public:
    explicit ScriptExecutorItemModel(QObject* parent = nullptr);

    // The list, created with parent when none exists (or the last one was destroyed).
    static ScriptExecutorItemModel* instance(QObject* parent = nullptr);

    // Stores the template (insert, or update when it has a row) and lists it once. When the
    // database does not store it, nothing is listed, false is returned, error (when given)
    // says why and the caller keeps the item.
    bool addItem(ScriptExecutorItem* item, QString* error = nullptr);
    // Deletes the template's row and removes it from the list.
    void removeItem(ScriptExecutorItem* item);

    // The display role is the template's name.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    void loadTemplates();

    static QPointer<ScriptExecutorItemModel> s_instance;
};

// The templates sorted by name (locale-aware) and filtered by a part of the name, in any
// letter case.
class SortedScriptExecutorItemModel : public QQmlSortFilterProxyModel<ScriptExecutorItemModel, ScriptExecutorItem>
{
    Q_OBJECT
public:
    enum SortType {
        ST_Name = 0,
    };
    Q_ENUM(SortType)

    KX_SORTED_VIEW(SortedScriptExecutorItemModel, ScriptExecutorItem)

public:
    explicit SortedScriptExecutorItemModel(QObject* parent = nullptr);

    // The names of every row, in the order shown.
    QStringList getNames() const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};
