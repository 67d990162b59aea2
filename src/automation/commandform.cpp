#include "automation/commandform.h"

#include <QUrlQuery>

namespace CommandForm {

QHash<QString, QString> queryFields(const QUrl& url)
{
    QHash<QString, QString> fields;
    const QUrlQuery query(url);
    const QList<QPair<QString, QString>> items = query.queryItems(QUrl::FullyDecoded);
    for (const auto& item : items)
        fields.insert(item.first.toLower(), item.second);
    return fields;
}

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

// Reads a parameter value at pos: a quoted string (backslash escapes resolved) or a token up
// to the next ';'. pos ends after the value.
QByteArray readParameterValue(const QByteArray& text, int& pos)
{
    QByteArray value;
    if (pos < text.size() && text.at(pos) == '"') {
        ++pos;
        while (pos < text.size()) {
            const char c = text.at(pos++);
            if (c == '"')
                break;
            if (c == '\\' && pos < text.size())
                value += text.at(pos++);
            else
                value += c;
        }
        while (pos < text.size() && text.at(pos) != ';')
            ++pos;
        return value;
    }
    const int end = text.indexOf(';', pos);
    value = text.mid(pos, end < 0 ? -1 : end - pos).trimmed();
    pos = end < 0 ? text.size() : end;
    return value;
}

} // namespace

HeaderValue parseHeaderValue(const QByteArray& header)
{
    HeaderValue result;
    int pos = header.indexOf(';');
    result.value = header.left(pos).trimmed().toLower();
    if (pos < 0)
        return result;
    while (pos < header.size()) {
        ++pos; // the ';'
        while (pos < header.size() && isSpace(header.at(pos)))
            ++pos;
        const int equals = header.indexOf('=', pos);
        const int semicolon = header.indexOf(';', pos);
        if (equals < 0 || (semicolon >= 0 && semicolon < equals)) {
            // A parameter without a value: skipped.
            pos = semicolon < 0 ? header.size() : semicolon;
            continue;
        }
        const QByteArray name = header.mid(pos, equals - pos).trimmed().toLower();
        pos = equals + 1;
        while (pos < header.size() && isSpace(header.at(pos)))
            ++pos;
        const QByteArray value = readParameterValue(header, pos);
        if (!name.isEmpty() && !result.parameters.contains(name))
            result.parameters.insert(name, value);
    }
    return result;
}

QByteArray multipartBoundary(const QByteArray& contentType)
{
    const HeaderValue parsed = parseHeaderValue(contentType);
    if (parsed.value != "multipart/form-data")
        return QByteArray();
    return parsed.parameters.value("boundary");
}

namespace {

// The position of the next delimiter line ("--boundary" at the start of the body or of a
// line) at or after from, and where the line break before it starts (-1 at the body's start).
int findDelimiter(const QByteArray& body, const QByteArray& delimiter, int from, int* lineBreakStart)
{
    int pos = from;
    while ((pos = body.indexOf(delimiter, pos)) >= 0) {
        if (pos == 0) {
            *lineBreakStart = -1;
            return pos;
        }
        if (body.at(pos - 1) == '\n') {
            *lineBreakStart = (pos >= 2 && body.at(pos - 2) == '\r') ? pos - 2 : pos - 1;
            return pos;
        }
        ++pos;
    }
    return -1;
}

// The end of the line that starts at pos (the index after its line break), or -1.
int skipLine(const QByteArray& text, int pos)
{
    const int lineFeed = text.indexOf('\n', pos);
    return lineFeed < 0 ? -1 : lineFeed + 1;
}

// The part's headers (names in lower case) and where its content starts.
QHash<QByteArray, QByteArray> readPartHeaders(const QByteArray& part, int* contentStart)
{
    QHash<QByteArray, QByteArray> headers;
    int pos = 0;
    while (pos < part.size()) {
        int end = part.indexOf('\n', pos);
        if (end < 0)
            end = part.size();
        QByteArray line = part.mid(pos, end - pos);
        if (line.endsWith('\r'))
            line.chop(1);
        pos = end + 1;
        if (line.isEmpty()) {
            *contentStart = qMin(pos, int(part.size()));
            return headers;
        }
        const int colon = line.indexOf(':');
        if (colon > 0) {
            const QByteArray name = line.left(colon).trimmed().toLower();
            if (!headers.contains(name))
                headers.insert(name, line.mid(colon + 1).trimmed());
        }
    }
    // No blank line: a part of headers only, without content.
    *contentStart = part.size();
    return headers;
}

} // namespace

QList<Field> multipartFields(const QByteArray& contentType, const QByteArray& body)
{
    QList<Field> fields;
    const QByteArray boundary = multipartBoundary(contentType);
    if (boundary.isEmpty())
        return fields;
    const QByteArray delimiter = "--" + boundary;

    int lineBreak = 0;
    int pos = findDelimiter(body, delimiter, 0, &lineBreak);
    while (pos >= 0) {
        const int afterDelimiter = pos + delimiter.size();
        if (body.mid(afterDelimiter, 2) == "--")
            break; // the closing delimiter
        const int partStart = skipLine(body, afterDelimiter);
        if (partStart < 0)
            break;
        const int next = findDelimiter(body, delimiter, partStart, &lineBreak);
        if (next < 0)
            break; // cut off: not a whole part
        const int partEnd = qMax(partStart, lineBreak);
        const QByteArray part = body.mid(partStart, partEnd - partStart);

        int contentStart = 0;
        const QHash<QByteArray, QByteArray> headers = readPartHeaders(part, &contentStart);
        const HeaderValue disposition = parseHeaderValue(headers.value("content-disposition"));
        if (disposition.value == "form-data" && disposition.parameters.contains("name")) {
            fields.append(qMakePair(QString::fromUtf8(disposition.parameters.value("name")),
                                    QString::fromUtf8(part.mid(contentStart))));
        }
        pos = next;
    }
    return fields;
}

} // namespace CommandForm
