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
// Then the same body through the download queue, as a user's download goes: written to a file
// in the target folder, synced, renamed and announced, once plainly and once with "delete after
// download" (the camera's delete request follows). A thread of its own reads the anonymous
// memory (RssAnon) every 2 ms from the request until a second after the entry ended; each run
// prints its peak during the transfer and its peak from the body's last second through that
// second after the end, both over the anonymous memory at the start, and the GUI thread's
// longest stop around the end that the holds do not explain (what a running preview meets:
// it queues fresh pictures while the GUI thread does not take them).
//
// Usage: transfer_memory_bench [MiB, default 1024] [runs per path, default 3] [target folder,
// default the temporary folder]
// (transfer_memory_bench --serve <bytes> is the server, run as a child.)

#include "benchutil.h"

#include "fakes/fakehttpserver.h"
#include "media/httpdownloader.h"
#include "media/mediadownloadmanager.h"
#include "testmediacamera.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kChunkBytes = 64 * 1024;
constexpr int kChunksPerPiece = 16; // written to the socket at a time
constexpr int kHoldMs = 300;
constexpr int kHoldEveryMs = 400;
constexpr int kServerLifetimeMs = 30 * 60 * 1000;
constexpr int kSampleEveryMs = 2;
// How long the queue's runs are watched after the entry ended, and how far before it the
// end counts from (the body's last bytes, the sync and the rename come before the status).
constexpr int kAfterEndMs = 1000;
constexpr int kBeforeEndMs = 1000;
const char* const kFolder = "100BENCH";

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
        if (r.path.startsWith(QLatin1String("/delete/")))
            return FakeHttpServer::status(200);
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

// RssAnon of this process in KiB, read without Qt so that a thread of its own can read it
// while the GUI thread is held up; 0 when unreadable.
qint64 anonKiB()
{
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[4096];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    text[n] = 0;
    const char* field = std::strstr(text, "RssAnon:");
    return field ? std::strtoll(field + 8, nullptr, 10) : 0;
}

// Reads the anonymous memory every few ms until stopped; the samples with their times.
class AnonSampler
{
public:
    struct Sample
    {
        double seconds;
        qint64 kib;
    };

    AnonSampler()
    {
        m_samples.reserve(1 << 16);
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                m_samples.push_back({bench::nowSeconds(), anonKiB()});
                std::this_thread::sleep_for(std::chrono::milliseconds(kSampleEveryMs));
            }
        });
    }
    ~AnonSampler() { stop(); }
    const std::vector<Sample>& stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_samples;
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<Sample> m_samples;
    std::thread m_thread;
};

struct QueueRun
{
    bool ok = false;
    QString text;
    qint64 startKiB = 0;
    qint64 transferPeakKiB = 0; // anonymous, up to a second before the entry ended
    qint64 endPeakKiB = 0;      // anonymous, from then until a second after it ended
    double endPeakAt = 0;       // s after the entry ended (negative: before)
    double syncSeconds = 0;     // the finished file's sync
    double stallSeconds = 0;    // the GUI thread's longest stop around the end, holds aside
    int samples = 0;
    double seconds = 0;
};

QueueRun queueDownload(QGuiApplication& app, TestMediaCamera& camera, const QString& name, bool deleteAfter)
{
    QueueRun run;
    MediaItem* item = camera.manager()->addMediaItem(name, kFolder, 0, QDateTime::currentDateTimeUtc(), false);
    const uint key = item->getKey();
    // The holds are recorded, and a GUI-thread tick every few ms: a gap between ticks that no
    // hold explains is a stop of the GUI thread that the download caused.
    std::vector<std::pair<double, double>> holds;
    std::vector<double> ticks;
    ticks.reserve(1 << 16);
    QTimer hold;
    QObject::connect(&hold, &QTimer::timeout, &app, [&holds] {
        const double from = bench::nowSeconds();
        QThread::msleep(kHoldMs);
        holds.emplace_back(from, bench::nowSeconds());
    });
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &app, [&ticks] { ticks.push_back(bench::nowSeconds()); });
    tick.start(kSampleEveryMs);
    app.processEvents();
    run.startKiB = anonKiB();
    camera.manager()->setFileSync([&run](QFile* file) {
        const double from = bench::nowSeconds();
        const bool ok = AbstractMediaManager::syncFile(file);
        run.syncSeconds = bench::nowSeconds() - from;
        return ok;
    });
    AnonSampler sampler;
    const double start = bench::nowSeconds();
    hold.start(kHoldEveryMs);
    MediaDownloadItem* entry = camera.downloadMediaItem(item, {}, deleteAfter, QString());
    QTimer::singleShot(0, &app, [&holds] {
        const double from = bench::nowSeconds();
        QThread::msleep(kHoldMs);
        holds.emplace_back(from, bench::nowSeconds());
    });
    while (!entry->isEnded())
        app.processEvents(QEventLoop::WaitForMoreEvents);
    const double end = bench::nowSeconds();
    run.seconds = end - start;
    run.ok = entry->downloadStatus() == MediaDownloadItem::DS_Finished;
    run.text = entry->errorText();
    const QString path = entry->downloadedFilePath();
    // What follows the end: the posted new-file event, the camera's delete request, the next
    // entry's start; the GUI thread is held up as before.
    bench::runEventsFor(kAfterEndMs / 1000.0);
    hold.stop();
    tick.stop();
    for (size_t i = 1; i < ticks.size(); ++i) {
        if (ticks[i] < end - kBeforeEndMs / 1000.0 || ticks[i - 1] > end + kAfterEndMs / 1000.0)
            continue;
        double held = 0;
        for (const auto& h : holds)
            held += qMax(0.0, qMin(ticks[i], h.second) - qMax(ticks[i - 1], h.first));
        run.stallSeconds = qMax(run.stallSeconds, ticks[i] - ticks[i - 1] - held);
    }
    if (deleteAfter && run.ok && !bench::waitFor([&] { return !camera.mediaItems()->getByKey(key); }, 30000))
        run.text = QStringLiteral("the camera's delete request was not answered");
    const std::vector<AnonSampler::Sample>& samples = sampler.stop();
    run.samples = int(samples.size());
    for (const AnonSampler::Sample& s : samples) {
        if (s.seconds < end - kBeforeEndMs / 1000.0) {
            run.transferPeakKiB = qMax(run.transferPeakKiB, s.kib);
        } else if (s.seconds <= end + kAfterEndMs / 1000.0 && s.kib > run.endPeakKiB) {
            run.endPeakKiB = s.kib;
            run.endPeakAt = s.seconds - end;
        }
    }
    if (run.ok)
        run.ok = QFileInfo(path).size() > 0;
    QFile::remove(path);
    MediaDownloadManager::instance()->cleanup();
    if (!deleteAfter)
        camera.manager()->removeMediaItem(key);
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("--serve"))
        return serve(app, args.at(2).toLongLong());

    const qint64 mib = args.size() > 1 ? qMax(16LL, args.at(1).toLongLong()) : 1024;
    const int runs = args.size() > 2 ? qMax(1, args.at(2).toInt()) : 3;
    QTemporaryDir target((args.size() > 3 ? args.at(3) : QDir::tempPath()) + "/kx-transfer-memory-XXXXXX");
    if (!target.isValid()) {
        std::printf("no target folder\n");
        return 1;
    }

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

    // Through the download queue to the download's end, into a file.
    TestMediaCamera camera("bench", port);
    MediaDownloadManager::instance(&app)->set_targetPath(target.path());
    double worstTransferMiB = 0;
    double worstEndMiB = 0;
    int serial = 0;
    for (const bool deleteAfter : {false, true}) {
        for (int i = 0; i < runs; ++i) {
            const QueueRun r = queueDownload(app, camera, QStringLiteral("QUEUE%1.MP4").arg(++serial), deleteAfter);
            const double transfer = (r.transferPeakKiB - r.startKiB) / 1024.0;
            const double ending = (r.endPeakKiB - r.startKiB) / 1024.0;
            worstTransferMiB = qMax(worstTransferMiB, transfer);
            worstEndMiB = qMax(worstEndMiB, ending);
            allOk = allOk && r.ok;
            std::printf("queue%s run %d: %s in %.1f s, anonymous %lld KiB at start, %.1f MiB over it while "
                        "transferring, %.1f MiB over it at the end (%+.3f s from the end; %d samples); the GUI thread's "
                        "longest stop at the end, holds aside, %.0f ms (the sync took %.0f ms)%s%s\n",
                        deleteAfter ? ", delete after download," : "", i + 1, r.ok ? "ok" : "FAILED", r.seconds,
                        r.startKiB, transfer, ending, r.endPeakAt, r.samples, 1000 * r.stallSeconds, 1000 * r.syncSeconds, r.text.isEmpty() ? "" : ": ",
                        qPrintable(r.text));
        }
    }

    bench::stopServerChild(&server);
    std::printf("resident memory before the first transfer: %lld KiB\n", baseKiB);
    std::printf("largest peak over it: %.1f MiB\n", worstMiB);
    std::printf("queue, largest anonymous peak over its start: %.1f MiB while transferring, %.1f MiB through the "
                "download's end\n",
                worstTransferMiB, worstEndMiB);
    return allOk ? 0 : 1;
}
