// Start-up, the form, and shut-down of the main window.
#include "desktop/mainwindow.h"

#include "automation/commandserverdialog.h"
#include "automation/scriptexecutoritem.h"
#include "cameras/abstractcamera.h"
#include "cameras/cameralistmodel.h"
#include "cameras/cameramodel.h"
#include "cameras/sortedcameralistmodel.h"
#include "common/globalsettings.h"
#include "common/translator.h"
#include "common/weblinks.h"
#include "desktop/desktoplog.h"
#include "desktop/quitsignals.h"
#include "fields/fieldeditdialog.h"
#include "fields/iconfont.h"
#include "fields/parentwidget.h"
#include "fields/requestobjects.h"
#include "media/abstractmediamanager.h"
#include "media/httpdownloader.h"
#include "media/mediadownloadmanager.h"
#include "media/partialdownloadrecord.h"
#include "scripting/scripteditorwindow.h"
#include "scripting/scriptfunctionmodel.h"
#include "scripting/scriptprocessor.h"
#include "storage/databasemanager.h"
#include "ui_mainwindow.h"

#include <QCloseEvent>
#include <QDir>
#include <QDialog>
#include <QHeaderView>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// FontAwesome 4.7 code points of the form's icons.
constexpr int kGlyphPlus = 0xF067;
constexpr int kGlyphMinus = 0xF068;
constexpr int kGlyphPlug = 0xF1E6;
constexpr int kGlyphBan = 0xF05E;
constexpr int kGlyphPlay = 0xF04B;
constexpr int kGlyphCog = 0xF013;
constexpr int kGlyphCogs = 0xF085;
constexpr int kGlyphPicture = 0xF03E;
constexpr int kGlyphFileImage = 0xF1C5;
constexpr int kGlyphSignOut = 0xF08B;
constexpr int kGlyphYoutube = 0xF167;
constexpr int kGlyphGlobe = 0xF0AC;
constexpr int kGlyphInfo = 0xF129;
constexpr int kGlyphDownload = 0xF019;
constexpr int kGlyphList = 0xF03A;
constexpr int kGlyphCode = 0xF121;
constexpr int kGlyphServer = 0xF233;
constexpr int kGlyphInfoCircle = 0xF05A;
constexpr int kGlyphSearch = 0xF002;

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui_MainWindow)
{
    setMainWindowWidget(this);

    GlobalSettings* settings = GlobalSettings::instance();
    Translator::instance(this);
    CameraModelList::instance(this);
    m_cameraList = CameraListModel::instance(this);

    openDatabase();
    // Partial downloads a run that ended mid-transfer left behind go before any new one starts.
    m_partialDownloadRecord = new PartialDownloadRecord(this);
    m_partialDownloadRecord->take(
        QDir(settings->mainDatabasePath()).filePath(QLatin1String(PartialDownloadRecord::kFileName)));

    HttpDownloader::sharedNetworkAccessManager(this);
    MediaDownloadManager* downloads = MediaDownloadManager::instance(this);
    downloads->setPartialDownloadRecord(m_partialDownloadRecord);
    downloads->set_targetPath(settings->lastMediaExportPath());
    // The script function catalogue loads the user's functions from the database at start-up.
    ScriptFunctionModel::instance(this);
    // The stored schedule templates load at start-up and live as long as the window.
    ScriptExecutorItemModel::instance(this);
    connect(settings, &GlobalSettings::lastMediaExportPathChanged, downloads, &MediaDownloadManager::set_targetPath);

    ui->setupUi(this);
    setWindowIcon(applicationIcon());
    setIcons();

    loadStoredCameras();

    sortedCameraList = new SortedCameraListModel(m_cameraList);
    sortedCameraList->setSourceModel(m_cameraList);
    ui->tblCameras->setModel(sortedCameraList);
    QHeaderView* header = ui->tblCameras->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    // Model and status stay readable in full; the name takes the rest.
    for (int column = 1; column < sortedCameraList->columnCount(); ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);

    wireForm();

    updateButtonStates();
    setupDialogs();
    // Where the shipped pages were found (beside the program, or in an installed data folder).
    qCDebug(lcDesktop) << "Help pages at" << WebLinks::helpUrl();
}

MainWindow::~MainWindow()
{
    MediaDownloadManager::instance()->endDownloads();
    announceClose();
    endScripts();
    // The command server's scripts end (stopped; one that cannot be interrupted is left to
    // end by itself) before the cameras they may be using go.
    delete commandServerDialog;
    releaseCameras();
    delete ui;
    ui = nullptr;
    GlobalSettings::instance()->saveSettings();
    // The window opened the database; it closes it, after every camera is gone.
    DatabaseManager::destroyInstance();
}

void MainWindow::endScripts()
{
    // Every script is told to stop and gets a few seconds to end. One busy inside a call that
    // cannot be interrupted (one built-in call that runs for minutes, a process it waits for
    // without limit) does not hold up the rest of the end: the cameras, transfers and stored
    // settings go as usual, and endProcessIfScriptsRun ends the process after the window.
    hide();
    if (ScriptProcessor::stopEveryScript(kExitScriptWaitMs))
        return;
    qCWarning(lcDesktop) << ScriptProcessor::runningScriptThreads()
                         << "scripts did not stop in time; the program ends without them";
}

void MainWindow::endProcessIfScriptsRun(int exitCode)
{
    if (MediaDownloadManager::fileSyncsAbandoned()) {
        // A sync thread still waits on the disk: nothing may wait for it, nor run on into the
        // destruction of the application. Its file is whole under its partial name.
        qCWarning(lcDesktop) << "a file is still being written to the disk; the program ends now";
        std::fflush(nullptr);
        std::_Exit(exitCode);
    }
    if (ScriptProcessor::deleteEndedProcessors())
        return;
    // A script thread still in its call would run on into the destruction of the
    // application it uses: everything the user owns has been stored and released already.
    qCWarning(lcDesktop) << ScriptProcessor::runningScriptThreads() << "scripts still run; the program ends now";
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

QString MainWindow::versionText()
{
    return QStringLiteral("%1.%2.%3")
        .arg(kVersionNumber / 100)
        .arg((kVersionNumber / 10) % 10)
        .arg(kVersionNumber % 10);
}

QWidget* MainWindow::findParentWidget(QObject* request)
{
    return ::findParentWidget(request);
}

FieldEditDialog* MainWindow::createFieldEditDialog(const QString& title, GenericFieldList* fields, bool cancelable,
                                                   bool modal, const QSize& dialogSize)
{
    return ::createFieldEditDialog(title, fields, cancelable, modal, dialogSize);
}

void MainWindow::openDatabase()
{
    const QString folder = GlobalSettings::instance()->mainDatabasePath();
    const bool opened = DatabaseManager::createInstance(folder, QStringLiteral("main.db"));
    const QString importMessage = DatabaseManager::importMessage();
    if (!importMessage.isEmpty()) {
        const QString title = tr("Database import");
        QTimer::singleShot(0, this, [this, title, importMessage] { emit showMessageDialog(title, importMessage); });
    }
    if (opened)
        return;

    const QString reason = DatabaseManager::lastError();
    qCWarning(lcDesktop) << "Database in" << folder << "not available:" << reason;
    // The window is not shown yet: tell the user once the event loop runs, over the window.
    const QString title = tr("Database error");
    const QString message = tr("The database in \"%1\" could not be opened:\n%2\n\n"
                               "Stored cameras cannot be loaded, and nothing is stored in this session.")
                                .arg(folder, reason);
    QTimer::singleShot(0, this, [this, title, message] { emit showMessageDialog(title, message); });
}

void MainWindow::loadStoredCameras()
{
    DatabaseManager* database = DatabaseManager::instance();
    if (!database) {
        ui->statusBar->showMessage(tr("Database not available: cameras are not stored"));
        return;
    }
    // The prototype only passes each stored row to the camera factory, which rebuilds the
    // camera of the row's own model id.
    const std::unique_ptr<AbstractCamera> prototype(AbstractCamera::createCamera(QString(), CameraModel::GoPro_Hero_4));
    if (!prototype) {
        qCWarning(lcDesktop) << "No camera driver in this program: stored cameras not loaded";
        return;
    }
    const QList<AbstractDatabaseStorageItem*> items = database->loadItems(prototype.get());
    for (AbstractDatabaseStorageItem* item : items) {
        auto* camera = qobject_cast<AbstractCamera*>(item);
        if (!camera) {
            delete item;
            continue;
        }
        handleNewCamera(camera);
        m_cameraList->addCamera(camera);
        if (camera->autoConnect())
            autoConnectCameras.append(camera);
    }
    qCDebug(lcDesktop) << "Loaded" << items.size() << "stored cameras";
    reportDatabaseState(database);
}

void MainWindow::reportDatabaseState(DatabaseManager* database)
{
    const QString path = QDir::toNativeSeparators(database->getDatabasePath());
    if (database->isReadOnly()) {
        ui->statusBar->showMessage(tr("Database is read-only: changes are not saved"));
        const QString title = tr("Database is read-only");
        const QString message = tr("The database file \"%1\" is read-only.\n\nThe stored cameras are shown, but "
                                   "nothing is saved in this session: new cameras, changes and removals are lost "
                                   "when the program ends.")
                                    .arg(path);
        QTimer::singleShot(0, this, [this, title, message] { emit showMessageDialog(title, message); });
        return;
    }
    if (!database->writesHeld())
        return;
    // Writing now could overwrite what a copy of the file could still rescue: nothing is
    // written until the user has decided.
    ui->statusBar->showMessage(tr("Stored cameras could not all be read: changes are not saved"));
    QTimer::singleShot(0, this, [this, path] {
        auto* question = new QuestionObject(
            tr("Stored cameras"),
            tr("Not all stored cameras (or other stored entries) could be read from the database file \"%1\"; "
               "it may be damaged.\n\n"
               "Nothing is saved to it until you decide, so that a copy of the file can still be made.\n\n"
               "Save changes to this database from now on?")
                .arg(path),
            this);
        question->update_questionType(QuestionObject::QT_YesNo);
        connect(question, &QuestionObject::finished, this, [this, question](QuestionObject::Result result) {
            question->deleteLater();
            DatabaseManager* current = DatabaseManager::instance();
            if (result != QuestionObject::R_Ok || !current)
                return;
            current->allowWrites();
            if (ui && !current->writesHeld())
                ui->statusBar->clearMessage();
        });
        emit showQuestionDialog(question);
    });
}

QIcon MainWindow::applicationIcon()
{
    // Drawn at build time in the sizes of the installed icon theme (src/desktop/CMakeLists.txt).
    Q_INIT_RESOURCE(kx_appicon);
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/appicon/kadrix-%1.png").arg(size), QSize(size, size));
    return icon;
}

void MainWindow::setIcons()
{
    QtAwesome* icons = getQtAwesome(nullptr);
    if (!icons)
        return;
    const struct {
        QAbstractButton* button;
        int glyph;
    } buttons[] = {
        {ui->btnAddCamera, kGlyphPlus},
        {ui->btnRemoveCamera, kGlyphMinus},
        {ui->btnConnectToCamera, kGlyphPlug},
        {ui->btnDisconnectFromCamera, kGlyphBan},
        {ui->btnControlCamera, kGlyphPlay},
        {ui->btnOptions, kGlyphCog},
        {ui->btnCameraSettings, kGlyphCogs},
        {ui->btnLivePreview, kGlyphPicture},
        {ui->btnMediaBrowser, kGlyphFileImage},
    };
    for (const auto& entry : buttons)
        entry.button->setIcon(icons->icon(entry.glyph));

    const struct {
        QAction* action;
        int glyph;
    } actions[] = {
        {ui->actionSettings, kGlyphCogs},
        {ui->actionExit, kGlyphSignOut},
        {ui->actionVideos, kGlyphYoutube},
        {ui->actionWebsite, kGlyphGlobe},
        {ui->actionInfo, kGlyphInfo},
        {ui->actionDownload_manager, kGlyphDownload},
        {ui->actionScript_executor, kGlyphList},
        {ui->actionScript_editor, kGlyphCode},
        {ui->actionCommand_server, kGlyphServer},
        {ui->actionHelp, kGlyphInfoCircle},
        {ui->actionPort_scanner, kGlyphSearch},
    };
    for (const auto& entry : actions)
        entry.action->setIcon(icons->icon(entry.glyph));
}

void MainWindow::wireForm()
{
    connect(ui->tblCameras->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainWindow::updateButtonStates);
    // Rows that come or go (a camera added, removed or renamed) change what is current.
    connect(sortedCameraList, &QAbstractItemModel::rowsInserted, this, &MainWindow::updateButtonStates);
    connect(sortedCameraList, &QAbstractItemModel::rowsRemoved, this, &MainWindow::updateButtonStates);
    connect(sortedCameraList, &QAbstractItemModel::layoutChanged, this, &MainWindow::updateButtonStates);
    connect(sortedCameraList, &QAbstractItemModel::modelReset, this, &MainWindow::updateButtonStates);

    connect(ui->tblCameras, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        if (AbstractCamera* camera = sortedCameraList->get(index.row()))
            connectCamera(camera);
    });
    connect(ui->tblCameras, &QWidget::customContextMenuRequested, this, &MainWindow::showContextMenu);

    connect(ui->btnAddCamera, &QPushButton::clicked, this, &MainWindow::addCamera);
    connect(ui->btnRemoveCamera, &QPushButton::clicked, this, &MainWindow::askRemoveCamera);
    connect(ui->btnOptions, &QPushButton::clicked, this, [this] {
        if (AbstractCamera* camera = currentCamera())
            camera->showCameraOptionsUI();
    });
    connect(ui->btnConnectToCamera, &QPushButton::clicked, this, [this] {
        if (AbstractCamera* camera = currentCamera())
            connectCamera(camera);
    });
    connect(ui->btnDisconnectFromCamera, &QPushButton::clicked, this, [this] {
        if (AbstractCamera* camera = currentCamera())
            camera->disconnectFromCamera();
    });
    connect(ui->btnControlCamera, &QPushButton::clicked, this, [this] {
        if (AbstractCamera* camera = currentCamera())
            camera->showCameraControls();
    });
    connect(ui->btnLivePreview, &QPushButton::clicked, this, &MainWindow::showLivePreviewDialog);
    connect(ui->btnMediaBrowser, &QPushButton::clicked, this, &MainWindow::showMediaBrowserDialog);
    connect(ui->btnCameraSettings, &QPushButton::clicked, this, [this] {
        if (AbstractCamera* camera = currentCamera())
            camera->showSettings();
    });

    connect(ui->actionExit, &QAction::triggered, this, &MainWindow::exitApplication);
    // The desktop's own keys for leaving and for help (Ctrl+Q and F1 on most).
    ui->actionExit->setShortcuts(QKeySequence::Quit);
    ui->actionHelp->setShortcuts(QKeySequence::HelpContents);
    connect(ui->actionSettings, &QAction::triggered, this, &MainWindow::showSettingsDialog);
    connect(ui->actionDownload_manager, &QAction::triggered, this, &MainWindow::showDownloadManager);
    // A new editor window each time; it deletes itself once closed.
    connect(ui->actionScript_editor, &QAction::triggered, this, [this] {
        auto* editor = new ScriptEditorWindow(this);
        relayDialogRequests(editor);
        connect(editor, &ScriptEditorWindow::newCameraCreated, this, &MainWindow::handleNewCamera);
        editor->show();
    });
    connect(ui->actionScript_executor, &QAction::triggered, this, &MainWindow::showScriptExecutorDialog);
    connect(ui->actionCommand_server, &QAction::triggered, this, &MainWindow::showCommandServerDialog);
    connect(ui->actionPort_scanner, &QAction::triggered, this, &MainWindow::showPortScanner);
    connect(ui->actionWebsite, &QAction::triggered, this, [this] { openWebPage(WebLinks::productPageUrl()); });
    connect(ui->actionVideos, &QAction::triggered, this, [this] { openWebPage(WebLinks::videosUrl()); });
    connect(ui->actionHelp, &QAction::triggered, this, [this] { openWebPage(WebLinks::helpUrl()); });
    connect(ui->actionInfo, &QAction::triggered, this, &MainWindow::showAboutBox);
}

void MainWindow::show()
{
    QMainWindow::show();

    const QList<QPointer<AbstractCamera>> cameras = autoConnectCameras;
    autoConnectCameras.clear();
    for (const QPointer<AbstractCamera>& camera : cameras) {
        if (!camera || !camera->autoConnect())
            continue;
        // Only a single camera may switch the PC's Wifi: several cameras cannot share one
        // network connection, so they are expected to be reachable already.
        if (cameras.size() == 1)
            connectCamera(camera);
        else
            camera->connectToCamera();
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!closeWindowsWithWork()) {
        event->ignore();
        return;
    }
    announceClose();
    MediaDownloadManager::instance()->endDownloads();
    if (MediaDownloadManager::instance()->isSyncingFiles()) {
        event->ignore();
        endOnceFilesAreWritten(true);
        return;
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::exitApplication()
{
    // The editor windows go with this window without a close event of their own: let each
    // ask about its unsaved script first.
    if (!closeWindowsWithWork())
        return;
    // Quitting leaves the event loop without a close event: announce it here so that open
    // previews stop now; the cameras go with the window.
    announceClose();
    endOnceFilesAreWritten(false);
}

void MainWindow::endOnSignal(int signal)
{
    if (m_endingOnSignal)
        return;
    m_endingOnSignal = true;
    qCInfo(lcDesktop).noquote() << "ending on" << QuitSignals::signalName(signal);
    // Nobody may be there to answer the save question: the file on the disk stays as it was.
    const QList<ScriptEditorWindow*> editors = findChildren<ScriptEditorWindow*>(QString(), Qt::FindDirectChildrenOnly);
    for (ScriptEditorWindow* editor : editors) {
        if (!editor->isVisible() || !editor->hasUnsavedChanges())
            continue;
        const QString file = editor->scriptFileName();
        qCWarning(lcDesktop).noquote() << "the changes of"
                                       << (file.isEmpty() ? QStringLiteral("an unnamed script")
                                                          : QStringLiteral("the script ") + QDir::toNativeSeparators(file))
                                       << "were not saved";
    }
    announceClose();
    endOnceFilesAreWritten(false);
}

void MainWindow::endOnceFilesAreWritten(bool closeWindow)
{
    // Quitting wins over closing the window: it ends the program whatever else is open.
    m_quitAfterSync = m_quitAfterSync || !closeWindow;
    MediaDownloadManager* queue = MediaDownloadManager::instance();
    // A sync that ends meanwhile must not start its camera's next download.
    queue->endDownloads();
    if (!queue->isSyncingFiles()) {
        if (m_quitAfterSync)
            QCoreApplication::quit();
        else
            close();
        return;
    }
    if (m_endWaitBox)
        return;
    // Its bytes have all arrived: leaving now would lose the file; its sync may take minutes
    // on a slow disk.
    auto* box = new ProgressObject(tr("Please wait..."),
                                   tr("A downloaded file is still being written to the disk. The program ends as "
                                      "soon as it is there. Cancel ends it now: the file then stays under its name "
                                      "ending in \"%1\", and the next start keeps it when it is whole.")
                                       .arg(QLatin1String(AbstractMediaManager::kPartialSuffix)),
                                   this);
    box->update_indeterminant(true);
    // A disk that never answers must not hold the program for ever.
    box->update_cancelable(true);
    m_endWaitBox = box;
    qCInfo(lcDesktop) << "the end waits for a downloaded file to be written to the disk";
    connect(queue, &MediaDownloadManager::fileSyncsEnded, box, [this, box] {
        emit box->finished();
        box->deleteLater();
        m_endWaitBox = nullptr;
        endOnceFilesAreWritten(!m_quitAfterSync);
    });
    connect(box, &ProgressObject::cancel, queue, &MediaDownloadManager::abandonFileSyncs);
    emit showProgressDialog(box);
}

bool MainWindow::closeWindowsWithWork()
{
    const QList<ScriptEditorWindow*> editors = findChildren<ScriptEditorWindow*>(QString(), Qt::FindDirectChildrenOnly);
    for (ScriptEditorWindow* editor : editors) {
        // A hidden one has closed already and only waits for its deletion.
        if (editor->isVisible() && !editor->close())
            return false;
    }
    return true;
}

void MainWindow::announceClose()
{
    if (m_closeAnnounced)
        return;
    m_closeAnnounced = true;
    emit windowAboutToClose();
}

void MainWindow::trackCameraDialog(AbstractCamera* camera, QDialog* dialog)
{
    // Drop entries whose dialog is gone already.
    for (int i = m_cameraDialogs.size() - 1; i >= 0; --i) {
        if (!m_cameraDialogs.at(i).dialog)
            m_cameraDialogs.removeAt(i);
    }
    m_cameraDialogs.append({camera, dialog});
}

void MainWindow::closeCameraDialogs(AbstractCamera* camera)
{
    const QList<CameraDialog> entries = m_cameraDialogs;
    for (const CameraDialog& entry : entries) {
        if (camera && entry.camera != camera)
            continue;
        if (QDialog* dialog = entry.dialog) {
            // Deleted now, not later: its destructor still needs its camera.
            dialog->close();
            delete dialog;
        }
    }
    for (int i = m_cameraDialogs.size() - 1; i >= 0; --i) {
        if (!m_cameraDialogs.at(i).dialog)
            m_cameraDialogs.removeAt(i);
    }
}

void MainWindow::releaseCameras()
{
    closeCameraDialogs(nullptr);
    const QList<AbstractCamera*> cameras = m_cameraList ? m_cameraList->getCameras() : QList<AbstractCamera*>();
    for (AbstractCamera* camera : cameras) {
        QPointer<AbstractCamera> guard(camera);
        if (!guard)
            continue;
        disconnect(camera, nullptr, this, nullptr);
        m_cameraList->removeCamera(camera);
        // removeCamera releases a camera without parent only later; the window goes now.
        delete guard.data();
    }
    const QList<QPointer<AbstractCamera>> unlisted = m_knownCameras;
    m_knownCameras.clear();
    for (const QPointer<AbstractCamera>& camera : unlisted) {
        if (!camera || camera->parent())
            continue;
        disconnect(camera, nullptr, this, nullptr);
        delete camera.data();
    }
}
