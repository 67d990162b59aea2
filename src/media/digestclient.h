#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkReply;
class QNetworkRequest;

// The client side of HTTP Digest authentication for the requests of one transfer: reads the
// challenge of a refused GET or HEAD, builds the request that answers it, once per request,
// and tells a "stale" challenge after that answer apart, which ends the request instead of
// being answered again. Qt's own answer to a request without a body is repeated for every
// "stale" challenge, without end and without telling anyone; such requests therefore go out
// without Qt's reuse of logins (keepChallengesHere), so that a challenge ends Qt's attempt. A
// POST keeps Qt's answer, bounded by its body.
class DigestClient
{
public:
    // The login for the address that challenged; false when none is offered.
    using Login = std::function<bool(const QUrl& url, QString* user, QString* password)>;

    enum class Answer {
        None,        // nothing to answer here: no challenge covered, already answered, no login
        Unsupported, // a challenge this side cannot answer (see authorization())
        Answered,    // the request carries the answer
    };

    void setLogin(Login login) { m_login = std::move(login); }
    // A new request begins: it may answer a challenge of its own.
    void reset() { m_answered = false; }
    bool answered() const { return m_answered; }

    // The Digest challenge of a 401 reply that the login covers; empty otherwise.
    QByteArray challengeOf(const QNetworkReply* reply) const;
    // Whether this side handles the reply's challenge (so its body is no content): the first
    // one, which it answers, or a stale one after that, which ends the request.
    bool handles(const QNetworkReply* reply) const;
    // Fills request with the reply's request, sent once more with the Authorization answer.
    Answer answer(const QNetworkReply* reply, QNetworkRequest* request);
    // A stale challenge to the request that was answered already.
    bool refusedAsStale(const QNetworkReply* reply) const;
    // The same two for a request this program sends itself: the reply's status and its
    // WWW-Authenticate value; authorization gets the answer's header value.
    Answer answer(const QUrl& url, const QByteArray& method, int status, const QByteArray& wwwAuthenticate,
                  QByteArray* authorization);
    bool refusedAsStale(int status, const QByteArray& wwwAuthenticate) const;
    // Turns Qt's own answer off for a request whose challenges this side answers (a login is
    // set; not a POST, which keeps Qt's answer bounded by its body).
    void keepChallengesHere(QNetworkRequest* request, QNetworkAccessManager::Operation op) const;

    // The Authorization value that answers a Digest challenge (the parameters of a
    // WWW-Authenticate value) for method and uri (the request target as sent). Empty when
    // the challenge is unusable: no nonce, an algorithm other than MD5 or MD5-sess, a quality
    // of protection other than "auth", or a line break in what would be sent.
    static QByteArray authorization(const QByteArray& challenge, const QByteArray& method, const QByteArray& uri,
                                    const QString& user, const QString& password, const QByteArray& cnonce);
    // The Digest challenge of a WWW-Authenticate value (which may list other schemes too): the
    // text after "Digest"; empty when there is none.
    static QByteArray challenge(const QByteArray& wwwAuthenticate);
    static bool isStale(const QByteArray& challenge);

private:
    Login m_login;
    bool m_answered = false; // the running request was sent again with an answer
};
