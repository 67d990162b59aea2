#pragma once

// A schedule record with every field away from its default, for the tests of the record, its
// stored forms and the schedule item built on it. The name holds "%1", which must stay text.

#include "common/scriptexecutoritemhelper.h"

inline ScriptExecutorItemHelper sampleRecord()
{
    ScriptExecutorItemHelper r;
    r.name = "Morning %1 run";
    r.interval = true;
    r.monday = false;
    r.wednesday = false;
    r.sunday = false;
    r.startDateTime = QDateTime(QDate(2024, 3, 1), QTime(6, 30, 15, 250));
    r.endDateTime = QDateTime(QDate(2024, 9, 30), QTime(22, 0));
    r.intervalHour = 2;
    r.intervalMinute = 0;
    r.intervalSecond = 45;
    r.scriptFile = "/scripts/timelapse.cjs";
    r.dailyStartTime = QTime(5, 0, 0, 125);
    r.dailyEndTime = QTime(21, 15);
    return r;
}
