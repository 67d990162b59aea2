// The start, restart and stop of a decoder's thread on a small looping thread: a running
// thread is restarted in place, a stopped one started anew, and a stop followed at once by a
// start is waited out or undone depending on when the thread takes its last look at the flags.

#include "kxtest.h"

#include "live/decoderthread.h"

namespace {

constexpr int kWaitMs = 20000;

// Loops as the decoders do: waits for a wake, counts the restarts it sees, ends on a stop.
class LoopThread : public QThread
{
public:
    explicit LoopThread(DecoderThreadState::LastLook lastLook)
        : state(this, lastLook)
    {
    }
    ~LoopThread() override
    {
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            state.askToStop();
        }
        wait();
        // The thread's last step is leaving the mutex: taking it orders the thread's end before
        // this object's memory is reused, also for a race checker that does not see the join.
        std::lock_guard<std::mutex> joined(state.mutex);
    }

    // The counters are written under the state's mutex.
    int runs() { return read(m_runs); }
    int restartsSeen() { return read(m_restarts); }

    DecoderThreadState state;

protected:
    void run() override
    {
        std::unique_lock<std::mutex> lock(state.mutex);
        ++m_runs;
        while (!state.stop) {
            if (!state.restart)
                state.wake.wait(lock);
            if (state.restart && !state.stop)
                ++m_restarts;
            state.restart = false;
        }
        state.exiting = true;
    }

private:
    int read(const int& counter)
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        return counter;
    }
    int m_runs = 0;
    int m_restarts = 0;
};

} // namespace

class LiveDecoderThreadTest : public QObject
{
    Q_OBJECT

private slots:
    void startRestartAndStop()
    {
        LoopThread thread(DecoderThreadState::LastLook::WhenExiting);
        {
            std::unique_lock<std::mutex> lock(thread.state.mutex);
            QVERIFY(!thread.state.requestStop()); // nothing runs
            thread.state.start(lock);
        }
        QVERIFY(thread.isRunning());

        // A running thread begins afresh in place; the reset runs under the lock.
        bool reset = false;
        {
            std::unique_lock<std::mutex> lock(thread.state.mutex);
            thread.state.start(lock, [&] { reset = lock.owns_lock(); });
        }
        QVERIFY(reset);
        QTRY_COMPARE_WITH_TIMEOUT(thread.restartsSeen(), 1, kWaitMs);
        QCOMPARE(thread.runs(), 1);

        {
            std::unique_lock<std::mutex> lock(thread.state.mutex);
            QVERIFY(thread.state.requestStop());
        }
        QVERIFY(thread.wait(kWaitMs));
        {
            std::unique_lock<std::mutex> lock(thread.state.mutex);
            QVERIFY(thread.state.mayHaveLeftLoop());
        }

        // A thread that ended starts anew.
        {
            std::unique_lock<std::mutex> lock(thread.state.mutex);
            thread.state.start(lock);
        }
        QVERIFY(thread.isRunning());
        QTRY_COMPARE_WITH_TIMEOUT(thread.runs(), 2, kWaitMs);
        QVERIFY(!thread.state.stopping());
    }

    // A start right after a stop, before the thread could act on it: a thread that leaves on
    // any stop may already be gone, so it is waited for and started anew; one that marks its
    // exit has not, so the stop is undone and the running thread restarts.
    void startRightAfterAStop_data()
    {
        QTest::addColumn<int>("lastLook");
        QTest::addColumn<int>("runs");
        QTest::addColumn<int>("restarts");
        QTest::newRow("leaves on any stop") << int(DecoderThreadState::LastLook::AnyStop) << 2 << 0;
        QTest::newRow("marks its exit") << int(DecoderThreadState::LastLook::WhenExiting) << 1 << 1;
    }
    void startRightAfterAStop()
    {
        QFETCH(int, lastLook);
        QFETCH(int, runs);
        QFETCH(int, restarts);
        LoopThread thread{DecoderThreadState::LastLook(lastLook)};
        {
            std::unique_lock<std::mutex> lock(thread.state.mutex);
            thread.state.start(lock);
        }
        QTRY_COMPARE_WITH_TIMEOUT(thread.runs(), 1, kWaitMs);
        {
            std::unique_lock<std::mutex> lock(thread.state.mutex);
            QVERIFY(thread.state.requestStop());
            thread.state.start(lock);
        }
        QVERIFY(thread.isRunning());
        QTRY_COMPARE_WITH_TIMEOUT(thread.runs(), runs, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(thread.restartsSeen(), restarts, kWaitMs);
        QVERIFY(!thread.state.stopping());
    }
};

KX_TEST_MAIN(LiveDecoderThreadTest)
#include "test_live_decoderthread.moc"
