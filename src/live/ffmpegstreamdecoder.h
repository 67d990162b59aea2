#pragma once

#include "live/abstractlivestreamdecoder.h"
#include "live/decoderthread.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

extern "C" {
struct AVFormatContext;
struct AVCodecContext;
}

class FFMPEGAVDecoder;

// Plays any source FFmpeg can open (UDP transport streams, HLS playlists, RTSP, files) with two
// threads: this one (the demux thread) opens the source and reads packets; its FFMPEGAVDecoder
// decodes them into the frame queue and the audio output.
//
// Stopping never blocks on the network: an interrupt callback tied to the stop and restart
// flags is installed before the source is opened, so opening, probing and reading all return
// promptly after stopDecoding().
class FFMPEGLiveStreamDecoder : public AbstractLiveStreamDecoder
{
    Q_OBJECT
    Q_PROPERTY(unsigned long sleepTime READ sleepTime NOTIFY sleepTimeChanged)

public:
    // FFmpeg's network time-out option (in microseconds): how long the opening and each read
    // wait for data before they fail.
    static constexpr const char* kTimeoutOption = "timeout";
    static constexpr int kNetworkTimeoutMs = 5000;
    // Consecutive failed reads after which the source is given up (and reported).
    static constexpr int kMaxConsecutiveReadFailures = 101;
    // FFmpeg's UDP option that keeps reading after its receive buffer overflowed.
    static constexpr const char* kOverrunNonFatalOption = "overrun_nonfatal";
    // Opening, probing and decoding the first picture together: a camera's stream shows its
    // first picture within a few seconds; one that shows none within this bound (garbage
    // with valid sync bytes, a trickle that never completes a picture) is reported as broken.
    static constexpr int kFirstPictureTimeoutMs = 10000;

    explicit FFMPEGLiveStreamDecoder(QObject* parent = nullptr);
    ~FFMPEGLiveStreamDecoder() override;

    void setSourceUrl(const QString& sourceUrl);
    QString sourceUrl() const;
    void setUseTimeout(bool useTimeout);
    // The network time-out new decoders take (kNetworkTimeoutMs unless changed, for tests); a
    // decoder keeps the one it was made with.
    static void setDefaultNetworkTimeout(int milliseconds);
    static int defaultNetworkTimeout();
    void setVideoStreamIndex(int videoStreamIndex);
    // Plays a file source again from its start when it ends, instead of reporting the end
    // (the virtual camera's demonstration video is a short clip).
    void setLoopPlayback(bool loopPlayback);
    // A live network source (a camera's UDP stream): the reading thread never waits for the
    // decoder (a full packet queue loses its oldest packets up to the next key frame), and an
    // overrun of the UDP receive buffer is not fatal (FFmpeg's "overrun_nonfatal"). Sources
    // read over RTSP, RTP or UDP get the first without it: their senders never wait.
    void setLiveSource(bool liveSource);
    bool isLiveSource() const { return m_liveSource.load(); }
    // The bound of kFirstPictureTimeoutMs; 0 or less: none. It may change while a session
    // waits for its first picture (a preview window that starts a preview again gives the new
    // one more time) and counts from the session's start.
    void setFirstPictureTimeout(int milliseconds) { m_firstPictureTimeoutMs.store(milliseconds); }
    int firstPictureTimeout() const { return m_firstPictureTimeoutMs.load(); }
    // The bound new decoders take (kFirstPictureTimeoutMs unless changed, for tests).
    static void setDefaultFirstPictureTimeout(int milliseconds);
    static int defaultFirstPictureTimeout();

    unsigned long sleepTime() const { return m_sleepTime.load(); }

    FFMPEGAVDecoder* avDecoder() const { return m_avDecoder; }

    // Stops decoding and deletes the decoder once both its threads have ended, without making
    // the caller wait for them (for a GUI that closes a preview of an unreachable camera).
    void stopAndDeleteLater();

public slots:
    bool update_sleepTime(unsigned long sleepTime);
    void startDecoding() override;
    void stopDecoding() override;

signals:
    void sleepTimeChanged(unsigned long sleepTime);
    // A report of the stream's thread waits for the thread the decoder belongs to (deliverReport).
    void reportWaiting(QPrivateSignal);

protected:
    void run() override;

private:
    enum class SessionEnd { Interrupted, Failed };

    static int interruptCallback(void* opaque);
    bool abortRequested() const { return m_threadState.stop.load() || m_threadState.restart.load(); }
    bool deadlinePassed() const;
    SessionEnd runSession();
    void closeSession();
    void openAudioDecoder(int& audioIndex);
    void openVideoDecoder(int& videoIndex);
    int chooseVideoStream(int& audioIndex);
    void pauseBetweenPackets();
    // The stream's thread hands its failures and warnings over as copies of their own, kept
    // under m_reportMutex; the thread the decoder belongs to (the GUI's) takes each one and
    // emits it there. Sent through Qt's queue, the text would be shared with the receivers
    // and released by whichever side lets go last, in an order only Qt's own locking keeps
    // and a race checker cannot see.
    void reportError(const QString& message, bool streamLost = false);
    void reportWarning(const QString& message);
    void deliverReport();
    struct Report
    {
        QString text;
        bool error = true;
        bool streamLost = false;
    };
    std::mutex m_reportMutex;
    std::deque<Report> m_reports;

    // Its mutex guards the settings below too; `exiting`: the thread has passed its last look
    // at the restart flag.
    mutable DecoderThreadState m_threadState{this, DecoderThreadState::LastLook::WhenExiting};
    QString m_sourceUrl;
    bool m_useTimeout = true;
    const int m_networkTimeoutMs = defaultNetworkTimeout();
    int m_videoStreamIndex = -1;
    std::atomic<unsigned long> m_sleepTime{0};
    std::atomic<bool> m_loopPlayback{false};
    std::atomic<bool> m_liveSource{false};
    std::atomic<int> m_firstPictureTimeoutMs{defaultFirstPictureTimeout()};
    // Steady-clock milliseconds at which the session began to wait for its first picture; 0:
    // it waits no more.
    std::atomic<qint64> m_waitingSince{0};

    FFMPEGAVDecoder* m_avDecoder = nullptr;

    // Owned by the demux thread for one opening of the source.
    AVFormatContext* m_formatContext = nullptr;
    AVCodecContext* m_audioContext = nullptr;
    AVCodecContext* m_videoContext = nullptr;
};
