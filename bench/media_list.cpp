// Lists, sorts and filters many media items the way a camera's media browser does: a camera's
// JSON listing of 5,000, 20,000 and 80,000 files goes through the media manager into the
// camera's list with a sorted view attached; then the view is sorted and filtered. Prints the
// time of each step (listing: median of 3 rounds) and last "ratio: <4 x time(20k) / time(80k)>"
// of the listing, which is 1 for linear growth.
//
// Then a GoPro listing of each size read in steps as a script's listing is: the longest hold of
// the event loop (and the reply's JSON parse, which the first step holds), and the hand-over of
// all items to the list (with the sorted view's share) replacing a listed card and to an empty
// list.
//
// Usage: media_list_bench [count ...]   (default: 5000 20000 80000)

#include "benchutil.h"
#include "medialisting.h"

#include "cameras/gopro/goprohero4camera.h"
#include "cameras/gopro/gopromediamanager.h"
#include "media/mediaitemmodel.h"
#include "testmediacamera.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <map>
#include <memory>

namespace {

constexpr int kListRounds = 3;

double ms(const QElapsedTimer& clock)
{
    return clock.nsecsElapsed() / 1e6;
}

// Lists `body` into a fresh camera with a sorted view; returns the time in ms.
double listOnce(const QByteArray& body, int count, bool verbose)
{
    TestMediaCamera camera("bench", 80);
    SortedMediaItemModel view;
    view.setSourceModel(camera.mediaItems());
    (void)view.get(0);

    QElapsedTimer clock;
    clock.start();
    camera.manager()->reset();
    camera.mediaItems()->clear();
    camera.manager()->parseMediaList(body, {}, false);
    (void)view.get(0);
    const double listed = ms(clock);
    if (view.rowCount() != count) {
        std::printf("listing failed: %d of %d rows\n", view.rowCount(), count);
        std::exit(1);
    }
    if (!verbose)
        return listed;

    const struct {
        const char* name;
        SortedMediaItemModel::SortType type;
        bool ascending;
    } sorts[] = {{"date descending", SortedMediaItemModel::ST_Date, false},
                 {"name ascending", SortedMediaItemModel::ST_Name, true},
                 {"videos first", SortedMediaItemModel::ST_Video, true},
                 {"photos first", SortedMediaItemModel::ST_Image, true},
                 {"file size descending", SortedMediaItemModel::ST_FileSize, false}};
    for (const auto& s : sorts) {
        clock.restart();
        view.sortBy(s.type, s.ascending);
        (void)view.get(0); // the proxy orders lazily: the first access does the work
        std::printf("  %d: sort %-22s %8.1f ms\n", count, s.name, ms(clock));
    }
    view.sortBy(SortedMediaItemModel::ST_Date, false);
    for (const char* pattern : {"gopr01", "jpg", "nothing-matches", ""}) {
        clock.restart();
        view.set_searchPattern(pattern);
        (void)view.get(0);
        std::printf("  %d: filter \"%s\": %d rows, %.1f ms\n", count, pattern, view.rowCount(), ms(clock));
    }
    clock.restart();
    camera.manager()->reset();
    camera.mediaItems()->clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::printf("  %d: clear: %.1f ms\n", count, ms(clock));
    return listed;
}

// A GoPro's listing of `count` files as its camera would send it.
QByteArray goproListing(int count)
{
    QJsonArray folders;
    QJsonArray files;
    for (int i = 0; i < count; ++i) {
        files.append(QJsonObject{{"n", QString("GOPR%1.MP4").arg(i % 9999, 4, 10, QLatin1Char('0'))},
                                 {"s", QString::number(1000 + (qint64(i) * 104729) % 50000000)},
                                 {"mod", QString::number(1500000000 + (qint64(i) * 7919) % 31536000)}});
        if (files.size() == 9999 || i == count - 1) {
            folders.append(QJsonObject{{"d", QString("%1GOPRO").arg(100 + folders.size())}, {"fs", files}});
            files = QJsonArray();
        }
    }
    return QJsonDocument(QJsonObject{{"id", "1"}, {"media", folders}}).toJson(QJsonDocument::Compact);
}

// A script's listing of a GoPro card as the driver reads it: in steps, with a sorted view on the
// list. Prints the longest time the event loop was held (a zero timer's longest gap), the total
// time, and the hand-over of all items to the list when the listing is whole, timed alone.
void stagedGoProListing(int count)
{
    std::unique_ptr<AbstractCamera> camera(AbstractCamera::createCamera("bench", CameraModel::GoPro_Hero_4));
    auto* gopro = qobject_cast<GoProHero4Camera*>(camera.get());
    auto* manager = qobject_cast<GoProMediaManager*>(gopro->getMediaManager());
    SortedMediaItemModel view;
    view.setSourceModel(camera->mediaItems());
    (void)view.get(0);
    const QByteArray body = goproListing(count);

    QElapsedTimer clock;
    clock.start();
    QElapsedTimer gap;
    gap.start();
    double longestGap = 0;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = qMax(longestGap, ms(gap));
        gap.restart();
    });
    ticker.start();
    bool done = false;
    manager->stageListing(manager->listingSteps(body, false), [&done](bool) { done = true; });
    longestGap = qMax(longestGap, ms(gap)); // the first step runs at once
    gap.restart();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    (void)view.get(0);
    const double total = ms(clock);
    ticker.stop();
    if (view.rowCount() != count) {
        std::printf("staged listing failed: %d of %d rows\n", view.rowCount(), count);
        std::exit(1);
    }

    // The hand-over alone, when the listing is read again: the list's old items go, the new
    // ones are listed in one change (with the sorted view's share).
    manager->beginListing();
    manager->readWholeListing(manager->listingSteps(body, false));
    clock.restart();
    manager->commitListing();
    (void)view.get(0);
    const double handOver = ms(clock);
    // The reply's JSON parse, which the first step holds.
    clock.restart();
    const auto steps = manager->listingSteps(body, false);
    const double parse = ms(clock);
    // The hand-over to an empty list, the first listing's.
    camera->mediaItems()->clear();
    manager->reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    manager->beginListing();
    manager->readWholeListing(manager->listingSteps(body, false));
    clock.restart();
    manager->commitListing();
    (void)view.get(0);
    const double firstHandOver = ms(clock);
    std::printf("gopro listing %d in steps: longest hold %.1f ms (the JSON parse %.1f ms), total %.1f ms; hand-over "
                "%.1f ms (to an empty list %.1f ms)\n",
                count, longestGap, parse, total, handOver, firstHandOver);
    manager->reset();
    camera->mediaItems()->clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir(QDir::tempPath() + "/kx-media-bench-XXXXXX");
    qputenv("HOME", dir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (dir.path() + "/.config").toUtf8());
    QGuiApplication app(argc, argv);

    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(qMax(1, QByteArray(argv[i]).toInt()));
    if (counts.empty())
        counts = {5000, 20000, 80000};

    std::map<int, double> listMs;
    for (int count : counts) {
        const QByteArray body = bench::cardListing(count);
        std::vector<double> rounds;
        for (int round = 0; round < kListRounds; ++round) {
            rounds.push_back(listOnce(body, count, round == kListRounds - 1));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        listMs[count] = bench::median(rounds);
        std::printf("list %d items (sorted view attached): %.1f ms\n", count, listMs[count]);
    }
    for (int count : counts)
        stagedGoProListing(count);
    if (listMs.count(20000) && listMs.count(80000) && listMs[80000] > 0)
        std::printf("ratio: %.3f\n", 4 * listMs[20000] / listMs[80000]);
    return 0;
}
