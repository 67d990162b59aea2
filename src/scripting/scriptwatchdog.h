#pragma once

// Internal to the script engine: the process-wide watch over the running script threads.

#include "scripting/scriptcallbridge.h"

#include <QList>
#include <QtGlobal>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class ScriptProcessor;

// Knows every script thread that runs and watches, from a thread of its own, the memory that
// the running scripts take together: when the process has grown by more than a run's bound
// since the oldest running script started, the runs are stopped. Being on a thread of its own,
// it sees the growth whatever the scripts do meanwhile (wait in a native, run one long
// built-in call). Growth over a span in which every running script stayed inside one call to
// the GUI thread is not theirs (a download, a preview, another camera took it) and is not
// counted. It also lets the program's exit wait, bounded, for the threads to end.
class ScriptWatchdog
{
public:
    static ScriptWatchdog& instance();
    ~ScriptWatchdog();

    // The processor's thread starts and ends (the script thread itself).
    void threadStarted(ScriptProcessor* processor);
    void threadEnded(ScriptProcessor* processor);
    // One evaluation of the thread, with the process memory at its start and its bound (0 or
    // less, or an unknown memory: not watched).
    void evaluationStarted(ScriptProcessor* processor, qint64 memoryAtStart, qint64 limit);
    void evaluationEnded(ScriptProcessor* processor);

    // The processors whose threads run now; each lives at least until its thread has ended.
    QList<ScriptProcessor*> runningProcessors();
    int runningThreads();
    // Waits until no script thread runs, at most timeoutMs; true when none runs.
    bool waitForThreads(int timeoutMs);

    // --- processors whose owners went while their threads still ran ---------------------
    // Takes over a processor whose thread runs: it is deleted on the GUI thread once its
    // thread has ended, so that nobody there waits for a script it cannot interrupt. False
    // when its thread does not run (the caller deletes it now). GUI thread.
    bool adopt(ScriptProcessor* processor);
    // Deletes the adopted processors whose threads have ended, also where no event loop
    // would do it any more; returns how many still run. GUI thread.
    int deleteEndedAdopted();
    // Deletes the adopted processor whose thread ended (posted to it by that thread); nothing
    // for a processor that is not adopted any more. GUI thread.
    void deleteAdopted(ScriptProcessor* processor);
    // The processor is being deleted (by whoever deletes it): it is no longer adopted, so that
    // nothing deletes it again. GUI thread.
    void forget(ScriptProcessor* processor);
    // Whether the processor was handed over and not deleted since; and whether its thread
    // still runs too (then nothing on the GUI thread may delete it: it would wait there).
    bool isAdopted(ScriptProcessor* processor);
    bool isAdoptedAndRunning(ScriptProcessor* processor);

private:
    ScriptWatchdog() = default;
    void watch();
    void checkMemoryLocked();
    // The adopted processor's thread ended: its deletion goes to the GUI thread.
    void postAdoptedDeletionLocked(ScriptProcessor* processor);
    bool runsLocked(ScriptProcessor* processor) const;
    bool adoptedLocked(ScriptProcessor* processor) const;

    struct Entry
    {
        ScriptProcessor* processor = nullptr;
        qint64 memoryAtStart = -1;
        qint64 limit = 0;
        // Growth since the start over spans in which every script stayed inside a call.
        qint64 notCounted = 0;
        // Where the script was in its calls just before the last memory reading.
        ScriptCallBridge::CallMark mark;
        bool marked = false;
    };

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_threadsEnded;
    std::vector<Entry> m_entries;
    std::vector<ScriptProcessor*> m_adopted;
    std::thread m_thread;
    bool m_quit = false;
    // The memory at the last look; -1 when unknown.
    qint64 m_lastMemory = -1;
};
