#pragma once

#include "common/boundedvariant.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class QDataStream;

// The stored form of a variant map: QDataStream at version 17 (Qt 5.6), big-endian, the form
// every existing database file holds. Rows are read with BoundedVariant (bounds on nesting
// and entry count, flat value types only) and a bound on their size, so that a crafted or
// damaged row is refused instead of crashing the program.
namespace StoredMap {

constexpr int kMaxDepth = BoundedVariant::kMaxDepth;
// Bytes of one row; stored rows are a few kilobytes, a camera's settings description a few
// hundred.
constexpr int kMaxBytes = 16 * 1024 * 1024;

QByteArray write(const QVariantMap& map);

// Decodes a row. No bytes give an empty map (a row stored without data). false, with the
// reason in *error, for bytes that do not decode within the bounds; *map is then empty.
bool read(const QByteArray& bytes, QVariantMap* map, QString* error = nullptr);

} // namespace StoredMap
