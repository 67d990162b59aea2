// The script processor: hand-over and syntax check, runs and their results, the engine's
// globals, cancellation inside waits and busy loops, deletion while a script runs, and a long
// series of GUI round trips. These tests also run under ThreadSanitizer.

#include "scriptthreadgate.h"
#include "scripttestcamera.h"
#include "scripttestsupport.h"

#include "cameras/cameralistmodel.h"
#include "cameras/virtual/virtualcamera.h"
#include "scripting/scriptwatchdog.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QScopeGuard>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <limits>
#include <memory>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <vector>

// One step of the memory bound's rows (growthWhileTheScriptWaitsInACameraCallIsNotItsOwn).
struct MemoryStep
{
    enum Kind {
        HeldCalls, // wait until the camera "held" holds `value` calls
        Readings,  // wait until the watchdog has read the memory `value` more times
        Memory,    // the process memory becomes `value` MB
        Release,   // the oldest held call is answered ok
        Pause,     // the watchdog's next reading waits, its marks before it taken, until Resume
        Resume,
        Logged,    // the script has logged `text`
        Running,   // the script has not been stopped
        Second,    // the second script (the row's `waiting`) starts now
    };
    MemoryStep() = default;
    MemoryStep(Kind kind, int value, const QString& text = QString())
        : kind(kind)
        , value(value)
        , text(text)
    {
    }
    Kind kind = Running;
    int value = 0;
    QString text;
};
Q_DECLARE_METATYPE(QVector<MemoryStep>)

// The memory as the test gives it: readings of the watchdog are counted and can be held at
// the point where the watchdog has marked where the scripts are, so that a test decides
// what happens between two readings. A run's own reading at its start passes at once.
class MemoryProbe
{
public:
    static void reset(qint64 bytes)
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().memory = bytes;
        state().readings = 0;
        state().pauseNext = false;
    }
    static void set(qint64 bytes)
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().memory = bytes;
    }
    static int readings()
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        return state().readings;
    }
    // Holds the next reading; true once the watchdog waits in it.
    static bool pause()
    {
        std::unique_lock<std::mutex> lock(state().mutex);
        state().pauseNext = true;
        return state().changed.wait_for(lock, std::chrono::milliseconds(10000), [] { return state().paused; });
    }
    static void resume()
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().pauseNext = false;
        state().changed.notify_all();
    }
    static qint64 read()
    {
        std::unique_lock<std::mutex> lock(state().mutex);
        if (qobject_cast<ScriptProcessor*>(QThread::currentThread()))
            return state().memory;
        if (state().pauseNext) {
            state().paused = true;
            state().changed.notify_all();
            state().changed.wait_for(lock, std::chrono::milliseconds(30000), [] { return !state().pauseNext; });
            state().paused = false;
        }
        ++state().readings;
        return state().memory;
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        qint64 memory = 0;
        int readings = 0;
        bool pauseNext = false;
        bool paused = false;
    };
    static State& state()
    {
        static State s;
        return s;
    }
};

class TestScriptProcessor : public QObject
{
    Q_OBJECT

private:
    // A camera in the camera list for the duration of one test.
    template <class Camera>
    Camera* listed(Camera* camera)
    {
        CameraListModel::instance()->addCamera(camera);
        m_cameras.append(camera);
        return camera;
    }
    QList<QPointer<AbstractCamera>> m_cameras;

    // Waits, bounded, without running this thread's events (so that the GUI side takes none of
    // the log lines), until the script thread waits for their delivery.
    static void untilScriptWaitsForLogDelivery(ScriptProcessor& processor)
    {
        QElapsedTimer clock;
        clock.start();
        while (!processor.waitsForLogDelivery() && clock.elapsed() < 30000)
            QThread::yieldCurrentThread();
    }

private slots:
    void cleanup()
    {
        for (const QPointer<AbstractCamera>& camera : qAsConst(m_cameras))
            delete camera.data();
        m_cameras.clear();
    }

    void syntaxErrorIsRefusedWithTwoLogLines()
    {
        ScriptProcessor processor;
        ScriptRecorder recorder(&processor);
        QVERIFY(!processor.executeScript(QStringLiteral("var a = 1;\nvar 1x = 2;")));
        QCoreApplication::processEvents();
        QCOMPARE(recorder.log.size(), 2);
        QCOMPARE(recorder.log.at(0), QStringLiteral("Running script..."));
        QCOMPARE(recorder.log.at(1), QStringLiteral("Syntax error in line 2: Expected `identifier'"));
        QCOMPARE(processor.scriptState(), ScriptProcessor::ST_Idle);
        QVERIFY(recorder.states.isEmpty());
        QVERIFY(!processor.isRunning());

        // An unfinished text is not a syntax error for the check: it runs (and throws).
        recorder.run(QStringLiteral("if (true) {"));
        QCOMPARE(recorder.results.size(), 1);
    }

    void syntaxErrorAlwaysNamesItsMessage_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("line");
        // The engine's check names no message for these.
        QTest::newRow("expression left out") << QStringLiteral("var x = ;") << QStringLiteral("Syntax error in line 1: Parse error");
        QTest::newRow("stray bracket") << QStringLiteral(")") << QStringLiteral("Syntax error in line 1: Parse error");
        QTest::newRow("stray brace") << QStringLiteral("}") << QStringLiteral("Syntax error in line 1: Parse error");
        QTest::newRow("operand left out, second line")
            << QStringLiteral("var a = 1;\nx = a +;") << QStringLiteral("Syntax error in line 2: Parse error");
        // The check's own message is kept where it has one.
        QTest::newRow("checked message") << QStringLiteral("@") << QStringLiteral("Syntax error in line 1: Illegal character");
    }

    void syntaxErrorAlwaysNamesItsMessage()
    {
        QFETCH(QString, script);
        QFETCH(QString, line);
        ScriptProcessor processor;
        ScriptRecorder recorder(&processor);
        QVERIFY(!processor.executeScript(script));
        QCoreApplication::processEvents();
        QCOMPARE(recorder.log, (QStringList{QStringLiteral("Running script..."), line}));
    }

    void emptyScriptRunsAndFinishesWithoutResult()
    {
        ScriptProcessor processor;
        ScriptRecorder recorder(&processor);
        const QVariant result = recorder.run(QString());
        QVERIFY(!result.isValid());
        QCOMPARE(recorder.log, (QStringList{"Running script...", "Script finished."}));
        QTRY_COMPARE(recorder.states, (QList<ScriptProcessor::ScriptState>{ScriptProcessor::ST_Running, ScriptProcessor::ST_Idle}));
        QCOMPARE(processor.scriptState(), ScriptProcessor::ST_Idle);
    }

    void uncaughtExceptionEndsTheRunWithItsValue()
    {
        ScriptProcessor processor;
        ScriptRecorder recorder(&processor);
        const QVariant result = recorder.run(QStringLiteral("logMessage('before'); throw 'boom'; logMessage('after');"));
        QCOMPARE(result.toString(), QStringLiteral("boom"));
        QCOMPARE(recorder.log, (QStringList{"Running script...", "before", "Uncaught exception in line 1: boom",
                                            "Script finished."}));
        QTRY_COMPARE(processor.scriptState(), ScriptProcessor::ST_Idle);
    }

    void uncaughtExceptionIsLoggedWithLineAndMessage_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("line");
        QTest::newRow("throw") << QStringLiteral("var a = 1;\nthrow new Error('broken');") << QStringLiteral("Uncaught exception in line 2: Error: broken");
        QTest::newRow("misspelt function") << QStringLiteral("logMessage('a');\n\nlogMesage('b');")
                                           << QStringLiteral("Uncaught exception in line 3: ReferenceError: Can't find variable: logMesage");
        QTest::newRow("caught") << QStringLiteral("try { throw 1; } catch (e) {}") << QString();
    }

    void uncaughtExceptionIsLoggedWithLineAndMessage()
    {
        QFETCH(QString, script);
        QFETCH(QString, line);
        ScriptProcessor processor;
        ScriptRecorder recorder(&processor);
        recorder.run(script);
        const QStringList log = recorder.lastRunLog();
        QCOMPARE(log.last(), QStringLiteral("Script finished."));
        if (line.isEmpty())
            QVERIFY(!log.join(QLatin1Char('\n')).contains(QStringLiteral("Uncaught")));
        else
            QCOMPARE(log.at(log.size() - 2), line);
    }

    void loggingLoopWaitsForTheGuiThread()
    {
        // The GUI thread takes nothing until the script thread waits: the queue stops at its bound.
        ScriptProcessor processor;
        ScriptRecorder recorder(&processor);
        QVERIFY(recorder.start(QStringLiteral("for (var i = 0; i < 5000; ++i) logMessage('line ' + i); logMessage('done');")));
        untilScriptWaitsForLogDelivery(processor);
        QVERIFY(processor.waitsForLogDelivery());
        QCOMPARE(processor.queuedLogLines(), ScriptProcessor::kMaxQueuedLogLines);
        // Taken at the GUI's pace, every line arrives, in order.
        QVERIFY(recorder.waitForResults(1));
        const QStringList log = recorder.lastRunLog();
        QCOMPARE(log.size(), 5002);
        QCOMPARE(log.at(4999), QStringLiteral("line 4999"));
        QCOMPARE(log.at(5000), QStringLiteral("done"));
    }

    void stoppingALoggingLoopThatWaits()
    {
        ScriptProcessor processor;
        ScriptRecorder recorder(&processor);
        QVERIFY(recorder.start(QStringLiteral("while (true) logMessage('x');")));
        untilScriptWaitsForLogDelivery(processor);
        QVERIFY(processor.waitsForLogDelivery());
        processor.stopScriptExecution();
        QVERIFY(recorder.waitForResults(1));
        QCOMPARE(recorder.log.last(), QStringLiteral("Script finished."));
    }

    void growthOfScriptsTogetherStopsThemAll()
    {
        // The memory is this test's figure, so that what the engine keeps of its garbage and
        // when does not decide the outcome. Each script adds 40 MB while it waits: alone below
        // the bound of 100 MB, together above it.
        static std::atomic<qint64> memory{0};
        constexpr qint64 kMb = 1024 * 1024;
        memory.store(500 * kMb);
        ScriptProcessor::setMemoryProbe([] { return memory.load(); });
        const auto restore = qScopeGuard([] { ScriptProcessor::setMemoryProbe(nullptr); });

        std::vector<std::unique_ptr<ScriptProcessor>> processors;
        std::vector<std::unique_ptr<ScriptRecorder>> recorders;
        for (int i = 0; i < 3; ++i) {
            processors.push_back(std::make_unique<ScriptProcessor>());
            processors.back()->setMemoryGrowthLimit(100 * kMb);
            recorders.push_back(std::make_unique<ScriptRecorder>(processors.back().get()));
            QVERIFY(recorders.back()->start(QStringLiteral("logMessage('holding'); waitMilliseconds(-1);")));
            QVERIFY(recorders.back()->waitForLog(QStringLiteral("holding")));
            memory.fetch_add(i < 2 ? 40 * kMb : 30 * kMb);
        }
        // 110 MB since the first one started, 30 MB since the last: every one of them stops.
        const QString stopped = QStringLiteral("The script was stopped: the running scripts used more than 100 MB of memory.");
        for (const auto& recorder : recorders) {
            QVERIFY(recorder->waitForResults(1));
            QCOMPARE(recorder->lastRunLog(), (QStringList{QStringLiteral("holding"), stopped, QStringLiteral("Script finished.")}));
        }
        // A processor runs the next script as usual.
        recorders.front()->run(QStringLiteral("logMessage('next');"));
        QCOMPARE(recorders.front()->lastRunLog(), (QStringList{QStringLiteral("next"), QStringLiteral("Script finished.")}));
    }

    void growthWhileTheScriptWaitsInACameraCallIsNotItsOwn_data()
    {
        // Memory that others (a transfer, another camera) take while every running script waits
        // inside one call to the GUI thread is not the scripts'; memory they give back is not the
        // scripts' to spend; growth over a span in which a script left its call, or ran, counts.
        QTest::addColumn<QString>("script");
        // A second script, on a processor of its own, that waits in a held call meanwhile.
        QTest::addColumn<QString>("waiting");
        QTest::addColumn<QVector<MemoryStep>>("steps");
        QTest::addColumn<bool>("stopped");
        using S = MemoryStep;
        const QString heldThenSpinning =
            QStringLiteral("var r = startRecording('held'); logMessage('after ' + r.ok); while (true) {}");
        QTest::newRow("grown while the only script waits, then given back and grown by it")
            << heldThenSpinning << QString()
            << QVector<MemoryStep>{{S::HeldCalls, 1}, {S::Readings, 2}, {S::Memory, 1524}, {S::Readings, 4},
                                   {S::Release, 0},   {S::Logged, 0, QStringLiteral("after true")},
                                   {S::Readings, 4},  {S::Running, 0}, {S::Memory, 500}, {S::Readings, 3},
                                   {S::Memory, 650}}
            << true;
        // The memory is read while the script is in its first call and read again once it is in
        // its second: it left a call in between.
        QTest::newRow("grown between two held calls")
            << QStringLiteral("startRecording('held'); startRecording('held'); logMessage('after'); while (true) {}")
            << QString()
            << QVector<MemoryStep>{{S::HeldCalls, 1}, {S::Readings, 2}, {S::Pause, 0}, {S::Memory, 650},
                                   {S::Release, 0},   {S::HeldCalls, 1}, {S::Resume, 0}}
            << true;
        QTest::newRow("given back while the only script waits, grown once it runs")
            << heldThenSpinning << QString()
            << QVector<MemoryStep>{{S::HeldCalls, 1}, {S::Readings, 2}, {S::Memory, 300}, {S::Readings, 3},
                                   {S::Release, 0},   {S::Logged, 0, QStringLiteral("after true")},
                                   {S::Memory, 450},  {S::Readings, 4}, {S::Running, 0}}
            << false;
        QTest::newRow("grown while one script spins and another waits")
            << QStringLiteral("logMessage('spinning'); while (true) {}")
            << QStringLiteral("startRecording('held'); waitMilliseconds(-1);")
            << QVector<MemoryStep>{{S::Logged, 0, QStringLiteral("spinning")}, {S::Second, 0}, {S::HeldCalls, 1},
                                   {S::Readings, 2}, {S::Memory, 650}}
            << true;
    }

    void growthWhileTheScriptWaitsInACameraCallIsNotItsOwn()
    {
        QFETCH(QString, script);
        QFETCH(QString, waiting);
        QFETCH(QVector<MemoryStep>, steps);
        QFETCH(bool, stopped);
        constexpr qint64 kMb = 1024 * 1024;
        MemoryProbe::reset(500 * kMb);
        ScriptProcessor::setMemoryProbe(&MemoryProbe::read);
        const auto restore = qScopeGuard([] {
            MemoryProbe::resume();
            ScriptProcessor::setMemoryProbe(nullptr);
        });
        auto* held = listed(new ScriptTestCamera(QStringLiteral("held")));
        held->answerMode = ScriptTestCamera::AM_Hold;

        // The row's second script, started by its Second step.
        std::unique_ptr<ScriptProcessor> other;
        std::unique_ptr<ScriptRecorder> otherRecorder;
        ScriptProcessor processor;
        processor.setMemoryGrowthLimit(100 * kMb);
        ScriptRecorder recorder(&processor);
        QVERIFY(recorder.start(script));

        for (const MemoryStep& step : qAsConst(steps)) {
            switch (step.kind) {
            case MemoryStep::HeldCalls:
                QTRY_COMPARE_WITH_TIMEOUT(held->held.size(), step.value, 10000);
                break;
            case MemoryStep::Readings: {
                // The watchdog has read the memory this many more times, or the run has ended.
                const int from = MemoryProbe::readings();
                QVERIFY(waitInEventLoop(
                    [&recorder, from, &step] { return MemoryProbe::readings() >= from + step.value || !recorder.results.isEmpty(); },
                    10000));
                break;
            }
            case MemoryStep::Memory:
                MemoryProbe::set(step.value * kMb);
                break;
            case MemoryStep::Release:
                held->held.takeFirst()(AppConstants::CommandResult_Ok, QString(), QByteArray());
                break;
            case MemoryStep::Pause:
                QVERIFY(MemoryProbe::pause());
                break;
            case MemoryStep::Resume:
                MemoryProbe::resume();
                break;
            case MemoryStep::Logged:
                QVERIFY2(recorder.waitForLog(step.text), qPrintable(recorder.log.join(QLatin1Char('|'))));
                break;
            case MemoryStep::Running:
                QVERIFY2(recorder.results.isEmpty(), qPrintable(recorder.log.join(QLatin1Char('|'))));
                break;
            case MemoryStep::Second:
                other = std::make_unique<ScriptProcessor>();
                other->setMemoryGrowthLimit(100 * kMb);
                otherRecorder = std::make_unique<ScriptRecorder>(other.get());
                QVERIFY(otherRecorder->start(waiting));
                break;
            }
        }

        const QString stop = QStringLiteral("The script was stopped: the running scripts used more than 100 MB of memory.");
        if (stopped) {
            QVERIFY2(recorder.waitForResults(1, 15000), qPrintable(recorder.log.join(QLatin1Char('|'))));
            QCOMPARE(recorder.lastRunLog().mid(recorder.lastRunLog().size() - 2),
                     (QStringList{stop, QStringLiteral("Script finished.")}));
        } else {
            QVERIFY2(recorder.results.isEmpty(), qPrintable(recorder.log.join(QLatin1Char('|'))));
            processor.stopScriptExecution();
            QVERIFY(recorder.waitForResults(1));
            QVERIFY(!recorder.log.contains(stop));
        }
    }

    void growingMemoryStopsTheScript_data()
    {
        QTest::addColumn<QString>("script");
        QTest::newRow("growing loop")
            << QStringLiteral("var kept = []; while (true) kept.push(new Array(2000).join('x') + kept.length);");
        // Each turn is one slow built-in call that keeps 4 MB.
        QTest::newRow("slow built-in calls")
            << QStringLiteral("var kept = []; for (var i = 0; i < 40; ++i) kept.push(new Array(2000001).join('x'));"
                              "logMessage('holding'); waitMilliseconds(-1);");
    }

    void growingMemoryStopsTheScript()
    {
        // The process's own memory, as the program reads it.
        QFETCH(QString, script);
        if (ScriptProcessor::processMemoryBytes() < 0)
            QSKIP("The process memory cannot be read here");
#ifdef __GLIBC__
        // Memory freed by earlier tests would take the growth without showing it.
        malloc_trim(0);
#endif
        ScriptProcessor processor;
        processor.setMemoryGrowthLimit(64 * 1024 * 1024);
        ScriptRecorder recorder(&processor);
        QVERIFY(recorder.start(script));
        QVERIFY(recorder.waitForResults(1, 120000));
        const QStringList log = recorder.lastRunLog();
        QVERIFY2(log.size() >= 2
                     && log.at(log.size() - 2)
                            == QStringLiteral("The script was stopped: the running scripts used more than 64 MB of memory."),
                 qPrintable(log.join(QLatin1Char('|'))));
        QCOMPARE(log.last(), QStringLiteral("Script finished."));
        recorder.run(QStringLiteral("kept = null; logMessage('next');"));
        QCOMPARE(recorder.lastRunLog(), (QStringList{QStringLiteral("next"), QStringLiteral("Script finished.")}));
    }

    void longLinesAreCutAndQueuedByTheirSize()
    {
        // Lines of 200,000 characters: the queue stops at its size in characters long before
        // its count of lines, and every line arrives cut, with the count of what was left out.
        ScriptProcessor processor;
        ScriptRecorder recorder(&processor);
        QVERIFY(recorder.start(QStringLiteral("var s = new Array(200001).join('x');"
                                              "for (var i = 0; i < 300; ++i) logMessage(i + s);")));
        untilScriptWaitsForLogDelivery(processor);
        QVERIFY(processor.waitsForLogDelivery());
        QVERIFY2(processor.queuedLogLines() < ScriptProcessor::kMaxQueuedLogLines, qPrintable(QString::number(processor.queuedLogLines())));
        QVERIFY(processor.queuedLogChars() < ScriptProcessor::kMaxQueuedLogChars + 2 * ScriptProcessor::kMaxLogLineChars);
        QVERIFY(recorder.waitForResults(1, 60000));
        const QStringList log = recorder.lastRunLog();
        QCOMPARE(log.size(), 301);
        for (int i : {0, 150, 299}) {
            const QString head = QString::number(i);
            const QString expected = (head + QString(200000, QLatin1Char('x'))).left(ScriptProcessor::kMaxLogLineChars)
                                     + QStringLiteral(" [%1 more characters left out]")
                                           .arg(head.size() + 200000 - ScriptProcessor::kMaxLogLineChars);
            QCOMPARE(log.at(i), expected);
        }
        // A short line is kept whole.
        QCOMPARE(ScriptProcessor::boundedLogLine(QStringLiteral("short")), QStringLiteral("short"));
    }

    void lineOfTheLimitIsKeptWhole_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("leftOut");
        QTest::newRow("one below") << ScriptProcessor::kMaxLogLineChars - 1 << 0;
        QTest::newRow("at the limit") << ScriptProcessor::kMaxLogLineChars << 0;
        QTest::newRow("one above") << ScriptProcessor::kMaxLogLineChars + 1 << 1;
    }

    void lineOfTheLimitIsKeptWhole()
    {
        QFETCH(int, length);
        QFETCH(int, leftOut);
        QCOMPARE(ScriptProcessor::kMaxLogLineChars, 65536);
        const QString line(length, QLatin1Char('x'));
        const QString expected = leftOut == 0 ? line
                                              : line.left(length - leftOut)
                                                    + QStringLiteral(" [%1 more characters left out]").arg(leftOut);
        QCOMPARE(ScriptProcessor::boundedLogLine(line), expected);
    }

    void longLinesDoNotPileUpInMemory()
    {
        // Each line is a new string of 4 Mi characters that the engine builds for the call:
        // a hundred of them must not stay in memory until the bound stops the script.
        if (ScriptProcessor::processMemoryBytes() < 0)
            QSKIP("The process memory cannot be read here");
        ScriptProcessor processor;
        processor.setMemoryGrowthLimit(256 * 1024 * 1024);
        ScriptRecorder recorder(&processor);
        recorder.run(QStringLiteral("var s = new Array(4194305).join('x');"
                                    "for (var i = 0; i < 100; i++) logMessage(s + i);"
                                    "logMessage('done');"),
                     600000); // a hang guard: minutes under a sanitizer on a busy machine
        const QStringList log = recorder.lastRunLog();
        QCOMPARE(log.size(), 102);
        QCOMPARE(log.at(100), QStringLiteral("done"));
    }

    void consecutiveRunsShareGlobalsAndCallNumbers()
    {
        ScriptProcessor processor;
        ScriptRecorder recorder(&processor);
        QCOMPARE(recorder.run(QStringLiteral("var kept = 41; [cancelProcessing, logMessage('a').callId, logMessage('b').callId]"))
                     .toList(),
                 (QVariantList{false, 0, 1}));
        QTRY_COMPARE(processor.scriptState(), ScriptProcessor::ST_Idle);
        QCOMPARE(recorder.run(QStringLiteral("[kept + 1, cancelProcessing, logMessage('c').callId]")).toList(),
                 (QVariantList{42, false, 2}));
    }

    void thisReferenceOffersOnlyTheLogLine()
    {
        ScriptProcessor processor;
        ScriptRecorder recorder(&processor);
        const QVariant result = recorder.run(QStringLiteral(
            "thisReference.logText('through the reference', true);"
            "var names = ['executeScript', 'stopScriptExecution', 'update_scriptState', 'showMessageDialogWrapper',"
            "  'showQuestionDialogWrapper', 'showProgressDialogWrapper', 'showListSelectionDialogWrapper',"
            "  'showTextInputDialogWrapper', 'deleteLater', 'objectName', 'scriptState', 'logOutput', 'start', 'quit'];"
            "var exposed = [];"
            "for (var i = 0; i < names.length; i++) if (typeof thisReference[names[i]] !== 'undefined') exposed.push(names[i]);"
            "exposed.join(',')"));
        QCOMPARE(result.toString(), QString());
        QVERIFY(recorder.log.contains(QStringLiteral("through the reference")));
    }

    void nativesDoNotDependOnThisReference()
    {
        ScriptProcessor processor;
        ScriptRecorder recorder(&processor);
        const QVariant result =
            recorder.run(QStringLiteral("thisReference = null; delete thisReference; logMessage('still logging').ok"));
        QCOMPARE(result.toBool(), true);
        QVERIFY(recorder.log.contains(QStringLiteral("still logging")));
    }

    void stopOnAnIdleProcessorEmitsNothing()
    {
        ScriptProcessor processor;
        ScriptRecorder recorder(&processor);
        processor.stopScriptExecution();
        QCoreApplication::processEvents();
        QVERIFY(recorder.states.isEmpty());
        QVERIFY(recorder.log.isEmpty());
    }

    void stopEndsWaits_data()
    {
        QTest::addColumn<QString>("wait");
        QTest::newRow("waitMilliseconds") << QStringLiteral("waitMilliseconds(600000);");
        QTest::newRow("no limit") << QStringLiteral("waitMilliseconds(-1);");
        QTest::newRow("camera command") << QStringLiteral("startRecording('held');");
        QTest::newRow("event wait") << QStringLiteral("waitForCameraConnected('never', 0);");
        QTest::newRow("busy loop") << QStringLiteral("while (true) {}");
        // Every turn is one built-in call that takes longer than the engine's own check
        // interval: the engine alone would look for the stop only after hundreds of turns.
        QTest::newRow("slow built-in call") << QStringLiteral("while (true) { new Array(2000001).join('x'); }");
        QTest::newRow("slow built-in call, caught")
            << QStringLiteral("while (true) { try { new Array(2000001).join('x'); } catch (e) {} }");
        QTest::newRow("slow built-in in a function")
            << QStringLiteral("function slow() { return new Array(2000001).join('x').length; } for (;;) slow();");
        QTest::newRow("external program") << QStringLiteral("startExternalProcess('sleep', ['30'], true, -1);");
    }

    void stopEndsWaits()
    {
        QFETCH(QString, wait);
        auto* held = listed(new ScriptTestCamera(QStringLiteral("held")));
        held->answerMode = ScriptTestCamera::AM_Hold;
        auto* never = listed(new ScriptTestCamera(QStringLiteral("never")));
        never->connects = false;

        ScriptProcessor processor;
        ScriptRecorder recorder(&processor);
        QVERIFY(recorder.start(QStringLiteral("logMessage('waiting'); ") + wait + QStringLiteral(" logMessage('after');")));
        QVERIFY(recorder.waitForLog(QStringLiteral("waiting")));
        if (wait.contains(QLatin1String("held")))
            QTRY_COMPARE(held->commands, 1);
        processor.stopScriptExecution();
        QVERIFY(recorder.waitForResults(1, 60000));
        QVERIFY(!recorder.results.at(0).isValid());
        QCOMPARE(recorder.log.last(), QStringLiteral("Script finished."));
        QVERIFY(!recorder.log.contains(QStringLiteral("after")));
        QTRY_COMPARE(processor.scriptState(), ScriptProcessor::ST_Idle);
        QTRY_VERIFY(!processor.isRunning());

        // A late answer of the stopped command goes nowhere.
        for (const CommandCallback& callback : qAsConst(held->held))
            callback(AppConstants::CommandResult_Ok, QString(), QByteArray());

        // The processor runs the next script normally.
        QCOMPARE(recorder.run(QStringLiteral("cancelProcessing")).toBool(), false);
    }

    void stopEveryScriptOfTheProcess()
    {
        // What the program's exit does: every script of every processor stops.
        ScriptProcessor busy, waiting;
        ScriptRecorder busyLog(&busy), waitingLog(&waiting);
        QVERIFY(busyLog.start(QStringLiteral("logMessage('in'); while (true) { new Array(2000001).join('x'); }")));
        QVERIFY(waitingLog.start(QStringLiteral("logMessage('in'); waitMilliseconds(600000);")));
        QVERIFY(busyLog.waitForLog(QStringLiteral("in")) && waitingLog.waitForLog(QStringLiteral("in")));
        QVERIFY(ScriptProcessor::stopEveryScript(60000));
        QCOMPARE(ScriptProcessor::runningScriptThreads(), 0);
        QVERIFY(busyLog.waitForResults(1));
        QVERIFY(waitingLog.waitForResults(1));
    }

    void stopEveryScriptReturnsOnceTheScriptsHaveEnded()
    {
        // The bound is far beyond this test's own time-out: only a wait that returns as soon
        // as the stopped scripts have ended lets the test pass, one that always ran to its
        // bound would hang it.
        ScriptProcessor waiting, busy;
        ScriptRecorder waitingLog(&waiting), busyLog(&busy);
        QVERIFY(waitingLog.start(QStringLiteral("logMessage('in'); waitMilliseconds(600000);")));
        QVERIFY(busyLog.start(QStringLiteral("logMessage('in'); while (true) {}")));
        QVERIFY(waitingLog.waitForLog(QStringLiteral("in")) && busyLog.waitForLog(QStringLiteral("in")));
        QVERIFY(ScriptProcessor::stopEveryScript(std::numeric_limits<int>::max()));
        QCOMPARE(ScriptProcessor::runningScriptThreads(), 0);
    }

    void processorLeftByItsOwnerGoesWhenItsThreadEnds()
    {
        // One that never ran, and one whose run has ended, go at once.
        for (const QString& script : {QString(), QStringLiteral("1")}) {
            QPointer<ScriptProcessor> processor = new ScriptProcessor;
            if (!script.isEmpty()) {
                ScriptRecorder recorder(processor);
                QCOMPARE(recorder.run(script).toInt(), 1);
                QTRY_VERIFY(!processor->isRunning());
            }
            ScriptProcessor::deleteWhenEnded(processor);
            QVERIFY(processor.isNull());
        }

        // One held where no stop reaches it (as inside one long built-in call): the owner's end
        // returns while it is held, this thread goes on turning, and the processor goes once its
        // thread has left the call, without running the script.
        ScriptThreadGate gate;
        auto* owner = new QObject;
        QPointer<ScriptProcessor> processor = new ScriptProcessor(owner);
        QStringList log;
        connect(processor, &ScriptProcessor::logOutput, owner, [&log](const QString& text) { log.append(text); });
        QVERIFY(processor->executeScript(QStringLiteral("logMessage('ran');")));
        QVERIFY(gate.waitUntilHeld());
        ScriptProcessor::deleteWhenEnded(processor);
        delete owner;
        QCOMPARE(gate.held(), 1);
        QVERIFY(processor);
        QVERIFY(waitForMarker(1));
        QCOMPARE(gate.held(), 1);
        QCOMPARE(ScriptProcessor::runningScriptThreads(), 1);
        gate.open();
        QVERIFY(waitInEventLoop([&processor] { return processor.isNull(); }, 30000));
        QCOMPARE(ScriptProcessor::runningScriptThreads(), 0);
        QVERIFY(!log.contains(QStringLiteral("ran")));
    }

    void processorLeftByItsOwnerGoesWithoutAnEventLoop()
    {
        // The program's end: the thread ends after the event loop has stopped; what the
        // watchdog posted is never delivered, and the last step deletes the processor itself.
        ScriptThreadGate gate;
        QPointer<ScriptProcessor> processor = new ScriptProcessor;
        QVERIFY(processor->executeScript(QStringLiteral("1")));
        QVERIFY(gate.waitUntilHeld());
        ScriptProcessor::deleteWhenEnded(processor);
        QVERIFY(!ScriptProcessor::deleteEndedProcessors());
        QVERIFY(processor);
        gate.open();
        QElapsedTimer clock;
        clock.start();
        while (ScriptProcessor::runningScriptThreads() > 0 && clock.elapsed() < 30000)
            QThread::yieldCurrentThread();
        QVERIFY(ScriptProcessor::deleteEndedProcessors());
        QVERIFY(processor.isNull());
        // The posted deletion went with the processor.
        QCoreApplication::processEvents();
    }

    void processorHandedOverIsDeletedOnce_data()
    {
        // How the owner wired the processor's end, and when the deletion the processor arranged
        // for itself arrives: after its thread ended, or while the thread is still held.
        QTest::addColumn<bool>("deletesItself");
        QTest::addColumn<bool>("deletionWhileHeld");
        QTest::newRow("the owner alone") << false << false;
        QTest::newRow("also deleting itself when its script finishes") << true << false;
        QTest::newRow("its own deletion arriving while its thread is held") << true << true;
    }

    void processorHandedOverIsDeletedOnce()
    {
        // The owner goes after a run has finished, while the thread has taken up the next text
        // (held before it runs) and the deletion the processor arranged for itself on that end
        // is still posted: nobody deletes the processor twice, and nothing on this thread waits
        // for the held one.
        QFETCH(bool, deletesItself);
        QFETCH(bool, deletionWhileHeld);
        ScriptThreadGate gate(1);
        auto* owner = new QObject;
        QPointer<ScriptProcessor> processor = new ScriptProcessor(owner);
        ScriptProcessor* const address = processor.data();
        int deletions = 0;
        connect(processor, &QObject::destroyed, [&deletions] { ++deletions; });
        int finished = 0;
        connect(processor, &ScriptProcessor::scriptFinished, [&finished] { ++finished; });
        if (deletesItself)
            connect(processor, &ScriptProcessor::scriptFinished, processor, &QObject::deleteLater);
        QVERIFY(processor->executeScript(QStringLiteral("1")));
        // Once the first text is taken, the second waits for it or starts the thread anew.
        QVERIFY(gate.waitUntilPassed());
        QVERIFY(processor->executeScript(QStringLiteral("2")));
        QVERIFY(gate.waitUntilHeldWithoutEvents());
        // The first run's end arrives here; deletions stay posted.
        QCoreApplication::sendPostedEvents(processor, QEvent::MetaCall);
        QCOMPARE(finished, 1);
        ScriptProcessor::deleteWhenEnded(processor);
        delete owner;
        QVERIFY(processor);
        if (deletionWhileHeld) {
            // Returns while the thread is still held (the gate would let it go after its own
            // bound), and the processor stays for the watchdog.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCOMPARE(gate.held(), 1);
            QVERIFY(processor);
            QVERIFY(ScriptWatchdog::instance().isAdopted(address));
        }
        gate.open();
        QVERIFY(ScriptProcessor::stopEveryScript(30000));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (deletesItself && !deletionWhileHeld) {
            // Deleted by its own hand: the watchdog holds no pointer to it for a second deletion.
            QVERIFY(processor.isNull());
            QVERIFY(!ScriptWatchdog::instance().isAdopted(address));
        }
        QVERIFY(ScriptProcessor::deleteEndedProcessors());
        QCoreApplication::processEvents();
        QVERIFY(processor.isNull());
        QVERIFY(!ScriptWatchdog::instance().isAdopted(address));
        QCOMPARE(deletions, 1);
    }

    void handOverDuringARunIsQueuedOnce()
    {
        ScriptProcessor processor;
        ScriptRecorder recorder(&processor);
        QVERIFY(recorder.start(QStringLiteral("logMessage('first'); waitMilliseconds(400); 1")));
        QVERIFY(recorder.waitForLog(QStringLiteral("first")));
        QVERIFY(processor.executeScript(QStringLiteral("2")));
        QVERIFY(!processor.executeScript(QStringLiteral("3"))); // one text waits at most
        QVERIFY(recorder.waitForResults(2));
        QCOMPARE(recorder.results, (QVariantList{1, 2}));
        QTRY_COMPARE(processor.scriptState(), ScriptProcessor::ST_Idle);
        QCOMPARE(recorder.log.count(QStringLiteral("Script finished.")), 2);
    }

    void stopAlsoEndsTheWaitingText()
    {
        ScriptProcessor processor;
        ScriptRecorder recorder(&processor);
        QVERIFY(recorder.start(QStringLiteral("logMessage('first'); waitMilliseconds(600000); 1")));
        QVERIFY(recorder.waitForLog(QStringLiteral("first")));
        QVERIFY(processor.executeScript(QStringLiteral("logMessage('second'); 2")));
        processor.stopScriptExecution();
        QVERIFY(recorder.waitForResults(2, 10000));
        QVERIFY(!recorder.results.at(0).isValid());
        QVERIFY(!recorder.results.at(1).isValid());
        QVERIFY(!recorder.log.contains(QStringLiteral("second")));
        QTRY_COMPARE(processor.scriptState(), ScriptProcessor::ST_Idle);
    }

    void deletingARunningProcessorStopsItFirst_data()
    {
        QTest::addColumn<QString>("script");
        QTest::newRow("waiting") << QStringLiteral("logMessage('waiting'); waitMilliseconds(600000);");
        QTest::newRow("camera command") << QStringLiteral("logMessage('waiting'); startRecording('held');");
        QTest::newRow("busy loop") << QStringLiteral("logMessage('waiting'); for (;;) {}");
    }

    void deletingARunningProcessorStopsItFirst()
    {
        QFETCH(QString, script);
        auto* held = listed(new ScriptTestCamera(QStringLiteral("held")));
        held->answerMode = ScriptTestCamera::AM_Hold;

        auto* processor = new ScriptProcessor;
        QPointer<ScriptProcessor> guard(processor);
        auto recorder = std::make_unique<ScriptRecorder>(processor);
        QVERIFY(recorder->start(script));
        QVERIFY(recorder->waitForLog(QStringLiteral("waiting")));
        if (script.contains(QLatin1String("held")))
            QTRY_COMPARE(held->commands, 1);
        delete processor; // returns only once the thread has ended
        QVERIFY(guard.isNull());
        recorder.reset();

        // A completion that comes after the processor is gone is dropped.
        for (const CommandCallback& callback : qAsConst(held->held))
            callback(AppConstants::CommandResult_Ok, QString(), QByteArray());
        QCoreApplication::processEvents();
    }

    void thousandCameraCallsRoundTrip_data()
    {
        QTest::addColumn<int>("answerMode");
        QTest::newRow("answered inside the step") << int(ScriptTestCamera::AM_Immediate);
        QTest::newRow("answered from the event loop") << int(ScriptTestCamera::AM_Later);
    }

    // No step delay: answers often arrive before the script thread waits, which a lost
    // wake-up would turn into a hang.
    void thousandCameraCallsRoundTrip()
    {
        QFETCH(int, answerMode);
        auto* camera = listed(new ScriptTestCamera(QStringLiteral("fast")));
        camera->answerMode = ScriptTestCamera::AnswerMode(answerMode);
        ScriptProcessor processor;
        processor.setStepDelay(0);
        ScriptRecorder recorder(&processor);
        const QVariant result = recorder.run(QStringLiteral("var good = 0;"
                                                            "for (var i = 0; i < 1000; i++) {"
                                                            "  if (changeCameraMode('fast', i % 3).ok && getCurrentCameraMode('fast') == i % 3) good++;"
                                                            "}"
                                                            "good"),
                                             120000);
        QCOMPARE(result.toInt(), 1000);
        QCOMPARE(camera->commands, 1000);
    }

    void postedStepsKeepTheirDelay()
    {
        auto* camera = listed(new VirtualCamera(QStringLiteral("virtual"), CameraModel::VirtualCamera));
        camera->connectToCamera();
        QTRY_COMPARE_WITH_TIMEOUT(camera->connectionState(), AbstractCamera::CS_Connected, 10000);
        ScriptProcessor processor;
        ScriptRecorder recorder(&processor);
        // Ten posted steps take at least ten step delays.
        const QVariant result = recorder.run(QStringLiteral("var t = Date.now();"
                                                            "for (var i = 0; i < 10; i++) changeCameraMode('virtual', 0);"
                                                            "Date.now() - t"));
        QVERIFY2(result.toDouble() >= 10 * ScriptProcessor::kStepDelayMs - 1, qPrintable(result.toString()));
    }
};

KX_TEST_MAIN(TestScriptProcessor)
#include "test_scriptprocessor.moc"
