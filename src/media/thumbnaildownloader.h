#pragma once

#include "media/httpdownloader.h"

#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>


// Fetches thumbnails strictly one after another, in arrival order.
class AbstractThumbnailDownloader : public QObject
{
    Q_OBJECT
public:
    explicit AbstractThumbnailDownloader(QObject* parent = nullptr);

    virtual void fetchThumbnail(QString url, uint key) = 0;

    int pendingCount() const { return m_queue.count(); }
    // Constant time: a card may have tens of thousands of requests waiting.
    bool isQueued(uint key) const { return m_queuedKeys.contains(key); }
    // Drops the waiting requests (not the one being served) for these keys; nothing is
    // reported for them.
    void dropWaiting(const QSet<uint>& keys);
    // The camera named in the log lines of the fetches (empty: none).
    void setLogName(const QString& name) { m_logName = name; }

public slots:
    // Drops every waiting request and stops the running one; nothing is reported for them.
    virtual void cancelFetching() = 0;

signals:
    // data is empty when the fetch failed.
    void thumbnailFinished(uint key, QByteArray data);

protected:
    void enqueue(uint key, const QString& url);
    QPair<uint, QString> takeHead();
    void clearQueue();
    const QList<QPair<uint, QString>>& queue() const { return m_queue; }

    QString m_logName;

private:
    QList<QPair<uint, QString>> m_queue; // head = the request being served
    QHash<uint, int> m_queuedKeys; // how often each key is in m_queue
};

// Thumbnails over HTTP.
class ThumbnailDownloader : public AbstractThumbnailDownloader
{
    Q_OBJECT
public:
    // Largest reply taken for a thumbnail: cameras send a few dozen kilobytes; a peer that
    // sends more (a whole file, an endless stream) is cut off before it fills the memory.
    static constexpr qint64 kMaxThumbnailBytes = 8 * 1024 * 1024;

    ThumbnailDownloader(QObject* parent = nullptr, QNetworkAccessManager* manager = nullptr);

    void fetchThumbnail(QString url, uint key) override;
    // HttpDownloader::setDigestLogin for every fetch.
    void setDigestLogin(HttpDownloader::DigestLogin login) { m_downloader->setDigestLogin(std::move(login)); }

public slots:
    void cancelFetching() override;

private:
    void startHead();
    void downloadFinished(QIODevice* device, AbstractDownloader::DownloadResult result, QString text);

    HttpDownloader* m_downloader;
    // The reply being served went over the limit. The whole reply may already be in when the
    // cancel comes, and then ends as a success: the flag still refuses it.
    bool m_headTooLarge = false;
};
