#pragma once

#include <QImage>
#include <QSharedPointer>
#include <QThread>

#include <QList>
#include <atomic>
#include <functional>
#include <mutex>

// One decoded picture. Always held through a shared pointer, so that the frame queue, the
// frame pool and the video item can hold the same record.
struct VideoFrame
{
    QImage image;        // the picture (the FFmpeg decoder fills it as QImage::Format_RGB888)
    double pts = 0.0;    // presentation time in seconds
    int frameRate = 30;  // frames per second of the stream the picture came from
    qint64 queuedAtMs = 0; // when the producer queued it, on its decoder's clock (milliseconds)
};

using VideoFramePtr = QSharedPointer<VideoFrame>;

// Base of every live-stream decoder: a worker thread that turns a camera's stream into
// pictures and appends them to a bounded frame queue; the video item drains that queue on the
// GUI thread. Spent records go to a small pool from which producers refill pictures in place.
//
// Threads: producers call acquireFrame()/queueFrame() on their decoder threads; the one
// consumer (the video item) calls takeFrame() on the GUI thread. Others may look at the newest
// picture through latestPicture() from any thread without taking anything. Lock order: frame
// queue before frame pool; only the consumer ever holds both.
class AbstractLiveStreamDecoder : public QThread
{
    Q_OBJECT
    Q_PROPERTY(DecodingState decodingState READ decodingState NOTIFY decodingStateChanged)
    Q_PROPERTY(bool disableAudio READ disableAudio NOTIFY disableAudioChanged)

public:
    enum DecodingState {
        DS_Idle = 0,
        DS_Decoding = 1,
    };
    Q_ENUM(DecodingState)

    // About one second of pictures at 25 fps: bounds memory and display delay when the viewer lags.
    static constexpr int kFrameQueueLimit = 25;
    // Enough spent records to refill pictures without allocating while the viewer keeps up.
    static constexpr int kFramePoolLimit = 10;
    // A picture that waited longer than this for the view is not shown while a newer one
    // waits: a view that cannot show every picture shows fewer, not older ones. Twenty-five
    // pictures of an 8 fps stream would otherwise put the preview three seconds behind.
    static constexpr qint64 kStalePictureMs = 200;

    // Milliseconds of a steady clock; queueFrame stamps each picture with it.
    using Clock = std::function<qint64()>;
    static qint64 steadyClockMs();

    explicit AbstractLiveStreamDecoder(QObject* parent = nullptr);
    ~AbstractLiveStreamDecoder() override;

    DecodingState decodingState() const { return m_decodingState.load(); }
    bool disableAudio() const { return m_disableAudio.load(); }

    // Producer, step 1: a spent record from the pool, or a new one with the defaults.
    VideoFramePtr acquireFrame();
    // Producer, step 3: appends the record and drops the oldest ones beyond the limit.
    void queueFrame(const VideoFramePtr& frame);

    // The one consumer (the video item, GUI thread): the next record to show, taken out of
    // the queue, or `current` when the queue is empty. A spent `current` goes back to the pool
    // while it has room. A second consumer would steal pictures and recycle records the first
    // still shows.
    VideoFramePtr takeFrame(const VideoFramePtr& current);
    // The same consumer's take for a view that catches up: waiting records queued more than
    // kStalePictureMs ago go unshown while a newer one waits; then, while more than one record
    // still waits, the oldest goes too and the next one is taken (the skipped ones are
    // released, not pooled). A viewer that repaints at the stream's own rate never works off a
    // backlog one picture at a time: after a stall the queue would stay full for good, holding
    // its pictures' memory and its delay; and one slower than its stream would show pictures
    // that waited up to the whole queue's length.
    VideoFramePtr takeFrameCatchingUp(const VideoFramePtr& current);

    // Replaces the clock that stamps and ages the pictures (tests); before the first picture.
    void setClock(Clock clock);

    // A blank picture for a producer to fill, its memory mapped for it alone and given back to
    // the system when the last image that shares it goes. Pictures of a megabyte or more taken
    // from the heap stay resident after a burst (the allocator keeps them for reuse) long after
    // the pictures went. A null image when the size is invalid or the memory is not there.
    static QImage allocatePicture(int width, int height, QImage::Format format);

    // A copy of the newest picture queued so far, whether or not it has been shown; a null
    // image before the first. Read-only: it takes nothing from the queue and shares no pixels
    // with the records, so it serves a snapshot (the command server) from any thread.
    QImage latestPicture() const;

    // What a camera tells the user when its preview fails: its own advice (startFailureText)
    // for a stream that never started, that the stream was lost for one that ran.
    static QString previewFailureText(bool streamLost, const QString& startFailureText);

    // Heap trims made after decoders went (see the destructor), since the process started.
    static int heapTrimCount();

    // For a watcher that saw no new picture for too long (the preview window; GUI thread):
    // stops decoding, then reports the stream as lost with `message`, as for any stream that
    // failed after it had run.
    void failStalledStream(const QString& message);

    int queuedFrameCount() const;
    int pooledFrameCount() const;
    // Pictures appended to the queue since construction (dropped ones included).
    quint64 deliveredFrameCount() const { return m_deliveredFrames.load(); }

protected:
    // The clock that stamps the pictures (setClock), for a producer that times its own input.
    qint64 clockMs() const { return m_clock(); }

public slots:
    bool update_decodingState(AbstractLiveStreamDecoder::DecodingState decodingState);
    bool update_disableAudio(bool disableAudio);

    // Starts the thread, or makes a running thread open its source again.
    virtual void startDecoding() = 0;
    // Asks the thread to end; does not wait for it.
    virtual void stopDecoding() = 0;

signals:
    void decodingStateChanged(AbstractLiveStreamDecoder::DecodingState decodingState);
    void disableAudioChanged(bool disableAudio);
    // A failure that ends decoding (the source cannot be opened or read, it ended).
    // streamLost: the stream had been delivering pictures before it failed (a preview that
    // ran and lost its stream), or the camera did not answer the stream's request at all (it
    // is gone, not one that refuses a preview in its present state).
    void fileProcessingError(const QString& message, bool streamLost = false);
    // A failure that decoding survives (no audio, a codec missing); only logged.
    void fileProcessingWarning(const QString& message);

private:
    // takeFrame's rule, with the queue's mutex held.
    VideoFramePtr takeOldestLocked(const VideoFramePtr& current);

    // Standard mutexes (not QMutex) so that thread checkers see every hand-off.
    // Written by the decoder thread, read by the GUI thread.
    std::atomic<DecodingState> m_decodingState{DS_Idle};
    std::atomic<bool> m_disableAudio{false};

    Clock m_clock = &AbstractLiveStreamDecoder::steadyClockMs;
    QList<VideoFramePtr> m_frameQueue;
    // The newest record queued, guarded by the frame queue's mutex. Held as the record, not
    // as a second reference to its picture: a shared picture would make the producer copy
    // every pooled picture before refilling it. The newest record is never in the pool (only
    // records older than the one taken go there), so nobody writes into it.
    VideoFramePtr m_latestFrame;
    mutable std::mutex m_frameQueueMutex;
    QList<VideoFramePtr> m_framePool;
    mutable std::mutex m_framePoolMutex;
    std::atomic<quint64> m_deliveredFrames{0};
};

Q_DECLARE_METATYPE(AbstractLiveStreamDecoder::DecodingState)
