#pragma once

// A peer on 127.0.0.1 for the targets that drive a camera end to end: it answers every
// connection with the current reply (any bytes: status line, headers, body) once the
// request's head has arrived, then closes. Also what tells when a driver's transfers to it
// have all ended.

#include "media/httpdownloader.h"

#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>

namespace kxfuzz {

class ReplyServer : public QTcpServer
{
public:
    QByteArray reply;
    ReplyServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    QByteArray& seen = m_seen[socket];
                    seen += socket->readAll();
                    if (!seen.contains("\r\n\r\n"))
                        return;
                    m_seen.remove(socket);
                    socket->write(reply);
                    socket->disconnectFromHost();
                });
            }
        });
        listen(QHostAddress::LocalHost, 0);
    }

private:
    QHash<QTcpSocket*, QByteArray> m_seen;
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
