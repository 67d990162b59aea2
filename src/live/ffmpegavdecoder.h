#pragma once

#include <QPointer>
#include <QThread>
#include <QVector>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>

extern "C" {
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;
struct SwrContext;
}

#include "live/audiooutput.h"
#include "live/decoderprobe.h"
#include "live/decoderthread.h"
#include "live/packetqueue.h"

class FFMPEGLiveStreamDecoder;

// The decode thread of an FFMPEGLiveStreamDecoder: decodes the packets its demux thread hands
// over, converts pictures to RGB into the owner's frame queue and sound to 16-bit stereo into
// the audio output's ring buffer. Lives on the thread that made the owner (the GUI thread).
class FFMPEGAVDecoder : public QThread
{
    Q_OBJECT

public:
    // One conversion yields at most 96000 stereo 16-bit sample frames.
    static constexpr int kAudioBufferBytes = 384000;

    explicit FFMPEGAVDecoder(FFMPEGLiveStreamDecoder* owner);
    ~FFMPEGAVDecoder() override;

    // Called by the demux thread between opening its source and reading from it.
    void setStreams(AVCodecContext* audioContext, AVCodecContext* videoContext, int audioStreamIndex,
                    int videoStreamIndex, AVStream* audioStream, AVStream* videoStream);
    // Drops the queued packets and lets go of the codec contexts: when it returns, no decode
    // call uses them any more and the demux thread may free them.
    void releaseStreams();

    // Takes over the packet's data references (the packet is left blank). Waits while the
    // queue is full, unless `abort` says otherwise. Returns false when the packet was released
    // instead (the thread is not running or stopping, the wait was aborted, or a live source
    // skips it while it waits for a key frame).
    //
    // With dropWhenFull (live sources) it never waits: a full queue (see PacketQueue)
    // loses its oldest packets up to the next video key frame, so decoding resumes on a whole
    // picture; when no key frame is queued, video packets are skipped until one arrives. And a
    // live picture is decoded but not shown when the packet of a newer one is already waiting
    // and one was shown lately: a decoder that fell behind (after probing, after a stall)
    // catches up with the present, and one that stays slower than its stream still shows some.
    // A live queue is full by count or bytes, or once its pictures span over a second. Before
    // that, pictures over a quarter second behind give way to the newest key frame queued, and
    // the codec starts afresh there (nothing from before the gap is referred to or shown).
    bool addPacket(AVPacket* packet, const std::function<bool()>& abort = {});
    void setDropWhenFull(bool drop);
    bool dropWhenFull() const { return m_packets.dropWhenFull(); }
    // Queues an end-of-stream marker for each given stream, so its codec gives out what it holds.
    void addDrainMarkers(const QList<int>& streamIndices);
    // Waits until every queued packet is decoded. False when aborted or the thread stops.
    bool waitUntilDrained(const std::function<bool()>& abort);
    void clearPackets();
    int queuedPacketCount() const;

    AudioOutputInterface* audioOutput() const { return m_audioOutput; }
    // Replaces the sound sink (the system's default output unless replaced), taking ownership:
    // a test sink lets the sound path run on a machine without a sound device. Only while the
    // decode thread is not running; returns false otherwise (the caller keeps the sink).
    bool setAudioOutput(AudioOutputInterface* output);
    bool hasResampler() const;
    bool audioStarted() const { return m_audioStarted.load(); }

    // Attaches a measurement (nullptr detaches it); the probe must outlive its attachment and
    // may be attached while the threads run.
    void setProbe(DecoderProbe* probe) { m_probe.store(probe); }

public slots:
    void startDecoding();
    void stopDecoding();

signals:
    void startPlayingInternalSignal();
    void stopPlayingInternalSignal();
    void playbackError();

protected:
    void run() override;

private:
    void decodePacket(AVPacket* packet, AVFrame* frame);
    void convertVideoFrame(AVFrame* frame, qint64 decodedAtNs);
    void writeAudio(AVFrame* frame);
    bool prepareResampler(int format, const void* channelLayout, int sampleRate);
    void freeResampler();
    void handleAudioStateChanged(int state, int error);
    void attachAudioOutput(AudioOutputInterface* output);
    void clearPacketsLocked();
    bool newerPictureWaiting() const;
    void dropUpToNextKeyFrameLocked();

    FFMPEGLiveStreamDecoder* const m_owner;

    // Its mutex guards the packet queue, the flags' waits and the three conditions; its wake:
    // a packet, a restart or a stop.
    mutable DecoderThreadState m_threadState{this, DecoderThreadState::LastLook::AnyStop};
    std::condition_variable m_spaceFreed; // the queue has room again
    std::condition_variable m_idle;       // the queue is empty and no packet is being decoded
    bool m_busy = false;
    PacketQueue m_packets;

    // Held by the decode thread while it decodes one packet; releaseStreams takes it to know
    // that no codec call is running.
    std::mutex m_decodeMutex;
    AVCodecContext* m_audioContext = nullptr;
    AVCodecContext* m_videoContext = nullptr;
    int m_audioStreamIndex = -1;
    int m_videoStreamIndex = -1;
    AVStream* m_audioStream = nullptr;
    AVStream* m_videoStream = nullptr;

    SwsContext* m_scaler = nullptr;
    int m_scalerFormat = -1;
    int m_scalerWidth = -1;
    int m_scalerHeight = -1;

    // The resampler and what it was built for (format, channel count/order mask, rate).
    mutable std::mutex m_resamplerMutex;
    SwrContext* m_resampler = nullptr;
    bool m_passThrough = false;
    int m_resamplerFormat = -1;
    int m_resamplerChannels = -1;
    quint64 m_resamplerMask = 0;
    int m_resamplerRate = -1;
    QByteArray m_audioBuffer;

    QPointer<AudioOutputInterface> m_audioOutput;
    AudioBufferDevice* m_audioDevice = nullptr; // the output's device; lives as long as this
    int m_outputSampleRate = 44100;
    std::atomic<bool> m_audioStarted{false};

    std::atomic<DecoderProbe*> m_probe{nullptr};
    qint64 m_lastPictureNs = 0; // steady clock; the decode thread's own
};
