#pragma once

#include <QtGlobal>

// What a measurement (a benchmark, a test) may watch of the decode thread: attached with
// FFMPEGAVDecoder::setProbe, called from the decode and demux threads as things happen. Times
// are of the steady clock, in nanoseconds. Without a probe the decoder takes no time readings.
class DecoderProbe
{
public:
    virtual ~DecoderProbe() = default;

    // A video packet with a timestamp joined the queue; it was handed over at `arrivalNs`.
    virtual void videoPacketQueued(qint64 pts, qint64 arrivalNs) { Q_UNUSED(pts) Q_UNUSED(arrivalNs) }
    // Packets given up because a live source's queue was full or waited for a key frame.
    virtual void packetsDropped(int count) { Q_UNUSED(count) }
    // A live picture decoded but not shown: a newer one was waiting.
    virtual void pictureSkipped() {}
    // A picture reached the frame queue: out of the codec at `decodedNs`, queued at `readyNs`.
    virtual void pictureQueued(qint64 pts, qint64 decodedNs, qint64 readyNs)
    {
        Q_UNUSED(pts) Q_UNUSED(decodedNs) Q_UNUSED(readyNs)
    }
    virtual void audioFrameDecoded() {}
    // A video packet goes to the codec now, on the decode thread: a test may hold the thread
    // here to play a decoder slower than its stream.
    virtual void videoPacketDecoding() {}
    // The streams were let go: timestamps from here on belong to another source.
    virtual void streamsReleased() {}
};
