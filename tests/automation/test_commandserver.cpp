// The HTTP command server driven by real HTTP clients on 127.0.0.1: scripts from the query and
// from multipart bodies, waiting and not, the snapshot of a live preview, refusals of foreign
// requests, the order of answers, clients that leave, and a load of 2,000 requests.

#include "kxtest.h"
#include "rawhttpclient.h"
#include "scriptthreadgate.h"

#include "automation/commandform.h"
#include "automation/httpscriptcommandserver.h"
#include "cameras/abstractcamera.h"
#include "cameras/cameralistmodel.h"
#include "cameras/virtual/virtualcamera.h"
#include "common/helpers.h"
#include "scripting/scriptprocessor.h"

#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTimer>

#include <memory>

#include <sys/socket.h>

using qhttp::server::QHttpLimits;

namespace {

// The answer texts the server writes into the "result" array; every comparison below is exact,
// punctuation included.
const QString kRunning = QStringLiteral("Running script...");
const QString kFinished = QStringLiteral("Script finished.");
const QString kMissing = QStringLiteral("Error. The 'script' field containing script code is missing.");
const QString kNotWaiting = QStringLiteral("Running script without waiting for the result...");

// Reads the "result" array of the JSON object; bytes that are not JSON or an answer without that
// key give an empty list, and a non-string item becomes an empty string.
QStringList resultLines(const QByteArray& json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    QStringList lines;
    for (const QJsonValue& value : document.object().value(QStringLiteral("result")).toArray())
        lines.append(value.toString());
    return lines;
}

// Both key and value are percent-encoded, so "&", "=" and spaces in a script cannot split the
// query: query("script", "a b") gives "script=a%20b".
QByteArray query(const QString& key, const QString& value)
{
    return QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
}

// A reply read through QNetworkAccessManager.
struct NamReply
{
    // The status stays 0 when the reply never finished or carried no HTTP status.
    int status = 0;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // Header names are compared without letter case, and the first matching pair wins.
    QByteArray header(const QByteArray& name) const
    {
        for (const auto& pair : headers) {
            if (pair.first.toLower() == name.toLower())
                return pair.second;
        }
        return QByteArray();
    }
};

NamReply finish(QNetworkReply* reply)
{
    NamReply result;
    // The wait's outcome is not checked: a reply still open after 30 seconds gives status 0 and no
    // body, which the test's own comparisons then catch.
    waitInEventLoop([reply] { return reply->isFinished(); }, 30000);
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.headers = reply->rawHeaderPairs();
    // The reply belongs to the network manager; deleteLater removes it on a later event loop turn,
    // after its data was copied out.
    reply->deleteLater();
    return result;
}

// A camera a script can wait for: it connects when the test says so.
VirtualCamera* addCamera(const QString& name)
{
    // The camera joins the shared camera list unconnected; cleanup removes and deletes every
    // camera on that list, so a test need not.
    auto* camera = new VirtualCamera(name, CameraModel::VirtualCamera);
    CameraListModel::instance()->addCamera(camera);
    return camera;
}


QString unescapedHtml(QString text)
{
    // "&amp;" is replaced last, so "&amp;lt;" becomes "&lt;" and not "<": each escape is decoded
    // once.
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\"")).replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    return text.replace(QStringLiteral("&gt;"), QStringLiteral(">")).replace(QStringLiteral("&amp;"), QStringLiteral("&"));
}

// A documentation file of the source tree, as a reader sees it: without tags, white space
// collapsed.
QString documentedText(const QString& file)
{
    // KX_TEST_WEB_BASE is a URL turned into a local path; a file that cannot be opened gives an
    // empty text, which then contains no documented sentence.
    QFile page(QUrl(QStringLiteral(KX_TEST_WEB_BASE)).toLocalFile() + "/" + file);
    if (!page.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(page.readAll());
    // Tags are removed before escapes are decoded, so an escaped "&lt;b&gt;" in the text stays as
    // literal words instead of being taken for a tag.
    text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    return unescapedHtml(text).simplified();
}

// The first documented curl command with options (a form POST), split into its shell words
// (single quotes only, as the examples use) without "curl" itself.
QStringList documentedCurlPost(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    // Each opening pre tag becomes a line break, so a command right after it starts its own line
    // and can match "curl -".
    text.replace(QRegularExpression(QStringLiteral("<pre[^>]*>")), QStringLiteral("\n"));
    text = unescapedHtml(text);
    // Only the first line that starts with "curl -" is used; a bare "curl URL" example without
    // options is passed over.
    for (const QString& rawLine : text.split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        if (!line.startsWith(QLatin1String("curl -")))
            continue;
        QStringList words;
        QString word;
        bool quoted = false;
        bool inWord = false;
        for (const QChar c : line) {
            if (c == QLatin1Char('\'')) {
                quoted = !quoted;
                inWord = true;
            } else if (c.isSpace() && !quoted) {
                if (inWord)
                    words << word;
                word.clear();
                inWord = false;
            } else {
                word += c;
                inWord = true;
            }
        }
        if (inWord)
            words << word;
        // mid(1) drops the word "curl" itself.
        return words.mid(1);
    }
    return {};
}

} // namespace

class TestCommandServer : public QObject
{
    Q_OBJECT
private slots:
    // Every test gets its own server on port 0, so the system picks a free port; the start line it
    // logs is kept in log for startStopStates.
    void init();
    void cleanup();

    void scriptInQuery_data();
    void scriptInQuery();
    void queryValuesArePercentDecodedOnly();
    void multipartForms_data();
    void multipartForms();
    void multipartParser_data();
    void multipartParser();
    void multipartParserSurvivesDamage();
    void missingScript_data();
    void missingScript();
    void syntaxErrorAnsweredAtOnce_data();
    void syntaxErrorAnsweredAtOnce();
    void dialogsFailAtOnce();
    void replyFormat();
    void snapshotOfLivePreview();
    void snapshotTexts_data();
    void snapshotTexts();
    void busyPort();
    void startStopStates();
    void foreignRequestsRefused_data();
    void foreignRequestsRefused();
    void answersInTheOrderScriptsEnd();
    void clientLeavesWhileItsScriptRuns_data();
    void clientLeavesWhileItsScriptRuns();
    void answerKeepsBoundedText();
    void curlAsInTheReadme_data();
    void curlAsInTheReadme();
    void halfClosedClientGetsItsAnswer();
    void stoppingCancelsEveryScript_data();
    void stoppingCancelsEveryScript();
    void keepAlivePipelinedAndSplit();
    void malformedAndOversized();
    void runningScriptsLimited();
    void stoppedScriptsKeepTheirSlots();
    void serverGoesWithoutWaitingForItsScripts();
    void answerLeavesOutEverythingAfterALongLine();
    void refusalsAreLimitedInTheLog();
    void scriptsWithoutWaitingEnd();
    void load();

private:
    QByteArray getRaw(const QByteArray& target, const QByteArray& extraHeaders = QByteArray());
    NamReply get(const QByteArray& queryText);
    QUrl url(const QByteArray& queryText) const
    {
        return QUrl::fromEncoded("http://127.0.0.1:" + QByteArray::number(server->serverPort()) + "/?" + queryText);
    }

    // log collects every text the server emits through newScriptOutput, the refusal lines
    // included.
    std::unique_ptr<HttpScriptCommandServer> server;
    std::unique_ptr<QNetworkAccessManager> nam;
    QStringList log;
};

void TestCommandServer::init()
{
    server = std::make_unique<HttpScriptCommandServer>();
    nam = std::make_unique<QNetworkAccessManager>();
    log.clear();
    connect(server.get(), &HttpScriptCommandServer::newScriptOutput, this, [this](const QString& text) { log.append(text); });
    server->startServer(0);
    QCOMPARE(server->serverState(), HttpScriptCommandServer::ServerState_Running);
}

void TestCommandServer::cleanup()
{
    // The server goes first so no script is still using a camera; each camera is removed from the
    // list before deletion so the list never holds a deleted pointer.
    server.reset();
    nam.reset();
    for (AbstractCamera* camera : CameraListModel::instance()->getCameras()) {
        CameraListModel::instance()->removeCamera(camera);
        delete camera;
    }
}

// Failures come back as marker texts instead of test failures, so a caller that parses the result
// gets an empty list and its comparison fails.
QByteArray TestCommandServer::getRaw(const QByteArray& target, const QByteArray& extraHeaders)
{
    RawHttpClient client;
    if (!client.connectTo(server->serverPort()))
        return "<no connection>";
    client.send(RawHttpClient::get(target, extraHeaders));
    if (!client.waitForReplies(1, 30000))
        return "<no reply>";
    return client.replies.first().body;
}

// The request goes through the network manager, so status and headers are as Qt reads them; raw
// header order is checked with RawHttpClient instead.
NamReply TestCommandServer::get(const QByteArray& queryText)
{
    // Qt sends a browser's User-Agent unless told otherwise, as the README says.
    QNetworkRequest request(url(queryText));
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("kadrix-test"));
    return finish(nam->get(request));
}

void TestCommandServer::scriptInQuery_data()
{
    // Rows show that the key's letter case does not matter, that only the exact text "true" or no
    // wait field at all makes the request wait, and that the later of two script keys is run.
    QTest::addColumn<QByteArray>("queryText");
    QTest::addColumn<QStringList>("expected");
    const QString script = QStringLiteral("logMessage('from the query')");
    const QStringList waited{kRunning, QStringLiteral("from the query"), kFinished};
    QTest::newRow("no wait") << query("script", script) << waited;
    QTest::newRow("key in capitals") << query("SCRIPT", script) << waited;
    QTest::newRow("key mixed") << query("sCrIpT", script) + '&' + query("Wait", "true") << waited;
    QTest::newRow("wait true") << query("script", script) + '&' + query("wait", "true") << waited;
    QTest::newRow("wait TRUE") << query("script", script) + '&' + query("wait", "TRUE") << QStringList{kNotWaiting};
    QTest::newRow("wait false") << query("script", script) + '&' + query("wait", "false") << QStringList{kNotWaiting};
    QTest::newRow("wait empty") << query("script", script) + "&wait=" << QStringList{kNotWaiting};
    QTest::newRow("later key wins") << query("script", "logMessage('a')") + '&' + query("Script", "logMessage('b')")
                                    << QStringList{kRunning, QStringLiteral("b"), kFinished};
    QTest::newRow("uncaught exception") << query("script", "logMessage('a');\nlogMesage('b');")
                                        << QStringList{kRunning, QStringLiteral("a"),
                                                       QStringLiteral("Uncaught exception in line 2: ReferenceError: "
                                                                      "Can't find variable: logMesage"),
                                                       kFinished};
}

void TestCommandServer::scriptInQuery()
{
    QFETCH(QByteArray, queryText);
    QFETCH(QStringList, expected);
    const NamReply reply = get(queryText);
    // Even a script that throws is answered with status 200; the outcome is only in the result
    // lines.
    QCOMPARE(reply.status, 200);
    QCOMPARE(resultLines(reply.body), expected);
}

void TestCommandServer::queryValuesArePercentDecodedOnly()
{
    // A plus sign stays a plus sign; escapes are decoded, also of the separators.
    const NamReply reply = get("script=logMessage('1+1%3D2%20%26%20%C3%A9')");
    // The escapes decode as UTF-8: %3D is "=", %26 is "&", %20 a space and %C3%A9 the two bytes of
    // é, so the logged text is "1+1=2 & é".
    QCOMPARE(resultLines(reply.body), (QStringList{kRunning, QStringLiteral("1+1=2 & \u00e9"), kFinished}));
}

void TestCommandServer::multipartForms_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("expected");
    const QStringList ran{kRunning, QStringLiteral("multi"), kFinished};
    // One script part without a closing delimiter, so each row can add the close or further parts.
    const QByteArray part = "--XyZ\r\nContent-Disposition: form-data; name=\"script\"\r\n\r\nlogMessage('multi')\r\n";
    QTest::newRow("plain") << QByteArray("multipart/form-data; boundary=XyZ") << part + "--XyZ--\r\n" << ran;
    QTest::newRow("quoted boundary") << QByteArray("multipart/form-data; boundary=\"XyZ\"") << part + "--XyZ--\r\n" << ran;
    // Safe form: other parameters, any letter case and any order of them do not lose the form.
    QTest::newRow("charset first") << QByteArray("Multipart/Form-Data; charset=utf-8; BOUNDARY=XyZ")
                                   << part + "--XyZ--\r\n" << ran;
    // A file name and a part Content-Type do not keep the part from being read as the script
    // field.
    QTest::newRow("file part") << QByteArray("multipart/form-data; boundary=XyZ")
                               << QByteArray("--XyZ\r\nContent-Disposition: form-data; name=\"script\"; "
                                             "filename=\"run.js\"\r\nContent-Type: application/javascript\r\n\r\n"
                                             "logMessage('multi')\r\n--XyZ--\r\n")
                               << ran;
    // The closing delimiter "--XyZ--" has no line break after it here; the form is still read to
    // its end.
    QTest::newRow("wait not true") << QByteArray("multipart/form-data; boundary=XyZ")
                                   << part + "--XyZ\r\nContent-Disposition: form-data; name=\"wait\"\r\n\r\nno\r\n--XyZ--"
                                   << QStringList{kNotWaiting};
    QTest::newRow("wait true") << QByteArray("multipart/form-data; boundary=XyZ")
                               << part + "--XyZ\r\nContent-Disposition: form-data; name=\"wait\"\r\n\r\ntrue\r\n--XyZ--"
                               << ran;
    // Form field names are exact.
    QTest::newRow("name in capitals") << QByteArray("multipart/form-data; boundary=XyZ")
                                      << QByteArray("--XyZ\r\nContent-Disposition: form-data; name=\"Script\"\r\n\r\n"
                                                    "logMessage('multi')\r\n--XyZ--\r\n")
                                      << QStringList{kMissing};
    // After a zero byte nothing is read: the "wait" part is not seen, so the request waits.
    QTest::newRow("zero byte") << QByteArray("multipart/form-data; boundary=XyZ")
                               << part + "--XyZ\r\nContent-Disposition: form-data; name=\"other\"\r\n\r\nx\r\n--XyZ"
                                         + QByteArray(1, '\0')
                                         + "\r\nContent-Disposition: form-data; name=\"wait\"\r\n\r\nno\r\n--XyZ--"
                               << ran;
    // The script value keeps its own line breaks and boundary-like text.
    QTest::newRow("multi-line value")
        << QByteArray("multipart/form-data; boundary=XyZ")
        << QByteArray("--XyZ\r\nContent-Disposition: form-data; name=\"script\"\r\n\r\nvar a = '--Xy';\r\n"
                      "logMessage(a + 'Z');\r\n--XyZ--\r\n")
        << QStringList{kRunning, QStringLiteral("--XyZ"), kFinished};
}

// The raw client sends the body exactly as written, so a row's bytes reach the server unchanged.
void TestCommandServer::multipartForms()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, expected);
    RawHttpClient client;
    QVERIFY(client.connectTo(server->serverPort()));
    client.send(RawHttpClient::post("/upload", contentType, body));
    QVERIFY(client.waitForReplies(1, 30000));
    QCOMPARE(resultLines(client.replies.first().body), expected);
}

// These rows call the form parser directly, without a server; each expected field is written as
// name=value in the order of the parts.
void TestCommandServer::multipartParser_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("fields"); // name=value, in order
    const QByteArray type = "multipart/form-data; boundary=b";
    QTest::newRow("two fields") << type
                                << QByteArray("--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
                                              "--b\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n2\r\n--b--\r\n")
                                << QStringList{"a=1", "b=2"};
    // Text before the first delimiter and after the closing one is skipped.
    QTest::newRow("preamble and epilogue")
        << type << QByteArray("ignored\r\n--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--b--\r\nignored")
        << QStringList{"a=1"};
    // Bare line feeds work like CRLF; the value keeps its inner line feed and loses only the one
    // before the delimiter.
    QTest::newRow("bare line feeds") << type
                                     << QByteArray("--b\nContent-Disposition: form-data; name=\"a\"\n\nx\ny\n--b--\n")
                                     << QStringList{"a=x\ny"};
    // A quoted boundary may hold ";", "=" and a space; its parts are then split on the whole
    // quoted text.
    QTest::newRow("boundary with specials")
        << QByteArray("multipart/form-data; boundary=\"a;b=c d\"")
        << QByteArray("--a;b=c d\r\nContent-Disposition: form-data; name=\"s\"\r\n\r\nv\r\n--a;b=c d--")
        << QStringList{"s=v"};
    // A backslash inside a quoted name escapes the quote, so the name is x"y.
    QTest::newRow("escaped quote in name")
        << type << QByteArray("--b\r\nContent-Disposition: form-data; name=\"x\\\"y\"\r\n\r\nv\r\n--b--")
        << QStringList{"x\"y=v"};
    // The header name is matched without letter case, the name may stand unquoted, and the order
    // of parameters does not matter.
    QTest::newRow("unquoted name, other order")
        << type << QByteArray("--b\r\ncontent-disposition: form-data; filename=\"f.txt\"; name=script\r\n\r\nv\r\n--b--")
        << QStringList{"script=v"};
    QTest::newRow("empty value") << type << QByteArray("--b\r\nContent-Disposition: form-data; name=\"e\"\r\n\r\n\r\n--b--")
                                 << QStringList{"e="};
    // A part without a name gives no field.
    QTest::newRow("no name") << type << QByteArray("--b\r\nContent-Disposition: form-data\r\n\r\nv\r\n--b--")
                             << QStringList{};
    // Only form-data parts count; an attachment part is skipped, name or not.
    QTest::newRow("not form-data") << type
                                   << QByteArray("--b\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nv\r\n--b--")
                                   << QStringList{};
    // A last part with no delimiter after it is dropped, and the complete part before it is kept.
    QTest::newRow("cut off") << type
                             << QByteArray("--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
                                           "--b\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n2")
                             << QStringList{"a=1"};
    // A delimiter only counts at the start of a line; "x--b y" stays inside the value.
    QTest::newRow("boundary inside a line") << type
                                            << QByteArray("--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n"
                                                          "x--b y\r\n--b--")
                                            << QStringList{"a=x--b y"};
    // Without a boundary parameter no part can be found, so no field comes back.
    QTest::newRow("no boundary") << QByteArray("multipart/form-data")
                                 << QByteArray("--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--b--")
                                 << QStringList{};
}

void TestCommandServer::multipartParser()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, fields);
    QStringList actual;
    for (const CommandForm::Field& field : CommandForm::multipartFields(contentType, body))
        actual.append(field.first + '=' + field.second);
    QCOMPARE(actual, fields);
}

// Twenty thousand rounds each edit copies of a valid form; any crash or out-of-range read would
// stop the whole test program or show in sanitizer builds.
void TestCommandServer::multipartParserSurvivesDamage()
{
    // Damaged forms (fixed seed) give some fields or none, never a crash or a stray read.
    const QByteArray type = "multipart/form-data; boundary=\"XyZ\"; charset=utf-8";
    const QByteArray valid = "pre\r\n--XyZ\r\nContent-Disposition: form-data; name=\"script\"; filename=\"a\\\"b\"\r\n"
                             "Content-Type: text/plain\r\n\r\nlogMessage(1)\r\n--XyZ\r\nContent-Disposition: form-data; "
                             "name=wait\r\n\r\nno\r\n--XyZ--\r\n";
    QRandomGenerator random(77);
    int withFields = 0;
    for (int round = 0; round < 20000; ++round) {
        QByteArray bytes = valid;
        QByteArray header = type;
        // About one round in five edits the Content-Type instead of the body.
        QByteArray& target = random.bounded(5) == 0 ? header : bytes;
        const int edits = 1 + int(random.bounded(4));
        // Editing stops once the array is empty, because every edit draws a position below its
        // size.
        for (int e = 0; e < edits && !target.isEmpty(); ++e) {
            const int at = int(random.bounded(target.size()));
            switch (random.bounded(4)) {
            // Index 0 to 8 of the literal covers its nine written characters, the explicit zero
            // byte among them, but never its terminator.
            case 0: target[at] = "\r\n\"-;=\\X\0"[random.bounded(9)]; break;
            // QByteArray::remove clips at the end, so a removal near the end takes what is left.
            case 1: target.remove(at, 1 + int(random.bounded(6))); break;
            // A run of 1 to 12 bytes copied from a random place of the same array is inserted; mid
            // clips at the end.
            case 2: target.insert(at, target.mid(int(random.bounded(target.size())), 1 + int(random.bounded(12)))); break;
            default: target.truncate(at); break;
            }
        }
        if (!CommandForm::multipartFields(header, bytes).isEmpty())
            ++withFields;
    }
    // At least one round must still give fields; a parser that always returned nothing would
    // otherwise pass.
    QVERIFY(withFields > 0);
}

// Rows show that a key that only looks like "script" is not enough, that a URL-encoded body is not
// read, and that a boundary under a non-multipart type is ignored.
void TestCommandServer::missingScript_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("nothing") << RawHttpClient::get("/");
    QTest::newRow("other keys") << RawHttpClient::get("/path?scripts=x&wait=true");
    QTest::newRow("url-encoded body")
        << RawHttpClient::post("/", "application/x-www-form-urlencoded", "script=logMessage(1)");
    QTest::newRow("not multipart") << RawHttpClient::post("/", "text/plain; boundary=XyZ",
                                                          "--XyZ\r\nContent-Disposition: form-data; name=\"script\"\r\n\r\n"
                                                          "logMessage(1)\r\n--XyZ--\r\n");
}

void TestCommandServer::missingScript()
{
    QFETCH(QByteArray, request);
    RawHttpClient client;
    QVERIFY(client.connectTo(server->serverPort()));
    client.send(request);
    QVERIFY(client.waitForReplies(1));
    // A missing script is still answered with status 200 and the one explaining line.
    QCOMPARE(client.replies.first().status, 200);
    QCOMPARE(resultLines(client.replies.first().body), QStringList{kMissing});
}

// Rows cover the same script waited for and not waited for; the syntax error answer is the same in
// both.
void TestCommandServer::syntaxErrorAnsweredAtOnce_data()
{
    QTest::addColumn<QByteArray>("waitPart");
    QTest::newRow("waiting") << QByteArray();
    QTest::newRow("not waiting") << QByteArray("&wait=no");
}

void TestCommandServer::syntaxErrorAnsweredAtOnce()
{
    QFETCH(QByteArray, waitPart);
    // The first line is valid, but only two lines come back, so the script is refused as a whole
    // before any of it runs.
    const NamReply reply = get(query("script", "logMessage('x');\nvar = 3;") + waitPart);
    const QStringList lines = resultLines(reply.body);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0), kRunning);
    QVERIFY2(lines.at(1).startsWith(QStringLiteral("Syntax error in line 2: ")), qPrintable(lines.at(1)));
    // QTRY_COMPARE polls while the event loop runs, so the script's slot only needs to be freed
    // shortly after the answer.
    QTRY_COMPARE(server->runningScriptCount(), 0);
}

void TestCommandServer::dialogsFailAtOnce()
{
    // Nobody sees a window of a server script: the dialog functions answer at once.
    const QString script = QStringLiteral(
        "var q = showQuestionDialog('Q', 'Sure?');\n"
        "logMessage('question ' + q);\n"
        "var s = showListSelectionDialog('L', ['a', 'b'], 1);\n"
        "logMessage('selection ' + s);\n"
        "var t = showTextInputDialog('T', 'Text?', 'x');\n"
        "logMessage('text [' + t + ']');\n"
        "showMessageDialog('M', 'Hello');\n"
        "showProgressDialog('P', 'Working');\n"
        "hideProgressDialog();\n");
    const NamReply reply = get(query("script", script));
    const QStringList lines = resultLines(reply.body);
    QVERIFY2(lines.contains(QStringLiteral("There is no window to show the question 'Q'.")), qPrintable(lines.join('|')));
    QVERIFY(lines.contains(QStringLiteral("question false")));
    QVERIFY(lines.contains(QStringLiteral("There is no window to show the selection 'L'.")));
    QVERIFY(lines.contains(QStringLiteral("selection -1")));
    QVERIFY(lines.contains(QStringLiteral("There is no window to show the text input 'T'.")));
    // The finished line last shows that no call waited for someone to answer a window.
    QCOMPARE(lines.last(), kFinished);
}

// The raw client sees header names as sent, so this checks the exact first two headers:
// "content-length" in lower case, then "Content-Type".
void TestCommandServer::replyFormat()
{
    RawHttpClient client;
    QVERIFY(client.connectTo(server->serverPort()));
    client.send(RawHttpClient::get("/?" + query("script", "logMessage('f')")));
    QVERIFY(client.waitForReplies(1));
    const HttpReply& reply = client.replies.first();
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.headerList.value(0).first, QByteArray("content-length"));
    QCOMPARE(reply.headerList.value(0).second.toInt(), reply.body.size());
    QCOMPARE(reply.headerList.value(1), qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    // Safe form: no web page may read the answers.
    QVERIFY(!reply.headers.contains("access-control-allow-origin"));
    // The body must equal Qt's indented JSON byte for byte, trailing line break included, so any
    // change of spacing in the answer fails here.
    QCOMPARE(reply.body, QJsonDocument(QJsonObject{{"result", QJsonArray{kRunning, "f", kFinished}}}).toJson(QJsonDocument::Indented));
}

void TestCommandServer::snapshotOfLivePreview()
{
    // The camera must be connected and showing live pictures before the server has a picture to
    // send.
    VirtualCamera* camera = addCamera(QStringLiteral("Virtual Camera"));
    camera->connectToCamera();
    QTRY_COMPARE_WITH_TIMEOUT(camera->connectionState(), AbstractCamera::CS_Connected, 10000);
    // The preview commands' callback results are not needed here, so an empty callback is given.
    const CommandCallback ignore = [](AppConstants::CommandResult, const QString&, const QByteArray&) {};
    QVERIFY(camera->startLivePreview(ignore, true));
    // Polls until the server's stored picture for the camera exists, at most 30 seconds.
    QVERIFY(waitInEventLoop([camera] { return !HttpScriptCommandServer::liveStreamPicture(camera).isNull(); }, 30000));

    // The query holds only the preview key and the camera name with its space encoded as %20.
    const NamReply reply = get("getLiveStreamPreview=Virtual%20Camera");
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.header("content-type"), QByteArray("image/jpeg"));
    QCOMPARE(reply.header("content-length").toInt(), reply.body.size());
    const QImage picture = QImage::fromData(reply.body, "JPG");
    QVERIFY(!picture.isNull());
    QCOMPARE(picture.size(), QSize(1024, 512));
    // The preview is stopped before cleanup deletes the camera.
    camera->stopLivePreview(ignore);
}

// Rows show the preview key matched in any letter case, camera names matched exactly, and a known
// camera without a picture answered differently from an unknown name.
void TestCommandServer::snapshotTexts_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    const QString noPicture = QStringLiteral("No live preview image is available for the selected camera.");
    // The name holds characters that would break a query or a page unless encoded; query() encodes
    // them, so the server sees the exact name.
    const QString odd = QStringLiteral("Cam & \"Co\" 50%+1/\u00e9?#<b>");
    QTest::newRow("no picture") << "getLiveStreamPreview" << "Still" << noPicture;
    QTest::newRow("key in capitals") << "GETLIVESTREAMPREVIEW" << "Still" << noPicture;
    QTest::newRow("odd name found") << "getlivestreampreview" << odd << noPicture;
    QTest::newRow("unknown") << "getLiveStreamPreview" << "Nobody"
                             << QStringLiteral("No connected camera with the name 'Nobody' found.");
    // An unknown name is repeated in the answer as it was sent, with every odd character in it.
    QTest::newRow("odd name unknown") << "getLiveStreamPreview" << odd + "?"
                                      << QStringLiteral("No connected camera with the name '%1' found.").arg(odd + "?");
    QTest::newRow("names are exact") << "getLiveStreamPreview" << "still"
                                     << QStringLiteral("No connected camera with the name 'still' found.");
}

void TestCommandServer::snapshotTexts()
{
    QFETCH(QString, key);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    addCamera(QStringLiteral("Still"));
    addCamera(QStringLiteral("Cam & \"Co\" 50%+1/\u00e9?#<b>"));
    // A script is sent too, yet the answer holds only the preview text: the preview key is
    // answered instead of running the script.
    const NamReply reply = get(query(key, name) + '&' + query("script", "logMessage(1)"));
    QCOMPARE(reply.status, 200);
    // The body is plain UTF-8 text here, not the JSON of script answers.
    QCOMPARE(QString::fromUtf8(reply.body), expected);
    QCOMPARE(reply.header("content-length").toInt(), reply.body.size());
    // Safe form: the text, which may repeat a name from the address, is never read as a page.
    QCOMPARE(reply.header("content-type"), QByteArray("text/plain; charset=utf-8"));
    QCOMPARE(reply.header("x-content-type-options"), QByteArray("nosniff"));
}

void TestCommandServer::busyPort()
{
    // Holding a loopback port with another listener makes the second server's start fail on that
    // port.
    QTcpServer blocker;
    QVERIFY(blocker.listen(QHostAddress::LocalHost, 0));
    HttpScriptCommandServer other;
    QStringList otherLog;
    connect(&other, &HttpScriptCommandServer::newScriptOutput, this, [&](const QString& text) { otherLog.append(text); });
    QSignalSpy states(&other, &HttpScriptCommandServer::serverStateChanged);
    other.startServer(blocker.serverPort());
    // Both state changes are counted right after startServer returns, so they come from within the
    // call: Error first, then Idle.
    QCOMPARE(states.size(), 2);
    QCOMPARE(states.at(0).at(0).value<HttpScriptCommandServer::ServerState>(), HttpScriptCommandServer::ServerState_Error);
    QCOMPARE(states.at(1).at(0).value<HttpScriptCommandServer::ServerState>(), HttpScriptCommandServer::ServerState_Idle);
    QCOMPARE(other.serverState(), HttpScriptCommandServer::ServerState_Idle);
    // The system's reason comes with the line: the user learns that the port is taken.
    QCOMPARE(otherLog, QStringList{QStringLiteral("\n\nFailed to start server on port %1. The bound address is already in use.")
                                       .arg(blocker.serverPort())});
}

void TestCommandServer::startStopStates()
{
    // Port 0 was asked for, so a real port must have been chosen and named in the single start
    // line.
    const quint16 port = server->serverPort();
    QVERIFY(port != 0);
    QCOMPARE(log, QStringList{QStringLiteral("\n\nServer is listening on port %1.").arg(port)});
    // 127.0.0.1 only, unless told otherwise.
    QCOMPARE(server->httpServer()->serverAddress(), QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(server->clientAddress(), QStringLiteral("127.0.0.1"));
    QSignalSpy states(server.get(), &HttpScriptCommandServer::serverStateChanged);
    // Stopping gives exactly one state change, to Idle.
    server->stopServer();
    QCOMPARE(server->serverState(), HttpScriptCommandServer::ServerState_Idle);
    QCOMPARE(states.size(), 1);
    server->set_listenOnAllInterfaces(true);
    server->startServer(0);
    QCOMPARE(server->httpServer()->serverAddress(), QHostAddress(QHostAddress::Any));
    const QString own = getLocalIPv4Address();
    QCOMPARE(server->clientAddress(), own.isEmpty() ? QStringLiteral("127.0.0.1") : own);
}

namespace {

// What browsers send for a page on https://evil.example that reaches this server (recent
// Chrome, Firefox and Safari; older Safari sends no Sec-Fetch headers, only the Referer).
const QByteArray kChrome = "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                           "Chrome/124.0.0.0 Safari/537.36\r\n"
                           "sec-ch-ua: \"Chromium\";v=\"124\", \"Google Chrome\";v=\"124\"\r\nsec-ch-ua-mobile: ?0\r\n"
                           "Accept-Encoding: gzip, deflate, br, zstd\r\nAccept-Language: en-US,en;q=0.9\r\n";
// Each block's lines end in CRLF, so blocks can be joined in any order in front of the request's
// blank line.
const QByteArray kFirefox = "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:125.0) Gecko/20100101 Firefox/125.0\r\n"
                            "Accept-Language: en-US,en;q=0.5\r\nAccept-Encoding: gzip, deflate, br\r\n";
const QByteArray kSafari = "User-Agent: Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like "
                           "Gecko) Version/17.4 Safari/605.1.15\r\nAccept-Language: en-GB,en;q=0.9\r\n"
                           "Accept-Encoding: gzip, deflate\r\n";
const QByteArray kSafari15 = "User-Agent: Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like "
                             "Gecko) Version/15.6 Safari/605.1.15\r\n";
// Fetch-metadata and Referer lines of a cross-site image load; the next blocks stand for a script
// tag, a followed link, a fetch call and a form post.
const QByteArray kImage = "Accept: image/avif,image/webp,image/apng,image/*,*/*;q=0.8\r\n"
                          "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: image\r\n"
                          "Referer: https://evil.example/\r\n";
const QByteArray kScriptTag = "Accept: */*\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\n"
                              "Sec-Fetch-Dest: script\r\nReferer: https://evil.example/\r\n";
const QByteArray kLink = "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
                         "Upgrade-Insecure-Requests: 1\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\n"
                         "Sec-Fetch-User: ?1\r\nSec-Fetch-Dest: document\r\nReferer: https://evil.example/\r\n";
const QByteArray kFetch = "Accept: */*\r\nOrigin: https://evil.example\r\nSec-Fetch-Site: cross-site\r\n"
                          "Sec-Fetch-Mode: cors\r\nSec-Fetch-Dest: empty\r\nReferer: https://evil.example/\r\n";
const QByteArray kFormHeaders = "Content-Type: application/x-www-form-urlencoded\r\nOrigin: https://evil.example\r\n"
                                "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\n"
                                "Referer: https://evil.example/\r\n";

// A GET of a script that logs "ran"; "%PORT%" in the headers is the server's port.
QByteArray scriptGet(const QByteArray& headers)
{
    // No Host line of its own: the headers given decide the host, or leave it out.
    return "GET /?" + query(QStringLiteral("script"), QStringLiteral("logMessage('ran')")) + " HTTP/1.1\r\n" + headers + "\r\n";
}

QByteArray formPost(const QByteArray& headers)
{
    // The script is both in the query and in a URL-encoded body; the body is not read for scripts,
    // so the query's script is the one that would run.
    const QByteArray body = "script=" + QUrl::toPercentEncoding(QStringLiteral("logMessage('ran')"));
    return "POST /?" + query(QStringLiteral("script"), QStringLiteral("logMessage('ran')")) + " HTTP/1.1\r\n" + headers
           + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

} // namespace

void TestCommandServer::foreignRequestsRefused_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    // The connection closes after the answer (a refusal before the body has arrived).
    QTest::addColumn<bool>("closes");
    // The refusal's text where more than one check would refuse the request.
    QTest::addColumn<QByteArray>("refusal");
    // "%PORT%" is replaced with the server's port just before sending.
    const QByteArray host = "Host: 127.0.0.1:%PORT%\r\n";
    // Any Origin header, even "null", gets 403.
    QTest::newRow("origin") << scriptGet("Host: 127.0.0.1\r\nOrigin: http://evil.example\r\n") << 403 << false << QByteArray();
    QTest::newRow("origin null") << scriptGet("Host: 127.0.0.1\r\nOrigin: null\r\n") << 403 << false << QByteArray();
    // Host rows cover foreign names, a foreign port, a name that only starts with "localhost", a
    // foreign number and a name that only ends with it.
    QTest::newRow("foreign host") << scriptGet("Host: evil.example\r\n") << 403 << false << QByteArray();
    QTest::newRow("foreign host with port") << scriptGet("Host: evil.example:2000\r\n") << 403 << false << QByteArray();
    QTest::newRow("foreign name of localhost") << scriptGet("Host: localhost.evil.example\r\n") << 403 << false << QByteArray();
    QTest::newRow("foreign numeric host") << scriptGet("Host: 203.0.113.5:2000\r\n") << 403 << false << QByteArray();
    QTest::newRow("look-alike host") << scriptGet("Host: evillocalhost:2000\r\n") << 403 << false << QByteArray();
    // The announced 10 body bytes are never sent: the server must refuse on the headers alone and
    // close the connection.
    QTest::newRow("refused before the body")
        << QByteArray("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\nContent-Length: 10\r\n\r\n")
        << 403 << true << QByteArray();

    // Every agent block is tried with every kind of cross-site request; each gives 403.
    QTest::newRow("chrome img") << scriptGet(host + kChrome + kImage) << 403 << false << QByteArray();
    QTest::newRow("chrome script") << scriptGet(host + kChrome + kScriptTag) << 403 << false << QByteArray();
    QTest::newRow("chrome link") << scriptGet(host + kChrome + kLink) << 403 << false << QByteArray();
    QTest::newRow("chrome form post") << formPost(host + kChrome + kFormHeaders) << 403 << false << QByteArray();
    QTest::newRow("chrome fetch") << scriptGet(host + kChrome + kFetch) << 403 << false << QByteArray();
    QTest::newRow("firefox img") << scriptGet(host + kFirefox + kImage) << 403 << false << QByteArray();
    QTest::newRow("firefox script") << scriptGet(host + kFirefox + kScriptTag) << 403 << false << QByteArray();
    QTest::newRow("firefox link") << scriptGet(host + kFirefox + kLink) << 403 << false << QByteArray();
    QTest::newRow("firefox form post") << formPost(host + kFirefox + kFormHeaders) << 403 << false << QByteArray();
    QTest::newRow("firefox fetch") << scriptGet(host + kFirefox + kFetch) << 403 << false << QByteArray();
    QTest::newRow("safari img") << scriptGet(host + kSafari + kImage) << 403 << false << QByteArray();
    QTest::newRow("safari script") << scriptGet(host + kSafari + kScriptTag) << 403 << false << QByteArray();
    QTest::newRow("safari link") << scriptGet(host + kSafari + kLink) << 403 << false << QByteArray();
    QTest::newRow("safari form post") << formPost(host + kSafari + kFormHeaders) << 403 << false << QByteArray();
    QTest::newRow("safari fetch") << scriptGet(host + kSafari + kFetch) << 403 << false << QByteArray();
    // The older agent sends no fetch metadata, only the foreign Referer, and is still refused.
    QTest::newRow("safari 15 img") << scriptGet(host + kSafari15 + "Accept: image/webp,image/png,*/*;q=0.8\r\n"
                                                                     "Referer: https://evil.example/\r\n")
                                   << 403 << false << QByteArray();
    // A same-site request is refused as well: only the values of the rows below pass.
    QTest::newRow("same-site page") << scriptGet(host + kChrome + "Sec-Fetch-Site: same-site\r\n") << 403 << false << QByteArray();
    // Old browsers send none of the marks above when the page asks them not to: their
    // User-Agent gives them away.
    QTest::newRow("safari 15 img without referrer")
        << scriptGet(host + kSafari15 + "Accept: image/webp,image/png,*/*;q=0.8\r\n") << 403 << false << QByteArray();
    QTest::newRow("safari 15 link without referrer")
        << scriptGet(host + kSafari15 + "Accept: text/html,application/xhtml+xml,*/*;q=0.8\r\nUpgrade-Insecure-Requests: 1\r\n")
        << 403 << false << QByteArray();
    QTest::newRow("firefox 69 form post")
        << formPost(host + "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:69.0) Gecko/20100101 Firefox/69.0\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\n")
        << 403 << false << QByteArray();
    // The browser agent prefix alone is enough for a refusal, so a program must send an agent of
    // its own.
    QTest::newRow("program with a browser's agent") << scriptGet(host + "User-Agent: Mozilla/5.0\r\n") << 403 << false << QByteArray();
    // A request without a host is refused with this exact text.
    QTest::newRow("http/1.0 without host")
        << QByteArray("GET /?" + query(QStringLiteral("script"), QStringLiteral("logMessage('ran')")) + " HTTP/1.0\r\n\r\n")
        << 403 << false << QByteArray("Forbidden: the request names no host.\n");
    // Other headers do not stand in for the host.
    QTest::newRow("http/1.0 with an agent and without host")
        << QByteArray("GET /?" + query(QStringLiteral("script"), QStringLiteral("logMessage('ran')"))
                      + " HTTP/1.0\r\nUser-Agent: my-tool/1.0\r\n\r\n")
        << 403 << false << QByteArray("Forbidden: the request names no host.\n");
    // The host inside an absolute target is checked too, not only the Host header.
    QTest::newRow("absolute target of another host")
        << QByteArray("GET http://evil.example:2000/?" + query(QStringLiteral("script"), QStringLiteral("logMessage('ran')"))
                      + " HTTP/1.1\r\n" + host + "\r\n")
        << 403 << false << QByteArray();
    // An absolute target naming this machine and this port passes.
    QTest::newRow("absolute target of this machine")
        << QByteArray("GET http://127.0.0.1:%PORT%/?" + query(QStringLiteral("script"), QStringLiteral("logMessage('ran')"))
                      + " HTTP/1.1\r\n" + host + "\r\n")
        << 200 << false << QByteArray();
    QTest::newRow("program with its own agent") << scriptGet(host + "User-Agent: my-tool/1.0\r\n") << 200 << false << QByteArray();
    // A Referer naming another port on loopback is refused.
    QTest::newRow("referer other port")
        << scriptGet(host + kSafari15 + "Referer: http://127.0.0.1:1/page.html\r\n") << 403 << false << QByteArray();

    // Accepted hosts: localhost in any letter case, with or without a port, any 127 address, [::1]
    // and names under localhost.
    QTest::newRow("localhost") << scriptGet("Host: localhost:2000\r\n") << 200 << false << QByteArray();
    QTest::newRow("LOCALHOST") << scriptGet("Host: LOCALHOST\r\n") << 200 << false << QByteArray();
    QTest::newRow("ipv4 loopback") << scriptGet("Host: 127.0.0.1:2000\r\n") << 200 << false << QByteArray();
    QTest::newRow("other loopback") << scriptGet("Host: 127.0.0.2\r\n") << 200 << false << QByteArray();
    QTest::newRow("ipv6 loopback") << scriptGet("Host: [::1]:2000\r\n") << 200 << false << QByteArray();
    QTest::newRow("sub-localhost") << scriptGet("Host: tool.localhost\r\n") << 200 << false << QByteArray();
    QTest::newRow("curl") << scriptGet(host + "User-Agent: curl/8.5.0\r\nAccept: */*\r\n") << 200 << false << QByteArray();
    QTest::newRow("python requests")
        << scriptGet(host + "User-Agent: python-requests/2.31.0\r\nAccept-Encoding: gzip, deflate\r\nAccept: */*\r\n"
                            "Connection: keep-alive\r\n")
        << 200 << false << QByteArray();
    // A browser request with Sec-Fetch-Site none passes.
    QTest::newRow("address typed into a browser")
        << scriptGet(host + kChrome + "Sec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-User: ?1\r\n"
                                      "Sec-Fetch-Dest: document\r\n")
        << 200 << false << QByteArray();
    // A Referer naming this server itself passes.
    QTest::newRow("referer of this server") << scriptGet(host + "Referer: http://127.0.0.1:%PORT%/\r\n") << 200 << false << QByteArray();
    const QString own = getLocalIPv4Address();
    // The own-address row exists only on a machine that has a local IPv4 address.
    if (!own.isEmpty())
        QTest::newRow("own address") << scriptGet("Host: " + own.toLatin1() + ":2000\r\n") << 200 << false << QByteArray();
}

void TestCommandServer::foreignRequestsRefused()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(bool, closes);
    QFETCH(QByteArray, refusal);
    RawHttpClient client;
    QVERIFY(client.connectTo(server->serverPort()));
    // replace works on the fetched copy, so the row's data stays as it was.
    client.send(request.replace("%PORT%", QByteArray::number(server->serverPort())));
    QVERIFY(client.waitForReplies(1, 30000));
    const HttpReply& reply = client.replies.first();
    QCOMPARE(reply.status, status);
    // Neither a refusal nor an answer carries a CORS allow header.
    QVERIFY(!reply.headers.contains("access-control-allow-origin"));
    if (status == 403) {
        QVERIFY(reply.body.startsWith("Forbidden"));
        if (!refusal.isEmpty())
            QCOMPARE(reply.body, refusal);
        // "ran" missing from every log text shows the script never started; the last log line is
        // the refusal, without a doubled period at its end.
        QVERIFY(!log.join(QString()).contains(QStringLiteral("ran")));
        QVERIFY(log.last().startsWith(QStringLiteral("\nRefused a request from 127.0.0.1 (403 Forbidden)")));
        QVERIFY(!log.last().endsWith(QStringLiteral("..")));
    } else {
        QCOMPARE(resultLines(reply.body), (QStringList{kRunning, QStringLiteral("ran"), kFinished}));
    }
    if (closes) {
        // The refusal announces the close and the server then closes its side.
        QCOMPARE(reply.header("connection").toLower(), QByteArray("close"));
        QVERIFY(client.waitForDisconnected());
    }
}

void TestCommandServer::answersInTheOrderScriptsEnd()
{
    // The camera is not connected, so the first script waits in waitForCameraConnected until the
    // test connects it.
    VirtualCamera* gate = addCamera(QStringLiteral("Gate"));
    RawHttpClient first, second;
    QVERIFY(first.connectTo(server->serverPort()));
    QVERIFY(second.connectTo(server->serverPort()));
    first.send(RawHttpClient::get(
        "/?" + query("script", "var r = waitForCameraConnected('Gate', 60000); logMessage('first ' + r.ok);")));
    // Log texts start with a line break; waiting for the running line makes sure the first script
    // started before the second request is sent.
    QVERIFY(waitInEventLoop([this] { return log.contains(QStringLiteral("\n") + kRunning); }));
    second.send(RawHttpClient::get("/?" + query("script", "logMessage('second')")));
    // The later request is answered first: its script ends first.
    QVERIFY(second.waitForReplies(1, 30000));
    QCOMPARE(resultLines(second.replies.first().body), (QStringList{kRunning, QStringLiteral("second"), kFinished}));
    // The first client still has no answer: answers follow the order in which scripts end, not the
    // order of requests.
    QVERIFY(first.replies.isEmpty());
    gate->connectToCamera();
    QVERIFY(first.waitForReplies(1, 30000));
    // After the camera connects, the first script's wait reports ok as true.
    QCOMPARE(resultLines(first.replies.first().body), (QStringList{kRunning, QStringLiteral("first true"), kFinished}));
}

// Each row names a sentence the help page must contain, so the tested behaviour and the page must
// change together.
void TestCommandServer::clientLeavesWhileItsScriptRuns_data()
{
    QTest::addColumn<QString>("wait"); // the "wait" field; none when empty
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("scriptRunsOn");
    QTest::addColumn<QString>("helpPageSays");
    // The endless loop never logs; its client leaving must cancel it.
    QTest::newRow("waiting") << QString() << "while (true) {} logMessage('after the loop');" << false
                             << "A client that closes its connection before its answer came stops its script;";
    // Not waited for: the answer comes at once, and the script waits for its camera and then
    // starts recording.
    QTest::newRow("not waiting") << "no" << "waitForCameraConnected('Gate', 60000); startRecording('Gate');" << true
                                 << "a script sent with wait set to anything but true runs on to its end, whatever "
                                    "its client does.";
}

void TestCommandServer::clientLeavesWhileItsScriptRuns()
{
    QFETCH(QString, wait);
    QFETCH(QString, script);
    QFETCH(bool, scriptRunsOn);
    QFETCH(QString, helpPageSays);
    QVERIFY2(documentedText(QStringLiteral("docs/help.html")).contains(helpPageSays), qPrintable(helpPageSays));
    VirtualCamera* gate = addCamera(QStringLiteral("Gate"));
    {
        RawHttpClient client;
        QVERIFY(client.connectTo(server->serverPort()));
        QByteArray target = "/?" + query("script", script);
        if (!wait.isEmpty())
            target += "&" + query("wait", wait);
        client.send(RawHttpClient::get(target));
        QVERIFY(waitInEventLoop([this] { return server->runningScriptCount() == 1; }));
        // A script not waited for is answered before the client leaves; the other is still
        // unanswered when the client aborts.
        if (scriptRunsOn)
            QVERIFY(client.waitForReplies(1, 30000));
        client.close();
    }
    // Zero connections means the server has seen the client go.
    QVERIFY(waitInEventLoop([this] { return server->httpServer()->connectionCount() == 0; }, 30000));
    if (scriptRunsOn) {
        // The server saw the client go; the script goes on when its camera is there.
        QCOMPARE(server->runningScriptCount(), 1);
        gate->connectToCamera();
        // The recording state shows that the script went on after its client had left.
        QVERIFY(waitInEventLoop([gate] { return gate->recordingState() == AbstractCamera::RS_Video; }, 30000));
        QVERIFY(waitInEventLoop([this] { return server->runningScriptCount() == 0; }, 30000));
    } else {
        // Nobody waits for the answer: the script is cancelled and everything is released once.
        QVERIFY(waitInEventLoop([this] { return server->runningScriptCount() == 0; }, 30000));
        // A cancelled script still logs the finished line, but never the text after its loop.
        QVERIFY(waitInEventLoop([this] { return log.contains(QStringLiteral("\n") + kFinished); }, 30000));
        QVERIFY(!log.contains(QStringLiteral("\nafter the loop")));
    }
    // No request objects and no script processors may be left, for either row.
    QVERIFY(waitInEventLoop([this] { return server->httpServer()->requestCount() == 0; }));
    QVERIFY(waitInEventLoop([this] { return server->findChildren<ScriptProcessor*>().isEmpty(); }, 30000));
}

void TestCommandServer::curlAsInTheReadme_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("documentedIn"); // the file whose example is run instead
    // --form-string sends the value literally, so the ";" in it is not read as a curl field
    // option.
    QTest::newRow("form string") << QStringList{"--form-string", "script=logMessage(\"Hello; world\")"} << QString();
    // The value holds a line break: the script arrives in several lines.
    QTest::newRow("file") << QStringList{"--form-string", "script=var a = 'x';\nlogMessage(\"Hello; world\")"}
                          << QString();
    // What a user copies from the documentation must work as it stands, ";" and all.
    QTest::newRow("README") << QStringList() << "README.md";
    QTest::newRow("help page") << QStringList() << "docs/help.html";
}

void TestCommandServer::curlAsInTheReadme()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, documentedIn);
    // Without curl on the path the test is skipped, not failed.
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty())
        QSKIP("curl is not installed");
    QString url = QStringLiteral("http://127.0.0.1:%1/").arg(server->serverPort());
    if (!documentedIn.isEmpty()) {
        arguments = documentedCurlPost(QUrl(QStringLiteral(KX_TEST_WEB_BASE)).toLocalFile() + "/" + documentedIn);
        QVERIFY2(!arguments.isEmpty(), "no curl example with options");
        // The documented command ends in an address with port 2000; it must be that exact address,
        // and it is swapped for the server's real one.
        QCOMPARE(arguments.last(), QStringLiteral("http://127.0.0.1:2000/"));
        arguments.removeLast();
    }
    QProcess process;
    // -s keeps curl's progress off the output, and --max-time 20 ends curl before the 30-second
    // wait below.
    process.start(curl, QStringList{"-s", "--max-time", "20"} + arguments + QStringList{url});
    // The server answers in this thread: wait in its event loop.
    QVERIFY(waitInEventLoop([&] { return process.state() == QProcess::NotRunning; }, 30000));
    // curl's output is the answer body itself.
    QCOMPARE(resultLines(process.readAllStandardOutput()), (QStringList{kRunning, QStringLiteral("Hello; world"), kFinished}));
}

void TestCommandServer::answerKeepsBoundedText()
{
    // The answer may keep at most 1000 characters of result text.
    constexpr int kBound = 1000;
    server->setMaxAnswerChars(kBound);
    const QStringList lines = resultLines(getRaw("/?" + query("script", "for (var i = 0; i < 3000; ++i) logMessage('line ' + i);")));
    QVERIFY(lines.size() > 2);
    QCOMPARE(lines.first(), kRunning);
    QCOMPARE(lines.at(lines.size() - 2), QStringLiteral("line %1").arg(lines.size() - 3));
    // All lines: "Running script...", 3,000 logged, "Script finished.".
    const int left = 3002 - (lines.size() - 1);
    QCOMPARE(lines.last(), QStringLiteral("%1 more lines were left out: the answer keeps at most %2 characters.").arg(left).arg(kBound));
    // Only the texts are counted, joined without separators; JSON quotes and commas do not count.
    QVERIFY(lines.mid(0, lines.size() - 1).join(QString()).size() <= kBound);
    // The log shows every line.
    QVERIFY(log.contains(QStringLiteral("\nline 2999")));
}

void TestCommandServer::halfClosedClientGetsItsAnswer()
{
    // The script waits for this camera, so it is still running when the client half-closes.
    VirtualCamera* gate = addCamera(QStringLiteral("Gate"));
    RawHttpClient client;
    QVERIFY(client.connectTo(server->serverPort()));
    client.send(RawHttpClient::get("/?" + query("script", "waitForCameraConnected('Gate', 60000); logMessage('answered');")));
    QVERIFY(waitInEventLoop([this] { return server->runningScriptCount() == 1; }));
    // shutdown with SHUT_WR ends only the client's sending side; the socket can still receive.
    QCOMPARE(::shutdown(int(client.socket()->socketDescriptor()), SHUT_WR), 0);
    // After the half-close, one interim 100 reply is expected, and the script must still be
    // running.
    QVERIFY(waitInEventLoop([&] { return client.continues == 1; }));
    QCOMPARE(server->runningScriptCount(), 1);
    gate->connectToCamera();
    QVERIFY(client.waitForReplies(1, 30000));
    QCOMPARE(resultLines(client.replies.first().body), (QStringList{kRunning, QStringLiteral("answered"), kFinished}));
}

void TestCommandServer::stoppingCancelsEveryScript_data()
{
    QTest::addColumn<bool>("stopServer");
    QTest::newRow("stop") << true;
    QTest::newRow("scripts only") << false;
}

void TestCommandServer::stoppingCancelsEveryScript()
{
    QFETCH(bool, stopServer);
    // A limit of 3 lets both loops run at once.
    server->setMaxRunningScripts(3);
    RawHttpClient waiting, other;
    QVERIFY(waiting.connectTo(server->serverPort()));
    QVERIFY(other.connectTo(server->serverPort()));
    waiting.send(RawHttpClient::get("/?" + query("script", "while (true) {}")));
    // The second loop is not waited for, so its answer comes at once.
    other.send(RawHttpClient::get("/?" + query("script", "while (true) {}") + "&wait=no"));
    QVERIFY(other.waitForReplies(1, 30000));
    // Both loops run before the stop, so the stop has two scripts to end.
    QVERIFY(waitInEventLoop([this] { return server->runningScriptCount() == 2; }));
    if (stopServer)
        server->stopServer();
    else
        server->stopAllScripts();
    // The loops end and free their slots; the waiting client gets its answer.
    QVERIFY(waitInEventLoop([this] { return server->runningScriptCount() == 0; }, 30000));
    QVERIFY(waiting.waitForReplies(1, 30000));
    // A stopped script's answer holds only the running and finished lines, with no error line.
    QCOMPARE(resultLines(waiting.replies.first().body), (QStringList{kRunning, kFinished}));
    QVERIFY(waitInEventLoop([this] { return server->findChildren<ScriptProcessor*>().isEmpty(); }, 30000));
    // Stopping only the scripts leaves the server serving.
    if (!stopServer) {
        // Still serving.
        QCOMPARE(resultLines(getRaw("/?" + query("script", "logMessage(1)"))),
                 (QStringList{kRunning, QStringLiteral("1"), kFinished}));
    }
}

void TestCommandServer::keepAlivePipelinedAndSplit()
{
    RawHttpClient client;
    QVERIFY(client.connectTo(server->serverPort()));
    const QByteArray one = RawHttpClient::get("/?" + query("script", "logMessage('one')"));
    const QByteArray two = RawHttpClient::post("/", "multipart/form-data; boundary=b",
                                               "--b\r\nContent-Disposition: form-data; name=\"script\"\r\n\r\n"
                                               "logMessage('two')\r\n--b--\r\n");
    // Both requests go out in one write, pipelined; their answers must come back in order on the
    // same connection.
    client.send(one + two);
    QVERIFY(client.waitForReplies(2, 30000));
    QCOMPARE(resultLines(client.replies.at(0).body), (QStringList{kRunning, QStringLiteral("one"), kFinished}));
    QCOMPARE(resultLines(client.replies.at(1).body), (QStringList{kRunning, QStringLiteral("two"), kFinished}));

    // The same connection again, one byte per read.
    const quint64 before = server->httpServer()->bytesReceived();
    for (int i = 0; i < two.size(); ++i) {
        client.send(two.mid(i, 1));
        QVERIFY(waitInEventLoop([&] { return server->httpServer()->bytesReceived() >= before + quint64(i + 1); }));
    }
    QVERIFY(client.waitForReplies(3, 30000));
    QCOMPARE(resultLines(client.replies.at(2).body), (QStringList{kRunning, QStringLiteral("two"), kFinished}));
    // The same single connection served all three requests.
    QCOMPARE(server->httpServer()->connectionCount(), 1);
}

void TestCommandServer::malformedAndOversized()
{
    QHttpLimits limits;
    // A body limit of 4096 bytes, so 4097 announced bytes are one over.
    limits.maxBodyBytes = 4096;
    server->setLimits(limits);
    struct Case
    {
        QByteArray request;
        int status;
    };
    // A header line without a colon gives 400, the body one byte over the limit gives 413, and a
    // 70 KiB target gives 431.
    const QList<Case> cases{
        {"GET /?script=x HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4097\r\n\r\n", 413},
        {RawHttpClient::get("/?script=" + QByteArray(70 * 1024, 'a')), 431},
    };
    for (const Case& c : cases) {
        RawHttpClient client;
        QVERIFY(client.connectTo(server->serverPort()));
        client.send(c.request);
        QVERIFY(client.waitForReplies(1));
        QCOMPARE(client.replies.first().status, c.status);
        // Every refusal closes its connection and is logged with its status.
        QVERIFY(client.waitForDisconnected());
        QVERIFY(log.last().startsWith(QStringLiteral("\nRefused a request from 127.0.0.1 (%1 ").arg(c.status)));
    }
    // None of the refused requests started a script.
    QCOMPARE(server->runningScriptCount(), 0);
}

void TestCommandServer::runningScriptsLimited()
{
    VirtualCamera* gate = addCamera(QStringLiteral("Gate"));
    // One running script at most.
    server->setMaxRunningScripts(1);
    RawHttpClient first, second;
    QVERIFY(first.connectTo(server->serverPort()));
    QVERIFY(second.connectTo(server->serverPort()));
    first.send(RawHttpClient::get("/?" + query("script", "waitForCameraConnected('Gate', 60000);")));
    QVERIFY(waitInEventLoop([this] { return server->runningScriptCount() == 1; }));
    // The second request is refused with 503 even though it would not be waited for.
    second.send(RawHttpClient::get("/?" + query("script", "logMessage(2)") + "&wait=no"));
    QVERIFY(second.waitForReplies(1));
    QCOMPARE(second.replies.first().status, 503);
    QVERIFY(log.last().contains(QStringLiteral("(503 Service Unavailable)")));
    gate->connectToCamera();
    QVERIFY(first.waitForReplies(1, 30000));
    // The script that held the slot is answered normally once its camera connects.
    QCOMPARE(first.replies.first().status, 200);
}

void TestCommandServer::stoppedScriptsKeepTheirSlots()
{
    // A stopped script counts against the limit until its thread has ended, not from the
    // moment it was told to stop: a script busy in a call that cannot be interrupted runs on.
    server->setMaxRunningScripts(1);
    // Each loop turn builds a string of 2,000,000 "x" characters, since joining 2,000,001 empty
    // items puts 2,000,000 separators between them.
    QCOMPARE(resultLines(getRaw("/?" + query("script", "while (true) { new Array(2000001).join('x'); }") + "&wait=no")),
             QStringList{kNotWaiting});
    // The counter is of script threads across the program.
    QVERIFY(waitInEventLoop([] { return ScriptProcessor::runningScriptThreads() == 1; }));
    server->stopAllScripts();
    // Its thread can only be seen to end by this thread's events.
    QCOMPARE(server->runningScriptCount(), 1);
    // The slot is only freed after the thread has ended and this thread's events have run.
    QVERIFY(waitInEventLoop([] { return ScriptProcessor::runningScriptThreads() == 0; }, 30000));
    QVERIFY(waitInEventLoop([this] { return server->runningScriptCount() == 0; }, 30000));
    // With the slot free, a new waited-for script runs.
    QCOMPARE(resultLines(getRaw("/?" + query("script", "logMessage(3)"))), (QStringList{kRunning, QStringLiteral("3"), kFinished}));
}

void TestCommandServer::serverGoesWithoutWaitingForItsScripts()
{
    // A waited-for and a detached script, both held where no stop reaches them (as inside
    // one long built-in call): the server's end returns while they are still held, and their
    // processors go once their threads have left the call.
    ScriptThreadGate gate;
    RawHttpClient waiting, detached;
    QVERIFY(waiting.connectTo(server->serverPort()));
    QVERIFY(detached.connectTo(server->serverPort()));
    waiting.send(RawHttpClient::get("/?" + query("script", "logMessage(1)")));
    detached.send(RawHttpClient::get("/?" + query("script", "logMessage(2)") + "&wait=no"));
    // Both script threads are held before the processors are collected.
    QVERIFY(gate.waitUntilHeld(2));
    // QPointer turns null when its processor is deleted, so the deletion can be seen without
    // touching freed memory.
    QList<QPointer<ScriptProcessor>> processors;
    for (ScriptProcessor* processor : server->findChildren<ScriptProcessor*>())
        processors.append(processor);
    QCOMPARE(processors.size(), 2);

    // Destroying the server returns although both threads are still held.
    server.reset();
    QCOMPARE(gate.held(), 2);
    bool turned = false;
    QTimer::singleShot(0, this, [&turned] { turned = true; });
    // One zero-timer turn of the event loop runs any work posted by the server's end; both threads
    // are still held after it, so nothing released them.
    QVERIFY(waitInEventLoop([&turned] { return turned; }));
    QCOMPARE(gate.held(), 2);
    QCOMPARE(ScriptProcessor::runningScriptThreads(), 2);

    gate.open();
    // Once the gate opens, both threads leave and both processors are deleted, within 30 seconds.
    QVERIFY(waitInEventLoop([&processors] { return !processors.at(0) && !processors.at(1); }, 30000));
    QCOMPARE(ScriptProcessor::runningScriptThreads(), 0);
}

void TestCommandServer::answerLeavesOutEverythingAfterALongLine()
{
    // Lines after one that was left out are left out too, short or not: the answer never has
    // a gap that the closing count does not tell of.
    server->setMaxAnswerChars(1000);
    const QStringList lines = resultLines(getRaw(
        "/?" + query("script", "logMessage('first'); logMessage(new Array(2000).join('y')); logMessage('short');")));
    // "first" fits; the next line of 1999 "y" characters does not, so it, "short" and the finished
    // line make up the three left out.
    QCOMPARE(lines, (QStringList{kRunning, QStringLiteral("first"),
                                 QStringLiteral("3 more lines were left out: the answer keeps at most 1000 characters.")}));
}

void TestCommandServer::refusalsAreLimitedInTheLog()
{
    // Sixty refusals in a burst: a few lines, and the count of the others. The rate limit's
    // clock stands, so a slow machine that spreads the burst over seconds changes nothing.
    constexpr int kRefused = 60;
    // The clock stands at 1000 for every log decision.
    server->setLogClock([] { return qint64(1000); });
    std::vector<std::unique_ptr<RawHttpClient>> clients;
    for (int i = 0; i < kRefused; ++i) {
        clients.push_back(std::make_unique<RawHttpClient>());
        QVERIFY(clients.back()->connectTo(server->serverPort()));
        // Each client sends one request with a foreign Origin, so every one is refused.
        clients.back()->send(RawHttpClient::get("/?script=x", "Origin: http://evil.example\r\n"));
    }
    for (const auto& client : clients)
        QVERIFY(client->waitForReplies(1, 30000));
    const QRegularExpression held(QStringLiteral("\\((\\d+) similar lines not logged\\)"));
    // Totals printed refusal lines plus the numbers in every "similar lines not logged" note; all
    // 60 refusals must be accounted for.
    auto count = [&](int* lines) {
        int total = 0;
        *lines = 0;
        for (const QString& line : qAsConst(log)) {
            if (line.startsWith(QStringLiteral("\nRefused a request")))
                ++*lines;
            const QRegularExpressionMatch match = held.match(line);
            if (match.hasMatch())
                total += match.captured(1).toInt();
        }
        return total + *lines;
    };
    int lines = 0;
    QVERIFY(waitInEventLoop([&] { return count(&lines) == kRefused; }, 10000));
    // Exactly the burst size of refusal lines is printed; the rest are only counted.
    QCOMPARE(lines, LogLimiter::kBurst);
}

void TestCommandServer::scriptsWithoutWaitingEnd()
{
    VirtualCamera* gate = addCamera(QStringLiteral("Gate"));
    // "0" is not "true", so the request is not waited for.
    const NamReply reply = get(query("script", "waitForCameraConnected('Gate', 60000); logMessage('late');") + "&wait=0");
    QCOMPARE(resultLines(reply.body), QStringList{kNotWaiting});
    QCOMPARE(server->runningScriptCount(), 1);
    // The request is released while its script still runs.
    QTRY_COMPARE(server->httpServer()->requestCount(), 0);
    gate->connectToCamera();
    // The processor goes by itself when its script has ended; its lines are not collected.
    QVERIFY(waitInEventLoop([this] { return server->runningScriptCount() == 0; }, 30000));
    // The late line never reaches the log: a script not waited for has its lines dropped.
    QVERIFY(!log.contains(QStringLiteral("\nlate")));
}

namespace {

// Reads the process's resident memory from the Linux proc file; -1 when the file or its VmRSS line
// is missing.
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Clients that each send their requests one after the other over one kept connection and
// check every answer.
struct Load
{
    // Counts of clients and of requests per client; answered and wrong are counted across all
    // clients.
    int clients = 0;
    int perClient = 0;
    int answered = 0;
    int wrong = 0;
    // The clients are kept here, so clearing the vector closes every connection.
    std::vector<std::unique_ptr<RawHttpClient>> connections;

    void run(quint16 port)
    {
        for (int c = 0; c < clients; ++c) {
            connections.push_back(std::make_unique<RawHttpClient>());
            RawHttpClient* client = connections.back().get();
            QObject::connect(client, &RawHttpClient::replyReceived, client, [this, client, c] {
                // n is this reply's index on its connection, so the expected text is
                // c{client}r{n}; client 3's fifth answer must log c3r4.
                const int n = client->replies.size() - 1;
                const QString line = QStringLiteral("c%1r%2").arg(c).arg(n);
                if (resultLines(client->replies.last().body) != QStringList{kRunning, line, kFinished})
                    ++wrong;
                ++answered;
                // The body is dropped once checked, so 2,000 answers do not pile up in memory.
                client->replies.last().body.clear();
                // Each connection has one request outstanding: the next goes only after the
                // answer.
                if (n + 1 < perClient)
                    send(client, c, n + 1);
            });
            // The first request goes out when the connection is up; the rest follow from answers.
            QObject::connect(client, &RawHttpClient::connected, client, [this, client, c] { send(client, c, 0); });
            client->startConnecting(port);
        }
    }
    // The logged text names client and request, so a swapped answer counts as wrong.
    static void send(RawHttpClient* client, int c, int n)
    {
        client->send(RawHttpClient::get("/?" + query("script", QStringLiteral("logMessage('c%1r%2')").arg(c).arg(n))));
    }
};

} // namespace

void TestCommandServer::load()
{
    // A warm-up round first, so that what the libraries keep for good is in the start level.
    {
        // 10 clients times 10 requests, 100 answers.
        Load warmUp;
        warmUp.clients = 10;
        warmUp.perClient = 10;
        warmUp.run(server->serverPort());
        QVERIFY(waitInEventLoop([&] { return warmUp.answered == 100; }, 120000));
    }
    // The warm-up's connections are gone before the start level is measured.
    QVERIFY(waitInEventLoop([this] { return server->httpServer()->connectionCount() == 0; }));
    const qint64 startKiB = residentKiB();

    Load load;
    // 50 clients times 40 requests, 2,000 answers within five minutes.
    load.clients = 50;
    load.perClient = 40;
    QElapsedTimer timer;
    timer.start();
    load.run(server->serverPort());
    QVERIFY2(waitInEventLoop([&] { return load.answered == 2000; }, 300000), qPrintable(QString::number(load.answered)));
    // The time is reported, not checked.
    qInfo("2000 requests from 50 clients answered in %lld ms", timer.elapsed());
    QCOMPARE(load.wrong, 0);
    // Clearing the clients closes their connections.
    load.connections.clear();

    // Nothing is left behind: connections, requests, processors.
    QVERIFY(waitInEventLoop([this] {
        return server->httpServer()->connectionCount() == 0 && server->httpServer()->requestCount() == 0
               && server->runningScriptCount() == 0;
    }));
    // Objects waiting for deleteLater are deleted now, so they are not counted in the end level.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const qint64 endKiB = residentKiB();
    // The 32,768 KiB bound below is checked only without sanitizers, whose own memory bookkeeping
    // would distort the resident size.
    qInfo("resident memory %lld KiB before, %lld KiB after", startKiB, endKiB);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Allocator caches aside, memory is back at its start level: not 2,000 requests' worth.
    QVERIFY2(endKiB - startKiB < 32 * 1024, qPrintable(QString("grew by %1 KiB").arg(endKiB - startKiB)));
#endif
}

KX_TEST_MAIN(TestCommandServer)
#include "test_commandserver.moc"
