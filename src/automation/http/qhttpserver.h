#pragma once

// A small HTTP/1.1 server over QTcpServer, with http-parser doing the parsing. It offers what
// the command server needs: requests with their URL, headers and body chunks, responses with a
// status, headers and one body. Everything runs on the thread the server lives on (the GUI
// thread).
//
// Connections: keep-alive and pipelining are supported. A connection handles one request at a
// time: the next request is parsed only after the previous response has ended, so responses
// leave in request order and a client cannot make the server hold many requests at once.
// Bodies may come with Content-Length or chunked; the handler sees them decoded. A client that
// closes its sending side after a whole HTTP/1.1 request still gets the answer; it is sent an
// interim "100 Continue" then, and one that has gone entirely (it answers with a reset) ends
// the request with disconnected().
//
// Refusals: malformed requests get 400, oversized headers 431, oversized bodies 413, a
// connection beyond the limit (in all or from one address) 503, and a connection that sends
// nothing for the idle time or whose request head is not complete in time 408;
// each such answer closes the connection and is signalled (requestRefused); the log takes a
// limited number of such lines per second and counts the rest. When every slot (in all, or of
// the address) is taken, a new connection takes the slot of the one that has sent nothing for
// longest, unless every one waits for its answer.

#include "common/loglimiter.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class QTcpServer;

namespace qhttp {
namespace server {

class QHttpConnection;
class QHttpResponse;
class QHttpServer;

// Header names in lower case; repeated headers are joined with ", ".
using THeaderHash = QHash<QByteArray, QByteArray>;

struct QHttpLimits
{
    // Request line and headers together. Scripts may come in the URL query, so this is larger
    // than the usual 8 KiB.
    int maxHeaderBytes = 64 * 1024;
    qint64 maxBodyBytes = 16 * 1024 * 1024;
    int maxConnections = 100;
    // Connections from one address; the rest stay for others (on 127.0.0.1 every local
    // program shares one address).
    int maxConnectionsPerPeer = 75;
    // A request line and headers must be complete this long after the connection opened or
    // the request began, so that clients trickling bytes cannot hold connections.
    int headTimeoutMs = 5000;
    // A connection that sends nothing for this long is closed (408 unless it is an idle
    // keep-alive connection between requests).
    int idleTimeoutMs = 30000;
    // After an error answer the rest of what the client sends is read and dropped for at most
    // this long, so that the answer is not lost to a reset of the connection.
    int lingerMs = 2000;
};

// One request. It lives until its response has ended (also when the client has gone away
// meanwhile) and until its body is complete or the connection is gone; then the server deletes
// it (later), together with its children. Handlers that belong to a request are its children.
class QHttpRequest : public QObject
{
    Q_OBJECT
public:
    ~QHttpRequest() override;

    QByteArray method() const { return m_method; }
    // The request target as sent ("/path?query").
    QByteArray target() const { return m_target; }
    // The target as a URL (path and query; no scheme or host).
    QUrl url() const { return m_url; }
    const THeaderHash& headers() const { return m_headers; }
    QByteArray header(const QByteArray& lowerCaseName) const { return m_headers.value(lowerCaseName); }
    int httpMajor() const { return m_httpMajor; }
    int httpMinor() const { return m_httpMinor; }
    QHostAddress remoteAddress() const { return m_remoteAddress; }
    quint16 remotePort() const { return m_remotePort; }
    // The address the client connected to (on a server listening on every interface, the one
    // interface's address).
    QHostAddress localAddress() const { return m_localAddress; }
    // end() has been emitted.
    bool isComplete() const { return m_complete; }
    // The client's connection is gone; the response goes nowhere.
    bool isDisconnected() const { return m_disconnected; }

signals:
    // A piece of the (decoded) body.
    void data(QByteArray data);
    // The whole request has arrived.
    void end();
    // The client closed the connection before the response ended.
    void disconnected();

private:
    friend class QHttpConnection;
    friend class QHttpServer;
    explicit QHttpRequest(QHttpServer* server);

    QPointer<QHttpServer> m_server;
    QByteArray m_method;
    QByteArray m_target;
    QUrl m_url;
    THeaderHash m_headers;
    int m_httpMajor = 1;
    int m_httpMinor = 1;
    QHostAddress m_remoteAddress;
    quint16 m_remotePort = 0;
    QHostAddress m_localAddress;
    bool m_complete = false;
    bool m_disconnected = false;
};

// The answer to one request: status, headers, then end() with the whole body, once. A
// "content-length" is added when the handler gives none; "connection" is the server's.
class QHttpResponse : public QObject
{
    Q_OBJECT
public:
    void setStatusCode(int statusCode) { m_statusCode = statusCode; }
    int statusCode() const { return m_statusCode; }
    void addHeader(const QByteArray& name, const QByteArray& value);
    // Sends the response. Later calls do nothing; after the client has gone it sends nothing.
    void end(const QByteArray& body = QByteArray());
    bool isEnded() const { return m_ended; }

private:
    friend class QHttpConnection;
    friend class QHttpServer;
    QHttpResponse(QHttpRequest* request, QHttpConnection* connection);

    QPointer<QHttpRequest> m_request;
    QPointer<QHttpConnection> m_connection;
    int m_statusCode = 200;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    bool m_ended = false;
};

class QHttpServer : public QObject
{
    Q_OBJECT
public:
    // Called once per request, when its headers have arrived (the body follows as the
    // request's data() signals and end()).
    using Handler = std::function<void(QHttpRequest* request, QHttpResponse* response)>;

    explicit QHttpServer(QObject* parent = nullptr);
    // Closes every connection and deletes the requests still alive (their handlers with them).
    ~QHttpServer() override;

    // Starts listening; port 0 picks a free port (serverPort() tells which). False when the
    // address cannot be used; errorString() then says why.
    bool listen(const QHostAddress& address, quint16 port, Handler handler);
    bool isListening() const;
    // Stops accepting connections and closes the open ones: idle ones at once, busy ones
    // after their response.
    void stopListening();
    quint16 serverPort() const;
    QHostAddress serverAddress() const;
    QString errorString() const { return m_errorString; }

    void setLimits(const QHttpLimits& limits) { m_limits = limits; }
    const QHttpLimits& limits() const { return m_limits; }

    // Diagnostics (tests, benchmarks): open connections, requests alive, bytes read so far.
    int connectionCount() const { return m_connections.size(); }
    int requestCount() const { return m_requestCount; }
    quint64 bytesReceived() const { return m_bytesReceived; }

    // Standard reason phrase of a status code ("OK", "Not Found"); "Unknown" otherwise.
    static QByteArray reasonPhrase(int statusCode);

signals:
    // A request or connection was refused by the server itself (status 400, 408, 413, 431,
    // 503, ...), with a short reason.
    void requestRefused(int statusCode, const QString& reason, const QHostAddress& peer);

private:
    friend class QHttpConnection;
    friend class QHttpRequest;
    void acceptConnections();
    void dispatch(QHttpRequest* request, QHttpResponse* response);
    void connectionClosed(QHttpConnection* connection);
    void requestCreated() { ++m_requestCount; }
    void requestDestroyed() { --m_requestCount; }
    void countReceived(qint64 bytes) { m_bytesReceived += quint64(bytes); }
    void refused(int statusCode, const QString& reason, const QHostAddress& peer);
    // The connection (of the peer, or any when the peer is null) that has sent nothing for
    // longest and waits for no answer; null when there is none.
    QHttpConnection* quietestConnection(const QHostAddress& peer) const;
    qint64 nowMs() const { return m_clock.elapsed(); }

    QTcpServer* m_tcpServer;
    QElapsedTimer m_clock;
    LogLimiter m_refusalLog;
    Handler m_handler;
    QHttpLimits m_limits;
    QList<QHttpConnection*> m_connections;
    int m_requestCount = 0;
    quint64 m_bytesReceived = 0;
    QString m_errorString;
};

} // namespace server
} // namespace qhttp
