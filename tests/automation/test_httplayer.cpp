// The HTTP layer under the command server: parsing across reads, keep-alive and pipelining,
// chunked bodies, the refusals (400, 408, 413, 431, 503) and requests whose client leaves.

#include "kxtest.h"
#include "rawhttpclient.h"

#include "automation/http/qhttpserver.h"

#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/socket.h>

using qhttp::server::QHttpLimits;
using qhttp::server::QHttpRequest;
using qhttp::server::QHttpResponse;
using qhttp::server::QHttpServer;

namespace {

// Answers every request with "<method> <target> <body>" at once, or keeps it for the test to
// answer later.
class EchoServer : public QObject
{
public:
    // deferred decides what happens at the end of each request: answer at once, or park the
    // response in pending until the test calls answerPending.
    explicit EchoServer(bool deferred = false)
        : deferred(deferred)
    {
    }

    // The limits are applied before listening, so they hold from the first connection. Port 0 lets
    // the system pick a free port. The handler counts starts, collects the body, counts
    // disconnects, and answers or parks the echo at the end signal. The result is whether listen
    // succeeded.
    bool start(const QHttpLimits& limits = QHttpLimits())
    {
        server.setLimits(limits);
        return server.listen(QHostAddress::LocalHost, 0, [this](QHttpRequest* request, QHttpResponse* response) {
            ++started;
            // The body buffer is on the heap because three lambdas share it. Its lifetime follows
            // the request object, and it is deleted when the request is destroyed, not when the
            // handler returns.
            auto* body = new QByteArray;
            connect(request, &QObject::destroyed, this, [body] { delete body; });
            connect(request, &QHttpRequest::data, this, [body](const QByteArray& chunk) { body->append(chunk); });
            connect(request, &QHttpRequest::disconnected, this, [this] { ++disconnects; });
            QPointer<QHttpRequest> guard(request);
            connect(request, &QHttpRequest::end, this, [this, guard, response, body] {
                ++ended;
                // A request with no body still gets the separating space. "GET /a?x=1" gives "GET
                // /a?x=1 ", which is why the expected bodies below end in a space.
                const QByteArray text = guard->method() + ' ' + guard->target() + ' ' + *body;
                if (deferred) {
                    // The response is kept through a QPointer, so answerPending skips any response
                    // that has been deleted since, for example after its client left.
                    pending.append({QPointer<QHttpResponse>(response), text});
                    return;
                }
                response->addHeader("Content-Type", "text/plain");
                response->end(text);
            });
        });
    }

    // Copies the list and clears it before answering. A pipelined request that is delivered and
    // ends because of one of these answers lands in the fresh list and waits for the next call,
    // rather than being answered in this loop. Answers sent here carry no Content-Type header.
    void answerPending()
    {
        const auto list = pending;
        pending.clear();
        for (const auto& entry : list) {
            if (entry.first)
                entry.first->end(entry.second);
        }
    }

    quint16 port() const { return server.serverPort(); }

    QHttpServer server;
    bool deferred;
    // Handler calls. They rise when a request's head has been parsed, before its body arrives.
    int started = 0;
    // Requests whose end signal fired, meaning the body arrived whole.
    int ended = 0;
    // Requests whose client disconnected while the request still existed.
    int disconnects = 0;
    QList<QPair<QPointer<QHttpResponse>, QByteArray>> pending;
};

// Builds a chunked POST. Each chunk is sent as its size in hex, CRLF, the data and CRLF, and a
// zero-size chunk ends the body. {"chu", "nked body"} gives "3\r\nchu\r\n9\r\nnked
// body\r\n0\r\n\r\n"; a 1500-byte chunk is announced as "5dc".
QByteArray chunked(const QByteArray& target, const QList<QByteArray>& chunks)
{
    QByteArray request = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (const QByteArray& chunk : chunks)
        request += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    request += "0\r\n\r\n";
    return request;
}

} // namespace

// Each test starts its own EchoServer or QHttpServer on a system-chosen port, so no state carries
// over between tests.
class TestHttpLayer : public QObject
{
    Q_OBJECT
private slots:
    void keepAliveAndPipelining();
    void oneRequestAtATime();
    void requestSplitIntoSingleBytes();
    void malformedRequests_data();
    void malformedRequests();
    void oversizedRequests_data();
    void oversizedRequests();
    void idleConnections();
    void connectionLimit_data();
    void connectionLimit();
    void requestHeadDeadline();
    void otherAddressesGetIn();
    void headAndHttp10();
    void clientLeavesBeforeTheAnswer();
    void halfClosedClientGetsItsAnswer();
    void headerInjectionDropped();
    void stopListening();
    void curlClient();
    void mutatedRequests();
};

void TestHttpLayer::keepAliveAndPipelining()
{
    EchoServer echo;
    QVERIFY(echo.start());
    RawHttpClient client;
    QVERIFY(client.connectTo(echo.port()));
    // Three requests in one write: plain, with a length, chunked.
    client.send(RawHttpClient::get("/a?x=1") + RawHttpClient::post("/b", "text/plain", "hello")
                + chunked("/c", {"chu", "nked body"}));
    // All three requests come from one read buffer, so the parser must find the boundary of each
    // one: after the head for the GET, after five bytes for the POST, and after the zero chunk for
    // the chunked POST.
    QVERIFY(client.waitForReplies(3));
    QCOMPARE(client.replies.at(0).body, QByteArray("GET /a?x=1 "));
    QCOMPARE(client.replies.at(1).body, QByteArray("POST /b hello"));
    QCOMPARE(client.replies.at(2).body, QByteArray("POST /c chunked body"));
    for (const HttpReply& reply : client.replies) {
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.header("content-length").toInt(), reply.body.size());
        // No Connection header is sent on HTTP/1.1 answers that keep the connection, since staying
        // open is the default there.
        QVERIFY(!reply.headers.contains("connection"));
    }
    // Still open for more.
    QVERIFY(client.isConnected());
    client.send(RawHttpClient::get("/d"));
    QVERIFY(client.waitForReplies(4));
    QCOMPARE(client.replies.at(3).body, QByteArray("GET /d "));
    QCOMPARE(echo.server.connectionCount(), 1);
    // QTRY_COMPARE because the request objects are released through the event loop after their
    // answers go out, not during the send.
    QTRY_COMPARE(echo.server.requestCount(), 0);
}

void TestHttpLayer::oneRequestAtATime()
{
    // The second pipelined request reaches the handler only once the first is answered, so
    // answers leave in order whatever order the handler finishes in.
    EchoServer echo(true);
    QVERIFY(echo.start());
    RawHttpClient client;
    QVERIFY(client.connectTo(echo.port()));
    client.send(RawHttpClient::get("/first") + RawHttpClient::get("/second"));
    QVERIFY(waitInEventLoop([&] { return echo.ended == 1; }));
    // A negative wait of 200 ms: it can only show that the second request is not delivered within
    // that time while the first is unanswered.
    QVERIFY(!waitInEventLoop([&] { return echo.started > 1; }, 200));
    // Answering the first request lets the server deliver the second. Its end then lands in the
    // freshly cleared pending list, so a second answerPending call is needed.
    echo.answerPending();
    QVERIFY(waitInEventLoop([&] { return echo.ended == 2; }));
    echo.answerPending();
    QVERIFY(client.waitForReplies(2));
    QCOMPARE(client.replies.at(0).body, QByteArray("GET /first "));
    QCOMPARE(client.replies.at(1).body, QByteArray("GET /second "));
}

void TestHttpLayer::requestSplitIntoSingleBytes()
{
    EchoServer echo;
    QVERIFY(echo.start());
    RawHttpClient client;
    QVERIFY(client.connectTo(echo.port()));
    const QByteArray request = chunked("/split?q=%20", {"ab", "cdef"}) + RawHttpClient::post("/two", "x/y", "body");
    // A baseline, because bytesReceived counts from when the server started, and the wait below
    // needs the count for this stream only.
    const quint64 before = echo.server.bytesReceived();
    for (int i = 0; i < request.size(); ++i) {
        client.send(request.mid(i, 1));
        // The server has read this one byte before the next is sent: every read is one byte.
        QVERIFY2(waitInEventLoop([&] { return echo.server.bytesReceived() >= before + quint64(i + 1); }),
                 qPrintable(QString("byte %1").arg(i)));
    }
    QVERIFY(client.waitForReplies(2));
    QCOMPARE(client.replies.at(0).body, QByteArray("POST /split?q=%20 abcdef"));
    QCOMPARE(client.replies.at(1).body, QByteArray("POST /two body"));
}

void TestHttpLayer::malformedRequests_data()
{
    // Every row ends with a status the server refuses with. Version 2 gives 505, an unknown Expect
    // value gives 417, and all the rest give 400.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::newRow("not http") << QByteArray("hello there\r\n\r\n") << 400;
    // The explicit length of 11 keeps the embedded zero bytes; without it the literal would end at
    // the first zero.
    QTest::newRow("tls hello") << QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) << 400;
    QTest::newRow("bad length") << QByteArray("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1x\r\n\r\n") << 400;
    QTest::newRow("length and chunked")
        << QByteArray("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
        << 400;
    QTest::newRow("two lengths")
        << QByteArray("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\nContent-Length: 5\r\n\r\nabcde") << 400;
    QTest::newRow("bad chunk size")
        << QByteArray("POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n") << 400;
    // The literal is split after \x01 so the "c" that follows is not read as part of the hex
    // escape.
    QTest::newRow("control char in header") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\nX-A: b\x01" "c\r\n\r\n") << 400;
    QTest::newRow("no host in 1.1") << QByteArray("GET / HTTP/1.1\r\n\r\n") << 400;
    QTest::newRow("two hosts") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n") << 400;
    QTest::newRow("version 2") << QByteArray("GET / HTTP/2.0\r\nHost: a\r\n\r\n") << 505;
    QTest::newRow("expectation") << QByteArray("POST / HTTP/1.1\r\nHost: a\r\nExpect: magic\r\nContent-Length: 1\r\n\r\nx")
                                 << 417;
}

void TestHttpLayer::malformedRequests()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    EchoServer echo;
    QVERIFY(echo.start());
    QSignalSpy refused(&echo.server, &QHttpServer::requestRefused);
    RawHttpClient client;
    QVERIFY(client.connectTo(echo.port()));
    // A valid GET follows each bad request in the same write. A refusal closes the connection, so
    // that GET is never parsed and exactly one reply arrives.
    client.send(request + RawHttpClient::get("/after"));
    QVERIFY(client.waitForReplies(1));
    QCOMPARE(client.replies.at(0).status, status);
    QCOMPARE(client.replies.at(0).header("connection"), QByteArray("close"));
    QVERIFY(client.waitForDisconnected());
    // Nothing of it reached the handler, nor what followed it.
    QCOMPARE(echo.ended, 0);
    QCOMPARE(client.replies.size(), 1);
    QCOMPARE(refused.size(), 1);
    // The first argument of requestRefused is the status code sent.
    QCOMPARE(refused.at(0).at(0).toInt(), status);
    QTRY_COMPARE(echo.server.connectionCount(), 0);
    QTRY_COMPARE(echo.server.requestCount(), 0);
}

void TestHttpLayer::oversizedRequests_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    // Against the limits set in oversizedRequests (1024 header bytes, 2000 body bytes): a
    // 1200-byte header value, a 1200-byte URL, or 200 headers of 8 bytes (1600 bytes) each pass
    // the header limit and give 431.
    QTest::newRow("long header") << RawHttpClient::get("/", "X-Big: " + QByteArray(1200, 'a') + "\r\n") << 431;
    QTest::newRow("long url") << RawHttpClient::get("/?script=" + QByteArray(1200, 'a')) << 431;
    QTest::newRow("many headers") << RawHttpClient::get("/", QByteArray("X-A: b\r\n").repeated(200)) << 431;
    // Refused from the length alone: the body is never sent.
    QTest::newRow("declared body") << QByteArray("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 2001\r\n\r\n") << 413;
    // Each 1500-byte chunk fits on its own, but together they make 3000 bytes, so the body limit
    // applies to the total and not to each chunk.
    QTest::newRow("chunked body") << chunked("/", {QByteArray(1500, 'a'), QByteArray(1500, 'b')}) << 413;
}

void TestHttpLayer::oversizedRequests()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    EchoServer echo;
    QHttpLimits limits;
    limits.maxHeaderBytes = 1024;
    limits.maxBodyBytes = 2000;
    QVERIFY(echo.start(limits));
    RawHttpClient client;
    QVERIFY(client.connectTo(echo.port()));
    client.send(request);
    QVERIFY(client.waitForReplies(1));
    QCOMPARE(client.replies.at(0).status, status);
    QVERIFY(client.waitForDisconnected());
    QCOMPARE(echo.ended, 0);
    QTRY_COMPARE(echo.server.requestCount(), 0);

    // At the limits themselves everything passes.
    RawHttpClient fits;
    QVERIFY(fits.connectTo(echo.port()));
    // Exactly 2000 bytes, once with Content-Length and once as a single chunk, both pass, so a
    // body equal to the limit is accepted.
    fits.send(RawHttpClient::post("/", "a/b", QByteArray(2000, 'z')) + chunked("/", {QByteArray(2000, 'y')}));
    QVERIFY(fits.waitForReplies(2));
    QCOMPARE(fits.replies.at(0).status, 200);
    QCOMPARE(fits.replies.at(1).status, 200);
}

// With a 150 ms idle time, a client that is silent or stops partway through a request gets 408 and
// counts as a refusal. A client that is idle after a complete request is closed with no reply and
// no refusal, so refused stays at 2.
void TestHttpLayer::idleConnections()
{
    EchoServer echo;
    QHttpLimits limits;
    limits.idleTimeoutMs = 150;
    QVERIFY(echo.start(limits));
    QSignalSpy refused(&echo.server, &QHttpServer::requestRefused);

    // Sends nothing at all.
    RawHttpClient silent;
    QVERIFY(silent.connectTo(echo.port()));
    QVERIFY(silent.waitForReplies(1));
    QCOMPARE(silent.replies.at(0).status, 408);
    QVERIFY(silent.waitForDisconnected());

    // Stops halfway through its request.
    RawHttpClient half;
    QVERIFY(half.connectTo(echo.port()));
    half.send("GET /half HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    QVERIFY(half.waitForReplies(1));
    QCOMPARE(half.replies.at(0).status, 408);
    QVERIFY(half.waitForDisconnected());
    QCOMPARE(refused.size(), 2);

    // Idle between requests: closed without a word.
    RawHttpClient kept;
    QVERIFY(kept.connectTo(echo.port()));
    kept.send(RawHttpClient::get("/one"));
    QVERIFY(kept.waitForReplies(1));
    QVERIFY(kept.waitForDisconnected());
    QCOMPARE(kept.replies.size(), 1);
    QCOMPARE(refused.size(), 2);
    QTRY_COMPARE(echo.server.connectionCount(), 0);
}

void TestHttpLayer::connectionLimit_data()
{
    QTest::addColumn<int>("maxConnections");
    QTest::addColumn<int>("maxPerPeer");
    // The two that hold the slots have asked and wait for their answers.
    QTest::addColumn<bool>("busy");
    QTest::addColumn<QByteArray>("refusal");
    // A client of another address, quieter than all of them, is there before them.
    QTest::addColumn<bool>("otherAddress");
    // A per-peer limit of 75 leaves only the global limit of 2 in play. The rows with 4 and 2
    // reach the per-address limit first. Busy holders cause a 503 with the row's text; quiet ones
    // lead to the oldest silent client being dropped with 408.
    QTest::newRow("all slots, quiet ones") << 2 << 75 << false << QByteArray() << false;
    QTest::newRow("all slots, busy ones") << 2 << 75 << true << QByteArray("Too many connections.\n") << false;
    QTest::newRow("slots of the address, quiet ones") << 4 << 2 << false << QByteArray() << false;
    QTest::newRow("slots of the address, busy ones") << 4 << 2 << true
                                                     << QByteArray("Too many connections from this address.\n") << false;
    QTest::newRow("slots of the address, another address quieter") << 4 << 2 << false << QByteArray() << true;
}

void TestHttpLayer::connectionLimit()
{
    QFETCH(int, maxConnections);
    QFETCH(int, maxPerPeer);
    QFETCH(bool, busy);
    QFETCH(QByteArray, refusal);
    QFETCH(bool, otherAddress);
    EchoServer echo(busy);
    QHttpLimits limits;
    limits.maxConnections = maxConnections;
    limits.maxConnectionsPerPeer = maxPerPeer;
    QVERIFY(echo.start(limits));
    QSignalSpy refused(&echo.server, &QHttpServer::requestRefused);
    RawHttpClient other, first, second, third;
    // others shifts the expected connection counts by one when the client from the other address
    // connects first.
    const int others = otherAddress ? 1 : 0;
    if (otherAddress) {
        // The whole of 127/8 is this machine.
        if (!other.socket()->bind(QHostAddress(QStringLiteral("127.0.0.2"))))
            QSKIP("127.0.0.2 cannot be bound here");
        QVERIFY(other.connectTo(echo.port()));
        // Each wait makes the server register one connection before the next connects, so first is
        // always older than second.
        QVERIFY(waitInEventLoop([&] { return echo.server.connectionCount() == 1; }));
    }
    QVERIFY(first.connectTo(echo.port()));
    QVERIFY(waitInEventLoop([&] { return echo.server.connectionCount() == others + 1; }));
    QVERIFY(second.connectTo(echo.port()));
    QVERIFY(waitInEventLoop([&] { return echo.server.connectionCount() == others + 2; }));
    if (busy) {
        first.send(RawHttpClient::get("/first"));
        second.send(RawHttpClient::get("/second"));
        QVERIFY(waitInEventLoop([&] { return echo.ended == 2; }));
    } else {
        // The first has been quiet for longer.
        second.send("GET /sec");
    }
    // Does not wait for the connection to complete, since a busy server answers it at once and
    // closes it.
    third.startConnecting(echo.port());
    if (busy) {
        // Nobody can make room: told at once, before it has asked anything.
        QVERIFY(third.waitForReplies(1));
        QCOMPARE(third.replies.at(0).status, 503);
        QCOMPARE(third.replies.at(0).body, refusal);
        QVERIFY(third.waitForDisconnected());
        QCOMPARE(refused.size(), 1);
        // Answers both parked requests, first and second.
        echo.answerPending();
        QVERIFY(first.waitForReplies(1));
        QCOMPARE(first.replies.at(0).status, 200);
        // A place that comes free is taken again.
        second.close();
        QVERIFY(waitInEventLoop([&] { return echo.server.connectionCount() == 1; }));
        RawHttpClient fourth;
        QVERIFY(fourth.connectTo(echo.port()));
        fourth.send(RawHttpClient::get("/fourth"));
        QVERIFY(waitInEventLoop([&] { return echo.ended == 3; }));
        echo.answerPending();
        QVERIFY(fourth.waitForReplies(1));
        QCOMPARE(fourth.replies.at(0).status, 200);
        return;
    }
    // The one that has sent nothing for longest gives its slot to the new one.
    QVERIFY(first.waitForReplies(1));
    QCOMPARE(first.replies.at(0).status, 408);
    QVERIFY(first.waitForDisconnected());
    QCOMPARE(refused.size(), 1);
    QVERIFY(refused.at(0).at(1).toString().contains(QStringLiteral("new connection")));
    QVERIFY(waitInEventLoop([&] { return third.isConnected(); }));
    third.send(RawHttpClient::get("/third"));
    QVERIFY(third.waitForReplies(1));
    QCOMPARE(third.replies.at(0).status, 200);
    // Completing the partial request shows the server kept the earlier bytes of second while
    // another connection was dropped.
    second.send(" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QVERIFY(second.waitForReplies(1));
    QCOMPARE(second.replies.at(0).body, QByteArray("GET /sec "));
    if (otherAddress) {
        // The other address's slot was not the one to give way.
        QVERIFY(other.isConnected());
        QVERIFY(other.replies.isEmpty());
        other.send(RawHttpClient::get("/other"));
        QVERIFY(other.waitForReplies(1));
        QCOMPARE(other.replies.at(0).status, 200);
        QCOMPARE(other.replies.at(0).body, QByteArray("GET /other "));
    }
}

void TestHttpLayer::requestHeadDeadline()
{
    // A client that trickles its head keeps resetting the idle time, but not the deadline.
    EchoServer echo;
    QHttpLimits limits;
    // A 1000 ms deadline for the whole head, whatever the idle time is.
    limits.headTimeoutMs = 1000;
    QVERIFY(echo.start(limits));
    QSignalSpy refused(&echo.server, &QHttpServer::requestRefused);
    RawHttpClient slow;
    QVERIFY(slow.connectTo(echo.port()));
    // Long enough that trickling it takes several deadlines: the answer must come while
    // bytes are still coming, not once they stop.
    const QByteArray head = RawHttpClient::get("/slow", "X-Padding: " + QByteArray(300, 'p') + "\r\n");
    int sent = 0;
    QTimer trickle;
    // Sends one byte every 20 ms and always holds back the last byte, so the head can never be
    // complete. The head is over 300 bytes, which takes more than 6 s to trickle, well past the
    // deadline.
    connect(&trickle, &QTimer::timeout, &slow, [&] {
        if (sent < head.size() - 1 && slow.isConnected())
            slow.send(head.mid(sent++, 1));
    });
    trickle.start(20);
    QVERIFY(slow.waitForReplies(1, 30000));
    // Fewer than all but one byte were sent, which proves the 408 came while bytes were still
    // arriving.
    QVERIFY2(sent < head.size() - 1, qPrintable(QStringLiteral("%1 of %2 bytes sent").arg(sent).arg(head.size())));
    QCOMPARE(slow.replies.at(0).status, 408);
    QVERIFY(slow.waitForDisconnected());
    QCOMPARE(refused.size(), 1);
    QVERIFY(refused.at(0).at(1).toString().contains(QStringLiteral("request head")));
    QCOMPARE(echo.started, 0);

    // A whole request in time is answered; a slow body is not bound by the head's deadline.
    RawHttpClient kept;
    QVERIFY(kept.connectTo(echo.port()));
    // The head is complete but only 2 of the 4 body bytes are sent. The rest follow after twice
    // the head deadline, and the reply is still 200, so the deadline stops applying once the head
    // is parsed.
    kept.send("POST /body HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\n\r\nab");
    QVERIFY(waitInEventLoop([&] { return echo.started == 1; }));
    QTimer later;
    later.setSingleShot(true);
    connect(&later, &QTimer::timeout, &kept, [&] { kept.send("cd"); });
    later.start(2 * limits.headTimeoutMs);
    QVERIFY(kept.waitForReplies(1));
    QCOMPARE(kept.replies.at(0).status, 200);
    QCOMPARE(kept.replies.at(0).body, QByteArray("POST /body abcd"));
}

void TestHttpLayer::otherAddressesGetIn()
{
    EchoServer echo;
    QHttpLimits limits;
    limits.maxConnections = 4;
    limits.maxConnectionsPerPeer = 2;
    QVERIFY(echo.start(limits));
    RawHttpClient first, second, other;
    QVERIFY(first.connectTo(echo.port()));
    QVERIFY(second.connectTo(echo.port()));
    QVERIFY(waitInEventLoop([&] { return echo.server.connectionCount() == 2; }));
    // Another address (the whole of 127/8 is this machine) gets in without taking their slots.
    if (!other.socket()->bind(QHostAddress(QStringLiteral("127.0.0.2"))))
        QSKIP("127.0.0.2 cannot be bound here");
    QVERIFY(other.connectTo(echo.port()));
    other.send(RawHttpClient::get("/other"));
    QVERIFY(other.waitForReplies(1));
    QCOMPARE(other.replies.at(0).status, 200);
    QCOMPARE(echo.server.connectionCount(), 3);
    QVERIFY(first.isConnected() && second.isConnected());
}

void TestHttpLayer::headAndHttp10()
{
    EchoServer echo;
    QVERIFY(echo.start());
    RawHttpClient client;
    QVERIFY(client.connectTo(echo.port()));
    // The client is told, in order, which replies belong to a HEAD request and so carry no body.
    client.expectHead(true);
    client.expectHead(false);
    client.send("HEAD /h HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + RawHttpClient::get("/g"));
    QVERIFY(client.waitForReplies(2));
    // 8 is the length of "HEAD /h ", the body a GET would have had; the header is sent but the
    // body is not.
    QCOMPARE(client.replies.at(0).header("content-length"), QByteArray("8"));
    QVERIFY(client.replies.at(0).body.isEmpty());
    QCOMPARE(client.replies.at(1).body, QByteArray("GET /g "));
    // No parse error shows that no body bytes followed the HEAD reply to spoil the next one.
    QVERIFY(!client.parseError);

    // HTTP/1.0 keeps the connection only when asked to.
    RawHttpClient old;
    QVERIFY(old.connectTo(echo.port()));
    // HTTP/1.0 requests have no Host header here and are still accepted; the missing-Host refusal
    // applies to 1.1.
    old.send("GET /k HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    QVERIFY(old.waitForReplies(1));
    QCOMPARE(old.replies.at(0).header("connection").toLower(), QByteArray("keep-alive"));
    old.send("GET /c HTTP/1.0\r\n\r\n");
    QVERIFY(old.waitForReplies(2));
    QCOMPARE(old.replies.at(1).header("connection"), QByteArray("close"));
    QCOMPARE(old.replies.at(1).body, QByteArray("GET /c "));
    QVERIFY(old.waitForDisconnected());
}

void TestHttpLayer::clientLeavesBeforeTheAnswer()
{
    EchoServer echo(true);
    QVERIFY(echo.start());

    // Whole request, then gone: the request stays until its handler answers.
    RawHttpClient client;
    QVERIFY(client.connectTo(echo.port()));
    client.send(RawHttpClient::get("/slow"));
    QVERIFY(waitInEventLoop([&] { return echo.ended == 1; }));
    // Closing after the whole request emits disconnected. The request stays counted until
    // answered, while the connection count drops to 0 on its own.
    client.close();
    QVERIFY(waitInEventLoop([&] { return echo.disconnects == 1; }));
    QCOMPARE(echo.server.requestCount(), 1);
    QTRY_COMPARE(echo.server.connectionCount(), 0);
    // Answering a request whose client is gone still releases it.
    echo.answerPending();
    QTRY_COMPARE(echo.server.requestCount(), 0);

    // Gone in the middle of the body: no end, and the request goes at once.
    RawHttpClient partial;
    QVERIFY(partial.connectTo(echo.port()));
    // The body declares 10 bytes but only 3 arrive. The handler has started, end never fires, and
    // ended stays at 1 from the first request.
    partial.send("POST /p HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nabc");
    QVERIFY(waitInEventLoop([&] { return echo.started == 2; }));
    partial.close();
    QVERIFY(waitInEventLoop([&] { return echo.disconnects == 2; }));
    QTRY_COMPARE(echo.server.requestCount(), 0);
    QCOMPARE(echo.ended, 1);
}

void TestHttpLayer::halfClosedClientGetsItsAnswer()
{
    // The client ends its sending side after the request and goes on reading.
    EchoServer echo(true);
    QVERIFY(echo.start());
    RawHttpClient client;
    QVERIFY(client.connectTo(echo.port()));
    client.send(RawHttpClient::get("/half"));
    QVERIFY(waitInEventLoop([&] { return echo.ended == 1; }));
    // shutdown with SHUT_WR on the raw descriptor sends the end of input but leaves the socket
    // readable, so the client can still receive the answer.
    QCOMPARE(::shutdown(int(client.socket()->socketDescriptor()), SHUT_WR), 0);
    // The server has seen the end of input when it says it is still there.
    QVERIFY(waitInEventLoop([&] { return client.continues == 1; }));
    QCOMPARE(echo.disconnects, 0);
    echo.answerPending();
    QVERIFY(client.waitForReplies(1));
    QCOMPARE(client.replies.at(0).status, 200);
    QCOMPARE(client.replies.at(0).body, QByteArray("GET /half "));
    // The client can send no more requests, so the server closes after this answer and says so.
    QCOMPARE(client.replies.at(0).header("connection"), QByteArray("close"));
    QVERIFY(client.waitForDisconnected());
    QTRY_COMPARE(echo.server.connectionCount(), 0);
    QTRY_COMPARE(echo.server.requestCount(), 0);
}

void TestHttpLayer::headerInjectionDropped()
{
    QHttpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0, [](QHttpRequest*, QHttpResponse* response) {
        response->addHeader("X-Good", "yes");
        // Neither the value with CR LF nor the name with CR LF becomes a header line, and no
        // Set-Cookie line is split off, while X-Good still passes.
        response->addHeader("X-Bad", "a\r\nSet-Cookie: x=1");
        response->addHeader("X-Bad2\r\nSet-Cookie", "x=1");
        response->end("ok");
    }));
    RawHttpClient client;
    QVERIFY(client.connectTo(server.serverPort()));
    client.send(RawHttpClient::get("/"));
    QVERIFY(client.waitForReplies(1));
    QCOMPARE(client.replies.at(0).header("x-good"), QByteArray("yes"));
    QVERIFY(!client.replies.at(0).headers.contains("set-cookie"));
    QVERIFY(!client.replies.at(0).headers.contains("x-bad"));
}

void TestHttpLayer::stopListening()
{
    EchoServer echo(true);
    QVERIFY(echo.start());
    const quint16 port = echo.port();
    RawHttpClient idle, busy;
    QVERIFY(idle.connectTo(port));
    QVERIFY(busy.connectTo(port));
    busy.send(RawHttpClient::get("/busy"));
    QVERIFY(waitInEventLoop([&] { return echo.ended == 1 && echo.server.connectionCount() == 2; }));
    // Only the idle connection is dropped at once; busy still has a request in progress.
    echo.server.stopListening();
    QVERIFY(!echo.server.isListening());
    QVERIFY(idle.waitForDisconnected());
    // The answer in progress still goes out, then the connection closes.
    echo.answerPending();
    QVERIFY(busy.waitForReplies(1));
    QCOMPARE(busy.replies.at(0).header("connection"), QByteArray("close"));
    QVERIFY(busy.waitForDisconnected());
    RawHttpClient late;
    // Once listening stops, a new connection must fail within 2000 ms.
    QVERIFY(!late.connectTo(port, QHostAddress(QHostAddress::LocalHost), 2000));
}

void TestHttpLayer::curlClient()
{
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty())
        QSKIP("curl is not installed");
    EchoServer echo;
    QHttpLimits limits;
    // Raised so that the 5000-byte upload fits and the 200000-byte file goes past the limit.
    limits.maxBodyBytes = 100000;
    QVERIFY(echo.start(limits));
    QTemporaryDir dir;
    QFile file(dir.filePath("upload.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(5000, 'u'));
    file.close();
    QFile big(dir.filePath("big.bin"));
    QVERIFY(big.open(QIODevice::WriteOnly));
    big.write(QByteArray(200000, 'b'));
    big.close();
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(echo.port());

    // Returns curl's standard output. On timeout it kills the process and returns "<timeout>", so
    // the comparison fails with a readable value.
    auto run = [&](const QStringList& arguments) {
        // The server answers in this thread: wait in its event loop, not in a blocking call.
        QProcess process;
        // -s keeps progress text out of the output, and --max-time 20 ends curl before the 30 s
        // wait runs out.
        process.start(curl, QStringList{"-s", "--max-time", "20"} + arguments);
        if (!waitInEventLoop([&] { return process.state() == QProcess::NotRunning; }, 30000)) {
            process.kill();
            process.waitForFinished();
            return QByteArray("<timeout>");
        }
        return process.readAllStandardOutput();
    };
    // Two requests over one kept connection, a chunked upload with Expect: 100-continue.
    const QByteArray two = run({base + "/one", "--next", base + "/two"});
    // --next makes curl send the second URL in the same run, so the two echo bodies come back
    // joined.
    QCOMPARE(two, QByteArray("GET /one GET /two "));
    const QByteArray upload = run({"-H", "Transfer-Encoding: chunked", "-H", "Expect: 100-continue",
                                   "--data-binary", "@" + file.fileName(), base + "/up"});
    QCOMPARE(upload, "POST /up " + QByteArray(5000, 'u'));
    // Too large: refused before the body is sent.
    const QByteArray refused = run({"-o", "/dev/null", "-w", "%{http_code}", "-H", "Expect: 100-continue",
                                    "--data-binary", "@" + big.fileName(), base + "/big"});
    QCOMPARE(refused, QByteArray("413"));
}

void TestHttpLayer::mutatedRequests()
{
    // Damaged versions of a valid stream of requests (fixed seed): every one is answered or
    // refused, and nothing stays behind.
    EchoServer echo;
    QHttpLimits limits;
    // Short: a damaged request that waits for more bytes ends with the idle time-out.
    limits.idleTimeoutMs = 60;
    limits.lingerMs = 50;
    QVERIFY(echo.start(limits));
    const QByteArray valid = RawHttpClient::get("/a?b=c") + RawHttpClient::post("/p", "text/plain", "body")
                             + chunked("/c", {"one", "two"});
    // A fixed seed, so any failing round reproduces on the next run.
    QRandomGenerator random(20240611);
    for (int round = 0; round < 300; ++round) {
        QByteArray bytes = valid;
        // 1 to 4 edits per round. Each one overwrites a byte, removes 1 to 8 bytes, inserts a copy
        // of 1 to 16 bytes taken from elsewhere in the stream, or truncates at the position.
        const int edits = 1 + int(random.bounded(4));
        // Stops early when a truncation has emptied the stream.
        for (int e = 0; e < edits && !bytes.isEmpty(); ++e) {
            const int at = int(random.bounded(bytes.size()));
            switch (random.bounded(4)) {
            case 0: bytes[at] = char(random.bounded(256)); break;
            case 1: bytes.remove(at, 1 + int(random.bounded(8))); break;
            case 2: bytes.insert(at, bytes.mid(int(random.bounded(bytes.size())), 1 + int(random.bounded(16)))); break;
            default: bytes.truncate(at); break;
            }
        }
        RawHttpClient client;
        QVERIFY(client.connectTo(echo.port()));
        client.send(bytes);
        // Ends with the replies to what was whole, a refusal, or the idle time-out.
        QVERIFY2(waitInEventLoop([&] { return !client.isConnected() || client.replies.size() >= 3; }, 10000),
                 bytes.toPercentEncoding().constData());
        client.close();
    }
    // After all rounds, no connection or request object may remain on the server.
    QVERIFY(waitInEventLoop([&] { return echo.server.connectionCount() == 0 && echo.server.requestCount() == 0; }, 10000));
}

KX_TEST_MAIN(TestHttpLayer)
#include "test_httplayer.moc"
