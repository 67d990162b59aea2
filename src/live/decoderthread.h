#pragma once

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

// The start, restart and stop of a decoder's thread (the demux thread, the decode thread and
// the Theta's picture thread hold one each). The thread loops until `stop`; `restart` makes it
// leave what it is doing and look at the flags (and its work) again. Both flags change under
// `mutex`, which the owner's shared data may use as well, and `wake` wakes the thread's waits.
class DecoderThreadState
{
public:
    // When a running thread may be past its last look at the flags, so that a restart would
    // not reach it and start() waits for it to end first.
    enum class LastLook {
        // Once a stop was asked: the thread leaves its loop as soon as it sees `stop`.
        AnyStop,
        // Once the thread set `exiting` (under the mutex) on its way out; a stop it has not
        // acted on yet is undone by a restart.
        WhenExiting,
    };

    DecoderThreadState(QThread* thread, LastLook lastLook);

    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<bool> stop{false};
    std::atomic<bool> restart{false};
    // Set by a WhenExiting thread under the mutex once it has passed its last look at the flags.
    bool exiting = false;

    // Whether a stop was asked and not yet undone.
    bool stopping() const { return stop.load(); }
    // Whether the thread may be past its last look at the flags (see LastLook); under the mutex.
    bool mayHaveLeftLoop() const;

    // Starts the thread, or makes the running one begin afresh, with `lock` held on `mutex`.
    // A thread that may have left its loop is waited for first: it would not see a restart.
    // `reset` runs once the flags are cleared (it may let go of the lock for a while). A fresh
    // start releases the lock.
    void start(std::unique_lock<std::mutex>& lock, const std::function<void()>& reset = {},
               QThread::Priority priority = QThread::NormalPriority);

    // Asks the running thread to stop (with the lock held by the caller). False when it does
    // not run; the caller wakes any other wait of the thread.
    bool requestStop();
    // Sets both flags and wakes the thread whether it runs or not (with the lock held): for
    // the owner's destructor, which then waits for the thread.
    void askToStop();

private:
    QThread* const m_thread;
    const LastLook m_lastLook;
};
