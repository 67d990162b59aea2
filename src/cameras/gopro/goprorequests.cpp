#include "cameras/gopro/goprorequests.h"

#include "common/helpers.h"

#include <QUrl>

#include <limits>

namespace GoProRequests {

QString encodeName(const QString& name)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(name));
}

QString encodeCommandText(const QString& text)
{
    // Kept: the URL syntax of paths and queries, and "%" so that pre-encoded texts (the
    // date command's "%12%07...") pass unchanged.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("/?=&%:@!$'()*+,;")));
}

bool isSafeRequestText(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

int httpStatus(const QByteArray& reply)
{
    if (!reply.startsWith("HTTP/"))
        return -1;
    const int lineEnd = reply.indexOf('\n');
    const QByteArray line = reply.left(lineEnd < 0 ? reply.size() : lineEnd).trimmed();
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() < 2)
        return -1;
    bool ok = false;
    const int status = parts.at(1).toInt(&ok);
    return ok ? status : -1;
}

bool endedEarly(const QByteArray& reply)
{
    if (reply.isEmpty())
        return true;
    if (!reply.startsWith("HTTP/"))
        return false;
    const int headEnd = reply.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return true;
    for (const QByteArray& line : reply.left(headEnd).split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length") {
            bool ok = false;
            const qint64 length = line.mid(colon + 1).trimmed().toLongLong(&ok);
            return ok && reply.size() - (headEnd + 4) < length;
        }
    }
    return false;
}

QByteArray jsonPart(const QByteArray& reply)
{
    const int brace = reply.indexOf('{');
    return brace < 0 ? reply : reply.mid(brace);
}

qint64 replyNumber(const QVariant& value)
{
    if (value.type() == QVariant::String)
        return value.toString().trimmed().toLongLong();
    if (value.type() == QVariant::Bool)
        return value.toBool() ? 1 : 0;
    return clampedInteger(value.toDouble(), std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
}

} // namespace GoProRequests
