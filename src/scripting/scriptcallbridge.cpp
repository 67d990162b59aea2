// The way worker threads post steps to the owner thread and wait for their answers.
#include "scripting/scriptcallbridge.h"

#include <QTimer>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// A deadline milliseconds from now; none for a negative count.
struct Deadline
{
    explicit Deadline(qint64 milliseconds)
        : unbounded(milliseconds < 0)
        , at(Clock::now() + std::chrono::milliseconds(qMax<qint64>(0, milliseconds)))
    {
    }
    bool passed() const { return !unbounded && Clock::now() >= at; }
    bool unbounded;
    Clock::time_point at;
};

} // namespace

// --- ScriptCall -------------------------------------------------------------------------

ScriptCall::ScriptCall(ScriptCallBridge* bridge, int ticket)
    : m_bridge(bridge)
    , m_ticket(ticket)
{
    setFallbackError(QStringLiteral("The request ended without an answer."));
}

ScriptCall::~ScriptCall()
{
    if (!m_done)
        answer(m_fallback);
}

void ScriptCall::dropWatches()
{
    for (const QMetaObject::Connection& connection : qAsConst(m_watches))
        QObject::disconnect(connection);
    m_watches.clear();
}

void ScriptCall::close()
{
    m_done = true;
    dropWatches();
    // Helpers of the call (a Wifi manager, a downloader, a timer) go with it; deleted later,
    // since the answer often comes from inside their own signals.
    for (const QPointer<QObject>& helper : qAsConst(m_owned)) {
        if (helper)
            helper->deleteLater();
    }
    m_owned.clear();
    if (ScriptCallBridge* bridge = m_bridge.data())
        bridge->forgetCall(m_ticket);
}

void ScriptCall::answer(const PendingCallResult& result)
{
    if (m_done)
        return; // one answer per call: later ones are dropped
    close();
    if (ScriptCallBridge* bridge = m_bridge.data())
        bridge->storeResult(m_ticket, result);
}

void ScriptCall::answerOk(const QVariant& data)
{
    PendingCallResult result;
    result.data = data;
    answer(result);
}

void ScriptCall::answerError(const QString& message)
{
    PendingCallResult result;
    result.result = AppConstants::CommandResult_Error;
    result.data = message;
    answer(result);
}

void ScriptCall::abandon()
{
    if (!m_done)
        close();
}

void ScriptCall::setFallbackError(const QString& message)
{
    m_fallback = PendingCallResult();
    m_fallback.result = AppConstants::CommandResult_Error;
    m_fallback.data = message;
}

void ScriptCall::setDeadline(int timeoutMs, const QString& message)
{
    ScriptCallBridge* bridge = m_bridge.data();
    if (!bridge || timeoutMs < 0)
        return;
    auto* timer = new QTimer(bridge);
    timer->setSingleShot(true);
    std::weak_ptr<ScriptCall> weak = shared_from_this();
    QObject::connect(timer, &QTimer::timeout, bridge, [weak, message] {
        if (auto call = weak.lock())
            call->answerError(message);
    });
    own(timer);
    timer->start(timeoutMs);
}

CommandCallback ScriptCall::commandCallback()
{
    std::shared_ptr<ScriptCall> self = shared_from_this();
    return [self](AppConstants::CommandResult commandResult, const QString& message, const QByteArray&) {
        PendingCallResult result;
        result.result = commandResult;
        result.data = message;
        self->answer(result);
    };
}

// --- ScriptCallBridge -------------------------------------------------------------------

ScriptCallBridge::ScriptCallBridge(QObject* parent)
    : QObject(parent)
    , m_state(std::make_shared<State>())
{
}

ScriptCallBridge::~ScriptCallBridge()
{
    // Tasks not run yet go after the lock is left: what they hold may call back.
    QList<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->shutdown = true;
        // A worker still waiting holds the state, not the bridge: what the check reaches
        // may go with the owner.
        m_state->cancelCheck = nullptr;
        m_state->openTickets.clear();
        m_state->pendingResults.clear();
        dropped.swap(m_state->tasks);
        m_state->condition.notify_all();
    }
    abandonCalls();
}

void ScriptCallBridge::setDispatch(Dispatch dispatch)
{
    m_dispatch = std::move(dispatch);
}

void ScriptCallBridge::setCancelCheck(std::function<bool()> check)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->cancelCheck = std::move(check);
}

bool ScriptCallBridge::closedLocked(const State& state)
{
    return state.shutdown || (state.cancelCheck && state.cancelCheck());
}

bool ScriptCallBridge::cancelledLocked() const
{
    return closedLocked(*m_state);
}

void ScriptCallBridge::releaseWaitersLocked()
{
    m_state->openTickets.clear();
    m_state->condition.notify_all();
}

void ScriptCallBridge::releaseWaiters()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    releaseWaitersLocked();
}

void ScriptCallBridge::clearTicketsLocked()
{
    m_state->pendingResults.clear();
    m_state->openTickets.clear();
}

void ScriptCallBridge::dispatch(std::function<void()> task)
{
    if (m_dispatch) {
        m_dispatch(std::move(task));
        return;
    }
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->shutdown)
        return;
    m_state->tasks.append(std::move(task));
    if (!m_state->tasksPosted) {
        // Posted under the lock, and the receiver takes the lock first: the queue and the
        // posted call are handed over in one ordered step. Dropped with the bridge.
        m_state->tasksPosted = true;
        QMetaObject::invokeMethod(this, "runQueuedTasks", Qt::QueuedConnection);
    }
}

void ScriptCallBridge::runQueuedTasks()
{
    QList<std::function<void()>> batch;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        batch.swap(m_state->tasks);
        m_state->tasksPosted = false;
    }
    for (const std::function<void()>& task : qAsConst(batch))
        task();
}

ScriptCallBridge::CallMark ScriptCallBridge::callMark() const
{
    // Read against the order in which call() changes them, so that two marks with a call open
    // and equal turns prove the worker stayed inside one call between them.
    CallMark mark;
    mark.turns = m_state->callTurns.load();
    mark.inCall = m_state->inCall.load();
    return mark;
}

ScriptCallBridge::Outcome ScriptCallBridge::call(int delayMs, Step step, PendingCallResult* result, int timeoutMs)
{
    // The whole call counts as one, its step delay included: the worker runs nothing of its
    // own until it returns.
    // The scope holds the state as long as it counts: the owner may go while the worker waits,
    // and the state outlives it for the worker's sake.
    struct CallScope
    {
        explicit CallScope(std::shared_ptr<State> held)
            : state(std::move(held))
        {
            state->inCall.fetch_add(1);
            state->callTurns.fetch_add(1);
        }
        ~CallScope()
        {
            state->callTurns.fetch_add(1);
            state->inCall.fetch_sub(1);
        }
        const std::shared_ptr<State> state;
    };
    const CallScope scope(m_state);
    const std::shared_ptr<State>& state = scope.state;
    // The step delay is kept here, on the worker, where a cancel ends it and the wait is as
    // precise as the system's clock; a timer on the owner thread would round it up to the
    // event loop's millisecond ticks on every call.
    if (delayMs > 0 && sleepUnlessCancelled(delayMs))
        return Outcome::Cancelled;
    int ticket = 0;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (closedLocked(*state))
            return Outcome::Cancelled;
        ticket = ++state->ticketCounter;
        state->openTickets.insert(ticket);
    }
    QPointer<ScriptCallBridge> self(this);
    dispatch([self, ticket, step = std::move(step)] {
        if (self)
            self->runStep(ticket, step);
    });
    const Outcome outcome = waitForTicket(state, ticket, timeoutMs, result);
    if (outcome == Outcome::TimedOut) {
        // The owner lets go of the call: its watches and helpers go.
        dispatch([self, ticket] {
            if (self)
                self->abandonCall(ticket);
        });
    }
    return outcome;
}

ScriptCallBridge::Outcome ScriptCallBridge::waitForTicket(const std::shared_ptr<State>& state, int ticket,
                                                          int timeoutMs, PendingCallResult* result)
{
    std::unique_lock<std::mutex> lock(state->mutex);
    const Deadline deadline(timeoutMs);
    // The answer may have come before this thread got here: the loop looks before it sleeps.
    while (!state->pendingResults.contains(ticket) && state->openTickets.contains(ticket) && !closedLocked(*state)
           && !deadline.passed()) {
        if (deadline.unbounded)
            state->condition.wait(lock);
        else
            state->condition.wait_until(lock, deadline.at);
    }
    const bool abandoned = !state->openTickets.remove(ticket);
    if (closedLocked(*state) || (abandoned && !state->pendingResults.contains(ticket))) {
        state->pendingResults.remove(ticket);
        return Outcome::Cancelled;
    }
    if (!state->pendingResults.contains(ticket))
        return Outcome::TimedOut;
    const PendingCallResult taken = state->pendingResults.take(ticket);
    if (result)
        *result = taken;
    return Outcome::Answered;
}

bool ScriptCallBridge::sleepUnlessCancelled(qint64 milliseconds)
{
    const std::shared_ptr<State> state = m_state;
    std::unique_lock<std::mutex> lock(state->mutex);
    const Deadline deadline(milliseconds);
    // Wakes for other answers are slept through until the deadline.
    while (!closedLocked(*state) && !deadline.passed()) {
        if (deadline.unbounded)
            state->condition.wait(lock);
        else
            state->condition.wait_until(lock, deadline.at);
    }
    return closedLocked(*state);
}

void ScriptCallBridge::runStep(int ticket, const Step& step)
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->shutdown || !m_state->openTickets.contains(ticket))
            return; // the worker was stopped or gave up: do nothing on its behalf
    }
    auto call = std::make_shared<ScriptCall>(this, ticket);
    m_liveCalls.insert(ticket, call);
    step(call);
}

void ScriptCallBridge::storeResult(int ticket, const PendingCallResult& result)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (!m_state->openTickets.contains(ticket))
        return; // nobody waits for it any more
    m_state->pendingResults.insert(ticket, result);
    m_state->condition.notify_all();
}

void ScriptCallBridge::forgetCall(int ticket)
{
    m_liveCalls.remove(ticket);
}

void ScriptCallBridge::abandonCall(int ticket)
{
    if (std::shared_ptr<ScriptCall> call = m_liveCalls.value(ticket).lock())
        call->abandon();
    m_liveCalls.remove(ticket);
}

void ScriptCallBridge::abandonCalls()
{
    const QList<std::weak_ptr<ScriptCall>> calls = m_liveCalls.values();
    for (const std::weak_ptr<ScriptCall>& weak : calls) {
        if (std::shared_ptr<ScriptCall> call = weak.lock())
            call->abandon();
    }
    m_liveCalls.clear();
}
