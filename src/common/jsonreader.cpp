/*
 * Scans JSON bytes once before Qt parses them, refusing an object that names a key twice and
 * nesting deeper than Qt accepts. A stack of Level entries, one per open object or array, tracks
 * where the next string is a key and which keys the current object already holds. readString steps
 * over each string, so braces, commas and quotes inside it are not counted, and decodes only keys.
 * The readJson overloads run this scan first and call QJsonDocument::fromJson only when it finds
 * nothing.
 */
#include "common/jsonreader.h"

#include "common/helpers.h"

#include <QSet>
#include <QVector>

namespace {

// Qt's parser refuses objects and arrays nested deeper than this.
constexpr int kMaxDepth = 1024;
// A refused key is shown this long at most.
constexpr int kShownKeyLength = 40;

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The string that starts at the quote at `quote` (escapes resolved) and the index of its
// closing quote, or -1 when the text ends first.
int readString(const char* text, int size, int quote, QString* value)
{
    // Unescaped bytes are collected and decoded together, so a multi-byte UTF-8 character is never
    // split into separate bytes.
    QByteArray run; // raw UTF-8 since the last escape
    int i = quote + 1;
    for (; i < size && text[i] != '"'; ++i) {
        if (text[i] != '\\') {
            if (value)
                run += text[i];
            continue;
        }
        // A backslash as the last byte leaves the string unterminated.
        if (++i >= size)
            return -1;
        // For a non-key the escaped character is still skipped by the loop's ++i, so \" does not
        // end the string.
        if (!value)
            continue;
        *value += QString::fromUtf8(run);
        run.clear();
        switch (text[i]) {
        case 'b': *value += QChar(u'\b'); break;
        case 'f': *value += QChar(u'\f'); break;
        case 'n': *value += QChar(u'\n'); break;
        case 'r': *value += QChar(u'\r'); break;
        case 't': *value += QChar(u'\t'); break;
        case 'u': {
            int unit = 0;
            int digits = 0;
            for (; digits < 4 && i + 1 + digits < size; ++digits) {
                const int digit = hexValue(text[i + 1 + digits]);
                if (digit < 0)
                    break;
                unit = unit * 16 + digit;
            }
            if (digits == 4) {
                *value += QChar(ushort(unit));
                // The loop's ++i then moves past the fourth digit.
                i += 4;
            } else {
                *value += QLatin1Char('u'); // not JSON: Qt refuses the text anyway
            }
            break;
        }
        default: // '"', '\\', '/' and anything Qt refuses
            *value += QLatin1Char(text[i]);
            break;
        }
    }
    if (i >= size)
        return -1;
    if (value)
        *value += QString::fromUtf8(run);
    return i;
}

// expectKey is true where the next string is a key: after '{', and after ',' inside an object.
// keys holds this object's decoded keys.
struct Level {
    bool object = false;
    bool expectKey = false;
    QSet<QString> keys;
};

} // namespace

QString jsonRefusal(const QByteArray& bytes, int* offset, QJsonParseError::ParseError* code)
{
    const char* text = bytes.constData();
    const int size = bytes.size();
    QVector<Level> levels;
    for (int i = 0; i < size; ++i) {
        const char c = text[i];
        switch (c) {
        case '{':
        case '[':
            // With 1024 containers open, a 1025th is refused.
            if (levels.size() >= kMaxDepth) {
                if (offset)
                    *offset = i;
                if (code)
                    *code = QJsonParseError::DeepNesting;
                return QStringLiteral("The reply nests objects and arrays more than %1 deep").arg(kMaxDepth);
            }
            if (!levels.isEmpty())
                levels.last().expectKey = false;
            levels.append(Level());
            levels.last().object = c == '{';
            levels.last().expectKey = c == '{';
            break;
        case '}':
        case ']':
            // An unbalanced closer is ignored; Qt refuses such text.
            if (!levels.isEmpty())
                levels.removeLast();
            break;
        case ',':
            // Inside an array a comma never leads to a key.
            if (!levels.isEmpty())
                levels.last().expectKey = levels.last().object;
            break;
        case '"': {
            // Strings that are not keys are skipped without being decoded.
            const bool isKey = !levels.isEmpty() && levels.last().expectKey;
            QString key;
            const int end = readString(text, size, i, isKey ? &key : nullptr);
            if (end < 0)
                return QString(); // an unterminated string: Qt refuses it
            if (isKey) {
                Level& level = levels.last();
                if (level.keys.contains(key)) {
                    if (offset)
                        *offset = i;
                    if (code)
                        *code = QJsonParseError::IllegalValue;
                    return QStringLiteral("The reply repeats the key \"%1\"").arg(shownPeerText(key, kShownKeyLength));
                }
                level.keys.insert(key);
                level.expectKey = false;
            }
            // The loop's ++i resumes just after the closing quote.
            i = end;
            break;
        }
        default:
            break;
        }
    }
    return QString();
}

QJsonDocument readJson(const QByteArray& bytes, QJsonParseError* error)
{
    JsonReadError full;
    const QJsonDocument document = readJson(bytes, &full);
    // Only the QJsonParseError part is copied; the refusal text is dropped.
    if (error)
        *error = full; // Qt's part only: the caller asked for no refusal text
    return document;
}

QJsonDocument readJson(const QByteArray& bytes, JsonReadError* error)
{
    int offset = 0;
    QJsonParseError::ParseError code = QJsonParseError::NoError;
    const QString refusal = jsonRefusal(bytes, &offset, &code);
    if (!refusal.isEmpty()) {
        if (error) {
            error->error = code;
            error->offset = offset;
            error->refusal = refusal;
        }
        return QJsonDocument();
    }
    // Clearing the refusal stops a reused error object from keeping an earlier refusal, so
    // errorString then gives Qt's text.
    if (error)
        error->refusal.clear();
    return QJsonDocument::fromJson(bytes, error);
}

QString JsonReadError::errorString() const
{
    return refusal.isEmpty() ? QJsonParseError::errorString() : refusal;
}
