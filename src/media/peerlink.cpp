#include "peerlink.h"

#include <QDir>
#include <QHostAddress>


#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <sys/socket.h>
#endif

PeerLink tcpLinkTo(const QString& host, quint16 port)
{
#ifdef Q_OS_LINUX
    // Each of the process's own descriptors is asked for its peer: the system-wide connection
    // table (/proc/net/tcp) is read in pieces while other connections come and go, and can
    // skip a live one. A descriptor closed and reused meanwhile gives another answer only for
    // one check.
    const QDir fds(QStringLiteral("/proc/self/fd"));
    if (!fds.exists())
        return PeerLink::Unknown;
    const QHostAddress wanted(host);
    const QStringList names = fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        bool ok = false;
        const int fd = name.toInt(&ok);
        if (!ok)
            continue;
        sockaddr_storage peer {};
        socklen_t length = sizeof(peer);
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
            continue; // not a socket, or not connected
        QHostAddress address;
        quint16 peerPort = 0;
        if (peer.ss_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
            address.setAddress(reinterpret_cast<const sockaddr*>(in));
            peerPort = ntohs(in->sin_port);
        } else if (peer.ss_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
            address.setAddress(reinterpret_cast<const sockaddr*>(in6));
            peerPort = ntohs(in6->sin6_port);
        } else {
            continue;
        }
        if (peerPort != port)
            continue;
        // A dual-stack socket names an IPv4 peer as ::ffff:a.b.c.d.
        if (wanted.isNull() || address.isEqual(wanted, QHostAddress::TolerantConversion))
            return PeerLink::Open;
    }
    return PeerLink::Gone;
#else
    Q_UNUSED(host)
    Q_UNUSED(port)
    return PeerLink::Unknown;
#endif
}
