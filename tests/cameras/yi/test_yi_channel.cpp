// The Yi command channel against the fake camera: session, framing, matching, time-outs,
// the camera's error values, and one answer for every request.
#include "yitestsupport.h"

#include "cameras/yi/yiframing.h"
#include "common/loglimiter.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTcpServer>
#include <QTimer>

#include <deque>

using namespace yitest;

namespace {

// Ids the fake does not know and never answers: the test writes the replies itself.
constexpr int kIdA = 9001;
constexpr int kIdB = 9002;
constexpr int kIdC = 9003;

void silence(FakeYiCamera& fake, int msgId)
{
    FakeYiCamera::FaultRule rule;
    rule.kind = FakeYiCamera::Fault::NoReply;
    rule.times = 1000;
    fake.setFault(msgId, rule);
}

// The values the handlers saw, as "msg_id:v".
struct Seen {
    QStringList replies;
    QStringList failures;
};

void queueRecorded(XiaomiYi4kCamera* camera, int msgId, Seen& seen)
{
    camera->queueCommand(
        msgId, camera->baseParams(msgId),
        [&seen, msgId](const QJsonObject& reply) {
            seen.replies.append(QStringLiteral("%1:%2").arg(msgId).arg(reply.value("v").toVariant().toString()));
        },
        [&seen, msgId](const QString& reason) { seen.failures.append(QStringLiteral("%1:%2").arg(msgId).arg(reason)); });
}

} // namespace

class TestYiChannel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void framing_data();
    void framing();
    void streamSplitting_data();
    void streamSplitting();
    void sessionAndWireFormat();
    void oneRequestAtATime();
    void matchingByMsgId();
    void notificationsAnswerNothing();
    void longReplies_data();
    void longReplies();
    void floods_data();
    void floods();
    void connectionNotMade_data();
    void connectionNotMade();
    void connectWhileTheSessionRequestWaits();
    void silentCameraIsDisconnected();
    void lateAnswerIsToleratedSilenceIsNot();
    void silenceCountsOnTheClock_data();
    void silenceCountsOnTheClock();
    void replyTimeoutWhileCameraTalks();
    void refusedRequests_data();
    void refusedRequests();
    void otherRvalIsPassedOn();
    void garbageBeforeAReply();
    void expiredSessionIsReopened();
    void failedReopenDisconnects();
    void unsolicitedRefusalsAnswerNothing_data();
    void unsolicitedRefusalsAnswerNothing();
    void linkDrops_data();
    void linkDrops();
    void connectDuringSessionReopen();
    void everyRequestIsAnsweredOnce();

private:
    // Handlers of requests still pending when a test ends run when the camera goes in
    // cleanup(): what they write to lives until then.
    Answers& answers()
    {
        m_answers.emplace_back();
        return m_answers.back();
    }
    Seen& seen()
    {
        m_seen.emplace_back();
        return m_seen.back();
    }

    FakeYiCamera* m_fake = nullptr;
    XiaomiYi4kCamera* m_camera = nullptr;
    std::deque<Answers> m_answers;
    std::deque<Seen> m_seen;
};

void TestYiChannel::initTestCase()
{
    qRegisterMetaType<AbstractCamera::ConnectionState>();
}

void TestYiChannel::init()
{
    m_fake = new FakeYiCamera(this);
    QVERIFY(m_fake->start());
    m_camera = makeCamera(*m_fake);
}

void TestYiChannel::cleanup()
{
    delete m_camera;
    m_camera = nullptr;
    delete m_fake;
    m_fake = nullptr;
    m_answers.clear();
    m_seen.clear();
}

// The scanner alone: what a buffer yields, unit by unit.
void TestYiChannel::framing_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<QStringList>("units"); // V:<text> for a value, G:<text> garbage, I:<text> incomplete

    QTest::newRow("one object") << QByteArray(R"({"a":1})") << QStringList{R"(V:{"a":1})"};
    QTest::newRow("two joined") << QByteArray(R"({"a":1}{"b":2})") << QStringList{R"(V:{"a":1})", R"(V:{"b":2})"};
    QTest::newRow("}{ inside a string") << QByteArray(R"({"a":"x}{y"}{"b":2})")
                                        << QStringList{R"(V:{"a":"x}{y"})", R"(V:{"b":2})"};
    QTest::newRow("escaped quote before a brace") << QByteArray(R"({"a":"q\"}{"}{"b":1})")
                                                  << QStringList{R"(V:{"a":"q\"}{"})", R"(V:{"b":1})"};
    QTest::newRow("escaped backslash ends the string") << QByteArray(R"({"a":"\\"}{"b":1})")
                                                       << QStringList{R"(V:{"a":"\\"})", R"(V:{"b":1})"};
    QTest::newRow("white space and line breaks") << QByteArray(" {\"a\":1}\r\n\t{\"b\":2}\n ")
                                                 << QStringList{R"(V:{"a":1})", R"(V:{"b":2})"};
    QTest::newRow("nested") << QByteArray(R"({"l":[{"x/":"1|2"},{"y":"}"}]})")
                            << QStringList{R"(V:{"l":[{"x/":"1|2"},{"y":"}"}]})"};
    QTest::newRow("garbage then object") << QByteArray(R"(xx}]{"a":1})") << QStringList{"G:xx}]", R"(V:{"a":1})"};
    QTest::newRow("garbage only") << QByteArray("noise") << QStringList{"G:noise"};
    QTest::newRow("incomplete") << QByteArray(R"({"a":{"b":1})") << QStringList{R"(I:{"a":{"b":1})"};
    QTest::newRow("object then incomplete") << QByteArray(R"({"a":1}{"b":"}{)")
                                            << QStringList{R"(V:{"a":1})", R"(I:{"b":"}{)"};
    QTest::newRow("array") << QByteArray("[1,2]") << QStringList{"V:[1,2]"};
    QTest::newRow("empty") << QByteArray("  \n") << QStringList{};
}

void TestYiChannel::framing()
{
    QFETCH(QByteArray, buffer);
    QFETCH(QStringList, units);
    QStringList found;
    int from = 0;
    for (int guard = 0; guard < 100; ++guard) {
        const YiFraming::Frame frame = YiFraming::nextFrame(buffer, from);
        if (frame.kind == YiFraming::Frame::Empty)
            break;
        const QString text = QString::fromUtf8(buffer.mid(frame.begin, frame.end - frame.begin));
        const char* tag = frame.kind == YiFraming::Frame::Value ? "V:" : frame.kind == YiFraming::Frame::Garbage ? "G:" : "I:";
        found.append(QLatin1String(tag) + text);
        if (frame.kind == YiFraming::Frame::Incomplete)
            break;
        from = frame.end;
    }
    QCOMPARE(found, units);

    // The same buffer arriving in two parts, cut anywhere: the scan of an unfinished value
    // resumes where it stopped and finds the same units.
    for (int cut = 0; cut <= buffer.size(); ++cut) {
        QStringList resumed;
        YiFraming::Scan scan;
        QByteArray received = buffer.left(cut);
        int at = 0;
        bool complete = cut == buffer.size();
        for (int guard = 0; guard < 100; ++guard) {
            const YiFraming::Frame frame = YiFraming::nextFrame(received, at, &scan);
            if (frame.kind == YiFraming::Frame::Incomplete && !complete) {
                QVERIFY(scan.active());
                received = buffer; // the rest arrives
                complete = true;
                continue;
            }
            if (frame.kind == YiFraming::Frame::Empty) {
                if (complete)
                    break;
                received = buffer;
                complete = true;
                continue;
            }
            const QString text = QString::fromUtf8(received.mid(frame.begin, frame.end - frame.begin));
            const char* tag = frame.kind == YiFraming::Frame::Value ? "V:" : frame.kind == YiFraming::Frame::Garbage ? "G:" : "I:";
            if (frame.kind == YiFraming::Frame::Garbage && !complete && frame.end == received.size()) {
                received = buffer; // garbage may go on in the rest: look again
                complete = true;
                continue;
            }
            resumed.append(QLatin1String(tag) + text);
            if (frame.kind == YiFraming::Frame::Incomplete)
                break;
            QVERIFY(!scan.active());
            at = frame.end;
        }
        QCOMPARE(resumed, units);
    }
}

// The same through the socket: byte streams in one or several writes reach their handlers.
void TestYiChannel::streamSplitting_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("expected");

    const QByteArray a = R"({"rval":0,"msg_id":9001,"v":"a"})";
    const QByteArray b = R"({"rval":0,"msg_id":9002,"v":"b"})";
    QTest::newRow("one write") << QList<QByteArray>{a} << QStringList{"9001:a"};
    QTest::newRow("split objects") << QList<QByteArray>{a.left(10), a.mid(10, 10), a.mid(20)} << QStringList{"9001:a"};
    QTest::newRow("joined objects") << QList<QByteArray>{a + b} << QStringList{"9001:a", "9002:b"};
    QTest::newRow("joined and split") << QList<QByteArray>{a + b.left(5), b.mid(5)} << QStringList{"9001:a", "9002:b"};
    QTest::newRow("}{ in a string") << QList<QByteArray>{R"({"msg_id":9001,"v":"x}{y"})" + b}
                                    << QStringList{"9001:x}{y", "9002:b"};
    QTest::newRow("split inside the }{ string")
        << QList<QByteArray>{R"({"msg_id":9001,"v":"x})", R"({y"})"} << QStringList{"9001:x}{y"};
    QTest::newRow("white space between") << QList<QByteArray>{a + "\r\n " + b + "\n"} << QStringList{"9001:a", "9002:b"};
    QTest::newRow("garbage then a good object") << QList<QByteArray>{"\x01\xff garbage}" + a} << QStringList{"9001:a"};
    QTest::newRow("malformed object dropped") << QList<QByteArray>{R"({"msg_id":9001,"v":})" + b}
                                              << QStringList{"9002:b"};
}

void TestYiChannel::streamSplitting()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, expected);
    silence(*m_fake, kIdA);
    silence(*m_fake, kIdB);
    QVERIFY(connectAndSettle(m_camera));

    Seen& seen = this->seen();
    queueRecorded(m_camera, kIdA, seen);
    queueRecorded(m_camera, kIdB, seen);
    QTRY_COMPARE(m_fake->requestCount(kIdA), 1);
    if (QTest::currentDataTag() == QByteArray("garbage then a good object"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("skipping \\d+ bytes"));
    if (QTest::currentDataTag() == QByteArray("malformed object dropped"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("dropping a malformed message"));
    for (int i = 0; i < chunks.size(); ++i) {
        m_fake->sendRaw(chunks.at(i));
        if (i + 1 < chunks.size()) // each incomplete read is counted before the next piece goes
            QTRY_COMPARE(m_camera->parseFailureCount(), i + 1);
    }
    QTRY_COMPARE(seen.replies, expected);
    QCOMPARE(m_camera->parseFailureCount(), 0);
    QVERIFY(seen.failures.isEmpty());
    QCOMPARE(m_camera->connectionState(), AbstractCamera::CS_Connected);
}

void TestYiChannel::sessionAndWireFormat()
{
    QSignalSpy states(m_camera, &AbstractCamera::connectionStateChanged);
    QVERIFY(connectAndSettle(m_camera));
    QCOMPARE(m_camera->sessionToken(), 5);

    const QList<QByteArray> raw = m_fake->rawRequests();
    QVERIFY(raw.size() > 3);
    QCOMPARE(raw.at(0), QByteArray(R"({"msg_id":257,"token":0})"));
    QCOMPARE(raw.at(1), QByteArray(R"({"msg_id":3,"token":5})"));
    // One description request per reported setting, in the reported order, keys ascending;
    // then the status and the battery, which complete the connection.
    QCOMPARE(raw.size(), 2 + m_fake->settings.size() + 2);
    QCOMPARE(raw.at(raw.size() - 2), QByteArray(R"({"msg_id":3,"token":5})"));
    QCOMPARE(raw.last(), QByteArray(R"({"msg_id":13,"token":5})"));
    QStringList described;
    for (int i = 2; i < raw.size() - 2; ++i) {
        const QJsonObject request = QJsonDocument::fromJson(raw.at(i)).object();
        QCOMPARE(request.value("msg_id").toInt(), 9);
        QCOMPARE(raw.at(i), QStringLiteral(R"({"msg_id":9,"param":"%1","token":5})")
                                .arg(request.value("param").toString())
                                .toUtf8());
        described.append(request.value("param").toString());
    }
    QStringList reported;
    for (const FakeYiCamera::Setting& s : qAsConst(m_fake->settings))
        reported.append(s.key);
    QCOMPARE(described, reported);

    QCOMPARE(states.count(), 2);
    QCOMPARE(states.at(0).at(0).value<AbstractCamera::ConnectionState>(), AbstractCamera::CS_Connecting);
    QCOMPARE(states.at(1).at(0).value<AbstractCamera::ConnectionState>(), AbstractCamera::CS_Connected);

    // A setting change on the wire: compact, keys in ascending order.
    Answers& result = answers();
    m_camera->sendCameraCommand("video_quality:Fine", recorder(result));
    QTRY_VERIFY(result.ok());
    QCOMPARE(m_fake->rawRequests().last(), QByteArray(R"({"msg_id":2,"param":"Fine","token":5,"type":"video_quality"})"));
}

void TestYiChannel::oneRequestAtATime()
{
    silence(*m_fake, kIdA);
    QVERIFY(connectAndSettle(m_camera));
    Seen& seen = this->seen();
    queueRecorded(m_camera, kIdA, seen);
    queueRecorded(m_camera, kIdB, seen);
    queueRecorded(m_camera, kIdC, seen);
    QTRY_COMPARE(m_fake->requestCount(kIdA), 1);
    // Nothing more goes out until the camera has said something.
    QCOMPARE(m_fake->requestIds().mid(m_fake->requestIds().indexOf(kIdA)), QList<int>({kIdA}));

    // Two replies in one read: both handled in order, then the next request is written once.
    m_fake->sendRaw(R"({"rval":0,"msg_id":9001,"v":"1"}{"rval":0,"msg_id":9002,"v":"2"})");
    QTRY_COMPARE(seen.replies, QStringList({"9001:1", "9002:2"}));
    QTRY_COMPARE(m_fake->requestCount(kIdC), 1);
    QTRY_COMPARE(seen.failures.size(), 1); // the fake refuses 9003 with rval -25
    QVERIFY2(seen.failures.first().contains("-25"), qPrintable(seen.failures.first()));
    QCOMPARE(m_fake->requestCount(kIdB), 0); // answered before it was written: never sent
}

void TestYiChannel::matchingByMsgId()
{
    silence(*m_fake, kIdA);
    silence(*m_fake, kIdB);
    QVERIFY(connectAndSettle(m_camera));
    Seen& seen = this->seen();
    queueRecorded(m_camera, kIdA, seen);
    queueRecorded(m_camera, kIdB, seen);
    queueRecorded(m_camera, kIdA, seen);
    QTRY_COMPARE(m_fake->requestCount(kIdA), 1);

    // The reply to the second request finds it, though it is not the oldest.
    m_fake->sendRaw(R"({"rval":0,"msg_id":9002,"v":"b"})");
    QTRY_COMPARE(seen.replies, QStringList({"9002:b"}));
    // Of two with the same msg_id, the older is answered first.
    m_fake->sendRaw(R"({"rval":0,"msg_id":9001,"v":"first"})");
    QTRY_COMPARE(seen.replies.size(), 2);
    m_fake->sendRaw(R"({"rval":0,"msg_id":9001,"v":"second"})");
    QTRY_COMPARE(seen.replies, QStringList({"9002:b", "9001:first", "9001:second"}));

    // On a Yi 4K too, a reply that matches nothing completes nothing.
    queueRecorded(m_camera, kIdA, seen);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Did not find command 4242"));
    m_fake->sendRaw(R"({"rval":0,"msg_id":4242,"v":"stray"})");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("JSON does not contain a msg_id"));
    m_fake->sendRaw(R"({"rval":0,"v":"anonymous"})");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("JSON does not contain a msg_id"));
    m_fake->sendRaw("[1,2,3]");
    m_fake->sendRaw(R"({"rval":0,"msg_id":9001,"v":"third"})");
    QTRY_COMPARE(seen.replies.last(), QStringLiteral("9001:third"));
    QCOMPARE(seen.replies.size(), 4);
}

// msg_id 7 messages come before the replies they surround; neither a recording command nor a
// status poll takes one for its reply.
void TestYiChannel::notificationsAnswerNothing()
{
    QVERIFY(connectAndSettle(m_camera));
    QVERIFY(poll(m_camera)); // the fake records video: the camera learns its mode
    QCOMPARE(m_camera->currentCameraModeIndex(), 1);

    Answers& started = answers();
    m_camera->startRecording(recorder(started));
    QTRY_COMPARE(started.count(), 1);
    QVERIFY(started.ok());
    QCOMPARE(QJsonDocument::fromJson(started.data.first()).object().value("msg_id").toInt(), 513);

    silence(*m_fake, 3);
    silence(*m_fake, kIdA);
    const int polls = m_fake->requestCount(3);
    m_camera->requestStatusUpdate();
    QTRY_COMPARE(m_fake->requestCount(3), polls + 1);
    Seen& seen = this->seen();
    queueRecorded(m_camera, kIdA, seen);
    m_fake->sendNotification("battery", "80");
    m_fake->sendNotification("start_video_record");
    // Written once the notifications have been read.
    QTRY_COMPARE(m_fake->requestCount(kIdA), 1);
    QVERIFY(m_camera->hasPendingCommand(3)); // still waiting for its own reply
    QCOMPARE(m_camera->recordingState(), AbstractCamera::RS_Idle);
}

void TestYiChannel::longReplies_data()
{
    QTest::addColumn<int>("mode");   // 0: read to its end, 1: longer than the bound, 2: stops coming
    QTest::addColumn<int>("pieces"); // writes, each its own read where the test waits for it
    QTest::newRow("in 40 reads") << 0 << 40;
    QTest::newRow("longer than the byte bound") << 1 << 10;
    QTest::newRow("bytes stop coming") << 2 << 10;
}

// A reply is read on while its bytes keep coming within the reply time-out, however many
// reads it takes, up to a byte bound; one that stops coming is dropped after the time-out.
void TestYiChannel::longReplies()
{
    QFETCH(int, mode);
    QFETCH(int, pieces);
    silence(*m_fake, kIdA);
    silence(*m_fake, kIdB);
    // The reply's pieces come one by one however slowly the machine runs: only the test moves
    // the channel's clock past the time-out.
    qint64 now = 0;
    m_camera->setClock([&now] { return now; });
    QVERIFY(connectAndSettle(m_camera));
    m_camera->setMaxMessageBytes(4000);
    constexpr int kReplyTimeoutMs = 300;
    m_camera->setReplyTimeout(kReplyTimeoutMs);
    Seen& seen = this->seen();
    queueRecorded(m_camera, kIdA, seen);
    QTRY_COMPARE(m_fake->requestCount(kIdA), 1);

    // Objects inside the reply: its pieces must never be taken for messages of their own.
    QByteArray list;
    for (int i = 0; list.size() < (mode == 1 ? 9000 : 3500); ++i)
        list += (i ? "," : "") + QStringLiteral(R"({"n":%1,"t":"}{"})").arg(i).toUtf8();
    const QByteArray reply = R"({"rval":0,"msg_id":9001,"v":"long","l":[)" + list + "]}";
    const int step = (reply.size() + pieces - 1) / pieces;
    const quint64 before = m_camera->receivedMessageCount();
    if (mode == 1)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("dropping a message longer than 4000 bytes"));
    if (mode == 2) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Clearing socket buffer: the message did not end"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no reply to request 9001"));
    }
    const int sent = mode == 2 ? pieces / 2 : pieces;
    for (int i = 0; i < sent; ++i) {
        m_fake->sendRaw(reply.mid(i * step, step));
        if (mode == 1 && (i + 1) * step > 4000) {
            // Dropped once it grew past the bound; the rest is skipped as it comes.
            QTRY_COMPARE(seen.failures.size(), 1);
        } else if (i + 1 < pieces) {
            // Each read that does not end the reply is counted.
            QTRY_COMPARE(m_camera->parseFailureCount(), i + 1);
        }
    }
    switch (mode) {
    case 0:
        QTRY_COMPARE(seen.replies, QStringList({"9001:long"}));
        QCOMPARE(m_camera->parseFailureCount(), 0);
        break;
    case 1:
        QTRY_COMPARE(seen.failures.size(), 1);
        QCOMPARE(seen.failures.first(), QStringLiteral("9001:The camera's reply was longer than 4000 bytes."));
        break;
    default:
        // Still within the time-out by the clock while its timers come round.
        QVERIFY(waitForMarker(2 * kReplyTimeoutMs));
        QCOMPARE(m_camera->parseFailureCount(), sent);
        QVERIFY(seen.failures.isEmpty());
        now += kReplyTimeoutMs;
        QTRY_COMPARE(m_camera->parseFailureCount(), 0);
        QTRY_COMPARE(seen.failures.size(), 1);
        break;
    }

    // The channel goes on with the next whole message.
    queueRecorded(m_camera, kIdB, seen);
    QTRY_COMPARE(m_fake->requestCount(kIdB), 1);
    m_fake->sendRaw(R"({"rval":0,"msg_id":9002,"v":"b"})");
    QTRY_VERIFY(seen.replies.contains(QStringLiteral("9002:b")));
    QCOMPARE(seen.replies, mode == 0 ? QStringList({"9001:long", "9002:b"}) : QStringList({"9002:b"}));
    QCOMPARE(m_camera->receivedMessageCount() - before, quint64(mode == 0 ? 2 : 1));
    QCOMPARE(m_camera->connectionState(), AbstractCamera::CS_Connected);
}

namespace {
int g_yiLogLines = 0;
QtMessageHandler g_previousHandler = nullptr;

void countYiLines(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (context.category && qstrcmp(context.category, "kadrix.cameras.yi") == 0)
        ++g_yiLogLines;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}
} // namespace

void TestYiChannel::floods_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("replies to nothing") << QByteArray(R"({"rval":0,"msg_id":4242})");
    QTest::newRow("notifications") << QByteArray(R"({"msg_id":7,"type":"x"})");
    QTest::newRow("refusals of nothing") << QByteArray(R"({"rval":-4,"msg_id":1282})");
    QTest::newRow("messages without msg_id") << QByteArray(R"({"rval":0})");
    QTest::newRow("malformed messages") << QByteArray(R"({"rval":})");
}

// A camera that sends short messages by the ten thousand: the driver works through them in
// bounded slices with the event loop running between them, logs a bounded number of lines,
// and goes on working. The log's rate limit runs on the channel's clock, which here moves one
// window on per 5,000 messages received whatever the machine's speed (on real time, a slow
// run would be let through more lines).
void TestYiChannel::floods()
{
    QFETCH(QByteArray, message);
    constexpr int kMessages = 20000;
    constexpr int kMessagesPerWindow = 5000;
    QElapsedTimer real;
    real.start();
    qint64 floodStartMs = -1;
    quint64 before = 0;
    m_camera->setClock([&] {
        if (floodStartMs < 0)
            return real.elapsed();
        const qint64 windows = qint64(m_camera->receivedMessageCount() - before) / kMessagesPerWindow;
        return floodStartMs + windows * LogLimiter::kWindowMs;
    });
    QVERIFY(connectAndSettle(m_camera));
    before = m_camera->receivedMessageCount();
    floodStartMs = real.elapsed();

    quint64 lastSeen = before;
    quint64 mostPerTurn = 0;
    QTimer turns;
    turns.setInterval(0);
    connect(&turns, &QTimer::timeout, this, [&] {
        const quint64 now = m_camera->receivedMessageCount();
        mostPerTurn = qMax(mostPerTurn, now - lastSeen);
        lastSeen = now;
    });
    turns.start();

    g_yiLogLines = 0;
    g_previousHandler = qInstallMessageHandler(countYiLines);
    QByteArray flood;
    flood.reserve(message.size() * kMessages);
    for (int i = 0; i < kMessages; ++i)
        flood += message;
    m_fake->sendRaw(flood);
    QTRY_COMPARE_WITH_TIMEOUT(m_camera->receivedMessageCount() - before, quint64(kMessages), 120000);
    qInstallMessageHandler(g_previousHandler);
    turns.stop();

    // Whatever the timing, one turn of the event loop sees at most a few slices.
    QVERIFY2(mostPerTurn <= 3 * quint64(XiaomiYi4kCamera::kMaxMessagesPerSlice), qPrintable(QString::number(mostPerTurn)));
    // A burst in each of the flood's windows, and the few lines of the status polls.
    const int bound = (kMessages / kMessagesPerWindow + 1) * LogLimiter::kBurst + 20;
    QVERIFY2(g_yiLogLines <= bound, qPrintable(QString::number(g_yiLogLines)));
    QCOMPARE(m_camera->connectionState(), AbstractCamera::CS_Connected);
    QCOMPARE(m_camera->sessionToken(), 5);
    QCOMPARE(m_fake->requestCount(257), 1);
    Answers& next = answers();
    m_camera->sendCameraCommand("video_quality:Fine", recorder(next));
    QTRY_VERIFY(next.ok());
}

void TestYiChannel::connectionNotMade_data()
{
    QTest::addColumn<bool>("refused"); // else the camera takes the connection and says nothing
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("logged");
    // Far beyond the test's wait: the refusal is reported at once, not by the time-out.
    QTest::newRow("refused") << true << 600000 << "The camera refused the connection: Connection refused"
                             << "could not connect: Connection refused";
    QTest::newRow("no answer") << false << 300 << "The camera did not answer in time." << "no answer within 300 ms";
}

void TestYiChannel::connectionNotMade()
{
    QFETCH(bool, refused);
    QFETCH(int, timeoutMs);
    QFETCH(QString, reason);
    QFETCH(QString, logged);
    if (refused) {
        // A port nobody listens on.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        m_camera->update_cameraCommandPort(probe.serverPort());
    } else {
        silence(*m_fake, 257);
    }
    m_camera->update_defaultTimeout(timeoutMs);
    QSignalSpy states(m_camera, &AbstractCamera::connectionStateChanged);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(logged)));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(reason)));
    QSignalSpy messages(m_camera, &AbstractCamera::showMessageDialog);
    m_camera->connectToCamera();
    QTRY_COMPARE_WITH_TIMEOUT(states.count(), 3, 10000);
    QCOMPARE(states.at(0).at(0).value<AbstractCamera::ConnectionState>(), AbstractCamera::CS_Connecting);
    QCOMPARE(states.at(1).at(0).value<AbstractCamera::ConnectionState>(), AbstractCamera::CS_Disconnecting);
    QCOMPARE(states.at(2).at(0).value<AbstractCamera::ConnectionState>(), AbstractCamera::CS_Disconnected);
    QCOMPARE(m_camera->connectionLossReason(), reason);
    // The user learns why, with the hint about the camera's default Wifi password.
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.first().at(1).toString(), m_camera->getConnectionErrorString());

    // Disconnecting a camera that is not connected changes nothing.
    QSignalSpy stops(m_camera, &AbstractCamera::stopAll);
    m_camera->disconnectFromCamera();
    QCOMPARE(states.count(), 3);
    QCOMPARE(stops.count(), 0);
}

// A connect while the first attempt's session request waits unanswered: that request fails
// with the first attempt, and the second attempt connects.
void TestYiChannel::connectWhileTheSessionRequestWaits()
{
    m_fake->setFault(257, FakeYiCamera::FaultRule()); // no reply, once
    QSignalSpy messages(m_camera, &AbstractCamera::showMessageDialog);
    m_camera->connectToCamera();
    QTRY_COMPARE(m_fake->requestCount(257), 1);
    m_camera->connectToCamera();
    QTRY_COMPARE(m_camera->connectionState(), AbstractCamera::CS_Connected);
    QVERIFY(settle(m_camera));
    QCOMPARE(m_camera->connectionState(), AbstractCamera::CS_Connected);
    QCOMPARE(m_fake->connectionCount(), 2);
    QCOMPARE(m_fake->requestCount(257), 2);
    QVERIFY(m_camera->settingField("system_mode"));
    QCOMPARE(messages.count(), 0);
}

void TestYiChannel::silentCameraIsDisconnected()
{
    QVERIFY(connectAndSettle(m_camera));
    m_camera->update_defaultTimeout(300);
    silence(*m_fake, 513);
    m_fake->notifyAroundRecording = false; // not a word
    QVERIFY(poll(m_camera));
    Answers& result = answers();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no answer within 300 ms"));
    m_camera->startRecording(recorder(result));
    QTRY_COMPARE_WITH_TIMEOUT(m_camera->connectionState(), AbstractCamera::CS_Disconnected, 10000);
    QVERIFY(result.failed());
    QVERIFY(!result.messages.first().isEmpty());
}

// A connected camera that answers one status poll past the time-out stays connected, and that
// reply answers its poll; one that then says nothing more is dropped once its failure
// tolerance is used up, with the words of a camera that does not answer.
void TestYiChannel::lateAnswerIsToleratedSilenceIsNot()
{
    constexpr int kTimeoutMs = 400;
    QVERIFY(connectAndSettle(m_camera));
    QVERIFY(poll(m_camera));
    QCOMPARE(m_camera->currentCameraModeIndex(), 1); // "Video"
    m_camera->update_defaultTimeout(kTimeoutMs);
    m_camera->update_connectionFailureCountTolerance(2);
    m_camera->setReplyTimeout(60000); // only the silence counts here
    QSignalSpy states(m_camera, &AbstractCamera::connectionStateChanged);

    // Past one time-out, well within the three the tolerance gives.
    m_fake->setSetting("rec_mode", "record_loop");
    m_fake->setFault(YiMsg::AllSettings, FakeYiCamera::FaultRule::late(kTimeoutMs * 3 / 2));
    const int polls = m_fake->requestCount(YiMsg::AllSettings);
    m_camera->requestStatusUpdate();
    QTRY_COMPARE_WITH_TIMEOUT(m_camera->currentCameraModeIndex(), 3, 10000); // "Video looping"
    QCOMPARE(m_fake->requestCount(YiMsg::AllSettings), polls + 1);
    QVERIFY(poll(m_camera));
    QCOMPARE(states.count(), 0);

    silence(*m_fake, YiMsg::AllSettings);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no answer within 400 ms; disconnecting"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("The camera did not answer in time."));
    m_camera->requestStatusUpdate();
    QTRY_COMPARE_WITH_TIMEOUT(m_camera->connectionState(), AbstractCamera::CS_Disconnected, 10000);
    QCOMPARE(m_camera->connectionLossReason(), QStringLiteral("The camera did not answer in time."));
}

void TestYiChannel::silenceCountsOnTheClock_data()
{
    QTest::addColumn<int>("timeoutMs"); // the connection time-out: each such stretch of silence is one failure
    QTest::addColumn<int>("tolerance");
    QTest::addColumn<bool>("scriptCall"); // a caller's "Record" waits behind the unanswered poll
    QTest::addColumn<int>("lateRounds");  // polls answered late first, each followed by a prompt one
    QTest::addColumn<int>("lateHalves");  // how late, in half connection time-outs

    // The reply time-out is five connection time-outs (10 s against 2 s): within the silence
    // requests are given up on and their msg_id held, so for stretches nothing is written.
    QTest::newRow("only the status poll") << 100 << 20 << false << 0 << 3;
    QTest::newRow("a script call pending") << 100 << 20 << true << 0 << 3;
    QTest::newRow("replies between silences clear the count") << 400 << 3 << false << 5 << 3;
    // The clock jumps past several time-outs at once (the program stood still): one failure.
    QTest::newRow("a stall of this program counts once") << 400 << 3 << false << 1 << 9;
}

// On the channel's clock: a connected camera that falls silent is dropped when its silence
// has lasted one time-out more than its failure tolerance, every time-out counting whether
// or not a request is written then; anything it sends clears the count.
void TestYiChannel::silenceCountsOnTheClock()
{
    QFETCH(int, timeoutMs);
    QFETCH(int, tolerance);
    QFETCH(bool, scriptCall);
    QFETCH(int, lateRounds);
    QFETCH(int, lateHalves);
    qint64 now = 1000000;
    m_camera->setClock([&now] { return now; });
    m_camera->update_updateInterval(20); // the status poll runs by itself
    m_fake->notifyAroundRecording = false;
    m_camera->connectToCamera();
    QTRY_COMPARE_WITH_TIMEOUT(m_camera->connectionState(), AbstractCamera::CS_Connected, 10000);
    m_camera->update_defaultTimeout(timeoutMs);
    m_camera->setReplyTimeout(5 * timeoutMs);
    m_camera->update_connectionFailureCountTolerance(tolerance);

    for (int round = 0; round < lateRounds; ++round) {
        const int polls = m_fake->requestCount(YiMsg::AllSettings);
        m_fake->setFault(YiMsg::AllSettings, FakeYiCamera::FaultRule()); // the next poll waits
        QTRY_COMPARE(m_fake->requestCount(YiMsg::AllSettings), polls + 1);
        now += timeoutMs * lateHalves / 2;
        QTRY_COMPARE(m_camera->silenceCount(), 1);
        QVERIFY(waitForMarker(timeoutMs)); // the time-out comes round again; the clock stands
        QCOMPARE(m_camera->silenceCount(), 1);
        QCOMPARE(m_camera->connectionState(), AbstractCamera::CS_Connected);
        m_fake->sendRaw(R"({"rval":0,"msg_id":3,"param":[{"app_status":"idle"}]})");
        QTRY_COMPARE(m_camera->silenceCount(), 0);
        QTRY_VERIFY(m_fake->requestCount(YiMsg::AllSettings) >= polls + 3); // answered at once again
        QCOMPARE(m_camera->connectionState(), AbstractCamera::CS_Connected);
    }

    silence(*m_fake, YiMsg::AllSettings);
    silence(*m_fake, YiMsg::StartVideo);
    const int polls = m_fake->requestCount(YiMsg::AllSettings);
    QTRY_COMPARE(m_fake->requestCount(YiMsg::AllSettings), polls + 1); // the silence starts here
    Answers& record = answers();
    if (scriptCall) {
        m_camera->startRecording(recorder(record));
        // What the call sends and gets back at once is over before the clock moves: an answer
        // read after the move would start the silence again from the moved clock.
        QVERIFY(waitForMarker(timeoutMs));
    }
    for (int counted = 1; counted <= tolerance; ++counted) {
        now += timeoutMs;
        QTRY_COMPARE(m_camera->silenceCount(), counted);
        QCOMPARE(m_camera->connectionState(), AbstractCamera::CS_Connected);
    }
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("no answer within %1 ms; disconnecting").arg(timeoutMs)));
    now += timeoutMs;
    QTRY_COMPARE(m_camera->connectionState(), AbstractCamera::CS_Disconnected);
    QCOMPARE(m_camera->connectionLossReason(), QStringLiteral("The camera did not answer in time."));
    if (scriptCall) {
        QVERIFY(record.failed());
        QVERIFY(!record.messages.first().isEmpty());
        QCOMPARE(m_fake->requestCount(YiMsg::StartVideo), 1);
    }
}

void TestYiChannel::replyTimeoutWhileCameraTalks()
{
    // On the channel's clock: the next request, answered at once, is no failure however long
    // a busy machine takes to read its reply.
    qint64 now = 0;
    m_camera->setClock([&now] { return now; });
    QVERIFY(connectAndSettle(m_camera));
    m_camera->update_defaultTimeout(20000);
    constexpr int kReplyTimeoutMs = 300;
    m_camera->setReplyTimeout(kReplyTimeoutMs);
    silence(*m_fake, 513);
    m_fake->notifyAroundRecording = true; // the camera says something, but not the reply
    Answers& result = answers();
    const quint64 received = m_camera->receivedMessageCount();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no reply to request 513"));
    m_camera->startRecording(recorder(result));
    QTRY_VERIFY(m_fake->requestCount(513) == 1 && m_camera->receivedMessageCount() > received);
    QCOMPARE(result.count(), 0);
    now += kReplyTimeoutMs;
    QTRY_COMPARE(result.count(), 1);
    QVERIFY(result.failed());
    QVERIFY2(result.messages.first().contains("513"), qPrintable(result.messages.first()));
    QCOMPARE(m_camera->connectionState(), AbstractCamera::CS_Connected);

    // The channel goes on with the next request.
    Answers& next = answers();
    m_camera->sendCameraCommand("video_quality:Normal", recorder(next));
    QTRY_VERIFY(next.ok());
}

void TestYiChannel::refusedRequests_data()
{
    QTest::addColumn<int>("rval");
    QTest::newRow("-3") << -3;
    QTest::newRow("-25") << -25;
}

void TestYiChannel::refusedRequests()
{
    QFETCH(int, rval);
    QVERIFY(connectAndSettle(m_camera));
    m_fake->setFault(2, FakeYiCamera::FaultRule::refusedWith(rval));
    Answers& result = answers();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("rval NOT 0: %1").arg(rval)));
    m_camera->sendCameraCommand("video_quality:Fine", recorder(result));
    QTRY_COMPARE(result.count(), 1);
    QVERIFY(result.failed());
    QVERIFY2(result.messages.first().contains(QString::number(rval)), qPrintable(result.messages.first()));
    QCOMPARE(m_camera->sessionToken(), 5);

    Answers& next = answers();
    m_camera->sendCameraCommand("video_quality:Fine", recorder(next));
    QTRY_VERIFY(next.ok());
}

// Values other than -3, -4 and -25 reach the request's handler, which decides what they mean
// (the driver's operations answer them as refusals, see test_yi_driver).
void TestYiChannel::otherRvalIsPassedOn()
{
    silence(*m_fake, kIdA);
    QVERIFY(connectAndSettle(m_camera));
    Seen& seen = this->seen();
    queueRecorded(m_camera, kIdA, seen);
    QTRY_COMPARE(m_fake->requestCount(kIdA), 1);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("rval NOT 0: -14"));
    m_fake->sendRaw(R"({"rval":-14,"msg_id":9001,"v":"refused"})");
    QTRY_COMPARE(seen.replies, QStringList{"9001:refused"});
    QVERIFY(seen.failures.isEmpty());
}

void TestYiChannel::garbageBeforeAReply()
{
    QVERIFY(connectAndSettle(m_camera));
    FakeYiCamera::FaultRule rule;
    rule.kind = FakeYiCamera::Fault::Garbage;
    rule.raw = QByteArray("\0\x02 garbage ]}", 13);
    m_fake->setFault(2, rule);
    Answers& result = answers();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("skipping 13 bytes"));
    m_camera->sendCameraCommand("video_quality:Fine", recorder(result));
    QTRY_VERIFY(result.ok());
    QCOMPARE(m_camera->connectionState(), AbstractCamera::CS_Connected);
}

void TestYiChannel::expiredSessionIsReopened()
{
    QVERIFY(connectAndSettle(m_camera));
    m_fake->expireSession(); // the camera now expects token 6
    Answers& result = answers();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("rval NOT 0: -4"));
    m_camera->sendCameraCommand("video_quality:Fine", recorder(result));
    QTRY_COMPARE(result.count(), 1);
    QVERIFY(result.failed());
    QVERIFY2(result.messages.first().contains("session expired"), qPrintable(result.messages.first()));

    // One new session, then requests carry its token.
    QTRY_COMPARE(m_camera->sessionToken(), 6);
    QCOMPARE(m_fake->requestCount(257), 2);
    Answers& next = answers();
    m_camera->sendCameraCommand("video_quality:Fine", recorder(next));
    QTRY_VERIFY(next.ok());
    QCOMPARE(m_fake->requests().last().value("token").toInt(), 6);
    QCOMPARE(m_camera->connectionState(), AbstractCamera::CS_Connected);
    // The page was not built a second time.
    QCOMPARE(m_fake->requestCount(9), m_fake->settings.size());
}

void TestYiChannel::failedReopenDisconnects()
{
    QVERIFY(connectAndSettle(m_camera));
    m_fake->expireSession();
    FakeYiCamera::FaultRule rule;
    rule.kind = FakeYiCamera::Fault::Raw;
    rule.raw = R"({"rval":0,"msg_id":257})"; // no token
    m_fake->setFault(257, rule);
    QSignalSpy messages(m_camera, &AbstractCamera::showMessageDialog);
    Answers& result = answers();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("rval NOT 0: -4"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("new one could not be opened"));
    m_camera->startRecording(recorder(result));
    QTRY_COMPARE(m_camera->connectionState(), AbstractCamera::CS_Disconnected);
    QVERIFY(result.failed());
    QCOMPARE(messages.count(), 1);
    QVERIFY(messages.first().at(1).toString().contains("session"));
}

// A refusal the camera sends for no request of ours (or for one not written yet) is logged
// and changes nothing: above all it does not make the session be opened again.
void TestYiChannel::unsolicitedRefusalsAnswerNothing_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("-4 for nothing sent") << QByteArray(R"({"rval":-4,"msg_id":1282})");
    QTest::newRow("-4 without msg_id") << QByteArray(R"({"rval":-4})");
    QTest::newRow("-4 for a request not written yet") << QByteArray(R"({"rval":-4,"msg_id":9002})");
    QTest::newRow("-25 for a request not written yet") << QByteArray(R"({"rval":-25,"msg_id":9002})");
}

void TestYiChannel::unsolicitedRefusalsAnswerNothing()
{
    QFETCH(QByteArray, message);
    silence(*m_fake, kIdA);
    silence(*m_fake, kIdB);
    QVERIFY(connectAndSettle(m_camera));
    Seen& seen = this->seen();
    queueRecorded(m_camera, kIdA, seen);
    queueRecorded(m_camera, kIdB, seen); // waits behind kIdA
    QTRY_COMPARE(m_fake->requestCount(kIdA), 1);
    QSignalSpy states(m_camera, &AbstractCamera::connectionStateChanged);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("rval NOT 0"));
    m_fake->sendRaw(message); // the read lets kIdB go out
    QTRY_COMPARE(m_fake->requestCount(kIdB), 1);
    for (int i = 0; i < 10; ++i)
        m_fake->sendRaw(R"({"rval":-4,"msg_id":4242})");
    m_fake->sendRaw(R"({"rval":0,"msg_id":9002,"v":"b"})");
    QTRY_COMPARE(seen.replies, QStringList({"9002:b"}));
    QVERIFY(seen.failures.isEmpty());
    QCOMPARE(m_camera->sessionToken(), 5);
    QCOMPARE(m_fake->requestCount(257), 1);
    QCOMPARE(states.count(), 0);
}

// The camera's end of the connection goes away while nothing is asked of it: the camera is
// disconnected at once, with the reason in the log, and a later connect works.
void TestYiChannel::linkDrops_data()
{
    QTest::addColumn<bool>("restart");    // the camera restarts (new session token) or only drops
    QTest::addColumn<bool>("afterReply"); // it closes right after answering a request
    QTest::newRow("connection closed while idle") << false << false;
    QTest::newRow("camera restarted") << true << false;
    QTest::newRow("closed right after a reply") << false << true;
}

void TestYiChannel::linkDrops()
{
    QFETCH(bool, restart);
    QFETCH(bool, afterReply);
    QVERIFY(connectAndSettle(m_camera));
    QCOMPARE(m_camera->pendingCommandCount(), 0);
    QSignalSpy logged(m_camera, &AbstractCamera::loggerMessage);
    QSignalSpy states(m_camera, &AbstractCamera::connectionStateChanged);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("The camera closed the connection\\."));
    Answers& lastReply = answers();
    if (afterReply) {
        // The reply is written as the request arrives; the close follows it.
        connect(m_fake, &FakeYiCamera::requestReceived, m_fake, [this] {
            QTimer::singleShot(0, m_fake, [this] { m_fake->dropClient(); });
        });
        m_camera->sendCameraCommand("video_quality:Fine", recorder(lastReply));
    } else if (restart) {
        m_fake->restart();
    } else {
        m_fake->dropClient();
    }
    // The status poll is slowed down to minutes here: nothing but the close itself can tell.
    QTRY_COMPARE_WITH_TIMEOUT(m_camera->connectionState(), AbstractCamera::CS_Disconnected, 10000);
    QCOMPARE(states.count(), 2);
    QCOMPARE(logged.count(), 1);
    if (afterReply)
        QVERIFY(lastReply.ok());
    disconnect(m_fake, &FakeYiCamera::requestReceived, m_fake, nullptr);
    QVERIFY2(logged.first().at(0).toString().contains("The camera closed the connection."),
             qPrintable(logged.first().at(0).toString()));
    Answers& offline = answers();
    m_camera->startRecording(recorder(offline));
    QVERIFY(offline.failed());

    QVERIFY(connectAndSettle(m_camera));
    QCOMPARE(m_fake->connectionCount(), 2);
    QCOMPARE(m_camera->sessionToken(), restart ? 6 : 5);
    Answers& next = answers();
    m_camera->sendCameraCommand("video_quality:Fine", recorder(next));
    QTRY_VERIFY(next.ok());
}

// A connect while a new session is being opened ends in a fresh connection, without the
// message that the session could not be opened.
void TestYiChannel::connectDuringSessionReopen()
{
    QVERIFY(connectAndSettle(m_camera));
    m_fake->expireSession();
    silence(*m_fake, 257);
    m_fake->setFault(257, FakeYiCamera::FaultRule()); // the reopen stays unanswered, once
    QSignalSpy messages(m_camera, &AbstractCamera::showMessageDialog);
    QSignalSpy logged(m_camera, &AbstractCamera::loggerMessage);
    Answers& result = answers();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("rval NOT 0: -4"));
    m_camera->sendCameraCommand("video_quality:Fine", recorder(result));
    QTRY_COMPARE(m_fake->requestCount(257), 2);
    QVERIFY(result.failed());

    m_camera->connectToCamera();
    QTRY_COMPARE(m_camera->connectionState(), AbstractCamera::CS_Connected);
    QVERIFY(settle(m_camera));
    QCOMPARE(m_camera->connectionState(), AbstractCamera::CS_Connected);
    QCOMPARE(m_camera->sessionToken(), 6);
    QCOMPARE(messages.count(), 0);
    for (const QList<QVariant>& line : qAsConst(logged))
        QVERIFY2(!line.at(0).toString().contains("session"), qPrintable(line.at(0).toString()));
}

void TestYiChannel::everyRequestIsAnsweredOnce()
{
    // Not connected: at once.
    Answers& offline = answers();
    m_camera->startRecording(recorder(offline));
    QVERIFY(offline.failed());

    silence(*m_fake, 513);
    QVERIFY(connectAndSettle(m_camera));

    // Dropped by a disconnect.
    Answers& dropped = answers();
    m_camera->startRecording(recorder(dropped));
    QTRY_COMPARE(m_fake->requestCount(513), 1);
    m_camera->disconnectFromCamera();
    QVERIFY(dropped.failed());

    // Dropped by a new connect.
    QVERIFY(connectAndSettle(m_camera));
    Answers& restarted = answers();
    m_camera->startRecording(recorder(restarted));
    QTRY_COMPARE(m_fake->requestCount(513), 2);
    m_camera->connectToCamera();
    QVERIFY(restarted.failed());
    QTRY_COMPARE(m_camera->connectionState(), AbstractCamera::CS_Connected);
    QVERIFY(settle(m_camera));

    // Dropped with the camera.
    Answers& removed = answers();
    m_camera->startRecording(recorder(removed));
    QTRY_COMPARE(m_fake->requestCount(513), 3);
    delete m_camera;
    m_camera = nullptr;
    QVERIFY(removed.failed());

    QCOMPARE(dropped.count() + restarted.count() + removed.count() + offline.count(), 4);
}

KX_TEST_MAIN(TestYiChannel)
#include "test_yi_channel.moc"
