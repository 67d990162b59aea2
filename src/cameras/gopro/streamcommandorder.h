#pragma once

// Preview starts and stops of the GoPro drivers, each sent once the one before it has been
// answered. Each request goes on a connection of its own and the camera may serve those in any
// order: a start sent beside the stop before it could be carried out first, and the camera
// would end up not streaming.

#include "common/appconstants.h"

#include <QList>

#include <functional>
#include <memory>

class StreamCommandOrder
{
public:
    // Sends: passes on the callback that the request's outcome goes to.
    using Send = std::function<void(const CommandCallback& done)>;

    // Calls send now, or once every request asked before has been answered (or has failed);
    // callback then gets the outcome. A request that never answers ends with its time-out, so
    // the ones behind it are not held for good.
    void send(const Send& send, const CommandCallback& callback)
    {
        std::weak_ptr<State> state = m_state;
        auto go = [state, send, callback] {
            if (auto held = state.lock())
                held->busy = true;
            send([state, callback](AppConstants::CommandResult result, const QString& message, const QByteArray& data) {
                if (auto held = state.lock()) {
                    held->busy = false;
                    // The next one goes before this answer is passed on: a request asked from
                    // inside the answer queues behind it.
                    if (!held->waiting.isEmpty())
                        held->waiting.takeFirst()();
                }
                if (callback)
                    callback(result, message, data);
            });
        };
        if (m_state->busy)
            m_state->waiting.append(go);
        else
            go();
    }

private:
    struct State {
        bool busy = false;
        QList<std::function<void()>> waiting;
    };
    // Shared with the answers in flight, which may come after the driver is gone.
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
