#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <functional>

// Helpers for the texts that go into gpControl request paths and for reading the raw replies.
namespace GoProRequests {

// A name that came from the camera (a folder, a file, a setting id) as one path segment or
// query value: everything but letters, digits and "-._~" is percent-encoded, so it can neither
// add path parts nor end the request line.
QString encodeName(const QString& name);

// A command text (from the camera's definition or a script) made fit for a request line:
// characters that may not stand there (blanks, quotes, angle brackets, non-ASCII) are
// percent-encoded; the URL syntax ("/", "?", "=", "&", "%") stays as it is.
QString encodeCommandText(const QString& text);

// Whether a text may go into a request at all: no CR, LF or other control character.
bool isSafeRequestText(const QString& text);

// A raw reply (the bytes a SocketDownloader collected) read by the head parser and framing of
// the program's own HTTP connection (HttpWire, with HttpDownloader's framing rules), so that a
// reply gets the same verdict here as from any other camera.
struct RawReply {
    enum class State {
        Whole,   // its framing ended it (an unframed body: the connection's end did)
        Cut,     // the connection ended first: nothing came, or the head or the body was cut
        Damaged, // no HTTP reply, or one whose head gives no readable length
    };
    State state = State::Cut;
    int status = -1;  // the status of the reply proper (interim 1xx replies skipped); -1: none
    QByteArray body;  // the body as framed (a chunked one joined)
    QString damage;   // Damaged: the words for it
};
// The reply in bytes collected until the connection ended.
RawReply readRawReply(const QByteArray& reply);

// The one verdict of a raw reply for a command, the status poll and a listing: empty when the
// reply may be taken, otherwise the words it fails with. Only a reply whose head ended with a
// 2xx status answers a request: nothing at all, a head cut off (a status line and the close
// included) or a body cut off fail with the closed-connection words, an error status with the
// refusal. cutBodyCounts lets a 2xx reply whose body was cut count (a command, which the
// status answers).
QString replyFault(const RawReply& reply, bool cutBodyCounts);
// The words of a reply with an error status.
QString refusalText(int status);

// For SocketDownloader::setReplyEndCheck: fed a raw reply's bytes as they come, true once more
// bytes could not change its verdict (its framing ended it, or it is damaged), so that a reply
// is taken when whole even where the camera keeps the connection open after it. An error
// status is the answer whatever its page: the page is read no further than its first
// kErrorPageBytes and no longer than kErrorPageTimeoutMs from the head.
std::function<bool(const char* data, qint64 size, int* endWithinMs)> replyEndCheck();
constexpr qint64 kErrorPageBytes = 64 * 1024;
constexpr int kErrorPageTimeoutMs = 2000;

// The status code of a raw reply (of the reply proper, after interim 1xx replies), or -1 when
// it has none that can be read.
int httpStatus(const QByteArray& reply);

// Whether a raw reply ended before it was whole: nothing came, its head did not end, or its
// body ended before its framing did.
bool endedEarly(const QByteArray& reply);

// The JSON part of a raw reply: from its first "{" (the whole reply when there is none).
QByteArray jsonPart(const QByteArray& reply);

// A number of a JSON reply (a status value, a listing's size or time). Cameras also send
// numbers as strings of digits (a text such as a date reads as 0) and flags as booleans (1 or
// 0); a JSON number is cut towards zero and clamped to the range of qint64.
qint64 replyNumber(const QVariant& value);

} // namespace GoProRequests
