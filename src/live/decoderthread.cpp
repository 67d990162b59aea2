/*
 * Coordinates one QThread with its stop and restart flags. start either restarts a running loop by
 * setting restart and waking it, or launches the thread, first joining a thread that may already
 * be past its last look at the flags.
 */
#include "live/decoderthread.h"

DecoderThreadState::DecoderThreadState(QThread* thread, LastLook lastLook)
    : m_thread(thread)
    , m_lastLook(lastLook)
{
}

bool DecoderThreadState::mayHaveLeftLoop() const
{
    return m_lastLook == LastLook::AnyStop ? stopping() : exiting;
}

void DecoderThreadState::start(std::unique_lock<std::mutex>& lock, const std::function<void()>& reset,
                               QThread::Priority priority)
{
    if (m_thread->isRunning() && mayHaveLeftLoop()) {
        // The lock is released while waiting, so the ending thread can take the mutex on its way
        // out.
        lock.unlock();
        m_thread->wait();
        lock.lock();
    }
    stop = false;
    restart = false;
    if (reset)
        reset();
    if (m_thread->isRunning()) {
        restart = true;
        wake.notify_all();
        return;
    }
    exiting = false;
    lock.unlock();
    // Only a fresh start returns with the lock released.
    m_thread->start(priority);
}

bool DecoderThreadState::requestStop()
{
    if (!m_thread->isRunning())
        return false;
    askToStop();
    return true;
}

void DecoderThreadState::askToStop()
{
    stop = true;
    restart = true;
    wake.notify_all();
}
