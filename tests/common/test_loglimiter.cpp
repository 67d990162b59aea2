#include "kxtest.h"
#include "common/loglimiter.h"

// The limiter of repeated log lines: the lines held back in a flood are told once, with the
// next line let through (or by takeHeld), and counting then starts again.
class TestLogLimiter : public QObject
{
    Q_OBJECT
private:
    // Offers count lines at nowMs; returns how many were let through.
    static int offer(LogLimiter& limiter, qint64 nowMs, int count, QList<int>* notes = nullptr)
    {
        int allowed = 0;
        for (int i = 0; i < count; ++i) {
            int held = -1;
            if (limiter.allow(nowMs, &held)) {
                ++allowed;
                if (notes)
                    notes->append(held);
            }
        }
        return allowed;
    }

private slots:
    void heldLinesAreToldOnce_data()
    {
        QTest::addColumn<bool>("taken"); // the held count is taken before the next line
        QTest::newRow("told with the next line") << false;
        QTest::newRow("taken by itself") << true;
    }

    void heldLinesAreToldOnce()
    {
        QFETCH(bool, taken);
        LogLimiter limiter;
        QCOMPARE(offer(limiter, 0, LogLimiter::kBurst + 5), LogLimiter::kBurst);
        if (taken) {
            QCOMPARE(limiter.takeHeld(), 5);
            QCOMPARE(limiter.takeHeld(), 0);
        }

        // The next window: the first line carries the count (unless it was taken), the ones
        // after it none.
        QList<int> notes;
        QCOMPARE(offer(limiter, LogLimiter::kWindowMs, 3, &notes), 3);
        QCOMPARE(notes, (QList<int>{taken ? 0 : 5, 0, 0}));
        QCOMPARE(limiter.takeHeld(), 0);

        // A second flood is counted from nothing.
        notes.clear();
        QCOMPARE(offer(limiter, LogLimiter::kWindowMs, LogLimiter::kBurst + 2), LogLimiter::kBurst - 3);
        QCOMPARE(offer(limiter, 2 * LogLimiter::kWindowMs, 2, &notes), 2);
        QCOMPARE(notes, (QList<int>{5, 0}));
        QCOMPARE(LogLimiter::heldNote(5), QStringLiteral("(5 similar lines not logged)"));
        QVERIFY(LogLimiter::heldNote(0).isEmpty());
    }
};

KX_TEST_MAIN(TestLogLimiter)
#include "test_loglimiter.moc"
