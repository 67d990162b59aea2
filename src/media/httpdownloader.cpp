#include "httpdownloader.h"

#include "common/redact.h"
#include "media/medialog.h"

namespace {

QPointer<QNetworkAccessManager>& sharedManagerPointer()
{
    static QPointer<QNetworkAccessManager> manager;
    return manager;
}

// Most reply bytes held in memory before the network side pauses: streaming a large file
// costs this much, whatever its size.
constexpr qint64 kReplyBufferBytes = 8 * 1024 * 1024;

// Size of one copy step from the reply into the device; keeps the copy free of per-chunk
// allocations without holding much memory.
constexpr qint64 kCopyChunkBytes = 256 * 1024;

} // namespace

HttpDownloader::HttpDownloader(QObject* parent, QNetworkAccessManager* manager)
    : AbstractDownloader(parent)
    , m_manager(manager ? manager : sharedNetworkAccessManager())
{
    m_timeout = kDefaultTimeoutMs;
    m_timer.setSingleShot(false);
    connect(&m_timer, &QTimer::timeout, this, &HttpDownloader::timeoutTimerTimeout);
}

HttpDownloader::~HttpDownloader()
{
    if (m_reply) {
        QNetworkReply* reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        // The transfer ends unreported: a memory buffer of its own was never handed to a
        // receiver, so it goes here.
        if (m_memoryDevice && m_device == m_memoryDevice.data())
            delete m_memoryDevice.data();
    }
    // Also when the network access manager went first and took the reply with it.
    delete m_unreportedBuffer.data();
}

QNetworkAccessManager* HttpDownloader::sharedNetworkAccessManager(QObject* parent)
{
    QPointer<QNetworkAccessManager>& manager = sharedManagerPointer();
    if (!manager)
        manager = new QNetworkAccessManager(parent);
    return manager;
}

void HttpDownloader::releaseSharedNetworkAccessManager()
{
    QPointer<QNetworkAccessManager>& manager = sharedManagerPointer();
    if (manager)
        manager->deleteLater();
    manager = nullptr;
}

QByteArray HttpDownloader::memoryBuffer() const
{
    return m_memoryDevice ? m_memoryDevice->data() : QByteArray();
}

bool HttpDownloader::isBusy()
{
    return !m_reply.isNull();
}

bool HttpDownloader::prepareDevice(bool resume)
{
    if (!m_device) {
        // The receiver of downloadFinished owns this device: it reads and releases it.
        m_memoryDevice = new QBuffer();
        m_unreportedBuffer = m_memoryDevice;
        m_device = m_memoryDevice.data();
    }
    if (m_device->isOpen() && m_device->isWritable())
        return true;
    QIODevice::OpenMode mode = QIODevice::ReadWrite;
    mode |= resume ? QIODevice::Append : QIODevice::Truncate;
    if (m_device->isOpen())
        m_device->close();
    if (!m_device->open(mode)) {
        m_unreportedBuffer = nullptr;
        emit downloadFinished(m_device, DownloadResult_Error, tr("Error while opening device for writing."));
        return false;
    }
    return true;
}

void HttpDownloader::startDownload(QString url, bool resume, QIODevice* device, QByteArray body,
                                   QNetworkAccessManager::Operation op)
{
    if (!m_manager) {
        emit downloadFinished(device, DownloadResult_Error, tr("Other error. Message:'%1'.").arg("No network access manager."));
        return;
    }
    m_url = url;
    m_device = device;
    m_timedOut = false;
    m_writeFailed = false;
    m_sslRefused = false;
    if (!prepareDevice(resume))
        return;

    if (resume && op == QNetworkAccessManager::GetOperation && m_device->size() > 0) {
        QNetworkReply* head = m_manager->head(QNetworkRequest(QUrl(url)));
        m_reply = head;
        connect(head, &QNetworkReply::finished, this, &HttpDownloader::networkReplyFinishedHead);
        applySslRules(head);
        m_timer.start(m_timeout);
        return;
    }

    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::HttpPipeliningAllowedAttribute, true);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = op == QNetworkAccessManager::PostOperation ? m_manager->post(request, body)
                                                                      : m_manager->get(request);
    wireReply(reply);
}

void HttpDownloader::startRequest(QNetworkRequest request, QIODevice* device, QByteArray body,
                                  QNetworkAccessManager::Operation op)
{
    if (!m_manager) {
        emit downloadFinished(device, DownloadResult_Error, tr("Other error. Message:'%1'.").arg("No network access manager."));
        return;
    }
    m_url = request.url().toString();
    m_device = device;
    m_timedOut = false;
    m_writeFailed = false;
    m_sslRefused = false;
    if (!prepareDevice(false))
        return;
    QNetworkReply* reply = op == QNetworkAccessManager::PostOperation ? m_manager->post(request, body)
                                                                      : m_manager->get(request);
    wireReply(reply);
}

void HttpDownloader::wireReply(QNetworkReply* reply)
{
    m_timer.start(m_timeout);
    m_reply = reply;
    reply->setReadBufferSize(kReplyBufferBytes);
    applySslRules(reply);
    connect(reply, &QNetworkReply::finished, this, &HttpDownloader::networkReplyFinished);
    connect(reply, &QNetworkReply::readyRead, this, &HttpDownloader::readyRead);
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this](qint64 received, qint64 total) { emit downloadProgress(received, total); });
}

void HttpDownloader::applySslRules(QNetworkReply* reply)
{
    if (m_ignoreSSLErrors && !m_sslErrorPolicy)
        reply->ignoreSslErrors();
    // Handled as the signal is emitted: ignoring errors counts only before it returns.
    connect(reply, &QNetworkReply::sslErrors, this, [this, reply](const QList<QSslError>& errors) {
        for (const QSslError& error : errors)
            qCDebug(lcMedia).noquote() << mediaLogOwner(m_logName) << "SSL error:" << error.errorString();
        if (!m_sslErrorPolicy)
            return;
        if (m_sslErrorPolicy(reply->url(), errors)) {
            reply->ignoreSslErrors();
        } else {
            // Qt keeps an earlier "ignore" for the rest of the reply (a redirect's new host):
            // only ending the reply is sure to refuse the connection.
            m_sslRefused = true;
            reply->abort();
        }
    });
}

QString HttpDownloader::loggableUrl() const
{
    return QUrl(m_url).adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo).toString();
}

bool HttpDownloader::writeAvailable(QNetworkReply* reply)
{
    if (!m_device)
        return false;
    // Held by the object, not on the stack: a quarter of a small thread stack is too much.
    if (m_copyBuffer.size() != kCopyChunkBytes)
        m_copyBuffer.resize(kCopyChunkBytes);
    char* buffer = m_copyBuffer.data();
    while (reply->bytesAvailable() > 0) {
        const qint64 n = reply->read(buffer, kCopyChunkBytes);
        if (n <= 0)
            break;
        if (m_device->write(buffer, n) != n)
            return false;
    }
    return true;
}

void HttpDownloader::readyRead()
{
    QNetworkReply* reply = m_reply;
    if (!reply || sender() != reply)
        return;
    // Bytes flow: from now on the timer bounds the gap to the next bytes.
    m_timer.start(m_stallTimeout);
    if (!writeAvailable(reply)) {
        qCWarning(lcMedia).noquote() << mediaLogOwner(m_logName) << "writing the download of" << loggableUrl() << "failed:"
                           << (m_device ? m_device->errorString() : QStringLiteral("device gone"));
        m_writeFailed = true;
        reply->abort();
    }
}

void HttpDownloader::timeoutTimerTimeout()
{
    m_timer.stop();
    if (m_reply) {
        qCDebug(lcMedia).noquote() << mediaLogOwner(m_logName) << "time-out of" << loggableUrl();
        m_timedOut = true;
        m_reply->abort();
    }
}

void HttpDownloader::finishWith(DownloadResult result, const QString& message)
{
    QIODevice* device = m_device;
    m_timedOut = false;
    m_writeFailed = false;
    m_unreportedBuffer = nullptr;
    m_sslRefused = false;
    emit downloadFinished(device, result, message);
}

void HttpDownloader::networkReplyFinished()
{
    QNetworkReply* reply = m_reply;
    if (!reply) {
        qCWarning(lcMedia).noquote() << mediaLogOwner(m_logName) << "reply is NULL.";
        return;
    }
    if (sender() && sender() != reply)
        return; // a reply of an earlier transfer; its end has been reported already
    const QNetworkReply::NetworkError error = reply->error();
    // Qt's error texts repeat the address, login and query included.
    const QString errorText = redactSecrets(reply->errorString());
    m_timer.stop();
    bool writeOk = !m_writeFailed;
    if (error == QNetworkReply::NoError && writeOk)
        writeOk = writeAvailable(reply);
    reply->deleteLater();
    m_reply = nullptr;

    if (m_sslRefused)
        finishWith(DownloadResult_Error, tr("The server's certificate was not accepted."));
    else if (m_timedOut)
        finishWith(DownloadResult_Error, tr("Connection timeout."));
    else if (!writeOk)
        finishWith(DownloadResult_Error, tr("Error while writing to device."));
    else if (error == QNetworkReply::OperationCanceledError)
        finishWith(DownloadResult_Canceled, tr("Download canceled."));
    else if (error != QNetworkReply::NoError)
        finishWith(DownloadResult_Error, tr("Other error. Message:'%1'.").arg(errorText));
    else
        finishWith(DownloadResult_Ok, QString());
}

void HttpDownloader::networkReplyFinishedHead()
{
    QNetworkReply* head = m_reply;
    if (!head || sender() != head)
        return;
    m_timer.stop();
    if (head->error() != QNetworkReply::NoError) {
        const QNetworkReply::NetworkError error = head->error();
        const QString errorText = redactSecrets(head->errorString());
        head->deleteLater();
        m_reply = nullptr;
        if (m_sslRefused)
            finishWith(DownloadResult_Error, tr("The server's certificate was not accepted."));
        else if (m_timedOut)
            finishWith(DownloadResult_Error, tr("Connection timeout."));
        else if (error == QNetworkReply::OperationCanceledError)
            finishWith(DownloadResult_Canceled, tr("Download canceled."));
        else
            finishWith(DownloadResult_Error, tr("Other error. Message:'%1'.").arg(errorText));
        return;
    }

    const QByteArray rangesHeader = head->rawHeader("Accept-Ranges");
    const QString ranges = QString::fromLatin1(rangesHeader.constData()); // up to the first zero byte
    const bool rangesAccepted = head->hasRawHeader("Accept-Ranges")
                                && ranges.compare(QLatin1String("bytes"), Qt::CaseInsensitive) == 0;
    const qint64 fullLength = head->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    head->deleteLater();
    m_reply = nullptr;

    if (!m_device) {
        finishWith(DownloadResult_Error, tr("Error while opening device for writing."));
        return;
    }
    if (rangesAccepted && m_device->size() > 0) {
        m_device->seek(m_device->size());
    } else {
        // The whole body comes again: the append mode of the resume must not keep the old
        // bytes, so the device starts over empty.
        m_device->close();
        if (!m_device->open(QIODevice::ReadWrite | QIODevice::Truncate)) {
            finishWith(DownloadResult_Error, tr("Error while opening device for writing."));
            return;
        }
    }

    QNetworkRequest request{QUrl(m_url)};
    if (rangesAccepted) {
        QByteArray range = "bytes=" + QByteArray::number(m_device->size()) + "-";
        if (fullLength > 0)
            range += QByteArray::number(fullLength);
        request.setRawHeader("Range", range);
    }
    request.setAttribute(QNetworkRequest::HttpPipeliningAllowedAttribute, true);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    wireReply(m_manager->get(request));
}

void HttpDownloader::cancelDownload()
{
    if (m_reply)
        m_reply->abort();
}
