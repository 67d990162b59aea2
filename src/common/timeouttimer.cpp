#include "common/timeouttimer.h"

TimeoutTimer::TimeoutTimer(QObject* parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &TimeoutTimer::deadlinePassed);
}

void TimeoutTimer::start(int milliseconds)
{
    m_lastTurn = false;
    m_interval = qMax(0, milliseconds);
    m_timer.start(m_interval);
}

void TimeoutTimer::stop()
{
    m_lastTurn = false;
    m_timer.stop();
}

void TimeoutTimer::deadlinePassed()
{
    if (!m_lastTurn) {
        // Socket notifications that became due together with the deadline are delivered
        // before this fires again (whatever order the event dispatcher gives timers and
        // sockets within one turn).
        m_lastTurn = true;
        m_timer.start(0);
        return;
    }
    m_lastTurn = false;
    emit timeout();
}
