// Any bytes as a live stream's source: the stream decoder opens them, probes them, picks its
// streams and decodes what it can, then reports the end or an error exactly as a camera's
// stream would make it. Each input ends by itself within the first-picture bound, with
// exactly one report and both threads stopped; nothing crashes or leaks.

#include "fuzzsupport.h"

#include "live/ffmpegstreamdecoder.h"

#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

namespace {
// Short bound for a fuzz input (the program's is 10 s); a local file is read at once.
constexpr int kFirstPictureMs = 1000;
// Far beyond the first-picture bound and a file's end.
constexpr int kRunBoundMs = 30000;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir folder(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/kadrix-fuzz-XXXXXX")
                                                                         : kxfuzz::workFolder() + QStringLiteral("/input-XXXXXX"));
    const QString path = folder.filePath(QStringLiteral("stream.bin"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }

    FFMPEGLiveStreamDecoder decoder;
    decoder.setFirstPictureTimeout(kFirstPictureMs);
    decoder.setSourceUrl(path);
    int errors = 0;
    // Reports are emitted on this thread, the decoder's own.
    QObject::connect(&decoder, &AbstractLiveStreamDecoder::fileProcessingError, &decoder,
                     [&errors](const QString&, bool) { ++errors; });
    decoder.startDecoding();

    QEventLoop loop;
    QTimer bound;
    bound.setSingleShot(true);
    bound.start(kRunBoundMs);
    while (!decoder.isFinished() && bound.isActive()) {
        // The viewer's part: take what was decoded.
        decoder.takeFrame(VideoFramePtr());
        loop.processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    if (!decoder.isFinished())
        std::abort(); // neither the end of the file nor the bound ended it
    QCoreApplication::processEvents();
    // Every way a file source ends is a report: its end, a failure, no picture in time.
    if (errors != 1)
        std::abort();
    if (decoder.queuedFrameCount() > AbstractLiveStreamDecoder::kFrameQueueLimit)
        std::abort();
    return 0;
}
