#include "cameras/ricoh/ricohthetascamera.h"

#include "cameras/ricoh/ricohlog.h"
#include "cameras/ricoh/ricohthetaslivestreamdecoder.h"
#include "cameras/ricoh/ricohthetasmediamanager.h"
#include "common/jsonreader.h"
#include "common/redact.h"
#include "fields/fieldtypes.h"
#include "fields/genericfield.h"
#include "media/httpdownloader.h"

#include <QAuthenticator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <qnumeric.h>

#include <algorithm>
#include <iterator>

namespace {

const char* const kAuthUsernameKey = "authusername";
const char* const kAuthPasswordKey = "authpwd";

// Longest part of an unreadable state reply written to the log.
constexpr int kMaxLoggedReplyBytes = 256;

QByteArray replyText(const QJsonObject& reply)
{
    return QJsonDocument(reply).toJson();
}

QVariantMap command(const QString& name, bool withParameters = true)
{
    QVariantMap body;
    body.insert(QStringLiteral("name"), name);
    if (withParameters)
        body.insert(QStringLiteral("parameters"), QVariantMap());
    return body;
}

} // namespace

// A caller's callback while its request is out. Shared between the wrapper handed to the
// reply chain and the camera, which answers it if it is destroyed first.
struct RicohThetaSCamera::PendingAnswer {
    CommandCallback callback;
};

RicohThetaSCamera::RicohThetaSCamera(const QString& name, CameraModel::ModelId modelId, QObject* parent)
    : AbstractIPCamera(name, modelId, parent)
{
    update_requiresPairing(false);
    update_hasLivePreview(true);
    update_hasMediaBrowser(true);
    update_hasTagMoment(false);
    update_hasPowerOff(false);
    update_defaultTimeout(2000);
    update_ip(QStringLiteral("192.168.1.1"));
    update_updateInterval(kDefaultUpdateIntervalMs);
    update_port(kDefaultHttpPort);

    cameraModes()->append(new KeyValueItem(QStringLiteral("Photo"), int(CM_Photo)));
    cameraModes()->append(new KeyValueItem(QStringLiteral("Video"), int(CM_Video)));
    cameraModes()->append(new KeyValueItem(QStringLiteral("Timelapse"), int(CM_Timelapse)));
    cameraModes()->append(new KeyValueItem(QStringLiteral("Self-timer"), int(CM_SelfTimer)));

    m_networkManager = new QNetworkAccessManager(this);
    connect(m_networkManager, &QNetworkAccessManager::authenticationRequired, this,
            &RicohThetaSCamera::onAuthenticationRequired);

    m_clientModeHelpText =
        tr("The Wifi username/password are required when the camera is connected via Wifi client mode. "
           "By default the username is the device's full serial number (e.g. 'NUDYLMU50079359') and the "
           "password is the digit part (e.g. '73562894').");

    m_mediaManager = new RicohThetaSMediaManager(this, this, m_networkManager);
    m_mediaManager->setDigestLogin(digestLogin());

    m_statusDownloader = createOscDownloader();
    m_statusDownloader->setMemoryLimit(kMaxStateReplyBytes);
    connect(m_statusDownloader, &AbstractDownloader::downloadFinished, this, &RicohThetaSCamera::onStatusReply);

    m_settingsFields = new GenericFieldList(this);
    // The page sends each change at once; Ok and Cancel only close it.
    GenericFieldList* page = m_settingsFields;
    connect(page, &GenericFieldList::save, page, &GenericFieldList::editingFinished);
    connect(page, &GenericFieldList::cancel, page, &GenericFieldList::editingFinished);

    initOptionNames();
}

RicohThetaSCamera::~RicohThetaSCamera()
{
    // Captures still waiting for the one before them are not sent any more.
    m_captureOrder.close(tr("The camera was removed."));
    // The preview's stream goes with the network access manager: end it and its thread first.
    delete getLiveStreamDecoder();
    // Requests die with the camera's downloaders; their callers still get their one answer.
    const QList<std::shared_ptr<PendingAnswer>> pending = m_pendingAnswers;
    m_pendingAnswers.clear();
    for (const std::shared_ptr<PendingAnswer>& entry : pending) {
        CommandCallback callback = std::move(entry->callback);
        entry->callback = nullptr;
        answer(callback, AppConstants::CommandResult_Error, tr("The camera was removed."));
    }
}

void RicohThetaSCamera::setRequestTimeout(int milliseconds)
{
    m_requestTimeout = milliseconds;
    m_statusDownloader->set_timeout(milliseconds);
}

void RicohThetaSCamera::setErrorPageTimeout(int milliseconds)
{
    m_errorPageTimeout = milliseconds;
    m_statusDownloader->setErrorPageTimeout(milliseconds);
}

void RicohThetaSCamera::setReplyTimeFloor(int milliseconds)
{
    m_replyTimeFloor = milliseconds;
    m_statusDownloader->setReplyTimeFloor(milliseconds);
}

void RicohThetaSCamera::loadFromMap(const QVariantMap& map)
{
    AbstractIPCamera::loadFromMap(map);
    if (map.contains(QLatin1String(kAuthUsernameKey)))
        update_authUsername(map.value(QLatin1String(kAuthUsernameKey)).toString());
    if (map.contains(QLatin1String(kAuthPasswordKey)))
        update_authPassword(map.value(QLatin1String(kAuthPasswordKey)).toString());
}

QVariantMap RicohThetaSCamera::saveToMap()
{
    QVariantMap map = AbstractIPCamera::saveToMap();
    map.insert(QLatin1String(kAuthUsernameKey), m_authUsername);
    map.insert(QLatin1String(kAuthPasswordKey), m_authPassword);
    return map;
}

CommandCallback RicohThetaSCamera::trackAnswer(const CommandCallback& callback)
{
    auto entry = std::make_shared<PendingAnswer>();
    entry->callback = callback;
    m_pendingAnswers.append(entry);
    QPointer<RicohThetaSCamera> self(this);
    return [self, entry](AppConstants::CommandResult result, const QString& message, const QByteArray& data) {
        if (self)
            self->m_pendingAnswers.removeOne(entry);
        CommandCallback callback = std::move(entry->callback);
        entry->callback = nullptr;
        answer(callback, result, message, data);
    };
}

void RicohThetaSCamera::answerFromReply(const CommandCallback& callback, const QJsonObject& reply,
                                        const QString& errorText)
{
    answer(callback, errorText.isEmpty() ? AppConstants::CommandResult_Ok : AppConstants::CommandResult_Error,
           errorText, replyText(reply));
}

// --- Connection and status ---------------------------------------------------------------

void RicohThetaSCamera::connectToCamera()
{
    if (connectionState() != CS_Disconnected)
        return;
    update_connectionState(CS_Connecting);
    m_mediaManager->update_username(QString());
    m_mediaManager->update_password(QString());
    std::fill(std::begin(m_failureCounts), std::end(m_failureCounts), 0);

    if (usesSession())
        startSession([this](const QString&, bool) { getSettingValues(); });
    else
        getSettingValues();
}

bool RicohThetaSCamera::usesSession() const
{
    const int modelId = static_cast<int>(constructedModelId());
    return modelId == CameraModel::RicohThetaS || modelId == CameraModel::RicohThetaSC;
}

int RicohThetaSCamera::connectionFailureCount() const
{
    return *std::max_element(std::begin(m_failureCounts), std::end(m_failureCounts));
}

void RicohThetaSCamera::startSession(const std::function<void(const QString&, bool)>& done)
{
    // Sent past executeCommand: a refusal here is no lost session to renew.
    const int generation = m_connectionGeneration;
    sendOscRequest(command(QStringLiteral("camera.startSession"), false), QStringLiteral("commands/execute"),
                   [this, done, generation](const QJsonObject& reply, const QString& errorText) {
                       if (generation != m_connectionGeneration)
                           return;
                       if (!errorText.isEmpty())
                           qCDebug(lcRicoh) << "Camera" << name() << ": Start session error: " << errorText;
                       const QString sessionId = reply.value(QLatin1String("results"))
                                                     .toObject()
                                                     .value(QLatin1String("sessionId"))
                                                     .toVariant()
                                                     .toString();
                       if (sessionId.isEmpty()) {
                           done(errorText.isEmpty() ? tr("The reply held no session id.") : errorText,
                                reply.contains(QLatin1String("error")));
                           return;
                       }
                       // Version 2 of the interface: later commands need no session id.
                       QVariantMap options;
                       options.insert(QStringLiteral("clientVersion"), 2);
                       QVariantMap parameters;
                       parameters.insert(QStringLiteral("sessionId"), sessionId);
                       parameters.insert(QStringLiteral("options"), options);
                       QVariantMap body = command(QStringLiteral("camera.setOptions"));
                       body.insert(QStringLiteral("parameters"), parameters);
                       sendOscRequest(body, QStringLiteral("commands/execute"),
                                      [this, done, generation, sessionId](const QJsonObject& reply, const QString& errorText) {
                                          if (generation != m_connectionGeneration)
                                              return;
                                          if (!errorText.isEmpty()) {
                                              qCDebug(lcRicoh).noquote() << "Camera" << name() << ": Start session (2) error: "
                                                                         << errorText << replyText(reply);
                                          } else {
                                              m_hasSession = true;
                                              m_sessionId = sessionId;
                                              ++m_sessionGeneration;
                                          }
                                          done(errorText, reply.contains(QLatin1String("error")));
                                      });
                   });
}

void RicohThetaSCamera::renewSession(const std::function<void(const QString&)>& then)
{
    m_sessionWaiters.append(then);
    if (m_renewingSession)
        return;
    m_renewingSession = true;
    qCInfo(lcRicoh) << "Camera" << name() << ": the camera's session is gone; starting a new one";
    startSession([this](const QString& errorText, bool refused) {
        m_renewingSession = false;
        const QList<std::function<void(const QString&)>> waiters = std::move(m_sessionWaiters);
        m_sessionWaiters.clear();
        if (errorText.isEmpty())
            m_failureCounts[SessionFailures] = 0;
        // The next state poll that finds the session gone tries again, up to the tolerance.
        // Counted before the waiters: an options read that waited fails for this same cause.
        else if (connectionState() == CS_Connected)
            countFailure(SessionFailures, redactSecrets(errorText));
        // The requests that waited say why they could not be sent, not what the camera answered
        // without a session; a camera that did not answer did not refuse.
        QString reason;
        if (!errorText.isEmpty())
            reason = refused ? tr("The camera refused a new session: %1").arg(errorText)
                             : tr("The camera did not start a new session: %1").arg(errorText);
        for (const auto& waiter : waiters) {
            if (waiter)
                waiter(reason);
        }
    });
}

bool RicohThetaSCamera::sessionGone(const QJsonObject& state) const
{
    // A camera back at the first interface level, or one that names another session, has
    // lost the one this connection started.
    const QJsonValue level = state.value(QLatin1String("_apiVersion"));
    if (level.isDouble() && level.toInt() < 2)
        return true;
    const QJsonValue session = state.value(QLatin1String("sessionId"));
    return session.isString() && session.toString() != m_sessionId;
}

void RicohThetaSCamera::requestStatusUpdate()
{
    // The poll also runs while connecting: its first good reply completes the connection.
    if (connectionState() != CS_Connecting && connectionState() != CS_Connected)
        return;
    if (m_statusDownloader->isBusy())
        return;
    m_polledSessionGeneration = m_sessionGeneration;
    m_statusDownloader->startRequest(oscRequest(QStringLiteral("state")), nullptr, QByteArray(),
                                     QNetworkAccessManager::PostOperation);
}

void RicohThetaSCamera::onStatusReply(QIODevice* device, AbstractDownloader::DownloadResult result,
                                      QString errorMessage)
{
    const QByteArray bytes = AbstractDownloader::takeBody(device);
    if (replyCutOffAtLimit(m_statusDownloader)) {
        result = AbstractDownloader::DownloadResult_Error;
        errorMessage = tr("The camera's reply is too large.");
    }

    if (result == AbstractDownloader::DownloadResult_Error) {
        countFailure(StateFailures, redactSecrets(errorMessage));
        return;
    }
    if (result == AbstractDownloader::DownloadResult_Canceled)
        return;

    const QJsonDocument document = readJson(bytes);
    if (document.isNull()) {
        qCWarning(lcRicoh) << "Camera" << name() << ": Error reading json: " << bytes.left(kMaxLoggedReplyBytes);
        // A camera that answers only what cannot be read is given up like a silent one.
        countFailure(StateFailures, bytes.isEmpty() ? tr("The camera's status reply was empty.")
                                                    : tr("The camera's status reply could not be read."));
        return;
    }
    m_failureCounts[StateFailures] = 0;
    const QJsonObject object = document.object();
    if (object.contains(QLatin1String("state"))) {
        const QJsonObject state = object.value(QLatin1String("state")).toObject();
        if (state.contains(QLatin1String("batteryLevel")))
            update_batteryLevel(float(state.value(QLatin1String("batteryLevel")).toDouble() * 100.0));

        const KeyValueItem* mode = cameraModes()->itemAt(currentCameraModeIndex());
        const int modeValue = mode ? mode->value().toInt() : -1;
        if (modeValue == CM_Video || modeValue == CM_Timelapse) {
            if (state.contains(QLatin1String("_captureStatus"))) {
                const QString status = state.value(QLatin1String("_captureStatus")).toString();
                if (status == QLatin1String("idle"))
                    update_recordingState(RS_Idle);
                else
                    update_recordingState(modeValue == CM_Video ? RS_Video : RS_Photo);
            }
            if (state.contains(QLatin1String("_recordedTime")))
                update_recordingDuration(state.value(QLatin1String("_recordedTime")).toInt());
            if (state.contains(QLatin1String("_recordableTime")))
                update_remainingRecordingDuration(state.value(QLatin1String("_recordableTime")).toInt());
        }
        // A state read before the last session began says nothing of it.
        if (m_hasSession && !m_renewingSession && m_polledSessionGeneration == m_sessionGeneration
            && connectionState() == CS_Connected && sessionGone(state))
            renewSession(nullptr);
    }
    if (connectionState() == CS_Connecting)
        update_connectionState(CS_Connected);
    // While a new session is being started the read waits for it (executeCommandOnce).
    getSettingValues();
}

void RicohThetaSCamera::countFailure(FailureSource source, const QString& cause)
{
    int& count = m_failureCounts[source];
    ++count;
    qCDebug(lcRicoh) << "Camera" << name() << ": Connection failure count: " << count << cause;
    if (count > connectionFailureCountTolerance()) {
        setConnectionLossReason(connectionFailedText(count, cause));
        disconnectFromCamera();
    }
}

void RicohThetaSCamera::disconnectFromCamera()
{
    if (connectionState() == CS_Disconnected)
        return;
    update_connectionState(CS_Disconnecting);
    stopStatusTimer();
    emit stopAll();
    m_statusDownloader->cancelDownload();
    ++m_listingGeneration;
    ++m_connectionGeneration;
    clearMediaList();
    m_settingsFields->clear();
    m_optionFields.clear();
    m_optionValues.clear();
    m_hasSession = false;
    m_sessionId.clear();
    m_renewingSession = false;
    const QList<std::function<void(const QString&)>> waiters = std::move(m_sessionWaiters);
    m_sessionWaiters.clear();
    update_connectionState(CS_Disconnected);
    // Requests that waited for a new session get their refusal.
    for (const auto& waiter : waiters) {
        if (waiter)
            waiter(tr("The camera is not connected."));
    }
}

QString RicohThetaSCamera::getConnectionErrorString()
{
    return AbstractCamera::getConnectionErrorString() + QStringLiteral(" ")
           + tr("The default Wifi password is the digit's part of the camera's serial number.");
}

// --- Modes, capture and commands ---------------------------------------------------------

bool RicohThetaSCamera::checkModeIndex(int modeIndex, const CommandCallback& callback)
{
    if (modeIndex >= 0 && modeIndex < cameraModes()->count())
        return true;
    const QString text = QStringLiteral("Illegal camera mode index: %1").arg(modeIndex);
    qCWarning(lcRicoh).noquote() << "Camera" << name() << ":" << text;
    answer(callback, AppConstants::CommandResult_Error, text);
    return false;
}

bool RicohThetaSCamera::captureModeFits(int mode, const QJsonObject& options)
{
    const QString captureMode = options.value(QLatin1String("captureMode")).toString();
    // The S and SC of the first interface level call video "_video".
    if (mode == CM_Video)
        return captureMode == QLatin1String("video") || captureMode == QLatin1String("_video");
    if (captureMode != QLatin1String("image"))
        return false;
    // A restart puts the delay back to 0, and another client may have set one: a Self-timer
    // needs one (the page may have set another than the mode's), a photo or an interval none.
    // A camera that reports no delay has none that could hold a photo back; a Self-timer
    // gets its delay set.
    const QJsonValue delay = options.value(QLatin1String("exposureDelay"));
    if (!delay.isDouble())
        return mode != CM_SelfTimer && !options.contains(QLatin1String("exposureDelay"));
    return mode == CM_SelfTimer ? delay.toDouble() > 0 : delay.toDouble() == 0;
}

void RicohThetaSCamera::noteSelfTimerDelay(const QJsonObject& options)
{
    const KeyValueItem* chosen = cameraModes()->itemAt(currentCameraModeIndex());
    if (!chosen || chosen->value().toInt() != CM_SelfTimer)
        return;
    // 0 is what a restart leaves, or the way to Photo; no delay a Self-timer is set with.
    const QJsonValue delay = options.value(QLatin1String("exposureDelay"));
    if (delay.isDouble() && qRound(delay.toDouble()) > 0)
        m_selfTimerDelay = qRound(delay.toDouble());
}

int RicohThetaSCamera::exposureDelayFor(int mode) const
{
    if (mode != CM_SelfTimer)
        return 0;
    return m_selfTimerDelay > 0 ? m_selfTimerDelay : kSelfTimerDelaySeconds;
}

void RicohThetaSCamera::changeCameraMode(int modeIndex, const CommandCallback& callback)
{
    if (refuseUnlessConnected(callback) || !checkModeIndex(modeIndex, callback))
        return;
    // After a Record or Stop asked before it is answered: switched first, the camera would
    // take that capture in the new mode (stills at intervals instead of a video).
    m_captureOrder.call(
        trackAnswer(callback),
        [this, modeIndex](const CommandCallback& done) {
            if (!refuseUnlessConnected(done))
                setChosenMode(modeIndex, m_connectionGeneration, done);
        },
        CaptureCallOrder::Kind::ModeChange);
}

bool RicohThetaSCamera::refuseUnlessConnection(int generation, const CommandCallback& done)
{
    if (generation == m_connectionGeneration)
        return refuseUnlessConnected(done);
    answer(done, AppConstants::CommandResult_Error, notConnectedText());
    return true;
}

void RicohThetaSCamera::setChosenMode(int modeIndex, int generation, const CommandCallback& done)
{
    const int mode = cameraModes()->itemAt(modeIndex)->value().toInt();
    QPointer<RicohThetaSCamera> self(this);
    // The mode becomes current only once the camera has accepted it.
    auto setCaptureMode = [self, modeIndex, generation, done](const QString& captureMode) {
        // The camera may have gone while its delay was set: nothing more is sent to it.
        if (!self || self->refuseUnlessConnection(generation, done))
            return;
        QVariantMap options;
        options.insert(QStringLiteral("captureMode"), captureMode);
        self->setCameraOptions(options, [self, modeIndex, done](const QJsonObject& reply, const QString& errorText) {
            if (errorText.isEmpty() && self)
                self->update_currentCameraModeIndex(modeIndex);
            answerFromReply(done, reply, errorText);
        });
    };
    if (mode == CM_Video) {
        setCaptureMode(QStringLiteral("video"));
        return;
    }
    QVariantMap delay;
    delay.insert(QStringLiteral("exposureDelay"), exposureDelayFor(mode));
    setCameraOptions(delay, [done, setCaptureMode](const QJsonObject& reply, const QString& errorText) {
        if (!errorText.isEmpty()) {
            answerFromReply(done, reply, errorText);
            return;
        }
        setCaptureMode(QStringLiteral("image"));
    });
}

QVariantMap RicohThetaSCamera::captureCommand(int modeIndex, bool start) const
{
    const int mode = cameraModes()->itemAt(modeIndex)->value().toInt();
    if (start)
        return command((mode == CM_Photo || mode == CM_SelfTimer) ? QStringLiteral("camera.takePicture")
                                                                   : QStringLiteral("camera.startCapture"));
    return command(mode == CM_SelfTimer ? QStringLiteral("camera._stopSelfTimer") : QStringLiteral("camera.stopCapture"));
}

void RicohThetaSCamera::startRecording(const CommandCallback& callback)
{
    if (refuseUnlessConnected(callback))
        return;
    // The capture goes after the camera's mode is read (and maybe set): a Stop asked meanwhile
    // must not reach the camera first, find nothing to stop and leave this capture running.
    // The mode is the one chosen when the Record's turn comes: a mode change asked before it
    // is the mode it was asked in (and one that failed refuses it, Kind::Record).
    m_captureOrder.call(
        trackAnswer(callback),
        [this](const CommandCallback& done) {
            // The current mode is learnt from a connected camera: without the connection, that
            // is the reason to give, not the mode it does not know yet.
            const int modeIndex = currentCameraModeIndex();
            if (!refuseUnlessConnected(done) && checkModeIndex(modeIndex, done))
                captureInChosenMode(modeIndex, m_connectionGeneration, done, true);
        },
        CaptureCallOrder::Kind::Record);
}

void RicohThetaSCamera::captureInChosenMode(int modeIndex, int generation, const CommandCallback& done, bool mayRetry)
{
    // The camera's mode and delay are read right before the capture, not taken from the last
    // poll: a camera that restarted is back in image mode without a delay, where startCapture
    // takes stills at intervals and a Self-timer's picture is taken at once, and a poll's read
    // may be from before the restart. On an S or SC the read waits for a session being
    // renewed, or renews a lost one, so it is the new session's.
    QPointer<RicohThetaSCamera> self(this);
    getCameraOptions(QVariantList{QStringLiteral("captureMode"), QStringLiteral("exposureDelay")},
                     [self, modeIndex, generation, done, mayRetry](const QJsonObject& reply, const QString& errorText) {
                         if (!self)
                             return; // the camera answered its callers when it went
                         // Disconnected while the read was out: no mode set, no capture.
                         if (self->refuseUnlessConnection(generation, done))
                             return;
                         if (!errorText.isEmpty()) {
                             answerFromReply(done, reply, errorText);
                             return;
                         }
                         const QJsonObject options =
                             reply.value(QLatin1String("results")).toObject().value(QLatin1String("options")).toObject();
                         self->noteSelfTimerDelay(options);
                         const int mode = self->cameraModes()->itemAt(modeIndex)->value().toInt();
                         if (captureModeFits(mode, options)) {
                             self->sendCapture(modeIndex, generation, done, mayRetry);
                             return;
                         }
                         qCInfo(lcRicoh).noquote()
                             << "Camera" << self->name() << ": the camera's capture mode is"
                             << options.value(QLatin1String("captureMode")).toString(QStringLiteral("unknown"))
                             << "with the exposure delay"
                             << options.value(QLatin1String("exposureDelay")).toVariant().toString()
                             << "- setting the chosen mode again before the capture";
                         self->setChosenMode(modeIndex, generation, [self, modeIndex, generation, done, mayRetry](
                                                            AppConstants::CommandResult result, const QString& message,
                                                            const QByteArray& data) {
                             if (result != AppConstants::CommandResult_Ok || !self) {
                                 answer(done, AppConstants::CommandResult_Error, message, data);
                                 return;
                             }
                             if (self->refuseUnlessConnection(generation, done))
                                 return;
                             self->sendCapture(modeIndex, generation, done, mayRetry);
                         });
                     });
}

void RicohThetaSCamera::sendCapture(int modeIndex, int generation, const CommandCallback& done, bool mayRetry)
{
    // A capture refused for a lost session is not sent again as it was: the camera restarted,
    // in image mode. Once the new session is up it goes back through the mode check, once.
    std::function<void()> renewed;
    if (mayRetry) {
        QPointer<RicohThetaSCamera> self(this);
        renewed = [self, modeIndex, generation, done] {
            if (self && !self->refuseUnlessConnection(generation, done))
                self->captureInChosenMode(modeIndex, generation, done, false);
        };
    }
    executeCommandOnce(captureCommand(modeIndex, true),
                       [done](const QJsonObject& reply, const QString& errorText) {
                           answerFromReply(done, reply, errorText);
                       },
                       renewed);
}

void RicohThetaSCamera::stopRecording(const CommandCallback& callback)
{
    if (refuseUnlessConnected(callback))
        return;
    // After the Record asked before it, as the calls were asked (m_captureOrder), in the mode
    // chosen by then.
    m_captureOrder.call(trackAnswer(callback), [this](const CommandCallback& done) {
        const int modeIndex = currentCameraModeIndex();
        if (refuseUnlessConnected(done) || !checkModeIndex(modeIndex, done))
            return;
        executeCommand(captureCommand(modeIndex, false), [done](const QJsonObject& reply, const QString& errorText) {
            answerFromReply(done, reply, errorText);
        });
    });
}

QVariant RicohThetaSCamera::typedOptionValue(const QString& optionName, const QString& text) const
{
    // The text form "name:value" carries no type; the camera's own report of the option
    // decides, so that numeric options are not refused as strings.
    if (m_optionIsNumeric.value(optionName, false)) {
        bool ok = false;
        const double number = text.toDouble(&ok);
        if (ok && qIsFinite(number))
            return number;
    }
    return text;
}

void RicohThetaSCamera::rememberOptionTypes(const QJsonObject& options)
{
    static const QLatin1String supportSuffix("Support");
    for (auto it = options.constBegin(); it != options.constEnd(); ++it) {
        const QString key = it.key();
        const QJsonValue value = it.value();
        if (key.endsWith(supportSuffix) && value.isArray()) {
            const QString option = key.left(key.size() - supportSuffix.size());
            const QJsonArray support = value.toArray();
            if (!support.isEmpty() && !options.contains(option) && (support.first().isDouble() || support.first().isString()))
                m_optionIsNumeric.insert(option, support.first().isDouble());
        } else if (value.isDouble() || value.isString()) {
            m_optionIsNumeric.insert(key, value.isDouble());
        }
    }
}

void RicohThetaSCamera::sendCameraCommand(QString commandText, const CommandCallback& callback)
{
    if (refuseUnlessConnected(callback))
        return;
    const QStringList parts = commandText.split(QLatin1Char(':'));
    if (parts.size() != 2) {
        answer(callback, AppConstants::CommandResult_Error, QStringLiteral("Missing parameters"));
        return;
    }
    const QString option = parts.at(0).trimmed();
    const QString value = parts.at(1).trimmed();
    // An option of the user's may switch the mode: it goes once a Record or Stop asked before
    // it is answered, so that the capture happens in the mode it was asked in.
    m_captureOrder.call(trackAnswer(callback), [this, option, value](const CommandCallback& done) {
        if (refuseUnlessConnected(done))
            return;
        QVariantMap options;
        options.insert(option, typedOptionValue(option, value));
        setCameraOptions(options, [done](const QJsonObject& reply, const QString& errorText) {
            answerFromReply(done, reply, errorText);
        });
    });
}

void RicohThetaSCamera::sendRawCommand(QString, int, const CommandCallback& callback, QVariantMap)
{
    if (refuseUnlessConnected(callback))
        return;
    answer(callback, AppConstants::CommandResult_Error, QStringLiteral("sendRawCommand is not supported"));
}

void RicohThetaSCamera::tagMoment(const CommandCallback& callback)
{
    if (refuseUnlessConnected(callback))
        return;
    answer(callback, AppConstants::CommandResult_Error, QStringLiteral("tagMoment is not supported by this camera"));
}

void RicohThetaSCamera::powerOffCamera(const CommandCallback& callback)
{
    if (refuseUnlessConnected(callback))
        return;
    answer(callback, AppConstants::CommandResult_Error,
           QStringLiteral("powerOffCamera is not supported by this camera"));
}

// --- Live preview ------------------------------------------------------------------------

bool RicohThetaSCamera::startLivePreview(const CommandCallback& callback, bool createDecoder)
{
    if (refuseUnlessConnected(callback))
        return false;
    if (!createDecoder) {
        answer(callback, AppConstants::CommandResult_Error, QStringLiteral("Decoding must be active for this camera"));
        return false;
    }

    auto* decoder = qobject_cast<RicohThetaSLiveStreamDecoder*>(getLiveStreamDecoder());
    if (!decoder) {
        decoder = new RicohThetaSLiveStreamDecoder(this);
        decoder->update_targetFrameRate(constructedModelId() == CameraModel::RicohThetaV ? kThetaVPreviewFrameRate
                                                                                         : kThetaSPreviewFrameRate);
        setLiveStreamDecoder(decoder);
        connect(decoder, &AbstractLiveStreamDecoder::fileProcessingError, this, [this](const QString& message, bool streamLost) {
            reportPreviewFailure(lcRicoh(), message, streamLost, tr("Error"),
                                 tr("Error while starting preview. The camera supports live preview "
                                    "only under certain conditions (e.g. no recording, photo mode, ...)."),
                                 "live preview failed:");
        });
    }

    // The preview goes straight to the network access manager, not through a downloader: the
    // body never ends, so neither a time-out nor a size limit may apply to it.
    QNetworkRequest request = oscRequest(QStringLiteral("commands/execute"));
    request.setUrl(QUrl(oscUrl(QStringLiteral("commands/execute"), false)));
    // Nothing may queue behind a reply that never ends on the same connection.
    request.setAttribute(QNetworkRequest::HttpPipeliningAllowedAttribute, false);
    // No downloader checks its redirects: none is followed, so the stream comes from the camera.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const QByteArray body = QJsonDocument(QJsonObject::fromVariantMap(command(QStringLiteral("camera.getLivePreview")))).toJson();
    // One answered login challenge, as for every request to the camera (Qt answers stale ones
    // by itself, without end): a later resend fails and ends the stream.
    QIODevice* boundedBody = HttpDownloader::createResendBoundBody(body, 1, {});
    QNetworkReply* reply = m_networkManager->post(request, boundedBody);
    boundedBody->setParent(reply);
    qCDebug(lcRicoh) << "Camera" << name() << ": live preview requested";
    decoder->setReply(reply);
    answer(callback, AppConstants::CommandResult_Ok);
    return true;
}

void RicohThetaSCamera::stopLivePreview(const CommandCallback& callback)
{
    if (AbstractLiveStreamDecoder* decoder = getLiveStreamDecoder()) {
        decoder->stopDecoding();
        setLiveStreamDecoder(nullptr);
        delete decoder; // its destructor waits for its thread
    }
    answer(callback, AppConstants::CommandResult_Ok);
}

QString RicohThetaSCamera::getLiveStreamUrl()
{
    return QString();
}

// --- Media -------------------------------------------------------------------------------

void RicohThetaSCamera::refreshMediaItems(const CommandCallback& callback, bool loadThumbnails)
{
    if (refuseUnlessConnected(callback))
        return;
    // The list stays as it is until a listing replaces it: a reply that is no listing must
    // not show as an empty card.
    const int generation = ++m_listingGeneration;
    // A listing still being read is superseded: its caller learns it was not completed.
    m_mediaManager->abandonListing();

    QVariantMap parameters;
    parameters.insert(QStringLiteral("fileType"), QStringLiteral("all"));
    parameters.insert(QStringLiteral("entryCount"), 100000);
    parameters.insert(QStringLiteral("_detail"), false);
    parameters.insert(QStringLiteral("_sort"), QStringLiteral("newest"));
    parameters.insert(QStringLiteral("maxThumbSize"), 0);
    QVariantMap body = command(QStringLiteral("camera.listFiles"));
    body.insert(QStringLiteral("parameters"), parameters);

    const CommandCallback done = trackAnswer(callback);
    QPointer<RicohThetaSCamera> self(this);
    executeCommand(body, [self, done, generation, loadThumbnails](const QJsonObject& reply, const QString& errorText) {
        const QByteArray text = replyText(reply);
        // A later refresh or a disconnection has come since: two listings must not end up in
        // the list together.
        if (!self || generation != self->m_listingGeneration) {
            answer(done, AppConstants::CommandResult_Error,
                   errorText.isEmpty() ? tr("The media list was reset before the listing arrived.") : errorText, text);
            return;
        }
        if (!errorText.isEmpty()) {
            // The camera's own refusal says it has no list to give; a reply that never came,
            // broke off, was empty or could not be read says nothing of the card, and the items
            // stay.
            if (reply.contains(QLatin1String("error")))
                self->clearMediaList();
            const QString reason = errorText == emptyReplyText() ? tr("The camera's listing reply was empty.") : errorText;
            answer(done, AppConstants::CommandResult_Error, reason, text);
            return;
        }
        // Nor does a reply without its entries: it is no empty card.
        if (!RicohThetaSMediaManager::isListing(reply)) {
            qCWarning(lcRicoh).noquote() << "Camera" << self->name()
                                         << ": listing reply without entries:" << text.left(kMaxLoggedReplyBytes);
            answer(done, AppConstants::CommandResult_Error, RicohThetaSMediaManager::unreadableListingText(), text);
            return;
        }
        RicohThetaSMediaManager* manager = self->m_mediaManager;
        manager->reset();
        const AbstractMediaManager::ListingSteps steps = manager->listingSteps(text, loadThumbnails);
        if (!steps) {
            self->mediaItems()->clear();
            answer(done, AppConstants::CommandResult_Error, QString(), text);
            return;
        }
        // Read in steps, so that the program answers while a large card is listed; the list
        // changes once, when the listing is whole.
        manager->stageListing(steps, [done, text](bool whole) {
            if (whole)
                answer(done, AppConstants::CommandResult_Ok, QString(), text);
            else
                answer(done, AppConstants::CommandResult_Error, AbstractMediaManager::listingCutShortText(), text);
        });
    });
}

void RicohThetaSCamera::clearMediaList()
{
    m_mediaManager->reset();
    mediaItems()->clear();
}

void RicohThetaSCamera::deleteMediaItem(MediaItem* item, const CommandCallback& callback)
{
    if (refuseUnlessConnected(callback))
        return;
    auto* fileItem = qobject_cast<AbstractFileDirMediaItem*>(item);
    if (!fileItem) {
        answer(callback, AppConstants::CommandResult_Error, tr("No media item of this camera given."));
        return;
    }
    const uint key = fileItem->getKey();
    QVariantMap parameters;
    parameters.insert(QStringLiteral("fileUrls"), QVariantList{fileItem->directory()});
    QVariantMap body = command(QStringLiteral("camera.delete"));
    body.insert(QStringLiteral("parameters"), parameters);

    const CommandCallback done = trackAnswer(callback);
    QPointer<RicohThetaSCamera> self(this);
    QPointer<MediaItem> guard(item);
    executeCommand(body, [self, guard, key, done](const QJsonObject& reply, const QString& errorText) {
        if (errorText.isEmpty() && self) {
            self->m_mediaManager->removeMediaItem(key);
            // The caller may hold a copy: then the listed item with the same key goes.
            MediaItemModel* list = self->mediaItems();
            if (guard && list->contains(guard))
                list->remove(guard.data());
            else if (MediaItem* listed = list->getByKey(key))
                list->remove(listed);
        }
        answerFromReply(done, reply, errorText);
    });
}

void RicohThetaSCamera::startMediaDownload(MediaDownloadItem* item)
{
    m_mediaManager->startMediaDownload(item);
}

// --- Pages -------------------------------------------------------------------------------

void RicohThetaSCamera::showSettings()
{
    emit showFieldEditDialog(tr("Camera settings") + QStringLiteral(": ") + name(), m_settingsFields, false, false,
                             QSize(kSettingsPageWidth, kSettingsPageHeight));
}

void RicohThetaSCamera::populateCameraOptions(GenericFieldList* fields)
{
    AbstractIPCamera::populateCameraOptions(fields);
    if (constructedModelId() != CameraModel::RicohThetaV)
        return;
    const QString section = tr("Optional");

    auto* username = new TextInputField(tr("Wifi client username"), m_authUsername, nullptr);
    username->update_section(section);
    connect(username, &TextInputField::textChanged, this, &RicohThetaSCamera::update_authUsername);
    fields->append(username);

    // A secret: shown masked, like every password field of the program.
    auto* password = new TextInputField(tr("Wifi client password"), m_authPassword, nullptr);
    password->update_section(section);
    password->set_isPassword(true);
    connect(password, &TextInputField::textChanged, this, &RicohThetaSCamera::update_authPassword);
    fields->append(password);

    auto* help = new InfoTextField(m_clientModeHelpText, nullptr);
    help->update_section(section);
    fields->append(help);
}
