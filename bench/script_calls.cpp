// Round trips of script natives against a connected virtual camera: getCurrentCameraMode
// (read on the GUI thread at once) and changeCameraMode to the current mode (a step posted
// with the fixed step delay). Prints calls per second for each, the resident memory after
// every round, the peak, and last "ratio: <posting calls/s / 100>" (100 calls/s being the
// bound that the step delay sets). Figures are medians over the rounds.

#include "cameras/cameralistmodel.h"
#include "benchutil.h"
#include "cameras/cameramodel.h"
#include "cameras/virtual/virtualcamera.h"
#include "scripting/scriptprocessor.h"

#include <QGuiApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kReadCalls = 100000;
constexpr int kPostCalls = 500;

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

// Runs the script and returns its result; an invalid variant when it did not end in time.
QVariant runScript(ScriptProcessor& processor, const QString& script, int timeoutMs)
{
    QVariant result;
    bool ended = false;
    QEventLoop loop;
    QObject::connect(&processor, &ScriptProcessor::scriptFinished, &loop, [&](const QVariant& value) {
        result = value;
        ended = true;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!processor.executeScript(script))
        return QVariant();
    if (!ended)
        loop.exec();
    return ended ? result : QVariant();
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int rounds = argc > 1 ? qMax(1, atoi(argv[1])) : 3;

    CameraModelList::instance(&app);
    CameraListModel* cameras = CameraListModel::instance(&app);
    auto* camera = new VirtualCamera(QStringLiteral("bench"), CameraModel::VirtualCamera, &app);
    cameras->addCamera(camera);
    camera->connectToCamera();
    QEventLoop connecting;
    QObject::connect(camera, &AbstractCamera::connectionStateChanged, &connecting, [&](AbstractCamera::ConnectionState state) {
        if (state == AbstractCamera::CS_Connected)
            connecting.quit();
    });
    QTimer::singleShot(10000, &connecting, &QEventLoop::quit);
    connecting.exec();
    if (camera->connectionState() != AbstractCamera::CS_Connected) {
        std::fprintf(stderr, "the virtual camera did not connect\n");
        return 1;
    }

    ScriptProcessor processor;
    const QString script = QStringLiteral(
        "var t0 = Date.now(), bad = 0;"
        "for (var i = 0; i < %1; i++) if (getCurrentCameraMode('bench') !== 0) bad++;"
        "var t1 = Date.now();"
        "for (var j = 0; j < %2; j++) if (!changeCameraMode('bench', 0).ok) bad++;"
        "var t2 = Date.now();"
        "[t1 - t0, t2 - t1, bad]").arg(kReadCalls).arg(kPostCalls);

    std::printf("script_calls: %d read-only calls and %d posting calls per round, %d rounds\n", kReadCalls, kPostCalls,
                rounds);
    std::printf("memory before: %ld KiB resident\n", long(bench::statusKiB("VmRSS")));
    QList<double> readRates;
    QList<double> postRates;
    for (int round = 1; round <= rounds; ++round) {
        const QVariantList result = runScript(processor, script, 600000).toList();
        if (result.size() != 3 || result.at(2).toInt() != 0) {
            std::fprintf(stderr, "round %d failed\n", round);
            return 1;
        }
        const double readRate = kReadCalls * 1000.0 / qMax(1.0, result.at(0).toDouble());
        const double postRate = kPostCalls * 1000.0 / qMax(1.0, result.at(1).toDouble());
        readRates.append(readRate);
        postRates.append(postRate);
        std::printf("round %d: getCurrentCameraMode %.0f calls/s, changeCameraMode %.1f calls/s, %ld KiB resident\n", round,
                    readRate, postRate, long(bench::statusKiB("VmRSS")));
    }
    const double readMedian = median(readRates);
    const double postMedian = median(postRates);
    std::printf("median: getCurrentCameraMode %.0f calls/s, changeCameraMode %.1f calls/s\n", readMedian, postMedian);
    std::printf("peak memory: %ld KiB\n", long(bench::statusKiB("VmHWM")));
    std::printf("ratio: %.3f\n", postMedian / 100.0);
    return 0;
}
