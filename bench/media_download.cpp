// Downloads one large generated file from a local HTTP server (127.0.0.1, its own thread)
// through the download queue and through curl, and prints both throughputs, the program's
// peak memory and their ratio. Usage: media_download_bench [MiB, default 1024]

#include "fakes/fakehttpserver.h"
#include "media/mediadownloadmanager.h"
#include "testmediacamera.h"

#include <QGuiApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

namespace {

QString procStatus(const char* key)
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return "?";
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return QString::fromLatin1(line.mid(int(qstrlen(key)))).simplified();
    return "?";
}

double mibPerSecond(qint64 bytes, qint64 ms)
{
    return ms > 0 ? (bytes / 1048576.0) / (ms / 1000.0) : 0.0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const qint64 size = mib * 1048576;
    QTemporaryDir dir(QDir::tempPath() + "/kx-media-bench-XXXXXX");
    const QString home = dir.path();
    qputenv("HOME", home.toUtf8());

    // The server runs on its own thread so that it does not share the event loop under test.
    QThread serverThread;
    QObject anchor;
    anchor.moveToThread(&serverThread);
    serverThread.start();
    FakeHttpServer* server = nullptr;
    QMetaObject::invokeMethod(
        &anchor,
        [&server, size] {
            server = new FakeHttpServer(nullptr, 3600 * 1000);
            FakeHttpServer::Route route;
            route.generatedSize = size;
            route.chunkBytes = 1024 * 1024;
            server->setRoute("/videos/100BENCH/BIG.MP4", route);
            server->start();
        },
        Qt::BlockingQueuedConnection);
    const quint16 port = server->port();
    const QString url = QString("http://127.0.0.1:%1/videos/100BENCH/BIG.MP4").arg(port);
    std::printf("file: %lld MiB from %s\n", mib, qPrintable(url));

    TestMediaCamera camera("bench", port);
    MediaDownloadManager::instance(&app)->set_targetPath(home);
    MediaItem* item = camera.manager()->addMediaItem("BIG.MP4", "100BENCH", size, QDateTime::currentDateTimeUtc(), false);

    double best = 0;
    double bestCurl = 0;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer clock;
        clock.start();
        MediaDownloadItem* entry = camera.downloadMediaItem(item, {}, false, QString());
        while (!entry->isEnded())
            app.processEvents(QEventLoop::WaitForMoreEvents);
        const qint64 ms = clock.elapsed();
        if (entry->downloadStatus() != MediaDownloadItem::DS_Finished) {
            std::printf("queue download failed: %s\n", qPrintable(entry->errorText()));
            return 1;
        }
        const qint64 written = QFileInfo(entry->downloadedFilePath()).size();
        QFile::remove(entry->downloadedFilePath());
        const double rate = mibPerSecond(written, ms);
        best = qMax(best, rate);
        std::printf("queue round %d: %lld bytes in %lld ms = %.1f MiB/s\n", round + 1, written, ms, rate);

        const QString curlOut = home + "/curl.bin";
        clock.restart();
        const int rc = QProcess::execute("curl", {"-s", "-o", curlOut, url});
        const qint64 curlMs = clock.elapsed();
        const qint64 curlBytes = QFileInfo(curlOut).size();
        QFile::remove(curlOut);
        if (rc != 0) {
            std::printf("curl failed (%d)\n", rc);
            return 1;
        }
        const double curlRate = mibPerSecond(curlBytes, curlMs);
        bestCurl = qMax(bestCurl, curlRate);
        std::printf("curl  round %d: %lld bytes in %lld ms = %.1f MiB/s\n", round + 1, curlBytes, curlMs, curlRate);
        MediaDownloadManager::instance()->cleanup();
    }
    std::printf("queue throughput: %.1f MiB/s\n", best);
    std::printf("curl throughput: %.1f MiB/s\n", bestCurl);
    std::printf("peak memory (VmHWM): %s\n", qPrintable(procStatus("VmHWM:")));
    QMetaObject::invokeMethod(server, [server] { delete server; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    std::printf("ratio: %.3f\n", bestCurl > 0 ? best / bestCurl : 0.0);
    return 0;
}
