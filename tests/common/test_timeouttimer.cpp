// The time-out that tells a silent peer from a stall of this program: the extra turn of the
// event loop past the deadline, and the late restarts.
#include "kxtest.h"

#include "common/timeouttimer.h"

#include <QElapsedTimer>

#include <functional>

namespace {

constexpr int kIntervalMs = 20;
// Generous for a loaded machine; the turns end as soon as something happens.
constexpr qint64 kBoundMs = 10000;

// Runs the event loop one turn at a time until `done` holds (or the bound passes).
bool turnUntil(const std::function<bool()>& done)
{
    QElapsedTimer bound;
    bound.start();
    while (!done() && bound.elapsed() < kBoundMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

} // namespace

class TestTimeoutTimer : public QObject
{
    Q_OBJECT
private slots:
    void lastTurnBeforeTimeout_data();
    void lastTurnBeforeTimeout();
    void deadlineMetLateWaitsAgain_data();
    void deadlineMetLateWaitsAgain();
};

void TestTimeoutTimer::lastTurnBeforeTimeout_data()
{
    QTest::addColumn<QString>("inLastTurn");
    QTest::newRow("left alone") << "";
    QTest::newRow("started again") << "start";
    QTest::newRow("restarted") << "restart";
}

// Every wait, also one begun in the last turn of the one before, has its own last turn.
void TestTimeoutTimer::lastTurnBeforeTimeout()
{
    QFETCH(QString, inLastTurn);
    TimeoutTimer timer;
    int timeouts = 0;
    connect(&timer, &TimeoutTimer::timeout, this, [&timeouts] { ++timeouts; });

    timer.start(kIntervalMs);
    QVERIFY(!timer.isOverdue());
    QVERIFY(turnUntil([&] { return timer.isOverdue() || timeouts > 0; }));
    QCOMPARE(timeouts, 0);

    if (!inLastTurn.isEmpty()) {
        if (inLastTurn == "start")
            timer.start(kIntervalMs);
        else
            timer.restart();
        QVERIFY(timer.isActive());
        QVERIFY(!timer.isOverdue());
        QVERIFY(turnUntil([&] { return timer.isOverdue() || timeouts > 0; }));
        QCOMPARE(timeouts, 0);
        QVERIFY(timer.isOverdue());
    }

    QVERIFY(turnUntil([&] { return timeouts > 0; }));
    QCOMPARE(timeouts, 1);
    QVERIFY(!timer.isActive());
    QVERIFY(!timer.isOverdue());
}

void TestTimeoutTimer::deadlineMetLateWaitsAgain_data()
{
    // heldMs: how long this thread is held from each start (0: not held; the peer's step is
    // seen in the last turn instead); restarts: how many of the waits start again.
    QTest::addColumn<int>("heldMs");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("restarts");
    const int pastTolerance = kIntervalMs + int(TimeoutTimer::kMinLateToleranceMs) + 100;
    QTest::newRow("held up, no late restarts") << pastTolerance << 0 << 0;
    QTest::newRow("held up") << pastTolerance << 3 << 3;
    // Late, but no later than timers on a loaded machine are: the peer had its time.
    QTest::newRow("held within the tolerance") << 3 * kIntervalMs << 3 << 0;
    QTest::newRow("peer's step seen past the deadline") << 0 << 3 << 3;
}

// A deadline met late (this thread held up past it beyond the tolerance, or the peer's step
// seen only in the last turn) waits again, up to the limit; then the time-out comes. The
// timer's clock is the test's: a hold is the clock moved on before the deadline is handled,
// so a machine that holds the test for real changes nothing.
void TestTimeoutTimer::deadlineMetLateWaitsAgain()
{
    QFETCH(int, heldMs);
    QFETCH(int, limit);
    QFETCH(int, restarts);
    TimeoutTimer timer;
    qint64 now = 1000;
    timer.setClock([&now] { return now; });
    timer.setLateRestartLimit(limit);
    int timeouts = 0;
    int lateRestarts = 0;
    connect(&timer, &TimeoutTimer::timeout, this, [&timeouts] { ++timeouts; });
    connect(&timer, &TimeoutTimer::restartedLate, this, [&lateRestarts] { ++lateRestarts; });

    timer.start(kIntervalMs);
    for (int wait = 0; wait <= restarts; ++wait) {
        const int restartsBefore = lateRestarts;
        if (heldMs > 0) {
            now += heldMs; // armed now; handled this much later
        } else {
            QVERIFY(turnUntil([&] { return timer.isOverdue(); }));
            now += kIntervalMs; // the deadline has passed on the clock too
            timer.notePeerStep();
        }
        QVERIFY(turnUntil([&] { return timeouts > 0 || lateRestarts > restartsBefore; }));
        if (wait < restarts) {
            QCOMPARE(timeouts, 0);
            QCOMPARE(lateRestarts, wait + 1);
            QVERIFY(timer.isActive());
            QVERIFY(!timer.isOverdue());
        }
    }
    QCOMPARE(timeouts, 1);
    QCOMPARE(lateRestarts, restarts);
    QVERIFY(!timer.isActive());

    // A new start has the whole limit again.
    if (restarts > 0) {
        timer.start(kIntervalMs);
        now += kIntervalMs + TimeoutTimer::kMinLateToleranceMs + 100;
        QVERIFY(turnUntil([&] { return timeouts > 1 || lateRestarts > limit; }));
        QCOMPARE(timeouts, 1);
        QCOMPARE(lateRestarts, restarts + 1);
        timer.stop();
    }
}

KX_TEST_MAIN(TestTimeoutTimer)
#include "test_timeouttimer.moc"
