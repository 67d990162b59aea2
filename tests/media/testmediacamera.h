#pragma once

// A small network camera for media tests: its listing, files, thumbnails and deletions come
// from a FakeHttpServer (tests/fakes/fakehttpserver.h) on 127.0.0.1 that the test fills with
// the paths below.
//
// Server paths: "/list" answers a JSON array of {"n": name, "d": folder, "s": size, "t": epoch
// seconds, "x": true when the size is exact (absent: an estimate)}; files are under "/videos/<folder>/<name>", thumbnails under "/thumb/<folder>/<name>",
// and "/delete/<folder>/<name>" deletes (any 2xx answer is a success).

#include "stubcamera.h"

#include "cameras/abstractipcamera.h"
#include "media/abstractmediamanager.h"
#include "media/httpdownloader.h"

#include <QElapsedTimer>
#include <QThread>

#include <atomic>

// A file sync the test holds until it releases it; bounded (boundMs), since a sync that held
// the window up would never be released. A test that releases it from its own events (and
// in a scope guard) may set a bound far above any wait.
struct HeldSync
{
    int boundMs = 3000;
    std::atomic<bool> released{false};
    std::atomic<bool> releasedDuringSync{false};
    std::atomic<int> syncs{0};
    AbstractMediaManager::FileSync sync()
    {
        return [this](QFile* file) {
            ++syncs;
            QElapsedTimer waited;
            waited.start();
            while (!released.load() && waited.elapsed() < boundMs)
                QThread::msleep(1);
            releasedDuringSync = released.load();
            return AbstractMediaManager::syncFile(file);
        };
    }
};

class TestFileItem : public AbstractFileDirMediaItem
{
    Q_OBJECT
public:
    using AbstractFileDirMediaItem::AbstractFileDirMediaItem;
    QString getUrl() override;
    MediaItem* clone(MediaItem* target) override;
};

class TestMediaManager : public AbstractMediaManager
{
    Q_OBJECT
public:
    using AbstractMediaManager::AbstractMediaManager;
    bool parseMediaList(QByteArray reply, const CommandCallback& callback, bool loadThumbnails) override;
    // The listing read in steps; empty when the reply is no listing.
    ListingSteps listingSteps(const QByteArray& reply, bool loadThumbnails);
    MediaItem* createMediaItem(qlonglong fileSize, QDateTime dateTime) override;
    QString getThumbnailUrl(MediaItem* item) override;
    AbstractThumbnailDownloader* createThumbnailDownloader() override;

    // 0: the fetcher's own time-out. A test that holds a thumbnail fetch on its server sets one
    // far beyond its run, so that a slow machine does not end the held fetch.
    int thumbnailTimeoutMs = 0;
};

// Operations other than listing, deleting and downloading answer "Not supported" (the stub's
// default).
class TestMediaCamera : public StubIPCamera
{
    Q_OBJECT
public:
    // Connected from the start unless told otherwise: downloads go out only from a connected
    // camera.
    TestMediaCamera(const QString& name, quint16 serverPort, QObject* parent = nullptr, bool startConnected = true);

    TestMediaManager* manager() const { return m_manager; }
    QString baseUrl() const;

    void sendRawCommand(QString path, int timeoutMs, const CommandCallback& callback, QVariantMap headers) override;
    void refreshMediaItems(const CommandCallback& callback, bool loadThumbnails) override;
    void deleteMediaItem(MediaItem* item, const CommandCallback& callback) override;

    int deleteRequests = 0;
    int deleteAnswers = 0; // deletes the server has answered

public slots:
    void connectToCamera() override
    {
        record("connectToCamera");
        update_connectionState(CS_Connected);
    }
    void startMediaDownload(MediaDownloadItem* item) override
    {
        record("startMediaDownload");
        m_manager->startMediaDownload(item);
    }

private:
    // One GET; the callback gets the body on a 2xx answer.
    void get(const QString& path, const CommandCallback& callback);

    TestMediaManager* m_manager;
};
