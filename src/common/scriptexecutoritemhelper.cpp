#include "common/scriptexecutoritemhelper.h"

#include "common/globalsettings.h"

ScriptExecutorItemHelper::ScriptExecutorItemHelper()
    : startDateTime(QDateTime::currentDateTime())
    , endDateTime(startDateTime.addDays(DefaultDurationDays))
    , dailyStartTime(0, 0, 0, 0)
    , dailyEndTime(23, 59, 59, 0)
{
}

void ScriptExecutorItemHelper::registerMetaType()
{
    qRegisterMetaType<ScriptExecutorItemHelper>("ScriptExecutorItemHelper");
    qRegisterMetaTypeStreamOperators<ScriptExecutorItemHelper>("ScriptExecutorItemHelper");
    // Lets QVariant compare two records field by field (property bindings, change checks).
    if (!QMetaType::hasRegisteredComparators<ScriptExecutorItemHelper>())
        QMetaType::registerEqualsComparator<ScriptExecutorItemHelper>();
}

bool ScriptExecutorItemHelper::operator==(const ScriptExecutorItemHelper& other) const
{
    return interval == other.interval && monday == other.monday && tuesday == other.tuesday
        && wednesday == other.wednesday && thursday == other.thursday && friday == other.friday
        && saturday == other.saturday && sunday == other.sunday
        && startDateTime == other.startDateTime && endDateTime == other.endDateTime
        && intervalHour == other.intervalHour && intervalMinute == other.intervalMinute
        && intervalSecond == other.intervalSecond && scriptFile == other.scriptFile
        && name == other.name && dailyStartTime == other.dailyStartTime
        && dailyEndTime == other.dailyEndTime;
}

QDataStream& operator<<(QDataStream& out, const ScriptExecutorItemHelper& item)
{
    out << ScriptExecutorItemHelper::StreamVersion;
    out << item.interval << item.monday << item.tuesday << item.wednesday << item.thursday
        << item.friday << item.saturday << item.sunday;
    out << item.startDateTime << item.endDateTime;
    out << qint32(item.intervalHour) << qint32(item.intervalMinute) << qint32(item.intervalSecond);
    out << GlobalSettings::instance()->toStoragePath(item.scriptFile);
    out << item.name;
    out << item.dailyStartTime << item.dailyEndTime;
    return out;
}

QDataStream& operator>>(QDataStream& in, ScriptExecutorItemHelper& item)
{
    // Read into a copy: a damaged value must not leave a half-filled schedule behind.
    ScriptExecutorItemHelper read = item;
    qint32 version = 0; // every version so far is read as version 1
    qint32 hour = 0, minute = 0, second = 0;
    in >> version;
    in >> read.interval >> read.monday >> read.tuesday >> read.wednesday >> read.thursday
        >> read.friday >> read.saturday >> read.sunday;
    in >> read.startDateTime >> read.endDateTime;
    in >> hour >> minute >> second;
    in >> read.scriptFile;
    in >> read.name;
    in >> read.dailyStartTime >> read.dailyEndTime;
    if (in.status() != QDataStream::Ok)
        return in;
    read.intervalHour = hour;
    read.intervalMinute = minute;
    read.intervalSecond = second;
    // While the settings load their keys the settings object does not exist yet; asking for it
    // here would start building a second one.
    if (GlobalSettings::hasInstance())
        read.scriptFile = GlobalSettings::instance()->fromStoragePath(read.scriptFile);
    item = read;
    return in;
}
