#include "media/httpwire.h"

#include <QCoreApplication>
#include <QSslSocket>
#include <QTcpSocket>

#include <http_parser.h>


namespace {

// Size of one read from the socket.
constexpr qint64 kReadChunkBytes = 64 * 1024;
// Largest reply head taken (from its status line to its blank line); a longer one is no camera's.
constexpr int kMaxHeadBytes = 64 * 1024;

} // namespace

// Frames the body after a head this side read: it is given a head that states only the
// framing the head handler chose, then the body bytes.
struct HttpWire::Parser {
    http_parser parser{};
    http_parser_settings settings{};
    bool messageDone = false; // the message ended (the parser is paused there)
    QByteArray body;          // body bytes of the running parse step

    static Parser* of(http_parser* p) { return static_cast<Parser*>(p->data); }

    Parser()
    {
        http_parser_init(&parser, HTTP_RESPONSE);
        parser.data = this;
        http_parser_settings_init(&settings);
        settings.on_body = [](http_parser* p, const char* at, size_t n) {
            of(p)->body.append(at, int(n));
            return 0;
        };
        settings.on_message_complete = [](http_parser* p) {
            of(p)->messageDone = true;
            http_parser_pause(p, 1);
            return 0;
        };
    }
};

namespace {

// Where the head in bytes ends (after its blank line); -1 while it has not ended. from: where
// to look, so that a head that comes in pieces is not searched again from its start.
int headEnd(const QByteArray& bytes, int from)
{
    for (int i = qMax(0, from); i < bytes.size(); ++i) {
        if (bytes.at(i) != '\n')
            continue;
        if (i >= 1 && bytes.at(i - 1) == '\n')
            return i + 1;
        if (i >= 2 && bytes.at(i - 1) == '\r' && bytes.at(i - 2) == '\n')
            return i + 1;
    }
    return -1;
}

bool isToken(const QByteArray& name)
{
    if (name.isEmpty())
        return false;
    for (char c : name) {
        if (c <= ' ' || c >= 127 || c == ':')
            return false;
    }
    return true;
}

// The status line and field lines of a head (its blank line included); false for anything
// that is no HTTP/1.x reply head.
bool parseHead(const QByteArray& bytes, HttpWire::Head* head, QString* why)
{
    QList<QByteArray> lines = bytes.split('\n');
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (lines.isEmpty()) {
        *why = QStringLiteral("empty reply head");
        return false;
    }
    const QByteArray statusLine = lines.takeFirst();
    // "HTTP/1.x NNN reason"
    if (statusLine.size() < 12 || !statusLine.startsWith("HTTP/1.") || statusLine.at(8) != ' '
        || (statusLine.size() > 12 && statusLine.at(12) != ' ')) {
        *why = QStringLiteral("invalid status line");
        return false;
    }
    int status = 0;
    for (int i = 9; i < 12; ++i) {
        const char c = statusLine.at(i);
        if (c < '0' || c > '9') {
            *why = QStringLiteral("invalid status code");
            return false;
        }
        status = status * 10 + (c - '0');
    }
    if (status < 100) {
        *why = QStringLiteral("invalid status code");
        return false;
    }
    head->status = status;
    head->reason = statusLine.mid(13).trimmed();
    head->headers.clear();
    for (const QByteArray& line : qAsConst(lines)) {
        if ((line.startsWith(' ') || line.startsWith('\t')) && !head->headers.isEmpty()) {
            // A folded line continues the field before it.
            head->headers.last().second = (head->headers.last().second + ' ' + line.trimmed()).trimmed();
            continue;
        }
        const int colon = line.indexOf(':');
        QByteArray name = colon > 0 ? line.left(colon) : QByteArray();
        // Blanks before the colon are dropped, as Qt's network layer drops them, so that both
        // transports read such a field alike.
        while (name.endsWith(' ') || name.endsWith('\t'))
            name.chop(1);
        if (!isToken(name)) {
            *why = QStringLiteral("invalid header line");
            return false;
        }
        head->headers.append(qMakePair(name, line.mid(colon + 1).trimmed()));
    }
    return true;
}

} // namespace

HttpWire::HttpWire(Handlers handlers)
    : m_handlers(std::move(handlers))
    , m_parser(new Parser)
{
}

HttpWire::~HttpWire()
{
    close();
}

void HttpWire::start(const QUrl& url, const QByteArray& method, const Headers& headers, const QByteArray& body)
{
    m_headOnly = method == "HEAD";
    const bool tls = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const int port = url.port(tls ? 443 : 80);
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/'))
        target.prepend('/');
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (port != (tls ? 443 : 80))
        host += ':' + QByteArray::number(port);
    m_request = method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto& h : headers)
        m_request += h.first + ": " + h.second + "\r\n";
    // One request per connection: the server may close after it, and this side does.
    if (method == "POST" || !body.isEmpty())
        m_request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    m_request += "Connection: close\r\nUser-Agent: Mozilla/5.0\r\n\r\n";
    m_request += body;

    m_tls = tls;
    QSslSocket* secure = tls ? new QSslSocket(this) : nullptr;
    m_socket = secure ? secure : new QTcpSocket(this);
    m_socket->setReadBufferSize(kReadBufferBytes);
    if (secure) {
        connect(secure, &QSslSocket::encrypted, this, &HttpWire::sendRequest);
        connect(secure, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), this,
                [this, secure](const QList<QSslError>& errors) {
                    if (m_closed)
                        return;
                    // Refused: the handshake fails, and its error ends the request.
                    ++m_depth;
                    const bool accepted = m_handlers.tlsErrors && m_handlers.tlsErrors(errors);
                    --m_depth;
                    if (accepted && !m_closed)
                        secure->ignoreSslErrors();
                    if (m_disposed && m_depth == 0)
                        deleteLater();
                });
    } else {
        connect(m_socket, &QTcpSocket::connected, this, &HttpWire::sendRequest);
    }
    connect(m_socket, &QTcpSocket::bytesWritten, this, &HttpWire::checkWritten);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpWire::readAvailable);
    connect(m_socket, &QTcpSocket::disconnected, this, &HttpWire::peerClosed);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (m_closed)
            return;
        if (error == QAbstractSocket::RemoteHostClosedError)
            return; // the disconnect follows, after the last bytes
        if (m_inBody) {
            finish(End::Closed, QString());
            return;
        }
        if (error == QAbstractSocket::SslHandshakeFailedError) {
            // In the network layer's words, which this program showed before.
            finish(End::Failed, QCoreApplication::translate("QHttp", "SSL handshake failed") + QStringLiteral(": ")
                                    + m_socket->errorString());
            return;
        }
        finish(End::Failed, m_socket->errorString());
    });
    if (secure)
        secure->connectToHostEncrypted(url.host(), quint16(port));
    else
        m_socket->connectToHost(url.host(), quint16(port));
}

void HttpWire::sendRequest()
{
    if (m_closed || m_requestSent)
        return;
    m_requestSent = true;
    ++m_depth;
    m_socket->write(m_request);
    // Onto the wire now rather than at the socket's next turn: on a busy PC that turn may come
    // after the time-out, which would then count time the peer never had.
    m_socket->flush();
    checkWritten();
    --m_depth;
    if (m_disposed && m_depth == 0)
        deleteLater();
}

void HttpWire::checkWritten()
{
    if (m_closed || !m_requestSent || m_requestWritten || m_socket->bytesToWrite() > 0)
        return;
    m_requestWritten = true;
    if (m_handlers.written) {
        ++m_depth;
        m_handlers.written();
        --m_depth;
    }
}

bool HttpWire::catchUp()
{
    if (m_closed || !m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    if (!m_requestSent) {
        if (m_tls)
            return false; // the handshake's own steps come first
        sendRequest(); // connected, the signal not handled yet
        return true;
    }
    if (m_socket->bytesToWrite() > 0) {
        ++m_depth;
        m_socket->flush();
        --m_depth;
        if (m_disposed && m_depth == 0)
            deleteLater();
        return true;
    }
    if (m_socket->bytesAvailable() > 0) {
        readAvailable();
        return true;
    }
    return false;
}

void HttpWire::close()
{
    m_closed = true;
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

void HttpWire::dispose()
{
    close();
    if (m_depth > 0)
        m_disposed = true;
    else
        delete this;
}

void HttpWire::read(const char* data, qint64 size)
{
    if (m_closed || size <= 0)
        return;
    ++m_depth;
    // In the pieces the socket is read in.
    for (qint64 at = 0; at < size && !m_closed; at += kReadChunkBytes) {
        if (!feed(data + at, qMin(kReadChunkBytes, size - at)))
            break;
    }
    --m_depth;
    if (m_disposed && m_depth == 0)
        deleteLater();
}

void HttpWire::readClosed()
{
    if (m_closed)
        return;
    finish(End::Closed, QString());
}

void HttpWire::readAvailable()
{
    if (m_closed)
        return;
    ++m_depth;
    if (m_handlers.activity)
        m_handlers.activity();
    if (m_readBuffer.size() != kReadChunkBytes)
        m_readBuffer.resize(int(kReadChunkBytes));
    while (!m_closed && m_socket->bytesAvailable() > 0) {
        const qint64 n = m_socket->read(m_readBuffer.data(), kReadChunkBytes);
        if (n <= 0 || !feed(m_readBuffer.constData(), n))
            break;
    }
    --m_depth;
    if (m_disposed && m_depth == 0)
        deleteLater();
}

bool HttpWire::feed(const char* data, qint64 size)
{
    if (m_inBody)
        return feedBody(data, size);
    QByteArray rest;
    if (!feedHead(data, size, &rest))
        return false;
    return !m_inBody || feedBody(rest.constData(), rest.size());
}

bool HttpWire::feedHead(const char* data, qint64 size, QByteArray* rest)
{
    const int searchFrom = m_head.size() - 3;
    m_head.append(data, int(size));
    int end = headEnd(m_head, searchFrom);
    Head head;
    QString why;
    while (end > 0) {
        if (end > kMaxHeadBytes) {
            finish(End::Damaged, QStringLiteral("reply head too large"));
            return false;
        }
        if (!parseHead(m_head.left(end), &head, &why)) {
            finish(End::Damaged, why);
            return false;
        }
        m_head.remove(0, end);
        if (head.status >= 200 || head.status == 101)
            break;
        // A 1xx goes before the reply proper.
        end = headEnd(m_head, 0);
    }
    if (end <= 0) {
        // The head goes on past what has come.
        if (m_head.size() >= kMaxHeadBytes) {
            finish(End::Damaged, QStringLiteral("reply head too large"));
            return false;
        }
        return true;
    }
    if (head.status == 101) {
        finish(End::Damaged, QStringLiteral("unexpected protocol switch"));
        return false;
    }
    Frame frame;
    if (!m_handlers.head(head, &frame)) {
        close();
        return false;
    }
    if (m_closed)
        return false;
    if (m_headOnly) {
        finish(End::Complete, QString());
        return false;
    }
    m_inBody = true;
    // The parser reads a head that states the chosen framing, then the body's first bytes.
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(head.status) + " -\r\n";
    if (frame.framing == Framing::Chunked)
        bytes += "Transfer-Encoding: chunked\r\n";
    else if (frame.framing == Framing::Length)
        bytes += "Content-Length: " + QByteArray::number(qMax<qint64>(0, frame.length)) + "\r\n";
    bytes += "\r\n";
    bytes += m_head;
    m_head.clear();
    m_head.squeeze();
    *rest = bytes;
    return true;
}

bool HttpWire::feedBody(const char* data, qint64 size)
{
    Parser& p = *m_parser;
    qint64 at = 0;
    do {
        const size_t used = http_parser_execute(&p.parser, &p.settings, data + at, size_t(size - at));
        at += qint64(used);
        if (!p.body.isEmpty()) {
            const QByteArray piece = p.body;
            p.body.clear();
            if (!m_handlers.body(piece.constData(), piece.size())) {
                close();
                return false;
            }
            if (m_closed)
                return false;
        }
        if (p.messageDone) {
            finish(End::Complete, QString());
            return false;
        }
        const http_errno error = HTTP_PARSER_ERRNO(&p.parser);
        if (error != HPE_OK) {
            finish(End::Damaged, QString::fromLatin1(http_errno_description(error)));
            return false;
        }
    } while (at < size && !m_closed);
    return !m_closed;
}

void HttpWire::peerClosed()
{
    if (m_closed)
        return;
    ++m_depth;
    // What came before the close is read first.
    readAvailable();
    if (!m_closed)
        finish(End::Closed, QString());
    --m_depth;
    if (m_disposed && m_depth == 0)
        deleteLater();
}

void HttpWire::finish(End end, const QString& errorText)
{
    if (m_closed)
        return;
    close();
    ++m_depth;
    m_handlers.end(end, errorText);
    --m_depth;
    if (m_disposed && m_depth == 0)
        deleteLater();
}
