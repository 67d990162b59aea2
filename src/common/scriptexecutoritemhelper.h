#pragma once

#include <QDataStream>
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QTime>

// One schedule as a plain value: which script runs on which weekdays, between which
// date-times, inside which daily window, once or repeatedly. The settings keep the schedule
// last edited as one such record, in the stream form below.
class ScriptExecutorItemHelper
{
public:
    // The stream form's version number, written first.
    static constexpr qint32 StreamVersion = 1;
    // A new schedule ends this many days after it starts.
    static constexpr int DefaultDurationDays = 30;

    ScriptExecutorItemHelper();

    // Registers the type as "ScriptExecutorItemHelper" with its stream operators, so that it
    // travels in a QVariant and QSettings can store it. Safe to call more than once.
    static void registerMetaType();

    bool operator==(const ScriptExecutorItemHelper& other) const;
    bool operator!=(const ScriptExecutorItemHelper& other) const { return !(*this == other); }

    QString name;
    bool interval = false;
    bool monday = true;
    bool tuesday = true;
    bool wednesday = true;
    bool thursday = true;
    bool friday = true;
    bool saturday = true;
    bool sunday = true;
    QDateTime startDateTime;
    QDateTime endDateTime;
    int intervalHour = 0;
    int intervalMinute = 5;
    int intervalSecond = 0;
    QString scriptFile;
    QTime dailyStartTime;
    QTime dailyEndTime;
};

Q_DECLARE_METATYPE(ScriptExecutorItemHelper)

// Stream form, version 1: version, interval, the seven weekday flags, start, end, the three
// interval parts, script file (in its stored form), name, daily start, daily end. Each value is
// encoded at the version of the stream handed in; callers that fix the bytes set the version.
QDataStream& operator<<(QDataStream& out, const ScriptExecutorItemHelper& item);
// Reads the same form. A short or damaged stream leaves the record unchanged.
QDataStream& operator>>(QDataStream& in, ScriptExecutorItemHelper& item);
