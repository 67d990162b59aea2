/*
 * A demux thread hands compressed packets to addPacket, which queues them in m_packets under the
 * thread state's mutex. run, on this QThread, takes packets one at a time and decodes each under
 * m_decodeMutex. Pictures go through a scaler rebuilt for each new size or format into RGB888
 * records that are passed to the owner. Sound goes through a resampler, or straight through when
 * it is already packed stereo S16 at the output rate, into the audio device's ring. Packets of a
 * stream without a codec context are ignored. Live sources drop old pictures instead of blocking
 * the reader, and sound output starts once the ring is half full.
 */
#include "ffmpegavdecoder.h"

#include "audiooutput.h"
#include "ffmpegstreamdecoder.h"
#include "livelog.h"

#include <QElapsedTimer>
#include <chrono>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

// Frames per second assumed when a stream does not tell.
constexpr int kDefaultFrameRate = 30;
// How often waits that depend on another thread's flags look at them again.
constexpr int kFlagPollMs = 50;
// A live decoder that skips pictures to catch up still shows one at least this often: one
// that stays slower than its stream always has a newer picture waiting, and would show none.
constexpr qint64 kCatchUpPictureIntervalNs = 100 * 1000 * 1000;

// Uses the steady clock, in the same unit as the times DecoderProbe receives.
qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int streamFrameRate(const AVStream* stream)
{
    // A zero denominator (no rate known) falls back to the average, then to the default.
    for (const AVRational rate : {stream->r_frame_rate, stream->avg_frame_rate}) {
        if (rate.num > 0 && rate.den > 0) {
            // Truncates: 30000/1001 gives 29.
            const int fps = int(double(rate.num) / rate.den);
            if (fps > 0)
                return fps;
        }
    }
    return kDefaultFrameRate;
}

bool isPackedStereoS16(int format, const AVChannelLayout& layout, int sampleRate, int outputRate)
{
    AVChannelLayout defaultLayout;
    // Only the channel count matters: any 2-channel layout has the stereo default layout and
    // passes.
    av_channel_layout_default(&defaultLayout, layout.nb_channels);
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    const bool isStereo = av_channel_layout_compare(&defaultLayout, &stereo) == 0;
    av_channel_layout_uninit(&defaultLayout);
    // Passes only packed S16, not planar, and only at exactly the output's rate.
    return format == AV_SAMPLE_FMT_S16 && isStereo && sampleRate == outputRate;
}

} // namespace

FFMPEGAVDecoder::FFMPEGAVDecoder(FFMPEGLiveStreamDecoder* owner)
    : QThread(nullptr)
    , m_owner(owner)
    , m_audioBuffer(kAudioBufferBytes, Qt::Uninitialized)
{
    // Each decoder builds its own QtAudioOutput; setAudioOutput may replace it while the thread is
    // not running.
    attachAudioOutput(new QtAudioOutput(this));

    // Both signals are emitted from run(); with this as context, the lambdas run in the thread
    // that owns the decoder object, where the output lives.
    connect(this, &FFMPEGAVDecoder::startPlayingInternalSignal, this, [this] {
        qCDebug(lcLive) << "START audio output";
        if (m_audioOutput)
            m_audioOutput->start();
    });
    connect(this, &FFMPEGAVDecoder::stopPlayingInternalSignal, this, [this] {
        qCDebug(lcLive) << "STOP audio output";
        if (m_audioOutput)
            m_audioOutput->stop();
    });
}

void FFMPEGAVDecoder::attachAudioOutput(AudioOutputInterface* output)
{
    output->setParent(this);
    m_audioOutput = output;
    m_audioDevice = output->device();
    // The rate is cached, and every resampler built later converts to it.
    m_outputSampleRate = output->sampleRate();
    connect(output, &AudioOutputInterface::stateChanged, this,
            [this](AudioOutputInterface::StateType state, AudioOutputInterface::ErrorType error) {
                handleAudioStateChanged(state, error);
            },
            Qt::QueuedConnection);
}

bool FFMPEGAVDecoder::setAudioOutput(AudioOutputInterface* output)
{
    // Refused while run() may be writing sound to the current output.
    if (!output || isRunning())
        return false;
    std::unique_lock<std::mutex> lock(m_resamplerMutex);
    delete m_audioOutput.data();
    m_audioStarted = false;
    attachAudioOutput(output);
    // A resampler converts to the old sink's rate; the next frame builds the right one.
    freeResampler();
    return true;
}

FFMPEGAVDecoder::~FFMPEGAVDecoder()
{
    {
        std::unique_lock<std::mutex> lock(m_threadState.mutex);
        m_threadState.askToStop();
        // These extra wakes reach a reader blocked in addPacket and a caller in waitUntilDrained,
        // so both see the stop before wait() joins the thread.
        m_spaceFreed.notify_all();
        m_idle.notify_all();
    }
    // The decode thread never waits on the network: it ends as soon as its current packet is done.
    wait();
    // The queue is emptied only after the thread has ended and can no longer take from it.
    clearPackets();
    sws_freeContext(m_scaler);
    freeResampler();
}

void FFMPEGAVDecoder::handleAudioStateChanged(int state, int error)
{
    qCDebug(lcLive) << "State: " << state;
    if (state == AudioOutputInterface::ST_Playing) {
        m_audioStarted = true;
    } else {
        m_audioStarted = false;
        if (state == AudioOutputInterface::ST_Paused) {
            // A pause empties the ring, so resuming does not play stale sound.
            m_audioDevice->reset();
        } else if (state == AudioOutputInterface::ST_Stopped && m_audioOutput) {
            // A stop, including one after an underrun, also stops the output; with m_audioStarted
            // false, the next half-full ring starts it again.
            m_audioOutput->stop();
        }
    }
    if (error == AudioOutputInterface::ET_Underrun)
        emit playbackError();
}

void FFMPEGAVDecoder::setStreams(AVCodecContext* audioContext, AVCodecContext* videoContext, int audioStreamIndex,
                                 int videoStreamIndex, AVStream* audioStream, AVStream* videoStream)
{
    {
        // Under m_decodeMutex, so the contexts cannot change in the middle of a decodePacket call.
        std::unique_lock<std::mutex> lock(m_decodeMutex);
        m_audioContext = audioContext;
        m_videoContext = videoContext;
        m_audioStreamIndex = audioStreamIndex;
        m_videoStreamIndex = videoStreamIndex;
        m_audioStream = audioStream;
        m_videoStream = videoStream;
    }
    {
        std::unique_lock<std::mutex> lock(m_threadState.mutex);
        const bool timed = videoStream && videoStream->time_base.num > 0 && videoStream->time_base.den > 0;
        // The bound is the time base's ticks per second: a time base of 1/90000 gives 90000; a
        // stream without a usable time base gives 0.
        m_packets.setVideoSpanBound(videoStreamIndex, timed ? videoStream->time_base.den / videoStream->time_base.num : 0);
    }
    std::unique_lock<std::mutex> lock(m_resamplerMutex);
    if (!audioContext) {
        freeResampler();
        return;
    }
    // Prepared for the announced format; writeAudio rebuilds the resampler when frames arrive in
    // another format.
    prepareResampler(audioContext->sample_fmt, &audioContext->ch_layout, audioContext->sample_rate);
}

void FFMPEGAVDecoder::releaseStreams()
{
    {
        std::unique_lock<std::mutex> lock(m_threadState.mutex);
        clearPacketsLocked();
        m_packets.setVideoSpanBound(-1, 0);
    }
    // Taking m_decodeMutex waits for any packet being decoded, so the contexts are cleared only
    // between packets.
    std::unique_lock<std::mutex> lock(m_decodeMutex);
    m_audioContext = nullptr;
    m_videoContext = nullptr;
    m_audioStreamIndex = -1;
    m_videoStreamIndex = -1;
    m_audioStream = nullptr;
    m_videoStream = nullptr;
    if (DecoderProbe* probe = m_probe.load())
        probe->streamsReleased();
}

bool FFMPEGAVDecoder::prepareResampler(int format, const void* layoutPointer, int sampleRate)
{
    const auto& layout = *static_cast<const AVChannelLayout*>(layoutPointer);
    // A mask exists only for native order; other orders are matched by channel count alone.
    const quint64 mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
    // The cache key is format, channel count, mask and rate; a match keeps the current resampler
    // or pass-through without rebuilding.
    if ((m_resampler || m_passThrough) && format == m_resamplerFormat && layout.nb_channels == m_resamplerChannels
        && mask == m_resamplerMask && sampleRate == m_resamplerRate)
        return true;

    freeResampler();
    m_resamplerFormat = format;
    m_resamplerChannels = layout.nb_channels;
    m_resamplerMask = mask;
    m_resamplerRate = sampleRate;

    if (isPackedStereoS16(format, layout, sampleRate, m_outputSampleRate)) {
        // Pass-through: writeAudio then copies frame->data[0] as it is.
        m_passThrough = true;
        return true;
    }

    // An unspecified channel order gets FFmpeg's default layout for its channel count.
    AVChannelLayout inLayout;
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&layout) == 0)
        av_channel_layout_default(&inLayout, std::max(layout.nb_channels, 1));
    else
        av_channel_layout_copy(&inLayout, &layout);
    AVChannelLayout outLayout = AV_CHANNEL_LAYOUT_STEREO;

    // The output is always stereo S16 at the output rate, 4 bytes per frame.
    int result = swr_alloc_set_opts2(&m_resampler, &outLayout, AV_SAMPLE_FMT_S16, m_outputSampleRate, &inLayout,
                                     AVSampleFormat(format), sampleRate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    if (result >= 0)
        result = swr_init(m_resampler);
    if (result < 0) {
        qCWarning(lcLive) << "SwrContext (float in) init failed: " << result;
        swr_free(&m_resampler);
        // The key fields stay set, but neither a resampler nor pass-through is, so the check above
        // fails and the next frame tries again.
        return false;
    }
    return true;
}

void FFMPEGAVDecoder::freeResampler()
{
    swr_free(&m_resampler);
    m_passThrough = false;
    m_resamplerFormat = -1;
    m_resamplerChannels = -1;
    m_resamplerMask = 0;
    m_resamplerRate = -1;
}

bool FFMPEGAVDecoder::hasResampler() const
{
    std::unique_lock<std::mutex> lock(m_resamplerMutex);
    return m_resampler != nullptr;
}

// On true, the packet belongs to the queue; on false, it has been unreferenced here, so the caller
// must not use it again.
bool FFMPEGAVDecoder::addPacket(AVPacket* packet, const std::function<bool()>& abort)
{
    DecoderProbe* const probe = m_probe.load();
    // The clock is read only when a probe is attached.
    const qint64 arrival = probe ? nowNs() : 0;
    const bool live = m_packets.dropWhenFull();

    std::unique_lock<std::mutex> lock(m_threadState.mutex);
    if (live) {
        // The reader of a live source must never wait: meanwhile the socket's buffer would
        // overflow and the stream break. Old pictures are given up instead.
        if (isRunning() && !m_threadState.stopping() && m_packets.isFull())
            dropUpToNextKeyFrameLocked();
        // A rejected packet is unreferenced, counted as one dropped, and reported as not queued.
        if (!m_packets.admits(packet, m_videoStreamIndex)) {
            lock.unlock();
            av_packet_unref(packet);
            if (probe)
                probe->packetsDropped(1);
            return false;
        }
    }
    // A source that is not live blocks here, looking at abort, stop and the thread every 50 ms.
    while (isRunning() && !m_threadState.stopping() && m_packets.isFull()) {
        if (abort && abort()) {
            lock.unlock();
            av_packet_unref(packet);
            return false;
        }
        m_spaceFreed.wait_for(lock, std::chrono::milliseconds(kFlagPollMs));
    }
    // A thread that has ended or is stopping takes no more packets.
    if (!isRunning() || m_threadState.stopping()) {
        lock.unlock();
        av_packet_unref(packet);
        return false;
    }

    const AVPacket* queued = m_packets.enqueue(packet);
    if (probe && queued->stream_index == m_videoStreamIndex && queued->pts != AV_NOPTS_VALUE)
        probe->videoPacketQueued(queued->pts, arrival);
    if (live) {
        // A decoder behind its stream resumes at the newest key frame as soon as one waits,
        // rather than working through pictures that are already old.
        if (const int skipped = m_packets.skipToNewestKeyFrame(m_videoStreamIndex)) {
            qCDebug(lcLive) << "Live stream: the decoder fell behind;" << skipped << "packets skipped to the newest key frame";
            if (probe)
                probe->packetsDropped(skipped);
        }
    }
    // The decode thread may be waiting for an empty queue to fill.
    m_threadState.wake.notify_one();
    return true;
}

void FFMPEGAVDecoder::setDropWhenFull(bool drop)
{
    std::unique_lock<std::mutex> lock(m_threadState.mutex);
    m_packets.setDropWhenFull(drop);
}

bool FFMPEGAVDecoder::newerPictureWaiting() const
{
    std::unique_lock<std::mutex> lock(m_threadState.mutex);
    // Called from decodePacket while run holds only m_decodeMutex, so taking the thread mutex here
    // cannot deadlock.
    return m_packets.holdsPicture(m_videoStreamIndex);
}

void FFMPEGAVDecoder::dropUpToNextKeyFrameLocked()
{
    const int dropped = m_packets.dropUpToNextKeyFrame(m_videoStreamIndex);
    // The dropped packets free queue space a blocked reader may be waiting for.
    m_spaceFreed.notify_all();
    qCDebug(lcLive) << "Live stream: the decoder fell behind;" << dropped << "packets dropped";
    if (DecoderProbe* probe = m_probe.load())
        probe->packetsDropped(dropped);
}

void FFMPEGAVDecoder::addDrainMarkers(const QList<int>& streamIndices)
{
    std::unique_lock<std::mutex> lock(m_threadState.mutex);
    m_packets.addDrainMarkers(streamIndices);
    m_threadState.wake.notify_one();
}

bool FFMPEGAVDecoder::waitUntilDrained(const std::function<bool()>& abort)
{
    std::unique_lock<std::mutex> lock(m_threadState.mutex);
    // Drained means an empty queue and no packet still being decoded in run.
    while (!m_packets.isEmpty() || m_busy) {
        // Returns false instead of waiting for a thread that will not drain the queue.
        if (m_threadState.stopping() || !isRunning() || (abort && abort()))
            return false;
        m_idle.wait_for(lock, std::chrono::milliseconds(kFlagPollMs));
    }
    return true;
}

void FFMPEGAVDecoder::clearPackets()
{
    std::unique_lock<std::mutex> lock(m_threadState.mutex);
    clearPacketsLocked();
}

void FFMPEGAVDecoder::clearPacketsLocked()
{
    m_packets.clear();
    m_spaceFreed.notify_all();
    // m_idle is signalled only when no packet is in hand; one being decoded still counts as busy.
    if (!m_busy)
        m_idle.notify_all();
}

int FFMPEGAVDecoder::queuedPacketCount() const
{
    std::unique_lock<std::mutex> lock(m_threadState.mutex);
    return m_packets.size();
}

void FFMPEGAVDecoder::startDecoding()
{
    std::unique_lock<std::mutex> lock(m_threadState.mutex);
    // A stopping thread may already be past its loop: it is let end (it never waits on the
    // network, only finishes the packet in hand) and started afresh.
    m_threadState.start(lock, [this] { clearPacketsLocked(); });
}

void FFMPEGAVDecoder::stopDecoding()
{
    std::unique_lock<std::mutex> lock(m_threadState.mutex);
    // Nothing to wake when the thread does not run.
    if (!m_threadState.requestStop())
        return;
    m_spaceFreed.notify_all();
    m_idle.notify_all();
}

void FFMPEGAVDecoder::run()
{
    AVFrame* frame = av_frame_alloc();
    std::unique_lock<std::mutex> lock(m_threadState.mutex);
    while (!m_threadState.stop) {
        if (m_packets.isEmpty()) {
            // The emptiness test and the wait share one mutex, so no packet can slip between them.
            m_busy = false;
            m_idle.notify_all();
            // stop and restart are set under this mutex, so a wake sent after this check still
            // finds the thread waiting.
            if (!m_threadState.restart && !m_threadState.stop)
                m_threadState.wake.wait(lock);
            // A restart is used up once the loop has looked at the queue again.
            m_threadState.restart = false;
            continue;
        }
        AVPacket* packet = m_packets.dequeue();
        const bool afterGap = m_packets.takePictureGap();
        // m_busy is set before unlocking, so waitUntilDrained cannot see an empty queue as drained
        // while this packet is still decoding.
        m_busy = true;
        // Taking a packet freed a slot for a reader blocked in addPacket.
        m_spaceFreed.notify_all();
        lock.unlock();

        {
            std::unique_lock<std::mutex> decodeLock(m_decodeMutex);
            // Pictures were given up: the codec starts afresh at the key frame that follows, as
            // at the stream's start, so that nothing decoded before the gap is referred to or
            // given out after it.
            if (afterGap && m_videoContext)
                avcodec_flush_buffers(m_videoContext);
            decodePacket(packet, frame);
        }
        // run owns the packet; decodePacket only reads it.
        av_packet_free(&packet);
        lock.lock();
    }
    // Cleared on exit, so drain waiters stop waiting.
    m_busy = false;
    m_idle.notify_all();
    lock.unlock();
    av_frame_free(&frame);
}

void FFMPEGAVDecoder::decodePacket(AVPacket* packet, AVFrame* frame)
{
    AVCodecContext* context = nullptr;
    if (packet->stream_index == m_videoStreamIndex && m_videoContext)
        context = m_videoContext;
    else if (packet->stream_index == m_audioStreamIndex && m_audioContext)
        context = m_audioContext;
    if (!context)
        return;

    // A drain marker sends a null packet, which puts the codec into draining so it gives out the
    // frames it still holds.
    const bool drain = PacketQueue::isDrainMarker(packet);
    if (context == m_videoContext && !drain) {
        if (DecoderProbe* probe = m_probe.load())
            probe->videoPacketDecoding();
    }
    int result = avcodec_send_packet(context, drain ? nullptr : packet);
    // EOF is accepted: the codec may already be draining.
    if (result < 0 && result != AVERROR_EOF) {
        qCDebug(lcLive) << "avcodec_send_packet problem.";
        return;
    }
    // Frames are received until the codec has none ready, and stop is checked between frames.
    while (!m_threadState.stop) {
        result = avcodec_receive_frame(context, frame);
        if (result != 0)
            break;
        if (context == m_videoContext) {
            const qint64 now = nowNs();
            // Example for a live stream: a picture shown at 0 ms; at 60 ms, with a newer picture
            // waiting, the next is skipped; at 120 ms one is shown even though a newer picture
            // waits.
            if (m_packets.dropWhenFull() && !drain && now - m_lastPictureNs < kCatchUpPictureIntervalNs
                && newerPictureWaiting()) {
                if (DecoderProbe* probe = m_probe.load())
                    probe->pictureSkipped();
            } else {
                m_lastPictureNs = now;
                convertVideoFrame(frame, m_probe.load() ? now : 0);
            }
        } else
            writeAudio(frame);
        av_frame_unref(frame);
    }
    if (drain)
        avcodec_flush_buffers(context);
}

void FFMPEGAVDecoder::convertVideoFrame(AVFrame* frame, qint64 decodedAtNs)
{
    const int width = frame->width;
    const int height = frame->height;
    if (width <= 0 || height <= 0)
        return;

    // Uses pts, then the best-effort timestamp, and 0 seconds when neither exists.
    const qint64 timestamp = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
    // In seconds: 180000 ticks in a 1/90000 time base gives 2.0.
    const double pts = timestamp == AV_NOPTS_VALUE ? 0.0 : av_q2d(m_videoStream->time_base) * double(timestamp);

    // Input and output sizes are equal; the scaler only changes the pixel format to RGB24.
    if (!m_scaler || frame->format != m_scalerFormat || width != m_scalerWidth || height != m_scalerHeight) {
        qCDebug(lcLive) << "Creating new video conversion context...";
        sws_freeContext(m_scaler);
        m_scaler = sws_getContext(width, height, AVPixelFormat(frame->format), width, height, AV_PIX_FMT_RGB24,
                                  SWS_BILINEAR, nullptr, nullptr, nullptr);
        m_scalerFormat = frame->format;
        m_scalerWidth = width;
        m_scalerHeight = height;
        if (!m_scaler) {
            qCWarning(lcLive) << "Cannot convert pictures of pixel format" << frame->format << "to RGB.";
            return;
        }
    }
    if (!m_scaler)
        return;

    // The picture is converted straight into the record's image: a pooled record of the same
    // size is refilled without allocating. One still shared (a texture, a snapshot) is left to
    // its holders: copying it only to overwrite it would be wasted.
    VideoFramePtr record = m_owner->acquireFrame();
    if (record->image.width() != width || record->image.height() != height
        || record->image.format() != QImage::Format_RGB888 || !record->image.isDetached())
        record->image = AbstractLiveStreamDecoder::allocatePicture(width, height, QImage::Format_RGB888);
    if (record->image.isNull()) {
        // A stream may announce a picture larger than the memory can hold.
        qCWarning(lcLive) << "No memory for a picture of" << width << "x" << height << "; it is dropped.";
        return;
    }
    uint8_t* planes[4] = {record->image.bits(), nullptr, nullptr, nullptr};
    int lineSizes[4] = {int(record->image.bytesPerLine()), 0, 0, 0};
    // A failed conversion drops the picture: the record is not queued.
    if (sws_scale(m_scaler, frame->data, frame->linesize, 0, height, planes, lineSizes) <= 0)
        return;

    record->pts = pts;
    record->frameRate = streamFrameRate(m_videoStream);
    m_owner->queueFrame(record);

    if (DecoderProbe* probe = m_probe.load(); probe && decodedAtNs)
        probe->pictureQueued(timestamp, decodedAtNs, nowNs());
}

void FFMPEGAVDecoder::writeAudio(AVFrame* frame)
{
    if (DecoderProbe* probe = m_probe.load())
        probe->audioFrameDecoded();
    // Without a usable output, converting sound would only fill a buffer nobody reads.
    if (!m_audioOutput || !m_audioOutput->isUsable() || frame->nb_samples <= 0)
        return;

    const char* data = nullptr;
    int bytes = 0;
    {
        std::unique_lock<std::mutex> lock(m_resamplerMutex);
        // Decoders may deliver another format than the one they announced (most give planar float).
        if (!prepareResampler(frame->format, &frame->ch_layout, frame->sample_rate))
            return;
        if (m_resampler) {
            auto* out = reinterpret_cast<uint8_t*>(m_audioBuffer.data());
            // The output room is counted in frames of 4 bytes (stereo S16), so the byte buffer
            // holds kAudioBufferBytes / 4 frames.
            const int converted = swr_convert(m_resampler, &out, kAudioBufferBytes / 4,
                                              const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
            if (converted < 0) {
                qCDebug(lcLive) << "Error swr_convert.";
                return;
            }
            data = m_audioBuffer.constData();
            bytes = converted * 4;
        } else {
            data = reinterpret_cast<const char*>(frame->data[0]);
            // Pass-through: packed stereo S16 is 4 bytes per frame in data[0], so 1024 samples
            // give 4096 bytes.
            bytes = frame->nb_samples * 4;
        }
    }

    // Bytes that do not fit in the ring are dropped; the decode thread never waits for sound space
    // here.
    m_audioDevice->writeSamples(data, bytes);
    // Example: an 88200-byte ring starts once 44100 bytes, a quarter second of the fixed format,
    // are stored. The flag is set at once, so no second start is sent before the output reports
    // Playing.
    if (!m_audioStarted.load() && m_audioDevice->bufferedBytes() >= m_audioDevice->capacity() / 2) {
        m_audioStarted = true;
        emit startPlayingInternalSignal();
    }
}
