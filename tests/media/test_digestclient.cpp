// The client side of HTTP Digest authentication on its own: the challenge read from a
// WWW-Authenticate value, the Authorization answer (MD5, MD5-sess, with and without a quality
// of protection), the challenges it refuses, and the state of one request: answered once,
// a stale challenge after that ends it, Qt's own answer kept only for a POST.

#include "kxtest.h"

#include "media/digestclient.h"


namespace {

// How the login callback behaves: LoginGiven fills in "user"/"secret" and agrees, LoginWithheld
// fills them in but declines, and NoLogin sets no callback at all.
enum Login { LoginGiven, LoginWithheld, NoLogin };

// The fragment and query are there on purpose: the Digest uri checked further down must be
// "/osc/commands/execute?x=1", the path and query without "#part".
const QUrl kUrl("http://127.0.0.1:8080/osc/commands/execute?x=1#part");

// Every URL the client asks a login for is appended to asked, so a test can count the times the
// callback ran. With NoLogin the client keeps no callback.
void setLogin(DigestClient* client, Login login, QList<QUrl>* asked)
{
    if (login == NoLogin)
        return;
    // The lambda copies login and the pointer asked, so both must outlive the client's use of the
    // callback. The tests keep asked on the stack beside the client for that reason.
    client->setLogin([login, asked](const QUrl& url, QString* user, QString* password) {
        asked->append(url);
        *user = QStringLiteral("user");
        *password = QStringLiteral("secret");
        // Declining still leaves user and password filled in. Only the returned value tells the
        // client whether the login was given.
        return login == LoginGiven;
    });
}

// The cnonce of an Authorization value ("" when it has none).
QByteArray cnonceOf(const QByteArray& authorization)
{
    // The search key is 8 characters long, so start lands just past the opening quote. For
    // 'cnonce="c0ffee"' the value runs from there to the next quote, which gives "c0ffee".
    const int at = authorization.indexOf("cnonce=\"");
    if (at < 0)
        return QByteArray();
    const int start = at + 8;
    return authorization.mid(start, authorization.indexOf('"', start) - start);
}

} // namespace

// Most checks are QtTest data-driven pairs: each _data slot fills a table and the slot of the same
// name without _data runs once per row.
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
    void sessionSendsTheLoginFromTheStart();
    void challengeWithTheSessionsNonceCountsOn_data();
    void challengeWithTheSessionsNonceCountsOn();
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
    // MD5-sess with qop=auth: the answer repeats the algorithm and qop, and adds nc=00000001 and
    // the fixed cnonce "c0ffee".
    QTest::newRow("quality of protection")
        << QByteArray("Digest realm=\"cam\", nonce=\"n2\", qop=\"auth\", algorithm=MD5-sess, stale=false")
        << QByteArray("HEAD") << QByteArray("/f?type=thumb")
        << QByteArray("Digest username=\"user\", realm=\"cam\", nonce=\"n2\", uri=\"/f?type=thumb\", "
                      "response=\"83eaad3ad7d5569d85164a0c99c94963\", algorithm=MD5-sess, qop=auth, nc=00000001, "
                      "cnonce=\"c0ffee\"")
        << false;
    // The Basic challenge before it is skipped. The unquoted nonce n1 comes back quoted.
    // stale=TRUE counts as stale in capitals too. With no qop the answer has no nc or cnonce.
    QTest::newRow("after another scheme, no quality of protection, stale")
        << QByteArray("Basic realm=\"other\", Digest realm=\"cam\", nonce=n1, stale=TRUE") << QByteArray("GET")
        << QByteArray("/osc/info")
        << QByteArray("Digest username=\"user\", realm=\"cam\", nonce=\"n1\", uri=\"/osc/info\", "
                      "response=\"6743c16d107de3a47d08d191eb0c0f37\"")
        << true;
    // From here on, an empty answer means the challenge is refused: an algorithm other than
    // MD5/MD5-sess, a qop of auth-int only, no nonce, or no Digest challenge at all.
    QTest::newRow("SHA-256") << QByteArray("Digest realm=\"cam\", nonce=\"n\", algorithm=SHA-256") << QByteArray("GET")
                             << QByteArray("/") << QByteArray() << false;
    QTest::newRow("body integrity only") << QByteArray("Digest realm=\"cam\", nonce=\"n\", qop=\"auth-int\"")
                                         << QByteArray("GET") << QByteArray("/") << QByteArray() << false;
    QTest::newRow("no nonce") << QByteArray("Digest realm=\"cam\"") << QByteArray("GET") << QByteArray("/") << QByteArray()
                              << false;
    // A nonce holding CR LF is refused rather than copied, because it would otherwise become an
    // extra header line in the request.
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
    // challenge() picks the Digest challenge out of the whole header value. authorization() is
    // static and takes the cnonce as an argument, so the expected answers stay the same on every
    // run.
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
    // The opaque value is echoed after the response, before qop, nc and cnonce.
    QCOMPARE(DigestClient::authorization(challenge, "GET", "/dir/index.html", "Mufasa", "Circle Of Life", "0a4f113b"),
             QByteArray("Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
                        "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
                        "response=\"6629fae49393a05397450978507c4ef1\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", "
                        "qop=auth, nc=00000001, cnonce=\"0a4f113b\""));
    // A quote in the user name is sent as backslash-quote. With no qop the answer ends at the
    // response.
    QCOMPARE(DigestClient::authorization(DigestClient::challenge("Digest realm=\"cam\", nonce=\"n3\""),
                                                 "GET", "/", "a\"b", "pw", "c0ffee"),
             QByteArray("Digest username=\"a\\\"b\", realm=\"cam\", nonce=\"n3\", uri=\"/\", "
                        "response=\"dfad2905bd32625aac8fb703bcc52fc7\""));
}

void TestDigestClient::answersAChallengedRequestOnce_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("wwwAuthenticate");
    QTest::addColumn<int>("login");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QByteArray>("scheme"); // of the answer
    // The Answer values are stored as int because the column type is int, and they are compared
    // the same way at 213.
    const auto answered = int(DigestClient::Answer::Answered);
    const auto none = int(DigestClient::Answer::None);
    const auto unsupported = int(DigestClient::Answer::Unsupported);
    const QByteArray md5 = "Digest realm=\"cam\", nonce=\"n1\", qop=\"auth\"";
    QTest::newRow("GET, MD5 with auth") << QByteArray("GET") << 401 << md5 << int(LoginGiven) << answered
                                        << QByteArray("Digest");
    QTest::newRow("HEAD, MD5-sess after another scheme")
        << QByteArray("HEAD") << 401
        << QByteArray("Basic realm=\"x\", Digest realm=\"cam\", nonce=\"n2\", algorithm=MD5-sess, qop=auth")
        << int(LoginGiven) << answered << QByteArray("Digest");
    QTest::newRow("GET, no quality of protection")
        << QByteArray("GET") << 401 << QByteArray("Digest realm=\"cam\", nonce=\"n3\"") << int(LoginGiven) << answered
        << QByteArray("Digest");
    QTest::newRow("POST") << QByteArray("POST") << 401 << md5 << int(LoginGiven) << answered << QByteArray("Digest");
    // A status other than 401 is no challenge: the result is None and the callback is never run.
    QTest::newRow("not refused") << QByteArray("GET") << 200 << md5 << int(LoginGiven) << none << QByteArray();
    QTest::newRow("no login set") << QByteArray("GET") << 401 << md5 << int(NoLogin) << none << QByteArray();
    QTest::newRow("login withheld") << QByteArray("GET") << 401 << md5 << int(LoginWithheld) << none << QByteArray();
    // A Basic-only challenge is still answered, with the scheme "Basic".
    QTest::newRow("Basic only") << QByteArray("GET") << 401 << QByteArray("Basic realm=\"cam\"") << int(LoginGiven)
                                << answered << QByteArray("Basic");
    // Refused challenges give Unsupported rather than None, so a caller can tell "cannot answer"
    // apart from "nothing to answer".
    QTest::newRow("SHA-256 refused") << QByteArray("GET") << 401
                                     << QByteArray("Digest realm=\"cam\", nonce=\"n\", algorithm=SHA-256")
                                     << int(LoginGiven) << unsupported << QByteArray();
    QTest::newRow("body integrity refused") << QByteArray("GET") << 401
                                            << QByteArray("Digest realm=\"cam\", nonce=\"n\", qop=\"auth-int\"")
                                            << int(LoginGiven) << unsupported << QByteArray();
}

void TestDigestClient::answersAChallengedRequestOnce()
{
    QFETCH(QByteArray, method);
    QFETCH(int, status);
    QFETCH(QByteArray, wwwAuthenticate);
    QFETCH(int, login);
    QFETCH(int, answer);
    QFETCH(QByteArray, scheme);
    DigestClient client;
    QList<QUrl> asked;
    setLogin(&client, Login(login), &asked);

    QByteArray authorization;
    QCOMPARE(int(client.answer(kUrl, method, status, wwwAuthenticate, &authorization)), answer);
    const bool answered = answer == int(DigestClient::Answer::Answered);
    QCOMPARE(client.answered(), answered);
    // The callback runs for every 401 that has a callback set, even when the challenge then turns
    // out to be Unsupported (the SHA-256 and auth-int rows expect asked == {kUrl}).
    const bool covered = status == 401 && login != NoLogin;
    QCOMPARE(asked, covered ? QList<QUrl>{kUrl} : QList<QUrl>{});
    if (!answered) {
        QVERIFY(authorization.isEmpty());
        return;
    }
    QVERIFY2(authorization.startsWith(scheme + ' '), authorization.constData());
    if (scheme == "Digest") {
        // The answer is for the target as sent (path and query, no fragment), with a fresh
        // client nonce where the challenge asks for one.
        const QByteArray challenge = DigestClient::challenge(wwwAuthenticate);
        // The cnonce is read back from the client's own answer, so the static authorization() can
        // be given the same value and should produce the identical string.
        const QByteArray cnonce = cnonceOf(authorization);
        // challenge here is the extracted Digest challenge, so "qop" found in it means a qop
        // parameter. A cnonce appears exactly when one was offered.
        QCOMPARE(cnonce.isEmpty(), !challenge.contains("qop"));
        QCOMPARE(authorization, DigestClient::authorization(challenge, method, "/osc/commands/execute?x=1", "user",
                                                            "secret", cnonce));
    }

    // Once per request: the same challenge again is not answered, until the next request.
    QByteArray again;
    // Same client, same challenge: a second 401 without a reset() is the server refusing the
    // answer. It gives None and the callback is not run again (asked stays at 1).
    QCOMPARE(client.answer(kUrl, method, status, wwwAuthenticate, &again), DigestClient::Answer::None);
    QCOMPARE(asked.size(), 1);
    // reset() starts a new request, after which the same challenge is answered again.
    client.reset();
    QCOMPARE(client.answer(kUrl, method, status, wwwAuthenticate, &again), DigestClient::Answer::Answered);
    const QByteArray cnonce = cnonceOf(authorization);
    // Each answer with a qop draws a new client nonce. Reusing one would let a server refuse it as
    // replayed.
    QVERIFY(cnonce.isEmpty() || cnonceOf(again) != cnonce);
}

void TestDigestClient::staleChallengeAfterTheAnswerEndsTheRequest_data()
{
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<bool>("stale");
    QTest::newRow("stale") << QByteArray("Digest realm=\"cam\", nonce=\"n2\", stale=TRUE") << true;
    QTest::newRow("not stale: a refused login") << QByteArray("Digest realm=\"cam\", nonce=\"n2\"") << false;
    QTest::newRow("stale=false") << QByteArray("Digest realm=\"cam\", nonce=\"n2\", stale=false") << false;
    // The text "stale=true" inside a quoted realm must not be read as the stale parameter.
    QTest::newRow("stale in a quoted realm only") << QByteArray("Digest realm=\"x, stale=true\", nonce=\"n2\"") << false;
}

void TestDigestClient::staleChallengeAfterTheAnswerEndsTheRequest()
{
    QFETCH(QByteArray, second);
    QFETCH(bool, stale);
    DigestClient client;
    QList<QUrl> asked;
    setLogin(&client, LoginGiven, &asked);
    const QByteArray first = "Digest realm=\"cam\", nonce=\"n1\", stale=true";
    // Before any answer a stale challenge is answered like any other.
    QVERIFY(!client.refusedAsStale(401, first));
    QByteArray authorization;
    QCOMPARE(client.answer(kUrl, "GET", 401, first, &authorization), DigestClient::Answer::Answered);

    // A stale challenge to the answer ends the request; any other is the server's refusal.
    QCOMPARE(client.refusedAsStale(401, second), stale);
    // Whether stale or a plain refusal, a second challenge to an answered request is not answered
    // (None), and asked stays at 1.
    QCOMPARE(client.answer(kUrl, "GET", 401, second, &authorization), DigestClient::Answer::None);
    QCOMPARE(asked.size(), 1);
}

// The session's last answered challenge goes with later requests to the same server from the
// start, its nonce counted on; a refused login is not offered again.
void TestDigestClient::sessionSendsTheLoginFromTheStart()
{
    auto session = std::make_shared<DigestClient::Session>();
    DigestClient client;
    QList<QUrl> asked;
    setLogin(&client, LoginGiven, &asked);
    client.setSession(session);
    // An empty session has nothing to offer before the first answer.
    QVERIFY(client.preemptive(kUrl, "POST").isEmpty());
    QByteArray authorization;
    QCOMPARE(client.answer(kUrl, "POST", 401, "Digest realm=\"cam\", nonce=\"n1\", qop=\"auth\"", &authorization),
             DigestClient::Answer::Answered);
    QVERIFY(authorization.contains("nc=00000001"));

    DigestClient next;
    setLogin(&next, LoginGiven, &asked);
    next.setSession(session);
    // A second client sharing the session sends the answered challenge before any 401, with the
    // next count (2) for the same nonce n1.
    const QByteArray early = next.preemptive(kUrl, "POST");
    QVERIFY2(early.startsWith("Digest ") && early.contains("nonce=\"n1\"") && early.contains("nc=00000002"),
             early.constData());
    // Only the port differs (8081 against 8080), and nothing is offered.
    QVERIFY(next.preemptive(QUrl("http://127.0.0.1:8081/osc/state"), "POST").isEmpty());
    // loginRefused() removes the session's offer, so later requests start without an Authorization
    // again.
    next.loginRefused();
    QVERIFY(next.preemptive(kUrl, "POST").isEmpty());
}

void TestDigestClient::challengeWithTheSessionsNonceCountsOn_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QByteArray>("challenge");
    QTest::addColumn<QByteArray>("count"); // the nonce count of the second answer
    const QByteArray first = "Digest realm=\"cam\", nonce=\"n1\", qop=\"auth\"";
    QTest::newRow("the session's nonce") << kUrl << first << QByteArray("00000002");
    // Naming algorithm=MD5 explicitly is still the session's nonce and challenge, so the count
    // goes on to 2.
    QTest::newRow("the session's nonce, another algorithm named")
        << kUrl << QByteArray("Digest realm=\"cam\", nonce=\"n1\", qop=\"auth\", algorithm=MD5") << QByteArray("00000002");
    QTest::newRow("a new nonce") << kUrl << QByteArray("Digest realm=\"cam\", nonce=\"n2\", qop=\"auth\"")
                                 << QByteArray("00000001");
    // The same nonce from another port is a separate count, starting again at 00000001.
    QTest::newRow("the same nonce from another server")
        << QUrl("http://127.0.0.1:8081/osc/state") << first << QByteArray("00000001");
}

// Two requests challenged at the same moment with the session's nonce answer with counts of
// their own: a server refuses a count it has seen.
void TestDigestClient::challengeWithTheSessionsNonceCountsOn()
{
    QFETCH(QUrl, url);
    QFETCH(QByteArray, challenge);
    QFETCH(QByteArray, count);
    auto session = std::make_shared<DigestClient::Session>();
    QList<QUrl> asked;
    DigestClient one;
    DigestClient two;
    for (DigestClient* client : {&one, &two}) {
        setLogin(client, LoginGiven, &asked);
        client->setSession(session);
    }
    QByteArray authorization;
    QCOMPARE(one.answer(kUrl, "POST", 401, "Digest realm=\"cam\", nonce=\"n1\", qop=\"auth\"", &authorization),
             DigestClient::Answer::Answered);
    QVERIFY(authorization.contains("nc=00000001"));
    // two shares one's session, so a challenge that matches the session's nonce takes the next
    // count rather than 1.
    QCOMPARE(two.answer(url, "POST", 401, challenge, &authorization), DigestClient::Answer::Answered);
    QVERIFY2(authorization.contains("nc=" + count), authorization.constData());
    // The session counts on from the last answer.
    DigestClient three;
    setLogin(&three, LoginGiven, &asked);
    three.setSession(session);
    const QByteArray early = three.preemptive(url, "POST");
    // The expected count is the second answer's count plus one, padded to 8 digits: "00000002"
    // gives 2, then 3, then "00000003". In the other-port row this follows the 8081 answer,
    // because the session keeps the last answer.
    QVERIFY2(early.contains("nc=" + QByteArray::number(count.toInt() + 1).rightJustified(8, '0')), early.constData());
}

KX_TEST_MAIN(TestDigestClient)
#include "test_digestclient.moc"
