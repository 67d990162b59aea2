// The log panes of the script runners keep a bounded number of lines: the script editor with a
// script that logs more than that, and the script executor dialog with its executor's lines.

#include "automationtestsupport.h"
#include "support/eventloopwait.h"

#include "automation/commandserverdialog.h"
#include "automation/httpscriptcommandserver.h"
#include "automation/scriptexecutor.h"
#include "automation/scriptexecutordialog.h"
#include "cameras/cameralistmodel.h"
#include "cameras/cameramodel.h"
#include "scripting/scripteditorwindow.h"
#include "scripting/scriptfunctionmodel.h"
#include "scripting/scriptprocessor.h"

#include <QAction>
#include <QDir>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextEdit>

using namespace automationtest;

namespace {

constexpr int kLogged = ScriptProcessor::kMaxLogPaneLines + 500;

} // namespace

class TestLogPanes : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        const QString folder = kxtest::homePath() + QStringLiteral("/logpanes");
        QDir().mkpath(folder);
        resetSettings();
        resetTemplates(folder);
        CameraModelList::instance(this);
        CameraListModel::instance(this);
        ScriptFunctionModel::instance(this);
    }

    void editorKeepsBoundedLines()
    {
        ScriptEditorWindow window;
        auto* code = window.findChild<QPlainTextEdit*>(QStringLiteral("edtCode"));
        auto* logView = window.findChild<QTextEdit*>(QStringLiteral("edtLogOutput"));
        auto* run = window.findChild<QAction*>(QStringLiteral("actionRun_script"));
        QVERIFY(code && logView && run);
        code->setPlainText(QStringLiteral("for (var i = 0; i < %1; ++i) logMessage('line ' + i);").arg(kLogged));
        run->trigger();
        QVERIFY(waitInEventLoop([&] { return logView->toPlainText().endsWith(QStringLiteral("Script finished.")); }, 120000));
        QVERIFY(logView->document()->blockCount() <= ScriptProcessor::kMaxLogPaneLines);
        QVERIFY(logView->toPlainText().contains(QStringLiteral("\nline %1\n").arg(kLogged - 1)));
    }

    void executorDialogKeepsBoundedLines()
    {
        ScriptExecutorDialog dialog;
        auto* executor = dialog.findChild<ScriptExecutor*>();
        auto* logView = dialog.findChild<QPlainTextEdit*>(QStringLiteral("edtLogOutput"));
        QVERIFY(executor && logView);
        for (int i = 0; i < kLogged; ++i)
            emit executor->newLogOutput(QStringLiteral("\nline %1").arg(i));
        QCOMPARE(logView->blockCount(), ScriptProcessor::kMaxLogPaneLines);
        QVERIFY(logView->toPlainText().endsWith(QStringLiteral("\nline %1").arg(kLogged - 1)));
    }

    void panesKeepBoundedCharacters()
    {
        // Long lines fill a pane long before its count of lines: the oldest go by size too.
        ScriptExecutorDialog executorDialog;
        CommandServerDialog serverDialog;
        auto* executor = executorDialog.findChild<ScriptExecutor*>();
        QVERIFY(executor);
        const QString line(40000, QLatin1Char('x'));
        // Twice the bound and more: the oldest lines go more than once. Not more, since laying
        // out such lines is slow under AddressSanitizer on a busy machine.
        const int lines = 2 * ScriptProcessor::kMaxLogPaneChars / line.size() + 4;
        for (int i = 0; i < lines; ++i) {
            emit executor->newLogOutput(QStringLiteral("\n%1 ").arg(i) + line);
            emit serverDialog.server()->newScriptOutput(QStringLiteral("\n%1 ").arg(i) + line);
        }
        for (QDialog* dialog : std::initializer_list<QDialog*>{&executorDialog, &serverDialog}) {
            auto* logView = dialog->findChild<QPlainTextEdit*>(QStringLiteral("edtLogOutput"));
            QVERIFY(logView);
            QVERIFY2(logView->document()->characterCount() <= ScriptProcessor::kMaxLogPaneChars,
                     qPrintable(QString::number(logView->document()->characterCount())));
            QVERIFY(logView->toPlainText().endsWith(QStringLiteral("\n%1 ").arg(lines - 1) + line));
            // Whole lines went, not parts of them.
            QVERIFY(logView->document()->firstBlock().text().isEmpty()
                    || logView->document()->firstBlock().text().endsWith(line));
        }
    }
};

KX_TEST_MAIN(TestLogPanes)
#include "test_logpanes.moc"
