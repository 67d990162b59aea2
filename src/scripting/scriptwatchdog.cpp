#include "scripting/scriptwatchdog.h"

#include "scripting/scriptinglog.h"
#include "scripting/scriptprocessor.h"

#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <limits>

ScriptWatchdog& ScriptWatchdog::instance()
{
    static ScriptWatchdog watchdog;
    return watchdog;
}

ScriptWatchdog::~ScriptWatchdog()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
        m_wake.notify_all();
    }
    if (m_thread.joinable())
        m_thread.join();
}

void ScriptWatchdog::threadStarted(ScriptProcessor* processor)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Entry entry;
    entry.processor = processor;
    m_entries.push_back(entry);
}

void ScriptWatchdog::threadEnded(ScriptProcessor* processor)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [processor](const Entry& entry) { return entry.processor == processor; }),
                    m_entries.end());
    postAdoptedDeletionLocked(processor);
    m_threadsEnded.notify_all();
}

void ScriptWatchdog::evaluationStarted(ScriptProcessor* processor, qint64 memoryAtStart, qint64 limit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Entry& entry : m_entries) {
        if (entry.processor != processor)
            continue;
        entry.memoryAtStart = memoryAtStart;
        entry.limit = memoryAtStart >= 0 ? limit : 0;
        entry.notCounted = 0;
        entry.marked = false;
    }
    if (!m_thread.joinable())
        m_thread = std::thread([this] { watch(); });
    m_wake.notify_all();
}

void ScriptWatchdog::evaluationEnded(ScriptProcessor* processor)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Entry& entry : m_entries) {
        if (entry.processor == processor) {
            entry.memoryAtStart = -1;
            entry.limit = 0;
        }
    }
}

QList<ScriptProcessor*> ScriptWatchdog::runningProcessors()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QList<ScriptProcessor*> processors;
    for (const Entry& entry : m_entries)
        processors.append(entry.processor);
    return processors;
}

int ScriptWatchdog::runningThreads()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_entries.size());
}

bool ScriptWatchdog::waitForThreads(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_threadsEnded.wait_for(lock, std::chrono::milliseconds(qMax(0, timeoutMs)),
                                   [this] { return m_entries.empty(); });
}

void ScriptWatchdog::watch()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_quit) {
        const bool watching = std::any_of(m_entries.begin(), m_entries.end(),
                                          [](const Entry& entry) { return entry.limit > 0; });
        if (!watching) {
            m_wake.wait(lock);
            continue;
        }
        m_wake.wait_for(lock, std::chrono::milliseconds(ScriptProcessor::kAbortPollMs));
        if (!m_quit)
            checkMemoryLocked();
    }
}

void ScriptWatchdog::checkMemoryLocked()
{
    if (std::none_of(m_entries.begin(), m_entries.end(), [](const Entry& entry) { return entry.limit > 0; }))
        return;
    // Marks on both sides of the reading: a span counts as quiet only when every script was
    // inside the same call from before the last reading until after this one.
    std::vector<ScriptCallBridge::CallMark> before;
    before.reserve(m_entries.size());
    for (const Entry& entry : m_entries)
        before.push_back(entry.processor->m_bridge->callMark());
    const qint64 memory = ScriptProcessor::processMemoryBytes();
    bool quiet = memory >= 0 && m_lastMemory >= 0;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        Entry& entry = m_entries[i];
        const ScriptCallBridge::CallMark after = entry.processor->m_bridge->callMark();
        quiet = quiet && entry.marked && entry.mark.inCall > 0 && after.inCall > 0 && after.turns == entry.mark.turns;
        entry.mark = before[i];
        entry.marked = memory >= 0;
    }
    if (quiet) {
        for (Entry& entry : m_entries)
            entry.notCounted += memory - m_lastMemory;
    }
    m_lastMemory = memory;
    if (memory < 0)
        return;
    // What others took cannot be more than the whole growth, nor less than nothing: memory
    // they give back while a script runs is not the script's to spend, and memory freed that
    // was taken before the script started is not charged to it.
    for (Entry& entry : m_entries) {
        if (entry.memoryAtStart >= 0)
            entry.notCounted = qBound<qint64>(0, entry.notCounted, qMax<qint64>(0, memory - entry.memoryAtStart));
    }

    // The growth since the oldest running script started belongs to the running scripts
    // together: none of them can tell its own part.
    qint64 growth = std::numeric_limits<qint64>::min();
    for (const Entry& entry : m_entries) {
        if (entry.limit > 0)
            growth = std::max(growth, memory - entry.memoryAtStart - entry.notCounted);
    }
    for (Entry& entry : m_entries) {
        if (entry.limit <= 0 || growth <= entry.limit)
            continue;
        qCWarning(lcScripting) << "Stopping a script: the running scripts grew the memory by" << growth << "bytes";
        entry.processor->stopForMemory(entry.limit);
        entry.limit = 0; // stopped once
    }
}

// --- processors whose owners went ---------------------------------------------------------

bool ScriptWatchdog::adopt(ScriptProcessor* processor)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!runsLocked(processor))
        return false;
    if (!adoptedLocked(processor))
        m_adopted.push_back(processor);
    return true;
}

void ScriptWatchdog::postAdoptedDeletionLocked(ScriptProcessor* processor)
{
    if (!adoptedLocked(processor))
        return;
    // Posted under the lock that also ends the thread's entry: whoever sees the entry gone
    // (deleteEndedAdopted) deletes after the post, and the deletion drops the posted call.
    // By name, not a functor: the queued call is then made inside Qt, whose event queue hands
    // it over under its own lock (a functor built here would look unguarded to thread checkers).
    QMetaObject::invokeMethod(processor, "deleteIfAdopted", Qt::QueuedConnection);
}

void ScriptWatchdog::deleteAdopted(ScriptProcessor* processor)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = std::find(m_adopted.begin(), m_adopted.end(), processor);
        if (found == m_adopted.end())
            return;
        m_adopted.erase(found);
    }
    // Its thread has left the script: the destructor only waits for it to return.
    delete processor;
}

void ScriptWatchdog::forget(ScriptProcessor* processor)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_adopted.erase(std::remove(m_adopted.begin(), m_adopted.end(), processor), m_adopted.end());
}

bool ScriptWatchdog::isAdopted(ScriptProcessor* processor)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return adoptedLocked(processor);
}

bool ScriptWatchdog::isAdoptedAndRunning(ScriptProcessor* processor)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return adoptedLocked(processor) && runsLocked(processor);
}

bool ScriptWatchdog::runsLocked(ScriptProcessor* processor) const
{
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [processor](const Entry& entry) { return entry.processor == processor; });
}

bool ScriptWatchdog::adoptedLocked(ScriptProcessor* processor) const
{
    return std::find(m_adopted.begin(), m_adopted.end(), processor) != m_adopted.end();
}

int ScriptWatchdog::deleteEndedAdopted()
{
    std::vector<ScriptProcessor*> ended;
    int running = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<ScriptProcessor*> kept;
        for (ScriptProcessor* processor : m_adopted)
            (runsLocked(processor) ? kept : ended).push_back(processor);
        m_adopted.swap(kept);
        running = int(m_adopted.size());
    }
    for (ScriptProcessor* processor : ended)
        delete processor;
    return running;
}
