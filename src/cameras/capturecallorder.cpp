#include "cameras/capturecallorder.h"

namespace {

void answer(const CommandCallback& callback, AppConstants::CommandResult result, const QString& message,
            const QByteArray& data = QByteArray())
{
    if (callback)
        callback(result, message, data);
}

} // namespace

struct CaptureCallOrder::State {
    struct Waiting {
        CommandCallback callback;
        Send send;
    };
    QList<Waiting> waiting;
    bool busy = false;    // a call was sent and is not answered yet
    bool pumping = false; // pump() runs: an answer given at once does not start it again
    bool closed = false;
    QString closedReason;
};

CaptureCallOrder::CaptureCallOrder()
    : m_state(std::make_shared<State>())
{
}

CaptureCallOrder::~CaptureCallOrder()
{
    // An answer that comes later must find nothing to send.
    m_state->closed = true;
    m_state->waiting.clear();
}

void CaptureCallOrder::call(const CommandCallback& callback, Send send)
{
    if (m_state->closed) {
        answer(callback, AppConstants::CommandResult_Error, m_state->closedReason);
        return;
    }
    m_state->waiting.append(State::Waiting{callback, std::move(send)});
    pump(m_state);
}

void CaptureCallOrder::close(const QString& reason)
{
    m_state->closed = true;
    m_state->closedReason = reason;
    const QList<State::Waiting> waiting = std::move(m_state->waiting);
    m_state->waiting.clear();
    for (const State::Waiting& call : waiting)
        answer(call.callback, AppConstants::CommandResult_Error, reason);
}

void CaptureCallOrder::pump(const std::shared_ptr<State>& state)
{
    if (state->pumping)
        return;
    state->pumping = true;
    // A loop rather than recursion: calls refused at once (not connected) answer inside send.
    while (!state->busy && !state->closed && !state->waiting.isEmpty()) {
        State::Waiting next = state->waiting.takeFirst();
        state->busy = true;
        const std::weak_ptr<State> weak = state;
        auto answered = std::make_shared<bool>(false);
        next.send([weak, answered, callback = next.callback](AppConstants::CommandResult result,
                                                             const QString& message, const QByteArray& data) {
            if (*answered)
                return; // one answer per call
            *answered = true;
            answer(callback, result, message, data);
            const std::shared_ptr<State> state = weak.lock();
            if (!state)
                return; // the camera went
            state->busy = false;
            pump(state);
        });
    }
    state->pumping = false;
}
