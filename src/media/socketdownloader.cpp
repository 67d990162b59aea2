#include "socketdownloader.h"

#include "media/medialog.h"

#include <QPointer>

SocketDownloader::SocketDownloader(QObject* parent)
    : QObject(parent)
    , m_socket(new QTcpSocket(this))
{
    qRegisterMetaType<AbstractDownloader::DownloadResult>("AbstractDownloader::DownloadResult");
    m_timer.setLateRestartLimit(kMaxLateRestarts);
    connect(&m_timer, &TimeoutTimer::restartedLate, this, [this] {
        qCDebug(lcMedia).noquote() << mediaLogOwner(m_logName) << "raw request: time-out after a stall of this program; waiting again";
    });
    connect(m_socket, &QTcpSocket::connected, this, &SocketDownloader::tcp_connected);
    connect(m_socket, &QTcpSocket::disconnected, this, &SocketDownloader::tcp_disconnected);
    connect(m_socket, &QTcpSocket::readyRead, this, &SocketDownloader::tcp_readyRead);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &SocketDownloader::tcp_error);
    connect(&m_timer, &TimeoutTimer::timeout, this, &SocketDownloader::timerTimeout);
    m_replyEndTimer.setSingleShot(true);
    connect(&m_replyEndTimer, &QTimer::timeout, this, [this] {
        if (m_reported)
            return;
        if (m_socket->isOpen())
            appendAvailable();
        if (!m_reported)
            finish(AbstractDownloader::DownloadResult_Ok);
    });
}

SocketDownloader::~SocketDownloader()
{
    // The socket goes with this object; its last signals must not reach a half-destroyed one.
    m_socket->disconnect(this);
}

bool SocketDownloader::hasLineBreak(const QString& text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
}

void SocketDownloader::startDownload(int timeout, QString path, QString host, quint16 port, QVariantMap headers)
{
    // A socket left open by an earlier request goes quietly before the new one starts.
    if (m_socket->state() != QAbstractSocket::UnconnectedState) {
        m_reported = true;
        m_socket->abort();
    }
    ++m_requestSerial;
    m_busy = true;
    m_reported = false;
    m_buffer.clear();
    m_errorText.clear();
    m_path = path;
    m_headers = headers;
    m_replyEndCheck = m_makeReplyEndCheck ? m_makeReplyEndCheck() : ReplyEndCheck();
    m_replyEndTimer.stop();

    // CR or LF would let the caller's text add lines of its own to the request.
    bool unsafe = hasLineBreak(path);
    for (auto it = headers.cbegin(); it != headers.cend() && !unsafe; ++it)
        unsafe = hasLineBreak(it.key()) || hasLineBreak(it.value().toString());
    if (unsafe) {
        qCWarning(lcMedia).noquote() << mediaLogOwner(m_logName) << "raw request refused: the path or a header would break the request";
        m_errorText = tr("The request was not sent: its path or a header would break it.");
        const quint64 serial = m_requestSerial;
        QMetaObject::invokeMethod(this, [this, serial] {
            if (serial == m_requestSerial)
                finish(AbstractDownloader::DownloadResult_Error);
        }, Qt::QueuedConnection);
        return;
    }

    m_timer.start(timeout);
    m_socket->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void SocketDownloader::tcp_connected()
{
    QByteArray request = "GET " + m_path.toUtf8() + " HTTP/1.0\r\n";
    // QVariantMap iterates in ascending key order.
    for (auto it = m_headers.cbegin(); it != m_headers.cend(); ++it)
        request += it.key().toUtf8() + ": " + it.value().toString().toUtf8() + "\r\n";
    request += "\r\n";
    m_timer.notePeerStep();
    m_socket->write(request);
    // Onto the wire now rather than at the socket's next turn: a time-out handled in between
    // (the GUI thread was busy) would otherwise close a connection the peer saw no byte on.
    m_socket->flush();
}

void SocketDownloader::appendAvailable()
{
    const qint64 available = m_socket->bytesAvailable();
    if (available <= 0)
        return;
    if (m_buffer.size() + available > m_maxReplyBytes) {
        const qint64 room = qMax<qint64>(0, m_maxReplyBytes - m_buffer.size());
        m_buffer += m_socket->read(room);
        qCWarning(lcMedia).noquote() << mediaLogOwner(m_logName) << "raw reply larger than" << m_maxReplyBytes << "bytes; request ended";
        m_errorText = tr("The reply was larger than %1 bytes.").arg(m_maxReplyBytes);
        finish(AbstractDownloader::DownloadResult_Error);
        return;
    }
    if (!m_replyEndCheck) {
        m_buffer += m_socket->readAll();
        return;
    }
    // In pieces, so that the check ends a reply it has seen enough of before the rest is kept.
    constexpr qint64 kPieceBytes = 64 * 1024;
    while (m_socket->bytesAvailable() > 0) {
        const int before = m_buffer.size();
        m_buffer += m_socket->read(kPieceBytes);
        int endWithinMs = -1;
        if (m_replyEndCheck(m_buffer.constData() + before, m_buffer.size() - before, &endWithinMs)) {
            finish(AbstractDownloader::DownloadResult_Ok);
            return;
        }
        if (endWithinMs >= 0 && !m_replyEndTimer.isActive())
            m_replyEndTimer.start(endWithinMs);
    }
}

void SocketDownloader::tcp_readyRead()
{
    if (m_reported)
        return;
    m_timer.notePeerStep();
    if (m_readTimeout > 0)
        m_timer.start(m_readTimeout);
    appendAvailable();
}

void SocketDownloader::tcp_disconnected()
{
    if (m_reported)
        return;
    appendAvailable();
    if (m_reported)
        return; // the size cap ended it
    finish(AbstractDownloader::DownloadResult_Ok);
}

void SocketDownloader::tcp_error(QAbstractSocket::SocketError error)
{
    if (m_reported)
        return;
    // The peer closing after its reply is the normal end; the disconnect reports it.
    if (error == QAbstractSocket::RemoteHostClosedError && m_socket->state() != QAbstractSocket::UnconnectedState)
        return;
    if (error == QAbstractSocket::RemoteHostClosedError) {
        appendAvailable();
        if (!m_reported)
            finish(AbstractDownloader::DownloadResult_Ok);
        return;
    }
    qCDebug(lcMedia).noquote() << mediaLogOwner(m_logName) << "raw request failed:" << m_socket->errorString();
    m_errorText = m_socket->errorString();
    appendAvailable();
    if (!m_reported)
        finish(AbstractDownloader::DownloadResult_Error);
}

void SocketDownloader::timerTimeout()
{
    if (m_reported) {
        m_timer.stop();
        return;
    }
    // Without the query: it may carry a secret (a new Wifi password).
    qCDebug(lcMedia).noquote() << mediaLogOwner(m_logName) << "raw request timed out:" << m_path.section(QLatin1Char('?'), 0, 0);
    if (m_socket->isOpen())
        appendAvailable();
    if (!m_reported) {
        m_errorText = tr("No answer in time.");
        finish(AbstractDownloader::DownloadResult_Error);
    }
}

void SocketDownloader::cancelDownload()
{
    m_timer.stop();
    if (m_reported)
        return;
    if (m_socket->isOpen())
        appendAvailable();
    if (!m_reported) {
        m_errorText = tr("The request was canceled.");
        finish(AbstractDownloader::DownloadResult_Error);
    }
}

void SocketDownloader::finish(AbstractDownloader::DownloadResult result)
{
    m_reported = true;
    m_timer.stop();
    m_replyEndTimer.stop();
    // Close first without reporting again (m_reported is set): the disconnect that an open
    // socket emits here finds the request ended.
    m_socket->abort();
    const quint64 serial = m_requestSerial;
    const QByteArray data = m_buffer;
    QPointer<SocketDownloader> self(this);
    emit downloadFinished(data, result);
    // A receiver may have deleted this object, or started the next request, which keeps
    // its busy flag.
    if (self && serial == m_requestSerial)
        m_busy = false;
}
