#include "common/redact.h"

#include <QRegularExpression>

const QLatin1String kRedactedMark("***");

namespace {

QString redactOneAddress(const QString& text, const QStringList& extraKeys);

// Each match of pattern inside a text redacted as one address; the rest stays as it is.
QString redactEachMatch(const QString& text, const QRegularExpression& pattern, const QStringList& extraKeys)
{
    QString result;
    result.reserve(text.size());
    int done = 0;
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        result += text.midRef(done, match.capturedStart() - done);
        result += redactOneAddress(match.captured(), extraKeys);
        done = match.capturedEnd();
    }
    result += text.midRef(done);
    return result;
}

// Every "scheme://..." inside a text, up to the next blank, quote, angle bracket or backtick.
QString redactEmbeddedAddresses(const QString& text, const QStringList& extraKeys)
{
    static const QRegularExpression kAddress(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*://[^\\s'\"<>`]+"));
    return redactEachMatch(text, kAddress, extraKeys);
}

// Every request path with a query standing alone in a text ("GET /bacpac/SH?t=... failed"):
// a word that starts with "/" and holds a "?". A "/" inside a word ("and/or?") starts none.
QString redactRequestPaths(const QString& text, const QStringList& extraKeys)
{
    static const QRegularExpression kPath(QStringLiteral("(?<![^\\s'\"<>`])/[^\\s'\"<>`?]*\\?[^\\s'\"<>`]*"));
    return redactEachMatch(text, kPath, extraKeys);
}

// Replaces the values of secret "name=value" pairs in a query or fragment (pairs split at
// "&" and ";"), leaving names, separators and every other pair untouched.
QString redactParameters(const QString& part, const QStringList& extraKeys)
{
    QString result;
    result.reserve(part.size());
    int start = 0;
    while (start <= part.size()) {
        int end = start;
        while (end < part.size() && part.at(end) != QLatin1Char('&') && part.at(end) != QLatin1Char(';'))
            ++end;
        const QString pair = part.mid(start, end - start);
        const int equals = pair.indexOf(QLatin1Char('='));
        if (equals > 0 && isSecretParameterName(QUrl::fromPercentEncoding(pair.left(equals).toUtf8()), extraKeys)) {
            result += pair.leftRef(equals + 1);
            result += kRedactedMark;
        } else {
            // A harmless name may still carry a whole address ("?next=http://u:p@h/").
            result += redactEmbeddedAddresses(pair, extraKeys);
        }
        if (end < part.size())
            result += part.at(end);
        start = end + 1;
    }
    return result;
}

// A whole address ("scheme://authority/path?query#fragment") or a path with its query
// ("/path?query#fragment", as a raw request sends it).
QString redactOneAddress(const QString& text, const QStringList& extraKeys)
{
    static const QRegularExpression kScheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    const QRegularExpressionMatch scheme = kScheme.match(text);
    const int authorityStart = scheme.hasMatch() ? scheme.capturedEnd() : 0;
    int authorityEnd = authorityStart;
    while (scheme.hasMatch() && authorityEnd < text.size() && text.at(authorityEnd) != QLatin1Char('/')
           && text.at(authorityEnd) != QLatin1Char('?') && text.at(authorityEnd) != QLatin1Char('#'))
        ++authorityEnd;

    QString result = text.left(authorityStart);
    const QStringRef authority = text.midRef(authorityStart, authorityEnd - authorityStart);
    // The last "@" ends the user info: a password may hold an unencoded "@" of its own.
    const int at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        result += kRedactedMark;
        result += authority.mid(at);
    } else {
        result += authority;
    }

    const int queryStart = text.indexOf(QLatin1Char('?'), authorityEnd);
    const int fragmentStart = text.indexOf(QLatin1Char('#'), authorityEnd);
    int pathEnd = text.size();
    if (queryStart >= 0 && (fragmentStart < 0 || queryStart < fragmentStart))
        pathEnd = queryStart;
    else if (fragmentStart >= 0)
        pathEnd = fragmentStart;
    result += text.midRef(authorityEnd, pathEnd - authorityEnd);
    if (pathEnd == queryStart) {
        const int queryEnd = fragmentStart > queryStart ? fragmentStart : text.size();
        result += QLatin1Char('?');
        result += redactParameters(text.mid(queryStart + 1, queryEnd - queryStart - 1), extraKeys);
    }
    if (fragmentStart >= pathEnd) {
        result += QLatin1Char('#');
        result += redactParameters(text.mid(fragmentStart + 1), extraKeys);
    }
    return result;
}

} // namespace

bool isSecretParameterName(const QString& name, const QStringList& extraKeys)
{
    const QString key = name.trimmed().toLower();
    if (key.isEmpty())
        return false;
    for (const QString& extra : extraKeys) {
        if (key == extra.toLower())
            return true;
    }
    static const char* const kContained[] = {"pass", "pwd", "secret", "token", "auth", "cred", "session"};
    for (const char* word : kContained) {
        if (key.contains(QLatin1String(word)))
            return true;
    }
    static const char* const kEndings[] = {"pw", "key", "sig"};
    for (const char* ending : kEndings) {
        if (key.endsWith(QLatin1String(ending)))
            return true;
    }
    // Exact names: a PIN, and "t", which GoPro Hero 2/3 cameras take their Wifi password as.
    return key == QLatin1String("pin") || key == QLatin1String("t");
}

QString redactAddress(const QString& address, const QStringList& extraKeys)
{
    return redactOneAddress(address, extraKeys);
}

QString redactAddress(const QUrl& address, const QStringList& extraKeys)
{
    // Fully encoded, so that no decoded "&", "#" or "@" inside a value can move a boundary.
    return redactOneAddress(address.toString(QUrl::FullyEncoded), extraKeys);
}

QString redactSecrets(const QString& text, const QStringList& secrets, const QStringList& extraKeys)
{
    QString result = redactRequestPaths(redactEmbeddedAddresses(text, extraKeys), extraKeys);
    for (const QString& secret : secrets) {
        if (secret.isEmpty())
            continue;
        // As typed, fully percent-encoded, and as QUrl writes it into a query (sub-delimiters
        // left as they are); a space may also have become "+".
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(secret));
        const QString inQuery = QString::fromLatin1(QUrl::toPercentEncoding(secret, "!$'()*+,;:@/"));
        QStringList forms = {secret, encoded, inQuery, QString(encoded).replace(QLatin1String("%20"), QLatin1String("+"))};
        forms.removeDuplicates();
        for (const QString& form : qAsConst(forms))
            result.replace(form, kRedactedMark);
    }
    return result;
}
