#include "common/inisafety.h"

#include "common/boundedvariant.h"

#include <QDataStream>
#include <QFile>
#include <QVariant>

namespace {

const QLatin1String kVariantPrefix("@Variant(");
// QSettings reads "@Variant(...)" at this stream version.
constexpr int kSettingsStreamVersion = QDataStream::Qt_4_0;

bool isHexDigit(char ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

int hexValue(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    return ch - 'A' + 10;
}

bool isOctalDigit(char ch)
{
    return ch >= '0' && ch <= '7';
}

// The value that begins at `from` (just after an '='), unescaped as QSettings' INI reader
// unescapes it: simple escapes, \x hex and octal escapes of any length (kept to 16 bits),
// a backslash before a line end continues the value, an unknown escape drops its character,
// quotes are removed. Where the reader might stop earlier (a ';', a line end inside quotes)
// this reads on: the text checked is then never shorter than what Qt decodes. `starts`
// receives where an element can begin: the value's start and after each unquoted comma,
// past blanks.
QString unescapeValue(const QByteArray& text, int from, QList<int>* starts, qint64* consumed)
{
    QString result;
    bool quoted = false;
    bool atStart = true;
    int i = from;
    const int end = text.size();
    while (i < end) {
        const char ch = text.at(i);
        if (atStart && (ch == ' ' || ch == '\t')) {
            ++i;
            continue;
        }
        if (atStart) {
            starts->append(result.size());
            atStart = false;
        }
        if ((ch == '\n' || ch == '\r') && !quoted)
            break;
        if (ch == '"') {
            quoted = !quoted;
            ++i;
            continue;
        }
        if (ch == ',' && !quoted) {
            result += QLatin1Char(',');
            ++i;
            atStart = true;
            continue;
        }
        if (ch != '\\') {
            result += QLatin1Char(ch);
            ++i;
            continue;
        }
        // An escape.
        ++i;
        if (i >= end)
            break;
        const char code = text.at(i++);
        switch (code) {
        case 'a': result += QLatin1Char('\a'); continue;
        case 'b': result += QLatin1Char('\b'); continue;
        case 'f': result += QLatin1Char('\f'); continue;
        case 'n': result += QLatin1Char('\n'); continue;
        case 'r': result += QLatin1Char('\r'); continue;
        case 't': result += QLatin1Char('\t'); continue;
        case 'v': result += QLatin1Char('\v'); continue;
        case '"':
        case '?':
        case '\'':
        case '\\':
            result += QLatin1Char(code);
            continue;
        default:
            break;
        }
        if (code == 'x') {
            if (i >= end || !isHexDigit(text.at(i)))
                continue;
            uint value = 0;
            while (i < end && isHexDigit(text.at(i)))
                value = (value << 4) + uint(hexValue(text.at(i++)));
            result += QChar(ushort(value & 0xffff));
        } else if (isOctalDigit(code)) {
            uint value = uint(code - '0');
            while (i < end && isOctalDigit(text.at(i)))
                value = (value << 3) + uint(text.at(i++) - '0');
            result += QChar(ushort(value & 0xffff));
        } else if (code == '\n' || code == '\r') {
            // A continued line; a two-character line end counts as one.
            if (i < end && (text.at(i) == '\n' || text.at(i) == '\r') && text.at(i) != code)
                ++i;
        }
        // Any other escaped character is dropped, as the reader drops it.
    }
    *consumed += i - from;
    return result;
}

} // namespace

namespace IniSafety {

QString checkContent(const QByteArray& content, const QList<QByteArray>& userTypes)
{
    if (content.size() > kMaxFileBytes)
        return QStringLiteral("the file has %1 bytes, more than %2").arg(content.size()).arg(kMaxFileBytes);
    // Every '=' may begin a value: a key never holds one unescaped, and looking at more
    // places than the reader does only costs time, which is bounded here.
    qint64 work = 0;
    const qint64 maxWork = 16 * qint64(kMaxFileBytes);
    for (int at = content.indexOf('='); at >= 0; at = content.indexOf('=', at + 1)) {
        // A value without '@', quote or backslash on its line ends there and holds no prefix.
        int lineEnd = content.size();
        for (const char stop : {'\n', '\r'}) {
            const int found = content.indexOf(stop, at);
            if (found >= 0 && found < lineEnd)
                lineEnd = found;
        }
        const QByteArray line = content.mid(at + 1, lineEnd - at - 1);
        if (!line.contains('@') && !line.contains('"') && !line.contains('\\'))
            continue;
        QList<int> starts;
        const QString value = unescapeValue(content, at + 1, &starts, &work);
        if (work > maxWork)
            return QStringLiteral("the file is too complex to check");
        for (int start : starts) {
            if (!value.midRef(start).startsWith(kVariantPrefix))
                continue;
            // As QSettings takes it: Latin-1 of the text after the prefix, closing bracket
            // and all (the stream ignores what follows the value).
            const QByteArray bytes = value.mid(start + kVariantPrefix.size()).toLatin1();
            QDataStream stream(bytes);
            stream.setVersion(kSettingsStreamVersion);
            QVariant decoded;
            QString error;
            if (!BoundedVariant::readVariant(stream, &decoded, &error, userTypes))
                return QStringLiteral("a stored value cannot be read safely (%1)").arg(error);
        }
    }
    return QString();
}

QString checkFile(const QString& fileName, const QList<QByteArray>& userTypes)
{
    QFile file(fileName);
    if (!file.exists())
        return QString();
    if (file.size() > kMaxFileBytes)
        return QStringLiteral("the file has %1 bytes, more than %2").arg(file.size()).arg(kMaxFileBytes);
    if (!file.open(QIODevice::ReadOnly))
        return QString(); // QSettings cannot read it either
    return checkContent(file.readAll(), userTypes);
}

} // namespace IniSafety
