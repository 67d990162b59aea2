// Any bytes as what a client sends to the command server's HTTP layer over 127.0.0.1: one or
// more requests, cut off, malformed, oversized. Every request the layer hands on is answered
// at once; once the client has gone, no connection and no request is left, nothing crashes
// and nothing leaks.

#include "fuzzsupport.h"

#include "automation/http/qhttpserver.h"

#include <QTcpSocket>

using qhttp::server::QHttpLimits;
using qhttp::server::QHttpRequest;
using qhttp::server::QHttpResponse;
using qhttp::server::QHttpServer;

namespace {

// Small bounds keep every input to a few milliseconds.
constexpr int kTimeoutMs = 100;
// Far beyond any exchange here (the time-outs end each one well before).
constexpr int kRunBoundMs = 5000;

void runUntil(const std::function<bool()>& done)
{
    kxfuzz::runUntil(done, kRunBoundMs);
}

QHttpServer* startServer()
{
    auto* server = new QHttpServer;
    QHttpLimits limits;
    limits.maxHeaderBytes = 4096;
    limits.maxBodyBytes = 4096;
    limits.idleTimeoutMs = kTimeoutMs;
    limits.headTimeoutMs = kTimeoutMs;
    limits.lingerMs = kTimeoutMs / 2;
    server->setLimits(limits);
    server->listen(QHostAddress::LocalHost, 0, [](QHttpRequest* request, QHttpResponse* response) {
        QObject::connect(request, &QHttpRequest::end, response, [request, response] {
            response->addHeader("Content-Type", "text/plain");
            response->end(request->method() + ' ' + request->target());
        });
    });
    return server;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QHttpServer* server = startServer();
    const quint64 before = server->bytesReceived();
    {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server->serverPort());
        runUntil([&] { return client.state() == QAbstractSocket::ConnectedState; });
        if (client.state() != QAbstractSocket::ConnectedState)
            std::abort();
        client.write(reinterpret_cast<const char*>(data), qint64(size));
        // Until the server has read everything or closed the connection.
        runUntil([&] {
            client.readAll();
            return server->bytesReceived() >= before + size || client.state() != QAbstractSocket::ConnectedState;
        });
        client.abort();
    }
    runUntil([&] { return server->connectionCount() == 0 && server->requestCount() == 0; });
    if (server->connectionCount() != 0 || server->requestCount() != 0)
        std::abort();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
