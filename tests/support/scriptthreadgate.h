#pragma once

#include "eventloopwait.h"
#include "scripting/scriptprocessor.h"

#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>

// Holds script threads where no stop reaches them, as one long built-in call does (a join of
// a billion elements), for as long as the test wants: a run reads the process memory on its
// own thread before it evaluates, and the memory probe installed here waits there until the
// gate opens. Other threads (the watchdog's) get a fixed figure at once. The hold ends by
// itself after kMaxHoldMs, so that a failing test cannot hang. One gate at a time.
class ScriptThreadGate
{
public:
    static constexpr int kMaxHoldMs = 30000;

    // The first `passing` runs go through; the gate holds the ones after them.
    explicit ScriptThreadGate(int passing = 0)
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().closed = true;
        state().passing = passing;
        ScriptProcessor::setMemoryProbe(&probe);
    }
    ~ScriptThreadGate()
    {
        open();
        // The probe stays until every held thread has left it.
        std::unique_lock<std::mutex> lock(state().mutex);
        state().changed.wait_for(lock, std::chrono::milliseconds(kMaxHoldMs), [] { return state().held == 0; });
        ScriptProcessor::setMemoryProbe(nullptr);
    }
    ScriptThreadGate(const ScriptThreadGate&) = delete;
    ScriptThreadGate& operator=(const ScriptThreadGate&) = delete;

    // Waits, running this thread's events (a request may have to arrive first), until `count`
    // script threads are held; false after timeoutMs.
    bool waitUntilHeld(int count = 1, int timeoutMs = 10000)
    {
        return waitInEventLoop([this, count] { return held() >= count; }, timeoutMs);
    }
    // The same without running this thread's events: what the script threads posted here stays
    // posted.
    bool waitUntilHeldWithoutEvents(int count = 1, int timeoutMs = 10000)
    {
        std::unique_lock<std::mutex> lock(state().mutex);
        return state().changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                        [count] { return state().held >= count; });
    }
    // Waits, without running this thread's events, until the runs let through have started.
    bool waitUntilPassed(int timeoutMs = 10000)
    {
        std::unique_lock<std::mutex> lock(state().mutex);
        return state().changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return state().passing == 0; });
    }
    int held()
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        return state().held;
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().closed = false;
        state().changed.notify_all();
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool closed = false;
        int passing = 0;
        int held = 0;
    };
    static State& state()
    {
        static State s;
        return s;
    }
    static qint64 probe()
    {
        if (!qobject_cast<ScriptProcessor*>(QThread::currentThread()))
            return 1;
        std::unique_lock<std::mutex> lock(state().mutex);
        if (state().passing > 0) {
            --state().passing;
            state().changed.notify_all();
            return 1;
        }
        ++state().held;
        state().changed.notify_all();
        state().changed.wait_for(lock, std::chrono::milliseconds(kMaxHoldMs), [] { return !state().closed; });
        --state().held;
        state().changed.notify_all();
        return 1;
    }
};
