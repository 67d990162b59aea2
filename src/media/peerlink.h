#pragma once

#include <QString>

// Whether this process still holds a TCP connection to a server, as its own sockets name
// their peers. Qt's HTTP layer can close a connection without telling the reply that
// waited on it (a peer that closes in the middle of a chunk's size line); this is how a
// transfer learns that nothing more can come.
enum class PeerLink {
    Open,    // a socket of this process is connected to the server
    Gone,    // none is
    Unknown, // the system does not tell (not Linux, no /proc)
};

// host: a literal address compares in full; a name only by its port, which can only find
// more connections, never fewer.
PeerLink tcpLinkTo(const QString& host, quint16 port);
