// The virtual camera's live preview of the demonstration video, open for 60 s, against
// ffplay playing the same file on the same display for 60 s in the same run (looped, in a
// window of the preview's size, without sound as the preview has none). Prints each one's CPU
// share of a core and resident size at the end; last line
// "ratio: <ffplay CPU seconds / project CPU seconds>".
//
// Usage (needs a display): xvfb-run -a -s "-screen 0 1280x800x24" preview_cpu_bench [seconds]

#include "previewbench.h"

#include <csignal>

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!bench::preparePreviewEnvironment(home))
        return 1;
    QApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("com.velmora"));
    const double seconds = argc > 1 ? qMax(1.0, QByteArray(argv[1]).toDouble()) : 60.0;
    const QString video = bench::demoVideoFile();
    if (!QFileInfo::exists(video)) {
        std::printf("the demonstration video %s is missing (build the kx_demo_video target)\n", qPrintable(video));
        return 1;
    }
    std::printf("video: %s, %.0f s each\n", qPrintable(video), seconds);

    // The program: everything the process does while the preview is open counts.
    VirtualCamera camera(QStringLiteral("Virtual"), CameraModel::VirtualCamera);
    const double cpuStart = bench::ownCpuSeconds();
    const double start = bench::nowSeconds();
    QPointer<LivePreviewDialog> dialog = bench::openPreview(&camera);
    if (!dialog) {
        std::printf("the preview did not open\n");
        return 1;
    }
    const QSize windowSize = dialog->size();
    const double opened = bench::nowSeconds() - start;
    // Both windows of time have the same length, the opening included.
    bench::runEventsFor(qMax(0.0, seconds - opened));
    const double projectCpu = bench::ownCpuSeconds() - cpuStart;
    const double projectWall = bench::nowSeconds() - start;
    const qint64 projectRss = bench::statusKiB("VmRSS");
    const quint64 shown = dialog->videoView() ? dialog->videoView()->shownFrameCount() : 0;
    bench::closePreview(dialog);

    // ffplay: its whole process, from its start to the same length of time later.
    bench::ChildRun ffplay;
    const double ffplayStart = bench::nowSeconds();
    const pid_t pid = bench::startChild("ffplay", {"-hide_banner", "-loglevel", "error", "-loop", "0", "-an", "-x",
                                                   QString::number(windowSize.width()), "-y",
                                                   QString::number(windowSize.height()), video});
    if (pid < 0) {
        std::printf("ffplay did not start\n");
        return 1;
    }
    bench::runEventsFor(seconds);
    const qint64 ffplayRss = bench::statusKiB("VmRSS", pid);
    kill(pid, SIGTERM);
    bench::finishChild(pid, &ffplay);
    const double ffplayWall = bench::nowSeconds() - ffplayStart;
    if (ffplay.cpuSeconds <= 0 || ffplayRss == 0) {
        std::printf("ffplay did not run\n");
        return 1;
    }

    std::printf("kadrix preview: %.2f CPU s in %.1f s (%.1f s to open) = %.1f%% of a core, %llu frames shown, "
                "RSS %.1f MB\n",
                projectCpu, projectWall, opened, 100 * projectCpu / projectWall, shown, projectRss / 1024.0);
    std::printf("ffplay: %.2f CPU s in %.1f s = %.1f%% of a core, RSS %.1f MB\n", ffplay.cpuSeconds, ffplayWall,
                100 * ffplay.cpuSeconds / ffplayWall, ffplayRss / 1024.0);
    std::printf("ratio: %.3f\n", projectCpu > 0 ? ffplay.cpuSeconds / projectCpu : 0.0);
    return 0;
}
