#include "media/digestclient.h"

#include <QCryptographicHash>
#include <QHash>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>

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
    for (char c : value) {
        if (uchar(c) < 0x20 || uchar(c) == 0x7f)
            return false;
    }
    QByteArray escaped = value;
    escaped.replace('\\', "\\\\").replace('"', "\\\"");
    *out = '"' + escaped + '"';
    return true;
}

} // namespace

QByteArray DigestClient::challenge(const QByteArray& wwwAuthenticate)
{
    const QByteArray lower = wwwAuthenticate.toLower();
    for (int from = lower.indexOf("digest"); from >= 0; from = lower.indexOf("digest", from + 6)) {
        const int end = from + 6;
        const bool wordStart = from == 0 || isBlank(lower.at(from - 1)) || lower.at(from - 1) == ',';
        if (wordStart && end < lower.size() && isBlank(lower.at(end)))
            return wwwAuthenticate.mid(end).trimmed();
    }
    return QByteArray();
}

bool DigestClient::isStale(const QByteArray& challenge)
{
    return digestParameters(challenge).value("stale").toLower() == "true";
}

QByteArray DigestClient::authorization(const QByteArray& challenge, const QByteArray& method, const QByteArray& uri,
                                        const QString& user, const QString& password, const QByteArray& cnonce)
{
    const QHash<QByteArray, QByteArray> parameters = digestParameters(challenge);
    const QByteArray realm = parameters.value("realm");
    const QByteArray nonce = parameters.value("nonce");
    const QByteArray algorithm = parameters.value("algorithm");
    const QByteArray algorithmName = algorithm.isEmpty() ? QByteArray("md5") : algorithm.toLower();
    if (nonce.isEmpty() || (algorithmName != "md5" && algorithmName != "md5-sess"))
        return QByteArray();
    QByteArray qop;
    if (parameters.contains("qop")) {
        for (const QByteArray& option : parameters.value("qop").split(',')) {
            if (option.trimmed().toLower() == "auth")
                qop = "auth";
        }
        if (qop.isEmpty())
            return QByteArray(); // "auth-int" alone: the body would have to be hashed too
    }
    // Latin-1, as Qt's own answer to the challenges of POST requests encodes the login.
    const QByteArray userBytes = user.toLatin1();
    const QByteArray nonceCount = "00000001";
    QByteArray ha1 = md5Hex(userBytes + ':' + realm + ':' + password.toLatin1());
    if (algorithmName == "md5-sess")
        ha1 = md5Hex(ha1 + ':' + nonce + ':' + cnonce);
    const QByteArray ha2 = md5Hex(method + ':' + uri);
    const QByteArray response = qop.isEmpty() ? md5Hex(ha1 + ':' + nonce + ':' + ha2)
                                              : md5Hex(ha1 + ':' + nonce + ':' + nonceCount + ':' + cnonce + ':'
                                                       + qop + ':' + ha2);

    QByteArray quotedUser;
    QByteArray quotedRealm;
    QByteArray quotedNonce;
    QByteArray quotedUri;
    QByteArray quotedCnonce;
    QByteArray quotedOpaque;
    if (!quoted(userBytes, &quotedUser) || !quoted(realm, &quotedRealm) || !quoted(nonce, &quotedNonce)
        || !quoted(uri, &quotedUri) || !quoted(cnonce, &quotedCnonce)
        || !quoted(parameters.value("opaque"), &quotedOpaque))
        return QByteArray();
    QByteArray answer = "Digest username=" + quotedUser + ", realm=" + quotedRealm + ", nonce=" + quotedNonce
                        + ", uri=" + quotedUri + ", response=\"" + response + '"';
    if (!algorithm.isEmpty())
        answer += ", algorithm=" + QByteArray(algorithmName == "md5" ? "MD5" : "MD5-sess");
    if (parameters.contains("opaque"))
        answer += ", opaque=" + quotedOpaque;
    if (!qop.isEmpty())
        answer += ", qop=" + qop + ", nc=" + nonceCount + ", cnonce=" + quotedCnonce;
    return answer;
}

QByteArray DigestClient::challengeOf(const QNetworkReply* reply) const
{
    // A POST keeps Qt's answer, bounded by its body (setBodyResendLimit).
    const QNetworkAccessManager::Operation op = reply->operation();
    if (!m_login || (op != QNetworkAccessManager::GetOperation && op != QNetworkAccessManager::HeadOperation)
        || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 401)
        return QByteArray();
    return challenge(reply->rawHeader("WWW-Authenticate"));
}

bool DigestClient::handles(const QNetworkReply* reply) const
{
    const QByteArray found = challengeOf(reply);
    return !found.isEmpty() && (!m_answered || isStale(found));
}

DigestClient::Answer DigestClient::answer(const QNetworkReply* reply, QNetworkRequest* request)
{
    const QNetworkAccessManager::Operation op = reply->operation();
    if (op != QNetworkAccessManager::GetOperation && op != QNetworkAccessManager::HeadOperation)
        return Answer::None;
    const QUrl url = reply->url();
    QByteArray value;
    const Answer result = answer(url, op == QNetworkAccessManager::HeadOperation ? "HEAD" : "GET",
                                 reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                                 reply->rawHeader("WWW-Authenticate"), &value);
    if (result == Answer::Answered) {
        *request = reply->request();
        request->setUrl(url);
        request->setRawHeader("Authorization", value);
    }
    return result;
}

DigestClient::Answer DigestClient::answer(const QUrl& url, const QByteArray& method, int status,
                                          const QByteArray& wwwAuthenticate, QByteArray* authorization)
{
    if (m_answered || !m_login || status != 401)
        return Answer::None;
    const QByteArray found = challenge(wwwAuthenticate);
    if (found.isEmpty())
        return Answer::None;
    QString user;
    QString password;
    if (!m_login(url, &user, &password))
        return Answer::None;
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/'))
        target.prepend('/');
    QByteArray cnonce(16, Qt::Uninitialized);
    QRandomGenerator::system()->generate(cnonce.begin(), cnonce.end());
    const QByteArray value = DigestClient::authorization(found, method, target, user, password, cnonce.toHex());
    if (value.isEmpty())
        return Answer::Unsupported;
    *authorization = value;
    m_answered = true;
    return Answer::Answered;
}

bool DigestClient::refusedAsStale(int status, const QByteArray& wwwAuthenticate) const
{
    return m_answered && m_login && status == 401 && isStale(challenge(wwwAuthenticate));
}

bool DigestClient::refusedAsStale(const QNetworkReply* reply) const
{
    return m_answered && isStale(challengeOf(reply));
}

void DigestClient::keepChallengesHere(QNetworkRequest* request, QNetworkAccessManager::Operation op) const
{
    // Qt's reuse off: a challenge ends its attempt instead of starting its own, endless one.
    if (m_login && op != QNetworkAccessManager::PostOperation)
        request->setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
}
