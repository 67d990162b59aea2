#pragma once

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

// The start, restart and stop of a decoder's thread (the demux thread and the decode thread
// share them). The thread loops until `stop`; `restart` makes it leave what it is doing and
// look at the flags again. Both flags change under the mutex that `lock` holds, and `wake`
// wakes the thread's waits.
namespace decoderthread {

// Starts `thread`, or makes the running one begin afresh. A thread that is `ending` (past its
// last look at the flags) is waited for first: it would not see a restart. `reset` runs once
// the flags are cleared (it may let go of the lock for a while); `beforeFreshStart` runs only
// when the thread is started anew, still under the lock.
void start(QThread* thread, std::unique_lock<std::mutex>& lock, bool ending, std::atomic<bool>& stop,
           std::atomic<bool>& restart, std::condition_variable& wake, const std::function<void()>& reset,
           const std::function<void()>& beforeFreshStart = {});

// Asks the running thread to stop (with `lock` held by the caller). False when it does not
// run; the caller wakes any other wait of the thread.
bool requestStop(QThread* thread, std::atomic<bool>& stop, std::atomic<bool>& restart,
                 std::condition_variable& wake);

} // namespace decoderthread
