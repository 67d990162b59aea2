// The camera table and its buttons: enable rules, adding, removing and connecting cameras,
// and the table's context menu.
#include "desktop/mainwindow.h"

#include "cameras/abstractcamera.h"
#include "cameras/abstractipcamera.h"
#include "cameras/cameralistmodel.h"
#include "cameras/sortedcameralistmodel.h"
#include "cameras/sortedcameramodellist.h"
#include "cameras/wifimanager.h"
#include "desktop/desktoplog.h"
#include "fields/requestobjects.h"
#include "storage/databasemanager.h"
#include "ui_mainwindow.h"

#include <QMenu>

// Maps the table's current row through the sorted list. It returns null when the form or the list
// is not built yet, when no row is current (row -1), or when the row lies past the end of the
// list, for example just after rows were removed.
AbstractCamera* MainWindow::currentCamera() const
{
    if (!ui || !sortedCameraList)
        return nullptr;
    const int row = ui->tblCameras->currentIndex().row();
    if (row < 0 || row >= sortedCameraList->rowCount())
        return nullptr;
    return sortedCameraList->get(row);
}

// Recomputes every camera button from the selection and the current camera's connection state.
// handleNewCamera connects it to each camera's connectionStateChanged, so the buttons follow state
// changes without a new click. With no current camera, Remove and Connect follow the selection
// alone and every other button except Options stays off.
void MainWindow::updateButtonStates()
{
    if (!ui)
        return;
    const QItemSelectionModel* selection = ui->tblCameras->selectionModel();
    const bool sel = selection && !selection->selectedRows(0).isEmpty();
    AbstractCamera* camera = currentCamera();

    bool canRemove = sel;
    bool canConnect = sel;
    bool canDisconnect = false;
    bool canControl = false;
    bool canPreview = false;
    bool canBrowse = false;
    if (camera) {
        const AbstractCamera::ConnectionState state = camera->connectionState();
        const bool connected = sel && state == AbstractCamera::CS_Connected;
        // Remove is off only while the camera is connected, and Connect is on only while it is
        // fully disconnected. In a state between the two, Disconnect and Remove are on but Connect
        // is off.
        canRemove = sel && state != AbstractCamera::CS_Connected;
        canConnect = sel && state == AbstractCamera::CS_Disconnected;
        canDisconnect = sel && state != AbstractCamera::CS_Disconnected;
        canControl = connected;
        // Preview and browsing need a connection and also the driver's support for them.
        canPreview = connected && camera->hasLivePreview();
        canBrowse = connected && camera->hasMediaBrowser();
    }
    ui->btnRemoveCamera->setEnabled(canRemove);
    ui->btnConnectToCamera->setEnabled(canConnect);
    ui->btnDisconnectFromCamera->setEnabled(canDisconnect);
    ui->btnControlCamera->setEnabled(canControl);
    ui->btnCameraSettings->setEnabled(canControl);
    // Options needs only a selection, not a connection.
    ui->btnOptions->setEnabled(sel);
    ui->btnLivePreview->setEnabled(canPreview);
    ui->btnMediaBrowser->setEnabled(canBrowse);
}

// Connects directly, or first moves the PC onto the camera's Wifi network. It switches only when
// the camera is an IP camera that asks for the switch and WifiManager supports this platform.
void MainWindow::connectCamera(AbstractCamera* camera)
{
    if (!camera)
        return;
    auto* ipCamera = qobject_cast<AbstractIPCamera*>(camera);
    if (!ipCamera || !ipCamera->switchesWifiBeforeConnecting() || !WifiManager::isSupported()) {
        // connectToWifi() can be true here only when switching is off or unsupported, so the
        // attempt runs on whatever network the PC is already on.
        if (ipCamera && ipCamera->connectToWifi())
            qCInfo(lcDesktop) << "Camera" << camera->name() << ": no Wifi network set; connecting without switching";
        camera->connectToCamera();
        return;
    }

    // A new manager for each attempt, parented to the window, whose dialog requests go through the
    // window's own relays.
    WifiManager* wifi = WifiManager::createWifiManager(this);
    connect(wifi, &WifiManager::showMessageDialog, this, &MainWindow::showMessageDialog);
    connect(wifi, &WifiManager::showQuestionDialog, this, &MainWindow::showQuestionDialog);
    connect(wifi, &WifiManager::showProgressDialog, this, &MainWindow::showProgressDialog);

    // The camera may be removed while the PC is still switching networks.
    QPointer<AbstractCamera> guard(camera);
    connect(wifi, &WifiManager::networkConnectionStateChanged, this,
            [wifi, guard](WifiManager::NetworkConnectionState state) {
                // Connecting is only a step along the way. Any other state ends the attempt, but
                // the camera connects only on NCS_Connected and only if the guard still holds it.
                if (state == WifiManager::NCS_Connecting)
                    return;
                if (state == WifiManager::NCS_Connected && guard)
                    guard->connectToCamera();
                wifi->finishNetworkConnect();
                // deleteLater, because the manager is the sender of the signal being handled.
                wifi->deleteLater();
            });
    wifi->connectToNetwork(ipCamera->wifiParameters(), true);
}

// Offers the sorted camera catalogue as a single choice. On a choice it builds a camera through
// the factory, registers it with the window, and opens the camera's own setup UI.
void MainWindow::addCamera()
{
    auto* models = new SortedCameraModelList(this);
    models->setSourceModel(CameraModelList::instance());

    auto* request = new ListSelectionObject(tr("Camera model"), ListSelectionObject::SM_SingleSelection, this);
    request->update_message(tr("Select a camera model"));
    for (int row = 0; row < models->rowCount(); ++row) {
        if (CameraModel* model = models->get(row))
            request->rows()->append(new KeyValueItem(model->name(), model->name(), nullptr));
    }

    connect(request, &ListSelectionObject::finishedSingle, this, [this, request, models](KeyValueItem* selected) {
        // Both objects are freed on every outcome, cancel included; deleteLater is used because
        // the request is the sender.
        request->deleteLater();
        models->deleteLater();
        if (!selected)
            return;
        // Looks the model up by the chosen item's position in the request's rows.
        CameraModel* model = models->get(request->rows()->indexOf(selected));
        if (!model)
            return;
        AbstractCamera* camera = AbstractCamera::createThroughFactory(model->name(), model->modelId(), nullptr);
        if (!camera) {
            // The catalogue lists every model; a driver may not be part of this build.
            qCWarning(lcDesktop) << "No driver for camera model" << model->name();
            emit showMessageDialog(tr("Camera model"),
                                   tr("The camera model \"%1\" is not supported by this version.").arg(model->name()));
            return;
        }
        // The camera is registered first, so any dialog request its setup UI makes already reaches
        // the window.
        handleNewCamera(camera);
        camera->addNewCameraUI();
    });
    // The answer comes back later, in the finishedSingle handler above.
    emit showListSelectionDialog(request);
}

void MainWindow::askRemoveCamera()
{
    if (!currentCamera())
        return;
    auto* question = new QuestionObject(tr("Delete"), tr("Do you really want to delete the camera?"), this);
    question->update_questionType(QuestionObject::QT_YesNo);
    // Deleting cannot be undone: Enter must not do it.
    question->update_defaultAnswer(QuestionObject::R_Cancel);
    // The answer is about the camera asked for. While the question is open the list can
    // change under it (a script's temporary camera goes): the row then selected is another
    // camera, which must not be deleted in its place.
    QPointer<AbstractCamera> asked(currentCamera());
    connect(question, &QuestionObject::finished, this, [this, question, asked](QuestionObject::Result result) {
        question->deleteLater();
        if (result != QuestionObject::R_Ok)
            return;
        // The pointer reads null if the camera was deleted while the question was open; the
        // contains check skips a camera that has left the list.
        AbstractCamera* camera = asked.data();
        if (!camera || !m_cameraList->contains(camera))
            return;
        // Its windows go first: they still talk to the camera while they close.
        closeCameraDialogs(camera);
        // The camera is deleted from storage before it leaves the list; without a database it only
        // leaves the list.
        if (DatabaseManager* database = DatabaseManager::instance())
            database->deleteItem(camera);
        else
            qCWarning(lcDesktop) << "Camera" << camera->name() << "removed from the list only: no database";
        m_cameraList->removeCamera(camera);
    });
    emit showQuestionDialog(question);
}

// Each menu entry copies a button's icon, text and enabled state at the moment the menu opens, and
// triggering it emits that button's clicked. The menu therefore runs the same handlers with the
// same rules.
void MainWindow::showContextMenu(const QPoint& pos)
{
    if (!currentCamera())
        return;
    auto* menu = new QMenu(this);
    QPushButton* const buttons[] = {
        ui->btnConnectToCamera, ui->btnDisconnectFromCamera, ui->btnControlCamera, ui->btnCameraSettings,
        ui->btnOptions,         ui->btnRemoveCamera,         ui->btnLivePreview,   ui->btnMediaBrowser,
    };
    for (QPushButton* button : buttons) {
        // Only the live preview button is skipped when hidden; other hidden buttons still get an
        // entry.
        if (button == ui->btnLivePreview && button->isHidden())
            continue;
        auto* entry = new QAction(button->icon(), button->text(), menu);
        entry->setEnabled(button->isEnabled());
        connect(entry, &QAction::triggered, button, &QPushButton::clicked);
        menu->addAction(entry);
    }
    // The menu and its entries are needed only while it is open.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    // pos comes in viewport coordinates, so it is mapped through the viewport, not through the
    // table.
    menu->popup(ui->tblCameras->viewport()->mapToGlobal(pos));
}
