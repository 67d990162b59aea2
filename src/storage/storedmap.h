#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class QDataStream;

// The stored form of a variant map: QDataStream at version 17 (Qt 5.6), big-endian, the form
// every existing database file holds. Qt's own reader trusts the bytes: a crafted row of
// nested maps recurses until the stack overflows, and a list that announces four billion
// entries reserves memory for them before reading one. This reader takes the same bytes with
// bounds on nesting, size and entry count, and only for the value types that stored items
// use (numbers, texts, dates and times, fonts and colours, and maps and lists of them);
// anything else refuses the whole row instead of guessing.
namespace StoredMap {

// Nested maps and lists; stored items nest two or three levels.
constexpr int kMaxDepth = 32;
// Bytes of one row; stored rows are a few kilobytes, a camera's settings description a few
// hundred.
constexpr int kMaxBytes = 16 * 1024 * 1024;
// Keys, values and list entries of one row together; keeps the memory of a row near its size.
constexpr int kMaxEntries = 500000;

QByteArray write(const QVariantMap& map);

// Decodes a row. No bytes give an empty map (a row stored without data). false, with the
// reason in *error, for bytes that do not decode within the bounds; *map is then empty.
bool read(const QByteArray& bytes, QVariantMap* map, QString* error = nullptr);

// Decodes one QVariant from a stream set up by the caller (version and byte order), within
// the same bounds. Types that are not built in are accepted only when listed by name in
// userTypes; their stream operators must be bounded themselves.
bool readVariant(QDataStream& stream, QVariant* value, QString* error = nullptr,
                 const QList<QByteArray>& userTypes = {});

} // namespace StoredMap
