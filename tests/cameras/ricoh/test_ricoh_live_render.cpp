// Runs under a real X server: the live-preview dialog of a Theta V connected to the fake
// camera shows its stream's pictures, and they move; closing the dialog ends the stream and
// the decoder without a message. The picture is saved into a temporary folder, or into
// KX_TEST_OUTPUT_DIR when that is set.

#include "kxtest.h"
#include "ricohtesthelpers.h"

#include "live/livepreviewdialog.h"
#include "live/sgvideoview.h"

#include <QTemporaryDir>

using namespace ricohtest;

class TestRicohLiveRender : public QObject
{
    Q_OBJECT
private slots:
    void previewDialogShowsMovingPictures()
    {
        Rig rig;
        rig.fake->livePreview().size = QSize(640, 320);
        QVERIFY(rig.connect());
        QSignalSpy messages(rig.camera.get(), &AbstractCamera::showMessageDialog);

        QVERIFY(rig.camera->startLivePreview(nullptr, true));
        QPointer<AbstractLiveStreamDecoder> decoder = rig.camera->getLiveStreamDecoder();
        QVERIFY(decoder);
        auto* dialog = new LivePreviewDialog(rig.camera.get());
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        SGVideoView* view = dialog->videoView();
        QVERIFY(view);

        QTRY_VERIFY_WITH_TIMEOUT(view->shownFrameCount() >= 3, kWaitMs);
        QVERIFY(view->decoding());
        // The view repaints at the Theta V's preview rate.
        QCOMPARE(view->frameRate(), 8);
        QCOMPARE(view->currentFrame()->image.size(), QSize(640, 320));
        const QImage first = dialog->grab().toImage();
        const quint64 shownBefore = view->shownFrameCount();
        QTRY_VERIFY_WITH_TIMEOUT(view->shownFrameCount() >= shownBefore + 4, kWaitMs);
        const QImage later = dialog->grab().toImage();
        QVERIFY(!first.isNull());
        QCOMPARE(later.size(), first.size());
        QVERIFY2(later != first, "the picture on screen does not change");

        QTemporaryDir temporary;
        const QString folder = qEnvironmentVariableIsSet("KX_TEST_OUTPUT_DIR") ? qEnvironmentVariable("KX_TEST_OUTPUT_DIR")
                                                                               : temporary.path();
        const QString path = QDir(folder).filePath(QStringLiteral("ricoh-theta-live-preview.png"));
        QVERIFY(later.save(path));
        QVERIFY(QFileInfo(path).size() > 1000);

        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(!dialog->isVisible());
        QVERIFY(decoder.isNull());
        QVERIFY(!rig.camera->getLiveStreamDecoder());
        QTRY_COMPARE_WITH_TIMEOUT(rig.fake->openLiveStreams(), 0, kWaitMs);
        QCoreApplication::processEvents();
        QVERIFY2(messages.isEmpty(), "closing the preview showed a message");
        delete dialog;
    }
};

KX_TEST_MAIN(TestRicohLiveRender)
#include "test_ricoh_live_render.moc"
