// The request relay: components announce what they want shown, and only the main window
// turns those requests into dialogs.
#include "desktop/mainwindow.h"

#include "cameras/abstractcamera.h"
#include "fields/fieldeditdialog.h"
#include "fields/requestdialogs.h"
#include "fields/requestobjects.h"
#include "ui_mainwindow.h"

void MainWindow::setupDialogs()
{
    // Every window of the program, the toolkit's file dialogs too, acts on Return, Enter and
    // Escape only when they come up, and only on a key sent to it.
    installKeyReleaseRule();
    // A message box runs an event loop of its own until it is closed. Opened inside the
    // emit, that loop would run under the sender's stack: a camera that disconnects or is
    // removed meanwhile, or its preview's decoder, would be deleted under its own feet and be
    // returned into when the user presses Ok. Nobody waits for a message's answer, so the box
    // opens from the event loop instead, once the sender's emit has returned.
    connect(
        this, &MainWindow::showMessageDialog, this,
        [this](const QString& title, const QString& message) { execMessageDialog(this, title, message); },
        Qt::QueuedConnection);
    connect(this, &MainWindow::showQuestionDialog, this, [](QuestionObject* info) { execQuestionDialog(info); });
    connect(this, &MainWindow::showProgressDialog, this, [](ProgressObject* info) { openProgressDialog(info); });
    connect(this, &MainWindow::showListSelectionDialog, this,
            [](ListSelectionObject* info) { execListSelectionDialog(info); });
    connect(this, &MainWindow::showTextInputDialog, this, [](TextInputObject* info) { execTextInputDialog(info); });
    connect(this, &MainWindow::showFieldEditDialog, this,
            [](const QString& title, GenericFieldList* fields, bool cancelable, bool modal, const QSize& dialogSize) {
                createFieldEditDialog(title, fields, cancelable, modal, dialogSize);
            });
}

void MainWindow::handleNewCamera(AbstractCamera* camera)
{
    if (!camera)
        return;
    for (int i = m_knownCameras.size() - 1; i >= 0; --i) {
        if (!m_knownCameras.at(i))
            m_knownCameras.removeAt(i);
    }
    // Announced twice (a script window may announce a camera the table already shows): one
    // set of relays, or each request would open two dialogs.
    if (m_knownCameras.contains(camera))
        return;
    m_knownCameras.append(camera);
    relayDialogRequests(camera);
    // A camera's own "Media browser" and "Live preview" buttons act on the table's current row.
    connect(camera, &AbstractCamera::showMediaManager, this, [this] {
        if (ui)
            emit ui->btnMediaBrowser->clicked(false);
    });
    connect(camera, &AbstractCamera::showLivePreview, this, [this] {
        if (ui)
            emit ui->btnLivePreview->clicked(false);
    });
    connect(camera, &AbstractCamera::connectionStateChanged, this, &MainWindow::updateButtonStates);
}
