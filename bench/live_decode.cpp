// Benchmark: decodes 1080p30 H.264 through the project's live-stream decoder (pictures
// converted to RGB and handed to the frame queue, a consumer taking them as the video item
// does) and through the ffmpeg CLI doing the same work: slice threads with the same thread
// count, the same conversion to rgb24 with the bilinear scaler, output discarded, frames
// counted by the CLI itself. Both run as whole processes, timed and charged the same way.
//
// Two clips, generated at start: a camera-like one (-tune zerolatency, several slices, no
// B-frames) and one with B-frames. For each: fps of both (median of 5 rounds), CPU seconds
// per frame, and the packet-to-ready latency p50/p99 of a run paced at 30 fps. The last line
// is "ratio: <project fps / matched CLI fps>" on the camera-like clip.
//
// Usage: live_decode_bench [rounds]
// (live_decode_bench --decode <file> <pacing ms> is the project's side, run as a child.)

#include "benchutil.h"
#include "decoderstats.h"

#include "live/ffmpegavdecoder.h"
#include "live/ffmpegstreamdecoder.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr int kDefaultRounds = 5;
constexpr int kClipSeconds = 10;
constexpr int kClipFps = 30;
// The camera-like clip's slices per picture, as a camera's hardware encoder cuts them.
constexpr int kSlices = 8;

QTextStream out(stdout);

QStringList ffmpegArgs(const QStringList& args)
{
    return QStringList{"-hide_banner", "-loglevel", "error", "-nostdin"} + args;
}

bool makeClip(const QString& file, bool cameraLike)
{
    QStringList args{"-f", "lavfi", "-i",
                     QStringLiteral("testsrc2=size=1920x1080:rate=%1:duration=%2").arg(kClipFps).arg(kClipSeconds),
                     "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "60"};
    if (cameraLike)
        args << "-tune" << "zerolatency" << "-bf" << "0" << "-slices" << QString::number(kSlices);
    else
        args << "-bf" << "3";
    args << "-y" << file;
    return bench::runChild("ffmpeg", ffmpegArgs(args)).ok;
}

// The project's side, in a child process: decodes the file to its end and prints
// "frames <n>" and, when paced, "latency <p50> <p99> <samples>".
int decodeInChild(const QString& file, unsigned long pacingMs)
{
    bench::DecoderStatsProbe probe; // outlives the decoder, which reports to it
    FFMPEGLiveStreamDecoder decoder;
    decoder.setSourceUrl(file);
    decoder.update_disableAudio(true);
    decoder.update_sleepTime(pacingMs);
    decoder.avDecoder()->setProbe(&probe);

    std::atomic<bool> running{true};
    // The viewer's side: take every picture that is ready and read its pixels' first row.
    std::thread viewer([&] {
        VideoFramePtr current;
        while (running.load()) {
            for (;;) {
                VideoFramePtr next = decoder.takeFrame(current);
                if (!next || next == current)
                    break;
                (void)next->image.constScanLine(0)[0];
                current = next;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    decoder.startDecoding();
    // The decoder reports the end of the file and its reading thread ends.
    while (!decoder.isFinished() || decoder.isRunning())
        QThread::msleep(1);
    running = false;
    viewer.join();

    out << "frames " << decoder.deliveredFrameCount() << Qt::endl;
    const bench::DecoderStats stats = probe.stats();
    if (pacingMs > 0) {
        const std::vector<double> latencies(stats.arrivalToReadyMs.cbegin(), stats.arrivalToReadyMs.cend());
        out << "latency " << bench::percentile(latencies, 0.5) << ' ' << bench::percentile(latencies, 0.99) << ' '
            << latencies.size() << Qt::endl;
    }
    return 0;
}

// The value after `key` in a child's output ("frames 300" -> 300), or the last "key=value".
QList<QByteArray> fieldsAfter(const QByteArray& output, const QByteArray& key)
{
    QList<QByteArray> found;
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith(key + ' '))
            found = line.mid(key.size() + 1).split(' ');
        else if (line.startsWith(key + '='))
            found = {line.mid(key.size() + 1).trimmed()};
    }
    return found;
}

struct Side
{
    std::vector<double> fps;
    std::vector<double> cpuPerFrame;
    quint64 frames = 0;
};

bool measure(const QString& program, const QStringList& args, const QByteArray& frameKey, Side* side)
{
    const bench::ChildRun run = bench::runChild(program, args);
    const quint64 frames = fieldsAfter(run.output, frameKey).value(0).toULongLong();
    if (!run.ok || frames == 0 || run.wallSeconds <= 0)
        return false;
    side->frames = frames;
    side->fps.push_back(frames / run.wallSeconds);
    side->cpuPerFrame.push_back(run.cpuSeconds / frames);
    return true;
}

struct ClipResult
{
    double projectFps = 0;
    double cliFps = 0;
};

bool benchClip(const QString& self, const QString& name, const QString& file, int rounds, ClipResult* result)
{
    // The CLI decodes like the project: slice threads, as many as the codec picks itself
    // (thread count 0), the same conversion to rgb24 with the bilinear scaler in one thread,
    // no sound, the pictures discarded; -progress makes it print its own frame count.
    const QStringList cliArgs = ffmpegArgs({"-threads", "0", "-thread_type", "slice", "-i", file, "-an",
                                            "-filter_threads", "1", "-vf", "scale=flags=bilinear,format=rgb24",
                                            "-f", "null", "-", "-nostats", "-progress", "pipe:1"});
    Side project;
    Side cli;
    for (int i = 0; i < rounds; ++i) {
        if (!measure(self, {"--decode", file, "0"}, "frames", &project)) {
            out << name << ": the project's decoder failed" << Qt::endl;
            return false;
        }
        if (!measure("ffmpeg", cliArgs, "frame", &cli)) {
            out << name << ": the ffmpeg CLI failed" << Qt::endl;
            return false;
        }
        out << name << " round " << i + 1 << ": kadrix " << project.fps.back() << " fps, CLI " << cli.fps.back()
            << " fps" << Qt::endl;
    }
    // Latency as a live source sees it: packets handed over at the stream's own rhythm.
    const bench::ChildRun paced = bench::runChild(self, {"--decode", file, QString::number(1000 / kClipFps)});
    const QList<QByteArray> latency = fieldsAfter(paced.output, "latency");

    result->projectFps = bench::median(project.fps);
    result->cliFps = bench::median(cli.fps);
    out << name << " frames: kadrix " << project.frames << ", CLI " << cli.frames << Qt::endl;
    out << name << " kadrix fps: " << result->projectFps << Qt::endl;
    out << name << " matched CLI fps: " << result->cliFps << Qt::endl;
    out << name << " kadrix CPU s/frame: " << bench::median(project.cpuPerFrame) << Qt::endl;
    out << name << " matched CLI CPU s/frame: " << bench::median(cli.cpuPerFrame) << Qt::endl;
    if (!paced.ok || latency.size() < 3) {
        out << name << ": the paced run failed" << Qt::endl;
        return false;
    }
    out << name << " packet->ready at 30 fps (" << latency.at(2) << " pictures): p50 " << latency.at(0)
        << " ms, p99 " << latency.at(1) << " ms (frame interval " << 1000.0 / kClipFps << " ms)" << Qt::endl;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // The decoder's audio output reads the program's settings: keep them out of the user's home.
    QTemporaryDir home;
    bench::useHome(home.path());
    QCoreApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("com.velmora"));

    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("--decode"))
        return decodeInChild(args.at(2), args.at(3).toULong());

    const int rounds = args.size() > 1 ? qMax(1, args.at(1).toInt()) : kDefaultRounds;
    QTemporaryDir work;
    const QString cameraClip = work.filePath(QStringLiteral("camera_like.mp4"));
    const QString bframeClip = work.filePath(QStringLiteral("bframes.mp4"));
    out << "generating two " << kClipSeconds << " s 1080p" << kClipFps << " H.264 clips ..." << Qt::endl;
    if (!makeClip(cameraClip, true) || !makeClip(bframeClip, false)) {
        out << "ffmpeg could not generate the clips" << Qt::endl;
        return 1;
    }
    out << "cores: " << QThread::idealThreadCount() << ", rounds: " << rounds << Qt::endl;

    const QString self = QCoreApplication::applicationFilePath();
    ClipResult camera;
    ClipResult bframes;
    if (!benchClip(self, "camera-like", cameraClip, rounds, &camera)
        || !benchClip(self, "B-frames", bframeClip, rounds, &bframes))
        return 1;
    out << "B-frames fps ratio: " << bframes.projectFps / bframes.cliFps << Qt::endl;
    out << "ratio: " << camera.projectFps / camera.cliFps << Qt::endl;
    return 0;
}
