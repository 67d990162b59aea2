// Construction, connection and the command channel of the Yi driver.
#include "cameras/yi/xiaomiyi4kcamera.h"

#include "cameras/yi/xiaomiyi4kmediamanager.h"
#include "cameras/yi/yiframing.h"
#include "cameras/yi/yilog.h"
#include "fields/genericfield.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTcpSocket>

#include <algorithm>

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

    m_clock.start();
    m_commandTimeoutTimer.setSingleShot(false);
    m_replyTimer.setSingleShot(true);
    connect(&m_replyTimer, &QTimer::timeout, this, &XiaomiYi4kCamera::replyTimerExpired);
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
    failCommands(tr("The camera was removed."));
    // The decoder has no parent: stop and release it with the camera.
    delete getLiveStreamDecoder();
}

QVariantMap XiaomiYi4kCamera::baseParams(int msgId) const
{
    QVariantMap params;
    params.insert(QStringLiteral("msg_id"), msgId);
    params.insert(QStringLiteral("token"), m_sessionToken);
    return params;
}

bool XiaomiYi4kCamera::hasPendingCommand(int msgId) const
{
    return findPending(msgId) >= 0;
}

void XiaomiYi4kCamera::initCommandSocket()
{
    m_commandSocket = new QTcpSocket(this);
    // A camera that closes the connection is noticed through the time-out of the next request.
    m_commandSocket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    connect(m_commandSocket, &QTcpSocket::connected, this, &XiaomiYi4kCamera::openSession);
    connect(m_commandSocket, &QTcpSocket::readyRead, this, &XiaomiYi4kCamera::socketDataAvailable);
    connect(&m_commandTimeoutTimer, &QTimer::timeout, this, &XiaomiYi4kCamera::connectionTimedOut);
}

// --- connection ---------------------------------------------------------------------------

void XiaomiYi4kCamera::connectToCamera()
{
    update_connectionState(CS_Connecting);
    m_parseFailureCount = 0;
    m_statusPollCount = 0;
    update_batteryLevel(-1);
    // A connect on a live session starts over: what the old session built goes with it.
    resetSessionState();
    failCommands(tr("The connection to the camera was restarted."));
    m_receiveBuffer.clear();
    // Nothing may be written before this connection's session request.
    m_readyForNextCommand = false;
    m_commandSocket->abort();
    m_commandTimeoutTimer.start(defaultTimeout());
    qCDebug(lcYi).noquote() << "Camera" << name() << ": connecting to" << ip() << "port" << m_cameraCommandPort;
    m_commandSocket->connectToHost(ip(), quint16(m_cameraCommandPort), QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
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
    // A stale time-out of the last request must not end a later connection a second time.
    m_commandTimeoutTimer.stop();
    m_readyForNextCommand = false;
    failCommands(reason);
    m_receiveBuffer.clear();
    if (m_commandSocket->state() == QAbstractSocket::ConnectedState)
        m_commandSocket->disconnectFromHost();
    else
        m_commandSocket->abort();
    resetSessionState();
    update_connectionState(CS_Disconnected);
}

void XiaomiYi4kCamera::resetSessionState()
{
    stopStatusTimer();
    clearSettingsPage();
    m_mediaManager->reset();
    m_modeChangePending = false;
    m_sessionReopened = false;
    if (m_mediaWalk)
        finishMediaWalk(m_mediaWalk, AppConstants::CommandResult_Error, tr("The connection to the camera ended."));
}

void XiaomiYi4kCamera::connectionTimedOut()
{
    m_commandTimeoutTimer.stop();
    m_commandSocket->abort();
    const bool connecting = connectionState() == CS_Connecting;
    qCWarning(lcYi).noquote() << "Camera" << name() << ": no answer within" << defaultTimeout() << "ms; disconnecting";
    disconnectWithReason(tr("The camera did not answer in time."));
    setConnectionLossReason(tr("The camera stopped answering."));
    if (connecting)
        emit showMessageDialog(tr("Error"), getConnectionErrorString());
}

// --- session ------------------------------------------------------------------------------

void XiaomiYi4kCamera::openSession()
{
    m_readyForNextCommand = true;
    m_sessionToken = 0;
    QVariantMap params;
    params.insert(QStringLiteral("msg_id"), int(YiMsg::StartSession));
    params.insert(QStringLiteral("token"), 0);
    queueCommand(YiMsg::StartSession, params, [this](const QJsonObject& reply) { handleCommand257(reply); },
                 [this](const QString& reason) {
                     if (m_destroying)
                         return;
                     // The connection stays in CS_Connecting until the user gives up on it.
                     qCWarning(lcYi).noquote() << "Camera" << name() << ": Error while getting token." << reason;
                 });
}

void XiaomiYi4kCamera::handleCommand257(const QJsonObject& reply)
{
    if (!reply.contains(QStringLiteral("param"))) {
        qCWarning(lcYi).noquote() << "Camera" << name() << ": Error while getting token.";
        return;
    }
    m_sessionToken = reply.value(QStringLiteral("param")).toInt(0);
    qCDebug(lcYi).noquote() << "Camera" << name() << ": session opened";
    queueCommand(YiMsg::AllSettings, baseParams(YiMsg::AllSettings),
                 [this](const QJsonObject& settings) { processCameraSettings(settings); });
}

void XiaomiYi4kCamera::sessionExpired()
{
    m_sessionToken = -1; // stops the status poll until a session is open again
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
    command.failure = [this](const QString& reason) {
        if (!m_destroying)
            sessionReopenFailed(reason);
    };
    command.deadlineMs = nowMs() + m_replyTimeoutMs;
    // Ahead of everything waiting: the waiting requests need the new token.
    m_commandQueue.prepend(command);
    scheduleReplyTimer();
    processNextCommand();
}

void XiaomiYi4kCamera::sessionReopened(const QJsonObject& reply)
{
    if (!reply.contains(QStringLiteral("param"))) {
        sessionReopenFailed(tr("The camera gave no session token."));
        return;
    }
    // The settings page and the poll carry on; only the token is new.
    m_sessionToken = reply.value(QStringLiteral("param")).toInt(0);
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
    QueuedCommand command;
    command.msgId = msgId;
    command.params = params;
    command.callback = std::move(callback);
    command.failure = std::move(failure);
    command.deadlineMs = nowMs() + m_replyTimeoutMs;
    m_commandQueue.append(command);
    scheduleReplyTimer();
    processNextCommand();
}

int XiaomiYi4kCamera::findPending(int msgId) const
{
    for (int i = 0; i < m_commandQueue.size(); ++i) {
        if (m_commandQueue.at(i).msgId == msgId)
            return i;
    }
    return -1;
}

XiaomiYi4kCamera::QueuedCommand XiaomiYi4kCamera::takePending(int index)
{
    QueuedCommand command = m_commandQueue.takeAt(index);
    scheduleReplyTimer();
    return command;
}

void XiaomiYi4kCamera::failCommands(const QString& reason)
{
    // Handlers may queue again (and be refused at once): work on a copy.
    const QList<QueuedCommand> dropped = m_commandQueue;
    m_commandQueue.clear();
    m_replyTimer.stop();
    for (const QueuedCommand& command : dropped) {
        if (command.failure)
            command.failure(reason);
    }
}

void XiaomiYi4kCamera::processNextCommand()
{
    if (!m_readyForNextCommand || m_commandSocket->state() != QAbstractSocket::ConnectedState)
        return;
    // While a session is being opened only its request goes out; the others need its token.
    int index = findPending(YiMsg::StartSession);
    if (index >= 0) {
        if (m_commandQueue.at(index).written)
            return;
    } else {
        index = -1;
        for (int i = 0; i < m_commandQueue.size(); ++i) {
            if (!m_commandQueue.at(i).written) {
                index = i;
                break;
            }
        }
        if (index < 0)
            return;
    }
    m_readyForNextCommand = false;
    QueuedCommand& command = m_commandQueue[index];
    // Requests carry the session's token as it is when they go out: one queued before a
    // session was reopened must not carry the expired one.
    if (command.msgId != YiMsg::StartSession && command.params.contains(QStringLiteral("token")))
        command.params.insert(QStringLiteral("token"), m_sessionToken);
    command.written = true;
    command.deadlineMs = nowMs() + m_replyTimeoutMs;
    scheduleReplyTimer();
    const QByteArray data = QJsonDocument(QJsonObject::fromVariantMap(command.params)).toJson(QJsonDocument::Compact);
    m_commandTimeoutTimer.start(defaultTimeout());
    m_commandSocket->write(data);
}

void XiaomiYi4kCamera::scheduleReplyTimer()
{
    if (m_commandQueue.isEmpty()) {
        m_replyTimer.stop();
        return;
    }
    qint64 earliest = m_commandQueue.first().deadlineMs;
    for (const QueuedCommand& command : qAsConst(m_commandQueue))
        earliest = qMin(earliest, command.deadlineMs);
    m_replyTimer.start(int(qBound<qint64>(0, earliest - nowMs(), m_replyTimeoutMs)));
}

void XiaomiYi4kCamera::replyTimerExpired()
{
    const qint64 now = nowMs();
    QList<QueuedCommand> expired;
    for (int i = 0; i < m_commandQueue.size();) {
        if (m_commandQueue.at(i).deadlineMs <= now) {
            const QueuedCommand command = m_commandQueue.takeAt(i);
            // The channel no longer waits for a reply that will not come.
            if (command.written)
                m_readyForNextCommand = true;
            expired.append(command);
        } else {
            ++i;
        }
    }
    scheduleReplyTimer();
    for (const QueuedCommand& command : qAsConst(expired)) {
        qCWarning(lcYi).noquote() << "Camera" << name() << ": no reply to request" << command.msgId;
        if (command.failure)
            command.failure(tr("The camera did not reply to request %1 in time.").arg(command.msgId));
    }
    processNextCommand();
}

// --- receiving ----------------------------------------------------------------------------

void XiaomiYi4kCamera::socketDataAvailable()
{
    if (connectionState() == CS_Disconnected) {
        qCDebug(lcYi).noquote() << "Camera" << name() << ": Disconnected (socketDataAvailable)";
        return;
    }
    m_commandTimeoutTimer.stop();
    m_receiveBuffer.append(m_commandSocket->readAll());

    for (;;) {
        const YiFraming::Frame frame = YiFraming::nextFrame(m_receiveBuffer);
        if (frame.kind == YiFraming::Frame::Empty) {
            m_receiveBuffer.clear();
            break;
        }
        if (frame.kind == YiFraming::Frame::Garbage) {
            qCWarning(lcYi).noquote() << "Camera" << name() << ": skipping" << (frame.end - frame.begin)
                                      << "bytes that are not a message";
            m_receiveBuffer.remove(0, frame.end);
            continue;
        }
        if (frame.kind == YiFraming::Frame::Incomplete) {
            // The rest of the message may still come; wait for the next read.
            if (m_parseFailureCount < connectionFailureCountTolerance()) {
                ++m_parseFailureCount;
            } else {
                qCWarning(lcYi).noquote() << "Camera" << name() << ":"
                                          << QStringLiteral(">>>>>>>> Clearing socket buffer after %1 retries.")
                                                 .arg(m_parseFailureCount);
                m_receiveBuffer.clear();
                m_parseFailureCount = 0;
            }
            return;
        }
        m_parseFailureCount = 0;
        const QByteArray text = m_receiveBuffer.mid(frame.begin, frame.end - frame.begin);
        m_receiveBuffer.remove(0, frame.end);
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text, &error);
        if (error.error != QJsonParseError::NoError) {
            qCWarning(lcYi).noquote() << "Camera" << name() << ": dropping a malformed message:" << error.errorString();
            continue;
        }
        // Anything but an object (an array, say) is a message without a msg_id.
        dispatchMessage(document.isObject() ? document.object() : QJsonObject());
        // A handler may have disconnected the camera (which empties the buffer) or started over.
        if (connectionState() == CS_Disconnected)
            return;
    }
    m_readyForNextCommand = true;
    processNextCommand();
}

void XiaomiYi4kCamera::dispatchMessage(const QJsonObject& message)
{
    const bool hasId = message.contains(QStringLiteral("msg_id"));
    const int id = message.value(QStringLiteral("msg_id")).toInt(-1);
    const int rval = message.value(QStringLiteral("rval")).toInt(0);

    if (message.contains(QStringLiteral("rval")) && rval != 0) {
        qCWarning(lcYi).noquote() << "Camera" << name() << ": rval NOT 0:" << rval << "msg_id" << id;
        if (rval == -4 || rval == -3 || rval == -25) {
            // The request is answered as failed; a notification with this value answers nothing.
            const int index = hasId ? findPending(id) : -1;
            if (index >= 0) {
                const QueuedCommand command = takePending(index);
                const QString reason = rval == -4
                    ? tr("The camera's session expired (rval -4).")
                    : tr("The camera refused request %1 (rval %2).").arg(id).arg(rval);
                if (command.failure)
                    command.failure(reason);
            }
            if (rval == -4 && id != YiMsg::StartSession)
                sessionExpired();
            return;
        }
        // Other values go on like a success: the handlers decide.
    }

    if (!hasId) {
        qCWarning(lcYi).noquote() << "Camera" << name() << ": JSON does not contain a msg_id!";
        return;
    }

    const int index = findPending(id);
    if (index >= 0) {
        const QueuedCommand command = takePending(index);
        if (id != YiMsg::StartSession)
            m_sessionReopened = false; // the session works: a later expiry may reopen it again
        if (command.callback)
            command.callback(message);
        return;
    }

    if (id == YiMsg::Notification) {
        // The camera reports on its own (recording started or ended, photo taken, card
        // removed). These answer no request; the next status poll shows their effect.
        qCDebug(lcYi).noquote() << "Camera" << name() << ": notification"
                                << message.value(QStringLiteral("type")).toString();
        return;
    }

    qCWarning(lcYi).noquote() << "Camera" << name() << ": Did not find command" << id;
    // A late session reply still opens the session, as long as none is open.
    if (id == YiMsg::StartSession && m_sessionToken <= 0 && connectionState() == CS_Connecting)
        handleCommand257(message);
}
