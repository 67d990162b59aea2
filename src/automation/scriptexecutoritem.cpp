/*
 * Implements one schedule as a storable object, the application-wide list of saved schedule
 * templates, and a sorted, filtered view of that list. The schedule item holds its fields in one
 * record and signals each change; a change of start re-evaluates the end through endFollowsStart.
 * Whole records come in through setHelperData, or through loadFromMap from a stored map, and go
 * out through saveToMap. The template list loads every stored template when it is built, and it
 * keeps its rows in step with the database as templates are added and removed. The sorted view
 * reads names from the list for its filtering and ordering.
 */
#include "automation/scriptexecutoritem.h"

#include "automation/scriptexecutorlog.h"
#include "common/globalsettings.h"
#include "storage/databasemanager.h"

namespace {

// Keys of the stored map, in the order loadFromMap reads them.
const QString kKeyInterval = QStringLiteral("int");
const QString kKeyMonday = QStringLiteral("mon");
const QString kKeyTuesday = QStringLiteral("tue");
const QString kKeyWednesday = QStringLiteral("wed");
const QString kKeyThursday = QStringLiteral("thu");
const QString kKeyFriday = QStringLiteral("fri");
const QString kKeySaturday = QStringLiteral("sat");
const QString kKeySunday = QStringLiteral("sun");
const QString kKeyIntervalHour = QStringLiteral("inth");
const QString kKeyIntervalMinute = QStringLiteral("intm");
const QString kKeyIntervalSecond = QStringLiteral("ints");
const QString kKeyStart = QStringLiteral("startdate");
const QString kKeyEnd = QStringLiteral("enddate");
const QString kKeyScriptFile = QStringLiteral("scriptfile");
const QString kKeyName = QStringLiteral("name");
const QString kKeyDailyStart = QStringLiteral("dailystart");
const QString kKeyDailyEnd = QStringLiteral("dailyend");

// The stored path in the form the program uses; without a settings object (a template read
// while the settings still load) the stored form is the path itself.
QString fromStoredPath(const QString& stored)
{
    // Without a settings instance the stored string is returned unchanged instead of being
    // converted.
    return GlobalSettings::hasInstance() ? GlobalSettings::instance()->fromStoragePath(stored) : stored;
}

} // namespace

// m_setEnd starts equal to the record's default end, so the first change of start compares against
// that end.
ScriptExecutorItem::ScriptExecutorItem(QObject* parent)
    : AbstractDatabaseStorageItem(ST_ScriptExecutorTemplate, parent)
    , m_setEnd(m_data.endDateTime)
{
    // Every change of start runs the end rule, including changes made by setHelperData and by
    // loadFromMap.
    connect(this, &ScriptExecutorItem::startDateTimeChanged, this, &ScriptExecutorItem::endFollowsStart);
}

ScriptExecutorItem::ScriptExecutorItem(const ScriptExecutorItemHelper& data, QObject* parent)
    : ScriptExecutorItem(parent)
{
    setHelperData(data);
}

// Example: with the set end on 10 March, a start of 12 March gives an end of 12 March plus 365
// days. A later start of 1 March is not after 10 March, so the end returns to 10 March. m_setEnd
// itself is never changed here.
void ScriptExecutorItem::endFollowsStart()
{
    // Decided from the end that was set, not from one an earlier start pushed ahead.
    const QDateTime end =
        m_setEnd < m_data.startDateTime ? m_data.startDateTime.addDays(kEndFollowsStartDays) : m_setEnd;
    // An end that is already right emits nothing.
    if (end == m_data.endDateTime)
        return;
    m_data.endDateTime = end;
    emit endDateTimeChanged(m_data.endDateTime);
}

// The new end is not checked against the start here, because the rule runs only when the start
// changes. The value is remembered in m_setEnd, so later moves of the start return the end to it.
bool ScriptExecutorItem::set_endDateTime(const QDateTime& value)
{
    if (m_data.endDateTime == value)
        return false;
    m_data.endDateTime = value;
    m_setEnd = value;
    emit endDateTimeChanged(m_data.endDateTime);
    return true;
}

void ScriptExecutorItem::setHelperData(const ScriptExecutorItemHelper& data)
{
    // Every signal goes out, changed or not, so that bound widgets show the whole record.
    m_data.interval = data.interval;
    emit intervalChanged(m_data.interval);
    m_data.monday = data.monday;
    emit mondayChanged(m_data.monday);
    m_data.tuesday = data.tuesday;
    emit tuesdayChanged(m_data.tuesday);
    m_data.wednesday = data.wednesday;
    emit wednesdayChanged(m_data.wednesday);
    m_data.thursday = data.thursday;
    emit thursdayChanged(m_data.thursday);
    m_data.friday = data.friday;
    emit fridayChanged(m_data.friday);
    m_data.saturday = data.saturday;
    emit saturdayChanged(m_data.saturday);
    m_data.sunday = data.sunday;
    emit sundayChanged(m_data.sunday);
    // The start goes first: the end may follow it for a moment, then takes the copied value.
    m_data.startDateTime = data.startDateTime;
    emit startDateTimeChanged(m_data.startDateTime);
    m_data.endDateTime = data.endDateTime;
    // Remembering the copied end makes later start moves return to it, not to the end held before
    // the copy.
    m_setEnd = data.endDateTime;
    emit endDateTimeChanged(m_data.endDateTime);
    m_data.intervalHour = data.intervalHour;
    emit intervalHourChanged(m_data.intervalHour);
    m_data.intervalMinute = data.intervalMinute;
    emit intervalMinuteChanged(m_data.intervalMinute);
    m_data.intervalSecond = data.intervalSecond;
    emit intervalSecondChanged(m_data.intervalSecond);
    m_data.name = data.name;
    emit nameChanged(m_data.name);
    // The script file emits its signal only when the path differs.
    update_scriptFile(data.scriptFile);
    m_data.dailyStartTime = data.dailyStartTime;
    emit dailyStartTimeChanged(m_data.dailyStartTime);
    m_data.dailyEndTime = data.dailyEndTime;
    emit dailyEndTimeChanged(m_data.dailyEndTime);
}

qint64 ScriptExecutorItem::intervalMs() const
{
    // Example: 1 h 30 min 15 s gives (3600 + 1800 + 15) × 1000 = 5 415 000 ms.
    return (qint64(m_data.intervalHour) * 3600 + qint64(m_data.intervalMinute) * 60 + qint64(m_data.intervalSecond))
           * 1000;
}

void ScriptExecutorItem::loadFromMap(const QVariantMap& map)
{
    // Each reader calls the setter, which signals only a changed value.
    const auto readBool = [this, &map](const QString& key, bool (ScriptExecutorItem::*setter)(const bool&)) {
        if (map.contains(key))
            (this->*setter)(map.value(key).toBool());
    };
    // The value must be present and convert to an int. "abc" sets ok to false, so the field is
    // left as it is.
    const auto readInt = [this, &map](const QString& key, bool (ScriptExecutorItem::*setter)(const int&)) {
        bool ok = false;
        const int value = map.value(key).toInt(&ok);
        if (map.contains(key) && ok)
            (this->*setter)(value);
    };
    // A missing key yields an invalid QDateTime, so the presence check is folded into isValid.
    const auto readDateTime = [this, &map](const QString& key, bool (ScriptExecutorItem::*setter)(const QDateTime&)) {
        const QDateTime value = map.value(key).toDateTime();
        if (value.isValid())
            (this->*setter)(value);
    };
    const auto readTime = [this, &map](const QString& key, bool (ScriptExecutorItem::*setter)(const QTime&)) {
        const QTime value = map.value(key).toTime();
        if (value.isValid())
            (this->*setter)(value);
    };

    readBool(kKeyInterval, &ScriptExecutorItem::set_interval);
    readBool(kKeyMonday, &ScriptExecutorItem::set_monday);
    readBool(kKeyTuesday, &ScriptExecutorItem::set_tuesday);
    readBool(kKeyWednesday, &ScriptExecutorItem::set_wednesday);
    readBool(kKeyThursday, &ScriptExecutorItem::set_thursday);
    readBool(kKeyFriday, &ScriptExecutorItem::set_friday);
    readBool(kKeySaturday, &ScriptExecutorItem::set_saturday);
    readBool(kKeySunday, &ScriptExecutorItem::set_sunday);
    readInt(kKeyIntervalHour, &ScriptExecutorItem::set_intervalHour);
    readInt(kKeyIntervalMinute, &ScriptExecutorItem::set_intervalMinute);
    readInt(kKeyIntervalSecond, &ScriptExecutorItem::set_intervalSecond);
    // The start is read before the end. Setting the start may first push the end with the item's
    // current m_setEnd. The stored end then replaces that value and becomes the remembered end.
    readDateTime(kKeyStart, &ScriptExecutorItem::set_startDateTime);
    readDateTime(kKeyEnd, &ScriptExecutorItem::set_endDateTime);
    // The stored path is turned back into the program's form before the readonly property is
    // updated.
    if (map.contains(kKeyScriptFile))
        update_scriptFile(fromStoredPath(map.value(kKeyScriptFile).toString()));
    // A present but empty name is still applied.
    if (map.contains(kKeyName))
        set_name(map.value(kKeyName).toString());
    readTime(kKeyDailyStart, &ScriptExecutorItem::set_dailyStartTime);
    readTime(kKeyDailyEnd, &ScriptExecutorItem::set_dailyEndTime);
}

QVariantMap ScriptExecutorItem::saveToMap()
{
    QVariantMap map;
    map.insert(kKeyInterval, m_data.interval);
    map.insert(kKeyMonday, m_data.monday);
    map.insert(kKeyTuesday, m_data.tuesday);
    map.insert(kKeyWednesday, m_data.wednesday);
    map.insert(kKeyThursday, m_data.thursday);
    map.insert(kKeyFriday, m_data.friday);
    map.insert(kKeySaturday, m_data.saturday);
    map.insert(kKeySunday, m_data.sunday);
    map.insert(kKeyIntervalHour, m_data.intervalHour);
    map.insert(kKeyIntervalMinute, m_data.intervalMinute);
    map.insert(kKeyIntervalSecond, m_data.intervalSecond);
    map.insert(kKeyStart, m_data.startDateTime);
    map.insert(kKeyEnd, m_data.endDateTime);
    // The script path is written in the settings' storage form, which fromStoredPath reverses on
    // load.
    map.insert(kKeyScriptFile, GlobalSettings::instance()->toStoragePath(m_data.scriptFile));
    map.insert(kKeyName, m_data.name);
    map.insert(kKeyDailyStart, m_data.dailyStartTime);
    map.insert(kKeyDailyEnd, m_data.dailyEndTime);
    return map;
}

// The argument is ignored: a blank item without a parent is returned, with every field at its
// default.
AbstractDatabaseStorageItem* ScriptExecutorItem::createFromMap(const QVariant& /*map*/)
{
    return new ScriptExecutorItem(nullptr);
}

// A schedule item needs no extra setup.
void ScriptExecutorItem::initialize()
{
}

// --- the list of templates ----------------------------------------------------------------

QPointer<ScriptExecutorItemModel> ScriptExecutorItemModel::s_instance;

ScriptExecutorItemModel::ScriptExecutorItemModel(QObject* parent)
    : QQmlObjectListModel<ScriptExecutorItem>(parent, QByteArray(), QByteArray())
{
    // Templates are listed as soon as the model exists, so the database must already be available
    // then.
    loadTemplates();
}

ScriptExecutorItemModel* ScriptExecutorItemModel::instance(QObject* parent)
{
    // The QPointer becomes null once the model is destroyed, so a new one is created. When one
    // exists, parent is ignored.
    if (s_instance.isNull())
        s_instance = new ScriptExecutorItemModel(parent);
    return s_instance;
}

void ScriptExecutorItemModel::loadTemplates()
{
    DatabaseManager* database = DatabaseManager::instance();
    if (!database) {
        qCWarning(lcScriptExecutor) << "No database: no schedule templates are loaded";
        return;
    }
    // The stack item only tells loadItems which kind of item to load, and it is destroyed on
    // return.
    ScriptExecutorItem prototype;
    const QList<AbstractDatabaseStorageItem*> items = database->loadItems(&prototype);
    for (AbstractDatabaseStorageItem* item : items) {
        auto* schedule = qobject_cast<ScriptExecutorItem*>(item);
        // Loaded items that are not schedules are deleted here instead of being listed.
        if (schedule)
            append(schedule);
        else
            delete item;
    }
}

bool ScriptExecutorItemModel::addItem(ScriptExecutorItem* item, QString* error)
{
    if (!item)
        return false;
    DatabaseManager* database = DatabaseManager::instance();
    if (!database || !database->saveItem(item)) {
        // Listed only what is stored: a template that is gone after a restart must not look
        // saved now.
        const QString reason = database ? database->lastWriteError() : tr("No database is open.");
        qCWarning(lcScriptExecutor) << "The schedule template" << item->name() << "is not stored:" << reason;
        if (error)
            *error = reason;
        return false;
    }
    // Saving a template that is already listed updates its row, and the check keeps it from being
    // listed twice.
    if (!contains(item))
        append(item);
    return true;
}

void ScriptExecutorItemModel::removeItem(ScriptExecutorItem* item)
{
    if (!item)
        return;
    // The template leaves the list even when there is no database to delete its row from.
    if (DatabaseManager* database = DatabaseManager::instance())
        database->deleteItem(item);
    remove(item);
}

QVariant ScriptExecutorItemModel::data(const QModelIndex& index, int role) const
{
    if (role == Qt::DisplayRole) {
        ScriptExecutorItem* item = itemAt(index.row());
        // A row with no item shows nothing.
        return item ? QVariant(item->name()) : QVariant();
    }
    return QQmlObjectListModel<ScriptExecutorItem>::data(index, role);
}

// --- sorted view --------------------------------------------------------------------------

SortedScriptExecutorItemModel::SortedScriptExecutorItemModel(QObject* parent)
    : QQmlSortFilterProxyModel<ScriptExecutorItemModel, ScriptExecutorItem>(parent)
{
    // The view starts out ordered by name.
    initSortedView(ST_Name, true);
}

QStringList SortedScriptExecutorItemModel::getNames() const
{
    QStringList names;
    // Only rows that pass the filter are counted, so hidden templates are left out.
    for (int row = 0; row < rowCount(); ++row) {
        if (ScriptExecutorItem* item = get(row))
            names.append(item->name());
    }
    return names;
}

bool SortedScriptExecutorItemModel::filterAcceptsRow(int sourceRow, const QModelIndex& /*sourceParent*/) const
{
    // An empty pattern accepts every template.
    if (m_searchPattern.isEmpty())
        return true;
    ScriptExecutorItem* item = sourceItem(sourceRow);
    return item && item->name().contains(m_searchPattern, Qt::CaseInsensitive);
}

bool SortedScriptExecutorItemModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    ScriptExecutorItem* l = sourceItem(left);
    ScriptExecutorItem* r = sourceItem(right);
    // A row with no item never sorts before another row.
    if (!l || !r)
        return false;
    // Names are ordered by the user's locale, not by code point.
    return QString::localeAwareCompare(l->name(), r->name()) < 0;
}
