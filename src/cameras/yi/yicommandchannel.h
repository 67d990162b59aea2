#pragma once

// The command port of the Yi cameras: one TCP connection on which requests go out one at a time
// and the camera's JSON messages come back, each reply matched to its request by msg_id.

#include "cameras/yi/yiframing.h"
#include "cameras/yi/yilog.h"
#include "common/timeouttimer.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QAbstractSocket>
#include <QObject>
#include <QPair>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <limits>
#include <map>
#include <set>

class QTcpSocket;

// Message numbers ("msg_id") of the command port.
namespace YiMsg {
enum : int {
    SetSetting = 2,
    AllSettings = 3,
    Notification = 7, // sent by the camera on its own (recording started, photo taken, ...)
    SettingOptions = 9,
    Battery = 13,
    StartSession = 257,
    StartViewfinder = 259,
    StopViewfinder = 260,
    StartVideo = 513,
    StopVideo = 514,
    RecordingTime = 515,
    StartPhoto = 769,
    StopPhoto = 770,
    DeleteFile = 1281,
    ListFolder = 1282,
};
}

// Owns the socket, the queue of requests, the framing of the received stream and every
// deadline of the connection. It tells its owner what happens only through its signals and the
// handlers each request carries; it knows nothing of the camera's state.
//
// Requests go out one at a time: the next only after what the camera sent has been read. While
// a session request (msg_id 257) waits, nothing else goes out, since the others need its token;
// every other request that has a "token" carries the channel's token() as it is when written.
class YiCommandChannel : public QObject
{
    Q_OBJECT
public:
    // Handler of a reply matched to its request.
    using ReplyHandler = std::function<void(const QJsonObject& reply)>;
    // Called instead when the request gets no usable reply (refused, dropped, timed out).
    using FailureHandler = std::function<void(const QString& reason)>;
    // Milliseconds on a clock that never goes back.
    using Clock = std::function<qint64()>;

    struct Command {
        int msgId = 0;
        QVariantMap params; // every member of the request, "msg_id" and "token" included
        ReplyHandler callback;
        FailureHandler failure;
        qint64 deadlineMs = 0; // on the channel's clock
    };

    // Work of one slice of the received stream; the event loop runs between slices.
    static constexpr int kMaxMessagesPerSlice = 200;
    static constexpr qint64 kMaxBytesPerSlice = 256 * 1024;
    static constexpr qint64 kReadChunkBytes = 64 * 1024;
    // What Qt may buffer for the socket.
    static constexpr qint64 kSocketBufferBytes = 1024 * 1024;
    // Longest message kept while its bytes arrive; a longer one is dropped.
    static constexpr int kDefaultMaxMessageBytes = 8 * 1024 * 1024;
    // Longest wait for the reply to one request, also while the camera sends other messages.
    static constexpr int kDefaultReplyTimeoutMs = 10000;
    // Longest silence after connecting or writing a request.
    static constexpr int kDefaultConnectionTimeoutMs = 2000;

    explicit YiCommandChannel(QObject* parent = nullptr);
    // Requests still waiting are dropped unanswered: the owner fails them first (failAll),
    // while what their handlers touch still exists.
    ~YiCommandChannel() override;

    // The name the log lines give for the camera.
    void setLogName(const QString& name) { m_logName = name; }
    // Replaces the clock of the reply deadlines and of the log's rate limit.
    void setClock(Clock clock) { m_clock = std::move(clock); }
    qint64 nowMs() const { return m_clock ? m_clock() : m_elapsed.elapsed(); }

    // Starts a new connection: the requests of the last one are failed with `droppedReason`,
    // what was received goes, and nothing is written before connected().
    void connectToHost(const QString& host, quint16 port, const QString& droppedReason);
    // Ends the connection; the requests waiting are failed with the reason. No lost() follows.
    void close(const QString& reason);
    // Between connectToHost and close.
    bool isOpen() const { return m_open; }
    // Counts connects and closes: a handler of an earlier connection can tell it is stale.
    quint64 generation() const { return m_generation; }

    // Queues one request behind the others. Exactly one of its handlers is called, unless the
    // channel goes first.
    void queueCommand(int msgId, QVariantMap params, ReplyHandler callback, FailureHandler failure = FailureHandler());
    // Queues one request ahead of every other waiting; an urgent one goes ahead of those put
    // ahead too (behind only the urgent ones put before it).
    void putAhead(Command command, bool urgent = false);
    // Fails every request, written or waiting, with the reason.
    void failAll(const QString& reason);
    // Writes the next request when the channel may.
    void processNextCommand();
    // Reads what arrived (or leaves it to the slice already waiting for its turn).
    void socketDataAvailable();

    int token() const { return m_token; }
    void setToken(int token) { m_token = token; }
    int pendingCommandCount() const { return int(m_commands.size()); }
    bool hasPendingCommand(int msgId) const { return findPending(msgId) != kNoCommand; }
    // Consecutive reads that ended inside an unfinished message.
    int parseFailureCount() const { return m_parseFailureCount; }
    // Messages taken from the stream since the channel was made.
    quint64 receivedMessageCount() const { return m_receivedMessageCount; }
    void setMaxMessageBytes(int bytes) { m_maxMessageBytes = bytes; }
    int maxMessageBytes() const { return m_maxMessageBytes; }
    void setReplyTimeout(int milliseconds) { m_replyTimeoutMs = milliseconds; }
    int replyTimeout() const { return m_replyTimeoutMs; }
    // Applies from the next connect or request on.
    void setConnectionTimeout(int milliseconds) { m_connectionTimeoutMs = milliseconds; }
    int connectionTimeout() const { return m_connectionTimeoutMs; }
    // Connection time-outs in a row that an established connection survives (0: none). The
    // silence starts with the first request written after the camera last sent anything (or
    // with a read that leaves requests unanswered); each connection time-out of it counts one
    // failure, whether or not a request is written then; anything received clears the count;
    // the next beyond it ends the connection (timedOut). The requests keep waiting for their
    // replies meanwhile.
    void setSilenceTolerance(int failures) { m_silenceTolerance = qMax(0, failures); }
    int silenceTolerance() const { return m_silenceTolerance; }
    // Failures the present silence has counted.
    int silenceCount() const { return m_silentTimeouts; }
    // Times the wait for a held msg_id's late reply woke the queue.
    quint64 lateReplyWakeUps() const { return m_lateReplyWakeUps; }
    // A request with this msg_id has been written and waits for its reply.
    bool hasWrittenCommand(int msgId) const;

    // The words for a request the camera refused with a non-zero rval.
    static QString refusalText(int msgId, int rval);
    // Those words for a reply whose "rval" is not 0; empty for one that reports success.
    static QString refusalOf(const QJsonObject& reply);

signals:
    // The connection is made; the first request may go out.
    void connected();
    // A reply found its request; the request's handler is called right after.
    void replyMatched(int msgId, const QJsonObject& reply);
    // A request got no usable reply; its failure handler is called right after.
    void commandFailed(int msgId, const QString& reason);
    // A message with a msg_id that answers no request (and is not a notification).
    void unmatchedMessage(const QJsonObject& message);
    // The camera answered a request with rval -4 (that request has failed already).
    void sessionExpired();
    // The camera (or the link) ended the connection. The requests stay until the owner closes
    // the channel.
    void lost(const QString& reason);
    // Nothing came within the connection time-out; the socket is closed already.
    void timedOut(const QString& reason);
    // The connection could not be made (refused, no route, ...), with the system's reason; the
    // socket is closed already.
    void connectFailed(const QString& reason);

private:
    static constexpr qint64 kNoCommand = std::numeric_limits<qint64>::min();

    void onConnected();
    void socketClosed();
    void connectionTimedOut();
    // Whether a time-out that came is no failure by what the socket holds: connected with the
    // signal not handled yet, a request still in this program's buffer, an answer unread.
    // The waits go on from there.
    bool socketExcusesTimeOut();
    void socketError(QAbstractSocket::SocketError error);
    void closeSocket(bool graceful);
    // A new or ended connection owes nothing of the last one's silences and late replies.
    void forgetSilence();
    // The silence of the camera: from the first request written after anything it sent (or
    // after connecting) until it sends something again.
    void startSilence();
    void endSilence();
    void armSilenceTimer();
    void dispatchMessage(const QJsonObject& message);
    void drainReceived();
    // Everything received and not taken yet goes, the unfinished message with it; the timers
    // of the stream too.
    void resetReceiveState();
    void clearReceiveBuffer();
    void compactReceiveBuffer();
    // A message longer than the bound is dropped, and the requests waiting are answered as
    // failed; with `restToCome` its remaining bytes are skipped as they arrive.
    void dropOversizedMessage(bool restToCome);
    void partialMessageStalled();
    // Rate limit of the per-message log lines; `note` tells how many were held back.
    bool allowLogLine(QString* note);
    void enqueue(Command command, bool atFront, bool urgent = false);
    // The oldest pending command with this msg_id (its place in the queue), or kNoCommand.
    qint64 findPending(int msgId) const;
    bool isWritten(qint64 seq) const { return m_written.count(seq) > 0; }
    Command takePending(qint64 seq);
    void fail(const Command& command, const QString& reason);
    // Bytes of a reply are still arriving: the written requests wait on.
    void extendReplyDeadlines();
    void scheduleReplyTimer();
    void replyTimerExpired();
    // A request given up on may still be answered: until that late reply came (or one reply
    // time-out passed) no other request with its msg_id goes out, so that the late reply is
    // not taken for the newer request's; the requests queued behind such a one wait with it.
    bool awaitsLateReply(int msgId);
    // Wakes the queue when the hold of the head's msg_id ends.
    void scheduleLateReplyWait(int heldMsgId);

    QTcpSocket* m_socket = nullptr;
    QString m_logName;
    Clock m_clock;
    QElapsedTimer m_elapsed;
    bool m_open = false;
    bool m_connecting = false;    // between connectToHost and the socket's connected signal
    bool m_established = false;   // connected and not closed by the channel since
    bool m_closingSocket = false;  // the channel itself closes the socket
    quint64 m_generation = 0;
    int m_token = 0;
    int m_connectionTimeoutMs = kDefaultConnectionTimeoutMs;
    int m_replyTimeoutMs = kDefaultReplyTimeoutMs;
    int m_silenceTolerance = 0;
    int m_silentTimeouts = 0;
    bool m_readyForNextCommand = false;
    // The time-outs are declared only after what arrived while the program was busy has been
    // read: a stall of the GUI thread is not the camera's silence.
    TimeoutTimer m_connectionTimer; // silence after connecting or writing
    qint64 m_silenceDueMs = -1;     // the silence's next time-out on the channel's clock; -1: none
    TimeoutTimer m_replyTimer;      // the earliest per-request deadline
    QByteArray m_receiveBuffer;
    int m_receiveOffset = 0;      // bytes of m_receiveBuffer already consumed
    YiFraming::Scan m_scan;       // the unfinished message, if any
    bool m_discarding = false;    // skipping the rest of a message that was too long
    int m_maxMessageBytes = kDefaultMaxMessageBytes;
    QTimer m_drainTimer;          // the next slice of the received stream
    TimeoutTimer m_partialTimer;  // no byte of an unfinished message within the reply time-out
    quint64 m_receivedMessageCount = 0;
    YiLogLimiter m_messageLog;
    int m_parseFailureCount = 0;
    // Commands written or waiting, by their place in the queue (oldest first; one put ahead
    // of the others gets a place before all of them), with indexes by msg_id and by state.
    std::map<qint64, Command> m_commands;
    QHash<int, std::set<qint64>> m_commandsById;
    std::set<qint64> m_unwritten;
    std::set<qint64> m_written;
    std::set<QPair<qint64, qint64>> m_deadlines; // (reply deadline, place) of the written ones
    qint64 m_progressDeadlineMs = 0; // bytes of a reply kept coming: nothing times out before
    qint64 m_lastPieceMs = 0;        // the last bytes of the unfinished message came then
    qint64 m_frontSeq = 0;
    qint64 m_backSeq = 0;
    // Places of urgent requests: below every place put ahead, in the order they came.
    static constexpr qint64 kUrgentBase = std::numeric_limits<qint64>::min() / 2;
    qint64 m_urgentSeq = kUrgentBase;
    struct LateReplies {
        int count = 0;     // requests with the msg_id given up on
        qint64 untilMs = 0; // the end of the wait for their replies, on the channel's clock
    };
    QHash<int, LateReplies> m_lateReplies;
    QTimer m_lateReplyTimer;             // the end of the wait that holds the queue's head
    quint64 m_lateReplyWakeUps = 0;
};
