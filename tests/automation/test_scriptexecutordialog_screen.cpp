// The script executor dialog on a real X server: shown with a schedule that has run once,
// and a screenshot of it in the test's output folder (scriptexecutordialog.png).

#include "automationtestsupport.h"

#include "automation/scriptexecutordialog.h"

#include <QPlainTextEdit>
#include <QPushButton>

using namespace automationtest;

// Runs a one-line script through the dialog on the xcb platform and checks the log it shows. It
// clicks btnStart, waits for the executor to stop, and compares the log text. Then it saves a grab
// of the dialog as scriptexecutordialog.png and checks that the picture is not blank.
class TestScriptExecutorDialogScreen : public QObject
{
    Q_OBJECT

private slots:
    void shownAfterARun()
    {
        // The test fails at once on any other platform, before any file or setting is touched.
        QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
        const QString folder = kxtest::homePath() + QStringLiteral("/screen");
        QDir().mkpath(folder);
        resetSettings();
        resetTemplates(folder);
        const QString script = writeFile(folder + "/hello.cjs", "logMessage(\"Hello from the schedule\");");
        QVERIFY(!script.isEmpty());

        ScriptExecutorDialog dialog;
        dialog.scheduleItem()->update_scriptFile(script);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::mousePress(dialog.findChild<QPushButton*>("btnStart"), Qt::LeftButton);
        // Polls for up to 30 seconds until the executor reaches ES_Stopped, so the log is compared
        // only after the whole run.
        QTRY_COMPARE_WITH_TIMEOUT(dialog.scriptExecutor()->state(), ScriptExecutor::ES_Stopped, 30000);
        QCOMPARE(dialog.findChild<QPlainTextEdit*>("edtLogOutput")->toPlainText(),
                 QString("\nStarted.\nRunning script...\nHello from the schedule\nScript finished."));

        // Lets queued events run before the grab, so the picture shows the widget after the run.
        QApplication::processEvents();
        const QImage shot = dialog.grab().toImage();
        QVERIFY(!shot.isNull());
        // The grab is in device pixels, so dividing by the ratio gives logical size: with a ratio
        // of 2, an 800x600 image must match a 400x300 dialog.
        QCOMPARE(shot.size() / shot.devicePixelRatio(), dialog.size());
        const QString path = kxtest::outputPath("scriptexecutordialog.png");
        QVERIFY2(shot.save(path), qPrintable(path));
        // Not a blank picture: the form has drawn itself.
        QSet<QRgb> colours;
        // Samples every 7th pixel in both directions; a 400x300 grab gives 58 x 43 = 2494 samples,
        // of which more than 10 distinct colours are required.
        for (int y = 0; y < shot.height(); y += 7) {
            for (int x = 0; x < shot.width(); x += 7)
                colours.insert(shot.pixel(x, y));
        }
        QVERIFY(colours.size() > 10);
    }
};

KX_TEST_MAIN(TestScriptExecutorDialogScreen)
#include "test_scriptexecutordialog_screen.moc"
