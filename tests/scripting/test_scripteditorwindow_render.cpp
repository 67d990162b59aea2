// The script editor under a real X server: a coloured script, the function dock with a
// selected function and the log of a script that ran, drawn on screen; the screenshot lands
// in the test's output folder.

#include "kxtest.h"

#include "cameras/cameralistmodel.h"
#include "cameras/cameramodel.h"
#include "common/globalsettings.h"
#include "scripting/jsedit.h"
#include "scripting/jshighlighter.h"
#include "scripting/scripteditorwindow.h"
#include "scripting/scriptfunctionmodel.h"
#include "storage/databasemanager.h"

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>

namespace {

// Pixels of the picture within a small distance of colour: the solid parts of glyphs drawn in
// that colour (their antialiased edges are blends).
int pixelsNear(const QImage& image, const QColor& colour)
{
    // Converting to RGB32 gives one 32-bit QRgb per pixel, so each scanline can be read as a QRgb
    // array whatever format the grab came in.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb p = line[x];
            // A pixel matches when the sum of its absolute channel differences is below 40; for
            // example, (200,100,50) against (210,90,60) differs by 10+10+10=30 and counts. Alpha
            // is ignored.
            if (qAbs(qRed(p) - colour.red()) + qAbs(qGreen(p) - colour.green()) + qAbs(qBlue(p) - colour.blue()) < 40)
                ++count;
        }
    }
    // A result of zero means no pixel of the picture comes near the colour.
    return count;
}

} // namespace

// Qt runs the private slots in declaration order, with initTestCase before any test.
class TestScriptEditorWindowRender : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The database instance and the camera and function model singletons are created once,
        // before any test builds a window. Passing `this` makes the test object the parent of each
        // model.
        QVERIFY(DatabaseManager::createInstance(GlobalSettings::instance()->mainDatabasePath(), "main.db"));
        CameraModelList::instance(this);
        CameraListModel::instance(this);
        ScriptFunctionModel::instance(this);
    }

    void editorOnScreen()
    {
        // A font large enough that glyph stems are drawn in their full colour.
        GlobalSettings::instance()->set_scriptFontSize(16);
        // The window has no parent and is deleted by hand at the end of each test.
        auto* window = new ScriptEditorWindow;
        auto* code = window->findChild<JSEdit*>("edtCode");
        auto* log = window->findChild<QTextEdit*>("edtLogOutput");
        auto* list = window->findChild<QListView*>("functionsListView");
        QVERIFY(code && log && list);
        // The script holds at least one token of each class checked below: a comment, keywords,
        // built-in calls, strings, numbers and operators.
        code->setPlainText("// Record ten seconds\n"
                           "var cam = \"Virtual Camera\";\n"
                           "function record(seconds) {\n"
                           "    var result = startRecording(cam);\n"
                           "    if (!result.ok) {\n"
                           "        logMessage(\"Error: \" + result.message, true);\n"
                           "        return false;\n"
                           "    }\n"
                           "    waitMilliseconds(seconds * 1000);\n"
                           "    return stopRecording(cam).ok;\n"
                           "}\n"
                           "logMessage('Hello from the script', true);\n");
        // Selecting the startRecording row makes the function dock show details, so the details
        // scroll area below is measured with real content in it.
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            if (list->model()->index(row, 0).data().toString() == "startRecording")
                list->setCurrentIndex(list->model()->index(row, 0));
        }
        code->setFocus();
        window->show();
        // After exposure the widgets have their real sizes, so the grabs and the isVisible checks
        // describe the window as shown.
        QVERIFY(QTest::qWaitForWindowExposed(window));

        window->findChild<QAction*>("actionRun_script")->trigger();
        // The script runs asynchronously. QTRY keeps the event loop turning for up to 10 s until
        // the finish line appears in the log.
        QTRY_VERIFY_WITH_TIMEOUT(log->toPlainText().contains("Script finished."), 10000);
        // This checks that the top-level call at the end of the script ran, not only the function
        // definition.
        QVERIFY(log->toPlainText().contains("Hello from the script"));
        QVERIFY(window->findChild<QDockWidget*>("dockWidget_2")->isVisible());
        QVERIFY(window->findChild<QDockWidget*>("dockWidget_3")->isVisible());
        QVERIFY(log->isVisible());

        // Every colour of the script shows in the editor as drawn.
        const QImage text = code->viewport()->grab().toImage();
        // The colours come from the highlighter itself, so the check follows any change of theme.
        // A failure prints the name of the missing colour.
        const JSHighlighter* h = code->highlighter();
        for (JSHighlighter::TokenClass c : {JSHighlighter::TC_Comment, JSHighlighter::TC_Keyword,
                                            JSHighlighter::TC_BuiltIn, JSHighlighter::TC_String,
                                            JSHighlighter::TC_Number, JSHighlighter::TC_Operator})
            QVERIFY2(pixelsNear(text, h->tokenColor(c)) > 0, qPrintable(h->tokenColor(c).name()));

        // The function details fit their dock at its first size: every button whole, no
        // sideways scrolling.
        auto* details = window->findChild<QScrollArea*>("functionDetailsScrollArea");
        auto* remove = window->findChild<QPushButton*>("btnRemoveFunction");
        QVERIFY(details && remove);
        // This is the button's top-left corner in viewport coordinates; together with its size it
        // gives the rectangle that must lie within the viewport width.
        const QRect removeInView(remove->mapTo(details->viewport(), QPoint(0, 0)), remove->size());
        // For a viewport 300 wide, a button at 210..289 passes, while one at 210..310 fails and
        // prints "Remove at 210..310 of 300".
        QVERIFY2(removeInView.left() >= 0 && removeInView.right() < details->viewport()->width(),
                 qPrintable(QStringLiteral("Remove at %1..%2 of %3").arg(removeInView.left()).arg(removeInView.right())
                                .arg(details->viewport()->width())));
        QVERIFY(!details->horizontalScrollBar()->isVisible());

        // Without KX_TEST_OUTPUT_DIR, the screenshot goes to the working directory.
        const QString folder = qEnvironmentVariable("KX_TEST_OUTPUT_DIR", QDir::currentPath());
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + "/script-editor.png";
        QVERIFY2(window->grab().save(path), qPrintable(path));
        qInfo() << "Screenshot:" << path;

        // Deleted without closing: no save question.
        delete window;
    }

    // The save dialog itself: a name typed without an extension is saved as a script.
    void saveDialogAddsTheExtension()
    {
        // The last script path is set to this folder, and the checks below expect the bare name
        // typed in the dialog to be saved here.
        const QString folder = kxtest::homePath() + QStringLiteral("/saved-scripts");
        QVERIFY(QDir().mkpath(folder));
        GlobalSettings::instance()->update_lastScriptPath(folder);
        auto* window = new ScriptEditorWindow;
        window->findChild<JSEdit*>("edtCode")->setPlainText("typed();");
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));

        const QString shot = qEnvironmentVariable("KX_TEST_OUTPUT_DIR", QDir::currentPath()) + "/script-save-dialog.png";
        bool answered = false;
        // The save-as dialog is modal and blocks inside trigger(). A zero-delay timer queued
        // before the trigger runs inside that dialog's event loop and answers it.
        QTimer::singleShot(0, window, [&answered, shot] {
            // A failing QVERIFY or QCOMPARE in this lambda only returns from the lambda, so
            // `answered` stays false and the check after trigger() reports the failure.
            QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QFileDialog*>(QApplication::activeModalWidget()), 10000);
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // The "cjs" default suffix is what turns the typed name "typed" into typed.cjs.
            QCOMPARE(dialog->defaultSuffix(), QString("cjs"));
            QLineEdit* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            QVERIFY(name);
            name->setText("typed");
            dialog->grab().save(shot);
            answered = true;
            static_cast<QDialog*>(dialog)->accept();
        });
        window->findChild<QAction*>("actionSave_as")->trigger();
        QVERIFY(answered);
        qInfo() << "Screenshot:" << shot;
        QVERIFY(QFile::exists(folder + "/typed.cjs"));
        QVERIFY(!QFile::exists(folder + "/typed"));
        // The title carries the full path of the saved file, extension included.
        QCOMPARE(window->windowTitle(), QString("Script editor: ") + folder + "/typed.cjs");
        delete window;
    }
};

// The test class is declared in this .cpp, so the moc file included after the macro provides its
// Q_OBJECT code.
KX_TEST_MAIN(TestScriptEditorWindowRender)
#include "test_scripteditorwindow_render.moc"
