#pragma once

#include "common/property.h"
#include "media/abstractdownloader.h"

#include <QBuffer>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslError>
#include <QTimer>

#include <functional>

// HTTP transfers over QNetworkAccessManager: GET or POST of one URL, streamed into a device
// given by the caller or into a memory buffer, optionally resumed into a partly written device.
//
// Two time-outs guard a transfer: `timeout` bounds the wait from the request to the first
// body bytes; once bytes flow, the stall time-out (far longer) bounds every gap between
// reads, so a transfer that stops half-way cannot hold its caller forever.
class HttpDownloader : public AbstractDownloader
{
    Q_OBJECT
    KX_WRITABLE_PROPERTY(bool, ignoreSSLErrors)
    KX_WRITABLE_PROPERTY(int, timeout)
public:
    // Wait for the next body bytes once the transfer runs; long enough for a slow camera's
    // card to deliver its next chunk, short enough that a dead link ends within a minute.
    static constexpr int kDefaultStallTimeoutMs = 30000;
    static constexpr int kDefaultTimeoutMs = 2000;

    // A null manager means the process-wide shared one.
    explicit HttpDownloader(QObject* parent = nullptr, QNetworkAccessManager* manager = nullptr);
    ~HttpDownloader() override;

    void startDownload(QString url, bool resume, QIODevice* device, QByteArray body,
                       QNetworkAccessManager::Operation op) override;
    // For callers that build the request themselves; never resumes, adds no attribute.
    void startRequest(QNetworkRequest request, QIODevice* device, QByteArray body,
                      QNetworkAccessManager::Operation op);
    bool isBusy() override;

    int stallTimeout() const { return m_stallTimeout; }
    void setStallTimeout(int milliseconds) { m_stallTimeout = milliseconds; }

    // Decides on the TLS errors of a request from the URL it reached and the errors: true
    // passes them over, false ends the request as failed (also after a redirect, for which an
    // earlier acceptance must not count). When set, it replaces ignoreSSLErrors, which passes
    // over every error.
    using SslErrorPolicy = std::function<bool(const QUrl& url, const QList<QSslError>& errors)>;
    void setSslErrorPolicy(SslErrorPolicy policy) { m_sslErrorPolicy = std::move(policy); }

    QIODevice* outputDevice() const { return m_device; }
    QByteArray memoryBuffer() const;

    // The process-wide manager, created with parent when there is none (never made or destroyed).
    static QNetworkAccessManager* sharedNetworkAccessManager(QObject* parent = nullptr);
    static void releaseSharedNetworkAccessManager();

public slots:
    void cancelDownload() override;

private slots:
    void timeoutTimerTimeout();
    void networkReplyFinishedHead();
    void networkReplyFinished();
    void readyRead();

private:
    bool prepareDevice(bool resume);
    void wireReply(QNetworkReply* reply);
    bool writeAvailable(QNetworkReply* reply);
    void finishWith(DownloadResult result, const QString& message);
    void applySslRules(QNetworkReply* reply);
    // The URL without its query and user part, fit for the log (queries may carry secrets).
    QString loggableUrl() const;

    QPointer<QNetworkAccessManager> m_manager;
    QPointer<QNetworkReply> m_reply;
    QPointer<QIODevice> m_device;
    QPointer<QBuffer> m_memoryDevice;
    // The running transfer's memory buffer until downloadFinished hands it over; released with
    // the downloader when the transfer never ends (its manager or owner went first).
    QPointer<QBuffer> m_unreportedBuffer;
    QTimer m_timer;
    QString m_url;
    QByteArray m_copyBuffer;
    SslErrorPolicy m_sslErrorPolicy;
    int m_stallTimeout = kDefaultStallTimeoutMs;
    bool m_timedOut = false;
    bool m_writeFailed = false;
    bool m_sslRefused = false;
};
