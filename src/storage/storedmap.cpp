#include "storage/storedmap.h"

#include "common/boundedvariant.h"

#include <QDataStream>

namespace {
// Stored rows were written by Qt 5.6-era streams; newer Qt defaults to a later version.
constexpr int kStreamVersion = QDataStream::Qt_5_6;
} // namespace

namespace StoredMap {

QByteArray write(const QVariantMap& map)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(kStreamVersion);
    stream << map;
    return bytes;
}

bool read(const QByteArray& bytes, QVariantMap* map, QString* error)
{
    map->clear();
    if (bytes.isEmpty())
        return true;
    if (bytes.size() > kMaxBytes) {
        if (error)
            *error = QStringLiteral("%1 bytes, more than %2").arg(bytes.size()).arg(kMaxBytes);
        return false;
    }
    QDataStream stream(bytes);
    stream.setVersion(kStreamVersion);
    return BoundedVariant::readMap(stream, map, error);
}

} // namespace StoredMap
