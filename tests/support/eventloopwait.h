#pragma once

#include <QEventLoop>
#include <QTimer>

// Waits for the predicate inside a blocking event loop, at most timeoutMs: events are handled
// as soon as they arrive (QTest::qWaitFor sleeps between rounds, which slows down every round
// trip between a client, a script thread and the GUI thread).
template <class Predicate>
bool waitInEventLoop(Predicate predicate, int timeoutMs = 10000)
{
    if (predicate())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (predicate())
            loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start();
    deadline.start(timeoutMs);
    loop.exec();
    return predicate();
}

// Waits for a precise single-shot timer of `ms` armed now. Single-shot timers of at most that
// length armed before it (precise, as QTimer::singleShot makes them below 2 s) have fired by
// then, so "it did not happen" is seen at a known point rather than after a guessed pause.
inline bool waitForMarker(int ms)
{
    bool fired = false;
    QTimer marker;
    marker.setSingleShot(true);
    marker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&marker, &QTimer::timeout, [&fired] { fired = true; });
    marker.start(ms);
    return waitInEventLoop([&fired] { return fired; }, ms + 10000);
}
