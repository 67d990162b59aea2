#include "scripting/scriptwatchdog.h"

#include "scripting/scriptinglog.h"
#include "scripting/scriptprocessor.h"

#include <algorithm>
#include <chrono>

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
    // The growth since the oldest running script started belongs to the running scripts
    // together: none of them can tell its own part.
    qint64 baseline = -1;
    for (const Entry& entry : m_entries) {
        if (entry.limit > 0 && (baseline < 0 || entry.memoryAtStart < baseline))
            baseline = entry.memoryAtStart;
    }
    if (baseline < 0)
        return;
    const qint64 memory = ScriptProcessor::processMemoryBytes();
    if (memory < 0)
        return;
    const qint64 growth = memory - baseline;
    for (Entry& entry : m_entries) {
        if (entry.limit <= 0 || growth <= entry.limit)
            continue;
        qCWarning(lcScripting) << "Stopping a script: the running scripts grew the memory by" << growth << "bytes";
        entry.processor->stopForMemory(entry.limit);
        entry.limit = 0; // stopped once
    }
}
