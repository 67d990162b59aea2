#include "kxtest.h"

#include "fakes/fakehttpserver.h"
#include "media/httpdownloader.h"
#include "media/socketdownloader.h"

#include <QBuffer>
#include <QElapsedTimer>

using Result = AbstractDownloader::DownloadResult;

namespace {

const QByteArray kBody = "0123456789abcdefghijklmnopqrstuvwxyz";

// One finished report of an HttpDownloader, with the device's content read at that moment.
struct HttpOutcome {
    int reports = 0;
    Result result = AbstractDownloader::DownloadResult_Ok;
    QString text;
    QByteArray content;
    bool busyInHandler = true;
    QIODevice* callerDevice = nullptr; // a device the test gave; others are the downloader's
};

void watch(HttpDownloader& d, HttpOutcome& out)
{
    QObject::connect(&d, &AbstractDownloader::downloadFinished, &d,
                     [&d, &out](QIODevice* device, Result result, const QString& text) {
                         ++out.reports;
                         out.result = result;
                         out.text = text;
                         out.busyInHandler = d.isBusy();
                         if (device && device->isOpen()) {
                             device->seek(0);
                             out.content = device->readAll();
                         }
                         // The receiver owns the downloader's memory buffer.
                         if (device && device != out.callerDevice)
                             device->deleteLater();
                     });
}

// A device that takes `room` bytes and then refuses every write (a full disk).
class FullDevice : public QIODevice
{
public:
    explicit FullDevice(qint64 room) : m_room(room) {}
    QByteArray data;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* bytes, qint64 length) override
    {
        const qint64 n = qMin(length, m_room - data.size());
        if (n <= 0) {
            setErrorString("No space left on device");
            return -1;
        }
        data.append(bytes, int(n));
        return n;
    }

private:
    qint64 m_room;
};

FakeHttpServer::Reply rawReply(const QByteArray& bytes)
{
    FakeHttpServer::Reply r;
    r.raw = true;
    r.rawReply = bytes;
    return r;
}

// A port on 127.0.0.1 where nothing listens (taken and released at once).
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

class TestDownloaders : public QObject
{
    Q_OBJECT
private slots:
    void httpGetIntoMemoryAndRestartFromHandler();
    void httpFailures_data();
    void httpFailures();
    void httpStallAfterFirstBytesEndsOnlyByInactivityBound();
    void httpCancelMidBody();
    void httpCancelWhenIdleDoesNothing();
    void httpDeletedMidTransferReleasesItsBuffer();
    void httpOpenDeviceIsUsedUnchanged();
    void httpDeviceThatCannotOpen();
    void httpOperations();
    void httpResume_data();
    void httpResume();
    void httpRedirectIsFollowed();
    void httpRedirectsStayOnTheFirstHostAndPort_data();
    void httpRedirectsStayOnTheFirstHostAndPort();
    void httpFailedWriteIsAnError_data();
    void httpFailedWriteIsAnError();
    void httpBodyCompleteness_data();
    void httpBodyCompleteness();
    void httpResumeAppendsOnlyWhereTheServerContinues_data();
    void httpResumeAppendsOnlyWhereTheServerContinues();
    void httpMemoryBodyIsCapped_data();
    void httpMemoryBodyIsCapped();
    void httpTotalTimeIsBoundedWhereTheSizeIsKnown_data();
    void httpTotalTimeIsBoundedWhereTheSizeIsKnown();
    void contentRangeParsing_data();
    void contentRangeParsing();

    void socketRawRequestBytes_data();
    void socketRawRequestBytes();
    void socketReplyAndReuse();
    void socketFailuresReportOnceAsError_data();
    void socketFailuresReportOnceAsError();
    void socketCancelMidReply();
    void socketRefusesLineBreaks_data();
    void socketRefusesLineBreaks();
    void socketReplySizeIsCapped();
};

void TestDownloaders::httpGetIntoMemoryAndRestartFromHandler()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    server.setFile("/a", kBody);
    server.setFile("/empty", QByteArray());
    HttpDownloader d(nullptr, new QNetworkAccessManager(&server));
    QList<HttpOutcome> outcomes;
    // The handler starts the next transfer on the same object: it must be accepted.
    connect(&d, &AbstractDownloader::downloadFinished, this,
            [&](QIODevice* device, Result result, const QString& text) {
                HttpOutcome out;
                out.result = result;
                out.text = text;
                out.busyInHandler = d.isBusy();
                device->seek(0);
                out.content = device->readAll();
                delete device;
                outcomes.append(out);
                if (outcomes.size() == 1)
                    d.startDownload(server.url("/empty"), false, nullptr, {}, QNetworkAccessManager::GetOperation);
            });
    d.startDownload(server.url("/a"), false, nullptr, {}, QNetworkAccessManager::GetOperation);
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 2, 5000);
    QCOMPARE(outcomes.at(0).result, AbstractDownloader::DownloadResult_Ok);
    QCOMPARE(outcomes.at(0).text, QString());
    QCOMPARE(outcomes.at(0).content, kBody);
    QVERIFY(!outcomes.at(0).busyInHandler);
    // The second transfer starts from an empty memory buffer; its empty reply ends Ok.
    QCOMPARE(outcomes.at(1).result, AbstractDownloader::DownloadResult_Ok);
    QCOMPARE(outcomes.at(1).content, QByteArray());
    QVERIFY(!d.isBusy());
    QTest::qWait(50);
    QCOMPARE(outcomes.size(), 2);
}

void TestDownloaders::httpFailures_data()
{
    QTest::addColumn<FakeHttpServer::Route>("route");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("textStart");

    FakeHttpServer::Route missing;
    missing.status = 404;
    QTest::newRow("404") << missing << false << "Other error. Message:'";
    QTest::newRow("refused connection") << FakeHttpServer::Route() << true << "Other error. Message:'";
    FakeHttpServer::Route late;
    late.body = kBody;
    late.firstByteDelayMs = 3000;
    QTest::newRow("no first byte in time") << late << false << "Connection timeout.";
}

void TestDownloaders::httpFailures()
{
    QFETCH(FakeHttpServer::Route, route);
    QFETCH(bool, refused);
    QFETCH(QString, textStart);
    FakeHttpServer server;
    QVERIFY(server.start());
    server.setRoute("/f", route);
    HttpDownloader d(nullptr, new QNetworkAccessManager(&server));
    d.set_timeout(300);
    HttpOutcome out;
    watch(d, out);
    const QString url = refused ? QString("http://127.0.0.1:%1/f").arg(closedPort()) : server.url("/f");
    d.startDownload(url, false, nullptr, {}, QNetworkAccessManager::GetOperation);
    QTRY_COMPARE_WITH_TIMEOUT(out.reports, 1, 5000);
    QCOMPARE(out.result, AbstractDownloader::DownloadResult_Error);
    QVERIFY2(out.text.startsWith(textStart), qPrintable(out.text));
    QVERIFY(!d.isBusy());
    QTest::qWait(50);
    QCOMPARE(out.reports, 1);
}

void TestDownloaders::httpStallAfterFirstBytesEndsOnlyByInactivityBound()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    FakeHttpServer::Route route;
    route.body = kBody;
    route.stallAfter = 10;
    server.setRoute("/stall", route);
    HttpDownloader d(nullptr, new QNetworkAccessManager(&server));
    d.set_timeout(200);
    d.setStallTimeout(1200);
    HttpOutcome out;
    watch(d, out);
    QElapsedTimer clock;
    clock.start();
    d.startDownload(server.url("/stall"), false, nullptr, {}, QNetworkAccessManager::GetOperation);
    QTRY_COMPARE_WITH_TIMEOUT(out.reports, 1, 10000);
    // The first-byte time-out (200 ms) did not end it; the inactivity bound did.
    QVERIFY2(clock.elapsed() >= 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(out.result, AbstractDownloader::DownloadResult_Error);
    QCOMPARE(out.text, QString("Connection timeout."));
    QCOMPARE(out.content, kBody.left(10));
}

void TestDownloaders::httpCancelMidBody()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    FakeHttpServer::Route route;
    route.body = QByteArray(20000, 'x');
    route.chunkBytes = 100;
    route.chunkIntervalMs = 20;
    server.setRoute("/slow", route);
    HttpDownloader d(nullptr, new QNetworkAccessManager(&server));
    HttpOutcome out;
    watch(d, out);
    connect(&d, &AbstractDownloader::downloadProgress, this, [&d](qlonglong received, qlonglong) {
        if (received >= 300)
            d.cancelDownload();
    });
    d.startDownload(server.url("/slow"), false, nullptr, {}, QNetworkAccessManager::GetOperation);
    QTRY_COMPARE_WITH_TIMEOUT(out.reports, 1, 10000);
    QCOMPARE(out.result, AbstractDownloader::DownloadResult_Canceled);
    QCOMPARE(out.text, QString("Download canceled."));
    QVERIFY(out.content.size() >= 300 && out.content.size() < 20000);
}

void TestDownloaders::httpCancelWhenIdleDoesNothing()
{
    HttpDownloader d(nullptr, new QNetworkAccessManager(this));
    QSignalSpy spy(&d, &AbstractDownloader::downloadFinished);
    d.cancelDownload();
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 0);
    QVERIFY(!d.isBusy());
}

void TestDownloaders::httpDeletedMidTransferReleasesItsBuffer()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    FakeHttpServer::Route route;
    route.body = QByteArray(20000, 'x');
    route.chunkBytes = 100;
    route.chunkIntervalMs = 20;
    server.setRoute("/slow", route);
    auto* d = new HttpDownloader(nullptr, new QNetworkAccessManager(&server));
    QSignalSpy finished(d, &AbstractDownloader::downloadFinished);
    QSignalSpy progress(d, &AbstractDownloader::downloadProgress);
    d->startDownload(server.url("/slow"), false, nullptr, {}, QNetworkAccessManager::GetOperation);
    QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty(), 5000);
    // The buffer the running transfer writes into was never handed to anyone.
    QPointer<QIODevice> buffer = d->outputDevice();
    QVERIFY(buffer);
    delete d;
    QVERIFY(buffer.isNull());
    QCOMPARE(finished.count(), 0);
}

void TestDownloaders::httpOpenDeviceIsUsedUnchanged()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    server.setFile("/a", kBody);
    HttpDownloader d(nullptr, new QNetworkAccessManager(&server));
    HttpOutcome out;
    watch(d, out);
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    buffer.write("head:");
    out.callerDevice = &buffer;
    d.startDownload(server.url("/a"), false, &buffer, {}, QNetworkAccessManager::GetOperation);
    QTRY_COMPARE_WITH_TIMEOUT(out.reports, 1, 5000);
    QCOMPARE(out.result, AbstractDownloader::DownloadResult_Ok);
    QCOMPARE(buffer.data(), QByteArray("head:") + kBody);
}

void TestDownloaders::httpDeviceThatCannotOpen()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    HttpDownloader d(nullptr, new QNetworkAccessManager(&server));
    HttpOutcome out;
    watch(d, out);
    QFile file(kxtest::homePath() + "/no/such/folder/file.bin");
    out.callerDevice = &file;
    d.startDownload(server.url("/a"), false, &file, {}, QNetworkAccessManager::GetOperation);
    // Reported from within the start call; nothing is sent.
    QCOMPARE(out.reports, 1);
    QCOMPARE(out.result, AbstractDownloader::DownloadResult_Error);
    QCOMPARE(out.text, QString("Error while opening device for writing."));
    QVERIFY(!d.isBusy());
    QTest::qWait(50);
    QCOMPARE(server.connectionCount(), 0);
}

void TestDownloaders::httpOperations()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    server.setFile("/a", kBody);
    HttpDownloader d(nullptr, new QNetworkAccessManager(&server));
    HttpOutcome out;
    watch(d, out);
    d.startDownload(server.url("/a"), false, nullptr, "payload", QNetworkAccessManager::PutOperation);
    QTRY_COMPARE_WITH_TIMEOUT(out.reports, 1, 5000);
    d.startDownload(server.url("/a"), false, nullptr, "payload", QNetworkAccessManager::PostOperation);
    QTRY_COMPARE_WITH_TIMEOUT(out.reports, 2, 5000);
    QCOMPARE(out.content, kBody);
    QCOMPARE(server.requests().size(), 2);
    QVERIFY(server.requests().at(0).head.startsWith("GET /a HTTP/1.1\r\n"));
    QVERIFY(server.requests().at(1).head.startsWith("POST /a HTTP/1.1\r\n"));
    QVERIFY(server.requests().at(1).head.contains("Content-Length: 7\r\n"));
    QCOMPARE(server.requests().at(1).body, QByteArray("payload"));
    // Bodies come as stored: no compressed reply to unpack (sizes and ranges stay true).
    for (const auto& request : server.requests())
        QVERIFY2(request.head.contains("Accept-Encoding: identity\r\n"), request.head.constData());
}

void TestDownloaders::httpResume_data()
{
    QTest::addColumn<bool>("acceptRanges");
    QTest::addColumn<QByteArray>("held");
    QTest::addColumn<QByteArray>("rangeHeader");
    QTest::newRow("ranges accepted: the rest is appended")
        << true << kBody.left(4) << QByteArray("Range: bytes=4-35\r\n");
    QTest::newRow("no ranges: the whole body replaces what was held")
        << false << QByteArray("garbage-garbage-garbage-garbage-garbage-garbage") << QByteArray();
}

void TestDownloaders::httpResume()
{
    QFETCH(bool, acceptRanges);
    QFETCH(QByteArray, held);
    QFETCH(QByteArray, rangeHeader);
    FakeHttpServer server;
    QVERIFY(server.start());
    FakeHttpServer::Route route;
    route.body = kBody;
    route.acceptRanges = acceptRanges;
    server.setRoute("/r", route);
    QFile file(kxtest::homePath() + "/resume.bin");
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(held);
    file.close();

    HttpDownloader d(nullptr, new QNetworkAccessManager(&server));
    HttpOutcome out;
    watch(d, out);
    out.callerDevice = &file;
    d.startDownload(server.url("/r"), true, &file, {}, QNetworkAccessManager::GetOperation);
    QTRY_COMPARE_WITH_TIMEOUT(out.reports, 1, 5000);
    QCOMPARE(out.result, AbstractDownloader::DownloadResult_Ok);
    file.close();
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), kBody);
    QCOMPARE(server.requests().size(), 2);
    QVERIFY(server.requests().at(0).head.startsWith("HEAD /r "));
    QVERIFY(server.requests().at(1).head.startsWith("GET /r "));
    QVERIFY(server.requests().at(1).head.contains("Accept-Encoding: identity\r\n"));
    if (rangeHeader.isEmpty())
        QVERIFY(!server.requests().at(1).head.contains("Range:"));
    else
        QVERIFY2(server.requests().at(1).head.contains(rangeHeader), server.requests().at(1).head.constData());
}

void TestDownloaders::httpRedirectIsFollowed()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    FakeHttpServer::Route redirect;
    redirect.status = 302;
    redirect.location = server.url("/target").toUtf8();
    server.setRoute("/old", redirect);
    server.setFile("/target", kBody);
    HttpDownloader d(nullptr, new QNetworkAccessManager(&server));
    HttpOutcome out;
    watch(d, out);
    d.startDownload(server.url("/old"), false, nullptr, {}, QNetworkAccessManager::GetOperation);
    QTRY_COMPARE_WITH_TIMEOUT(out.reports, 1, 5000);
    QCOMPARE(out.result, AbstractDownloader::DownloadResult_Ok);
    QCOMPARE(out.content, kBody);
    QCOMPARE(server.hits("/target"), 1);
}

void TestDownloaders::httpRedirectsStayOnTheFirstHostAndPort_data()
{
    QTest::addColumn<QString>("target"); // PORT: this server's port, OTHER: the other server's
    QTest::addColumn<bool>("followed");
    QTest::newRow("same host and port") << "http://127.0.0.1:PORT/target" << true;
    QTest::newRow("relative") << "/target" << true;
    QTest::newRow("other port") << "http://127.0.0.1:OTHER/target" << false;
    QTest::newRow("other host name") << "http://localhost:PORT/target" << false;
}

void TestDownloaders::httpRedirectsStayOnTheFirstHostAndPort()
{
    QFETCH(QString, target);
    QFETCH(bool, followed);
    FakeHttpServer server;
    FakeHttpServer other;
    QVERIFY(server.start());
    QVERIFY(other.start());
    FakeHttpServer::Route redirect;
    redirect.status = 302;
    redirect.location =
        QString(target).replace("PORT", QString::number(server.port())).replace("OTHER", QString::number(other.port())).toUtf8();
    server.setRoute("/old", redirect);
    server.setFile("/target", kBody);
    other.setFile("/target", kBody);
    HttpDownloader d(nullptr, new QNetworkAccessManager(&server));
    HttpOutcome out;
    watch(d, out);
    d.startDownload(server.url("/old"), false, nullptr, {}, QNetworkAccessManager::GetOperation);
    QTRY_COMPARE_WITH_TIMEOUT(out.reports, 1, 5000);
    QCOMPARE(out.result == AbstractDownloader::DownloadResult_Ok, followed);
    QCOMPARE(out.content, followed ? kBody : QByteArray());
    QCOMPARE(server.hits("/target"), followed ? 1 : 0);
    QCOMPARE(other.connectionCount(), 0);
    if (!followed)
        QVERIFY2(out.text.startsWith("Redirect to "), qPrintable(out.text));
    QCOMPARE(d.lastTransferRedirectRefused(), !followed);
    // The next transfer starts without the mark.
    out = HttpOutcome();
    d.startDownload(server.url("/target"), false, nullptr, {}, QNetworkAccessManager::GetOperation);
    QTRY_COMPARE_WITH_TIMEOUT(out.reports, 1, 5000);
    QCOMPARE(out.result, AbstractDownloader::DownloadResult_Ok);
    QVERIFY(!d.lastTransferRedirectRefused());
}

void TestDownloaders::httpFailedWriteIsAnError_data()
{
    QTest::addColumn<qint64>("room");
    QTest::addColumn<int>("chunkIntervalMs");
    QTest::newRow("first write fails") << qint64(0) << 0;
    QTest::newRow("a later write fails") << qint64(1000) << 0;
    QTest::newRow("a later write of a slow body fails") << qint64(1000) << 10;
}

void TestDownloaders::httpFailedWriteIsAnError()
{
    QFETCH(qint64, room);
    QFETCH(int, chunkIntervalMs);
    FakeHttpServer server;
    QVERIFY(server.start());
    FakeHttpServer::Route route;
    route.body = QByteArray(5000, 'w');
    route.chunkBytes = 500;
    route.chunkIntervalMs = chunkIntervalMs;
    server.setRoute("/w", route);
    HttpDownloader d(nullptr, new QNetworkAccessManager(&server));
    HttpOutcome out;
    watch(d, out);
    FullDevice device(room);
    QVERIFY(device.open(QIODevice::WriteOnly));
    out.callerDevice = &device;
    d.startDownload(server.url("/w"), false, &device, {}, QNetworkAccessManager::GetOperation);
    QTRY_COMPARE_WITH_TIMEOUT(out.reports, 1, 5000);
    QCOMPARE(out.result, AbstractDownloader::DownloadResult_Error);
    QCOMPARE(out.text, QString("Error while writing to device."));
    QVERIFY(device.data.size() <= room);
    QVERIFY(!d.lastTransferVerified());
}

void TestDownloaders::httpBodyCompleteness_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("verified");
    QTest::newRow("announced length delivered")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello") << true << true;
    QTest::newRow("announced length cut short")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 50\r\nConnection: close\r\n\r\nhello") << false << false;
    QTest::newRow("chunked body ended properly")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n5\r\nhello\r\n0\r\n\r\n")
        << true << true;
    QTest::newRow("chunked body cut in a chunk")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n50\r\nhello") << false
        << false;
    QTest::newRow("chunked body without its last chunk")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n5\r\nhello\r\n") << false
        << false;
    // The connection's end is the only end mark: a success that proves nothing.
    QTest::newRow("no length, closed") << QByteArray("HTTP/1.0 200 OK\r\n\r\nhello") << true << false;
    QTest::newRow("empty body announced") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n") << true << true;
}

void TestDownloaders::httpBodyCompleteness()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, ok);
    QFETCH(bool, verified);
    FakeHttpServer server;
    QVERIFY(server.start());
    server.setRoute("/c", rawReply(reply));
    HttpDownloader d(nullptr, new QNetworkAccessManager(&server));
    HttpOutcome out;
    watch(d, out);
    d.startDownload(server.url("/c"), false, nullptr, {}, QNetworkAccessManager::GetOperation);
    QTRY_COMPARE_WITH_TIMEOUT(out.reports, 1, 5000);
    QCOMPARE(out.result == AbstractDownloader::DownloadResult_Ok, ok);
    QCOMPARE(d.lastTransferVerified(), verified);
}

void TestDownloaders::httpResumeAppendsOnlyWhereTheServerContinues_data()
{
    QTest::addColumn<QByteArray>("getReply");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("file");
    const QByteArray rest = kBody.mid(4);
    QTest::newRow("206 from the bytes held")
        << "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4-35/36\r\nContent-Length: 32\r\n\r\n" + rest << true
        << kBody;
    QTest::newRow("206 from elsewhere")
        << "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-35/36\r\nContent-Length: 36\r\n\r\n" + kBody << false
        << kBody.left(4);
    QTest::newRow("206 without a range")
        << "HTTP/1.1 206 Partial Content\r\nContent-Length: 32\r\n\r\n" + rest << false << kBody.left(4);
    QTest::newRow("206 that stops before the end")
        << "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4-9/36\r\nContent-Length: 6\r\n\r\n" + rest.left(6)
        << false << kBody.left(10);
    QTest::newRow("200 starts the file over")
        << "HTTP/1.1 200 OK\r\nContent-Length: 36\r\n\r\n" + kBody << true << kBody;
}

void TestDownloaders::httpResumeAppendsOnlyWhereTheServerContinues()
{
    QFETCH(QByteArray, getReply);
    QFETCH(bool, ok);
    QFETCH(QByteArray, file);
    FakeHttpServer server;
    QVERIFY(server.start());
    server.setRoute("HEAD", "/r", rawReply("HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: 36\r\n\r\n"));
    server.setRoute("GET", "/r", rawReply(getReply));
    QFile held(kxtest::homePath() + "/resume-check.bin");
    QVERIFY(held.open(QIODevice::WriteOnly | QIODevice::Truncate));
    held.write(kBody.left(4));
    held.close();

    HttpDownloader d(nullptr, new QNetworkAccessManager(&server));
    HttpOutcome out;
    watch(d, out);
    out.callerDevice = &held;
    d.startDownload(server.url("/r"), true, &held, {}, QNetworkAccessManager::GetOperation);
    QTRY_COMPARE_WITH_TIMEOUT(out.reports, 1, 5000);
    QCOMPARE(out.result == AbstractDownloader::DownloadResult_Ok, ok);
    held.close();
    QVERIFY(held.open(QIODevice::ReadOnly));
    QCOMPARE(held.readAll(), file);
    QCOMPARE(server.requests().size(), 2);
    QVERIFY(server.requests().at(1).head.contains("Range: bytes=4-35\r\n"));
}

void TestDownloaders::httpMemoryBodyIsCapped_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("announced");
    QTest::addColumn<bool>("ok");
    QTest::newRow("at the cap") << qint64(1000) << true << true;
    QTest::newRow("announced past the cap") << qint64(5000) << true << false;
    QTest::newRow("unannounced past the cap") << qint64(200000) << false << false;
}

void TestDownloaders::httpMemoryBodyIsCapped()
{
    QFETCH(qint64, size);
    QFETCH(bool, announced);
    QFETCH(bool, ok);
    FakeHttpServer server;
    QVERIFY(server.start());
    FakeHttpServer::Route route;
    route.generatedSize = size;
    route.announceLength = announced;
    server.setRoute("/m", route);
    HttpDownloader d(nullptr, new QNetworkAccessManager(&server));
    d.setMemoryLimit(1000);
    HttpOutcome out;
    watch(d, out);
    d.startDownload(server.url("/m"), false, nullptr, {}, QNetworkAccessManager::GetOperation);
    QTRY_COMPARE_WITH_TIMEOUT(out.reports, 1, 5000);
    QCOMPARE(out.result == AbstractDownloader::DownloadResult_Ok, ok);
    QVERIFY(out.content.size() <= 1000);
    if (!ok)
        QCOMPARE(out.text, QString("The reply is larger than the limit of 1000 bytes."));
}

void TestDownloaders::httpTotalTimeIsBoundedWhereTheSizeIsKnown_data()
{
    QTest::addColumn<bool>("announced");
    QTest::addColumn<qint64>("expectedSize");
    QTest::newRow("size announced by the server") << true << qint64(-1);
    QTest::newRow("size known to the caller") << false << qint64(3000);
}

void TestDownloaders::httpTotalTimeIsBoundedWhereTheSizeIsKnown()
{
    QFETCH(bool, announced);
    QFETCH(qint64, expectedSize);
    FakeHttpServer server;
    QVERIFY(server.start());
    // A drip: 10 bytes every 20 ms, 6 s for the whole body, never long silent.
    FakeHttpServer::Route route;
    route.body = QByteArray(3000, 'd');
    route.announceLength = announced;
    route.chunkBytes = 10;
    route.chunkIntervalMs = 20;
    server.setRoute("/drip", route);
    HttpDownloader d(nullptr, new QNetworkAccessManager(&server));
    d.setStallTimeout(300);
    d.setMinimumRate(100000); // the whole body would be due within 2 x 300 ms + 30 ms
    d.setExpectedSize(expectedSize);
    HttpOutcome out;
    watch(d, out);
    d.startDownload(server.url("/drip"), false, nullptr, {}, QNetworkAccessManager::GetOperation);
    QTRY_COMPARE_WITH_TIMEOUT(out.reports, 1, 5000);
    QCOMPARE(out.result, AbstractDownloader::DownloadResult_Error);
    QVERIFY2(out.text.startsWith("The transfer is too slow: 3000 bytes"), qPrintable(out.text));
    QVERIFY(out.content.size() < 3000);
}

void TestDownloaders::contentRangeParsing_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("last");
    QTest::addColumn<qint64>("total");
    QTest::newRow("full") << QByteArray("bytes 4-35/36") << true << qint64(4) << qint64(35) << qint64(36);
    QTest::newRow("unknown total") << QByteArray("Bytes 0-9/*") << true << qint64(0) << qint64(9) << qint64(-1);
    QTest::newRow("blanks around") << QByteArray("  bytes 1-2/3 ") << true << qint64(1) << qint64(2) << qint64(3);
    QTest::newRow("unsatisfied") << QByteArray("bytes */36") << false << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("inverted") << QByteArray("bytes 9-4/36") << false << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("past the total") << QByteArray("bytes 0-36/36") << false << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("negative") << QByteArray("bytes -1-4/36") << false << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("overflowing") << QByteArray("bytes 0-99999999999999999999/*") << false << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("other unit") << QByteArray("items 0-1/2") << false << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("empty") << QByteArray() << false << qint64(0) << qint64(0) << qint64(0);
}

void TestDownloaders::contentRangeParsing()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, ok);
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    QFETCH(qint64, total);
    qint64 a = 0, b = 0, t = 0;
    QCOMPARE(HttpDownloader::parseContentRange(value, &a, &b, &t), ok);
    if (ok) {
        QCOMPARE(a, first);
        QCOMPARE(b, last);
        QCOMPARE(t, total);
    }
}

// --- hand-written HTTP/1.0 requests ------------------------------------------------------------

void TestDownloaders::socketRawRequestBytes_data()
{
    QTest::addColumn<QVariantMap>("headers");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("no headers") << QVariantMap() << QByteArray("GET /gp/x?p=1 HTTP/1.0\r\n\r\n");
    QVariantMap headers;
    headers.insert("b-last", 2);
    headers.insert("Accept", "*/*");
    headers.insert("a-lower", "x y");
    QTest::newRow("headers in ascending name order")
        << headers << QByteArray("GET /gp/x?p=1 HTTP/1.0\r\nAccept: */*\r\na-lower: x y\r\nb-last: 2\r\n\r\n");
}

void TestDownloaders::socketRawRequestBytes()
{
    QFETCH(QVariantMap, headers);
    QFETCH(QByteArray, expected);
    FakeHttpServer server;
    QVERIFY(server.start());
    FakeHttpServer::Route route;
    route.raw = true;
    server.setDefaultRoute(route);
    SocketDownloader d;
    QSignalSpy spy(&d, &SocketDownloader::downloadFinished);
    d.startDownload(2000, "/gp/x?p=1", "127.0.0.1", server.port(), headers);
    QVERIFY(d.isBusy());
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
    QCOMPARE(server.requests().value(0).head, expected);
    // Closed without a reply: an empty, successful report.
    QCOMPARE(spy.at(0).at(0).toByteArray(), QByteArray());
    QCOMPARE(spy.at(0).at(1).value<Result>(), AbstractDownloader::DownloadResult_Ok);
    QVERIFY(!d.isBusy());
}

void TestDownloaders::socketReplyAndReuse()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    FakeHttpServer::Route one;
    one.raw = true;
    one.rawReply = "HTTP/1.0 200 OK\r\n\r\n{\"a\":1}";
    server.setRoute("/one", one);
    FakeHttpServer::Route two = one;
    two.rawReply = "HTTP/1.0 200 OK\r\n\r\n2";
    server.setRoute("/two", two);
    SocketDownloader d;
    QSignalSpy spy(&d, &SocketDownloader::downloadFinished);
    bool busyInHandler = false;
    connect(&d, &SocketDownloader::downloadFinished, this, [&] { busyInHandler = d.isBusy(); });
    d.startDownload(2000, "/one", "127.0.0.1", server.port(), {});
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
    QCOMPARE(spy.at(0).at(0).toByteArray(), one.rawReply);
    QVERIFY(busyInHandler);
    d.startDownload(2000, "/two", "127.0.0.1", server.port(), {});
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 5000);
    QCOMPARE(spy.at(1).at(0).toByteArray(), two.rawReply);
    QCOMPARE(spy.at(1).at(1).value<Result>(), AbstractDownloader::DownloadResult_Ok);
}

void TestDownloaders::socketFailuresReportOnceAsError_data()
{
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("partial");
    QTest::newRow("refused connection") << true << false;
    QTest::newRow("time-out without a reply") << false << false;
    QTest::newRow("time-out in the middle of a reply") << false << true;
}

void TestDownloaders::socketFailuresReportOnceAsError()
{
    QFETCH(bool, refused);
    QFETCH(bool, partial);
    FakeHttpServer server;
    QVERIFY(server.start());
    FakeHttpServer::Route route;
    route.silent = !partial;
    route.body = kBody;
    route.stallAfter = 5;
    server.setDefaultRoute(route);
    SocketDownloader d;
    QSignalSpy spy(&d, &SocketDownloader::downloadFinished);
    const quint16 port = refused ? closedPort() : server.port();
    QElapsedTimer clock;
    clock.start();
    d.startDownload(refused ? 5000 : 300, "/x", "127.0.0.1", port, {});
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
    if (refused)
        QVERIFY2(clock.elapsed() < 4000, "a refused connection is reported at once, not at the time-out");
    QCOMPARE(spy.at(0).at(1).value<Result>(), AbstractDownloader::DownloadResult_Error);
    if (partial)
        QVERIFY(spy.at(0).at(0).toByteArray().startsWith("HTTP/1.1 200"));
    QVERIFY(!d.isBusy());
    QTest::qWait(400);
    QCOMPARE(spy.count(), 1);
}

void TestDownloaders::socketCancelMidReply()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    FakeHttpServer::Route route;
    route.body = kBody;
    route.stallAfter = 5;
    server.setDefaultRoute(route);
    SocketDownloader d;
    QSignalSpy spy(&d, &SocketDownloader::downloadFinished);
    d.cancelDownload(); // idle: nothing
    QCOMPARE(spy.count(), 0);
    d.startDownload(5000, "/x", "127.0.0.1", server.port(), {});
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 5000);
    QTest::qWait(100);
    d.cancelDownload();
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
    QCOMPARE(spy.at(0).at(1).value<Result>(), AbstractDownloader::DownloadResult_Error);
    QVERIFY(spy.at(0).at(0).toByteArray().endsWith(kBody.left(5)));
    QTest::qWait(100);
    QCOMPARE(spy.count(), 1);
}

void TestDownloaders::socketRefusesLineBreaks_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QVariantMap>("headers");
    QTest::newRow("path") << "/a HTTP/1.0\r\nX-Injected: 1" << QVariantMap();
    QTest::newRow("header value") << "/a" << QVariantMap{{"Host", "cam\nX: 1"}};
    QTest::newRow("header name") << "/a" << QVariantMap{{"X\r", "1"}};
}

void TestDownloaders::socketRefusesLineBreaks()
{
    QFETCH(QString, path);
    QFETCH(QVariantMap, headers);
    FakeHttpServer server;
    QVERIFY(server.start());
    SocketDownloader d;
    QSignalSpy spy(&d, &SocketDownloader::downloadFinished);
    d.startDownload(2000, path, "127.0.0.1", server.port(), headers);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
    QCOMPARE(spy.at(0).at(1).value<Result>(), AbstractDownloader::DownloadResult_Error);
    QTest::qWait(100);
    QCOMPARE(server.connectionCount(), 0);
    QCOMPARE(spy.count(), 1);
}

void TestDownloaders::socketReplySizeIsCapped()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    FakeHttpServer::Route route;
    route.raw = true;
    route.rawReply = QByteArray(200000, 'z');
    server.setDefaultRoute(route);
    SocketDownloader d;
    d.setMaxReplySize(1000);
    QSignalSpy spy(&d, &SocketDownloader::downloadFinished);
    d.startDownload(5000, "/big", "127.0.0.1", server.port(), {});
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
    QCOMPARE(spy.at(0).at(1).value<Result>(), AbstractDownloader::DownloadResult_Error);
    QVERIFY(spy.at(0).at(0).toByteArray().size() <= 1000);
    QTest::qWait(100);
    QCOMPARE(spy.count(), 1);
}

KX_TEST_MAIN(TestDownloaders)
#include "test_downloaders.moc"
