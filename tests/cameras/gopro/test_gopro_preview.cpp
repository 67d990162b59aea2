#include "kxtest.h"

#include "commandanswer.h"
#include "fakes/gopro/goprofakecamera.h"
#include "fakes/livestream/livestreamsender.h"

#include "cameras/gopro/goprofusioncamera.h"
#include "cameras/gopro/goprohero4camera.h"
#include "cameras/gopro/goprohero5camera.h"
#include "live/ffmpegavdecoder.h"
#include "live/ffmpegstreamdecoder.h"

#include <QTemporaryDir>
#include <QUdpSocket>

#include <memory>

// The gpControl live preview against the fake camera: the start and stop requests, the
// keep-alive datagrams, and the camera's transport stream decoded through the live decoder
// (sent over UDP by the ffmpeg CLI, made at test time, or by the live sender of the tests).
class TestGoProPreview : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void keepAliveBytesAndPeriod();
    void streamDecodedUntilStopped();
    void refusedStarts();
    void startAndStopPaths();
    void disconnectEndsThePreview_data();
    void disconnectEndsThePreview();
    void fusionDecodesTheChosenStream();
    void failedStartEndsTheKeepAlive();
    void staleStartAnswerLeavesTheNextDecoder_data();
    void staleStartAnswerLeavesTheNextDecoder();

private:
    template <class Camera = GoProHero4Camera>
    Camera* makeCamera();
    bool connectCamera(GoProHero4Camera* camera);
    // A preview window closed after the connection ended is answered, and sends no stream stop.
    void verifyStopAfterDisconnectSendsNothing(GoProHero4Camera* camera);

    QTemporaryDir m_media;
    QString m_stream;    // one 320x240 picture stream
    QString m_twoLenses; // 320x240 and 160x120, as the Fusion's two lenses
    std::unique_ptr<GoProFake> m_fake;
    quint16 m_previewPort = 0;
};

namespace {

using kxtest::CommandAnswer;
using kxtest::recorder;

quint16 freeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress(QHostAddress::LocalHost), 0);
    return probe.localPort();
}

// Generous for a loaded machine; waits end as soon as their condition holds.
constexpr int kWaitMs = 20000;
// Long enough to see two keep-alive datagrams.
constexpr int kKeepAliveWaitMs = 15000;

// The camera's decoder waits for the stream as long as the test does: a machine busy with
// other work may take longer than a camera's time-outs to get the fake's sender going. The
// time-outs have tests of their own.
FFMPEGLiveStreamDecoder* waitingAsLongAsTheTest(AbstractCamera* camera)
{
    auto* decoder = qobject_cast<FFMPEGLiveStreamDecoder*>(camera->getLiveStreamDecoder());
    if (decoder) {
        decoder->setUseTimeout(false);
        decoder->setFirstPictureTimeout(0);
    }
    return decoder;
}

} // namespace

void TestGoProPreview::initTestCase()
{
    qRegisterMetaType<AbstractCamera::ConnectionState>();
    m_stream = m_media.filePath("preview.ts");
    m_twoLenses = m_media.filePath("fusion.ts");
    QVERIFY(GoProFake::makeTestStream(m_stream, QSize(320, 240), 25, 8));
    QVERIFY(GoProFake::makeTestStream(m_twoLenses, QSize(320, 240), 25, 6, false, QSize(160, 120)));
}

void TestGoProPreview::init()
{
    m_fake.reset(new GoProFake);
    QVERIFY(m_fake->start());
    m_previewPort = freeUdpPort();
    m_fake->setPreviewStream(m_stream, m_previewPort);
}

void TestGoProPreview::cleanup()
{
    m_fake.reset();
}

template <class Camera>
Camera* TestGoProPreview::makeCamera()
{
    auto* camera = new Camera("Fake GoPro", CameraModel::GoPro_Hero_4);
    camera->update_isTemporaryCamera(true);
    camera->update_previewKeepAlivePort(m_fake->keepAlivePort());
    camera->update_previewPort(m_previewPort);
    return aimAtFake(camera, *m_fake);
}

bool TestGoProPreview::connectCamera(GoProHero4Camera* camera)
{
    camera->connectToCamera();
    return QTest::qWaitFor([camera] { return camera->connectionState() == AbstractCamera::CS_Connected; }, kWaitMs);
}

void TestGoProPreview::verifyStopAfterDisconnectSendsNothing(GoProHero4Camera* camera)
{
    auto closed = std::make_shared<CommandAnswer>();
    camera->stopLivePreview(recorder(closed));
    QCOMPARE(closed->calls, 1);
    QCOMPARE(closed->result, AppConstants::CommandResult_Ok);
    QVERIFY(!m_fake->commands().contains("/gp/gpControl/execute?p1=gpStream&c1=stop"));
}

void TestGoProPreview::keepAliveBytesAndPeriod()
{
    GoProHero4Camera fresh("Hero", CameraModel::GoPro_Hero_4);
    QCOMPARE(fresh.previewKeepAlivePort(), 8554);
    QCOMPARE(fresh.getLiveStreamUrl(), QString("udp://10.5.5.9:8554?fifo_size=10000"));
    QVERIFY(fresh.hasLivePreview());
    QCOMPARE(fresh.previewKeepAliveIntervalMs(), 2500);

    std::unique_ptr<GoProHero4Camera> camera(makeCamera());
    QVERIFY(connectCamera(camera.get()));
    // The period shortened: the datagrams' spacing follows it, without waiting the real one.
    constexpr int kPeriodMs = 300;
    camera->setPreviewKeepAliveIntervalMs(kPeriodMs);
    auto answer = std::make_shared<CommandAnswer>();
    const qint64 askedAt = m_fake->elapsedMs();
    // Without a decoder: only the camera's stream and the keep-alive.
    QVERIFY(camera->startLivePreview(recorder(answer), false));
    QTRY_COMPARE_WITH_TIMEOUT(answer->calls, 1, kWaitMs);
    QCOMPARE(answer->result, AppConstants::CommandResult_Ok);
    QVERIFY(!camera->getLiveStreamDecoder());
    QVERIFY(camera->isPreviewKeepAliveActive());

    constexpr int kDatagrams = 3;
    QTRY_VERIFY_WITH_TIMEOUT(m_fake->keepAliveDatagrams().size() >= kDatagrams, kKeepAliveWaitMs);
    const QList<GoProFake::Datagram> datagrams = m_fake->keepAliveDatagrams();
    for (const GoProFake::Datagram& datagram : datagrams) {
        QCOMPARE(datagram.bytes, QByteArray("_GPHD_:0:0:2:0.0\n"));
        QCOMPARE(datagram.bytes.size(), 17);
    }
    // The k-th datagram is sent a period after the one before, the first a period after the
    // start: it cannot arrive sooner than k periods after the ask (a coarse timer may fire a
    // few per cent early), however late a busy machine reads any of them.
    for (int k = 1; k <= kDatagrams; ++k) {
        const qint64 after = datagrams.at(k - 1).atMs - askedAt;
        QVERIFY2(after >= k * (kPeriodMs - 30), qPrintable(QStringLiteral("datagram %1 after %2 ms").arg(k).arg(after)));
    }
    // Not the default period: far below it on average, a late read notwithstanding.
    const qint64 averagePeriod = (datagrams.at(kDatagrams - 1).atMs - datagrams.at(0).atMs) / (kDatagrams - 1);
    QVERIFY2(averagePeriod < GoProHero4Camera::kPreviewKeepAliveIntervalMs - 500, qPrintable(QString::number(averagePeriod)));

    // Stopping ends the keep-alive at once.
    auto stopped = std::make_shared<CommandAnswer>();
    camera->stopLivePreview(recorder(stopped));
    QVERIFY(!camera->isPreviewKeepAliveActive());
    QTRY_COMPARE_WITH_TIMEOUT(stopped->calls, 1, kWaitMs);
    QVERIFY(m_fake->commands().contains("/gp/gpControl/execute?p1=gpStream&c1=stop"));
}

void TestGoProPreview::streamDecodedUntilStopped()
{
    std::unique_ptr<GoProHero4Camera> camera(makeCamera());
    QVERIFY(connectCamera(camera.get()));
    auto answer = std::make_shared<CommandAnswer>();
    QVERIFY(camera->startLivePreview(recorder(answer), true));
    FFMPEGLiveStreamDecoder* decoder = waitingAsLongAsTheTest(camera.get());
    QVERIFY(decoder);
    QVERIFY(!decoder->isRunning()); // not before the camera has answered the start
    QCOMPARE(decoder->sourceUrl(), QStringLiteral("udp://127.0.0.1:%1?fifo_size=10000").arg(m_previewPort));
    QVERIFY(decoder->isLiveSource());
    QVERIFY(decoder->avDecoder()->dropWhenFull());
    QTRY_COMPARE_WITH_TIMEOUT(answer->calls, 1, kWaitMs);
    QCOMPARE(m_fake->commands().value(0), QString("/gp/gpControl/execute?p1=gpStream&c1=restart"));

    // The fake's ffmpeg sends the stream once asked; the decoder turns it into pictures.
    QTRY_VERIFY_WITH_TIMEOUT(decoder->deliveredFrameCount() >= 10, kWaitMs);
    QCOMPARE(decoder->decodingState(), AbstractLiveStreamDecoder::DS_Decoding);
    const VideoFramePtr frame = decoder->takeFrame(VideoFramePtr());
    QVERIFY(frame);
    QCOMPARE(frame->image.size(), QSize(320, 240));
    QCOMPARE(frame->frameRate, 25);

    // The stop releases the decoder and the keep-alive at once; the camera stops sending.
    QPointer<AbstractLiveStreamDecoder> guard(decoder);
    auto stopped = std::make_shared<CommandAnswer>();
    camera->stopLivePreview(recorder(stopped));
    QVERIFY(!guard);
    QVERIFY(!camera->getLiveStreamDecoder());
    QVERIFY(!camera->isPreviewKeepAliveActive());
    QTRY_COMPARE_WITH_TIMEOUT(stopped->calls, 1, kWaitMs);
    QCOMPARE(stopped->result, AppConstants::CommandResult_Ok);
    QVERIFY(!m_fake->isStreaming());

    // A new start makes a new decoder.
    auto again = std::make_shared<CommandAnswer>();
    QVERIFY(camera->startLivePreview(recorder(again), true));
    QVERIFY(waitingAsLongAsTheTest(camera.get()));
    QTRY_COMPARE_WITH_TIMEOUT(again->calls, 1, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(camera->getLiveStreamDecoder()->deliveredFrameCount() >= 1, kWaitMs);
    camera->stopLivePreview(CommandCallback());
}

void TestGoProPreview::refusedStarts()
{
    std::unique_ptr<GoProHero4Camera> camera(makeCamera());
    // Not connected: no request, no keep-alive to nobody, no decoder.
    auto answer = std::make_shared<CommandAnswer>();
    QVERIFY(!camera->startLivePreview(recorder(answer), true));
    QCOMPARE(answer->calls, 1);
    QCOMPARE(answer->result, AppConstants::CommandResult_Error);
    QCOMPARE(answer->message, QString("The camera is not connected."));
    QVERIFY(!camera->isPreviewKeepAliveActive());
    QVERIFY(!camera->getLiveStreamDecoder());

    QVERIFY(connectCamera(camera.get()));
    auto first = std::make_shared<CommandAnswer>();
    QVERIFY(camera->startLivePreview(recorder(first), false));
    QTRY_COMPARE_WITH_TIMEOUT(first->calls, 1, kWaitMs);
    auto second = std::make_shared<CommandAnswer>();
    QVERIFY(!camera->startLivePreview(recorder(second), false));
    QCOMPARE(second->calls, 1);
    QCOMPARE(second->result, AppConstants::CommandResult_Error);
    QCOMPARE(second->message, QString("Preview is already active"));
    QCOMPARE(m_fake->streamStarts(), 1);

    // A disconnect ends the running preview; closing it later sends nothing.
    camera->disconnectFromCamera();
    QVERIFY(!camera->isPreviewKeepAliveActive());
    verifyStopAfterDisconnectSendsNothing(camera.get());

    // A stop while the start is still on its way is not undone by the start's answer.
    QVERIFY(connectCamera(camera.get()));
    auto started = std::make_shared<CommandAnswer>();
    auto stopped = std::make_shared<CommandAnswer>();
    QVERIFY(camera->startLivePreview(recorder(started), true));
    camera->stopLivePreview(recorder(stopped));
    QTRY_COMPARE_WITH_TIMEOUT(started->calls + stopped->calls, 2, kWaitMs);
    QVERIFY(!camera->isPreviewKeepAliveActive());
    QVERIFY(!camera->getLiveStreamDecoder());
}

void TestGoProPreview::startAndStopPaths()
{
    // A definition that does not list the preview services: their entries read "not
    // supported", which is no address. Neither the start nor the stop goes out; the start is
    // refused and starts nothing, the stop ends what runs here.
    QByteArray definition = GoProFake::smallDefinition();
    const int services = definition.indexOf("\"services\"");
    definition = definition.left(services) + "\"services\": {\"media_list\": {\"version\": 1, \"url\": \"/gp/gpMediaList\"}}\n}";
    m_fake->setDefinition(definition);
    std::unique_ptr<GoProHero4Camera> camera(makeCamera());
    QVERIFY(connectCamera(camera.get()));
    const int requestsBefore = m_fake->requestLines().size();
    auto answer = std::make_shared<CommandAnswer>();
    QVERIFY(!camera->startLivePreview(recorder(answer), true));
    QCOMPARE(answer->calls, 1);
    QCOMPARE(answer->result, AppConstants::CommandResult_Error);
    QVERIFY(!camera->isPreviewKeepAliveActive());
    QVERIFY(!camera->getLiveStreamDecoder());

    auto stopped = std::make_shared<CommandAnswer>();
    camera->stopLivePreview(recorder(stopped));
    QCOMPARE(stopped->calls, 1);
    QCOMPARE(stopped->result, AppConstants::CommandResult_Ok);
    QVERIFY(!camera->getLiveStreamDecoder());
    // A status poll may have gone out meanwhile; no request names a missing address.
    for (const QByteArray& line : m_fake->requestLines().mid(requestsBefore)) {
        QVERIFY2(!line.contains("not supported") && line != "GET  HTTP/1.0", line.constData());
    }
}

void TestGoProPreview::disconnectEndsThePreview_data()
{
    QTest::addColumn<QString>("cause");
    QTest::newRow("user or script") << "disconnect";
    QTest::newRow("camera goes silent") << "silent";
    QTest::newRow("camera shuts down") << "shutdown";
}

// However the connection ends, the preview ends with it: no keep-alive to a camera that is
// gone, no decoder, and no stream stop sent to it when the window closes afterwards.
void TestGoProPreview::disconnectEndsThePreview()
{
    QFETCH(QString, cause);
    std::unique_ptr<GoProHero4Camera> camera(makeCamera());
    camera->update_defaultTimeout(300);
    camera->update_connectionFailureCountTolerance(2);
    QVERIFY(connectCamera(camera.get()));
    auto started = std::make_shared<CommandAnswer>();
    QVERIFY(camera->startLivePreview(recorder(started), true));
    QTRY_COMPARE_WITH_TIMEOUT(started->calls, 1, kWaitMs);
    QPointer<AbstractLiveStreamDecoder> decoder = camera->getLiveStreamDecoder();
    QVERIFY(decoder);
    QVERIFY(camera->isPreviewKeepAliveActive());

    loseConnection(camera.get(), *m_fake, cause);
    QTRY_COMPARE_WITH_TIMEOUT(camera->connectionState(), AbstractCamera::CS_Disconnected, kWaitMs);
    QVERIFY(!camera->isPreviewKeepAliveActive());
    QVERIFY(!decoder);
    QVERIFY(!camera->getLiveStreamDecoder());

    verifyStopAfterDisconnectSendsNothing(camera.get());
}

void TestGoProPreview::fusionDecodesTheChosenStream()
{
    m_fake->setPreviewStream(m_twoLenses, m_previewPort);
    std::unique_ptr<GoProFusionCamera> camera(makeCamera<GoProFusionCamera>());
    camera->update_videoStreamIndex(1);
    QVERIFY(connectCamera(camera.get()));
    QVERIFY(camera->startLivePreview(CommandCallback(), true));
    AbstractLiveStreamDecoder* decoder = waitingAsLongAsTheTest(camera.get());
    QVERIFY(decoder);
    QTRY_VERIFY_WITH_TIMEOUT(decoder->deliveredFrameCount() >= 5, kWaitMs);
    // The second lens's stream is the smaller one.
    QCOMPARE(decoder->takeFrame(VideoFramePtr())->image.size(), QSize(160, 120));
    camera->stopLivePreview(CommandCallback());
    QVERIFY(!camera->getLiveStreamDecoder());
}

// The decoder cannot take the stream (its port is taken): the camera is not kept streaming to
// nobody while the failed preview's window stays open (the keep-alive, started with the
// camera's answer, stops at the failure). The next start begins afresh.
void TestGoProPreview::failedStartEndsTheKeepAlive()
{
    QUdpSocket taken;
    QVERIFY(taken.bind(QHostAddress::AnyIPv4, m_previewPort, QUdpSocket::DontShareAddress));
    std::unique_ptr<GoProHero4Camera> camera(makeCamera());
    QVERIFY(connectCamera(camera.get()));
    camera->setPreviewKeepAliveIntervalMs(100);
    QSignalSpy messages(camera.get(), &AbstractCamera::showMessageDialog);
    auto started = std::make_shared<CommandAnswer>();
    QVERIFY(camera->startLivePreview(recorder(started), true));
    QVERIFY(messages.wait(kWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(started->calls, 1, kWaitMs);
    QVERIFY(!camera->isPreviewKeepAliveActive());
    // Events still on their way (the start's answer) start nothing either.
    QCoreApplication::processEvents();
    QVERIFY(!camera->isPreviewKeepAliveActive());
    // The next start's stream comes from a sender in this process that sends from now on, over
    // and over: the decoder, which gives up a stream that sends nothing within its open
    // time-out, does not wait for another program to start on a busy machine.
    m_fake->setPreviewStream(QString(), m_previewPort);
    taken.close();
    LiveStreamSender sender(LiveStreamSender::Transport::Udp);
    QVERIFY(sender.start(m_stream, m_previewPort));
    auto again = std::make_shared<CommandAnswer>();
    QVERIFY(camera->startLivePreview(recorder(again), true));
    // The first-picture bound is wall-clock time a camera's stream gets; a machine that starves
    // this process can spend it on probing alone. The bound has tests of its own.
    auto* decoder = qobject_cast<FFMPEGLiveStreamDecoder*>(camera->getLiveStreamDecoder());
    QVERIFY(decoder);
    decoder->setFirstPictureTimeout(0);
    QTRY_COMPARE_WITH_TIMEOUT(again->calls, 1, kWaitMs);
    QVERIFY(camera->isPreviewKeepAliveActive());
    QTRY_VERIFY_WITH_TIMEOUT(decoder->deliveredFrameCount() >= 1, kWaitMs);
    camera->stopLivePreview(CommandCallback());
}

void TestGoProPreview::staleStartAnswerLeavesTheNextDecoder_data()
{
    QTest::addColumn<QString>("family");
    for (const char* family : {"Hero 4", "Hero 5", "Fusion"})
        QTest::newRow(family) << QString(family);
}

// A start answered after a stop and a newer start leaves the newer decoder alone: that one
// starts at its own start's answer, once its camera was asked to stream, not before.
void TestGoProPreview::staleStartAnswerLeavesTheNextDecoder()
{
    QFETCH(QString, family);
    std::unique_ptr<GoProHero4Camera> camera(family == "Hero 5"   ? makeCamera<GoProHero5Camera>()
                                             : family == "Fusion" ? makeCamera<GoProFusionCamera>()
                                                                  : makeCamera());
    QVERIFY(connectCamera(camera.get()));
    GoProHero4Camera* cam = camera.get();
    const QString startLine = "/gp/gpControl/execute?p1=gpStream&c1=restart";
    const auto startsSent = [this, &startLine] { return m_fake->commands().count(startLine); };
    bool nextDecoderRanAtFirstAnswer = true;
    auto first = std::make_shared<CommandAnswer>();
    FakeHttpServer& server = m_fake->controlServer();
    QVERIFY(server.holdNextAsked(
        [](const FakeHttpServer::Request& request) { return request.query.queryItemValue("c1") == "restart"; },
        [&] {
            QVERIFY(cam->startLivePreview(
                [&nextDecoderRanAtFirstAnswer, cam, first](AppConstants::CommandResult result, const QString& message,
                                                          const QByteArray& data) {
                    AbstractLiveStreamDecoder* next = cam->getLiveStreamDecoder();
                    nextDecoderRanAtFirstAnswer = next && next->isRunning();
                    recorder(first)(result, message, data);
                },
                true));
        },
        kWaitMs));
    cam->stopLivePreview(CommandCallback());
    bool nextDecoderRanAtItsAnswer = false;
    int startsSentAtItsAnswer = 0;
    auto second = std::make_shared<CommandAnswer>();
    QVERIFY(cam->startLivePreview(
        [&, cam, second](AppConstants::CommandResult result, const QString& message, const QByteArray& data) {
            AbstractLiveStreamDecoder* next = cam->getLiveStreamDecoder();
            nextDecoderRanAtItsAnswer = next && next->isRunning();
            startsSentAtItsAnswer = startsSent();
            recorder(second)(result, message, data);
        },
        true));
    QPointer<AbstractLiveStreamDecoder> next = waitingAsLongAsTheTest(cam);
    QVERIFY(next);
    QVERIFY(!next->isRunning());
    server.releaseHeld();
    QTRY_VERIFY_WITH_TIMEOUT(first->done(), kWaitMs);
    QVERIFY(!nextDecoderRanAtFirstAnswer);
    QTRY_VERIFY_WITH_TIMEOUT(second->done(), kWaitMs);
    QVERIFY(nextDecoderRanAtItsAnswer);
    QCOMPARE(startsSentAtItsAnswer, 2);
    QCOMPARE(cam->getLiveStreamDecoder(), next.data());
    cam->stopLivePreview(CommandCallback());
}

KX_TEST_MAIN(TestGoProPreview)
#include "test_gopro_preview.moc"
