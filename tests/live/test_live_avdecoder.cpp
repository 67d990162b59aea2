// The decode thread of the FFmpeg decoder on its own: the bound of its packet queue, the live
// catch-up at a key frame and the sound path, which runs through a test sink (the machine has
// no sound device).

#include "kxtest.h"
#include "audioframecounter.h"
#include "testaudiosink.h"

#include "live/ffmpegavdecoder.h"
#include "live/ffmpegstreamdecoder.h"

#include <QDir>
#include <QScopeGuard>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace {

// Generous bounds for a loaded CI machine; the waits end as soon as the condition holds.
constexpr int kWaitMs = 20000;

// An opened PCM decoder: its packets are raw samples, so a test can make them by hand.
struct PcmCodec
{
    AVCodecContext* context = nullptr;
    PcmCodec(AVCodecID id, int rate, int channels)
    {
        context = avcodec_alloc_context3(avcodec_find_decoder(id));
        context->sample_rate = rate;
        av_channel_layout_default(&context->ch_layout, channels);
        if (avcodec_open2(context, avcodec_find_decoder(id), nullptr) < 0)
            avcodec_free_context(&context);
    }
    ~PcmCodec() { avcodec_free_context(&context); }
};

AVPacket* packetOf(const QByteArray& bytes)
{
    AVPacket* packet = av_packet_alloc();
    av_new_packet(packet, bytes.size());
    memcpy(packet->data, bytes.constData(), size_t(bytes.size()));
    packet->stream_index = 0;
    return packet;
}

// Holds the decode thread inside its first sound write until opened.
class Gate
{
public:
    void hold()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_held = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    void open()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    bool held()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_held;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_open = false;
};

// The picture stream of a generated media file, its packets read one by one, with an opened
// decoder for it. Declared before the decoder, so that it outlives the decode thread.
struct VideoFile
{
    AVFormatContext* input = nullptr;
    AVCodecContext* codec = nullptr;
    int index = -1;

    explicit VideoFile(const QString& name)
    {
        const QString path = QDir(qEnvironmentVariable("KX_LIVE_MEDIA")).filePath(name);
        if (avformat_open_input(&input, path.toLocal8Bit().constData(), nullptr, nullptr) < 0
            || avformat_find_stream_info(input, nullptr) < 0)
            return;
        index = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (index < 0)
            return;
        const AVCodec* decoder = avcodec_find_decoder(stream()->codecpar->codec_id);
        codec = avcodec_alloc_context3(decoder);
        avcodec_parameters_to_context(codec, stream()->codecpar);
        codec->pkt_timebase = stream()->time_base;
        if (avcodec_open2(codec, decoder, nullptr) < 0)
            avcodec_free_context(&codec);
    }
    ~VideoFile()
    {
        avcodec_free_context(&codec);
        avformat_close_input(&input);
    }
    AVStream* stream() const { return input->streams[index]; }
    // The next picture packet into `packet`; false at the end.
    bool next(AVPacket* packet)
    {
        while (av_read_frame(input, packet) >= 0) {
            if (packet->stream_index == index)
                return true;
            av_packet_unref(packet);
        }
        return false;
    }
};

// What the decode thread did, in order: "send" before each picture packet goes to the codec,
// then the time stamp of each picture it queued. Holds the thread at the send of one packet
// until opened.
class DecodeLog : public DecoderProbe
{
public:
    static constexpr qint64 kSend = INT64_MIN;

    explicit DecodeLog(int holdAtSend)
        : m_holdAtSend(holdAtSend)
    {
    }
    void videoPacketDecoding() override
    {
        int sends = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events << kSend;
            sends = ++m_sends;
        }
        if (sends == m_holdAtSend)
            gate.hold();
    }
    void pictureQueued(qint64 pts, qint64, qint64) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events << pts;
    }
    QList<qint64> events() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    Gate gate;

private:
    const int m_holdAtSend;
    mutable std::mutex m_mutex;
    QList<qint64> m_events;
    int m_sends = 0;
};

} // namespace

class LiveAvDecoderTest : public QObject
{
    Q_OBJECT

private slots:
    // A source read faster than it is decoded: the reader waits at the queue's bound (count
    // or bytes) and loses nothing.
    void packetQueueIsBounded_data()
    {
        QTest::addColumn<int>("packetBytes");
        QTest::addColumn<int>("bound");
        QTest::newRow("by count") << 4096 << PacketQueue::kPacketQueueLimit;
        const int big = 1024 * 1024;
        QTest::newRow("by bytes") << big << int(PacketQueue::kPacketQueueByteLimit / big);
    }
    void packetQueueIsBounded()
    {
        QFETCH(int, packetBytes);
        QFETCH(int, bound);
        // The codec and the gate outlive the decoder, whose thread uses them until it ends.
        PcmCodec pcm(AV_CODEC_ID_PCM_S16LE, 44100, 2);
        QVERIFY(pcm.context);
        Gate gate;
        AudioFrameCounter audio;
        FFMPEGLiveStreamDecoder owner;
        FFMPEGAVDecoder* decoder = owner.avDecoder();
        QVERIFY(decoder->setAudioOutput(new TestAudioSink(packetBytes)));
        decoder->setProbe(&audio);
        decoder->setStreams(pcm.context, nullptr, 0, -1, nullptr, nullptr);

        // The first write fills the sink's buffer to half and asks for the start: the decode
        // thread stays there until the gate opens.
        connect(decoder, &FFMPEGAVDecoder::startPlayingInternalSignal, decoder, [&gate] { gate.hold(); },
                Qt::DirectConnection);
        decoder->startDecoding();

        const int total = bound + 20;
        std::atomic<int> added{0};
        std::atomic<bool> waited{false};
        std::atomic<bool> done{false};
        std::thread reader([&] {
            const QByteArray samples(packetBytes, '\x01');
            for (int i = 0; i < total; ++i) {
                AVPacket* packet = packetOf(samples);
                // Asked only while addPacket waits for room.
                const bool ok = decoder->addPacket(packet, [&waited] {
                    waited = true;
                    return false;
                });
                av_packet_free(&packet);
                if (ok)
                    ++added;
            }
            done = true;
        });

        QTRY_VERIFY_WITH_TIMEOUT(waited || done, kWaitMs);
        const bool waitedAtBound = waited && !done;
        const int queued = decoder->queuedPacketCount();
        gate.open();
        reader.join();
        QVERIFY2(waitedAtBound, "the reader was never held back");
        QVERIFY(gate.held());
        QCOMPARE(queued, bound); // one more is in the decoder's hands

        // Everything is decoded once the decoder moves again.
        QVERIFY(decoder->waitUntilDrained({}));
        QCOMPARE(added.load(), total);
        QCOMPARE(audio.frames.load(), quint64(total));
        decoder->stopDecoding();
        QVERIFY(decoder->wait(kWaitMs));
    }

    // A live decoder held up while its stream goes on resumes at the newest key frame queued,
    // and starts there afresh: no picture it held back from before the gap comes out after it,
    // and with open groups of pictures none of those shown before the key frame either (they
    // refer to pictures that were skipped, and would come out broken). The pictures after the
    // gap begin with the key frame's own, in order; the packets that follow come one at a
    // time, so that every picture decoded is shown.
    void aSkipResumesAtTheNewestKeyFrameAfresh_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("leadingPictures"); // shown before the key frame, decoded after it
        QTest::newRow("closed groups, reordered pictures") << "stream.ts" << 0;
        QTest::newRow("open groups") << "opengop.ts" << 2;
    }
    void aSkipResumesAtTheNewestKeyFrameAfresh()
    {
        QFETCH(QString, file);
        QFETCH(int, leadingPictures);
        // Held at its 5th picture, the decoder falls two key frames behind (a second apart).
        constexpr int kHoldAt = 5;
        constexpr int kKeyFramesBehind = 2;
        constexpr int kPacketsAfterKeyFrame = 6;
        VideoFile video(file);
        QVERIFY(video.codec);
        DecodeLog log(kHoldAt);
        FFMPEGLiveStreamDecoder owner;
        FFMPEGAVDecoder* decoder = owner.avDecoder();
        decoder->setDropWhenFull(true);
        decoder->setProbe(&log);
        decoder->setStreams(nullptr, video.codec, -1, video.index, nullptr, video.stream());
        decoder->startDecoding();
        // Opened before the decoder goes, whatever happens.
        const auto openFirst = qScopeGuard([&log] { log.gate.open(); });

        AVPacket* packet = av_packet_alloc();
        qint64 keyFramePts = AV_NOPTS_VALUE; // the newest added
        const auto addNext = [&] {
            if (!video.next(packet))
                return false;
            const bool keyFrame = packet->flags & AV_PKT_FLAG_KEY;
            if (keyFrame)
                keyFramePts = packet->pts;
            decoder->addPacket(packet);
            av_packet_unref(packet);
            return keyFrame;
        };
        for (int added = 0; added < kHoldAt; ++added)
            addNext();
        QTRY_VERIFY_WITH_TIMEOUT(log.gate.held(), kWaitMs);
        for (int keyFrames = 0; keyFrames < kKeyFramesBehind;)
            keyFrames += addNext() ? 1 : 0;
        const qint64 resumedAt = keyFramePts;
        // Everything before the newest key frame went while the decoder was held.
        QCOMPARE(decoder->queuedPacketCount(), 1);

        log.gate.open();
        QVERIFY(decoder->waitUntilDrained({}));
        for (int i = 0; i < kPacketsAfterKeyFrame; ++i) {
            addNext();
            QVERIFY(decoder->waitUntilDrained({}));
        }
        av_packet_free(&packet);
        decoder->stopDecoding();
        QVERIFY(decoder->wait(kWaitMs));

        // What came out from the key frame's send on (the held packet's send comes before it).
        QList<qint64> after;
        int sends = 0;
        for (qint64 event : log.events()) {
            if (event == DecodeLog::kSend)
                ++sends;
            else if (sends > kHoldAt)
                after << event;
        }
        QCOMPARE(sends, kHoldAt + 1 + kPacketsAfterKeyFrame);
        // The codec holds back up to two pictures to put them in order.
        const int shown = 1 + kPacketsAfterKeyFrame - leadingPictures;
        QVERIFY2(after.size() >= shown - 2 && after.size() <= shown, qPrintable(QString::number(after.size())));
        QCOMPARE(after.first(), resumedAt);
        for (int i = 1; i < after.size(); ++i) {
            QVERIFY2(after.at(i) > after.at(i - 1),
                     qPrintable(QStringLiteral("picture %1 came out after picture %2").arg(after.at(i)).arg(after.at(i - 1))));
        }
    }

    // A codec may deliver another sample format, rate or layout than it announced when the
    // streams were handed over: each frame is converted by what it is, not by the announcement.
    void soundIsConvertedByEachFrame_data()
    {
        QTest::addColumn<bool>("announceOutputFormat");
        QTest::addColumn<bool>("resamplerAfter");
        // Announced as the output's own format (no conversion), delivered as float mono 48000.
        QTest::newRow("announcement differs") << true << true;
        QTest::newRow("announcement right") << false << true;
    }
    void soundIsConvertedByEachFrame()
    {
        QFETCH(bool, announceOutputFormat);
        QFETCH(bool, resamplerAfter);
        // One second of a 441 Hz tone at half scale, float mono at 48000 Hz. The codec outlives
        // the decoder, whose thread uses it until it ends.
        constexpr int kRate = 48000;
        constexpr double kAmplitude = 0.5;
        PcmCodec pcm(AV_CODEC_ID_PCM_F32LE, kRate, 1);
        QVERIFY(pcm.context);
        FFMPEGLiveStreamDecoder owner;
        FFMPEGAVDecoder* decoder = owner.avDecoder();
        auto* sink = new TestAudioSink(4 * AudioOutputInterface::kBytesPerSecond);
        QVERIFY(decoder->setAudioOutput(sink));
        QCOMPARE(decoder->audioOutput(), sink);
        if (announceOutputFormat) {
            const AVSampleFormat realFormat = pcm.context->sample_fmt;
            AVChannelLayout realLayout;
            av_channel_layout_copy(&realLayout, &pcm.context->ch_layout);
            pcm.context->sample_fmt = AV_SAMPLE_FMT_S16;
            pcm.context->sample_rate = 44100;
            av_channel_layout_uninit(&pcm.context->ch_layout);
            av_channel_layout_default(&pcm.context->ch_layout, 2);
            decoder->setStreams(pcm.context, nullptr, 0, -1, nullptr, nullptr);
            QVERIFY(!decoder->hasResampler()); // the announcement needs no conversion
            pcm.context->sample_fmt = realFormat;
            pcm.context->sample_rate = kRate;
            av_channel_layout_uninit(&pcm.context->ch_layout);
            av_channel_layout_copy(&pcm.context->ch_layout, &realLayout);
            av_channel_layout_uninit(&realLayout);
        } else {
            decoder->setStreams(pcm.context, nullptr, 0, -1, nullptr, nullptr);
        }
        decoder->startDecoding();

        constexpr int kPacketSamples = 4800;
        for (int start = 0; start < kRate; start += kPacketSamples) {
            QByteArray bytes(kPacketSamples * int(sizeof(float)), Qt::Uninitialized);
            auto* samples = reinterpret_cast<float*>(bytes.data());
            for (int i = 0; i < kPacketSamples; ++i)
                samples[i] = float(kAmplitude * std::sin(2 * M_PI * 441.0 * (start + i) / kRate));
            AVPacket* packet = packetOf(bytes);
            QVERIFY(decoder->addPacket(packet));
            av_packet_free(&packet);
        }
        QVERIFY(decoder->waitUntilDrained({}));
        QCOMPARE(decoder->hasResampler(), resamplerAfter);
        decoder->stopDecoding();
        QVERIFY(decoder->wait(kWaitMs));

        // About one second of 16-bit stereo at 44100 Hz (the resampler may hold back a few
        // samples), both channels the tone; mono spreads over two channels at -3 dB.
        const QByteArray out = sink->takeAll();
        QVERIFY2(std::abs(out.size() - AudioOutputInterface::kBytesPerSecond) < AudioOutputInterface::kBytesPerSecond / 50,
                 qPrintable(QString::number(out.size())));
        const auto* pcm16 = reinterpret_cast<const qint16*>(out.constData());
        const int frames = out.size() / 4;
        int peak = 0;
        for (int i = 0; i < frames; ++i) {
            QCOMPARE(pcm16[2 * i], pcm16[2 * i + 1]);
            peak = std::max(peak, std::abs(int(pcm16[2 * i])));
        }
        const int expectedPeak = int(kAmplitude * 32768 * M_SQRT1_2);
        QVERIFY2(std::abs(peak - expectedPeak) < expectedPeak / 20, qPrintable(QString::number(peak)));
    }
};

KX_TEST_MAIN(LiveAvDecoderTest)
#include "test_live_avdecoder.moc"
