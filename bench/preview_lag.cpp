// How far behind live four previews show their pictures on a machine too busy for them: a
// GoPro-like stream (848x480, 30 fps, 3 Mbit/s, with sound, an MPEG transport stream over UDP,
// marked live as the GoPro marks it), a Yi-like one (1280x720, 30 fps, 6 Mbit/s, RTP over
// RTSP, opened as the Yi opens it), a Theta S (640x320 motion JPEG, 10 a second) and a Theta
// V (1920x960, 8 a second), each in its preview window. The fake cameras run in a child
// process that is moved off the program's cores: they stand for cameras, which a busy PC does
// not slow down.
//
// Ten times a second it reads, for each window, how far the picture on screen is behind the
// newest one its camera has sent: for the FFmpeg streams the picture's time stamp against the
// sender's stream clock (the child reports it with the steady clock, which both processes
// share); for the Thetas the time since the picture on screen was handed to the connection
// (the fake writes that moment of the steady clock into each picture's JPEG comment). Counting
// pictures sent against pictures decoded would not do: pictures the fake never sent (its
// connection full, its process held up), a restarted preview's new decoder and trimmed bytes
// would all read as a lag that never ends. Readings are taken on the GUI thread: a reading
// that comes late (the thread was held up) counts for the time since the one before, in the
// time-weighted share.
//
// Usage (needs a display), best pinned beside a CPU hog on the same cores:
//   taskset -c 0,1 stress -c 2 & taskset -c 0,1 xvfb-run -a -s "-screen 0 1280x800x24" preview_lag_bench [seconds]
// Prints per preview: readings, median, 90th and 99th percentile and largest lag, the share of
// readings (and of time) more than 2 s behind, and how much of the lag came after decoding
// (the picture queue and the view); the program's CPU use; last a line
// "ratio: <share of readings within 2 s of live, worst preview>" (at least 0.99 is the aim).

#include "benchutil.h"
#include "streamcamera.h"
#include "fakes/livestream/livestreamsender.h"
#include "oscfakecamera.h"

#include "cameras/ricoh/ricohthetascamera.h"
#include "live/livepreviewdialog.h"
#include "live/sgvideoview.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sched.h>
#include <vector>

namespace {

constexpr int kWaitMs = 60000;
constexpr int kReadingMs = 100;
constexpr int kReportMs = 100;
constexpr double kBoundSeconds = 2.0;
constexpr double kWarmUpSeconds = 10.0;
// The Thetas' preview pictures and their intervals, as the cameras send them.
const QSize kThetaSPicture(640, 320);
constexpr int kThetaSIntervalMs = 100;
const QSize kThetaVPicture(1920, 960);
constexpr int kThetaVIntervalMs = 125;

qint64 steadyMs()
{
    return AbstractLiveStreamDecoder::steadyClockMs();
}

// The child runs on every core the machine has, not only on the ones its parent was pinned to.
void leaveThePinning()
{
    cpu_set_t all;
    CPU_ZERO(&all);
    const long cores = sysconf(_SC_NPROCESSORS_CONF);
    for (long core = 0; core < cores && core < CPU_SETSIZE; ++core)
        CPU_SET(int(core), &all);
    sched_setaffinity(0, sizeof all, &all);
}

// A camera's stream as a real capture weighs on its decoder: grainy pictures at the bit rate
// a camera sends (a plain test pattern costs a fraction of that to decode), 30 pictures a
// second, a key frame every second, no B-frames, with sound.
bool makeCameraStream(const QString& path, const QSize& size, int megabitsPerSecond)
{
    const QString seconds = QStringLiteral("20");
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                  QStringLiteral("testsrc2=size=%1x%2:rate=30:duration=%3,noise=alls=12:allf=t")
                      .arg(size.width())
                      .arg(size.height())
                      .arg(seconds),
                  "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + seconds, "-map", "0:v", "-map",
                  "1:a", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-bf", "0", "-g", "30",
                  "-keyint_min", "30", "-sc_threshold", "0", "-b:v", QStringLiteral("%1M").arg(megabitsPerSecond),
                  "-maxrate", QStringLiteral("%1M").arg(megabitsPerSecond), "-bufsize",
                  QStringLiteral("%1M").arg(megabitsPerSecond), "-c:a", "aac", "-pes_payload_size", "0", "-f", "mpegts",
                  path});
    return ffmpeg.waitForFinished(300000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

// The fakes: prints "serving <rtsp url> <Theta S port> <Theta V port>", then every
// kReportMs "clock <steady ms> <UDP newest s> <RTSP newest s>",
// until its parent closes its input.
int serve(const QTemporaryDir& media, quint16 udpPort)
{
    leaveThePinning();
    const QString goProStream = media.filePath(QStringLiteral("gopro.ts"));
    const QString yiStream = media.filePath(QStringLiteral("yi.ts"));
    if (!makeCameraStream(goProStream, QSize(848, 480), 3) || !makeCameraStream(yiStream, QSize(1280, 720), 6)) {
        std::printf("the test streams could not be made (is ffmpeg installed?)\n");
        return 1;
    }
    constexpr int kLifetimeMs = 4 * 3600 * 1000;
    LiveStreamSender udp(LiveStreamSender::Transport::Udp, nullptr, kLifetimeMs);
    LiveStreamSender rtsp(LiveStreamSender::Transport::Rtsp, nullptr, kLifetimeMs);
    OscFakeCamera thetaS(OscFakeCamera::ThetaS, nullptr, kLifetimeMs);
    OscFakeCamera thetaV(OscFakeCamera::ThetaV, nullptr, kLifetimeMs);
    thetaS.livePreview().size = kThetaSPicture;
    thetaS.livePreview().intervalMs = kThetaSIntervalMs;
    thetaS.livePreview().stampSentTime = true;
    thetaV.livePreview().size = kThetaVPicture;
    thetaV.livePreview().intervalMs = kThetaVIntervalMs;
    thetaV.livePreview().stampSentTime = true;
    if (!udp.start(goProStream, udpPort) || !rtsp.start(yiStream) || !thetaS.start() || !thetaV.start())
        return 1;
    std::printf("serving %s %d %d\n", qPrintable(rtsp.url()), thetaS.port(), thetaV.port());
    std::fflush(stdout);
    QTimer report;
    QObject::connect(&report, &QTimer::timeout, [&] {
        std::printf("clock %lld %.4f %.4f\n", steadyMs(), udp.newestPictureSeconds(), rtsp.newestPictureSeconds());
        std::fflush(stdout);
        char c;
        if (::read(0, &c, 1) == 0)
            QCoreApplication::quit();
    });
    ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
    report.start(kReportMs);
    return QCoreApplication::exec();
}

std::unique_ptr<AbstractCamera> theta(CameraModel::ModelId model, quint16 port)
{
    auto camera = std::make_unique<RicohThetaSCamera>(QStringLiteral("Theta"), model);
    camera->update_isTemporaryCamera(true);
    camera->update_ip(QStringLiteral("127.0.0.1"));
    camera->update_port(port);
    camera->update_updateInterval(200);
    camera->setRequestTimeout(15000);
    return camera;
}

// Where a stream's live picture is: the newest stream time sent at a moment of the steady
// clock (its largest offset seen, as reports may come late but never early).
struct LiveClock
{
    double offsetSeconds = -1e300; // stream time - steady seconds

    void streamReport(qint64 atMs, double newestSeconds)
    {
        if (newestSeconds >= 0.0)
            offsetSeconds = std::max(offsetSeconds, newestSeconds - atMs / 1000.0);
    }
};

struct Preview
{
    QString name;
    AbstractCamera* camera = nullptr;
    bool stamped = false; // a Theta: its pictures carry their sending time
    LiveClock live;
    std::unique_ptr<LivePreviewDialog> window;
    std::vector<double> lags;
    std::vector<double> decodedAges; // of the picture on screen: since it left the decoder
    double timeOver = 0.0;
    double timeWatched = 0.0;
    qint64 lastReadingMs = 0;

    // How far the picture on screen is behind live now, and how much of that since it left
    // the decoder; false without a picture or a clock.
    bool lag(qint64 now, double* seconds, double* sinceDecoded) const
    {
        const VideoFramePtr frame = window->videoView()->currentFrame();
        if (!frame)
            return false;
        *sinceDecoded = (now - frame->queuedAtMs) / 1000.0;
        if (!stamped) {
            if (live.offsetSeconds < -1e299)
                return false;
            *seconds = now / 1000.0 + live.offsetSeconds - frame->pts;
            return true;
        }
        bool ok = false;
        const qint64 sentMs = frame->image.text(QStringLiteral("kx-sent")).toLongLong(&ok);
        if (!ok)
            return false;
        *seconds = (now - sentMs) / 1000.0;
        return true;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    bench::useHome(home.path());
    if (argc > 2 && QByteArray(argv[1]) == "serve") {
        QCoreApplication app(argc, argv);
        return serve(home, quint16(QByteArray(argv[2]).toUInt()));
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("no display: run it under Xvfb, e.g. xvfb-run -a -s \"-screen 0 1280x800x24\" preview_lag_bench\n");
        return 1;
    }
    QApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("com.velmora"));
    const double seconds = argc > 1 ? qMax(10.0, QByteArray(argv[1]).toDouble()) : 180.0;

    const quint16 udpPort = bench::freeUdpPort();
    QProcess fakes;
    fakes.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    fakes.start(QCoreApplication::applicationFilePath(), {QStringLiteral("serve"), QString::number(udpPort)});
    if (!fakes.waitForStarted() || !bench::waitFor([&] { return fakes.canReadLine(); }, 120000)) {
        std::printf("the fake cameras did not start\n");
        return 1;
    }
    const QList<QByteArray> served = fakes.readLine().trimmed().split(' ');
    if (served.size() != 4 || served.at(0) != "serving") {
        std::printf("the fake cameras did not say where they are\n");
        return 1;
    }

    bench::StreamCamera goPro(QStringLiteral("GoPro"), QStringLiteral("udp://127.0.0.1:%1?fifo_size=10000").arg(udpPort), true);
    bench::StreamCamera yi(QStringLiteral("Yi"), QString::fromUtf8(served.at(1)), false);
    const std::unique_ptr<AbstractCamera> thetaS = theta(CameraModel::RicohThetaS, quint16(served.at(2).toUInt()));
    const std::unique_ptr<AbstractCamera> thetaV = theta(CameraModel::RicohThetaV, quint16(served.at(3).toUInt()));
    std::vector<Preview> previews(4);
    previews[0].name = QStringLiteral("GoPro (UDP 848x480)");
    previews[0].camera = &goPro;
    previews[1].name = QStringLiteral("Yi (RTSP 1280x720)");
    previews[1].camera = &yi;
    previews[2].name = QStringLiteral("Theta S (MJPEG 640x320)");
    previews[2].camera = thetaS.get();
    previews[2].stamped = true;
    previews[3].name = QStringLiteral("Theta V (MJPEG 1920x960)");
    previews[3].camera = thetaV.get();
    previews[3].stamped = true;

    QObject::connect(&fakes, &QProcess::readyReadStandardOutput, [&] {
        while (fakes.canReadLine()) {
            const QList<QByteArray> report = fakes.readLine().trimmed().split(' ');
            if (report.size() != 4 || report.at(0) != "clock")
                continue;
            const qint64 at = report.at(1).toLongLong();
            previews[0].live.streamReport(at, report.at(2).toDouble());
            previews[1].live.streamReport(at, report.at(3).toDouble());
        }
    });

    for (Preview& preview : previews)
        preview.camera->connectToCamera();
    if (!bench::waitFor([&] {
            return std::all_of(previews.begin(), previews.end(), [](const Preview& p) {
                return p.camera->connectionState() == AbstractCamera::CS_Connected;
            });
        }, kWaitMs)) {
        std::printf("the cameras did not connect\n");
        return 1;
    }
    const CommandCallback ignore = [](AppConstants::CommandResult, const QString&, const QByteArray&) {};
    for (Preview& preview : previews) {
        if (!preview.camera->startLivePreview(ignore, true))
            return 1;
        preview.window = std::make_unique<LivePreviewDialog>(preview.camera);
        preview.window->setWindowTitle(preview.name);
        preview.window->show();
    }
    for (Preview& preview : previews) {
        if (!bench::waitFor([&] { return preview.window->videoView()->shownFrameCount() >= 5; }, kWaitMs)) {
            std::printf("%s shows no pictures (%s)\n", qPrintable(preview.name), qPrintable(preview.window->previewMessage()));
            return 1;
        }
    }
    bench::runEventsFor(kWarmUpSeconds);

    QTimer readings;
    readings.setTimerType(Qt::PreciseTimer);
    const qint64 startMs = steadyMs();
    for (Preview& preview : previews)
        preview.lastReadingMs = startMs;
    QObject::connect(&readings, &QTimer::timeout, [&] {
        const qint64 now = steadyMs();
        for (Preview& preview : previews) {
            double lag = 0.0;
            double sinceDecoded = 0.0;
            if (!preview.lag(now, &lag, &sinceDecoded))
                continue;
            const double since = (now - preview.lastReadingMs) / 1000.0;
            preview.lastReadingMs = now;
            preview.lags.push_back(lag);
            preview.decodedAges.push_back(sinceDecoded);
            preview.timeWatched += since;
            if (lag > kBoundSeconds)
                preview.timeOver += since;
        }
    });
    const double cpuBefore = bench::ownCpuSeconds();
    readings.start(kReadingMs);
    bench::runEventsFor(seconds);
    readings.stop();
    const double cpuShare = (bench::ownCpuSeconds() - cpuBefore) / ((steadyMs() - startMs) / 1000.0);

    std::printf("preview_lag: four previews for %.0f s, the program at %.0f %% of a core\n", seconds, cpuShare * 100.0);
    double worstShareWithin = 1.0;
    for (const Preview& preview : previews) {
        const auto over = std::count_if(preview.lags.begin(), preview.lags.end(), [](double lag) { return lag > kBoundSeconds; });
        const double shareOver = preview.lags.empty() ? 1.0 : double(over) / double(preview.lags.size());
        worstShareWithin = std::min(worstShareWithin, 1.0 - shareOver);
        std::printf("%-26s readings %5zu  median %.2f s  p90 %.2f s  p99 %.2f s  max %.2f s  over 2 s: %.2f %% of readings, "
                    "%.2f %% of the time; after decoding: median %.2f s, p90 %.2f s\n",
                    qPrintable(preview.name), preview.lags.size(), bench::median(preview.lags),
                    bench::percentile(preview.lags, 0.9), bench::percentile(preview.lags, 0.99),
                    preview.lags.empty() ? 0.0 : *std::max_element(preview.lags.begin(), preview.lags.end()),
                    shareOver * 100.0, preview.timeWatched > 0 ? preview.timeOver / preview.timeWatched * 100.0 : 0.0,
                    bench::median(preview.decodedAges), bench::percentile(preview.decodedAges, 0.9));
    }
    for (Preview& preview : previews)
        preview.window.reset();
    fakes.closeWriteChannel();
    fakes.waitForFinished(10000);
    std::printf("ratio: %.4f\n", worstShareWithin);
    return 0;
}
