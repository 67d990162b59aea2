#include "live/packetqueue.h"

#include <algorithm>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// Marks the end-of-stream packets queued by addDrainMarkers (a demuxed packet's opaque is null).
char drainMarkerTag;

// Decode times only grow, also where pictures are reordered; presentation times stand in.
qint64 streamTime(const AVPacket* packet)
{
    return packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
}

} // namespace

PacketQueue::PacketQueue()
    : m_newestVideoTime(AV_NOPTS_VALUE)
{
}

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
    const bool live = m_dropWhenFull.load();
    const int limit = live ? kLivePacketQueueLimit : kPacketQueueLimit;
    if (m_packets.size() >= limit || m_queuedBytes >= kPacketQueueByteLimit)
        return true;
    return live && m_spanLimitTicks > 0 && videoSpan() > m_spanLimitTicks;
}

void PacketQueue::setVideoSpanBound(int videoStreamIndex, qint64 ticksPerSecond)
{
    m_spanStreamIndex = videoStreamIndex;
    const bool timed = videoStreamIndex >= 0 && ticksPerSecond > 0;
    m_spanLimitTicks = timed ? qint64(ticksPerSecond * kLiveQueueSpanSeconds) : 0;
    m_catchUpTicks = timed ? qint64(ticksPerSecond * kLiveCatchUpSeconds) : 0;
    m_newestVideoTime = AV_NOPTS_VALUE;
}

qint64 PacketQueue::videoSpan() const
{
    if (m_newestVideoTime == AV_NOPTS_VALUE)
        return 0;
    for (const AVPacket* packet : m_packets) {
        if (packet->stream_index != m_spanStreamIndex || streamTime(packet) == AV_NOPTS_VALUE)
            continue;
        // The oldest picture with a timestamp; a jump back (a camera starting over) is no delay.
        return std::max<qint64>(0, m_newestVideoTime - streamTime(packet));
    }
    return 0;
}

AVPacket* PacketQueue::enqueue(AVPacket* packet)
{
    AVPacket* queued = av_packet_alloc();
    av_packet_move_ref(queued, packet);
    m_queuedBytes += queued->size;
    m_packets.enqueue(queued);
    if (queued->stream_index == m_spanStreamIndex && streamTime(queued) != AV_NOPTS_VALUE)
        m_newestVideoTime = streamTime(queued);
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
    m_pictureGap = false;
    m_newestVideoTime = AV_NOPTS_VALUE;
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
    int dropped = 0;
    // At least the oldest packet goes (it may be a key frame itself), then all up to the next
    // key frame, which stays at the front.
    while (!m_packets.isEmpty() && (dropped == 0 || !isVideoKeyFrame(m_packets.head(), videoStreamIndex))) {
        dropOldest(videoStreamIndex);
        ++dropped;
    }
    // Nothing left to start from: the stream's next key frame is.
    if (m_packets.isEmpty() && videoStreamIndex >= 0)
        m_waitForKeyFrame = true;
    return dropped;
}

int PacketQueue::skipToNewestKeyFrame(int videoStreamIndex)
{
    if (!m_dropWhenFull.load() || m_catchUpTicks <= 0 || videoSpan() <= m_catchUpTicks)
        return 0;
    int newestKeyFrame = m_packets.size() - 1;
    while (newestKeyFrame > 0 && !isVideoKeyFrame(m_packets.at(newestKeyFrame), videoStreamIndex))
        --newestKeyFrame;
    // Sound before the key frame goes too: it is as far behind as the pictures.
    for (int i = 0; i < newestKeyFrame; ++i)
        dropOldest(videoStreamIndex);
    return newestKeyFrame;
}

bool PacketQueue::takePictureGap()
{
    return std::exchange(m_pictureGap, false);
}

bool PacketQueue::isVideoKeyFrame(const AVPacket* packet, int videoStreamIndex)
{
    return packet->stream_index == videoStreamIndex && (packet->flags & AV_PKT_FLAG_KEY);
}

void PacketQueue::dropOldest(int videoStreamIndex)
{
    AVPacket* oldest = m_packets.dequeue();
    m_queuedBytes -= oldest->size;
    if (oldest->stream_index == videoStreamIndex)
        m_pictureGap = true;
    av_packet_free(&oldest);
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
