/*
 * Implements the request and response objects and the listening server that owns the client
 * connections. The server accepts TCP sockets and wraps each in a QHttpConnection. It keeps a
 * per-address and a total connection limit, first by evicting the quietest connection that may
 * make room and otherwise by refusing with a 503. Parsed requests reach the handler through
 * dispatch. Requests are children of the server and report their creation and destruction to it,
 * while responses are children of their request and pass the finished body to their connection
 * through end. Connections leave through connectionClosed.
 */
#include "automation/http/qhttpserver.h"

#include "automation/http/httplog.h"
#include "automation/http/qhttpconnection_p.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace qhttp {
namespace server {

// --- request and response -----------------------------------------------------------------

QHttpRequest::QHttpRequest(QHttpServer* server)
    : QObject(server)
    , m_server(server)
{
    // Paired with requestDestroyed in the destructor, which reports back only while the server
    // still exists.
    server->requestCreated();
}

QHttpRequest::~QHttpRequest()
{
    if (QHttpServer* server = m_server.data())
        server->requestDestroyed();
}

QHttpResponse::QHttpResponse(QHttpRequest* request, QHttpConnection* connection)
    : QObject(request)
    , m_request(request)
    , m_connection(connection)
{
}

void QHttpResponse::addHeader(const QByteArray& name, const QByteArray& value)
{
    // A line break in either would end the header early and let the rest pass as headers.
    if (name.isEmpty() || name.contains('\r') || name.contains('\n') || name.contains(':') || value.contains('\r')
        || value.contains('\n')) {
        qCWarning(lcHttp) << "Header" << name << "dropped: it holds a line break or is not a header name";
        return;
    }
    m_headers.append(qMakePair(name, value));
}

void QHttpResponse::end(const QByteArray& body)
{
    // A second end does nothing, so a connection never receives two answers for one request.
    if (m_ended)
        return;
    m_ended = true;
    // The connection pointer reads null once the connection has been deleted.
    if (QHttpConnection* connection = m_connection.data()) {
        connection->writeResponse(this, body);
        return;
    }
    // The client has gone: nothing to send, and nothing keeps the request any longer.
    if (QHttpRequest* request = m_request.data())
        request->deleteLater();
}

// --- server ---------------------------------------------------------------------------------

QHttpServer::QHttpServer(QObject* parent)
    : QObject(parent)
    , m_tcpServer(new QTcpServer(this))
{
    // Starts the server's clock, the one that connection receive times and the refusal log limiter
    // are measured against.
    m_clock.start();
    // Registering the type lets QHostAddress travel in queued signal connections such as
    // requestRefused.
    qRegisterMetaType<QHostAddress>("QHostAddress");
    connect(m_tcpServer, &QTcpServer::newConnection, this, &QHttpServer::acceptConnections);
}

QHttpServer::~QHttpServer()
{
    m_tcpServer->close();
    // Connections first (they point at requests), then the requests with their handlers.
    const QList<QHttpConnection*> connections = findChildren<QHttpConnection*>(QString(), Qt::FindDirectChildrenOnly);
    // The list is emptied before the deletes, so it never holds pointers to freed connections.
    m_connections.clear();
    qDeleteAll(connections);
    const QList<QHttpRequest*> requests = findChildren<QHttpRequest*>(QString(), Qt::FindDirectChildrenOnly);
    qDeleteAll(requests);
}

bool QHttpServer::listen(const QHostAddress& address, quint16 port, Handler handler)
{
    // The handler is replaced even when listening then fails.
    m_handler = std::move(handler);
    m_errorString.clear();
    // Closing first lets a repeated call move the server to a new address or port.
    if (m_tcpServer->isListening())
        m_tcpServer->close();
    if (!m_tcpServer->listen(address, port)) {
        m_errorString = m_tcpServer->errorString();
        qCWarning(lcHttp).noquote() << "Cannot listen on" << address.toString() << "port" << port << ":" << m_errorString;
        return false;
    }
    return true;
}

bool QHttpServer::isListening() const
{
    return m_tcpServer->isListening();
}

void QHttpServer::stopListening()
{
    m_tcpServer->close();
    // Iterates over a copy, because a connection that closes at once leaves m_connections through
    // connectionClosed during the loop.
    const QList<QHttpConnection*> connections = m_connections;
    for (QHttpConnection* connection : connections)
        connection->closeWhenIdle();
}

quint16 QHttpServer::serverPort() const
{
    return m_tcpServer->serverPort();
}

QHostAddress QHttpServer::serverAddress() const
{
    return m_tcpServer->serverAddress();
}

void QHttpServer::acceptConnections()
{
    // One newConnection signal may stand for several sockets, so all pending ones are taken.
    while (QTcpSocket* socket = m_tcpServer->nextPendingConnection()) {
        auto* connection = new QHttpConnection(socket, this);
        const QHostAddress peer = socket->peerAddress();
        int fromPeer = 0;
        for (QHttpConnection* other : qAsConst(m_connections)) {
            // TolerantConversion counts an IPv4-mapped IPv6 address as the same peer as its IPv4
            // form.
            if (other->peerAddress().isEqual(peer, QHostAddress::TolerantConversion))
                ++fromPeer;
        }
        // The address's own quietest connection makes room first, then anyone's: clients that
        // only hold connections open cannot keep the others out.
        if (fromPeer >= m_limits.maxConnectionsPerPeer) {
            // Example: with a limit of 4 and four connections from this address, the one that
            // received least recently is evicted; if all four await answers, are closing or are
            // half-closed, the newcomer gets a 503.
            if (QHttpConnection* quietest = quietestConnection(peer)) {
                quietest->closeForNewConnection();
            } else {
                // Not counted: it only says why and goes.
                connection->refuseAndClose(503, QByteArrayLiteral("Too many connections from this address.\n"),
                                           QStringLiteral("more than %1 connections from one address")
                                               .arg(m_limits.maxConnectionsPerPeer));
                // The refused connection is never appended, so it does not count toward either
                // limit.
                continue;
            }
        }
        if (m_connections.size() >= m_limits.maxConnections) {
            // A null address lifts the peer filter, so any address's quietest connection may be
            // evicted.
            if (QHttpConnection* quietest = quietestConnection(QHostAddress())) {
                quietest->closeForNewConnection();
            } else {
                connection->refuseAndClose(503, QByteArrayLiteral("Too many connections.\n"),
                                           QStringLiteral("more than %1 connections").arg(m_limits.maxConnections));
                continue;
            }
        }
        m_connections.append(connection);
    }
}

QHttpConnection* QHttpServer::quietestConnection(const QHostAddress& peer) const
{
    QHttpConnection* quietest = nullptr;
    for (QHttpConnection* connection : m_connections) {
        // Skips connections that are closing, awaiting an answer or half-closed.
        if (!connection->mayMakeRoom())
            continue;
        if (!peer.isNull() && !connection->peerAddress().isEqual(peer, QHostAddress::TolerantConversion))
            continue;
        // The comparison is strict, so on equal times the first connection in the list is chosen.
        if (!quietest || connection->lastReceivedMs() < quietest->lastReceivedMs())
            quietest = connection;
    }
    return quietest;
}

void QHttpServer::dispatch(QHttpRequest* request, QHttpResponse* response)
{
    if (m_handler) {
        m_handler(request, response);
        return;
    }
    // With no handler installed, every request is answered with 503.
    response->setStatusCode(503);
    response->end(QByteArrayLiteral("Not serving.\n"));
}

void QHttpServer::connectionClosed(QHttpConnection* connection)
{
    m_connections.removeOne(connection);
    // Deferring the delete lets the caller keep running on the connection until control returns to
    // the event loop.
    connection->deleteLater();
}

void QHttpServer::refused(int statusCode, const QString& reason, const QHostAddress& peer)
{
    int held = 0;
    // The log line is rate-limited, and held counts the suppressed lines so the next allowed line
    // can note them. The signal below is still emitted for every refusal.
    if (m_refusalLog.allow(nowMs(), &held)) {
        qCWarning(lcHttp).noquote() << "Refused" << statusCode << reasonPhrase(statusCode) << "to" << peer.toString()
                                    << ":" << reason << LogLimiter::heldNote(held);
    }
    emit requestRefused(statusCode, reason, peer);
}

QByteArray QHttpServer::reasonPhrase(int statusCode)
{
    // Reason phrase for the status line; any code not listed gets "Unknown".
    switch (statusCode) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
    }
}

} // namespace server
} // namespace qhttp
