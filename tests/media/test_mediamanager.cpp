#include "kxtest.h"
#include "eventloopwait.h"

#include "fakes/fakehttpserver.h"
#include "media/freespaceprobe.h"
#include "media/httpdownloader.h"
#include "media/mediadownloadmanager.h"
#include "media/mediaitemmodel.h"
#include "media/thumbnaildownloader.h"
#include "media/newfileevent.h"
#include "media/partialdownloadrecord.h"
#include "storage/databasemanager.h"
#include "testmediacamera.h"

#include <QElapsedTimer>
#include <QPixmap>
#include <QJsonArray>
#include <QLockFile>
#include <QRegularExpression>
#include <QNetworkReply>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace {

const qint64 kT0 = 1500000000;

QByteArray pngBytes(const QColor& color)
{
    QImage image(160, 90, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

struct File {
    QString name;
    QByteArray body;
    qlonglong listedSize; // -1: the body's size
    bool exact = true;    // the listing marks the size exact
};

// Serves a listing of files under folder 100TEST, their bodies and thumbnails.
void serveFiles(FakeHttpServer& server, const QList<File>& files, const FakeHttpServer::Route& fileRoute = FakeHttpServer::Route())
{
    QJsonArray list;
    int i = 0;
    for (const File& f : files) {
        list.append(QJsonObject{{"n", f.name}, {"d", "100TEST"},
                                {"s", double(f.listedSize < 0 ? f.body.size() : f.listedSize)}, {"t", double(kT0 + i++)},
                                {"x", f.exact}});
        FakeHttpServer::Route route = fileRoute;
        route.body = f.body;
        server.setRoute("/videos/100TEST/" + f.name, route);
        server.setFile("/thumb/100TEST/" + f.name, pngBytes(Qt::blue));
        server.setFile("/delete/100TEST/" + f.name, "ok");
    }
    server.setFile("/list", QJsonDocument(list).toJson());
}

struct Answer {
    int count = 0;
    AppConstants::CommandResult result = AppConstants::CommandResult_Ok;
    QString message;
};

CommandCallback recorder(Answer& answer)
{
    return [&answer](AppConstants::CommandResult result, const QString& message, const QByteArray&) {
        ++answer.count;
        answer.result = result;
        answer.message = message;
    };
}

bool refresh(TestMediaCamera& camera, bool thumbnails = true)
{
    Answer a;
    camera.refreshMediaItems(recorder(a), thumbnails);
    return QTest::qWaitFor([&] { return a.count == 1; }, KX_TRY_TIMEOUT_MS) && a.result == AppConstants::CommandResult_Ok;
}

// A route whose body comes in chunks of `bytes` every `intervalMs`: the transfer is still
// running when the test acts.
FakeHttpServer::Route tricklingRoute(int bytes, int intervalMs)
{
    FakeHttpServer::Route route;
    route.chunkBytes = bytes;
    route.chunkIntervalMs = intervalMs;
    return route;
}

// A listing with one file, "GONE.JPG", whose download the server answers with 404.
void serveGoneFile(FakeHttpServer& server)
{
    FakeHttpServer::Route missing;
    missing.status = 404;
    serveFiles(server, {{"GONE.JPG", "x", -1}}, missing);
}

// Downloads item with the debug lines of `rules` on and `handler` catching every message;
// true when the caller was answered in time.
bool downloadCapturingLog(TestMediaCamera& camera, MediaItem* item, Answer& answer, const QString& rules,
                          QtMessageHandler handler)
{
    QLoggingCategory::setFilterRules(rules);
    QtMessageHandler previous = qInstallMessageHandler(handler);
    camera.downloadMediaItem(item, recorder(answer), false, QString());
    const bool answered = QTest::qWaitFor([&] { return answer.count == 1; }, KX_TRY_TIMEOUT_MS);
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    return answered;
}

QStringList filesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

// Collects the new-file events posted to the application object.
class NewFileWatcher : public QObject
{
public:
    QStringList paths;
    NewFileWatcher() { qApp->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == qApp && event->type() == NewFileEvent::eventType())
            paths << static_cast<NewFileEvent*>(event)->filePath();
        return false;
    }
};

} // namespace

class TestMediaManagerQueue : public QObject
{
    Q_OBJECT
private:
    QString m_target;
    QTemporaryDir* m_dir = nullptr;

private slots:
    void initTestCase()
    {
        QVERIFY(DatabaseManager::createInstance(kxtest::homePath(), "main.db"));
    }
    void init()
    {
        m_dir = new QTemporaryDir(kxtest::homePath() + "/dl-XXXXXX");
        m_target = m_dir->path();
        MediaDownloadManager::instance()->clear();
        MediaDownloadManager::instance()->set_targetPath(m_target);
    }
    void cleanup()
    {
        MediaDownloadManager::instance()->clear();
        DatabaseManager::instance()->setThumbnailBatchLimits(DatabaseManager::kThumbnailBatchSize,
                                                             DatabaseManager::kThumbnailBatchAgeMs);
        delete m_dir;
    }

    void thumbnailsAreFetchedOnceThenServedFromTheCache();
    void resetDropsThumbnailsOfTheOldList();
    void listingReadsTheCacheInBatches();
    void openListingKeepsTheShownList();
    void wholeListingReplacesTheListInOneChange();
    void oversizedThumbnailsAreRefused_data();
    void oversizedThumbnailsAreRefused();
    void failedThumbnailShowsItFailed_data();
    void failedThumbnailShowsItFailed();
    void downloadWritesUniqueCompleteFile();
    void oneDownloadPerCameraCamerasSideBySide();
    void cancelAllAndCleanup();
    void failedDownloadsLeaveNoFileAndDeleteNothing_data();
    void failedDownloadsLeaveNoFileAndDeleteNothing();
    void deleteAfterDownloadOnlyAfterSuccess();
    void fileIsSyncedBeforeItsOriginalIsDeleted_data();
    void fileIsSyncedBeforeItsOriginalIsDeleted();
    void queueDeletedDuringASyncWaitsForIt();
    void defaultSyncAsksTheSystem_data();
    void defaultSyncAsksTheSystem();
    void syncLetsTheWindowRunAndHoldsTheQueue_data();
    void syncLetsTheWindowRunAndHoldsTheQueue();
    void syncOutlivesItsCamera_data();
    void syncOutlivesItsCamera();
    void sizeCheckAndDeletionNeedProof_data();
    void sizeCheckAndDeletionNeedProof();
    void finalNameAppearsOnlyWhenComplete_data();
    void finalNameAppearsOnlyWhenComplete();
    void cameraFileNamesAreMadeSafe_data();
    void cameraFileNamesAreMadeSafe();
    void exactListedSizeBoundsTheDownload_data();
    void exactListedSizeBoundsTheDownload();
    void unknownSizeStopsAtTheFreeSpaceReserve_data();
    void unknownSizeStopsAtTheFreeSpaceReserve();
    void freeSpaceBoundsTheDownload_data();
    void freeSpaceBoundsTheDownload();
    void freeSpaceIsAskedSparingly_data();
    void freeSpaceIsAskedSparingly();
    void endedDownloadLetsItsDiskGo_data();
    void endedDownloadLetsItsDiskGo();
    void runningDownloadIsRecorded_data();
    void runningDownloadIsRecorded();
    void leftoverPartialFilesGoAtStart_data();
    void leftoverPartialFilesGoAtStart();
    void wholeLeftoverStaysUnderItsPartialName_data();
    void wholeLeftoverStaysUnderItsPartialName();
    void disconnectEndsOnlyThatCamerasWaitingEntries();
    void longAndReorderingNamesAreSaved_data();
    void longAndReorderingNamesAreSaved();
    void missingTargetFolderFailsAndNextStarts();
    void entriesOfARemovedCameraEnd();
    void removedPendingEntryAnswersItsCaller();
    void logLinesNameTheCamera();
    void failedDownloadLogsNoSecret();
};

void TestMediaManagerQueue::thumbnailsAreFetchedOnceThenServedFromTheCache()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    serveFiles(server, {{"CACHE1.JPG", "a", -1}, {"CACHE2.MP4", "b", -1}, {"BROKEN.JPG", "c", -1}});
    server.setFile("/thumb/100TEST/BROKEN.JPG", "not a picture");
    // The fetched thumbnails are not yet written when the card is listed again: the cache's
    // look-up finds them all the same.
    DatabaseManager* db = DatabaseManager::instance();
    db->setThumbnailBatchLimits(1000, 3600 * 1000);
    TestMediaCamera camera("cam", server.port());
    QVERIFY(refresh(camera));
    QCOMPARE(camera.mediaItems()->count(), 3);
    auto item = [&](const QString& name) {
        for (MediaItem* m : camera.mediaItems()->items())
            if (m->getReadablename(false) == name)
                return m;
        return static_cast<MediaItem*>(nullptr);
    };
    QTRY_VERIFY(!item("CACHE1.JPG")->icon().isNull() && !item("CACHE2.MP4")->icon().isNull());
    QTRY_COMPARE(server.hits("/thumb/100TEST/BROKEN.JPG"), 1);
    // The broken one is the last fetch: an empty queue means its answer has been handled.
    auto* thumbnails = camera.manager()->findChild<AbstractThumbnailDownloader*>();
    QVERIFY(thumbnails);
    QTRY_COMPARE(thumbnails->pendingCount(), 0);
    QVERIFY(item("BROKEN.JPG")->icon().isNull()); // keeps the busy image, not cached
    QCOMPARE(item("CACHE1.JPG")->icon().size(), QSize(160, 90));

    // The second listing takes both good thumbnails from the cache and asks only for the broken one.
    QVERIFY(refresh(camera));
    QTRY_VERIFY(!item("CACHE1.JPG")->icon().isNull() && !item("CACHE2.MP4")->icon().isNull());
    QTRY_COMPARE(server.hits("/thumb/100TEST/BROKEN.JPG"), 2);
    QCOMPARE(server.hits("/thumb/100TEST/CACHE1.JPG"), 1);
    QCOMPARE(server.hits("/thumb/100TEST/CACHE2.MP4"), 1);
    QCOMPARE(db->waitingThumbnailCount(), 2);
}

void TestMediaManagerQueue::resetDropsThumbnailsOfTheOldList()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    serveFiles(server, {{"RESET1.JPG", "a", -1}, {"RESET2.JPG", "b", -1}});
    FakeHttpServer::Route slow;
    slow.body = pngBytes(Qt::red);
    slow.firstByteDelayMs = 300;
    server.setRoute("/thumb/100TEST/RESET1.JPG", slow);
    server.setRoute("/thumb/100TEST/RESET2.JPG", slow);
    server.setFile("/thumb/100TEST/AFTER.JPG", pngBytes(Qt::blue));
    TestMediaCamera camera("cam", server.port());
    QVERIFY(refresh(camera));
    const uint key = camera.mediaItems()->itemAt(0)->getKey();
    QPointer<MediaItem> old = camera.mediaItems()->itemAt(0);
    // The listing's thumbnails are asked for once the cache has been looked up.
    QTRY_VERIFY(camera.manager()->findChild<AbstractThumbnailDownloader*>());
    auto* thumbnails = camera.manager()->findChild<AbstractThumbnailDownloader*>();
    camera.manager()->reset();
    // Thumbnails are fetched one after another in arrival order: once one asked after the
    // reset is in, a fetch of the old list still running or waiting would have ended first.
    QSignalSpy fetched(thumbnails, &AbstractThumbnailDownloader::thumbnailFinished);
    const uint afterKey = key + 1000;
    thumbnails->fetchThumbnail(server.url("/thumb/100TEST/AFTER.JPG"), afterKey);
    QTRY_VERIFY(!fetched.isEmpty() && fetched.last().at(0).toUInt() == afterKey);
    QCOMPARE(fetched.count(), 1);
    QVERIFY(old->icon().isNull());
    QVERIFY(DatabaseManager::instance()->loadThumbnail(key).isNull());
    QCOMPARE(server.hits("/thumb/100TEST/RESET2.JPG"), 0); // the waiting request was dropped
}

// A listing of a whole card reads the thumbnail cache many keys per query, not one query per
// file, and in steps: no turn of the event loop looks up more than its share, so that the
// program answers meanwhile. The cached pictures are shown, the others fetched.
void TestMediaManagerQueue::listingReadsTheCacheInBatches()
{
    const int count = 500;
    FakeHttpServer server;
    QVERIFY(server.start());
    QList<File> files;
    for (int i = 0; i < count; ++i)
        files.append({QString("BATCH%1.JPG").arg(i, 4, 10, QLatin1Char('0')), "x", -1});
    serveFiles(server, files);
    DatabaseManager* db = DatabaseManager::instance();
    db->deleteThumbnails(0);
    TestMediaCamera camera("cam", server.port());
    QVERIFY(refresh(camera, false));
    QImage cachedPicture(16, 9, QImage::Format_RGB32);
    cachedPicture.fill(Qt::green);
    QSet<QString> cached;
    for (int i = 0; i < count; i += 5) {
        MediaItem* item = camera.mediaItems()->itemAt(i);
        db->storeThumbnail(item->getKey(), cachedPicture, 0);
        cached << item->getReadablename(false);
    }
    const int queries = db->thumbnailQueryCount();

    // Items that got their picture from the cache or wait for (or have) the fetched one.
    const auto dealtWith = [&camera] {
        auto* fetcher = camera.manager()->findChild<AbstractThumbnailDownloader*>();
        int dealt = 0;
        for (MediaItem* item : camera.mediaItems()->items())
            dealt += !item->icon().isNull() || (fetcher && fetcher->isQueued(item->getKey())) ? 1 : 0;
        return dealt;
    };
    // Samples once per turn of the event loop.
    int sampled = 0;
    int largestStep = 0;
    QTimer turns;
    turns.setInterval(0);
    const auto sample = [&] {
        const int dealt = dealtWith();
        largestStep = qMax(largestStep, dealt - sampled);
        sampled = dealt;
    };
    connect(&turns, &QTimer::timeout, this, sample);
    turns.start();
    QVERIFY(refresh(camera, true));
    QTRY_COMPARE_WITH_TIMEOUT(dealtWith(), count, 10000); // the last uncached item is queued
    turns.stop();
    sample(); // the last turn's share
    QVERIFY2(largestStep <= AbstractMediaManager::kCacheLookupsPerTurn, qPrintable(QString::number(largestStep)));
    const int used = db->thumbnailQueryCount() - queries;
    QVERIFY2(used <= count / AbstractMediaManager::kCacheLookupsPerTurn + 1, qPrintable(QString::number(used)));
    QList<MediaItem*> uncached;
    for (MediaItem* item : camera.mediaItems()->items()) {
        const QString name = item->getReadablename(false);
        if (cached.contains(name)) {
            QCOMPARE(item->icon().size(), QSize(16, 9));
            QCOMPARE(server.hits("/thumb/100TEST/" + name), 0);
        } else {
            uncached << item;
        }
    }
    // Not cached: fetched from the camera (the first one is enough to tell).
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(uncached.cbegin(), uncached.cend(),
                                         [](MediaItem* item) { return item->icon().size() == QSize(160, 90); }),
                             10000);
}

// A listing of several replies replaces the list only when it is whole: while it is open the
// list shows the items listed before (and their thumbnails still reach them); a listing that
// is abandoned leaves that list as it was.
void TestMediaManagerQueue::openListingKeepsTheShownList()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    serveFiles(server, {{"SHOWN1.JPG", "a", -1}, {"SHOWN2.JPG", "b", -1}});
    TestMediaCamera camera("cam", server.port());
    QVERIFY(refresh(camera, false));
    AbstractMediaManager* manager = camera.manager();
    QPointer<MediaItem> shown = camera.mediaItems()->itemAt(0);
    manager->requestThumbnail(shown); // makes the thumbnail downloader
    auto* thumbnails = manager->findChild<AbstractThumbnailDownloader*>();
    QVERIFY(thumbnails);
    thumbnails->cancelFetching();

    QPointer<MediaItem> second = camera.mediaItems()->itemAt(1);
    auto* secondFile = qobject_cast<AbstractFileDirMediaItem*>(second.data());
    QVERIFY(secondFile);
    manager->beginListing();
    QPointer<MediaItem> staged = manager->addMediaItem("NEW1.JPG", "100TEST", 1, QDateTime::fromSecsSinceEpoch(kT0), false);
    // The second shown file is listed again: the one picture is for both.
    QPointer<MediaItem> again = manager->addMediaItem(secondFile->filename(), secondFile->directory(),
                                                      secondFile->fileSize(), secondFile->dateTime(), false);
    QCOMPARE(again->getKey(), second->getKey());
    QCOMPARE(camera.mediaItems()->count(), 2);
    emit thumbnails->thumbnailFinished(shown->getKey(), pngBytes(Qt::green));
    QVERIFY(!shown->icon().isNull());
    emit thumbnails->thumbnailFinished(second->getKey(), pngBytes(Qt::yellow));
    QVERIFY(!again->icon().isNull());
    manager->abandonListing();
    QVERIFY(!staged);
    QVERIFY(!again);
    QVERIFY(!second->icon().isNull());
    QCOMPARE(camera.mediaItems()->count(), 2);
    QCOMPARE(camera.mediaItems()->itemAt(0), shown.data());
    // A shown item's thumbnail that arrives after the abandon is set.
    emit thumbnails->thumbnailFinished(shown->getKey(), pngBytes(Qt::blue));
    QCOMPARE(shown->icon().pixelColor(0, 0), QColor(Qt::blue));
    QVERIFY(!shown->thumbnailFailed());

    manager->beginListing();
    manager->addMediaItem("NEW2.JPG", "100TEST", 1, QDateTime::fromSecsSinceEpoch(kT0), false);
    QCOMPARE(camera.mediaItems()->count(), 2);
    manager->commitListing();
    QCOMPARE(camera.mediaItems()->count(), 1);
    QCOMPARE(qobject_cast<AbstractFileDirMediaItem*>(camera.mediaItems()->itemAt(0))->filename(), QString("NEW2.JPG"));
}

// A long listing takes the old one's place as one reset of the list, and the sorted view
// above it sorts once, right; the old items, more than a turn's worth, are deleted in steps
// with the event loop turning between them.
void TestMediaManagerQueue::wholeListingReplacesTheListInOneChange()
{
    TestMediaCamera camera("cam", 1);
    AbstractMediaManager* manager = camera.manager();
    MediaItemModel* list = camera.mediaItems();
    const int oldCount = 2 * MediaItemModel::kDeletionsPerTurn + 1;
    manager->beginListing();
    for (int i = 0; i < oldCount; ++i)
        manager->addMediaItem(QString("OLD%1.JPG").arg(i), "100TEST", 1, QDateTime::fromSecsSinceEpoch(kT0 + i), false);
    manager->commitListing();
    QCOMPARE(list->count(), oldCount);

    SortedMediaItemModel sorted; // newest first
    sorted.setSourceModel(list);
    QCOMPARE(sorted.rowCount(), oldCount);
    QSignalSpy resets(list, &QAbstractItemModel::modelReset);
    QSignalSpy removals(list, &QAbstractItemModel::rowsRemoved);
    QSignalSpy insertions(list, &QAbstractItemModel::rowsInserted);

    // The turn of the event loop in which each old item goes.
    int turn = 0;
    QTimer turns;
    turns.setInterval(0);
    connect(&turns, &QTimer::timeout, this, [&turn] { ++turn; });
    QHash<int, int> deletedInTurn;
    int deleted = 0;
    for (MediaItem* old : list->items()) {
        connect(old, &QObject::destroyed, this, [&] {
            ++deletedInTurn[turn];
            ++deleted;
        });
    }

    const QList<int> order{3, 0, 4, 1, 2};
    manager->beginListing();
    for (int i : order)
        manager->addMediaItem(QString("NEW%1.MP4").arg(i), "100TEST", 1, QDateTime::fromSecsSinceEpoch(kT0 - 100 + i), false);
    manager->commitListing();
    turns.start();
    QCOMPARE(resets.count(), 1);
    QCOMPARE(removals.count(), 0);
    QCOMPARE(insertions.count(), 0);
    QCOMPARE(list->count(), order.size());
    QStringList shown;
    for (int row = 0; row < sorted.rowCount(); ++row)
        shown << qobject_cast<AbstractFileDirMediaItem*>(sorted.get(row))->filename();
    QCOMPARE(shown, (QStringList{"NEW4.MP4", "NEW3.MP4", "NEW2.MP4", "NEW1.MP4", "NEW0.MP4"}));
    QCOMPARE(deleted, 0);

    QTRY_COMPARE_WITH_TIMEOUT(deleted, oldCount, 10000);
    QVERIFY2(deletedInTurn.size() > 1, "the old items went in one turn");
    for (int inTurn : qAsConst(deletedInTurn))
        QVERIFY(inTurn <= MediaItemModel::kDeletionsPerTurn);
    QCOMPARE(list->count(), order.size());
}

void TestMediaManagerQueue::oversizedThumbnailsAreRefused_data()
{
    QTest::addColumn<QByteArray>("thumb");
    // A decodable picture followed by more bytes than any thumbnail has: the fetch is cut off.
    QTest::newRow("reply too large") << pngBytes(Qt::red) + QByteArray(ThumbnailDownloader::kMaxThumbnailBytes + 1, '\0');
    // A small file that claims a huge picture is not decoded.
    QImage huge(5000, 5000, QImage::Format_Mono);
    huge.fill(0);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    huge.save(&buffer, "PNG");
    QTest::newRow("picture too large") << bytes;
}

void TestMediaManagerQueue::oversizedThumbnailsAreRefused()
{
    QFETCH(QByteArray, thumb);
    FakeHttpServer server;
    QVERIFY(server.start());
    serveFiles(server, {{"HUGE.JPG", "a", -1}, {"SMALL.JPG", "b", -1}});
    server.setFile("/thumb/100TEST/HUGE.JPG", thumb);
    TestMediaCamera camera("cam", server.port());
    QVERIFY(refresh(camera));
    MediaItem* huge = camera.mediaItems()->itemAt(0);
    MediaItem* small = camera.mediaItems()->itemAt(1);
    QCOMPARE(huge->getReadablename(false), QString("HUGE.JPG"));
    // Fetched after the refused one: the queue goes on.
    QTRY_VERIFY_WITH_TIMEOUT(!small->icon().isNull(), 10000);
    QVERIFY(huge->icon().isNull());
    QVERIFY(DatabaseManager::instance()->loadThumbnail(huge->getKey()).isNull());
}

void TestMediaManagerQueue::failedThumbnailShowsItFailed_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("thumb");
    QTest::newRow("not a picture") << 200 << QByteArray("not a picture");
    QTest::newRow("not found") << 404 << QByteArray("missing");
    QImage huge(5000, 5000, QImage::Format_Mono);
    huge.fill(0);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    huge.save(&buffer, "PNG");
    QTest::newRow("picture too large") << 200 << bytes;
}

// A thumbnail that cannot be had no longer shows the busy image, which promises one: the list
// shows that it failed. The next one is still fetched.
void TestMediaManagerQueue::failedThumbnailShowsItFailed()
{
    QFETCH(int, status);
    QFETCH(QByteArray, thumb);
    FakeHttpServer server;
    QVERIFY(server.start());
    serveFiles(server, {{"BAD.JPG", "a", -1}, {"GOOD.JPG", "b", -1}});
    FakeHttpServer::Route route;
    route.status = status;
    route.body = thumb;
    server.setRoute("/thumb/100TEST/BAD.JPG", route);
    TestMediaCamera camera("cam", server.port());
    QVERIFY(refresh(camera));
    MediaItemModel* list = camera.mediaItems();
    MediaItem* bad = list->itemAt(0);
    MediaItem* good = list->itemAt(1);
    QCOMPARE(bad->getReadablename(false), QString("BAD.JPG"));
    // What the list's view gets (a pixmap in a widget program), as a picture.
    auto asShown = [](const QVariant& decoration) {
        return decoration.userType() == QMetaType::QPixmap ? decoration.value<QPixmap>().toImage() : decoration.value<QImage>();
    };
    auto shown = [list, asShown](int row) { return asShown(list->data(list->index(row, 0), Qt::DecorationRole)); };
    auto viewed = [asShown](const QImage& image) {
        return asShown(qobject_cast<QGuiApplication*>(qApp) ? QVariant(QPixmap::fromImage(image)) : QVariant(image));
    };
    QTRY_VERIFY_WITH_TIMEOUT(!good->icon().isNull(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(bad->thumbnailFailed(), 10000);
    QVERIFY(!good->thumbnailFailed());
    QVERIFY(bad->icon().isNull());
    QVERIFY(!list->failedImage().isNull());
    QVERIFY(list->failedImage() != list->busyImage());
    QCOMPARE(shown(0), viewed(list->failedImage()));
    QVERIFY(DatabaseManager::instance()->loadThumbnail(bad->getKey()).isNull());
}

void TestMediaManagerQueue::downloadWritesUniqueCompleteFile()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    const QByteArray body(300000, 'q');
    serveFiles(server, {{"GOPR0001.JPG", body, -1}});
    TestMediaCamera camera("cam", server.port());
    QVERIFY(refresh(camera, false));
    QFile existing(m_target + "/GOPR0001.JPG");
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("older file");
    existing.close();

    NewFileWatcher watcher;
    Answer a;
    MediaDownloadItem* entry = camera.downloadMediaItem(camera.mediaItems()->itemAt(0), recorder(a), false, QString());
    QVERIFY(entry);
    QCOMPARE(entry->targetPath(), m_target);
    QTRY_COMPARE(entry->downloadStatus(), MediaDownloadItem::DS_Finished);
    QCOMPARE(a.count, 1);
    QCOMPARE(a.result, AppConstants::CommandResult_Ok);
    QCOMPARE(entry->downloadedFilePath(), m_target + "/GOPR0001_0.JPG");
    QCOMPARE(entry->downloadProgress(), 100);
    QCOMPARE(filesIn(m_target), (QStringList{"GOPR0001.JPG", "GOPR0001_0.JPG"}));
    QFile written(entry->downloadedFilePath());
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), body);
    QTRY_COMPARE(watcher.paths, QStringList{entry->downloadedFilePath()});
}

void TestMediaManagerQueue::oneDownloadPerCameraCamerasSideBySide()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    const FakeHttpServer::Route slow = tricklingRoute(2000, 20);
    serveFiles(server, {{"ONE.MP4", QByteArray(20000, '1'), -1}, {"TWO.MP4", QByteArray(20000, '2'), -1}}, slow);
    TestMediaCamera a("a", server.port());
    TestMediaCamera b("b", server.port());
    QVERIFY(refresh(a, false));
    QVERIFY(refresh(b, false));
    MediaDownloadItem* a1 = a.downloadMediaItem(a.mediaItems()->itemAt(0), {}, false, QString());
    MediaDownloadItem* a2 = a.downloadMediaItem(a.mediaItems()->itemAt(1), {}, false, QString());
    MediaDownloadItem* b1 = b.downloadMediaItem(b.mediaItems()->itemAt(0), {}, false, QString());
    QCOMPARE(a1->downloadStatus(), MediaDownloadItem::DS_Downloading);
    QCOMPARE(a2->downloadStatus(), MediaDownloadItem::DS_Pending);
    QCOMPARE(b1->downloadStatus(), MediaDownloadItem::DS_Downloading);
    // A refresh of the camera's list leaves queued entries alone: they hold copies.
    QVERIFY(refresh(a, false));
    QTRY_COMPARE_WITH_TIMEOUT(a1->downloadStatus(), MediaDownloadItem::DS_Finished, 10000);
    QVERIFY(a2->downloadStatus() != MediaDownloadItem::DS_Pending);
    QTRY_COMPARE_WITH_TIMEOUT(a2->downloadStatus(), MediaDownloadItem::DS_Finished, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(b1->downloadStatus(), MediaDownloadItem::DS_Finished, 10000);
    QCOMPARE(filesIn(m_target), (QStringList{"ONE.MP4", "ONE_0.MP4", "TWO.MP4"}));
}

void TestMediaManagerQueue::cancelAllAndCleanup()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    const FakeHttpServer::Route slow = tricklingRoute(1000, 30);
    serveFiles(server, {{"R.MP4", QByteArray(100000, 'r'), -1}, {"P1.MP4", "p1", -1}, {"P2.MP4", "p2", -1},
                        {"LATER.JPG", "later", -1}},
               slow);
    server.setFile("/videos/100TEST/LATER.JPG", "later");
    TestMediaCamera camera("cam", server.port());
    QVERIFY(refresh(camera, false));
    auto item = [&](const QString& name) {
        for (MediaItem* m : camera.mediaItems()->items())
            if (m->getReadablename(false) == name)
                return m;
        return static_cast<MediaItem*>(nullptr);
    };
    MediaDownloadManager* queue = MediaDownloadManager::instance();
    Answer running, pending;
    MediaDownloadItem* r = camera.downloadMediaItem(item("R.MP4"), recorder(running), false, QString());
    MediaDownloadItem* p1 = camera.downloadMediaItem(item("P1.MP4"), recorder(pending), false, QString());
    MediaDownloadItem* p2 = camera.downloadMediaItem(item("P2.MP4"), {}, false, QString());
    QTRY_VERIFY(r->downloadProgress() > 0);
    queue->cancelAll();
    QCOMPARE(p1->downloadStatus(), MediaDownloadItem::DS_Canceled);
    QCOMPARE(p2->downloadStatus(), MediaDownloadItem::DS_Canceled);
    QTRY_COMPARE(r->downloadStatus(), MediaDownloadItem::DS_Canceled);
    // A canceled download answers its callback, so that a waiting script goes on.
    QCOMPARE(running.count, 1);
    QCOMPARE(running.result, AppConstants::CommandResult_Error);
    QCOMPARE(pending.count, 1);
    QCOMPARE(pending.message, QString("Download canceled."));
    // A download queued afterwards runs to its end: a canceled one started by mistake would
    // have gone before it.
    MediaDownloadItem* later = camera.downloadMediaItem(item("LATER.JPG"), {}, false, QString());
    QTRY_COMPARE(later->downloadStatus(), MediaDownloadItem::DS_Finished);
    QCOMPARE(server.hits("/videos/100TEST/P1.MP4") + server.hits("/videos/100TEST/P2.MP4"), 0);
    QCOMPARE(filesIn(m_target), QStringList{"LATER.JPG"}); // no partial file of the canceled ones
    QVERIFY(r->downloadedFilePath().isEmpty());

    // Cleanup removes the ended entries and keeps running and pending ones.
    MediaDownloadItem* again = camera.downloadMediaItem(item("R.MP4"), {}, false, QString());
    MediaDownloadItem* waiting = camera.downloadMediaItem(item("P1.MP4"), {}, false, QString());
    QCOMPARE(again->downloadStatus(), MediaDownloadItem::DS_Downloading);
    queue->cleanup();
    QCOMPARE(queue->count(), 2);
    QCOMPARE(queue->itemAt(0), again);
    QCOMPARE(queue->itemAt(1), waiting);
    emit again->cancelDownload();
    QTRY_COMPARE(waiting->downloadStatus(), MediaDownloadItem::DS_Finished);
}

void TestMediaManagerQueue::failedDownloadsLeaveNoFileAndDeleteNothing_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<qlonglong>("listedSize");
    QTest::addColumn<int>("stallAfter");
    QTest::addColumn<QString>("message"); // what the error says; empty: not looked at
    QTest::addColumn<QByteArray>("transferCoding"); // set: the file comes chunked with this coding first
    const QString refused = "The camera refused the request (HTTP status 404).";
    QTest::newRow("server error") << 404 << qlonglong(-1) << -1 << refused << QByteArray();
    // The error page is no copy of the file: the status is the reason, not its size.
    QTest::newRow("server error, page larger than the exact listing") << 404 << qlonglong(10) << -1 << refused
                                                                      << QByteArray();
    QTest::newRow("shorter than the listing") << 200 << qlonglong(5000) << -1 << "" << QByteArray();
    QTest::newRow("stalls in the middle") << 200 << qlonglong(-1) << 100 << "" << QByteArray();
    // Its compressed bytes are not the file: the original stays on the camera.
    QTest::newRow("sent with another transfer coding") << 200 << qlonglong(-1) << -1
                                                       << "The camera sent the file encoded (gzip) instead of as it is stored."
                                                       << QByteArray("gzip");
}

void TestMediaManagerQueue::failedDownloadsLeaveNoFileAndDeleteNothing()
{
    QFETCH(int, status);
    QFETCH(qlonglong, listedSize);
    QFETCH(int, stallAfter);
    QFETCH(QString, message);
    QFETCH(QByteArray, transferCoding);
    FakeHttpServer server;
    QVERIFY(server.start());
    FakeHttpServer::Route route;
    route.status = status;
    route.stallAfter = stallAfter;
    route.raw = !transferCoding.isEmpty();
    route.rawReply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: " + transferCoding + ", chunked\r\n\r\n3e8\r\n"
                     + QByteArray(1000, 'f') + "\r\n0\r\n\r\n";
    serveFiles(server, {{"F.JPG", QByteArray(1000, 'f'), listedSize}}, route);
    TestMediaCamera camera("cam", server.port());
    QVERIFY(refresh(camera, false));
    Answer a;
    MediaDownloadItem* entry = camera.downloadMediaItem(camera.mediaItems()->itemAt(0), recorder(a), true, QString());
    if (stallAfter >= 0) {
        // The server has sent part of the body and holds the rest back.
        // The request has reached the server, which answers with the head and the first bytes
        // at once, and the entry is still downloading.
        auto replyHasBegun = [&server] { return server.hits(QStringLiteral("/videos/100TEST/F.JPG")) == 1; };
        QTRY_VERIFY(replyHasBegun());
        QCOMPARE(entry->downloadStatus(), MediaDownloadItem::DS_Downloading);
        emit entry->cancelDownload();
    }
    QTRY_VERIFY(entry->downloadStatus() == MediaDownloadItem::DS_Failed
                || entry->downloadStatus() == MediaDownloadItem::DS_Canceled);
    QCOMPARE(a.count, 1);
    QCOMPARE(a.result, AppConstants::CommandResult_Error);
    QCOMPARE(filesIn(m_target), QStringList());
    QCOMPARE(camera.deleteRequests, 0);
    QVERIFY2(entry->errorText().contains(message), qPrintable(entry->errorText()));
}

void TestMediaManagerQueue::deleteAfterDownloadOnlyAfterSuccess()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    serveFiles(server, {{"D.JPG", "data", -1}});
    TestMediaCamera camera("cam", server.port());
    QVERIFY(refresh(camera, false));
    MediaDownloadItem* entry = camera.downloadMediaItem(camera.mediaItems()->itemAt(0), {}, true, QString());
    QTRY_COMPARE(entry->downloadStatus(), MediaDownloadItem::DS_Finished);
    QCOMPARE(camera.deleteRequests, 1);
    QTRY_COMPARE(camera.mediaItems()->count(), 0);
    QCOMPARE(server.hits("/delete/100TEST/D.JPG"), 1);
}

void TestMediaManagerQueue::fileIsSyncedBeforeItsOriginalIsDeleted_data()
{
    QTest::addColumn<bool>("syncWorks");
    QTest::addColumn<bool>("diskFull");
    QTest::addColumn<QString>("failure"); // the error's pattern
    QTest::newRow("synced, then the original goes") << true << false << QString();
    // A disk that cannot keep the bytes: the copy is not complete and the original stays.
    QTest::newRow("sync fails: no file, the original stays") << false << false << "^Error while writing the file\\.$";
#if defined(Q_OS_LINUX)
    QTest::newRow("the last bytes find the disk full")
        << false << true << "^The disk of .*dl-\\w+ is full: the file could not be written\\.$";
#endif
}

void TestMediaManagerQueue::fileIsSyncedBeforeItsOriginalIsDeleted()
{
    QFETCH(bool, syncWorks);
    QFETCH(bool, diskFull);
    QFETCH(QString, failure);
    FakeHttpServer server;
    QVERIFY(server.start());
    serveFiles(server, {{"Y.JPG", "synced bytes", -1}});
    QStringList order;
    server.setHandler("/delete/100TEST/Y.JPG", [&order](const FakeHttpServer::Request&) {
        order << "delete";
        return FakeHttpServer::status(200, "ok");
    });
    TestMediaCamera camera("cam", server.port());
    // What the sync sees: the whole body, still under the partial name.
    QString syncedName;
    QByteArray syncedBytes;
    camera.manager()->setFileSync([&](QFile* file) {
        order << "sync";
        syncedName = QFileInfo(file->fileName()).fileName();
        file->flush();
        QFile copy(file->fileName());
        if (copy.open(QIODevice::ReadOnly))
            syncedBytes = copy.readAll();
#if defined(Q_OS_LINUX)
        if (diskFull) {
            // The same file object, its descriptor now one of /dev/full: the bytes it still
            // holds meet a full disk when the sync flushes them.
            file->close();
            const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
            if (full < 0 || !file->open(full, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle))
                return true; // fails the row: the download would finish
            file->write("tail");
            return AbstractMediaManager::syncFile(file);
        }
#endif
        return syncWorks;
    });
    QVERIFY(refresh(camera, false));
    Answer a;
    MediaDownloadItem* entry = camera.downloadMediaItem(camera.mediaItems()->itemAt(0), recorder(a), true, QString());
    QTRY_COMPARE(a.count, 1);
    QCOMPARE(syncedName, QString("Y.JPG") + AbstractMediaManager::kPartialSuffix);
    QCOMPARE(syncedBytes, QByteArray("synced bytes"));
    if (syncWorks) {
        QCOMPARE(entry->downloadStatus(), MediaDownloadItem::DS_Finished);
        QTRY_COMPARE(order, (QStringList{"sync", "delete"}));
        QCOMPARE(filesIn(m_target), QStringList{"Y.JPG"});
    } else {
        QCOMPARE(entry->downloadStatus(), MediaDownloadItem::DS_Failed);
        QCOMPARE(a.result, AppConstants::CommandResult_Error);
        QVERIFY2(QRegularExpression(failure).match(entry->errorText()).hasMatch(), qPrintable(entry->errorText()));
        QCOMPARE(order, QStringList{"sync"});
        QCOMPARE(camera.deleteRequests, 0);
        QCOMPARE(filesIn(m_target), QStringList());
    }
}

void TestMediaManagerQueue::syncLetsTheWindowRunAndHoldsTheQueue_data()
{
    QTest::addColumn<bool>("askedDuringSync");
    QTest::newRow("second queued with the first") << false;
    QTest::newRow("second asked while the first syncs") << true;
}

void TestMediaManagerQueue::syncLetsTheWindowRunAndHoldsTheQueue()
{
    // A finished file's sync waits on the disk (a second for a GiB): the window's events go on
    // meanwhile, yet the entry is not finished before its file is on the disk, and the camera's
    // next download waits for it, whether it was queued before or asked for during the sync.
    QFETCH(bool, askedDuringSync);
    FakeHttpServer server;
    QVERIFY(server.start());
    serveFiles(server, {{"A.MP4", "first", -1}, {"B.MP4", "second", -1}});
    TestMediaCamera camera("cam", server.port());
    HeldSync held;
    camera.manager()->setFileSync(held.sync());
    QVERIFY(refresh(camera, false));
    MediaDownloadItem* first = camera.downloadMediaItem(camera.mediaItems()->itemAt(0), {}, false, QString());
    MediaDownloadItem* second = nullptr;
    if (!askedDuringSync)
        second = camera.downloadMediaItem(camera.mediaItems()->itemAt(1), {}, false, QString());
    QTRY_COMPARE(held.syncs.load(), 1);
    if (askedDuringSync)
        second = camera.downloadMediaItem(camera.mediaItems()->itemAt(1), {}, false, QString());
    QCOMPARE(first->downloadStatus(), MediaDownloadItem::DS_Downloading);
    QCOMPARE(second->downloadStatus(), MediaDownloadItem::DS_Pending);
    const QStringList syncing = filesIn(m_target);
    QCOMPARE(syncing.size(), 1);
    QVERIFY2(syncing.first().endsWith(AbstractMediaManager::kPartialSuffix), qPrintable(syncing.first()));
    // A cancel in this last second comes too late: the whole file is kept (as the help says).
    emit first->cancelDownload();
    held.released = true;
    QTRY_COMPARE(second->downloadStatus(), MediaDownloadItem::DS_Finished);
    QCOMPARE(first->downloadStatus(), MediaDownloadItem::DS_Finished);
    QVERIFY(held.releasedDuringSync);
    QCOMPARE(held.syncs.load(), 2);
    QCOMPARE(filesIn(m_target), QStringList({"A.MP4", "B.MP4"}));
}

void TestMediaManagerQueue::syncOutlivesItsCamera_data()
{
    QTest::addColumn<bool>("cameraRemoved");
    QTest::newRow("camera removed during the sync") << true;
    QTest::newRow("manager destroyed during the sync") << false;
}

void TestMediaManagerQueue::syncOutlivesItsCamera()
{
    // A finished download whose sync is still running when its camera goes (the camera is
    // removed, the program quits) is whole: the removal does not wait for the disk, and the
    // file is kept under its final name once its sync ends. The camera, gone, is asked nothing:
    // the original stays on it although the entry asked for its deletion.
    QFETCH(bool, cameraRemoved);
    FakeHttpServer server;
    QVERIFY(server.start());
    const QByteArray body(300000, 'k');
    serveFiles(server, {{"KEEP.MP4", body, -1}});
    auto* camera = new TestMediaCamera("cam", server.port());
    HeldSync held;
    auto release = qScopeGuard([&held] { held.released = true; });
    camera->manager()->setFileSync(held.sync());
    QVERIFY(refresh(*camera, false));
    Answer a;
    QPointer<MediaDownloadItem> entry = camera->downloadMediaItem(camera->mediaItems()->itemAt(0), recorder(a), true, QString());
    QTRY_COMPARE(held.syncs.load(), 1);
    QCOMPARE(entry->downloadStatus(), MediaDownloadItem::DS_Downloading);
    NewFileWatcher watcher;
    // The deletion returns while the sync is held: nothing of the download has ended yet.
    if (cameraRemoved) {
        delete camera;
    } else {
        delete camera->manager();
        QCOMPARE(camera->deleteRequests, 0);
        delete camera;
    }
    QVERIFY(!held.released);
    QCOMPARE(filesIn(m_target), QStringList({"KEEP.MP4" + QString(AbstractMediaManager::kPartialSuffix)}));
    QVERIFY(entry);
    QCOMPARE(entry->downloadStatus(), MediaDownloadItem::DS_Downloading);
    QCOMPARE(a.count, 0);
    QVERIFY(MediaDownloadManager::instance()->isSyncingFiles());

    QSignalSpy syncsEnded(MediaDownloadManager::instance(), &MediaDownloadManager::fileSyncsEnded);
    held.released = true;
    QTRY_COMPARE(a.count, 1);
    QCOMPARE(a.result, AppConstants::CommandResult_Ok);
    QCOMPARE(entry->downloadStatus(), MediaDownloadItem::DS_Finished);
    QCOMPARE(entry->downloadedFilePath(), m_target + "/KEEP.MP4");
    QCOMPARE(filesIn(m_target), QStringList({"KEEP.MP4"}));
    QFile kept(m_target + "/KEEP.MP4");
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), body);
    QCOMPARE(syncsEnded.count(), 1);
    QVERIFY(!MediaDownloadManager::instance()->isSyncingFiles());
    QTRY_COMPARE(watcher.paths, QStringList({m_target + "/KEEP.MP4"}));
    QCOMPARE(a.count, 1);
    QCOMPARE(server.hits("/delete/100TEST/KEEP.MP4"), 0);
}

void TestMediaManagerQueue::queueDeletedDuringASyncWaitsForIt()
{
    // The queue goes (the program's last moment) while a finished file is synced: its
    // deletion waits for the sync, and the file is published whole and its caller answered.
    FakeHttpServer server;
    QVERIFY(server.start());
    const QByteArray body(300000, 'q');
    serveFiles(server, {{"LAST.MP4", body, -1}});
    TestMediaCamera camera("cam", server.port());
    HeldSync held;
    auto release = qScopeGuard([&held] { held.released = true; });
    camera.manager()->setFileSync(held.sync());
    QVERIFY(refresh(camera, false));
    Answer a;
    camera.downloadMediaItem(camera.mediaItems()->itemAt(0), recorder(a), false, QString());
    QTRY_COMPARE(held.syncs.load(), 1);
    QVERIFY(MediaDownloadManager::instance()->isSyncingFiles());
    held.released = true;
    delete MediaDownloadManager::instance();
    QCOMPARE(a.count, 1);
    QCOMPARE(a.result, AppConstants::CommandResult_Ok);
    QCOMPARE(filesIn(m_target), QStringList({"LAST.MP4"}));
    QFile kept(m_target + "/LAST.MP4");
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), body);
    MediaDownloadManager::instance()->set_targetPath(m_target);
}

void TestMediaManagerQueue::defaultSyncAsksTheSystem_data()
{
    QTest::addColumn<bool>("pipe");
    QTest::addColumn<bool>("synced");
    QTest::newRow("file on the disk") << false << true;
#if defined(Q_OS_UNIX)
    // A pipe takes the bytes but cannot be synced: only a sync that asks the system says so.
    QTest::newRow("pipe") << true << false;
#endif
}

void TestMediaManagerQueue::defaultSyncAsksTheSystem()
{
    QFETCH(bool, pipe);
    QFETCH(bool, synced);
    QFile file;
#if defined(Q_OS_UNIX)
    int ends[2] = {-1, -1};
    if (pipe) {
        QCOMPARE(::pipe(ends), 0);
        QVERIFY(file.open(ends[1], QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
    }
#endif
    if (!pipe) {
        file.setFileName(m_target + "/synced.bin");
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QCOMPARE(file.write("bytes"), qint64(5));
    QCOMPARE(AbstractMediaManager::syncFile(&file), synced);
    file.close();
#if defined(Q_OS_UNIX)
    if (pipe)
        ::close(ends[0]);
#endif
}

void TestMediaManagerQueue::sizeCheckAndDeletionNeedProof_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<qlonglong>("listedSize");
    QTest::addColumn<bool>("exact");
    QTest::addColumn<bool>("announceLength");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("deleted");
    const QByteArray body(400, 'b');
    // A burst member or a companion RAW file listed at an estimate downloads.
    QTest::newRow("estimate below, length announced") << body << qlonglong(333) << false << true << int(MediaDownloadItem::DS_Finished) << true;
    QTest::newRow("estimate above, length announced") << body << qlonglong(5000) << false << true << int(MediaDownloadItem::DS_Finished) << true;
    QTest::newRow("exact listing disagrees") << body << qlonglong(333) << true << true << int(MediaDownloadItem::DS_Failed) << false;
    QTest::newRow("exact listing, no length announced") << body << qlonglong(400) << true << false << int(MediaDownloadItem::DS_Finished) << true;
    // The connection's end alone proves nothing; the server, asked for the bytes after it,
    // says that none follow, which does.
    QTest::newRow("estimate, no length announced") << body << qlonglong(333) << false << false << int(MediaDownloadItem::DS_Finished) << true;
    QTest::newRow("no listed size, no length announced") << body << qlonglong(0) << false << false << int(MediaDownloadItem::DS_Finished) << true;
    QTest::newRow("empty file, length announced") << QByteArray() << qlonglong(0) << false << true << int(MediaDownloadItem::DS_Finished) << false;
}

void TestMediaManagerQueue::sizeCheckAndDeletionNeedProof()
{
    QFETCH(QByteArray, body);
    QFETCH(qlonglong, listedSize);
    QFETCH(bool, exact);
    QFETCH(bool, announceLength);
    QFETCH(int, status);
    QFETCH(bool, deleted);
    FakeHttpServer server;
    QVERIFY(server.start());
    FakeHttpServer::Route route;
    route.announceLength = announceLength;
    if (!announceLength)
        route.httpVersion = "HTTP/1.0";
    serveFiles(server, {{"S.JPG", body, listedSize, exact}}, route);
    // What is on disk when the camera is asked to delete its original.
    QStringList filesAtDeletion;
    QByteArray contentAtDeletion;
    const QString target = m_target;
    server.setHandler("/delete/100TEST/S.JPG", [&, target](const FakeHttpServer::Request&) {
        filesAtDeletion = filesIn(target);
        QFile f(target + "/S.JPG");
        if (f.open(QIODevice::ReadOnly))
            contentAtDeletion = f.readAll();
        return FakeHttpServer::status(200, "ok");
    });
    TestMediaCamera camera("cam", server.port());
    QVERIFY(refresh(camera, false));
    Answer a;
    MediaDownloadItem* entry = camera.downloadMediaItem(camera.mediaItems()->itemAt(0), recorder(a), true, QString());
    QTRY_VERIFY(entry->isEnded());
    QCOMPARE(int(entry->downloadStatus()), status);
    QCOMPARE(a.count, 1);
    if (status == MediaDownloadItem::DS_Finished) {
        QCOMPARE(filesIn(m_target), QStringList{"S.JPG"});
        QCOMPARE(entry->downloadedFilePath(), m_target + "/S.JPG");
    } else {
        QCOMPARE(filesIn(m_target), QStringList());
        QVERIFY(entry->downloadedFilePath().isEmpty());
    }
    QCOMPARE(camera.deleteRequests, deleted ? 1 : 0);
    if (deleted) {
        QTRY_COMPARE(server.hits("/delete/100TEST/S.JPG"), 1);
        // The copy was complete under its final name before the original went.
        QCOMPARE(filesAtDeletion, QStringList{"S.JPG"});
        QCOMPARE(contentAtDeletion, body);
    }
}

void TestMediaManagerQueue::finalNameAppearsOnlyWhenComplete_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("takenMeanwhile");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain") << "F.JPG" << false << "F.JPG";
    QTest::newRow("no extension, no trailing dot") << "NOEXT" << false << "NOEXT";
    QTest::newRow("name taken during the download") << "F.JPG" << true << "F_0.JPG";
}

void TestMediaManagerQueue::finalNameAppearsOnlyWhenComplete()
{
    QFETCH(QString, name);
    QFETCH(bool, takenMeanwhile);
    QFETCH(QString, written);
    FakeHttpServer server;
    QVERIFY(server.start());
    const FakeHttpServer::Route slow = tricklingRoute(500, 20);
    const QByteArray body(10000, 'n');
    serveFiles(server, {{name, body, -1}}, slow);
    TestMediaCamera camera("cam", server.port());
    QVERIFY(refresh(camera, false));
    MediaDownloadItem* entry = camera.downloadMediaItem(camera.mediaItems()->itemAt(0), {}, false, QString());
    QTRY_VERIFY(entry->downloadProgress() > 0);
    // While it runs: only the partial file, and the entry names no file.
    QCOMPARE(entry->downloadStatus(), MediaDownloadItem::DS_Downloading);
    QCOMPARE(filesIn(m_target), QStringList{name + ".part"});
    QVERIFY(entry->downloadedFilePath().isEmpty());
    MediaDownloadManager* queue = MediaDownloadManager::instance();
    const QModelIndex fileCell = queue->index(queue->indexOf(entry), 0);
    QCOMPARE(fileCell.data().toString(), name);
    if (takenMeanwhile) {
        QFile other(m_target + "/" + name);
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("someone else's");
    }
    QTRY_COMPARE(entry->downloadStatus(), MediaDownloadItem::DS_Finished);
    QCOMPARE(entry->downloadedFilePath(), m_target + "/" + written);
    // The download manager names the file that is on the disk.
    QCOMPARE(fileCell.data().toString(), written);
    QFile file(entry->downloadedFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), body);
    QVERIFY(!filesIn(m_target).contains(name + ".part"));
    if (takenMeanwhile) {
        QFile other(m_target + "/" + name);
        QVERIFY(other.open(QIODevice::ReadOnly));
        QCOMPARE(other.readAll(), QByteArray("someone else's"));
    }
}

void TestMediaManagerQueue::cameraFileNamesAreMadeSafe_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("plain") << "GOPR0001.JPG" << "GOPR0001" << "JPG";
    QTest::newRow("folders dropped") << "../../x\\y/GOPR0002.MP4" << "GOPR0002" << "MP4";
    QTest::newRow("suffix with separators") << "a.mp4:$(x) y" << "a" << "mp4xy";
    QTest::newRow("suffix made of a path") << "clip.m/../../etc" << "etc" << "";
    QTest::newRow("long suffix cut") << "b.abcdefghijklmnopqrstuvwxyz" << "b" << "abcdefghijklmnop";
    QTest::newRow("nothing left") << ".." << "media" << "";
}

void TestMediaManagerQueue::cameraFileNamesAreMadeSafe()
{
    QFETCH(QString, name);
    QFETCH(QString, base);
    QFETCH(QString, suffix);
    const QPair<QString, QString> parts = AbstractMediaManager::safeFileNameParts(name);
    QCOMPARE(parts.first, base);
    QCOMPARE(parts.second, suffix);
}

void TestMediaManagerQueue::exactListedSizeBoundsTheDownload_data()
{
    // The file is listed at exactly 10 bytes; the server disagrees.
    QTest::addColumn<QByteArray>("rawHead"); // empty: an endless body without a length
    QTest::addColumn<QString>("failure");
    QTest::newRow("endless body") << QByteArray() << "larger than its listed size of 10 bytes";
    QTest::newRow("length past 32 bits") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n")
                                         << "announces 4294967296 bytes for a file of 10 bytes";
    QTest::newRow("length above the listing") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n")
                                              << "announces 11 bytes";
    // Told by the announcement at once, not later as a short file.
    QTest::newRow("length below the listing") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n")
                                              << "announces 9 bytes for a file of 10 bytes";
}

void TestMediaManagerQueue::exactListedSizeBoundsTheDownload()
{
    QFETCH(QByteArray, rawHead);
    QFETCH(QString, failure);
    FakeHttpServer server;
    QVERIFY(server.start());
    FakeHttpServer::Route route;
    if (rawHead.isEmpty()) {
        route.stream = [](int) { return QByteArray(64 * 1024, 's'); };
        route.streamIntervalMs = 1;
    } else {
        route.raw = true;
        route.rawReply = rawHead + QByteArray(11, 'r');
    }
    serveFiles(server, {{"F.JPG", QByteArray(10, 'f'), 10, true}}, route);
    TestMediaCamera camera("cam", server.port());
    QVERIFY(refresh(camera, false));
    Answer a;
    MediaDownloadItem* entry = camera.downloadMediaItem(camera.mediaItems()->itemAt(0), recorder(a), true, QString());
    // Ended at once by the listed size, not by the time bound of a slow transfer.
    QTRY_VERIFY_WITH_TIMEOUT(entry->isEnded(), 10000);
    QCOMPARE(entry->downloadStatus(), MediaDownloadItem::DS_Failed);
    QVERIFY2(entry->errorText().contains(failure), qPrintable(entry->errorText()));
    QCOMPARE(QDir(m_target).entryList(QDir::Files | QDir::Hidden), QStringList());
    QCOMPARE(camera.deleteRequests, 0);
}

void TestMediaManagerQueue::unknownSizeStopsAtTheFreeSpaceReserve_data()
{
    // The server sends without end (no length); the disk has 1 MiB above the reserve.
    QTest::addColumn<qlonglong>("listedSize");
    QTest::addColumn<bool>("exact");
    QTest::addColumn<qlonglong>("room"); // free above the reserve
    QTest::addColumn<QString>("failure");
    const qlonglong mebibyte = 1024 * 1024;
    QTest::newRow("no size listed") << qlonglong(0) << true << mebibyte << "is nearly full";
    QTest::newRow("size -1 listed") << qlonglong(-1) << true << mebibyte << "is nearly full";
    QTest::newRow("estimate only") << qlonglong(10) << false << mebibyte << "is nearly full";
    // The check comes before the bytes: not one read is written.
    QTest::newRow("no room for one read") << qlonglong(0) << true << qlonglong(0) << "is nearly full";
    // A known size bounds the file by itself, long before the disk does.
    QTest::newRow("exact size") << qlonglong(10) << true << mebibyte << "larger than its listed size of 10 bytes";
}

void TestMediaManagerQueue::unknownSizeStopsAtTheFreeSpaceReserve()
{
    QFETCH(qlonglong, listedSize);
    QFETCH(bool, exact);
    QFETCH(qlonglong, room);
    QFETCH(QString, failure);
    FakeHttpServer server;
    QVERIFY(server.start());
    FakeHttpServer::Route route;
    route.stream = [](int) { return QByteArray(64 * 1024, 'u'); };
    route.streamIntervalMs = 1;
    route.streamMaxChunks = 400; // 25 MiB, far past the room left
    serveFiles(server, {{"U.MP4", QByteArray(), 0, exact}}, route);
    // The listing's "s" as the row gives it (serveFiles lists the body's size).
    const QJsonArray entries{QJsonObject{{"n", "U.MP4"}, {"d", "100TEST"}, {"s", double(listedSize)}, {"t", double(kT0)}, {"x", exact}}};
    server.setFile("/list", QJsonDocument(entries).toJson());
    TestMediaCamera camera("cam", server.port());
    const qint64 reserve = 4 * 1024 * 1024;
    qint64 mostWritten = 0;
    camera.manager()->setFreeSpaceReserve(reserve);
    camera.manager()->setFreeSpaceProvider([&](const QString& folder) {
        qint64 used = 0;
        for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
            used += info.size();
        mostWritten = qMax(mostWritten, used);
        return reserve + room - used;
    });
    QVERIFY(refresh(camera, false));
    Answer a;
    MediaDownloadItem* entry = camera.downloadMediaItem(camera.mediaItems()->itemAt(0), recorder(a), true, QString());
    QTRY_VERIFY_WITH_TIMEOUT(entry->isEnded(), 10000);
    QCOMPARE(entry->downloadStatus(), MediaDownloadItem::DS_Failed);
    QVERIFY2(entry->errorText().contains(failure), qPrintable(entry->errorText()));
    QVERIFY(mostWritten <= room);
    QCOMPARE(QDir(m_target).entryList(QDir::Files | QDir::Hidden), QStringList());
    QCOMPARE(camera.deleteRequests, 0);
}

void TestMediaManagerQueue::freeSpaceBoundsTheDownload_data()
{
    // The reserve (bodies of unknown size) is 4 MiB, the margin (listed exact sizes) 1 MB;
    // the provider answers `free` (less what the folder holds) at the start and `laterFree`
    // from the first write on (-1: the system cannot tell).
    QTest::addColumn<qlonglong>("listedSize");
    QTest::addColumn<bool>("exact");
    QTest::addColumn<int>("bodySize");
    QTest::addColumn<qlonglong>("free");
    QTest::addColumn<qlonglong>("laterFree");
    QTest::addColumn<QString>("failure"); // a pattern of the whole error text; empty: the download finishes
    QTest::addColumn<bool>("requested");
    const qlonglong reserve = 4 * 1024 * 1024;
    const qlonglong margin = 1000000;
    QTest::newRow("larger than the disk")
        << qlonglong(2306867200) << true << 1000 << qlonglong(700000000) << qlonglong(700000000)
        << "^Not enough free space in .*: the file needs 2\\.3 GB, 700 MB free, of which 1 MB are kept free for "
           "other programs\\.$"
        << false;
    QTest::newRow("fits the disk, not the margin")
        << qlonglong(100000) << true << 100000 << margin + 99999 << margin + 99999
        << "^Not enough free space in .*: the file needs 100 kB, 1\\.1 MB free, of which 1 MB are kept free for "
           "other programs\\.$"
        << false;
    QTest::newRow("fits beside the margin") << qlonglong(100000) << true << 100000 << margin + 100000
                                            << margin + 100000 << QString() << true;
    // The reserve is for bodies of unknown size: a listed size that fits is saved.
    QTest::newRow("fits the disk, not the reserve") << qlonglong(1000000) << true << 1000000 << reserve - 1
                                                    << reserve - 1 << QString() << true;
    // A size nobody listed but the reply's head announces is known as well.
    QTest::newRow("size from the head, fits beside the margin")
        << qlonglong(0) << true << 1000000 << reserve - 1 << reserve - 1 << QString() << true;
    // ... and refused when its head comes, in the same words, when it does not fit.
    QTest::newRow("size from the head, above the free space less the margin")
        << qlonglong(0) << true << 3000000 << qlonglong(2500000) << qlonglong(2500000)
        << "^Not enough free space in .*: the file needs 3 MB, 2\\.5 MB free, of which 1 MB are kept free for "
           "other programs\\.$"
        << true;
    // An estimate is no reason to refuse: the reserve bounds what is written.
    QTest::newRow("estimate above the free space") << qlonglong(2306867200) << false << 100000 << reserve + 200000
                                                   << reserve + 200000 << QString() << true;
    // Another writer takes the disk meanwhile: the margin holds for a known size too.
    QTest::newRow("disk taken by another writer")
        << qlonglong(2 * 1024 * 1024) << true << 2 * 1024 * 1024 << reserve + 10 * 1024 * 1024
        << margin + 64 * 1024 << "^The disk of .* is nearly full: the download stops with [0-9.]+ [kM]B free; 1 MB are kept free for other programs\\.$"
        << true;
    // Free space the system cannot tell refuses nothing.
    QTest::newRow("free space unknown, size unknown") << qlonglong(0) << true << 300000 << qlonglong(-1)
                                                      << qlonglong(-1) << QString() << true;
    QTest::newRow("free space unknown, exact size") << qlonglong(300000) << true << 300000 << qlonglong(-1)
                                                    << qlonglong(-1) << QString() << true;
}

void TestMediaManagerQueue::freeSpaceBoundsTheDownload()
{
    QFETCH(qlonglong, listedSize);
    QFETCH(bool, exact);
    QFETCH(int, bodySize);
    QFETCH(qlonglong, free);
    QFETCH(qlonglong, laterFree);
    QFETCH(QString, failure);
    QFETCH(bool, requested);
    FakeHttpServer server;
    QVERIFY(server.start());
    const QByteArray body(bodySize, 'd');
    serveFiles(server, {{"BIG.MP4", body, listedSize, exact}}, tricklingRoute(64 * 1024, 5));
    TestMediaCamera camera("cam", server.port());
    camera.manager()->setFreeSpaceReserve(4 * 1024 * 1024);
    camera.manager()->setFreeSpaceMargin(1000000);
    bool started = false;
    qint64 mostWritten = 0;
    camera.manager()->setFreeSpaceProvider([&](const QString& folder) {
        const bool first = !started;
        started = true;
        if ((first ? free : laterFree) < 0)
            return qint64(-1);
        qint64 used = 0;
        for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
            used += info.size();
        mostWritten = qMax(mostWritten, used);
        return (first ? free : laterFree) - used;
    });
    QVERIFY(refresh(camera, false));
    Answer a;
    MediaDownloadItem* entry = camera.downloadMediaItem(camera.mediaItems()->itemAt(0), recorder(a), true, QString());
    QTRY_VERIFY_WITH_TIMEOUT(entry->isEnded(), 10000);
    QCOMPARE(server.hits("/videos/100TEST/BIG.MP4"), requested ? 1 : 0);
    if (failure.isEmpty()) {
        QVERIFY2(entry->downloadStatus() == MediaDownloadItem::DS_Finished, qPrintable(entry->errorText()));
        QCOMPARE(filesIn(m_target), QStringList{"BIG.MP4"});
        return;
    }
    QCOMPARE(entry->downloadStatus(), MediaDownloadItem::DS_Failed);
    QVERIFY2(QRegularExpression(failure).match(entry->errorText()).hasMatch(), qPrintable(entry->errorText()));
    QCOMPARE(a.result, AppConstants::CommandResult_Error);
    if (laterFree >= 0)
        QVERIFY(mostWritten <= qMax<qint64>(laterFree - camera.manager()->freeSpaceMargin(), 0));
    // A size known not to fit is refused before the file gets a byte.
    if (failure.startsWith("^Not enough"))
        QCOMPARE(mostWritten, qint64(0));
    QCOMPARE(QDir(m_target).entryList(QDir::Files | QDir::Hidden), QStringList());
    QCOMPARE(camera.deleteRequests, 0);
}

void TestMediaManagerQueue::freeSpaceIsAskedSparingly_data()
{
    // A body at full speed; the manager's clock moves on msPerRead at each look (0: it stands),
    // so that what is asked does not depend on the machine's speed.
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("msPerRead");
    QTest::addColumn<qint64>("mostBetweenAsks"); // bytes written between two asks, and after the last
    const qint64 mebibyte = 1024 * 1024;
    QTest::newRow("free space is asked every few MiB") << int(48 * mebibyte) << 0 << 4 * mebibyte + 128 * 1024;
    // Three reads of the own connection at most, whose clock says 300 ms.
    QTest::newRow("and every few hundred ms") << int(8 * mebibyte) << 100 << 3 * HttpWire::kReadBufferBytes + 128 * 1024;
}

// The disk is asked for its free space every few MiB or few hundred ms of a download, not for
// every piece written; the figures come from the folder's own file system, as far as the user
// may fill it.
void TestMediaManagerQueue::freeSpaceIsAskedSparingly()
{
    QFETCH(int, size);
    QFETCH(int, msPerRead);
    QFETCH(qint64, mostBetweenAsks);
    FakeHttpServer server;
    QVERIFY(server.start());
    FakeHttpServer::Route route;
    route.generatedSize = size;
    serveFiles(server, {{"LONG.MP4", QByteArray(), size, true}}, route);
    TestMediaCamera camera("cam", server.port());
    QList<qint64> writtenAtAsks;
    const QString target = m_target;
    camera.manager()->setFreeSpaceProvider([&writtenAtAsks, target](const QString&) {
        qint64 used = 0;
        for (const QFileInfo& info : QDir(target).entryInfoList(QDir::Files | QDir::Hidden))
            used += info.size();
        writtenAtAsks << used;
        return qint64(1) << 40;
    });
    qint64 now = 0;
    camera.manager()->setFreeSpaceClock([&now, msPerRead] { return now += msPerRead; });
    QVERIFY(refresh(camera, false));
    Answer a;
    MediaDownloadItem* entry = camera.downloadMediaItem(camera.mediaItems()->itemAt(0), recorder(a), true, QString());
    QTRY_VERIFY_WITH_TIMEOUT(entry->isEnded(), 30000);
    QVERIFY2(entry->downloadStatus() == MediaDownloadItem::DS_Finished, qPrintable(entry->errorText()));
    // One ask before the download, one per 4 MiB or 250 ms of it: far from one per piece.
    const qint64 bound = 2 + size / (4 * 1024 * 1024) + now / 250;
    QVERIFY2(writtenAtAsks.size() <= bound, qPrintable(QString("%1 asks, at most %2").arg(writtenAtAsks.size()).arg(bound)));
    writtenAtAsks << size;
    for (int i = 1; i < writtenAtAsks.size(); ++i) {
        const qint64 gap = writtenAtAsks.at(i) - writtenAtAsks.at(i - 1);
        QVERIFY2(gap <= mostBetweenAsks, qPrintable(QString("%1 bytes written before ask %2").arg(gap).arg(i)));
    }

#if defined(Q_OS_UNIX)
    // The space this user may take, not what the system keeps for itself; other writers on
    // the disk move it a little meanwhile.
    struct statvfs before {};
    struct statvfs after {};
    QCOMPARE(::statvfs(QFile::encodeName(m_target).constData(), &before), 0);
    const qint64 probed = FreeSpaceProbe::available(m_target);
    QCOMPARE(::statvfs(QFile::encodeName(m_target).constData(), &after), 0);
    const qint64 slack = 16 * 1024 * 1024;
    const qint64 low = qint64(qMin(before.f_bavail, after.f_bavail) * before.f_frsize) - slack;
    const qint64 high = qint64(qMax(before.f_bavail, after.f_bavail) * before.f_frsize) + slack;
    QVERIFY2(probed >= low && probed <= high, qPrintable(QString("%1 not in %2..%3").arg(probed).arg(low).arg(high)));
#endif
    QCOMPARE(FreeSpaceProbe::available(m_target + "/missing"), qint64(-1));
}

namespace {

// This process's descriptors that name a file or folder under folder (its canonical path).
QStringList descriptorsUnder(const QString& folder)
{
    QStringList found;
    const QString root = QFileInfo(folder).canonicalFilePath();
    for (const QFileInfo& fd : QDir("/proc/self/fd").entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString named = fd.symLinkTarget();
        if (named == root || named.startsWith(root + '/'))
            found << named;
    }
    return found;
}

} // namespace

void TestMediaManagerQueue::endedDownloadLetsItsDiskGo_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<int>("status");
    QTest::newRow("finished") << "finished" << int(MediaDownloadItem::DS_Finished);
    QTest::newRow("failed at the camera") << "404" << int(MediaDownloadItem::DS_Failed);
    QTest::newRow("failed as it is written") << "cut" << int(MediaDownloadItem::DS_Failed);
    QTest::newRow("refused before it starts") << "too large" << int(MediaDownloadItem::DS_Failed);
    QTest::newRow("cancelled") << "cancelled" << int(MediaDownloadItem::DS_Canceled);
}

// Nothing of a download that ended keeps its folder open: a card or stick it went to can be
// unmounted at once.
void TestMediaManagerQueue::endedDownloadLetsItsDiskGo()
{
#if !defined(Q_OS_LINUX)
    QSKIP("reads /proc/self/fd");
#else
    QFETCH(QString, end);
    QFETCH(int, status);
    FakeHttpServer server;
    QVERIFY(server.start());
    FakeHttpServer::Route route = tricklingRoute(64 * 1024, end == "cancelled" ? 200 : 5);
    route.status = end == "404" ? 404 : 200;
    if (end == "cut") {
        route.raw = true;
        route.rawReply = "HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n" + QByteArray(100000, 'c');
    }
    // Listed exact, so that the disk is asked before the start; "too large" cannot fit any disk.
    const qlonglong listed = end == "too large" ? qlonglong(1) << 60 : 300000;
    serveFiles(server, {{"CARD.MP4", QByteArray(300000, 'c'), listed, true}}, route);
    TestMediaCamera camera("cam", server.port());
    QVERIFY(refresh(camera, false));
    MediaDownloadItem* entry = camera.downloadMediaItem(camera.mediaItems()->itemAt(0), {}, false, QString());
    if (end == "cancelled") {
        QTRY_VERIFY(entry->downloadProgress() > 0);
        QVERIFY(!descriptorsUnder(m_target).isEmpty()); // the partial file, while it is written
        emit entry->cancelDownload();
    }
    QTRY_VERIFY_WITH_TIMEOUT(entry->isEnded(), 10000);
    QVERIFY2(int(entry->downloadStatus()) == status, qPrintable(entry->errorText()));
    QCOMPARE(descriptorsUnder(m_target), QStringList());
#endif
}

namespace {

// The lines of a record of partial downloads.
QStringList recordedLines(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)
                                          : QStringList{"unreadable"};
}

bool makeFile(const QString& path, const QByteArray& bytes = "left")
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The record's "<device> <inode>" of a plain file, as the program writes it.
QByteArray identityOf(const QString& path)
{
#if defined(Q_OS_UNIX)
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0)
        return QByteArray::number(quint64(info.st_dev)) + ' ' + QByteArray::number(quint64(info.st_ino));
#endif
    return QByteArray("0 0");
}

// When the file was made, as the record keeps it; empty where the system does not tell.
QByteArray birthOf(const QString& path)
{
#if defined(Q_OS_LINUX) && defined(STATX_BTIME)
    struct statx info;
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &info) == 0
        && (info.stx_mask & STATX_BTIME))
        return QByteArray::number(qint64(info.stx_btime.tv_sec)) + '.' + QByteArray::number(info.stx_btime.tv_nsec);
#endif
    Q_UNUSED(path)
    return QByteArray();
}

// The download queue records partial files in `record` for as long as the guard lives, also
// when a test fails before its end.
class RecordInQueue
{
public:
    explicit RecordInQueue(PartialDownloadRecord* record) { MediaDownloadManager::instance()->setPartialDownloadRecord(record); }
    ~RecordInQueue() { MediaDownloadManager::instance()->setPartialDownloadRecord(nullptr); }
    RecordInQueue(const RecordInQueue&) = delete;
    RecordInQueue& operator=(const RecordInQueue&) = delete;
};

} // namespace

void TestMediaManagerQueue::runningDownloadIsRecorded_data()
{
    // The record notes the size the download expects: the listing's exact size, or else the
    // length the reply announces once its head has come.
    QTest::addColumn<qlonglong>("listedSize");
    QTest::addColumn<bool>("exact");
    QTest::newRow("exact listing") << qlonglong(-1) << true;
    QTest::newRow("estimate, length announced") << qlonglong(5000) << false;
}

// A run that ended mid-download left its partial file; the next start removes it, so that the
// download takes the plain name again.
void TestMediaManagerQueue::runningDownloadIsRecorded()
{
#if !defined(Q_OS_UNIX)
    QSKIP("the leftover is told by its inode");
#else
    if (!PartialDownloadRecord::canRecordIn(m_target))
        QSKIP("the file system does not tell when a file was made");
    QTemporaryDir settings(kxtest::homePath() + "/settings-XXXXXX");
    const QString recordPath = settings.filePath(PartialDownloadRecord::kFileName);
    FakeHttpServer server;
    QVERIFY(server.start());
    QFETCH(qlonglong, listedSize);
    QFETCH(bool, exact);
    serveFiles(server, {{"SZ03.JPG", QByteArray(100000, 's'), listedSize, exact}}, tricklingRoute(1000, 30));
    TestMediaCamera camera("cam", server.port());
    QVERIFY(refresh(camera, false));
    const QString partial = QFileInfo(m_target).canonicalFilePath() + "/SZ03.JPG.part";
    const QString kept = partial + ".kept";
    {
        auto first = std::make_unique<PartialDownloadRecord>();
        QCOMPARE(first->take(recordPath), QStringList());
        RecordInQueue inQueue(first.get());
        MediaDownloadItem* entry = camera.downloadMediaItem(camera.mediaItems()->itemAt(0), {}, false, QString());
        QTRY_VERIFY(entry->downloadProgress() > 0);
        QVERIFY(QFile::exists(partial));
        // What a process ended now would leave behind: its record, and the file (the same
        // file, kept through a second name while the download is cancelled).
        QCOMPARE(recordedLines(recordPath),
                 QStringList{QString::fromUtf8("kx3 " + identityOf(partial) + ' ' + birthOf(partial) + " 100000 ")
                             + partial});
        first.reset();
        QCOMPARE(::link(QFile::encodeName(partial).constData(), QFile::encodeName(kept).constData()), 0);
        emit entry->cancelDownload();
        QTRY_VERIFY(entry->isEnded());
        QVERIFY(!QFile::exists(partial));
        QVERIFY(QFile::rename(kept, partial));
    }

    PartialDownloadRecord second;
    QCOMPARE(second.take(recordPath), QStringList{partial});
    QVERIFY(!QFile::exists(partial));
    QCOMPARE(recordedLines(recordPath), QStringList());
    RecordInQueue inQueue(&second);
    MediaDownloadItem* again = camera.downloadMediaItem(camera.mediaItems()->itemAt(0), {}, false, QString());
    QTRY_COMPARE_WITH_TIMEOUT(again->downloadStatus(), MediaDownloadItem::DS_Finished, 10000);
    QCOMPARE(again->downloadedFilePath(), m_target + "/SZ03.JPG");
    QCOMPARE(recordedLines(recordPath), QStringList());
#endif
}

void TestMediaManagerQueue::leftoverPartialFilesGoAtStart_data()
{
    // An ended run left its partial file OWN.MP4.part in the download folder and its record;
    // the record also holds the row's line, naming a file that is not that run's leftover.
    QTest::addColumn<QString>("stranger"); // empty: no such line
    QTest::addColumn<QString>("lock");     // the lock beside the record at the start
    QTest::addColumn<bool>("ownRemoved");
    QTest::newRow("own leftover") << "" << "none" << true;
    QTest::newRow("outside the download folder, a bare path") << "bare path" << "none" << true;
    QTest::newRow("through a symlinked folder") << "symlinked folder" << "none" << true;
    QTest::newRow("through ..") << "dot-dot" << "none" << true;
    QTest::newRow("a symlink at the recorded path") << "symlink" << "none" << true;
    QTest::newRow("another file at the recorded path") << "other inode" << "none" << true;
    // Device and inode numbers go to the next file once a file is deleted.
    QTest::newRow("a later file with the recorded device and inode") << "reused identity" << "none" << true;
    QTest::newRow("a relative entry") << "relative" << "none" << true;
    // A line without a birth time (as an earlier version wrote it) proves nothing.
    QTest::newRow("a line of the earlier form") << "earlier form" << "none" << true;
    // The program's own folder holds no download of it, whatever a line says.
    QTest::newRow("a partial file in the record's folder") << "record folder" << "none" << true;
    QTest::newRow("a path holding a line break") << "line break" << "none" << true;
    // What is read of the record is bounded: a long line is passed over, the rest is not read
    // now but stays for the next start.
    QTest::newRow("an overlong line first") << "overlong line" << "none" << true;
    QTest::newRow("an overlong line whose tail names a file") << "overlong tail" << "none" << true;
    QTest::newRow("the own line past the read bound") << "record past the bound" << "none" << false;
    QTest::newRow("the own line straddles the read bound") << "own line straddles the bound" << "none" << false;
    QTest::newRow("an overlong line cut by the read bound where its tail names a file")
        << "tail past the bound" << "none" << false;
    // A lock that names no process was left by a run that ended while writing it.
    QTest::newRow("empty lock") << "" << "empty" << true;
    QTest::newRow("junk lock") << "" << "junk" << true;
    // Another running instance keeps that record: nothing of it is touched.
    QTest::newRow("lock of a running instance") << "" << "held" << false;
}

void TestMediaManagerQueue::leftoverPartialFilesGoAtStart()
{
#if !defined(Q_OS_UNIX)
    QSKIP("the leftover is told by its inode");
#else
    QFETCH(QString, stranger);
    QFETCH(QString, lock);
    QFETCH(bool, ownRemoved);
    if (!PartialDownloadRecord::canRecordIn(m_target))
        QSKIP("the file system does not tell when a file was made");
    QTemporaryDir settings(kxtest::homePath() + "/settings-XXXXXX");
    QTemporaryDir outside(kxtest::homePath() + "/out-XXXXXX");
    const QString recordPath = settings.filePath(PartialDownloadRecord::kFileName);
    // The record names files by their canonical paths.
    const QString target = QFileInfo(m_target).canonicalFilePath();
    const QString own = target + "/OWN.MP4.part";
    // A second file the ended run wrote and recorded, for the rows that need one.
    const QMap<QString, QString> secondFiles{{"other inode", target + "/REPLACED.MP4.part"},
                                             {"reused identity", target + "/REUSED.MP4.part"},
                                             {"record folder", QFileInfo(settings.path()).canonicalFilePath() + "/STRAY.MP4.part"},
                                             {"line break", target + "/LINE\nBREAK.MP4.part"}};
    const QString second = secondFiles.value(stranger);
    {
        PartialDownloadRecord ended;
        QCOMPARE(ended.take(recordPath), QStringList());
        QFile ownFile(own);
        QVERIFY(ownFile.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        ended.add(&ownFile);
        if (!second.isEmpty()) {
            QFile secondFile(second);
            QVERIFY(secondFile.open(QIODevice::WriteOnly | QIODevice::NewOnly));
            ended.add(&secondFile);
        }
        // It ends without forgetting them, as a run that is killed.
    }
    QByteArray record;
    {
        QFile file(recordPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        record = file.readAll();
    }
    // A path that one line cannot hold is not recorded.
    QCOMPARE(record.count('\n'), second.isEmpty() || stranger == "line break" ? 1 : 2);
    const QByteArray ownLine = record.left(record.indexOf('\n'));

    QStringList mustStay;
    if (!second.isEmpty())
        mustStay << second;
    const QString strangerFile = outside.filePath("x.part");
    QVERIFY(makeFile(strangerFile));
    const QByteArray strangerId = identityOf(strangerFile);
    const QString relative = QStringLiteral("kx-relative-%1.part").arg(QCoreApplication::applicationPid());
    auto removeRelative = qScopeGuard([&] { QFile::remove(QDir::current().filePath(relative)); });
    if (stranger == "bare path") {
        record += strangerFile.toUtf8() + '\n';
        mustStay << strangerFile;
    } else if (stranger == "symlinked folder") {
        QVERIFY(QFile::link(outside.path(), target + "/linked"));
        record += strangerId + ' ' + (target + "/linked/x.part").toUtf8() + '\n';
        mustStay << strangerFile;
    } else if (stranger == "dot-dot") {
        record += strangerId + ' ' + (target + "/../" + QFileInfo(outside.path()).fileName() + "/x.part").toUtf8() + '\n';
        mustStay << strangerFile;
    } else if (stranger == "symlink") {
        QVERIFY(QFile::link(strangerFile, target + "/LINK.MP4.part"));
        record += strangerId + ' ' + (target + "/LINK.MP4.part").toUtf8() + '\n';
        mustStay << strangerFile << target + "/LINK.MP4.part";
    } else if (stranger == "other inode") {
        // Someone else's file took the name: made beside it, so its inode is a new one.
        QVERIFY(makeFile(second + ".new", "theirs"));
        QCOMPARE(std::rename(QFile::encodeName(second + ".new").constData(), QFile::encodeName(second).constData()), 0);
    } else if (stranger == "reused identity") {
        // The leftover was deleted and another writer made a file of that name, which got the
        // freed device and inode (as ext4 does at once); made a clock tick later, as it is.
        const QByteArray recordedId = identityOf(second);
        const QByteArray recordedBirth = birthOf(second);
        QVERIFY(QFile::remove(second));
        QVERIFY(waitInEventLoop(
            [&] {
                QFile::remove(second);
                return makeFile(second, "theirs") && birthOf(second) != recordedBirth;
            },
            5000));
        QVERIFY(record.contains(recordedId + ' '));
        record.replace(recordedId + ' ', identityOf(second) + ' ');
    } else if (stranger == "earlier form") {
        const QString earlier = target + "/EARLIER.MP4.part";
        QVERIFY(makeFile(earlier));
        record += identityOf(earlier) + ' ' + earlier.toUtf8() + '\n';
        mustStay << earlier;
    } else if (stranger == "relative") {
        QVERIFY(makeFile(QDir::current().filePath(relative)));
        record += identityOf(QDir::current().filePath(relative)) + ' ' + relative.toUtf8() + '\n';
        mustStay << QDir::current().filePath(relative);
    } else if (stranger == "overlong line") {
        record.prepend(QByteArray(PartialDownloadRecord::kMaxLineBytes * 3, 'x') + '\n');
    } else if (stranger == "overlong tail" || stranger == "tail past the bound") {
        // The line's last piece, read on its own, would be a whole line naming a file of the
        // download folder as the program names its own: first in the record, or starting just
        // where the read bound falls.
        const QString tailFile = target + "/TAIL.MP4.part";
        QVERIFY(makeFile(tailFile));
        QByteArray line = ownLine;
        line.replace(own.toUtf8(), tailFile.toUtf8());
        line.replace(identityOf(own) + ' ' + birthOf(own), identityOf(tailFile) + ' ' + birthOf(tailFile));
        QByteArray before;
        if (stranger == "tail past the bound") {
            while (before.size() < PartialDownloadRecord::kMaxRecordBytes - 3 * PartialDownloadRecord::kMaxLineBytes)
                before += QByteArray(99, 'y') + '\n';
        }
        const qint64 overlong = stranger == "overlong tail" ? PartialDownloadRecord::kMaxLineBytes * 3
                                                            : PartialDownloadRecord::kMaxRecordBytes - before.size();
        record.prepend(before + QByteArray(int(overlong), 'x') + line + '\n');
        mustStay << tailFile;
    } else if (stranger == "record past the bound") {
        const QByteArray filler = QByteArray(99, 'y') + '\n';
        QByteArray fill;
        while (fill.size() < PartialDownloadRecord::kMaxRecordBytes)
            fill += filler;
        record.prepend(fill);
    } else if (stranger == "own line straddles the bound") {
        // Short lines up to where the read bound falls in the middle of the own line.
        const qint64 ownStart = PartialDownloadRecord::kMaxRecordBytes - ownLine.size() / 2;
        QByteArray fill;
        while (fill.size() + 100 <= ownStart)
            fill += QByteArray(99, 'y') + '\n';
        fill += QByteArray(int(ownStart - fill.size() - 1), 'y') + '\n';
        record.prepend(fill);
    }
    {
        QFile file(recordPath);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(record), qint64(record.size()));
    }

    const QString lockPath = recordPath + ".lock";
    QLockFile other(lockPath);
    if (lock == "empty") {
        QVERIFY(makeFile(lockPath, QByteArray()));
    } else if (lock == "junk") {
        QVERIFY(makeFile(lockPath, QByteArray("\xff\xfe\x00\x01 not a lock\n\x7f", 18)));
    } else if (lock == "held") {
        QVERIFY(other.tryLock(0));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("record is in use"));
    }

    auto next = std::make_unique<PartialDownloadRecord>();
    QCOMPARE(next->take(recordPath), ownRemoved && lock != "held" ? QStringList{own} : QStringList());
    QCOMPARE(QFile::exists(own), !ownRemoved || lock == "held");
    for (const QString& path : qAsConst(mustStay))
        QVERIFY2(QFileInfo(path).exists() || QFileInfo(path).isSymLink(), qPrintable(path));
    QCOMPARE(next->isKept(), lock != "held");
    if (stranger == "record past the bound" || stranger == "tail past the bound"
        || stranger == "own line straddles the bound") {
        // The lines not read wait for the next start, which removes the leftover, in a file of
        // their own: this run's bookkeeping writes only its own lines, never that rest again,
        // and the next start reads this run's lines first.
        const QString restPath = PartialDownloadRecord::restPath(recordPath);
        QCOMPARE(recordedLines(recordPath), QStringList());
        const QStringList rest = recordedLines(restPath);
        QVERIFY2(!rest.isEmpty() && rest.last() == QString::fromUtf8(ownLine), qPrintable(rest.mid(rest.size() - 1).join('|')));
        const QByteArray restWritten = identityOf(restPath) + ' ' + birthOf(restPath);
        QFile running(target + "/RUNNING.MP4.part");
        QVERIFY(running.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        next->add(&running);
        QCOMPARE(recordedLines(recordPath).size(), 1);
        QVERIFY(recordedLines(recordPath).constFirst().endsWith(QFileInfo(running).canonicalFilePath()));
        next->forget(running.fileName());
        QCOMPARE(recordedLines(recordPath), QStringList());
        // Killed while this one is written: its line is read before the rest.
        const QString killedPath = target + "/KILLED.MP4.part";
        QFile killed(killedPath);
        QVERIFY(killed.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        next->add(&killed);
        QCOMPARE(recordedLines(restPath), rest);
        QCOMPARE(identityOf(restPath) + ' ' + birthOf(restPath), restWritten);
        next.reset();
        killed.close();
        PartialDownloadRecord later;
        QCOMPARE(later.take(recordPath), (QStringList{killedPath, own}));
        QVERIFY(!QFile::exists(own));
        QVERIFY(!QFile::exists(killedPath));
        for (const QString& path : qAsConst(mustStay))
            QVERIFY2(QFileInfo(path).exists(), qPrintable(path));
        QCOMPARE(recordedLines(recordPath), QStringList());
        QVERIFY(!QFile::exists(restPath));
    } else if (next->isKept()) {
        QCOMPARE(recordedLines(recordPath), QStringList()); // a fresh record for this run
    }
#endif
}

void TestMediaManagerQueue::wholeLeftoverStaysUnderItsPartialName_data()
{
    // An ended run left WHOLE.MP4.part with 5 bytes, recorded with the size its download
    // expected (noted as it was made, or later from the reply's head).
    QTest::addColumn<qlonglong>("expectedAtAdd");
    QTest::addColumn<qlonglong>("expectedLater"); // 0: none noted later
    QTest::addColumn<bool>("earlierForm");        // the line rewritten as a "kx2" line
    QTest::addColumn<bool>("kept");
    QTest::newRow("every byte arrived") << qlonglong(5) << qlonglong(0) << false << true;
    QTest::newRow("every byte arrived, size from the reply") << qlonglong(0) << qlonglong(5) << false << true;
    QTest::newRow("bytes missing") << qlonglong(10) << qlonglong(0) << false << false;
    QTest::newRow("more bytes than expected") << qlonglong(3) << qlonglong(0) << false << false;
    QTest::newRow("one byte missing") << qlonglong(6) << qlonglong(0) << false << false;
    QTest::newRow("one byte more") << qlonglong(4) << qlonglong(0) << false << false;
    QTest::newRow("size unknown") << qlonglong(0) << qlonglong(0) << false << false;
    QTest::newRow("a line of the earlier form, no size") << qlonglong(5) << qlonglong(0) << true << false;
}

void TestMediaManagerQueue::wholeLeftoverStaysUnderItsPartialName()
{
#if !defined(Q_OS_UNIX)
    QSKIP("the leftover is told by its inode");
#else
    QFETCH(qlonglong, expectedAtAdd);
    QFETCH(qlonglong, expectedLater);
    QFETCH(bool, earlierForm);
    QFETCH(bool, kept);
    if (!PartialDownloadRecord::canRecordIn(m_target))
        QSKIP("the file system does not tell when a file was made");
    QTemporaryDir settings(kxtest::homePath() + "/settings-XXXXXX");
    const QString recordPath = settings.filePath(PartialDownloadRecord::kFileName);
    const QString leftover = QFileInfo(m_target).canonicalFilePath() + "/WHOLE.MP4.part";
    {
        PartialDownloadRecord ended;
        QCOMPARE(ended.take(recordPath), QStringList());
        QFile file(leftover);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        ended.add(&file, expectedAtAdd);
        ended.expect(leftover, expectedLater);
        QCOMPARE(file.write("12345"), qint64(5));
        // It ends without forgetting the file, as a run that loses its power.
    }
    if (earlierForm) {
        QStringList lines = recordedLines(recordPath);
        QCOMPARE(lines.size(), 1);
        QStringList fields = lines.first().split(' ');
        QCOMPARE(fields.value(0), QString("kx3"));
        fields[0] = "kx2";
        fields.removeAt(4); // the size
        QVERIFY(makeFile(recordPath, fields.join(' ').toUtf8() + '\n'));
    }

    PartialDownloadRecord next;
    if (kept)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("kept downloads .* hold all their bytes .*WHOLE\\.MP4\\.part"));
    QCOMPARE(next.take(recordPath), kept ? QStringList() : QStringList{leftover});
    QCOMPARE(QFile::exists(leftover), kept);
    // Handled once: the kept file is no longer listed.
    QCOMPARE(recordedLines(recordPath), QStringList());
#endif
}

// A camera that drops ends its own waiting downloads; another camera's go on.
void TestMediaManagerQueue::disconnectEndsOnlyThatCamerasWaitingEntries()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    serveFiles(server, {{"RUN.MP4", QByteArray(100000, 'r'), -1}, {"WAIT.MP4", "w", -1}}, tricklingRoute(1000, 20));
    TestMediaCamera lost("lost", server.port());
    TestMediaCamera other("other", server.port());
    QVERIFY(refresh(lost, false));
    QVERIFY(refresh(other, false));
    lost.downloadMediaItem(lost.mediaItems()->itemAt(0), {}, false, QString());
    MediaDownloadItem* lostWaiting = lost.downloadMediaItem(lost.mediaItems()->itemAt(1), {}, false, QString());
    MediaDownloadItem* otherRunning = other.downloadMediaItem(other.mediaItems()->itemAt(0), {}, false, QString());
    MediaDownloadItem* otherWaiting = other.downloadMediaItem(other.mediaItems()->itemAt(1), {}, false, QString());
    QCOMPARE(otherWaiting->downloadStatus(), MediaDownloadItem::DS_Pending);
    lost.update_connectionState(AbstractCamera::CS_Disconnected);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not connected"));
    MediaDownloadItem* refused = lost.downloadMediaItem(lost.mediaItems()->itemAt(1), {}, false, QString());
    QCOMPARE(refused->downloadStatus(), MediaDownloadItem::DS_Failed);
    QCOMPARE(lostWaiting->downloadStatus(), MediaDownloadItem::DS_Failed);
    QCOMPARE(otherWaiting->downloadStatus(), MediaDownloadItem::DS_Pending);
    QTRY_COMPARE_WITH_TIMEOUT(otherRunning->downloadStatus(), MediaDownloadItem::DS_Finished, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(otherWaiting->downloadStatus(), MediaDownloadItem::DS_Finished, 10000);
    MediaDownloadManager::instance()->cancelAll();
}

void TestMediaManagerQueue::longAndReorderingNamesAreSaved_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("start"); // how the saved name starts
    QTest::addColumn<QString>("suffix");
    QTest::newRow("10,000 characters") << QString(10000, 'a') + ".JPG" << "aaaaaaaaaa" << ".JPG";
    QTest::newRow("200 two-byte characters") << QString(200, QChar(0xE9)) + ".JPG" << QString(10, QChar(0xE9)) << ".JPG";
    const QString face = QString::fromUcs4(U"\U0001F600");
    QTest::newRow("100 four-byte characters") << face.repeated(100) + ".MP4" << face.repeated(3) << ".MP4";
    // "evil<U+202E>gpj.exe" shows as "evilexe.jpg".
    QTest::newRow("right-to-left override") << QString::fromUtf8("evil\u202Egpj.exe") << "evilgpj" << ".exe";
    QTest::newRow("isolates and marks") << QString::fromUtf8("a\u2066b\u2069c\u200Fd\u061C.JPG") << "abcd" << ".JPG";
}

void TestMediaManagerQueue::longAndReorderingNamesAreSaved()
{
    QFETCH(QString, name);
    QFETCH(QString, start);
    QFETCH(QString, suffix);
    FakeHttpServer server;
    QVERIFY(server.start());
    serveFiles(server, {{name, "content", -1}});
    TestMediaCamera camera("cam", server.port());
    QVERIFY(refresh(camera, false));
    // Twice: the second copy gets a counter, and still fits.
    for (int copy = 0; copy < 2; ++copy) {
        Answer a;
        MediaDownloadItem* entry = camera.downloadMediaItem(camera.mediaItems()->itemAt(0), recorder(a), false, QString());
        QTRY_VERIFY(entry->isEnded());
        QVERIFY2(entry->downloadStatus() == MediaDownloadItem::DS_Finished, qPrintable(entry->errorText()));
        const QString saved = QFileInfo(entry->downloadedFilePath()).fileName();
        QVERIFY2(saved.startsWith(start) && saved.endsWith(suffix), qPrintable(saved));
        QVERIFY2(QFile::encodeName(saved + ".part").size() <= 255, qPrintable(saved));
        for (const QChar c : saved)
            QVERIFY2(!(c.unicode() >= 0x202A && c.unicode() <= 0x202E) && !(c.unicode() >= 0x2066 && c.unicode() <= 0x2069)
                         && c.unicode() != 0x200F && c.unicode() != 0x061C,
                     qPrintable(saved));
    }
    QCOMPARE(filesIn(m_target).size(), 2);
}

void TestMediaManagerQueue::missingTargetFolderFailsAndNextStarts()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    serveFiles(server, {{"M1.JPG", "1", -1}, {"M2.JPG", "2", -1}});
    TestMediaCamera camera("cam", server.port());
    QVERIFY(refresh(camera, false));
    Answer a;
    MediaDownloadItem* bad =
        camera.downloadMediaItem(camera.mediaItems()->itemAt(0), recorder(a), false, m_target + "/missing/folder");
    MediaDownloadItem* good = camera.downloadMediaItem(camera.mediaItems()->itemAt(1), {}, false, QString());
    QCOMPARE(bad->downloadStatus(), MediaDownloadItem::DS_Failed);
    QCOMPARE(a.result, AppConstants::CommandResult_Error);
    QTRY_COMPARE(good->downloadStatus(), MediaDownloadItem::DS_Finished);
}

void TestMediaManagerQueue::entriesOfARemovedCameraEnd()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    const FakeHttpServer::Route slow = tricklingRoute(1000, 30);
    serveFiles(server, {{"RUN.MP4", QByteArray(100000, 'r'), -1}, {"WAIT.MP4", "w", -1}}, slow);
    auto* camera = new TestMediaCamera("cam", server.port());
    QVERIFY(refresh(*camera, false));
    // Whoever waits for these downloads (a script) learns that they ended, camera or not.
    QList<AppConstants::CommandResult> answers;
    const CommandCallback record = [&answers](AppConstants::CommandResult result, const QString&, const QByteArray&) {
        answers.append(result);
    };
    QPointer<MediaDownloadItem> running = camera->downloadMediaItem(camera->mediaItems()->itemAt(0), record, false, QString());
    QPointer<MediaDownloadItem> waiting = camera->downloadMediaItem(camera->mediaItems()->itemAt(1), record, false, QString());
    QTRY_VERIFY(running->downloadProgress() > 0);
    delete camera;
    // Neither can go on: both end, and nothing half-written stays behind.
    QCOMPARE(running->downloadStatus(), MediaDownloadItem::DS_Failed);
    QCOMPARE(waiting->downloadStatus(), MediaDownloadItem::DS_Failed);
    QCOMPARE(answers, (QList<AppConstants::CommandResult>{AppConstants::CommandResult_Error, AppConstants::CommandResult_Error}));
    QVERIFY(running->downloadedFilePath().isEmpty());
    QCOMPARE(filesIn(m_target), QStringList());
    MediaDownloadManager::instance()->cleanup();
    QCOMPARE(MediaDownloadManager::instance()->count(), 0);
}

void TestMediaManagerQueue::removedPendingEntryAnswersItsCaller()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    const FakeHttpServer::Route slow = tricklingRoute(1000, 30);
    serveFiles(server, {{"RUN.MP4", QByteArray(100000, 'r'), -1}, {"WAIT.MP4", "w", -1}, {"LATER.JPG", "later", -1}},
               slow);
    server.setFile("/videos/100TEST/LATER.JPG", "later");
    TestMediaCamera camera("cam", server.port());
    QVERIFY(refresh(camera, false));
    auto item = [&](const QString& name) {
        for (MediaItem* m : camera.mediaItems()->items())
            if (m->getReadablename(false) == name)
                return m;
        return static_cast<MediaItem*>(nullptr);
    };
    Answer a;
    MediaDownloadItem* running = camera.downloadMediaItem(item("RUN.MP4"), {}, false, QString());
    MediaDownloadItem* waiting = camera.downloadMediaItem(item("WAIT.MP4"), recorder(a), false, QString());
    QCOMPARE(waiting->downloadStatus(), MediaDownloadItem::DS_Pending);
    MediaDownloadManager::instance()->remove(waiting);
    // A script waiting for this download learns that it will not come.
    QTRY_COMPARE(a.count, 1);
    QCOMPARE(a.result, AppConstants::CommandResult_Error);
    QCOMPARE(a.message, QString("Download canceled."));
    emit running->cancelDownload();
    QTRY_COMPARE(running->downloadStatus(), MediaDownloadItem::DS_Canceled);
    // Downloads run one at a time: the removed entry, started by mistake, would have reached
    // the server before one queued now has finished.
    MediaDownloadItem* later = camera.downloadMediaItem(item("LATER.JPG"), {}, false, QString());
    QTRY_COMPARE(later->downloadStatus(), MediaDownloadItem::DS_Finished);
    QCOMPARE(a.count, 1);
    QCOMPARE(server.hits("/videos/100TEST/WAIT.MP4"), 0);
}

namespace {
// Media log lines captured while a test runs (category "kadrix.media", debug included).
QStringList g_mediaLog;
void captureMediaLog(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    if (context.category && QByteArray(context.category) == "kadrix.media")
        g_mediaLog << message;
}
} // namespace

void TestMediaManagerQueue::logLinesNameTheCamera()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    serveGoneFile(server);
    TestMediaCamera camera("Garage cam", server.port());
    QVERIFY(refresh(camera, false));

    g_mediaLog.clear();
    Answer a;
    QVERIFY(downloadCapturingLog(camera, camera.mediaItems()->itemAt(0), a, QStringLiteral("kadrix.media.debug=true"),
                                 captureMediaLog));
    QCOMPARE(a.result, AppConstants::CommandResult_Error);
    // The start and the failure of the download, each with the camera's name.
    QVERIFY2(g_mediaLog.size() >= 2, qPrintable(g_mediaLog.join('\n')));
    for (const QString& line : qAsConst(g_mediaLog))
        QVERIFY2(line.startsWith(QStringLiteral("Camera Garage cam: ")), qPrintable(line));
}

namespace {
// Every log line of every category, debug included.
QStringList g_allLog;
void captureAllLog(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_allLog << message;
}
} // namespace

void TestMediaManagerQueue::failedDownloadLogsNoSecret()
{
    // A camera reached with a login in its address: the password may reach no log line, no
    // answer to the caller and no download entry (Qt's own error text repeats the address).
    FakeHttpServer server;
    QVERIFY(server.start());
    serveGoneFile(server);
    TestMediaCamera camera("Garage cam", server.port());
    camera.update_ip("kadrix:s3cret@127.0.0.1");
    QVERIFY(refresh(camera, false));
    MediaItem* media = camera.mediaItems()->itemAt(0);
    QVERIFY(media->getUrl().contains("kadrix:s3cret@"));

    g_allLog.clear();
    Answer a;
    QVERIFY(downloadCapturingLog(camera, media, a, QStringLiteral("kadrix.*.debug=true"), captureAllLog));
    QCOMPARE(a.result, AppConstants::CommandResult_Error);
    QCOMPARE(server.hits("/videos/100TEST/GONE.JPG"), 1);

    QVERIFY2(g_allLog.join('\n').contains("127.0.0.1"), qPrintable(g_allLog.join('\n'))); // the address is logged
    QStringList texts = g_allLog;
    texts << a.message;
    for (MediaDownloadItem* entry : MediaDownloadManager::instance()->items())
        texts << entry->errorText();
    QVERIFY2(texts.join('\n').contains("Not Found"), qPrintable(texts.join('\n')));
    for (const QString& text : qAsConst(texts)) {
        QVERIFY2(!text.contains("s3cret"), qPrintable(text));
    }
}

KX_TEST_MAIN(TestMediaManagerQueue)
#include "test_mediamanager.moc"
