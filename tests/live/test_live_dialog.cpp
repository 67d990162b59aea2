// End to end on a real X server: the virtual camera's preview of the demonstration video in
// the live-preview dialog, pictures changing on screen, Escape ending the decoder threads; and
// the same video fetched from a web server on 127.0.0.1. A frozen picture told at the watch's
// bound however seldom the window gets to look, on a clock the test drives.

#include "kxtest.h"
#include "livetestsupport.h"

#include "cameras/virtual/virtualcamera.h"
#include "live/ffmpegavdecoder.h"
#include "live/ffmpegstreamdecoder.h"
#include "live/livepreviewdialog.h"
#include "live/sgvideoview.h"

#include <QQuickItem>
#include <QQuickWidget>

namespace {

// Generous bound for a loaded machine; the waits end as soon as pictures arrive.
constexpr int kPictureTimeoutMs = 20000;

// A decoder whose pictures the test hands in, one at a time.
class HandFedDecoder : public AbstractLiveStreamDecoder
{
public:
    void startDecoding() override { update_decodingState(DS_Decoding); }
    void stopDecoding() override { update_decodingState(DS_Idle); }
    void deliver()
    {
        VideoFramePtr frame = acquireFrame();
        frame->image = QImage(16, 16, QImage::Format_RGB888);
        frame->image.fill(Qt::darkGreen);
        queueFrame(frame);
    }
};

// The virtual camera with a hand-fed decoder for its preview.
class HandFedCamera : public VirtualCamera
{
public:
    HandFedCamera()
        : VirtualCamera(QStringLiteral("Hand fed"), CameraModel::VirtualCamera)
    {
        setConnectDelayMs(0);
    }
    bool startLivePreview(const CommandCallback& callback, bool) override
    {
        if (refuseUnlessConnected(callback))
            return false;
        if (!getLiveStreamDecoder())
            setLiveStreamDecoder(new HandFedDecoder);
        getLiveStreamDecoder()->startDecoding();
        answer(callback, AppConstants::CommandResult_Ok);
        return true;
    }
};

// The window's time, moved on only by the test; the watch looks when the test says.
class ManualTime : public PreviewTime
{
public:
    qint64 nowMs() const override { return m_now; }
    void startWait(int) override { m_waiting = true; }
    void stopWait() override { m_waiting = false; }
    bool isWaiting() const override { return m_waiting; }
    void startLooks(int) override {}
    void stopLooks() override {}
    void lookAfter(int milliseconds)
    {
        m_now += milliseconds;
        emit look();
    }

private:
    qint64 m_now = 1000000;
    bool m_waiting = false;
};

} // namespace

class LiveDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void previewOfTheDemonstrationVideo()
    {
        VirtualCamera camera(QStringLiteral("Virtual demo"), CameraModel::VirtualCamera);
        camera.setConnectDelayMs(0);
        camera.connectToCamera();
        QTRY_COMPARE_WITH_TIMEOUT(camera.connectionState(), AbstractCamera::CS_Connected, kPictureTimeoutMs);
        QStringList messages;
        connect(&camera, &AbstractCamera::showMessageDialog, this,
                [&messages](const QString&, const QString& message) { messages << message; });

        QVERIFY(camera.startLivePreview([](AppConstants::CommandResult, const QString&, const QByteArray&) {}, true));
        QPointer<AbstractLiveStreamDecoder> decoder = camera.getLiveStreamDecoder();
        QVERIFY(decoder);
        auto* ffmpeg = qobject_cast<FFMPEGLiveStreamDecoder*>(decoder.data());
        QVERIFY(ffmpeg);
        QPointer<FFMPEGAVDecoder> avDecoder = ffmpeg->avDecoder();

        auto* dialog = new LivePreviewDialog(&camera);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        SGVideoView* view = dialog->videoView();
        QVERIFY(view);

        QTRY_VERIFY_WITH_TIMEOUT(view->shownFrameCount() >= 5, kPictureTimeoutMs);
        QVERIFY(view->decoding());
        QCOMPARE(view->frameRate(), 25);
        // One picture per frame interval is read, so the clip plays at its own speed rather
        // than as fast as it decodes (the viewer would then skip pictures).
        QCOMPARE(ffmpeg->sleepTime(), 1000ul / ulong(view->frameRate()));
        QCOMPARE(view->currentFrame()->image.size(), QSize(1024, 512));
        const QImage first = dialog->grab().toImage();
        const quint64 shownBefore = view->shownFrameCount();
        QTRY_VERIFY_WITH_TIMEOUT(view->shownFrameCount() >= shownBefore + 10, kPictureTimeoutMs);
        const QImage later = dialog->grab().toImage();
        QVERIFY(!first.isNull());
        QCOMPARE(later.size(), first.size());
        QVERIFY2(later != first, "the picture on screen does not change");
        const QString screenshot = kxtest::outputPath(QStringLiteral("live-preview.png"));
        QVERIFY2(later.save(screenshot), qPrintable(screenshot));
        QVERIFY(messages.isEmpty());

        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(!dialog->isVisible());
        // The camera deleted its decoder, which joined both threads.
        QVERIFY(decoder.isNull());
        QVERIFY(avDecoder.isNull());
        QVERIFY(!camera.getLiveStreamDecoder());
        QVERIFY(!LivePreviewDialog::forCamera(&camera));
        delete dialog;
    }

    // A disconnect (here the user's; a lost link ends the same way) stops the preview in the
    // open window, which stays and says why the picture stopped.
    void disconnectStopsThePreviewAndSaysSo()
    {
        VirtualCamera camera(QStringLiteral("Virtual demo"), CameraModel::VirtualCamera);
        camera.connectToCamera();
        QTRY_COMPARE_WITH_TIMEOUT(camera.connectionState(), AbstractCamera::CS_Connected, kPictureTimeoutMs);
        QVERIFY(camera.startLivePreview([](AppConstants::CommandResult, const QString&, const QByteArray&) {}, true));
        QPointer<AbstractLiveStreamDecoder> decoder = camera.getLiveStreamDecoder();
        QVERIFY(decoder);
        auto* dialog = new LivePreviewDialog(&camera);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        SGVideoView* view = dialog->videoView();
        QVERIFY(view);
        QTRY_VERIFY_WITH_TIMEOUT(view->shownFrameCount() >= 1, kPictureTimeoutMs);
        QQuickItem* message = dialog->quickWidget()->rootObject()->findChild<QQuickItem*>("previewMessageText");
        QVERIFY(message);
        QVERIFY(!message->isVisible());
        QVERIFY(dialog->previewMessage().isEmpty());

        camera.disconnectFromCamera();
        QVERIFY(decoder.isNull());
        QVERIFY(!camera.getLiveStreamDecoder());
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->previewMessage(), QStringLiteral("The camera was disconnected."));
        QTRY_VERIFY(message->isVisible());
        QCOMPARE(message->property("text").toString(), QStringLiteral("The camera was disconnected."));
        QQuickItem* waiting = dialog->quickWidget()->rootObject()->findChild<QQuickItem*>("waitingText");
        QVERIFY(waiting);
        QVERIFY(!waiting->isVisible());

        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(!dialog->isVisible());
        delete dialog;
    }

    // A busy PC's event loop looks at the pictures seldom: a stream that stopped bringing them is
    // told at its bound give or take one look, however far apart the looks (a gap beyond the
    // cap, a stopped process, counts as the cap); one long gap alone is no stall.
    void frozenPictureToldAtItsBoundHoweverSeldomTheLooks_data()
    {
        QTest::addColumn<int>("lookEveryMs");
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<int>("toleranceMs");
        const int cap = LivePreviewDialog::kLateLookCapMs;
        QTest::newRow("looks every 200 ms") << 200 << 0 << 200;
        QTest::newRow("looks every second") << 1000 << 0 << 1000;
        QTest::newRow("looks every 2 s") << 2000 << 0 << 2000;
        QTest::newRow("looks a second further apart than the cap") << cap + 1000 << 0 << cap;
        QTest::newRow("one 20 s gap, then looks every 200 ms") << 200 << 20000 << 200;
    }

    void frozenPictureToldAtItsBoundHoweverSeldomTheLooks()
    {
        QFETCH(int, lookEveryMs);
        QFETCH(int, gapMs);
        QFETCH(int, toleranceMs);
        const int bound = FFMPEGLiveStreamDecoder::kFirstPictureTimeoutMs;
        HandFedCamera camera;
        camera.connectToCamera();
        QTRY_COMPARE_WITH_TIMEOUT(camera.connectionState(), AbstractCamera::CS_Connected, kPictureTimeoutMs);
        QVERIFY(camera.startLivePreview([](AppConstants::CommandResult, const QString&, const QByteArray&) {}, true));
        auto* decoder = static_cast<HandFedDecoder*>(camera.getLiveStreamDecoder());
        LivePreviewDialog dialog(&camera);
        auto* time = new ManualTime;
        dialog.setPreviewTime(time);
        qint64 toldAt = -1;
        connect(decoder, &AbstractLiveStreamDecoder::fileProcessingError, this, [&] { toldAt = time->nowMs(); });

        // Pictures at each look for a while, then none.
        for (int i = 0; i < 5; ++i) {
            decoder->deliver();
            time->lookAfter(lookEveryMs);
        }
        const qint64 lastPictureSeenAt = time->nowMs();
        qint64 silentFrom = lastPictureSeenAt;
        if (gapMs > 0) {
            time->lookAfter(gapMs);
            QCOMPARE(toldAt, qint64(-1));
            silentFrom = time->nowMs();
        }
        // Bounded: far beyond the bound even at the old rate of counting.
        for (int looks = 0; looks < 1000 && toldAt < 0 && time->nowMs() - silentFrom < 10 * bound; ++looks)
            time->lookAfter(lookEveryMs);
        QVERIFY2(toldAt >= 0, "the frozen picture was never told");
        if (gapMs > 0) {
            // The gap counted for something, not for a stall: told within a bound of the looks after it.
            QVERIFY2(toldAt - silentFrom > 0 && toldAt - silentFrom <= bound + toleranceMs,
                     qPrintable(QStringLiteral("told %1 ms after the gap").arg(toldAt - silentFrom)));
        } else {
            const qint64 silence = toldAt - lastPictureSeenAt;
            QVERIFY2(qAbs(silence - bound) <= toleranceMs,
                     qPrintable(QStringLiteral("told after %1 ms without a picture").arg(silence)));
        }
        dialog.close();
    }

    void demonstrationVideoFromTheMakersWebServer()
    {
        // The test environment points the web base at the build folder, which holds the video.
        const QString buildFolder = QUrl(qEnvironmentVariable("KADRIX_WEB_BASE")).toLocalFile();
        FakeHttpServer server;
        server.serveFolder(buildFolder);
        QVERIFY(server.start());
        const QByteArray previousBase = qgetenv("KADRIX_WEB_BASE");
        qputenv("KADRIX_WEB_BASE", server.url(QString()).toUtf8());

        VirtualCamera camera(QStringLiteral("Virtual web"), CameraModel::VirtualCamera);
        camera.setConnectDelayMs(0);
        camera.connectToCamera();
        QTRY_COMPARE_WITH_TIMEOUT(camera.connectionState(), AbstractCamera::CS_Connected, kPictureTimeoutMs);
        QStringList messages;
        connect(&camera, &AbstractCamera::showMessageDialog, this,
                [&messages](const QString&, const QString& message) { messages << message; });
        QVERIFY(camera.startLivePreview([](AppConstants::CommandResult, const QString&, const QByteArray&) {}, true));
        QPointer<AbstractLiveStreamDecoder> decoder = camera.getLiveStreamDecoder();
        QVERIFY(decoder);
        QTRY_VERIFY_WITH_TIMEOUT(decoder->deliveredFrameCount() >= 5, kPictureTimeoutMs);
        QCOMPARE(decoder->decodingState(), AbstractLiveStreamDecoder::DS_Decoding);
        QCOMPARE(server.requests().value(0).path, QStringLiteral("/dl/kx/ed_1024_512kb.mp4"));

        camera.stopLivePreview([](AppConstants::CommandResult, const QString&, const QByteArray&) {});
        QVERIFY(decoder.isNull());
        QCoreApplication::processEvents();
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
        qputenv("KADRIX_WEB_BASE", previousBase);
    }
};

KX_TEST_MAIN(LiveDialogTest)
#include "test_live_dialog.moc"
