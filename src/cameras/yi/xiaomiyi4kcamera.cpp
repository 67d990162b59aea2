// Construction, connection and the command channel of the Yi driver.
#include "cameras/yi/xiaomiyi4kcamera.h"

#include "cameras/yi/xiaomiyi4kmediamanager.h"
#include "cameras/yi/yilog.h"
#include "fields/genericfield.h"

#include <QJsonArray>

XiaomiYi4kCamera::XiaomiYi4kCamera(const QString& name, CameraModel::ModelId modelId, QObject* parent)
    : AbstractIPCamera(name, modelId, parent)
{
    m_cameraPort = kDefaultMediaPort;
    m_cameraCommandPort = kDefaultCommandPort;

    update_ip(QString::fromLatin1(kDefaultIp));
    wifiParametersRef().setPassword(QString::fromLatin1(kDefaultWifiPassword));
    update_connectionFailureCountTolerance(kParseFailureTolerance);
    update_updateInterval(kDefaultUpdateIntervalMs);
    update_hasLivePreview(true);
    update_hasMediaBrowser(true);
    update_hasPowerOff(false);
    update_hasTagMoment(false);
    update_requiresPairing(false);
    update_defaultTimeout(kDefaultTimeoutMs);
    update_batteryLevel(-1); // no reading before the first battery reply
    // The generic protocol port of IP cameras is the command port here; both stay equal.
    update_port(kDefaultCommandPort);
    connect(this, &AbstractIPCamera::portChanged, this, &XiaomiYi4kCamera::update_cameraCommandPort);
    connect(this, &XiaomiYi4kCamera::cameraCommandPortChanged, this, &AbstractIPCamera::update_port);

    initSettingKeySets();

    m_mediaManager = new XiaomiYi4kMediaManager(this, this);
    m_mediaManager->update_cameraPort(m_cameraPort);
    connect(this, &XiaomiYi4kCamera::cameraPortChanged, m_mediaManager, &AbstractMediaManager::update_cameraPort);

    m_modeConfirmTimer.setSingleShot(true);
    connect(&m_modeConfirmTimer, &QTimer::timeout, this, &XiaomiYi4kCamera::modeConfirmTimerExpired);
    initCommandSocket();

    m_settingsFields = new GenericFieldList(this);
    connect(m_settingsFields, &GenericFieldList::save, m_settingsFields, &GenericFieldList::editingFinished);
    connect(m_settingsFields, &GenericFieldList::cancel, m_settingsFields, &GenericFieldList::editingFinished);

    struct Mode {
        const char* label;
        const char* value;
        int photo;
    };
    static const Mode kModes[] = {
        {"Photo", "precise quality", 1},
        {"Video", "record", 0},
        {"Video timelapse", "record_timelapse", 0},
        {"Video looping", "record_loop", 0},
        {"Video plus photo", "record_photo", 0},
        {"Video slow motion", "record_slow_motion", 0},
        {"Photo timelapse", "precise quality cont.", 1},
        {"Photo burst", "burst quality", 1},
        {"Self timer", "precise self quality", 1},
    };
    for (const Mode& mode : kModes) {
        cameraModes()->append(new KeyValueItem(QString::fromLatin1(mode.label), QString::fromLatin1(mode.value)));
        m_modeIsPhoto.append(mode.photo);
    }
}

XiaomiYi4kCamera::~XiaomiYi4kCamera()
{
    // Callers waiting for an answer (scripts among them) learn that none will come. Only the
    // failure handlers run here; they touch nothing but their callers' callbacks and plain flags.
    m_destroying = true;
    m_channel.failAll(tr("The camera was removed."));
    dropModeConfirmation(tr("The camera was removed."));
    statusReadEnded(nullptr, tr("The camera was removed."));
    modeChangeEnded();
    // Stops behind a Record are answered with it; none is left once every Record is.
    const QList<StopAfterRecord> stops = std::move(m_stopsAfterRecord);
    m_stopsAfterRecord.clear();
    for (const StopAfterRecord& stop : stops)
        answer(stop.callback, AppConstants::CommandResult_Error, tr("The camera was removed."));
    // The decoder has no parent: stop and release it with the camera.
    delete getLiveStreamDecoder();
}

QVariantMap XiaomiYi4kCamera::baseParams(int msgId) const
{
    QVariantMap params;
    params.insert(QStringLiteral("msg_id"), msgId);
    params.insert(QStringLiteral("token"), m_channel.token());
    return params;
}

// The channel owns the socket; the driver follows what the channel reports.
void XiaomiYi4kCamera::initCommandSocket()
{
    m_channel.setLogName(name());
    connect(this, &AbstractCamera::nameChanged, &m_channel, &YiCommandChannel::setLogName);
    // The connection time-out is the camera's default time-out.
    m_channel.setConnectionTimeout(defaultTimeout());
    connect(this, &AbstractCamera::defaultTimeoutChanged, &m_channel, &YiCommandChannel::setConnectionTimeout);
    // A connected camera is given up only after as many silences in a row as its failure
    // tolerance allows, as the other network cameras count their failed status polls; while
    // connecting, the first silence ends the attempt.
    const auto applySilenceTolerance = [this] {
        m_channel.setSilenceTolerance(connectionState() == CS_Connected ? connectionFailureCountTolerance() : 0);
    };
    connect(this, &AbstractCamera::connectionStateChanged, this, applySilenceTolerance);
    connect(this, &AbstractIPCamera::connectionFailureCountToleranceChanged, this, applySilenceTolerance);
    connect(&m_channel, &YiCommandChannel::connected, this, &XiaomiYi4kCamera::openSession);
    connect(&m_channel, &YiCommandChannel::lost, this, &XiaomiYi4kCamera::channelLost);
    connect(&m_channel, &YiCommandChannel::timedOut, this, &XiaomiYi4kCamera::giveUpConnection);
    connect(&m_channel, &YiCommandChannel::connectFailed, this, &XiaomiYi4kCamera::giveUpConnection);
    connect(&m_channel, &YiCommandChannel::sessionExpired, this, &XiaomiYi4kCamera::sessionExpired);
    connect(&m_channel, &YiCommandChannel::unmatchedMessage, this, &XiaomiYi4kCamera::unmatchedMessage);
    connect(&m_channel, &YiCommandChannel::replyMatched, this, [this](int msgId, const QJsonObject& reply) {
        if (msgId != YiMsg::StartSession)
            m_sessionReopened = false; // the session works: a later expiry may reopen it again
        // Whichever status read it is (the poll's in flight, or a stop's own), a stop waiting
        // for one goes on with it, before the read's own handler queues anything.
        if (msgId == YiMsg::AllSettings)
            statusReadEnded(&reply, QString());
    });
    connect(&m_channel, &YiCommandChannel::commandFailed, this, [this](int msgId, const QString& reason) {
        if (msgId == YiMsg::AllSettings)
            statusReadEnded(nullptr, reason);
    });
}

void XiaomiYi4kCamera::processNextCommand()
{
    m_channel.processNextCommand();
}

void XiaomiYi4kCamera::socketDataAvailable()
{
    m_channel.socketDataAvailable();
}

// --- connection ---------------------------------------------------------------------------

void XiaomiYi4kCamera::connectToCamera()
{
    update_connectionState(CS_Connecting);
    m_statusPollCount = 0;
    update_batteryLevel(-1);
    // A connect on a live session starts over: what the old session built goes with it, and
    // the requests of the old connection fail.
    resetSessionState();
    m_channel.connectToHost(ip(), quint16(m_cameraCommandPort), tr("The connection to the camera was restarted."));
}

void XiaomiYi4kCamera::disconnectFromCamera()
{
    if (connectionState() == CS_Disconnected)
        return; // nothing to end; no state change, no stopAll
    disconnectWithReason(tr("The camera was disconnected."));
}

void XiaomiYi4kCamera::disconnectWithReason(const QString& reason)
{
    update_connectionState(CS_Disconnecting);
    stopStatusTimer();
    emit stopAll();
    m_channel.close(reason);
    resetSessionState();
    update_connectionState(CS_Disconnected);
}

void XiaomiYi4kCamera::channelLost(const QString& reason)
{
    if (connectionState() == CS_Disconnected || connectionState() == CS_Disconnecting)
        return;
    // A restart of the camera, a Wifi drop: nothing written now could be answered, so the
    // camera is disconnected at once and a connect starts over.
    setConnectionLossReason(reason);
    disconnectWithReason(reason);
}

void XiaomiYi4kCamera::resetSessionState()
{
    stopStatusTimer();
    clearSettingsPage();
    m_mediaManager->reset();
    m_modeChangePending = false;
    m_settingsToDescribe = 0;
    dropModeConfirmation(tr("The connection to the camera ended."));
    m_sessionReopened = false;
    if (m_mediaWalk)
        finishMediaWalk(m_mediaWalk, AppConstants::CommandResult_Error, tr("The connection to the camera ended."));
}

void XiaomiYi4kCamera::giveUpConnection(const QString& reason)
{
    const bool connecting = connectionState() == CS_Connecting;
    // The reason goes to the log and the camera's status before the camera is disconnected.
    setConnectionLossReason(reason);
    disconnectWithReason(reason);
    if (connecting)
        emit showMessageDialog(tr("Error"), getConnectionErrorString());
}

void XiaomiYi4kCamera::completeConnection()
{
    update_connectionState(CS_Connected);
    startStatusTimer();
}

// --- session ------------------------------------------------------------------------------

void XiaomiYi4kCamera::openSession()
{
    m_channel.setToken(0);
    QVariantMap params;
    params.insert(QStringLiteral("msg_id"), int(YiMsg::StartSession));
    params.insert(QStringLiteral("token"), 0);
    queueCommand(YiMsg::StartSession, params, [this](const QJsonObject& reply) { handleCommand257(reply); },
                 connectingStepFailed());
}

XiaomiYi4kCamera::FailureHandler XiaomiYi4kCamera::connectingStepFailed()
{
    // A step of the connection that gets no usable answer ends the attempt: waiting in
    // CS_Connecting would leave the user and every waiting script without an answer.
    return [this, generation = m_channel.generation()](const QString& reason) {
        if (m_destroying || generation != m_channel.generation() || connectionState() != CS_Connecting)
            return;
        giveUpConnection(reason);
    };
}

void XiaomiYi4kCamera::handleCommand257(const QJsonObject& reply)
{
    if (!reply.contains(QStringLiteral("param"))) {
        qCWarning(lcYi).noquote() << "Camera" << name() << ": Error while getting token.";
        // Requests with token 0 would only be refused; the attempt ends here.
        if (connectionState() == CS_Connecting)
            giveUpConnection(tr("The camera gave no session token."));
        return;
    }
    m_channel.setToken(reply.value(QStringLiteral("param")).toInt(0));
    qCDebug(lcYi).noquote() << "Camera" << name() << ": session opened";
    queueConnectingListRequest(tr("The camera did not report its settings."),
                               [this](const QJsonObject& settings) { processCameraSettings(settings); });
}

void XiaomiYi4kCamera::queueConnectingListRequest(const QString& missingText, ReplyHandler handler)
{
    queueCommand(
        YiMsg::AllSettings, baseParams(YiMsg::AllSettings),
        [this, missingText, handler = std::move(handler)](const QJsonObject& reply) {
            // An empty list tells as little as none: a connection built on it would know
            // neither the settings nor the camera's mode.
            const QJsonValue list = reply.value(QStringLiteral("param"));
            if (!list.isArray() || list.toArray().isEmpty()) {
                if (connectionState() == CS_Connecting)
                    giveUpConnection(missingText);
                return;
            }
            handler(reply);
        },
        connectingStepFailed());
}

void XiaomiYi4kCamera::sessionExpired()
{
    m_channel.setToken(-1); // stops the status poll until a session is open again
    if (hasPendingCommand(YiMsg::StartSession))
        return;
    if (m_sessionReopened) {
        sessionReopenFailed(tr("The camera ended the new session at once."));
        return;
    }
    m_sessionReopened = true;
    qCInfo(lcYi).noquote() << "Camera" << name() << ": session expired, opening a new one";
    QueuedCommand command;
    command.msgId = YiMsg::StartSession;
    command.params.insert(QStringLiteral("msg_id"), int(YiMsg::StartSession));
    command.params.insert(QStringLiteral("token"), 0);
    command.callback = [this](const QJsonObject& reply) { sessionReopened(reply); };
    // Dropped by a new connect or a disconnect, the reopen has nothing left to report.
    command.failure = [this, generation = m_channel.generation()](const QString& reason) {
        if (!m_destroying && generation == m_channel.generation())
            sessionReopenFailed(reason);
    };
    // Ahead of everything waiting: the waiting requests need the new token.
    m_channel.putAhead(std::move(command));
}

void XiaomiYi4kCamera::sessionReopened(const QJsonObject& reply)
{
    if (!reply.contains(QStringLiteral("param"))) {
        sessionReopenFailed(tr("The camera gave no session token."));
        return;
    }
    // The settings page and the poll carry on; only the token is new.
    m_channel.setToken(reply.value(QStringLiteral("param")).toInt(0));
    qCInfo(lcYi).noquote() << "Camera" << name() << ": new session opened";
}

void XiaomiYi4kCamera::sessionReopenFailed(const QString& reason)
{
    const QString message = tr("The session with the camera expired and a new one could not be opened: %1").arg(reason);
    setConnectionLossReason(message);
    emit showMessageDialog(tr("Error"), message);
    disconnectWithReason(message);
}

// --- queue --------------------------------------------------------------------------------

void XiaomiYi4kCamera::queueCommand(int msgId, QVariantMap params, ReplyHandler callback, FailureHandler failure)
{
    if (connectionState() == CS_Disconnected || connectionState() == CS_Disconnecting) {
        // Such a request could only wait for the next connect, which drops the queue.
        qCDebug(lcYi).noquote() << "Camera" << name() << ": request" << msgId << "refused, not connected";
        if (failure)
            failure(tr("The camera is not connected."));
        return;
    }
    m_channel.queueCommand(msgId, std::move(params), std::move(callback), std::move(failure));
}

void XiaomiYi4kCamera::queueCommandAhead(int msgId, QVariantMap params, ReplyHandler callback, FailureHandler failure,
                                         bool forStop)
{
    if (connectionState() == CS_Disconnected || connectionState() == CS_Disconnecting) {
        if (failure)
            failure(tr("The camera is not connected."));
        return;
    }
    QueuedCommand command;
    command.msgId = msgId;
    command.params = std::move(params);
    command.callback = std::move(callback);
    command.failure = std::move(failure);
    m_channel.putAhead(std::move(command), forStop);
}

void XiaomiYi4kCamera::unmatchedMessage(const QJsonObject& message)
{
    // A late session reply still opens the session, as long as none is open.
    if (message.value(QStringLiteral("msg_id")).toInt(-1) == YiMsg::StartSession && m_channel.token() <= 0
        && connectionState() == CS_Connecting)
        handleCommand257(message);
}
