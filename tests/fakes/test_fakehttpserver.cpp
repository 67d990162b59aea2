// The shared fake HTTP server: what driver fakes rely on beyond the downloads the media tests
// already run through it (routing by method, computed replies, the recorded request).
#include "kxtest.h"

#include "fakes/fakehttpserver.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>

namespace {

// The outcome of one request as send sees it. Status stays 0 and the body empty when the reply
// does not finish in time, so a status comparison then fails instead of waiting forever.
struct Result {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
};

// Sends any method (sendCustomRequest takes the verb as given) with a JSON content type and an
// X-Probe header, then waits up to KX_TRY_TIMEOUT_MS for the whole reply before copying its
// status, body and content type out.
Result send(QNetworkAccessManager& network, const QByteArray& method, const QString& url,
            const QByteArray& body = QByteArray())
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setRawHeader("X-Probe", "kx");
    QNetworkReply* reply = network.sendCustomRequest(request, method, body);
    Result result;
    // On a time-out the unfinished reply is left alone and the empty result is returned.
    if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, KX_TRY_TIMEOUT_MS))
        return result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    // Freed on the next event loop pass, after everything needed has been copied into result.
    reply->deleteLater();
    return result;
}

} // namespace

class TestFakeHttpServer : public QObject
{
    Q_OBJECT
private slots:
    void routesByMethodThenAnyMethod();
    void handlerSeesTheWholeRequest();
    void servedFolderStaysInsideItsRoot();
    void streamsChunksAndReportsTheClose();
    void answersAnyPathLikeAnOldServer();
};

// A route with a method answers that method, and the route without one catches the rest. GET gets
// the JSON, POST gets 405, and an unrouted path gets 404. Both /osc/info requests count as hits,
// and each of the three requests came on its own connection.
void TestFakeHttpServer::routesByMethodThenAnyMethod()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    server.setRoute("GET", "/osc/info", FakeHttpServer::json(R"({"model":"get"})"));
    server.setRoute("/osc/info", FakeHttpServer::status(405, "any other method"));
    QNetworkAccessManager network;

    const Result get = send(network, "GET", server.url("/osc/info"));
    QCOMPARE(get.status, 200);
    QCOMPARE(get.body, QByteArray(R"({"model":"get"})"));
    QVERIFY(get.contentType.startsWith("application/json"));
    const Result post = send(network, "POST", server.url("/osc/info"), "{}");
    QCOMPARE(post.status, 405);
    QCOMPARE(post.body, QByteArray("any other method"));
    QCOMPARE(send(network, "GET", server.url("/nowhere")).status, 404);
    QCOMPARE(server.hits("/osc/info"), 2);
    QCOMPARE(server.connectionCount(), 3);
}

// A handler sees the body, the query and the headers, and the headers it adds reach the client.
// The server records the request with its path and its full target kept apart, and requestReceived
// carries the method as its first argument.
void TestFakeHttpServer::handlerSeesTheWholeRequest()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    QSignalSpy received(&server, &FakeHttpServer::requestReceived);
    server.setHandler("POST", "/osc/commands/execute", [](const FakeHttpServer::Request& request) {
        // The request body is spliced in unparsed, so the echo is valid JSON only because the body
        // sent is.
        FakeHttpServer::Reply reply = FakeHttpServer::json("{\"echo\":" + request.body + "}");
        reply.headers.append({"X-Query", request.query.queryItemValue("id").toUtf8()});
        // The header was sent as "X-Probe" and is looked up here in lower case, so lookups ignore
        // case as far as this test shows.
        reply.headers.append({"X-Probe-Seen", request.header("x-probe")});
        return reply;
    });
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(server.url("/osc/commands/execute?id=7"))};
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setRawHeader("X-Probe", "kx");
    QNetworkReply* reply = network.post(request, R"({"name":"camera.startCapture"})");
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->readAll(), QByteArray(R"({"echo":{"name":"camera.startCapture"}})"));
    QCOMPARE(reply->rawHeader("X-Query"), QByteArray("7"));
    QCOMPARE(reply->rawHeader("X-Probe-Seen"), QByteArray("kx"));
    delete reply;

    QCOMPARE(server.requests().size(), 1);
    const FakeHttpServer::Request seen = server.requests().first();
    QCOMPARE(seen.method, QByteArray("POST"));
    QCOMPARE(seen.path, QStringLiteral("/osc/commands/execute"));
    QCOMPARE(seen.target, QByteArray("/osc/commands/execute?id=7"));
    QCOMPARE(seen.body, QByteArray(R"({"name":"camera.startCapture"})"));
    QCOMPARE(received.count(), 1);
    QCOMPARE(received.first().at(0).toString(), QStringLiteral("POST"));
}

// A folder is served below its root. A path whose dots climb out of it gets 404 and never the
// outside file; a missing file and a POST get 404; and a Range request gets 206 with the tail.
void TestFakeHttpServer::servedFolderStaysInsideItsRoot()
{
    QTemporaryDir dir(kxtest::homePath() + "/www-XXXXXX");
    QVERIFY(QDir(dir.path()).mkpath("root/sub"));
    QFile inside(dir.path() + "/root/sub/a.txt");
    QVERIFY(inside.open(QIODevice::WriteOnly));
    inside.write("0123456789");
    inside.close();
    QFile outside(dir.path() + "/secret.txt");
    QVERIFY(outside.open(QIODevice::WriteOnly));
    outside.write("secret");
    outside.close();

    FakeHttpServer server;
    server.serveFolder(dir.path() + "/root");
    QVERIFY(server.start());
    QNetworkAccessManager network;
    QCOMPARE(send(network, "GET", server.url("/sub/a.txt")).body, QByteArray("0123456789"));
    // Sent by hand: a client library would resolve the dots itself.
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(raw.waitForConnected(KX_TRY_TIMEOUT_MS));
    raw.write("GET /sub/../../secret.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    QByteArray answer;
    // Reads until the server closes or the HTML error page has ended, whichever comes first.
    QVERIFY(QTest::qWaitFor([&] {
        answer += raw.readAll();
        return raw.state() == QAbstractSocket::UnconnectedState || answer.contains("</html>");
    }, KX_TRY_TIMEOUT_MS));
    QVERIFY2(answer.startsWith("HTTP/1.1 404 "), answer.constData());
    QVERIFY(!answer.contains("secret"));
    QCOMPARE(send(network, "GET", server.url("/sub/missing.txt")).status, 404);
    QCOMPARE(send(network, "POST", server.url("/sub/a.txt")).status, 404);

    QNetworkRequest ranged{QUrl(server.url("/sub/a.txt"))};
    ranged.setRawHeader("Range", "bytes=4-");
    QNetworkReply* reply = network.get(ranged);
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 206);
    QCOMPARE(reply->readAll(), QByteArray("456789"));
    delete reply;
    // Nothing after the end: 416 and the length, as a web server answers.
    ranged.setRawHeader("Range", "bytes=10-");
    reply = network.get(ranged);
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 416);
    QCOMPARE(reply->rawHeader("Content-Range"), QByteArray("bytes */10"));
    delete reply;
}

// A stream reply asks stream(index) for one piece every streamIntervalMs and calls closed when its
// connection ends. /three stops after indexes 0 to 3. Index 1 gives an empty piece that sends
// nothing, so the body is "0;2;3;".
void TestFakeHttpServer::streamsChunksAndReportsTheClose()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    int closed = 0;
    FakeHttpServer::Reply endless;
    endless.streamIntervalMs = 1;
    endless.stream = [](int index) { return index == 1 ? QByteArray("") : QByteArray::number(index) + ";"; };
    endless.closed = [&closed] { ++closed; };
    server.setRoute("/live", endless);
    FakeHttpServer::Reply three = endless;
    three.streamMaxChunks = 4;
    server.setRoute("/three", three);
    QNetworkAccessManager network;

    // A bounded stream: its chunks (the empty one sends nothing), no length, then the close.
    const Result ended = send(network, "GET", server.url("/three"));
    QCOMPARE(ended.status, 200);
    QCOMPARE(ended.body, QByteArray("0;2;3;"));
    QTRY_COMPARE(closed, 1);

    // An endless one goes on until the client leaves.
    QNetworkReply* reply = network.get(QNetworkRequest(QUrl(server.url("/live"))));
    // More than 20 bytes means at least index 10 has been sent: "0;" plus "2;" to "9;" is 18
    // bytes, and "10;" brings it to 21.
    QTRY_VERIFY(reply->bytesAvailable() > 20);
    QVERIFY(!reply->isFinished());
    // The client's abort must reach the server as a close, which calls closed a second time.
    reply->abort();
    QTRY_COMPARE(closed, 2);
    reply->deleteLater();
}

// A default handler answers paths without a route, and its httpVersion sets the status line. The
// HTTP/1.0 exchange ends with the server closing, which the first wait relies on. With dripHead, a
// reply trickled one byte every 50 ms holds back its status line too.
void TestFakeHttpServer::answersAnyPathLikeAnOldServer()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    server.setRoute("/known", FakeHttpServer::status(200, "route"));
    server.setDefaultHandler([](const FakeHttpServer::Request& request) {
        FakeHttpServer::Reply reply = FakeHttpServer::json("{\"target\":\"" + request.target + "\"}");
        reply.httpVersion = "HTTP/1.0";
        return reply;
    });
    FakeHttpServer::Reply drip = FakeHttpServer::status(200, "slow");
    drip.chunkBytes = 1;
    drip.chunkIntervalMs = 50;
    drip.dripHead = true;
    server.setRoute("/drip", drip);
    // Writes the request right after connectToHost without waiting; the test relies on the socket
    // sending it once the connection is made.
    const auto exchange = [&server](QTcpSocket& socket, const QByteArray& request) {
        socket.connectToHost(QHostAddress::LocalHost, server.port());
        socket.write(request);
    };

    // Computed for a path without a route, sent as HTTP/1.0, closed after the reply.
    QTcpSocket any;
    QByteArray answer;
    connect(&any, &QTcpSocket::readyRead, this, [&] { answer += any.readAll(); });
    exchange(any, "GET /gp/any/path?p=1 HTTP/1.0\r\n\r\n");
    QTRY_COMPARE(any.state(), QAbstractSocket::UnconnectedState);
    QVERIFY2(answer.startsWith("HTTP/1.0 200 OK\r\n"), answer.constData());
    QVERIFY2(answer.endsWith("\r\n\r\n{\"target\":\"/gp/any/path?p=1\"}"), answer.constData());
    // The recorded head keeps the request line and the closing blank line as they were received.
    QCOMPARE(server.requests().last().head, QByteArray("GET /gp/any/path?p=1 HTTP/1.0\r\n\r\n"));
    QNetworkAccessManager network;
    QCOMPARE(send(network, "GET", server.url("/known")).body, QByteArray("route"));

    // A dripped reply holds back its head too: the first bytes are not a whole head.
    QTcpSocket slow;
    exchange(slow, "GET /drip HTTP/1.0\r\n\r\n");
    QTRY_VERIFY(slow.bytesAvailable() > 0);
    const QByteArray first = slow.readAll();
    // Reversed startsWith: the first bytes read must be a prefix of the status line, so the client
    // never sees a whole head at once. The dripped reply says HTTP/1.1 although the request was
    // HTTP/1.0.
    QVERIFY2(QByteArray("HTTP/1.1 200 OK\r\n").startsWith(first), first.constData());
    slow.abort();
}

KX_TEST_MAIN(TestFakeHttpServer)
#include "test_fakehttpserver.moc"
