/*
 * Test client that writes raw bytes to one QTcpSocket and feeds every byte received to a single
 * http-parser in response mode. The static callbacks find their client through parser->data and
 * build one HttpReply at a time from header pieces and body chunks. Each finished reply is
 * appended to replies before replyReceived is emitted; a 100 reply only increments continues. HEAD
 * replies need expectHead to be called, in request order, before the send, because
 * onHeadersComplete takes the next queued flag to decide whether a body follows.
 */
#include "rawhttpclient.h"

namespace {

// Works because the constructor stores this in parser->data, so every static callback gets back
// the client whose parser is running.
RawHttpClient* clientOf(http_parser* parser)
{
    return static_cast<RawHttpClient*>(parser->data);
}

} // namespace

RawHttpClient::RawHttpClient(QObject* parent)
    : QObject(parent)
    , m_socket(new QTcpSocket(this))
{
    // One parser is kept for the whole connection, so pipelined replies are parsed one after
    // another with the state carried between reads.
    http_parser_init(&m_parser, HTTP_RESPONSE);
    m_parser.data = this;
    http_parser_settings_init(&m_settings);
    m_settings.on_message_begin = &RawHttpClient::onMessageBegin;
    m_settings.on_header_field = &RawHttpClient::onHeaderField;
    m_settings.on_header_value = &RawHttpClient::onHeaderValue;
    m_settings.on_headers_complete = &RawHttpClient::onHeadersComplete;
    m_settings.on_body = &RawHttpClient::onBody;
    m_settings.on_message_complete = &RawHttpClient::onMessageComplete;
    // Low delay turns off Nagle's algorithm, so each small write, even one byte, goes out at once
    // instead of being held and merged.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(m_socket, &QTcpSocket::readyRead, this, &RawHttpClient::readSome);
    connect(m_socket, &QTcpSocket::connected, this, &RawHttpClient::connected);
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        // Bytes still buffered are parsed first; the zero-length call after them is http-parser's
        // end-of-input mark, which completes a reply that has no length before disconnected() is
        // emitted.
        readSome();
        // A reply that ends with the connection (no length) is complete now.
        http_parser_execute(&m_parser, &m_settings, nullptr, 0);
        emit disconnected();
    });
}

bool RawHttpClient::connectTo(quint16 port, const QHostAddress& address, int timeoutMs)
{
    startConnecting(port, address);
    // A refused connection ends the wait at once: the socket reports its error and is back
    // in the unconnected state.
    bool failed = false;
    // The watch is dropped after the wait because the lambda holds a reference to the local
    // failed; an error arriving later would otherwise write to a variable that no longer exists.
    const QMetaObject::Connection watch = connect(m_socket, &QAbstractSocket::errorOccurred, this,
                                                  [&failed] { failed = true; });
    waitInEventLoop([&] { return failed || m_socket->state() == QAbstractSocket::ConnectedState; }, timeoutMs);
    disconnect(watch);
    // The result comes from the socket state, so a timeout and a refusal both give false.
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

void RawHttpClient::startConnecting(quint16 port, const QHostAddress& address)
{
    m_socket->connectToHost(address, port);
}

void RawHttpClient::send(const QByteArray& bytes)
{
    m_socket->write(bytes);
    // flush hands the bytes to the socket now rather than at the next event loop turn.
    m_socket->flush();
}

bool RawHttpClient::waitForReplies(int count, int timeoutMs)
{
    // A parse error ends the wait early; the second check makes both a timeout and a parse error
    // return false unless enough replies were already counted.
    return waitInEventLoop([&] { return replies.size() >= count || parseError; }, timeoutMs) && replies.size() >= count;
}

bool RawHttpClient::waitForDisconnected(int timeoutMs)
{
    return waitInEventLoop([this] { return m_socket->state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
}

QByteArray RawHttpClient::get(const QByteArray& target, const QByteArray& extraHeaders)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
}

QByteArray RawHttpClient::post(const QByteArray& target, const QByteArray& contentType, const QByteArray& body,
                               const QByteArray& extraHeaders)
{
    // Content-Length is the byte size of body, so a 20-byte body gives "Content-Length: 20".
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + contentType
           + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

void RawHttpClient::readSome()
{
    // close() aborts the socket, which fires the disconnected lambda and brings it here; a closed
    // device is not read.
    if (!m_socket->isOpen())
        return;
    const QByteArray bytes = m_socket->readAll();
    // After a parse error every further byte is dropped, because the parser stays in its error
    // state.
    if (bytes.isEmpty() || parseError)
        return;
    const size_t parsed = http_parser_execute(&m_parser, &m_settings, bytes.constData(), size_t(bytes.size()));
    // Fewer bytes consumed than given also counts as an error, since the rest would never be
    // parsed.
    if (HTTP_PARSER_ERRNO(&m_parser) != HPE_OK || parsed != size_t(bytes.size()))
        parseError = true;
}

// A pair with an empty name is dropped. headerList keeps names as sent and in order; the
// lower-case map keeps the last value of a repeated name.
void RawHttpClient::finishHeader()
{
    if (!m_field.isEmpty()) {
        m_current.headerList.append(qMakePair(m_field, m_value));
        m_current.headers.insert(m_field.toLower(), m_value);
    }
    m_field.clear();
    m_value.clear();
    m_inValue = false;
}

int RawHttpClient::onMessageBegin(http_parser* parser)
{
    RawHttpClient* self = clientOf(parser);
    // Reset for each message, so a second pipelined reply never inherits the first one's headers
    // or body.
    self->m_current = HttpReply();
    self->m_field.clear();
    self->m_value.clear();
    self->m_inValue = false;
    return 0;
}

int RawHttpClient::onHeaderField(http_parser* parser, const char* at, size_t length)
{
    RawHttpClient* self = clientOf(parser);
    // A name or value can come in several pieces when it spans reads; the pieces are appended, and
    // a name arriving after a value means the previous pair is complete.
    if (self->m_inValue)
        self->finishHeader();
    self->m_field.append(at, int(length));
    return 0;
}

int RawHttpClient::onHeaderValue(http_parser* parser, const char* at, size_t length)
{
    RawHttpClient* self = clientOf(parser);
    self->m_inValue = true;
    self->m_value.append(at, int(length));
    return 0;
}

int RawHttpClient::onHeadersComplete(http_parser* parser)
{
    RawHttpClient* self = clientOf(parser);
    // The last pair has no following name to close it, so it is closed here.
    self->finishHeader();
    self->m_current.status = int(parser->status_code);
    // A 100 reply neither has a body nor uses up a HEAD flag.
    if (parser->status_code == 100)
        return 0;
    // An empty queue means a normal request; returning 1 tells http-parser that no body follows.
    const bool head = !self->m_headQueue.isEmpty() && self->m_headQueue.takeFirst();
    return head ? 1 : 0; // 1: no body follows
}

int RawHttpClient::onBody(http_parser* parser, const char* at, size_t length)
{
    clientOf(parser)->m_current.body.append(at, int(length));
    return 0;
}

int RawHttpClient::onMessageComplete(http_parser* parser)
{
    RawHttpClient* self = clientOf(parser);
    // A 100 reply is counted and not stored, so it never appears in replies.
    if (self->m_current.status == 100) {
        ++self->continues;
        return 0;
    }
    self->replies.append(self->m_current);
    // Emitted after the append, so a handler finds this reply as replies.last().
    emit self->replyReceived();
    return 0;
}
