// The general functions: log lines, waits, dialogs answered through the request signals,
// external programs, HTTP requests against a local server, and the Wifi functions against the
// netsh stand-in (tests/fakes/netsh, first on this test's PATH) and without Wifi support.

#include "scripttestsupport.h"

#include "cameras/win32wifimanager.h"
#include "fields/requestobjects.h"
#include "fakes/fakehttpserver.h"
#include "fakes/netsh/fakenetsh.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <functional>

namespace {

// Tests the script processor's general functions by running short scripts through a ScriptRecorder
// and checking both the value of the script's last expression and the lines logged during that
// run. init builds a fresh processor before each test function and each data row, and cleanup
// drops it and resets the Wifi backend. Dialog tests answer the processor's request signals by
// emitting the request object's own finished signal on a zero-delay timer, so the answer arrives
// after the slot returns, while the script is waiting. HTTP tests point the script at a
// FakeHttpServer route, with limits set per row. Wifi tests install a manager factory through the
// static setWifiBackend, and some of them are fed by FakeNetsh answers.
const QByteArray kProfiles = "\r\nProfiles on interface Wi-Fi:\r\n\r\nUser profiles\r\n-------------\r\n"
                             "    All User Profile     : GP24500456\r\n    All User Profile     : YDXJ_1234567\r\n\r\n";
// These two interface listings differ only in SSID: wifiThroughNetsh serves the first before the
// connect and the second after it, so the SSID read on each side of the connect shows whether the
// connect took effect.
const QByteArray kInterfacesHome = "    State                  : connected\r\n    SSID                   : HomeNet\r\n";
const QByteArray kInterfacesCamera = "    State                  : connected\r\n    SSID                   : GP24500456\r\n";

// The stand-in answers at once: only a hang would reach these bounds, not a loaded machine that
// is slow to start each of its processes.
Win32WifiManager* createAnsweringNetshManager(QObject* parent, int profilesMs)
{
    // Only the profile listing's bound is chosen by the caller; interfaces and connect get 30000
    // ms each, and setTimeouts runs before the manager is returned, so its first call already uses
    // these bounds.
    auto* manager = new Win32WifiManager(parent);
    Win32WifiManager::Timeouts timeouts;
    timeouts.interfacesMs = 30000;
    timeouts.profilesMs = profilesMs;
    timeouts.connectMs = 30000;
    manager->setTimeouts(timeouts);
    return manager;
}

// Has the factory shape that setWifiBackend takes, a WifiManager built for a parent, and returns
// the Win32 manager with the long 30000 ms listing bound.
WifiManager* createNetshManager(QObject* parent)
{
    return createAnsweringNetshManager(parent, 30000);
}

// The listing of profiles is the one call left to hang: its bound stays short.
WifiManager* createNetshManagerListingHangs(QObject* parent)
{
    // With FakeNetsh told to hang on the profile listing, wifiFailuresAreReported waits 2000 ms
    // for listWifiNetworks to fail instead of 30000 ms.
    return createAnsweringNetshManager(parent, 2000);
}

// Every override is empty: no callback is ever called and no progress object is ever finished, so
// one manager gives wifiManagerWithoutAnAnswer both a dropped callback and calls that never
// answer.
class SilentWifiManager : public WifiManager
{
public:
    using WifiManager::WifiManager;
    // The callback is taken by value and destroyed on return without being called; the script gets
    // "ended without an answer" at once instead of waiting out the Wifi timeout.
    void getConnectedNetworkSSID(SsidCallback) override {}

protected:
    // The progress object is left open, so listWifiNetworks and connectToWifiNetwork wait until
    // the processor's Wifi timeout.
    void refreshNetworksInternal(QPointer<ProgressObject>) override {}
    void connectToNetworkInternal(const WifiNetworkInfo&, QPointer<ProgressObject>) override {}
};

WifiManager* createSilentManager(QObject* parent)
{
    return new SilentWifiManager(parent);
}

} // namespace

// Under Qt Test each private slot is a test function, init and cleanup run around each one, and
// each *_data slot supplies the rows of the function with the same name.
class TestScriptGeneralFunctions : public QObject
{
    Q_OBJECT

private:
    ScriptProcessor* m_processor = nullptr;
    ScriptRecorder* m_recorder = nullptr;

    // Returns the value of the script's last expression as the recorder reports it; the timeout
    // bounds the whole run, and callers convert the value with toList, toBool or toString.
    QVariant run(const QString& script, int timeoutMs = 30000) { return m_recorder->run(script, timeoutMs); }

private slots:
    // A new processor is built for each test and each data row, so connections made to its signals
    // by one test are not seen by the next.
    void init() { makeScriptProcessor(m_processor, m_recorder); }

    void cleanup()
    {
        dropScriptProcessor(m_processor, m_recorder);
        // The Wifi backend is set through static ScriptProcessor calls, so without this reset the
        // factory installed by one Wifi test would serve every later test.
        ScriptProcessor::resetWifiBackend();
    }

    void logLines()
    {
        run(QStringLiteral("logMessage('plain'); logMessage('dated', true); logMessage(42, false);"));
        const QStringList lines = m_recorder->lastRunLog();
        // Three messages plus the "Script finished." line the processor appends at the end of the
        // run.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.at(0), QStringLiteral("plain"));
        // With true as the second argument the line starts with a date and time followed by ": ";
        // with false, or with no second argument, the text is logged bare, and a number is logged
        // as its digits.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d: dated$")).match(lines.at(1)).hasMatch(),
                 qPrintable(lines.at(1)));
        QCOMPARE(lines.at(2), QStringLiteral("42"));
    }

    void waitsLastToTheirDeadline()
    {
        // Answers to other calls wake the condition too; the wait sleeps on to its deadline.
        const QVariantList result = run(QStringLiteral(
            "var t = Date.now(); var zero = waitMilliseconds(0); var zeroTime = Date.now() - t;"
            "t = Date.now(); var w = waitMilliseconds(150); var waited = Date.now() - t;"
            "[zero.ok, zeroTime < 100, w.ok, waited >= 149]")).toList();
        // waitMilliseconds(0) returns within 100 ms; a 150 ms wait must measure at least 149 ms,
        // which allows one millisecond for rounding between the two Date.now readings.
        QCOMPARE(result, (QVariantList{true, true, true, true}));
    }

    void messageDialogDoesNotWait()
    {
        QStringList shown;
        // showMessageDialog emits and returns ok without waiting for a reply, so the slot may run
        // after run has returned; QTRY_COMPARE below waits for it.
        connect(m_processor, &ScriptProcessor::showMessageDialog, this,
                [&shown](const QString& title, const QString& message) { shown << title << message; });
        const QVariant result = run(QStringLiteral("showMessageDialog('Title', 'Message').ok"));
        QCOMPARE(result.toBool(), true);
        QTRY_COMPARE(shown, (QStringList{"Title", "Message"}));
    }

    void questionDialog_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("expected");
        // The result enters the column as an int and is cast back to QuestionObject::Result in the
        // slot; the script sees true for R_Ok and false for R_Cancel.
        QTest::newRow("accepted") << int(QuestionObject::R_Ok) << true;
        QTest::newRow("declined") << int(QuestionObject::R_Cancel) << false;
    }

    void questionDialog()
    {
        QFETCH(int, answer);
        QFETCH(bool, expected);
        QPointer<QuestionObject> asked;
        // The QPointer lets the test see the question destroyed after it is answered. singleShot
        // with the question as context emits finished after this slot has returned, and skips the
        // emit if the question is already gone.
        connect(m_processor, &ScriptProcessor::showQuestionDialog, this, [&asked, answer](QuestionObject* question) {
            asked = question;
            QCOMPARE(question->title(), QStringLiteral("Title"));
            QCOMPARE(question->message(), QStringLiteral("Continue?"));
            QCOMPARE(question->questionType(), QuestionObject::QT_OkCancel);
            QTimer::singleShot(0, question, [question, answer] { emit question->finished(QuestionObject::Result(answer)); });
        });
        QCOMPARE(run(QStringLiteral("showQuestionDialog('Title', 'Continue?')")).toBool(), expected);
        QTRY_VERIFY(asked.isNull()); // released once answered
    }

    void listSelectionDialog_data()
    {
        QTest::addColumn<int>("choose");
        QTest::addColumn<int>("expected");
        // The column holds the chosen row; -1 answers with a null item, which the script also gets
        // back as -1.
        QTest::newRow("second chosen") << 1 << 1;
        QTest::newRow("cancelled") << -1 << -1;
    }

    void listSelectionDialog()
    {
        QFETCH(int, choose);
        QFETCH(int, expected);
        connect(m_processor, &ScriptProcessor::showListSelectionDialog, this, [choose](ListSelectionObject* selection) {
            QCOMPARE(selection->title(), QStringLiteral("Pick"));
            QCOMPARE(selection->rows()->getLabels(), (QStringList{"A", "B", "C"}));
            // The third script argument, 2, arrives as the preselected index.
            QCOMPARE(selection->selectedIndex(), 2);
            QTimer::singleShot(0, selection, [selection, choose] {
                // The item is taken from the selection's own rows, so the processor can map it
                // back to index 1; a null item is the cancelled answer.
                emit selection->finishedSingle(choose < 0 ? nullptr : selection->rows()->itemAt(choose));
            });
        });
        QCOMPARE(run(QStringLiteral("showListSelectionDialog('Pick', ['A', 'B', 'C'], 2)")).toInt(), expected);
    }

    void textInputDialog_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("confirmed") << int(QuestionObject::R_Ok) << "hello" << "hello";
        QTest::newRow("confirmed empty") << int(QuestionObject::R_Ok) << "" << "";
        // On cancel the typed text is thrown away and the script gets an empty string, the same
        // value as a confirmed empty answer.
        QTest::newRow("cancelled") << int(QuestionObject::R_Cancel) << "typed anyway" << "";
    }

    void textInputDialog()
    {
        QFETCH(int, answer);
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        connect(m_processor, &ScriptProcessor::showTextInputDialog, this, [answer, typed](TextInputObject* input) {
            QCOMPARE(input->title(), QStringLiteral("Name"));
            QCOMPARE(input->message(), QStringLiteral("Your name:"));
            QCOMPARE(input->inputText(), QStringLiteral("pre-filled"));
            QTimer::singleShot(0, input, [input, answer, typed] { emit input->finished(QuestionObject::Result(answer), typed); });
        });
        QCOMPARE(run(QStringLiteral("showTextInputDialog('Name', 'Your name:', 'pre-filled')")).toString(), expected);
    }

    void progressDialogsShownAndHidden()
    {
        QList<QPointer<ProgressObject>> shown;
        QStringList events;
        // Each shown dialog's finished signal is connected as it appears, so events records shows
        // and finishes in the order they happen.
        connect(m_processor, &ScriptProcessor::showProgressDialog, this, [&](ProgressObject* progress) {
            shown.append(progress);
            events << QStringLiteral("show ") + progress->title();
            connect(progress, qOverload<>(&ProgressObject::finished), this,
                    [&events, title = progress->title()] { events << QStringLiteral("finish ") + title; });
        });
        const QVariant result = run(QStringLiteral(
            "var a = showProgressDialog('one', 'first');"
            "var b = showProgressDialog('two', 'second');"
            "var h = hideProgressDialog();"
            "var again = hideProgressDialog();"
            "[a, b, h, again]"));
        QCOMPARE(result.toList(), (QVariantList{true, true, true, true}));
        // The second showProgressDialog finishes the first before it shows its own, so at most one
        // progress dialog is open at a time; hideProgressDialog finishes the open one and still
        // returns true when none is open.
        QCOMPARE(events, (QStringList{"show one", "finish one", "show two", "finish two"}));
        // Both progress objects are destroyed after they finish, which the QPointers in shown
        // observe.
        QTRY_VERIFY(shown.at(0).isNull() && shown.at(1).isNull());
    }

    // No slot is connected to the dialog signals here, so each dialog returns its cancelled value
    // (false, -1, an empty string) and logs one line naming its title.
    void dialogsWithoutAWindowAnswerAsCancelled()
    {
        const QVariant result = run(QStringLiteral(
            "[showQuestionDialog('Q', 'm'), showListSelectionDialog('L', ['a'], 0), showTextInputDialog('T', 'm', 'x')]"));
        QCOMPARE(result.toList(), (QVariantList{false, -1, ""}));
        QCOMPARE(m_recorder->lastRunLog(), (QStringList{"There is no window to show the question 'Q'.",
                                                        "There is no window to show the selection 'L'.",
                                                        "There is no window to show the text input 'T'.", "Script finished."}));
    }

    void externalPrograms_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("log");

        // The log column lists the expected lines before "Script finished."; a first entry of
        // "<could not be started>" marks a line checked only by its prefix, because the error text
        // after it comes from the system.
        QTest::newRow("echo, waiting") << "startExternalProcess('echo', ['hello', 'world'], true, 10000)" << true
                                       << "hello world\n" << QStringList{"hello world\n"};
        QTest::newRow("arguments reach no shell")
            << "startExternalProcess('echo', ['$HOME;', '`id`', '|', 'a b'], true)" << true << "$HOME; `id` | a b\n"
            << QStringList{"$HOME; `id` | a b\n"};
        // The time-out leaves the shell time to write before it is stopped, also on a busy
        // machine under a sanitizer, where starting a program alone can take a second.
        QTest::newRow("killed at its time-out") << "startExternalProcess('sh', ['-c', 'echo partial; exec sleep 30'], true, 5000)"
                                                << false << "partial\n"
                                                << QStringList{"The program 'sh' did not end within 5000 ms and was stopped.",
                                                               "partial\n"};
        // A program that cannot start returns not ok with an empty message; when waited for it
        // logs an error and an empty output line, while the detached call logs nothing.
        QTest::newRow("missing program, waiting") << "startExternalProcess('/nonexistent/kx-program', [], true)" << false << ""
                                                  << QStringList{"<could not be started>", ""};
        QTest::newRow("missing program, detached") << "startExternalProcess('/nonexistent/kx-program')" << false << ""
                                                   << QStringList{};
        QTest::newRow("detached") << "startExternalProcess('true', [])" << true << "" << QStringList{};
        // cat would read its input forever if it stayed open; it gets end of input at once, so the
        // waited call returns ok with empty output and logs one empty line.
        QTest::newRow("input is closed") << "startExternalProcess('cat', [], true, 10000)" << true << "" << QStringList{""};
    }

    void externalPrograms()
    {
        QFETCH(QString, call);
        QFETCH(bool, ok);
        QFETCH(QString, message);
        QFETCH(QStringList, log);
        QElapsedTimer clock;
        clock.start();
        const QVariant result = run(QStringLiteral("var r = %1; [r.ok, r.message]").arg(call));
        QCOMPARE(result.toList(), (QVariantList{ok, message}));
        // 20000 ms bounds every row and lies well under sleep 30, so the timed-out row shows the
        // program was stopped, not waited for.
        QVERIFY(clock.elapsed() < 20000);
        QStringList lines = m_recorder->lastRunLog();
        QCOMPARE(lines.takeLast(), QStringLiteral("Script finished."));
        if (!log.isEmpty() && log.first() == QLatin1String("<could not be started>")) {
            QCOMPARE(lines.size(), 2);
            QVERIFY2(lines.first().startsWith(QStringLiteral("The program '/nonexistent/kx-program' could not be started: ")),
                     qPrintable(lines.first()));
            lines.removeFirst();
            log.removeFirst();
        }
        QCOMPARE(lines, log);
    }

    void httpRequests_data()
    {
        QTest::addColumn<int>("status"); // 0: body is the whole reply, sent as it is
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("generatedSize");
        QTest::addColumn<int>("chunkIntervalMs");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("message");

        // The body ends at the first zero byte, so "world" never reaches the script; the UTF-8
        // bytes before it arrive as the character written in the expected message.
        QTest::newRow("body up to a zero byte") << 200 << QByteArray("h\xc3\xa9llo\0world", 12) << qint64(-1) << 0 << true
                                                << QStringLiteral("h\u00e9llo");
        QTest::newRow("not found") << 404 << QByteArray("missing") << qint64(-1) << 0 << false
                                   << "The camera refused the request (HTTP status 404).";
        // The status is the answer, however long the page after it.
        QTest::newRow("not found, a page past the limit") << 404 << QByteArray(5000, 'e') << qint64(-1) << 0 << false
                                                          << "The camera refused the request (HTTP status 404).";
        // One verdict per reply, as a download into a file gets it.
        const QByteArray hello = "Content-Length: 5\r\n\r\nhello";
        // With status 0 the route sends the bytes as the whole reply; an empty 204 counts as ok
        // and the message is an empty string.
        QTest::newRow("empty 204") << 0 << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << qint64(-1) << 0 << true
                                   << QString();
        // The 103 interim reply is passed over, and the 200 that follows gives the verdict and the
        // body.
        QTest::newRow("103 before the reply") << 0 << "HTTP/1.1 103 Early Hints\r\n\r\nHTTP/1.1 200 OK\r\n" + hello
                                              << qint64(-1) << 0 << true << "hello";
        QTest::newRow("compressed") << 0 << "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n" + hello << qint64(-1) << 0
                                    << false << "The camera sent the file encoded (gzip) instead of as it is stored.";
        // The camera's words in an error are one bounded line of plain text; a body the script
        // asked for is its data, whatever it holds.
        QTest::newRow("coding with a C1 control")
            << 0 << "HTTP/1.1 200 OK\r\nContent-Encoding: gz\x9b" "2Jip\r\n" + hello << qint64(-1) << 0 << false
            << "The camera sent the file encoded (gz?2jip) instead of as it is stored.";
        // As in the coding row above, where the header value also comes back lowercased, a control
        // byte in a header is shown as '?' in the error message.
        QTest::newRow("length with a C1 control")
            << 0 << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\x85\r\n\r\nhello") << qint64(-1) << 0 << false
            << "The camera sent a damaged reply: its length is given as 5?.";
        // Header text quoted in an error is cut at 200 characters and followed by "...": 300 nines
        // plus "x" come out as 200 nines and "...." with the sentence's full stop.
        QTest::newRow("a long length") << 0 << "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray(300, '9') + "x\r\n\r\n"
                                       << qint64(-1) << 0 << false
                                       << "The camera sent a damaged reply: its length is given as " + QString(200, '9')
                                              + "....";
        // Escape, bell, U+0085 and U+202E in the body reach the script unchanged; only header text
        // quoted in an error is filtered.
        QTest::newRow("controls in the body are data")
            << 200 << QByteArray("a\x1b]0;t\x07" "b\xc2\x85\xe2\x80\xae" "c") << qint64(-1) << 0 << true
            << QString("a\x1b]0;t\x07" "b") + QChar(0x85) + QChar(0x202E) + "c";
        QTest::newRow("401 asking for Negotiate")
            << 0 << QByteArray("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Negotiate\r\nContent-Length: 0\r\n\r\n")
            << qint64(-1) << 0 << false << "The camera asks for a login this program cannot answer (Negotiate).";
        QTest::newRow("401 naming no scheme")
            << 0 << QByteArray("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n") << qint64(-1) << 0 << false
            << "The camera asks for a login but names no scheme for it (HTTP status 401).";
        // 17 hex digits do not fit in 64 bits; taken modulo 2^64 the size would be 5 and "hello"
        // would pass, so the reply must be rejected as damaged.
        QTest::newRow("chunk size past 64 bits")
            << 0 << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000005\r\nhello\r\n0\r\n\r\n")
            << qint64(-1) << 0 << false << "The camera sent a damaged reply.";
        // 64 bytes sent 8 at a time every 250 ms take about two seconds, past the 400 ms limit set
        // below for rows with an interval.
        QTest::newRow("reply trickles past the time-out")
            << 200 << QByteArray() << qint64(64) << 250 << false << "The HTTP request did not end within 400 ms.";
        // 200000 generated bytes go past the 1000-byte limit given as the second argument of
        // setHttpLimits.
        QTest::newRow("reply larger than the limit")
            << 200 << QByteArray() << qint64(200000) << 0 << false << "The reply is larger than 1000 bytes.";
    }

    void httpRequests()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(qint64, generatedSize);
        QFETCH(int, chunkIntervalMs);
        QFETCH(bool, ok);
        QFETCH(QString, message);

        FakeHttpServer server;
        QVERIFY(server.start());
        FakeHttpServer::Route route;
        route.status = status;
        route.body = body;
        // A status of 0 turns on raw mode, in which rawReply is sent as it is; the body column
        // feeds both fields, so each row needs only one.
        route.raw = status == 0;
        route.rawReply = body;
        route.generatedSize = generatedSize;
        route.chunkIntervalMs = chunkIntervalMs;
        route.chunkBytes = 8;
        server.setRoute("/page", route);
        // Only the trickling reply is to meet the time-out; the others get one no busy machine
        // reaches, so that a slow transfer is not taken for their verdict.
        m_processor->setHttpLimits(chunkIntervalMs > 0 ? 400 : 120000, 1000);

        const QVariantList result =
            run(QStringLiteral("var r = sendHttpGetRequest('%1'); [r.ok, r.message]").arg(server.url("/page"))).toList();
        QCOMPARE(result.size(), 2);
        QCOMPARE(result.at(0).toBool(), ok);
        const QString text = result.at(1).toString();
        QCOMPARE(text, message);
        // Failures are logged, the body is not.
        const QStringList expectedLog = ok ? QStringList{"Script finished."} : QStringList{text, "Script finished."};
        QCOMPARE(m_recorder->lastRunLog(), expectedLog);
    }

    void httpErrorsDoNotRepeatAPassword_data()
    {
        QTest::addColumn<QString>("login"); // as the address writes it
        QTest::addColumn<QString>("password");
        QTest::newRow("a password of its own") << "user:s3cr%40t" << "s3cr";
        // Letters that the program's own words hold: only the address's login is masked.
        QTest::newRow("a short password") << "user:re" << "user:re";
    }

    void httpErrorsDoNotRepeatAPassword()
    {
        QFETCH(QString, login);
        QFETCH(QString, password);
        FakeHttpServer server;
        QVERIFY(server.start());
        FakeHttpServer::Route missing;
        missing.status = 404;
        server.setRoute("/private", missing);
        QString url = server.url("/private");
        url.replace(QStringLiteral("http://"), QStringLiteral("http://") + login + QLatin1Char('@'));
        const QVariantList result = run(QStringLiteral("var r = sendHttpGetRequest('%1'); [r.ok, r.message]").arg(url)).toList();
        QCOMPARE(result.value(0).toBool(), false);
        const QString message = result.value(1).toString();
        QCOMPARE(message, QStringLiteral("The camera refused the request (HTTP status 404)."));
        // "s3cr" is the part before %40, the encoded '@', and must not appear in the message; the
        // second row checks the whole "user:re" so that short letters inside the program's own
        // words are not a false match.
        QVERIFY2(!message.contains(password), qPrintable(message));
        // The recorder's log member is searched too, not only the message returned to the script.
        QVERIFY(!m_recorder->log.join(QLatin1Char('\n')).contains(password));
    }

    void wifiThroughNetsh()
    {
        FakeNetsh netsh;
        // FakeNetsh answers with each key's text: the profile listing, the interface state before
        // the connect and, under connect.interfaces, the state after it.
        netsh.set("profile.txt", kProfiles);
        netsh.set("interfaces.txt", kInterfacesHome);
        netsh.set("connect.txt", "Connection request was completed successfully.\r\n");
        netsh.set("connect.interfaces", kInterfacesCamera);
        ScriptProcessor::setWifiBackend({true, &createNetshManager});

        const QVariantList result = run(QStringLiteral(
            "var list = listWifiNetworks();"
            "var before = getConnectedWifiNetworkSSID();"
            "var c = connectToWifiNetwork({ssid: 'GP24500456', password: 'secret', security: 0});"
            "[list.join('|'), before, c.ok, c.message, getConnectedWifiNetworkSSID()]")).toList();
        // Both profiles are listed in order, and a successful connect returns the SSID as its
        // message and logs the same SSID as one line.
        QCOMPARE(result, (QVariantList{"GP24500456|YDXJ_1234567", "HomeNet", true, "GP24500456", "GP24500456"}));
        QCOMPARE(m_recorder->lastRunLog(), (QStringList{"GP24500456", "Script finished."}));
    }

    void wifiFailuresAreReported()
    {
        FakeNetsh netsh;
        netsh.set("profile.hang", ""); // no answer within the manager's bound
        netsh.set("interfaces.txt", kInterfacesHome);
        netsh.set("connect.txt", "There is no profile \"Elsewhere\" assigned to the specified interface.\r\n");
        // Exit code 1 together with the refusal text makes the connect fail; the script still gets
        // the SSID as the message, as on success.
        netsh.set("connect.exit", "1");
        ScriptProcessor::setWifiBackend({true, &createNetshManagerListingHangs});

        const QVariantList result = run(QStringLiteral(
            "var list = listWifiNetworks();"
            "var c = connectToWifiNetwork({ssid: 'Elsewhere'});"
            "[list.length, c.ok, c.message]")).toList();
        QCOMPARE(result, (QVariantList{0, false, "Elsewhere"}));
        const QStringList log = m_recorder->lastRunLog();
        // The manager's own message goes to the log as "title: message".
        QVERIFY2(log.size() >= 2 && log.first().endsWith(QStringLiteral(": Error querying the list of available Wifi networks.")),
                 qPrintable(log.join(" / ")));
        QCOMPARE(log.mid(log.size() - 2), (QStringList{"Elsewhere", "Script finished."}));
    }

    void wifiManagerWithoutAnAnswer()
    {
        ScriptProcessor::setWifiBackend({true, &createSilentManager});
        // 300 ms for each Wifi call, which the messages give as 0.3 seconds.
        m_processor->setWifiTimeout(300);
        const QString late = QStringLiteral("The Wifi manager did not answer within 0.3 seconds.");
        // A callback the manager drops is answered at once.
        const QString dropped = QStringLiteral("The Wifi manager ended without an answer.");
        const QVariantList result = run(QStringLiteral(
            "var a = listWifiNetworks(); var b = getConnectedWifiNetworkSSID(); var c = connectToWifiNetwork({ssid: 'x'});"
            "[a.ok, a.message, b.ok, b.message, c.ok, c.message]")).toList();
        // The list and connect calls wait out the 300 ms, while the SSID query fails at once
        // because its callback was destroyed without being called.
        QCOMPARE(result, (QVariantList{false, late, false, dropped, false, late}));
        QCOMPARE(m_recorder->lastRunLog(), (QStringList{late, dropped, late, "Script finished."}));
        // Each manager went with its call.
        QTRY_VERIFY(m_processor->findChildren<WifiManager*>().isEmpty());
    }

    void wifiNotSupported()
    {
        // With no factory every Wifi call, including connectToWifiNetwork with no argument, fails
        // with the same message, and nothing is logged except the closing line.
        ScriptProcessor::setWifiBackend({false, nullptr});
        const QString unsupported = QStringLiteral("Wifi functions are not supported on this platform.");
        const QVariantList result = run(QStringLiteral(
            "var a = listWifiNetworks(); var b = getConnectedWifiNetworkSSID();"
            "var c = connectToWifiNetwork({ssid: 'x'}); var d = connectToWifiNetwork();"
            "[a.ok, a.message, b.ok, b.message, c.ok, c.message, d.ok, d.message]")).toList();
        QCOMPARE(result, (QVariantList{false, unsupported, false, unsupported, false, unsupported, false, unsupported}));
        QCOMPARE(m_recorder->lastRunLog(), QStringList{"Script finished."});
    }
};

// The Q_OBJECT test class is declared in this .cpp file, so its moc output is included after it.
KX_TEST_MAIN(TestScriptGeneralFunctions)
#include "test_scriptgeneralfunctions.moc"
