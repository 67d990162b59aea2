/*
 * Builds answers to HTTP 401 challenges from a camera. challenges() splits a WWW-Authenticate
 * header into scheme and parameter text, digestParameters() reads one Digest challenge's pairs,
 * and authorization() computes an MD5 or MD5-sess response from them. A DigestClient answers once
 * per request (m_answered) and keeps the accepted challenge as a session for one host and port, so
 * preemptive() can sign later requests on the same nonce with a rising count. It falls back to
 * Basic only when the server offered it. Logins come from the login callback first, then from the
 * user info of the address given to setAddressLogin, on that address's host and port only.
 */
#include "media/digestclient.h"

#include <QCryptographicHash>
#include <QHash>
#include <QRandomGenerator>

#include <algorithm>
#include <cstring>

namespace {

// Parameters read from a Digest challenge at most: a challenge has fewer than ten.
constexpr int kMaxDigestParameters = 32;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The name=value and name="quoted value" pairs of a challenge (names in lower case, the first
// of a repeated name kept), up to the start of another scheme's challenge.
QHash<QByteArray, QByteArray> digestParameters(const QByteArray& text)
{
    QHash<QByteArray, QByteArray> values;
    const int n = text.size();
    int i = 0;
    // Reading stops once kMaxDigestParameters distinct names are held, which bounds the work on a
    // long header.
    while (i < n && values.size() < kMaxDigestParameters) {
        while (i < n && (isBlank(text.at(i)) || text.at(i) == ','))
            ++i;
        const int nameStart = i;
        while (i < n && text.at(i) != '=' && text.at(i) != ',' && !isBlank(text.at(i)))
            ++i;
        const QByteArray name = text.mid(nameStart, i - nameStart).toLower();
        while (i < n && isBlank(text.at(i)))
            ++i;
        if (name.isEmpty() || i >= n || text.at(i) != '=')
            break; // the end, or a word without a value: the next scheme
        ++i;
        while (i < n && isBlank(text.at(i)))
            ++i;
        QByteArray value;
        // Inside quotes a backslash is dropped and the character after it kept, so realm="a\"b"
        // reads as a"b. A missing closing quote takes the rest of the text.
        if (i < n && text.at(i) == '"') {
            for (++i; i < n && text.at(i) != '"'; ++i) {
                if (text.at(i) == '\\' && i + 1 < n)
                    ++i;
                value += text.at(i);
            }
            ++i; // the closing quote
        } else {
            const int valueStart = i;
            while (i < n && text.at(i) != ',' && !isBlank(text.at(i)))
                ++i;
            value = text.mid(valueStart, i - valueStart);
        }
        if (!values.contains(name))
            values.insert(name, value);
    }
    return values;
}

QByteArray md5Hex(const QByteArray& text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

// A quoted string of a header value; false when it cannot be one (a control character).
bool quoted(const QByteArray& value, QByteArray* out)
{
    // Control characters cannot stand in a quoted header value. One such character fails the whole
    // answer instead of being sent.
    for (char c : value) {
        if (uchar(c) < 0x20 || uchar(c) == 0x7f)
            return false;
    }
    QByteArray escaped = value;
    // Backslashes are doubled before quotes are escaped, so the backslash added for a quote is not
    // doubled again: a"b becomes "a\"b".
    escaped.replace('\\', "\\\\").replace('"', "\\\"");
    *out = '"' + escaped + '"';
    return true;
}

} // namespace

namespace {

bool isTokenChar(char c)
{
    // Visible ASCII other than the listed separators, so a scheme name such as Digest or Basic is
    // a single run of these characters.
    return c > ' ' && c < 127 && !std::strchr("\"(),/:;<=>?@[\\]{}", c);
}

// Skips a quoted string that starts at i (its opening quote); returns the index after its end.
int skipQuoted(const QByteArray& text, int i)
{
    const int n = text.size();
    // A backslash skips the character after it, so an escaped quote does not end the string. The
    // result never passes n, even without a closing quote.
    for (++i; i < n && text.at(i) != '"'; ++i) {
        if (text.at(i) == '\\')
            ++i;
    }
    return qMin(n, i + 1);
}

// The request target as sent: path and query, no fragment.
QByteArray requestTarget(const QUrl& url)
{
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/'))
        target.prepend('/');
    return target;
}

// The port a request to url goes to.
int portOf(const QUrl& url)
{
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}

QByteArray freshCnonce()
{
    // Sixteen bytes from the system generator, sent as 32 hex characters.
    QByteArray cnonce(16, Qt::Uninitialized);
    QRandomGenerator::system()->generate(cnonce.begin(), cnonce.end());
    return cnonce.toHex();
}

} // namespace

QList<DigestClient::Challenge> DigestClient::challenges(const QByteArray& wwwAuthenticate)
{
    QList<Challenge> found;
    const QByteArray& text = wwwAuthenticate;
    const int n = text.size();
    int i = 0;
    // At most kMaxDigestParameters challenges are collected, so a long header costs bounded work.
    while (i < n && found.size() < kMaxDigestParameters) {
        while (i < n && (isBlank(text.at(i)) || text.at(i) == ','))
            ++i;
        const int schemeStart = i;
        while (i < n && isTokenChar(text.at(i)))
            ++i;
        if (i == schemeStart) {
            // No scheme here: nothing that follows can be read as a challenge.
            break;
        }
        Challenge challenge;
        challenge.scheme = text.mid(schemeStart, i - schemeStart);
        const int parametersStart = i;
        int parametersEnd = i;
        // Parameters: name=value pairs (or one token68) up to a word that stands without a
        // value, which is the next challenge's scheme.
        while (i < n) {
            int j = i;
            while (j < n && (isBlank(text.at(j)) || text.at(j) == ','))
                ++j;
            const int nameStart = j;
            while (j < n && isTokenChar(text.at(j)))
                ++j;
            const int nameEnd = j;
            while (j < n && isBlank(text.at(j)))
                ++j;
            if (nameEnd == nameStart || j >= n || text.at(j) != '=') {
                // A word without a value: the next scheme (or the end, or what cannot be read).
                if (nameEnd == nameStart && j < n && text.at(j) != ',' && !isBlank(text.at(j)))
                    i = n; // unreadable: the rest belongs to no challenge
                break;
            }
            ++j;
            while (j < n && text.at(j) == '=')
                ++j; // a token68's padding
            while (j < n && isBlank(text.at(j)))
                ++j;
            // A quoted value is skipped whole, so the comma in qop="auth,auth-int" does not split
            // the challenge.
            if (j < n && text.at(j) == '"') {
                j = skipQuoted(text, j);
            } else {
                while (j < n && text.at(j) != ',' && !isBlank(text.at(j)))
                    ++j;
            }
            i = j;
            // parametersEnd moves only past a whole pair, so the parameter text ends before the
            // word that opens the next challenge.
            parametersEnd = j;
        }
        // For Digest realm="x", nonce="y", Basic realm="z" this gives parameters realm="x",
        // nonce="y". The outer loop then resumes at Basic, because i was left after the last whole
        // pair.
        challenge.parameters = text.mid(parametersStart, parametersEnd - parametersStart).trimmed();
        found.append(challenge);
        if (i < parametersEnd)
            i = parametersEnd;
    }
    return found;
}

bool DigestClient::offers(const QByteArray& wwwAuthenticate, const QByteArray& scheme)
{
    const QList<Challenge> all = challenges(wwwAuthenticate);
    return std::any_of(all.cbegin(), all.cend(), [&scheme](const Challenge& c) {
        return c.scheme.compare(scheme, Qt::CaseInsensitive) == 0;
    });
}

QByteArray DigestClient::challenge(const QByteArray& wwwAuthenticate)
{
    for (const Challenge& c : challenges(wwwAuthenticate)) {
        // Only the first Digest challenge counts; a header without one gives an empty array.
        if (c.scheme.compare("Digest", Qt::CaseInsensitive) == 0)
            return c.parameters;
    }
    return QByteArray();
}

QByteArray DigestClient::describeChallenge(const QByteArray& wwwAuthenticate)
{
    for (const Challenge& c : challenges(wwwAuthenticate)) {
        if (c.scheme.compare("Digest", Qt::CaseInsensitive) != 0)
            continue;
        const QHash<QByteArray, QByteArray> parameters = digestParameters(c.parameters);
        QByteArrayList named;
        // Only algorithm and qop are shown, never realm or nonce. Digest realm="x", qop="auth"
        // reads as "Digest qop=auth" once the quotes are read.
        for (const char* name : {"algorithm", "qop"}) {
            if (parameters.contains(name))
                named.append(name + QByteArray("=") + parameters.value(name));
        }
        return named.isEmpty() ? c.scheme : c.scheme + ' ' + named.join(", ");
    }
    return QByteArray();
}

QByteArray DigestClient::schemes(const QByteArray& wwwAuthenticate)
{
    QByteArrayList named;
    for (const Challenge& c : challenges(wwwAuthenticate)) {
        // Each scheme is listed once, in its first spelling: "Basic, basic, Digest" gives "Basic,
        // Digest".
        const bool known = std::any_of(named.cbegin(), named.cend(), [&c](const QByteArray& n) {
            return n.compare(c.scheme, Qt::CaseInsensitive) == 0;
        });
        if (!known)
            named.append(c.scheme);
    }
    return named.join(", ");
}

bool DigestClient::isStale(const QByteArray& challenge)
{
    // A missing stale parameter reads as empty, so only an explicit true, in any case, counts.
    return digestParameters(challenge).value("stale").toLower() == "true";
}

QByteArray DigestClient::authorization(const QByteArray& challenge, const QByteArray& method, const QByteArray& uri,
                                        const QString& user, const QString& password, const QByteArray& cnonce,
                                        quint32 count)
{
    const QHash<QByteArray, QByteArray> parameters = digestParameters(challenge);
    const QByteArray realm = parameters.value("realm");
    const QByteArray nonce = parameters.value("nonce");
    const QByteArray algorithm = parameters.value("algorithm");
    // No algorithm parameter means MD5. Any other algorithm, or a missing nonce, gives an empty
    // answer, so answer() moves on to the next challenge.
    const QByteArray algorithmName = algorithm.isEmpty() ? QByteArray("md5") : algorithm.toLower();
    if (nonce.isEmpty() || (algorithmName != "md5" && algorithmName != "md5-sess"))
        return QByteArray();
    QByteArray qop;
    if (parameters.contains("qop")) {
        // qop is a comma list; auth is chosen whenever it appears among the options, as in
        // "auth,auth-int".
        for (const QByteArray& option : parameters.value("qop").split(',')) {
            if (option.trimmed().toLower() == "auth")
                qop = "auth";
        }
        if (qop.isEmpty())
            return QByteArray(); // "auth-int" alone: the body would have to be hashed too
    }
    // Latin-1, as Qt's own answer to the challenges of POST requests encodes the login.
    const QByteArray userBytes = user.toLatin1();
    // The nonce count is at least 1, written in hex and padded to eight digits: count 0 or 1 gives
    // 00000001, and 26 gives 0000001a.
    const QByteArray nonceCount = QByteArray::number(qMax<quint32>(1, count), 16).rightJustified(8, '0');
    QByteArray ha1 = md5Hex(userBytes + ':' + realm + ':' + password.toLatin1());
    // MD5-sess hashes HA1 again with the nonce and cnonce, so HA1 differs for each nonce and
    // cnonce.
    if (algorithmName == "md5-sess")
        ha1 = md5Hex(ha1 + ':' + nonce + ':' + cnonce);
    const QByteArray ha2 = md5Hex(method + ':' + uri);
    // Without qop the response covers HA1, the nonce and HA2 only. With qop=auth, the count, the
    // cnonce and qop are hashed in as well.
    const QByteArray response = qop.isEmpty() ? md5Hex(ha1 + ':' + nonce + ':' + ha2)
                                              : md5Hex(ha1 + ':' + nonce + ':' + nonceCount + ':' + cnonce + ':'
                                                       + qop + ':' + ha2);

    QByteArray quotedUser;
    QByteArray quotedRealm;
    QByteArray quotedNonce;
    QByteArray quotedUri;
    QByteArray quotedCnonce;
    QByteArray quotedOpaque;
    // Every field that goes in quotes is checked, opaque too even when absent (it is then empty).
    // One field with a control character empties the whole answer.
    if (!quoted(userBytes, &quotedUser) || !quoted(realm, &quotedRealm) || !quoted(nonce, &quotedNonce)
        || !quoted(uri, &quotedUri) || !quoted(cnonce, &quotedCnonce)
        || !quoted(parameters.value("opaque"), &quotedOpaque))
        return QByteArray();
    QByteArray answer = "Digest username=" + quotedUser + ", realm=" + quotedRealm + ", nonce=" + quotedNonce
                        + ", uri=" + quotedUri + ", response=\"" + response + '"';
    // The algorithm is echoed only when the challenge named one, in the spelling MD5 or MD5-sess.
    if (!algorithm.isEmpty())
        answer += ", algorithm=" + QByteArray(algorithmName == "md5" ? "MD5" : "MD5-sess");
    if (parameters.contains("opaque"))
        answer += ", opaque=" + quotedOpaque;
    // nc and cnonce are sent only with qop, since only then are they part of the hash.
    if (!qop.isEmpty())
        answer += ", qop=" + qop + ", nc=" + nonceCount + ", cnonce=" + quotedCnonce;
    return answer;
}

QByteArray DigestClient::preemptive(const QUrl& url, const QByteArray& method) const
{
    // Nothing is sent ahead after this request was answered, or when no accepted challenge is held
    // for url's host and port.
    if (m_answered || !hasSessionOn(url))
        return QByteArray();
    QString user;
    QString password;
    if (!loginFor(url, &user, &password))
        return QByteArray();
    const QByteArray target = requestTarget(url);
    const QByteArray cnonce = freshCnonce();
    // The count rises before use, so each signed request takes the next one on the same nonce: a
    // session accepted at 1 sends 2, then 3.
    return authorization(m_session->challenge, method, target, user, password, cnonce, ++m_session->count);
}

bool DigestClient::hasSessionOn(const QUrl& url) const
{
    return m_session && !m_session->challenge.isEmpty()
           && url.host().compare(m_session->host, Qt::CaseInsensitive) == 0 && portOf(url) == m_session->port;
}

void DigestClient::loginRefused()
{
    // With the challenge cleared, hasSessionOn fails and preemptive() signs nothing until a later
    // 401 is answered again.
    if (m_session)
        m_session->challenge.clear();
}

void DigestClient::setAddressLogin(const QUrl& address)
{
    // An address without user info keeps no login at all.
    m_address = address.userInfo().isEmpty() ? QUrl() : address;
}

bool DigestClient::loginFor(const QUrl& url, QString* user, QString* password) const
{
    // The callback is asked first; the login of the address set by setAddressLogin serves only
    // when it gives none.
    if (m_login && m_login(url, user, password))
        return true;
    if (m_address.isEmpty())
        return false;
    // Only to the host and port it was written for.
    if (url.host().compare(m_address.host(), Qt::CaseInsensitive) != 0 || portOf(url) != portOf(m_address))
        return false;
    *user = m_address.userName(QUrl::FullyDecoded);
    *password = m_address.password(QUrl::FullyDecoded);
    return true;
}

DigestClient::Answer DigestClient::answer(const QUrl& url, const QByteArray& method, int status,
                                          const QByteArray& wwwAuthenticate, QByteArray* authorization)
{
    // A request is answered once: a second 401 after m_answered gets None, and so does a 401 when
    // there is no login source.
    if (m_answered || status != 401 || (!m_login && m_address.isEmpty()))
        return Answer::None;
    QList<QByteArray> digests;
    bool basic = false;
    for (const Challenge& c : challenges(wwwAuthenticate)) {
        if (c.scheme.compare("Digest", Qt::CaseInsensitive) == 0)
            digests.append(c.parameters);
        else if (c.scheme.compare("Basic", Qt::CaseInsensitive) == 0)
            basic = true;
    }
    if (digests.isEmpty() && !basic)
        return Answer::None;
    QString user;
    QString password;
    if (!loginFor(url, &user, &password))
        return Answer::None;
    const QByteArray target = requestTarget(url);
    const QByteArray cnonce = freshCnonce();
    // The first Digest challenge this side can compute (a server lists its strongest first).
    for (const QByteArray& found : qAsConst(digests)) {
        // The session's own nonce counts on: requests challenged at the same moment share it,
        // and a server refuses a count it has seen.
        const bool sessionNonce = hasSessionOn(url)
                                  && digestParameters(found).value("nonce")
                                         == digestParameters(m_session->challenge).value("nonce");
        // On the session's nonce a session at count 3 answers with 4; a challenge with another
        // nonce starts at 1.
        const quint32 count = sessionNonce ? m_session->count + 1 : 1;
        const QByteArray value = DigestClient::authorization(found, method, target, user, password, cnonce, count);
        if (!value.isEmpty()) {
            *authorization = value;
            m_answered = true;
            // Without a session the answer still goes out, but nothing is kept for preemptive().
            if (m_session) {
                m_session->host = url.host();
                m_session->port = portOf(url);
                m_session->challenge = found;
                m_session->count = count;
            }
            return Answer::Answered;
        }
    }
    // Digest was offered but none could be computed, and there is no Basic: Unsupported tells the
    // caller why no answer came.
    if (!basic)
        return Answer::Unsupported;
    // The login readable on the network: only where the server asked for it this way.
    *authorization = "Basic " + (user.toLatin1() + ':' + password.toLatin1()).toBase64();
    m_answered = true;
    return Answer::Answered;
}

bool DigestClient::refusedAsStale(int status, const QByteArray& wwwAuthenticate) const
{
    // Only a 401 to a request this client already answered counts. A Digest challenge marked stale
    // says the nonce expired, so the request may be tried again with the new challenge.
    if (!m_answered || status != 401)
        return false;
    for (const Challenge& c : challenges(wwwAuthenticate)) {
        if (c.scheme.compare("Digest", Qt::CaseInsensitive) == 0 && isStale(c.parameters))
            return true;
    }
    return false;
}
