// Opens and closes the virtual camera's live preview 20 times in one process (3 s open each)
// and prints the resident size after the first and the last cycle and the preview's CPU share
// while open (median); last line "ratio: <RSS after first cycle / RSS after last>", 1 when
// nothing grows from cycle to cycle.
//
// With "drop" as third argument the window stays open and each cycle is a lost connection
// instead: the camera disconnects (its preview stops) and connects again (the window streams
// again by itself). A fourth argument runs that many cameras' previews side by side, all of
// them dropped together (several decoder threads end and start at once).
//
// Usage (needs a display):
//   xvfb-run -a -s "-screen 0 1280x800x24" preview_cycles_bench [cycles] [seconds open] [drop] [cameras]

#include "previewbench.h"

#include <memory>
#include <vector>

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!bench::preparePreviewEnvironment(home))
        return 1;
    QApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("com.velmora"));
    const int cycles = argc > 1 ? qMax(2, QByteArray(argv[1]).toInt()) : 20;
    const double openSeconds = argc > 2 ? qMax(0.5, QByteArray(argv[2]).toDouble()) : 3.0;
    if (!QFileInfo::exists(bench::demoVideoFile())) {
        std::printf("the demonstration video %s is missing (build the kx_demo_video target)\n",
                    qPrintable(bench::demoVideoFile()));
        return 1;
    }

    const bool drop = argc > 3 && QByteArray(argv[3]) == "drop";

    VirtualCamera camera(QStringLiteral("Virtual"), CameraModel::VirtualCamera);
    // The other cameras' previews run beside the measured one and drop with it.
    const int others = drop && argc > 4 ? qBound(0, QByteArray(argv[4]).toInt() - 1, 15) : 0;
    std::vector<std::unique_ptr<VirtualCamera>> otherCameras;
    std::vector<QPointer<LivePreviewDialog>> otherDialogs;
    for (int i = 0; i < others; ++i) {
        otherCameras.emplace_back(new VirtualCamera(QStringLiteral("Virtual %1").arg(i + 2), CameraModel::VirtualCamera));
        otherCameras.back()->connectToCamera();
    }
    if (others > 0)
        bench::runEventsFor(0.2);
    for (auto& other : otherCameras)
        otherDialogs.push_back(bench::openPreview(other.get()));
    std::vector<double> shares;
    qint64 firstRss = 0;
    qint64 lastRss = 0;
    QPointer<LivePreviewDialog> kept;
    if (drop) {
        camera.connectToCamera();
        bench::runEventsFor(0.2);
        kept = bench::openPreview(&camera);
    }
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        const double cpuStart = bench::ownCpuSeconds();
        const double start = bench::nowSeconds();
        QPointer<LivePreviewDialog> dialog = drop ? kept : bench::openPreview(&camera);
        if (!dialog) {
            std::printf("cycle %d: the preview did not open\n", cycle);
            return 1;
        }
        const quint64 shownBefore = dialog->videoView() ? dialog->videoView()->shownFrameCount() : 0;
        bench::runEventsFor(openSeconds);
        const quint64 shown = (dialog->videoView() ? dialog->videoView()->shownFrameCount() : 0) - shownBefore;
        shares.push_back((bench::ownCpuSeconds() - cpuStart) / (bench::nowSeconds() - start));
        if (drop) {
            camera.disconnectFromCamera();
            for (auto& other : otherCameras)
                other->disconnectFromCamera();
            bench::runEventsFor(0.2);
            camera.connectToCamera();
            for (auto& other : otherCameras)
                other->connectToCamera();
        } else {
            bench::closePreview(dialog);
        }
        if (shown == 0) {
            std::printf("cycle %d: no picture was shown\n", cycle);
            return 1;
        }
        lastRss = bench::statusKiB("VmRSS");
        if (cycle == 1)
            firstRss = lastRss;
        std::printf("cycle %d: %llu frames shown, CPU %.1f%% of a core while open, RSS %.1f MB after closing\n", cycle,
                    shown, 100 * shares.back(), lastRss / 1024.0);
    }
    bench::closePreview(kept);
    for (auto& dialog : otherDialogs)
        bench::closePreview(dialog);
    std::printf("RSS after the first cycle: %.1f MB\n", firstRss / 1024.0);
    std::printf("RSS after the last cycle: %.1f MB\n", lastRss / 1024.0);
    std::printf("preview CPU while open (median): %.1f%% of a core\n", 100 * bench::median(shares));
    std::printf("ratio: %.3f\n", lastRss > 0 ? double(firstRss) / double(lastRss) : 0.0);
    return 0;
}
