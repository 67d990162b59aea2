#include "peerlink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSet>

#include <cstring>

namespace {

// The socket inodes of the process's open descriptors ("socket:[123]").
QSet<QByteArray> socketInodes()
{
    QSet<QByteArray> inodes;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    const QStringList names = fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QByteArray target = QFile::symLinkTarget(fds.filePath(name)).toLatin1();
        const int slash = target.lastIndexOf('/');
        const QByteArray link = target.mid(slash + 1);
        if (link.startsWith("socket:[") && link.endsWith(']'))
            inodes.insert(link.mid(8, link.size() - 9));
    }
    return inodes;
}

// An address as the kernel lists it: 32-bit words in hex, each the bytes of the address as
// they lie in memory.
QHostAddress listedAddress(const QByteArray& hex)
{
    if (hex.size() != 8 && hex.size() != 32)
        return {};
    quint8 bytes[16];
    for (int word = 0; word < hex.size() / 8; ++word) {
        bool ok = false;
        const quint32 value = hex.mid(word * 8, 8).toUInt(&ok, 16);
        if (!ok)
            return {};
        std::memcpy(bytes + word * 4, &value, 4);
    }
    if (hex.size() == 8)
        return QHostAddress((quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8) | bytes[3]);
    return QHostAddress(bytes);
}

bool sameAddress(const QHostAddress& listed, const QHostAddress& wanted)
{
    // A dual-stack socket lists an IPv4 peer as ::ffff:a.b.c.d.
    return listed.isEqual(wanted, QHostAddress::TolerantConversion);
}

} // namespace

PeerLink tcpLinkTo(const QString& host, quint16 port)
{
    const QString paths[] = {QStringLiteral("/proc/self/net/tcp"), QStringLiteral("/proc/self/net/tcp6")};
    if (!QFileInfo::exists(paths[0]))
        return PeerLink::Unknown;
    const QHostAddress wanted(host);
    const QSet<QByteArray> inodes = socketInodes();
    for (const QString& path : paths) {
        QFile table(path);
        if (!table.open(QIODevice::ReadOnly))
            continue;
        table.readLine(); // the column names
        // "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ..."
        while (!table.atEnd()) {
            const QList<QByteArray> fields = table.readLine().simplified().split(' ');
            if (fields.size() < 10 || !inodes.contains(fields.at(9)))
                continue;
            const QList<QByteArray> remote = fields.at(2).split(':');
            if (remote.size() != 2 || remote.at(1).toUInt(nullptr, 16) != port)
                continue;
            if (fields.at(3) == "0A") // listening
                continue;
            if (wanted.isNull() || sameAddress(listedAddress(remote.at(0)), wanted))
                return PeerLink::Open;
        }
    }
    return PeerLink::Gone;
}
