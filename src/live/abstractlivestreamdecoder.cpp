#include "abstractlivestreamdecoder.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <climits>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#ifdef Q_OS_UNIX
#include <sys/mman.h>
#endif

namespace {

#ifdef Q_OS_UNIX
struct PictureMapping
{
    void* data;
    size_t bytes;
};

void unmapPicture(void* info)
{
    auto* mapping = static_cast<PictureMapping*>(info);
    munmap(mapping->data, mapping->bytes);
    delete mapping;
}
#endif

std::atomic<bool> heapTrimPending{false};
std::atomic<int> heapTrims{0};

// A decoder that goes leaves its threads' large buffers (packets, codec and scaler storage)
// free in the heap's arenas, where the allocator keeps them: over an hour of previews that
// stop and start again (cameras that drop and come back) the process grows by tens of
// megabytes that nothing uses. The heap gives them back once the decoders that went at one
// moment are gone, on the application's thread, after the event that deleted them.
void scheduleHeapTrim()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || heapTrimPending.exchange(true))
        return;
    QTimer::singleShot(0, app, [] {
        heapTrimPending = false;
#ifdef __GLIBC__
        malloc_trim(0);
#endif
        ++heapTrims;
    });
}

} // namespace

AbstractLiveStreamDecoder::AbstractLiveStreamDecoder(QObject* parent)
    : QThread(parent)
{
    // The state changes on the decoder thread and travels to the GUI thread queued.
    qRegisterMetaType<AbstractLiveStreamDecoder::DecodingState>("AbstractLiveStreamDecoder::DecodingState");
}

AbstractLiveStreamDecoder::~AbstractLiveStreamDecoder()
{
    scheduleHeapTrim();
}

int AbstractLiveStreamDecoder::heapTrimCount()
{
    return heapTrims.load();
}

VideoFramePtr AbstractLiveStreamDecoder::acquireFrame()
{
    {
        std::lock_guard<std::mutex> lock(m_framePoolMutex);
        if (!m_framePool.isEmpty())
            return m_framePool.takeFirst();
    }
    return VideoFramePtr::create();
}

void AbstractLiveStreamDecoder::queueFrame(const VideoFramePtr& frame)
{
    if (!frame)
        return;
    std::lock_guard<std::mutex> lock(m_frameQueueMutex);
    frame->queuedAtMs = m_clock();
    m_frameQueue.append(frame);
    m_latestFrame = frame;
    // The oldest pictures go; they are released, not pooled, so the pool stays small.
    while (m_frameQueue.size() > kFrameQueueLimit)
        m_frameQueue.removeFirst();
    m_deliveredFrames.fetch_add(1, std::memory_order_relaxed);
}

VideoFramePtr AbstractLiveStreamDecoder::takeFrame(const VideoFramePtr& current)
{
    std::lock_guard<std::mutex> queueLock(m_frameQueueMutex);
    return takeOldestLocked(current);
}

VideoFramePtr AbstractLiveStreamDecoder::takeFrameCatchingUp(const VideoFramePtr& current)
{
    std::lock_guard<std::mutex> queueLock(m_frameQueueMutex);
    const qint64 now = m_clock();
    while (m_frameQueue.size() > 1 && now - m_frameQueue.first()->queuedAtMs > kStalePictureMs)
        m_frameQueue.removeFirst();
    // One picture skipped per take: a backlog shrinks by one a repaint while the stream keeps
    // pace, and a source read faster than real time still plays on. Released rather than
    // pooled: a pool filled from a backlog would keep its memory instead.
    if (m_frameQueue.size() > 1)
        m_frameQueue.removeFirst();
    return takeOldestLocked(current);
}

void AbstractLiveStreamDecoder::setClock(Clock clock)
{
    std::lock_guard<std::mutex> lock(m_frameQueueMutex);
    m_clock = clock ? std::move(clock) : Clock(&AbstractLiveStreamDecoder::steadyClockMs);
}

qint64 AbstractLiveStreamDecoder::steadyClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

VideoFramePtr AbstractLiveStreamDecoder::takeOldestLocked(const VideoFramePtr& current)
{
    if (m_frameQueue.isEmpty())
        return current;
    const VideoFramePtr next = m_frameQueue.takeFirst();
    if (current && current != next) {
        std::lock_guard<std::mutex> poolLock(m_framePoolMutex);
        if (m_framePool.size() < kFramePoolLimit)
            m_framePool.append(current);
    }
    return next;
}

QImage AbstractLiveStreamDecoder::allocatePicture(int width, int height, QImage::Format format)
{
    if (width <= 0 || height <= 0 || format == QImage::Format_Invalid)
        return QImage();
    // QImage's own row layout: rows padded to 4 bytes.
    const qint64 bytesPerLine = (qint64(width) * QImage::toPixelFormat(format).bitsPerPixel() + 31) / 32 * 4;
    const qint64 bytes = bytesPerLine * height;
    if (bytesPerLine > INT_MAX || bytes > qint64(INT_MAX) * 4)
        return QImage();
#ifdef Q_OS_UNIX
    void* data = mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED)
        return QImage();
    auto* mapping = new PictureMapping{data, size_t(bytes)};
    QImage picture(static_cast<uchar*>(data), width, height, int(bytesPerLine), format, &unmapPicture, mapping);
    if (picture.isNull())
        unmapPicture(mapping);
    return picture;
#else
    return QImage(width, height, format);
#endif
}

QImage AbstractLiveStreamDecoder::latestPicture() const
{
    // A copy of its own, made under the lock: the caller's picture shares no pixels with the
    // records the decoder threads refill and release.
    std::lock_guard<std::mutex> lock(m_frameQueueMutex);
    return m_latestFrame ? m_latestFrame->image.copy() : QImage();
}

int AbstractLiveStreamDecoder::queuedFrameCount() const
{
    std::lock_guard<std::mutex> lock(m_frameQueueMutex);
    return m_frameQueue.size();
}

int AbstractLiveStreamDecoder::pooledFrameCount() const
{
    std::lock_guard<std::mutex> lock(m_framePoolMutex);
    return m_framePool.size();
}

bool AbstractLiveStreamDecoder::update_decodingState(AbstractLiveStreamDecoder::DecodingState decodingState)
{
    if (m_decodingState.exchange(decodingState) == decodingState)
        return false;
    emit decodingStateChanged(decodingState);
    return true;
}

bool AbstractLiveStreamDecoder::update_disableAudio(bool disableAudio)
{
    if (m_disableAudio.exchange(disableAudio) == disableAudio)
        return false;
    emit disableAudioChanged(disableAudio);
    return true;
}

void AbstractLiveStreamDecoder::failStalledStream(const QString& message)
{
    // Stopped first: a stopped decoder reports nothing of its own, so the camera hears of
    // this stream's end once.
    stopDecoding();
    emit fileProcessingError(message, true);
}

QString AbstractLiveStreamDecoder::previewFailureText(bool streamLost, const QString& startFailureText)
{
    if (!streamLost)
        return startFailureText;
    return tr("The live preview lost the camera's stream. Please check the connection to the camera and start the preview again.");
}
