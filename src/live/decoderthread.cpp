#include "live/decoderthread.h"

namespace decoderthread {

void start(QThread* thread, std::unique_lock<std::mutex>& lock, bool ending, std::atomic<bool>& stop,
           std::atomic<bool>& restart, std::condition_variable& wake, const std::function<void()>& reset,
           const std::function<void()>& beforeFreshStart)
{
    if (thread->isRunning() && ending) {
        lock.unlock();
        thread->wait();
        lock.lock();
    }
    stop = false;
    restart = false;
    if (reset)
        reset();
    if (thread->isRunning()) {
        restart = true;
        wake.notify_all();
        return;
    }
    if (beforeFreshStart)
        beforeFreshStart();
    lock.unlock();
    thread->start(QThread::NormalPriority);
}

bool requestStop(QThread* thread, std::atomic<bool>& stop, std::atomic<bool>& restart, std::condition_variable& wake)
{
    if (!thread->isRunning())
        return false;
    stop = true;
    restart = true;
    wake.notify_all();
    return true;
}

} // namespace decoderthread
