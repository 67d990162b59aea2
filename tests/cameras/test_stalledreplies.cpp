// A program that was busy past a request's time-out while the reply came in reads the reply
// instead of giving the camera up. The test runs on the plain Unix event dispatcher (see
// cameras.cmake), which handles due timers before ready sockets within one turn.
#include "kxtest.h"

#include "yi/yitestsupport.h"

#include "media/socketdownloader.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

// The program is busy: nothing of the event loop runs until `ms` have passed since `since`.
void busyUntil(const QElapsedTimer& since, qint64 ms)
{
    while (since.elapsed() < ms) {
    }
}

constexpr int kTimeoutMs = 200;
// Long enough past the time-out for the timer to be due when the loop runs again.
constexpr qint64 kBusyMs = kTimeoutMs + 150;

} // namespace

class TestStalledReplies : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<AbstractCamera::ConnectionState>(); }
    void yiReplyWaitingInTheSocket();
    void rawRequestReplyWaitingInTheSocket();
};

void TestStalledReplies::yiReplyWaitingInTheSocket()
{
    FakeYiCamera fake;
    QVERIFY(fake.start());
    QScopedPointer<XiaomiYi4kCamera> camera(yitest::makeCamera(fake));
    QVERIFY(yitest::connectAndSettle(camera.data()));
    camera->update_defaultTimeout(kTimeoutMs);

    QElapsedTimer sinceRequest;
    // Queued: runs once the fake has written its reply, before the camera's socket is read.
    connect(&fake, &FakeYiCamera::requestReceived, this, [&sinceRequest] { busyUntil(sinceRequest, kBusyMs); },
            Qt::QueuedConnection);
    sinceRequest.start();
    camera->requestStatusUpdate();
    QVERIFY(yitest::settle(camera.data()));
    QCOMPARE(fake.requestCount(3), 3); // connect (2) and this poll
    QCOMPARE(camera->connectionState(), AbstractCamera::CS_Connected);
    QCOMPARE(camera->connectionLossReason(), QString());
}

void TestStalledReplies::rawRequestReplyWaitingInTheSocket()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QElapsedTimer sinceRequest;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        QTcpSocket* peer = server.nextPendingConnection();
        connect(peer, &QTcpSocket::readyRead, peer, [&sinceRequest, peer] {
            if (!peer->readAll().contains("\r\n\r\n"))
                return;
            peer->write("HTTP/1.0 200 OK\r\n\r\n{\"status\":1}");
            peer->flush();
            peer->disconnectFromHost();
            QMetaObject::invokeMethod(
                peer, [&sinceRequest] { busyUntil(sinceRequest, kBusyMs); }, Qt::QueuedConnection);
        });
    });

    SocketDownloader downloader;
    QByteArray data;
    int finished = 0;
    AbstractDownloader::DownloadResult result = AbstractDownloader::DownloadResult_Error;
    connect(&downloader, &SocketDownloader::downloadFinished, this,
            [&](const QByteArray& bytes, AbstractDownloader::DownloadResult r) {
                data = bytes;
                result = r;
                ++finished;
            });
    sinceRequest.start();
    downloader.startDownload(kTimeoutMs, "/status", "127.0.0.1", server.serverPort(), QVariantMap());
    QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 10000);
    QCOMPARE(result, AbstractDownloader::DownloadResult_Ok);
    QVERIFY2(data.endsWith("{\"status\":1}"), data.constData());
    QCOMPARE(downloader.errorText(), QString());
}

KX_TEST_MAIN(TestStalledReplies)
#include "test_stalledreplies.moc"
