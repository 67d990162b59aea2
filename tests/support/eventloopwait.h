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
