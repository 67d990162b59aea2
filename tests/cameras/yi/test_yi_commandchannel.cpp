// The Yi command channel on its own, against a bare peer on 127.0.0.1: matching by msg_id,
// framing across reads, deadlines on the channel's clock, a stalled program, the log's rate
// limit and the end of the connection.
#include "kxtest.h"
#include "support/eventloopwait.h"

#include "cameras/yi/yicommandchannel.h"
#include "common/loglimiter.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

namespace {

// Ids no real camera uses: the test writes every reply itself.
constexpr int kIdA = 9001;
constexpr int kIdB = 9002;

// The camera's end: takes one connection, records each request and writes what the test gives.
class Peer : public QObject
{
public:
    Peer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            client = m_server.nextPendingConnection();
            connect(client, &QTcpSocket::readyRead, this, &Peer::readRequests);
        });
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return m_server.serverPort(); }
    void send(const QByteArray& bytes)
    {
        client->write(bytes);
        client->flush();
    }

    QPointer<QTcpSocket> client;
    QList<QJsonObject> requests;
    std::function<void(const QJsonObject&)> onRequest;

private:
    void readRequests()
    {
        m_buffer += client->readAll();
        int from = 0;
        for (;;) {
            const YiFraming::Frame frame = YiFraming::nextFrame(m_buffer, from);
            if (frame.kind != YiFraming::Frame::Value)
                break;
            const QJsonObject request = QJsonDocument::fromJson(m_buffer.mid(frame.begin, frame.end - frame.begin)).object();
            from = frame.end;
            requests.append(request);
            if (onRequest)
                onRequest(request);
        }
        m_buffer.remove(0, from);
    }

    QTcpServer m_server;
    QByteArray m_buffer;
};

QVariantMap request(int msgId)
{
    return QVariantMap{{QStringLiteral("msg_id"), msgId}, {QStringLiteral("token"), 0}};
}

QByteArray reply(int msgId, const QString& value)
{
    return QStringLiteral(R"({"rval":0,"msg_id":%1,"v":"%2"})").arg(msgId).arg(value).toUtf8();
}

// The program is busy: nothing of the event loop runs until `ms` have passed since `since`.
void busyUntil(const QElapsedTimer& since, qint64 ms)
{
    while (since.elapsed() < ms) {
    }
}

// Lines of the Yi log while it lives.
struct YiLogCapture {
    YiLogCapture() { s_previous = qInstallMessageHandler(&YiLogCapture::handle); }
    ~YiLogCapture() { qInstallMessageHandler(s_previous); }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (context.category && qstrcmp(context.category, "kadrix.cameras.yi") == 0) {
            s_lines.append(message);
            return;
        }
        if (s_previous)
            s_previous(type, context, message);
    }
    static QtMessageHandler s_previous;
    static QStringList s_lines;
};
QtMessageHandler YiLogCapture::s_previous = nullptr;
QStringList YiLogCapture::s_lines;

} // namespace

class TestYiCommandChannel : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void matching_data();
    void matching();
    void sessionRequestGoesFirst();
    void replyDeadlineFollowsTheClock();
    void lateReplyOfAnAbandonedRequest_data();
    void lateReplyOfAnAbandonedRequest();
    void replyInPieces();
    void stallWithTheReplyInTheSocket();
    void requestLeavesWhenWritten_data();
    void requestLeavesWhenWritten();
    void logLinesAreLimited_data();
    void logLinesAreLimited();
    void endOfTheConnection_data();
    void endOfTheConnection();

private:
    // Queues a request whose handlers record "msg_id:v" or "msg_id:reason".
    void queueRecorded(int msgId, QVariantMap params = QVariantMap())
    {
        m_channel->queueCommand(
            msgId, params.isEmpty() ? request(msgId) : params,
            [this, msgId](const QJsonObject& message) {
                m_replies.append(QStringLiteral("%1:%2").arg(msgId).arg(message.value("v").toString()));
            },
            [this, msgId](const QString& reason) { m_failures.append(QStringLiteral("%1:%2").arg(msgId).arg(reason)); });
    }

    Peer* m_peer = nullptr;
    YiCommandChannel* m_channel = nullptr;
    qint64 m_now = 1000; // the channel's clock where a test sets it
    QStringList m_replies;
    QStringList m_failures;
};

void TestYiCommandChannel::init()
{
    m_peer = new Peer;
    QVERIFY(m_peer->listen());
    m_channel = new YiCommandChannel;
    m_channel->setLogName(QStringLiteral("Yi"));
    m_now = 1000;
    QSignalSpy connected(m_channel, &YiCommandChannel::connected);
    m_channel->connectToHost(QStringLiteral("127.0.0.1"), m_peer->port(), QStringLiteral("started over"));
    QVERIFY(connected.wait());
    QTRY_VERIFY(m_peer->client);
}

void TestYiCommandChannel::cleanup()
{
    if (m_channel)
        m_channel->failAll(QStringLiteral("test ended"));
    delete m_channel;
    m_channel = nullptr;
    delete m_peer;
    m_peer = nullptr;
    m_replies.clear();
    m_failures.clear();
}

// What the peer writes, in reads of its own, and what the requests and the channel make of it.
void TestYiCommandChannel::matching_data()
{
    QTest::addColumn<QList<int>>("queued");
    QTest::addColumn<QList<QByteArray>>("chunks"); // each but the last ends inside a message
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<QList<int>>("unmatched");

    const QByteArray a = reply(kIdA, "a");
    const QByteArray b = reply(kIdB, "b");
    QTest::newRow("a reply finds its request, not the oldest")
        << QList<int>{kIdA, kIdB} << QList<QByteArray>{b} << QStringList{"9002:b"} << QList<int>{};
    QTest::newRow("of two with one msg_id the older first")
        << QList<int>{kIdA, kIdA} << QList<QByteArray>{reply(kIdA, "1") + reply(kIdA, "2")}
        << QStringList{"9001:1", "9001:2"} << QList<int>{};
    QTest::newRow("an unknown msg_id answers nothing")
        << QList<int>{kIdA} << QList<QByteArray>{reply(4242, "x") + a} << QStringList{"9001:a"} << QList<int>{4242};
    QTest::newRow("a second reply to an answered request answers nothing")
        << QList<int>{kIdA} << QList<QByteArray>{a + reply(kIdA, "late")} << QStringList{"9001:a"} << QList<int>{kIdA};
    QTest::newRow("split across reads") << QList<int>{kIdA} << QList<QByteArray>{a.left(10), a.mid(10, 10), a.mid(20)}
                                        << QStringList{"9001:a"} << QList<int>{};
    QTest::newRow("joined in one read")
        << QList<int>{kIdA, kIdB} << QList<QByteArray>{a + b} << QStringList{"9001:a", "9002:b"} << QList<int>{};
    QTest::newRow("joined and split") << QList<int>{kIdA, kIdB} << QList<QByteArray>{a + b.left(5), b.mid(5)}
                                      << QStringList{"9001:a", "9002:b"} << QList<int>{};
    QTest::newRow("}{ inside a string, split there")
        << QList<int>{kIdA} << QList<QByteArray>{R"({"msg_id":9001,"v":"x})", R"({y"})"} << QStringList{"9001:x}{y"}
        << QList<int>{};
}

void TestYiCommandChannel::matching()
{
    QFETCH(QList<int>, queued);
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, replies);
    QFETCH(QList<int>, unmatched);

    QSignalSpy matched(m_channel, &YiCommandChannel::replyMatched);
    QSignalSpy strays(m_channel, &YiCommandChannel::unmatchedMessage);
    for (const int id : qAsConst(queued))
        queueRecorded(id);
    QTRY_COMPARE(m_peer->requests.size(), 1); // one at a time: the rest waits for the camera
    for (const int id : qAsConst(unmatched))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Did not find command %1").arg(id)));
    for (int i = 0; i < chunks.size(); ++i) {
        m_peer->send(chunks.at(i));
        if (i + 1 < chunks.size()) // each read that ends inside a message is counted
            QTRY_COMPARE(m_channel->parseFailureCount(), i + 1);
    }
    QTRY_COMPARE(m_replies, replies);
    QTRY_COMPARE(strays.size(), unmatched.size());
    for (int i = 0; i < unmatched.size(); ++i)
        QCOMPARE(strays.at(i).at(0).toJsonObject().value("msg_id").toInt(), unmatched.at(i));
    QCOMPARE(matched.size(), replies.size());
    QCOMPARE(m_channel->parseFailureCount(), 0);
    QVERIFY2(m_failures.isEmpty(), qPrintable(m_failures.join('|')));
    QCOMPARE(m_channel->pendingCommandCount(), queued.size() - replies.size());
}

// While a session request waits nothing else goes out; the others then carry its token, and a
// refusal with rval -4 reports the expiry after failing the request.
void TestYiCommandChannel::sessionRequestGoesFirst()
{
    queueRecorded(kIdA);
    QTRY_COMPARE(m_peer->requests.size(), 1);
    queueRecorded(kIdB);
    YiCommandChannel::Command session;
    session.msgId = YiMsg::StartSession;
    session.params = request(YiMsg::StartSession);
    session.callback = [this](const QJsonObject& message) { m_channel->setToken(message.value("param").toInt()); };
    m_channel->putAhead(session);

    QSignalSpy expired(m_channel, &YiCommandChannel::sessionExpired);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("rval NOT 0: -4 msg_id 9001"));
    m_peer->send(R"({"rval":-4,"msg_id":9001})");
    QTRY_COMPARE(m_failures, QStringList{"9001:The camera's session expired (rval -4)."});
    QCOMPARE(expired.size(), 1);
    QTRY_COMPARE(m_peer->requests.size(), 2);
    QCOMPARE(m_peer->requests.at(1).value("msg_id").toInt(), int(YiMsg::StartSession));

    m_peer->send(R"({"rval":0,"msg_id":257,"param":7})");
    QTRY_COMPARE(m_peer->requests.size(), 3);
    QCOMPARE(m_peer->requests.at(2), QJsonObject({{"msg_id", kIdB}, {"token", 7}}));
}

// Reply deadlines are kept on the channel's clock, from the moment a request is written.
void TestYiCommandChannel::replyDeadlineFollowsTheClock()
{
    constexpr int kReplyTimeoutMs = 50;
    m_channel->setClock([this] { return m_now; });
    m_channel->setReplyTimeout(kReplyTimeoutMs);
    m_channel->setConnectionTimeout(60000); // only the reply deadline counts here
    QSignalSpy failed(m_channel, &YiCommandChannel::commandFailed);
    queueRecorded(kIdA);
    queueRecorded(kIdB); // waits its turn: its deadline starts when it is written
    QTRY_COMPARE(m_peer->requests.size(), 1);

    // The timer of the deadline has come round several times; the clock has not moved.
    QVERIFY(waitForMarker(4 * kReplyTimeoutMs));
    QCOMPARE(failed.size(), 0);

    m_now += kReplyTimeoutMs;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no reply to request 9001"));
    QVERIFY(failed.wait());
    QCOMPARE(failed.first().at(0).toInt(), kIdA);
    QCOMPARE(m_failures, QStringList{"9001:The camera did not reply to request 9001 in time."});
    // The channel waits no longer for it: the next request goes out and is answered.
    QTRY_COMPARE(m_peer->requests.size(), 2);
    m_peer->send(reply(kIdB, "b"));
    QTRY_COMPARE(m_replies, QStringList{"9002:b"});
    QCOMPARE(failed.size(), 1);
}

void TestYiCommandChannel::lateReplyOfAnAbandonedRequest_data()
{
    QTest::addColumn<int>("givenUp"); // requests with the msg_id given up on together
    QTest::addColumn<bool>("lateRepliesCome");
    QTest::addColumn<bool>("otherFirst"); // the request of another msg_id is queued ahead of the held one
    QTest::addColumn<bool>("expiredOther"); // another msg_id's hold ended unasked before
    QTest::newRow("the late reply comes") << 1 << true << false << false;
    QTest::newRow("it never comes") << 1 << false << false << false;
    QTest::newRow("two given up on, both replies come late") << 2 << true << false << false;
    QTest::newRow("another msg_id queued ahead goes on") << 1 << true << true << false;
    QTest::newRow("an expired hold of another msg_id") << 1 << false << false << true;
}

// A request given up on may still be answered. Its late reply must not answer the next request
// with its msg_id: that one goes out only after the late reply came, or after one more reply
// time-out. It stays the head of the queue meanwhile: a request of another msg_id queued
// behind it goes after it, one queued ahead of it goes on. The wait wakes the queue when the
// head's hold ends, not before.
void TestYiCommandChannel::lateReplyOfAnAbandonedRequest()
{
    QFETCH(int, givenUp);
    QFETCH(bool, lateRepliesCome);
    QFETCH(bool, otherFirst);
    QFETCH(bool, expiredOther);
    constexpr int kReplyTimeoutMs = 50;
    m_channel->setClock([this] { return m_now; });
    m_channel->setReplyTimeout(kReplyTimeoutMs);
    m_channel->setConnectionTimeout(60000); // only the reply deadline counts here
    if (expiredOther) {
        queueRecorded(kIdB);
        QTRY_COMPARE(m_peer->requests.size(), 1);
        m_now += kReplyTimeoutMs;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no reply to request 9002"));
        QTRY_COMPARE(m_failures.size(), 1);
        m_now += kReplyTimeoutMs; // its hold ends, and nothing with its msg_id asks
    }
    const int sentBefore = m_peer->requests.size();
    const int failedBefore = m_failures.size();
    queueRecorded(kIdA);
    QTRY_COMPARE(m_peer->requests.size(), sentBefore + 1);
    if (givenUp == 2) {
        // A message that answers nothing ends the wait: the second goes out beside the first.
        m_peer->send(R"({"msg_id":7,"type":"x"})");
        QTRY_COMPARE(m_channel->receivedMessageCount(), quint64(1));
        queueRecorded(kIdA);
        QTRY_COMPARE(m_peer->requests.size(), sentBefore + 2);
    }
    m_now += kReplyTimeoutMs;
    for (int i = 0; i < givenUp; ++i)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no reply to request 9001"));
    QTRY_COMPARE(m_failures.size(), failedBefore + givenUp);
    QCOMPARE(m_failures.at(failedBefore), QStringLiteral("9001:The camera did not reply to request 9001 in time."));

    if (otherFirst) {
        queueRecorded(kIdB);
        queueRecorded(kIdA);
        QTRY_COMPARE(m_peer->requests.size(), sentBefore + givenUp + 1);
        QCOMPARE(m_peer->requests.last().value("msg_id").toInt(), kIdB);
        m_peer->send(reply(kIdB, "b"));
        QTRY_COMPARE(m_replies, QStringList{"9002:b"});
    } else {
        queueRecorded(kIdA);
        queueRecorded(kIdB);
    }
    // The clock has not moved: the held request waits, and nothing overtakes it. The wait
    // wakes the queue once per stretch of the hold left, not once a millisecond.
    const quint64 wakeUps = m_channel->lateReplyWakeUps();
    QVERIFY(waitForMarker(4 * kReplyTimeoutMs));
    QVERIFY2(m_channel->lateReplyWakeUps() - wakeUps <= 5,
             qPrintable(QStringLiteral("%1 wake-ups").arg(m_channel->lateReplyWakeUps() - wakeUps)));
    const int before = m_peer->requests.size();
    QCOMPARE(before, sentBefore + givenUp + (otherFirst ? 1 : 0));
    if (lateRepliesCome) {
        for (int i = 0; i < givenUp; ++i)
            m_peer->send(reply(kIdA, "late"));
    } else {
        m_now += kReplyTimeoutMs;
    }
    QTRY_COMPARE(m_peer->requests.size(), before + 1);
    QCOMPARE(m_peer->requests.last().value("msg_id").toInt(), kIdA);
    m_peer->send(reply(kIdA, "a"));
    if (!otherFirst) {
        QTRY_COMPARE(m_peer->requests.size(), before + 2);
        QCOMPARE(m_peer->requests.last().value("msg_id").toInt(), kIdB);
        m_peer->send(reply(kIdB, "b"));
    }
    QTRY_COMPARE(m_replies, otherFirst ? QStringList({"9002:b", "9001:a"}) : QStringList({"9001:a", "9002:b"}));
    QCOMPARE(m_failures.size(), failedBefore + givenUp);
}

// The reply deadline bounds the camera's silence, not the length of its reply: a reply whose
// pieces keep coming within the time-out is read to its end however long it takes, and one
// whose pieces stop fails its request once the time-out has passed since the last piece.
void TestYiCommandChannel::replyInPieces()
{
    constexpr int kReplyTimeoutMs = 300;
    constexpr int kPieces = 10;
    constexpr int kPieceGapMs = 90; // together far beyond the time-out
    m_channel->setClock([this] { return m_now; });
    m_channel->setReplyTimeout(kReplyTimeoutMs);
    m_channel->setConnectionTimeout(60000); // only the reply deadline counts here
    const QString pad(90 - reply(kIdA, QString()).size(), QLatin1Char('p'));
    const QByteArray whole = reply(kIdA, pad);
    QCOMPARE(whole.size(), 90);
    const int step = whole.size() / kPieces;

    queueRecorded(kIdA);
    QTRY_COMPARE(m_peer->requests.size(), 1);
    for (int i = 0; i < kPieces; ++i) {
        m_now += kPieceGapMs;
        m_peer->send(whole.mid(i * step, step));
        if (i + 1 == kPieces)
            break;
        QTRY_COMPARE(m_channel->parseFailureCount(), i + 1);
        if (i == kPieces / 2) {
            // The clock stands still while the channel's timers come round: by the clock the
            // request was written longer ago than the time-out, its last piece just now.
            QVERIFY(waitForMarker(3 * kReplyTimeoutMs));
            QVERIFY2(m_failures.isEmpty(), qPrintable(m_failures.join('|')));
        }
    }
    QTRY_COMPARE(m_replies, QStringList{QStringLiteral("9001:") + pad});
    QVERIFY2(m_failures.isEmpty(), qPrintable(m_failures.join('|')));

    // The pieces stop: the time-out after the last one ends the message and its request.
    queueRecorded(kIdB);
    QTRY_COMPARE(m_peer->requests.size(), 2);
    const QByteArray next = reply(kIdB, "b");
    m_now += kPieceGapMs;
    m_peer->send(next.left(step));
    QTRY_COMPARE(m_channel->parseFailureCount(), 1);
    QVERIFY(waitForMarker(3 * kReplyTimeoutMs)); // still within the time-out by the clock
    QVERIFY(m_failures.isEmpty());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Clearing socket buffer: the message did not end"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no reply to request 9002"));
    m_now += kReplyTimeoutMs;
    QTRY_COMPARE(m_failures, QStringList{"9002:The camera did not reply to request 9002 in time."});
    QTRY_COMPARE(m_channel->parseFailureCount(), 0);
    // What came of the dropped message does not stick to the next one.
    queueRecorded(kIdA);
    QTRY_COMPARE(m_peer->requests.size(), 3);
    m_peer->send(reply(kIdA, "a"));
    QTRY_COMPARE(m_replies.size(), 2);
    QCOMPARE(m_replies.last(), QStringLiteral("9001:a"));
}

// The program was busy past both time-outs while the reply came in: the reply is read, and
// neither the request nor the connection times out. The stall falls between the event loop's
// look at the sockets and its turn to the timers (as on the plain Unix event dispatcher, see
// CMakeLists.txt), so the timers are due before the reply has been seen.
void TestYiCommandChannel::stallWithTheReplyInTheSocket()
{
    constexpr int kTimeoutMs = 500; // the request reaches the peer well within it
    constexpr qint64 kBusyMs = kTimeoutMs + 150; // the timers are due when the loop runs again
    m_channel->setReplyTimeout(kTimeoutMs);
    m_channel->setConnectionTimeout(kTimeoutMs);
    QSignalSpy timedOut(m_channel, &YiCommandChannel::timedOut);
    QElapsedTimer sinceRequest;
    m_peer->onRequest = [this, &sinceRequest](const QJsonObject&) {
        m_peer->send(reply(kIdA, "a"));
        // Busy in the same turn of the event loop: the reply arrives after the loop looked at
        // the sockets, and the timers are due when it goes on to them.
        busyUntil(sinceRequest, kBusyMs);
    };
    sinceRequest.start();
    queueRecorded(kIdA);
    QTRY_COMPARE(m_replies, QStringList{"9001:a"});
    QVERIFY(m_failures.isEmpty());
    QCOMPARE(timedOut.size(), 0);
    QVERIFY(m_channel->isOpen());
}

void TestYiCommandChannel::requestLeavesWhenWritten_data()
{
    QTest::addColumn<qint64>("clockStep"); // how far the channel's clock moves during the stall
    QTest::newRow("the clock stands") << qint64(0);
    QTest::newRow("the clock past both time-outs") << qint64(10 * 500);
}

// A request reaches the camera when it is written, not at the socket's next turn: the camera's
// answer, waiting unread in the socket while the program was busy past both time-outs (by the
// timers and by the clock), is read and answers its request, and the connection stays.
void TestYiCommandChannel::requestLeavesWhenWritten()
{
    QFETCH(qint64, clockStep);
    constexpr int kTimeoutMs = 500;
    m_channel->setClock([this] { return m_now; });
    m_channel->setReplyTimeout(kTimeoutMs);
    m_channel->setConnectionTimeout(kTimeoutMs);
    QSignalSpy timedOut(m_channel, &YiCommandChannel::timedOut);
    m_peer->onRequest = [this](const QJsonObject&) { m_peer->send(reply(kIdA, "a")); };
    QElapsedTimer busy;
    busy.start();
    queueRecorded(kIdA);
    // Nothing of the channel's event loop runs here: only the peer's socket is read.
    QVERIFY(m_peer->client->waitForReadyRead(2000));
    QCOMPARE(m_peer->requests.size(), 1);
    m_now += clockStep;
    busyUntil(busy, kTimeoutMs + 150); // the timers are due when the loop runs again
    QTRY_COMPARE(m_replies, QStringList{"9001:a"});
    QVERIFY2(m_failures.isEmpty(), qPrintable(m_failures.join('|')));
    QCOMPARE(timedOut.size(), 0);
    QVERIFY(m_channel->isOpen());
}

void TestYiCommandChannel::logLinesAreLimited_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("line");
    QTest::newRow("replies to nothing") << QByteArray(R"({"rval":0,"msg_id":4242})") << "Did not find command 4242";
    QTest::newRow("messages without msg_id") << QByteArray(R"({"rval":0})") << "JSON does not contain a msg_id!";
    QTest::newRow("refusals of nothing") << QByteArray(R"({"rval":-3,"msg_id":1282})") << "rval NOT 0: -3";
    QTest::newRow("malformed messages") << QByteArray(R"({"rval":})") << "dropping a malformed message";
}

// A flood of messages that each make a log line: the first ones of a window are logged, the
// rest held back, and the next line let through tells how many.
void TestYiCommandChannel::logLinesAreLimited()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, line);
    constexpr int kHeld = 7;
    m_channel->setClock([this] { return m_now; });
    YiLogCapture capture;
    YiLogCapture::s_lines.clear();
    QByteArray flood;
    for (int i = 0; i < LogLimiter::kBurst + kHeld; ++i)
        flood += message;
    m_peer->send(flood);
    QTRY_COMPARE(m_channel->receivedMessageCount(), quint64(LogLimiter::kBurst + kHeld));
    QCOMPARE(YiLogCapture::s_lines.size(), LogLimiter::kBurst);
    for (const QString& logged : qAsConst(YiLogCapture::s_lines)) {
        QVERIFY2(logged.startsWith("Camera Yi :") && logged.contains(line), qPrintable(logged));
        QVERIFY2(!logged.contains("not logged"), qPrintable(logged));
    }

    m_now += LogLimiter::kWindowMs;
    m_peer->send(message);
    QTRY_COMPARE(YiLogCapture::s_lines.size(), LogLimiter::kBurst + 1);
    QVERIFY2(YiLogCapture::s_lines.last().contains(line), qPrintable(YiLogCapture::s_lines.last()));
    QVERIFY2(YiLogCapture::s_lines.last().endsWith(QStringLiteral("(%1 similar lines not logged)").arg(kHeld)),
             qPrintable(YiLogCapture::s_lines.last()));
}

// The peer's close is reported once, with the reason, and leaves the requests to the owner; the
// owner's own close is no loss.
void TestYiCommandChannel::endOfTheConnection_data()
{
    QTest::addColumn<bool>("peerCloses");
    QTest::addColumn<bool>("afterReply"); // the peer answers the first request, then closes
    QTest::newRow("peer closes") << true << false;
    QTest::newRow("peer closes right after a reply") << true << true;
    QTest::newRow("owner closes") << false << false;
}

void TestYiCommandChannel::endOfTheConnection()
{
    QFETCH(bool, peerCloses);
    QFETCH(bool, afterReply);
    QSignalSpy lost(m_channel, &YiCommandChannel::lost);
    QSignalSpy timedOut(m_channel, &YiCommandChannel::timedOut);
    if (afterReply) {
        m_peer->onRequest = [this](const QJsonObject&) {
            if (m_peer->requests.size() > 1)
                return;
            m_peer->send(reply(kIdA, "a"));
            m_peer->client->disconnectFromHost();
        };
    }
    queueRecorded(kIdA);
    queueRecorded(kIdB);
    QTRY_COMPARE(m_peer->requests.size(), 1);

    if (peerCloses) {
        if (!afterReply)
            m_peer->client->disconnectFromHost();
        QTRY_COMPARE(lost.size(), 1);
        QCOMPARE(lost.first().at(0).toString(), QStringLiteral("The camera closed the connection."));
        QCOMPARE(m_replies, afterReply ? QStringList{"9001:a"} : QStringList{});
        QVERIFY(m_failures.isEmpty()); // the owner decides what becomes of them
        QCOMPARE(m_channel->pendingCommandCount(), afterReply ? 1 : 2);
    }
    m_channel->close(QStringLiteral("closed by the owner"));
    QVERIFY(!m_channel->isOpen());
    QStringList expected;
    if (!afterReply)
        expected << "9001:closed by the owner";
    expected << "9002:closed by the owner";
    QCOMPARE(m_failures, expected);
    QCOMPARE(m_channel->pendingCommandCount(), 0);
    // The peer sees the end; no further report follows it.
    QTRY_COMPARE(m_peer->client->state(), QAbstractSocket::UnconnectedState);
    QVERIFY(waitForMarker(50));
    QCOMPARE(lost.size(), peerCloses ? 1 : 0);
    QCOMPARE(timedOut.size(), 0);
}

KX_TEST_MAIN(TestYiCommandChannel)
#include "test_yi_commandchannel.moc"
