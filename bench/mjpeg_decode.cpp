// Benchmark: a 1920x960 motion-JPEG stream (pictures made by the ffmpeg CLI) through the Theta's
// live decoder (bytes handed over as a network reply would; a viewer thread takes the frames as
// the video item does), and the ffmpeg CLI doing the same work on the same bytes: "-f mjpeg"
// input, the decoder's output pixel format (QImage::Format_RGB32 is ffmpeg's rgb32) and its one
// decoding thread, output discarded, frames counted by the CLI itself.
//
// The decoder runs twice a round. Paced: each picture is handed over once the decoder has done
// with the one before the last handed over, so that one always waits and never more: nothing
// is skipped, and its pictures per second (wall clock, from the first byte to the last picture)
// and its thread's CPU time per picture are the decoder's own cost. Full speed: the stream is
// handed over as fast as the decoder's buffer takes it, faster than it decodes, and the line
// tells how many pictures it showed and how many it skipped to stay at the newest. Median of 5
// rounds; the last line is "ratio: <paced decoder / CLI pictures per second>".
//
// Usage: mjpeg_decode_bench [file.mjpeg]   (without a file, 10 s at 30 fps are generated)

#include "benchutil.h"
#include "cameras/ricoh/ricohthetaslivestreamdecoder.h"
#include "chunkreply.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <atomic>
#include <chrono>
#include <ctime>
#include <pthread.h>
#include <thread>
#include <vector>

namespace {

constexpr int kRounds = 5;
constexpr int kClipSeconds = 10;
constexpr int kClipFps = 30;
// Bytes handed over at a time, and at full speed the most that may wait in the decoder's
// buffer before more is handed over (below its trim, so no picture is lost there).
constexpr int kChunkBytes = 64 * 1024;
constexpr int kFeedWindowBytes = 1024 * 1024;
// A run that makes no progress for this long is given up.
constexpr int kStuckMs = 30000;

QTextStream out(stdout);

const QStringList kQuiet{"-hide_banner", "-nostdin", "-loglevel", "error"};

// The pictures of a motion-JPEG stream, cut as the decoder cuts them (start of image through
// the next end of image).
std::vector<QByteArray> splitPictures(const QByteArray& stream)
{
    std::vector<QByteArray> pictures;
    int from = 0;
    for (;;) {
        const int start = stream.indexOf(QByteArray("\xff\xd8", 2), from);
        const int end = start < 0 ? -1 : stream.indexOf(QByteArray("\xff\xd9", 2), start + 2);
        if (end < 0)
            break;
        pictures.push_back(stream.mid(start, end + 2 - start));
        from = end + 2;
    }
    return pictures;
}

struct Run {
    double seconds = 0;
    quint64 shown = 0;
    quint64 skipped = 0;
    double cpuSeconds = 0; // the decoder thread's
};

double threadCpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// paced: each picture handed over once the decoder has done with all but the last one handed
// over; otherwise the bytes as fast as the buffer takes them.
Run runProject(const std::vector<QByteArray>& pictures, bool paced)
{
    RicohThetaSLiveStreamDecoder decoder;
    auto* reply = new ChunkReply;
    // The decoder thread's CPU clock, taken on the thread itself before its first picture.
    std::atomic<bool> haveClock{false};
    clockid_t decoderClock{};
    decoder.setDecodeHook([&] {
        if (!haveClock.load()) {
            pthread_getcpuclockid(pthread_self(), &decoderClock);
            haveClock = true;
        }
    });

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
    const auto done = [&] { return decoder.deliveredFrameCount() + decoder.droppedPictureCount(); };
    // Waits until `ready` holds or nothing has moved for kStuckMs; false then.
    const auto waitFor = [&](const std::function<bool()>& ready) {
        QElapsedTimer still;
        still.start();
        quint64 last = done();
        while (!ready()) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            if (done() != last) {
                last = done();
                still.restart();
            } else if (still.elapsed() > kStuckMs) {
                return false;
            }
        }
        return true;
    };

    QElapsedTimer clock;
    clock.start();
    decoder.setReply(reply);
    bool stuck = false;
    for (size_t n = 0; n < pictures.size() && !stuck; ++n) {
        if (paced)
            stuck = !waitFor([&] { return done() + 1 >= n; });
        const QByteArray& picture = pictures[n];
        for (int offset = 0; offset < picture.size() && !stuck; offset += kChunkBytes) {
            if (!paced)
                stuck = !waitFor([&] { return decoder.bufferedBytes() < kFeedWindowBytes; });
            reply->push(picture.mid(offset, kChunkBytes));
        }
    }
    stuck = stuck || !waitFor([&] { return done() >= pictures.size(); });
    Run run;
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.cpuSeconds = haveClock.load() ? threadCpuSeconds(decoderClock) : 0.0;
    viewing = false;
    viewer.join();
    run.shown = decoder.deliveredFrameCount();
    run.skipped = decoder.droppedPictureCount();
    if (stuck)
        out << "warning: the decoder stopped after " << done() << " of " << pictures.size() << " pictures" << Qt::endl;
    if (paced && run.skipped > 0)
        out << "warning: " << run.skipped << " pictures dropped at the paced feed" << Qt::endl;
    decoder.stopDecoding();
    return run;
}

bool runCli(const QString& file, Run* run)
{
    const bench::ChildRun cli =
        bench::runChild(QStringLiteral("ffmpeg"), kQuiet + QStringList{"-threads", "1", "-f", "mjpeg", "-i", file,
                                                                        "-filter_threads", "1", "-pix_fmt", "rgb32",
                                                                        "-f", "null", "-", "-progress", "pipe:1",
                                                                        "-nostats"});
    if (!cli.ok)
        return false;
    run->seconds = cli.wallSeconds;
    run->cpuSeconds = cli.cpuSeconds;
    run->shown = 0;
    for (const QByteArray& line : cli.output.split('\n')) {
        if (line.startsWith("frame="))
            run->shown = line.mid(6).trimmed().toULongLong();
    }
    return run->shown > 0;
}

double perSecond(const Run& run)
{
    return run.seconds > 0 ? run.shown / run.seconds : 0.0;
}

double cpuMsPerPicture(const Run& run)
{
    return run.shown > 0 ? 1000.0 * run.cpuSeconds / run.shown : 0.0;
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
        const bench::ChildRun made = bench::runChild(
            QStringLiteral("ffmpeg"),
            kQuiet + QStringList{"-f", "lavfi", "-i",
                                 QStringLiteral("testsrc2=size=1920x960:rate=%1:duration=%2").arg(kClipFps).arg(kClipSeconds),
                                 "-c:v", "mjpeg", "-q:v", "4", "-pix_fmt", "yuvj420p", "-f", "mjpeg", "-y", file});
        if (!made.ok) {
            out << "ffmpeg could not generate the stream" << Qt::endl;
            return 1;
        }
    }
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly)) {
        out << "cannot read " << file << Qt::endl;
        return 1;
    }
    const std::vector<QByteArray> pictures = splitPictures(input.readAll());
    if (pictures.empty()) {
        out << file << " holds no JPEG picture" << Qt::endl;
        return 1;
    }
    out << "stream: " << pictures.size() << " pictures, " << input.size() / 1024 << " KiB" << Qt::endl;

    std::vector<double> pacedRate, pacedCpu, shown, skipped, cliRate, cliCpu;
    for (int round = 1; round <= kRounds; ++round) {
        const Run paced = runProject(pictures, true);
        const Run full = runProject(pictures, false);
        // The decoders released their replies for later; nothing else runs an event loop here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Run cli;
        if (!runCli(file, &cli)) {
            out << "the ffmpeg CLI failed" << Qt::endl;
            return 1;
        }
        if (paced.shown != cli.shown)
            out << "warning: kadrix decoded " << paced.shown << " pictures, the CLI " << cli.shown << Qt::endl;
        pacedRate.push_back(perSecond(paced));
        pacedCpu.push_back(cpuMsPerPicture(paced));
        shown.push_back(double(full.shown));
        skipped.push_back(double(full.skipped));
        cliRate.push_back(perSecond(cli));
        cliCpu.push_back(cpuMsPerPicture(cli));
        out << "round " << round << ": kadrix paced " << paced.shown << " pictures in " << paced.seconds << " s ("
            << pacedRate.back() << "/s, " << pacedCpu.back() << " ms CPU each); full speed " << full.shown
            << " shown, " << full.skipped << " skipped in " << full.seconds << " s; ffmpeg CLI " << cli.shown
            << " in " << cli.seconds << " s (" << cliRate.back() << "/s, " << cliCpu.back() << " ms CPU each)"
            << Qt::endl;
    }
    const double projectRate = bench::median(pacedRate);
    const double cliMedian = bench::median(cliRate);
    out << "kadrix decoder pictures/s, fed as fast as it decodes (median): " << projectRate << Qt::endl;
    out << "kadrix decoder thread CPU ms per picture (median): " << bench::median(pacedCpu) << Qt::endl;
    out << "kadrix fed faster than it decodes (median): " << bench::median(shown) << " shown, "
        << bench::median(skipped) << " skipped of " << pictures.size() << Qt::endl;
    out << "ffmpeg CLI pictures/s (median): " << cliMedian << Qt::endl;
    out << "ffmpeg CLI CPU ms per picture, process start included (median): " << bench::median(cliCpu) << Qt::endl;
    out << "ratio: " << projectRate / cliMedian << Qt::endl;
    return 0;
}
