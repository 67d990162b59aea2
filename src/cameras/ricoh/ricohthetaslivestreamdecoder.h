#pragma once

#include "live/abstractlivestreamdecoder.h"
#include "live/decoderthread.h"

#include <QByteArray>
#include <QByteArrayMatcher>
#include <QElapsedTimer>
#include <QPointer>

#include <atomic>
#include <deque>
#include <functional>

class QNetworkReply;

// The Theta's live preview: the camera answers "camera.getLivePreview" with an HTTP body that
// never ends, JPEG pictures one after the other (motion JPEG, usually as the parts of a
// multipart/x-mixed-replace body). The reply's bytes arrive on the GUI thread and are appended
// to a bounded buffer; this decoder's thread cuts every complete picture out of it (start of
// image FF D8 through end of image FF D9; whatever lies between pictures is dropped), decodes
// it and queues it as a frame of the base class, which the live-preview view and snapshots
// (latestPicture()) read.
//
// Threads: setReply, appendStreamData, stopDecoding and destruction on the GUI thread (the
// object lives there, so the reply's signals reach it there); run() on the decoder's own
// thread, which holds the buffer mutex only to search and cut, never while decoding. No frame
// is queued after the destructor returns; stopDecoding ends the request at once and the thread
// shortly after, even when the camera stopped sending in the middle of a picture.
class RicohThetaSLiveStreamDecoder : public AbstractLiveStreamDecoder
{
    Q_OBJECT
    Q_PROPERTY(int targetFrameRate READ targetFrameRate NOTIFY targetFrameRateChanged)

public:
    // The Theta V's preview rate; the S and SC send 10 (set by the driver).
    static constexpr int kDefaultFrameRate = 8;
    // A buffer that reaches this size without its pictures being cut (a stream of junk, a
    // picture that never ends) loses its oldest bytes, so a stream without markers cannot grow it.
    static constexpr int kBufferTrimThreshold = 4 * 1024 * 1024;
    static constexpr int kBufferTrimBytes = 2 * 1024 * 1024;
    // Largest chunk taken from the reply at once: together with the trim it bounds the buffer
    // (at most 4 MiB + one chunk), and the reply buffers no more than this either.
    static constexpr int kReadChunkBytes = 1024 * 1024;
    // A stream that sends this many bytes without a picture start is no preview: it is ended
    // instead of being read (and trimmed) for as long as the peer keeps sending.
    static constexpr qint64 kMaxBytesWithoutPicture = 16 * 1024 * 1024;
    // Largest picture decoded. Preview pictures are at most a few megapixels; a header that
    // claims more (a corrupt or hostile one) would make the decoder allocate gigabytes.
    static constexpr qint64 kMaxPicturePixels = 4096LL * 4096LL;
    // A decoder slower than its stream (a starved PC) falls behind live, and so does a reader
    // held up: the bytes that waited in the reply and the connection then arrive together,
    // however long ago the camera sent them. Once the complete pictures waiting in the buffer
    // arrived more than this far apart, or are more than this much of the stream at the
    // target frame rate, the older ones are skipped and the newest is decoded: every picture
    // is a key frame, so nothing is lost but the delay. A few pictures that arrive together
    // (a chunk with two or three) are all decoded.
    static constexpr qint64 kCatchUpMs = 250;

    explicit RicohThetaSLiveStreamDecoder(QObject* parent = nullptr);
    // Ends the request, stops the thread and waits for it.
    ~RicohThetaSLiveStreamDecoder() override;

    int targetFrameRate() const { return m_targetFrameRate.load(); }

    // Starts decoding the reply (the thread is started on first use, at low priority). A
    // reply handed over earlier is ended and released: one decoder reads one stream.
    void setReply(QNetworkReply* reply);
    // Appends received bytes (what the reply's data handler does with each chunk it reads):
    // when the buffer already holds kBufferTrimThreshold bytes or more, its first
    // kBufferTrimBytes go first. Wakes the thread.
    void appendStreamData(const QByteArray& data);

    // Bytes received and not yet cut.
    int bufferedBytes() const;
    // Storage the buffer holds: a burst's megabytes go back once its pictures are cut.
    int bufferCapacity() const;
    // Pictures cut out of the stream and not queued: they did not decode, were too large, or
    // were skipped because the decoder was behind.
    quint64 droppedPictureCount() const { return m_droppedPictures.load(); }
    // Tests: runs on the decoder thread before each picture is decoded. Set before setReply.
    void setDecodeHook(std::function<void()> hook) { m_decodeHook = std::move(hook); }

public slots:
    bool update_targetFrameRate(int targetFrameRate);
    // Not used: decoding starts through setReply. Only logs.
    void startDecoding() override;
    // Ends the request (no error is reported for it) and asks the thread to end.
    void stopDecoding() override;

signals:
    void targetFrameRateChanged(int targetFrameRate);

protected:
    void run() override;

private:
    void readReply(QNetworkReply* reply);
    void onReplyFinished(QNetworkReply* reply);
    // Ends the running stream from this side with an error (reason) and releases its reply.
    void failStream(const QString& reason);
    // Drops the current reply without reporting anything: disconnected, aborted, released.
    void releaseReply();
    // Under the buffer mutex: takes the first complete picture out of the buffer together with
    // everything before it, or, when the decoder is behind (see kCatchUpMs: by the waiting
    // pictures' arrival times or by their number), the newest complete one with everything
    // before it; *skipped counts the complete pictures left out. False when the buffer holds
    // none.
    bool cutPicture(QByteArray* picture, int* skipped);
    // Under the buffer mutex: when the buffer's first endOffset bytes had all arrived.
    qint64 arrivalMsLocked(int endOffset) const;
    // Under the buffer mutex: removes the buffer's first bytes, or all of them, with their times.
    void removeBufferFrontLocked(int bytes);
    void clearBufferLocked();
    // Decoder thread: decodes and queues one picture; false when it was dropped.
    bool decodeAndQueue(const QByteArray& picture);
    void logDroppedPicture(const QString& reason);
    void logSkippedPictures(int skipped);
    // Waits for the thread to end (it must have been asked to).
    void joinThread();

    std::atomic<int> m_targetFrameRate{kDefaultFrameRate};
    QPointer<QNetworkReply> m_streamReply;
    quint64 m_framesAtStart = 0; // pictures delivered before the current stream (GUI thread)
    // Whole pictures taken out of the buffer, and their count when the current stream started
    // (both under the buffer mutex): a stream that brought a whole picture worked, even where
    // the decoder thread has not delivered it yet when the stream ends.
    quint64 m_picturesCut = 0;
    quint64 m_cutAtStart = 0;
    // Under the buffer mutex: whether the current stream brought a whole picture.
    bool streamBroughtPictureLocked() const;

    // Its mutex guards the buffer too (a standard mutex, so thread checkers see it). `restart`
    // is set with every wake, so that a wake that comes while the thread is busy is not lost;
    // `exiting`: the thread has left its loop (it may still be finishing).
    mutable DecoderThreadState m_threadState{this, DecoderThreadState::LastLook::WhenExiting};
    QByteArray m_streamBuffer;
    // Under the buffer mutex: the stream position of the buffer's first byte, and for the
    // appended chunks the stream position after their last byte with their arrival time
    // (clockMs), oldest first.
    qint64 m_bufferStart = 0;
    struct Arrival {
        qint64 end;
        qint64 ms;
    };
    std::deque<Arrival> m_arrivals;

    const QByteArrayMatcher m_startMarker;
    const QByteArrayMatcher m_endMarker;

    std::atomic<quint64> m_droppedPictures{0};
    std::function<void()> m_decodeHook;
    QElapsedTimer m_clock; // started once; read from both threads
    // Decoder thread only: a record whose picture did not decode, used for the next one.
    VideoFramePtr m_spareFrame;
    // Decoder thread only: the drop log line is written at most once a second.
    qint64 m_lastDropLogMs = -1;
    quint64 m_dropsSinceLog = 0;
    // Decoder thread only: the skip log line likewise.
    qint64 m_lastSkipLogMs = -1;
    quint64 m_skipsSinceLog = 0;
    // GUI thread only: the trim log line likewise.
    qint64 m_lastTrimLogMs = -1;
    quint64 m_trimsSinceLog = 0;
    // Bytes of the running stream since its last picture start marker, and the last byte read
    // (a marker may be split between two reads).
    qint64 m_bytesWithoutPicture = 0;
    char m_lastStreamByte = 0;
};
