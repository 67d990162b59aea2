#include "automation/http/qhttpconnection_p.h"

#include "automation/http/httplog.h"

#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <limits>

namespace qhttp {
namespace server {

namespace {

// How often a half-closed client is looked at for having gone entirely.
constexpr int kPeerPollMs = 50;

// Bytes taken from the socket per parsing round; also the socket's read buffer, so a client
// that sends faster than its requests are answered is held back by TCP.
constexpr qint64 kReadChunkBytes = 64 * 1024;

QHttpConnection* connectionOf(http_parser* parser)
{
    return static_cast<QHttpConnection*>(parser->data);
}

QByteArray errorResponse(int statusCode, const QByteArray& text)
{
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(statusCode) + ' ' + QHttpServer::reasonPhrase(statusCode)
                       + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: "
                       + QByteArray::number(text.size()) + "\r\nConnection: close\r\n\r\n";
    bytes += text;
    return bytes;
}

} // namespace

QHttpConnection::QHttpConnection(QTcpSocket* socket, QHttpServer* server)
    : QObject(server)
    , m_server(server)
    , m_socket(socket)
    , m_idleTimer(new QTimer(this))
    , m_headTimer(new QTimer(this))
    , m_peerAddress(socket->peerAddress())
    , m_lastReceivedMs(server->nowMs())
{
    m_socket->setParent(this);
    m_socket->setReadBufferSize(kReadChunkBytes);
    http_parser_init(&m_parser, HTTP_REQUEST);
    m_parser.data = this;

    m_idleTimer->setSingleShot(true);
    connect(m_idleTimer, &QTimer::timeout, this, &QHttpConnection::idleTimeout);
    // Runs from the opening (and from each later request's first byte) to the end of the head;
    // unlike the idle time, bytes that trickle in do not restart it.
    m_headTimer->setSingleShot(true);
    connect(m_headTimer, &QTimer::timeout, this, &QHttpConnection::headTimeout);
    m_headTimer->start(server->limits().headTimeoutMs);
    connect(m_socket, &QTcpSocket::readyRead, this, &QHttpConnection::readFromSocket);
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
        if (m_closing)
            linger();
    });
    // Queued: the socket may report the end from inside one of its own calls.
    connect(m_socket, &QTcpSocket::disconnected, this, &QHttpConnection::socketDisconnected, Qt::QueuedConnection);
    restartIdleTimer();
}

QHttpConnection::~QHttpConnection()
{
    // An answer written last (at the program's end) leaves before the socket goes.
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->flush();
    m_closing = true;
    m_halfClosed = false;
    releaseRequest();
    closeSpareDescriptor();
}

const http_parser_settings& QHttpConnection::parserSettings()
{
    static const http_parser_settings settings = [] {
        http_parser_settings s;
        http_parser_settings_init(&s);
        s.on_message_begin = &QHttpConnection::onMessageBegin;
        s.on_url = &QHttpConnection::onUrl;
        s.on_header_field = &QHttpConnection::onHeaderField;
        s.on_header_value = &QHttpConnection::onHeaderValue;
        s.on_headers_complete = &QHttpConnection::onHeadersComplete;
        s.on_body = &QHttpConnection::onBody;
        s.on_message_complete = &QHttpConnection::onMessageComplete;
        return s;
    }();
    return settings;
}

// --- parser callbacks: they only record; requests are handed on after the parser returns ---

int QHttpConnection::onMessageBegin(http_parser* parser)
{
    QHttpConnection* self = connectionOf(parser);
    self->m_messageStarted = true;
    if (!self->m_headTimer->isActive() && !self->m_closing)
        self->m_headTimer->start(self->m_server->limits().headTimeoutMs);
    self->m_url.clear();
    self->m_headers.clear();
    self->m_field.clear();
    self->m_value.clear();
    self->m_inValue = false;
    self->m_hostCount = 0;
    self->m_headerBytes = 0;
    self->m_bodyBytes = 0;
    self->m_headersDone = false;
    self->m_messageDone = false;
    self->m_bodyChunks.clear();
    return 0;
}

bool QHttpConnection::countHeaderBytes(size_t length)
{
    m_headerBytes += int(qMin<size_t>(length, size_t(std::numeric_limits<int>::max() / 2)));
    if (m_headerBytes <= m_server->limits().maxHeaderBytes)
        return true;
    m_refusalStatus = 431;
    m_refusalReason = QStringLiteral("request line and headers longer than %1 bytes").arg(m_server->limits().maxHeaderBytes);
    return false;
}

int QHttpConnection::onUrl(http_parser* parser, const char* at, size_t length)
{
    QHttpConnection* self = connectionOf(parser);
    if (!self->countHeaderBytes(length))
        return -1;
    self->m_url.append(at, int(length));
    return 0;
}

void QHttpConnection::finishHeaderLine()
{
    if (!m_field.isEmpty()) {
        const QByteArray name = m_field.toLower();
        const QByteArray value = m_value.trimmed();
        if (name == "host")
            ++m_hostCount;
        auto existing = m_headers.find(name);
        if (existing == m_headers.end())
            m_headers.insert(name, value);
        else
            existing.value() += ", " + value;
    }
    m_field.clear();
    m_value.clear();
    m_inValue = false;
}

int QHttpConnection::onHeaderField(http_parser* parser, const char* at, size_t length)
{
    QHttpConnection* self = connectionOf(parser);
    // A new line also costs its ": " and line break.
    const bool newLine = self->m_inValue || self->m_field.isEmpty();
    if (!self->countHeaderBytes(length + (newLine ? 4 : 0)))
        return -1;
    if (self->m_inValue)
        self->finishHeaderLine();
    self->m_field.append(at, int(length));
    return 0;
}

int QHttpConnection::onHeaderValue(http_parser* parser, const char* at, size_t length)
{
    QHttpConnection* self = connectionOf(parser);
    if (!self->countHeaderBytes(length))
        return -1;
    self->m_inValue = true;
    self->m_value.append(at, int(length));
    return 0;
}

int QHttpConnection::onHeadersComplete(http_parser* parser)
{
    QHttpConnection* self = connectionOf(parser);
    self->finishHeaderLine();
    if (parser->http_major != 1) {
        self->m_refusalStatus = 505;
        self->m_refusalReason = QStringLiteral("HTTP version %1.%2").arg(parser->http_major).arg(parser->http_minor);
        return -1;
    }
    // One Host, and one is required from HTTP/1.1 on: a request that names several targets is
    // not one this server can check.
    if (self->m_hostCount > 1 || (self->m_hostCount == 0 && parser->http_minor >= 1)) {
        self->m_refusalStatus = 400;
        self->m_refusalReason = QStringLiteral("missing or repeated Host header");
        return -1;
    }
    const qint64 maxBody = self->m_server->limits().maxBodyBytes;
    if ((parser->flags & F_CONTENTLENGTH) && parser->content_length > quint64(maxBody)) {
        self->m_refusalStatus = 413;
        self->m_refusalReason = QStringLiteral("body of %1 bytes, more than %2").arg(parser->content_length).arg(maxBody);
        return -1;
    }
    const QByteArray expect = self->m_headers.value("expect").toLower();
    if (!expect.isEmpty() && expect != "100-continue") {
        self->m_refusalStatus = 417;
        self->m_refusalReason = QStringLiteral("unsupported expectation");
        return -1;
    }
    self->m_headersDone = true;
    self->m_headTimer->stop();
    // Stop here: the request object and its handler come before any body.
    http_parser_pause(parser, 1);
    return 0;
}

int QHttpConnection::onBody(http_parser* parser, const char* at, size_t length)
{
    QHttpConnection* self = connectionOf(parser);
    self->m_bodyBytes += qint64(length);
    if (self->m_bodyBytes > self->m_server->limits().maxBodyBytes) {
        self->m_refusalStatus = 413;
        self->m_refusalReason = QStringLiteral("body longer than %1 bytes").arg(self->m_server->limits().maxBodyBytes);
        return -1;
    }
    self->m_bodyChunks.append(QByteArray(at, int(length)));
    return 0;
}

int QHttpConnection::onMessageComplete(http_parser* parser)
{
    QHttpConnection* self = connectionOf(parser);
    self->m_messageDone = true;
    // One request at a time: what follows waits until this one is answered.
    http_parser_pause(parser, 1);
    return 0;
}

// --- reading and handing on ---------------------------------------------------------------

void QHttpConnection::readFromSocket()
{
    if (!m_server)
        return;
    if (m_closing) {
        // Lingering after the last answer: what the client still sends is dropped.
        m_server->countReceived(m_socket->bytesAvailable());
        m_socket->readAll();
        return;
    }
    if (m_awaitingResponse)
        return; // left in the socket until the answer has gone
    m_lastReceivedMs = m_server->nowMs();
    restartIdleTimer();
    feed();
}

void QHttpConnection::scheduleFeed()
{
    if (m_feedScheduled)
        return;
    m_feedScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_feedScheduled = false;
            feed();
        },
        Qt::QueuedConnection);
}

void QHttpConnection::feed()
{
    if (m_inFeed)
        return; // the running loop goes on by itself
    m_inFeed = true;
    while (!m_closing && !m_awaitingResponse) {
        if (m_input.isEmpty()) {
            if (m_socket->bytesAvailable() <= 0)
                break;
            m_input = m_socket->read(kReadChunkBytes);
            m_server->countReceived(m_input.size());
            if (m_input.isEmpty())
                break;
        }
        const size_t parsed = http_parser_execute(&m_parser, &parserSettings(), m_input.constData(), size_t(m_input.size()));
        m_input.remove(0, int(qMin<size_t>(parsed, size_t(m_input.size()))));
        const http_errno error = HTTP_PARSER_ERRNO(&m_parser);
        if (error != HPE_OK && error != HPE_PAUSED) {
            parseFailed();
            break;
        }
        if (error == HPE_OK && parsed == 0)
            break; // nothing taken and nothing to report: wait for more bytes
        if (error == HPE_PAUSED)
            http_parser_pause(&m_parser, 0);

        if (m_headersDone && !m_request) {
            startRequest();
            if (m_closing)
                break;
        }
        dispatchBody();
        if (m_closing)
            break;
        if (m_messageDone) {
            if (m_parser.upgrade) {
                // What follows would be another protocol: answer this request, then close.
                m_closeAfterResponse = true;
                m_input.clear();
            }
            completeRequest();
        }
    }
    m_inFeed = false;
}

void QHttpConnection::startRequest()
{
    auto* request = new QHttpRequest(m_server);
    request->m_method = http_method_str(static_cast<http_method>(m_parser.method));
    request->m_target = m_url;
    request->m_url = QUrl::fromEncoded(m_url);
    request->m_headers = m_headers;
    request->m_httpMajor = m_parser.http_major;
    request->m_httpMinor = m_parser.http_minor;
    request->m_remoteAddress = m_socket->peerAddress();
    request->m_remotePort = m_socket->peerPort();
    request->m_localAddress = m_socket->localAddress();
    auto* response = new QHttpResponse(request, this);
    m_request = request;
    m_response = response;
    m_keepAlive = http_should_keep_alive(&m_parser) != 0;
    m_isHead = m_parser.method == HTTP_HEAD;
    const bool expectsContinue = m_headers.value("expect").toLower() == "100-continue";

    m_server->dispatch(request, response);

    // The client waits for this before it sends its body.
    if (expectsContinue && !m_messageDone && !m_closing && m_response && !m_response->isEnded())
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
}

void QHttpConnection::dispatchBody()
{
    const QList<QByteArray> chunks = m_bodyChunks;
    m_bodyChunks.clear();
    for (const QByteArray& chunk : chunks) {
        if (m_closing || !m_request || !m_response || m_response->isEnded())
            return;
        emit m_request->data(chunk);
    }
}

void QHttpConnection::completeRequest()
{
    m_messageDone = false;
    m_messageStarted = false;
    m_headersDone = false;
    m_anyRequest = true;
    QHttpRequest* request = m_request;
    if (!request)
        return;
    request->m_complete = true;
    if (m_response && m_response->isEnded()) {
        releaseRequest();
        return;
    }
    // Nothing more is read until the answer has gone; the idle time does not run meanwhile.
    m_awaitingResponse = true;
    m_idleTimer->stop();
    keepSpareDescriptor();
    emit request->end();
}

void QHttpConnection::parseFailed()
{
    if (m_refusalStatus != 0) {
        refuse(m_refusalStatus, m_refusalReason);
        return;
    }
    const http_errno error = HTTP_PARSER_ERRNO(&m_parser);
    if (error == HPE_HEADER_OVERFLOW)
        refuse(431, QStringLiteral("headers too long"));
    else
        refuse(400, QStringLiteral("malformed request (%1)").arg(QString::fromLatin1(http_errno_description(error))));
}

// --- answering ----------------------------------------------------------------------------

void QHttpConnection::writeResponse(QHttpResponse* response, const QByteArray& body)
{
    if (m_closing || response != m_response.data())
        return;
    const bool requestComplete = m_request && m_request->isComplete();
    const bool close = !m_keepAlive || m_closeAfterResponse || !requestComplete || m_halfClosed;

    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(response->statusCode()) + ' '
                       + QHttpServer::reasonPhrase(response->statusCode()) + "\r\n";
    bool hasLength = false;
    for (const auto& header : qAsConst(response->m_headers)) {
        const QByteArray name = header.first.toLower();
        if (name == "connection" || name == "transfer-encoding")
            continue; // the connection's own business
        if (name == "content-length")
            hasLength = true;
        bytes += header.first + ": " + header.second + "\r\n";
    }
    if (!hasLength)
        bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (close)
        bytes += "Connection: close\r\n";
    else if (m_request && m_request->httpMinor() == 0)
        bytes += "Connection: keep-alive\r\n";
    bytes += "\r\n";
    if (!m_isHead)
        bytes += body;

    if (m_halfClosed) {
        // The client reads on; its socket's own descriptor is gone, the spare one writes.
        releaseRequest();
        m_peerPoll->stop();
        m_spareOut = bytes;
        writeSpare();
        return;
    }
    if (close) {
        releaseRequest();
        sendAndClose(bytes);
        return;
    }
    m_socket->write(bytes);
    releaseRequest();
    restartIdleTimer();
    if (!m_inFeed)
        scheduleFeed();
}

void QHttpConnection::refuse(int statusCode, const QString& reason)
{
    m_server->refused(statusCode, reason, m_socket->peerAddress());
    if (m_response && !m_response->isEnded())
        m_response->m_ended = true; // the handler's answer would come too late
    const QByteArray text = QHttpServer::reasonPhrase(statusCode) + ".\n";
    if (m_request) {
        if (!m_request->isComplete()) {
            m_request->m_disconnected = true;
            emit m_request->disconnected();
        }
        releaseRequest();
    }
    sendAndClose(errorResponse(statusCode, text));
}

void QHttpConnection::refuseAndClose(int statusCode, const QByteArray& text, const QString& reason)
{
    m_server->refused(statusCode, reason, m_socket->peerAddress());
    sendAndClose(errorResponse(statusCode, text));
}

void QHttpConnection::sendAndClose(const QByteArray& bytes)
{
    m_closing = true;
    m_headTimer->stop();
    // A client that does not read its answer does not keep the connection either.
    if (m_server)
        m_idleTimer->start(m_server->limits().idleTimeoutMs);
    m_input.clear();
    if (!bytes.isEmpty())
        m_socket->write(bytes);
    linger();
}

void QHttpConnection::linger()
{
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        closeNow();
        return;
    }
    if (m_socket->bytesToWrite() > 0 || m_lingering)
        return; // bytesWritten comes back here
    // Our side is done: say so, but keep reading (and dropping) for a while, since closing
    // with unread data would reset the connection and the client could lose the answer.
    m_lingering = true;
#ifdef Q_OS_WIN
    ::shutdown(SOCKET(m_socket->socketDescriptor()), SD_SEND);
#else
    ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
#endif
    m_socket->readAll();
    m_idleTimer->start(m_server->limits().lingerMs);
}

void QHttpConnection::closeWhenIdle()
{
    if (m_closing)
        return;
    if (m_request && (m_awaitingResponse || m_messageStarted)) {
        m_closeAfterResponse = true; // the answer in progress still goes out
        return;
    }
    sendAndClose(QByteArray());
}

void QHttpConnection::closeForNewConnection()
{
    if (m_closing || !m_server)
        return;
    const qint64 quietMs = m_server->nowMs() - m_lastReceivedMs;
    if (!m_anyRequest || m_messageStarted) {
        // A request that never came whole: refused like one that took too long.
        m_server->refused(408, QStringLiteral("closed for a new connection: nothing received for %1 ms").arg(quietMs),
                          m_peerAddress);
        m_socket->write(errorResponse(408, QHttpServer::reasonPhrase(408) + ".\n"));
        m_socket->flush();
    } else {
        qCDebug(lcHttp) << "Closing idle connection of" << m_peerAddress.toString() << "for a new one";
    }
    m_closing = true;
    finishClose();
}

void QHttpConnection::closeNow()
{
    if (m_server == nullptr || m_halfClosed)
        return;
    if (enterHalfClosed())
        return;
    finishClose();
}

void QHttpConnection::keepSpareDescriptor()
{
#ifndef Q_OS_WIN
    if (m_spareFd < 0 && m_request && m_request->httpMinor() >= 1 && m_socket->socketDescriptor() >= 0)
        m_spareFd = ::dup(int(m_socket->socketDescriptor()));
#endif
}

void QHttpConnection::closeSpareDescriptor()
{
    delete m_spareWriter;
    m_spareWriter = nullptr;
#ifndef Q_OS_WIN
    if (m_spareFd >= 0)
        ::close(m_spareFd);
#endif
    m_spareFd = -1;
}

bool QHttpConnection::enterHalfClosed()
{
#ifdef Q_OS_WIN
    return false;
#else
    // Only the end of the client's input, with a whole request waiting for its answer.
    if (m_spareFd < 0 || !m_awaitingResponse || !m_request || !m_response || m_response->isEnded()
        || m_socket->error() != QAbstractSocket::RemoteHostClosedError)
        return false;
    // A client that closed entirely answers what it is sent with a reset; one that only
    // half-closed takes an interim answer, which every HTTP/1.1 client must accept.
    static const char probe[] = "HTTP/1.1 100 Continue\r\n\r\n";
    if (::send(m_spareFd, probe, sizeof(probe) - 1, MSG_NOSIGNAL) != qint64(sizeof(probe) - 1))
        return false;
    qCDebug(lcHttp) << "Client" << m_peerAddress.toString() << "closed its side; the answer still goes";
    m_halfClosed = true;
    m_idleTimer->stop();
    if (!m_peerPoll) {
        m_peerPoll = new QTimer(this);
        connect(m_peerPoll, &QTimer::timeout, this, &QHttpConnection::checkPeerGone);
    }
    m_peerPoll->start(kPeerPollMs);
    return true;
#endif
}

void QHttpConnection::checkPeerGone()
{
#ifndef Q_OS_WIN
    int error = 0;
    socklen_t length = sizeof(error);
    char byte = 0;
    const bool failed = ::getsockopt(m_spareFd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0
                        || (::recv(m_spareFd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno != EAGAIN
                            && errno != EWOULDBLOCK);
    if (!failed)
        return;
#endif
    // Gone entirely: as if it had closed at once.
    m_peerPoll->stop();
    m_halfClosed = false;
    closeSpareDescriptor();
    finishClose();
}

void QHttpConnection::writeSpare()
{
#ifndef Q_OS_WIN
    while (!m_spareOut.isEmpty()) {
        const ssize_t sent = ::send(m_spareFd, m_spareOut.constData(), size_t(m_spareOut.size()), MSG_NOSIGNAL);
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!m_spareWriter) {
                m_spareWriter = new QSocketNotifier(m_spareFd, QSocketNotifier::Write, this);
                connect(m_spareWriter, &QSocketNotifier::activated, this, &QHttpConnection::writeSpare);
            }
            m_spareWriter->setEnabled(true);
            // A client that stops reading does not keep the connection.
            m_idleTimer->start(m_server ? m_server->limits().idleTimeoutMs : 0);
            return;
        }
        if (sent <= 0)
            break; // the client has gone after all
        m_spareOut.remove(0, int(sent));
    }
    m_spareOut.clear();
    if (m_spareFd >= 0)
        ::shutdown(m_spareFd, SHUT_WR);
#endif
    m_halfClosed = false;
    closeSpareDescriptor();
    finishClose();
}

void QHttpConnection::finishClose()
{
    if (m_server == nullptr)
        return;
    m_closing = true;
    m_idleTimer->stop();
    if (m_request) {
        QHttpRequest* request = m_request;
        request->m_disconnected = true;
        const bool answerPending = m_response && !m_response->isEnded();
        if (answerPending) {
            emit request->disconnected();
            if (request->isComplete() && m_response) {
                // The handler is still working on it: the request stays until it answers.
                m_response->m_connection = nullptr;
                m_request = nullptr;
                m_response = nullptr;
            }
        }
        releaseRequest();
    }
    QHttpServer* server = m_server;
    m_server = nullptr;
    m_socket->abort();
    server->connectionClosed(this);
}

void QHttpConnection::socketDisconnected()
{
    closeNow();
}

void QHttpConnection::idleTimeout()
{
    if (m_halfClosed) {
        // The answer could not be delivered in time.
        m_halfClosed = false;
        closeSpareDescriptor();
        finishClose();
        return;
    }
    if (m_closing) {
        closeNow(); // lingered long enough, or the answer could not be delivered
        return;
    }
    if (m_awaitingResponse)
        return;
    if (m_anyRequest && !m_messageStarted) {
        // A keep-alive connection with nothing more to ask: closed quietly.
        qCDebug(lcHttp) << "Closing idle connection of" << m_socket->peerAddress().toString();
        sendAndClose(QByteArray());
        return;
    }
    refuse(408, QStringLiteral("nothing received for %1 ms").arg(m_server->limits().idleTimeoutMs));
}

void QHttpConnection::headTimeout()
{
    if (m_closing || !m_server || m_request || m_awaitingResponse)
        return;
    refuse(408, QStringLiteral("request head not complete within %1 ms").arg(m_server->limits().headTimeoutMs));
}

void QHttpConnection::restartIdleTimer()
{
    if (!m_closing && m_server)
        m_idleTimer->start(m_server->limits().idleTimeoutMs);
}

void QHttpConnection::releaseRequest()
{
    if (QHttpRequest* request = m_request.data())
        request->deleteLater();
    m_request = nullptr;
    m_response = nullptr;
    m_awaitingResponse = false;
    if (!m_halfClosed)
        closeSpareDescriptor();
}

} // namespace server
} // namespace qhttp
