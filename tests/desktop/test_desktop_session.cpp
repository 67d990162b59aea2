/*
 * Runs two main-window sessions against the xcb platform, starting from empty storage. The first
 * session adds the virtual camera through the model choice and its options page, connects it from
 * its table row, and records and stops from its controls. It also saves a script font size in the
 * settings dialog. The second session reloads the settings and builds a new window to find the
 * same camera, disconnected. Screenshots of the window and the controls go to the test's output
 * folder.
 */
#include "kxtest.h"

#include "desktoptestsupport.h"

#include "desktop/settingsdialog.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QSettings>
#include <QSpinBox>

using namespace desktoptest;

// A user's first two sessions on a real X server, starting from an empty home folder: add the
// virtual camera, connect it, record from its controls, change a preference, and find both
// again after a restart. Leaves screenshots of the main window and the controls in its output folder.
class TestDesktopSession : public QObject
{
    Q_OBJECT

private slots:
    // Wiping both before and after means the first session starts with no cameras and the run
    // leaves none behind.
    void initTestCase() { wipeStorage(); }
    void cleanupTestCase() { wipeStorage(); }
    void firstAndSecondSession();
};

namespace {

// Finds a button on the page by its visible text; the first match is returned, or null.
QPushButton* pageButton(QWidget* page, const QString& text)
{
    for (QPushButton* b : page->findChildren<QPushButton*>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

QString status(MainWindow* window)
{
    // Row 0, column 2 is the status cell of the only listed camera.
    return table(window)->model()->index(0, 2).data().toString();
}

void saveScreenshot(QWidget* widget, const QString& path)
{
    // Lets pending paints run so the grab shows the current state.
    QApplication::processEvents();
    QVERIFY2(widget->grab().save(path), qPrintable(path));
}

} // namespace

void TestDesktopSession::firstAndSecondSession()
{
    // Keys and windows here must go through X, so any other platform fails at once.
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(table(&window)->model()->rowCount(), 0);

        // Add the virtual camera: model choice, then its options page.
        whenInputDialog("Virtual Camera", true);
        QTest::mouseClick(button(&window, "btnAddCamera"), Qt::LeftButton);
        FieldEditDialog* options = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((options = openFieldDialog(&window, "Camera options")) != nullptr, kModalWaitMs);
        QVERIFY(QTest::qWaitForWindowExposed(options));
        // Accepting with the defaults stores the camera under the model's name.
        options->accept();
        QTRY_COMPARE(table(&window)->model()->rowCount(), 1);
        QCOMPARE(table(&window)->model()->index(0, 0).data().toString(), QString("Virtual Camera"));
        QCOMPARE(status(&window), QString("Disconnected"));

        // Connect it; the status column follows the camera.
        QTableView* view = table(&window);
        // Clicks the centre of the first row to make it current, which enables Connect.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                          view->visualRect(view->model()->index(0, 0)).center());
        QVERIFY(button(&window, "btnConnectToCamera")->isEnabled());
        QTest::mouseClick(button(&window, "btnConnectToCamera"), Qt::LeftButton);
        // The status changes to Connecting during the click; Connected comes later, so it is
        // polled.
        QCOMPARE(status(&window), QString("Connecting"));
        QTRY_COMPARE_WITH_TIMEOUT(status(&window), QString("Connected"), kModalWaitMs);
        QVERIFY(button(&window, "btnControlCamera")->isEnabled());
        AbstractCamera* camera = window.currentCamera();
        QVERIFY(camera);

        // Its controls: record and stop.
        QTest::mouseClick(button(&window, "btnControlCamera"), Qt::LeftButton);
        FieldEditDialog* controls = nullptr;
        QTRY_VERIFY((controls = openFieldDialog(&window, "Camera controls")) != nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(controls));
        QPushButton* record = pageButton(controls, "Record");
        QPushButton* stop = pageButton(controls, "Stop");
        QVERIFY(record && stop);
        QVERIFY(record->isEnabled());
        QVERIFY(!stop->isEnabled());
        QTest::mouseClick(record, Qt::LeftButton);
        QTRY_COMPARE(camera->recordingState(), AbstractCamera::RS_Video);
        QTRY_VERIFY(stop->isEnabled());
        QVERIFY(!record->isEnabled());

        saveScreenshot(&window, kxtest::outputPath("main-window.png"));
        saveScreenshot(controls, kxtest::outputPath("camera-controls.png"));

        QTest::mouseClick(stop, Qt::LeftButton);
        QTRY_COMPARE(camera->recordingState(), AbstractCamera::RS_Idle);
        QTRY_VERIFY(record->isEnabled());

        QTest::mouseClick(button(&window, "btnDisconnectFromCamera"), Qt::LeftButton);
        QCOMPARE(status(&window), QString("Disconnected"));
        // The controls page stays open after the disconnect, and its Record button is turned off.
        QTRY_VERIFY(!pageButton(controls, "Record")->isEnabled());

        // A preference changed in the settings dialog.
        window.findChild<QAction*>("actionSettings")->trigger();
        auto* settings = window.findChild<SettingsDialog*>();
        QVERIFY(settings);
        QVERIFY(QTest::qWaitForWindowExposed(settings));
        settings->findChild<QSpinBox*>("edtScriptFontSize")->setValue(15);
        QTest::mouseClick(settings->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Save),
                          Qt::LeftButton);
        // Save closes the dialog during the click.
        QVERIFY(!settings->isVisible());
        window.close();
    }

    // Second session: the camera and the preference are read back from disk.
    GlobalSettings* settings = GlobalSettings::instance();
    // Setting 3 first shows that 15 comes back from disk on reload, not from memory.
    settings->set_scriptFontSize(3);
    settings->loadSettings();
    QCOMPARE(settings->scriptFontSize(), 15);

    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The new window reads the stored camera, which starts disconnected.
    QCOMPARE(table(&window)->model()->rowCount(), 1);
    QCOMPARE(table(&window)->model()->index(0, 0).data().toString(), QString("Virtual Camera"));
    QCOMPARE(status(&window), QString("Disconnected"));
}

KX_TEST_MAIN(TestDesktopSession)
#include "test_desktop_session.moc"
