// The command server dialog on a real X server: the form, starting and stopping the server,
// the address, the log, the settings it keeps, and hiding while the server runs.

#include "kxtest.h"
#include "rawhttpclient.h"

#include "automation/commandserverdialog.h"
#include "automation/httpscriptcommandserver.h"
#include "common/globalsettings.h"
#include "scripting/scriptprocessor.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTcpServer>

namespace {

// Gets a port from the system by listening on port 0 on the loopback address and reading back the
// port it was given. The probe closes when it goes out of scope, so the port is only likely to be
// free when the caller binds it; nothing reserves it.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Searches all descendants of parent by object name and type, and returns null when nothing
// matches. The calls below use the result without a check, so every name a test asks for must
// exist in the form.
template <class T>
T* child(QWidget* parent, const char* name)
{
    return parent->findChild<T*>(QLatin1String(name));
}

} // namespace

// QtTest runs each private slot as one test, in declaration order. The tests share
// GlobalSettings::instance(), so any test that turns on all interfaces turns it off again, and
// later dialogs open in the loopback-only form.
class TestCommandServerDialog : public QObject
{
    Q_OBJECT
private slots:
    void form();
    void settingsFollowTheForm();
    void warningOnlyWhileAllInterfacesAreChosen_data();
    void warningOnlyWhileAllInterfacesAreChosen();
    void startServeStop();
    void failedStart();
    void closingCancelsTheScripts();
    void logPaneKeepsBoundedLines();
    void everythingFitsAtTheInitialSize();
};

// Relies on the settings still holding the defaults (port 2000, all interfaces off). It runs
// first, and settingsFollowTheForm puts those values back for the tests that follow it.
void TestCommandServerDialog::form()
{
    CommandServerDialog dialog;
    QCOMPARE(dialog.objectName(), QStringLiteral("CommandServerDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Command server"));
    QCOMPARE(dialog.size(), QSize(734, 325));
    auto* port = child<QSpinBox>(&dialog, "edtPort");
    QCOMPARE(port->minimum(), 1);
    QCOMPARE(port->maximum(), 64000);
    QCOMPARE(port->value(), 2000);
    // The label stores its quotes as HTML entities, so the comparison is against the rich-text
    // source and not the rendered text.
    QVERIFY(child<QLabel>(&dialog, "label")->text().contains(QStringLiteral("&quot;script&quot; form field")));
    QVERIFY(child<QLineEdit>(&dialog, "edtServerAddress")->isReadOnly());
    QVERIFY(child<QPushButton>(&dialog, "btnStart")->isEnabled());
    QVERIFY(!child<QPushButton>(&dialog, "btnStop")->isEnabled());
    // Safe form: 127.0.0.1 unless the user asks for more, with a warning beside the choice.
    auto* all = child<QCheckBox>(&dialog, "chkAllInterfaces");
    QVERIFY(!all->isChecked());
    QVERIFY(child<QLabel>(&dialog, "lblInterfacesWarning")->text().startsWith(QStringLiteral("Warning")));
}

// The values are read back while the dialog is still open, which shows that each change in the
// spin box or check box is written to GlobalSettings at once, not only when the dialog closes.
void TestCommandServerDialog::settingsFollowTheForm()
{
    GlobalSettings* settings = GlobalSettings::instance();
    {
        CommandServerDialog dialog;
        child<QSpinBox>(&dialog, "edtPort")->setValue(2345);
        QCOMPARE(settings->commandServerPort(), 2345);
        // 70000 is above the spin box maximum, so QSpinBox clamps it to 64000, and that clamped
        // value is what reaches the settings.
        child<QSpinBox>(&dialog, "edtPort")->setValue(70000);
        QCOMPARE(settings->commandServerPort(), 64000);
        child<QCheckBox>(&dialog, "chkAllInterfaces")->setChecked(true);
        QCOMPARE(settings->commandServerAllInterfaces(), true);
    }
    // The first dialog is already destroyed by this point. Saving and then loading sends the
    // values through storage, so the reopened dialog must read what was stored rather than what an
    // earlier dialog held.
    settings->saveSettings();
    settings->loadSettings();
    CommandServerDialog reopened;
    QCOMPARE(child<QSpinBox>(&reopened, "edtPort")->value(), 64000);
    QVERIFY(child<QCheckBox>(&reopened, "chkAllInterfaces")->isChecked());
    // Restores the defaults that form and the later tests expect: loopback only, port 2000.
    settings->set_commandServerAllInterfaces(false);
    settings->set_commandServerPort(2000);
}

// Each row gives the stored choice before the dialog is built, the number of clicks on the box,
// and the expected state, which is both the box's checked state and the warning's visibility. For
// example, "chosen before, not now" opens checked, one click unchecks it, and so warned is false.
void TestCommandServerDialog::warningOnlyWhileAllInterfacesAreChosen_data()
{
    QTest::addColumn<bool>("stored");
    // Clicks of the user on "Listen on all network interfaces" once the dialog shows.
    QTest::addColumn<int>("clicks");
    QTest::addColumn<bool>("warned");
    QTest::newRow("not chosen") << false << 0 << false;
    QTest::newRow("chosen before") << true << 0 << true;
    QTest::newRow("chosen now") << false << 1 << true;
    QTest::newRow("chosen, then not") << false << 2 << false;
    QTest::newRow("chosen before, not now") << true << 1 << false;
}

void TestCommandServerDialog::warningOnlyWhileAllInterfacesAreChosen()
{
    QFETCH(bool, stored);
    QFETCH(int, clicks);
    QFETCH(bool, warned);
    GlobalSettings* settings = GlobalSettings::instance();
    // Set before the dialog is constructed, so the rows with stored true test that the dialog
    // reads the choice when it starts.
    settings->set_commandServerAllInterfaces(stored);
    // The guard resets the setting even when a failed QCOMPARE returns early from this function.
    const auto restore = qScopeGuard([settings] { settings->set_commandServerAllInterfaces(false); });
    CommandServerDialog dialog;
    // The dialog must be shown and exposed before visibility is read, because isVisible is false
    // for every child of a hidden window.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* all = child<QCheckBox>(&dialog, "chkAllInterfaces");
    auto* warning = child<QLabel>(&dialog, "lblInterfacesWarning");
    // Recorded before any click, so the final comparison can show that showing or hiding the
    // warning does not move the check box.
    const QRect rowBefore = all->geometry();
    for (int i = 0; i < clicks; ++i)
        QTest::mouseClick(all, Qt::LeftButton);
    QCOMPARE(all->isChecked(), warned);
    QCOMPARE(warning->isVisible(), warned);
    // The form keeps its place when the warning comes or goes.
    QCOMPARE(all->geometry(), rowBefore);
}

void TestCommandServerDialog::startServeStop()
{
    CommandServerDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* port = child<QSpinBox>(&dialog, "edtPort");
    auto* start = child<QPushButton>(&dialog, "btnStart");
    auto* stop = child<QPushButton>(&dialog, "btnStop");
    auto* address = child<QLineEdit>(&dialog, "edtServerAddress");
    auto* logView = child<QPlainTextEdit>(&dialog, "edtLogOutput");
    auto* all = child<QCheckBox>(&dialog, "chkAllInterfaces");
    // The port change is also written to GlobalSettings and is not put back, so dialogs built
    // later start on this port.
    const quint16 chosen = freePort();
    port->setValue(chosen);

    QTest::mouseClick(start, Qt::LeftButton);
    // The click starts the server synchronously: the state is Running as soon as the click
    // returns, with no wait in the event loop.
    QCOMPARE(dialog.server()->serverState(), HttpScriptCommandServer::ServerState_Running);
    QVERIFY(!start->isEnabled());
    QVERIFY(!port->isEnabled());
    QVERIFY(!all->isEnabled());
    QVERIFY(stop->isEnabled());
    QCOMPARE(address->text(), QStringLiteral("http://127.0.0.1:%1").arg(chosen));
    // The log pane starts with two empty lines before the listening message, which is why the
    // expected text begins with two newlines.
    QCOMPARE(logView->toPlainText(), QStringLiteral("\n\nServer is listening on port %1.").arg(chosen));

    // Hidden, the server goes on; the log shows the scripts' lines.
    dialog.hide();
    RawHttpClient client;
    QVERIFY(client.connectTo(chosen));
    // The script is percent-encoded in the query string. Each %20 is decoded to a space, so the
    // log shows "seen in the log".
    client.send(RawHttpClient::get("/?script=logMessage('seen%20in%20the%20log')"));
    QVERIFY(client.waitForReplies(1, 30000));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(logView->toPlainText().endsWith(
        QStringLiteral("\nRunning script...\nseen in the log\nScript finished.")));
    QCOMPARE(dialog.server()->serverState(), HttpScriptCommandServer::ServerState_Running);

    QTest::mouseClick(stop, Qt::LeftButton);
    // Stopping is synchronous too. The open keep-alive connection of the client is closed as well,
    // which the final waitForDisconnected checks.
    QCOMPARE(dialog.server()->serverState(), HttpScriptCommandServer::ServerState_Idle);
    QVERIFY(start->isEnabled());
    QVERIFY(port->isEnabled());
    QVERIFY(!stop->isEnabled());
    // The address stays as it was.
    QCOMPARE(address->text(), QStringLiteral("http://127.0.0.1:%1").arg(chosen));
    QVERIFY(client.waitForDisconnected());
}

// The blocker holds a loopback port for the whole test, so the dialog cannot bind it. The dialog
// must stay in its idle form, leave the address empty (unlike a stop, which keeps it), and report
// the failure in the log.
void TestCommandServerDialog::failedStart()
{
    QTcpServer blocker;
    QVERIFY(blocker.listen(QHostAddress::LocalHost, 0));
    CommandServerDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    child<QSpinBox>(&dialog, "edtPort")->setValue(blocker.serverPort());
    QTest::mouseClick(child<QPushButton>(&dialog, "btnStart"), Qt::LeftButton);
    QCOMPARE(dialog.server()->serverState(), HttpScriptCommandServer::ServerState_Idle);
    QVERIFY(child<QPushButton>(&dialog, "btnStart")->isEnabled());
    QVERIFY(!child<QPushButton>(&dialog, "btnStop")->isEnabled());
    QVERIFY(child<QLineEdit>(&dialog, "edtServerAddress")->text().isEmpty());
    QCOMPARE(child<QPlainTextEdit>(&dialog, "edtLogOutput")->toPlainText(),
             QStringLiteral("\n\nFailed to start server on port %1. The bound address is already in use.")
                 .arg(blocker.serverPort()));
}

void TestCommandServerDialog::closingCancelsTheScripts()
{
    // Closing only hides the dialog: the server goes on listening, its scripts end.
    CommandServerDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    child<QSpinBox>(&dialog, "edtPort")->setValue(freePort());
    QTest::mouseClick(child<QPushButton>(&dialog, "btnStart"), Qt::LeftButton);
    HttpScriptCommandServer* server = dialog.server();
    RawHttpClient client;
    QVERIFY(client.connectTo(server->serverPort()));
    // The loop body is percent-encoded braces, so the script never ends. With wait=no the request
    // is answered while the script still runs, which is why one reply arrives while
    // runningScriptCount is 1.
    client.send(RawHttpClient::get("/?script=while(true)%7B%7D&wait=no"));
    QVERIFY(client.waitForReplies(1, 30000));
    QCOMPARE(server->runningScriptCount(), 1);
    dialog.close();
    // The count and the ScriptProcessor children are awaited separately. A processor that stops
    // being counted but stays a child of the server fails the second wait.
    QVERIFY(waitInEventLoop([server] { return server->runningScriptCount() == 0; }, 30000));
    QVERIFY(waitInEventLoop([server] { return server->findChildren<ScriptProcessor*>().isEmpty(); }, 30000));
    QCOMPARE(server->serverState(), HttpScriptCommandServer::ServerState_Running);
}

void TestCommandServerDialog::logPaneKeepsBoundedLines()
{
    // The dialog is never shown and no server listens. Emitting newScriptOutput on the server
    // feeds the log pane directly, without running any script.
    CommandServerDialog dialog;
    auto* logView = child<QPlainTextEdit>(&dialog, "edtLogOutput");
    // Written in a few large outputs: the bound is on lines, however they arrive, and a line at
    // a time costs minutes under a sanitizer on a busy machine.
    const int total = ScriptProcessor::kMaxLogPaneLines + 500;
    constexpr int kPerOutput = 1000;
    for (int first = 0; first < total; first += kPerOutput) {
        QString output;
        // qMin stops the last batch at total when total is not a multiple of kPerOutput.
        for (int i = first; i < qMin(total, first + kPerOutput); ++i)
            output += QStringLiteral("\nline %1").arg(i);
        emit dialog.server()->newScriptOutput(output);
    }
    QCOMPARE(logView->blockCount(), ScriptProcessor::kMaxLogPaneLines);
    QVERIFY(logView->toPlainText().endsWith(QStringLiteral("\nline %1").arg(ScriptProcessor::kMaxLogPaneLines + 499)));
}

void TestCommandServerDialog::everythingFitsAtTheInitialSize()
{
    CommandServerDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.size(), QSize(734, 325));
    // The warning shows whole: its text needs no more height than it has.
    child<QCheckBox>(&dialog, "chkAllInterfaces")->setChecked(true);
    const auto restore = qScopeGuard([] { GlobalSettings::instance()->set_commandServerAllInterfaces(false); });
    auto* warning = child<QLabel>(&dialog, "lblInterfacesWarning");
    QVERIFY(warning->isVisible());
    // heightForWidth at the label's current width is the height its wrapped text needs. If that is
    // no more than the height the label has, no line of the warning is cut off.
    QVERIFY2(warning->heightForWidth(warning->width()) <= warning->height(),
             qPrintable(QStringLiteral("%1 > %2").arg(warning->heightForWidth(warning->width())).arg(warning->height())));
    // Maps the label's top-left corner into dialog coordinates, so the check is that the whole
    // label lies inside the dialog and is not clipped at its edge.
    const QRect inDialog(warning->mapTo(&dialog, QPoint(0, 0)), warning->size());
    QVERIFY(dialog.rect().contains(inDialog));
    // The log pane shows a useful number of lines.
    auto* logView = child<QPlainTextEdit>(&dialog, "edtLogOutput");
    // Integer division counts only the whole lines that fit in the viewport.
    const int lines = logView->viewport()->height() / logView->fontMetrics().lineSpacing();
    QVERIFY2(lines >= 6, qPrintable(QString::number(lines)));
}

KX_TEST_MAIN(TestCommandServerDialog)
#include "test_commandserverdialog.moc"
