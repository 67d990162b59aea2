#pragma once

// The decode thread's counters and picture latencies, gathered by a probe the benchmarks attach
// to the decoder (FFMPEGAVDecoder::setProbe); the program itself keeps none of them.

#include "live/decoderprobe.h"

#include <QHash>
#include <QVector>

#include <algorithm>
#include <mutex>

namespace bench {

struct DecoderStats
{
    quint64 videoFrames = 0;
    quint64 audioFrames = 0;
    quint64 latencySamples = 0;
    double sumArrivalToReadyMs = 0;  // packet handed over -> its picture in the frame queue
    double maxArrivalToReadyMs = 0;
    double sumDecodeToReadyMs = 0;   // picture out of the codec -> in the frame queue
    double maxDecodeToReadyMs = 0;
    QVector<double> arrivalToReadyMs; // each picture's latency, in order (capped)
    qint64 firstPictureNs = 0;        // steady clock time of the first picture queued
    quint64 droppedPackets = 0;       // packets dropped because the queue was full
    quint64 skippedPictures = 0;      // decoded but not shown: a newer one was waiting
};

class DecoderStatsProbe : public DecoderProbe
{
public:
    // Latency samples kept (about an hour of a 30 fps stream).
    static constexpr int kMaxLatencySamples = 100000;

    DecoderStats stats() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stats;
    }

    void videoPacketQueued(qint64 pts, qint64 arrivalNs) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_arrivalByPts.insert(pts, arrivalNs);
    }
    void packetsDropped(int count) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stats.droppedPackets += quint64(count);
    }
    void pictureSkipped() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_stats.skippedPictures;
    }
    void pictureQueued(qint64 pts, qint64 decodedNs, qint64 readyNs) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stats.videoFrames == 0)
            m_stats.firstPictureNs = readyNs;
        ++m_stats.videoFrames;
        const double decodeToReady = (readyNs - decodedNs) / 1e6;
        m_stats.sumDecodeToReadyMs += decodeToReady;
        m_stats.maxDecodeToReadyMs = std::max(m_stats.maxDecodeToReadyMs, decodeToReady);
        const auto arrival = m_arrivalByPts.find(pts);
        if (arrival == m_arrivalByPts.end())
            return;
        const double arrivalToReady = (readyNs - arrival.value()) / 1e6;
        m_arrivalByPts.erase(arrival);
        ++m_stats.latencySamples;
        if (m_stats.arrivalToReadyMs.size() < kMaxLatencySamples)
            m_stats.arrivalToReadyMs.append(arrivalToReady);
        m_stats.sumArrivalToReadyMs += arrivalToReady;
        m_stats.maxArrivalToReadyMs = std::max(m_stats.maxArrivalToReadyMs, arrivalToReady);
    }
    void audioFrameDecoded() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_stats.audioFrames;
    }
    void streamsReleased() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_arrivalByPts.clear();
    }

private:
    mutable std::mutex m_mutex;
    DecoderStats m_stats;
    QHash<qint64, qint64> m_arrivalByPts; // video packet pts -> arrival time (ns)
};

} // namespace bench
