#pragma once

#include "common/property.h"
#include "media/abstractdownloader.h"
#include "media/digestclient.h"
#include "media/peerlink.h"

#include <QBuffer>
#include <QElapsedTimer>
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
// reads, so a transfer that stops half-way cannot hold its caller forever. Where the size is
// known (announced by the server or given by the caller), the total time is bounded as well,
// so a drip of a few bytes a second cannot keep a transfer alive for days.
//
// A body is complete only when it has the length its server announced or its caller listed; a
// shorter one fails. A file downloaded without a known length (a chunked or unframed body) is
// complete only when its server, asked for the bytes after its end, answers that there are
// none (416); any other answer fails the transfer. Redirects (of startDownload, and of startRequest where the
// request follows them) stay on the first URL's host and
// port. A body kept in memory (no device given) is capped at memoryLimit().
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
    // Largest body kept in memory: far above any command reply or thumbnail, far below what
    // strains the memory; files go to a device of the caller's.
    static constexpr qint64 kDefaultMemoryLimitBytes = 64 * 1024 * 1024;
    // Slowest transfer rate the total-time bound allows (bytes per second) on top of the
    // stall time-out: a camera on a weak link still delivers many times this.
    static constexpr qint64 kDefaultMinimumRate = 32 * 1024;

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
    qint64 memoryLimit() const { return m_memoryLimit; }
    void setMemoryLimit(qint64 bytes) { m_memoryLimit = bytes; }
    // How often startRequest's POST body may be sent again within one request; -1: no bound.
    // The network layer sends it again after an answered authentication challenge (and,
    // for a "stale" Digest challenge, again and again without asking); past the bound the
    // request ends as failed instead.
    int bodyResendLimit() const { return m_bodyResendLimit; }
    void setBodyResendLimit(int times) { m_bodyResendLimit = times; }
    // Where set, a GET or HEAD challenged for HTTP Digest authentication is answered here,
    // once per request, with the login this gives for the address that challenged (false:
    // none is offered); see DigestClient. A second challenge ends the request: a "stale" one
    // with the same text as a POST past its resend bound, any other with the server's refusal.
    using DigestLogin = DigestClient::Login;
    void setDigestLogin(DigestLogin login) { m_digest.setLogin(std::move(login)); }
    // A POST body that the network layer may rewind `resends` times; the next rewind fails,
    // which ends its request with QNetworkReply::ContentReSendError, and calls refused first.
    static QIODevice* createResendBoundBody(const QByteArray& body, int resends, std::function<void()> refused,
                                            QObject* parent = nullptr);
    qint64 minimumRate() const { return m_minimumRate; }
    void setMinimumRate(qint64 bytesPerSecond) { m_minimumRate = qMax<qint64>(1, bytesPerSecond); }

    // Whether this process still holds a connection to a server; a quiet transfer asks it to
    // learn that its connection is gone (see checkPeerLink). Null: tcpLinkTo.
    using PeerCheck = std::function<PeerLink(const QString& host, quint16 port)>;
    void setPeerCheck(PeerCheck check) { m_peerCheck = std::move(check); }

    bool lastTransferVerified() const override { return m_verified; }
    // Whether the last transfer failed because it was redirected away from its first host and
    // port (or from https to http); kept until the next transfer starts.
    bool lastTransferRedirectRefused() const { return m_redirectRefused; }
    // Whether the last transfer failed because its body (kept in memory) passed memoryLimit();
    // reading stopped there. Kept until the next transfer starts.
    bool lastTransferTooLarge() const { return m_tooLarge; }

    // "bytes first-last/total" of a Content-Range header; total is -1 when given as "*".
    // False for anything else (other units, missing or inverted bounds, overflowing numbers).
    static bool parseContentRange(const QByteArray& value, qint64* first, qint64* last, qint64* total);

    // Asks for the body as stored unless the request names an encoding itself. Cameras send
    // their files as they are; a compressed body would break ranges and sizes, and Qt 5's own
    // decompression leaks its state on some malformed compressed replies.
    static void askForIdentityEncoding(QNetworkRequest* request);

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
    void endProbeFinished();
    void readyRead();
    // Ends a quiet transfer whose connection is gone (see kPeerCheckMs).
    void checkPeerLink();

private:
    void resetTransfer();
    bool prepareDevice(bool resume);
    // Makes a HEAD request (of a resume) the running one, ended by networkReplyFinishedHead.
    void wireHead(QNetworkReply* head);
    void wireReply(QNetworkReply* reply);
    // Asks for the bytes after a body whose end nothing else proved; endProbeFinished reports.
    void startEndProbe(QNetworkRequest request, const QUrl& url);
    void wireProbe(QNetworkReply* probe);
    bool writeAvailable(QNetworkReply* reply);
    bool checkReplyHead(QNetworkReply* reply);
    bool startOver();
    void armTotalBound(qint64 size);
    void failTransfer(const QString& text);
    void redirected(const QUrl& target);
    void finishWith(DownloadResult result, const QString& text);
    void applySslRules(QNetworkReply* reply);
    // Sends the request of a challenged reply once more with the answer; false when it cannot.
    bool answerChallenge(QNetworkReply* reply);
    // At the end of a reply refused for authentication: true when its request went out again
    // with an answer; otherwise a stale challenge after the answer sets the failure text.
    bool settleChallenge(QNetworkReply* reply);
    QString staleChallengeText() const;

    QPointer<QNetworkAccessManager> m_manager;
    QPointer<QNetworkReply> m_reply;
    QPointer<QIODevice> m_device;
    QPointer<QBuffer> m_memoryDevice;
    // The running transfer's memory buffer until downloadFinished hands it over; released with
    // the downloader when the transfer never ends (its manager or owner went first).
    QPointer<QBuffer> m_unreportedBuffer;
    QTimer m_timer;
    QTimer m_totalTimer; // the total-time bound, armed once a size is known
    QTimer m_peerTimer;  // a quiet transfer's check of its connection, armed by each read
    QElapsedTimer m_clock; // since the transfer's request was sent
    QString m_url;
    QByteArray m_copyBuffer;
    SslErrorPolicy m_sslErrorPolicy;
    PeerCheck m_peerCheck;
    DigestClient m_digest;
    int m_stallTimeout = kDefaultStallTimeoutMs;
    qint64 m_memoryLimit = kDefaultMemoryLimitBytes;
    qint64 m_minimumRate = kDefaultMinimumRate;
    int m_bodyResendLimit = -1;
    int m_peerGoneChecks = 0;

    // The running transfer.
    qint64 m_bodyOffset = 0;   // bytes of the file the device held before this body (a resume)
    qint64 m_bodyWritten = 0;  // bytes of this body written to the device
    qint64 m_announced = -1;   // the whole file's length as the server announced it; -1 unknown
    qint64 m_boundSize = -1;   // the size the total-time bound was armed for
    bool m_chunked = false;
    bool m_errorStatus = false; // the server answered with an HTTP error status
    bool m_headChecked = false;
    bool m_rangeRequested = false;
    bool m_endProbe = false;    // a GET into a file: its end is proven by asking for more, and
                                // its reply is read with a limit from the first byte
    bool m_probing = false;     // the running reply is the question for the bytes after the end
    int m_probeStatus = 0;      // the status that question got; 0 none yet
    QByteArray m_probeRange;    // the Content-Range of that answer
    qint64 m_probeEnd = 0;      // where the body ended (the file's length if it is complete)
    bool m_followRedirects = false; // startDownload's own redirect check applies
    bool m_timedOut = false;
    bool m_sslRefused = false;
    bool m_verified = false;
    bool m_redirectRefused = false;
    bool m_tooLarge = false;
    QString m_failText; // why the transfer was ended by this side, other than a time-out
};
