// The client side of HTTP Digest authentication on its own: the challenge read from a
// WWW-Authenticate value, the Authorization answer (MD5, MD5-sess, with and without a quality
// of protection), the challenges it refuses, and the state of one request: answered once,
// a stale challenge after that ends it, Qt's own answer kept only for a POST.

#include "kxtest.h"

#include "media/digestclient.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

using Op = QNetworkAccessManager::Operation;

// A reply as the network layer hands it over at its end: operation, address, status and
// challenge. Nothing goes over the network.
class ChallengeReply : public QNetworkReply
{
public:
    ChallengeReply(Op op, const QUrl& url, int status, const QByteArray& wwwAuthenticate)
    {
        setOperation(op);
        setUrl(url);
        setRequest(QNetworkRequest(url));
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
        if (!wwwAuthenticate.isEmpty())
            setRawHeader("WWW-Authenticate", wwwAuthenticate);
        open(QIODevice::ReadOnly);
    }
    void abort() override {}

protected:
    qint64 readData(char*, qint64) override { return -1; }
};

enum Login { LoginGiven, LoginWithheld, NoLogin };

const QUrl kUrl("http://127.0.0.1:8080/osc/commands/execute?x=1#part");

void setLogin(DigestClient* client, Login login, QList<QUrl>* asked)
{
    if (login == NoLogin)
        return;
    client->setLogin([login, asked](const QUrl& url, QString* user, QString* password) {
        asked->append(url);
        *user = QStringLiteral("user");
        *password = QStringLiteral("secret");
        return login == LoginGiven;
    });
}

// The cnonce of an Authorization value ("" when it has none).
QByteArray cnonceOf(const QByteArray& authorization)
{
    const int at = authorization.indexOf("cnonce=\"");
    if (at < 0)
        return QByteArray();
    const int start = at + 8;
    return authorization.mid(start, authorization.indexOf('"', start) - start);
}

} // namespace

class TestDigestClient : public QObject
{
    Q_OBJECT

private slots:
    void digestAnswer_data();
    void digestAnswer();
    void digestAnswerOfTheStandard();
    void answersAChallengedRequestOnce_data();
    void answersAChallengedRequestOnce();
    void staleChallengeAfterTheAnswerEndsTheRequest_data();
    void staleChallengeAfterTheAnswerEndsTheRequest();
    void qtKeepsTheChallengesOfAPost_data();
    void qtKeepsTheChallengesOfAPost();
};

void TestDigestClient::digestAnswer_data()
{
    // A WWW-Authenticate value and the request (method and target) it challenged, answered
    // with the login "user"/"secret" and the client nonce "c0ffee": the Authorization value
    // (empty: not answered) and whether the challenge is stale.
    QTest::addColumn<QByteArray>("wwwAuthenticate");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("uri");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("stale");
    QTest::newRow("quality of protection")
        << QByteArray("Digest realm=\"cam\", nonce=\"n2\", qop=\"auth\", algorithm=MD5-sess, stale=false")
        << QByteArray("HEAD") << QByteArray("/f?type=thumb")
        << QByteArray("Digest username=\"user\", realm=\"cam\", nonce=\"n2\", uri=\"/f?type=thumb\", "
                      "response=\"83eaad3ad7d5569d85164a0c99c94963\", algorithm=MD5-sess, qop=auth, nc=00000001, "
                      "cnonce=\"c0ffee\"")
        << false;
    QTest::newRow("after another scheme, no quality of protection, stale")
        << QByteArray("Basic realm=\"other\", Digest realm=\"cam\", nonce=n1, stale=TRUE") << QByteArray("GET")
        << QByteArray("/osc/info")
        << QByteArray("Digest username=\"user\", realm=\"cam\", nonce=\"n1\", uri=\"/osc/info\", "
                      "response=\"6743c16d107de3a47d08d191eb0c0f37\"")
        << true;
    QTest::newRow("SHA-256") << QByteArray("Digest realm=\"cam\", nonce=\"n\", algorithm=SHA-256") << QByteArray("GET")
                             << QByteArray("/") << QByteArray() << false;
    QTest::newRow("body integrity only") << QByteArray("Digest realm=\"cam\", nonce=\"n\", qop=\"auth-int\"")
                                         << QByteArray("GET") << QByteArray("/") << QByteArray() << false;
    QTest::newRow("no nonce") << QByteArray("Digest realm=\"cam\"") << QByteArray("GET") << QByteArray("/") << QByteArray()
                              << false;
    QTest::newRow("line break in the nonce") << QByteArray("Digest realm=\"cam\", nonce=\"n\r\nX-Injected: 1\"")
                                             << QByteArray("GET") << QByteArray("/") << QByteArray() << false;
    QTest::newRow("no Digest challenge") << QByteArray("Basic realm=\"digest here\"") << QByteArray("GET")
                                         << QByteArray("/") << QByteArray() << false;
}

void TestDigestClient::digestAnswer()
{
    QFETCH(QByteArray, wwwAuthenticate);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, uri);
    QFETCH(QByteArray, answer);
    QFETCH(bool, stale);
    const QByteArray challenge = DigestClient::challenge(wwwAuthenticate);
    QCOMPARE(DigestClient::authorization(challenge, method, uri, "user", "secret", "c0ffee"), answer);
    QCOMPARE(DigestClient::isStale(challenge), stale);
}

void TestDigestClient::digestAnswerOfTheStandard()
{
    // RFC 2617, 3.5; a quote in the name is escaped.
    const QByteArray challenge = DigestClient::challenge(
        "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
        "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
    QCOMPARE(DigestClient::authorization(challenge, "GET", "/dir/index.html", "Mufasa", "Circle Of Life", "0a4f113b"),
             QByteArray("Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
                        "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
                        "response=\"6629fae49393a05397450978507c4ef1\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", "
                        "qop=auth, nc=00000001, cnonce=\"0a4f113b\""));
    QCOMPARE(DigestClient::authorization(DigestClient::challenge("Digest realm=\"cam\", nonce=\"n3\""),
                                                 "GET", "/", "a\"b", "pw", "c0ffee"),
             QByteArray("Digest username=\"a\\\"b\", realm=\"cam\", nonce=\"n3\", uri=\"/\", "
                        "response=\"dfad2905bd32625aac8fb703bcc52fc7\""));
}

void TestDigestClient::answersAChallengedRequestOnce_data()
{
    QTest::addColumn<int>("op");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("wwwAuthenticate");
    QTest::addColumn<int>("login");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QByteArray>("method");
    const auto answered = int(DigestClient::Answer::Answered);
    const auto none = int(DigestClient::Answer::None);
    const auto unsupported = int(DigestClient::Answer::Unsupported);
    const QByteArray md5 = "Digest realm=\"cam\", nonce=\"n1\", qop=\"auth\"";
    QTest::newRow("GET, MD5 with auth") << int(Op::GetOperation) << 401 << md5 << int(LoginGiven) << answered
                                        << QByteArray("GET");
    QTest::newRow("HEAD, MD5-sess after another scheme")
        << int(Op::HeadOperation) << 401
        << QByteArray("Basic realm=\"x\", Digest realm=\"cam\", nonce=\"n2\", algorithm=MD5-sess, qop=auth")
        << int(LoginGiven) << answered << QByteArray("HEAD");
    QTest::newRow("GET, no quality of protection")
        << int(Op::GetOperation) << 401 << QByteArray("Digest realm=\"cam\", nonce=\"n3\"") << int(LoginGiven)
        << answered << QByteArray("GET");
    QTest::newRow("POST keeps Qt's answer") << int(Op::PostOperation) << 401 << md5 << int(LoginGiven) << none
                                            << QByteArray();
    QTest::newRow("not refused") << int(Op::GetOperation) << 200 << md5 << int(LoginGiven) << none << QByteArray();
    QTest::newRow("no login set") << int(Op::GetOperation) << 401 << md5 << int(NoLogin) << none << QByteArray();
    QTest::newRow("login withheld") << int(Op::GetOperation) << 401 << md5 << int(LoginWithheld) << none
                                    << QByteArray();
    QTest::newRow("Basic only") << int(Op::GetOperation) << 401 << QByteArray("Basic realm=\"cam\"") << int(LoginGiven)
                                << none << QByteArray();
    QTest::newRow("SHA-256 refused") << int(Op::GetOperation) << 401
                                     << QByteArray("Digest realm=\"cam\", nonce=\"n\", algorithm=SHA-256")
                                     << int(LoginGiven) << unsupported << QByteArray();
    QTest::newRow("body integrity refused") << int(Op::GetOperation) << 401
                                            << QByteArray("Digest realm=\"cam\", nonce=\"n\", qop=\"auth-int\"")
                                            << int(LoginGiven) << unsupported << QByteArray();
}

void TestDigestClient::answersAChallengedRequestOnce()
{
    QFETCH(int, op);
    QFETCH(int, status);
    QFETCH(QByteArray, wwwAuthenticate);
    QFETCH(int, login);
    QFETCH(int, answer);
    QFETCH(QByteArray, method);
    DigestClient client;
    QList<QUrl> asked;
    setLogin(&client, Login(login), &asked);
    ChallengeReply reply(Op(op), kUrl, status, wwwAuthenticate);

    const bool covered = answer != int(DigestClient::Answer::None) || login == LoginWithheld;
    QCOMPARE(client.handles(&reply), covered);
    QNetworkRequest request;
    QCOMPARE(int(client.answer(&reply, &request)), answer);
    const bool answered = answer == int(DigestClient::Answer::Answered);
    QCOMPARE(client.answered(), answered);
    QCOMPARE(asked, covered ? QList<QUrl>{kUrl} : QList<QUrl>{});
    if (!answered) {
        QVERIFY(!request.hasRawHeader("Authorization"));
        return;
    }

    // The request goes to the same address; the answer is for its target as sent (path and
    // query, no fragment), with a fresh client nonce where the challenge asks for one.
    QCOMPARE(request.url(), kUrl);
    const QByteArray authorization = request.rawHeader("Authorization");
    const QByteArray challenge = DigestClient::challenge(wwwAuthenticate);
    const QByteArray cnonce = cnonceOf(authorization);
    QCOMPARE(cnonce.isEmpty(), !challenge.contains("qop"));
    QCOMPARE(authorization, DigestClient::authorization(challenge, method, "/osc/commands/execute?x=1", "user", "secret",
                                                        cnonce));

    // Once per request: the same challenge again is not answered, until the next request.
    QNetworkRequest again;
    QCOMPARE(client.answer(&reply, &again), DigestClient::Answer::None);
    QVERIFY(!client.handles(&reply));
    QCOMPARE(asked.size(), 1);
    client.reset();
    QVERIFY(client.handles(&reply));
    QCOMPARE(client.answer(&reply, &again), DigestClient::Answer::Answered);
    QVERIFY(cnonce.isEmpty() || cnonceOf(again.rawHeader("Authorization")) != cnonce);
}

void TestDigestClient::staleChallengeAfterTheAnswerEndsTheRequest_data()
{
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<bool>("stale");
    QTest::newRow("stale") << QByteArray("Digest realm=\"cam\", nonce=\"n2\", stale=TRUE") << true;
    QTest::newRow("not stale: a refused login") << QByteArray("Digest realm=\"cam\", nonce=\"n2\"") << false;
    QTest::newRow("stale=false") << QByteArray("Digest realm=\"cam\", nonce=\"n2\", stale=false") << false;
}

void TestDigestClient::staleChallengeAfterTheAnswerEndsTheRequest()
{
    QFETCH(QByteArray, second);
    QFETCH(bool, stale);
    DigestClient client;
    QList<QUrl> asked;
    setLogin(&client, LoginGiven, &asked);
    ChallengeReply first(Op::GetOperation, kUrl, 401, "Digest realm=\"cam\", nonce=\"n1\", stale=true");
    // Before any answer a stale challenge is answered like any other.
    QVERIFY(!client.refusedAsStale(&first));
    QNetworkRequest request;
    QCOMPARE(client.answer(&first, &request), DigestClient::Answer::Answered);

    // A stale challenge to the answer is this side's (its body is no content) and ends the
    // request; any other is the server's refusal, left to the network layer.
    ChallengeReply refusal(Op::GetOperation, kUrl, 401, second);
    QCOMPARE(client.handles(&refusal), stale);
    QCOMPARE(client.refusedAsStale(&refusal), stale);
    QCOMPARE(client.answer(&refusal, &request), DigestClient::Answer::None);
    QCOMPARE(asked.size(), 1);
}

void TestDigestClient::qtKeepsTheChallengesOfAPost_data()
{
    QTest::addColumn<int>("op");
    QTest::addColumn<bool>("loginSet");
    QTest::addColumn<bool>("keptHere");
    QTest::newRow("GET with a login") << int(Op::GetOperation) << true << true;
    QTest::newRow("HEAD with a login") << int(Op::HeadOperation) << true << true;
    QTest::newRow("POST with a login") << int(Op::PostOperation) << true << false;
    QTest::newRow("GET without a login") << int(Op::GetOperation) << false << false;
}

void TestDigestClient::qtKeepsTheChallengesOfAPost()
{
    QFETCH(int, op);
    QFETCH(bool, loginSet);
    QFETCH(bool, keptHere);
    DigestClient client;
    QList<QUrl> asked;
    setLogin(&client, loginSet ? LoginGiven : NoLogin, &asked);
    QNetworkRequest request(kUrl);
    client.keepChallengesHere(&request, Op(op));
    const QVariant reuse = request.attribute(QNetworkRequest::AuthenticationReuseAttribute);
    QCOMPARE(reuse.isValid() && reuse.toInt() == QNetworkRequest::Manual, keptHere);
}

KX_TEST_MAIN(TestDigestClient)
#include "test_digestclient.moc"
