#include "testmediacamera.h"

#include "media/httpdownloader.h"
#include "media/thumbnaildownloader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

QString TestFileItem::getUrl()
{
    return QString("http://%1:%2/videos/%3/%4").arg(ip()).arg(port()).arg(directory(), filename());
}

MediaItem* TestFileItem::clone(MediaItem* target)
{
    // Without a target, a new TestFileItem with this item's size and time is made, so the base
    // clone copies into this type.
    if (!target)
        target = new TestFileItem(fileSize(), dateTime());
    return AbstractFileDirMediaItem::clone(target);
}

bool TestMediaManager::parseMediaList(QByteArray reply, const CommandCallback&, bool loadThumbnails)
{
    // Reads the whole listing in one go; the result is false when the reply is not a JSON array,
    // since the steps are then empty.
    const ListingSteps steps = listingSteps(reply, loadThumbnails);
    readWholeListing(steps);
    return bool(steps);
}

AbstractMediaManager::ListingSteps TestMediaManager::listingSteps(const QByteArray& reply, bool loadThumbnails)
{
    const QJsonDocument doc = QJsonDocument::fromJson(reply);
    if (!doc.isArray())
        return ListingSteps();
    const QJsonArray files = doc.array();
    // Shared so the position survives between calls: each call resumes where the last one stopped.
    auto next = std::make_shared<int>(0);
    // Each call adds at most budget files and returns true while files remain; 5 files with budget
    // 2 add 2, 2 and 1, returning true, true, false.
    return [this, files, next, loadThumbnails](int budget) {
        for (; *next < files.size() && budget > 0; ++*next, --budget) {
            const QJsonObject o = files.at(*next).toObject();
            // JSON numbers are doubles, so size and time are truncated to integers; missing keys
            // give empty strings and 0.
            MediaItem* item = addMediaItem(o.value("n").toString(), o.value("d").toString(), qlonglong(o.value("s").toDouble()),
                                           QDateTime::fromSecsSinceEpoch(qint64(o.value("t").toDouble()), Qt::UTC),
                                           loadThumbnails);
            // Only a returned item gets the flag; an absent "x" reads as false, an estimate.
            if (item)
                item->update_fileSizeExact(o.value("x").toBool());
        }
        return *next < files.size();
    };
}

MediaItem* TestMediaManager::createMediaItem(qlonglong fileSize, QDateTime dateTime)
{
    return new TestFileItem(fileSize, dateTime);
}

QString TestMediaManager::getThumbnailUrl(MediaItem* item)
{
    auto* file = qobject_cast<AbstractFileDirMediaItem*>(item);
    // Same URL form as TestFileItem::getUrl, under "/thumb/".
    return QString("http://%1:%2/thumb/%3/%4").arg(file->ip()).arg(file->port()).arg(file->directory(), file->filename());
}

TestMediaCamera::TestMediaCamera(const QString& name, quint16 serverPort, QObject* parent, bool startConnected)
    : StubIPCamera(name, CameraModel::ModelId(0), parent)
    , m_manager(new TestMediaManager(this, this, nullptr))
{
    if (startConnected)
        update_connectionState(CS_Connected);
    update_ip("127.0.0.1");
    update_port(serverPort);
    update_hasMediaBrowser(true);
    // The manager is told the same server port as the camera.
    m_manager->update_cameraPort(serverPort);
}

QString TestMediaCamera::baseUrl() const
{
    return QString("http://127.0.0.1:%1").arg(port());
}

void TestMediaCamera::get(const QString& path, const CommandCallback& callback)
{
    // A new downloader per request; it and the device are released with deleteLater in the
    // finished handler, after the body is read.
    auto* d = new HttpDownloader(this);
    connect(d, &AbstractDownloader::downloadFinished, this,
            [d, callback](QIODevice* device, AbstractDownloader::DownloadResult result, const QString& text) {
                QByteArray body;
                if (device) {
                    // Reads from the start of the device; without a device the body stays empty.
                    device->seek(0);
                    body = device->readAll();
                    device->deleteLater();
                }
                d->deleteLater();
                // Any result other than DownloadResult_Ok becomes CommandResult_Error; the text is
                // passed on unchanged.
                answer(callback, result == AbstractDownloader::DownloadResult_Ok ? AppConstants::CommandResult_Ok
                                                                                 : AppConstants::CommandResult_Error,
                       text, body);
            });
    d->startDownload(baseUrl() + path, false, nullptr, {}, QNetworkAccessManager::GetOperation);
}

void TestMediaCamera::sendRawCommand(QString path, int, const CommandCallback& callback, QVariantMap)
{
    // Recorded for the test; the time-out and headers are ignored.
    record("sendRawCommand", {path});
    get(path, callback);
}

void TestMediaCamera::refreshMediaItems(const CommandCallback& callback, bool loadThumbnails)
{
    record("refreshMediaItems", {loadThumbnails});
    get("/list", [this, callback, loadThumbnails](AppConstants::CommandResult result, const QString& text,
                                                   const QByteArray& body) {
        if (result != AppConstants::CommandResult_Ok) {
            answer(callback, result, text);
            return;
        }
        // Cleared before parsing, so a refresh does not add to the previous items.
        m_manager->reset();
        const AbstractMediaManager::ListingSteps steps = m_manager->listingSteps(body, loadThumbnails);
        // A reply that is no listing clears the shown list and answers an error without staging
        // anything.
        if (!steps) {
            mediaItems()->clear();
            answer(callback, AppConstants::CommandResult_Error, QString("Bad listing"));
            return;
        }
        // In steps, the list changed once when the listing is whole, as the drivers list.
        m_manager->stageListing(steps, [callback](bool whole) {
            answer(callback, whole ? AppConstants::CommandResult_Ok : AppConstants::CommandResult_Error,
                   whole ? QString() : AbstractMediaManager::listingCutShortText());
        });
    });
}

void TestMediaCamera::deleteMediaItem(MediaItem* item, const CommandCallback& callback)
{
    record("deleteMediaItem");
    auto* file = qobject_cast<AbstractFileDirMediaItem*>(item);
    if (!file) {
        answer(callback, AppConstants::CommandResult_Error, "Not a file");
        return;
    }
    // Counted before sending, while deleteAnswers counts only answers, so a test can tell pending
    // deletes.
    ++deleteRequests;
    // The item is found again by key when the answer arrives and removed from the shown list only
    // if it is still there.
    const uint key = file->getKey();
    get("/delete/" + file->directory() + "/" + file->filename(),
        [this, key, callback](AppConstants::CommandResult result, const QString& text, const QByteArray&) {
            ++deleteAnswers;
            if (result == AppConstants::CommandResult_Ok) {
                if (MediaItem* listed = mediaItems()->getByKey(key))
                    mediaItems()->remove(listed);
                m_manager->removeMediaItem(key);
            }
            answer(callback, result, text);
        });
}

AbstractThumbnailDownloader* TestMediaManager::createThumbnailDownloader()
{
    AbstractThumbnailDownloader* fetcher = AbstractMediaManager::createThumbnailDownloader();
    // Applied only for a positive time-out and only when the fetcher has an HttpDownloader among
    // its children.
    if (thumbnailTimeoutMs > 0) {
        if (auto* http = fetcher->findChild<HttpDownloader*>())
            http->set_timeout(thumbnailTimeoutMs);
    }
    return fetcher;
}
