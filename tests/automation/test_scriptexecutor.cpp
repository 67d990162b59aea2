// The scheduled script executor: its planning with an injected clock (the timer is fired by
// hand, nothing waits for real time), the refused schedules and their log, runs through a
// real script processor, stopping, syntax errors, long waits and clock changes. Runs in the
// Europe/Berlin time zone (see CMakeLists.txt) for the daylight-saving cases.

#include "kxtest.h"
#include "scriptthreadgate.h"

#include "automation/scriptexecutor.h"
#include "automation/scriptexecutoritem.h"

#include <QTemporaryDir>

#include <memory>

namespace {

// Moments are built in local time; the test runs in Europe/Berlin, which initTestCase checks
// through the UTC offsets.
QDateTime at(int year, int month, int day, int hour, int minute = 0, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::LocalTime);
}

// 2024-06-03 is a Monday.
QDateTime june(int day, int hour, int minute = 0)
{
    // June 3 is a Monday, so June 7 is a Friday, June 9 a Sunday and June 10 the next Monday.
    return at(2024, 6, day, hour, minute);
}

// The executor logs this text first on every start, before any run or any reason for refusing.
const QString kStarted = QStringLiteral("\nStarted.");

// An executor on a clock the test sets, with its log and states recorded.
struct Run
{
    // The executor's clock returns this value. Tests move it by hand before each fire(), so no
    // real time passes between plans.
    QDateTime now;
    ScriptExecutorItem item;
    // The executor is declared after the item, so it is destroyed first and never outlives the
    // schedule it was started with.
    ScriptExecutor executor;
    // Every piece of log output is appended as it comes. Each piece begins with "\n", so counting
    // a line's text counts its occurrences.
    QString log;
    QList<ScriptExecutor::ExecutorState> states;

    Run()
    {
        executor.setClock([this] { return now; });
        QObject::connect(&executor, &ScriptExecutor::newLogOutput, [this](const QString& text) { log += text; });
        QObject::connect(&executor, &ScriptExecutor::stateChanged,
                         [this](ScriptExecutor::ExecutorState state) { states.append(state); });
    }

    // What the timer does when it fires.
    void fire() { QVERIFY(QMetaObject::invokeMethod(&executor, "onTimeout")); }

    // A run is counted by its "Running script..." line, and a completed run by its "Script
    // finished." line.
    int runs() const { return log.count(QStringLiteral("\nRunning script...")); }
    int finishedRuns() const { return log.count(QStringLiteral("\nScript finished.")); }

    // Waits until the run in progress has been reported as ended and handled: a next run is
    // planned or the executor has stopped.
    bool waitForEndOfRun(int finished)
    {
        // qWaitFor runs the event loop for up to 30 s. A finished line alone is not enough: the
        // processor must be idle, and the executor must have planned the next run or stopped, so
        // the end of the run has been handled.
        return QTest::qWaitFor(
            [&] {
                return finishedRuns() >= finished && executor.processor()
                       && executor.processor()->scriptState() == ScriptProcessor::ST_Idle
                       && (executor.nextRun().isValid() || executor.state() == ScriptExecutor::ES_Stopped);
            },
            30000);
    }
};

} // namespace

class TestScriptExecutor : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_script;

    // An empty path means the file could not be opened or was not written in full. An empty text
    // writes 0 of 0 bytes and still returns the path, which the empty-file case needs.
    QString writeScript(const QString& name, const QByteArray& text)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            return QString();
        return path;
    }

    // A schedule over the whole of June 2024, every day, all day, once.
    void prepare(Run& run)
    {
        run.item.set_startDateTime(june(1, 0));
        run.item.set_endDateTime(at(2024, 7, 1, 0));
        run.item.update_scriptFile(m_script);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The script logs one line, "hello", so each run adds "\nhello" between its running and
        // finished lines.
        m_script = writeScript("hello.cjs", "logMessage(\"hello\");");
        QVERIFY(!m_script.isEmpty());
        // The daylight-saving cases need a zone with changes; CTest sets it.
        QCOMPARE(at(2024, 1, 15, 12).offsetFromUtc(), 3600);
        QCOMPARE(at(2024, 7, 15, 12).offsetFromUtc(), 7200);
    }

    void planning_data()
    {
        QTest::addColumn<QDateTime>("now");
        // Each character stands for one day, Monday at index 0 to Sunday at index 6. Only '1'
        // enables a day.
        QTest::addColumn<QString>("days"); // Monday first, "1" allowed
        QTest::addColumn<QTime>("dailyStart");
        QTest::addColumn<QTime>("dailyEnd");
        QTest::addColumn<QDateTime>("start");
        QTest::addColumn<QDateTime>("end");
        QTest::addColumn<QDateTime>("expected"); // invalid: stops without a message

        const QTime midnight(0, 0);
        const QTime lastSecond(23, 59, 59);
        const QTime eight(8, 0);
        const QTime six(18, 0);
        const QDateTime past = june(1, 0);
        const QDateTime later = at(2024, 7, 1, 0);
        // Now is inside the whole-day window and inside the schedule, so the run is planned for
        // the current moment.
        QTest::newRow("every day, started: at once")
            << june(3, 10) << "1111111" << midnight << lastSecond << past << later << june(3, 10);
        // Monday June 3 at 10:00 with only Sundays allowed gives Sunday June 9 at the window
        // start, 08:00.
        QTest::newRow("only Sunday, Monday 10:00") << june(3, 10) << "0000001" << eight << six << past << later << june(9, 8);
        // 19:00 is after the 18:00 window end, so the next window opens the next day at 08:00.
        QTest::newRow("after the window") << june(3, 19) << "1111111" << eight << six << past << later << june(4, 8);
        QTest::newRow("before the window") << june(3, 6) << "1111111" << eight << six << past << later << june(3, 8);
        // Friday June 7 at 19:00 with weekdays only skips Saturday and Sunday to Monday June 10 at
        // 08:00.
        QTest::newRow("Friday evening, weekdays only")
            << june(7, 19) << "1111100" << eight << six << past << later << june(10, 8);
        // A schedule start inside the window is used as the moment itself.
        QTest::newRow("start ahead") << june(3, 10) << "1111111" << eight << six << june(5, 12) << later << june(5, 12);
        // A schedule start at 06:00 is before the window, so the run moves to 08:00 that day.
        QTest::newRow("start ahead before the window")
            << june(3, 10) << "1111111" << eight << six << june(5, 6) << later << june(5, 8);
        // The planned moment is kept exactly even 40 days ahead; only the wait for it is cut into
        // steps.
        QTest::newRow("start 40 days ahead")
            << june(3, 10) << "1111111" << midnight << lastSecond << june(3, 12).addDays(40)
            << june(3, 12).addDays(60) << june(3, 12).addDays(40);
        // The next window at June 4 08:00 lies after the 07:00 end, so the executor stops with no
        // message beyond "Started.".
        QTest::newRow("end before the next window")
            << june(3, 19) << "1111111" << eight << six << past << june(4, 7) << QDateTime();
        // An end equal to the planned moment also stops the executor, so the end itself is
        // excluded.
        QTest::newRow("end at the planned moment")
            << june(3, 19) << "1111111" << eight << six << past << june(4, 8) << QDateTime();
        // 02:30 does not exist on 2024-03-31 (02:00 becomes 03:00): the moment after the gap.
        QTest::newRow("window start skipped by the spring change")
            << at(2024, 3, 30, 19) << "1111111" << QTime(2, 30) << QTime(5, 0) << at(2024, 3, 1, 0)
            << at(2024, 4, 30, 0) << QDateTime::fromMSecsSinceEpoch(at(2024, 3, 31, 1, 30).toMSecsSinceEpoch() + 3600000);
    }

    void planning()
    {
        QFETCH(QDateTime, now);
        QFETCH(QString, days);
        QFETCH(QTime, dailyStart);
        QFETCH(QTime, dailyEnd);
        QFETCH(QDateTime, start);
        QFETCH(QDateTime, end);
        QFETCH(QDateTime, expected);

        Run run;
        run.now = now;
        run.item.set_startDateTime(start);
        run.item.set_endDateTime(end);
        run.item.set_monday(days[0] == '1');
        run.item.set_tuesday(days[1] == '1');
        run.item.set_wednesday(days[2] == '1');
        run.item.set_thursday(days[3] == '1');
        run.item.set_friday(days[4] == '1');
        run.item.set_saturday(days[5] == '1');
        run.item.set_sunday(days[6] == '1');
        run.item.set_dailyStartTime(dailyStart);
        run.item.set_dailyEndTime(dailyEnd);
        run.item.update_scriptFile(m_script);
        // Start plans synchronously: the log, state and next moment are checked without waiting.
        run.executor.start(&run.item);

        QCOMPARE(run.log, kStarted);
        if (!expected.isValid()) {
            QCOMPARE(run.executor.state(), ScriptExecutor::ES_Stopped);
            QVERIFY(!run.executor.isWaiting());
            QVERIFY(!run.executor.nextRun().isValid());
            return;
        }
        QCOMPARE(run.executor.state(), ScriptExecutor::ES_Running);
        QCOMPARE(run.executor.nextRun(), expected);
        QVERIFY(run.executor.nextRun().isValid());
        QVERIFY(run.executor.isWaiting());
        const qint64 wait = now.msecsTo(expected);
        // The timer waits for the time left until the moment, but at most kMaxWaitStepMs per step.
        QCOMPARE(qint64(run.executor.waitStepMs()), qMin<qint64>(wait, ScriptExecutor::kMaxWaitStepMs));
        run.executor.stop();
    }

    void onceRunLog()
    {
        Run run;
        prepare(run);
        run.now = june(3, 10);
        run.executor.start(&run.item);
        // The moment has already come, so the wait is 0. The real timer then fires inside QTRY's
        // event loop.
        QCOMPARE(run.executor.waitStepMs(), 0);
        // The timer fires by itself.
        QTRY_COMPARE_WITH_TIMEOUT(run.executor.state(), ScriptExecutor::ES_Stopped, 30000);
        QCOMPARE(run.log, QString("\nStarted.\nRunning script...\nhello\nScript finished."));
        // Only two states are seen: running at start and stopped after the single run. The run
        // itself changes no state.
        QCOMPARE(run.states, (QList<ScriptExecutor::ExecutorState>{ScriptExecutor::ES_Running, ScriptExecutor::ES_Stopped}));
        QVERIFY(!run.executor.isWaiting());
    }

    void intervalPlanning_data()
    {
        QTest::addColumn<QDateTime>("runStart");
        QTest::addColumn<QDateTime>("runEnd");
        QTest::addColumn<int>("minutes");
        QTest::addColumn<QTime>("dailyEnd");
        QTest::addColumn<QDateTime>("end");
        QTest::addColumn<QDateTime>("expected"); // invalid: stops without a message

        const QTime lastSecond(23, 59, 59);
        const QDateTime later = at(2024, 7, 1, 0);
        // The interval counts from the end of a run: 10:03 plus 5 minutes gives 10:08.
        QTest::newRow("inside the window") << june(3, 10) << june(3, 10, 3) << 5 << lastSecond << later << june(3, 10, 8);
        // 10:08 is past the 10:05 daily end, so the next run is the next day at the window start,
        // which is 00:00 with the start time left as prepared.
        QTest::newRow("past the daily end") << june(3, 10) << june(3, 10, 3) << 5 << QTime(10, 5) << later << june(4, 0);
        // The next moment, 10:08, equals the end date, so nothing more is planned.
        QTest::newRow("at the end date") << june(3, 10) << june(3, 10, 3) << 5 << lastSecond << june(3, 10, 8) << QDateTime();
        // The end, 10:06, passed while the run went on until 10:07, so the executor stops after
        // the run.
        QTest::newRow("end date passed during the run")
            << june(3, 10) << june(3, 10, 7) << 5 << lastSecond << june(3, 10, 6) << QDateTime();
        // 596 h 31 min is 2,147,460,000 ms, which still fits a signed 32-bit count.
        QTest::newRow("longest interval") << june(3, 10) << june(3, 10, 3) << (596 * 60 + 31) << lastSecond << later
                                          << june(3, 10, 3).addSecs(596 * 3600 + 31 * 60);
        // One real hour after 01:30 CET is 03:30 CEST, on the wall clock two hours later.
        QTest::newRow("across the spring change")
            << at(2024, 3, 31, 1) << at(2024, 3, 31, 1, 30) << 60 << lastSecond << at(2024, 4, 30, 0)
            << at(2024, 3, 31, 3, 30);
        // 02:30 comes twice on 2024-10-27: one real hour after the first (CEST) is the second (CET).
        const QDateTime firstHalfPastTwo = QDateTime(QDate(2024, 10, 27), QTime(0, 30), Qt::UTC).toLocalTime();
        // The run starts at 02:00 CEST and ends at the first 02:30. Sixty minutes later is 01:30
        // UTC, the second 02:30.
        QTest::newRow("across the autumn change")
            << firstHalfPastTwo.addSecs(-1800) << firstHalfPastTwo << 60 << lastSecond << at(2024, 11, 30, 0)
            << QDateTime(QDate(2024, 10, 27), QTime(1, 30), Qt::UTC).toLocalTime();
    }

    void intervalPlanning()
    {
        QFETCH(QDateTime, runStart);
        QFETCH(QDateTime, runEnd);
        QFETCH(int, minutes);
        QFETCH(QTime, dailyEnd);
        QFETCH(QDateTime, end);
        QFETCH(QDateTime, expected);

        Run run;
        prepare(run);
        // The schedule starts a day early, so runStart is inside it and is planned at once, as the
        // next check requires.
        run.item.set_startDateTime(runStart.addDays(-1));
        run.item.set_endDateTime(end);
        run.item.set_interval(true);
        run.item.set_intervalHour(minutes / 60);
        run.item.set_intervalMinute(minutes % 60);
        run.item.set_intervalSecond(0);
        run.item.set_dailyEndTime(dailyEnd);
        run.now = runStart;
        run.executor.start(&run.item);
        QCOMPARE(run.executor.nextRun(), runStart);
        // While a run is in progress, no next moment is planned.
        run.fire();
        QCOMPARE(run.runs(), 1);
        QVERIFY(!run.executor.nextRun().isValid());
        // The run ends at runEnd; the next one is planned from there.
        run.now = runEnd;
        QVERIFY(run.waitForEndOfRun(1));

        if (!expected.isValid()) {
            QCOMPARE(run.executor.state(), ScriptExecutor::ES_Stopped);
            QVERIFY(run.log.endsWith("\nhello\nScript finished."));
            QVERIFY(!run.executor.isWaiting());
            return;
        }
        QCOMPARE(run.executor.state(), ScriptExecutor::ES_Running);
        QCOMPARE(run.executor.nextRun(), expected);
        // Two QDateTimes are equal when they mark the same instant, so the wall-clock time is
        // checked as well. Across the changes this pins 03:30 and the second 02:30.
        QCOMPARE(run.executor.nextRun().time(), expected.time());
        // The wait is measured from the end of the run, where the clock stands now.
        QCOMPARE(qint64(run.executor.waitStepMs()), qMin<qint64>(runEnd.msecsTo(expected), ScriptExecutor::kMaxWaitStepMs));

        // The next run happens when its moment has come, and adds its own lines.
        run.now = expected;
        run.fire();
        QVERIFY(run.waitForEndOfRun(2));
        QCOMPARE(run.runs(), 2);
        // The second run's lines follow the first run's end directly, with nothing logged between
        // them.
        QVERIFY(run.log.endsWith("\nScript finished.\nRunning script...\nhello\nScript finished."));
        run.executor.stop();
        QCOMPARE(run.executor.state(), ScriptExecutor::ES_Stopped);
    }

    void refusedStart_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        // An equal window and a reversed window are refused with the same message.
        const QString window = "The daily end time must be greater than the daily start time.";
        QTest::newRow("window end equals start") << "window-equal" << window;
        QTest::newRow("window end before start") << "window-reversed" << window;
        QTest::newRow("interval of 0 s") << "interval-zero" << "The interval must be greater than 0 seconds.";
        // 596 h 31 min 23 s is 2,147,483,000 ms and still fits in 2,147,483,647. One more second,
        // as set below, does not.
        QTest::newRow("interval beyond 32 bits")
            << "interval-overflow" << "The interval must not be longer than 596 hours, 31 minutes and 23 seconds.";
        QTest::newRow("no weekday") << "no-weekday" << "At least one weekday must be selected.";
        QTest::newRow("damaged start date") << "invalid-start" << "The start and the stop date must be valid dates.";
        QTest::newRow("missing file") << "missing-file" << "Could not read script file '%1'.";
        QTest::newRow("empty file") << "empty-file" << "Could not read script file '%1'.";
    }

    void refusedStart()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        Run run;
        prepare(run);
        run.now = june(3, 10);
        if (change == "window-equal") {
            run.item.set_dailyStartTime(QTime(8, 0));
            run.item.set_dailyEndTime(QTime(8, 0));
        } else if (change == "window-reversed") {
            run.item.set_dailyStartTime(QTime(18, 0));
            run.item.set_dailyEndTime(QTime(8, 0));
        } else if (change == "interval-zero") {
            run.item.set_interval(true);
            run.item.set_intervalMinute(0);
        } else if (change == "interval-overflow") {
            run.item.set_interval(true);
            run.item.set_intervalHour(596);
            run.item.set_intervalMinute(31);
            run.item.set_intervalSecond(24);
        } else if (change == "no-weekday") {
            // setProperty returns true only for a declared property, so a misspelt day name fails
            // here rather than adding a dynamic property.
            for (const char* day : {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"})
                QVERIFY(run.item.setProperty(day, false));
        } else if (change == "invalid-start") {
            // A template's stored map skips it, but a damaged record in the settings has it.
            run.item.loadFromMap({{"startdate", QDateTime()}});
            // loadFromMap ignores an invalid start and keeps the one from prepare, so the damaged
            // value has to be set through the helper data.
            QCOMPARE(run.item.startDateTime(), june(1, 0));
            ScriptExecutorItemHelper damaged = run.item.helperData();
            damaged.startDateTime = QDateTime();
            run.item.setHelperData(damaged);
        } else if (change == "missing-file") {
            run.item.update_scriptFile(m_dir.filePath("missing.cjs"));
        } else if (change == "empty-file") {
            run.item.update_scriptFile(writeScript("empty.cjs", QByteArray()));
        }
        // The file messages name the path actually set on the item.
        if (message.contains("%1"))
            message = message.arg(run.item.scriptFile());

        run.executor.start(&run.item);
        // The reason follows "Started." directly.
        QCOMPARE(run.log, kStarted + message);
        QCOMPARE(run.states, (QList<ScriptExecutor::ExecutorState>{ScriptExecutor::ES_Running, ScriptExecutor::ES_Stopped}));
        QVERIFY(!run.executor.isWaiting());
        // A refused start never creates a script processor.
        QVERIFY(!run.executor.processor());
    }

    void endIsCorrectedOnStart()
    {
        // An end before the start moves to start + 1 day; the schedule signals it.
        Run run;
        prepare(run);
        run.now = june(3, 10);
        run.item.set_startDateTime(june(10, 9));
        run.item.set_endDateTime(june(8, 9));
        QSignalSpy ends(&run.item, &ScriptExecutorItem::endDateTimeChanged);
        run.executor.start(&run.item);
        // The start is June 10 09:00 and the end June 8, so the end becomes June 11 09:00. The
        // change is signalled once.
        QCOMPARE(run.item.endDateTime(), june(11, 9));
        QCOMPARE(ends.count(), 1);
        QCOMPARE(run.executor.nextRun(), june(10, 9));
        run.executor.stop();

        // When that end has passed as well, it becomes now + 10 days.
        Run late;
        prepare(late);
        // At June 20 10:00 the start, June 5, has passed, and start plus one day, June 6, has
        // passed too. The end becomes June 30 10:00, and the run is due now.
        late.now = june(20, 10);
        late.item.set_startDateTime(june(5, 9));
        late.item.set_endDateTime(june(3, 9));
        late.executor.start(&late.item);
        QCOMPARE(late.item.endDateTime(), june(30, 10));
        QCOMPARE(late.executor.nextRun(), june(20, 10));
        late.executor.stop();
    }

    void longWaitIsCarriedOutInSteps()
    {
        Run run;
        prepare(run);
        run.now = june(3, 10);
        // 40 days is about 3.46 billion ms, more than a 32-bit millisecond timer holds.
        const QDateTime first = june(3, 12).addDays(40); // beyond the timer's 32-bit range
        run.item.set_startDateTime(first);
        run.item.set_endDateTime(first.addDays(10));
        run.executor.start(&run.item);
        QCOMPARE(run.executor.nextRun(), first);
        QCOMPARE(run.executor.waitStepMs(), ScriptExecutor::kMaxWaitStepMs);

        // Each step ends early and waits again; nothing runs before the moment.
        run.now = run.now.addMSecs(ScriptExecutor::kMaxWaitStepMs);
        // The clock reaches only the end of the first step, so the timer just waits again and the
        // moment stays the same.
        run.fire();
        QCOMPARE(run.runs(), 0);
        QVERIFY(run.executor.isWaiting());
        QCOMPARE(run.executor.nextRun(), first);
        run.now = first.addSecs(-30);
        run.fire();
        QCOMPARE(run.runs(), 0);
        // Once the time left is shorter than a step, the wait is exactly that time: 30 s.
        QCOMPARE(run.executor.waitStepMs(), 30000);

        run.now = first;
        run.fire();
        // The fire at the moment itself starts the single run.
        QCOMPARE(run.runs(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(run.executor.state(), ScriptExecutor::ES_Stopped, 30000);
        QCOMPARE(run.finishedRuns(), 1);
    }

    void clockChanges_data()
    {
        QTest::addColumn<QDateTime>("clockAtTimer"); // what the wall clock reads when the timer fires
        QTest::addColumn<QDateTime>("expectedNext"); // planned moment afterwards; invalid: ran or stopped
        QTest::addColumn<int>("runs");
        QTest::addColumn<bool>("stopped");
        // Planned for 17:55 with the window ending 18:00 and the schedule ending 2024-06-10.
        QTest::newRow("on time") << june(3, 17, 55) << QDateTime() << 1 << false;
        // The clock was set back, so the timer fires an hour early and the executor waits until
        // 17:55 again.
        QTest::newRow("set back an hour: waits for 17:55") << june(3, 16, 55) << june(3, 17, 55) << 0 << false;
        // 17:59 is past 17:55 but still before the 18:00 window end, so the run takes place late
        // rather than being skipped.
        QTest::newRow("moved ahead inside the window: runs, not skipped") << june(3, 17, 59) << QDateTime() << 1 << false;
        // 19:00 is past the window, so the run moves to the next day at 08:00.
        QTest::newRow("moved ahead past the window: next window") << june(3, 19) << june(4, 8) << 0 << false;
        // June 11 is past the June 10 end, so the executor stops without running or logging
        // anything more.
        QTest::newRow("moved ahead past the end: stops") << june(11, 9) << QDateTime() << 0 << true;
    }

    void clockChanges()
    {
        QFETCH(QDateTime, clockAtTimer);
        QFETCH(QDateTime, expectedNext);
        QFETCH(int, runs);
        QFETCH(bool, stopped);

        Run run;
        prepare(run);
        run.item.set_dailyStartTime(QTime(8, 0));
        run.item.set_dailyEndTime(QTime(18, 0));
        run.item.set_endDateTime(june(10, 0));
        // The schedule starts at 17:55 and the clock reads 17:00, so the first moment is 17:55 of
        // the same day.
        run.item.set_startDateTime(june(3, 17, 55));
        run.now = june(3, 17);
        run.executor.start(&run.item);
        QCOMPARE(run.executor.nextRun(), june(3, 17, 55));

        run.now = clockAtTimer;
        run.fire();
        QCOMPARE(run.runs(), runs);
        // When the run took place, it followed "Started." directly, with no other message between
        // them.
        QCOMPARE(run.log.contains("\nStarted.\nRunning script..."), runs == 1);
        if (stopped) {
            QCOMPARE(run.executor.state(), ScriptExecutor::ES_Stopped);
            QCOMPARE(run.log, kStarted);
            return;
        }
        QCOMPARE(run.executor.state(), ScriptExecutor::ES_Running);
        if (expectedNext.isValid()) {
            QCOMPARE(run.executor.nextRun(), expectedNext);
            QVERIFY(run.executor.isWaiting());
            // And the run happens once, when the wall clock reaches the moment.
            run.now = expectedNext;
            run.fire();
            QCOMPARE(run.runs(), 1);
        }
        // The schedule runs once, so after its single run the executor stops by itself.
        QTRY_COMPARE_WITH_TIMEOUT(run.executor.state(), ScriptExecutor::ES_Stopped, 30000);
        QCOMPARE(run.runs(), 1);
    }

    void stopDuringARunningScript()
    {
        Run run;
        prepare(run);
        // The script would hold the run for 60 s. The interval mode means that without the stop,
        // another run would be planned after it.
        run.item.update_scriptFile(writeScript("long.cjs", "waitMilliseconds(60000);\nlogMessage(\"not reached\");"));
        run.item.set_interval(true);
        run.now = june(3, 10);
        run.executor.start(&run.item);
        run.fire();
        QVERIFY(run.executor.processor());
        // fire() starts the script before returning, so the processor is already running.
        QCOMPARE(run.executor.processor()->scriptState(), ScriptProcessor::ST_Running);

        run.executor.stop();
        // Running until the processor reports the end of the script.
        QCOMPARE(run.executor.state(), ScriptExecutor::ES_Running);
        QVERIFY(!run.executor.isWaiting());
        QTRY_COMPARE_WITH_TIMEOUT(run.executor.state(), ScriptExecutor::ES_Stopped, 30000);
        // The script was ended inside its wait, so its last line never ran.
        QVERIFY(!run.log.contains("not reached"));
        QVERIFY(run.log.endsWith("\nScript finished."));
        QVERIFY(!run.executor.nextRun().isValid());
        QVERIFY(!run.executor.isWaiting());
        QCOMPARE(run.runs(), 1);
        QCOMPARE(run.states, (QList<ScriptExecutor::ExecutorState>{ScriptExecutor::ES_Running, ScriptExecutor::ES_Stopped}));

        // A stop while nothing runs ends at once.
        Run waiting;
        prepare(waiting);
        waiting.now = june(3, 10);
        // The start is the next day, so the executor is only waiting, and the stop takes effect at
        // once.
        waiting.item.set_startDateTime(june(4, 10));
        waiting.executor.start(&waiting.item);
        QVERIFY(waiting.executor.isWaiting());
        waiting.executor.stop();
        QCOMPARE(waiting.executor.state(), ScriptExecutor::ES_Stopped);
        QVERIFY(!waiting.executor.isWaiting());
    }

    void syntaxErrorEndsTheRun_data()
    {
        QTest::addColumn<bool>("interval");
        QTest::newRow("once") << false;
        QTest::newRow("interval") << true;
    }

    void syntaxErrorEndsTheRun()
    {
        QFETCH(bool, interval);
        Run run;
        prepare(run);
        run.item.update_scriptFile(writeScript("broken.cjs", "logMessage(\"a\");\nvar x = ;"));
        run.item.set_interval(interval);
        run.now = june(3, 10);
        run.executor.start(&run.item);
        run.fire();
        // The text is read once at the start: every further run would fail alike, so the
        // execution ends in both modes.
        QCOMPARE(run.executor.state(), ScriptExecutor::ES_Stopped);
        QVERIFY(!run.executor.isWaiting());
        QVERIFY2(run.log.startsWith("\nStarted.\nRunning script...\nSyntax error in line 2: "), qPrintable(run.log));
        QVERIFY(run.log.endsWith("\nThe script was not run: the execution stops."));
        // Four pieces of output: "Started.", "Running script...", the syntax error and the final
        // notice. The error text itself holds no line break.
        QCOMPARE(run.log.count('\n'), 4);
    }

    void scheduleDeletedWhileWaiting()
    {
        ScriptExecutor executor;
        executor.setClock([] { return june(3, 10); });
        // The item is created on the heap so it can be deleted while the executor waits for its
        // moment.
        auto* item = new ScriptExecutorItem;
        item->set_startDateTime(june(4, 10));
        item->set_endDateTime(june(20, 10));
        item->update_scriptFile(m_script);
        executor.start(item);
        QVERIFY(executor.isWaiting());
        delete item;
        // The timer's call after the deletion finds no schedule: the executor stops without
        // creating a processor.
        QVERIFY(QMetaObject::invokeMethod(&executor, "onTimeout"));
        QCOMPARE(executor.state(), ScriptExecutor::ES_Stopped);
        QVERIFY(!executor.isWaiting());
        QVERIFY(!executor.processor());
    }

    void destroyedWhileRunning_data()
    {
        QTest::addColumn<bool>("held");
        QTest::newRow("waiting in a native") << false;
        QTest::newRow("held where no stop reaches it") << true;
    }

    void destroyedWhileRunning()
    {
        // The executor's end stops the script without waiting for its thread: one held where
        // no stop reaches it (inside one long built-in call) leaves the end returning at once,
        // and the processor goes once the thread has left the call.
        QFETCH(bool, held);
        // Only the held case uses the gate. It waits until the script thread is inside the call
        // and keeps it there until open().
        std::unique_ptr<ScriptThreadGate> gate(held ? new ScriptThreadGate : nullptr);
        // Run is created on the heap so it can be deleted while its script runs.
        auto* run = new Run;
        prepare(*run);
        run->item.update_scriptFile(writeScript("long2.cjs", "waitMilliseconds(60000);"));
        run->now = june(3, 10);
        run->executor.start(&run->item);
        run->fire();
        // The QPointer becomes null once the processor object is destroyed, which shows when it
        // has gone.
        QPointer<ScriptProcessor> processor = run->executor.processor();
        QVERIFY(processor);
        if (gate)
            QVERIFY(gate->waitUntilHeld());
        delete run;
        if (gate) {
            // The thread is still inside the call after the executor has gone, and the processor
            // still exists.
            QCOMPARE(gate->held(), 1);
            QVERIFY(processor);
            gate->open();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!processor, 30000);
        // Once the processor has gone, no script thread is left running.
        QCOMPARE(ScriptProcessor::runningScriptThreads(), 0);
    }
};

KX_TEST_MAIN(TestScriptExecutor)
#include "test_scriptexecutor.moc"
