// Lists, sorts and filters many media items the way a camera's media browser does: a camera's
// JSON listing of 5,000, 20,000 and 80,000 files goes through the media manager into the
// camera's list with a sorted view attached; then the view is sorted and filtered. Prints the
// time of each step (listing: median of 3 rounds) and last "ratio: <4 x time(20k) / time(80k)>"
// of the listing, which is 1 for linear growth.
//
// Usage: media_list_bench [count ...]   (default: 5000 20000 80000)

#include "benchutil.h"
#include "medialisting.h"

#include "media/mediaitemmodel.h"
#include "testmediacamera.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <map>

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
    if (listMs.count(20000) && listMs.count(80000) && listMs[80000] > 0)
        std::printf("ratio: %.3f\n", 4 * listMs[20000] / listMs[80000]);
    return 0;
}
