#pragma once

#include "common/appconstants.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariant>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class ScriptCallBridge;

// What a step on the owner (GUI) thread hands back to the native that waits for it.
struct PendingCallResult
{
    AppConstants::CommandResult result = AppConstants::CommandResult_Ok;
    // A message text, a string list, a boolean, an integer or a list of maps, by step.
    QVariant data;
    // The camera the call was about is no longer in the camera list.
    bool cameraMissing = false;
    // A camera a lookup found. The script thread only copies it and hands it back to a
    // later step; it is dereferenced on the GUI thread only.
    QPointer<QObject> object;
};

// The one answer of one posted step (owner thread only). Completions hold it by strong
// reference; when the last holder drops it unanswered (a callback a driver discarded, a
// request object deleted before it answered), it answers with its fallback result. Watches
// (camera removal, time-outs) hold it weakly and are disconnected with the answer.
class ScriptCall : public std::enable_shared_from_this<ScriptCall>
{
public:
    ScriptCall(ScriptCallBridge* bridge, int ticket);
    ~ScriptCall();
    ScriptCall(const ScriptCall&) = delete;
    ScriptCall& operator=(const ScriptCall&) = delete;

    int ticket() const { return m_ticket; }
    bool isOpen() const { return !m_done; }

    void answer(const PendingCallResult& result);
    void answerOk(const QVariant& data = QVariant());
    void answerError(const QString& message);
    void answerCameraMissing(const QString& name);
    // Ends the call without storing anything: the worker no longer waits for it.
    void abandon();

    // The answer given when every holder drops the call unanswered.
    void setFallback(const PendingCallResult& result) { m_fallback = result; }
    void setFallbackError(const QString& message);
    void watch(const QMetaObject::Connection& connection) { m_watches.append(connection); }
    // Drops the watches: something else now answers the call (a download entry whose file
    // outlives its camera).
    void dropWatches();
    // A helper object that is deleted (later) when the call ends, answered or abandoned.
    void own(QObject* helper) { m_owned.append(helper); }
    // Answers with an error when no answer has come within timeoutMs.
    void setDeadline(int timeoutMs, const QString& message);

    // A camera completion that stores the reported result and message.
    CommandCallback commandCallback();

private:
    void close();

    QPointer<ScriptCallBridge> m_bridge;
    int m_ticket;
    bool m_done = false;
    PendingCallResult m_fallback;
    QList<QMetaObject::Connection> m_watches;
    QList<QPointer<QObject>> m_owned;
};

// Carries calls from worker threads to the thread that owns the bridge and their answers
// back. A worker posts a step and waits under a ticket; the step runs on the owner thread
// with a ScriptCall that stores exactly one answer under that ticket. A ticket is abandoned
// when its worker stops waiting (a stop, a time-out, the bridge going away); an answer that
// comes later finds no open ticket and is dropped, and never reaches the worker's memory.
//
// The state the workers wait on (mutex, condition, tickets, answers) is shared with every
// waiting worker, so a worker released by the bridge's destruction returns safely. The
// owner may guard state of its own with the same mutex and wake its own waits on the same
// condition (mutex(), condition()).
class ScriptCallBridge : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        Answered,
        TimedOut,
        Cancelled,
    };
    using CallPtr = std::shared_ptr<ScriptCall>;
    using Step = std::function<void(const CallPtr& call)>;
    // Runs a task on the owner thread, in order with the tasks posted before it.
    using Dispatch = std::function<void(std::function<void()> task)>;

    // Lives on the thread that creates it: the owner thread.
    explicit ScriptCallBridge(QObject* parent = nullptr);
    // Releases every waiting worker with Cancelled and abandons the calls still open.
    ~ScriptCallBridge() override;

    // --- set-up (owner thread, before any worker posts) ---
    // How tasks reach the owner thread; by default a queue the bridge runs on the owner
    // thread's event loop.
    void setDispatch(Dispatch dispatch);
    // Whether the workers' waits are to end as Cancelled; asked with mutex() held.
    void setCancelCheck(std::function<bool()> check);

    // --- worker thread ---
    // Runs step on the owner thread delayMs from now (0: at once) and waits for its answer, at
    // most timeoutMs (negative: no limit). A cancel, or the ticket being abandoned, ends the
    // wait as Cancelled; a time-out abandons the ticket on the owner thread.
    Outcome call(int delayMs, Step step, PendingCallResult* result, int timeoutMs = -1);
    // Waits until milliseconds have passed (negative: no limit) or the waits are cancelled;
    // true when cancelled.
    bool sleepUnlessCancelled(qint64 milliseconds);

    // --- any thread ---
    // Where the workers are in their calls, for an observer on another thread: how many are
    // inside call() now and how many times a call began or ended. Two marks with a call open
    // in both and the same count of turns mean no worker left its call in between.
    struct CallMark
    {
        int inCall = 0;
        quint64 turns = 0;
    };
    CallMark callMark() const;

    // --- any thread ---
    // Abandons every open ticket: the waiting workers return Cancelled.
    void releaseWaiters();
    std::mutex& mutex() { return m_state->mutex; }
    std::condition_variable& condition() { return m_state->condition; }
    // With mutex() held: whether waits end as Cancelled; releaseWaiters; forgets every ticket
    // and answer without waking anyone (nobody waits between a worker's runs).
    bool cancelledLocked() const;
    void releaseWaitersLocked();
    void clearTicketsLocked();
    const QHash<int, PendingCallResult>& pendingResultsLocked() const { return m_state->pendingResults; }

    // --- owner thread ---
    // Ends every call still open without an answer (its watches and helpers go).
    void abandonCalls();

private slots:
    // Runs the tasks the workers queued (owner thread; the default dispatch).
    void runQueuedTasks();

private:
    friend class ScriptCall;

    struct State
    {
        std::mutex mutex;
        std::condition_variable condition;
        QHash<int, PendingCallResult> pendingResults;
        QSet<int> openTickets;
        int ticketCounter = 0;
        bool shutdown = false;
        std::function<bool()> cancelCheck;
        // The default dispatch's queue: handed over under the mutex, which the owner takes
        // before it runs them, so thread checkers see the hand-over.
        QList<std::function<void()>> tasks;
        bool tasksPosted = false;
        // callMark's figures; read without the mutex.
        std::atomic<int> inCall{0};
        std::atomic<quint64> callTurns{0};
    };
    static bool closedLocked(const State& state);

    void dispatch(std::function<void()> task);
    static Outcome waitForTicket(const std::shared_ptr<State>& state, int ticket, int timeoutMs,
                                 PendingCallResult* result);
    // Owner thread.
    void runStep(int ticket, const Step& step);
    void storeResult(int ticket, const PendingCallResult& result);
    void forgetCall(int ticket);
    void abandonCall(int ticket);

    const std::shared_ptr<State> m_state;
    Dispatch m_dispatch;
    // Owner thread only.
    QHash<int, std::weak_ptr<ScriptCall>> m_liveCalls;
};
