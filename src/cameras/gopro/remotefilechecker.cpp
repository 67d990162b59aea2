#include "cameras/gopro/remotefilechecker.h"

#include "cameras/gopro/goprolog.h"
#include "media/httpdownloader.h"

#include <QNetworkReply>
#include <QNetworkRequest>

RemoteFileChecker::RemoteFileChecker(QObject* parent, QNetworkAccessManager* networkManager)
    : QObject(parent)
    , m_networkManager(networkManager ? networkManager : HttpDownloader::sharedNetworkAccessManager())
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &RemoteFileChecker::cutOff);
}

RemoteFileChecker::~RemoteFileChecker()
{
    if (m_reply) {
        QNetworkReply* reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void RemoteFileChecker::check(const QString& url, Callback callback, qint64 minimumBytes)
{
    if (m_reply) {
        QNetworkReply* earlier = m_reply;
        m_reply = nullptr;
        earlier->disconnect(this);
        earlier->abort();
        earlier->deleteLater();
    }
    m_receivedData.clear();
    m_callback = std::move(callback);
    m_minimumBytes = minimumBytes;
    m_status = 0;
    if (!m_networkManager) {
        m_callback = Callback();
        return;
    }
    QNetworkReply* reply = m_networkManager->get(QNetworkRequest(QUrl(url, QUrl::TolerantMode)));
    m_reply = reply;
    connect(reply, &QNetworkReply::readyRead, this, &RemoteFileChecker::cutOff);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { replyFinished(reply); });
    m_timer.start(kCheckTimeoutMs);
}

void RemoteFileChecker::cutOff()
{
    m_timer.stop();
    QNetworkReply* reply = m_reply;
    if (!reply)
        return;
    m_status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    m_receivedData += reply->readAll();
    disconnect(reply, &QNetworkReply::readyRead, this, &RemoteFileChecker::cutOff);
    m_reply = nullptr;
    reply->abort(); // reports finished with OperationCanceledError; the answer comes from there
}

void RemoteFileChecker::replyFinished(QNetworkReply* reply)
{
    m_timer.stop();
    if (reply == m_reply) {
        m_reply = nullptr;
        m_status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        m_receivedData += reply->readAll();
    }
    // Only a success status means the file is there: the error pages of a camera, a refused
    // connection or a camera that does not answer in time do not.
    const bool success = m_status >= 200 && m_status <= 299;
    bool exists = false;
    if (reply->error() == QNetworkReply::NoError)
        exists = success;
    else if (reply->error() == QNetworkReply::OperationCanceledError)
        exists = success && m_receivedData.size() >= m_minimumBytes;
    Callback callback = std::move(m_callback);
    m_callback = Callback();
    reply->disconnect(this);
    reply->deleteLater();
    if (callback)
        callback(exists);
}
