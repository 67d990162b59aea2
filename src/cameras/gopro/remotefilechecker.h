#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>

#include <functional>

class HttpDownloader;

// Tells whether a file exists on a camera's web server without fetching it: a GET on the
// program's own connection (HttpDownloader, which reads the reply's head, interim replies
// skipped) that ends at the reply's head, or once minimumBytes of a body without a length came.
// The file exists only when the camera answered with a 2xx status within one second and either
// announced at least minimumBytes (its size is that length) or sent that many; an error status
// (also a 404 with a long error page), a refused or broken connection and silence all mean it
// does not.
class RemoteFileChecker : public QObject
{
    Q_OBJECT
public:
    // size: the file's length as the reply announced it; -1 when it gave none (a chunked body,
    // or one that only its connection ends), as for any file of unknown size.
    using Callback = std::function<void(bool exists, qint64 size)>;
    static constexpr int kCheckTimeoutMs = 1000;

    // A null manager means the process-wide shared one.
    RemoteFileChecker(QObject* parent, QNetworkAccessManager* networkManager);
    ~RemoteFileChecker() override;

    // Starts a check; the callback is called once with the answer. A check still running is
    // given up without an answer (callers wait for one answer before the next check).
    void check(const QString& url, Callback callback, qint64 minimumBytes);
    bool isBusy() const;

private:
    QPointer<QNetworkAccessManager> m_networkManager;
    QPointer<HttpDownloader> m_downloader; // the running check's
};
