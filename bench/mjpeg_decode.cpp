// Benchmark: a 1920x960 motion-JPEG stream (pictures made by the ffmpeg CLI) fed at full speed
// through the Theta's live decoder (bytes handed over as a network reply would, while the
// decoder keeps up; a viewer thread takes the frames as the video item does), and the ffmpeg
// CLI doing the same work on the same bytes: "-f mjpeg" input, the decoder's output pixel
// format (QImage::Format_RGB32 is ffmpeg's rgb32) and its one decoding thread, output
// discarded, frames counted by the CLI itself. Both are timed by wall clock from start to the
// last picture; median of 5 rounds; the last line is "ratio: <project / CLI pictures per second>".
//
// Usage: mjpeg_decode_bench [file.mjpeg]   (without a file, 10 s at 30 fps are generated)

#include "cameras/ricoh/ricohthetaslivestreamdecoder.h"
#include "chunkreply.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

constexpr int kRounds = 5;
constexpr int kClipSeconds = 10;
constexpr int kClipFps = 30;
// Bytes handed over at a time, and the most that may wait in the decoder's buffer before
// more is handed over (a network reply that the decoder keeps up with).
constexpr int kChunkBytes = 64 * 1024;
constexpr int kFeedWindowBytes = 1024 * 1024;

QTextStream out(stdout);

const QStringList kQuiet{"-hide_banner", "-nostdin", "-loglevel", "error"};

bool runFfmpeg(const QStringList& args, QByteArray* output = nullptr, qint64* elapsedNs = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral("ffmpeg"), kQuiet + args);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        out << process.readAllStandardError() << Qt::endl;
        return false;
    }
    if (elapsedNs)
        *elapsedNs = clock.nsecsElapsed();
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

struct Run {
    double seconds = 0;
    quint64 frames = 0;
};

Run runProject(const QByteArray& stream)
{
    RicohThetaSLiveStreamDecoder decoder;
    auto* reply = new ChunkReply;

    std::atomic<bool> viewing{true};
    std::thread viewer([&] {
        VideoFramePtr current;
        while (viewing.load()) {
            const VideoFramePtr next = decoder.takeFrame(current);
            if (next && next != current)
                (void)next->image.constScanLine(0)[0];
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            current = next;
        }
    });

    QElapsedTimer clock;
    clock.start();
    decoder.setReply(reply);
    for (int offset = 0; offset < stream.size();) {
        if (decoder.bufferedBytes() >= kFeedWindowBytes) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            continue;
        }
        reply->push(stream.mid(offset, kChunkBytes));
        offset += kChunkBytes;
    }
    // The last picture is queued once the buffer has nothing complete left and no decoding runs.
    quint64 last = decoder.deliveredFrameCount() + decoder.droppedPictureCount();
    QElapsedTimer idle;
    idle.start();
    qint64 endNs = clock.nsecsElapsed();
    while (idle.elapsed() < 500) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        const quint64 now = decoder.deliveredFrameCount() + decoder.droppedPictureCount();
        if (now != last) {
            last = now;
            endNs = clock.nsecsElapsed();
            idle.restart();
        }
    }
    viewing = false;
    viewer.join();

    Run run;
    run.seconds = endNs / 1e9;
    run.frames = decoder.deliveredFrameCount();
    if (decoder.droppedPictureCount() > 0)
        out << "warning: " << decoder.droppedPictureCount() << " pictures dropped" << Qt::endl;
    decoder.stopDecoding();
    return run;
}

bool runCli(const QString& file, Run* run)
{
    QByteArray progress;
    qint64 ns = 0;
    if (!runFfmpeg({"-threads", "1", "-f", "mjpeg", "-i", file, "-filter_threads", "1", "-pix_fmt", "rgb32", "-f",
                    "null", "-", "-progress", "pipe:1", "-nostats"},
                   &progress, &ns))
        return false;
    run->seconds = ns / 1e9;
    run->frames = 0;
    for (const QByteArray& line : progress.split('\n')) {
        if (line.startsWith("frame="))
            run->frames = line.mid(6).trimmed().toULongLong();
    }
    return run->frames > 0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir work;
    QString file = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (file.isEmpty()) {
        file = work.filePath(QStringLiteral("preview_1920x960.mjpeg"));
        out << "generating " << kClipSeconds << " s of 1920x960 motion JPEG at " << kClipFps << " fps ..." << Qt::endl;
        if (!runFfmpeg({"-f", "lavfi", "-i",
                        QStringLiteral("testsrc2=size=1920x960:rate=%1:duration=%2").arg(kClipFps).arg(kClipSeconds),
                        "-c:v", "mjpeg", "-q:v", "4", "-pix_fmt", "yuvj420p", "-f", "mjpeg", "-y", file})) {
            out << "ffmpeg could not generate the stream" << Qt::endl;
            return 1;
        }
    }
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly)) {
        out << "cannot read " << file << Qt::endl;
        return 1;
    }
    const QByteArray stream = input.readAll();
    out << "stream: " << stream.size() / 1024 << " KiB" << Qt::endl;

    std::vector<double> project;
    std::vector<double> cli;
    for (int round = 1; round <= kRounds; ++round) {
        const Run mine = runProject(stream);
        // The decoder released its reply for later; nothing else runs an event loop here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Run theirs;
        if (!runCli(file, &theirs)) {
            out << "the ffmpeg CLI failed" << Qt::endl;
            return 1;
        }
        if (mine.frames != theirs.frames)
            out << "warning: kadrix decoded " << mine.frames << " pictures, the CLI " << theirs.frames << Qt::endl;
        project.push_back(mine.frames / mine.seconds);
        cli.push_back(theirs.frames / theirs.seconds);
        out << "round " << round << ": kadrix " << mine.frames << " pictures in " << mine.seconds << " s ("
            << project.back() << "/s), ffmpeg CLI " << theirs.frames << " in " << theirs.seconds << " s ("
            << cli.back() << "/s)" << Qt::endl;
    }
    const double projectRate = median(project);
    const double cliRate = median(cli);
    out << "kadrix pictures/s (median): " << projectRate << Qt::endl;
    out << "ffmpeg CLI pictures/s (median): " << cliRate << Qt::endl;
    out << "ratio: " << projectRate / cliRate << Qt::endl;
    return 0;
}
