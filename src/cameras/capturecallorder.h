#pragma once

#include "common/appconstants.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

// The Record and Stop calls of one camera, sent in the order asked: each goes once the one
// asked before it is answered. A camera that takes each request on its own connection may
// serve them in any order, and a driver that reads the camera's state before a capture sends
// the capture later than a Stop asked meanwhile: either way a Stop would find nothing to stop,
// answer done, and the Record asked before it would then start what nothing stops. Mode
// changes and the user's own commands join the same order: one that overtook a Record would
// have it capture in the new mode. Drivers keep a second one for the preview's start and stop,
// for the same reason.
class CaptureCallOrder
{
public:
    // Sends one call; exactly one answer to `done` lets the next call go.
    using Send = std::function<void(const CommandCallback& done)>;

    // A Record asked while a mode change is unanswered was asked for the new mode: when that
    // change fails the Record is refused with its words instead of capturing in the old mode.
    enum class Kind { Other, ModeChange, Record };

    CaptureCallOrder();
    ~CaptureCallOrder();
    CaptureCallOrder(const CaptureCallOrder&) = delete;
    CaptureCallOrder& operator=(const CaptureCallOrder&) = delete;

    // Sends at once when no earlier call is unanswered, otherwise after them. `callback` gets
    // the call's answer before the next call goes.
    void call(const CommandCallback& callback, Send send, Kind kind = Kind::Other);
    // The calls still waiting to go are answered with `reason` (an Error) and none goes any
    // more; the one sent keeps its own answer. For a camera being removed.
    void close(const QString& reason);

private:
    struct State;
    static void pump(const std::shared_ptr<State>& state);

    std::shared_ptr<State> m_state;
};
