#include "ffmpegstreamdecoder.h"

#include "common/redact.h"
#include "ffmpegavdecoder.h"
#include "livelog.h"

#include <QDeadlineTimer>
#include <QUrl>
#include <algorithm>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

namespace {

// A stop reaches every FFmpeg wait within its poll period (0.1 s); this is far beyond that.
constexpr int kJoinWarningMs = 3000;
// av_read_frame may ask to be called again later; this is how long it rests meanwhile.
constexpr int kRetryPauseMs = 10;

QString ffmpegErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

// FFmpeg's file protocol takes what follows "file:" literally, while a file URL escapes
// characters such as '#', '%' and '?' in folder names: open such a URL by its local path.
QString ffmpegLocation(const QString& url)
{
    if (!url.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return url;
    const QString path = QUrl(url).toLocalFile();
    return path.isEmpty() ? url : path;
}

// Protocols whose sender sends in real time whatever the reader does: a reader that waits
// for its decoder only moves the backlog into the sockets' buffers, and the picture falls
// behind for good.
bool isRealTimeProtocol(const QString& url)
{
    static const QStringList schemes{QStringLiteral("rtsp"), QStringLiteral("rtsps"), QStringLiteral("rtp"),
                                     QStringLiteral("udp")};
    const int colon = url.indexOf(QLatin1Char(':'));
    return colon > 0 && schemes.contains(url.left(colon), Qt::CaseInsensitive);
}

void joinThread(QThread* thread, const char* what)
{
    if (thread->wait(QDeadlineTimer(kJoinWarningMs)))
        return;
    // Only a call FFmpeg cannot interrupt (a host name lookup) gets here.
    qCWarning(lcLive) << what << "is still busy" << kJoinWarningMs << "ms after the stop; waiting for it.";
    thread->wait();
}

} // namespace

FFMPEGLiveStreamDecoder::FFMPEGLiveStreamDecoder(QObject* parent)
    : AbstractLiveStreamDecoder(parent)
{
    static std::once_flag networkInitialised;
    std::call_once(networkInitialised, [] { avformat_network_init(); });

    m_avDecoder = new FFMPEGAVDecoder(this);
    connect(this, &AbstractLiveStreamDecoder::fileProcessingError, this,
            [](const QString& message) { qCDebug(lcLive) << message; }, Qt::DirectConnection);
    connect(this, &AbstractLiveStreamDecoder::fileProcessingWarning, this,
            [](const QString& message) { qCDebug(lcLive) << message; }, Qt::DirectConnection);
    connect(this, &FFMPEGLiveStreamDecoder::reportWaiting, this, &FFMPEGLiveStreamDecoder::deliverReport,
            Qt::QueuedConnection);
}

FFMPEGLiveStreamDecoder::~FFMPEGLiveStreamDecoder()
{
    {
        std::unique_lock<std::mutex> lock(m_threadState.mutex);
        m_threadState.askToStop();
    }
    // Stopping the decode thread also releases a demux thread that waits for queue space.
    m_avDecoder->stopDecoding();
    joinThread(this, "The stream reader");
    { std::lock_guard<std::mutex> joined(m_threadState.mutex); }
    delete m_avDecoder;
}

void FFMPEGLiveStreamDecoder::setSourceUrl(const QString& sourceUrl)
{
    std::unique_lock<std::mutex> lock(m_threadState.mutex);
    if (isRunning())
        qCWarning(lcLive) << "Setting the source url while the thread is running will have no effect.";
    m_sourceUrl = sourceUrl;
}

QString FFMPEGLiveStreamDecoder::sourceUrl() const
{
    std::unique_lock<std::mutex> lock(m_threadState.mutex);
    return m_sourceUrl;
}

void FFMPEGLiveStreamDecoder::setUseTimeout(bool useTimeout)
{
    std::unique_lock<std::mutex> lock(m_threadState.mutex);
    m_useTimeout = useTimeout;
}

void FFMPEGLiveStreamDecoder::setVideoStreamIndex(int videoStreamIndex)
{
    std::unique_lock<std::mutex> lock(m_threadState.mutex);
    m_videoStreamIndex = videoStreamIndex;
}

void FFMPEGLiveStreamDecoder::setLoopPlayback(bool loopPlayback)
{
    m_loopPlayback.store(loopPlayback);
}

void FFMPEGLiveStreamDecoder::setLiveSource(bool liveSource)
{
    m_liveSource.store(liveSource);
    m_avDecoder->setDropWhenFull(liveSource);
}

bool FFMPEGLiveStreamDecoder::update_sleepTime(unsigned long sleepTime)
{
    if (m_sleepTime.exchange(sleepTime) == sleepTime)
        return false;
    emit sleepTimeChanged(sleepTime);
    return true;
}

void FFMPEGLiveStreamDecoder::startDecoding()
{
    std::unique_lock<std::mutex> lock(m_threadState.mutex);
    // A thread that has decided to end only frees its resources now: it is let end. The decode
    // thread starts (or begins afresh) first, outside the lock, which its work does not need.
    m_threadState.start(lock, [this, &lock] {
        lock.unlock();
        m_avDecoder->startDecoding();
        lock.lock();
    });
}

void FFMPEGLiveStreamDecoder::stopDecoding()
{
    m_avDecoder->stopDecoding();
    std::unique_lock<std::mutex> lock(m_threadState.mutex);
    m_threadState.requestStop();
}

void FFMPEGLiveStreamDecoder::stopAndDeleteLater()
{
    stopDecoding();
    if (!isRunning()) {
        deleteLater();
        return;
    }
    connect(this, &QThread::finished, this, &QObject::deleteLater, Qt::UniqueConnection);
    // The thread may have ended between the test and the connection.
    if (isFinished())
        deleteLater();
}

namespace {
qint64 steadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

namespace {
// What new decoders take (tests change them); constant-initialised, so ready for decoders
// made during static initialisation too.
std::atomic<int> g_defaultFirstPictureTimeoutMs{FFMPEGLiveStreamDecoder::kFirstPictureTimeoutMs};
std::atomic<int> g_defaultNetworkTimeoutMs{FFMPEGLiveStreamDecoder::kNetworkTimeoutMs};
} // namespace

void FFMPEGLiveStreamDecoder::setDefaultFirstPictureTimeout(int milliseconds)
{
    g_defaultFirstPictureTimeoutMs.store(milliseconds);
}

int FFMPEGLiveStreamDecoder::defaultFirstPictureTimeout()
{
    return g_defaultFirstPictureTimeoutMs.load();
}

void FFMPEGLiveStreamDecoder::setDefaultNetworkTimeout(int milliseconds)
{
    g_defaultNetworkTimeoutMs.store(milliseconds);
}

int FFMPEGLiveStreamDecoder::defaultNetworkTimeout()
{
    return g_defaultNetworkTimeoutMs.load();
}

bool FFMPEGLiveStreamDecoder::deadlinePassed() const
{
    const qint64 since = m_waitingSince.load();
    const int bound = m_firstPictureTimeoutMs.load();
    return since != 0 && bound > 0 && steadyNowMs() >= since + bound;
}

int FFMPEGLiveStreamDecoder::interruptCallback(void* opaque)
{
    auto* self = static_cast<FFMPEGLiveStreamDecoder*>(opaque);
    return self->abortRequested() || self->deadlinePassed() ? 1 : 0;
}

void FFMPEGLiveStreamDecoder::run()
{
    if (decodingState() != DS_Idle)
        update_decodingState(DS_Idle);

    for (;;) {
        if (!m_threadState.stop)
            runSession();
        closeSession();

        std::unique_lock<std::mutex> lock(m_threadState.mutex);
        // A restart asked for while the session ended (also after a failure) opens the source again.
        if (!m_threadState.stop && m_threadState.restart) {
            m_threadState.restart = false;
            continue;
        }
        m_threadState.exiting = true;
        break;
    }

    if (decodingState() != DS_Idle)
        update_decodingState(DS_Idle);
    // The thread's last step: the destructor takes the mutex after the join, so everything this
    // thread did is ordered before the decoder is freed also for a race checker, which does not
    // see QThread's own join.
    std::lock_guard<std::mutex> last(m_threadState.mutex);
}

void FFMPEGLiveStreamDecoder::closeSession()
{
    // The decode thread lets go of the codec contexts before they are freed.
    m_avDecoder->releaseStreams();
    avcodec_free_context(&m_audioContext);
    avcodec_free_context(&m_videoContext);
    avformat_close_input(&m_formatContext);
}

FFMPEGLiveStreamDecoder::SessionEnd FFMPEGLiveStreamDecoder::runSession()
{
    QString url;
    bool useTimeout = true;
    {
        std::unique_lock<std::mutex> lock(m_threadState.mutex);
        url = m_sourceUrl;
        useTimeout = m_useTimeout;
    }

    m_waitingSince.store(steadyNowMs());
    const quint64 framesAtStart = deliveredFrameCount();
    const auto noPicture = [this] {
        reportError(tr("No picture arrived from the stream within %1 s. Please make sure that the firewall does not block the stream.")
                                     .arg(m_firstPictureTimeoutMs.load() / 1000.0));
        return SessionEnd::Failed;
    };

    AVDictionary* options = nullptr;
    if (useTimeout)
        av_dict_set(&options, kTimeoutOption, QByteArray::number(qint64(m_networkTimeoutMs) * 1000).constData(), 0);
    // A burst that overflows the socket's buffer costs a few pictures, not the stream (the
    // protocols that do not know the option ignore it).
    if (m_liveSource.load()) {
        av_dict_set(&options, kOverrunNonFatalOption, "1", 0);
        // The picture rate comes from the stream's own headers; measuring it from pictures
        // would hold the first picture back by a good half second.
        av_dict_set(&options, "fpsprobesize", "0", 0);
    }

    // The interrupt callback goes in before opening, so that a stop also breaks an opening
    // that hangs (a host that accepts and never answers, a stream that never starts).
    m_formatContext = avformat_alloc_context();
    m_formatContext->interrupt_callback.callback = &FFMPEGLiveStreamDecoder::interruptCallback;
    m_formatContext->interrupt_callback.opaque = this;

    int result = avformat_open_input(&m_formatContext, ffmpegLocation(url).toLocal8Bit().constData(), nullptr, &options);
    av_dict_free(&options);
    if (result != 0) {
        m_formatContext = nullptr; // freed by the failed open
        if (abortRequested())
            return SessionEnd::Interrupted;
        if (deadlinePassed())
            return noPicture();
        reportError(tr("Error open source file: %1, '%2'. Please make sure that the firewall does not block the stream. Also, some camera models cannot run live streaming and live preview at the same time.")
                                     .arg(QString::number(result), redactAddress(url)));
        return SessionEnd::Failed;
    }

    result = avformat_find_stream_info(m_formatContext, nullptr);
    if (result < 0 || deadlinePassed()) {
        if (abortRequested())
            return SessionEnd::Interrupted;
        if (deadlinePassed())
            return noPicture();
        reportError(tr("Error finding stream information: %1 (stream count: %2).")
                                     .arg(result)
                                     .arg(m_formatContext->nb_streams));
        return SessionEnd::Failed;
    }

    int audioIndex = -1;
    int videoIndex = chooseVideoStream(audioIndex);
    qCDebug(lcLive, "Stream indices: A: %d, V: %d, total: %d", audioIndex, videoIndex, int(m_formatContext->nb_streams));

    if (audioIndex >= 0)
        openAudioDecoder(audioIndex);
    if (videoIndex >= 0)
        openVideoDecoder(videoIndex);

    // A sound-only preview is fine when the picture stream is a cover image or cannot be
    // decoded; an input with no picture stream at all is not a camera stream.
    if (std::max(audioIndex, videoIndex) < 0 || m_formatContext->nb_streams == 0
        || std::min(audioIndex, videoIndex) < -1) {
        reportError(tr("No video stream found. Please retry to start the preview."));
        return SessionEnd::Failed;
    }

    // A live stream's reader never waits for the decoder, set by the camera or by the protocol.
    m_avDecoder->setDropWhenFull(m_liveSource.load() || isRealTimeProtocol(url));
    AVStream* audioStream = audioIndex >= 0 ? m_formatContext->streams[audioIndex] : nullptr;
    AVStream* videoStream = videoIndex >= 0 ? m_formatContext->streams[videoIndex] : nullptr;
    m_avDecoder->setStreams(audioIndex >= 0 ? m_audioContext : nullptr, videoIndex >= 0 ? m_videoContext : nullptr,
                            audioIndex, videoIndex, audioStream, videoStream);
    update_decodingState(DS_Decoding);

    AVPacket* packet = av_packet_alloc();
    const auto abort = [this] { return abortRequested(); };
    int failures = 0;
    // Once the stream has shown a picture (or, without a picture stream, handed over sound),
    // a failure means a running preview lost its stream.
    bool running = false;
    SessionEnd end = SessionEnd::Interrupted;
    for (;;) {
        if (abortRequested())
            break;
        if (!running && videoIndex >= 0 && deliveredFrameCount() > framesAtStart) {
            running = true;
            m_waitingSince.store(0);
        }
        if (deadlinePassed()) {
            end = noPicture();
            break;
        }
        result = av_read_frame(m_formatContext, packet);
        if (result >= 0) {
            failures = 0;
            if (!running && videoIndex < 0) {
                running = true;
                m_waitingSince.store(0);
            }
            const bool wanted = (packet->stream_index == audioIndex && !disableAudio()) || packet->stream_index == videoIndex;
            if (!wanted) {
                av_packet_unref(packet);
                continue;
            }
            m_avDecoder->addPacket(packet, abort);
            pauseBetweenPackets();
            continue;
        }

        av_packet_unref(packet);
        if (abortRequested())
            break;
        if (deadlinePassed())
            continue; // reported at the top of the loop
        if (result == AVERROR(EAGAIN)) {
            std::unique_lock<std::mutex> lock(m_threadState.mutex);
            if (!abortRequested())
                m_threadState.wake.wait_for(lock, std::chrono::milliseconds(kRetryPauseMs));
            continue;
        }
        if (result == AVERROR_EOF) {
            // Show what the codecs still hold before reporting the end.
            m_avDecoder->addDrainMarkers({videoIndex, audioIndex});
            // The decode thread is stopped first by stopDecoding(): a drain it cut short is
            // a stop on its way, not the end of the stream to report.
            if (!m_avDecoder->waitUntilDrained(abort))
                break;
            if (m_loopPlayback.load() && av_seek_frame(m_formatContext, -1, 0, AVSEEK_FLAG_BACKWARD) >= 0)
                continue;
            reportError(tr("The stream has ended."), running || deliveredFrameCount() > framesAtStart);
            end = SessionEnd::Failed;
            break;
        }
        if (++failures >= kMaxConsecutiveReadFailures) {
            reportError(tr("The stream could not be read %1 times in a row (%2). The preview has stopped.")
                                         .arg(failures)
                                         .arg(ffmpegErrorText(result)),
                                     running || deliveredFrameCount() > framesAtStart);
            end = SessionEnd::Failed;
            break;
        }
    }
    av_packet_free(&packet);
    return end;
}

void FFMPEGLiveStreamDecoder::reportError(const QString& message, bool streamLost)
{
    {
        std::lock_guard<std::mutex> lock(m_reportMutex);
        m_reports.push_back({QString(message.constData(), message.size()), true, streamLost});
    }
    emit reportWaiting(QPrivateSignal());
}

void FFMPEGLiveStreamDecoder::reportWarning(const QString& message)
{
    {
        std::lock_guard<std::mutex> lock(m_reportMutex);
        m_reports.push_back({QString(message.constData(), message.size()), false, false});
    }
    emit reportWaiting(QPrivateSignal());
}

void FFMPEGLiveStreamDecoder::deliverReport()
{
    Report report;
    {
        std::lock_guard<std::mutex> lock(m_reportMutex);
        if (m_reports.empty())
            return;
        report = std::move(m_reports.front());
        m_reports.pop_front();
    }
    // Last: a receiver may delete the decoder.
    if (report.error)
        emit fileProcessingError(report.text, report.streamLost);
    else
        emit fileProcessingWarning(report.text);
}

void FFMPEGLiveStreamDecoder::pauseBetweenPackets()
{
    const unsigned long pause = m_sleepTime.load();
    if (pause == 0)
        return;
    // A wait instead of a sleep, so that a stop does not wait for the pause.
    std::unique_lock<std::mutex> lock(m_threadState.mutex);
    if (!abortRequested())
        m_threadState.wake.wait_for(lock, std::chrono::milliseconds(pause));
}

int FFMPEGLiveStreamDecoder::chooseVideoStream(int& audioIndex)
{
    int wanted = -1;
    {
        std::unique_lock<std::mutex> lock(m_threadState.mutex);
        wanted = m_videoStreamIndex;
    }

    audioIndex = av_find_best_stream(m_formatContext, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (audioIndex < 0) {
        reportWarning(tr("The stream does not contain audio data."));
        if (audioIndex == AVERROR_STREAM_NOT_FOUND)
            audioIndex = -1;
    }

    if (wanted >= 0) {
        int seen = 0;
        for (unsigned i = 0; i < m_formatContext->nb_streams; ++i) {
            if (m_formatContext->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
                continue;
            if (seen++ == wanted)
                return int(i);
        }
    }

    int videoIndex = av_find_best_stream(m_formatContext, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (videoIndex >= 0 && (m_formatContext->streams[videoIndex]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
        reportWarning(tr("The file does not contain video data."));
        videoIndex = -1;
    }
    return videoIndex;
}

void FFMPEGLiveStreamDecoder::openAudioDecoder(int& audioIndex)
{
    AVStream* stream = m_formatContext->streams[audioIndex];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) {
        reportWarning(tr("Could not find an audio decoder for the audio file."));
        audioIndex = -1;
        return;
    }
    m_audioContext = avcodec_alloc_context3(codec);
    if (avcodec_parameters_to_context(m_audioContext, stream->codecpar) < 0)
        qCWarning(lcLive) << "Error avcodec_parameters_to_context";
    m_audioContext->pkt_timebase = stream->time_base;
    if (m_audioContext->sample_fmt != AV_SAMPLE_FMT_S16)
        m_audioContext->request_sample_fmt = AV_SAMPLE_FMT_S16;
    m_audioContext->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    // Decoders that can downmix do it themselves; the resampler handles every other layout.
    const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    av_opt_set_chlayout(m_audioContext, "downmix", &stereo, AV_OPT_SEARCH_CHILDREN);

    const int result = avcodec_open2(m_audioContext, codec, nullptr);
    if (result < 0) {
        reportWarning(tr("Error opening audio codec: %1.").arg(result));
        avcodec_free_context(&m_audioContext);
        audioIndex = -1;
    }
}

void FFMPEGLiveStreamDecoder::openVideoDecoder(int& videoIndex)
{
    AVStream* stream = m_formatContext->streams[videoIndex];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) {
        reportWarning(tr("Could not find an video decoder for the audio file."));
        videoIndex = -1;
        return;
    }
    m_videoContext = avcodec_alloc_context3(codec);
    if (avcodec_parameters_to_context(m_videoContext, stream->codecpar) < 0) {
        qCWarning(lcLive) << "Error avcodec_parameters_to_context";
        avcodec_free_context(&m_videoContext);
        videoIndex = -1;
        return;
    }
    m_videoContext->pkt_timebase = stream->time_base;
    // Slice threads use every core without delaying pictures; frame threads would hold back
    // one picture per thread, which a live preview shows as lag.
    m_videoContext->thread_count = 0;
    m_videoContext->thread_type = FF_THREAD_SLICE;
    const int result = avcodec_open2(m_videoContext, codec, nullptr);
    if (result < 0) {
        reportWarning(tr("Error opening video codec: %1.").arg(result));
        avcodec_free_context(&m_videoContext);
        videoIndex = -1;
    }
}
