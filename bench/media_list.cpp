// Lists, sorts and filters many media items (20,000 by default) the way a camera's media
// browser does, and prints the time of each step. Usage: media_list_bench [count]

#include "media/mediaitemmodel.h"
#include "testmediacamera.h"

#include <QGuiApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 20000;
    QTemporaryDir dir(QDir::tempPath() + "/kx-media-bench-XXXXXX");
    qputenv("HOME", dir.path().toUtf8());
    TestMediaCamera camera("bench", 80);
    SortedMediaItemModel view;
    view.setSourceModel(camera.mediaItems());

    QElapsedTimer clock;
    clock.start();
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1500000000, Qt::UTC);
    for (int i = 0; i < count; ++i) {
        const QString name = QString("GOPR%1.%2").arg((i * 7919) % 100000, 5, 10, QLatin1Char('0')).arg(i % 3 ? "MP4" : "JPG");
        camera.manager()->addMediaItem(name, "100GOPRO", 1000 + (i * 104729) % 50000000,
                                       start.addSecs((i * 31) % 86400), false);
    }
    view.get(0);
    std::printf("list %d items (sorted view attached): %lld ms\n", count, clock.elapsed());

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
        view.get(0); // the proxy orders lazily: the first access does the work
        std::printf("sort %-22s %lld ms\n", s.name, clock.elapsed());
    }
    for (const char* pattern : {"gopr1", "jpg", "nothing-matches", ""}) {
        clock.restart();
        view.set_searchPattern(pattern);
        view.get(0);
        std::printf("filter \"%s\": %d rows, %lld ms\n", pattern, view.rowCount(), clock.elapsed());
    }
    clock.restart();
    camera.manager()->reset();
    camera.mediaItems()->clear();
    std::printf("clear: %lld ms\n", clock.elapsed());
    return 0;
}
