// Memory of one large chunked download while the GUI thread is held up: a local HTTP server (a
// process of its own, 127.0.0.1) sends 1 GiB as a chunked body in 64 KiB chunks, as fast as
// loopback allows, and HttpDownloader writes it to /dev/null while a timer blocks the GUI
// thread for 300 ms out of every 400 ms, the first time right after the request. Each run
// prints the process's resident memory before the transfer and its peak during it; the last
// line gives the largest peak over the resident memory the process had before its first
// transfer.
//
// Two paths: a plain GET, and a GET that the server first refuses with a Digest challenge (the
// request is sent again with the answer, as a camera with a login asks for).
//
// Usage: transfer_memory_bench [MiB, default 1024] [runs per path, default 3]
// (transfer_memory_bench --serve <bytes> is the server, run as a child.)

#include "benchutil.h"

#include "fakes/fakehttpserver.h"
#include "media/httpdownloader.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <cstdio>

namespace {

constexpr int kChunkBytes = 64 * 1024;
constexpr int kChunksPerPiece = 16; // written to the socket at a time
constexpr int kHoldMs = 300;
constexpr int kHoldEveryMs = 400;
constexpr int kServerLifetimeMs = 30 * 60 * 1000;

int serve(QCoreApplication& app, qint64 size)
{
    FakeHttpServer server(nullptr, kServerLifetimeMs);
    const QByteArray chunk = QByteArray::number(kChunkBytes, 16) + "\r\n" + QByteArray(kChunkBytes, 'c') + "\r\n";
    const QByteArray piece = chunk.repeated(kChunksPerPiece);
    const qint64 pieces = size / (qint64(kChunkBytes) * kChunksPerPiece);
    const qint64 total = pieces * kChunkBytes * kChunksPerPiece;
    server.setDefaultHandler([piece, pieces, total](const FakeHttpServer::Request& r) {
        if (!r.header("Range").isEmpty()) {
            // The file ends where the body ended: nothing is left after it.
            FakeHttpServer::Reply end = FakeHttpServer::status(416);
            end.headers.append(
                qMakePair(QByteArray("Content-Range"), QByteArray("bytes */") + QByteArray::number(total)));
            return end;
        }
        if (r.path.startsWith(QLatin1String("/login")) && r.header("Authorization").isEmpty()) {
            FakeHttpServer::Reply challenge = FakeHttpServer::status(401);
            challenge.headers.append(qMakePair(QByteArray("WWW-Authenticate"),
                                               QByteArray(R"(Digest realm="bench", nonce="0a1b2c3d", qop="auth")")));
            return challenge;
        }
        FakeHttpServer::Reply body;
        body.headers.append(qMakePair(QByteArray("Transfer-Encoding"), QByteArray("chunked")));
        body.streamIntervalMs = 1;
        body.streamMaxChunks = int(pieces + 1);
        body.stream = [piece, pieces](int index) {
            return index < pieces ? piece : index == pieces ? QByteArray("0\r\n\r\n") : QByteArray();
        };
        return body;
    });
    if (!server.start())
        return 1;
    return bench::serveUntilParentEnds(app, server.port(), kServerLifetimeMs);
}

struct Run
{
    bool ok = false;
    QString text;
    qint64 startKiB = 0;
    qint64 peakKiB = 0;
    double seconds = 0;
};

Run download(QCoreApplication& app, const QString& url, bool login)
{
    Run run;
    QNetworkAccessManager manager;
    HttpDownloader d(nullptr, &manager);
    d.setStallTimeout(60000);
    if (login) {
        d.setDigestLogin([](const QUrl&, QString* user, QString* password) {
            *user = QStringLiteral("bench");
            *password = QStringLiteral("secret");
            return true;
        });
    }
    QFile sink(QStringLiteral("/dev/null"));
    bool ended = false;
    QObject::connect(&d, &AbstractDownloader::downloadFinished, &app,
                     [&](QIODevice*, AbstractDownloader::DownloadResult result, const QString& text) {
                         ended = true;
                         run.ok = result == AbstractDownloader::DownloadResult_Ok && d.lastTransferVerified();
                         run.text = text;
                     });
    // The GUI thread held up most of the time, as a busy window or a slow script step does.
    QTimer hold;
    QObject::connect(&hold, &QTimer::timeout, &app, [] { QThread::msleep(kHoldMs); });
    app.processEvents();
    run.startKiB = bench::statusKiB("VmRSS");
    bench::resetPeakMemory();
    const double start = bench::nowSeconds();
    hold.start(kHoldEveryMs);
    d.startDownload(url, false, &sink, {}, QNetworkAccessManager::GetOperation);
    // Held from the first moment too: the reply's first bytes come while nobody reads them.
    QTimer::singleShot(0, &app, [] { QThread::msleep(kHoldMs); });
    while (!ended)
        app.processEvents(QEventLoop::WaitForMoreEvents);
    hold.stop();
    run.seconds = bench::nowSeconds() - start;
    run.peakKiB = bench::statusKiB("VmHWM");
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("--serve"))
        return serve(app, args.at(2).toLongLong());

    const qint64 mib = args.size() > 1 ? qMax(16LL, args.at(1).toLongLong()) : 1024;
    const int runs = args.size() > 2 ? qMax(1, args.at(2).toInt()) : 3;

    QProcess server;
    const quint16 port = bench::startServerChild(&server, {"--serve", QString::number(mib * 1048576)});
    if (port == 0) {
        std::printf("the server did not start\n");
        return 1;
    }
    std::printf("%lld MiB chunked in 64 KiB chunks, GUI thread held %d of every %d ms\n", mib, kHoldMs, kHoldEveryMs);

    app.processEvents();
    const qint64 baseKiB = bench::statusKiB("VmRSS");
    double worstMiB = 0;
    bool allOk = true;
    for (const bool login : {false, true}) {
        const QString url = QStringLiteral("http://127.0.0.1:%1/%2/file.bin").arg(port).arg(login ? "login" : "plain");
        for (int i = 0; i < runs; ++i) {
            const Run r = download(app, url, login);
            const double increase = (r.peakKiB - baseKiB) / 1024.0;
            worstMiB = qMax(worstMiB, increase);
            allOk = allOk && r.ok;
            std::printf("%s run %d: %s in %.1f s, resident %lld KiB at start, peak %lld KiB, "
                        "%.1f MiB over the first start%s%s\n",
                        login ? "digest" : "plain", i + 1, r.ok ? "ok" : "FAILED", r.seconds, r.startKiB, r.peakKiB,
                        increase, r.text.isEmpty() ? "" : ": ", qPrintable(r.text));
        }
    }
    bench::stopServerChild(&server);
    std::printf("resident memory before the first transfer: %lld KiB\n", baseKiB);
    std::printf("largest peak over it: %.1f MiB\n", worstMiB);
    return allOk ? 0 : 1;
}
