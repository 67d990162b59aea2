#include "scripttestcamera.h"

#include <QTimer>

ScriptTestCamera::ScriptTestCamera(const QString& name, quint16 serverPort, QObject* parent)
    : TestMediaCamera(name, serverPort, parent)
{
    for (const char* mode : {"Video", "Photo", "Burst"})
        cameraModes()->append(new KeyValueItem(QString::fromLatin1(mode), QString::fromLatin1(mode).toLower()));
}

void ScriptTestCamera::reply(const CommandCallback& callback, AppConstants::CommandResult result, const QString& message)
{
    ++commands;
    switch (answerMode) {
    case AM_Immediate:
        answer(callback, result, message);
        break;
    case AM_Later:
        QTimer::singleShot(0, this, [callback, result, message] { answer(callback, result, message); });
        break;
    case AM_Hold:
        held.append(callback);
        break;
    case AM_Drop:
        break;
    }
    emit commandReceived();
}

void ScriptTestCamera::sendCameraCommand(QString command, const CommandCallback& callback)
{
    if (command == QLatin1String("fail"))
        reply(callback, AppConstants::CommandResult_Error, QStringLiteral("The command failed."));
    else
        reply(callback, AppConstants::CommandResult_Ok, QStringLiteral("done"));
}

void ScriptTestCamera::changeCameraMode(int modeIndex, const CommandCallback& callback)
{
    if (modeIndex < 0 || modeIndex >= cameraModes()->count()) {
        reply(callback, AppConstants::CommandResult_Error, QStringLiteral("Illegal camera mode index: %1").arg(modeIndex));
        return;
    }
    update_currentCameraModeIndex(modeIndex);
    reply(callback, AppConstants::CommandResult_Ok);
}

void ScriptTestCamera::startRecording(const CommandCallback& callback)
{
    update_recordingState(RS_Video);
    reply(callback, AppConstants::CommandResult_Ok);
}

void ScriptTestCamera::stopRecording(const CommandCallback& callback)
{
    update_recordingState(RS_Idle);
    reply(callback, AppConstants::CommandResult_Ok);
}

void ScriptTestCamera::tagMoment(const CommandCallback& callback)
{
    reply(callback, AppConstants::CommandResult_Ok);
}

void ScriptTestCamera::powerOffCamera(const CommandCallback& callback)
{
    reply(callback, AppConstants::CommandResult_Ok);
}

void ScriptTestCamera::connectToCamera()
{
    update_connectionState(CS_Connecting);
    if (connects) {
        QTimer::singleShot(0, this, [this] {
            if (connectionState() == CS_Connecting)
                update_connectionState(CS_Connected);
        });
    }
}

void ScriptTestCamera::disconnectFromCamera()
{
    update_connectionState(CS_Disconnected);
}
