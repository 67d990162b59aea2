// End to end on a real X server: the virtual camera's preview of the demonstration video in
// the live-preview dialog, pictures changing on screen, Escape ending the decoder threads; and
// the same video fetched from a web server on 127.0.0.1.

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
