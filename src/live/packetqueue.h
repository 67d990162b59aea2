#pragma once

#include <QList>
#include <QQueue>

#include <atomic>

extern "C" {
struct AVPacket;
}

// The packets a demux thread hands to its decode thread, first in first out, bounded by count
// and bytes, with the live policy: a full queue of a live source loses its oldest packets up
// to the next video key frame, and while none is queued video packets are skipped until one
// arrives; a backlog of pictures goes up to the newest key frame queued. Holds the packets'
// data references. Not locked: the owner guards it with its own mutex, which also guards the
// waits around it (FFMPEGAVDecoder).
class PacketQueue
{
public:
    // About ten seconds of a 30 fps stream with sound: the demux thread waits beyond this, so
    // a source read faster than it decodes cannot fill the memory.
    static constexpr int kPacketQueueLimit = 600;
    // A ceiling for streams with large packets (4K, intra-only): the same wait applies.
    static constexpr qint64 kPacketQueueByteLimit = 64 * 1024 * 1024;
    // Live sources (setDropWhenFull): about one and a half seconds of a 30 fps stream with its
    // sound. A preview further behind than that is worth less than a jump to the present.
    static constexpr int kLivePacketQueueLimit = 120;
    // Live sources: the stream time the queued pictures may span. A count alone says little
    // of time (a stream without sound, a lower picture rate), and what waits here is the delay
    // behind live that the preview shows.
    static constexpr double kLiveQueueSpanSeconds = 1.0;
    // Live sources: a backlog of pictures longer than this (stream time) is given up as soon
    // as a newer key frame waits behind it, and decoding resumes there. A decoder slower than
    // its stream then stays within about one key frame interval of live instead of keeping a
    // full queue of delay.
    static constexpr double kLiveCatchUpSeconds = 0.25;

    PacketQueue();
    PacketQueue(const PacketQueue&) = delete;
    PacketQueue& operator=(const PacketQueue&) = delete;
    ~PacketQueue();

    // Read without the owner's lock too.
    void setDropWhenFull(bool drop);
    bool dropWhenFull() const { return m_dropWhenFull.load(); }
    bool isFull() const;
    // The picture stream whose queued time span bounds a live queue: `ticksPerSecond` of its
    // time base (0 or less: no bound by time).
    void setVideoSpanBound(int videoStreamIndex, qint64 ticksPerSecond);
    // Stream time between the oldest and the newest queued picture, in its time base; 0 when
    // it cannot tell (fewer than two pictures with a timestamp, timestamps going back).
    qint64 videoSpan() const;
    bool isEmpty() const { return m_packets.isEmpty(); }
    int size() const { return m_packets.size(); }
    qint64 bytes() const { return m_queuedBytes; }

    // Takes over the packet's data references (the packet is left blank); returns the queued record.
    AVPacket* enqueue(AVPacket* packet);
    // The oldest packet, now the caller's; the queue must not be empty.
    AVPacket* dequeue();
    void clear();

    // Whether a live source takes the packet: false for a video packet other than a key
    // frame while the queue waits for one (a key frame ends the wait).
    bool admits(const AVPacket* packet, int videoStreamIndex);
    bool waitsForKeyFrame() const { return m_waitForKeyFrame; }
    // The live policy: frees the oldest packets (at least one) up to the next key frame of
    // the video stream, which stays at the front. When no key frame is left, video packets
    // wait for the next one. Returns how many went.
    int dropUpToNextKeyFrame(int videoStreamIndex);
    // The live catch-up: when the queued pictures span more than kLiveCatchUpSeconds and a
    // video key frame waits behind the first packet, frees every packet before the newest
    // such key frame. Returns how many went.
    int skipToNewestKeyFrame(int videoStreamIndex);
    // Whether video packets were given up since the last call: the next one dequeued is a key
    // frame after a gap, and what the codec holds belongs to the pictures before it.
    bool takePictureGap();
    // Whether a picture of the video stream is waiting (a decoded one behind it may be skipped).
    bool holdsPicture(int videoStreamIndex) const;

    // Queues an end-of-stream marker for each given stream, so its codec gives out what it holds.
    void addDrainMarkers(const QList<int>& streamIndices);
    static bool isDrainMarker(const AVPacket* packet);

private:
    static bool isVideoKeyFrame(const AVPacket* packet, int videoStreamIndex);
    // Frees the oldest packet; a picture's leaves a gap.
    void dropOldest(int videoStreamIndex);

    QQueue<AVPacket*> m_packets;
    qint64 m_queuedBytes = 0;
    std::atomic<bool> m_dropWhenFull{false};
    bool m_waitForKeyFrame = false; // live source: video packets wait for the next key frame
    int m_spanStreamIndex = -1;
    qint64 m_spanLimitTicks = 0;
    qint64 m_catchUpTicks = 0;
    bool m_pictureGap = false; // video packets were dropped since the last takePictureGap
    qint64 m_newestVideoTime; // decode time (else presentation time) of the newest picture queued
};
