#include "kxtest.h"

#include "common/globalsettings.h"
#include "fakes/fakehttpserver.h"
#include "fields/requestdialogs.h"
#include "fields/requestobjects.h"
#include "media/downloadmanagerdialog.h"
#include "media/filefilterdialog.h"
#include "media/mediabrowserdialog.h"
#include "media/mediadownloadmanager.h"
#include "storage/databasemanager.h"
#include "support/eventloopwait.h"
#include "testmediacamera.h"

#include <QAction>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTableView>
#include <QTimer>

#include <memory>

namespace {

QByteArray thumbnail(const QColor& color, const QString& label)
{
    QImage image(160, 90, QImage::Format_RGB32);
    image.fill(color);
    QPainter p(&image);
    p.setPen(Qt::white);
    p.drawText(image.rect(), Qt::AlignCenter, label);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Files on the test camera, oldest first: name and size.
const QList<QPair<QString, int>> kFiles = {
    {"GOPR0001.JPG", 4000}, {"GOPR0002.MP4", 9000}, {"GOPR0003.JPG", 3000}, {"GOPR0004.MP4", 7000}, {"NOTES.TXT", 10}};

void serveCamera(FakeHttpServer& server)
{
    QJsonArray list;
    for (int i = 0; i < kFiles.size(); ++i) {
        const QString& name = kFiles.at(i).first;
        list.append(QJsonObject{{"n", name}, {"d", "100TEST"}, {"s", kFiles.at(i).second}, {"t", 1500000000.0 + i * 60}});
        server.setFile("/videos/100TEST/" + name, QByteArray(kFiles.at(i).second, char('a' + i)));
        server.setFile("/thumb/100TEST/" + name,
                       thumbnail(name.endsWith("MP4") ? QColor(40, 90, 160) : QColor(60, 140, 60), name));
        server.setFile("/delete/100TEST/" + name, "ok");
    }
    server.setFile("/list", QJsonDocument(list).toJson());
}

// A card of count pictures under 100CARD, newest last, all with the same thumbnail.
void serveCard(FakeHttpServer& server, int count)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i) {
        list.append(QJsonObject{{"n", QString("CARD%1.JPG").arg(i, 5, 10, QLatin1Char('0'))}, {"d", "100CARD"},
                                {"s", 1000 + i}, {"t", 1500000000.0 + i * 60}});
    }
    server.setFile("/list", QJsonDocument(list).toJson());
    FakeHttpServer::Reply picture;
    picture.body = thumbnail(QColor(60, 140, 60), "card");
    server.setDefaultHandler([picture](const FakeHttpServer::Request& request) {
        return request.path.startsWith("/thumb/100CARD/") ? picture : FakeHttpServer::status(404);
    });
}

// Lists the camera's card as a script does: without thumbnails.
bool listWithoutThumbnails(TestMediaCamera& camera, int count)
{
    int answers = 0;
    camera.refreshMediaItems([&answers](AppConstants::CommandResult, const QString&, const QByteArray&) { ++answers; },
                             false);
    return QTest::qWaitFor([&] { return answers > 0 && camera.mediaItems()->count() == count; }, 60000);
}

int thumbnailHits(const FakeHttpServer& server, const QList<MediaItem*>& items)
{
    int hits = 0;
    for (MediaItem* item : items)
        hits += server.hits("/thumb/100CARD/" + item->getReadablename(false));
    return hits;
}

int thumbnailHits(const FakeHttpServer& server, TestMediaCamera& camera)
{
    return thumbnailHits(server, camera.mediaItems()->items());
}

// The items of the rows the browser's list shows, wholly or in part.
QList<MediaItem*> shownItems(MediaBrowserDialog& d)
{
    QList<MediaItem*> items;
    const QListView* view = d.listView();
    for (int row = 0; row < d.sortedModel()->rowCount(); ++row) {
        if (view->visualRect(d.sortedModel()->index(row, 0)).intersects(view->viewport()->rect()))
            items << d.sortedModel()->get(row);
    }
    return items;
}

bool allHaveThumbnails(const QList<MediaItem*>& items)
{
    for (MediaItem* item : items) {
        if (item->icon().isNull())
            return false;
    }
    return !items.isEmpty();
}

int firstShownRow(MediaBrowserDialog& d)
{
    const QListView* view = d.listView();
    for (int row = 0; row < d.sortedModel()->rowCount(); ++row) {
        if (view->visualRect(d.sortedModel()->index(row, 0)).intersects(view->viewport()->rect()))
            return row;
    }
    return -1;
}

// Each item has its thumbnail or waits for it.
bool allAsked(const QList<MediaItem*>& items, const AbstractThumbnailDownloader* fetcher)
{
    for (MediaItem* item : items) {
        if (item->icon().isNull() && !(fetcher && fetcher->isQueued(item->getKey())))
            return false;
    }
    return true;
}

bool isThumbnailRequest(const FakeHttpServer::Request& request)
{
    return request.path.startsWith("/thumb/");
}

// A card a script listed (without thumbnails), whose first thumbnail fetch the server holds:
// the asks made after it wait in the queue.
struct HeldCard
{
    FakeHttpServer server;
    std::unique_ptr<TestMediaCamera> camera;

    bool setUp(int count)
    {
        if (!server.start())
            return false;
        serveCard(server, count);
        DatabaseManager::instance()->deleteThumbnails(0);
        camera = std::make_unique<TestMediaCamera>("Test camera", server.port());
        camera->manager()->thumbnailTimeoutMs = 3600000; // the held fetch waits for the test
        if (!listWithoutThumbnails(*camera, count))
            return false;
        server.holdNext(isThumbnailRequest);
        return true;
    }
    // Shows the first browser; the fetcher once the browser asked for the rows it shows.
    AbstractThumbnailDownloader* open(MediaBrowserDialog& dialog)
    {
        dialog.show();
        if (!QTest::qWaitForWindowExposed(&dialog) || !QTest::qWaitFor([this] { return server.heldCount() == 1; }, 10000))
            return nullptr;
        auto* fetcher = camera->manager()->findChild<AbstractThumbnailDownloader*>();
        const bool asked = fetcher && QTest::qWaitFor([&] { return allAsked(shownItems(dialog), fetcher); }, 10000);
        return asked ? fetcher : nullptr;
    }
};

// A wheel turned one notch down over the list.
void wheelNotch(QListView* view)
{
    const QPointF at = view->viewport()->rect().center();
    QWheelEvent wheel(at, view->viewport()->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &wheel);
}

// Where the scroll bar's part is drawn now.
QRect scrollBarPart(QScrollBar* bar, QStyle::SubControl part)
{
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.subControls = QStyle::SC_All;
    option.orientation = bar->orientation();
    if (bar->orientation() == Qt::Horizontal)
        option.state |= QStyle::State_Horizontal;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, bar);
}

QAction* findAction(QWidget* w, const QString& text)
{
    for (QAction* a : w->findChildren<QAction*>())
        if (a->text() == text)
            return a;
    return nullptr;
}

QStringList selectedNames(MediaBrowserDialog& d)
{
    QStringList names;
    for (const QModelIndex& i : d.listView()->selectionModel()->selectedIndexes())
        names << d.sortedModel()->get(i.row())->getReadablename(false);
    names.sort();
    return names;
}

QStringList shownNames(MediaBrowserDialog& d)
{
    QStringList names;
    for (int r = 0; r < d.sortedModel()->rowCount(); ++r)
        names << d.sortedModel()->get(r)->getReadablename(false);
    return names;
}

QStringList menuTexts(QMenu* menu)
{
    QStringList texts;
    if (menu)
        for (QAction* a : menu->actions())
            texts << a->text();
    delete menu;
    return texts;
}

// Answers every question with Ok, runs progress requests, records messages.
struct Requests : QObject {
    QStringList messages;
    QList<QPointer<ProgressObject>> progress;
    void attach(MediaBrowserDialog* d)
    {
        connect(d, &MediaBrowserDialog::showMessageDialog, this, [this](const QString& t, const QString& m) { messages << t + ": " + m; });
        connect(d, &MediaBrowserDialog::showQuestionDialog, this,
                [](QuestionObject* q) { QTimer::singleShot(0, q, [q] { emit q->finished(QuestionObject::R_Ok); }); });
        connect(d, &MediaBrowserDialog::showProgressDialog, this, [this](ProgressObject* p) { progress << p; });
    }
};

// Records URLs the program asks the desktop to open.
struct UrlCatcher : QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
    UrlCatcher()
    {
        QDesktopServices::setUrlHandler("http", this, "open");
        QDesktopServices::setUrlHandler("file", this, "open");
    }
    ~UrlCatcher() override
    {
        QDesktopServices::unsetUrlHandler("http");
        QDesktopServices::unsetUrlHandler("file");
    }
public slots:
    void open(const QUrl& url) { opened << url; }
};

} // namespace

class TestMediaDialogs : public QObject
{
    Q_OBJECT
private:
    QString m_target;

private slots:
    void initTestCase()
    {
        QVERIFY(DatabaseManager::createInstance(kxtest::homePath(), "main.db"));
        m_target = kxtest::homePath() + "/downloads";
        QVERIFY(QDir().mkpath(m_target));
        MediaDownloadManager::instance()->set_targetPath(m_target);
    }
    void mediaBrowser();
    void mediaBrowserDeleteChain_data();
    void mediaBrowserDeleteChain();
    void deleteQuestionKeepsFilesOnEnter();
    void downloadManager();
    void mediaBrowserGoesWhileWaiting();
    void failedReloadSaysWhy_data();
    void failedReloadSaysWhy();
    void scriptListedItemsGetThumbnails();
    void openingTheBrowserCostsTheSameForAnyCard_data();
    void openingTheBrowserCostsTheSameForAnyCard();
    void scrollingAsksForTheRowsInView_data();
    void scrollingAsksForTheRowsInView();
    void browsersShareTheirThumbnailAsks_data();
    void browsersShareTheirThumbnailAsks();
};

void TestMediaDialogs::mediaBrowser()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    serveCamera(server);
    TestMediaCamera camera("Test camera", server.port());
    UrlCatcher urls;
    MediaBrowserDialog dialog(&camera, nullptr);
    Requests requests;
    requests.attach(&dialog);
    QCOMPARE(dialog.windowTitle(), QString("Media browser: Test camera"));

    // An empty list is reloaded once, shortly after opening, behind a progress request.
    QTRY_COMPARE(requests.progress.size(), 1);
    QTRY_COMPARE(camera.mediaItems()->count(), kFiles.size());
    QTRY_VERIFY(requests.progress.first().isNull()); // finished and released
    QCOMPARE(shownNames(dialog),
             (QStringList{"NOTES.TXT", "GOPR0004.MP4", "GOPR0003.JPG", "GOPR0002.MP4", "GOPR0001.JPG"}));
    {
        MediaBrowserDialog second(&camera, nullptr);
        Requests other;
        other.attach(&second);
        // A reload the dialog had planned would have started before this marker fires.
        QVERIFY(waitForMarker(MediaBrowserDialog::kInitialRefreshDelayMs));
        QCOMPARE(other.progress.size(), 0); // a listed camera is not reloaded
    }

    findAction(&dialog, "Select videos")->trigger();
    QCOMPARE(selectedNames(dialog), (QStringList{"GOPR0002.MP4", "GOPR0004.MP4"}));
    findAction(&dialog, "Select images")->trigger();
    QCOMPARE(selectedNames(dialog), (QStringList{"GOPR0001.JPG", "GOPR0003.JPG"}));

    // Select extension: typed into the filter dialog, stored in the settings.
    QTimer::singleShot(200, this, [] {
        auto* filter = qobject_cast<FileFilterDialog*>(QApplication::activeModalWidget());
        QVERIFY(filter);
        filter->setText(" txt, .MP4 ");
        filter->accept();
    });
    findAction(&dialog, "Select extension")->trigger();
    QCOMPARE(selectedNames(dialog), (QStringList{"GOPR0002.MP4", "GOPR0004.MP4", "NOTES.TXT"}));
    QCOMPARE(GlobalSettings::instance()->mediaFilterExtensions(), QString("mp4,txt"));

    findAction(&dialog, "Name ascending")->trigger();
    QCOMPARE(shownNames(dialog).first(), QString("GOPR0001.JPG"));
    findAction(&dialog, "File size descending")->trigger();
    QCOMPARE(shownNames(dialog).first(), QString("GOPR0002.MP4"));
    findAction(&dialog, "Date descending")->trigger();

    // Nothing selected: the message comes anyway, nothing is queued.
    findAction(&dialog, "Deselect all")->trigger();
    findAction(&dialog, "Download")->trigger();
    QCOMPARE(requests.messages.last(), QString("Info: The media items have been added to the download manager."));
    QCOMPARE(MediaDownloadManager::instance()->count(), 0);
    // Select videos, download: both land in the target folder under their names.
    findAction(&dialog, "Select videos")->trigger();
    findAction(&dialog, "Download")->trigger();
    QCOMPARE(MediaDownloadManager::instance()->count(), 2);
    QTRY_COMPARE(QDir(m_target).entryList(QDir::Files), (QStringList{"GOPR0002.MP4", "GOPR0004.MP4"}));
    QCOMPARE(QFileInfo(m_target + "/GOPR0002.MP4").size(), 9000);

    // Context menu and double click follow the item's URL support.
    MediaItem* first = dialog.sortedModel()->get(0);
    QCOMPARE(menuTexts(dialog.createContextMenu(first)), (QStringList{"File info", "Copy url", "Download", "Delete"}));
    dialog.listView()->selectionModel()->setCurrentIndex(dialog.sortedModel()->index(0, 0), QItemSelectionModel::NoUpdate);
    emit dialog.listView()->doubleClicked(dialog.sortedModel()->index(0, 0));
    QCOMPARE(urls.opened.size(), 1);
    QCOMPARE(urls.opened.first().toString(), first->getUrl());
    first->update_supportsUrlCopy(false);
    QCOMPARE(menuTexts(dialog.createContextMenu(first)), (QStringList{"File info", "Download", "Delete"}));
    emit dialog.listView()->doubleClicked(dialog.sortedModel()->index(0, 0));
    QCOMPARE(urls.opened.size(), 1);

    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTRY_VERIFY(!camera.mediaItems()->itemAt(1)->icon().isNull());
    findAction(&dialog, "Select images")->trigger();
    QCoreApplication::processEvents(); // the selection's layout and paint requests
    QVERIFY(dialog.grab().save(kxtest::outputPath("media-browser.png")));
    MediaDownloadManager::instance()->clear();
}

void TestMediaDialogs::failedReloadSaysWhy_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    const QString sentence = QStringLiteral("Error: Error while loading media list from camera.");
    QTest::newRow("refused") << 500 << QByteArray("busy") << sentence + " The camera refused the request (HTTP status 500).";
    QTest::newRow("no listing") << 200 << QByteArray("{}") << sentence + " Bad listing";
}

// The box of a failed reload gives the reason the camera's answer names, after its sentence.
void TestMediaDialogs::failedReloadSaysWhy()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    FakeHttpServer server;
    QVERIFY(server.start());
    serveCamera(server);
    server.setRoute("/list", FakeHttpServer::status(status, body));
    TestMediaCamera camera("Test camera", server.port());
    MediaBrowserDialog dialog(&camera, nullptr);
    Requests requests;
    requests.attach(&dialog);
    findAction(&dialog, "Refresh")->trigger();
    QTRY_COMPARE(requests.messages.size(), 1);
    QCOMPARE(requests.messages.first(), message);
}

void TestMediaDialogs::mediaBrowserDeleteChain_data()
{
    QTest::addColumn<bool>("secondFails");
    QTest::addColumn<bool>("cancelDuringFirst");
    QTest::newRow("second of three fails") << true << false;
    QTest::newRow("canceled during the first") << false << true;
}

void TestMediaDialogs::mediaBrowserDeleteChain()
{
    QFETCH(bool, secondFails);
    QFETCH(bool, cancelDuringFirst);
    FakeHttpServer server;
    QVERIFY(server.start());
    serveCamera(server);
    FakeHttpServer::Route failing;
    failing.status = 500;
    if (secondFails)
        server.setRoute("/delete/100TEST/GOPR0003.JPG", failing);
    FakeHttpServer::Route slow;
    slow.body = "ok";
    slow.firstByteDelayMs = 300;
    if (cancelDuringFirst)
        server.setRoute("/delete/100TEST/GOPR0004.MP4", slow);
    TestMediaCamera camera("Test camera", server.port());
    {
        bool done = false;
        camera.refreshMediaItems([&](AppConstants::CommandResult, const QString&, const QByteArray&) { done = true; }, false);
        QTRY_VERIFY(done);
    }
    MediaBrowserDialog dialog(&camera, nullptr);
    Requests requests;
    requests.attach(&dialog);
    // Rows 1-3 newest first: GOPR0004.MP4, GOPR0003.JPG, GOPR0002.MP4.
    QItemSelectionModel* selection = dialog.listView()->selectionModel();
    for (int row = 1; row <= 3; ++row)
        selection->select(dialog.sortedModel()->index(row, 0), QItemSelectionModel::Select);
    findAction(&dialog, "Delete")->trigger();
    QTRY_COMPARE(requests.progress.size(), 1);
    if (cancelDuringFirst) {
        emit requests.progress.first()->cancel();
        QVERIFY(requests.progress.first()->isCanceled());
    }
    QTRY_VERIFY(requests.progress.first().isNull());
    // Every delete asked has been answered and what its answer queued has run: a chain going
    // on past its end would have asked the next one by now.
    QTRY_COMPARE(camera.deleteAnswers, camera.deleteRequests);
    QCoreApplication::processEvents();
    QCOMPARE(camera.deleteAnswers, camera.deleteRequests);
    QCOMPARE(server.hits("/delete/100TEST/GOPR0004.MP4"), 1);
    if (secondFails) {
        QCOMPARE(server.hits("/delete/100TEST/GOPR0003.JPG"), 1);
        QCOMPARE(requests.messages, QStringList{"Error: Error while deleting media item."});
    } else {
        QCOMPARE(server.hits("/delete/100TEST/GOPR0003.JPG"), 0);
        QVERIFY(requests.messages.isEmpty());
    }
    QCOMPARE(server.hits("/delete/100TEST/GOPR0002.MP4"), 0);
    QCOMPARE(camera.mediaItems()->count(), kFiles.size() - 1);
}

// Deleting cannot be undone: Enter in the question (rendered as the main window renders it)
// keeps the files.
void TestMediaDialogs::deleteQuestionKeepsFilesOnEnter()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    serveCamera(server);
    TestMediaCamera camera("Test camera", server.port());
    {
        bool done = false;
        camera.refreshMediaItems([&](AppConstants::CommandResult, const QString&, const QByteArray&) { done = true; }, false);
        QTRY_VERIFY(done);
    }
    MediaBrowserDialog dialog(&camera, nullptr);
    connect(&dialog, &MediaBrowserDialog::showQuestionDialog, &dialog, &execQuestionDialog);
    QList<QPointer<ProgressObject>> progress;
    connect(&dialog, &MediaBrowserDialog::showProgressDialog, &dialog, [&](ProgressObject* p) { progress << p; });
    dialog.listView()->selectionModel()->select(dialog.sortedModel()->index(1, 0), QItemSelectionModel::Select);

    QString asked;
    QTimer poll;
    poll.setInterval(10);
    QElapsedTimer waited;
    waited.start();
    connect(&poll, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->isVisible()) {
            poll.stop();
            asked = box->text();
            QWidget* focused = QApplication::focusWidget();
            QTest::keyClick(focused && box->isAncestorOf(focused) ? focused : box, Qt::Key_Return);
        } else if (waited.elapsed() > 10000) {
            poll.stop();
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        }
    });
    poll.start();
    findAction(&dialog, "Delete")->trigger();
    QCOMPARE(asked, QString("Do you really want to delete the selected files from the camera?"));
    QCoreApplication::processEvents();
    QVERIFY(progress.isEmpty());
    QCOMPARE(camera.deleteRequests, 0);
    QCOMPARE(camera.mediaItems()->count(), kFiles.size());
}

void TestMediaDialogs::downloadManager()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    serveCamera(server);
    FakeHttpServer::Route slow;
    slow.body = QByteArray(100000, 's');
    slow.chunkBytes = 1000;
    slow.chunkIntervalMs = 50;
    server.setRoute("/videos/100TEST/GOPR0004.MP4", slow);
    FakeHttpServer::Route missing;
    missing.status = 404;
    server.setRoute("/videos/100TEST/GOPR0003.JPG", missing);
    TestMediaCamera camera("Test camera", server.port());
    bool listed = false;
    camera.refreshMediaItems([&](AppConstants::CommandResult, const QString&, const QByteArray&) { listed = true; }, false);
    QTRY_VERIFY(listed);
    auto media = [&](const QString& name) {
        for (MediaItem* m : camera.mediaItems()->items())
            if (m->getReadablename(false) == name)
                return m;
        return static_cast<MediaItem*>(nullptr);
    };
    MediaDownloadManager* queue = MediaDownloadManager::instance();
    MediaDownloadItem* finished = camera.downloadMediaItem(media("GOPR0001.JPG"), {}, false, QString());
    QTRY_COMPARE(finished->downloadStatus(), MediaDownloadItem::DS_Finished);
    // The same file again: its name is taken in the folder, so it is written under another.
    MediaDownloadItem* again = camera.downloadMediaItem(media("GOPR0001.JPG"), {}, false, QString());
    QTRY_COMPARE(again->downloadStatus(), MediaDownloadItem::DS_Finished);
    MediaDownloadItem* failed = camera.downloadMediaItem(media("GOPR0003.JPG"), {}, false, QString());
    QTRY_COMPARE(failed->downloadStatus(), MediaDownloadItem::DS_Failed);
    MediaDownloadItem* running = camera.downloadMediaItem(media("GOPR0004.MP4"), {}, false, QString());
    MediaDownloadItem* pending = camera.downloadMediaItem(media("GOPR0002.MP4"), {}, false, QString());
    QTRY_VERIFY(running->downloadProgress() >= 5);

    UrlCatcher urls;
    DownloadManagerDialog dialog;
    QCOMPARE(dialog.windowTitle(), QString("Download manager"));
    QCOMPARE(queue->headerData(2, Qt::Horizontal).toString(), QString("Progress"));
    // Each row names the file as it is on the disk (GOPR0001_0.JPG for the second).
    const QString written = QFileInfo(finished->downloadedFilePath()).fileName();
    const QString writtenAgain = QFileInfo(again->downloadedFilePath()).fileName();
    QVERIFY(written.startsWith("GOPR0001"));
    QVERIFY(writtenAgain.startsWith("GOPR0001_"));
    QVERIFY(written != writtenAgain);
    const QStringList files{written, writtenAgain, "GOPR0003.JPG", "GOPR0004.MP4", "GOPR0002.MP4"};
    const QStringList states{"Finished", "Finished", "Failed", "Downloading", "Pending"};
    for (int row = 0; row < 5; ++row) {
        QCOMPARE(queue->data(queue->index(row, 0)).toString(), files.at(row));
        QCOMPARE(queue->data(queue->index(row, 1)).toString(), states.at(row));
    }
    QCOMPARE(queue->data(queue->index(2, 1), Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::red));
    QCOMPARE(queue->data(queue->index(4, 1), Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::darkYellow));
    QCOMPARE(DownloadManagerProgressBarItemDelegate::progressForRow(4), 0);
    QCOMPARE(DownloadManagerProgressBarItemDelegate::progressForRow(99), 0);

    QCOMPARE(menuTexts(dialog.createContextMenu(0)), (QStringList{"Copy url", "Remove"}));
    QCOMPARE(menuTexts(dialog.createContextMenu(3)), (QStringList{"Copy url", "Cancel"}));
    QCOMPARE(menuTexts(dialog.createContextMenu(4)), (QStringList{"Copy url", "Remove", "Cancel"}));
    QCOMPARE(dialog.createContextMenu(5), nullptr);

    // Double click opens a downloaded file, and nothing for an entry that has not started.
    QTableView* table = dialog.tableView();
    table->selectionModel()->setCurrentIndex(queue->index(4, 0), QItemSelectionModel::NoUpdate);
    emit table->doubleClicked(queue->index(4, 0));
    QCOMPARE(urls.opened.size(), 0);
    // A running entry has no complete file to open yet.
    QVERIFY(running->downloadedFilePath().isEmpty());
    table->selectionModel()->setCurrentIndex(queue->index(3, 0), QItemSelectionModel::NoUpdate);
    emit table->doubleClicked(queue->index(3, 0));
    QCOMPARE(urls.opened.size(), 0);
    table->selectionModel()->setCurrentIndex(queue->index(0, 0), QItemSelectionModel::NoUpdate);
    emit table->doubleClicked(queue->index(0, 0));
    QCOMPARE(urls.opened, QList<QUrl>{QUrl::fromLocalFile(finished->downloadedFilePath())});

    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCoreApplication::processEvents(); // layout and paint requests of the shown table
    QVERIFY(dialog.grab().save(kxtest::outputPath("download-manager.png")));

    findAction(&dialog, "Cleanup")->trigger();
    QCOMPARE(queue->count(), 2);
    QCOMPARE(queue->itemAt(0), running);
    QCOMPARE(queue->itemAt(1), pending);
    findAction(&dialog, "Cancel all")->trigger();
    QCOMPARE(pending->downloadStatus(), MediaDownloadItem::DS_Canceled);
    QTRY_COMPARE(running->downloadStatus(), MediaDownloadItem::DS_Canceled);
    running->update_downloadProgress(-3);
    QCOMPARE(DownloadManagerProgressBarItemDelegate::progressForRow(0), 0);
    queue->clear();
}

void TestMediaDialogs::mediaBrowserGoesWhileWaiting()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    serveCamera(server);
    FakeHttpServer::Route silent;
    silent.silent = true;
    server.setRoute("/list", silent);

    // The camera goes while its reload is under way: the progress request is released (which
    // closes its window), although the camera will never answer.
    auto* camera = new TestMediaCamera("Test camera", server.port());
    auto* browser = new MediaBrowserDialog(camera, nullptr);
    Requests requests;
    requests.attach(browser);
    findAction(browser, "Refresh")->trigger();
    QCOMPARE(requests.progress.size(), 1);
    QVERIFY(!requests.progress.first().isNull());
    delete camera;
    QTRY_VERIFY(requests.progress.first().isNull());
    delete browser;

    // The browser is deleted while its extension filter waits for the user.
    auto* other = new TestMediaCamera("Other camera", server.port());
    QPointer<MediaBrowserDialog> guarded = new MediaBrowserDialog(other, nullptr);
    bool filterWasOpen = false;
    QTimer::singleShot(100, this, [&] {
        filterWasOpen = qobject_cast<FileFilterDialog*>(QApplication::activeModalWidget()) != nullptr;
        delete guarded.data();
    });
    findAction(guarded, "Select extension")->trigger();
    QVERIFY(filterWasOpen);
    QVERIFY(guarded.isNull());
    QVERIFY(!QApplication::activeModalWidget());
    delete other;
}


// A script lists the card without thumbnails; the browser opened afterwards asks for the
// thumbnails of the rows it shows, and only for those: a card holds far more files than a
// window shows. Rows shown later (scrolled to, listed again) get theirs as well; what is still
// waiting when the browser closes is not fetched.
void TestMediaDialogs::scriptListedItemsGetThumbnails()
{
    const int count = 150;
    FakeHttpServer server;
    QVERIFY(server.start());
    serveCard(server, count);
    DatabaseManager::instance()->deleteThumbnails(0);
    TestMediaCamera camera("Test camera", server.port());
    QVERIFY(listWithoutThumbnails(camera, count));
    QCOMPARE(thumbnailHits(server, camera), 0);

    auto* dialog = new MediaBrowserDialog(&camera, nullptr);
    Requests requests;
    requests.attach(dialog);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QTRY_VERIFY_WITH_TIMEOUT(allHaveThumbnails(shownItems(*dialog)), 10000);
    const int shown = shownItems(*dialog).size();
    QVERIFY(shown > 0 && 3 * shown < count);
    // The rows shown were asked for once each; those far below them not at all (a layout that
    // settles may show a few rows more on the way).
    for (MediaItem* item : shownItems(*dialog))
        QCOMPARE(thumbnailHits(server, {item}), 1);
    QVERIFY(thumbnailHits(server, camera) <= 2 * shown);
    QList<MediaItem*> farBelow;
    for (int row = 2 * shown; row < count; ++row)
        farBelow << dialog->sortedModel()->get(row);
    QCOMPARE(thumbnailHits(server, farBelow), 0);
    QCOMPARE(requests.progress.size(), 0); // a listed camera is not reloaded for it

    // Scrolled to the end: the rows shown there get theirs.
    dialog->listView()->scrollToBottom();
    QTRY_VERIFY_WITH_TIMEOUT(allHaveThumbnails(shownItems(*dialog)), 10000);
    QVERIFY(!dialog->sortedModel()->get(count - 1)->icon().isNull());
    auto* fetcher = camera.manager()->findChild<AbstractThumbnailDownloader*>();
    QVERIFY(fetcher);
    QTRY_COMPARE_WITH_TIMEOUT(fetcher->pendingCount(), 0, 10000);

    // Closed while the rows of the middle wait for theirs: only the one being fetched comes.
    const int before = thumbnailHits(server, camera);
    server.holdNext([](const FakeHttpServer::Request& request) { return request.path.startsWith("/thumb/"); });
    dialog->listView()->scrollTo(dialog->sortedModel()->index(count / 2, 0), QAbstractItemView::PositionAtCenter);
    QTRY_COMPARE_WITH_TIMEOUT(server.heldCount(), 1, 10000);
    QVERIFY(fetcher->pendingCount() > 1);
    dialog->close();
    QCOMPARE(fetcher->pendingCount(), 1);
    server.releaseHeld();
    QTRY_COMPARE_WITH_TIMEOUT(fetcher->pendingCount(), 0, 10000);
    QCOMPARE(thumbnailHits(server, camera), before + 1);
    delete dialog;

    // Listed again while a browser is open: the new items of the rows shown get theirs, from
    // the cache.
    MediaBrowserDialog second(&camera, nullptr);
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    const int cachedHits = thumbnailHits(server, camera);
    QVERIFY(listWithoutThumbnails(camera, count));
    QTRY_VERIFY_WITH_TIMEOUT(allHaveThumbnails(shownItems(second)), 10000);
    QCOMPARE(thumbnailHits(server, camera), cachedHits);
}

// Opening the browser on a listed card costs the same for any card: the cache is read for
// the rows shown, in one query per paint, and only they are fetched.
void TestMediaDialogs::openingTheBrowserCostsTheSameForAnyCard_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("small card") << 100;
    QTest::newRow("large card") << 4000;
}

void TestMediaDialogs::openingTheBrowserCostsTheSameForAnyCard()
{
    QFETCH(int, count);
    FakeHttpServer server;
    QVERIFY(server.start());
    serveCard(server, count);
    DatabaseManager* db = DatabaseManager::instance();
    db->deleteThumbnails(0);
    TestMediaCamera camera("Test camera", server.port());
    QVERIFY(listWithoutThumbnails(camera, count));
    const int queries = db->thumbnailQueryCount();

    MediaBrowserDialog dialog(&camera, nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTRY_VERIFY_WITH_TIMEOUT(allHaveThumbnails(shownItems(dialog)), 10000);
    const int shown = shownItems(dialog).size();
    QVERIFY(shown > 0 && shown < count);
    // One query for the first paint, a few more at most while the layout settles.
    QVERIFY2(db->thumbnailQueryCount() - queries <= 4, qPrintable(QString::number(db->thumbnailQueryCount() - queries)));
    QVERIFY(thumbnailHits(server, camera) <= 2 * shown);
}

// Thumbnails are fetched one after another: a view scrolled far away (by the wheel, a key, the
// scroll bar) withdraws the asks of the rows it no longer shows, so that the rows shown now
// do not wait behind every row passed on the way.
void TestMediaDialogs::scrollingAsksForTheRowsInView_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("mouse wheel") << "wheel";
    QTest::newRow("End key") << "end";
    QTest::newRow("scroll bar dragged") << "drag";
}

void TestMediaDialogs::scrollingAsksForTheRowsInView()
{
    QFETCH(QString, how);
    const int count = 1200;
    HeldCard card;
    QVERIFY(card.setUp(count));
    FakeHttpServer& server = card.server;
    TestMediaCamera& camera = *card.camera;
    MediaBrowserDialog dialog(&camera, nullptr);
    AbstractThumbnailDownloader* fetcher = card.open(dialog);
    QVERIFY(fetcher);
    const int shown = shownItems(dialog).size();
    QVERIFY(shown > 0);

    // Moved step by step, as a user does: each view is painted and asked for on the way.
    QListView* view = dialog.listView();
    const auto farEnough = [&] { return firstShownRow(dialog) > count / 3; };
    if (how == "wheel") {
        for (int notch = 0; notch < 400 && !farEnough(); ++notch) {
            wheelNotch(view);
            QTRY_VERIFY_WITH_TIMEOUT(allAsked(shownItems(dialog), fetcher), 10000);
        }
    } else if (how == "end") {
        dialog.activateWindow();
        view->setFocus();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QTest::keyClick(view, Qt::Key_End);
        QTRY_VERIFY_WITH_TIMEOUT(farEnough() && allAsked(shownItems(dialog), fetcher), 10000);
    } else {
        QScrollBar* bar = view->verticalScrollBar();
        const QRect handle = scrollBarPart(bar, QStyle::SC_ScrollBarSlider);
        const QRect groove = scrollBarPart(bar, QStyle::SC_ScrollBarGroove);
        QVERIFY(handle.isValid() && groove.height() > handle.height());
        QPoint at = handle.center();
        QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, at);
        const int steps = 10;
        for (int step = 1; step <= steps; ++step) {
            at.setY(handle.center().y() + (groove.height() - handle.height()) * step / (2 * steps));
            QMouseEvent move(QEvent::MouseMove, at, bar->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(bar, &move);
            QTRY_VERIFY_WITH_TIMEOUT(allAsked(shownItems(dialog), fetcher), 10000);
        }
        QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, at);
    }
    QVERIFY2(farEnough(), qPrintable(QString::number(firstShownRow(dialog))));

    // Only the rows in view wait, besides the fetch in flight since the opening.
    const QList<MediaItem*> inViewList = shownItems(dialog);
    const QSet<MediaItem*> inView(inViewList.cbegin(), inViewList.cend());
    QList<MediaItem*> elsewhere;
    for (MediaItem* item : camera.mediaItems()->items()) {
        if (!inView.contains(item))
            elsewhere << item;
    }
    int waitingElsewhere = 0;
    for (MediaItem* item : qAsConst(elsewhere))
        waitingElsewhere += fetcher->isQueued(item->getKey()) ? 1 : 0;
    QCOMPARE(waitingElsewhere, 1);
    QVERIFY(fetcher->pendingCount() <= inView.size() + 1);
    server.releaseHeld();
    QTRY_VERIFY_WITH_TIMEOUT(allHaveThumbnails(inViewList), 10000);
    QCOMPARE(thumbnailHits(server, elsewhere), 1);
}

// A fetch is withdrawn only when no open browser and no listing wants it any more.
void TestMediaDialogs::browsersShareTheirThumbnailAsks_data()
{
    QTest::addColumn<QString>("step");
    // A second browser shows the rows the first asked for; the first closes.
    QTest::newRow("other browser closed") << "other closed";
    // The rows a closed browser asked for are shown again by a new one.
    QTest::newRow("reopened on dropped rows") << "reopened";
    // The browser's Refresh lists the card with thumbnails; it closes while they wait.
    QTest::newRow("own listing, browser closed") << "listing";
}

void TestMediaDialogs::browsersShareTheirThumbnailAsks()
{
    QFETCH(QString, step);
    // Larger than one turn of cache lookups: the browser asks before the listing gets there.
    const int count = 20 * AbstractMediaManager::kCacheLookupsPerTurn;
    HeldCard card;
    QVERIFY(card.setUp(count));
    FakeHttpServer& server = card.server;
    TestMediaCamera& camera = *card.camera;
    QList<const QObject*> askers;
    connect(camera.mediaItems(), &MediaItemModel::thumbnailsWanted, this,
            [&askers](const QList<MediaItem*>&, const QObject* viewer) { askers << viewer; });
    auto* first = new MediaBrowserDialog(&camera, nullptr);
    Requests requests;
    requests.attach(first);
    AbstractThumbnailDownloader* fetcher = card.open(*first);
    QVERIFY(fetcher);
    QVERIFY(fetcher->pendingCount() > 1);

    const auto openSecond = [&](MediaBrowserDialog& second) {
        second.show();
        return QTest::qWaitForWindowExposed(&second)
               && QTest::qWaitFor([&] { return askers.contains(&second); }, 10000);
    };
    if (step == "other closed") {
        MediaBrowserDialog second(&camera, nullptr);
        QVERIFY(openSecond(second));
        first->close();
        delete first;
        QVERIFY(allAsked(shownItems(second), fetcher));
        server.releaseHeld();
        QTRY_VERIFY_WITH_TIMEOUT(allHaveThumbnails(shownItems(second)), 10000);
    } else if (step == "reopened") {
        first->close();
        delete first;
        QCOMPARE(fetcher->pendingCount(), 1);
        MediaBrowserDialog second(&camera, nullptr);
        QVERIFY(openSecond(second));
        server.releaseHeld();
        QTRY_VERIFY_WITH_TIMEOUT(allHaveThumbnails(shownItems(second)), 10000);
    } else {
        // Every item is asked for: the listing's fetches stay when the browser closes, also
        // those the browser asked for first.
        server.holdNext(isThumbnailRequest);
        findAction(first, "Refresh")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!requests.progress.isEmpty() && !requests.progress.first(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(allAsked(camera.mediaItems()->items(), fetcher), 10000);
        first->close();
        delete first;
        QVERIFY(allAsked(camera.mediaItems()->items(), fetcher));
        QCOMPARE(fetcher->pendingCount(), count);
    }
}

KX_TEST_MAIN(TestMediaDialogs)
#include "test_mediadialogs.moc"
