// The call bridge on its own, with plain worker threads: steps run on the owner thread and
// each worker gets its own answer; a ticket the worker gave up on, or a bridge that went away,
// drops the late answer without reaching the worker's memory. These tests also run under
// ThreadSanitizer and AddressSanitizer.

#include "scripting/scriptcallbridge.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "kxtest.h"

Q_DECLARE_METATYPE(ScriptCallBridge::Outcome)

namespace {

using Outcome = ScriptCallBridge::Outcome;
using CallPtr = ScriptCallBridge::CallPtr;

// One worker thread that makes one call. Its answer lands on the heap, so that a write after
// the worker let go of it reads as a use after free under AddressSanitizer.
class Worker
{
public:
    ~Worker() { join(); }

    void start(ScriptCallBridge* bridge, ScriptCallBridge::Step step, int delayMs = 0, int timeoutMs = -1)
    {
        m_thread = std::thread([this, bridge, step, delayMs, timeoutMs] {
            m_outcome = bridge->call(delayMs, step, m_result.get(), timeoutMs);
            m_done.store(true);
        });
    }
    bool done() const { return m_done.load(); }
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    // After join.
    Outcome outcome() const { return m_outcome; }
    const PendingCallResult& result() const { return *m_result; }
    void freeResult() { m_result.reset(); }

private:
    std::thread m_thread;
    std::atomic<bool> m_done{false};
    Outcome m_outcome = Outcome::Answered;
    std::unique_ptr<PendingCallResult> m_result = std::make_unique<PendingCallResult>();
};

// A step that keeps its call for the test to answer later.
struct HeldCalls
{
    QList<CallPtr> calls;

    ScriptCallBridge::Step step()
    {
        return [this](const CallPtr& call) { calls.append(call); };
    }
};

constexpr int kWaitMs = 10000;

} // namespace

class TestScriptCallBridge : public QObject
{
    Q_OBJECT

private slots:
    void answersReachTheirOwnWorkers_data()
    {
        QTest::addColumn<int>("workers");
        QTest::addColumn<int>("delayMs");
        // The steps drop their calls unanswered: the fallback answers.
        QTest::addColumn<bool>("dropped");

        QTest::newRow("one worker") << 1 << 0 << false;
        QTest::newRow("after the step delay") << 1 << 5 << false;
        QTest::newRow("several workers") << 4 << 0 << false;
        QTest::newRow("dropped unanswered") << 3 << 0 << true;
    }

    void answersReachTheirOwnWorkers()
    {
        QFETCH(int, workers);
        QFETCH(int, delayMs);
        QFETCH(bool, dropped);

        std::vector<std::unique_ptr<Worker>> threads;
        ScriptCallBridge bridge;
        QList<QThread*> ranOn;
        for (int i = 0; i < workers; ++i) {
            threads.push_back(std::make_unique<Worker>());
            const QString mine = QStringLiteral("answer %1").arg(i);
            threads.back()->start(
                &bridge,
                [&ranOn, mine, dropped](const CallPtr& call) {
                    ranOn.append(QThread::currentThread());
                    call->setFallbackError(QStringLiteral("dropped"));
                    if (!dropped)
                        call->answerOk(mine);
                },
                delayMs);
        }
        for (auto& worker : threads)
            QTRY_VERIFY_WITH_TIMEOUT(worker->done(), kWaitMs);

        QCOMPARE(ranOn.size(), workers);
        for (QThread* thread : qAsConst(ranOn))
            QCOMPARE(thread, QThread::currentThread());
        for (int i = 0; i < workers; ++i) {
            Worker& worker = *threads[size_t(i)];
            worker.join();
            QCOMPARE(worker.outcome(), Outcome::Answered);
            QCOMPARE(worker.result().result, dropped ? AppConstants::CommandResult_Error : AppConstants::CommandResult_Ok);
            QCOMPARE(worker.result().data.toString(),
                     dropped ? QStringLiteral("dropped") : QStringLiteral("answer %1").arg(i));
        }
    }

    // Workers waiting all at once, answered last to first: each answer still reaches the
    // worker that posted its call.
    void heldAnswersAreMatchedByTicket()
    {
        constexpr int kWorkers = 4;
        std::vector<std::unique_ptr<Worker>> threads;
        ScriptCallBridge bridge;
        HeldCalls held;
        QHash<int, int> workerOfTicket;
        for (int i = 0; i < kWorkers; ++i) {
            threads.push_back(std::make_unique<Worker>());
            threads.back()->start(&bridge, [&held, &workerOfTicket, i](const CallPtr& call) {
                workerOfTicket.insert(call->ticket(), i);
                held.step()(call);
            });
        }
        QTRY_COMPARE_WITH_TIMEOUT(held.calls.size(), kWorkers, kWaitMs);
        while (!held.calls.isEmpty()) {
            const CallPtr call = held.calls.takeLast();
            call->answerOk(workerOfTicket.value(call->ticket()));
        }
        for (int i = 0; i < kWorkers; ++i) {
            Worker& worker = *threads[size_t(i)];
            QTRY_VERIFY_WITH_TIMEOUT(worker.done(), kWaitMs);
            worker.join();
            QCOMPARE(worker.outcome(), Outcome::Answered);
            QCOMPARE(worker.result().data.toInt(), i);
        }
    }

    void lateAnswerOfAnAbandonedTicketIsDropped_data()
    {
        QTest::addColumn<bool>("stopped"); // else the worker's own time-out ends the wait
        QTest::addColumn<Outcome>("outcome");
        QTest::newRow("worker stopped") << true << Outcome::Cancelled;
        QTest::newRow("worker timed out") << false << Outcome::TimedOut;
    }

    void lateAnswerOfAnAbandonedTicketIsDropped()
    {
        QFETCH(bool, stopped);
        QFETCH(Outcome, outcome);

        Worker worker;
        ScriptCallBridge bridge;
        bool stopRequested = false; // guarded by the bridge's mutex
        bridge.setCancelCheck([&stopRequested] { return stopRequested; });
        HeldCalls held;
        worker.start(&bridge, held.step(), 0, stopped ? -1 : 1000);
        QTRY_COMPARE_WITH_TIMEOUT(held.calls.size(), 1, kWaitMs);
        if (stopped) {
            std::lock_guard<std::mutex> lock(bridge.mutex());
            stopRequested = true;
            bridge.releaseWaitersLocked();
        }
        // Waited for without running this thread's events: the owner has not let go of the
        // call yet when its answer comes.
        QElapsedTimer clock;
        clock.start();
        while (!worker.done() && clock.elapsed() < kWaitMs)
            QThread::yieldCurrentThread();
        QVERIFY(worker.done());
        worker.join();
        QCOMPARE(worker.outcome(), outcome);
        worker.freeResult();

        const CallPtr call = held.calls.takeFirst();
        QVERIFY(call->isOpen());
        call->answerOk(QStringLiteral("late"));
        {
            std::lock_guard<std::mutex> lock(bridge.mutex());
            QVERIFY(bridge.pendingResultsLocked().isEmpty());
        }
        // What the worker left behind for the owner (a timed-out call's release) finds the
        // call answered and stores nothing.
        QCoreApplication::processEvents();
        QVERIFY(!call->isOpen());
        {
            std::lock_guard<std::mutex> lock(bridge.mutex());
            QVERIFY(bridge.pendingResultsLocked().isEmpty());
            stopRequested = false;
        }
        // The bridge serves the next call as before.
        Worker next;
        next.start(&bridge, [](const CallPtr& c) { c->answerOk(QStringLiteral("next")); });
        QTRY_VERIFY_WITH_TIMEOUT(next.done(), kWaitMs);
        next.join();
        QCOMPARE(next.outcome(), Outcome::Answered);
        QCOMPARE(next.result().data.toString(), QStringLiteral("next"));
    }

    void stepOfAWorkerThatStoppedWaitingDoesNotRun_data()
    {
        QTest::addColumn<bool>("stopped"); // else the worker's own time-out ends the wait
        QTest::addColumn<Outcome>("outcome");
        QTest::newRow("worker stopped") << true << Outcome::Cancelled;
        QTest::newRow("worker timed out") << false << Outcome::TimedOut;
    }

    void stepOfAWorkerThatStoppedWaitingDoesNotRun()
    {
        // The dispatch holds the step until the worker no longer waits for it.
        QFETCH(bool, stopped);
        QFETCH(Outcome, outcome);
        ScriptCallBridge bridge;
        std::mutex heldMutex;
        QList<std::function<void()>> heldTasks;
        bridge.setDispatch([&](std::function<void()> task) {
            std::lock_guard<std::mutex> lock(heldMutex);
            heldTasks.append(std::move(task));
        });
        bool stopRequested = false; // guarded by the bridge's mutex
        bridge.setCancelCheck([&stopRequested] { return stopRequested; });
        const auto heldCount = [&] {
            std::lock_guard<std::mutex> lock(heldMutex);
            return heldTasks.size();
        };

        std::atomic<bool> stepRan{false};
        Worker worker;
        worker.start(&bridge, [&stepRan](const CallPtr& call) {
            stepRan.store(true);
            call->answerOk();
        }, 0, stopped ? -1 : 200);
        QTRY_VERIFY_WITH_TIMEOUT(heldCount() >= 1, kWaitMs);
        if (stopped) {
            std::lock_guard<std::mutex> lock(bridge.mutex());
            stopRequested = true;
            bridge.releaseWaitersLocked();
        }
        QTRY_VERIFY_WITH_TIMEOUT(worker.done(), kWaitMs);
        worker.join();
        QCOMPARE(worker.outcome(), outcome);

        QList<std::function<void()>> tasks;
        {
            std::lock_guard<std::mutex> lock(heldMutex);
            tasks.swap(heldTasks);
        }
        for (const std::function<void()>& task : qAsConst(tasks))
            task();
        QVERIFY(!stepRan.load());
        std::lock_guard<std::mutex> lock(bridge.mutex());
        QVERIFY(bridge.pendingResultsLocked().isEmpty());
    }

    void ownerGoingAwayReleasesWaitingWorker()
    {
        Worker worker;
        auto bridge = std::make_unique<ScriptCallBridge>();
        HeldCalls held;
        worker.start(bridge.get(), held.step());
        QTRY_COMPARE_WITH_TIMEOUT(held.calls.size(), 1, kWaitMs);
        bridge.reset();
        QTRY_VERIFY_WITH_TIMEOUT(worker.done(), kWaitMs);
        worker.join();
        QCOMPARE(worker.outcome(), Outcome::Cancelled);
        worker.freeResult();

        // The call was abandoned with the bridge; answering it now reaches nothing.
        const CallPtr call = held.calls.takeFirst();
        QVERIFY(!call->isOpen());
        call->answerOk(QStringLiteral("late"));
    }
};

KX_TEST_MAIN(TestScriptCallBridge)
#include "test_scriptcallbridge.moc"
