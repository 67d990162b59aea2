#pragma once

#include <QByteArray>
#include <QPair>
#include <QString>

// Small self-contained jobs shared by every area: safe and unique file names, file copies and
// reads, MIME types, size and duration texts, the local address, random identifiers.
// Numbers are written with "." and without group separators, whatever the locale.

// Longest file name the common file systems accept, in bytes of the name as the file system
// stores it (QFile::encodeName).
constexpr int kMaxFileNameBytes = 255;

// Makes a name safe as a file name on every platform: a reserved device name (any case, with
// or without extension) or a name of dots only becomes one space, each run of forbidden
// characters becomes one space, leading dots become one space, bidirectional controls (that
// make a name show as another) are dropped; at most kMaxFileNameBytes bytes.
QString sanitizeFileName(const QString& name);

// The longest start of name, in whole characters, whose file system encoding takes at most
// maxBytes bytes.
QString capFileNameBytes(const QString& name, int maxBytes);

// Longest part of a camera's own text (an error message, a head value, a reason phrase) that
// an error's words quote; a login challenge is quoted shorter still.
constexpr int kShownPeerTextLength = 200;
constexpr int kShownLoginTextLength = 80;

// A text from outside (a camera's word in a message) as it may be shown in a box, the log or a
// script's answer: one line of at most maxLength characters, never half of one, "..." after a
// cut; each control character (C0, DEL, C1), line or paragraph separator, direction mark and
// unpaired surrogate as "?". Every error word that quotes a camera goes through here; data a
// caller asked for (a reply's body) does not.
QString shownPeerText(const QString& text, int maxLength = kShownPeerTextLength);

// A number from outside (a camera's reply) as a whole number: cut towards zero and clamped to
// [low, high]; not a number counts as 0. Converting an out-of-range double directly is
// undefined behaviour.
qint64 clampedInteger(double value, qint64 low, qint64 high);

// A free path "<directory>/<baseName>.<extension>", or "<baseName>_<n>.<extension>" with
// n = 0, 1, 2, ... while the name is taken. Base name and extension are sanitised. The file is
// created empty and exclusively, so that two callers never get the same path; when it cannot
// be created (missing or read-only folder) the path is returned without a file and the
// caller's own open reports the error.
QString getUniqueFilePath(const QString& directory, const QString& baseName, const QString& extension);

// Copies source to target (truncating the target). True when every byte was read and written.
bool copyFile(const QString& sourcePath, const QString& targetPath);

// The whole file, or a null byte array when it cannot be opened.
QByteArray readFileBytes(const QString& path);
// The file as UTF-8 text up to the first NUL, or a null string when it cannot be opened.
QString readTextFile(const QString& path);

// The MIME type of a file; a table by extension when the MIME database knows none.
QString getMimeTypeForFile(const QString& fileName, const QString& defaultType);

// "1.00MB" below 1024 MiB, else "1.00GB".
QString formatFileSize(qint64 bytes);
// "m:ss" or "m:ss.zzz", minutes zero-padded to minuteWidth and not limited to 59.
QString formatMinutesSeconds(double seconds, int minuteWidth, bool withMilliseconds);
// "HH:mm", "HH:mm:ss" or "HH:mm:ss.zzz"; hours are not limited to 23.
QString formatDuration(qint64 milliseconds, bool withSeconds, bool withMilliseconds);
// "HH:mm:ss" up to 23 hours, then "h:mm:ss".
QString formatHoursMinutesSeconds(qint64 milliseconds);
// "HH:mm", hours not limited to 23.
QString formatHoursMinutes(qint64 milliseconds);

// A fraction (numerator, denominator) within tolerance of value, by a Stern-Brocot search.
// The tolerance must be greater than zero; otherwise the nearest whole number is returned.
QPair<int, int> approximateFraction(double value, double tolerance);

// The first IPv4 address of the PC that is neither 127.0.0.1 nor link-local (169.*), or a
// null string.
QString getLocalIPv4Address();

// 40 lower-case hexadecimal digits, different on every call.
QString generateRandomId();

// Sets the environment of Qt's bearer management before the application object exists. Its
// poll of the network interfaces (every 10 s by default) is not needed: the Wifi managers ask
// when they need to. A negative value would stop it too, but makes Qt warn "Timers cannot have
// negative intervals" at every start; the longest interval a timer takes does not.
void prepareBearerPollingEnvironment();

namespace HelpersDetail {
// The extension table consulted when the MIME database gives no valid type.
QString mimeTypeFromExtension(const QString& fileName, const QString& defaultType);
} // namespace HelpersDetail
