#include "live/packetqueue.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// Marks the end-of-stream packets queued by addDrainMarkers (a demuxed packet's opaque is null).
char drainMarkerTag;

} // namespace

PacketQueue::~PacketQueue()
{
    clear();
}

void PacketQueue::setDropWhenFull(bool drop)
{
    m_dropWhenFull = drop;
    m_waitForKeyFrame = false;
}

bool PacketQueue::isFull() const
{
    const int limit = m_dropWhenFull.load() ? kLivePacketQueueLimit : kPacketQueueLimit;
    return m_packets.size() >= limit || m_queuedBytes >= kPacketQueueByteLimit;
}

AVPacket* PacketQueue::enqueue(AVPacket* packet)
{
    AVPacket* queued = av_packet_alloc();
    av_packet_move_ref(queued, packet);
    m_queuedBytes += queued->size;
    m_packets.enqueue(queued);
    return queued;
}

AVPacket* PacketQueue::dequeue()
{
    AVPacket* packet = m_packets.dequeue();
    m_queuedBytes -= packet->size;
    return packet;
}

void PacketQueue::clear()
{
    while (!m_packets.isEmpty()) {
        AVPacket* packet = m_packets.dequeue();
        av_packet_free(&packet);
    }
    m_queuedBytes = 0;
    m_waitForKeyFrame = false;
}

bool PacketQueue::admits(const AVPacket* packet, int videoStreamIndex)
{
    if (m_waitForKeyFrame && packet->stream_index == videoStreamIndex) {
        if (!(packet->flags & AV_PKT_FLAG_KEY))
            return false;
        m_waitForKeyFrame = false;
    }
    return true;
}

int PacketQueue::dropUpToNextKeyFrame(int videoStreamIndex)
{
    const auto isVideoKeyFrame = [videoStreamIndex](const AVPacket* packet) {
        return packet->stream_index == videoStreamIndex && (packet->flags & AV_PKT_FLAG_KEY);
    };
    int dropped = 0;
    // At least the oldest packet goes (it may be a key frame itself), then all up to the next
    // key frame, which stays at the front.
    while (!m_packets.isEmpty() && (dropped == 0 || !isVideoKeyFrame(m_packets.head()))) {
        AVPacket* oldest = m_packets.dequeue();
        m_queuedBytes -= oldest->size;
        av_packet_free(&oldest);
        ++dropped;
    }
    // Nothing left to start from: the stream's next key frame is.
    if (m_packets.isEmpty() && videoStreamIndex >= 0)
        m_waitForKeyFrame = true;
    return dropped;
}

bool PacketQueue::holdsPicture(int videoStreamIndex) const
{
    for (const AVPacket* packet : m_packets) {
        if (packet->stream_index == videoStreamIndex && packet->size > 0)
            return true;
    }
    return false;
}

void PacketQueue::addDrainMarkers(const QList<int>& streamIndices)
{
    for (int index : streamIndices) {
        if (index < 0)
            continue;
        // A packet without data tells the decode loop to drain that stream's codec.
        AVPacket* marker = av_packet_alloc();
        marker->stream_index = index;
        marker->opaque = &drainMarkerTag;
        m_packets.enqueue(marker);
    }
}

bool PacketQueue::isDrainMarker(const AVPacket* packet)
{
    return packet->opaque == &drainMarkerTag;
}
