#pragma once

// A peer on 127.0.0.1 for the targets that drive a camera end to end: it answers every
// connection once with the current reply (any bytes: status line, headers, body) when the
// request's head has arrived, then closes; given no end of a head, at the first bytes of a
// request (a camera's command port). Also what tells when a driver's transfers to it have all
// ended.

#include "media/httpdownloader.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace kxfuzz {

class ReplyServer : public QTcpServer
{
public:
    QByteArray reply;
    explicit ReplyServer(const QByteArray& headEnd = QByteArrayLiteral("\r\n\r\n"))
    {
        connect(this, &QTcpServer::newConnection, this, [this, headEnd] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                // What the connection has sent so far, and whether it was answered, live with it.
                connect(socket, &QTcpSocket::readyRead, socket,
                        [this, socket, headEnd, seen = QByteArray(), answered = false]() mutable {
                            const QByteArray bytes = socket->readAll();
                            if (answered)
                                return;
                            seen += bytes;
                            if (!headEnd.isEmpty() && !seen.contains(headEnd))
                                return;
                            answered = true;
                            socket->write(reply);
                            socket->disconnectFromHost();
                        });
            }
        });
        listen(QHostAddress::LocalHost, 0);
    }
};

// No transfer of owner (its HttpDownloader children) is under way.
inline bool transfersIdle(const QObject* owner)
{
    const QList<HttpDownloader*> transfers = owner->findChildren<HttpDownloader*>();
    for (HttpDownloader* transfer : transfers) {
        if (transfer->isBusy())
            return false;
    }
    return true;
}

} // namespace kxfuzz
