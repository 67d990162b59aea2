/*
 * Reads raw GoPro replies by feeding their bytes through an HttpWire whose handlers write into a
 * shared Reading, then turns what was read into one verdict per reply. readRawReply feeds a whole
 * buffer at once and keeps the body. replyEndCheck keeps one wire alive across calls, keeps no
 * body and stops early on error pages. httpStatus and endedEarly each parse the reply again
 * through readRawReply, and the remaining helpers encode request texts and turn JSON values into
 * numbers.
 */
#include "cameras/gopro/goprorequests.h"

#include "common/helpers.h"
#include "media/httpdownloader.h"
#include "media/httpwire.h"

#include <QCoreApplication>
#include <QUrl>

#include <limits>
#include <memory>

namespace GoProRequests {

namespace {

// What the wire made of the bytes so far.
struct Reading {
    // Once true, callers stop feeding the wire: readRawReply skips readClosed and the end check
    // reads no more bytes.
    bool ended = false;
    // True once a head was accepted; together with framing it decides whether a close of the
    // connection ends the reply whole.
    bool inBody = false;
    HttpWire::End end = HttpWire::End::Closed;
    HttpWire::Framing framing = HttpWire::Framing::Unframed;
    // -1 until a head arrives; a refused head still leaves its status here, and readRawReply then
    // drops it.
    int status = -1;
    qint64 errorPageBytes = 0; // of an error status's page, so far
    QByteArray body;
    QString damage; // words of a head whose framing cannot be read
};

// keepBody is true for readRawReply, which returns the body, and false for the end check, which
// only needs to know when the reply is over.
HttpWire::Handlers readingHandlers(const std::shared_ptr<Reading>& reading, bool keepBody)
{
    HttpWire::Handlers handlers;
    handlers.head = [reading](const HttpWire::Head& head, HttpWire::Frame* frame) {
        reading->status = head.status;
        if (!HttpDownloader::replyFrame(head, frame, &reading->damage)) {
            reading->ended = true; // the wire calls no end handler after a refused head
            reading->end = HttpWire::End::Damaged;
            return false;
        }
        reading->framing = frame->framing;
        reading->inBody = true;
        return true;
    };
    handlers.body = [reading, keepBody](const char* data, qint64 size) {
        if (keepBody)
            reading->body.append(data, int(size));
        // Worked case with kErrorPageBytes at 65536: chunks of 40000 and 30000 bytes reach 70000
        // on the second call, which ends reading and refuses the rest of the page.
        if (!keepBody && (reading->status < 200 || reading->status > 299)) {
            // The status answers; its page says no more past its first bytes.
            reading->errorPageBytes += size;
            if (reading->errorPageBytes >= kErrorPageBytes) {
                reading->ended = true; // the wire calls no end handler after a refused body
                return false;
            }
        }
        return true;
    };
    handlers.end = [reading](HttpWire::End end, const QString&) {
        reading->ended = true;
        reading->end = end;
    };
    return handlers;
}

} // namespace

// The whole reply is fed at once, then the wire is told the connection closed, unless a handler
// already ended reading, so that a cut head, a cut body and an unframed body each reach an end.
RawReply readRawReply(const QByteArray& reply)
{
    auto reading = std::make_shared<Reading>();
    HttpWire wire(readingHandlers(reading, true));
    wire.read(reply.constData(), reply.size());
    if (!reading->ended)
        wire.readClosed();
    RawReply result;
    result.status = reading->status;
    switch (reading->end) {
    case HttpWire::End::Complete:
        result.state = RawReply::State::Whole;
        break;
    case HttpWire::End::Damaged:
        result.state = RawReply::State::Damaged;
        result.damage = reading->damage.isEmpty() ? HttpDownloader::damagedReplyText() : reading->damage;
        // A damaged reply carries no status, so httpStatus gives -1 for it.
        result.status = -1;
        break;
    // A body that runs until the close is whole only when its head gave no framing; a chunked or
    // sized body, or no head at all, counts as cut.
    default:
        // An unframed body ends only with its connection.
        result.state = reading->inBody && reading->framing == HttpWire::Framing::Unframed ? RawReply::State::Whole
                                                                                            : RawReply::State::Cut;
        break;
    }
    if (result.state != RawReply::State::Damaged)
        result.body = reading->body;
    return result;
}

// The checks run in a fixed order, so a cut error reply still reads as a refusal: a 404 whose page
// stopped midway gives the refusal text with 404.
QString replyFault(const RawReply& reply, bool cutBodyCounts)
{
    if (reply.state == RawReply::State::Damaged)
        return reply.damage.isEmpty() ? HttpDownloader::damagedReplyText() : reply.damage;
    if (reply.status < 0)
        return HttpDownloader::closedConnectionText();
    if (reply.status < 200 || reply.status > 299)
        return refusalText(reply.status);
    if (reply.state == RawReply::State::Cut && !cutBodyCounts)
        return HttpDownloader::closedConnectionText();
    return QString();
}

QString refusalText(int status)
{
    return QCoreApplication::translate("GoProRequests", "The camera refused the request (HTTP status %1).").arg(status);
}

// Each returned function owns its own Reading and wire, so one check serves one reply only; once
// ended it reads no further data.
std::function<bool(const char* data, qint64 size, int* endWithinMs)> replyEndCheck()
{
    auto reading = std::make_shared<Reading>();
    auto wire = std::make_shared<HttpWire>(readingHandlers(reading, false));
    return [reading, wire](const char* data, qint64 size, int* endWithinMs) {
        if (!reading->ended)
            wire->read(data, size);
        // Every call after a non-2xx head sets the caller's deadline again, so the page is waited
        // on for at most kErrorPageTimeoutMs.
        if (reading->inBody && (reading->status < 200 || reading->status > 299))
            *endWithinMs = kErrorPageTimeoutMs;
        return reading->ended;
    };
}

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
    return readRawReply(reply).status;
}

bool endedEarly(const QByteArray& reply)
{
    return readRawReply(reply).state == RawReply::State::Cut;
}

// For a reply whose head ends just before {"a":1}, the result is {"a":1}; the first brace is taken
// even if it sits in the head.
QByteArray jsonPart(const QByteArray& reply)
{
    const int brace = reply.indexOf('{');
    return brace < 0 ? reply : reply.mid(brace);
}

qint64 replyNumber(const QVariant& value)
{
    // toLongLong gives 0 for any text that is not a whole number, so "12.5" also reads as 0.
    if (value.type() == QVariant::String)
        return value.toString().trimmed().toLongLong();
    if (value.type() == QVariant::Bool)
        return value.toBool() ? 1 : 0;
    return clampedInteger(value.toDouble(), std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
}

} // namespace GoProRequests
