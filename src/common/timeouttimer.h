#pragma once

#include <QObject>
#include <QTimer>

// A single-shot time-out that is declared only after the event loop has had one more turn
// past its deadline. When the thread was busy beyond the deadline (a long slot, a loaded
// machine), what arrived meanwhile (a reply waiting in a socket, a connection made) is
// delivered in that turn, and a handler that restarts or stops the timer there cancels the
// time-out: the thread's stall is not taken for the peer's silence.
class TimeoutTimer : public QObject
{
    Q_OBJECT
public:
    explicit TimeoutTimer(QObject* parent = nullptr);

    void start(int milliseconds);
    void stop();
    // Starts again with the last interval.
    void restart() { start(m_interval); }
    // Armed, or in its last turn before timeout().
    bool isActive() const { return m_timer.isActive(); }
    // The deadline has passed and timeout() follows after this turn of the event loop.
    bool isOverdue() const { return m_lastTurn && m_timer.isActive(); }

signals:
    void timeout();

private:
    void deadlinePassed();

    QTimer m_timer;
    int m_interval = 0;
    bool m_lastTurn = false;
};
