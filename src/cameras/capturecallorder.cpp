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
        Kind kind = Kind::Other;
        quint64 modeChange = 0; // a mode change's number; for a Record, the one it waits for
    };
    QList<Waiting> waiting;
    bool busy = false;    // a call was sent and is not answered yet
    bool pumping = false; // pump() runs: an answer given at once does not start it again
    bool closed = false;
    QString closedReason;
    quint64 modeChangesAsked = 0;
    quint64 modeChangeAnswered = 0; // the last mode change answered, and its refusal if any
    QString modeChangeRefusal;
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

void CaptureCallOrder::call(const CommandCallback& callback, Send send, Kind kind)
{
    if (m_state->closed) {
        answer(callback, AppConstants::CommandResult_Error, m_state->closedReason);
        return;
    }
    quint64 modeChange = 0;
    if (kind == Kind::ModeChange)
        modeChange = ++m_state->modeChangesAsked;
    else if (kind == Kind::Record && m_state->modeChangeAnswered < m_state->modeChangesAsked)
        modeChange = m_state->modeChangesAsked;
    m_state->waiting.append(State::Waiting{callback, std::move(send), kind, modeChange});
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
        // The calls go in order: the change a Record waited for is the last one answered.
        if (next.kind == Kind::Record && next.modeChange != 0 && next.modeChange == state->modeChangeAnswered
            && !state->modeChangeRefusal.isNull()) {
            answer(next.callback, AppConstants::CommandResult_Error, state->modeChangeRefusal);
            continue;
        }
        state->busy = true;
        const std::weak_ptr<State> weak = state;
        auto answered = std::make_shared<bool>(false);
        next.send([weak, answered, callback = next.callback, modeChange = next.kind == Kind::ModeChange ? next.modeChange : 0](
                      AppConstants::CommandResult result, const QString& message, const QByteArray& data) {
            if (*answered)
                return; // one answer per call
            *answered = true;
            if (modeChange != 0) {
                if (const std::shared_ptr<State> state = weak.lock()) {
                    state->modeChangeAnswered = modeChange;
                    state->modeChangeRefusal = result == AppConstants::CommandResult_Ok
                        ? QString()
                        : (message.isEmpty() ? QStringLiteral("The mode change failed.") : message);
                }
            }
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
