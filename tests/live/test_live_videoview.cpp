// The video item and the preview dialog, offscreen with hand-fed pictures: geometry, repaint
// interval, the waiting text, the last picture staying, and every way of closing the dialog.

#include "kxtest.h"
#include "livetestsupport.h"
#include "stubcamera.h"

#include "live/livepreviewdialog.h"
#include "live/sgvideoview.h"

#include <QQuickItem>
#include <QQuickWidget>

namespace {

QQuickItem* waitingText(QQuickItem* root)
{
    return root->findChild<QQuickItem*>(QStringLiteral("waitingText"));
}

} // namespace

// The least a camera must be to be previewed: it hands out the decoder it is given. Modes,
// recording and the preview answer Ok; the rest "Not supported".
class PreviewTestCamera : public StubCamera
{
    Q_OBJECT
public:
    explicit PreviewTestCamera(const QString& name, QObject* parent = nullptr)
        : StubCamera(name, CameraModel::VirtualCamera, parent)
    {
        for (const char* hook : {"changeCameraMode", "startRecording", "stopRecording", "startLivePreview", "stopLivePreview"})
            setAnswer(QString::fromLatin1(hook), AppConstants::CommandResult_Ok);
    }

    void setDecoder(AbstractLiveStreamDecoder* decoder) { setLiveStreamDecoder(decoder); }
    int stopCalls() const { return callCount("stopLivePreview"); }

    void stopLivePreview(const CommandCallback& cb) override
    {
        if (AbstractLiveStreamDecoder* decoder = getLiveStreamDecoder())
            decoder->stopDecoding();
        setLiveStreamDecoder(nullptr);
        StubCamera::stopLivePreview(cb);
    }
};

class LiveVideoViewTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { LivePreviewDialog::registerQmlTypes(); }

    void pictureIsScaledToFitAndCentred_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QSizeF>("item");
        QTest::addColumn<QRectF>("expected");
        QTest::newRow("wide picture, bars left and right") << QSize(1920, 1080) << QSizeF(797, 400) << QRectF(43, 0, 711, 400);
        QTest::newRow("tall picture") << QSize(1080, 1920) << QSizeF(400, 400) << QRectF(87.5, 0, 225, 400);
        QTest::newRow("bars above and below") << QSize(1024, 512) << QSizeF(800, 600) << QRectF(0, 100, 800, 400);
    }

    void pictureIsScaledToFitAndCentred()
    {
        QFETCH(QSize, image);
        QFETCH(QSizeF, item);
        QFETCH(QRectF, expected);
        QCOMPARE(SGVideoView::pictureRect(image, item), expected);
    }

    void repaintIntervalIsOneFrame_data()
    {
        QTest::addColumn<int>("frameRate");
        QTest::addColumn<int>("interval");
        QTest::newRow("30 fps") << 30 << 33;
        QTest::newRow("8 fps") << 8 << 125;
        QTest::newRow("60 fps") << 60 << 16;
        QTest::newRow("unknown") << 0 << 33;
    }

    void repaintIntervalIsOneFrame()
    {
        QFETCH(int, frameRate);
        QFETCH(int, interval);
        SGVideoView view;
        view.set_videoActive(true);
        view.set_frameRate(frameRate);
        QVERIFY(view.isRepainting());
        QCOMPARE(view.repaintInterval(), interval);
    }

    void sceneShowsPicturesOfTheCamerasDecoder()
    {
        PreviewTestCamera camera(QStringLiteral("Bench cam"));
        LivePreviewDialog dialog(&camera);
        QVERIFY(dialog.quickWidget()->errors().isEmpty());
        dialog.resize(797, 400);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QQuickWidget* widget = dialog.quickWidget();
        QCOMPARE(widget->size(), QSize(797, 400));
        SGVideoView* view = dialog.videoView();
        QVERIFY(view);
        QCOMPARE(view->camera(), &camera);
        QVERIFY(view->videoActive());
        QQuickItem* waiting = waitingText(widget->rootObject());
        QVERIFY(waiting);

        // No decoder yet: black, with the waiting text.
        QVERIFY(waiting->isVisible());
        QCOMPARE(widget->grabFramebuffer().pixelColor(10, 200), QColor(Qt::black));

        // A decoder made after the item is picked up at the next repaint.
        ManualDecoder decoder;
        camera.setDecoder(&decoder);
        decoder.startDecoding();
        QTRY_VERIFY(view->decoding());
        QVERIFY(!waiting->isVisible());

        decoder.push(QSize(1920, 1080), Qt::red, 8);
        QTRY_COMPARE(view->shownFrameCount(), quint64(1));
        QTRY_COMPARE(view->frameRate(), 8);
        QCOMPARE(view->repaintInterval(), 125);
        QImage shot = widget->grabFramebuffer();
        QCOMPARE(shot.pixelColor(400, 200), QColor(Qt::red));
        QCOMPARE(shot.pixelColor(20, 200), QColor(Qt::black)); // the bar left of the picture

        decoder.push(QSize(1920, 1080), Qt::blue, 8);
        QTRY_COMPARE(view->shownFrameCount(), quint64(2));
        // The queue is dry now: the last picture stays.
        QTest::qWait(3 * view->repaintInterval());
        QCOMPARE(widget->grabFramebuffer().pixelColor(400, 200), QColor(Qt::blue));
        QCOMPARE(view->shownFrameCount(), quint64(2));

        decoder.stopDecoding();
        QTRY_VERIFY(!view->decoding());
        QVERIFY(waiting->isVisible());
        camera.setDecoder(nullptr);
    }

    void everyCloseStopsThePreviewOnce_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("window button") << "close";
        QTest::newRow("escape") << "escape";
        QTest::newRow("reject") << "reject";
    }

    void everyCloseStopsThePreviewOnce()
    {
        QFETCH(QString, how);
        PreviewTestCamera camera(QStringLiteral("Cam %1").arg(how));
        ManualDecoder decoder;
        camera.setDecoder(&decoder);
        auto* dialog = new LivePreviewDialog(&camera);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Live preview: Cam %1").arg(how));
        QCOMPARE(LivePreviewDialog::forCamera(&camera), dialog);
        QVERIFY(dialog->videoView());
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));

        if (how == "close")
            dialog->close();
        else if (how == "escape")
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            dialog->reject();
        QVERIFY(!dialog->isVisible());
        QCOMPARE(camera.stopCalls(), 1);
        QVERIFY(!LivePreviewDialog::forCamera(&camera));
        dialog->close();
        QCOMPARE(camera.stopCalls(), 1);

        // A camera that is already gone is not called.
        auto* gone = new PreviewTestCamera(QStringLiteral("Gone"));
        auto* orphan = new LivePreviewDialog(gone);
        orphan->show();
        delete gone;
        orphan->close();
        delete orphan;
        delete dialog;
    }

    void doubleClickTogglesFullScreen()
    {
        PreviewTestCamera camera(QStringLiteral("Full"));
        LivePreviewDialog dialog(&camera);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QObject* root = dialog.quickWidget()->rootObject();
        QVERIFY(QMetaObject::invokeMethod(root, "doubleClicked"));
        QTRY_VERIFY(dialog.isFullScreen());
        QVERIFY(QMetaObject::invokeMethod(root, "doubleClicked"));
        QTRY_VERIFY(!dialog.isFullScreen());
    }
};

KX_TEST_MAIN(LiveVideoViewTest)
#include "test_live_videoview.moc"
