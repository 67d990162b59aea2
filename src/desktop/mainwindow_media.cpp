// The media browser of the current camera and the download manager.
#include "desktop/mainwindow.h"

#include "cameras/abstractcamera.h"
#include "media/downloadmanagerdialog.h"
#include "media/mediabrowserdialog.h"

// Each call opens a new browser for the current camera. The browser deletes itself when closed or
// when its camera is destroyed, and its download requests open the single download manager.
void MainWindow::showMediaBrowserDialog()
{
    AbstractCamera* camera = currentCamera();
    if (!camera)
        return;
    auto* dialog = new MediaBrowserDialog(camera, this);
    relayDialogRequests(dialog);
    connect(dialog, &MediaBrowserDialog::requestDownloadManager, this, &MainWindow::showDownloadManager);
    connect(dialog, &QDialog::accepted, dialog, &QObject::deleteLater);
    connect(dialog, &QDialog::rejected, dialog, &QObject::deleteLater);
    connect(camera, &QObject::destroyed, dialog, &QObject::deleteLater);
    trackCameraDialog(camera, dialog);
    dialog->show();
}

void MainWindow::showDownloadManager()
{
    // At most one download manager exists: an existing one is shown and raised, otherwise a
    // modeless one is created.
    if (downloadManagerDialog) {
        downloadManagerDialog->show();
        downloadManagerDialog->raise();
        return;
    }
    downloadManagerDialog = new DownloadManagerDialog(this);
    downloadManagerDialog->setModal(false);
    downloadManagerDialog->show();
}
