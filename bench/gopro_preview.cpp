// Benchmark: the GoPro live preview end to end on loopback. A fake camera answers the preview
// start request and sends an MPEG transport stream (H.264 with AAC, a key frame every second)
// with the ffmpeg CLI to the preview port, at the stream's own pace; the camera's decoder
// turns it into pictures that a consumer takes as the video item does. The sender process is
// started before the request and waits for the stream (as a camera's encoder runs already),
// so the program's start-up of ffmpeg is not counted.
//
// For 1080p30 and 480p30 it prints, per run and as the median of the runs: the time from the
// start request to the first picture ready, the latency from a packet's arrival at the
// decoder (out of the demultiplexer) to its picture being ready (p50, p99), the pictures the
// live decoder decoded but did not show because a newer one was waiting, the packets the live
// queue dropped, and the preview's CPU share (this process: decoding, conversion, the
// driver; not the sender). The last line is "ratio: <33.3 ms / p99 at 1080p>": at least 1.0
// means every picture is ready within one frame interval of its last packet.
//
// Usage: gopro_preview_bench [seconds per run]   (default 10)

#include "benchutil.h"
#include "decoderstats.h"
#include "fakes/gopro/goprofake.h"

#include "cameras/gopro/goprohero4camera.h"
#include "live/ffmpegavdecoder.h"
#include "live/ffmpegstreamdecoder.h"

#include <QApplication>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

namespace {

constexpr int kRuns = 3;
constexpr int kFps = 30;
constexpr double kFrameIntervalMs = 1000.0 / kFps;
// How often the consumer looks for a picture (the video item repaints every 30 ms; taking
// sooner does not change when a picture is ready).
constexpr int kConsumerIntervalMs = 5;

QTextStream out(stdout);

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(fraction * (values.size() - 1) + 0.5));
    return values[index];
}

double median(const std::vector<double>& values)
{
    return percentile(values, 0.5);
}

// Runs the event loop (sleeping between events) until the condition holds or time is up.
bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    if (condition())
        return true;
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition() || clock.elapsed() > timeoutMs)
            loop.quit();
    });
    poll.start(20);
    loop.exec();
    return condition();
}

struct Run
{
    bool ok = false;
    double firstPictureMs = 0;
    double openedMs = 0; // start request -> stream opened and probed (decoding begins)
    double p50 = 0;
    double p99 = 0;
    double cpuShare = 0; // percent of one core
    quint64 pictures = 0;
    quint64 skipped = 0;
    quint64 dropped = 0;
    double convertMs = 0; // mean time from a picture out of the codec to ready
};

Run runOnce(const QString& stream, int seconds)
{
    Run run;
    // Outlives the camera, whose decoder reports to it until the preview stops.
    bench::DecoderStatsProbe probe;
    GoProFake fake(nullptr, (seconds + 60) * 1000);
    if (!fake.start())
        return run;
    const quint16 previewPort = bench::freeUdpPort();
    fake.setPreviewStream(stream, previewPort, seconds);

    GoProHero4Camera camera(QStringLiteral("Bench GoPro"), CameraModel::GoPro_Hero_4);
    camera.update_isTemporaryCamera(true);
    camera.update_ip(QStringLiteral("127.0.0.1"));
    camera.update_cameraPort(fake.controlPort());
    camera.update_wakeOnLanPort(fake.wakeOnLanPort());
    camera.update_previewKeepAlivePort(fake.keepAlivePort());
    camera.update_previewPort(previewPort);
    camera.update_updateInterval(200);
    camera.connectToCamera();
    if (!waitFor([&] { return camera.connectionState() == AbstractCamera::CS_Connected; }, 10000)) {
        out << "the fake camera did not connect" << Qt::endl;
        return run;
    }

    const qint64 startNs = nowNs();
    const double cpuStart = cpuSeconds();
    if (!camera.startLivePreview(CommandCallback(), true))
        return run;
    auto* decoder = qobject_cast<FFMPEGLiveStreamDecoder*>(camera.getLiveStreamDecoder());
    decoder->avDecoder()->setProbe(&probe);
    std::atomic<qint64> openedNs{0};
    QObject::connect(decoder, &AbstractLiveStreamDecoder::decodingStateChanged, decoder,
                     [&openedNs](AbstractLiveStreamDecoder::DecodingState state) {
                         if (state == AbstractLiveStreamDecoder::DS_Decoding && openedNs.load() == 0)
                             openedNs = nowNs();
                     },
                     Qt::DirectConnection);

    // The viewer's side.
    VideoFramePtr current;
    QTimer consumer;
    QObject::connect(&consumer, &QTimer::timeout, [&] {
        VideoFramePtr next = decoder->takeFrame(current);
        if (next && next != current)
            (void)next->image.constScanLine(0)[0];
        current = next;
    });
    consumer.start(kConsumerIntervalMs);

    // The sender ends after `seconds`; the last pictures follow within a moment.
    waitFor([&] { return fake.streamStarts() > 0; }, 10000);
    waitFor([&] { return !fake.isStreaming(); }, (seconds + 30) * 1000);
    const qint64 endNs = nowNs();
    const double cpuEnd = cpuSeconds();
    consumer.stop();
    current.reset();

    const bench::DecoderStats stats = probe.stats();
    camera.stopLivePreview(CommandCallback());
    camera.disconnectFromCamera();

    run.pictures = stats.videoFrames;
    run.skipped = stats.skippedPictures;
    run.convertMs = stats.videoFrames ? stats.sumDecodeToReadyMs / stats.videoFrames : 0;
    run.dropped = stats.droppedPackets;
    if (stats.firstPictureNs == 0 || stats.arrivalToReadyMs.isEmpty())
        return run;
    run.ok = true;
    run.firstPictureMs = (stats.firstPictureNs - startNs) / 1e6;
    run.openedMs = openedNs.load() ? (openedNs.load() - startNs) / 1e6 : 0;
    const std::vector<double> latencies(stats.arrivalToReadyMs.cbegin(), stats.arrivalToReadyMs.cend());
    run.p50 = percentile(latencies, 0.50);
    run.p99 = percentile(latencies, 0.99);
    run.cpuShare = 100.0 * (cpuEnd - cpuStart) / ((endNs - startNs) / 1e9);
    return run;
}

struct Summary
{
    double firstPictureMs = 0, p50 = 0, p99 = 0, cpuShare = 0;
};

bool measure(const QString& label, const QString& stream, int seconds, Summary* summary)
{
    std::vector<double> first, p50, p99, cpu;
    for (int i = 0; i < kRuns; ++i) {
        const Run run = runOnce(stream, seconds);
        if (!run.ok) {
            out << label << " run " << i + 1 << ": no pictures" << Qt::endl;
            return false;
        }
        out << label << " run " << i + 1 << ": " << run.pictures << " pictures shown, " << run.skipped
            << " skipped, stream opened after " << run.openedMs << " ms, first picture after " << run.firstPictureMs
            << " ms, packet->ready p50 " << run.p50 << " ms, p99 " << run.p99 << " ms, dropped packets "
            << run.dropped << ", conversion mean " << run.convertMs << " ms, CPU " << run.cpuShare << " %" << Qt::endl;
        first.push_back(run.firstPictureMs);
        p50.push_back(run.p50);
        p99.push_back(run.p99);
        cpu.push_back(run.cpuShare);
    }
    summary->firstPictureMs = median(first);
    summary->p50 = median(p50);
    summary->p99 = median(p99);
    summary->cpuShare = median(cpu);
    out << label << " (median of " << kRuns << "): start request -> first picture " << summary->firstPictureMs
        << " ms; packet->ready p50 " << summary->p50 << " ms, p99 " << summary->p99 << " ms; preview CPU "
        << summary->cpuShare << " % of one core" << Qt::endl;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // The decoder's audio output reads the program's settings: keep them out of the user's home.
    QTemporaryDir home;
    bench::useHome(home.path());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "*.debug=false");
    QApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("com.velmora"));
    const int seconds = argc > 1 ? std::max(3, QString::fromLocal8Bit(argv[1]).toInt()) : 10;

    QTemporaryDir work;
    const QString fullHd = work.filePath(QStringLiteral("1080p30.ts"));
    const QString sd = work.filePath(QStringLiteral("480p30.ts"));
    out << "generating " << seconds << " s streams (1080p30 and 480p30, a key frame every second) ..." << Qt::endl;
    if (!GoProFake::makeTestStream(fullHd, QSize(1920, 1080), kFps, seconds, true)
        || !GoProFake::makeTestStream(sd, QSize(854, 480), kFps, seconds, true)) {
        out << "ffmpeg could not generate the streams" << Qt::endl;
        return 1;
    }

    Summary full, small;
    if (!measure(QStringLiteral("1080p30"), fullHd, seconds, &full) || !measure(QStringLiteral("480p30"), sd, seconds, &small))
        return 1;
    out << "frame interval: " << kFrameIntervalMs << " ms" << Qt::endl;
    out << "goals: ratio >= 1.0; first picture within 1500 ms" << Qt::endl;
    out << "ratio: " << kFrameIntervalMs / full.p99 << Qt::endl;
    return 0;
}
