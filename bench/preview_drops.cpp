// Memory over many lost connections with live previews open: four cameras (GoPro Hero 4 and
// Hero 5, Theta S and Theta V), each with its preview window open, lose their connection
// together and connect again (the windows stream again by themselves), again and again,
// beside a fifth preview of a 720p30 RTSP stream (as a Yi sends it) that runs throughout,
// where a decoder that cannot keep up on a busy machine would pile up its backlog. The
// fake cameras run in a child process (this program with "serve"), so that what the fakes
// keep is not counted. It prints the anonymous resident memory and what malloc holds in use
// once the previews show pictures and after each drop, with the seconds since the previews
// opened; last lines "ratio: <after drop 10 / after the last drop>", about 1 when nothing
// grows from drop to drop once the first ones have warmed the caches up, and "growth: <MB per
// minute from drop 10 to the last>", about 0 when memory stays flat over the run.
//
// Usage (needs a display):
//   xvfb-run -a -s "-screen 0 1280x800x24" preview_drops_bench [drops] [seconds between drops] [ms per RTSP picture]
// With KX_BENCH_TRIM=1 in the environment the heap returns its free memory before each reading.
// The last argument holds the RTSP preview's decode thread that long at each picture (0, the
// default: not at all), a decoder slower than its 30 pictures a second as on a busy machine.
// The RTSP preview falls behind only where the machine is too busy for it, e.g. pinned to two
// cores beside other load: taskset -c 0,1 xvfb-run ... while `stress -c 6` runs.

#include "benchutil.h"
#include "streamcamera.h"
#include "fakes/gopro/goprofake.h"
#include "fakes/livestream/livestreamsender.h"
#include "oscfakecamera.h"

#include "cameras/gopro/goprohero4camera.h"
#include "cameras/gopro/goprohero5camera.h"
#include "media/abstractmediamanager.h"
#include "cameras/ricoh/ricohthetascamera.h"
#include "live/ffmpegavdecoder.h"
#include "live/ffmpegstreamdecoder.h"
#include "live/livepreviewdialog.h"
#include "live/sgvideoview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <vector>

namespace {

constexpr int kWaitMs = 30000;

// The fakes: prints one line of ports and serves until its parent closes its input.
int serve(const QTemporaryDir& media)
{
    const QString stream = media.filePath(QStringLiteral("preview.ts"));
    if (!GoProFake::makeTestStream(stream, QSize(320, 240), 25, 1200)) {
        std::printf("the test stream could not be made (is ffmpeg installed?)\n");
        return 1;
    }
    constexpr int kLifetimeMs = 4 * 3600 * 1000;
    QStringList ports;
    std::vector<std::unique_ptr<QObject>> fakes;
    for (int i = 0; i < 2; ++i) {
        auto fake = std::make_unique<GoProFake>(nullptr, kLifetimeMs);
        if (!fake->start())
            return 1;
        const quint16 previewPort = bench::freeUdpPort();
        fake->setPreviewStream(stream, previewPort, kLifetimeMs / 1000);
        ports << QString::number(fake->controlPort()) << QString::number(fake->wakeOnLanPort())
              << QString::number(fake->keepAlivePort()) << QString::number(fake->mediaPort())
              << QString::number(previewPort);
        fakes.push_back(std::move(fake));
    }
    const QString yiStream = media.filePath(QStringLiteral("yi.ts"));
    if (!GoProFake::makeTestStream(yiStream, QSize(1280, 720), 30, 10, true))
        return 1;
    auto rtsp = std::make_unique<LiveStreamSender>(LiveStreamSender::Transport::Rtsp, nullptr, kLifetimeMs);
    if (!rtsp->start(yiStream))
        return 1;
    const QString rtspUrl = rtsp->url();
    fakes.push_back(std::move(rtsp));
    for (auto model : {OscFakeCamera::ThetaS, OscFakeCamera::ThetaV}) {
        auto fake = std::make_unique<OscFakeCamera>(model, nullptr, kLifetimeMs);
        if (!fake->start())
            return 1;
        ports << QString::number(fake->port());
        fakes.push_back(std::move(fake));
    }
    std::printf("ports %s %s\n", qPrintable(ports.join(QLatin1Char(','))), qPrintable(rtspUrl));
    std::fflush(stdout);
    // Ends when the parent goes (its end of the pipe closes).
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        char c;
        if (::read(0, &c, 1) == 0)
            QCoreApplication::quit();
    });
    ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
    poll.start(200);
    return QCoreApplication::exec();
}

std::unique_ptr<AbstractCamera> goPro(int index, const QList<quint16>& ports)
{
    std::unique_ptr<GoProHero4Camera> camera;
    if (index == 0)
        camera = std::make_unique<GoProHero4Camera>(QStringLiteral("Hero 4"), CameraModel::GoPro_Hero_4);
    else
        camera = std::make_unique<GoProHero5Camera>(QStringLiteral("Hero 5"), CameraModel::GoPro_Hero_5);
    const int at = index * 5;
    camera->update_isTemporaryCamera(true);
    camera->update_ip(QStringLiteral("127.0.0.1"));
    camera->update_cameraPort(ports.at(at));
    camera->update_wakeOnLanPort(ports.at(at + 1));
    camera->update_previewKeepAlivePort(ports.at(at + 2));
    camera->getMediaManager()->update_cameraPort(ports.at(at + 3));
    camera->update_previewPort(ports.at(at + 4));
    camera->update_updateInterval(200);
    // The fakes share the machine with the previews: room for a busy one.
    camera->update_defaultTimeout(5000);
    return camera;
}

std::unique_ptr<AbstractCamera> theta(int index, const QList<quint16>& ports)
{
    auto camera = std::make_unique<RicohThetaSCamera>(
        QStringLiteral("Theta"), index == 0 ? CameraModel::RicohThetaS : CameraModel::RicohThetaV);
    camera->update_isTemporaryCamera(true);
    camera->update_ip(QStringLiteral("127.0.0.1"));
    camera->update_port(ports.at(10 + index));
    camera->update_updateInterval(200);
    camera->setRequestTimeout(15000);
    return camera;
}

// Holds the decode thread for a while at each picture: a decoder slower than its stream, as
// on a machine too busy for it.
struct SlowPictures : DecoderProbe
{
    int milliseconds = 0;
    void videoPacketDecoding() override { QThread::msleep(milliseconds); }
};

// How many malloc arenas the process has: each thread that allocates takes one (new ones up to
// a limit of eight per core), and what an arena once held stays mapped to it.
int mallocArenas()
{
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    if (!out)
        return -1;
    malloc_info(0, out);
    std::fclose(out);
    int arenas = 0;
    for (const char* at = text; (at = std::strstr(at, "<heap nr=")); ++at)
        ++arenas;
    std::free(text);
    return arenas;
}

bool allIn(const std::vector<std::unique_ptr<AbstractCamera>>& cameras, AbstractCamera::ConnectionState state)
{
    return std::all_of(cameras.begin(), cameras.end(),
                       [state](const std::unique_ptr<AbstractCamera>& c) { return c->connectionState() == state; });
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    if (argc > 1 && QByteArray(argv[1]) == "serve") {
        QCoreApplication app(argc, argv);
        return serve(home);
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("no display: run it under Xvfb, e.g. xvfb-run -a -s \"-screen 0 1280x800x24\" preview_drops_bench\n");
        return 1;
    }
    QApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("com.velmora"));
    const int drops = argc > 1 ? qMax(11, QByteArray(argv[1]).toInt()) : 40;
    const double betweenSeconds = argc > 2 ? qMax(1.0, QByteArray(argv[2]).toDouble()) : 3.0;
    // Declared before the cameras, so that it outlives their decoders.
    SlowPictures slow;
    slow.milliseconds = argc > 3 ? qMax(0, QByteArray(argv[3]).toInt()) : 0;

    QProcess fakes;
    fakes.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Run under a heap profiler (heaptrack preloads itself), the fakes are left out of it too.
    QProcessEnvironment fakesEnvironment = QProcessEnvironment::systemEnvironment();
    fakesEnvironment.remove(QStringLiteral("LD_PRELOAD"));
    fakes.setProcessEnvironment(fakesEnvironment);
    fakes.start(QCoreApplication::applicationFilePath(), {QStringLiteral("serve")});
    if (!fakes.waitForStarted() || !bench::waitFor([&] { return fakes.canReadLine(); }, 120000)) {
        std::printf("the fake cameras did not start\n");
        return 1;
    }
    const QList<QByteArray> served = fakes.readLine().trimmed().mid(6).split(' ');
    QList<quint16> ports;
    for (const QByteArray& port : served.value(0).split(','))
        ports << quint16(port.toUInt());
    if (ports.size() != 12) {
        std::printf("the fake cameras did not say their ports\n");
        return 1;
    }

    std::vector<std::unique_ptr<AbstractCamera>> cameras;
    cameras.push_back(goPro(0, ports));
    cameras.push_back(goPro(1, ports));
    cameras.push_back(theta(0, ports));
    cameras.push_back(theta(1, ports));
    // Stays connected through the drops: its preview runs for the whole run.
    bench::StreamCamera rtspCamera(QStringLiteral("RTSP"), QString::fromUtf8(served.value(1)), false,
                                   slow.milliseconds > 0 ? &slow : nullptr);
    bench::StreamCamera* const rtsp = &rtspCamera;
    rtsp->connectToCamera();
    for (auto& camera : cameras)
        camera->connectToCamera();
    if (!bench::waitFor([&] { return allIn(cameras, AbstractCamera::CS_Connected); }, kWaitMs)) {
        std::printf("the cameras did not connect\n");
        return 1;
    }
    std::vector<std::unique_ptr<LivePreviewDialog>> windows;
    const CommandCallback ignore = [](AppConstants::CommandResult, const QString&, const QByteArray&) {};
    for (auto& camera : cameras) {
        if (!camera->startLivePreview(ignore, true))
            return 1;
        windows.push_back(std::make_unique<LivePreviewDialog>(camera.get()));
        windows.back()->show();
    }
    if (!rtsp->startLivePreview(ignore, true))
        return 1;
    auto rtspWindow = std::make_unique<LivePreviewDialog>(rtsp);
    rtspWindow->show();

    QElapsedTimer clock;
    clock.start();
    // KX_BENCH_TRIM=1: the heap gives back what it can before each reading, which tells memory
    // the allocator merely keeps (freed, not returned) from memory still in use.
    const bool trim = qEnvironmentVariableIntValue("KX_BENCH_TRIM") == 1;
    const auto report = [&clock, rtsp, trim](const char* when, int drop) {
        if (trim)
            malloc_trim(0);
        const qint64 anon = bench::statusKiB("RssAnon");
        const struct mallinfo2 heap = mallinfo2();
        // In use, and what the heap holds free (kept from the system after use) beside it.
        std::printf("%s %d at %.0f s: anonymous resident %.1f MB, malloc in use %.1f MB, free in the heap %.1f MB, "
                    "mapped %.1f MB, arenas %d, RTSP packets queued %d\n",
                    when, drop, clock.elapsed() / 1000.0, anon / 1024.0, heap.uordblks / 1048576.0,
                    heap.fordblks / 1048576.0, heap.hblkhd / 1048576.0, mallocArenas(), rtsp->queuedPackets());
        std::fflush(stdout);
        return anon;
    };
    for (auto& window : windows) {
        if (!bench::waitFor([&] { return window->videoView()->shownFrameCount() >= 5; }, kWaitMs)) {
            std::printf("%s shows no pictures (%s)\n", qPrintable(window->windowTitle()),
                        qPrintable(window->previewMessage()));
            return 1;
        }
    }
    report("start", 0);

    qint64 afterTenth = 0;
    double tenthAt = 0.0;
    qint64 last = 0;
    for (int drop = 1; drop <= drops; ++drop) {
        // Every window shows new pictures before the connections drop.
        for (auto& window : windows) {
            const quint64 shown = window->videoView()->shownFrameCount();
            if (!bench::waitFor([&] { return window->videoView()->shownFrameCount() >= shown + 5; }, kWaitMs)) {
                std::printf("drop %d: %s shows no new pictures (%s)\n", drop, qPrintable(window->windowTitle()),
                            qPrintable(window->previewMessage()));
                return 1;
            }
        }
        bench::runEventsFor(betweenSeconds);
        for (auto& camera : cameras)
            camera->disconnectFromCamera();
        if (!bench::waitFor([&] { return allIn(cameras, AbstractCamera::CS_Disconnected); }, kWaitMs))
            return 1;
        for (auto& camera : cameras)
            camera->connectToCamera();
        if (!bench::waitFor([&] { return allIn(cameras, AbstractCamera::CS_Connected); }, kWaitMs)) {
            std::printf("drop %d: the cameras did not connect again\n", drop);
            return 1;
        }
        last = report("drop", drop);
        if (drop == 10) {
            afterTenth = last;
            tenthAt = clock.elapsed() / 1000.0;
        }
    }
    const double minutes = (clock.elapsed() / 1000.0 - tenthAt) / 60.0;
    rtspWindow.reset();
    windows.clear();
    cameras.clear();
    fakes.closeWriteChannel();
    fakes.waitForFinished(10000);
    std::printf("ratio: %.3f\n", last > 0 ? double(afterTenth) / double(last) : 0.0);
    std::printf("growth: %.2f MB/min\n", minutes > 0 ? (last - afterTenth) / 1024.0 / minutes : 0.0);
    return 0;
}
