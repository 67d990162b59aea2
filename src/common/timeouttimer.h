#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

// A single-shot time-out that is declared only after the event loop has had one more turn
// past its deadline. When the thread was busy beyond the deadline (a long slot, a loaded
// machine), what arrived meanwhile (a reply waiting in a socket, a connection made) is
// delivered in that turn, and a handler that restarts or stops the timer there cancels the
// time-out: the thread's stall is not taken for the peer's silence.
//
// With a late-restart limit, a time-out met late gives the peer its time again instead (a few
// times per start at most): when the deadline was handled well after it was due, or the peer's
// last step (notePeerStep) was only seen once the deadline had passed, the wait measured this
// program, not the peer.
class TimeoutTimer : public QObject
{
    Q_OBJECT
public:
    // Timers on a loaded machine are late by tens of milliseconds; a deadline handled later
    // than this (or a quarter of the interval, when more) was lost to this program.
    static constexpr qint64 kMinLateToleranceMs = 200;

    explicit TimeoutTimer(QObject* parent = nullptr);

    void start(int milliseconds);
    void stop();
    // Starts again with the last interval.
    void restart() { start(m_interval); }
    // Armed, or in its last turn before timeout().
    bool isActive() const { return m_timer.isActive(); }
    // The deadline has passed and timeout() follows after this turn of the event loop.
    bool isOverdue() const { return m_lastTurn && m_timer.isActive(); }

    // How often after one start a deadline met late waits again (0, the default: never).
    void setLateRestartLimit(int count) { m_lateRestartLimit = qMax(0, count); }
    // A step of the peer seen now (a connection made, bytes read).
    void notePeerStep() { m_peerStepMs = nowMs(); }

    // Milliseconds on a clock that never goes back; the lateness of a deadline is judged on it
    // (tests replace it to tell a held thread without holding one).
    using Clock = std::function<qint64()>;
    void setClock(Clock clock) { m_clockOverride = std::move(clock); }

signals:
    void timeout();
    // The deadline was met late; the wait started again with the same interval.
    void restartedLate();

private:
    void arm();
    void deadlinePassed();
    bool metLate() const;
    qint64 nowMs() const { return m_clockOverride ? m_clockOverride() : m_clock.elapsed(); }

    QTimer m_timer;
    QElapsedTimer m_clock;
    Clock m_clockOverride;
    int m_interval = 0;
    bool m_lastTurn = false;
    qint64 m_dueMs = 0;       // the running wait's deadline, on nowMs()'s clock
    qint64 m_peerStepMs = -1; // the peer's last step seen since start(), on the same clock
    int m_lateRestartLimit = 0;
    int m_lateRestarts = 0;
};
