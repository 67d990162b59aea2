// The script editor window, offscreen, with its save questions and file dialogs answered by the
// test (scripted answers in place of the modal boxes): the template, New/Open/Save/Close with the save question, the file handling (whole
// rewrites, CR LF files, failures that keep the old file), the log, the function dock, running
// and stopping a script, and the main window's action that opens the editor.

#include "kxtest.h"
#include "scriptthreadgate.h"

#include "desktop/desktoptestsupport.h"
#include "urlrecorder.h"

#include "cameras/cameralistmodel.h"
#include "cameras/cameramodel.h"
#include "common/globalsettings.h"
#include "common/helpers.h"
#include "common/weblinks.h"
#include "desktop/mainwindow.h"
#include "fields/genericfield.h"
#include "scripting/jsedit.h"
#include "scripting/scripteditorwindow.h"
#include "scripting/scriptfunction.h"
#include "scripting/scriptfunctionmodel.h"
#include "scripting/scriptprocessor.h"
#include "storage/databasemanager.h"

#include <QAction>
#include <QDesktopServices>
#include <QDockWidget>
#include <QLineEdit>
#include <QListView>
#include <QLocalServer>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScriptEngine>
#include <QScriptSyntaxCheckResult>
#include <QSettings>
#include <QTextEdit>
#include <QToolBar>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

// Long enough for a loaded machine; a passing test never waits this long.
constexpr int kWaitMs = 10000;

// The window's questions as a test answers them: answers are taken in order, and what was asked
// is kept after the window has gone. A question nobody expected is answered Cancel and a file
// dialog nobody expected is cancelled, which the tests then see in the records.
struct Prompts
{
    // Answers are queued before the action that asks for them. An answer a test leaves unused is
    // not checked here, so it never fails a test.
    QList<QMessageBox::StandardButton> answers;
    // Each dialog, open or save alike, takes the first queued name, and the name is removed as it
    // is used.
    QStringList fileNames; // an empty name cancels the dialog
    // Every question is recorded, whether a queued answer met it or it fell back to Cancel, so
    // tests can count them with size().
    QStringList questions; // "title\ntext"
    // A dialog is recorded before its name is taken, so a cancelled dialog still counts.
    QStringList dialogs;   // "open|save caption\nfolder"
    // Only the last dialog's filter is kept: each call overwrites it.
    QString filter;
};

// Overrides the two hooks through which the window asks the user, and answers them from a Prompts
// the caller owns. Everything else is the real window.
class ScriptedEditor : public ScriptEditorWindow
{
public:
    // prompts must be non-null and must outlive the window, because both hooks use it without a
    // check.
    explicit ScriptedEditor(Prompts* prompts, QWidget* parent = nullptr)
        : ScriptEditorWindow(parent)
        , prompts(prompts)
    {
    }

protected:
    // Records title and text joined by a newline, then returns the next queued button. For
    // example, with answers {No} the first call returns No and a second call returns Cancel.
    QMessageBox::StandardButton askQuestion(const QString& title, const QString& text) override
    {
        prompts->questions << title + QLatin1Char('\n') + text;
        return prompts->answers.isEmpty() ? QMessageBox::Cancel : prompts->answers.takeFirst();
    }
    // Records the kind of dialog, its caption and its start folder, e.g. "save Save\n<folder>",
    // keeps the filter, and returns the next queued name. An empty return is what the window
    // treats as a cancelled dialog.
    QString askFileName(bool forSaving, const QString& caption, const QString& folder, const QString& filter) override
    {
        prompts->dialogs << QString(forSaving ? "save " : "open ") + caption + QLatin1Char('\n') + folder;
        prompts->filter = filter;
        return prompts->fileNames.isEmpty() ? QString() : prompts->fileNames.takeFirst();
    }

private:
    // Not owned: the Prompts belongs to the Window helper that builds this editor.
    Prompts* prompts;
};

} // namespace

namespace {

// The text a new window starts with, read from the template with CR LF turned into LF. The
// editor's plain text holds only LF line ends, as crlfFileCountsAsChanged shows, so only the
// converted text compares equal.
QString templateText()
{
    return readTextFile(QString::fromLatin1(ScriptFunctionModel::kScriptTemplatePath)).replace("\r\n", "\n");
}

// Returns a marker instead of an empty array when the file cannot be opened. That way a missing
// file never matches an expected empty content.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Truncates first, so writing shorter content leaves no tail of the old content. A failing QVERIFY
// here returns from this helper only; the failure is recorded, but the caller carries on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// The window's parts by object name.
struct Window
{
    // Declared before window, so it is built first and its address can be passed into the window's
    // constructor.
    Prompts prompts;
    // A guarded pointer: the window deletes itself on close, after which this reads null. close()
    // and the destructor rely on that.
    QPointer<ScriptEditorWindow> window;
    // Each showMessageDialog signal as a title and text pair, in the order emitted.
    QList<QPair<QString, QString>> messages;
    // The field lists the window asks to show as an Options page; the filter below ignores other
    // field-edit requests.
    QList<GenericFieldList*> pages;

    // Both connections use the window as their context object. They end when the window is
    // deleted, so the lambdas capturing this never fire after it.
    Window()
        : window(new ScriptedEditor(&prompts))
    {
        QObject::connect(window, &ScriptEditorWindow::showMessageDialog, window,
                         [this](const QString& title, const QString& message) { messages.append({title, message}); });
        QObject::connect(window, &ScriptEditorWindow::showFieldEditDialog, window,
                         [this](const QString& title, GenericFieldList* fields, bool cancelable, bool modal, QSize size) {
                             // Only a modal, cancelable page titled Options with the default size
                             // is kept. insertFunctions counts these pages one per Add.
                             if (title == QLatin1String("Options") && cancelable && modal && size == QSize(-1, -1))
                                 pages.append(fields);
                         });
    }
    // Deletes a window still open at the end of a test. After a successful close() the pointer is
    // already null, and this deletes nothing.
    ~Window() { delete window.data(); }

    template <class T>
    T* child(const char* name) const
    {
        // Looks the child up by object name. A renamed widget shows up as a warning in the log
        // before the null pointer is used.
        T* found = window->findChild<T*>(QLatin1String(name));
        if (!found)
            qWarning("no child %s", name);
        return found;
    }
    JSEdit* code() const { return child<JSEdit>("edtCode"); }
    QTextEdit* log() const { return child<QTextEdit>("edtLogOutput"); }
    QAction* action(const char* name) const { return child<QAction>(name); }
    QPushButton* button(const char* name) const { return child<QPushButton>(name); }
    QListView* list() const { return child<QListView>("functionsListView"); }
    // The view's model, which follows the search box, so its row count can be smaller than the
    // catalogue's.
    QAbstractItemModel* listModel() const { return list()->model(); }
    // Replaces the whole text. The window counts this as a change, so closing afterwards asks the
    // save question.
    void edit(const QString& text) const { code()->setPlainText(text); }
    void selectFunction(const QString& name) const
    {
        QAbstractItemModel* model = listModel();
        // Walks the rows the list shows and makes the first one whose display text equals name
        // current. A name that is hidden by the search or absent only logs a warning and leaves
        // the selection as it was.
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->index(row, 0).data().toString() == name) {
                list()->setCurrentIndex(model->index(row, 0));
                return;
            }
        }
        qWarning("no function %s", qPrintable(name));
    }
    QString currentName() const { return list()->currentIndex().data().toString(); }
    // Closes the window; true when it went (it deletes itself).
    bool close()
    {
        // The window may refuse the close, e.g. when the save question is answered Cancel or the
        // save fails.
        window->close();
        // The window goes through a deferred delete. Flushing deferred deletes here lets the
        // guarded pointer show at once whether it went.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window.isNull();
    }
};

} // namespace

class TestScriptEditorWindow : public QObject
{
    Q_OBJECT

private:
    // The folder under the test home where every test file is made. It is also the value
    // lastScriptPath is set back to.
    QString m_folder;
    // Counter behind newPath. It is never reset, so each call in one run gives a fresh name.
    int m_fileNumber = 0;

    QString newPath(const QString& suffix = QStringLiteral(".cjs"))
    {
        // The counter is raised before use, so names start at script1. For example, the third call
        // gives <folder>/script3.cjs.
        return QDir(m_folder).filePath(QStringLiteral("script%1%2").arg(++m_fileNumber).arg(suffix));
    }
    static ScriptFunctionModel* catalogue() { return ScriptFunctionModel::instance(); }
    // Counts user functions in the database by loading every item that matches a user-type
    // prototype. The loaded copies are deleted at once, and only the count is kept.
    static int storedUserFunctions()
    {
        ScriptFunction prototype(QString(), QString(), QString(), QString(), ScriptFunction::FT_User);
        const QList<AbstractDatabaseStorageItem*> items = DatabaseManager::instance()->loadItems(&prototype);
        qDeleteAll(items);
        return items.size();
    }
    // Opens path through the Open action (a save question that follows takes the answers the
    // caller gave).
    static void openFile(Window& w, const QString& path)
    {
        // The name is queued before the trigger. If a save question is asked along the way, its
        // answer comes from the answers the caller queued, and the dialog still gets this name.
        w.prompts.fileNames << path;
        w.action("actionOpen")->trigger();
    }

private slots:
    // Creates the shared settings, database and models before any Window is built. The models are
    // parented to the test object where a parent is passed.
    void initTestCase()
    {
        m_folder = kxtest::homePath() + QStringLiteral("/scripts");
        QVERIFY(QDir().mkpath(m_folder));
        GlobalSettings::instance();
        // The database path comes from the settings, so the settings singleton is created just
        // above.
        QVERIFY(DatabaseManager::createInstance(GlobalSettings::instance()->mainDatabasePath(), "main.db"));
        CameraModelList::instance(this);
        CameraListModel::instance(this);
        ScriptFunctionModel::instance(this);
    }

    // Checks the window as built: the object name and size, each action's text, shortcut and icon,
    // the order of the menus and the tool bar with separators, the dock areas and features, and
    // the corners.
    void form()
    {
        Window w;
        QCOMPARE(w.window->objectName(), QString("ScriptEditorWindow"));
        QCOMPARE(w.window->size(), QSize(1083, 674));
        const QList<QStringList> actions{
            {"actionNew", "New", "Ctrl+N"},
            {"actionSave", "Save", "Ctrl+S"},
            {"actionSave_as", "Save as", "Ctrl+Shift+S"},
            {"actionOpen", "Open", "Ctrl+O"},
            {"actionClose", "Close", QKeySequence(QKeySequence::Close).toString()}, // Ctrl+W on most desktops
            {"actionRun_script", "Run script", "F5"},
            {"actionStop_script", "Stop script", "Shift+F5"},
            {"actionClear_log_output", "Clear log output", ""},
            {"actionExamples", "Examples", ""},
        };
        for (const QStringList& a : actions) {
            QAction* action = w.action(qPrintable(a.at(0)));
            QVERIFY(action);
            QCOMPARE(action->text(), a.at(1));
            QCOMPARE(action->shortcut().toString(), a.at(2));
            QVERIFY(!action->icon().isNull());
        }
        // The Close action must carry every platform binding for Close, not just the first one,
        // which is all the table above compares.
        QCOMPARE(w.action("actionClose")->shortcuts(), QKeySequence::keyBindings(QKeySequence::Close));
        QVERIFY(!w.action("actionClose")->shortcut().isEmpty());
        // Turns actions into their object names, with "-" for a separator, so order and separators
        // compare as one list.
        auto names = [](const QList<QAction*>& list) {
            QStringList result;
            for (QAction* a : list)
                result << (a->isSeparator() ? QString("-") : a->objectName());
            return result;
        };
        QCOMPARE(names(w.child<QMenu>("menuFile")->actions()),
                 (QStringList{"actionNew", "actionSave", "actionSave_as", "actionOpen", "-", "actionClose"}));
        QCOMPARE(names(w.child<QMenu>("menuTools")->actions()),
                 (QStringList{"actionRun_script", "actionStop_script", "-", "actionClear_log_output"}));
        QCOMPARE(names(w.child<QMenu>("menuHelp")->actions()), QStringList{"actionExamples"});
        auto* toolBar = w.child<QToolBar>("toolBar");
        QCOMPARE(names(toolBar->actions()),
                 (QStringList{"actionNew", "actionOpen", "actionSave", "actionSave_as", "-", "actionRun_script",
                              "actionStop_script", "-", "actionExamples"}));
        QCOMPARE(toolBar->iconSize(), QSize(30, 30));
        QCOMPARE(toolBar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        QCOMPARE(w.window->toolBarArea(toolBar), Qt::TopToolBarArea);

        const QList<QPair<const char*, Qt::DockWidgetArea>> docks{
            {"dockWidget", Qt::BottomDockWidgetArea},
            {"dockWidget_2", Qt::RightDockWidgetArea},
            {"dockWidget_3", Qt::RightDockWidgetArea},
        };
        for (const auto& d : docks) {
            auto* dock = w.child<QDockWidget>(d.first);
            QCOMPARE(w.window->dockWidgetArea(dock), d.second);
            // Each dock can move and float but has no close button.
            QCOMPARE(dock->features(), QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
        }
        QCOMPARE(w.child<QDockWidget>("dockWidget")->windowTitle(), QString("Log output"));
        QCOMPARE(w.child<QDockWidget>("dockWidget_2")->minimumSize(), QSize(243, 263));
        // The right docks take both right corners, and the bottom-left corner goes to the left
        // area.
        QCOMPARE(w.window->corner(Qt::TopRightCorner), Qt::RightDockWidgetArea);
        QCOMPARE(w.window->corner(Qt::BottomRightCorner), Qt::RightDockWidgetArea);
        QCOMPARE(w.window->corner(Qt::BottomLeftCorner), Qt::LeftDockWidgetArea);
        QVERIFY(w.list()->alternatingRowColors());
        QVERIFY(w.child<JSEdit>("edtFunctionCode"));
        QCOMPARE(w.code()->tabStopDistance(), 20.0);
    }

    // A fresh window shows the template, the plain title, and the first function of the sorted
    // catalogue. Run is enabled and Stop is not.
    void newWindow()
    {
        Window w;
        QCOMPARE(w.code()->toPlainText(), templateText());
        QCOMPARE(w.window->windowTitle(), QString("Script editor"));
        // The first function of the sorted list is shown.
        SortedScriptFunctionModel sorted;
        // A separate sorted proxy over the same catalogue gives the expected first row without
        // relying on the window's own proxy.
        sorted.setSourceModel(catalogue());
        QCOMPARE(w.currentName(), sorted.get(0)->name());
        QCOMPARE(w.child<QLineEdit>("edtFunctionName")->text(), sorted.get(0)->name());
        QCOMPARE(w.child<JSEdit>("edtFunctionCode")->toPlainText(), sorted.get(0)->exampleCode());
        QVERIFY(w.action("actionRun_script")->isEnabled());
        QVERIFY(!w.action("actionStop_script")->isEnabled());
        // Nothing changed: closing asks nothing.
        QVERIFY(w.close());
        QVERIFY(w.prompts.questions.isEmpty());
    }

    // No discards the edit: New then loads the template without writing anything.
    void newAfterEditAnsweredNo()
    {
        Window w;
        w.edit("var changed = 1;");
        w.prompts.answers << QMessageBox::No;
        w.action("actionNew")->trigger();
        QCOMPARE(w.prompts.questions, QStringList{"Question\nDo you want to save the changes?"});
        QCOMPARE(w.code()->toPlainText(), templateText());
        QCOMPARE(w.window->windowTitle(), QString("Script editor"));
        // No file yet: Save asks for a name; cancelling it changes nothing.
        w.action("actionSave")->trigger();
        // The save dialog opens in the last script folder from the settings. No name is queued, so
        // the dialog comes back empty and acts as cancelled.
        QCOMPARE(w.prompts.dialogs, QStringList{"save Save\n" + GlobalSettings::instance()->lastScriptPath()});
        QCOMPARE(w.prompts.filter, QString("Scripts (*.cjs);;All files (*.*)"));
        QCOMPARE(w.window->windowTitle(), QString("Script editor"));
        QVERIFY(w.messages.isEmpty());
    }

    // An edited window asks once on close, and No lets it close and be deleted.
    void closeAfterEditAnsweredNo()
    {
        Window w;
        w.edit("var changed = 1;");
        w.prompts.answers << QMessageBox::No;
        QVERIFY(w.close());
        QCOMPARE(w.prompts.questions.size(), 1);
    }

    void cancelKeepsWindowTextAndFile()
    {
        const QString path = newPath();
        writeFile(path, "var a = 1;\n");
        Window w;
        openFile(w, path);
        QCOMPARE(w.window->windowTitle(), QString("Script editor: ") + path);
        w.edit("var a = 2;\n");
        // Two Cancels: the first refuses the close, the second refuses New. Each keeps the
        // window's text, title and file.
        w.prompts.answers << QMessageBox::Cancel << QMessageBox::Cancel;
        QVERIFY(!w.close());
        w.action("actionNew")->trigger();
        QCOMPARE(w.prompts.questions.size(), 2);
        QCOMPARE(w.code()->toPlainText(), QString("var a = 2;\n"));
        QCOMPARE(w.window->windowTitle(), QString("Script editor: ") + path);
        // The file is still the window's: Save writes it without asking for a name.
        w.action("actionSave")->trigger();
        QCOMPARE(fileBytes(path), QByteArray("var a = 2;\n"));
        // Only the Open dialog was ever shown; Save reused the remembered path.
        QCOMPARE(w.prompts.dialogs.size(), 1);
        QVERIFY(w.close());
    }

    void saveAnsweredYesWritesAndCloses()
    {
        const QString path = newPath();
        Window w;
        w.edit("logMessage('kept');");
        // Yes on a window with no file shows the save dialog. The queued name is where the text is
        // written, and the close then goes ahead.
        w.prompts.answers << QMessageBox::Yes;
        w.prompts.fileNames << path;
        QVERIFY(w.close());
        // Bytes compare exactly: no line end is added to text that lacks one.
        QCOMPARE(fileBytes(path), QByteArray("logMessage('kept');"));
    }

    void saveTwiceShorter()
    {
        const QString path = newPath();
        Window w;
        // Non-ASCII text checks that the file is written as UTF-8, as the byte comparison below
        // shows.
        w.edit(QString::fromUtf8("// Grüße\nvar long = 'aaaaaaaaaaaaaaaaaaaa';\n"));
        w.prompts.fileNames << path;
        w.action("actionSave")->trigger();
        QCOMPARE(w.window->windowTitle(), QString("Script editor: ") + path);
        // A save stores the file's folder as lastScriptPath.
        QCOMPARE(GlobalSettings::instance()->lastScriptPath(), m_folder);
        QCOMPARE(fileBytes(path), QString::fromUtf8("// Grüße\nvar long = 'aaaaaaaaaaaaaaaaaaaa';\n").toUtf8());
        w.edit("x();");
        w.action("actionSave")->trigger();
        // The 4-byte second content replaces the longer first one whole, with no tail of the first
        // left behind.
        QCOMPARE(fileBytes(path), QByteArray("x();"));
        QCOMPARE(w.prompts.dialogs.size(), 1);
        // Saved: closing asks nothing.
        QVERIFY(w.close());
        QVERIFY(w.prompts.questions.isEmpty());
    }

    void saveAsMovesToTheNewFile()
    {
        const QString first = newPath();
        const QString second = newPath();
        Window w;
        w.edit("a();");
        w.prompts.fileNames << first;
        w.action("actionSave_as")->trigger();
        w.edit("b();");
        w.prompts.fileNames << second;
        w.action("actionSave_as")->trigger();
        // Save as writes under the new name and leaves the first file as it was.
        QCOMPARE(fileBytes(first), QByteArray("a();"));
        QCOMPARE(fileBytes(second), QByteArray("b();"));
        QCOMPARE(w.window->windowTitle(), QString("Script editor: ") + second);
        // Cancelling the dialog keeps the file.
        w.edit("c();");
        w.action("actionSave_as")->trigger();
        // Three dialogs: the two named ones and the cancelled third, which had no name queued.
        QCOMPARE(w.prompts.dialogs.size(), 3);
        QCOMPARE(w.window->windowTitle(), QString("Script editor: ") + second);
        QCOMPARE(fileBytes(second), QByteArray("b();"));
        w.action("actionSave")->trigger();
        QCOMPARE(fileBytes(second), QByteArray("c();"));
        // Save after a cancelled Save as writes the last named file without a dialog.
        QCOMPARE(w.prompts.dialogs.size(), 3);
    }

    // A "Save as" to a name that cannot be written: the window stays on its old file, nothing is
    // left at the new name, and the message carries the system's reason.
    void saveAsFailureKeepsTheOldFile_data()
    {
        // Each row gives a target that cannot be created, and says whether the folder must be made
        // read-only for the test.
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("readOnlyFolder");
        const QString base = m_folder + QStringLiteral("/saveas-failures");
        // A folder with a script's name, so opening it as a file fails.
        QVERIFY(QDir().mkpath(base + "/a-folder.cjs"));
        QVERIFY(QDir().mkpath(base + "/read-only"));
        // A plain file, used as if it were a folder in the "inside a file" row.
        writeFile(base + "/plain-file", "x");
        QTest::newRow("missing folder") << base + "/missing/x.cjs" << false;
        QTest::newRow("a folder") << base + "/a-folder.cjs" << false;
        QTest::newRow("inside a file") << base + "/plain-file/x.cjs" << false;
        QTest::newRow("read-only folder") << base + "/read-only/x.cjs" << true;
    }
    void saveAsFailureKeepsTheOldFile()
    {
        QFETCH(QString, target);
        QFETCH(bool, readOnlyFolder);
        // The folder the target would go in. For "missing folder" it does not exist, and its
        // listing is empty both before and after.
        const QString folder = QFileInfo(target).path();
        if (readOnlyFolder) {
            // Read and enter rights only, for the owner, so creating a file inside should fail.
            QFile(folder).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            QFile probe(folder + "/probe");
            // If a probe file can still be created, permissions do not stop this user. Write
            // access is given back before skipping, so later runs can clean the folder up.
            if (probe.open(QIODevice::WriteOnly)) {
                probe.remove();
                QFile(folder).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
                QSKIP("this user writes into read-only folders");
            }
        }
        // The folder's entries before the save, hidden ones included, to show afterwards that no
        // partial or temporary file was left.
        const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

        const QString old = newPath();
        writeFile(old, "old();");
        Window w;
        openFile(w, old);
        w.edit("new();");
        w.prompts.fileNames << target;
        w.action("actionSave_as")->trigger();
        // Write access is given back before any check that could end the test early, so a failure
        // does not leave the folder locked.
        if (readOnlyFolder)
            QFile(folder).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        QCOMPARE(w.messages.size(), 1);
        QCOMPARE(w.messages.at(0).first, QString("Error"));
        const QString message = w.messages.at(0).second;
        QVERIFY2(message.startsWith("Error while creating file: "), qPrintable(message));
        const QString reason = message.mid(QString("Error while creating file: ").size());
        // The reason must be real system text: not blank, and not "Unknown error".
        QVERIFY2(!reason.trimmed().isEmpty() && !reason.contains("Unknown error"), qPrintable(message));
        QVERIFY(!QFileInfo(target).isFile());
        // No file of any name is left next to the target.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
        QCOMPARE(w.window->windowTitle(), QString("Script editor: ") + old);
        QCOMPARE(fileBytes(old), QByteArray("old();"));
        // The old file is still the one that Save writes, without asking for a name.
        w.action("actionSave")->trigger();
        // Two dialogs: the Open and the failed Save as. Save used the old path without asking.
        QCOMPARE(w.prompts.dialogs.size(), 2);
        QCOMPARE(fileBytes(old), QByteArray("new();"));
        QVERIFY(w.close());
    }

    void saveNameWithoutExtensionGetsOne()
    {
        const QString path = m_folder + QStringLiteral("/without-extension");
        Window w;
        w.edit("a();");
        w.prompts.fileNames << path;
        w.action("actionSave_as")->trigger();
        // A name with no extension gets ".cjs" added, e.g. ".../without-extension" is written as
        // ".../without-extension.cjs", and nothing is created under the bare name.
        QCOMPARE(fileBytes(path + ".cjs"), QByteArray("a();"));
        QVERIFY(!QFile::exists(path));
        QCOMPARE(w.window->windowTitle(), QString("Script editor: ") + path + ".cjs");
        QVERIFY(w.close());
    }

    void crlfFileCountsAsChanged()
    {
        const QString path = newPath();
        writeFile(path, "var a = 1;\r\nvar b = 2;\r\n");
        Window w;
        openFile(w, path);
        // The loaded text holds LF only, so it no longer matches the file and counts as changed:
        // closing asks once.
        QCOMPARE(w.code()->toPlainText(), QString("var a = 1;\nvar b = 2;\n"));
        w.prompts.answers << QMessageBox::No;
        QVERIFY(w.close());
        QCOMPARE(w.prompts.questions.size(), 1);
        // Answering No keeps the file with its CR LF ends.
        QCOMPARE(fileBytes(path), QByteArray("var a = 1;\r\nvar b = 2;\r\n"));
    }

    void openReadsUpToNul()
    {
        const QString path = newPath();
        // The length is given explicitly, because without it the array would stop at the NUL byte.
        writeFile(path, QByteArray("ok();\0garbage", 13));
        Window w;
        openFile(w, path);
        // Everything from the first NUL on is dropped. Closing asks nothing, so the shortened text
        // counts as unchanged.
        QCOMPARE(w.code()->toPlainText(), QString("ok();"));
        QVERIFY(w.close());
        QVERIFY(w.prompts.questions.isEmpty());
    }

    void openStoresFolderEvenWhenCancelled()
    {
        const QString folder = m_folder + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/other.cjs");
        writeFile(path, "other();");
        Window w;
        w.edit("mine();");
        // The save question is answered Cancel, so nothing opens. The chosen file's folder is
        // still stored, both in the settings object and in QSettings.
        w.prompts.answers << QMessageBox::Cancel;
        openFile(w, path);
        QCOMPARE(w.prompts.questions.size(), 1);
        QCOMPARE(GlobalSettings::instance()->lastScriptPath(), folder);
        QSettings stored;
        QCOMPARE(stored.value("lastScriptPath").toString(), folder);
        QCOMPARE(w.code()->toPlainText(), QString("mine();"));
        QCOMPARE(w.window->windowTitle(), QString("Script editor"));
        // The next dialog starts there.
        w.action("actionOpen")->trigger();
        QCOMPARE(w.prompts.dialogs.last(), QString("open Open script\n") + folder);
        // No second question: the dialog comes before the save question, and with the dialog
        // cancelled nothing is asked, even though the text is still edited.
        QCOMPARE(w.prompts.questions.size(), 1);
        w.prompts.answers << QMessageBox::No;
        QVERIFY(w.close());
        // Puts the setting back to the test folder, so later tests start from it.
        GlobalSettings::instance()->update_lastScriptPath(m_folder);
    }

    void openFailureKeepsText()
    {
        // A socket: it exists, but no file opens on it.
        QLocalServer server;
        const QString path = m_folder + QStringLiteral("/socket.cjs");
        // Removes a socket file left by an earlier run, so listen can take the name.
        QLocalServer::removeServer(path);
        QVERIFY(server.listen(path));
        Window w;
        w.edit("mine();");
        // No answers the save question, so the error comes from the open itself and not from a
        // save.
        w.prompts.answers << QMessageBox::No;
        openFile(w, path);
        QCOMPARE(w.messages, (QList<QPair<QString, QString>>{{"Error", "Error while opening file."}}));
        QCOMPARE(w.code()->toPlainText(), QString("mine();"));
        QCOMPARE(w.window->windowTitle(), QString("Script editor"));
    }

    void createFailureCountsAsCancel()
    {
        Window w;
        w.edit("mine();");
        const QString path = m_folder + QStringLiteral("/missing-folder/x.cjs");
        // Yes, then a name in a folder that does not exist: creating the file fails, and the close
        // is refused just as a Cancel would refuse it.
        w.prompts.answers << QMessageBox::Yes;
        w.prompts.fileNames << path;
        QVERIFY(!w.close());
        QCOMPARE(w.messages.size(), 1);
        QCOMPARE(w.messages.at(0).first, QString("Error"));
        QVERIFY2(w.messages.at(0).second.startsWith("Error while creating file: "), qPrintable(w.messages.at(0).second));
        QCOMPARE(w.code()->toPlainText(), QString("mine();"));
        QVERIFY(!QFile::exists(path));
    }

#ifdef Q_OS_UNIX
    // A write that fails half-way (here: the file size limit) is reported, the old file stays
    // whole, and the save question answered Yes keeps the window.
    void writeFailureKeepsTheOldFile()
    {
        const QString path = newPath();
        writeFile(path, "old();");
        Window w;
        openFile(w, path);
        // 20000 bytes, well above the 4096-byte limit set below, so the write fails part way.
        w.edit(QString(20000, QLatin1Char('x')));

        struct rlimit saved;
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit limited = saved;
        limited.rlim_cur = 4096;
        // Past the limit the process would get SIGXFSZ, which ends it by default. Ignoring the
        // signal turns it into a failing write.
        auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        w.action("actionSave")->trigger();
        // Queued after the failed save: the window still counts its text as unsaved, so the close
        // asks. Yes tries the save again under the limit, that fails too, and the window stays,
        // which gives two messages.
        w.prompts.answers << QMessageBox::Yes;
        const bool closed = w.close();
        // The limit and the handler are restored before any check, so a failing check cannot leave
        // them in place.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);

        QVERIFY(!closed);
        QCOMPARE(w.messages.size(), 2);
        QCOMPARE(w.messages.at(0).first, QString("Error"));
        QVERIFY2(w.messages.at(0).second.startsWith("Error while writing file"), qPrintable(w.messages.at(0).second));
        QCOMPARE(fileBytes(path), QByteArray("old();"));
        // Only the file itself matches its name followed by any suffix, so no temporary copy is
        // left beside it.
        QCOMPARE(QDir(m_folder).entryList({QFileInfo(path).fileName() + "*"}, QDir::Files).size(), 1);
        // Without the limit the same save goes through.
        w.action("actionSave")->trigger();
        QCOMPARE(fileBytes(path).size(), 20000);
        QVERIFY(w.close());
    }
#endif

    void logLines()
    {
        Window w;
        w.edit("thisReference.logText('first', true); thisReference.logText('second', true);"
               "thisReference.logText(' and third', false);");
        w.action("actionRun_script")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(w.log()->toPlainText().contains("Script finished."), kWaitMs);
        // The log opens with an empty line. logText with true starts a new line and with false
        // appends to the last one, so 'second' then ' and third' make one line.
        QCOMPARE(w.log()->toPlainText().split('\n'),
                 (QStringList{"", "Running script...", "first", "second and third", "Script finished."}));
        w.action("actionClear_log_output")->trigger();
        QVERIFY(w.log()->toPlainText().isEmpty());
    }

    void fontSizeAndZoom()
    {
        GlobalSettings* settings = GlobalSettings::instance();
        settings->set_scriptFontSize(14);
        Window w;
        JSEdit* code = w.code();
        const int functionSize = w.child<JSEdit>("edtFunctionCode")->font().pointSize();
        QCOMPARE(code->font().pointSize(), 14);
        const QPointF pos(10, 10);
        // One wheel notch up (120) with Ctrl held.
        QWheelEvent wheel(pos, pos, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(code->viewport(), &wheel);
        // The notch raises the size from 14 to 17 in this editor only; the stored setting stays
        // 14.
        QCOMPARE(code->font().pointSize(), 17);
        QCOMPARE(settings->scriptFontSize(), 14);
        settings->set_scriptFontSize(12);
        // A change of the setting is applied to the editor at once and replaces the zoomed size.
        QCOMPARE(code->font().pointSize(), 12);
        // The function dock's code view does not follow the setting.
        QCOMPARE(w.child<JSEdit>("edtFunctionCode")->font().pointSize(), functionSize);
    }

    void functionDock()
    {
        Window w;
        const int builtIns = catalogue()->count();
        const int storedBefore = storedUserFunctions();
        auto* name = w.child<QLineEdit>("edtFunctionName");
        auto* code = w.child<JSEdit>("edtFunctionCode");
        auto* info = w.child<QTextEdit>("edtFunctionInfo");

        w.selectFunction("tagMoment");
        // A built-in is shown read-only, and neither Save nor Remove is offered for it.
        QVERIFY(name->isReadOnly() && code->isReadOnly() && info->isReadOnly());
        QVERIFY(!w.button("btnSaveFunction")->isEnabled());
        QVERIFY(!w.button("btnRemoveFunction")->isEnabled());

        // Remove and Save leave a built-in alone.
        w.button("btnRemoveFunction")->setEnabled(true);
        w.button("btnRemoveFunction")->click();
        QCOMPARE(catalogue()->count(), builtIns);

        w.button("btnNewFunction")->click();
        // New empties the three fields and makes them editable.
        QVERIFY(name->text().isEmpty() && code->toPlainText().isEmpty() && info->toPlainText().isEmpty());
        QVERIFY(!name->isReadOnly() && !code->isReadOnly() && !info->isReadOnly());
        QVERIFY(w.button("btnSaveFunction")->isEnabled());
        QVERIFY(w.button("btnRemoveFunction")->isEnabled());
        // Remove with no row selected does nothing.
        w.button("btnRemoveFunction")->click();
        QCOMPARE(catalogue()->count(), builtIns);

        // A new function is stored, listed and selected, even when the search hides it.
        w.child<QLineEdit>("edtFunctionSearch")->setText("startRecording");
        name->setText("aaMyStart");
        code->setPlainText("startRecording(\"Cam\");");
        info->setPlainText("Starts my camera.");
        w.button("btnSaveFunction")->click();
        QCOMPARE(catalogue()->count(), builtIns + 1);
        QCOMPARE(storedUserFunctions(), storedBefore + 1);
        QCOMPARE(w.currentName(), QString("aaMyStart"));
        // The new function is appended after the built-ins, at row builtIns of the catalogue.
        ScriptFunction* mine = catalogue()->itemAt(builtIns);
        QCOMPARE(mine->functionType(), ScriptFunction::FT_User);
        QCOMPARE(mine->info(), QString("Starts my camera."));
        QVERIFY(w.button("btnRemoveFunction")->isEnabled());

        // Saving it again updates its row.
        code->setPlainText("startRecording(\"Other\");");
        w.button("btnSaveFunction")->click();
        QCOMPARE(catalogue()->count(), builtIns + 1);
        QCOMPARE(storedUserFunctions(), storedBefore + 1);
        // The update changes the same object in place, and its example code follows its code.
        QCOMPARE(mine->code(), QString("startRecording(\"Other\");"));
        QCOMPARE(mine->exampleCode(), mine->code());
        // After the update the stored info contains "<html>", unlike after the first save, which
        // kept the plain text.
        QVERIFY(mine->info().contains("<html>"));

        // Search in the help text, in another letter case.
        w.child<QLineEdit>("edtFunctionSearch")->setText("MY CAMERA");
        // Exactly one row is left: only the new function's help text matches.
        QCOMPARE(w.listModel()->rowCount(), 1);
        w.child<QLineEdit>("edtFunctionSearch")->clear();
        QCOMPARE(w.listModel()->rowCount(), builtIns + 1);

        w.selectFunction("aaMyStart");
        w.button("btnRemoveFunction")->click();
        QCOMPARE(catalogue()->count(), builtIns);
        QCOMPARE(storedUserFunctions(), storedBefore);
    }

    void insertFunctions()
    {
        Window w;
        w.edit("");
        w.selectFunction("tagMoment");
        w.button("btnAddFunction")->click();
        // Add inserts the function's example call followed by a newline.
        QCOMPARE(w.code()->toPlainText(), QString("var result = tagMoment(cameraName);\n"));
        // A double click inserts too.
        w.selectFunction("waitMilliseconds");
        QModelIndex index = w.list()->currentIndex();
        // The view's signal is emitted by hand in place of a mouse double click.
        emit w.list()->doubleClicked(index);
        QCOMPARE(w.code()->toPlainText(), QString("var result = tagMoment(cameraName);\nwaitMilliseconds(milliseconds);\n"));
        // Add with no selected row does nothing.
        w.list()->clearSelection();
        w.button("btnAddFunction")->click();
        // Still two newlines: nothing was inserted.
        QCOMPARE(w.code()->toPlainText().count('\n'), 2);

        // A function with a parameter page asks first and inserts on confirmation only.
        w.edit("");
        w.selectFunction("connectToCameraModel");
        w.button("btnAddFunction")->click();
        // A parameter page is asked for instead of inserting at once.
        QCOMPARE(w.pages.size(), 1);
        // Cancel on the page inserts nothing. The second Add asks again with a new page.
        emit w.pages.at(0)->cancel();
        QVERIFY(w.code()->toPlainText().isEmpty());
        w.button("btnAddFunction")->click();
        QCOMPARE(w.pages.size(), 2);
        emit w.pages.at(1)->save();
        QVERIFY2(w.code()->toPlainText().startsWith("var connectResult = connectToCameraModel(\""),
                 qPrintable(w.code()->toPlainText()));

        // A page confirmed after its window went inserts nowhere and does not crash.
        w.button("btnAddFunction")->click();
        // Kept as a guarded pointer, then its save is emitted after the window has been deleted.
        QPointer<GenericFieldList> late = w.pages.at(2);
        w.prompts.answers << QMessageBox::No;
        QVERIFY(w.close());
        emit late->save();
    }

    void runAndStop()
    {
        Window w;
        // The long wait keeps the script running long enough to observe the Run and Stop states.
        w.edit("logMessage('started'); waitMilliseconds(60000); logMessage('never');");
        w.action("actionRun_script")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(w.log()->toPlainText().contains("started"), kWaitMs);
        QVERIFY(!w.action("actionRun_script")->isEnabled());
        QVERIFY(w.action("actionStop_script")->isEnabled());
        w.action("actionStop_script")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(w.action("actionRun_script")->isEnabled(), kWaitMs);
        QVERIFY(!w.action("actionStop_script")->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(w.log()->toPlainText().endsWith("Script finished."), kWaitMs);
        // The stop cut the wait short, so the line after it never ran.
        QVERIFY(!w.log()->toPlainText().contains("never"));

        // The same processor serves the next run; a syntax error leaves Run enabled.
        w.edit("var = ;");
        w.action("actionRun_script")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(w.log()->toPlainText().contains("Syntax error in line 1"), kWaitMs);
        QVERIFY(w.action("actionRun_script")->isEnabled());
        // Still a single processor after the second run.
        QCOMPARE(w.window->findChildren<ScriptProcessor*>().size(), 1);

        // A script's dialog requests leave through the window.
        w.edit("showMessageDialog('From', 'the script');");
        w.action("actionRun_script")->trigger();
        // The request arrives while the script runs, so the test waits for it instead of checking
        // at once.
        QTRY_VERIFY_WITH_TIMEOUT(w.messages.contains(qMakePair(QString("From"), QString("the script"))), kWaitMs);
    }

    void closeWhileRunning()
    {
        Window w;
        w.edit("waitMilliseconds(60000);");
        w.action("actionRun_script")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(w.action("actionStop_script")->isEnabled(), kWaitMs);
        QPointer<ScriptProcessor> processor = w.window->findChild<ScriptProcessor*>();
        // No answers the save question that the edited text raises.
        w.prompts.answers << QMessageBox::No;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(w.close());
        // Far under the script's 60-second wait, so closing stops the script instead of waiting
        // for it to end.
        QVERIFY(clock.elapsed() < 30000);
        // The stopped script's processor goes once its thread has ended.
        QTRY_VERIFY_WITH_TIMEOUT(processor.isNull(), kWaitMs);
    }

    void closeWhileTheScriptCannotBeStopped()
    {
        // The script is held where no stop reaches it (as inside one long built-in call): the
        // close returns while it is held, the event loop goes on, and the processor goes once
        // its thread has left the call.
        ScriptThreadGate gate;
        Window w;
        w.edit("logMessage('ran');");
        w.action("actionRun_script")->trigger();
        QVERIFY(gate.waitUntilHeld());
        QPointer<ScriptProcessor> processor = w.window->findChild<ScriptProcessor*>();
        QVERIFY(processor);
        w.prompts.answers << QMessageBox::No;
        QVERIFY(w.close());
        // The script is still held after the close returned.
        QCOMPARE(gate.held(), 1);
        bool turned = false;
        // A zero-delay timer firing proves the event loop still turns while the script thread is
        // held.
        QTimer::singleShot(0, [&turned] { turned = true; });
        QTRY_VERIFY_WITH_TIMEOUT(turned, kWaitMs);
        QCOMPARE(gate.held(), 1);
        // The processor outlives the window while its thread is held.
        QVERIFY(processor);
        gate.open();
        QTRY_VERIFY_WITH_TIMEOUT(processor.isNull(), kWaitMs);
        // Once the gate opens, the thread leaves, the processor is deleted, and no script thread
        // is counted as running.
        QCOMPARE(ScriptProcessor::runningScriptThreads(), 0);
    }

    void examplesPage()
    {
        UrlRecorder recorder;
        // File URLs go to the recorder instead of a viewer. The handler is removed right after the
        // trigger, so no later test opens anything through it.
        QDesktopServices::setUrlHandler("file", &recorder, "openUrl");
        Window w;
        w.action("actionExamples")->trigger();
        QDesktopServices::unsetUrlHandler("file");
        QCOMPARE(recorder.urls.size(), 1);
        const QUrl url = recorder.urls.first();
        QVERIFY(url.isLocalFile());
        QVERIFY2(QFile::exists(url.toLocalFile()), qPrintable(url.toString()));
        // Every example on the page is a script that parses and calls only functions the
        // program has.
        const QString page = QString::fromUtf8(fileBytes(url.toLocalFile()));
        // Non-greedy, with dot matching newlines, so each pre block is captured on its own even
        // when it spans lines.
        const QRegularExpression pre(QStringLiteral("<pre>(.*?)</pre>"), QRegularExpression::DotMatchesEverythingOption);
        // A name followed by an opening parenthesis but not preceded by a dot or a word character,
        // so method calls such as obj.foo( are not checked.
        const QRegularExpression call(QStringLiteral("(^|[^.\\w])([A-Za-z_]\\w*)\\s*\\("));
        const QSet<QString> known = ScriptFunctionModel::builtInFunctionNames();
        // Keywords that the call pattern also matches, e.g. "if (" and "function(".
        const QSet<QString> language{"if", "for", "while", "function", "return"};
        int examples = 0;
        // The loop's increment counts every block that is checked.
        for (auto block = pre.globalMatch(page); block.hasNext(); ++examples) {
            QString script = block.next().captured(1);
            // The page's HTML escapes are undone with &amp; last, so an escaped "&amp;lt;" becomes
            // "&lt;" and not "<".
            script.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"").replace("&amp;", "&");
            const QScriptSyntaxCheckResult syntax = QScriptEngine::checkSyntax(script);
            QVERIFY2(syntax.state() == QScriptSyntaxCheckResult::Valid, qPrintable(syntax.errorMessage() + "\n" + script));
            for (auto m = call.globalMatch(script); m.hasNext();) {
                const QString name = m.next().captured(2);
                QVERIFY2(known.contains(name) || language.contains(name), qPrintable(name));
            }
        }
        // At least three blocks were found, so an empty or unparsed page cannot pass.
        QVERIFY(examples >= 3);
    }

    // The headless platform has no browser: as on a desktop without one, the user is told the
    // address to open by hand.
    void examplesWithoutBrowserShowTheAddress()
    {
        Window w;
        w.action("actionExamples")->trigger();
        QCOMPARE(w.messages.size(), 1);
        QCOMPARE(w.messages.at(0).first, QString("Web page"));
        // The address is a local file, so the message can show its path for opening by hand.
        const QString path = QUrl(WebLinks::exampleScriptsUrl()).toLocalFile();
        QVERIFY(!path.isEmpty());
        QVERIFY2(w.messages.at(0).second.contains(path), qPrintable(w.messages.at(0).second));
    }

    // Last: the main window closes the database when it goes.
    void mainWindowOpensEditors()
    {
        // Done before MainWindow is built. Together with the main window closing the database when
        // it goes, this leaves no database for any later test, which is why this test runs last.
        DatabaseManager::destroyInstance();
        MainWindow main;
        QAction* action = main.findChild<QAction*>("actionScript_editor");
        QVERIFY(action->isEnabled());
        action->trigger();
        // Each trigger opens a separate editor, so two triggers make two children.
        action->trigger();
        QList<ScriptEditorWindow*> editors = main.findChildren<ScriptEditorWindow*>();
        QCOMPARE(editors.size(), 2);
        QVERIFY(editors.at(0)->isVisible());
        QVERIFY(editors.at(0)->isWindow());
        // A top-level window that is still a child of the main window, so it is deleted along with
        // it.
        QCOMPARE(editors.at(0)->parent(), &main);

        // Its requests reach the main window's renderers.
        QString shown;
        bool answered = false;
        // Answers the next message box with Ok and records its text.
        desktoptest::whenMessageBox(QMessageBox::Ok, &shown, &answered);
        emit editors.at(0)->showMessageDialog("Editor", "says hello");
        QTRY_VERIFY_WITH_TIMEOUT(answered, kWaitMs);
        QCOMPARE(shown, QString("Editor\nsays hello"));

        QPointer<ScriptEditorWindow> first = editors.at(0);
        first->close();
        // The closed editor goes through a deferred delete, flushed here so the guarded pointer
        // reads null at once.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(first.isNull());
        // Closing one editor leaves the other in place.
        QCOMPARE(main.findChildren<ScriptEditorWindow*>().size(), 1);
    }
};

KX_TEST_MAIN(TestScriptEditorWindow)
#include "test_scripteditorwindow.moc"
