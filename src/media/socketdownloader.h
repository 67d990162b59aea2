#pragma once

#include "common/timeouttimer.h"
#include "media/abstractdownloader.h"

#include <QByteArray>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>
#include <QVariantMap>

#include <functional>

// One hand-written HTTP/1.0 GET at a time over a TCP socket of its own. Everything the server
// sends until it closes the connection is handed over unparsed (status line, headers, body).
//
// Every request ends with exactly one downloadFinished: DownloadResult_Ok when the server
// closed the connection after its reply (or, with a reply end check, when the check finds the
// reply whole), DownloadResult_Error for a time-out, a refused or
// failed connection, a cancel, a request that would break the request format (CR or LF in
// the path or a header) and a reply larger than the size cap.
//
// The time-out measures the peer, not this program: when the GUI thread was held up (a
// time-out that fires well after it was due, or a step of the peer that was only seen after
// then), the request gets its time again, a few times at most (TimeoutTimer's late restarts).
class SocketDownloader : public QObject
{
    Q_OBJECT
public:
    // Largest reply kept: camera command and status replies and thumbnails are far smaller;
    // a peer that keeps sending must not fill the memory.
    static constexpr qint64 kDefaultMaxReplyBytes = 16 * 1024 * 1024;
    // How often a wait may get its time again because this program was held up.
    static constexpr int kMaxLateRestarts = 3;

    explicit SocketDownloader(QObject* parent = nullptr);
    ~SocketDownloader() override;

    void startDownload(int timeout, QString path, QString host, quint16 port, QVariantMap headers);
    bool isBusy() const { return m_busy; }
    // Restarts the time-out on every read when greater than 0; 0 or less means none.
    void setReadTimeout(int milliseconds) { m_readTimeout = milliseconds; }
    void setMaxReplySize(qint64 bytes) { m_maxReplyBytes = bytes; }
    // The camera named in the downloader's log lines (empty: none).
    void setLogName(const QString& name) { m_logName = name; }
    // Why the last request ended with DownloadResult_Error ("Connection refused", no answer,
    // ...); empty after a good one.
    QString errorText() const { return m_errorText; }
    // When set, each request makes a check with it that is given the reply's bytes as they
    // come; once it answers true, the request ends as if the server had closed the connection
    // then (DownloadResult_Ok with the bytes so far), for a server that keeps a connection open
    // after a reply whose end its head gives. Unset: only the server's close ends a reply.
    // Through *endWithinMs (-1 as given) the check may instead ask that the reply end so within
    // that many milliseconds from now whatever else comes (an error page that trickles); the
    // first such ask holds.
    using ReplyEndCheck = std::function<bool(const char* data, qint64 size, int* endWithinMs)>;
    void setReplyEndCheck(std::function<ReplyEndCheck()> makeCheck) { m_makeReplyEndCheck = std::move(makeCheck); }

public slots:
    // Ends the running request with DownloadResult_Error and the bytes received so far;
    // idle: only stops the timer.
    void cancelDownload();

signals:
    void downloadFinished(QByteArray data, AbstractDownloader::DownloadResult downloadResult);

private slots:
    void tcp_connected();
    void tcp_disconnected();
    void tcp_readyRead();
    void tcp_error(QAbstractSocket::SocketError error);
    void timerTimeout();

private:
    static bool hasLineBreak(const QString& text);
    void appendAvailable();
    void finish(AbstractDownloader::DownloadResult result);

    QTcpSocket* m_socket = nullptr;
    QString m_logName;
    QString m_path;
    QVariantMap m_headers;
    QByteArray m_buffer;
    QString m_errorText;
    TimeoutTimer m_timer;
    QTimer m_replyEndTimer; // the end the reply end check asked for
    bool m_busy = false;
    bool m_reported = true; // the current request's end has been reported
    quint64 m_requestSerial = 0;
    int m_readTimeout = -1;
    qint64 m_maxReplyBytes = kDefaultMaxReplyBytes;
    std::function<ReplyEndCheck()> m_makeReplyEndCheck;
    ReplyEndCheck m_replyEndCheck; // the running request's
};
