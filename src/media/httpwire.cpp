#include "media/httpwire.h"

#include <QTcpSocket>

#include <http_parser.h>

#include <limits>

namespace {

// Size of one read from the socket.
constexpr qint64 kReadChunkBytes = 64 * 1024;
// Largest reply head taken; a longer one is no camera's.
constexpr int kMaxHeadBytes = 64 * 1024;

} // namespace

struct HttpWire::Parser {
    http_parser parser{};
    http_parser_settings settings{};
    Head head;
    QByteArray field;
    QByteArray value;
    bool inValue = false;
    int headBytes = 0;
    bool headReady = false;   // paused at the end of a head
    bool messageDone = false; // paused at the end of a message
    bool skipBody = false;    // the reply of a HEAD
    bool interim = false;     // the message is a 1xx
    bool tooLarge = false;
    QByteArray body;          // body bytes of the running parse step

    static Parser* of(http_parser* p) { return static_cast<Parser*>(p->data); }

    void reset()
    {
        head = Head();
        field.clear();
        value.clear();
        inValue = false;
        headBytes = 0;
    }
    bool count(size_t n)
    {
        headBytes += int(n);
        tooLarge = headBytes > kMaxHeadBytes;
        return !tooLarge;
    }
    void takeHeader()
    {
        if (!field.isEmpty())
            head.headers.append(qMakePair(field, value.trimmed()));
        field.clear();
        value.clear();
    }

    Parser()
    {
        http_parser_init(&parser, HTTP_RESPONSE);
        parser.data = this;
        http_parser_settings_init(&settings);
        settings.on_status = [](http_parser* p, const char* at, size_t n) {
            Parser* self = of(p);
            self->head.reason.append(at, int(n));
            return self->count(n) ? 0 : 1;
        };
        settings.on_header_field = [](http_parser* p, const char* at, size_t n) {
            Parser* self = of(p);
            if (self->inValue)
                self->takeHeader();
            self->inValue = false;
            self->field.append(at, int(n));
            return self->count(n) ? 0 : 1;
        };
        settings.on_header_value = [](http_parser* p, const char* at, size_t n) {
            Parser* self = of(p);
            self->inValue = true;
            self->value.append(at, int(n));
            return self->count(n) ? 0 : 1;
        };
        settings.on_headers_complete = [](http_parser* p) {
            Parser* self = of(p);
            self->takeHeader();
            self->head.status = int(p->status_code);
            self->interim = p->status_code >= 100 && p->status_code < 200;
            const bool noBody = self->skipBody || p->status_code == 204 || p->status_code == 304;
            if (p->flags & F_CHUNKED) {
                self->head.framing = Framing::Chunked;
            } else if (noBody || p->content_length != std::numeric_limits<uint64_t>::max()) {
                self->head.framing = Framing::Length;
                self->head.contentLength = noBody ? 0 : qint64(p->content_length);
            } else {
                self->head.framing = Framing::Unframed;
            }
            self->headReady = true;
            http_parser_pause(p, 1);
            return self->skipBody ? 1 : 0;
        };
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

QByteArray HttpWire::Head::header(const QByteArray& name) const
{
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

bool HttpWire::Head::hasHeader(const QByteArray& name) const
{
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

HttpWire::HttpWire(Handlers handlers)
    : m_handlers(std::move(handlers))
    , m_parser(new Parser)
{
}

HttpWire::~HttpWire()
{
    close();
}

void HttpWire::start(const QUrl& url, const QByteArray& method, const Headers& headers)
{
    m_parser->skipBody = method == "HEAD";
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/'))
        target.prepend('/');
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() >= 0 && url.port() != 80)
        host += ':' + QByteArray::number(url.port());
    m_request = method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto& h : headers)
        m_request += h.first + ": " + h.second + "\r\n";
    // One request per connection: the server may close after it, and this side does.
    m_request += "Connection: close\r\nUser-Agent: Mozilla/5.0\r\n\r\n";

    m_socket = new QTcpSocket(this);
    m_socket->setReadBufferSize(kReadBufferBytes);
    connect(m_socket, &QTcpSocket::connected, this, [this] { m_socket->write(m_request); });
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpWire::readAvailable);
    connect(m_socket, &QTcpSocket::disconnected, this, &HttpWire::peerClosed);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            return; // the disconnect follows, after the last bytes
        if (m_parser->head.status != 0) {
            finish(End::Closed, QString());
            return;
        }
        finish(End::Failed, m_socket->errorString());
    });
    m_socket->connectToHost(url.host(), quint16(url.port(80)));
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
    Parser& p = *m_parser;
    qint64 at = 0;
    while (at < size && !m_closed) {
        const size_t used = http_parser_execute(&p.parser, &p.settings, data + at, size_t(size - at));
        at += qint64(used);
        if (!p.body.isEmpty()) {
            const QByteArray piece = p.body;
            p.body.clear();
            if (!p.interim && !m_handlers.body(piece.constData(), piece.size())) {
                close();
                return false;
            }
            if (m_closed)
                return false;
        }
        const http_errno error = HTTP_PARSER_ERRNO(&p.parser);
        if (error == HPE_PAUSED) {
            http_parser_pause(&p.parser, 0);
            if (p.headReady) {
                p.headReady = false;
                if (!p.interim && !m_handlers.head(p.head)) {
                    close();
                    return false;
                }
            }
            if (p.messageDone) {
                p.messageDone = false;
                if (!p.interim) {
                    finish(End::Complete, QString());
                    return false;
                }
                // A 1xx goes before the reply proper.
                p.interim = false;
                p.reset();
            }
            continue;
        }
        if (error != HPE_OK) {
            const QString why = p.tooLarge ? QStringLiteral("reply head too large")
                                           : QString::fromLatin1(http_errno_description(error));
            finish(End::Failed, why);
            return false;
        }
    }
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
