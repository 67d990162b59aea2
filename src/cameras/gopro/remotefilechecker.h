#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class QNetworkReply;

// Tells whether a file exists on a camera's web server without fetching it: a GET that is cut
// off at its first bytes or after one second, whichever comes first. The file exists only when
// the camera answered with a 2xx status in that time and either sent at least minimumBytes
// before the cut or ended its reply by itself; an error status (also a 404 with a long error
// page), a refused or broken connection and silence all mean it does not.
class RemoteFileChecker : public QObject
{
    Q_OBJECT
public:
    using Callback = std::function<void(bool exists)>;
    static constexpr int kCheckTimeoutMs = 1000;

    // A null manager means the process-wide shared one.
    RemoteFileChecker(QObject* parent, QNetworkAccessManager* networkManager);
    ~RemoteFileChecker() override;

    // Starts a check; the callback is called once with the answer. A check still running is
    // given up without an answer (callers wait for one answer before the next check).
    void check(const QString& url, Callback callback, qint64 minimumBytes);
    bool isBusy() const { return !m_reply.isNull(); }

private:
    void cutOff();
    void replyFinished(QNetworkReply* reply);

    QPointer<QNetworkAccessManager> m_networkManager;
    QPointer<QNetworkReply> m_reply;
    QTimer m_timer;
    QByteArray m_receivedData;
    Callback m_callback;
    qint64 m_minimumBytes = 0;
    int m_status = 0;
};
