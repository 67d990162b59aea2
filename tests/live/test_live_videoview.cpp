// The video item and the preview dialog, offscreen with hand-fed pictures: geometry, repaint
// interval, the waiting text, the last picture staying, and every way of closing the dialog.

#include "kxtest.h"
#include "livetestsupport.h"
#include "stubcamera.h"

#include "live/livepreviewdialog.h"
#include "live/sgvideoview.h"

#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSignalSpy>

#include <memory>

namespace {

QQuickItem* waitingText(QQuickItem* root)
{
    return root->findChild<QQuickItem*>(QStringLiteral("waitingText"));
}

const QColor kQuadrantColours[4] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255), QColor(255, 255, 0)};

// A picture of four coloured quarters (top left, top right, bottom left, bottom right): a
// swapped channel, a mirrored or skewed upload shows up as a wrong colour in some quarter.
QImage quadrants(const QSize& size, QImage::Format format)
{
    QImage image(size, QImage::Format_RGB888);
    const int halfW = size.width() / 2;
    const int halfH = size.height() / 2;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixelColor(x, y, kQuadrantColours[(y < halfH ? 0 : 2) + (x < halfW ? 0 : 1)]);
    return image.convertToFormat(format);
}

// The centres of the four quarters of a picture shown at `rect`.
QList<QPoint> quadrantCentres(const QRectF& rect)
{
    QList<QPoint> points;
    for (double fy : {0.25, 0.75})
        for (double fx : {0.25, 0.75})
            points << QPoint(int(rect.x() + fx * rect.width()), int(rect.y() + fy * rect.height()));
    return points;
}

// Waits until the widget's scene has been rendered `count` more times. The scene is still
// only while nothing asks for a repaint, so these renders are the item's own repaint ticks,
// each of which would take a waiting picture if the item took one.
bool waitForRenders(QQuickWidget* widget, int count)
{
    QSignalSpy renders(widget->quickWindow(), &QQuickWindow::afterRendering);
    return QTest::qWaitFor([&] { return renders.count() >= count; }, 10000);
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

namespace {

// A preview window shown on a camera whose pictures the test hands in through `decoder`.
struct ManualPreview
{
    explicit ManualPreview(const QString& name)
        : camera(name)
    {
        camera.setDecoder(&decoder);
        decoder.startDecoding();
        dialog = std::make_unique<LivePreviewDialog>(&camera);
        dialog->resize(797, 400);
        dialog->show();
    }
    ~ManualPreview() { camera.setDecoder(nullptr); }

    PreviewTestCamera camera;
    ManualDecoder decoder;
    std::unique_ptr<LivePreviewDialog> dialog;
};

} // namespace

class LiveVideoViewTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The test setup picks the software back end for every test; this run draws with
        // OpenGL, the scene graph's default, read when the first scene is made.
        if (qEnvironmentVariableIsSet("KX_EXPECT_OPENGL"))
            qunsetenv("QT_QUICK_BACKEND");
        LivePreviewDialog::registerQmlTypes();
    }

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
        // The queue is dry now: the last picture stays over the next repaints.
        QVERIFY(waitForRenders(widget, 3));
        QCOMPARE(widget->grabFramebuffer().pixelColor(400, 200), QColor(Qt::blue));
        QCOMPARE(view->shownFrameCount(), quint64(2));

        decoder.stopDecoding();
        QTRY_VERIFY(!view->decoding());
        QVERIFY(waiting->isVisible());
        camera.setDecoder(nullptr);
    }

    // Run under a real X server (KX_EXPECT_OPENGL set), the item must take its OpenGL path:
    // otherwise that run would only repeat the software one.
    void sceneIsDrawnWithTheExpectedBackEnd()
    {
        PreviewTestCamera camera(QStringLiteral("Back end"));
        LivePreviewDialog dialog(&camera);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QQuickWindow* window = dialog.videoView()->window();
        QVERIFY(window);
        QTRY_VERIFY(window->rendererInterface());
        const auto api = window->rendererInterface()->graphicsApi();
        if (qEnvironmentVariableIsSet("KX_EXPECT_OPENGL"))
            QCOMPARE(api, QSGRendererInterface::OpenGL);
        else
            QCOMPARE(api, QSGRendererInterface::Software);
    }

    void pictureOnScreenMatchesTheFrame_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("format");
        // 322 * 3 bytes is no multiple of 4: the rows are padded.
        QTest::newRow("decoder's RGB, padded rows") << QSize(322, 200) << int(QImage::Format_RGB888);
        QTest::newRow("RGB, tall") << QSize(200, 300) << int(QImage::Format_RGB888);
        QTest::newRow("32-bit RGB (JPEG pictures)") << QSize(320, 240) << int(QImage::Format_RGB32);
        QTest::newRow("premultiplied ARGB") << QSize(320, 240) << int(QImage::Format_ARGB32_Premultiplied);
        QTest::newRow("RGBX") << QSize(320, 240) << int(QImage::Format_RGBX8888);
        QTest::newRow("16-bit, converted") << QSize(321, 241) << int(QImage::Format_RGB16);
    }

    void pictureOnScreenMatchesTheFrame()
    {
        QFETCH(QSize, size);
        QFETCH(int, format);
        ManualPreview preview(QStringLiteral("Colours"));
        QVERIFY(QTest::qWaitForWindowExposed(preview.dialog.get()));
        SGVideoView* view = preview.dialog->videoView();

        preview.decoder.push(quadrants(size, QImage::Format(format)));
        QTRY_COMPARE(view->shownFrameCount(), quint64(1));
        const QImage shot = preview.dialog->quickWidget()->grabFramebuffer();
        const QRectF rect = SGVideoView::pictureRect(size, QSizeF(view->width(), view->height()));
        const QList<QPoint> centres = quadrantCentres(rect);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(shot.pixelColor(centres[i]), kQuadrantColours[i]);
        QCOMPARE(shot.pixelColor(int(rect.left()) / 2 + 1, 200), QColor(Qt::black));
    }

    // Pictures of one size reuse one texture where the item draws with OpenGL; a new size or
    // pixel format gets new storage, and what is shown follows the new picture.
    void textureIsKeptWhileTheSizeStays()
    {
        ManualPreview preview(QStringLiteral("Sizes"));
        QVERIFY(QTest::qWaitForWindowExposed(preview.dialog.get()));
        SGVideoView* view = preview.dialog->videoView();
        QQuickWidget* widget = preview.dialog->quickWidget();
        QTRY_VERIFY(view->window()->rendererInterface());
        const bool inPlace = view->window()->rendererInterface()->graphicsApi() == QSGRendererInterface::OpenGL;

        struct Step
        {
            QSize size;
            QImage::Format format;
            QColor colour;
            bool newStorage; // with OpenGL
        };
        const Step steps[] = {
            {QSize(640, 360), QImage::Format_RGB888, Qt::red, true},
            {QSize(640, 360), QImage::Format_RGB888, Qt::green, false},
            {QSize(640, 360), QImage::Format_RGB888, Qt::blue, false},
            {QSize(360, 640), QImage::Format_RGB888, Qt::yellow, true},  // portrait mid-stream
            {QSize(360, 640), QImage::Format_RGB32, Qt::cyan, true},     // another pixel format
            {QSize(360, 640), QImage::Format_RGB32, Qt::magenta, false},
            {QSize(1280, 720), QImage::Format_RGB888, Qt::white, true},  // larger again
        };
        quint64 shown = 0;
        for (const Step& step : steps) {
            const QString what = QStringLiteral("%1x%2 %3").arg(step.size.width()).arg(step.size.height()).arg(step.colour.name());
            const quint64 before = view->textureStorageCount();
            QImage image(step.size, step.format);
            image.fill(step.colour);
            preview.decoder.push(image);
            ++shown;
            QTRY_COMPARE(view->shownFrameCount(), shown);
            const quint64 expected = before + ((!inPlace || step.newStorage) ? 1 : 0);
            QVERIFY2(view->textureStorageCount() == expected, qPrintable(what));

            const QImage shot = widget->grabFramebuffer();
            const QRectF rect = SGVideoView::pictureRect(step.size, QSizeF(view->width(), view->height()));
            QVERIFY2(shot.pixelColor(rect.center().toPoint()) == step.colour, qPrintable(what));
            QVERIFY2(shot.pixelColor(int(rect.right()) - 2, int(rect.bottom()) - 2) == step.colour, qPrintable(what));
            if (rect.left() > 4)
                QVERIFY2(shot.pixelColor(2, 200) == QColor(Qt::black), qPrintable(what));
        }
    }

    // Pictures keep arriving while the item is hidden, after it is gone and while its window
    // closes: nothing is shown from a gone item, nothing crashes, and the decoder lives on.
    void hiddenOrDeletedItemWhileFramesArrive()
    {
        PreviewTestCamera camera(QStringLiteral("Hidden"));
        ManualDecoder decoder;
        camera.setDecoder(&decoder);
        decoder.startDecoding();
        auto* dialog = new LivePreviewDialog(&camera);
        dialog->resize(797, 400);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QPointer<SGVideoView> view = dialog->videoView();
        QQuickWidget* widget = dialog->quickWidget();

        decoder.push(QSize(640, 360), Qt::red);
        QTRY_COMPARE(view->shownFrameCount(), quint64(1));

        // Hidden: nothing is taken; shown again, the waiting pictures are, one skipped while
        // the view is behind.
        view->setVisible(false);
        for (int i = 0; i < 3; ++i)
            decoder.push(QSize(320, 180), Qt::green);
        QVERIFY(waitForRenders(widget, 3));
        QCOMPARE(widget->grabFramebuffer().pixelColor(400, 200), QColor(Qt::black));
        view->setVisible(true);
        QTRY_COMPARE(view->shownFrameCount(), quint64(3));
        QCOMPARE(decoder.queuedFrameCount(), 0);
        QCOMPARE(widget->grabFramebuffer().pixelColor(400, 200), QColor(Qt::green));

        // The item goes while its window stays and renders on.
        decoder.push(QSize(640, 360), Qt::blue);
        delete view.data();
        QVERIFY(view.isNull());
        decoder.push(QSize(640, 360), Qt::blue);
        QCOMPARE(widget->grabFramebuffer().pixelColor(400, 200), QColor(Qt::black));

        // The window closes with pictures waiting; the decoder is fed on afterwards.
        decoder.push(QSize(640, 360), Qt::red);
        dialog->close();
        delete dialog;
        for (int i = 0; i < 3; ++i)
            decoder.push(QSize(640, 360), Qt::red);
        QVERIFY(decoder.queuedFrameCount() > 0);
        camera.setDecoder(nullptr);
    }

    // After a stall the queue is full, and the producer then keeps pace with the view (one
    // picture per picture shown, as a camera's stream at the repaint rate): the backlog must
    // not stay, holding its pictures' memory and their delay for good.
    void viewWorksOffABacklogWhileTheStreamKeepsPace()
    {
        ManualPreview preview(QStringLiteral("Stalled"));
        QVERIFY(QTest::qWaitForWindowExposed(preview.dialog.get()));
        ManualDecoder& decoder = preview.decoder;
        SGVideoView* view = preview.dialog->videoView();
        view->setVisible(false);
        for (int i = 0; i < AbstractLiveStreamDecoder::kFrameQueueLimit + 5; ++i)
            decoder.push(QSize(320, 180), Qt::red, 30, i);
        QCOMPARE(decoder.queuedFrameCount(), AbstractLiveStreamDecoder::kFrameQueueLimit);

        double pts = AbstractLiveStreamDecoder::kFrameQueueLimit + 5;
        connect(view, &SGVideoView::frameShown, &decoder, [&] { decoder.push(QSize(320, 180), Qt::green, 30, pts++); });
        view->setVisible(true);
        QTRY_VERIFY_WITH_TIMEOUT(view->shownFrameCount() >= AbstractLiveStreamDecoder::kFrameQueueLimit + 5, 30000);
        QVERIFY2(decoder.queuedFrameCount() <= 1, qPrintable(QString::number(decoder.queuedFrameCount())));
        disconnect(view, &SGVideoView::frameShown, &decoder, nullptr);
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
