// End to end on a real X server: the virtual camera's preview of the demonstration video in
// the live-preview dialog, pictures changing on screen, Escape ending the decoder threads.

#include "kxtest.h"

#include "cameras/virtualcamera.h"
#include "live/ffmpegavdecoder.h"
#include "live/ffmpegstreamdecoder.h"
#include "live/livepreviewdialog.h"
#include "live/sgvideoview.h"

#include <QQuickWidget>

namespace {

// Generous bound for a loaded machine; the waits end as soon as pictures arrive.
constexpr int kPictureTimeoutMs = 20000;
const char* const kScreenshot = "/tmp/kx-live-preview.png";

} // namespace

class LiveDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void previewOfTheDemonstrationVideo()
    {
        VirtualCamera camera(QStringLiteral("Virtual demo"), CameraModel::VirtualCamera);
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
        QCOMPARE(view->currentFrame()->image.size(), QSize(1024, 512));
        const QImage first = dialog->grab().toImage();
        const quint64 shownBefore = view->shownFrameCount();
        QTRY_VERIFY_WITH_TIMEOUT(view->shownFrameCount() >= shownBefore + 10, kPictureTimeoutMs);
        const QImage later = dialog->grab().toImage();
        QVERIFY(!first.isNull());
        QCOMPARE(later.size(), first.size());
        QVERIFY2(later != first, "the picture on screen does not change");
        QVERIFY(later.save(QString::fromLatin1(kScreenshot)));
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
};

KX_TEST_MAIN(LiveDialogTest)
#include "test_live_dialog.moc"
