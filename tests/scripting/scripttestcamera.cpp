/*
 * Implements the test camera's command hooks. Each command first changes the stub's state where it
 * has one (mode index, recording state), then goes through answerAs, which records the hook name,
 * counts the command, answers, defers, holds or drops the callback as answerMode says, and emits
 * commandReceived. Connecting works apart from this: it records, moves to CS_Connecting and, only
 * while connects is set, finishes to CS_Connected from the event loop.
 */
#include "scripttestcamera.h"

#include <QTimer>

ScriptTestCamera::ScriptTestCamera(const QString& name, quint16 serverPort, QObject* parent)
    : TestMediaCamera(name, serverPort, parent, false)
{
    // Three modes, each built from the name and its lowercase form ("Video", "video"), so
    // changeCameraMode accepts the indexes 0 to 2.
    for (const char* mode : {"Video", "Photo", "Burst"})
        cameraModes()->append(new KeyValueItem(QString::fromLatin1(mode), QString::fromLatin1(mode).toLower()));
}

void ScriptTestCamera::answerAs(const char* hook, const CommandCallback& callback, AppConstants::CommandResult result,
                                const QString& message)
{
    record(QLatin1String(hook));
    ++commands;
    switch (answerMode) {
    case AM_Immediate:
        answer(callback, result, message);
        break;
    case AM_Later:
        // The lambda holds its own copies of callback, result and message, because the caller's
        // references are gone when the zero-delay timer fires; with `this` as context, the answer
        // is dropped if the camera is deleted first.
        QTimer::singleShot(0, this, [callback, result, message] { answer(callback, result, message); });
        break;
    case AM_Hold:
        held.append(callback);
        break;
    case AM_Drop:
        break;
    }
    // Emitted in every mode: with AM_Immediate the callback has already run when listeners hear of
    // the command, in the other modes it has not.
    emit commandReceived();
}

void ScriptTestCamera::sendCameraCommand(QString command, const CommandCallback& callback)
{
    // Only the exact text "fail" answers with an error; any other command succeeds with "done".
    if (command == QLatin1String("fail"))
        answerAs("sendCameraCommand", callback, AppConstants::CommandResult_Error, QStringLiteral("The command failed."));
    else
        answerAs("sendCameraCommand", callback, AppConstants::CommandResult_Ok, QStringLiteral("done"));
}

void ScriptTestCamera::changeCameraMode(int modeIndex, const CommandCallback& callback)
{
    // With three modes, -1 and 3 are both rejected with an error and the current index stays as it
    // was.
    if (modeIndex < 0 || modeIndex >= cameraModes()->count()) {
        answerAs("changeCameraMode", callback, AppConstants::CommandResult_Error, QStringLiteral("Illegal camera mode index: %1").arg(modeIndex));
        return;
    }
    // The index changes before the answer, so a callback answered at once already reads the new
    // mode.
    update_currentCameraModeIndex(modeIndex);
    answerAs("changeCameraMode", callback, AppConstants::CommandResult_Ok);
}

void ScriptTestCamera::startRecording(const CommandCallback& callback)
{
    update_recordingState(RS_Video);
    answerAs("startRecording", callback, AppConstants::CommandResult_Ok);
}

void ScriptTestCamera::stopRecording(const CommandCallback& callback)
{
    update_recordingState(RS_Idle);
    answerAs("stopRecording", callback, AppConstants::CommandResult_Ok);
}

void ScriptTestCamera::tagMoment(const CommandCallback& callback)
{
    answerAs("tagMoment", callback, AppConstants::CommandResult_Ok);
}

void ScriptTestCamera::powerOffCamera(const CommandCallback& callback)
{
    answerAs("powerOffCamera", callback, AppConstants::CommandResult_Ok);
}

void ScriptTestCamera::connectToCamera()
{
    record(QStringLiteral("connectToCamera"));
    update_connectionState(CS_Connecting);
    // With connects off the state stays CS_Connecting, and no timer is started.
    if (connects) {
        QTimer::singleShot(0, this, [this] {
            // Checking again lets a disconnectFromCamera called before the timer fires win: the
            // state stays CS_Disconnected instead of being pushed to CS_Connected.
            if (connectionState() == CS_Connecting)
                update_connectionState(CS_Connected);
        });
    }
}

void ScriptTestCamera::disconnectFromCamera()
{
    record(QStringLiteral("disconnectFromCamera"));
    update_connectionState(CS_Disconnected);
}
