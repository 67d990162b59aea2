#pragma once

// What the two preview benchmarks share: the program's settings kept in a temporary home, the
// demonstration video taken from the build folder, and the live preview of a virtual camera
// opened and closed the way the main window does it.

#include "benchutil.h"

#include "cameras/virtual/virtualcamera.h"
#include "common/weblinks.h"
#include "live/livepreviewdialog.h"
#include "live/sgvideoview.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>

namespace bench {

// Call before the application object exists.
inline bool preparePreviewEnvironment(const QTemporaryDir& home)
{
    useHome(home.path());
    qputenv("KADRIX_WEB_BASE", QUrl::fromLocalFile(QStringLiteral(KX_BENCH_BINARY_DIR)).toString().toUtf8());
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("no display: run it under Xvfb, e.g. xvfb-run -a -s \"-screen 0 1280x800x24\" %s\n",
                    "<benchmark>");
        return false;
    }
    return true;
}

inline QString demoVideoFile()
{
    return QUrl(WebLinks::demoVideoUrl()).toLocalFile();
}

// Opens the camera's live preview window as the main window does: on a connected camera,
// connected here at once when it is not.
inline QPointer<LivePreviewDialog> openPreview(VirtualCamera* camera)
{
    if (camera->connectionState() == AbstractCamera::CS_Disconnected) {
        camera->setConnectDelayMs(0);
        camera->connectToCamera();
    }
    for (int i = 0; i < 100 && camera->connectionState() != AbstractCamera::CS_Connected; ++i)
        runEventsFor(0.05);
    const CommandCallback ignoreAnswer = [](AppConstants::CommandResult, const QString&, const QByteArray&) {};
    if (!camera->startLivePreview(ignoreAnswer, true))
        return nullptr;
    QPointer<LivePreviewDialog> dialog = new LivePreviewDialog(camera);
    dialog->show();
    return dialog;
}

// Closes it as its window's close button does, and lets the deletion happen.
inline void closePreview(QPointer<LivePreviewDialog> dialog)
{
    if (!dialog)
        return;
    dialog->close();
    dialog->deleteLater();
    runEventsFor(0.2);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace bench
