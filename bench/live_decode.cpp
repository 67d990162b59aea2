// Benchmark: decodes the same 1080p H.264 file through the project's live-stream decoder
// (pictures converted to RGB and handed to the frame queue, a consumer taking them as the
// video item does) and through the ffmpeg CLI converting to rgb32, and prints frames per
// second for both, the latency from a packet's hand-over to its picture being ready, and
// last the line "ratio: <project fps / CLI fps>".
//
// Usage: live_decode_bench [file]   (without a file, a ten-second 1080p clip is generated)

#include "live/ffmpegavdecoder.h"
#include "live/ffmpegstreamdecoder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// Runs per contender; the median is reported so one disturbed run does not decide.
constexpr int kRuns = 3;
constexpr int kClipSeconds = 10;
constexpr int kClipFps = 30;

QTextStream out(stdout);

bool runFfmpeg(const QStringList& args, qint64* elapsedMs = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error", "-nostdin"} + args);
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return false;
    if (elapsedMs)
        *elapsedMs = clock.elapsed();
    return true;
}

struct ProjectRun
{
    double seconds = 0;
    quint64 frames = 0;
    FFMPEGAVDecoder::Stats stats;
};

// Decodes the file to its end; `pacingMs` > 0 hands packets over at that rhythm (a live source).
ProjectRun runProject(const QString& file, unsigned long pacingMs)
{
    FFMPEGLiveStreamDecoder decoder;
    decoder.setSourceUrl(file);
    decoder.update_disableAudio(true);
    decoder.update_sleepTime(pacingMs);
    decoder.avDecoder()->setCollectStats(true);

    std::atomic<bool> running{true};
    std::atomic<quint64> consumed{0};
    // The viewer's side: take every picture as it becomes ready and read its pixels' first row.
    std::thread viewer([&] {
        VideoFramePtr current;
        while (running.load()) {
            VideoFramePtr next = decoder.takeFrame(current);
            if (next && next != current) {
                (void)next->image.constScanLine(0)[0];
                consumed.fetch_add(1);
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            current = next;
        }
    });

    QElapsedTimer clock;
    clock.start();
    decoder.startDecoding();
    // The decoder reports the end of the file and its reading thread ends.
    while (!decoder.isFinished() || decoder.isRunning())
        QThread::msleep(1);
    ProjectRun run;
    run.seconds = clock.nsecsElapsed() / 1e9;
    running = false;
    viewer.join();
    run.frames = decoder.deliveredFrameCount();
    run.stats = decoder.avDecoder()->stats();
    return run;
}

template <typename T>
T median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // The decoder's audio output reads the program's settings: keep them out of the user's home.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    QCoreApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("com.velmora"));

    QString file = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QTemporaryDir work;
    if (file.isEmpty()) {
        file = work.filePath(QStringLiteral("bench_1080p.mp4"));
        out << "generating " << kClipSeconds << " s of 1080p H.264 ..." << Qt::endl;
        if (!runFfmpeg({"-f", "lavfi", "-i",
                        QStringLiteral("testsrc2=size=1920x1080:rate=%1:duration=%2").arg(kClipFps).arg(kClipSeconds),
                        "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-y", file})) {
            out << "ffmpeg could not generate the clip" << Qt::endl;
            return 1;
        }
    }

    std::vector<double> cliFps;
    std::vector<double> projectFps;
    quint64 frames = 0;
    for (int i = 0; i < kRuns; ++i) {
        const ProjectRun run = runProject(file, 0);
        frames = run.frames;
        projectFps.push_back(run.frames / run.seconds);
        out << "run " << i + 1 << ": kadrix " << run.frames << " frames in " << run.seconds << " s" << Qt::endl;

        qint64 cliMs = 0;
        if (!runFfmpeg({"-i", file, "-f", "rawvideo", "-pix_fmt", "rgb32", "-y", "/dev/null"}, &cliMs)) {
            out << "the ffmpeg CLI failed" << Qt::endl;
            return 1;
        }
        cliFps.push_back(frames / (cliMs / 1000.0));
        out << "run " << i + 1 << ": ffmpeg CLI " << frames << " frames in " << cliMs / 1000.0 << " s" << Qt::endl;
    }

    // Latency as a live source sees it: packets handed over at the stream's own rhythm.
    const unsigned long interval = 1000 / kClipFps;
    const ProjectRun paced = runProject(file, interval);
    const auto& s = paced.stats;
    const double meanArrival = s.latencySamples ? s.sumArrivalToReadyMs / s.latencySamples : 0;
    const double meanDecode = s.videoFrames ? s.sumDecodeToReadyMs / s.videoFrames : 0;

    const double project = median(projectFps);
    const double cli = median(cliFps);
    out << "frames: " << frames << Qt::endl;
    out << "kadrix fps: " << project << Qt::endl;
    out << "ffmpeg CLI fps: " << cli << Qt::endl;
    out << "frame interval: " << 1000.0 / kClipFps << " ms" << Qt::endl;
    out << "latency packet->frame ready (paced, " << s.latencySamples << " pictures): mean " << meanArrival
        << " ms, max " << s.maxArrivalToReadyMs << " ms" << Qt::endl;
    out << "latency decoded->frame ready: mean " << meanDecode << " ms, max " << s.maxDecodeToReadyMs << " ms"
        << Qt::endl;
    out << "ratio: " << project / cli << Qt::endl;
    return 0;
}
