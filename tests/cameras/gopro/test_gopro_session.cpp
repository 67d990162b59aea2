#include "kxtest.h"

#include "desktop/desktoptestsupport.h"
#include "fakes/gopro/goprofake.h"

#include "cameras/gopro/goprohero4camera.h"
#include "live/livepreviewdialog.h"
#include "media/abstractmediamanager.h"
#include "media/mediabrowserdialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QUdpSocket>

using namespace desktoptest;

// A user's session with a GoPro Hero 4 on a real X server: add it at 127.0.0.1 (the fake
// camera on its ports), connect, open its settings page and change a setting there, open the
// media browser, watch the live preview move. Screenshots go into the test's output folder
// beside the executable.
class TestGoProSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { wipeStorage(); }
    void cleanupTestCase() { wipeStorage(); }
    void addConnectSettingsAndMedia();
};

namespace {

QString status(MainWindow* window)
{
    return table(window)->model()->index(0, 2).data().toString();
}

void saveScreenshot(QWidget* widget, const QString& name)
{
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/test_gopro_session_output");
    QDir().mkpath(folder);
    QApplication::processEvents();
    const QString path = folder + QLatin1Char('/') + name;
    QVERIFY2(widget->grab().save(path), qPrintable(path));
}

quint16 freeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress(QHostAddress::LocalHost), 0);
    return probe.localPort();
}

// Whether a picture shows more than one colour (a test pattern, not a black window).
bool hasContent(const QImage& image)
{
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 7) {
        for (int x = 0; x < image.width(); x += 7) {
            if (image.pixel(x, y) != first)
                return true;
        }
    }
    return false;
}

} // namespace

void TestGoProSession::addConnectSettingsAndMedia()
{
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    QTemporaryDir media;
    const QString stream = media.filePath("preview.ts");
    QVERIFY(GoProFake::makeTestStream(stream, QSize(320, 240), 25, 8));
    GoProFake fake;
    QVERIFY(fake.start());
    const quint16 previewPort = freeUdpPort();
    fake.setPreviewStream(stream, previewPort);
    fake.addFile("100GOPRO", "GOPR0001.MP4", QByteArray(20000, 'v'), 1500000000);
    fake.addFile("100GOPRO", "GOPR0002.JPG", QByteArray(3000, 'p'), 1500000100);

    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Add the camera: model choice, then its options page, where the user types the address.
    whenInputDialog("GoPro Hero 4", true);
    QTest::mouseClick(button(&window, "btnAddCamera"), Qt::LeftButton);
    FieldEditDialog* options = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((options = openFieldDialog(&window, "Camera options")) != nullptr, kModalWaitMs);
    QVERIFY(QTest::qWaitForWindowExposed(options));
    QLineEdit* ipEdit = nullptr;
    for (QLineEdit* edit : options->findChildren<QLineEdit*>()) {
        if (edit->text() == QLatin1String("10.5.5.9"))
            ipEdit = edit;
    }
    QVERIFY(ipEdit);
    ipEdit->selectAll();
    QTest::keyClicks(ipEdit, "127.0.0.1");
    // The field takes the text when editing ends (focus leaves; no window manager moves it here).
    emit ipEdit->editingFinished();
    saveScreenshot(options, "options.png");
    options->accept();
    QTRY_COMPARE(table(&window)->model()->rowCount(), 1);
    selectRow(&window, 0);
    auto* camera = qobject_cast<GoProHero4Camera*>(window.currentCamera());
    QVERIFY(camera);
    QCOMPARE(camera->ip(), QString("127.0.0.1"));
    // The fake's ports (the camera's are fixed by its protocol and not stored).
    camera->update_cameraPort(fake.controlPort());
    camera->update_wakeOnLanPort(fake.wakeOnLanPort());
    camera->update_previewPort(previewPort);
    camera->update_previewKeepAlivePort(fake.keepAlivePort());
    camera->getMediaManager()->update_cameraPort(fake.mediaPort());
    camera->update_updateInterval(100);

    // Connect.
    QVERIFY(button(&window, "btnConnectToCamera")->isEnabled());
    QTest::mouseClick(button(&window, "btnConnectToCamera"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(status(&window), QString("Connected"), kModalWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(fake.wakeOnLanPackets().size(), 1, kModalWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(camera->currentCameraModeIndex() >= 0, kModalWaitMs);

    // The settings page, built from the camera's definition; a resolution chosen there
    // reaches the camera.
    QVERIFY(button(&window, "btnCameraSettings")->isEnabled());
    QTest::mouseClick(button(&window, "btnCameraSettings"), Qt::LeftButton);
    FieldEditDialog* settings = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((settings = openFieldDialog(&window, "Camera settings")) != nullptr, kModalWaitMs);
    QVERIFY(QTest::qWaitForWindowExposed(settings));
    QComboBox* resolution = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (QComboBox* box : settings->findChildren<QComboBox*>()) {
                if (box->findText("4K") >= 0)
                    resolution = box;
            }
            return resolution != nullptr;
        }(),
        kModalWaitMs);
    QCOMPARE(resolution->currentText(), QString("1080"));
    resolution->setCurrentIndex(resolution->findText("4K"));
    QTRY_COMPARE_WITH_TIMEOUT(fake.settings.value("2"), 1, kModalWaitMs);
    QVERIFY(fake.commands().contains("/gp/gpControl/setting/2/1"));
    saveScreenshot(settings, "settings.png");
    settings->accept();

    // The media browser lists the card with thumbnails.
    QVERIFY(button(&window, "btnMediaBrowser")->isEnabled());
    QTest::mouseClick(button(&window, "btnMediaBrowser"), Qt::LeftButton);
    MediaBrowserDialog* browser = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((browser = window.findChild<MediaBrowserDialog*>()) != nullptr, kModalWaitMs);
    QVERIFY(QTest::qWaitForWindowExposed(browser));
    QTRY_COMPARE_WITH_TIMEOUT(browser->listView()->model()->rowCount(), 2, kModalWaitMs);
    for (MediaItem* item : camera->mediaItems()->items())
        QTRY_VERIFY_WITH_TIMEOUT(!item->icon().isNull(), kModalWaitMs);
    saveScreenshot(browser, "mediabrowser.png");
    saveScreenshot(&window, "main.png");
    browser->close();

    // The live preview: the camera's stream arrives and the picture moves.
    QVERIFY(button(&window, "btnLivePreview")->isEnabled());
    QTest::mouseClick(button(&window, "btnLivePreview"), Qt::LeftButton);
    LivePreviewDialog* preview = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((preview = LivePreviewDialog::forCamera(camera)) != nullptr, kModalWaitMs);
    QVERIFY(QTest::qWaitForWindowExposed(preview));
    QTRY_VERIFY_WITH_TIMEOUT(camera->isPreviewKeepAliveActive(), kModalWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(camera->getLiveStreamDecoder()
                                 && camera->getLiveStreamDecoder()->deliveredFrameCount() >= 5,
                             kModalWaitMs);
    QImage before;
    QTRY_VERIFY_WITH_TIMEOUT(hasContent(before = preview->grab().toImage()), kModalWaitMs);
    saveScreenshot(preview, "preview1.png");
    // The test pattern moves: a later picture differs from this one.
    QTRY_VERIFY_WITH_TIMEOUT(preview->grab().toImage() != before, kModalWaitMs);
    saveScreenshot(preview, "preview2.png");
    preview->close();
    QTRY_VERIFY_WITH_TIMEOUT(!camera->isPreviewKeepAliveActive(), kModalWaitMs);
    QVERIFY(!camera->getLiveStreamDecoder());
    QTRY_VERIFY_WITH_TIMEOUT(!fake.isStreaming(), kModalWaitMs);

    QTest::mouseClick(button(&window, "btnDisconnectFromCamera"), Qt::LeftButton);
    QTRY_COMPARE(status(&window), QString("Disconnected"));
    window.close();
}

KX_TEST_MAIN(TestGoProSession)
#include "test_gopro_session.moc"
