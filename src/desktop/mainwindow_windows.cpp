// The windows the main window opens besides the camera pages: live preview, application
// settings, script executor, port scanner, web pages and the About box.
#include "desktop/mainwindow.h"

#include "automation/commandserverdialog.h"
#include "automation/scriptexecutordialog.h"
#include "cameras/abstractcamera.h"
#include "cameras/portscanner.h"
#include "common/translator.h"
#include "common/weblinks.h"
#include "desktop/settingsdialog.h"
#include "fields/fieldtypes.h"
#include "fields/genericfield.h"
#include "fields/webpage.h"
#include "live/livepreviewdialog.h"


namespace {
const QSize kAboutBoxSize(400, 200);
} // namespace

void MainWindow::showLivePreviewDialog()
{
    AbstractCamera* camera = currentCamera();
    if (!camera)
        return;
    // The answer is not needed, but a driver may call the callback without checking it.
    const CommandCallback ignoreAnswer = [](AppConstants::CommandResult, const QString&, const QByteArray&) {};
    // One preview per camera: a second window would stop the first one's stream on close.
    if (LivePreviewDialog* open = LivePreviewDialog::forCamera(camera)) {
        // A window whose preview ended with the camera's connection streams again.
        open->resumePreview();
        open->show();
        open->raise();
        open->activateWindow();
        return;
    }
    if (!camera->startLivePreview(ignoreAnswer, true))
        return;

    auto* dialog = new LivePreviewDialog(camera, this);
    relayDialogRequests(dialog);
    connect(dialog, &QDialog::accepted, dialog, &QObject::deleteLater);
    connect(dialog, &QDialog::rejected, dialog, &QObject::deleteLater);
    connect(camera, &QObject::destroyed, dialog, &QObject::deleteLater);
    connect(this, &MainWindow::windowAboutToClose, dialog, &QWidget::close);
    trackCameraDialog(camera, dialog);
    dialog->show();
}

void MainWindow::showSettingsDialog()
{
    if (!settingsDialog) {
        settingsDialog = new SettingsDialog(this);
        settingsDialog->setModal(true);
    }
    settingsDialog->show();
}

void MainWindow::showScriptExecutorDialog()
{
    // A new window each time; several may run schedules side by side.
    auto* dialog = new ScriptExecutorDialog(this);
    relayDialogRequests(dialog);
    connect(dialog, &ScriptExecutorDialog::newCameraCreated, this, &MainWindow::handleNewCamera);
    connect(dialog, &QDialog::accepted, dialog, &QObject::deleteLater);
    connect(dialog, &QDialog::rejected, dialog, &QObject::deleteLater);
    dialog->show();
}

void MainWindow::showPortScanner()
{
    auto* scanner = new PortScanner(this);
    connect(scanner, &PortScanner::showMessageDialog, this, &MainWindow::showMessageDialog);
    connect(scanner, &PortScanner::showQuestionDialog, this, &MainWindow::showQuestionDialog);
    connect(scanner, &PortScanner::showProgressDialog, this, &MainWindow::showProgressDialog);
    connect(scanner, &PortScanner::showFieldEditDialog, this, &MainWindow::showFieldEditDialog);
    connect(scanner, &PortScanner::finished, scanner, &QObject::deleteLater);
    scanner->showScannerDialog();
}

void MainWindow::showCommandServerDialog()
{
    if (!commandServerDialog) {
        commandServerDialog = new CommandServerDialog(this);
        connect(commandServerDialog, &CommandServerDialog::newCameraCreated, this, &MainWindow::handleNewCamera);
    }
    commandServerDialog->show();
    commandServerDialog->raise();
    commandServerDialog->activateWindow();
}

void MainWindow::openWebPage(const QString& address)
{
    // No browser: the user can still open the page by hand.
    const QString failure = ::openWebPage(address);
    if (!failure.isEmpty())
        emit showMessageDialog(tr("Web page"), failure);
}

void MainWindow::showAboutBox()
{
    Translator* strings = Translator::instance();
    auto* fields = new GenericFieldList(this);
    // Short enough for the box's fixed size: a longer text would need a scroll bar.
    fields->append(new InfoTextField(QStringLiteral("Kadrix ") + versionText() + QStringLiteral("\n")
                                     + tr("Wifi action cameras on your PC")));

    auto* website = new ButtonField(strings->strWebsite());
    connect(website, &ButtonField::clicked, this, [this] { openWebPage(WebLinks::productPageUrl()); });
    fields->append(website);
    auto* contact = new ButtonField(strings->strContact());
    connect(contact, &ButtonField::clicked, this, [this] { openWebPage(WebLinks::contactUrl()); });
    fields->append(contact);

    auto finish = [fields] {
        emit fields->editingFinished();
        fields->deleteLater();
    };
    connect(fields, &GenericFieldList::save, this, finish);
    connect(fields, &GenericFieldList::cancel, this, finish);
    emit showFieldEditDialog(strings->strInfo(), fields, false, true, kAboutBoxSize);
}
