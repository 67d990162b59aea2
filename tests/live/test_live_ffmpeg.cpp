// The FFmpeg stream decoder on generated media: files, a UDP transport stream, an HLS
// playlist from a local server, failed openings, and stops that must not hang.

#include "kxtest.h"
#include "audioframecounter.h"
#include "livetestsupport.h"
#include "testaudiosink.h"
#include "fakes/livestream/livestreamsender.h"

#include "live/ffmpegavdecoder.h"
#include "live/ffmpegstreamdecoder.h"

#include <QAudioDeviceInfo>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// Generous bounds for a loaded CI machine; the waits end as soon as the condition holds.
constexpr int kDecodeTimeoutMs = 20000;
// A stop must end a hanging opening within this (FFmpeg polls its interrupt every 0.1 s); an
// opening the stop cannot end never ends, so the bound only has to leave a busy machine room.
constexpr int kStopBoundMs = 10000;

// Collects what a decoder reports, on the GUI thread.
class DecoderWatch : public QObject
{
public:
    explicit DecoderWatch(AbstractLiveStreamDecoder* decoder)
    {
        connect(decoder, &AbstractLiveStreamDecoder::fileProcessingError, this,
                [this](const QString& m, bool streamLost) {
                    errors << m;
                    lost << streamLost;
                },
                Qt::QueuedConnection);
        connect(decoder, &AbstractLiveStreamDecoder::fileProcessingWarning, this,
                [this](const QString& m) { warnings << m; }, Qt::QueuedConnection);
        connect(decoder, &AbstractLiveStreamDecoder::decodingStateChanged, this,
                [this](AbstractLiveStreamDecoder::DecodingState s) {
                    if (s == AbstractLiveStreamDecoder::DS_Decoding)
                        reachedDecoding = true;
                },
                Qt::QueuedConnection);
        connect(decoder, &QThread::finished, this, [this] { ++finished; }, Qt::QueuedConnection);
    }
    QStringList errors;
    QList<bool> lost; // per error: the stream had shown pictures before it failed
    QStringList warnings;
    bool reachedDecoding = false;
    int finished = 0;
};

quint16 freeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress(QHostAddress::LocalHost), 0);
    return probe.localPort();
}

// Sends `media` as a live stream (UDP, or RTSP as the Yi opens it) and points the decoder at
// it. markedLive: the camera marks the source live (as the GoPro does its UDP stream); RTSP
// is live by its protocol alone. False when the sender could not start.
bool openLiveStream(LiveStreamSender& sender, FFMPEGLiveStreamDecoder& decoder, bool rtsp, const QString& media,
                    bool markedLive)
{
    const quint16 port = rtsp ? 0 : freeUdpPort();
    if (!rtsp)
        decoder.setSourceUrl(QStringLiteral("udp://127.0.0.1:%1").arg(port));
    if (!sender.start(livetest::media(media), port))
        return false;
    if (rtsp) {
        decoder.setSourceUrl(sender.url());
        decoder.setUseTimeout(false);
    }
    if (markedLive)
        decoder.setLiveSource(true);
    return true;
}

// A decode thread slower than its stream: each picture costs it this long, as on a machine
// too busy for it (a 25 fps stream needs 40 ms or less).
struct SlowDecoding : DecoderProbe
{
    static constexpr int kPictureCostMs = 120;
    std::atomic<int> dropped{0};
    std::atomic<quint64> audioFrames{0};
    void videoPacketDecoding() override { QThread::msleep(kPictureCostMs); }
    void packetsDropped(int count) override { dropped += count; }
    void audioFrameDecoded() override { ++audioFrames; }
};

// A decode thread stalled once (the machine held it up) and slower than its stream from then
// on (a starved machine): held at its kHoldAt-th video packet until released, then each
// picture costs it half as long again as the stream gives it.
class HeldThenSlow : public DecoderProbe
{
public:
    static constexpr int kHoldAt = 10;

    explicit HeldThenSlow(int frameRate)
        : m_pictureCostMs(1500 / frameRate)
    {
    }
    ~HeldThenSlow() override { release(); }

    void videoPacketDecoding() override
    {
        const int packet = ++m_packets;
        if (packet > kHoldAt) {
            QThread::msleep(m_pictureCostMs);
            return;
        }
        if (packet < kHoldAt)
            return;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_held = true;
        m_released.wait(lock, [this] { return m_release; });
    }
    void packetsDropped(int count) override { dropped += count; }
    void audioFrameDecoded() override { ++audioFrames; }
    void videoPacketQueued(qint64 pts, qint64) override
    {
        const qint64 newest = m_newestQueued.load();
        if (newest != kNone && pts > newest && pts - newest < pictureStep)
            pictureStep = pts - newest;
        if (newest == kNone || pts > newest)
            m_newestQueued = pts;
    }
    void pictureQueued(qint64 pts, qint64, qint64) override
    {
        const qint64 newest = m_newestQueued.load();
        const qint64 from = m_judgeFrom.load();
        if (from == kNone || newest < from || newest > m_judgeUntil.load())
            return;
        ++picturesJudged;
        if (newest - pts > worstLag)
            worstLag = newest - pts;
    }

    // In the stream's own time (its timestamps' ticks): the newest picture handed to the
    // decoder; the pictures it gives out while that lies in [from, until] are judged by how
    // far they trail it.
    qint64 newestQueued() const { return m_newestQueued.load(); }
    void judge(qint64 from, qint64 until)
    {
        m_judgeUntil = until;
        m_judgeFrom = from;
    }
    std::atomic<qint64> pictureStep{std::numeric_limits<qint64>::max()};
    std::atomic<qint64> worstLag{0};
    std::atomic<int> picturesJudged{0};

    bool held()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_held;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_release = true;
        m_released.notify_all();
    }

    std::atomic<int> dropped{0};
    std::atomic<quint64> audioFrames{0};

private:
    static constexpr qint64 kNone = std::numeric_limits<qint64>::min();
    const int m_pictureCostMs;
    std::atomic<int> m_packets{0};
    std::atomic<qint64> m_newestQueued{kNone};
    std::atomic<qint64> m_judgeFrom{kNone};
    std::atomic<qint64> m_judgeUntil{kNone};
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_held = false;
    bool m_release = false;
};

// The video item on a machine too busy to draw every picture: each picture it takes costs it
// kPictureCostMs, otherwise it looks every repaint interval. It takes pictures as the item
// does, on a thread of its own here, so that the sender on the test's thread keeps its pace.
class StarvedView
{
public:
    static constexpr int kPictureCostMs = 150;

    StarvedView(AbstractLiveStreamDecoder* decoder, int frameRate)
        : m_thread([this, decoder, frameRate] { run(decoder, frameRate); })
    {
    }
    ~StarvedView()
    {
        m_stop = true;
        m_thread.join();
    }
    // Time stamp of the picture on screen; negative before the first.
    double shownPts() const { return m_shownPts.load(); }
    // How long each picture shown had waited in the queue, in ms.
    QList<qint64> waits() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waits;
    }

private:
    void run(AbstractLiveStreamDecoder* decoder, int frameRate)
    {
        QElapsedTimer bound;
        bound.start();
        VideoFramePtr shown;
        while (!m_stop && bound.elapsed() < 4 * kDecodeTimeoutMs) {
            const VideoFramePtr previous = shown;
            shown = decoder->takeFrameCatchingUp(shown);
            if (!shown || shown == previous) {
                QThread::msleep(1000 / frameRate);
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_waits << AbstractLiveStreamDecoder::steadyClockMs() - shown->queuedAtMs;
            }
            m_shownPts = shown->pts;
            QThread::msleep(kPictureCostMs);
        }
    }

    std::atomic<bool> m_stop{false};
    std::atomic<double> m_shownPts{-1.0};
    mutable std::mutex m_mutex;
    QList<qint64> m_waits;
    std::thread m_thread;
};

const QString kEnded = QStringLiteral("The stream has ended.");
const QString kNoAudio = QStringLiteral("The stream does not contain audio data.");
const QString kNoVideo = QStringLiteral("The file does not contain video data.");
const QString kNoVideoStream = QStringLiteral("No video stream found. Please retry to start the preview.");

} // namespace

class LiveFfmpegTest : public QObject
{
    Q_OBJECT

private slots:
    void previewFailureTexts()
    {
        QCOMPARE(AbstractLiveStreamDecoder::previewFailureText(false, "Could not start."), QString("Could not start."));
        QVERIFY(AbstractLiveStreamDecoder::previewFailureText(true, "Could not start.").contains("lost the camera's stream"));
    }

    void initTestCase()
    {
        QVERIFY2(QFile::exists(livetest::media("av.mp4")), "run the live_media fixture first");
    }

    void decodesFilesToTheEnd_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("disableAudio");
        QTest::addColumn<int>("videoFrames");
        QTest::addColumn<bool>("audioDecoded");
        QTest::addColumn<QString>("warning");
        QTest::newRow("picture and sound") << "av.mp4" << false << 50 << true << QString();
        QTest::newRow("sound switched off") << "av.mp4" << true << 50 << false << QString();
        QTest::newRow("picture only") << "video.mp4" << false << 50 << false << kNoAudio;
        QTest::newRow("sound with a cover image") << "cover.mp4" << false << 0 << true << kNoVideo;
    }

    void decodesFilesToTheEnd()
    {
        QFETCH(QString, file);
        QFETCH(bool, disableAudio);
        QFETCH(int, videoFrames);
        QFETCH(bool, audioDecoded);
        QFETCH(QString, warning);

        AudioFrameCounter audio;
        FFMPEGLiveStreamDecoder decoder;
        DecoderWatch watch(&decoder);
        decoder.setSourceUrl(livetest::media(file));
        decoder.update_disableAudio(disableAudio);
        decoder.avDecoder()->setProbe(&audio);
        decoder.startDecoding();

        // The end is reported (not a silent stop) once the codecs gave out every picture.
        QTRY_COMPARE_WITH_TIMEOUT(watch.errors, QStringList{kEnded}, kDecodeTimeoutMs);
        QTRY_COMPARE(watch.finished, 1);
        QVERIFY(watch.reachedDecoding);
        QCOMPARE(decoder.decodingState(), AbstractLiveStreamDecoder::DS_Idle);
        QCOMPARE(decoder.deliveredFrameCount(), quint64(videoFrames));
        QCOMPARE(decoder.queuedFrameCount(), qMin(videoFrames, int(AbstractLiveStreamDecoder::kFrameQueueLimit)));
        QCOMPARE(audio.frames > 0, audioDecoded);
        QCOMPARE(watch.warnings.contains(warning), !warning.isEmpty());

        if (videoFrames > 0) {
            const VideoFramePtr frame = decoder.takeFrame(VideoFramePtr());
            QCOMPARE(frame->image.size(), QSize(320, 240));
            QCOMPARE(frame->image.format(), QImage::Format_RGB888);
            QCOMPARE(frame->frameRate, 25);
            QVERIFY(frame->pts > 0.9); // the last second of a two-second clip
        }
    }

    void failedOpeningsSayWhy_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("missing file") << "no-such-file.mp4"
                                      << "^Error open source file: -?\\d+, '.*no-such-file\\.mp4'\\. Please make sure "
                                         "that the firewall does not block the stream\\. Also, some camera models";
        QTest::newRow("not media") << "garbage.mp4" << "^Error (open source file: -?\\d+, '.*garbage\\.mp4'|finding stream information)";
        QTest::newRow("sound only") << "audio.m4a" << QString("^%1$").arg(QRegularExpression::escape(kNoVideoStream));
    }

    void failedOpeningsSayWhy()
    {
        QFETCH(QString, file);
        QFETCH(QString, pattern);
        FFMPEGLiveStreamDecoder decoder;
        DecoderWatch watch(&decoder);
        decoder.setSourceUrl(livetest::media(file));
        decoder.startDecoding();
        QTRY_COMPARE_WITH_TIMEOUT(watch.finished, 1, kDecodeTimeoutMs);
        QTRY_COMPARE(watch.errors.size(), 1);
        QVERIFY2(QRegularExpression(pattern).match(watch.errors.first()).hasMatch(), qPrintable(watch.errors.first()));
        QCOMPARE(watch.lost, QList<bool>{false}); // it never started
        QVERIFY(!watch.reachedDecoding);
        QCOMPARE(decoder.deliveredFrameCount(), quint64(0));

        // A failed opening ends the thread; the next start opens the source anew.
        decoder.startDecoding();
        QTRY_COMPARE_WITH_TIMEOUT(watch.finished, 2, kDecodeTimeoutMs);
        QTRY_COMPARE(watch.errors.size(), 2);
    }

    void fileUrlOfAFolderWithEscapedCharacters()
    {
        // The program names its own files by file URLs; a folder name may need escapes there.
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("clips #1 100%"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::copy(livetest::media("video.mp4"), folder + QStringLiteral("/video.mp4")));
        FFMPEGLiveStreamDecoder decoder;
        DecoderWatch watch(&decoder);
        decoder.setSourceUrl(QUrl::fromLocalFile(folder + QStringLiteral("/video.mp4")).toString());
        decoder.startDecoding();
        QTRY_COMPARE_WITH_TIMEOUT(watch.errors, QStringList{kEnded}, kDecodeTimeoutMs);
        QCOMPARE(decoder.deliveredFrameCount(), quint64(50));
    }

    void sound16BitStereoNeedsNoResampler_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("resampler");
        QTest::newRow("s16 stereo 44100") << "av_s16.mkv" << false;
        QTest::newRow("aac mono 48000") << "av.mp4" << true;
    }

    void sound16BitStereoNeedsNoResampler()
    {
        QFETCH(QString, file);
        QFETCH(bool, resampler);
        FFMPEGLiveStreamDecoder decoder;
        DecoderWatch watch(&decoder);
        decoder.setSourceUrl(livetest::media(file));
        decoder.update_sleepTime(5); // keep the streams attached while we look
        decoder.startDecoding();
        QTRY_VERIFY_WITH_TIMEOUT(watch.reachedDecoding, kDecodeTimeoutMs);
        QCOMPARE(decoder.avDecoder()->hasResampler(), resampler);
    }

    void loopPlaybackStartsAgainInsteadOfEnding_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("loops");
        QTest::newRow("file") << "file" << true;
        // Going round again over HTTP is a seek: a ranged request to the web server.
        QTest::newRow("web server") << "http" << true;
        // A server that cannot seek (an MP4 needs it) ends in one reported failure, not a hang.
        QTest::newRow("web server without ranges") << "http-noranges" << false;
    }

    void loopPlaybackStartsAgainInsteadOfEnding()
    {
        QFETCH(QString, source);
        QFETCH(bool, loops);
        FakeHttpServer server;
        server.serveFolder(livetest::media(QString()), source != "http-noranges");
        QVERIFY(server.start());
        FFMPEGLiveStreamDecoder decoder;
        DecoderWatch watch(&decoder);
        decoder.setSourceUrl(source == "file" ? livetest::media("video.mp4") : server.url("/video.mp4"));
        decoder.setLoopPlayback(true);
        decoder.startDecoding();
        if (!loops) {
            QTRY_COMPARE_WITH_TIMEOUT(watch.finished, 1, kDecodeTimeoutMs);
            QTRY_COMPARE(watch.errors.size(), 1);
            QCOMPARE(decoder.decodingState(), AbstractLiveStreamDecoder::DS_Idle);
            return;
        }
        // The file holds 50 pictures: more than twice that means it went round at least twice.
        QTRY_VERIFY_WITH_TIMEOUT(decoder.deliveredFrameCount() > 120, kDecodeTimeoutMs);
        QVERIFY(watch.errors.isEmpty());
        QCOMPARE(decoder.decodingState(), AbstractLiveStreamDecoder::DS_Decoding);
        if (source == "http")
            QVERIFY(livetest::rangeRequests(server) >= 2);
        decoder.stopDecoding();
        QTRY_COMPARE(watch.finished, 1);
        QVERIFY(watch.errors.isEmpty());
    }

    void withoutSoundDeviceThePictureStillPlays()
    {
        if (!QAudioDeviceInfo::defaultOutputDevice().isNull())
            QSKIP("This machine has a sound device.");
        FFMPEGLiveStreamDecoder decoder;
        DecoderWatch watch(&decoder);
        QSignalSpy starts(decoder.avDecoder(), &FFMPEGAVDecoder::startPlayingInternalSignal);
        QSignalSpy states(decoder.avDecoder()->audioOutput(), &AudioOutputInterface::stateChanged);
        decoder.setSourceUrl(livetest::media("av.mp4"));
        decoder.startDecoding();
        QTRY_COMPARE_WITH_TIMEOUT(watch.errors, QStringList{kEnded}, kDecodeTimeoutMs);
        QCOMPARE(decoder.deliveredFrameCount(), quint64(50));
        // Nothing tries to start a device that is not there, so nothing retries either.
        QCOMPARE(starts.count(), 0);
        QCOMPARE(states.count(), 0);
    }

    void restartOpensTheNewSource()
    {
        FFMPEGLiveStreamDecoder decoder;
        DecoderWatch watch(&decoder);
        decoder.setSourceUrl(livetest::media("av.mp4"));
        // Played over and over, the first source never ends by itself, however long this
        // process waits for its turn: only the restart ends its session.
        decoder.setLoopPlayback(true);
        decoder.update_sleepTime(20);
        decoder.startDecoding();
        QTRY_VERIFY_WITH_TIMEOUT(decoder.deliveredFrameCount() > 0, kDecodeTimeoutMs);

        QTest::ignoreMessage(QtWarningMsg, "Setting the source url while the thread is running will have no effect.");
        decoder.setSourceUrl(livetest::media("video.mp4"));
        QVERIFY(!watch.warnings.contains(kNoAudio));
        decoder.update_sleepTime(0);
        decoder.startDecoding();
        // Only the new source has no sound; its pictures come after it said so.
        QTRY_VERIFY_WITH_TIMEOUT(watch.warnings.contains(kNoAudio), kDecodeTimeoutMs);
        const quint64 atNewSource = decoder.deliveredFrameCount();
        QTRY_VERIFY_WITH_TIMEOUT(decoder.deliveredFrameCount() >= atNewSource + 50, kDecodeTimeoutMs);
        QVERIFY(watch.errors.isEmpty());
        decoder.stopDecoding();
        QTRY_COMPARE(watch.finished, 1);
        QVERIFY(watch.errors.isEmpty());
    }

    void udpTransportStream()
    {
        // The sender runs in this process and sends from its start on, over and over: the
        // decoder's waits do not depend on how fast another program starts on a busy machine.
        LiveStreamSender sender(LiveStreamSender::Transport::Udp);
        FFMPEGLiveStreamDecoder decoder;
        DecoderWatch watch(&decoder);
        QVERIFY(openLiveStream(sender, decoder, false, QStringLiteral("stream.ts"), false));
        // The first-picture bound is wall-clock time a camera's stream gets; a machine that
        // starves this process can spend it on probing alone. The bound has tests of its own.
        decoder.setFirstPictureTimeout(0);
        decoder.startDecoding();

        QTRY_VERIFY_WITH_TIMEOUT(decoder.deliveredFrameCount() >= 25, kDecodeTimeoutMs);
        QVERIFY(watch.reachedDecoding);
        QCOMPARE(decoder.takeFrame(VideoFramePtr())->image.size(), QSize(320, 240));

        decoder.stopDecoding();
        QTRY_COMPARE_WITH_TIMEOUT(watch.finished, 1, kStopBoundMs);
        QVERIFY(watch.errors.isEmpty());
    }

    // A live stream read by a decoder that cannot keep up (about 8 of its 25 pictures a
    // second) keeps the picture shown within a few seconds of the newest one sent: old
    // pictures are given up instead of a backlog that grows with every second. The UDP stream
    // is marked live by its camera (as the GoPro does); the RTSP one only by its protocol
    // (as the Yi opens it).
    void aSlowDecoderStaysNearLive_data()
    {
        QTest::addColumn<bool>("rtsp");
        QTest::addColumn<bool>("markedLive");
        QTest::newRow("UDP transport stream") << false << true;
        QTest::newRow("RTSP") << true << false;
    }

    void aSlowDecoderStaysNearLive()
    {
        QFETCH(bool, rtsp);
        QFETCH(bool, markedLive);
        // Stream time watched after the first picture, and the part of it allowed to settle.
        constexpr double kWatchSeconds = 12.0;
        constexpr double kSettleSeconds = 3.0;
        // About two seconds behind at the most (a second of queued packets, up to a second to
        // the next key frame), with room for a busy machine. A decoder that works off its
        // backlog is 8 s behind by the end.
        constexpr double kLagBoundSeconds = 4.0;

        LiveStreamSender sender(rtsp ? LiveStreamSender::Transport::Rtsp : LiveStreamSender::Transport::Udp);
        SlowDecoding slow;
        FFMPEGLiveStreamDecoder decoder;
        DecoderWatch watch(&decoder);
        QVERIFY(openLiveStream(sender, decoder, rtsp, QStringLiteral("stream.ts"), markedLive));
        decoder.avDecoder()->setProbe(&slow);
        decoder.startDecoding();

        // Shown as the video item shows them, the lag measured against the sender.
        VideoFramePtr shown;
        double watchFrom = -1.0;
        double worstLag = 0.0;
        int shownAfterSettling = 0;
        const auto watchUntilDone = [&] {
            const VideoFramePtr previous = shown;
            shown = decoder.takeFrameCatchingUp(shown);
            if (!shown)
                return false;
            const double sent = sender.newestPictureSeconds();
            if (watchFrom < 0.0)
                watchFrom = sent;
            if (sent - watchFrom >= kSettleSeconds) {
                worstLag = qMax(worstLag, sent - shown->pts);
                shownAfterSettling += shown != previous ? 1 : 0;
            }
            return sent - watchFrom >= kWatchSeconds;
        };
        QTRY_VERIFY_WITH_TIMEOUT(watchUntilDone(), int(kWatchSeconds * 1000) + kDecodeTimeoutMs);
        qInfo("At most %.2f s behind, %d pictures shown after settling", worstLag, shownAfterSettling);
        QVERIFY2(worstLag <= kLagBoundSeconds,
                 qPrintable(QStringLiteral("%1 s behind the newest picture sent").arg(worstLag)));
        // It did not get there by showing nothing: pictures kept coming, and old ones went.
        QVERIFY2(shownAfterSettling >= 10, qPrintable(QString::number(shownAfterSettling)));
        QVERIFY(slow.dropped > 0);
        // Sound goes with its pictures but keeps playing.
        if (!rtsp)
            QVERIFY(slow.audioFrames > 0);
        QVERIFY(watch.errors.isEmpty());
    }

    // The live decoder's skip rule: a decoder held up once (1.2 s at its 30th video packet, a
    // stall of the machine) finds newer packets waiting when it goes on, and decodes its way
    // back to the present without showing every picture: it skips one within 5 s. (A decoder
    // steadily slower than the rule's interval, as in the test above, never skips.)
    void aLiveDecoderHeldOnceSkipsPicturesToCatchUp_data()
    {
        QTest::addColumn<bool>("rtsp");
        QTest::newRow("UDP transport stream") << false;
        QTest::newRow("RTSP") << true;
    }

    void aLiveDecoderHeldOnceSkipsPicturesToCatchUp()
    {
        QFETCH(bool, rtsp);
        struct HeldOnce : DecoderProbe
        {
            std::atomic<int> packets{0};
            std::atomic<qint64> heldUntilMs{0};
            std::atomic<qint64> firstSkipMs{0};
            void videoPacketDecoding() override
            {
                if (++packets != 30)
                    return;
                QThread::msleep(1200);
                heldUntilMs = AbstractLiveStreamDecoder::steadyClockMs();
            }
            void pictureSkipped() override
            {
                qint64 none = 0;
                if (heldUntilMs.load() > 0)
                    firstSkipMs.compare_exchange_strong(none, AbstractLiveStreamDecoder::steadyClockMs());
            }
        } held;

        LiveStreamSender sender(rtsp ? LiveStreamSender::Transport::Rtsp : LiveStreamSender::Transport::Udp);
        FFMPEGLiveStreamDecoder decoder;
        QVERIFY(openLiveStream(sender, decoder, rtsp, QStringLiteral("stream.ts"), !rtsp));
        decoder.avDecoder()->setProbe(&held);
        decoder.startDecoding();
        QTRY_VERIFY_WITH_TIMEOUT(held.heldUntilMs.load() > 0, kDecodeTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(held.firstSkipMs.load() > 0, kDecodeTimeoutMs);
        const qint64 after = held.firstSkipMs.load() - held.heldUntilMs.load();
        QVERIFY2(after <= 5000, qPrintable(QStringLiteral("first skip %1 ms after the hold").arg(after)));
    }

    // A live decoder stalled for a second and a half, and from then on slower than its stream
    // (two thirds of its pace, as on a starved machine), cannot work off its backlog: it skips
    // to the newest key frame whenever it is more than a quarter second behind. From a key
    // frame interval after the stall on, every picture it gives out stays within 0.9 s of the
    // newest one handed to it; keeping up to a second of packets queued instead, it would
    // trail by a second. Judged in the stream's own time, by the timestamps that reached the
    // decoder, so that a busy machine's slow sender, network or test thread adds nothing to
    // the lag. The stream's sound is still decoded, and the packet queue stays within its bound.
    void aStalledSlowDecoderCatchesUpAtKeyFrames_data()
    {
        QTest::addColumn<bool>("rtsp");
        QTest::newRow("UDP transport stream with sound") << false;
        QTest::newRow("RTSP") << true;
    }

    void aStalledSlowDecoderCatchesUpAtKeyFrames()
    {
        QFETCH(bool, rtsp);
        // A camera's stream: 30 fps, a key frame every second, no B-frames; both transports
        // carry its pictures' timestamps in 90 kHz ticks.
        constexpr int kFrameRate = 30;
        constexpr qint64 kTicksPerSecond = 90000;
        // The stall (the sender's time), then in the stream's time what may pass before the
        // bound holds (a key frame interval and the skip), then how long it must hold.
        constexpr double kStallSeconds = 1.5;
        constexpr double kSettleSeconds = 1.5;
        constexpr double kWatchSeconds = 4.0;
        constexpr double kLagBoundSeconds = 0.9;

        LiveStreamSender sender(rtsp ? LiveStreamSender::Transport::Rtsp : LiveStreamSender::Transport::Udp);
        HeldThenSlow slow(kFrameRate);
        FFMPEGLiveStreamDecoder decoder;
        DecoderWatch watch(&decoder);
        QVERIFY(openLiveStream(sender, decoder, rtsp, QStringLiteral("camera30.ts"), !rtsp));
        QVERIFY(decoder.avDecoder()->setAudioOutput(new TestAudioSink(AudioOutputInterface::kBytesPerSecond)));
        decoder.avDecoder()->setProbe(&slow);
        decoder.startDecoding();
        // Released before the decoder goes, whatever happens.
        const auto releaseFirst = qScopeGuard([&slow] { slow.release(); });

        QTRY_VERIFY_WITH_TIMEOUT(slow.held(), kDecodeTimeoutMs);
        const double heldAt = sender.newestPictureSeconds();
        QTRY_VERIFY_WITH_TIMEOUT(sender.newestPictureSeconds() >= heldAt + kStallSeconds, kDecodeTimeoutMs);
        const quint64 audioAtRelease = slow.audioFrames;
        const qint64 judgeFrom = slow.newestQueued() + qint64(kSettleSeconds * kTicksPerSecond);
        const qint64 judgeUntil = judgeFrom + qint64(kWatchSeconds * kTicksPerSecond);
        slow.judge(judgeFrom, judgeUntil);
        slow.release();

        // Pictures taken as the view takes them; the wait ends once the stream has brought the
        // watched span to the decoder (its time-out only guards against a hang).
        VideoFramePtr shown;
        int mostPacketsQueued = 0;
        const auto watchUntilDone = [&] {
            mostPacketsQueued = qMax(mostPacketsQueued, decoder.avDecoder()->queuedPacketCount());
            shown = decoder.takeFrameCatchingUp(shown);
            return slow.newestQueued() > judgeUntil;
        };
        QTRY_VERIFY_WITH_TIMEOUT(watchUntilDone(), int((kSettleSeconds + kWatchSeconds) * 1000) + kDecodeTimeoutMs);
        // The ticks are the stream's: one picture apart by its rate.
        QCOMPARE(slow.pictureStep.load(), kTicksPerSecond / kFrameRate);
        const double worstLag = double(slow.worstLag.load()) / kTicksPerSecond;
        qInfo("At most %.2f s behind after the stall; %d pictures given out, %d packets skipped, at most %d queued",
              worstLag, slow.picturesJudged.load(), slow.dropped.load(), mostPacketsQueued);
        QVERIFY2(worstLag <= kLagBoundSeconds, qPrintable(QStringLiteral("%1 s behind the newest picture queued").arg(worstLag)));
        QVERIFY2(slow.picturesJudged >= 10, qPrintable(QString::number(slow.picturesJudged)));
        QVERIFY(slow.dropped > 0);
        QVERIFY(mostPacketsQueued <= PacketQueue::kLivePacketQueueLimit);
        if (!rtsp)
            QVERIFY2(slow.audioFrames > audioAtRelease + 25, qPrintable(QString::number(slow.audioFrames - audioAtRelease)));
        QVERIFY(watch.errors.isEmpty());
    }

    // A view that cannot draw every picture (150 ms each, on a starved machine) beside a
    // decoder that keeps up: it shows fewer pictures, not older ones. Pictures that waited in
    // the queue go unshown while newer ones wait, so the picture on screen stays within 2 s of
    // the newest one sent and most of those shown had waited little (a full queue of 25 is a
    // second at these rates).
    void aStarvedViewShowsRecentPictures_data()
    {
        QTest::addColumn<bool>("rtsp");
        QTest::addColumn<QString>("media");
        QTest::addColumn<int>("frameRate");
        QTest::newRow("UDP transport stream, 25 fps") << false << "stream.ts" << 25;
        QTest::newRow("RTSP, 30 fps") << true << "stream30.ts" << 30;
    }

    void aStarvedViewShowsRecentPictures()
    {
        QFETCH(bool, rtsp);
        QFETCH(QString, media);
        QFETCH(int, frameRate);
        constexpr double kWatchSeconds = 10.0;
        constexpr double kSettleSeconds = 3.0;
        constexpr double kLagBoundSeconds = 2.0;
        // Half of what a picture waits in a full queue of 25; a picture the view takes at once
        // waited at most kStalePictureMs, or it is the newest.
        constexpr qint64 kMedianWaitBoundMs = 400;

        LiveStreamSender sender(rtsp ? LiveStreamSender::Transport::Rtsp : LiveStreamSender::Transport::Udp);
        FFMPEGLiveStreamDecoder decoder;
        DecoderWatch watch(&decoder);
        QVERIFY(openLiveStream(sender, decoder, rtsp, media, !rtsp));
        decoder.startDecoding();
        StarvedView view(&decoder, frameRate);

        double watchFrom = -1.0;
        double worstLag = 0.0;
        int settledAt = -1; // pictures shown before settling
        const auto watchUntilDone = [&] {
            const double shown = view.shownPts();
            if (shown < 0.0)
                return false;
            const double sent = sender.newestPictureSeconds();
            if (watchFrom < 0.0)
                watchFrom = sent;
            if (sent - watchFrom >= kSettleSeconds) {
                worstLag = qMax(worstLag, sent - shown);
                if (settledAt < 0)
                    settledAt = view.waits().size();
            }
            return sent - watchFrom >= kWatchSeconds;
        };
        QTRY_VERIFY_WITH_TIMEOUT(watchUntilDone(), int(kWatchSeconds * 1000) + kDecodeTimeoutMs);
        QList<qint64> waits = view.waits().mid(settledAt);
        QVERIFY2(waits.size() >= 10, qPrintable(QString::number(waits.size())));
        std::sort(waits.begin(), waits.end());
        const qint64 medianWait = waits.at(waits.size() / 2);
        qInfo("At most %.2f s behind; %d pictures shown after settling, median wait %lld ms, longest %lld ms",
              worstLag, int(waits.size()), medianWait, waits.last());
        QVERIFY2(worstLag <= kLagBoundSeconds,
                 qPrintable(QStringLiteral("%1 s behind the newest picture sent").arg(worstLag)));
        QVERIFY2(medianWait <= kMedianWaitBoundMs, qPrintable(QString::number(medianWait)));
        QVERIFY(watch.errors.isEmpty());
    }

    void persistentReadFailuresAreReported()
    {
        // The sender runs in this process and sends until the test ends it once pictures come,
        // so no start of another program on a busy machine decides when the stream stops; each
        // read then times out after 10 ms.
        LiveStreamSender sender(LiveStreamSender::Transport::Udp);
        const quint16 port = freeUdpPort();
        QVERIFY(sender.start(livetest::media("stream.ts"), port));

        FFMPEGLiveStreamDecoder decoder;
        DecoderWatch watch(&decoder);
        decoder.setUseTimeout(false);
        decoder.setSourceUrl(QStringLiteral("udp://127.0.0.1:%1?timeout=10000").arg(port));
        // Probing gives up too when a read finds a gap between the sender's pictures: try
        // again, a bounded number of times.
        int attempts = 0;
        while (attempts < 200 && !watch.reachedDecoding) {
            decoder.startDecoding();
            ++attempts;
            QTRY_VERIFY_WITH_TIMEOUT(watch.reachedDecoding || watch.finished == attempts, kDecodeTimeoutMs);
        }
        QVERIFY(watch.reachedDecoding);
        QTRY_VERIFY_WITH_TIMEOUT(decoder.deliveredFrameCount() > 0, kDecodeTimeoutMs);
        sender.end();
        QTRY_COMPARE_WITH_TIMEOUT(watch.finished, attempts, kDecodeTimeoutMs);
        QCOMPARE(watch.errors.size(), attempts);
        QVERIFY2(watch.errors.last().startsWith(QStringLiteral("The stream could not be read 101 times in a row")),
                 qPrintable(watch.errors.last()));
        // The preview ran and lost its stream; the attempts before it never started.
        QCOMPARE(watch.lost.last(), true);
        QVERIFY(!watch.lost.mid(0, attempts - 1).contains(true));
        QCOMPARE(decoder.decodingState(), AbstractLiveStreamDecoder::DS_Idle);
    }

    void hlsPlaylistFromLocalServer()
    {
        FakeHttpServer server;
        server.serveFolder(livetest::media("hls"));
        QVERIFY(server.start());
        FFMPEGLiveStreamDecoder decoder;
        DecoderWatch watch(&decoder);
        decoder.setSourceUrl(server.url("/index.m3u8"));
        decoder.startDecoding();
        QTRY_COMPARE_WITH_TIMEOUT(watch.errors, QStringList{kEnded}, kDecodeTimeoutMs);
        QVERIFY(watch.reachedDecoding);
        QCOMPARE(decoder.deliveredFrameCount(), quint64(75));
        QVERIFY(server.requests().size() >= 4); // the playlist and its three segments
    }

    void aStreamWithoutPicturesEndsInAnError()
    {
        // Transport-stream packets with valid sync bytes and nothing decodable in them, a few
        // every 20 ms for as long as the reader takes them: probing alone would wait minutes.
        FakeHttpServer server;
        FakeHttpServer::Reply garbage;
        garbage.contentType = "video/mp2t";
        garbage.stream = [](int index) {
            QByteArray chunk;
            for (int p = 0; p < 4; ++p) {
                QByteArray packet(188, char(0));
                packet[0] = 0x47;
                for (int i = 1; i < 188; ++i)
                    packet[i] = char((index * 131 + p * 17 + i * 7) & 0xff);
                packet[1] = char(packet[1] & 0x1f); // no error flag, no start flag
                chunk += packet;
            }
            return chunk;
        };
        server.setDefaultRoute(garbage);
        QVERIFY(server.start());
        FFMPEGLiveStreamDecoder decoder;
        DecoderWatch watch(&decoder);
        decoder.setFirstPictureTimeout(1500);
        decoder.setSourceUrl(server.url("/live.ts"));
        QElapsedTimer clock;
        clock.start();
        decoder.startDecoding();
        QTRY_COMPARE_WITH_TIMEOUT(watch.errors.size(), 1, kDecodeTimeoutMs);
        QVERIFY2(watch.errors.first().startsWith(QStringLiteral("No picture arrived from the stream within 1.5 s")),
                 qPrintable(watch.errors.first()));
        QCOMPARE(watch.lost.first(), false);
        QVERIFY(!watch.reachedDecoding || decoder.deliveredFrameCount() == 0);
        QTRY_COMPARE_WITH_TIMEOUT(watch.finished, 1, kStopBoundMs);
        // The words name the first-picture bound; the time only has to stay clear of the other
        // bounds (the decode time-out), which leaves room for a busy machine.
        QVERIFY2(clock.elapsed() < kDecodeTimeoutMs / 2, qPrintable(QString::number(clock.elapsed())));
    }

    void stopEndsAnOpeningThatHangs_data()
    {
        QTest::addColumn<bool>("deleteInsteadOfStop");
        QTest::newRow("stopDecoding") << false;
        QTest::newRow("delete") << true;
    }

    void stopEndsAnOpeningThatHangs()
    {
        QFETCH(bool, deleteInsteadOfStop);
        FakeHttpServer server;
        FakeHttpServer::Reply silent;
        silent.silent = true;
        server.setDefaultRoute(silent);
        QVERIFY(server.start());
        auto* decoder = new FFMPEGLiveStreamDecoder;
        DecoderWatch watch(decoder);
        decoder->setUseTimeout(false); // only the interrupt can end this opening
        decoder->setSourceUrl(server.url("/live"));
        decoder->startDecoding();
        QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), 1, kDecodeTimeoutMs);
        // The request is in: the opening now waits for an answer that never comes.
        QTRY_COMPARE_WITH_TIMEOUT(server.hits("/live"), 1, kDecodeTimeoutMs);
        QVERIFY(decoder->isRunning());

        QElapsedTimer clock;
        clock.start();
        if (deleteInsteadOfStop) {
            delete decoder;
            QVERIFY2(clock.elapsed() < kStopBoundMs, qPrintable(QString::number(clock.elapsed())));
        } else {
            decoder->stopDecoding();
            // The stop never waits for the thread; the bound is only wide of a stop that would
            // wait for the opening, which never ends by itself here.
            QVERIFY2(clock.elapsed() < kStopBoundMs, qPrintable(QString::number(clock.elapsed())));
            QTRY_VERIFY_WITH_TIMEOUT(decoder->isFinished(), kStopBoundMs);
            QCoreApplication::processEvents();
            // A stop asked for by the user is not a failure to report.
            QVERIFY(watch.errors.isEmpty());
            QVERIFY(!watch.reachedDecoding);
            decoder->stopAndDeleteLater();
            QPointer<FFMPEGLiveStreamDecoder> guard(decoder);
            QTRY_VERIFY(guard.isNull());
        }
    }
};

KX_TEST_MAIN(LiveFfmpegTest)
#include "test_live_ffmpeg.moc"
