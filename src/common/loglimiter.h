#pragma once

#include <QString>
#include <QtGlobal>

// Lets the first lines of a kind through in each window of time and holds back the rest, so
// that a flood (a camera that sends messages by the hundred thousand, clients refused by the
// thousand) does not flood the log. The next line let through tells how many were held back;
// takeHeld tells it when no further line comes.
class LogLimiter
{
public:
    static constexpr int kBurst = 20;
    static constexpr qint64 kWindowMs = 1000;

    // True when a line may be written at `nowMs`; `held` is then the number held back before it.
    bool allow(qint64 nowMs, int* held)
    {
        if (m_windowStart < 0 || nowMs - m_windowStart >= kWindowMs) {
            m_windowStart = nowMs;
            m_inWindow = 0;
        }
        if (m_inWindow >= kBurst) {
            ++m_held;
            return false;
        }
        ++m_inWindow;
        *held = m_held;
        m_held = 0;
        return true;
    }

    // The lines held back since the last one let through; counting starts again.
    int takeHeld()
    {
        const int held = m_held;
        m_held = 0;
        return held;
    }

    // The note appended to a line let through after others were held back.
    static QString heldNote(int held)
    {
        return held > 0 ? QStringLiteral("(%1 similar lines not logged)").arg(held) : QString();
    }

private:
    qint64 m_windowStart = -1;
    int m_inWindow = 0;
    int m_held = 0;
};
