#pragma once

// A peer on 127.0.0.1 for the targets that drive a camera end to end: it answers every
// connection with the current reply (any bytes: status line, headers, body) once the
// request's head has arrived, then closes.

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

} // namespace kxfuzz
