#include "cameras/yi/yicommandchannel.h"

#include "common/jsonreader.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QTcpSocket>

YiCommandChannel::YiCommandChannel(QObject* parent)
    : QObject(parent)
{
    m_elapsed.start();
    m_socket = new QTcpSocket(this);
    // A link that drops without a word is noticed through the time-out of the next request (the
    // status poll makes one); a connection the camera closes is noticed at once.
    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    connect(m_socket, &QTcpSocket::connected, this, &YiCommandChannel::onConnected);
    connect(m_socket, &QTcpSocket::disconnected, this, &YiCommandChannel::socketClosed);
    connect(m_socket, &QTcpSocket::readyRead, this, &YiCommandChannel::socketDataAvailable);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &YiCommandChannel::socketError);
    // What Qt may hold for the channel; beyond it the camera waits (TCP flow control).
    m_socket->setReadBufferSize(kSocketBufferBytes);
    connect(&m_connectionTimer, &TimeoutTimer::timeout, this, &YiCommandChannel::connectionTimedOut);
    connect(&m_replyTimer, &TimeoutTimer::timeout, this, &YiCommandChannel::replyTimerExpired);
    m_drainTimer.setSingleShot(true);
    m_drainTimer.setInterval(0);
    connect(&m_drainTimer, &QTimer::timeout, this, &YiCommandChannel::drainReceived);
    m_lateReplyTimer.setSingleShot(true);
    connect(&m_lateReplyTimer, &QTimer::timeout, this, [this] {
        ++m_lateReplyWakeUps;
        processNextCommand();
    });
    connect(&m_partialTimer, &TimeoutTimer::timeout, this, &YiCommandChannel::partialMessageStalled);
}

YiCommandChannel::~YiCommandChannel() = default;

// --- connection ---------------------------------------------------------------------------

void YiCommandChannel::connectToHost(const QString& host, quint16 port, const QString& droppedReason)
{
    ++m_generation; // what the old connection still waits for answers nothing more
    m_open = true;
    failAll(droppedReason);
    forgetSilence();
    resetReceiveState();
    // Nothing may be written before this connection's session request.
    m_readyForNextCommand = false;
    closeSocket(false);
    endSilence();
    startSilence(); // the connection must be made within the time-out
    m_connecting = true;
    qCDebug(lcYi).noquote() << "Camera" << m_logName << ": connecting to" << host << "port" << port;
    m_socket->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void YiCommandChannel::close(const QString& reason)
{
    ++m_generation;
    m_open = false;
    // A stale time-out of the last request must not end a later connection a second time.
    endSilence();
    m_readyForNextCommand = false;
    failAll(reason);
    forgetSilence();
    resetReceiveState();
    closeSocket(m_socket->state() == QAbstractSocket::ConnectedState);
}

void YiCommandChannel::forgetSilence()
{
    m_silentTimeouts = 0;
    m_lateReplies.clear();
    m_lateReplyTimer.stop();
}

void YiCommandChannel::startSilence()
{
    if (m_silenceDueMs >= 0)
        return; // a silence already running goes on: a request written meanwhile does not reset it
    m_silenceDueMs = nowMs() + m_connectionTimeoutMs;
    armSilenceTimer();
}

void YiCommandChannel::endSilence()
{
    m_silenceDueMs = -1;
    m_connectionTimer.stop();
}

void YiCommandChannel::armSilenceTimer()
{
    m_connectionTimer.start(int(qBound<qint64>(0, m_silenceDueMs - nowMs(), m_connectionTimeoutMs)));
}

void YiCommandChannel::closeSocket(bool graceful)
{
    // The socket's own disconnected signal is not a loss of the camera here.
    const bool wasClosing = m_closingSocket;
    m_closingSocket = true;
    m_established = false;
    m_connecting = false;
    if (graceful)
        m_socket->disconnectFromHost();
    else
        m_socket->abort();
    m_closingSocket = wasClosing;
}

void YiCommandChannel::onConnected()
{
    m_connecting = false;
    m_established = true;
    m_readyForNextCommand = true;
    // The connection is made; the silence counts again from the session request.
    endSilence();
    emit connected();
}

void YiCommandChannel::socketClosed()
{
    if (m_closingSocket || !m_open)
        return;
    // The camera (or the link) ended the connection: a restart, a Wifi drop. Nothing written
    // now could be answered.
    m_established = false;
    emit lost(tr("The camera closed the connection."));
}

void YiCommandChannel::connectionTimedOut()
{
    if (m_silenceDueMs < 0)
        return;
    const qint64 now = nowMs();
    if (now < m_silenceDueMs) {
        armSilenceTimer(); // not yet on the channel's clock
        return;
    }
    if (socketExcusesTimeOut())
        return;
    if (m_established && m_silentTimeouts < m_silenceTolerance) {
        // A busy camera answers late now and then: one silence is a failure, not yet the end.
        // The requests keep waiting for their replies. The silence goes on counting whether or
        // not a request is written meanwhile (one given up on and held for its late reply, say):
        // each further time-out of it is one more failure. Counted from now, not from the
        // deadline, so that a stall of this program counts once.
        ++m_silentTimeouts;
        qCInfo(lcYi).noquote() << "Camera" << m_logName << ": no answer within" << m_connectionTimeoutMs
                               << "ms, failure" << m_silentTimeouts << "of" << m_silenceTolerance << "tolerated";
        m_silenceDueMs = now + m_connectionTimeoutMs;
        armSilenceTimer();
        return;
    }
    endSilence();
    m_silentTimeouts = 0;
    closeSocket(false);
    qCWarning(lcYi).noquote() << "Camera" << m_logName << ": no answer within" << m_connectionTimeoutMs
                              << "ms; disconnecting";
    emit timedOut(tr("The camera did not answer in time."));
}

void YiCommandChannel::socketError(QAbstractSocket::SocketError error)
{
    // Errors of an established connection end in its disconnected signal; the connection
    // time-out stays for a camera that does not answer at all.
    if (!m_connecting || m_closingSocket || !m_open)
        return;
    // A refused or unroutable connection is known at once: waiting for the time-out would
    // only hide the system's reason behind "no answer".
    const QString systemReason = m_socket->errorString();
    endSilence();
    closeSocket(false);
    qCWarning(lcYi).noquote() << "Camera" << m_logName << ": could not connect:" << systemReason;
    emit connectFailed(error == QAbstractSocket::ConnectionRefusedError
                           ? tr("The camera refused the connection: %1").arg(systemReason)
                           : tr("Could not connect to the camera: %1").arg(systemReason));
}

// --- queue --------------------------------------------------------------------------------

void YiCommandChannel::queueCommand(int msgId, QVariantMap params, ReplyHandler callback, FailureHandler failure)
{
    Command command;
    command.msgId = msgId;
    command.params = std::move(params);
    command.callback = std::move(callback);
    command.failure = std::move(failure);
    enqueue(std::move(command), false);
    processNextCommand();
}

void YiCommandChannel::putAhead(Command command, bool urgent)
{
    enqueue(std::move(command), true, urgent);
    processNextCommand();
}

// The queue is kept so that no operation walks all of it: a camera may make the driver queue a
// request per setting it reports, however many that are.
void YiCommandChannel::enqueue(Command command, bool atFront, bool urgent)
{
    const qint64 seq = urgent ? ++m_urgentSeq : atFront ? --m_frontSeq : ++m_backSeq;
    m_commandsById[command.msgId].insert(seq);
    m_unwritten.insert(seq);
    m_commands.emplace(seq, std::move(command));
}

qint64 YiCommandChannel::findPending(int msgId) const
{
    const auto it = m_commandsById.constFind(msgId);
    if (it == m_commandsById.constEnd() || it->empty())
        return kNoCommand;
    return *it->begin();
}

bool YiCommandChannel::hasWrittenCommand(int msgId) const
{
    const auto it = m_commandsById.constFind(msgId);
    if (it == m_commandsById.constEnd())
        return false;
    for (const qint64 seq : *it) {
        if (isWritten(seq))
            return true;
    }
    return false;
}

YiCommandChannel::Command YiCommandChannel::takePending(qint64 seq)
{
    auto it = m_commands.find(seq);
    Command command = std::move(it->second);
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

void YiCommandChannel::fail(const Command& command, const QString& reason)
{
    emit commandFailed(command.msgId, reason);
    if (command.failure)
        command.failure(reason);
}

void YiCommandChannel::failAll(const QString& reason)
{
    // Handlers may queue again: take the queue out first.
    std::map<qint64, Command> dropped;
    dropped.swap(m_commands);
    m_commandsById.clear();
    m_unwritten.clear();
    m_written.clear();
    m_deadlines.clear();
    m_replyTimer.stop();
    for (auto& entry : dropped)
        fail(entry.second, reason);
}

void YiCommandChannel::processNextCommand()
{
    if (m_socket->state() == QAbstractSocket::UnconnectedState && m_established && !m_closingSocket) {
        // The connection is gone without its signal having been handled: nothing waiting could
        // ever be written (and only a written request times out).
        QMetaObject::invokeMethod(this, &YiCommandChannel::socketClosed, Qt::QueuedConnection);
        return;
    }
    if (!m_readyForNextCommand || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    // While a session is being opened only its request goes out; the others need its token.
    qint64 seq = findPending(YiMsg::StartSession);
    if (seq != kNoCommand) {
        if (isWritten(seq))
            return;
        if (awaitsLateReply(YiMsg::StartSession)) {
            scheduleLateReplyWait(YiMsg::StartSession);
            return;
        }
    } else {
        if (m_unwritten.empty())
            return;
        // The head waits while its msg_id is held for a late reply, and everything behind it
        // waits too: a request must not overtake one queued before it (a "Record" must not go
        // out ahead of the mode change queued first).
        seq = *m_unwritten.begin();
        if (!m_lateReplies.isEmpty() && awaitsLateReply(m_commands.at(seq).msgId)) {
            scheduleLateReplyWait(m_commands.at(seq).msgId);
            return;
        }
    }
    m_readyForNextCommand = false;
    Command& command = m_commands.at(seq);
    // Requests carry the session's token as it is when they go out: one queued before a
    // session was reopened must not carry the expired one.
    if (command.msgId != YiMsg::StartSession && command.params.contains(QStringLiteral("token")))
        command.params.insert(QStringLiteral("token"), m_token);
    m_unwritten.erase(seq);
    m_written.insert(seq);
    const QByteArray data = QJsonDocument(QJsonObject::fromVariantMap(command.params)).toJson(QJsonDocument::Compact);
    m_socket->write(data);
    // Onto the wire now rather than at the socket's next turn: on a busy PC that turn may come
    // after the time-outs, which would then count time the camera never had.
    const quint64 generation = m_generation;
    m_socket->flush();
    if (generation != m_generation || !isWritten(seq))
        return; // the write failed and the connection went with it
    // The wait for the reply starts when the request goes out, not while it waits its turn.
    Command& sent = m_commands.at(seq);
    sent.deadlineMs = nowMs() + m_replyTimeoutMs;
    m_deadlines.insert(qMakePair(sent.deadlineMs, seq));
    scheduleReplyTimer();
    startSilence();
}

bool YiCommandChannel::socketExcusesTimeOut()
{
    if (m_connecting && m_socket->state() == QAbstractSocket::ConnectedState) {
        // Connected, the signal not handled yet.
        onConnected();
        return true;
    }
    if (!m_established || m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    if (m_socket->bytesToWrite() > 0) {
        // The request has not left this program: the camera's time starts now.
        m_socket->flush();
        extendReplyDeadlines();
        if (m_silenceDueMs >= 0) {
            m_silenceDueMs = nowMs() + m_connectionTimeoutMs;
            armSilenceTimer();
        }
        return true;
    }
    if (m_socket->bytesAvailable() > 0 && !m_drainTimer.isActive()) {
        // An answer waits unread: it is read before anything is judged.
        drainReceived();
        return true;
    }
    return false;
}

void YiCommandChannel::scheduleReplyTimer()
{
    if (m_deadlines.empty()) {
        m_replyTimer.stop();
        return;
    }
    const qint64 earliest = qMax(m_deadlines.begin()->first, m_progressDeadlineMs);
    m_replyTimer.start(int(qBound<qint64>(0, earliest - nowMs(), m_replyTimeoutMs)));
}

void YiCommandChannel::extendReplyDeadlines()
{
    // No written request times out before this, however long ago it was written.
    m_progressDeadlineMs = nowMs() + m_replyTimeoutMs;
    scheduleReplyTimer();
}

void YiCommandChannel::replyTimerExpired()
{
    if (socketExcusesTimeOut()) {
        scheduleReplyTimer();
        return;
    }
    const qint64 now = nowMs();
    QList<qint64> due;
    if (m_progressDeadlineMs <= now) {
        for (auto it = m_deadlines.begin(); it != m_deadlines.end() && it->first <= now; ++it)
            due.append(it->second);
    }
    QList<Command> expired;
    for (const qint64 seq : qAsConst(due))
        expired.append(takePending(seq));
    // The channel no longer waits for a reply that may not come; should it still come, it is
    // known for what it is.
    if (!expired.isEmpty())
        m_readyForNextCommand = true;
    for (const Command& command : qAsConst(expired)) {
        LateReplies& late = m_lateReplies[command.msgId];
        ++late.count;
        late.untilMs = now + m_replyTimeoutMs;
    }
    scheduleReplyTimer();
    for (const Command& command : qAsConst(expired)) {
        QString note;
        if (allowLogLine(&note))
            qCWarning(lcYi).noquote() << "Camera" << m_logName << ": no reply to request" << command.msgId << note;
        fail(command, tr("The camera did not reply to request %1 in time.").arg(command.msgId));
    }
    processNextCommand();
}

bool YiCommandChannel::awaitsLateReply(int msgId)
{
    const auto it = m_lateReplies.find(msgId);
    if (it == m_lateReplies.end())
        return false;
    if (it->untilMs > nowMs())
        return true;
    m_lateReplies.erase(it);
    return false;
}

void YiCommandChannel::scheduleLateReplyWait(int heldMsgId)
{
    // Holds of other msg_ids that ended unasked go first: the wait is for the head's hold alone,
    // one wake-up when it ends (an ended hold would make the timer fire at once, over and over).
    const qint64 now = nowMs();
    for (auto it = m_lateReplies.begin(); it != m_lateReplies.end();) {
        if (it->untilMs <= now)
            it = m_lateReplies.erase(it);
        else
            ++it;
    }
    const auto held = m_lateReplies.constFind(heldMsgId);
    if (held == m_lateReplies.constEnd()) {
        m_lateReplyTimer.stop();
        return;
    }
    m_lateReplyTimer.start(int(qBound<qint64>(1, held->untilMs - now, m_replyTimeoutMs)));
}

// --- receiving ----------------------------------------------------------------------------

bool YiCommandChannel::allowLogLine(QString* note)
{
    int held = 0;
    if (!m_messageLog.allow(nowMs(), &held))
        return false;
    *note = YiLogLimiter::heldNote(held);
    return true;
}

void YiCommandChannel::socketDataAvailable()
{
    if (!m_open) {
        QString note;
        if (allowLogLine(&note))
            qCDebug(lcYi).noquote() << "Camera" << m_logName << ": Disconnected (socketDataAvailable)" << note;
        return;
    }
    // The camera speaks: its silences so far are forgiven.
    m_silentTimeouts = 0;
    // A slice already waits for its turn; it reads what has come.
    if (m_drainTimer.isActive())
        return;
    drainReceived();
}

void YiCommandChannel::resetReceiveState()
{
    clearReceiveBuffer();
    m_drainTimer.stop();
    m_partialTimer.stop();
}

void YiCommandChannel::clearReceiveBuffer()
{
    m_receiveBuffer.clear();
    m_receiveOffset = 0;
    m_scan = YiFraming::Scan();
    m_discarding = false;
    m_parseFailureCount = 0;
}

void YiCommandChannel::compactReceiveBuffer()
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
void YiCommandChannel::drainReceived()
{
    if (!m_open)
        return;
    endSilence();
    const quint64 generation = m_generation;
    // A handler may have closed the channel or started over (both reset the buffer).
    const auto startedOver = [this, generation] { return generation != m_generation || !m_open; };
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
                    qCWarning(lcYi).noquote() << "Camera" << m_logName << ": skipping" << (frame.end - frame.begin)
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
                if (startedOver())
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
                    qCWarning(lcYi).noquote() << "Camera" << m_logName << ": dropping a malformed message:"
                                              << error.errorString() << note;
                continue;
            }
            // Anything but an object (an array, say) is a message without a msg_id.
            dispatchMessage(document.isObject() ? document.object() : QJsonObject());
            if (startedOver())
                return;
        }
        if (messages >= kMaxMessagesPerSlice)
            break;
        // Only an unfinished message (or nothing) is left: read on.
        compactReceiveBuffer();
        if (m_scan.active() && !m_discarding && m_receiveBuffer.size() - m_scan.begin > m_maxMessageBytes) {
            dropOversizedMessage(true);
            if (startedOver())
                return;
            compactReceiveBuffer();
        }
        if (bytesRead >= kMaxBytesPerSlice)
            break;
        const QByteArray chunk = m_socket->read(qMin<qint64>(kReadChunkBytes, kMaxBytesPerSlice - bytesRead));
        if (chunk.isEmpty())
            break;
        bytesRead += chunk.size();
        m_receiveBuffer.append(chunk);
    }

    const bool more = messages >= kMaxMessagesPerSlice || m_socket->bytesAvailable() > 0;
    if (more)
        m_drainTimer.start();
    if (m_scan.active()) {
        // A message has begun but not ended. It is read on as long as its bytes keep coming
        // within the reply time-out (and it stays below the size bound); the requests waiting
        // for a reply wait as long.
        if (bytesRead > 0) {
            ++m_parseFailureCount;
            m_lastPieceMs = nowMs();
            m_partialTimer.start(m_replyTimeoutMs);
            extendReplyDeadlines();
        }
        return;
    }
    m_partialTimer.stop();
    // Requests still written are owed their replies: the silence counts from this read. (While
    // a message is unfinished its pieces are bounded by the reply time-out instead.)
    if (!m_written.empty())
        startSilence();
    m_readyForNextCommand = true;
    processNextCommand();
}

void YiCommandChannel::dropOversizedMessage(bool restToCome)
{
    const QString reason = tr("The camera's reply was longer than %1 bytes.").arg(m_maxMessageBytes);
    qCWarning(lcYi).noquote() << "Camera" << m_logName << ": dropping a message longer than" << m_maxMessageBytes
                              << "bytes";
    m_discarding = restToCome;
    m_parseFailureCount = 0;
    m_partialTimer.stop();
    // The reply cannot be told apart: the requests waiting for one are answered as failed.
    QList<Command> failed;
    while (!m_written.empty())
        failed.append(takePending(*m_written.begin()));
    m_readyForNextCommand = true;
    for (const Command& command : qAsConst(failed))
        fail(command, reason);
}

void YiCommandChannel::partialMessageStalled()
{
    if (!m_scan.active())
        return;
    // The message's last bytes came less than the reply time-out ago on the channel's clock
    // (the one the reply deadlines follow).
    const qint64 left = m_lastPieceMs + m_replyTimeoutMs - nowMs();
    if (left > 0) {
        m_partialTimer.start(int(qMin<qint64>(left, m_replyTimeoutMs)));
        return;
    }
    if (!m_discarding) {
        qCWarning(lcYi).noquote() << "Camera" << m_logName << ":"
                                  << QStringLiteral(">>>>>>>> Clearing socket buffer: the message did not end within %1 ms "
                                                    "(%2 reads).")
                                         .arg(m_replyTimeoutMs)
                                         .arg(m_parseFailureCount);
    }
    clearReceiveBuffer();
    m_readyForNextCommand = true;
    processNextCommand();
}

void YiCommandChannel::dispatchMessage(const QJsonObject& message)
{
    const bool hasId = message.contains(QStringLiteral("msg_id"));
    const int id = message.value(QStringLiteral("msg_id")).toInt(-1);
    const int rval = message.value(QStringLiteral("rval")).toInt(0);

    if (hasId && awaitsLateReply(id)) {
        // The reply to a request given up on: no other request with its msg_id went out since.
        if (--m_lateReplies[id].count <= 0)
            m_lateReplies.remove(id);
        QString note;
        if (allowLogLine(&note))
            qCInfo(lcYi).noquote() << "Camera" << m_logName << ": late reply to request" << id << "dropped" << note;
        return;
    }

    if (message.contains(QStringLiteral("rval")) && rval != 0) {
        QString note;
        if (allowLogLine(&note))
            qCWarning(lcYi).noquote() << "Camera" << m_logName << ": rval NOT 0:" << rval << "msg_id" << id << note;
        if (rval == -4 || rval == -3 || rval == -25) {
            // The request is answered as failed. The camera can only refuse what it was sent:
            // such a message for a request not written yet, or for none, answers nothing, and
            // only a refused request of ours tells that the session expired.
            const qint64 seq = hasId ? findPending(id) : kNoCommand;
            if (seq == kNoCommand || !isWritten(seq))
                return;
            const Command command = takePending(seq);
            const QString reason = rval == -4 ? tr("The camera's session expired (rval -4).") : refusalText(id, rval);
            fail(command, reason);
            if (rval == -4 && id != YiMsg::StartSession)
                emit sessionExpired();
            return;
        }
        // Other values go on to the handler, which decides (refusalOf).
    }

    if (!hasId) {
        QString note;
        if (allowLogLine(&note))
            qCWarning(lcYi).noquote() << "Camera" << m_logName << ": JSON does not contain a msg_id!" << note;
        return;
    }

    const qint64 seq = findPending(id);
    if (seq != kNoCommand) {
        const Command command = takePending(seq);
        emit replyMatched(id, message);
        if (command.callback)
            command.callback(message);
        return;
    }

    if (id == YiMsg::Notification) {
        // The camera reports on its own (recording started or ended, photo taken, card
        // removed). These answer no request; the next status poll shows their effect.
        QString note;
        if (allowLogLine(&note))
            qCDebug(lcYi).noquote() << "Camera" << m_logName << ": notification"
                                    << message.value(QStringLiteral("type")).toString() << note;
        return;
    }

    QString note;
    if (allowLogLine(&note))
        qCWarning(lcYi).noquote() << "Camera" << m_logName << ": Did not find command" << id << note;
    emit unmatchedMessage(message);
}

QString YiCommandChannel::refusalText(int msgId, int rval)
{
    return tr("The camera refused request %1 (rval %2).").arg(msgId).arg(rval);
}

QString YiCommandChannel::refusalOf(const QJsonObject& reply)
{
    const int rval = reply.value(QStringLiteral("rval")).toInt(0);
    if (rval == 0)
        return QString();
    return refusalText(reply.value(QStringLiteral("msg_id")).toInt(-1), rval);
}
