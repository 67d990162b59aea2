#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

#include <functional>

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

    // The size the caller knows the file to have (an exact listing), -1 when unknown. A
    // downloader may bound the transfer's total time by it; HttpDownloader also ends a transfer
    // with an error once its body passes it or its server announces another length. It holds
    // for the next start only.
    void setExpectedSize(qint64 bytes) { m_expectedSize = bytes; }
    qint64 expectedSize() const { return m_expectedSize; }

    // Asked before body bytes go to the device, with how many are about to be written: an
    // empty answer lets them through, any other ends the transfer with that text as its
    // error (a file of unknown size must not take the last of the disk). Holds for the next
    // start only, as the expected size does.
    using WriteCheck = std::function<QString(qint64 bytes)>;
    void setWriteCheck(WriteCheck check) { m_writeCheck = std::move(check); }
    // Asked when a reply's head announces how many bytes of the file are still to come, before
    // any of them is written: an empty answer lets the body come, any other ends the transfer
    // with that text as its error (a file that cannot fit is refused before it takes the
    // disk). Holds for the next start only, as the write check does.
    using LengthCheck = std::function<QString(qint64 bytes)>;
    void setLengthCheck(LengthCheck check) { m_lengthCheck = std::move(check); }

    // The words for a file device whose last write found its disk full, naming folder (empty:
    // the file's own); empty for any other device or failure.
    static QString diskFullText(const QIODevice* device, const QString& folder = QString());

    // After a downloadFinished with DownloadResult_Ok: the transfer proved its own
    // completeness (its peer announced the body's length, or ended a chunked body properly, and
    // the device got all of it). False when the end of the body cannot be told from a broken
    // connection; the base knows nothing of its transfers and says false.
    virtual bool lastTransferVerified() const { return false; }
    // The running transfer's whole size as its peer announced it (a reply's length), -1 while
    // nobody said it; the base knows nothing of its transfers and says -1.
    virtual qint64 announcedSize() const { return -1; }

    // The whole body a finished transfer left in device (a memory buffer), read from its start;
    // the device is closed and released. Empty for no device or a closed one.
    static QByteArray takeBody(QIODevice* device);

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
    qint64 m_expectedSize = -1;
    WriteCheck m_writeCheck;
    LengthCheck m_lengthCheck;
};

Q_DECLARE_METATYPE(AbstractDownloader::DownloadResult)
