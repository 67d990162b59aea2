/*
 * Runs a scriptable HTTP/1.x server on loopback for tests. It can use TLS and give fixed or
 * computed replies per route or serve a folder, and it can misbehave on purpose through delays,
 * slow drips, stalls, raw bytes, endless streams and dropped connections. Each accepted socket
 * gets a Connection record. onReadyRead collects bytes, takeRequest parses the head and waits for
 * the body, dispatch either holds the request or serves it, serve picks a Reply through replyFor,
 * and answer writes the head and starts pump or streamChunk for the body. endReply then either
 * closes the socket or resets the record for the next request on a kept-alive connection. Served
 * requests are recorded in m_requests and counted per path in m_hits until forgetRecords.
 */
#include "fakehttpserver.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUrl>

namespace {
// Keep at most this much unsent data in the socket; more is written as it drains.
constexpr qint64 kWriteWindowBytes = 4 * 1024 * 1024;

// Gives only the reason text of the status line. A status outside the table gets a generic phrase
// depending on whether it is below 400, so 418 gives Failed and 399 gives OK.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return status < 400 ? "OK" : "Failed";
    }
}
} // namespace

// Per-socket state, kept across kept-alive requests and reset field by field in endReply. Signal
// lambdas hold raw pointers to it, so it may outlive its socket.
struct FakeHttpServer::Connection {
    QPointer<QTcpSocket> socket;
    QByteArray buffer;      // bytes read and not yet taken as head or body
    Request request;
    bool headDone = false;
    // Taken from Content-Length. A missing, unparsable or negative value counts as no body.
    qint64 bodyExpected = 0;
    bool dispatched = false; // the request is complete and routed
    // Set when answer starts, so a second or delayed call to answer does nothing.
    bool replied = false;
    Reply reply;
    QByteArray fileBody;     // a file route's content
    QByteArray head;         // the reply head not yet sent (a dripped head)
    qint64 offset = 0;       // next body byte
    qint64 end = 0;          // one past the last body byte
    // Body bytes written so far, compared with the reply's stallAfter. Stream chunks add to it
    // too.
    qint64 sent = 0;
    // Parented to the socket so it goes with it. endReply deletes it when the connection is
    // reused.
    QTimer* chunkTimer = nullptr;
    int streamIndex = 0;     // next chunk of a stream reply
    // Makes sure reply.closed runs at most once for the connection.
    bool closedCalled = false;
    bool dropNext = false;   // the next request on it is met by the close
};

QByteArray FakeHttpServer::Request::header(const QByteArray& name) const
{
    // Header names are compared without case, as HTTP requires. The first match wins, and an
    // absent header gives an empty array.
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

FakeHttpServer::FakeHttpServer(QObject* parent, int lifetimeMs)
    : QTcpServer(parent)
{
    // The lifetime starts only in start(). When it fires, the server stops listening and aborts
    // every open socket, so a hung test cannot keep connections open forever.
    m_lifetime.setSingleShot(true);
    m_lifetime.setInterval(lifetimeMs);
    connect(&m_lifetime, &QTimer::timeout, this, [this] {
        close();
        for (Connection* c : qAsConst(m_connections)) {
            if (c->socket)
                c->socket->abort();
        }
    });
    connect(this, &QTcpServer::newConnection, this, &FakeHttpServer::onNewConnection);
}

FakeHttpServer::~FakeHttpServer()
{
    close();
    // Sockets are first disconnected from the server so that aborting them does not run lambdas
    // that refer to the records deleted here.
    for (Connection* c : qAsConst(m_connections)) {
        if (c->socket) {
            c->socket->disconnect(this);
            c->socket->abort();
        }
        delete c;
    }
}

void FakeHttpServer::forgetRecords()
{
    m_requests.clear();
    // Keeps each record whose socket is still alive or that is held, because signal lambdas and
    // releaseHeld still use those pointers.
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        Connection* c = *it;
        if (c->socket || m_held.contains(c)) {
            ++it;
            continue;
        }
        delete c;
        it = m_connections.erase(it);
    }
}

bool FakeHttpServer::start(const QHostAddress& address, quint16 port)
{
    if (!listen(address, port))
        return false;
    m_lifetime.start();
    return true;
}

QString FakeHttpServer::url(const QString& path) const
{
    const QString host = serverAddress().isNull() ? QStringLiteral("127.0.0.1") : serverAddress().toString();
    return QStringLiteral("%1://%2:%3%4")
        .arg(m_tlsCertificate.isNull() ? QStringLiteral("http") : QStringLiteral("https"), host)
        .arg(serverPort())
        .arg(path);
}

void FakeHttpServer::useTls(const QSslCertificate& certificate, const QSslKey& key)
{
    m_tlsCertificate = certificate;
    m_tlsKey = key;
}

void FakeHttpServer::incomingConnection(qintptr descriptor)
{
    // Without a certificate the base class makes a plain socket. With one, the descriptor is
    // wrapped in a QSslSocket that starts the server handshake before it is queued, and clients
    // are not asked for a certificate.
    if (m_tlsCertificate.isNull()) {
        QTcpServer::incomingConnection(descriptor);
        return;
    }
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(m_tlsCertificate);
    socket->setPrivateKey(m_tlsKey);
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->startServerEncryption();
    addPendingConnection(socket);
}

void FakeHttpServer::setRoute(const QString& path, const Reply& reply)
{
    // Route keys are a method, a space and a path. The asterisk key matches any method and is
    // tried after the method's own key in replyFor.
    m_routes.insert(QStringLiteral("* ") + path, RouteEntry{reply, Handler()});
}

void FakeHttpServer::setRoute(const QByteArray& method, const QString& path, const Reply& reply)
{
    // The method is upper-cased, so GET and get land on the same key.
    m_routes.insert(QString::fromLatin1(method.toUpper()) + QLatin1Char(' ') + path, RouteEntry{reply, Handler()});
}

void FakeHttpServer::setHandler(const QString& path, const Handler& handler)
{
    // A handler route stores an empty Reply and computes the real reply for each request it
    // matches.
    m_routes.insert(QStringLiteral("* ") + path, RouteEntry{Reply(), handler});
}

void FakeHttpServer::setHandler(const QByteArray& method, const QString& path, const Handler& handler)
{
    m_routes.insert(QString::fromLatin1(method.toUpper()) + QLatin1Char(' ') + path, RouteEntry{Reply(), handler});
}

void FakeHttpServer::setDefaultRoute(const Reply& reply)
{
    // The flag tells a set default apart from an unset one. replyFor uses the default only after
    // routes, the folder and the default handler.
    m_defaultRoute = reply;
    m_hasDefaultRoute = true;
}

void FakeHttpServer::setDefaultHandler(const Handler& handler)
{
    m_defaultHandler = handler;
}

void FakeHttpServer::setFile(const QString& path, const QByteArray& body)
{
    Reply reply;
    reply.body = body;
    setRoute(path, reply);
}

void FakeHttpServer::serveFolder(const QString& root, bool acceptRanges, const QString& prefix)
{
    m_folderRoot = root;
    // A slash is added to the prefix when it is missing, so prefix /media and request /media/a.bin
    // map to a.bin under root.
    m_folderPrefix = prefix.endsWith(QLatin1Char('/')) ? prefix : prefix + QLatin1Char('/');
    m_folderRanges = acceptRanges;
}

FakeHttpServer::Reply FakeHttpServer::status(int code, const QByteArray& body)
{
    Reply reply;
    reply.status = code;
    reply.body = body;
    reply.contentType = "text/plain";
    return reply;
}

FakeHttpServer::Reply FakeHttpServer::json(const QByteArray& body, int code)
{
    Reply reply;
    reply.status = code;
    reply.body = body;
    reply.contentType = "application/json; charset=utf-8";
    return reply;
}

// Generated bodies repeat one block; its length is prime so the pattern does not line up
// with power-of-two chunk sizes.
static const QByteArray& generatedBlock()
{
    // Built once on first use and then shared by every generated body.
    static const QByteArray block = [] {
        QByteArray b(1048573, Qt::Uninitialized);
        for (int i = 0; i < b.size(); ++i)
            b[i] = char((i * 131 + (i >> 9)) & 0xFF);
        return b;
    }();
    return block;
}

char FakeHttpServer::generatedByte(qint64 offset)
{
    const QByteArray& block = generatedBlock();
    // Taking the offset modulo the block size continues the pattern across blocks, so any byte of
    // a generated body can be checked without holding the whole body.
    return block.at(int(offset % block.size()));
}

void FakeHttpServer::onNewConnection()
{
    // Each socket's lambdas capture the raw record. When the socket is deleted after a disconnect,
    // the QPointer in the record turns null and later calls return early.
    while (QTcpSocket* socket = nextPendingConnection()) {
        ++m_connectionCount;
        auto* c = new Connection;
        c->socket = socket;
        m_connections.append(c);
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, c] { onReadyRead(c); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, c] { pump(c, false); });
        connect(socket, &QTcpSocket::disconnected, this, [c] {
            // reply.closed tells a route that the connection ended, whichever side ended it.
            if (c->reply.closed && !c->closedCalled) {
                c->closedCalled = true;
                c->reply.closed();
            }
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void FakeHttpServer::onReadyRead(Connection* c)
{
    if (!c->socket)
        return;
    const QByteArray data = c->socket->readAll();
    if (c->dispatched) {
        // A request that follows on a kept-alive connection waits for the reply before it.
        if (c->buffer.size() < kMaxHeadBytes)
            c->buffer += data;
        // Pipelined bytes are kept only while the buffer is under kMaxHeadBytes. endReply later
        // parses whatever was kept.
        return;
    }
    c->buffer += data;
    takeRequest(c);
}

void FakeHttpServer::takeRequest(Connection* c)
{
    if (c->dropNext && !c->buffer.isEmpty()) {
        // Closed as the request came, before a byte of its answer: it never reached the camera.
        c->socket->disconnectFromHost();
        return;
    }
    if (!c->headDone) {
        // A head ends at the first blank line. Without one, the server waits until kMaxHeadBytes
        // are buffered and then takes that many bytes as the head.
        const int end = c->buffer.indexOf("\r\n\r\n");
        if (end < 0 && c->buffer.size() < kMaxHeadBytes)
            return;
        c->headDone = true;
        const int headLength = end >= 0 ? end + 4 : kMaxHeadBytes;
        Request& r = c->request;
        r.head = c->buffer.left(headLength);
        c->buffer.remove(0, headLength);

        // Lines are split on LF and trimmed, so both CRLF and bare LF work. Header lines with no
        // colon, or with a colon first, are skipped.
        const QList<QByteArray> lines = r.head.split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        r.method = requestLine.value(0);
        r.target = requestLine.value(1);
        // Parsing the target as a URL gives a decoded path and a separate query for routing and
        // handlers.
        const QUrl url(QString::fromUtf8(r.target));
        r.path = url.path(QUrl::FullyDecoded);
        r.query = QUrlQuery(url.query());
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const int colon = line.indexOf(':');
            if (colon > 0)
                r.headers.append(qMakePair(line.left(colon).trimmed(), line.mid(colon + 1).trimmed()));
        }
        bool ok = false;
        c->bodyExpected = r.header("Content-Length").toLongLong(&ok);
        if (!ok || c->bodyExpected < 0)
            c->bodyExpected = 0;
        // An oversized body is never read. The request is recorded and answered with 413 at once,
        // without routing.
        if (c->bodyExpected > kMaxBodyBytes) {
            c->dispatched = true;
            m_requests.append(r);
            c->reply = status(413);
            answer(c);
            return;
        }
    }
    // Bytes past the body stay in the buffer for the next request on the connection.
    if (c->buffer.size() < c->bodyExpected)
        return;
    c->request.body = c->buffer.left(int(c->bodyExpected));
    c->buffer.remove(0, int(c->bodyExpected));
    dispatch(c);
}

FakeHttpServer::Reply FakeHttpServer::replyFor(const Request& request) const
{
    const QString method = QString::fromLatin1(request.method.toUpper());
    // Lookup order is the method's own route, then the any-method route, then the folder for GET
    // and HEAD, then the default handler, the default reply, and finally 404. For example, with
    // both GET /a and * /a set, a POST to /a gets the * entry.
    for (const QString& key : {method + QLatin1Char(' ') + request.path, QStringLiteral("* ") + request.path}) {
        const auto it = m_routes.constFind(key);
        if (it != m_routes.constEnd())
            return it->handler ? it->handler(request) : it->reply;
    }
    if (!m_folderRoot.isEmpty() && (method == QLatin1String("GET") || method == QLatin1String("HEAD"))
        && request.path.startsWith(m_folderPrefix)) {
        const QString relative = request.path.mid(m_folderPrefix.size());
        // A path with a .. segment gets 404, so a request cannot name a file outside the folder
        // root.
        if (relative.split(QLatin1Char('/')).contains(QStringLiteral("..")))
            return status(404);
        Reply reply;
        // The file is only named here. answer reads it and turns a file that cannot be opened into
        // a 404.
        reply.file = QDir(m_folderRoot).filePath(relative);
        reply.acceptRanges = m_folderRanges;
        return reply;
    }
    if (m_defaultHandler)
        return m_defaultHandler(request);
    if (m_hasDefaultRoute)
        return m_defaultRoute;
    return status(404);
}

bool FakeHttpServer::holdNextAsked(const std::function<bool(const Request&)>& matches,
                                   const std::function<void()>& ask, int timeoutMs)
{
    // Arms a hold and runs ask. If nothing was held synchronously, it waits in a local event loop
    // for requestHeld or the timeout. It returns whether the held list grew, so a timeout gives
    // false.
    const int before = m_held.size();
    holdNext(matches);
    ask();
    if (m_held.size() == before) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(this, &FakeHttpServer::requestHeld, &loop, &QEventLoop::quit);
        timer.start(timeoutMs);
        loop.exec();
    }
    return m_held.size() > before;
}

void FakeHttpServer::releaseHeld()
{
    // The list is moved out first so that serving, which may hold or dispatch again, does not
    // change the list being walked. Held connections whose socket has gone are skipped.
    const QList<Connection*> held = std::move(m_held);
    m_held.clear();
    for (Connection* c : held) {
        if (c->socket)
            serve(c);
    }
}

void FakeHttpServer::dispatch(Connection* c)
{
    c->dispatched = true;
    // The hold catches at most one request because it is cleared on the first match. A held
    // request is neither recorded nor counted until releaseHeld serves it.
    if (m_hold && m_hold(c->request)) {
        m_hold = nullptr;
        m_held.append(c);
        emit requestHeld(QString::fromLatin1(c->request.method), c->request.path);
        return;
    }
    serve(c);
}

void FakeHttpServer::serve(Connection* c)
{
    // Recorded before the socket check, so a request whose connection a signal receiver closed
    // still counts.
    m_requests.append(c->request);
    m_hits[c->request.path] += 1;
    emit requestReceived(QString::fromLatin1(c->request.method), c->request.path);
    if (!c->socket)
        return; // a receiver of the signal closed it
    c->reply = replyFor(c->request);
    // A silent reply leaves the connection open and never answers.
    if (c->reply.silent)
        return;
    if (c->reply.firstByteDelayMs > 0)
        QTimer::singleShot(c->reply.firstByteDelayMs, this, [this, c, socket = c->socket] {
            // Once its socket is gone the connection may have been forgotten.
            if (socket)
                answer(c);
        });
    else
        answer(c);
}

void FakeHttpServer::answer(Connection* c)
{
    if (!c->socket || c->replied)
        return;
    c->replied = true;
    Reply& reply = c->reply;
    // A raw reply is written as given with no head built, and the connection then ends according
    // to its persistence.
    if (reply.raw) {
        c->socket->write(reply.rawReply);
        endReply(c);
        return;
    }
    if (!reply.file.isEmpty()) {
        QFile file(reply.file);
        if (file.open(QIODevice::ReadOnly)) {
            c->fileBody = file.readAll();
        } else {
            reply.status = 404;
            reply.acceptRanges = false;
        }
    }
    const bool headOnly = c->request.method == "HEAD";
    int status = reply.status;
    if (status < 200 || status > 299) {
        // Errors and redirects carry a short static body unless the route gives one.
        if (reply.body.isEmpty())
            reply.body = "<html>" + QByteArray::number(status) + "</html>";
        // Error bodies replace generated and file content, so the size below comes from the body.
        reply.generatedSize = -1;
        c->fileBody.clear();
        reply.file.clear();
    }
    // The size comes from the generated size when one is set, else from the file, else from the
    // body. For example, a 1000-byte body with Range bytes=200- gives first 200, last 999, a body
    // of 800 and a 206 with Content-Range bytes 200-999/1000.
    const qint64 size = reply.generatedSize >= 0 ? reply.generatedSize
                        : !reply.file.isEmpty()  ? c->fileBody.size()
                                                 : reply.body.size();
    qint64 first = 0;
    qint64 last = size - 1;
    if (reply.stream)
        reply.announceLength = false;
    const QByteArray range = c->request.header("Range").trimmed();
    bool pastTheEnd = false;
    if (status == 200 && !reply.stream && range.startsWith("bytes=")) {
        // As a web server answers a range that starts at or after the end of what it holds,
        // whether it announces ranges or not.
        bool number = false;
        const qint64 from = range.mid(6).split('-').value(0).toLongLong(&number);
        pastTheEnd = number && from >= size;
    }
    if (pastTheEnd) {
        status = 416;
        first = 0;
        last = -1;
    } else if (reply.acceptRanges && status == 200) {
        if (range.startsWith("bytes=")) {
            const QList<QByteArray> bounds = range.mid(6).split('-');
            // The start is clamped to 0..size. A range with no end number keeps last at size - 1
            // and so runs to the end.
            first = qBound<qint64>(0, bounds.value(0).toLongLong(), size);
            if (bounds.size() > 1 && !bounds.at(1).isEmpty())
                last = qMin(bounds.at(1).toLongLong(), size - 1);
            status = 206;
        }
    }
    // qMax keeps the size at zero for an empty body, where last is -1.
    const qint64 bodySize = qMax<qint64>(0, last - first + 1);
    QByteArray head = reply.httpVersion + ' ' + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    if (reply.announceLength)
        head += "Content-Length: " + QByteArray::number(bodySize) + "\r\n";
    if (reply.acceptRanges)
        head += "Accept-Ranges: bytes\r\n";
    if (status == 206)
        head += "Content-Range: bytes " + QByteArray::number(first) + "-" + QByteArray::number(last) + "/"
                + QByteArray::number(size) + "\r\n";
    else if (pastTheEnd)
        head += "Content-Range: bytes */" + QByteArray::number(size) + "\r\n";
    if (!reply.location.isEmpty())
        head += "Location: " + reply.location + "\r\n";
    head += "Content-Type: " + reply.contentType + "\r\n";
    // NoFieldThenClose sends no Connection header at all.
    if (reply.persistence != Reply::Persistence::NoFieldThenClose)
        head += QByteArray("Connection: ") + (reply.persistence == Reply::Persistence::Close ? "close" : "keep-alive")
                + "\r\n";
    for (const auto& h : qAsConst(reply.headers))
        head += h.first + ": " + h.second + "\r\n";
    head += "\r\n";
    // Only a slow reply drips its head. HEAD and stream replies send their head at once.
    if (reply.dripHead && reply.chunkIntervalMs > 0 && !headOnly && !reply.stream)
        c->head = head; // pump sends it before the body
    else
        c->socket->write(head);
    if (headOnly) {
        endReply(c);
        return;
    }
    if (reply.stream) {
        // Parented to the socket, so the timer stops existing when the socket does.
        c->chunkTimer = new QTimer(c->socket);
        connect(c->chunkTimer, &QTimer::timeout, this, [this, c] { streamChunk(c); });
        c->chunkTimer->start(qMax(1, reply.streamIntervalMs));
        // The first chunk goes out at once, and the rest follow on each timer tick.
        streamChunk(c);
        return;
    }
    // offset and end bound the body window that pump writes, for example 200 and 1000 in the range
    // case above.
    c->offset = first;
    c->end = first + bodySize;
    if (reply.chunkIntervalMs > 0) {
        c->chunkTimer = new QTimer(c->socket);
        connect(c->chunkTimer, &QTimer::timeout, this, [this, c] { pump(c, true); });
        c->chunkTimer->start(reply.chunkIntervalMs);
    }
    // A fast reply writes what the window allows now and continues on bytesWritten. A slow reply
    // writes nothing here and waits for its timer.
    pump(c, false);
}

void FakeHttpServer::streamChunk(Connection* c)
{
    if (!c->socket || c->socket->state() != QAbstractSocket::ConnectedState)
        return;
    // A peer that does not read holds the stream back instead of filling the memory.
    if (c->socket->bytesToWrite() >= kWriteWindowBytes)
        return;
    // The generator is called with a growing index until streamMaxChunks is reached. A null chunk,
    // including the one past that limit, ends the stream by closing the connection.
    const QByteArray chunk = c->streamIndex < c->reply.streamMaxChunks ? c->reply.stream(c->streamIndex) : QByteArray();
    if (!c->socket)
        return; // the generator closed it
    ++c->streamIndex;
    if (chunk.isNull()) {
        c->chunkTimer->stop();
        c->socket->disconnectFromHost();
        return;
    }
    c->socket->write(chunk);
    c->sent += chunk.size();
}

void FakeHttpServer::pump(Connection* c, bool tick)
{
    // Called with tick false on bytesWritten and with tick true by a slow reply's timer.
    if (!c->socket || !c->replied || c->reply.raw || c->reply.stream
        || c->socket->state() != QAbstractSocket::ConnectedState)
        return;
    const Reply& reply = c->reply;
    const bool slow = reply.chunkIntervalMs > 0;
    // Writes while head or body remains and the socket holds less than the window, so a peer that
    // does not read only ever has a bounded amount queued.
    while ((!c->head.isEmpty() || c->offset < c->end) && c->socket->bytesToWrite() < kWriteWindowBytes) {
        if (slow && !tick)
            return; // slow routes send only on their timer
        if (!c->head.isEmpty()) {
            const int n = qMin(qMax(1, reply.chunkBytes), c->head.size());
            c->socket->write(c->head.left(n));
            c->head.remove(0, n);
            break; // a dripped head is always slow
        }
        // A chunkBytes below 1 counts as 1.
        qint64 n = qMin<qint64>(qMax(1, reply.chunkBytes), c->end - c->offset);
        if (reply.stallAfter >= 0) {
            // stallAfter caps the total body bytes sent. For example, stallAfter 100 with
            // chunkBytes 64 sends 64, then 36, then nothing more, while the socket stays open.
            n = qMin(n, reply.stallAfter - c->sent);
            if (n <= 0)
                return; // stalled: keep the connection open and silent
        }
        QByteArray chunk;
        if (reply.generatedSize >= 0) {
            const QByteArray& block = generatedBlock();
            const int at = int(c->offset % block.size());
            // A generated chunk never crosses the end of the block, so it can point straight into
            // the shared block without a copy. The next chunk starts again at the block's
            // beginning.
            n = qMin<qint64>(n, block.size() - at);
            chunk = QByteArray::fromRawData(block.constData() + at, int(n));
        } else if (!reply.file.isEmpty()) {
            chunk = c->fileBody.mid(int(c->offset), int(n));
        } else {
            chunk = reply.body.mid(int(c->offset), int(n));
        }
        c->socket->write(chunk);
        c->offset += n;
        c->sent += n;
        if (slow)
            break;
    }
    // The reply ends once everything is written and either the socket has flushed or the
    // connection is to be kept, because a kept connection does not wait for the flush.
    if (c->head.isEmpty() && c->offset >= c->end
        && (c->socket->bytesToWrite() == 0 || reply.persistence == Reply::Persistence::KeepAlive
            || reply.persistence == Reply::Persistence::KeepAliveDropsNext))
        endReply(c);
}

void FakeHttpServer::endReply(Connection* c)
{
    // Closes the connection unless the reply keeps it alive. For a kept connection, every
    // per-request field is reset so takeRequest starts fresh, and the buffer is kept because it
    // may already hold the next request.
    const bool dropNext = c->reply.persistence == Reply::Persistence::KeepAliveDropsNext;
    if (c->reply.persistence != Reply::Persistence::KeepAlive && !dropNext) {
        c->socket->disconnectFromHost();
        return;
    }
    // KeepAliveDropsNext keeps the connection only so that it can close it when the next request
    // arrives.
    c->dropNext = dropNext;
    // Ready for the next request on the same connection.
    delete c->chunkTimer;
    c->chunkTimer = nullptr;
    c->request = Request();
    c->headDone = false;
    c->bodyExpected = 0;
    c->dispatched = false;
    c->replied = false;
    c->reply = Reply();
    c->fileBody.clear();
    c->head.clear();
    c->offset = 0;
    c->end = 0;
    c->sent = 0;
    c->streamIndex = 0;
    if (!c->buffer.isEmpty()) {
        // Outside the reply's own call chain, so that a row of waiting requests does not recurse.
        QPointer<QTcpSocket> socket = c->socket;
        QTimer::singleShot(0, this, [this, c, socket] {
            // Skipped if the socket has closed or another request was dispatched in the meantime.
            if (socket && c->socket == socket && !c->dispatched)
                takeRequest(c);
        });
    }
}
