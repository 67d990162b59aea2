// Downloads a large generated file from a local HTTP server (127.0.0.1, a process of its own)
// through the download queue and through curl, 5 rounds each, and prints the medians:
// - the default path: throughput of the queue, of `curl -o file && sync file` and of plain
//   `curl -o file`, the queue's CPU seconds per GiB, and its memory as the increase of the
//   peak resident size over the idle process;
// - the durable path: the queue with "delete after download" beside `curl -o file && sync file`;
// - a run with the server throttled to a Wifi-like 40 MB/s: the queue's CPU share of a core.
// Last line: "ratio: <queue MiB/s / curl && sync MiB/s>" on the default path. The queue syncs
// every finished file to disk (file and folder) before it names it, so it is held against a
// curl whose file is on disk too; plain curl leaves its file in the page cache.
//
// Usage: media_download_bench [MiB, default 1024]
// (media_download_bench --serve <bytes> is the server, run as a child.)

#include "benchutil.h"

#include "fakes/fakehttpserver.h"
#include "media/mediadownloadmanager.h"
#include "testmediacamera.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

constexpr int kRounds = 5;
// A Wifi-like link: 40 MB/s as 400 kB every 10 ms.
constexpr int kThrottleIntervalMs = 10;
constexpr int kThrottleChunkBytes = 400000;
constexpr qint64 kThrottledBytes = 160LL * 1024 * 1024;
// The server ends by itself after this long, whatever happens to the benchmark.
constexpr int kServerLifetimeMs = 30 * 60 * 1000;

const char* const kFolder = "100BENCH";

double mibPerSecond(qint64 bytes, double seconds)
{
    return seconds > 0 ? (bytes / 1048576.0) / seconds : 0.0;
}

// The server side: answers the fast and the throttled file and the camera's delete request
// until its standard input closes (the benchmark ended) or its lifetime runs out.
int serve(QCoreApplication& app, qint64 size)
{
    FakeHttpServer server(nullptr, kServerLifetimeMs);
    FakeHttpServer::Route fast;
    fast.generatedSize = size;
    fast.chunkBytes = 1024 * 1024;
    server.setRoute(QStringLiteral("/videos/%1/BIG.MP4").arg(kFolder), fast);
    // Files downloaded with "delete after download": one per round, since each is deleted.
    for (int round = 0; round < kRounds; ++round)
        server.setRoute(QStringLiteral("/videos/%1/DURABLE%2.MP4").arg(kFolder).arg(round), fast);
    FakeHttpServer::Route slow;
    slow.generatedSize = kThrottledBytes;
    slow.chunkIntervalMs = kThrottleIntervalMs;
    slow.chunkBytes = kThrottleChunkBytes;
    server.setRoute(QStringLiteral("/videos/%1/SLOW.MP4").arg(kFolder), slow);
    server.setDefaultRoute(FakeHttpServer::status(200)); // the delete requests
    if (!server.start())
        return 1;
    QObject::connect(&server, &QObject::destroyed, &app, &QCoreApplication::quit);
    return bench::serveUntilParentEnds(app, server.port(), kServerLifetimeMs);
}

struct QueueRun
{
    bool ok = false;
    qint64 bytes = 0;
    double seconds = 0;
    double cpuSeconds = 0;
};

QueueRun queueDownload(QGuiApplication& app, TestMediaCamera& camera, MediaItem* item, bool deleteAfter)
{
    QueueRun run;
    const double cpu = bench::ownCpuSeconds();
    const double start = bench::nowSeconds();
    MediaDownloadItem* entry = camera.downloadMediaItem(item, {}, deleteAfter, QString());
    while (!entry->isEnded())
        app.processEvents(QEventLoop::WaitForMoreEvents);
    run.seconds = bench::nowSeconds() - start;
    run.cpuSeconds = bench::ownCpuSeconds() - cpu;
    if (entry->downloadStatus() != MediaDownloadItem::DS_Finished) {
        std::printf("queue download failed: %s\n", qPrintable(entry->errorText()));
        return run;
    }
    run.bytes = QFileInfo(entry->downloadedFilePath()).size();
    run.ok = run.bytes == item->fileSize();
    QFile::remove(entry->downloadedFilePath());
    MediaDownloadManager::instance()->cleanup();
    return run;
}

struct CurlRun
{
    bool ok = false;
    qint64 bytes = 0;
    double seconds = 0;
};

CurlRun curlDownload(const QString& url, const QString& file, bool durable)
{
    CurlRun run;
    const bench::ChildRun child =
        durable ? bench::runChild("sh", {"-c", "curl -s -o \"$1\" \"$2\" && sync \"$1\"", "sh", file, url})
                : bench::runChild("curl", {"-s", "-o", file, url});
    run.seconds = child.wallSeconds;
    run.bytes = QFileInfo(file).size();
    run.ok = child.ok;
    QFile::remove(file);
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir(QDir::tempPath() + "/kx-media-bench-XXXXXX");
    const QString home = dir.path();
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + "/.config").toUtf8());
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("--serve"))
        return serve(app, args.at(2).toLongLong());

    const qint64 mib = args.size() > 1 ? qMax(1LL, args.at(1).toLongLong()) : 1024;
    const qint64 size = mib * 1048576;

    QProcess server;
    const quint16 port = bench::startServerChild(&server, {"--serve", QString::number(size)});
    if (port == 0) {
        std::printf("the server did not start\n");
        return 1;
    }
    const QString url = QString("http://127.0.0.1:%1/videos/%2/BIG.MP4").arg(port).arg(kFolder);
    std::printf("file: %lld MiB from %s, %d rounds\n", mib, qPrintable(url), kRounds);

    TestMediaCamera camera("bench", port);
    MediaDownloadManager::instance(&app)->set_targetPath(home);
    MediaItem* big = camera.manager()->addMediaItem("BIG.MP4", kFolder, size, QDateTime::currentDateTimeUtc(), false);
    MediaItem* slow =
        camera.manager()->addMediaItem("SLOW.MP4", kFolder, kThrottledBytes, QDateTime::currentDateTimeUtc(), false);

    app.processEvents();
    const qint64 idleKiB = bench::statusKiB("VmRSS");
    bench::resetPeakMemory();

    const QString curlFile = home + "/curl.bin";
    std::vector<double> queueRate, curlRate, syncedCurlRate, cpuPerGiB, durableRate, durableCurlRate, share;
    for (int round = 0; round < kRounds; ++round) {
        const QueueRun q = queueDownload(app, camera, big, false);
        const CurlRun synced = curlDownload(url, curlFile, true);
        // Plain curl last: its file leaves the page cache unwritten when it is removed, so its
        // write-back does not weigh on the next round's sync.
        const CurlRun c = curlDownload(url, curlFile, false);
        if (!q.ok || !c.ok || c.bytes != size || !synced.ok || synced.bytes != size) {
            std::printf("round %d failed (queue %lld bytes, curl %lld and %lld bytes)\n", round + 1, q.bytes,
                        synced.bytes, c.bytes);
            return 1;
        }
        queueRate.push_back(mibPerSecond(q.bytes, q.seconds));
        curlRate.push_back(mibPerSecond(c.bytes, c.seconds));
        syncedCurlRate.push_back(mibPerSecond(synced.bytes, synced.seconds));
        cpuPerGiB.push_back(q.cpuSeconds / (q.bytes / 1073741824.0));
        std::printf("round %d default: queue %.1f MiB/s (%.2f CPU s), curl && sync %.1f MiB/s, curl %.1f MiB/s\n",
                    round + 1, queueRate.back(), q.cpuSeconds, syncedCurlRate.back(), curlRate.back());
    }
    const qint64 peakKiB = bench::statusKiB("VmHWM");

    for (int round = 0; round < kRounds; ++round) {
        MediaItem* item = camera.manager()->addMediaItem(QString("DURABLE%1.MP4").arg(round), kFolder, size,
                                                         QDateTime::currentDateTimeUtc(), false);
        const uint key = item->getKey();
        const QueueRun q = queueDownload(app, camera, item, true);
        // The camera's delete request follows the download; wait for it so that rounds do not overlap.
        QEventLoop wait;
        QTimer::singleShot(30000, &wait, &QEventLoop::quit);
        QObject::connect(camera.mediaItems(), &QAbstractItemModel::rowsRemoved, &wait, [&] {
            if (!camera.mediaItems()->getByKey(key))
                wait.quit();
        });
        if (camera.mediaItems()->getByKey(key))
            wait.exec();
        const CurlRun c = curlDownload(url, curlFile, true);
        if (!q.ok || !c.ok) {
            std::printf("durable round %d failed\n", round + 1);
            return 1;
        }
        durableRate.push_back(mibPerSecond(q.bytes, q.seconds));
        durableCurlRate.push_back(mibPerSecond(c.bytes, c.seconds));
        std::printf("round %d durable: queue %.1f MiB/s, curl && sync %.1f MiB/s\n", round + 1, durableRate.back(),
                    durableCurlRate.back());
    }

    for (int round = 0; round < kRounds; ++round) {
        const QueueRun q = queueDownload(app, camera, slow, false);
        if (!q.ok) {
            std::printf("throttled round %d failed\n", round + 1);
            return 1;
        }
        share.push_back(q.cpuSeconds / q.seconds);
        std::printf("round %d throttled: %.1f MB/s, queue CPU %.1f%% of a core\n", round + 1,
                    q.bytes / 1e6 / q.seconds, 100 * share.back());
    }

    bench::stopServerChild(&server);

    std::printf("queue throughput: %.1f MiB/s\n", bench::median(queueRate));
    std::printf("curl -o file && sync file throughput: %.1f MiB/s\n", bench::median(syncedCurlRate));
    std::printf("curl -o file (page cache only) throughput: %.1f MiB/s\n", bench::median(curlRate));
    std::printf("queue CPU: %.2f s per GiB\n", bench::median(cpuPerGiB));
    std::printf("queue memory: %lld KiB idle, peak %lld KiB, increase %.1f MiB\n", idleKiB, peakKiB,
                (peakKiB - idleKiB) / 1024.0);
    std::printf("durable queue (delete after download): %.1f MiB/s\n", bench::median(durableRate));
    std::printf("durable curl -o file && sync file: %.1f MiB/s\n", bench::median(durableCurlRate));
    std::printf("durable ratio: %.3f\n", bench::median(durableRate) / bench::median(durableCurlRate));
    std::printf("queue CPU share at 40 MB/s: %.1f%% of a core\n", 100 * bench::median(share));
    std::printf("ratio: %.3f\n", bench::median(queueRate) / bench::median(syncedCurlRate));
    return 0;
}
