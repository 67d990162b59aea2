/*
 * Serves HTTP on loopback for tests, answering one request per connection from per-path routes and
 * recording each request head and per-path hit counts. onReadyRead collects the head and picks a
 * route (exact path, then a default route, else 404); answer, after an optional delay, writes the
 * status line and headers and honours a byte Range when the route allows it. pump then writes the
 * body, from the route's bytes or from a repeating generated block, in route-sized chunks: either
 * as fast as the socket drains below a write window, or one chunk per timer tick, optionally
 * stalling after a set count. A lifetime timer begun by start() closes the server and aborts every
 * connection.
 */
#include "mediaserver.h"

#include <QTcpSocket>
#include <QUrl>

namespace {
// Keep at most this much unsent data in the socket; more is written as it drains.
constexpr qint64 kWriteWindowBytes = 4 * 1024 * 1024;
} // namespace

// Per-connection state, freed only in the destructor; the socket is a QPointer because sockets
// delete themselves on disconnect while their Connection stays.
struct MediaServer::Connection {
    QPointer<QTcpSocket> socket;
    QByteArray head;
    bool answered = false; // the request head is complete
    // pump writes nothing until answer has run.
    bool replied = false;
    Route route;
    qint64 offset = 0; // next body byte
    qint64 end = 0;    // one past the last body byte
    // Body bytes written so far, counted against stallAfter.
    qint64 sent = 0;
    // Parented to the socket, so it is deleted along with it.
    QTimer* chunkTimer = nullptr;
};

// The lifetime interval is set here but counted from start().
MediaServer::MediaServer(QObject* parent, int lifetimeMs)
    : QTcpServer(parent)
{
    m_lifetime.setSingleShot(true);
    m_lifetime.setInterval(lifetimeMs);
    connect(&m_lifetime, &QTimer::timeout, this, [this] {
        close();
        for (Connection* c : qAsConst(m_connections)) {
            if (c->socket)
                c->socket->abort();
        }
    });
    connect(this, &QTcpServer::newConnection, this, &MediaServer::onNewConnection);
}

MediaServer::~MediaServer()
{
    close();
    for (Connection* c : qAsConst(m_connections)) {
        if (c->socket) {
            // Disconnected first so that the abort does not run this server's lambdas on
            // Connections about to be deleted.
            c->socket->disconnect(this);
            c->socket->abort();
        }
        delete c;
    }
}

bool MediaServer::start()
{
    // Port 0 lets the system pick a free port, which url() reads back.
    if (!listen(QHostAddress::LocalHost, 0))
        return false;
    m_lifetime.start();
    return true;
}

QString MediaServer::url(const QString& path) const
{
    return QString("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
}

void MediaServer::setFile(const QString& path, const QByteArray& body)
{
    Route route;
    route.body = body;
    setRoute(path, route);
}

// Generated bodies repeat one block; its length is prime so the pattern does not line up
// with power-of-two chunk sizes.
static const QByteArray& generatedBlock()
{
    static const QByteArray block = [] {
        QByteArray b(1048573, Qt::Uninitialized);
        for (int i = 0; i < b.size(); ++i)
            b[i] = char((i * 131 + (i >> 9)) & 0xFF);
        return b;
    }();
    return block;
}

char MediaServer::generatedByte(qint64 offset)
{
    const QByteArray& block = generatedBlock();
    // Maps an absolute body offset into the repeating block, so tests can check any received byte;
    // for example, offset 1048575 gives block byte 2.
    return block.at(int(offset % block.size()));
}

void MediaServer::onNewConnection()
{
    while (QTcpSocket* socket = nextPendingConnection()) {
        ++m_connectionCount;
        auto* c = new Connection;
        c->socket = socket;
        m_connections.append(c);
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, c] { onReadyRead(c); });
        // Each drained write refills the window; slow routes ignore this call because tick is
        // false.
        connect(socket, &QTcpSocket::bytesWritten, this, [this, c] { pump(c, false); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void MediaServer::onReadyRead(Connection* c)
{
    if (!c->socket)
        return;
    const QByteArray data = c->socket->readAll();
    if (c->answered)
        return; // requests are one per connection; the rest is ignored
    // At most kMaxHeadBytes are kept; a head that reaches that size without a blank line is
    // answered anyway with what arrived.
    c->head += data.left(kMaxHeadBytes - c->head.size());
    const int end = c->head.indexOf("\r\n\r\n");
    if (end < 0 && c->head.size() < kMaxHeadBytes)
        return;
    c->answered = true;
    if (end >= 0)
        c->head.truncate(end + 4);
    m_requests.append(c->head);

    const QList<QByteArray> requestLine = c->head.left(c->head.indexOf("\r\n")).split(' ');
    const QString target = requestLine.size() > 1 ? QString::fromUtf8(requestLine.at(1)) : QString();
    // Routes and hit counts key on the path alone, so /a.bin?x=1 counts as /a.bin.
    const QString path = QUrl(target).path();
    m_hits[path] += 1;
    if (m_routes.contains(path))
        c->route = m_routes.value(path);
    else if (m_hasDefaultRoute)
        c->route = m_defaultRoute;
    else
        c->route.status = 404;

    // A silent route records the request and never replies, leaving the connection open.
    if (c->route.silent)
        return;
    if (c->route.firstByteDelayMs > 0)
        QTimer::singleShot(c->route.firstByteDelayMs, this, [this, c] { answer(c); });
    else
        answer(c);
}

void MediaServer::answer(Connection* c)
{
    if (!c->socket)
        return;
    c->replied = true;
    Route& route = c->route;
    // A raw route writes its bytes verbatim and closes; pump ignores it.
    if (route.raw) {
        c->socket->write(route.rawReply);
        c->socket->disconnectFromHost();
        return;
    }
    const bool headOnly = c->head.startsWith("HEAD ");
    int status = route.status;
    if (status < 200 || status > 299) {
        // Errors and redirects carry a short static body.
        if (route.body.isEmpty())
            route.body = "<html>" + QByteArray::number(status) + "</html>";
        // -1 makes the static body the reply even on a route that generates content.
        route.generatedSize = -1;
    }
    const qint64 size = route.generatedSize >= 0 ? route.generatedSize : route.body.size();
    qint64 first = 0;
    qint64 last = size - 1;
    // Ranges apply only to 200 replies, and the header name must match its case exactly.
    if (route.acceptRanges && status == 200) {
        const int at = c->head.indexOf("\r\nRange: bytes=");
        if (at >= 0) {
            const int valueStart = at + 15;
            const QByteArray spec = c->head.mid(valueStart, c->head.indexOf("\r\n", valueStart) - valueStart);
            const QList<QByteArray> bounds = spec.split('-');
            // For example, "bytes=100-" on a 1000-byte body gives first 100 and last 999, 900
            // bytes and Content-Range 100-999/1000; an end past the body is clipped to size - 1.
            first = qMin(bounds.value(0).toLongLong(), size);
            if (bounds.size() > 1 && !bounds.at(1).isEmpty())
                last = qMin(bounds.at(1).toLongLong(), size - 1);
            status = 206;
        }
    }
    // qMax keeps the length at 0 when the range starts at or past the end.
    const qint64 bodySize = qMax<qint64>(0, last - first + 1);
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + (status < 400 ? " OK" : " Failed") + "\r\n";
    if (route.announceLength)
        reply += "Content-Length: " + QByteArray::number(bodySize) + "\r\n";
    if (route.acceptRanges)
        reply += "Accept-Ranges: bytes\r\n";
    if (status == 206)
        reply += "Content-Range: bytes " + QByteArray::number(first) + "-" + QByteArray::number(last) + "/"
                 + QByteArray::number(size) + "\r\n";
    if (!route.location.isEmpty())
        reply += "Location: " + route.location + "\r\n";
    reply += "Content-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
    c->socket->write(reply);
    if (headOnly) {
        c->socket->disconnectFromHost();
        return;
    }
    // offset and end bound the part of the body that pump sends.
    c->offset = first;
    c->end = first + bodySize;
    if (route.chunkIntervalMs > 0) {
        c->chunkTimer = new QTimer(c->socket);
        connect(c->chunkTimer, &QTimer::timeout, this, [this, c] { pump(c, true); });
        c->chunkTimer->start(route.chunkIntervalMs);
    }
    // Fast routes start sending at once; slow ones wait for their first tick.
    pump(c, false);
}

void MediaServer::pump(Connection* c, bool tick)
{
    if (!c->socket || !c->replied || c->route.raw || c->socket->state() != QAbstractSocket::ConnectedState)
        return;
    const Route& route = c->route;
    const bool slow = route.chunkIntervalMs > 0;
    // Writes until the range is done or the socket holds kWriteWindowBytes unsent, so a large
    // generated body is not queued whole; bytesWritten calls pump again.
    while (c->offset < c->end && c->socket->bytesToWrite() < kWriteWindowBytes) {
        if (slow && !tick)
            return; // slow routes send only on their timer
        qint64 n = qMin<qint64>(route.chunkBytes, c->end - c->offset);
        if (route.stallAfter >= 0) {
            // Once stallAfter bytes are sent, n drops to zero or below and nothing more is
            // written.
            n = qMin(n, route.stallAfter - c->sent);
            if (n <= 0)
                return; // stalled: keep the connection open and silent
        }
        QByteArray chunk;
        if (route.generatedSize >= 0) {
            const QByteArray& block = generatedBlock();
            const int at = int(c->offset % block.size());
            // A generated chunk stops at the block's end so it can point into the shared block
            // without copying; the next pass continues at the block's start.
            n = qMin<qint64>(n, block.size() - at);
            chunk = QByteArray::fromRawData(block.constData() + at, int(n));
        } else {
            chunk = route.body.mid(int(c->offset), int(n));
        }
        c->socket->write(chunk);
        c->offset += n;
        c->sent += n;
        if (slow)
            break;
    }
    // The connection closes only when everything has been written and flushed, so the client gets
    // the whole body before it ends.
    if (c->offset >= c->end && c->socket->bytesToWrite() == 0)
        c->socket->disconnectFromHost();
}
