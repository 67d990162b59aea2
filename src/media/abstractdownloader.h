#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

class QIODevice;

// One transfer at a time; its end is reported exactly once through downloadFinished.
class AbstractDownloader : public QObject
{
    Q_OBJECT
public:
    enum DownloadResult {
        DownloadResult_Ok = 0,
        DownloadResult_Error = 1,
        DownloadResult_Canceled = 2,
    };
    Q_ENUM(DownloadResult)

    explicit AbstractDownloader(QObject* parent = nullptr);
    ~AbstractDownloader() override;

    // Starts a transfer of url into device (a memory buffer of the downloader's own when null).
    // The end, also a failure to open the device, comes through downloadFinished.
    virtual void startDownload(QString url, bool resume, QIODevice* device, QByteArray body,
                               QNetworkAccessManager::Operation op) = 0;
    // True while a transfer runs; false again inside downloadFinished's receivers.
    virtual bool isBusy() = 0;

    // The camera named in the downloader's log lines (empty: none).
    void setLogName(const QString& name) { m_logName = name; }
    QString logName() const { return m_logName; }

public slots:
    // Stops the running transfer, which then reports DownloadResult_Canceled; idle: nothing.
    virtual void cancelDownload() = 0;

signals:
    void downloadFinished(QIODevice* device, AbstractDownloader::DownloadResult downloadResult,
                          QString errorMessage = QString());
    void downloadProgress(qlonglong bytesReceived, qlonglong bytesTotal);

protected:
    QString m_logName;
};

Q_DECLARE_METATYPE(AbstractDownloader::DownloadResult)
