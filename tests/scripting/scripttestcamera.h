#pragma once

// The scripts' test camera: a stub network camera whose media come from a local HTTP server
// (TestMediaCamera) and whose commands answer as a test asks: at once, from the event loop,
// never (the callback is held), or not at all (the callback is discarded, as a driver that
// loses a command does). It has three modes and counts the commands it received.

#include "testmediacamera.h"

#include <QList>

class ScriptTestCamera : public TestMediaCamera
{
    Q_OBJECT
public:
    enum AnswerMode {
        AM_Immediate, // inside the call
        AM_Later,     // from the event loop
        AM_Hold,      // kept in `held`, answered by the test or never
        AM_Drop,      // discarded without an answer
    };

    ScriptTestCamera(const QString& name, quint16 serverPort = 0, QObject* parent = nullptr);

    AnswerMode answerMode = AM_Immediate;
    // connectToCamera reaches CS_Connected (from the event loop) or stays in CS_Connecting.
    bool connects = true;
    int commands = 0;
    QList<CommandCallback> held;

    void sendCameraCommand(QString command, const CommandCallback& callback) override;
    void changeCameraMode(int modeIndex, const CommandCallback& callback) override;
    void startRecording(const CommandCallback& callback) override;
    void stopRecording(const CommandCallback& callback) override;
    void tagMoment(const CommandCallback& callback) override;
    void powerOffCamera(const CommandCallback& callback) override;

    // How many connections a signal has (SIGNAL() form): shows whether a wait watches it.
    int listeners(const char* signal) const { return receivers(signal); }

public slots:
    void connectToCamera() override;
    void disconnectFromCamera() override;

signals:
    void commandReceived();

private:
    // Records the hook (as the stub does) and answers as answerMode says.
    void answerAs(const char* hook, const CommandCallback& callback, AppConstants::CommandResult result,
                  const QString& message = QString());
};
