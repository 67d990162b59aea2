#include "common/timeouttimer.h"

TimeoutTimer::TimeoutTimer(QObject* parent)
    : QObject(parent)
{
    m_clock.start();
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &TimeoutTimer::deadlinePassed);
}

void TimeoutTimer::start(int milliseconds)
{
    m_interval = qMax(0, milliseconds);
    m_lateRestarts = 0;
    m_peerStepMs = -1;
    arm();
}

void TimeoutTimer::arm()
{
    // A start in the last turn of an earlier wait gets its own last turn.
    m_lastTurn = false;
    m_dueMs = nowMs() + m_interval;
    m_timer.start(m_interval);
}

void TimeoutTimer::stop()
{
    m_lastTurn = false;
    m_timer.stop();
}

bool TimeoutTimer::metLate() const
{
    const qint64 tolerance = qMax<qint64>(kMinLateToleranceMs, m_interval / 4);
    return nowMs() - m_dueMs > tolerance || m_peerStepMs >= m_dueMs;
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
    if (m_lateRestarts < m_lateRestartLimit && metLate()) {
        // What the peer sent meanwhile is still to be read, or its answer to a request sent
        // only now is still to come: the peer gets its time again.
        ++m_lateRestarts;
        arm();
        emit restartedLate();
        return;
    }
    m_lastTurn = false;
    emit timeout();
}
