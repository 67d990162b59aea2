#pragma once

// Test cameras: every driver hook answered exactly once and recorded.
//
// StubCamera derives from AbstractCamera, StubIPCamera from AbstractIPCamera; both answer
// every operation that takes a CommandCallback with CommandResult_Error "Not supported" by
// default, as a driver without that feature does. A test changes the answer of a hook with
// setAnswer() (or of all hooks with answerAllOk()) and reads what was asked with calls(),
// callCount() and argsOf(). A test camera that needs more derives from one of them and
// overrides a hook: it does its own work and then calls the stub's hook, which records the
// call and answers; or it calls record() and answers itself.
//
// The other hooks: connectToCamera goes to CS_Connected when its answer is Ok and stays
// disconnected otherwise; disconnectFromCamera ends in CS_Disconnected; startMediaDownload
// ends the entry as failed with the answer's message unless the answer is Ok (then the entry
// stays pending for the test); showSettings and requestStatusUpdate only record;
// getLiveStreamUrl returns liveStreamUrl(). The base class's own operations (pages, pairing,
// downloadMediaItem) are not replaced.

#include "cameras/abstractcamera.h"
#include "cameras/abstractipcamera.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariantList>

struct StubCall
{
    QString hook;
    QVariantList args;
};

template <class Base>
class StubHooks : public Base
{
public:
    StubHooks(const QString& name, CameraModel::ModelId modelId, QObject* parent = nullptr)
        : Base(name, modelId, parent)
    {
    }

    struct Answer
    {
        AppConstants::CommandResult result = AppConstants::CommandResult_Error;
        QString message = QStringLiteral("Not supported");
        QByteArray data;
    };

    // What the hook (its name, e.g. "startRecording") answers from now on.
    void setAnswer(const QString& hook, AppConstants::CommandResult result, const QString& message = QString(),
                   const QByteArray& data = QByteArray());
    // Every hook answers CommandResult_Ok from now on (hooks with an answer of their own keep it).
    void answerAllOk();
    Answer answerFor(const QString& hook) const;

    const QList<StubCall>& calls() const { return m_calls; }
    int callCount(const QString& hook) const;
    // The arguments of each call of the hook, oldest first (callbacks are left out).
    QList<QVariantList> argsOf(const QString& hook) const;
    QStringList hooksCalled() const;
    void clearCalls() { m_calls.clear(); }

    QString liveStreamUrl() const { return m_liveStreamUrl; }
    void setLiveStreamUrl(const QString& url) { m_liveStreamUrl = url; }

    // A connection that fails or is lost, the way a driver reports it: the reason, then
    // CS_Disconnected.
    void loseConnection(const QString& reason)
    {
        this->setConnectionLossReason(reason);
        this->update_connectionState(AbstractCamera::CS_Disconnected);
    }

    // Drivers set these flags in their constructors; tests set them here.
    void setCapabilities(bool tagMoment, bool powerOff, bool livePreview, bool mediaBrowser);

    void sendRawCommand(QString path, int timeoutMs, const CommandCallback& callback, QVariantMap headers) override;
    void sendCameraCommand(QString command, const CommandCallback& callback) override;
    void changeCameraMode(int modeIndex, const CommandCallback& callback) override;
    void startRecording(const CommandCallback& callback) override;
    void stopRecording(const CommandCallback& callback) override;
    void tagMoment(const CommandCallback& callback) override;
    void powerOffCamera(const CommandCallback& callback) override;
    bool startLivePreview(const CommandCallback& callback, bool createDecoder) override;
    void stopLivePreview(const CommandCallback& callback) override;
    void refreshMediaItems(const CommandCallback& callback, bool loadThumbnails) override;
    void deleteMediaItem(MediaItem* item, const CommandCallback& callback) override;
    QString getLiveStreamUrl() override;

    void showSettings() override;
    void connectToCamera() override;
    void disconnectFromCamera() override;
    void requestStatusUpdate() override;
    void startMediaDownload(MediaDownloadItem* item) override;

protected:
    void record(const QString& hook, const QVariantList& args = QVariantList());
    // Answers the callback once with the hook's answer and returns that answer's result.
    AppConstants::CommandResult reply(const QString& hook, const CommandCallback& callback);

private:
    QList<StubCall> m_calls;
    QHash<QString, Answer> m_answers;
    bool m_allOk = false;
    QString m_liveStreamUrl;
};

// Built once in the test support library.
extern template class StubHooks<AbstractCamera>;
extern template class StubHooks<AbstractIPCamera>;

class StubCamera : public StubHooks<AbstractCamera>
{
    Q_OBJECT
public:
    StubCamera(const QString& name, CameraModel::ModelId modelId = CameraModel::VirtualCamera,
               QObject* parent = nullptr);
};

class StubIPCamera : public StubHooks<AbstractIPCamera>
{
    Q_OBJECT
public:
    StubIPCamera(const QString& name, CameraModel::ModelId modelId = CameraModel::GitupGit2,
                 QObject* parent = nullptr);

    // The IP camera's poll timer, for drivers' polling tests.
    using AbstractIPCamera::countStatusFailure;
    using AbstractIPCamera::resetStatusFailures;
    using AbstractIPCamera::startStatusTimer;
    using AbstractIPCamera::stopStatusTimer;
};
