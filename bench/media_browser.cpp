// Opens the media browser on a card that a script listed without thumbnails, as a user does
// after a script ran: 20,000 and 80,000 listed items, the thumbnails served by a local HTTP
// server (a child process). A 1 ms timer runs beside it; the longest gap between its ticks,
// from the browser's creation until the thumbnails of the rows shown are in and a second
// more, is the longest time the program did not answer. Prints per count the median of 3
// rounds of that stall and of the browser's construction (whose sorted view orders the whole
// card, as media_list_bench times), the thumbnails the browser left waiting, and last
// "ratio: <stall(80k) / stall(20k)>", which is 4 for a cost growing with the card and 1 for
// one that does not.
//
// Usage: media_browser_bench [count ...]   (default: 20000 80000)
// (media_browser_bench --serve is the thumbnail server, run as a child.)

#include "benchutil.h"
#include "browserbench.h"
#include "medialisting.h"

#include "fakes/fakehttpserver.h"
#include "media/mediabrowserdialog.h"
#include "media/mediaitemmodel.h"
#include "media/thumbnaildownloader.h"
#include "storage/databasemanager.h"
#include "testmediacamera.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QListView>
#include <QTemporaryDir>
#include <cstdio>
#include <map>

namespace {

constexpr int kRounds = 3;

bool shownRowsHaveThumbnails(MediaBrowserDialog* dialog)
{
    const QListView* view = dialog->listView();
    int shown = 0;
    for (int row = 0; row < dialog->sortedModel()->rowCount() && shown < 1000; ++row) {
        if (!view->visualRect(dialog->sortedModel()->index(row, 0)).intersects(view->viewport()->rect()))
            continue;
        ++shown;
        MediaItem* item = dialog->sortedModel()->get(row);
        if (item->icon().isNull() && !item->thumbnailFailed())
            return false;
    }
    return shown > 0;
}

struct Round
{
    double stallMs = 0;
    double buildMs = 0; // the browser's constructor: its sorted view orders the whole card
    int waiting = 0; // thumbnail fetches queued once the rows shown have theirs
};

Round openOnce(const QByteArray& body, int count, quint16 port)
{
    DatabaseManager::instance()->deleteThumbnails(0);
    TestMediaCamera camera("bench", port);
    camera.manager()->parseMediaList(body, {}, false);
    if (camera.mediaItems()->count() != count) {
        std::printf("listing failed: %d of %d items\n", camera.mediaItems()->count(), count);
        std::exit(1);
    }
    bench::runEventsFor(0.2);

    Round round;
    bench::StallMeter meter;
    meter.start();
    bench::runEventsFor(0.05);
    MediaBrowserDialog* dialog = nullptr;
    QTimer::singleShot(0, [&dialog, &camera, &round] {
        QElapsedTimer clock;
        clock.start();
        dialog = new MediaBrowserDialog(&camera, nullptr);
        round.buildMs = clock.nsecsElapsed() / 1e6;
        dialog->show();
    });
    if (!bench::waitFor([&dialog] { return dialog && shownRowsHaveThumbnails(dialog); }, 600000)) {
        std::printf("the rows shown did not get their thumbnails\n");
        std::exit(1);
    }
    bench::runEventsFor(1.0);
    round.stallMs = meter.longestMs();
    if (auto* fetcher = camera.manager()->findChild<AbstractThumbnailDownloader*>())
        round.waiting = fetcher->pendingCount();
    dialog->close();
    delete dialog;
    camera.manager()->reset();
    camera.mediaItems()->clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return round;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir(QDir::tempPath() + "/kx-media-bench-XXXXXX");
    bench::useHome(dir.path());
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 2 && args.at(1) == QLatin1String("--serve"))
        return bench::serveThumbnails(app);
    if (!DatabaseManager::createInstance(dir.path(), "main.db")) {
        std::printf("no database: %s\n", qPrintable(DatabaseManager::lastError()));
        return 1;
    }

    std::vector<int> counts;
    for (int i = 1; i < args.size(); ++i)
        counts.push_back(qMax(1, args.at(i).toInt()));
    if (counts.empty())
        counts = {20000, 80000};

    QProcess server;
    const quint16 port = bench::startServerChild(&server, {"--serve"});
    if (port == 0) {
        std::printf("the server did not start\n");
        return 1;
    }

    std::map<int, double> stallMs;
    for (int count : counts) {
        const QByteArray body = bench::cardListing(count);
        std::vector<double> stalls;
        std::vector<double> builds;
        int waiting = 0;
        for (int r = 0; r < kRounds; ++r) {
            const Round round = openOnce(body, count, port);
            stalls.push_back(round.stallMs);
            builds.push_back(round.buildMs);
            waiting = round.waiting;
        }
        stallMs[count] = bench::median(stalls);
        std::printf("open the browser on %d listed items: longest stall %.1f ms, of which building it (sorting "
                    "the card) %.1f ms (medians of %d); %d thumbnails left waiting\n",
                    count, stallMs[count], bench::median(builds), kRounds, waiting);
    }
    bench::stopServerChild(&server);
    DatabaseManager::destroyInstance();
    if (stallMs.count(20000) && stallMs.count(80000) && stallMs[20000] > 0)
        std::printf("ratio: %.3f\n", stallMs[80000] / stallMs[20000]);
    return 0;
}
