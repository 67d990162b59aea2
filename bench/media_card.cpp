// Every step a user takes on a big card, timed from inside the program: a script lists the
// card without thumbnails, the user opens the media browser, jumps to the end, scrolls a long
// way back, refreshes (which fetches every thumbnail again), and closes the browser. The
// camera's server (a child process) answers each thumbnail after 100 ms, as over Wifi, and
// every disk sync of the database is made to take 30 ms, as on a USB stick or a busy disk.
// A 1 ms timer runs beside it: the longest gap between its ticks in a step is the longest
// time the program did not answer in that step.
//
// Prints per count: the longest stall of each step (clearing the cache before the Refresh is
// a step of its own); the time until the rows in view show their thumbnails after the long
// scroll; and the thumbnails stored a second during the first seconds of the Refresh.
//
// Usage: media_card_bench [count ...]   (default: 20000 80000)
// (media_card_bench --serve <count> is the camera's server, run as a child.)

#include "benchutil.h"
#include "browserbench.h"
#include "medialisting.h"

#include "fakes/fakehttpserver.h"
#include "media/mediabrowserdialog.h"
#include "media/mediaitemmodel.h"
#include "storage/databasemanager.h"
#include "storage/sqlitesynchook.h"
#include "testmediacamera.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QListView>
#include <QWheelEvent>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

#include <sqlite3.h>

namespace {

constexpr int kThumbnailDelayMs = 100;
constexpr int kSyncDelayMs = 30;
constexpr int kScrollNotches = 100; // wheel notches of three rows each, 30 ms apart
constexpr double kRefreshWindowS = 15.0;
constexpr int kFillLimitMs = 60000;

bool shownRowsHaveThumbnails(MediaBrowserDialog* dialog)
{
    const QListView* view = dialog->listView();
    const QModelIndex first = view->indexAt(QPoint(4, 4));
    if (!first.isValid())
        return false;
    int shown = 0;
    for (int row = first.row(); row < dialog->sortedModel()->rowCount() && shown < 1000; ++row) {
        if (!view->visualRect(dialog->sortedModel()->index(row, 0)).intersects(view->viewport()->rect()))
            break;
        ++shown;
        MediaItem* item = dialog->sortedModel()->get(row);
        if (item->icon().isNull() && !item->thumbnailFailed())
            return false;
    }
    return shown > 0;
}

// Thumbnails in the cache: written and waiting.
int storedThumbnails(const QString& path)
{
    sqlite3* db = nullptr;
    int count = 0;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM thumbnails", -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count + DatabaseManager::instance()->waitingThumbnailCount();
}

void report(const char* step, double stallMs, const QString& extra = QString())
{
    std::printf("  %-30s longest stall %8.1f ms%s\n", step, stallMs, qPrintable(extra));
    std::fflush(stdout);
}

void runCard(int count, quint16 port, const QString& dbPath)
{
    DatabaseManager::instance()->deleteThumbnails(0);
    std::printf("%d items (thumbnails in %d ms, disk syncs %d ms):\n", count, kThumbnailDelayMs, kSyncDelayMs);
    TestMediaCamera camera("bench", port);
    bench::StallMeter meter;
    meter.start();

    bool listed = false;
    camera.refreshMediaItems([&listed](AppConstants::CommandResult, const QString&, const QByteArray&) { listed = true; },
                             false);
    if (!bench::waitFor([&] { return listed; }, 600000) || camera.mediaItems()->count() != count) {
        std::printf("listing failed: %d of %d items\n", camera.mediaItems()->count(), count);
        std::exit(1);
    }
    bench::runEventsFor(0.5);
    report("a script's listing", meter.takeMs());

    auto* dialog = new MediaBrowserDialog(&camera, nullptr);
    dialog->resize(800, 600);
    dialog->show();
    QElapsedTimer clock;
    clock.start();
    bool filled = bench::waitFor([dialog] { return shownRowsHaveThumbnails(dialog); }, kFillLimitMs);
    report("opening the browser", meter.takeMs(),
           QString(", rows in view filled after %1 ms").arg(filled ? QString::number(clock.elapsed()) : "-"));

    QListView* view = dialog->listView();
    view->scrollToBottom();
    clock.restart();
    filled = bench::waitFor([dialog] { return shownRowsHaveThumbnails(dialog); }, kFillLimitMs);
    report("a jump to the end", meter.takeMs(),
           QString(", rows in view filled after %1 ms").arg(filled ? QString::number(clock.elapsed()) : "-"));

    // A long scroll back: wheel notches of three rows, each a moment after the last.
    const int fromRow = view->indexAt(QPoint(4, 4)).row();
    const QPointF at(view->viewport()->rect().center());
    for (int n = 0; n < kScrollNotches; ++n) {
        QWheelEvent wheel(at, view->viewport()->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &wheel);
        bench::runEventsFor(0.03);
    }
    clock.restart();
    filled = bench::waitFor([dialog] { return shownRowsHaveThumbnails(dialog); }, kFillLimitMs);
    report("a long scroll", meter.takeMs(),
           QString(" (row %1 to %2), rows in view filled %3 ms after the last notch")
               .arg(fromRow)
               .arg(view->indexAt(QPoint(4, 4)).row())
               .arg(filled ? QString::number(clock.elapsed()) : QString(">%1").arg(kFillLimitMs)));

    // Refresh on an empty cache: every thumbnail is fetched and stored again. The cache is
    // cleared as "Clear cache" does, a step of its own.
    DatabaseManager::instance()->deleteThumbnails(0);
    report("clearing the cache", meter.takeMs());
    QAction* refresh = nullptr;
    for (QAction* action : dialog->findChildren<QAction*>()) {
        if (action->text() == QLatin1String("Refresh"))
            refresh = action;
    }
    if (!refresh) {
        std::printf("no Refresh action\n");
        std::exit(1);
    }
    const int before = storedThumbnails(dbPath);
    refresh->trigger();
    clock.restart();
    bench::runEventsFor(kRefreshWindowS);
    const double seconds = clock.elapsed() / 1000.0;
    const int stored = storedThumbnails(dbPath) - before;
    report("Refresh", meter.takeMs(),
           QString(", %1 thumbnails stored a second in its first %2 s").arg(stored / seconds, 0, 'f', 1).arg(seconds, 0, 'f', 0));

    dialog->close();
    delete dialog;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    bench::runEventsFor(0.5);
    report("closing the browser", meter.takeMs());
    camera.manager()->reset();
    camera.mediaItems()->clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir(QDir::tempPath() + "/kx-media-card-XXXXXX");
    bench::useHome(dir.path());
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("--serve"))
        return bench::serveThumbnails(app, kThumbnailDelayMs, bench::cardListing(args.at(2).toInt()));

    // A slow disk: every sync of the cache's files takes this long, on whichever thread syncs.
    setSQLiteSyncHook([] { QThread::msleep(kSyncDelayMs); });
    if (!DatabaseManager::createInstance(dir.path(), "main.db")) {
        std::printf("no database: %s\n", qPrintable(DatabaseManager::lastError()));
        return 1;
    }
    const QString dbPath = dir.path() + "/main.db";

    std::vector<int> counts;
    for (int i = 1; i < args.size(); ++i)
        counts.push_back(qMax(1, args.at(i).toInt()));
    if (counts.empty())
        counts = {20000, 80000};

    for (int count : counts) {
        QProcess server;
        const quint16 port = bench::startServerChild(&server, {"--serve", QString::number(count)});
        if (port == 0) {
            std::printf("the server did not start\n");
            return 1;
        }
        runCard(count, port, dbPath);
        bench::stopServerChild(&server);
    }
    DatabaseManager::destroyInstance();
    setSQLiteSyncHook({});
    return 0;
}
