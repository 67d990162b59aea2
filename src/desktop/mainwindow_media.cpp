// The media browser of the current camera and the download manager.
#include "desktop/mainwindow.h"

#include "cameras/abstractcamera.h"
#include "desktop/desktoplog.h"
#include "ui_mainwindow.h"

void MainWindow::showMediaBrowserDialog()
{
    qCWarning(lcDesktop) << "The media browser is not available in this build";
}

void MainWindow::showDownloadManager()
{
    qCWarning(lcDesktop) << "The download manager is not available in this build";
}
