#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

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

// The status code of a raw HTTP reply's status line, or -1 when the reply has none.
int httpStatus(const QByteArray& reply);

// Whether a raw reply ended before it was whole: nothing came, its head did not end, or its
// body is shorter than the length its head announced.
bool endedEarly(const QByteArray& reply);

// The JSON part of a raw reply: from its first "{" (the whole reply when there is none).
QByteArray jsonPart(const QByteArray& reply);

// A number of a JSON reply (a status value, a listing's size or time). Cameras also send
// numbers as strings of digits (a text such as a date reads as 0) and flags as booleans (1 or
// 0); a JSON number is cut towards zero and clamped to the range of qint64.
qint64 replyNumber(const QVariant& value);

} // namespace GoProRequests
