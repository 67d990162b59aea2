// Benchmark: how long the GUI thread is held up while a live preview opens. A GoPro Hero 4
// driver connected to the fake camera opens its preview the way the main window does (the
// camera's start, then the preview window), while a 5 ms timer on the GUI thread records the
// longest gap between its ticks from the click until the first picture is on screen and two
// seconds beyond. The steps the GUI thread runs itself are timed too: the camera's start
// (decoder and sound output made), the window's construction (its scene loaded) and its
// first showing. Meanwhile a second camera's command (the kind whose time-out a held-up GUI
// thread made fire) must come back answered.
//
// Run it on a busy machine to see the worst case, e.g. beside `stress -c 8`. Last line:
// "ratio: <100 ms / longest gap (median of the runs)>": at least 1 means the GUI thread
// never stopped for more than a tenth of a second.
//
// Usage (needs a display): xvfb-run -a -s "-screen 0 1280x800x24" preview_open_bench [runs]

#include "benchutil.h"
#include "fakes/gopro/goprofake.h"

#include "cameras/gopro/goprohero4camera.h"
#include "live/livepreviewdialog.h"
#include "live/sgvideoview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <vector>

namespace {

constexpr int kTickMs = 5;
constexpr double kGoalMs = 100;

// The longest gap between two ticks of a fast GUI-thread timer while it runs.
class GapMeter : public QObject
{
public:
    GapMeter()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longestMs = std::max(m_longestMs, (now - m_lastNs) / 1e6);
            m_lastNs = now;
        });
        m_timer.setTimerType(Qt::PreciseTimer);
    }
    void start()
    {
        m_clock.start();
        m_lastNs = 0;
        m_longestMs = 0;
        m_timer.start(kTickMs);
    }
    // Counts the gap up to now too (a step still running when asked).
    double longestMs() const { return std::max(m_longestMs, (m_clock.nsecsElapsed() - m_lastNs) / 1e6); }
    void stop() { m_timer.stop(); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
    double m_longestMs = 0;
};

template <class Camera>
void aim(Camera& camera, GoProFake& fake, quint16 previewPort)
{
    camera.update_isTemporaryCamera(true);
    camera.update_ip(QStringLiteral("127.0.0.1"));
    camera.update_cameraPort(fake.controlPort());
    camera.update_wakeOnLanPort(fake.wakeOnLanPort());
    camera.update_previewKeepAlivePort(fake.keepAlivePort());
    camera.update_previewPort(previewPort);
    camera.update_updateInterval(200);
}

struct Run {
    bool ok = false;
    double longestGapMs = 0;
    double startMs = 0;  // the camera's startLivePreview
    double windowMs = 0; // the window's construction
    double showMs = 0;   // show() until it returns
    double firstPictureMs = 0;
    bool otherAnswered = false;
    bool otherOk = false;
};

Run runOnce(const QString& stream)
{
    Run run;
    GoProFake fake(nullptr, 60000);
    GoProFake otherFake(nullptr, 60000);
    if (!fake.start() || !otherFake.start())
        return run;
    const quint16 previewPort = bench::freeUdpPort();
    fake.setPreviewStream(stream, previewPort, 20);

    GoProHero4Camera camera(QStringLiteral("Bench GoPro"), CameraModel::GoPro_Hero_4);
    aim(camera, fake, previewPort);
    GoProHero4Camera other(QStringLiteral("Other GoPro"), CameraModel::GoPro_Hero_4);
    aim(other, otherFake, bench::freeUdpPort());
    camera.connectToCamera();
    other.connectToCamera();
    if (!bench::waitFor([&] {
            return camera.connectionState() == AbstractCamera::CS_Connected
                && other.connectionState() == AbstractCamera::CS_Connected;
        }, 20000)) {
        std::printf("the fake cameras did not connect\n");
        return run;
    }

    GapMeter meter;
    meter.start();
    // Let the meter tick once before the click.
    bench::waitFor([] { return false; }, 20);
    // The other camera's command is on its way while the preview opens.
    other.sendRawCommand(QStringLiteral("/gp/gpControl/command/system/locate?p=1"), other.defaultTimeout(),
                         [&run](AppConstants::CommandResult result, const QString&, const QByteArray&) {
                             run.otherAnswered = true;
                             run.otherOk = result == AppConstants::CommandResult_Ok;
                         });
    QElapsedTimer clock;
    clock.start();
    const CommandCallback ignore = [](AppConstants::CommandResult, const QString&, const QByteArray&) {};
    if (!camera.startLivePreview(ignore, true))
        return run;
    run.startMs = clock.nsecsElapsed() / 1e6;
    const qint64 windowStart = clock.nsecsElapsed();
    QPointer<LivePreviewDialog> dialog = new LivePreviewDialog(&camera);
    run.windowMs = (clock.nsecsElapsed() - windowStart) / 1e6;
    const qint64 showStart = clock.nsecsElapsed();
    dialog->show();
    run.showMs = (clock.nsecsElapsed() - showStart) / 1e6;
    const bool shown =
        bench::waitFor([&] { return dialog->videoView() && dialog->videoView()->shownFrameCount() > 0; }, 30000);
    run.firstPictureMs = clock.nsecsElapsed() / 1e6;
    bench::waitFor([] { return false; }, 2000);
    run.longestGapMs = meter.longestMs();
    meter.stop();
    bench::waitFor([&] { return run.otherAnswered; }, 10000);

    dialog->close();
    delete dialog;
    camera.disconnectFromCamera();
    other.disconnectFromCamera();
    run.ok = shown;
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("no display: run it under Xvfb, e.g. xvfb-run -a -s \"-screen 0 1280x800x24\" preview_open_bench\n");
        return 1;
    }
    QApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("com.velmora"));
    const int runs = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 5;

    QTemporaryDir media;
    const QString stream = media.filePath(QStringLiteral("preview.ts"));
    if (!GoProFake::makeTestStream(stream, QSize(1280, 720), 30, 20, true)) {
        std::printf("the test stream could not be made (is ffmpeg installed?)\n");
        return 1;
    }

    std::vector<double> gaps;
    for (int i = 1; i <= runs; ++i) {
        const Run run = runOnce(stream);
        if (!run.ok) {
            std::printf("run %d: no picture was shown\n", i);
            return 1;
        }
        gaps.push_back(run.longestGapMs);
        std::printf("run %d: longest GUI-thread gap %.1f ms; camera start %.1f ms, window %.1f ms, show %.1f ms, "
                    "first picture after %.1f ms; other camera's command %s\n",
                    i, run.longestGapMs, run.startMs, run.windowMs, run.showMs, run.firstPictureMs,
                    run.otherAnswered ? (run.otherOk ? "answered" : "failed") : "unanswered");
    }
    const double median = bench::median(gaps);
    std::printf("longest GUI-thread gap (median): %.1f ms\n", median);
    std::printf("ratio: %.3f\n", median > 0 ? kGoalMs / median : 0.0);
    return 0;
}
