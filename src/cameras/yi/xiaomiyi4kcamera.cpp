// Construction, connection and the command channel of the Yi driver.
#include "cameras/yi/xiaomiyi4kcamera.h"

#include "cameras/yi/xiaomiyi4kmediamanager.h"
#include "cameras/yi/yiframing.h"
#include "cameras/yi/yilog.h"
#include "common/jsonreader.h"
#include "fields/genericfield.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTcpSocket>

#include <algorithm>
#include <limits>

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
    connect(&m_replyTimer, &TimeoutTimer::timeout, this, &XiaomiYi4kCamera::replyTimerExpired);
    m_drainTimer.setSingleShot(true);
    m_drainTimer.setInterval(0);
    connect(&m_drainTimer, &QTimer::timeout, this, &XiaomiYi4kCamera::drainReceived);
    connect(&m_partialTimer, &TimeoutTimer::timeout, this, &XiaomiYi4kCamera::partialMessageStalled);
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
    failCommands(tr("The camera was removed."));
    dropModeConfirmation(tr("The camera was removed."));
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
    return findPending(msgId) != kNoCommand;
}

void XiaomiYi4kCamera::initCommandSocket()
{
    m_commandSocket = new QTcpSocket(this);
    // A link that drops without a word is noticed through the time-out of the next request (the
    // status poll makes one); a connection the camera closes is noticed at once.
    m_commandSocket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    connect(m_commandSocket, &QTcpSocket::connected, this, &XiaomiYi4kCamera::openSession);
    connect(m_commandSocket, &QTcpSocket::disconnected, this, &XiaomiYi4kCamera::socketClosed);
    connect(m_commandSocket, &QTcpSocket::readyRead, this, &XiaomiYi4kCamera::socketDataAvailable);
    // What Qt may hold for the driver; beyond it the camera waits (TCP flow control).
    m_commandSocket->setReadBufferSize(kSocketBufferBytes);
    connect(&m_commandTimeoutTimer, &TimeoutTimer::timeout, this, &XiaomiYi4kCamera::connectionTimedOut);
}

// --- connection ---------------------------------------------------------------------------

void XiaomiYi4kCamera::connectToCamera()
{
    update_connectionState(CS_Connecting);
    ++m_connectionGeneration; // what the old connection still waits for answers nothing more
    m_statusPollCount = 0;
    update_batteryLevel(-1);
    // A connect on a live session starts over: what the old session built goes with it.
    resetSessionState();
    failCommands(tr("The connection to the camera was restarted."));
    resetReceiveState();
    // Nothing may be written before this connection's session request.
    m_readyForNextCommand = false;
    closeSocket(false);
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
    ++m_connectionGeneration;
    stopStatusTimer();
    emit stopAll();
    // A stale time-out of the last request must not end a later connection a second time.
    m_commandTimeoutTimer.stop();
    m_readyForNextCommand = false;
    failCommands(reason);
    resetReceiveState();
    closeSocket(m_commandSocket->state() == QAbstractSocket::ConnectedState);
    resetSessionState();
    update_connectionState(CS_Disconnected);
}

void XiaomiYi4kCamera::closeSocket(bool graceful)
{
    // The socket's own disconnected signal is not a loss of the camera here.
    const bool wasClosing = m_closingSocket;
    m_closingSocket = true;
    if (graceful)
        m_commandSocket->disconnectFromHost();
    else
        m_commandSocket->abort();
    m_closingSocket = wasClosing;
}

void XiaomiYi4kCamera::socketClosed()
{
    if (m_closingSocket || connectionState() == CS_Disconnected || connectionState() == CS_Disconnecting)
        return;
    // The camera (or the link) ended the connection: a restart, a Wifi drop. Nothing written
    // now could be answered, so the camera is disconnected at once and a connect starts over.
    const QString reason = tr("The camera closed the connection.");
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

void XiaomiYi4kCamera::connectionTimedOut()
{
    m_commandTimeoutTimer.stop();
    closeSocket(false);
    qCWarning(lcYi).noquote() << "Camera" << name() << ": no answer within" << defaultTimeout() << "ms; disconnecting";
    giveUpConnection(tr("The camera did not answer in time."));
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
    m_readyForNextCommand = true;
    m_sessionToken = 0;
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
    return [this, generation = m_connectionGeneration](const QString& reason) {
        if (m_destroying || generation != m_connectionGeneration || connectionState() != CS_Connecting)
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
    m_sessionToken = reply.value(QStringLiteral("param")).toInt(0);
    qCDebug(lcYi).noquote() << "Camera" << name() << ": session opened";
    queueConnectingListRequest(tr("The camera did not report its settings."),
                               [this](const QJsonObject& settings) { processCameraSettings(settings); });
}

void XiaomiYi4kCamera::queueConnectingListRequest(const QString& missingText, ReplyHandler handler)
{
    queueCommand(
        YiMsg::AllSettings, baseParams(YiMsg::AllSettings),
        [this, missingText, handler = std::move(handler)](const QJsonObject& reply) {
            if (!reply.contains(QStringLiteral("param"))) {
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
    // Dropped by a new connect or a disconnect, the reopen has nothing left to report.
    command.failure = [this, generation = m_connectionGeneration](const QString& reason) {
        if (!m_destroying && generation == m_connectionGeneration)
            sessionReopenFailed(reason);
    };
    // Ahead of everything waiting: the waiting requests need the new token.
    enqueue(std::move(command), true);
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
    command.params = std::move(params);
    command.callback = std::move(callback);
    command.failure = std::move(failure);
    enqueue(std::move(command), false);
    processNextCommand();
}

// The queue is kept so that no operation walks all of it: a camera may make the driver queue a
// request per setting it reports, however many that are.
void XiaomiYi4kCamera::enqueue(QueuedCommand command, bool atFront)
{
    const qint64 seq = atFront ? --m_frontSeq : ++m_backSeq;
    m_commandsById[command.msgId].insert(seq);
    m_unwritten.insert(seq);
    m_commands.emplace(seq, std::move(command));
}

qint64 XiaomiYi4kCamera::findPending(int msgId) const
{
    const auto it = m_commandsById.constFind(msgId);
    if (it == m_commandsById.constEnd() || it->empty())
        return kNoCommand;
    return *it->begin();
}

bool XiaomiYi4kCamera::isWritten(qint64 seq) const
{
    return m_written.count(seq) > 0;
}

XiaomiYi4kCamera::QueuedCommand XiaomiYi4kCamera::takePending(qint64 seq)
{
    auto it = m_commands.find(seq);
    QueuedCommand command = std::move(it->second);
    m_commands.erase(it);
    auto ids = m_commandsById.find(command.msgId);
    ids->erase(seq);
    if (ids->empty())
        m_commandsById.erase(ids);
    m_unwritten.erase(seq);
    if (m_written.erase(seq) > 0) {
        m_deadlines.erase(qMakePair(command.deadlineMs, seq));
        scheduleReplyTimer();
    }
    return command;
}

void XiaomiYi4kCamera::failCommands(const QString& reason)
{
    // Handlers may queue again (and be refused at once): take the queue out first.
    std::map<qint64, QueuedCommand> dropped;
    dropped.swap(m_commands);
    m_commandsById.clear();
    m_unwritten.clear();
    m_written.clear();
    m_deadlines.clear();
    m_replyTimer.stop();
    for (auto& entry : dropped) {
        if (entry.second.failure)
            entry.second.failure(reason);
    }
}

void XiaomiYi4kCamera::processNextCommand()
{
    if (m_commandSocket->state() == QAbstractSocket::UnconnectedState && connectionState() == CS_Connected
        && !m_closingSocket) {
        // The connection is gone without its signal having been handled: nothing waiting could
        // ever be written (and only a written request times out).
        QMetaObject::invokeMethod(this, &XiaomiYi4kCamera::socketClosed, Qt::QueuedConnection);
        return;
    }
    if (!m_readyForNextCommand || m_commandSocket->state() != QAbstractSocket::ConnectedState)
        return;
    // While a session is being opened only its request goes out; the others need its token.
    qint64 seq = findPending(YiMsg::StartSession);
    if (seq != kNoCommand) {
        if (isWritten(seq))
            return;
    } else {
        if (m_unwritten.empty())
            return;
        seq = *m_unwritten.begin();
    }
    m_readyForNextCommand = false;
    QueuedCommand& command = m_commands.at(seq);
    // Requests carry the session's token as it is when they go out: one queued before a
    // session was reopened must not carry the expired one.
    if (command.msgId != YiMsg::StartSession && command.params.contains(QStringLiteral("token")))
        command.params.insert(QStringLiteral("token"), m_sessionToken);
    m_unwritten.erase(seq);
    m_written.insert(seq);
    // The wait for the reply starts when the request goes out, not while it waits its turn.
    command.deadlineMs = nowMs() + m_replyTimeoutMs;
    m_deadlines.insert(qMakePair(command.deadlineMs, seq));
    scheduleReplyTimer();
    const QByteArray data = QJsonDocument(QJsonObject::fromVariantMap(command.params)).toJson(QJsonDocument::Compact);
    m_commandTimeoutTimer.start(defaultTimeout());
    m_commandSocket->write(data);
}

void XiaomiYi4kCamera::scheduleReplyTimer()
{
    if (m_deadlines.empty()) {
        m_replyTimer.stop();
        return;
    }
    const qint64 earliest = qMax(m_deadlines.begin()->first, m_progressDeadlineMs);
    m_replyTimer.start(int(qBound<qint64>(0, earliest - nowMs(), m_replyTimeoutMs)));
}

void XiaomiYi4kCamera::extendReplyDeadlines()
{
    // No written request times out before this, however long ago it was written.
    m_progressDeadlineMs = nowMs() + m_replyTimeoutMs;
    scheduleReplyTimer();
}

void XiaomiYi4kCamera::replyTimerExpired()
{
    const qint64 now = nowMs();
    QList<qint64> due;
    if (m_progressDeadlineMs <= now) {
        for (auto it = m_deadlines.begin(); it != m_deadlines.end() && it->first <= now; ++it)
            due.append(it->second);
    }
    QList<QueuedCommand> expired;
    for (const qint64 seq : qAsConst(due))
        expired.append(takePending(seq));
    // The channel no longer waits for a reply that will not come.
    if (!expired.isEmpty())
        m_readyForNextCommand = true;
    scheduleReplyTimer();
    for (const QueuedCommand& command : qAsConst(expired)) {
        QString note;
        if (allowLogLine(&note))
            qCWarning(lcYi).noquote() << "Camera" << name() << ": no reply to request" << command.msgId << note;
        if (command.failure)
            command.failure(tr("The camera did not reply to request %1 in time.").arg(command.msgId));
    }
    processNextCommand();
}

// --- receiving ----------------------------------------------------------------------------

bool XiaomiYi4kCamera::allowLogLine(QString* note)
{
    int held = 0;
    if (!m_messageLog.allow(nowMs(), &held))
        return false;
    *note = YiLogLimiter::heldNote(held);
    return true;
}

void XiaomiYi4kCamera::socketDataAvailable()
{
    if (connectionState() == CS_Disconnected) {
        QString note;
        if (allowLogLine(&note))
            qCDebug(lcYi).noquote() << "Camera" << name() << ": Disconnected (socketDataAvailable)" << note;
        return;
    }
    // A slice already waits for its turn; it reads what has come.
    if (m_drainTimer.isActive())
        return;
    drainReceived();
}

void XiaomiYi4kCamera::resetReceiveState()
{
    clearReceiveBuffer();
    m_drainTimer.stop();
    m_partialTimer.stop();
}

void XiaomiYi4kCamera::clearReceiveBuffer()
{
    m_receiveBuffer.clear();
    m_receiveOffset = 0;
    m_scan = YiFraming::Scan();
    m_discarding = false;
    m_parseFailureCount = 0;
}

void XiaomiYi4kCamera::compactReceiveBuffer()
{
    if (m_discarding && m_scan.active()) {
        // The rest of a message too long to keep: its bytes are only scanned for its end.
        m_receiveBuffer.clear();
        m_receiveOffset = 0;
        m_scan.begin = 0;
        m_scan.pos = 0;
        return;
    }
    if (m_receiveOffset > 0) {
        m_receiveBuffer.remove(0, m_receiveOffset);
        m_scan.shift(m_receiveOffset);
        m_receiveOffset = 0;
    }
}

// One slice of the received stream: at most kMaxMessagesPerSlice messages and
// kMaxBytesPerSlice bytes read from the socket. Bytes are consumed by moving an offset, and the
// scan of an unfinished message goes on where it stopped, so a slice costs time linear in what
// it reads. What is left waits for the next slice, after the event loop has run.
void XiaomiYi4kCamera::drainReceived()
{
    if (connectionState() == CS_Disconnected)
        return;
    m_commandTimeoutTimer.stop();
    const quint64 generation = m_connectionGeneration;
    int messages = 0;
    qint64 bytesRead = 0;
    for (;;) {
        while (messages < kMaxMessagesPerSlice) {
            const YiFraming::Frame frame = YiFraming::nextFrame(m_receiveBuffer, m_receiveOffset, &m_scan);
            if (frame.kind == YiFraming::Frame::Empty) {
                m_receiveOffset = m_receiveBuffer.size();
                break;
            }
            if (frame.kind == YiFraming::Frame::Incomplete)
                break;
            m_receiveOffset = frame.end;
            if (frame.kind == YiFraming::Frame::Garbage) {
                QString note;
                if (!m_discarding && allowLogLine(&note))
                    qCWarning(lcYi).noquote() << "Camera" << name() << ": skipping" << (frame.end - frame.begin)
                                              << "bytes that are not a message" << note;
                continue;
            }
            m_parseFailureCount = 0;
            if (m_discarding) {
                m_discarding = false; // the end of the message that was too long
                continue;
            }
            if (frame.end - frame.begin > m_maxMessageBytes) {
                dropOversizedMessage(false);
                if (generation != m_connectionGeneration || connectionState() == CS_Disconnected)
                    return;
                continue;
            }
            ++messages;
            ++m_receivedMessageCount;
            JsonReadError error;
            const QJsonDocument document = readJson(
                QByteArray::fromRawData(m_receiveBuffer.constData() + frame.begin, frame.end - frame.begin), &error);
            if (error.error != QJsonParseError::NoError) {
                QString note;
                if (allowLogLine(&note))
                    qCWarning(lcYi).noquote() << "Camera" << name() << ": dropping a malformed message:"
                                              << error.errorString() << note;
                continue;
            }
            // Anything but an object (an array, say) is a message without a msg_id.
            dispatchMessage(document.isObject() ? document.object() : QJsonObject());
            // A handler may have disconnected the camera or started over (both reset the buffer).
            if (generation != m_connectionGeneration || connectionState() == CS_Disconnected)
                return;
        }
        if (messages >= kMaxMessagesPerSlice)
            break;
        // Only an unfinished message (or nothing) is left: read on.
        compactReceiveBuffer();
        if (m_scan.active() && !m_discarding && m_receiveBuffer.size() - m_scan.begin > m_maxMessageBytes) {
            dropOversizedMessage(true);
            if (generation != m_connectionGeneration || connectionState() == CS_Disconnected)
                return;
            compactReceiveBuffer();
        }
        if (bytesRead >= kMaxBytesPerSlice)
            break;
        const QByteArray chunk = m_commandSocket->read(qMin<qint64>(kReadChunkBytes, kMaxBytesPerSlice - bytesRead));
        if (chunk.isEmpty())
            break;
        bytesRead += chunk.size();
        m_receiveBuffer.append(chunk);
    }

    const bool more = messages >= kMaxMessagesPerSlice || m_commandSocket->bytesAvailable() > 0;
    if (more)
        m_drainTimer.start();
    if (m_scan.active()) {
        // A message has begun but not ended. It is read on as long as its bytes keep coming
        // within the reply time-out (and it stays below the size bound); the requests waiting
        // for a reply wait as long.
        if (bytesRead > 0) {
            ++m_parseFailureCount;
            m_partialTimer.start(m_replyTimeoutMs);
            extendReplyDeadlines();
        }
        return;
    }
    m_partialTimer.stop();
    m_readyForNextCommand = true;
    processNextCommand();
}

void XiaomiYi4kCamera::dropOversizedMessage(bool restToCome)
{
    const QString reason = tr("The camera's reply was longer than %1 bytes.").arg(m_maxMessageBytes);
    qCWarning(lcYi).noquote() << "Camera" << name() << ": dropping a message longer than" << m_maxMessageBytes << "bytes";
    m_discarding = restToCome;
    m_parseFailureCount = 0;
    m_partialTimer.stop();
    // The reply cannot be told apart: the requests waiting for one are answered as failed.
    QList<QueuedCommand> failed;
    while (!m_written.empty())
        failed.append(takePending(*m_written.begin()));
    m_readyForNextCommand = true;
    for (const QueuedCommand& command : qAsConst(failed)) {
        if (command.failure)
            command.failure(reason);
    }
}

void XiaomiYi4kCamera::partialMessageStalled()
{
    if (!m_scan.active())
        return;
    if (!m_discarding) {
        qCWarning(lcYi).noquote() << "Camera" << name() << ":"
                                  << QStringLiteral(">>>>>>>> Clearing socket buffer: the message did not end within %1 ms "
                                                    "(%2 reads).")
                                         .arg(m_replyTimeoutMs)
                                         .arg(m_parseFailureCount);
    }
    clearReceiveBuffer();
    m_readyForNextCommand = true;
    processNextCommand();
}

void XiaomiYi4kCamera::dispatchMessage(const QJsonObject& message)
{
    const bool hasId = message.contains(QStringLiteral("msg_id"));
    const int id = message.value(QStringLiteral("msg_id")).toInt(-1);
    const int rval = message.value(QStringLiteral("rval")).toInt(0);

    if (message.contains(QStringLiteral("rval")) && rval != 0) {
        QString note;
        if (allowLogLine(&note))
            qCWarning(lcYi).noquote() << "Camera" << name() << ": rval NOT 0:" << rval << "msg_id" << id << note;
        if (rval == -4 || rval == -3 || rval == -25) {
            // The request is answered as failed. The camera can only refuse what it was sent:
            // such a message for a request not written yet, or for none, answers nothing, and
            // only a refused request of ours makes the session be opened again.
            const qint64 seq = hasId ? findPending(id) : kNoCommand;
            if (seq == kNoCommand || !isWritten(seq))
                return;
            const QueuedCommand command = takePending(seq);
            const QString reason = rval == -4
                ? tr("The camera's session expired (rval -4).")
                : tr("The camera refused request %1 (rval %2).").arg(id).arg(rval);
            if (command.failure)
                command.failure(reason);
            if (rval == -4 && id != YiMsg::StartSession)
                sessionExpired();
            return;
        }
        // Other values go on like a success: the handlers decide.
    }

    if (!hasId) {
        QString note;
        if (allowLogLine(&note))
            qCWarning(lcYi).noquote() << "Camera" << name() << ": JSON does not contain a msg_id!" << note;
        return;
    }

    const qint64 seq = findPending(id);
    if (seq != kNoCommand) {
        const QueuedCommand command = takePending(seq);
        if (id != YiMsg::StartSession)
            m_sessionReopened = false; // the session works: a later expiry may reopen it again
        if (command.callback)
            command.callback(message);
        return;
    }

    if (id == YiMsg::Notification) {
        // The camera reports on its own (recording started or ended, photo taken, card
        // removed). These answer no request; the next status poll shows their effect.
        QString note;
        if (allowLogLine(&note))
            qCDebug(lcYi).noquote() << "Camera" << name() << ": notification"
                                    << message.value(QStringLiteral("type")).toString() << note;
        return;
    }

    QString note;
    if (allowLogLine(&note))
        qCWarning(lcYi).noquote() << "Camera" << name() << ": Did not find command" << id << note;
    // A late session reply still opens the session, as long as none is open.
    if (id == YiMsg::StartSession && m_sessionToken <= 0 && connectionState() == CS_Connecting)
        handleCommand257(message);
}
