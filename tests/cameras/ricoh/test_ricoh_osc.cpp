// The Theta's OSC command layer against the fake camera: request format, the one callback per
// request with its error text for every kind of reply, and the answer to Digest challenges.

#include "cameras/ricoh/ricohthetasmediamanager.h"
#include "kxtest.h"
#include "media/mediadownloadmanager.h"
#include "ricohtesthelpers.h"

#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

using namespace ricohtest;

Q_DECLARE_METATYPE(OscFakeCamera::FaultKind)
Q_DECLARE_METATYPE(CameraModel::ModelId)
using Persistence = FakeHttpServer::Reply::Persistence;
Q_DECLARE_METATYPE(Persistence)

namespace {

struct OscAnswer {
    int count = 0;
    QJsonObject reply;
    QString error;

    OscReplyCallback callback()
    {
        return [this](const QJsonObject& r, const QString& e) {
            ++count;
            reply = r;
            error = e;
        };
    }
};

QByteArray headerValue(const QByteArray& head, const QByteArray& name)
{
    for (const QByteArray& line : head.split('\n')) {
        if (line.toLower().startsWith(name.toLower() + ':'))
            return line.mid(name.size() + 1).trimmed();
    }
    return QByteArray();
}

QVariantMap takePicture()
{
    return QVariantMap{{"name", "camera.takePicture"}, {"parameters", QVariantMap()}};
}

QVariantMap listFiles()
{
    return QVariantMap{{"name", "camera.listFiles"}, {"parameters", QVariantMap()}};
}

} // namespace

class TestRicohOsc : public QObject
{
    Q_OBJECT
private slots:
    void requestFormat();
    void replyHandling_data();
    void replyHandling();
    void cameraWordsInErrors_data();
    void cameraWordsInErrors();
    void transportFailure();
    void oversizedReplyIsCutOff();
    void endlessReplyIsCutOffWhileItArrives_data();
    void endlessReplyIsCutOffWhileItArrives();
    void valuesKeepTheirTypes();
    void digestLogin_data();
    void digestLogin();
    void digestLoginWhateverTheConnection_data();
    void digestLoginWhateverTheConnection();
    void postsAnsweredWhateverTheConnection_data();
    void postsAnsweredWhateverTheConnection();
    void foreignChallengeNotAnswered_data();
    void foreignChallengeNotAnswered();
    void staleChallengeAnsweredOnce_data();
    void staleChallengeAnsweredOnce();
};

void TestRicohOsc::requestFormat()
{
    Rig rig;
    OscAnswer command;
    rig.camera->executeCommand(takePicture(), command.callback());
    QTRY_COMPARE_WITH_TIMEOUT(command.count, 1, kWaitMs);
    QCOMPARE(command.error, QString());
    QCOMPARE(command.reply.value("state").toString(), QStringLiteral("inProgress"));

    OscAnswer info;
    rig.camera->requestCameraInfo(info.callback());
    QTRY_COMPARE_WITH_TIMEOUT(info.count, 1, kWaitMs);
    QCOMPARE(info.reply.value("model").toString(), QStringLiteral("RICOH THETA V"));

    const QList<OscFakeCamera::Request> requests = rig.fake->requests();
    QCOMPARE(requests.size(), 2);
    const OscFakeCamera::Request post = requests.at(0);
    QCOMPARE(post.method, QByteArray("POST"));
    QCOMPARE(post.target, QByteArray("/osc/commands/execute"));
    QCOMPARE(headerValue(post.head, "Content-Type"), QByteArray("application/json;charset=utf-8"));
    QCOMPARE(headerValue(post.head, "Accept"), QByteArray("application/json"));
    // Indented JSON, members in sorted order, as the cameras have always been sent it.
    QCOMPARE(post.body, QByteArray("{\n    \"name\": \"camera.takePicture\",\n    \"parameters\": {\n    }\n}\n"));
    const OscFakeCamera::Request get = requests.at(1);
    QCOMPARE(get.method, QByteArray("GET"));
    QCOMPARE(get.target, QByteArray("/osc/info"));
    QCOMPARE(headerValue(get.head, "Accept"), QByteArray("application/json"));
    QVERIFY(get.body.isEmpty());

    // The state poll: a POST without a body still says so, as a camera expects of a POST.
    rig.camera->update_connectionState(AbstractCamera::CS_Connected);
    rig.camera->requestStatusUpdate();
    QTRY_COMPARE_WITH_TIMEOUT(rig.fake->hits("/osc/state"), 1, kWaitMs);
    for (const OscFakeCamera::Request& request : rig.fake->requests()) {
        if (request.target != "/osc/state")
            continue;
        QCOMPARE(request.method, QByteArray("POST"));
        QVERIFY(request.body.isEmpty());
        QCOMPARE(headerValue(request.head, "Content-Length"), QByteArray("0"));
    }
}

void TestRicohOsc::replyHandling_data()
{
    QTest::addColumn<OscFakeCamera::FaultKind>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("hasObject");

    QTest::newRow("done") << OscFakeCamera::NoFault << 200 << QString() << true;
    QTest::newRow("200 with error") << OscFakeCamera::ErrorObject << 200 << "Parameter value is invalid." << true;
    QTest::newRow("error code only") << OscFakeCamera::ErrorWithoutText << 200 << "invalidParameterValue" << true;
    QTest::newRow("400 with error body") << OscFakeCamera::HttpError << 400 << "Parameter value is invalid." << true;
    QTest::newRow("403 with error body") << OscFakeCamera::HttpError << 403 << "Parameter value is invalid." << true;
    // Every command is answered with an object: a reply without one confirms nothing.
    QTest::newRow("empty body") << OscFakeCamera::EmptyBody << 200 << "The camera's reply was empty." << false;
    QTest::newRow("204") << OscFakeCamera::NoContent << 204 << "The camera's reply was empty." << false;
    QTest::newRow("invalid JSON") << OscFakeCamera::InvalidJson << 200 << "The camera's reply could not be read." << false;
    QTest::newRow("no answer") << OscFakeCamera::NoAnswer << 200 << "Connection timeout." << false;
    // A byte every 100 ms: the call ends at its reply's bound, long before the reply.
    QTest::newRow("trickling, chunked") << OscFakeCamera::Trickling << 200 << "The camera's reply came too slowly" << false;
    QTest::newRow("trickling, with its length")
        << OscFakeCamera::Trickling << 200 << "The camera's reply came too slowly" << false;
}

void TestRicohOsc::replyHandling()
{
    QFETCH(OscFakeCamera::FaultKind, kind);
    QFETCH(int, status);
    QFETCH(QString, error);
    QFETCH(bool, hasObject);

    Rig rig;
    // Short only where the camera never answers: a reply that comes at once, or a trickle that
    // the reply's bound ends, may come late on a busy machine.
    if (kind == OscFakeCamera::NoAnswer)
        rig.camera->setRequestTimeout(300);
    OscFakeCamera::Fault fault;
    fault.kind = kind;
    fault.status = status;
    if (kind == OscFakeCamera::Trickling) {
        fault.delayMs = 100;
        fault.chunked = QByteArray(QTest::currentDataTag()).contains("chunked");
        rig.camera->setReplyTimeFloor(300);
    }
    rig.fake->setFault("camera.takePicture", fault);

    OscAnswer answer;
    rig.camera->executeCommand(takePicture(), answer.callback());
    QTRY_COMPARE_WITH_TIMEOUT(answer.count, 1, kWaitMs);
    QVERIFY2(answer.error.startsWith(error), qPrintable(answer.error));
    QCOMPARE(answer.error.isEmpty(), error.isEmpty());
    QCOMPARE(!answer.reply.isEmpty(), hasObject);

}

using HeaderLines = QList<QPair<QByteArray, QByteArray>>;

void TestRicohOsc::cameraWordsInErrors_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message"); // the camera's error message; empty: none
    QTest::addColumn<HeaderLines>("headers");
    QTest::addColumn<QString>("error");
    const QString smile = QString::fromUtf8("\U0001F600");
    QTest::newRow("C1 control") << 400 << QString("bad") + QChar(0x9b) + "2J" << HeaderLines() << "bad?2J";
    QTest::newRow("NEL") << 400 << QString("one") + QChar(0x85) + "two" << HeaderLines() << "one?two";
    QTest::newRow("ESC and BEL") << 200 << QString("a\x1b]0;x\x07" "b\r\n") << HeaderLines() << "a?]0;x?b??";
    QTest::newRow("right-to-left override") << 400 << QChar(0x202E) + QString("evil.exe") << HeaderLines()
                                            << "?evil.exe";
    QTest::newRow("a pair cut by the bound") << 400 << QString(199, 'x') + smile << HeaderLines()
                                             << QString(199, 'x') + "...";
    QTest::newRow("60,000 characters") << 400 << QString(60000, 'm') << HeaderLines() << QString(200, 'm') + "...";
    QTest::newRow("401 asking for Negotiate")
        << 401 << QString() << HeaderLines{{"WWW-Authenticate", "Negotiate"}}
        << "The camera asks for a login this program cannot answer (Negotiate).";
    QTest::newRow("401 asking for Bearer and NTLM")
        << 401 << QString() << HeaderLines{{"WWW-Authenticate", R"(Bearer realm="cam")"}, {"WWW-Authenticate", "NTLM"}}
        << "The camera asks for a login this program cannot answer (Bearer, NTLM).";
    QTest::newRow("401 naming no scheme") << 401 << QString() << HeaderLines()
                                          << "The camera asks for a login but names no scheme for it (HTTP status 401).";
}

// The camera's own words reach the command's error as one bounded line of plain text; a
// login the camera asks for in a way this program cannot answer is named.
void TestRicohOsc::cameraWordsInErrors()
{
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(HeaderLines, headers);
    QFETCH(QString, error);
    Rig rig;
    OscFakeCamera::Fault fault;
    fault.kind = status == 200 ? OscFakeCamera::ErrorObject : OscFakeCamera::HttpError;
    fault.status = status;
    fault.message = message;
    fault.code = message.isEmpty() ? QString() : fault.code;
    fault.headers = headers;
    rig.fake->setFault("camera.takePicture", fault);
    OscAnswer answer;
    rig.camera->executeCommand(takePicture(), answer.callback());
    QTRY_COMPARE_WITH_TIMEOUT(answer.count, 1, kWaitMs);
    QCOMPARE(answer.error, error);
}

void TestRicohOsc::transportFailure()
{
    Rig rig;
    // A port where nothing listens: the fake's, after it stopped.
    rig.fake->close();
    OscAnswer answer;
    rig.camera->executeCommand(takePicture(), answer.callback());
    QTRY_COMPARE_WITH_TIMEOUT(answer.count, 1, kWaitMs);
    QVERIFY2(answer.error.startsWith("Other error. Message:'"), qPrintable(answer.error));
    QVERIFY(answer.reply.isEmpty());
}

void TestRicohOsc::oversizedReplyIsCutOff()
{
    Rig rig;
    rig.camera->setMaxReplyBytes(4096);
    for (int i = 0; i < 100; ++i)
        rig.fake->addFile(QStringLiteral("R%1.JPG").arg(i), "x", "2018:07:26 14:05:09+02:00");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("reply cut off"));
    OscAnswer answer;
    rig.camera->executeCommand(listFiles(), answer.callback());
    QTRY_COMPARE_WITH_TIMEOUT(answer.count, 1, kWaitMs);
    QCOMPARE(answer.error, QStringLiteral("The camera's reply is too large."));
    QVERIFY(answer.reply.isEmpty());
}

void TestRicohOsc::endlessReplyIsCutOffWhileItArrives_data()
{
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<qint64>("sent");
    // Far more than any cap: a client that reads on to the end takes it all.
    QTest::newRow("default cap") << RicohThetaSCamera::kDefaultMaxReplyBytes << qint64(1024) * 1024 * 1024;
    QTest::newRow("1 MiB cap") << qint64(1024 * 1024) << qint64(1024) * 1024 * 1024;
}

void TestRicohOsc::endlessReplyIsCutOffWhileItArrives()
{
    QFETCH(qint64, cap);
    QFETCH(qint64, sent);

    Rig rig;
    rig.camera->setMaxReplyBytes(cap);
    OscFakeCamera::Fault fault;
    fault.kind = OscFakeCamera::EndlessBody;
    fault.endlessMaxBytes = sent;
    rig.fake->setFault("camera.listFiles", fault);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("reply cut off"));
    OscAnswer answer;
    rig.camera->executeCommand(listFiles(), answer.callback());
    QTRY_COMPARE_WITH_TIMEOUT(answer.count, 1, kWaitMs);
    QCOMPARE(answer.error, QStringLiteral("The camera's reply is too large."));
    QVERIFY(answer.reply.isEmpty());
    // The client stopped reading while the reply still arrived. How far past the cap the fake
    // got is not fixed: until the GUI thread has seen the first quarter MB of a chunked body,
    // Qt's network thread reads it without a limit, and on a loaded machine that thread can run
    // on for tens of MB meanwhile (the sockets hold up to their kernel buffers besides).
    QTRY_COMPARE_WITH_TIMEOUT(rig.fake->endlessRepliesClosed(), 1, kWaitMs);
    QVERIFY2(rig.fake->endlessBytesSent() < sent / 2, qPrintable(QString::number(rig.fake->endlessBytesSent())));
}

void TestRicohOsc::valuesKeepTheirTypes()
{
    Rig rig;
    OscAnswer answer;
    rig.camera->setCameraOptions(QVariantMap{{"exposureDelay", 10}, {"captureMode", "image"}}, answer.callback());
    QTRY_COMPARE_WITH_TIMEOUT(answer.count, 1, kWaitMs);
    QCOMPARE(answer.error, QString());
    const QJsonObject options = optionsOf(rig.fake->commands("camera.setOptions").value(0));
    QVERIFY(options.value("exposureDelay").isDouble());
    QCOMPARE(options.value("exposureDelay").toInt(), 10);
    QVERIFY(options.value("captureMode").isString());
}

void TestRicohOsc::digestLogin_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("right password") << "pw-73562894" << true;
    QTest::newRow("wrong password") << "wrong-secret-1" << false;
    QTest::newRow("no password") << QString() << false;
}

void TestRicohOsc::digestLogin()
{
    QFETCH(QString, password);
    QFETCH(bool, accepted);

    LogCapture log;
    Rig rig;
    rig.fake->requireDigest("THETAYL00105377", "pw-73562894");
    rig.camera->update_authUsername("THETAYL00105377");
    rig.camera->update_authPassword(password);

    OscAnswer first;
    rig.camera->executeCommand(takePicture(), first.callback());
    QTRY_COMPARE_WITH_TIMEOUT(first.count, 1, kWaitMs);
    OscAnswer second;
    rig.camera->requestCameraInfo(second.callback());
    QTRY_COMPARE_WITH_TIMEOUT(second.count, 1, kWaitMs);

    if (accepted) {
        QCOMPARE(first.error, QString());
        QCOMPARE(second.reply.value("model").toString(), QStringLiteral("RICOH THETA V"));
        QCOMPARE(rig.fake->failedLoginCount(), 0);
        QCOMPARE(rig.camera->mediaManager()->username(), QStringLiteral("THETAYL00105377"));
        QCOMPARE(rig.camera->mediaManager()->password(), password);
    } else {
        // The camera's own refusal (its 401 body) is what the caller reads.
        QCOMPARE(first.error, QStringLiteral("Authentication required."));
        QCOMPARE(second.error, QStringLiteral("Authentication required."));
        // One refused answer per request at most: wrong credentials are not offered again.
        QVERIFY2(rig.fake->failedLoginCount() <= 2, qPrintable(QString::number(rig.fake->failedLoginCount())));
        QVERIFY(rig.fake->challengeCount() <= 4);
    }
    if (!password.isEmpty()) {
        QVERIFY(!log.contains(password));
        for (const OscFakeCamera::Request& request : rig.fake->requests())
            QVERIFY(!request.head.contains(password.toUtf8()));
    }
}

void TestRicohOsc::digestLoginWhateverTheConnection_data()
{
    QTest::addColumn<CameraModel::ModelId>("model");
    QTest::addColumn<Persistence>("persistence");
    const QList<QPair<const char*, CameraModel::ModelId>> models{{"S", CameraModel::RicohThetaS},
                                                                 {"V", CameraModel::RicohThetaV}};
    const QList<QPair<const char*, Persistence>> kinds{{"connection closed", Persistence::Close},
                                                       {"kept alive", Persistence::KeepAlive},
                                                       {"keep-alive, then closed", Persistence::KeepAliveThenClose}};
    for (const auto& model : models) {
        for (const auto& kind : kinds)
            QTest::addRow("%s, %s", model.first, kind.first) << model.second << kind.second;
    }
}

// A camera that calls its connection kept alive and closes it after each reply all the same:
// the network layer sends the request once more on a new connection, which is no second
// challenge, and the login goes out.
void TestRicohOsc::digestLoginWhateverTheConnection()
{
    QFETCH(CameraModel::ModelId, model);
    QFETCH(Persistence, persistence);
    Rig rig(model);
    rig.fake->setPersistence(persistence);
    rig.fake->requireDigest("THETAYL00105377", "pw-73562894");
    rig.camera->update_authUsername("THETAYL00105377");
    rig.camera->update_authPassword("pw-73562894");

    // One request: one challenge, one answer.
    OscAnswer state;
    rig.camera->queryState(QVariantMap(), state.callback());
    QTRY_COMPARE_WITH_TIMEOUT(state.count, 1, kWaitMs);
    QCOMPARE(state.error, QString());
    QVERIFY(state.reply.contains("state"));
    QCOMPARE(rig.fake->challengeCount(), 1);
    QCOMPARE(rig.fake->authorizedAttempts(), 1);

    QVERIFY(rig.connect());
    QCOMPARE(rig.fake->failedLoginCount(), 0);
    QVERIFY(!rig.fake->commands("camera.getOptions").isEmpty());
}

void TestRicohOsc::postsAnsweredWhateverTheConnection_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("login");
    QTest::addColumn<Persistence>("persistence");
    const QList<QPair<const char*, Persistence>> kinds{
        {"keep-alive kept", Persistence::KeepAlive},
        {"keep-alive, then closed", Persistence::KeepAliveThenClose},
        {"no Connection field, then closed", Persistence::NoFieldThenClose},
        {"keep-alive, closed as the next request comes", Persistence::KeepAliveDropsNext},
        {"Connection: close", Persistence::Close}};
    for (const auto& kind : kinds) {
        for (const char* path : {"commands/execute", "state"}) {
            for (const bool login : {false, true})
                QTest::addRow("%s, %s, %s", path, login ? "Digest" : "no login", kind.first)
                    << QString(path) << login << kind.second;
        }
    }
}

// Every command and state poll is answered, and the camera carries out each command once,
// whatever the camera does with its connections after a reply.
void TestRicohOsc::postsAnsweredWhateverTheConnection()
{
    QFETCH(QString, path);
    QFETCH(bool, login);
    QFETCH(Persistence, persistence);
    Rig rig;
    rig.fake->setPersistence(persistence);
    if (login) {
        rig.fake->requireDigest("THETAYL00105377", "pw-73562894");
        rig.camera->update_authUsername("THETAYL00105377");
        rig.camera->update_authPassword("pw-73562894");
    }
    rig.camera->setRequestTimeout(5000);
    const QByteArray target = "/osc/" + path.toUtf8();
    constexpr int kRequests = 40;
    for (int i = 0; i < kRequests; ++i) {
        OscAnswer answer;
        if (path == QLatin1String("state"))
            rig.camera->queryState(QVariantMap(), answer.callback());
        else
            rig.camera->executeCommand(takePicture(), answer.callback());
        QTRY_COMPARE_WITH_TIMEOUT(answer.count, 1, kWaitMs);
        QVERIFY2(answer.error.isEmpty(), qPrintable(QString("request %1: %2").arg(i).arg(answer.error)));
        QVERIFY(!answer.reply.isEmpty());
    }
    // Each carried out once: one request with the login (or the one request without a login).
    int carriedOut = 0;
    for (const OscFakeCamera::Request& request : rig.fake->requests()) {
        if (request.target == target && (!login || !headerValue(request.head, "Authorization").isEmpty()))
            ++carriedOut;
    }
    QCOMPARE(carriedOut, kRequests);
    if (path == QLatin1String("commands/execute"))
        QCOMPARE(rig.fake->commands("camera.takePicture").size(), kRequests);
}

void TestRicohOsc::foreignChallengeNotAnswered_data()
{
    // The challenging server is the fake on 127.0.0.1; where the camera is, and the name the
    // request uses, make it a stranger.
    QTest::addColumn<QString>("cameraIp");
    QTest::addColumn<bool>("cameraOnServersPort");
    QTest::addColumn<QString>("requestHost");
    QTest::newRow("same host, another port") << "127.0.0.1" << false << "127.0.0.1";
    QTest::newRow("another host, the camera's port") << "127.0.0.2" << true << "127.0.0.1";
    QTest::newRow("the host by another name, the camera's port") << "127.0.0.1" << true << "localhost";
}

void TestRicohOsc::foreignChallengeNotAnswered()
{
    QFETCH(QString, cameraIp);
    QFETCH(bool, cameraOnServersPort);
    QFETCH(QString, requestHost);
    // A name row needs the name to lead to the fake (a machine without /etc/hosts has none).
    if (QHostAddress(requestHost).isNull()
        && !QHostInfo::fromName(requestHost).addresses().contains(QHostAddress(QHostAddress::LocalHost)))
        QSKIP("The name does not resolve to 127.0.0.1 on this machine.");
    Rig rig;
    rig.camera->update_authUsername("user");
    rig.camera->update_authPassword("secret-of-the-camera");
    OscFakeCamera other(OscFakeCamera::ThetaV);
    QVERIFY(other.start());
    other.requireDigest("user", "secret-of-the-camera");
    rig.camera->update_ip(cameraIp);
    if (cameraOnServersPort)
        rig.camera->update_port(other.port());

    const QUrl url(QStringLiteral("http://%1:%2/osc/info").arg(requestHost).arg(other.port()));
    QNetworkReply* reply = rig.camera->networkManager()->get(QNetworkRequest(url));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(kWaitMs));
    QCOMPARE(reply->error(), QNetworkReply::AuthenticationRequiredError);
    QCOMPARE(other.failedLoginCount(), 0);
    for (const OscFakeCamera::Request& request : other.requests())
        QVERIFY(!request.head.toLower().contains("authorization:"));
    QVERIFY(rig.camera->mediaManager()->password().isEmpty());
    reply->deleteLater();
}

void TestRicohOsc::staleChallengeAnsweredOnce_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("loggedInBefore");
    QTest::addColumn<int>("staleChallenges");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<Persistence>("persistence");
    QTest::newRow("command, first request") << "commands/execute" << false << -1 << false << Persistence::Close;
    QTest::newRow("command, after a login") << "commands/execute" << true << -1 << false << Persistence::Close;
    QTest::newRow("state, first request") << "state" << false << -1 << false << Persistence::Close;
    QTest::newRow("state, after a login") << "state" << true << -1 << false << Persistence::Close;
    QTest::newRow("command status, after a login") << "commands/status" << true << -1 << false << Persistence::Close;
    // Requests without a body, which the network layer resends by itself.
    QTest::newRow("info, first request") << "info" << false << -1 << false << Persistence::Close;
    QTest::newRow("info, after a login") << "info" << true << -1 << false << Persistence::Close;
    QTest::newRow("thumbnail, after a login") << "thumbnail" << true << -1 << false << Persistence::Close;
    QTest::newRow("download, after a login") << "download" << true << -1 << false << Persistence::Close;
    // A camera's nonce that ran out is answered once more with the new one.
    QTest::newRow("command, stale once") << "commands/execute" << true << 1 << true << Persistence::Close;
    // The first challenge of a request without a body is answered by the downloader.
    QTest::newRow("info, answered") << "info" << false << 0 << true << Persistence::Close;
    QTest::newRow("thumbnail, answered") << "thumbnail" << false << 0 << true << Persistence::Close;
    QTest::newRow("download, answered") << "download" << false << 0 << true << Persistence::Close;
    // A camera that closes the connections it calls kept alive: the network layer's resend on
    // a new one is no challenge of its own.
    const QList<QPair<const char*, Persistence>> kinds{{"kept alive", Persistence::KeepAlive},
                                                       {"keep-alive, then closed", Persistence::KeepAliveThenClose}};
    for (const auto& kind : kinds) {
        QTest::addRow("command, first request, %s", kind.first) << "commands/execute" << false << -1 << false << kind.second;
        QTest::addRow("command, after a login, %s", kind.first) << "commands/execute" << true << -1 << false << kind.second;
        QTest::addRow("command, stale once, %s", kind.first) << "commands/execute" << true << 1 << true << kind.second;
    }
}

void TestRicohOsc::staleChallengeAnsweredOnce()
{
    QFETCH(QString, path);
    QFETCH(bool, loggedInBefore);
    QFETCH(int, staleChallenges);
    QFETCH(bool, accepted);
    QFETCH(Persistence, persistence);

    LogCapture log;
    Rig rig;
    rig.fake->setPersistence(persistence);
    // Long enough for any machine; a request that went on past it would have looped.
    rig.camera->setRequestTimeout(5000);
    rig.fake->addFile("R0010001.JPG", QByteArray(1500, 'a'), "2018:07:26 14:00:00+02:00");
    rig.fake->requireDigest("THETAYL00105377", "pw-73562894");
    rig.camera->update_authUsername("THETAYL00105377");
    rig.camera->update_authPassword("pw-73562894");
    if (loggedInBefore) {
        // Later requests carry the login from the start.
        OscAnswer login;
        rig.camera->executeCommand(takePicture(), login.callback());
        QTRY_COMPARE_WITH_TIMEOUT(login.count, 1, kWaitMs);
        QCOMPARE(login.error, QString());
    }
    MediaItem* item = nullptr;
    QByteArray target = "/osc/" + path.toUtf8();
    if (path == QLatin1String("thumbnail") || path == QLatin1String("download")) {
        // Downloads need a connected camera; set so directly, no poll or settings request
        // meets the challenges meant for the request under test.
        rig.camera->update_connectionState(AbstractCamera::CS_Connected);
        target = QUrl(rig.fake->fileUrl("R0010001.JPG")).path().toUtf8();
        const QJsonObject entry{{"name", "R0010001.JPG"}, {"fileUrl", rig.fake->fileUrl("R0010001.JPG")},
                                {"size", 1500}, {"dateTime", "2018:07:26 14:00:00"}};
        const QJsonObject listing{{"results", QJsonObject{{"entries", QJsonArray{entry}}}}};
        rig.camera->mediaManager()->parseMediaList(QJsonDocument(listing).toJson(), CommandCallback(), false);
        item = rig.camera->mediaItems()->itemAt(0);
        QVERIFY(item);
    }
    // From now on the next answers (-1: every one) are met with a new challenge that calls the
    // last one stale; only the request under test is counted.
    rig.fake->setStaleChallenges(staleChallenges);
    rig.fake->clearRecords();

    OscAnswer answer;
    QString error;
    const QVariantMap body{{"name", "camera.takePicture"}, {"id", "1"}, {"parameters", QVariantMap()}};
    QTemporaryDir folder;
    if (path == QLatin1String("thumbnail") && accepted) {
        rig.camera->mediaManager()->requestThumbnail(item);
        QTRY_VERIFY_WITH_TIMEOUT(!item->icon().isNull(), kWaitMs);
    } else if (path == QLatin1String("thumbnail")) {
        rig.camera->mediaManager()->requestThumbnail(item);
        // A failed thumbnail is left out, with a line in the log.
        const auto failure = [&log] {
            for (const QString& line : log.lines()) {
                if (line.contains("thumbnail") && line.contains("failed:"))
                    return line;
            }
            return QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!failure().isEmpty(), kWaitMs);
        error = failure();
    } else if (path == QLatin1String("download")) {
        Answer downloaded;
        MediaDownloadItem* entry = rig.camera->downloadMediaItem(item, downloaded.callback(), false, folder.path());
        QVERIFY(entry);
        QTRY_COMPARE_WITH_TIMEOUT(downloaded.count, 1, kWaitMs);
        error = downloaded.result == AppConstants::CommandResult_Ok ? QString() : entry->errorText();
        if (accepted)
            QCOMPARE(QFileInfo(entry->downloadedFilePath()).size(), 1500);
    } else {
        if (path == QLatin1String("state"))
            rig.camera->queryState(QVariantMap(), answer.callback());
        else if (path == QLatin1String("commands/status"))
            rig.camera->queryCommandStatus(body, answer.callback());
        else if (path == QLatin1String("info"))
            rig.camera->requestCameraInfo(answer.callback());
        else
            rig.camera->executeCommand(body, answer.callback());
        QTRY_COMPARE_WITH_TIMEOUT(answer.count, 1, kWaitMs);
        error = answer.error;
    }
    int attempts = 0;
    for (const OscFakeCamera::Request& request : rig.fake->requests()) {
        if ((request.target == target || request.target.startsWith(target + '?'))
            && !headerValue(request.head, "Authorization").isEmpty())
            ++attempts;
    }
    QVERIFY2(attempts >= 1 && attempts <= 2, qPrintable(QString::number(attempts)));
    if (accepted) {
        QCOMPARE(error, QString());
        if (path == QLatin1String("info"))
            QCOMPARE(answer.reply.value("model").toString(), QStringLiteral("RICOH THETA V"));
        else if (path == QLatin1String("commands/execute"))
            QCOMPARE(answer.reply.value("name").toString(), QStringLiteral("camera.takePicture"));
    } else {
        QVERIFY2(error.contains("Authentication failed"), qPrintable(error));
    }
    QVERIFY(!log.contains("pw-73562894"));
}

KX_TEST_MAIN(TestRicohOsc)
#include "test_ricoh_osc.moc"
