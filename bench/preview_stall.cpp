// Memory after the program stalls with live previews open: a GoPro Hero 4 (an 848x480 H.264
// transport stream over UDP with sound), a Theta V (1920x960 motion JPEG over HTTP) and the
// virtual camera, each with its preview window open. The program then stops for a while,
// either whole (the fakes' process stops it with SIGSTOP and wakes it with SIGCONT) or only its
// GUI thread (blocked where it stands, as a modal call that hangs would), while the fakes go
// on sending. It prints the anonymous resident memory, what malloc holds and what the previews
// hold (queued and pooled pictures, queued packets, the Theta's buffered bytes) before the
// stall, right after it and while the program settles, then once more after malloc_trim, which
// tells memory the program still holds from memory the allocator merely keeps.
// The fake cameras run in child processes (this program with "serve"), so that only the
// program's memory is counted. Last line: "back: <MB after settling - MB before>" per round.
//
// The stream lasts 240 s: a run of more rounds than 3 of 20 s each needs a longer one.
// Usage (needs a display):
//   xvfb-run -a -s "-screen 0 1280x800x24" preview_stall_bench [process|gui] [stall s] [rounds] [settle s]

#include "benchutil.h"
#include "fakes/gopro/goprofake.h"
#include "oscfakecamera.h"

#include "cameras/gopro/goprohero4camera.h"
#include "cameras/ricoh/ricohthetascamera.h"
#include "cameras/ricoh/ricohthetaslivestreamdecoder.h"
#include "cameras/virtual/virtualcamera.h"
#include "common/weblinks.h"
#include "live/ffmpegavdecoder.h"
#include "live/ffmpegstreamdecoder.h"
#include "live/livepreviewdialog.h"
#include "live/sgvideoview.h"
#include "media/abstractmediamanager.h"

#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <malloc.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kWaitMs = 60000;

// The fakes, each kind in a process of its own (the Theta draws large pictures): prints one
// line of ports, serves until its parent closes its input, and stops its parent for N seconds
// when it reads "stall N" (answering "resumed" afterwards).
int serve(const QTemporaryDir& media, const QByteArray& kind)
{
    constexpr int kLifetimeMs = 4 * 3600 * 1000;
    QStringList ports;
    std::unique_ptr<GoProFake> goPro;
    std::unique_ptr<OscFakeCamera> theta;
    if (kind == "gopro") {
        // Half a minute encoded, played eight times over (copied, which is quick on a busy machine).
        const QString piece = media.filePath(QStringLiteral("piece.ts"));
        const QString stream = media.filePath(QStringLiteral("preview.ts"));
        QProcess loop;
        if (GoProFake::makeTestStream(piece, QSize(848, 480), 30, 30, true)) {
            loop.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-stream_loop",
                                                  "7", "-i", piece, "-map", "0", "-c", "copy", "-f", "mpegts", stream});
            loop.waitForFinished(120000);
        }
        if (loop.exitStatus() != QProcess::NormalExit || loop.exitCode() != 0 || !QFileInfo::exists(stream)) {
            std::printf("the test stream could not be made (is ffmpeg installed?)\n");
            return 1;
        }
        goPro = std::make_unique<GoProFake>(nullptr, kLifetimeMs);
        if (!goPro->start())
            return 1;
        const quint16 previewPort = bench::freeUdpPort();
        goPro->setPreviewStream(stream, previewPort, kLifetimeMs / 1000);
        ports << QString::number(goPro->controlPort()) << QString::number(goPro->wakeOnLanPort())
              << QString::number(goPro->keepAlivePort()) << QString::number(goPro->mediaPort())
              << QString::number(previewPort);
    } else {
        theta = std::make_unique<OscFakeCamera>(OscFakeCamera::ThetaV, nullptr, kLifetimeMs);
        theta->livePreview().size = QSize(1920, 960);
        theta->livePreview().intervalMs = 125;
        if (!theta->start())
            return 1;
        ports << QString::number(theta->port());
    }
    std::printf("ports %s\n", qPrintable(ports.join(QLatin1Char(','))));
    std::fflush(stdout);

    QByteArray input;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        char buffer[256];
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n == 0) {
            QCoreApplication::quit(); // the parent went
            return;
        }
        if (n > 0)
            input.append(buffer, int(n));
        const int end = input.indexOf('\n');
        if (end < 0)
            return;
        const QByteArray line = input.left(end);
        input.remove(0, end + 1);
        if (!line.startsWith("stall "))
            return;
        const int seconds = line.mid(6).toInt();
        ::kill(::getppid(), SIGSTOP);
        // The fakes keep sending meanwhile.
        QTimer::singleShot(seconds * 1000, [] {
            ::kill(::getppid(), SIGCONT);
            std::printf("resumed\n");
            std::fflush(stdout);
        });
    });
    ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
    poll.start(50);
    return QCoreApplication::exec();
}

struct Preview
{
    std::unique_ptr<AbstractCamera> camera;
    std::unique_ptr<LivePreviewDialog> window;
};

std::unique_ptr<AbstractCamera> goPro(const QList<quint16>& ports)
{
    auto camera = std::make_unique<GoProHero4Camera>(QStringLiteral("Hero 4"), CameraModel::GoPro_Hero_4);
    camera->update_isTemporaryCamera(true);
    camera->update_ip(QStringLiteral("127.0.0.1"));
    camera->update_cameraPort(ports.at(0));
    camera->update_wakeOnLanPort(ports.at(1));
    camera->update_previewKeepAlivePort(ports.at(2));
    camera->getMediaManager()->update_cameraPort(ports.at(3));
    camera->update_previewPort(ports.at(4));
    camera->update_updateInterval(500);
    camera->update_defaultTimeout(5000);
    return camera;
}

std::unique_ptr<AbstractCamera> theta(const QList<quint16>& ports)
{
    auto camera = std::make_unique<RicohThetaSCamera>(QStringLiteral("Theta V"), CameraModel::RicohThetaV);
    camera->update_isTemporaryCamera(true);
    camera->update_ip(QStringLiteral("127.0.0.1"));
    camera->update_port(ports.at(5));
    camera->update_updateInterval(500);
    camera->setRequestTimeout(15000);
    return camera;
}

struct Reading
{
    double anonMB = 0;
    double heapMB = 0;
};

Reading read()
{
    const struct mallinfo2 heap = mallinfo2();
    return {bench::statusKiB("RssAnon") / 1024.0, (heap.uordblks + heap.hblkhd) / 1048576.0};
}

void print(const char* when, const std::vector<Preview>& previews)
{
    const Reading now = read();
    std::printf("%-22s anonymous %7.1f MB (smaps %7.1f MB), malloc in use %7.1f MB |", when, now.anonMB,
                bench::procFieldKiB(QStringLiteral("/proc/self/smaps_rollup"), "Anonymous") / 1024.0, now.heapMB);
    for (const Preview& preview : previews) {
        AbstractLiveStreamDecoder* decoder = preview.camera->getLiveStreamDecoder();
        if (!decoder) {
            std::printf(" -");
            continue;
        }
        std::printf(" %s: %d queued %d pooled", qPrintable(preview.camera->name()), decoder->queuedFrameCount(),
                    decoder->pooledFrameCount());
        if (auto* ffmpeg = qobject_cast<FFMPEGLiveStreamDecoder*>(decoder))
            std::printf(" %d packets", ffmpeg->avDecoder()->queuedPacketCount());
        if (auto* mjpeg = qobject_cast<RicohThetaSLiveStreamDecoder*>(decoder))
            std::printf(" %d KiB", mjpeg->bufferedBytes() / 1024);
        std::printf(";");
    }
    std::printf("\n");
    std::fflush(stdout);
}

// The median reading over a few seconds of streaming, which evens out the pictures in flight.
double settledAnonMB(int seconds)
{
    std::vector<double> samples;
    for (int i = 0; i < seconds * 2; ++i) {
        bench::runEventsFor(0.5);
        samples.push_back(read().anonMB);
    }
    return bench::median(samples);
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    bench::useHome(home.path());
    if (argc > 2 && QByteArray(argv[1]) == "serve") {
        QCoreApplication app(argc, argv);
        return serve(home, argv[2]);
    }
    qputenv("KADRIX_WEB_BASE", QUrl::fromLocalFile(QStringLiteral(KX_BENCH_BINARY_DIR)).toString().toUtf8());
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("no display: run it under Xvfb, e.g. xvfb-run -a -s \"-screen 0 1280x800x24\" preview_stall_bench\n");
        return 1;
    }
    QApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("com.velmora"));
    const bool wholeProcess = !(argc > 1 && QByteArray(argv[1]) == "gui");
    const int stallSeconds = argc > 2 ? qMax(1, QByteArray(argv[2]).toInt()) : 20;
    const int rounds = argc > 3 ? qMax(1, QByteArray(argv[3]).toInt()) : 3;
    const int settleSeconds = argc > 4 ? qMax(4, QByteArray(argv[4]).toInt()) : 20;
    if (!QFileInfo::exists(QUrl(WebLinks::demoVideoUrl()).toLocalFile())) {
        std::printf("the demonstration video is missing (build the kx_demo_video target)\n");
        return 1;
    }

    // The GoPro's fake also stops and wakes this program.
    QProcess goProFake;
    QProcess thetaFake;
    QList<quint16> ports;
    for (QProcess* process : {&goProFake, &thetaFake}) {
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("serve"), process == &goProFake ? QStringLiteral("gopro") : QStringLiteral("theta")});
        if (!process->waitForStarted() || !bench::waitFor([&] { return process->canReadLine(); }, 180000)) {
            std::printf("the fake cameras did not start\n");
            return 1;
        }
        for (const QByteArray& port : process->readLine().trimmed().mid(6).split(','))
            ports << quint16(port.toUInt());
    }
    if (ports.size() != 6) {
        std::printf("the fake cameras did not say their ports\n");
        return 1;
    }

    std::vector<Preview> previews;
    previews.push_back({goPro(ports), nullptr});
    previews.push_back({theta(ports), nullptr});
    previews.push_back({std::make_unique<VirtualCamera>(QStringLiteral("Virtual"), CameraModel::VirtualCamera), nullptr});
    for (Preview& preview : previews)
        preview.camera->connectToCamera();
    if (!bench::waitFor(
            [&] {
                return std::all_of(previews.begin(), previews.end(), [](const Preview& p) {
                    return p.camera->connectionState() == AbstractCamera::CS_Connected;
                });
            },
            kWaitMs)) {
        std::printf("the cameras did not connect\n");
        return 1;
    }
    const CommandCallback ignore = [](AppConstants::CommandResult, const QString&, const QByteArray&) {};
    for (Preview& preview : previews) {
        if (!preview.camera->startLivePreview(ignore, true)) {
            std::printf("%s: the preview did not start\n", qPrintable(preview.camera->name()));
            return 1;
        }
        preview.window = std::make_unique<LivePreviewDialog>(preview.camera.get());
        preview.window->show();
    }
    const auto allShowPictures = [&](const char* when) {
        for (Preview& preview : previews) {
            const quint64 shown = preview.window->videoView()->shownFrameCount();
            if (!bench::waitFor([&] { return preview.window->videoView()->shownFrameCount() >= shown + 5; }, kWaitMs)) {
                std::printf("%s: %s shows no new pictures (%s)\n", when, qPrintable(preview.camera->name()),
                            qPrintable(preview.window->previewMessage()));
                return false;
            }
        }
        return true;
    };
    if (!allShowPictures("start"))
        return 1;
    // Warm up: the caches and pools the previews use at all fill once.
    bench::runEventsFor(10);

    std::vector<double> differences;
    for (int round = 1; round <= rounds; ++round) {
        const double before = settledAnonMB(5);
        std::printf("round %d: %s stall of %d s\n", round, wholeProcess ? "whole-process" : "GUI-thread", stallSeconds);
        print("before", previews);
        if (wholeProcess) {
            goProFake.write(QByteArray("stall ") + QByteArray::number(stallSeconds) + '\n');
            if (!bench::waitFor([&] { return goProFake.canReadLine(); }, (stallSeconds + 60) * 1000)) {
                std::printf("the fakes did not wake the program\n");
                return 1;
            }
            goProFake.readLine();
        } else {
            std::this_thread::sleep_for(std::chrono::seconds(stallSeconds));
        }
        bench::runEventsFor(1);
        print("1 s after", previews);
        double after = 0;
        for (int second = 5; second <= settleSeconds; second += 5) {
            bench::runEventsFor(3);
            after = settledAnonMB(2);
            const QByteArray when = QByteArray::number(second) + " s after";
            print(when.constData(), previews);
        }
        if (!allShowPictures("after the stall"))
            return 1;
        std::printf("round %d: before %.1f MB, %d s after %.1f MB, difference %+.1f MB\n", round, before,
                    settleSeconds, after, after - before);
        differences.push_back(after - before);
    }
    malloc_trim(0);
    print("after malloc_trim", previews);

    for (Preview& preview : previews) {
        preview.window.reset();
        preview.camera.reset();
    }
    for (QProcess* process : {&goProFake, &thetaFake}) {
        process->closeWriteChannel();
        process->waitForFinished(10000);
    }
    std::printf("back:");
    for (double difference : differences)
        std::printf(" %+.1f", difference);
    std::printf(" MB\n");
    return 0;
}
