#pragma once
// What a camera answered to one command: the callback a test hands to a camera operation, and
// the answer it records (the last one, and how many came).
#include "common/appconstants.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTest>

#include <functional>
#include <memory>

namespace kxtest {

struct CommandAnswer {
    int calls = 0;
    AppConstants::CommandResult result = AppConstants::CommandResult_Ok;
    QString message;
    QByteArray data;

    bool done() const { return calls > 0; }
};

// The answer lives as long as the callback: a camera that answers after the test's scope is over
// writes into memory that is still there.
inline CommandCallback recorder(std::shared_ptr<CommandAnswer> answer)
{
    return [answer](AppConstants::CommandResult result, const QString& message, const QByteArray& data) {
        ++answer->calls;
        answer->result = result;
        answer->message = message;
        answer->data = data;
    };
}

// Asks `camera` for a Record (`record`) or a Stop, answered into `answer`.
template <class Camera>
void askCapture(Camera* camera, bool record, std::shared_ptr<CommandAnswer> answer)
{
    if (record)
        camera->startRecording(recorder(std::move(answer)));
    else
        camera->stopRecording(recorder(std::move(answer)));
}

// For an answer that outlives every call of the callback.
inline CommandCallback recorder(CommandAnswer& answer)
{
    return [&answer](AppConstants::CommandResult result, const QString& message, const QByteArray& data) {
        ++answer.calls;
        answer.result = result;
        answer.message = message;
        answer.data = data;
    };
}

// A call waiting behind a held one when its camera is removed (`remove`): answered at once and
// once, with the removal, and never sent once the held request (`server`'s) is let go. `sent`
// lists what reached the camera; `waitingSent` is what the waiting call would have sent.
template <class Server, class Sent>
void expectRemovalAnswersTheWaitingCall(const std::function<void()>& remove, const CommandAnswer& waiting,
                                        const CommandAnswer& first, Server& server, const Sent& sent,
                                        const QString& waitingSent, int waitMs)
{
    remove();
    QCOMPARE(waiting.calls, 1);
    QCOMPARE(waiting.result, AppConstants::CommandResult_Error);
    QCOMPARE(waiting.message, QString("The camera was removed."));
    server.releaseHeld();
    QTRY_COMPARE_WITH_TIMEOUT(server.heldCount(), 0, waitMs);
    QVERIFY(!sent().contains(waitingSent));
    QCOMPARE(waiting.calls, 1);
    QVERIFY(first.calls <= 1);
}

} // namespace kxtest
