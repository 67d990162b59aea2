#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

class QDataStream;

// Qt's own QDataStream reader for QVariant trusts the bytes: a crafted value of nested maps or
// lists recurses until the stack overflows, and a list that announces four billion entries
// reserves memory for them before reading one. This reader takes the same stream form with
// bounds on nesting and entry count, and only for value types whose stream form is flat
// (numbers, texts, byte arrays, dates and times, URLs, geometry, fonts and colours) or that
// the caller names; anything else is refused instead of guessed. It follows the stream's
// version: QSettings writes its variants at Qt 4.0, stored rows use Qt 5.6.
namespace BoundedVariant {

// Nested maps and lists; what the program stores nests two or three levels.
constexpr int kMaxDepth = 32;
// Keys, values and list entries of one read together; keeps memory near the input's size.
constexpr int kMaxEntries = 500000;

// One QVariant from the stream. Types that are not built in are accepted only when listed by
// name in userTypes; their stream operators must be bounded themselves.
bool readVariant(QDataStream& stream, QVariant* value, QString* error = nullptr,
                 const QList<QByteArray>& userTypes = {});
// A QVariantMap written directly (not inside a QVariant), as stored rows hold it.
bool readMap(QDataStream& stream, QVariantMap* map, QString* error = nullptr);

} // namespace BoundedVariant
