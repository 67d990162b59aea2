// Under a real X server: an open live-preview window whose camera disconnected streams again by
// itself once the camera is connected again, for every family with a fake camera (GoPro Hero 3,
// the gpControl GoPros, the Theta), also where the driver takes a preview start only once it
// has finished its connect work after reporting Connected. The resumed window's picture is
// saved into the test's output folder. A script sent to the command server that connects such a
// camera and waits for it is answered before the camera's next poll. A connected camera's
// preview that fails is started again by the window, its starts spaced, a frozen stream
// included, and given up with the right words when it keeps failing. The window's restart
// waits run on a clock the test drives (they end at once, the clock moved on to their end),
// and its picture watch looks only when the test says.

#include "kxtest.h"

#include "fakes/gopro/goprofakecamera.h"
#include "fakes/gopro/hero3fake.h"
#include "fakes/livestream/livestreamsender.h"
#include "fakes/yi/fakeyicamera.h"
#include "oscfakecamera.h"

#include "automation/httpscriptcommandserver.h"
#include "cameras/cameralistmodel.h"
#include "cameras/gopro/goprofusioncamera.h"
#include "cameras/gopro/goprohero3camera.h"
#include "cameras/gopro/goprohero4camera.h"
#include "cameras/gopro/goprohero5camera.h"
#include "cameras/ricoh/ricohthetascamera.h"
#include "cameras/yi/xiaomiyi4kcamera.h"
#include "live/ffmpegstreamdecoder.h"
#include "live/livepreviewdialog.h"
#include "live/sgvideoview.h"

#include <QElapsedTimer>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWidget>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <functional>
#include <memory>
#include <utility>

namespace {

// The waits end as soon as their condition holds; pictures the decoders really decode can
// take tens of seconds to come on two busy cores under AddressSanitizer, so the bound is only a
// hang guard (the suite's own guard is 900 s).
constexpr int kWaitMs = 90000;

quint16 freeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress(QHostAddress::LocalHost), 0);
    return probe.localPort();
}

// A driver aimed at its family's fake camera, and how many preview starts the fake received.
struct Rig {
    std::shared_ptr<QObject> fake;
    std::unique_ptr<AbstractCamera> camera;
    std::function<int()> previewRequests;
};

template <class Camera>
Rig goProRig(CameraModel::ModelId model, const QString& stream)
{
    auto fake = std::make_shared<GoProFake>();
    if (!fake->start())
        return {};
    const quint16 previewPort = freeUdpPort();
    // Longer than the test: a resumed preview finds the camera still streaming, as a real one.
    fake->setPreviewStream(stream, previewPort, 60);
    auto* camera = new Camera(QStringLiteral("GoPro"), model);
    camera->update_isTemporaryCamera(true);
    camera->update_previewKeepAlivePort(fake->keepAlivePort());
    camera->update_previewPort(previewPort);
    aimAtFake(camera, *fake);
    GoProFake* raw = fake.get();
    return {fake, std::unique_ptr<AbstractCamera>(camera), [raw] { return raw->streamStarts(); }};
}

Rig hero3Rig(const QString& liveFolder)
{
    auto fake = std::make_shared<GoProHero3Fake>();
    if (!fake->start())
        return {};
    fake->setLiveFolder(liveFolder);
    auto* camera = new GoProHero3Camera(QStringLiteral("Hero 3"), CameraModel::GoPro_Hero_3);
    aimAtFake(camera, *fake, 1500);
    GoProHero3Fake* raw = fake.get();
    return {fake, std::unique_ptr<AbstractCamera>(camera), [raw] { return raw->hits(QStringLiteral("/camera/PV")); }};
}

// A driver that reports Connected before it has finished its connect work (it goes on once
// the state change is through) and refuses a preview start until then.
class ReadyAfterConnectedTheta : public RicohThetaSCamera
{
public:
    ReadyAfterConnectedTheta(const QString& name, CameraModel::ModelId model)
        : RicohThetaSCamera(name, model)
    {
        connect(this, &AbstractCamera::connectionStateChanged, this, [this](ConnectionState state) {
            m_connectWorkDone = false;
            if (state == CS_Connected)
                QMetaObject::invokeMethod(this, [this] { m_connectWorkDone = true; }, Qt::QueuedConnection);
        });
    }

    bool startLivePreview(const CommandCallback& callback, bool createDecoder) override
    {
        if (!m_connectWorkDone) {
            answer(callback, AppConstants::CommandResult_Error, QStringLiteral("The camera is still connecting."));
            return false;
        }
        return RicohThetaSCamera::startLivePreview(callback, createDecoder);
    }

private:
    bool m_connectWorkDone = false;
};

template <class Camera = RicohThetaSCamera>
Rig thetaRig(CameraModel::ModelId model, OscFakeCamera::Model fakeModel)
{
    auto fake = std::make_shared<OscFakeCamera>(fakeModel);
    if (!fake->start())
        return {};
    auto* camera = new Camera(QStringLiteral("Theta"), model);
    camera->update_ip(QStringLiteral("127.0.0.1"));
    camera->update_port(fake->port());
    camera->update_updateInterval(20);
    camera->setRequestTimeout(15000);
    OscFakeCamera* raw = fake.get();
    return {fake, std::unique_ptr<AbstractCamera>(camera),
            [raw] { return int(raw->commands(QStringLiteral("camera.getLivePreview")).size()); }};
}

// A Yi whose RTSP stream comes from the live sender (a camera serves it on the protocol's port).
class YiOnSender : public XiaomiYi4kCamera
{
public:
    YiOnSender(const QString& url)
        : XiaomiYi4kCamera(QStringLiteral("Yi"), CameraModel::XiaomiYi_4k)
        , m_url(url)
    {
    }
    QString getLiveStreamUrl() override { return m_url; }

private:
    QString m_url;
};

// A driver that counts its status polls, so that a test can tell "within a poll" by the
// camera's own clock.
struct PollCounter {
    virtual ~PollCounter() = default;
    int polls = 0;
};

template <class Camera>
class PollCounting : public Camera, public PollCounter
{
public:
    using Camera::Camera;
    void requestStatusUpdate() override
    {
        ++polls;
        Camera::requestStatusUpdate();
    }
};

// A driver that notes when each preview start was asked of it, so that a test can tell how
// far apart the window's restarts came: on the window's clock once the test gives it one.
struct StartLog {
    virtual ~StartLog() = default;
    QElapsedTimer clock;
    std::function<qint64()> now = [this] { return clock.elapsed(); };
    QList<qint64> starts;
};

template <class Camera>
class StartLogging : public Camera, public StartLog
{
public:
    template <class... Args>
    explicit StartLogging(Args&&... args)
        : Camera(std::forward<Args>(args)...)
    {
        clock.start();
    }
    bool startLivePreview(const CommandCallback& callback, bool createDecoder) override
    {
        starts << now();
        return Camera::startLivePreview(callback, createDecoder);
    }
};

// The window's time as the test drives it: the steady clock plus what the test skipped. A
// restart's wait never ends by itself: the test ends it, the clock moving on to its end, so
// the waits cost no real time and the starts are as far apart on this clock as the window
// spaced them. The picture watch looks only when the test says, the clock one look on each
// time: a busy machine's slow turn, or a skipped wait, is never taken for a frozen picture,
// and a stall is found after the bound's worth of looks.
class DrivenTime : public PreviewTime
{
public:
    qint64 nowMs() const override { return PreviewTime::nowMs() + m_skippedMs; }
    void startWait(int milliseconds) override
    {
        m_dueMs = nowMs() + milliseconds;
        m_waiting = true;
    }
    void stopWait() override { m_waiting = false; }
    bool isWaiting() const override { return m_waiting; }
    void startLooks(int) override {}
    void stopLooks() override {}

    // Ends the current wait at once; false when there is none.
    bool endWait()
    {
        if (!m_waiting)
            return false;
        m_skippedMs += std::max<qint64>(0, m_dueMs - nowMs());
        m_waiting = false;
        emit waitEnded();
        return true;
    }
    void lookAfter(int milliseconds)
    {
        m_skippedMs += milliseconds;
        emit look();
    }

private:
    qint64 m_skippedMs = 0;
    qint64 m_dueMs = 0;
    bool m_waiting = false;
};

// Gives the window the driven time; the driver's start log reads that clock from now on.
DrivenTime& driveTime(LivePreviewDialog& dialog, AbstractCamera* camera = nullptr)
{
    auto* time = new DrivenTime;
    dialog.setPreviewTime(time);
    if (auto* log = dynamic_cast<StartLog*>(camera))
        log->now = [time] { return time->nowMs(); };
    return *time;
}

// Whether the picture watch looks while the test waits: only where the stream is meant to
// stall, so that a running stream is never judged by how fast the test turns.
enum class Watch { Off, Looking };

// Waits until `condition` holds, every restart wait of the window ended at once (and, while
// looking, the watch looking once a turn).
template <class Condition>
bool waitDriving(DrivenTime& time, Condition condition, Watch watch = Watch::Off, int timeoutMs = kWaitMs)
{
    return QTest::qWaitFor(
        [&] {
            time.endWait();
            if (watch == Watch::Looking)
                time.lookAfter(LivePreviewDialog::kWatchIntervalMs);
            return bool(condition());
        },
        timeoutMs);
}

// The picture watch's looks paced by the camera's stream: one at each turn that brought
// pictures, the clock moved on by their time in the stream, and once the camera has sent the
// current stream's last picture before it stalls (`stallAfter`, 0: it never stalls), one a
// turn, the clock a look on. A running stream's pictures span their own time on the window's
// clock and are never judged by how fast the test turns; a stalled one is found after the
// bound's worth of looks, also when the decoder skipped some of its pictures.
struct PicturePacedLooks {
    DrivenTime& time;
    AbstractCamera* camera;
    int pictureIntervalMs;
    // Pictures the camera has sent in all its streams; the first stream is its first.
    std::function<int()> picturesSent;
    int stallAfter;
    QPointer<AbstractLiveStreamDecoder> decoder = camera->getLiveStreamDecoder();
    quint64 seen = 0;
    int sentBeforeStream = 0;

    void operator()()
    {
        AbstractLiveStreamDecoder* current = camera->getLiveStreamDecoder();
        if (current != decoder.data()) {
            // A start of the window's: its stream begins after this turn.
            decoder = current;
            seen = 0;
            sentBeforeStream = picturesSent();
        }
        if (!current)
            return;
        const quint64 delivered = current->deliveredFrameCount();
        if (delivered > seen) {
            time.lookAfter(int(delivered - seen) * pictureIntervalMs);
            seen = delivered;
        } else if (stallAfter > 0 && picturesSent() - sentBeforeStream >= stallAfter) {
            time.lookAfter(LivePreviewDialog::kWatchIntervalMs);
        }
    }
};

// Whether a test needs the preview's first start to stream before its own event.
enum class FirstStart { MayFail, Streams };

// Lets the first start that a test needs to stream open its stream as slowly as a busy PC
// may (the decoder's default bound, in real time), so that no restart is spent before the
// test's event. Called once the window is made: it has read the test's short bound from this
// decoder for its restarts and its watch.
void letFirstStartTakeItsTime(AbstractCamera* camera)
{
    if (auto* decoder = qobject_cast<FFMPEGLiveStreamDecoder*>(camera->getLiveStreamDecoder()))
        decoder->setFirstPictureTimeout(FFMPEGLiveStreamDecoder::kFirstPictureTimeoutMs);
}

// The camera's preview started (asked again while the camera refuses it, as by a user still
// waiting for a camera that finishes its connect work; a start taken is asked once) and its
// window opened as the main window opens it, on the driven time; null when the camera kept
// refusing the start or the window shows no video item.
std::unique_ptr<LivePreviewDialog> openPreview(AbstractCamera* camera, DrivenTime*& time,
                                               FirstStart first = FirstStart::MayFail)
{
    const bool started = QTest::qWaitFor(
        [camera] {
            return camera->startLivePreview([](AppConstants::CommandResult, const QString&, const QByteArray&) {}, true);
        },
        kWaitMs);
    if (!started)
        return nullptr;
    auto dialog = std::make_unique<LivePreviewDialog>(camera);
    if (first == FirstStart::Streams)
        letFirstStartTakeItsTime(camera);
    time = &driveTime(*dialog, camera);
    dialog->show();
    if (!QTest::qWaitForWindowExposed(dialog.get()) || !dialog->videoView())
        return nullptr;
    return dialog;
}

const char* const kStreamLostText =
    "The live preview lost the camera's stream. Please check the connection to the camera and start the preview again.";

// Counts the warnings that tell of a failed preview, from any thread.
class FailureLines
{
public:
    FailureLines()
    {
        instance() = this;
        m_previous = qInstallMessageHandler(&FailureLines::handler);
    }
    ~FailureLines()
    {
        qInstallMessageHandler(m_previous);
        instance() = nullptr;
    }
    int count() const { return m_count.load(); }

private:
    static FailureLines*& instance()
    {
        static FailureLines* lines = nullptr;
        return lines;
    }
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        FailureLines* self = instance();
        if (self && type == QtWarningMsg && message.contains(QLatin1String("preview failed:")))
            ++self->m_count;
        if (self && self->m_previous)
            self->m_previous(type, context, message);
    }
    QtMessageHandler m_previous = nullptr;
    std::atomic<int> m_count{0};
};

// A PC too busy to carry a GoPro's preview stop within a decoder's time-outs: each stop the
// fake receives is held, once started, until a decoder that began to listen as the stop
// arrived, on a port nobody sends to, with the first-picture bound of the camera's decoder,
// has given up. The stop is answered later than any decoder started beside it waits for its
// stream, however slow the machine: the release is that failure, not a set time. Notes the
// holds during which the camera's decoder was already listening for a stream nobody had
// asked for yet.
class SlowStreamStops : public QObject
{
public:
    SlowStreamStops(GoProFake& fake, AbstractCamera* camera)
        : m_server(fake.controlServer())
        , m_camera(camera)
    {
        connect(&m_server, &FakeHttpServer::requestHeld, this, &SlowStreamStops::watchHeldStop);
    }
    ~SlowStreamStops() override { stop(); }

    void start()
    {
        m_active = true;
        arm();
    }
    // Holds no stop any more and answers the one held.
    void stop()
    {
        m_active = false;
        m_server.holdNext(nullptr);
        if (m_watch)
            m_watch->stopAndDeleteLater();
        m_server.releaseHeld();
    }
    int heldStops() const { return m_heldStops; }
    int decoderListeningDuringHold() const { return m_decoderListening; }

private:
    void arm()
    {
        m_server.holdNext([](const FakeHttpServer::Request& request) {
            return request.path == QLatin1String("/gp/gpControl/execute")
                   && request.query.queryItemValue(QStringLiteral("c1")) == QLatin1String("stop");
        });
    }
    bool cameraDecoderRuns() const
    {
        AbstractLiveStreamDecoder* decoder = m_camera ? m_camera->getLiveStreamDecoder() : nullptr;
        return decoder && decoder->isRunning();
    }
    void watchHeldStop()
    {
        ++m_heldStops;
        m_listeningNoted = false;
        noteListening();
        auto* own = qobject_cast<FFMPEGLiveStreamDecoder*>(m_camera ? m_camera->getLiveStreamDecoder() : nullptr);
        auto* watch = new FFMPEGLiveStreamDecoder;
        watch->setSourceUrl(QStringLiteral("udp://127.0.0.1:%1").arg(freeUdpPort()));
        if (own)
            watch->setFirstPictureTimeout(own->firstPictureTimeout());
        connect(watch, &AbstractLiveStreamDecoder::fileProcessingError, this, [this, watch] {
            watch->stopAndDeleteLater();
            noteListening();
            if (m_active)
                arm();
            m_server.releaseHeld();
        });
        m_watch = watch;
        watch->startDecoding();
    }
    void noteListening()
    {
        if (!m_listeningNoted && cameraDecoderRuns()) {
            m_listeningNoted = true;
            ++m_decoderListening;
        }
    }

    FakeHttpServer& m_server;
    QPointer<AbstractCamera> m_camera;
    QPointer<FFMPEGLiveStreamDecoder> m_watch;
    bool m_active = false;
    bool m_listeningNoted = false;
    int m_heldStops = 0;
    int m_decoderListening = 0;
};

} // namespace

class TestPreviewResume : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qRegisterMetaType<AbstractCamera::ConnectionState>();
        m_stream = m_media.filePath(QStringLiteral("preview.ts"));
        QVERIFY(GoProFake::makeTestStream(m_stream, QSize(320, 240), 25, 60));
    }

    // A row that shortened the decoders' network time-out leaves the next one the usual,
    // also when it failed half-way.
    void cleanup() { FFMPEGLiveStreamDecoder::setDefaultNetworkTimeout(FFMPEGLiveStreamDecoder::kNetworkTimeoutMs); }

    void openWindowStreamsAgainOnceConnected_data()
    {
        QTest::addColumn<QString>("family");
        QTest::newRow("GoPro Hero 3") << "hero3";
        QTest::newRow("GoPro Hero 4") << "hero4";
        QTest::newRow("GoPro Hero 5") << "hero5";
        QTest::newRow("GoPro Fusion") << "fusion";
        QTest::newRow("Theta S") << "thetaS";
        QTest::newRow("Theta SC") << "thetaSC";
        QTest::newRow("Theta V") << "thetaV";
        QTest::newRow("ready only after reporting Connected") << "readyAfterConnected";
    }

    void openWindowStreamsAgainOnceConnected()
    {
        QFETCH(QString, family);
        Rig rig = makeRig(family);
        QVERIFY2(rig.camera, "the fake camera does not listen");
        AbstractCamera* camera = rig.camera.get();
        camera->connectToCamera();
        QTRY_COMPARE_WITH_TIMEOUT(camera->connectionState(), AbstractCamera::CS_Connected, kWaitMs);

        // Opened as the main window opens it (as soon as the camera takes the start); a first
        // start too slow for its bound is started again.
        DrivenTime* driven = nullptr;
        const std::unique_ptr<LivePreviewDialog> dialog = openPreview(camera, driven);
        QVERIFY(dialog);
        DrivenTime& time = *driven;
        // Any start that brought pictures was healthy: the Hero 3 fixture's stream ends after
        // two seconds (a busy machine may show only a few of its pictures), and the window,
        // whose restarts come at once on the driven time, starts it again each time instead
        // of giving up. The restart budget has tests of its own.
        dialog->setHealthyStreamSpan(0);
        SGVideoView* view = dialog->videoView();
        QQuickItem* message = dialog->quickWidget()->rootObject()->findChild<QQuickItem*>("previewMessageText");
        QVERIFY(message);
        QVERIFY(waitDriving(time, [&] { return view->shownFrameCount() >= 1; }));
        // The dropped preview's decoder goes with the connection (its threads and sound sink
        // with it): nothing of it is kept for the resumed one.
        QPointer<AbstractLiveStreamDecoder> dropped = camera->getLiveStreamDecoder();
        QVERIFY(dropped);

        camera->disconnectFromCamera();
        QTRY_COMPARE_WITH_TIMEOUT(camera->connectionState(), AbstractCamera::CS_Disconnected, kWaitMs);
        QVERIFY(!dropped);
        QVERIFY(!camera->getLiveStreamDecoder());
        QCOMPARE(dialog->previewMessage(), QStringLiteral("The camera was disconnected."));
        QTRY_VERIFY(message->isVisible());
        const int requestsBefore = rig.previewRequests();
        const quint64 shownBefore = view->shownFrameCount();

        // Nobody asks for the preview again: the window does once the camera is back.
        camera->connectToCamera();
        QTRY_COMPARE_WITH_TIMEOUT(camera->connectionState(), AbstractCamera::CS_Connected, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(rig.previewRequests() > requestsBefore, kWaitMs);
        QVERIFY(camera->getLiveStreamDecoder());
        QVERIFY(waitDriving(time, [&] { return view->shownFrameCount() >= shownBefore + 3; }));
        QVERIFY(dialog->previewMessage().isEmpty());
        QTRY_VERIFY(!message->isVisible());
        QVERIFY(dialog->isVisible());

        // Resumed once: asking the open window again (the main window does when the user asks
        // for this camera's preview) leaves the running stream alone.
        QPointer<AbstractLiveStreamDecoder> resumed = camera->getLiveStreamDecoder();
        QVERIFY(!dialog->resumePreview());
        QCOMPARE(camera->getLiveStreamDecoder(), resumed.data());
        QVERIFY(resumed);

        const QImage picture = dialog->grab().toImage();
        const QString screenshot = kxtest::outputPath(QStringLiteral("preview-resumed-%1.png").arg(family));
        QVERIFY2(picture.save(screenshot), qPrintable(screenshot));

        // Closing the window ends the resumed preview like any other.
        dialog->close();
        QVERIFY(!camera->getLiveStreamDecoder());
    }

    // A resumed preview over RTSP as the Yi opens it: a stream whose first picture comes later
    // than the decoder waits for one is started again by the window, with more time, and
    // streams; one that never sends is given up after the window's restarts, with one failure
    // line and one box, and the window says so.
    void resumedPreviewOutlastsASlowFirstPicture_data()
    {
        QTest::addColumn<int>("playDelayMs");
        QTest::addColumn<bool>("streams");
        // 1.2 times the first picture's bound, as 12 s against 10 s.
        QTest::newRow("first picture late") << kFirstPictureBoundMs * 6 / 5 << true;
        QTest::newRow("never sends") << -1 << false;
    }

    void resumedPreviewOutlastsASlowFirstPicture()
    {
        QFETCH(int, playDelayMs);
        QFETCH(bool, streams);
        FFMPEGLiveStreamDecoder::setDefaultFirstPictureTimeout(kFirstPictureBoundMs);
        Rig rig = yiRig();
        QVERIFY2(rig.camera, "the fake camera does not listen");
        AbstractCamera& camera = *rig.camera;
        auto* sender = rig.fake->findChild<LiveStreamSender*>();
        QVERIFY(sender);
        camera.connectToCamera();
        QTRY_COMPARE_WITH_TIMEOUT(camera.connectionState(), AbstractCamera::CS_Connected, kWaitMs);
        QVERIFY(camera.startLivePreview([](AppConstants::CommandResult, const QString&, const QByteArray&) {}, true));
        LivePreviewDialog dialog(&camera);
        letFirstStartTakeItsTime(&camera);
        DrivenTime& time = driveTime(dialog);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        SGVideoView* view = dialog.videoView();
        QVERIFY(view);
        QVERIFY(waitDriving(time, [&] { return view->shownFrameCount() >= 1; }));

        camera.disconnectFromCamera();
        QTRY_COMPARE_WITH_TIMEOUT(camera.connectionState(), AbstractCamera::CS_Disconnected, kWaitMs);
        sender->setPlayDelay(playDelayMs);
        QSignalSpy boxes(&camera, &AbstractCamera::showMessageDialog);
        FailureLines lines;
        const quint64 shownBefore = view->shownFrameCount();
        camera.connectToCamera();
        QTRY_COMPARE_WITH_TIMEOUT(camera.connectionState(), AbstractCamera::CS_Connected, kWaitMs);

        if (streams) {
            QVERIFY(waitDriving(time, [&] { return view->shownFrameCount() >= shownBefore + 3; }));
            QVERIFY(dialog.previewMessage().isEmpty());
            QCOMPARE(boxes.count(), 0);
            QCOMPARE(lines.count(), 0);
        } else {
            QVERIFY(waitDriving(time, [&] { return boxes.count() >= 1; }));
            QCOMPARE(boxes.count(), 1);
            QCOMPARE(lines.count(), 1);
            QCOMPARE(dialog.restartCount(), LivePreviewDialog::kMaxRestarts);
            QCOMPARE(dialog.previewMessage(), QStringLiteral("The live preview has stopped."));
            QCOMPARE(view->shownFrameCount(), shownBefore);
            // Given up for good: the failed decoder has ended and nothing starts it again.
            AbstractLiveStreamDecoder* failed = camera.getLiveStreamDecoder();
            QVERIFY(failed);
            QTRY_VERIFY_WITH_TIMEOUT(failed->isFinished(), kWaitMs);
            QCoreApplication::processEvents();
            QCOMPARE(camera.getLiveStreamDecoder(), failed);
            QCOMPARE(boxes.count(), 1);
            QCOMPARE(lines.count(), 1);
        }
        dialog.close();
        FFMPEGLiveStreamDecoder::setDefaultFirstPictureTimeout(FFMPEGLiveStreamDecoder::kFirstPictureTimeoutMs);
    }

    // Every way a preview of a connected camera fails for good, each family's own: the window
    // starts it again as often as it may, then gives up; the user hears of it exactly once (one
    // failure line, one box for the main window to show), and the window says so.
    void givenUpPreviewIsToldOnce_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("GoPro Hero 4: no picture arrives") << "hero4Silent";
        QTest::newRow("Theta V: the camera refuses the stream") << "thetaRefuses";
        QTest::newRow("Yi: the stream is cut, the camera no longer serves it") << "yiCut";
        // The reader's report of the end is on its way (queued from its thread) when the watch
        // finds the stall that ends the last start.
        QTest::newRow("Theta V: a stall after each picture, the watch and the reader report the last end")
            << "thetaStallsWatchAndReader";
    }

    void givenUpPreviewIsToldOnce()
    {
        QFETCH(QString, failure);
        FFMPEGLiveStreamDecoder::setDefaultFirstPictureTimeout(kFirstPictureBoundMs);
        Rig rig;
        bool streamsFirst = false;
        if (failure == QLatin1String("hero4Silent")) {
            rig = goProRig<GoProHero4Camera>(CameraModel::GoPro_Hero_4, m_stream);
            // The camera streams to a port nobody reads: its decoders give up at their network
            // time-out, here short, as nothing ever comes.
            if (auto* camera = qobject_cast<GoProHero4Camera*>(rig.camera.get()))
                camera->update_previewPort(freeUdpPort());
            FFMPEGLiveStreamDecoder::setDefaultNetworkTimeout(kIgnoredStartTimeoutMs);
        } else if (failure == QLatin1String("thetaRefuses")) {
            rig = thetaRig(CameraModel::RicohThetaV, OscFakeCamera::ThetaV);
            OscFakeCamera::Fault refused;
            refused.kind = OscFakeCamera::HttpError;
            if (rig.camera)
                static_cast<OscFakeCamera*>(rig.fake.get())->setFault(QStringLiteral("camera.getLivePreview"), refused);
        } else if (failure == QLatin1String("thetaStallsWatchAndReader")) {
            rig = thetaRig(CameraModel::RicohThetaV, OscFakeCamera::ThetaV);
            if (rig.camera)
                static_cast<OscFakeCamera*>(rig.fake.get())->livePreview().stallAfter = 1;
        } else {
            rig = yiRig();
            streamsFirst = true;
        }
        const bool watchAndReader = failure == QLatin1String("thetaStallsWatchAndReader");
        QVERIFY2(rig.camera, "the fake camera does not listen");
        AbstractCamera* camera = rig.camera.get();
        camera->connectToCamera();
        QTRY_COMPARE_WITH_TIMEOUT(camera->connectionState(), AbstractCamera::CS_Connected, kWaitMs);

        QSignalSpy boxes(camera, &AbstractCamera::showMessageDialog);
        FailureLines lines;
        QTRY_VERIFY_WITH_TIMEOUT(
            camera->startLivePreview([](AppConstants::CommandResult, const QString&, const QByteArray&) {}, true), kWaitMs);
        LivePreviewDialog dialog(camera);
        if (streamsFirst)
            letFirstStartTakeItsTime(camera);
        DrivenTime& time = driveTime(dialog, camera);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        if (streamsFirst) {
            // Cut once the window has shown the stream, however long its first picture took.
            QVERIFY(waitDriving(time, [&] { return dialog.videoView()->shownFrameCount() >= 1; }));
            rig.fake->findChild<LiveStreamSender*>()->end();
        }

        if (watchAndReader) {
            // The restarts spent (each stall found by the watch), the last start has brought its
            // picture and stalled.
            QVERIFY(waitDriving(
                time,
                [&] {
                    AbstractLiveStreamDecoder* decoder = camera->getLiveStreamDecoder();
                    return dialog.restartCount() == LivePreviewDialog::kMaxRestarts && !time.isWaiting() && decoder
                           && decoder->deliveredFrameCount() >= 1;
                },
                Watch::Looking));
            QCOMPARE(boxes.count(), 0);
            time.lookAfter(LivePreviewDialog::kWatchIntervalMs);
            AbstractLiveStreamDecoder* decoder = camera->getLiveStreamDecoder();
            QMetaObject::invokeMethod(
                decoder, [decoder] { emit decoder->fileProcessingError(QStringLiteral("The stream has ended."), true); },
                Qt::QueuedConnection);
            // The watch's looks up to its bound, before the reader's report is delivered.
            for (int looked = 0; looked <= kFirstPictureBoundMs && boxes.isEmpty(); looked += LivePreviewDialog::kWatchIntervalMs)
                time.lookAfter(LivePreviewDialog::kWatchIntervalMs);
            QCOMPARE(boxes.count(), 1);
            QCOMPARE(boxes.at(0).at(1).toString(), QString::fromLatin1(kStreamLostText));
        }
        QVERIFY(waitDriving(time, [&] { return boxes.count() >= 1; }));
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(lines.count(), 1);
        QCOMPARE(dialog.restartCount(), LivePreviewDialog::kMaxRestarts);
        QCOMPARE(dialog.previewMessage(), QStringLiteral("The live preview has stopped."));
        QCOMPARE(camera->connectionState(), AbstractCamera::CS_Connected);
        QCoreApplication::processEvents();
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(lines.count(), 1);
        dialog.close();
        FFMPEGLiveStreamDecoder::setDefaultFirstPictureTimeout(FFMPEGLiveStreamDecoder::kFirstPictureTimeoutMs);
    }

    // A camera gone with its preview open while it still shows Connected (its stream cut, every
    // new one refused): the window's restarts are spaced by their first-picture bounds instead
    // of being spent at once, and the one box says the stream was lost, not why a camera
    // may refuse a preview.
    void refusedStreamIsToldAsLost_data()
    {
        QTest::addColumn<QString>("family");
        QTest::newRow("Theta V switched off") << "thetaV";
        QTest::newRow("Yi: its stream server gone") << "yi";
    }

    void refusedStreamIsToldAsLost()
    {
        QFETCH(QString, family);
        FFMPEGLiveStreamDecoder::setDefaultFirstPictureTimeout(kFirstPictureBoundMs);
        const bool theta = family == QLatin1String("thetaV");
        Rig rig = theta ? thetaRig<StartLogging<RicohThetaSCamera>>(CameraModel::RicohThetaV, OscFakeCamera::ThetaV)
                        : yiRig<StartLogging<YiOnSender>>();
        QVERIFY2(rig.camera, "the fake camera does not listen");
        AbstractCamera* camera = rig.camera.get();
        auto* log = dynamic_cast<StartLog*>(camera);
        QVERIFY(log);
        if (theta) {
            // Its failed polls leave it Connected for the whole test.
            auto* ip = qobject_cast<AbstractIPCamera*>(camera);
            ip->update_connectionFailureCountTolerance(1000);
            ip->update_updateInterval(500);
        }
        camera->connectToCamera();
        QTRY_COMPARE_WITH_TIMEOUT(camera->connectionState(), AbstractCamera::CS_Connected, kWaitMs);
        QSignalSpy boxes(camera, &AbstractCamera::showMessageDialog);
        FailureLines lines;
        QTRY_VERIFY_WITH_TIMEOUT(
            camera->startLivePreview([](AppConstants::CommandResult, const QString&, const QByteArray&) {}, true), kWaitMs);
        LivePreviewDialog dialog(camera);
        letFirstStartTakeItsTime(camera);
        DrivenTime& time = driveTime(dialog, camera);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(waitDriving(time, [&] { return dialog.videoView()->shownFrameCount() >= 1; }));
        const int startsBefore = log->starts.size();
        if (theta)
            rig.fake.reset();
        else
            rig.fake->findChild<LiveStreamSender*>()->end();

        QVERIFY(waitDriving(time, [&] { return boxes.count() >= 1; }));
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(lines.count(), 1);
        QCOMPARE(camera->connectionState(), AbstractCamera::CS_Connected);
        QCOMPARE(boxes.at(0).at(1).toString(), QString::fromLatin1(kStreamLostText));
        QCOMPARE(dialog.previewMessage(), QStringLiteral("The live preview has stopped."));
        QCOMPARE(dialog.restartCount(), LivePreviewDialog::kMaxRestarts);
        QCOMPARE(log->starts.size(), startsBefore + LivePreviewDialog::kMaxRestarts);
        // The second restart came no sooner than the first one's first-picture bound (twice
        // the first start's) after it, though the first was refused at once.
        const qint64 spacing = log->starts.at(startsBefore + 1) - log->starts.at(startsBefore);
        QVERIFY2(spacing >= 2 * kFirstPictureBoundMs - 20, qPrintable(QStringLiteral("%1 ms apart").arg(spacing)));
        QCoreApplication::processEvents();
        QCOMPARE(boxes.count(), 1);
        dialog.close();
        FFMPEGLiveStreamDecoder::setDefaultFirstPictureTimeout(FFMPEGLiveStreamDecoder::kFirstPictureTimeoutMs);
    }

    // An RTSP stream whose packets stop while the camera stays Connected: the window does not
    // show the frozen picture for good. Once no picture came for the first-picture bound it
    // starts the preview again, which brings a camera whose stream hung back; one that stays
    // frozen is given up after the restarts, with the words and one box.
    void frozenStreamIsStartedAgain_data()
    {
        QTest::addColumn<bool>("staysFrozen");
        QTest::newRow("a new session streams") << false;
        QTest::newRow("stays frozen") << true;
    }

    void frozenStreamIsStartedAgain()
    {
        QFETCH(bool, staysFrozen);
        FFMPEGLiveStreamDecoder::setDefaultFirstPictureTimeout(kFirstPictureBoundMs);
        Rig rig = yiRig<StartLogging<YiOnSender>>();
        QVERIFY2(rig.camera, "the fake camera does not listen");
        AbstractCamera* camera = rig.camera.get();
        auto* log = dynamic_cast<StartLog*>(camera);
        auto* sender = rig.fake->findChild<LiveStreamSender*>();
        QVERIFY(log && sender);
        camera->connectToCamera();
        QTRY_COMPARE_WITH_TIMEOUT(camera->connectionState(), AbstractCamera::CS_Connected, kWaitMs);
        QSignalSpy boxes(camera, &AbstractCamera::showMessageDialog);
        FailureLines lines;
        DrivenTime* driven = nullptr;
        const std::unique_ptr<LivePreviewDialog> window = openPreview(camera, driven, FirstStart::Streams);
        QVERIFY(window);
        LivePreviewDialog& dialog = *window;
        DrivenTime& time = *driven;
        SGVideoView* view = dialog.videoView();
        QVERIFY(waitDriving(time, [&] { return view->shownFrameCount() >= 3; }));
        const int startsBefore = log->starts.size();

        sender->freeze();
        if (staysFrozen)
            sender->setPlayDelay(-1);
        const qint64 frozenAt = time.nowMs();
        // The watch looks from here on, until it has started the preview again.
        QVERIFY(waitDriving(time, [&] { return log->starts.size() > startsBefore; }, Watch::Looking));
        // Not before the bound: a stream that only pauses briefly is left alone.
        QVERIFY(log->starts.at(startsBefore) - frozenAt >= kFirstPictureBoundMs - 20);
        QCOMPARE(camera->connectionState(), AbstractCamera::CS_Connected);

        if (!staysFrozen) {
            const quint64 shown = view->shownFrameCount();
            QVERIFY(waitDriving(time, [&] { return view->shownFrameCount() >= shown + 3; }));
            QVERIFY(dialog.previewMessage().isEmpty());
            QCOMPARE(boxes.count(), 0);
            QCOMPARE(lines.count(), 0);
        } else {
            QVERIFY(waitDriving(time, [&] { return boxes.count() >= 1; }));
            QCOMPARE(boxes.count(), 1);
            QCOMPARE(lines.count(), 1);
            QCOMPARE(boxes.at(0).at(1).toString(), QString::fromLatin1(kStreamLostText));
            QCOMPARE(dialog.previewMessage(), QStringLiteral("The live preview has stopped."));
            QCOMPARE(dialog.restartCount(), LivePreviewDialog::kMaxRestarts);
            QCoreApplication::processEvents();
            QCOMPARE(boxes.count(), 1);
        }
        dialog.close();
        FFMPEGLiveStreamDecoder::setDefaultFirstPictureTimeout(FFMPEGLiveStreamDecoder::kFirstPictureTimeoutMs);
    }

    // A GoPro preview that the window starts again (after a stall, after a first start that
    // brought nothing, or asked for again after it was given up) is stopped and started on two
    // connections, which the camera may serve in either order: the camera's last stream
    // command is the start whatever that order, and the picture comes back without a word,
    // also when the stop is answered only after a decoder's time-outs (a busy PC): the decoder
    // waits for the start's answer, not beside the stop.
    void goProRestartStreamsWhateverTheOrder_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<int>("order");
        QTest::addColumn<bool>("slowStop");
        const QList<QPair<const char*, QString>> events{{"restart after a stall", "stall"},
                                                        {"restart after a failed first start", "failedStart"},
                                                        {"resume of a given-up preview while Connected", "resume"}};
        const QList<QPair<const char*, GoProFake::StreamOrder>> orders{
            {"stop served first", GoProFake::StreamOrder::StopFirst},
            {"restart served first", GoProFake::StreamOrder::RestartFirst}};
        for (const auto& event : events) {
            for (const auto& order : orders) {
                QTest::addRow("%s, %s, stop answered at once", event.first, order.first)
                    << event.second << int(order.second) << false;
            }
            // The start goes only once the stop is answered: the order plays no part.
            QTest::addRow("%s, stop answered after the decoder's time-outs", event.first)
                << event.second << int(GoProFake::StreamOrder::AsReceived) << true;
        }
    }

    void goProRestartStreamsWhateverTheOrder()
    {
        QFETCH(QString, event);
        QFETCH(int, order);
        QFETCH(bool, slowStop);
        FFMPEGLiveStreamDecoder::setDefaultFirstPictureTimeout(kFirstPictureBoundMs);
        Rig rig = goProRig<GoProHero4Camera>(CameraModel::GoPro_Hero_4, m_stream);
        QVERIFY2(rig.camera, "the fake camera does not listen");
        auto* fake = static_cast<GoProFake*>(rig.fake.get());
        auto* camera = static_cast<GoProHero4Camera*>(rig.camera.get());
        // The driver waits for a slow stop's answer, as for any that comes within its time-out.
        camera->update_defaultTimeout(kWaitMs);
        SlowStreamStops slowStops(*fake, camera);
        // Starts the camera answers without streaming: the first one, or every one until the
        // window gives up. A decoder waits for such a start only as long as its network
        // time-out, here short: nothing ever comes.
        if (event == QLatin1String("failedStart"))
            fake->streamStartsIgnored = 1;
        else if (event == QLatin1String("resume"))
            fake->streamStartsIgnored = 1 + LivePreviewDialog::kMaxRestarts;
        if (event != QLatin1String("stall"))
            FFMPEGLiveStreamDecoder::setDefaultNetworkTimeout(kIgnoredStartTimeoutMs);
        camera->connectToCamera();
        QTRY_COMPARE_WITH_TIMEOUT(camera->connectionState(), AbstractCamera::CS_Connected, kWaitMs);
        QSignalSpy boxes(camera, &AbstractCamera::showMessageDialog);
        FailureLines lines;
        if (event == QLatin1String("failedStart"))
            fake->setStreamOrder(GoProFake::StreamOrder(order));
        DrivenTime* driven = nullptr;
        const std::unique_ptr<LivePreviewDialog> window = openPreview(
            camera, driven, event == QLatin1String("stall") ? FirstStart::Streams : FirstStart::MayFail);
        if (event == QLatin1String("failedStart")) {
            // The restart's decoder is a stream's.
            FFMPEGLiveStreamDecoder::setDefaultNetworkTimeout(FFMPEGLiveStreamDecoder::kNetworkTimeoutMs);
            if (slowStop)
                slowStops.start();
        }
        QVERIFY(window);
        LivePreviewDialog& dialog = *window;
        DrivenTime& time = *driven;
        // What the user was told before the event.
        int boxesBefore = 0;
        int linesBefore = 0;
        SGVideoView* view = dialog.videoView();
        if (event == QLatin1String("stall")) {
            QVERIFY(waitDriving(time, [&] { return view->shownFrameCount() >= 3; }));
            fake->setStreamOrder(GoProFake::StreamOrder(order));
            const int servedBefore = fake->streamCommandsServed().size();
            if (slowStop)
                slowStops.start();
            fake->freezeStream();
            // The watch, looking from here on, finds the stall after the first-picture bound and
            // starts the preview again.
            QVERIFY(waitDriving(time, [&] { return fake->streamCommandsServed().size() > servedBefore; }, Watch::Looking));
        } else if (event == QLatin1String("resume")) {
            QVERIFY(waitDriving(time, [&] { return boxes.count() >= 1; }));
            QCOMPARE(dialog.previewMessage(), QStringLiteral("The live preview has stopped."));
            QCOMPARE(camera->connectionState(), AbstractCamera::CS_Connected);
            boxesBefore = boxes.count();
            linesBefore = lines.count();
            FFMPEGLiveStreamDecoder::setDefaultNetworkTimeout(FFMPEGLiveStreamDecoder::kNetworkTimeoutMs);
            fake->setStreamOrder(GoProFake::StreamOrder(order));
            if (slowStop)
                slowStops.start();
            QVERIFY(dialog.resumePreview());
        }
        // Two seconds of pictures: longer than the camera holds a command back, so a stop
        // carried out after the start would have ended them.
        const quint64 shownBefore = view->shownFrameCount();
        QVERIFY(waitDriving(time, [&] { return view->shownFrameCount() >= shownBefore + 50 || boxes.count() > boxesBefore; }));
        QVERIFY(fake->isStreaming());
        const QStringList served = fake->streamCommandsServed();
        QVERIFY2(!served.isEmpty() && served.last() == QLatin1String("restart"), qPrintable(served.join(QLatin1String(", "))));
        QCOMPARE(boxes.count(), boxesBefore);
        QCOMPARE(lines.count(), linesBefore);
        QVERIFY(dialog.previewMessage().isEmpty());
        QCOMPARE(camera->connectionState(), AbstractCamera::CS_Connected);
        if (slowStop) {
            QVERIFY(slowStops.heldStops() >= 1);
            // Not one start spent on a stream that was not asked for yet.
            QCOMPARE(slowStops.decoderListeningDuringHold(), 0);
        }
        slowStops.stop();
        dialog.close();
        FFMPEGLiveStreamDecoder::setDefaultFirstPictureTimeout(FFMPEGLiveStreamDecoder::kFirstPictureTimeoutMs);
    }

    // Only a start that streamed for the healthy span makes the restarts count afresh: a stream
    // that fails after each start's first picture is given up after the restarts, one that
    // fails after streaming longer than the span is started again every time; alike whether it
    // ends or stalls with its connection open (the window's watch finds that one).
    void restartsCountAfreshOnlyAfterAHealthyStretch_data()
    {
        QTest::addColumn<int>("picturesPerStream");
        QTest::addColumn<int>("pictureIntervalMs");
        QTest::addColumn<bool>("stalls");
        QTest::addColumn<bool>("givenUp");
        for (const bool stalls : {false, true}) {
            const char* ending = stalls ? "stalls with the connection open" : "ends";
            // The stream fails half a second after its picture (or the watch's bound after it),
            // which the window has shown by then.
            QTest::addRow("one picture per start, then the stream %s", ending) << 1 << 500 << stalls << true;
            // Two seconds of pictures against a healthy span of half a second.
            QTest::addRow("a stream that %s three times, each time streaming again for longer than the healthy span",
                          ending)
                << 50 << 40 << stalls << false;
        }
    }

    void restartsCountAfreshOnlyAfterAHealthyStretch()
    {
        QFETCH(int, picturesPerStream);
        QFETCH(int, pictureIntervalMs);
        QFETCH(bool, stalls);
        QFETCH(bool, givenUp);
        constexpr int kHealthySpanMs = 500;
        FFMPEGLiveStreamDecoder::setDefaultFirstPictureTimeout(kFirstPictureBoundMs);
        Rig rig = thetaRig<StartLogging<RicohThetaSCamera>>(CameraModel::RicohThetaV, OscFakeCamera::ThetaV);
        QVERIFY2(rig.camera, "the fake camera does not listen");
        AbstractCamera* camera = rig.camera.get();
        auto* log = dynamic_cast<StartLog*>(camera);
        QVERIFY(log);
        // Each stream the camera sends ends, or stalls, after this many pictures.
        OscFakeCamera::LivePreview& stream = static_cast<OscFakeCamera*>(rig.fake.get())->livePreview();
        if (stalls)
            stream.stallAfter = picturesPerStream;
        else
            stream.pictures = picturesPerStream;
        stream.intervalMs = pictureIntervalMs;
        camera->connectToCamera();
        QTRY_COMPARE_WITH_TIMEOUT(camera->connectionState(), AbstractCamera::CS_Connected, kWaitMs);
        QSignalSpy boxes(camera, &AbstractCamera::showMessageDialog);
        FailureLines lines;
        QVERIFY(camera->startLivePreview([](AppConstants::CommandResult, const QString&, const QByteArray&) {}, true));
        LivePreviewDialog dialog(camera);
        DrivenTime& time = driveTime(dialog, camera);
        // The stream's span is its pictures' time; a stall is found by the watch's looks, which
        // the test drives: the bound's worth of them passes in a moment of real time.
        auto* fake = static_cast<OscFakeCamera*>(rig.fake.get());
        PicturePacedLooks looks{time, camera, pictureIntervalMs, [fake] { return fake->sentPreviewPictures(); },
                                stalls ? picturesPerStream : 0};
        dialog.setHealthyStreamSpan(kHealthySpanMs);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        if (givenUp) {
            QVERIFY(waitDriving(time, [&] {
                looks();
                return boxes.count() >= 1;
            }));
            QCOMPARE(boxes.count(), 1);
            QCOMPARE(lines.count(), 1);
            QCOMPARE(boxes.at(0).at(1).toString(), QString::fromLatin1(kStreamLostText));
            QCOMPARE(dialog.previewMessage(), QStringLiteral("The live preview has stopped."));
            QCOMPARE(dialog.restartCount(), LivePreviewDialog::kMaxRestarts);
            QCOMPARE(log->starts.size(), 1 + LivePreviewDialog::kMaxRestarts);
        } else {
            // Three cuts, each followed by a start that streams again.
            QVERIFY(waitDriving(time, [&] {
                looks();
                return log->starts.size() >= 4 || !boxes.isEmpty();
            }));
            QCOMPARE(boxes.count(), 0);
            QVERIFY(log->starts.size() >= 4);
            QVERIFY(dialog.previewMessage().isEmpty());
            QVERIFY(dialog.restartCount() <= 1);
        }
        QCOMPARE(boxes.count(), givenUp ? 1 : 0);
        QCOMPARE(lines.count(), givenUp ? 1 : 0);
        QCOMPARE(camera->connectionState(), AbstractCamera::CS_Connected);
        dialog.close();
        FFMPEGLiveStreamDecoder::setDefaultFirstPictureTimeout(FFMPEGLiveStreamDecoder::kFirstPictureTimeoutMs);
    }

    // A script sent to the command server connects a camera that was lost while its preview
    // window stays open, then waits for it: the answer comes before the camera's next poll
    // after it is Connected again (the script's long time-out shows a missed wake; the camera's
    // polls are the clock, so an answer held up elsewhere, in the server say, shows too), also
    // where the camera was back already and its driver starts its session over on the
    // script's connect.
    void scriptWaitAnswersWithinAPollOfTheReconnect_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<bool>("backBeforeTheScript");
        QTest::newRow("Yi, the camera closed the connection") << "yi" << false;
        QTest::newRow("Yi, back before the script (its session starts over)") << "yi" << true;
        QTest::newRow("GoPro Hero 4") << "hero4" << false;
        QTest::newRow("Theta V") << "thetaV" << false;
    }

    void scriptWaitAnswersWithinAPollOfTheReconnect()
    {
        QFETCH(QString, family);
        QFETCH(bool, backBeforeTheScript);
        Rig rig;
        if (family == QLatin1String("yi"))
            rig = yiRig<PollCounting<YiOnSender>>();
        else if (family == QLatin1String("hero4"))
            rig = goProRig<PollCounting<GoProHero4Camera>>(CameraModel::GoPro_Hero_4, m_stream);
        else
            rig = thetaRig<PollCounting<RicohThetaSCamera>>(CameraModel::RicohThetaV, OscFakeCamera::ThetaV);
        QVERIFY2(rig.camera, "the fake camera does not listen");
        auto* camera = qobject_cast<AbstractIPCamera*>(rig.camera.get());
        auto* counter = dynamic_cast<PollCounter*>(rig.camera.get());
        QVERIFY(camera && counter);
        // The camera's polls when it was Connected again and when the answer came; declared
        // before everything that could report either.
        int pollsAtConnected = -1;
        int pollsAtAnswer = -1;
        // Listed as the user's cameras are, so that the script finds it; it leaves the list
        // when the rig deletes it.
        CameraListModel::instance()->addCamera(camera);
        camera->connectToCamera();
        QTRY_COMPARE_WITH_TIMEOUT(camera->connectionState(), AbstractCamera::CS_Connected, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(
            camera->startLivePreview([](AppConstants::CommandResult, const QString&, const QByteArray&) {}, true), kWaitMs);
        LivePreviewDialog dialog(camera);
        DrivenTime& time = driveTime(dialog, camera);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(waitDriving(time, [&] { return dialog.videoView()->shownFrameCount() >= 1; }));

        // Polls far enough apart that "before the next poll" leaves a loaded machine its time
        // (the answer takes tens of milliseconds); taken from the next connection on.
        camera->update_updateInterval(kPollMs);
        if (family == QLatin1String("yi"))
            static_cast<FakeYiCamera*>(rig.fake.get())->dropClient();
        else
            camera->disconnectFromCamera();
        QTRY_COMPARE_WITH_TIMEOUT(camera->connectionState(), AbstractCamera::CS_Disconnected, kWaitMs);
        if (backBeforeTheScript) {
            camera->connectToCamera();
            QTRY_COMPARE_WITH_TIMEOUT(camera->connectionState(), AbstractCamera::CS_Connected, kWaitMs);
        }
        QObject::connect(camera, &AbstractCamera::connectionStateChanged, &dialog,
                         [&pollsAtConnected, counter](AbstractCamera::ConnectionState state) {
                             if (state == AbstractCamera::CS_Connected)
                                 pollsAtConnected = counter->polls;
                         });

        HttpScriptCommandServer server;
        server.set_logScriptOutput(false);
        server.startServer(0);
        QCOMPARE(server.serverState(), HttpScriptCommandServer::ServerState_Running);
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort())));
        // A program's request, not a browser's (the server refuses those).
        request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("kadrix-test"));
        auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart script;
        script.setHeader(QNetworkRequest::ContentDispositionHeader, QByteArrayLiteral("form-data; name=\"script\""));
        script.setBody(QStringLiteral("connectToCameraWithName('%1');"
                                      "var w = waitForCameraConnected('%1', 600000);"
                                      "logMessage('answer ' + w.ok);")
                           .arg(camera->name())
                           .toUtf8());
        form->append(script);
        QNetworkReply* reply = network.post(request, form);
        form->setParent(reply);
        QObject::connect(reply, &QNetworkReply::finished, &dialog,
                         [&pollsAtAnswer, counter] { pollsAtAnswer = counter->polls; });
        const bool finished = QTest::qWaitFor([reply] { return reply->isFinished(); }, kWaitMs);
        if (!finished) {
            // The script still waits: it ends with the server, not with its time-out.
            server.stopAllScripts();
            static_cast<void>(QTest::qWaitFor([&server] { return server.runningScriptCount() == 0; }, kWaitMs));
        }
        QVERIFY2(finished, "no answer: the wait missed the camera's state change");
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        const QJsonArray lines = QJsonDocument::fromJson(body).object().value(QStringLiteral("result")).toArray();
        QString answer;
        for (const QJsonValue& line : lines) {
            if (line.toString().startsWith(QLatin1String("answer ")))
                answer = line.toString();
        }
        QVERIFY2(answer == QLatin1String("answer true"), body.constData());
        QVERIFY2(pollsAtConnected >= 0, "the camera did not connect again for the script");
        // Before the camera's next poll.
        QVERIFY2(pollsAtAnswer == pollsAtConnected,
                 qPrintable(QStringLiteral("%1 polls between Connected and the answer").arg(pollsAtAnswer - pollsAtConnected)));
        // The window streams on, also after a session that started over.
        const quint64 shownAfter = dialog.videoView()->shownFrameCount();
        QVERIFY(waitDriving(time, [&] { return dialog.videoView()->shownFrameCount() >= shownAfter + 3; }));
        dialog.close();
    }

private:
    // The status poll of the reconnect test, in milliseconds.
    static constexpr int kPollMs = 2000;

    // A Yi on its fake, its stream from the live sender (a child of the fake, which the test
    // ends where it cuts the stream).
    template <class Camera = YiOnSender>
    Rig yiRig()
    {
        auto fake = std::make_shared<FakeYiCamera>();
        if (!fake->start())
            return {};
        auto* sender = new LiveStreamSender(LiveStreamSender::Transport::Rtsp, fake.get());
        if (!sender->start(m_stream))
            return {};
        auto* camera = new Camera(sender->url());
        camera->update_isTemporaryCamera(true);
        aimAtFake(camera, *fake);
        return {fake, std::unique_ptr<AbstractCamera>(camera), [sender] { return sender->picturesSent(); }};
    }

    // Short, so that a run takes seconds, not minutes; beyond what a first picture over RTSP
    // takes here (the stream is probed first).
    static constexpr int kFirstPictureBoundMs = 2000;
    // The network time-out of a decoder that waits for a stream nobody sends (a start the
    // camera answers without streaming): it fails in a moment instead of at the first-picture
    // bound.
    static constexpr int kIgnoredStartTimeoutMs = 300;

    Rig makeRig(const QString& family)
    {
        if (family == QLatin1String("hero3"))
            return hero3Rig(qEnvironmentVariable("KX_HERO3_LIVE"));
        if (family == QLatin1String("hero4"))
            return goProRig<GoProHero4Camera>(CameraModel::GoPro_Hero_4, m_stream);
        if (family == QLatin1String("hero5"))
            return goProRig<GoProHero5Camera>(CameraModel::GoPro_Hero_5, m_stream);
        if (family == QLatin1String("fusion"))
            return goProRig<GoProFusionCamera>(CameraModel::GoPro_Fusion, m_stream);
        if (family == QLatin1String("thetaS"))
            return thetaRig(CameraModel::RicohThetaS, OscFakeCamera::ThetaS);
        if (family == QLatin1String("thetaSC"))
            return thetaRig(CameraModel::RicohThetaSC, OscFakeCamera::ThetaSC);
        if (family == QLatin1String("readyAfterConnected"))
            return thetaRig<ReadyAfterConnectedTheta>(CameraModel::RicohThetaV, OscFakeCamera::ThetaV);
        return thetaRig(CameraModel::RicohThetaV, OscFakeCamera::ThetaV);
    }

    QTemporaryDir m_media;
    QString m_stream;
};

KX_TEST_MAIN(TestPreviewResume)
#include "test_preview_resume.moc"
