#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>


// The client side of HTTP authentication for the requests of one transfer: reads the
// challenges of a refused request, builds the Authorization that answers it (Digest where the
// server offers a Digest challenge this side can compute, Basic only where it offers Basic),
// once per request, and tells a "stale" challenge after that answer apart, which ends the
// request instead of being answered again.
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
    // The last Digest challenge a login answered on a server, shared by the clients of the
    // requests to it (a camera's): later requests carry the login from the start, as the
    // network layer sent them, and a "stale" challenge to that login is answered once.
    struct Session {
        QString host;
        int port = -1;
        QByteArray challenge; // its parameters; empty: none yet
        quint32 count = 0;    // nonce count: answers sent with its nonce
    };
    void setSession(std::shared_ptr<Session> session) { m_session = std::move(session); }
    // The Authorization value for a request to url that the session's challenge answers before
    // the server asks; empty when there is none (no session, another server, no login).
    QByteArray preemptive(const QUrl& url, const QByteArray& method) const;
    // The server refused the login this client answered with: the session no longer offers it.
    void loginRefused();
    // The login written in a transfer's first address ("user:password@host"), offered where
    // setLogin's gives none, and only to that address's host and port; an address without one
    // clears it.
    void setAddressLogin(const QUrl& address);
    // A new request begins: it may answer a challenge of its own.
    void reset() { m_answered = false; }
    bool answered() const { return m_answered; }

    // Answers a refused request to url (its reply's status and WWW-Authenticate value), once
    // per request: authorization gets the answer's header value. The first Digest
    // challenge that can be answered is; Basic only where a challenge's scheme is Basic and no
    // Digest one can be answered.
    Answer answer(const QUrl& url, const QByteArray& method, int status, const QByteArray& wwwAuthenticate,
                  QByteArray* authorization);
    // A stale challenge to the request that was answered already.
    bool refusedAsStale(int status, const QByteArray& wwwAuthenticate) const;
    // The Authorization value that answers a Digest challenge (the parameters of a
    // WWW-Authenticate value) for method and uri (the request target as sent). Empty when
    // the challenge is unusable: no nonce, an algorithm other than MD5 or MD5-sess, a quality
    // of protection other than "auth", or a line break in what would be sent.
    static QByteArray authorization(const QByteArray& challenge, const QByteArray& method, const QByteArray& uri,
                                    const QString& user, const QString& password, const QByteArray& cnonce,
                                    quint32 nonceCount = 1);
    // One challenge of a WWW-Authenticate value: its scheme (as sent) and the text of its
    // parameters (or token68).
    struct Challenge {
        QByteArray scheme;
        QByteArray parameters;
    };
    // The challenges of a WWW-Authenticate value (its lines joined with ", "), in order, read by
    // their grammar: a scheme, then its parameters; quoted strings are skipped whole.
    static QList<Challenge> challenges(const QByteArray& wwwAuthenticate);
    // Whether a challenge's scheme is `scheme` (case-insensitive).
    static bool offers(const QByteArray& wwwAuthenticate, const QByteArray& scheme);
    // The parameters of the first Digest challenge of a WWW-Authenticate value; empty when
    // there is none.
    static QByteArray challenge(const QByteArray& wwwAuthenticate);
    static bool isStale(const QByteArray& challenge);
    // The first Digest challenge of a WWW-Authenticate value as the server names it: its
    // scheme, with the algorithm and quality of protection it asks for; empty when there is none.
    static QByteArray describeChallenge(const QByteArray& wwwAuthenticate);
    // The schemes a WWW-Authenticate value names, each once, in order, joined with ", ";
    // empty when it names none.
    static QByteArray schemes(const QByteArray& wwwAuthenticate);

private:
    // The login for url: setLogin's, else the address's where url is on its host and port.
    bool loginFor(const QUrl& url, QString* user, QString* password) const;
    // Whether the session holds a challenge of url's host and port.
    bool hasSessionOn(const QUrl& url) const;

    Login m_login;
    std::shared_ptr<Session> m_session;
    QUrl m_address; // the address whose login is offered; empty: none
    bool m_answered = false; // the running request was sent again with an answer
};
