#include "kxtest.h"

#include "desktoptestsupport.h"
#include "eventloopwait.h"
#include "fakes/fakehttpserver.h"
#include "scriptthreadgate.h"
#include "stubcamera.h"
#include "testmediacamera.h"
#include "urlrecorder.h"

#include "automation/commandserverdialog.h"
#include "desktop/quitsignals.h"
#include "automation/httpscriptcommandserver.h"
#include "automation/scriptexecutordialog.h"
#include "cameras/gitup/gitupcamera.h"
#include "cameras/gopro/goprohero4camera.h"
#include "cameras/portscanner.h"
#include "cameras/wifimanager.h"
#include "cameras/virtual/virtualcamera.h"
#include "cameras/yi/xiaomiyi4kcamera.h"
#include "cameras/yi/yicommandchannel.h"
#include "common/globalsettings.h"
#include "common/weblinks.h"
#include "fields/fieldtypes.h"
#include "models/keyvalueitem.h"
#include "live/livepreviewdialog.h"
#include "media/downloadmanagerdialog.h"
#include "media/mediabrowserdialog.h"
#include "media/mediadownloadmanager.h"
#include "media/partialdownloadrecord.h"
#include "scripting/jsedit.h"
#include "scripting/scripteditorwindow.h"
#include "scripting/scriptfunctionmodel.h"
#include "scripting/scriptprocessor.h"

#include <QAction>
#include <QComboBox>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolBar>
#include <QWindow>

#include <sqlite3.h>

#include <csignal>
#include <memory>

using namespace desktoptest;

namespace {

// Writes cameras into the database as an earlier session would have left them.
void storeVirtualCameras(const QStringList& names, bool autoConnect)
{
    QVERIFY(DatabaseManager::createInstance(GlobalSettings::instance()->mainDatabasePath(), "main.db"));
    for (const QString& name : names) {
        VirtualCamera camera(name, CameraModel::VirtualCamera);
        camera.update_autoConnect(autoConnect);
        QVERIFY(DatabaseManager::instance()->saveItem(&camera));
    }
    DatabaseManager::destroyInstance();
}

// The program's factory without the virtual camera's driver.
AbstractCamera* factoryWithoutVirtualCamera(QString name, CameraModel::ModelId modelId, QObject* parent)
{
    return modelId == CameraModel::VirtualCamera ? nullptr : AbstractCamera::createCamera(name, modelId, parent);
}

// A camera made elsewhere (by a script window, say) is announced to the window and listed.
void announceCamera(MainWindow* window, AbstractCamera* camera)
{
    QVERIFY(QMetaObject::invokeMethod(window, "handleNewCamera", Q_ARG(AbstractCamera*, camera)));
    CameraListModel::instance()->addCamera(camera);
}

// A run of this test program in a process of its own, in which `variable` is set.
void prepareChildRun(QProcess* child, const char* variable)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(variable), QStringLiteral("1"));
    environment.insert(QStringLiteral("KX_TEST_HOME"), kxtest::homePath());
    child->setProcessEnvironment(environment);
    child->setProcessChannelMode(QProcess::ForwardedChannels);
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList listedNames()
{
    QStringList names;
    for (AbstractCamera* camera : CameraListModel::instance()->getCameras())
        names << camera->name();
    names.sort();
    return names;
}

QString statusText(MainWindow* window, int row)
{
    QTableView* view = table(window);
    return view->model()->index(row, 2).data().toString();
}

// Picks a model in the model choice, then confirms the options page.
// With saveMessage given, the message box that tells of a failed save is answered and its
// text kept there.
void addCameraThroughUi(MainWindow* window, const QString& modelName, bool confirmOptions,
                        QString* saveMessage = nullptr)
{
    whenInputDialog(modelName, true);
    button(window, "btnAddCamera")->click();
    FieldEditDialog* options = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((options = openFieldDialog(window, "Camera options")) != nullptr, kModalWaitMs);
    if (saveMessage) {
        whenModal(
            [saveMessage](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                if (box) {
                    *saveMessage = box->windowTitle() + QLatin1Char('\n') + box->text();
                    box->button(QMessageBox::Ok)->click();
                } else {
                    modal->close();
                }
            },
            nullptr, options);
    }
    if (confirmOptions)
        options->accept();
    else
        options->reject();
    QTRY_VERIFY(!openFieldDialog(window, "Camera options"));
    // The message box opens once the page's handling has returned.
    if (saveMessage)
        QTRY_VERIFY_WITH_TIMEOUT(!saveMessage->isEmpty(), kModalWaitMs);
}

// The message box a main window opens as it starts, answered with the given button; the
// box's title and text go to `text`.
struct StartupMessage
{
    QString text;
    bool answered = false;

    void answerAndShow(MainWindow* window, QMessageBox::StandardButton button)
    {
        whenMessageBox(button, &text, &answered);
        window->show();
    }
};

} // namespace

// A network camera that only records connection attempts (it stays disconnected).
class CountingIPCamera : public StubIPCamera
{
    Q_OBJECT
public:
    CountingIPCamera()
        : StubIPCamera("Net cam", CameraModel::GitupGit2)
    {
    }
    int connects() const { return callCount("connectToCamera"); }
};

// A driver that answers the preview request by calling its callback without checking it,
// and has no stream to show.
class DirectAnswerCamera : public StubCamera
{
    Q_OBJECT
public:
    DirectAnswerCamera()
        : StubCamera("Direct", CameraModel::VirtualCamera)
    {
        setCapabilities(false, false, true, false);
    }
    int previewRequests() const { return callCount("startLivePreview"); }
    bool startLivePreview(const CommandCallback& callback, bool createDecoder) override
    {
        record("startLivePreview", {createDecoder});
        callback(AppConstants::CommandResult_Error, QStringLiteral("no stream"), QByteArray());
        return false;
    }
};

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init() { wipeStorage(); }
    void cleanup() { wipeStorage(); }

    void formButtons_data();
    void formButtons();
    void formActions_data();
    void formActions();
    void formWindowAndMenus();

    void buttonStates_data();
    void buttonStates();

    void addCamera();
    void addCameraCancelled_data();
    void addCameraCancelled();
    void addCameraOfModelWithoutDriver();
    void removeCamera_data();
    void removeCamera();
    void removalAnswerConcernsTheCameraAsked();
    void connectAndDisconnect();
    void wifiSwitchComesFirst_data();
    void wifiSwitchComesFirst();
    void autoConnectOnStart_data();
    void autoConnectOnStart();
    void contextMenuMirrorsButtons();
    void cameraSignalsOpenWindowsOfCurrentRow();
    void downloadManagerReused();
    void commandServerDialogKept();
    void downloadTargetFollowsSetting();
    void startRemovesLeftoverPartialDownloads();
    void scriptExecutorWindows();

    void exitEndsTheProgramWhateverScriptsDo();
    void unsavedScriptsAreAskedAboutBeforeTheEnd_data();
    void unsavedScriptsAreAskedAboutBeforeTheEnd();
    void endWaitsForAFileBeingWritten_data();
    void endWaitsForAFileBeingWritten();
    void quitSignalIgnoredAtStartStaysIgnored();
    void quitSignalsEndAsExitWithoutQuestions_data();
    void quitSignalsEndAsExitWithoutQuestions();
    void everyWayOfClosingReleasesPreviewsAndCameras_data();
    void everyWayOfClosingReleasesPreviewsAndCameras();
    void removedCameraClosesItsDialogs();
    void deletedCameraClosesItsDialogs();
    void unlistedNewCameraGoesWithWindow();
    void cameraAnnouncedTwiceRelaysOnce();
    void nextFailureOpensABoxHoweverTheLastClosed_data();
    void nextFailureOpensABoxHoweverTheLastClosed();
    void helpPageSaysWhatACameraDoes_data();
    void helpPageSaysWhatACameraDoes();
    void previewCallbackMayBeCalled();
    void modeListRefillUnderOpenControlsSendsNothing();
    void unavailableDatabase();
    void readOnlyDatabase();
    void unreadableStoredCamerasHoldWrites_data();
    void unreadableStoredCamerasHoldWrites();
    void rejectedImportIsTold();

    void aboutBox();
    void helpPages_data();
    void helpPages();
    void helpPagesWithoutBrowser_data();
    void helpPagesWithoutBrowser();
    void portScanner();
};

void TestMainWindow::formButtons_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("columnSpan");
    QTest::newRow("add") << "btnAddCamera" << "Add new camera" << 0 << 0 << 1;
    QTest::newRow("remove") << "btnRemoveCamera" << "Remove camera" << 0 << 1 << 1;
    QTest::newRow("connect") << "btnConnectToCamera" << "Connect to camera" << 2 << 0 << 1;
    QTest::newRow("disconnect") << "btnDisconnectFromCamera" << "Disconnect from camera" << 2 << 1 << 1;
    QTest::newRow("control") << "btnControlCamera" << "Control camera" << 3 << 0 << 2;
    QTest::newRow("options") << "btnOptions" << "Options" << 4 << 0 << 1;
    QTest::newRow("settings") << "btnCameraSettings" << "Camera settings" << 4 << 1 << 1;
    QTest::newRow("preview") << "btnLivePreview" << "Live preview" << 5 << 0 << 1;
    QTest::newRow("media") << "btnMediaBrowser" << "Media browser" << 5 << 1 << 1;
}

void TestMainWindow::formButtons()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, columnSpan);
    MainWindow window;
    auto* b = window.findChild<QPushButton*>(name);
    QVERIFY(b);
    QCOMPARE(b->text(), text);
    QVERIFY(!b->icon().isNull());
    auto* grid = window.findChild<QGridLayout*>("gridLayout");
    QVERIFY(grid);
    const int index = grid->indexOf(b);
    QVERIFY(index >= 0);
    int r, c, rs, cs;
    grid->getItemPosition(index, &r, &c, &rs, &cs);
    QCOMPARE(r, row);
    QCOMPARE(c, column);
    QCOMPARE(cs, columnSpan);
    QCOMPARE(b->parentWidget()->objectName(), QString("widget_2"));
}

void TestMainWindow::formActions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("menu");
    QTest::addColumn<bool>("inToolBar");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("standardKey"); // QKeySequence::StandardKey; UnknownKey for none
    const int none = QKeySequence::UnknownKey;
    QTest::newRow("settings") << "actionSettings" << "Application settings" << "menuFile" << true << true << none;
    QTest::newRow("exit") << "actionExit" << "Exit" << "menuFile" << false << true << int(QKeySequence::Quit);
    QTest::newRow("editor") << "actionScript_editor" << "Script editor" << "menuTools" << true << true << none;
    QTest::newRow("executor") << "actionScript_executor" << "Script executor" << "menuTools" << true << true << none;
    QTest::newRow("server") << "actionCommand_server" << "Command server" << "menuTools" << true << true << none;
    QTest::newRow("downloads") << "actionDownload_manager" << "Download manager" << "menuTools" << true << true << none;
    QTest::newRow("scanner") << "actionPort_scanner" << "Port scanner" << "menuTools" << false << true << none;
    QTest::newRow("videos") << "actionVideos" << "Videos" << "menuHelp" << false << true << none;
    QTest::newRow("website") << "actionWebsite" << "Website" << "menuHelp" << false << true << none;
    QTest::newRow("help") << "actionHelp" << "Help" << "menuHelp" << false << true << int(QKeySequence::HelpContents);
    QTest::newRow("info") << "actionInfo" << "Info" << "menuHelp" << false << true << none;
}

void TestMainWindow::formActions()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, menu);
    QFETCH(bool, inToolBar);
    QFETCH(bool, enabled);
    QFETCH(int, standardKey);
    MainWindow window;
    auto* action = window.findChild<QAction*>(name);
    QVERIFY(action);
    QCOMPARE(action->text(), text);
    QVERIFY(!action->icon().isNull());
    // The desktop's own keys (Ctrl+Q, F1 on most; a desktop without a Quit key gets none).
    const auto key = QKeySequence::StandardKey(standardKey);
    QCOMPARE(action->shortcuts(), key == QKeySequence::UnknownKey ? QList<QKeySequence>() : QKeySequence::keyBindings(key));
    if (key == QKeySequence::HelpContents)
        QCOMPARE(action->shortcut(), QKeySequence(Qt::Key_F1));
    QCOMPARE(action->isEnabled(), enabled);
    QVERIFY(window.findChild<QMenu*>(menu)->actions().contains(action));
    QCOMPARE(window.findChild<QToolBar*>("mainToolBar")->actions().contains(action), inToolBar);
}

void TestMainWindow::formWindowAndMenus()
{
    MainWindow window;
    QCOMPARE(window.objectName(), QString("MainWindow"));
    QCOMPARE(window.windowTitle(), QString("Kadrix"));
    QCOMPARE(window.size(), QSize(508, 615));
    // The application icon, in the sizes the installed icon theme has.
    const QIcon icon = window.windowIcon();
    QVERIFY(!icon.isNull());
    for (int size : {16, 32, 48, 256})
        QVERIFY2(icon.availableSizes().contains(QSize(size, size)), qPrintable(QString::number(size)));
    QCOMPARE(icon.pixmap(QSize(48, 48)).size(), QSize(48, 48));
    // The script function catalogue is built at start-up and lives as long as the window.
    auto* catalogue = window.findChild<ScriptFunctionModel*>(QString(), Qt::FindDirectChildrenOnly);
    QVERIFY(catalogue);
    QCOMPARE(ScriptFunctionModel::instance(), catalogue);
    QVERIFY(catalogue->count() >= 35);

    auto names = [](const QList<QAction*>& actions) {
        QStringList list;
        for (QAction* a : actions)
            list << (a->isSeparator() ? QString("-") : a->objectName());
        return list;
    };
    QCOMPARE(names(window.findChild<QMenu*>("menuFile")->actions()), (QStringList{"actionSettings", "-", "actionExit"}));
    QCOMPARE(names(window.findChild<QMenu*>("menuTools")->actions()),
             (QStringList{"actionScript_editor", "actionScript_executor", "actionCommand_server",
                          "actionDownload_manager", "actionPort_scanner"}));
    QCOMPARE(names(window.findChild<QMenu*>("menuHelp")->actions()),
             (QStringList{"actionVideos", "actionWebsite", "actionHelp", "-", "actionInfo"}));
    QCOMPARE(names(window.findChild<QToolBar*>("mainToolBar")->actions()),
             (QStringList{"actionScript_editor", "actionScript_executor", "actionCommand_server",
                          "actionDownload_manager", "actionSettings"}));
    QCOMPARE(window.findChild<QMenuBar*>("menuBar")->actions().size(), 3);

    QTableView* view = table(&window);
    QCOMPARE(view->contextMenuPolicy(), Qt::CustomContextMenu);
    QCOMPARE(view->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(view->selectionBehavior(), QAbstractItemView::SelectRows);
    QVERIFY(view->alternatingRowColors());
    QCOMPARE(view->horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);
    QCOMPARE(view->model()->headerData(2, Qt::Horizontal).toString(), QString("Status"));
    // Tab order: the listed widgets follow each other in this order in the focus chain.
    const QStringList tabOrder{"scrollArea",         "tblCameras",          "btnAddCamera",
                               "btnRemoveCamera",    "btnConnectToCamera",  "btnDisconnectFromCamera",
                               "btnOptions",         "btnCameraSettings",   "btnLivePreview",
                               "btnMediaBrowser"};
    QStringList chain;
    QWidget* w = window.findChild<QWidget*>("scrollArea");
    for (int i = 0; i < 200 && chain.size() < tabOrder.size(); ++i, w = w->nextInFocusChain()) {
        if (tabOrder.contains(w->objectName()) && !chain.contains(w->objectName()))
            chain << w->objectName();
    }
    QCOMPARE(chain, tabOrder);
}

void TestMainWindow::buttonStates_data()
{
    // Expected enable flags, in this order: remove, connect, disconnect, control, camera
    // settings, options, live preview, media browser. -1 as state: no camera listed;
    // -2: a camera is listed but no row is selected.
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("hasPreview");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no camera") << -1 << true << "00000000";
    QTest::newRow("nothing selected") << -2 << true << "00000000";
    QTest::newRow("disconnected") << int(AbstractCamera::CS_Disconnected) << true << "11000100";
    QTest::newRow("connecting") << int(AbstractCamera::CS_Connecting) << true << "10100100";
    QTest::newRow("disconnecting") << int(AbstractCamera::CS_Disconnecting) << true << "10100100";
    QTest::newRow("connected") << int(AbstractCamera::CS_Connected) << true << "00111110";
    QTest::newRow("connected, no preview") << int(AbstractCamera::CS_Connected) << false << "00111100";
}

void TestMainWindow::buttonStates()
{
    QFETCH(int, state);
    QFETCH(bool, hasPreview);
    QFETCH(QString, expected);

    MainWindow window;
    window.show();
    QPointer<VirtualCamera> camera;
    if (state != -1) {
        camera = new VirtualCamera("Cam", CameraModel::VirtualCamera);
        camera->update_hasLivePreview(hasPreview);
        announceCamera(&window, camera);
        if (state >= 0) {
            selectRow(&window, 0);
            camera->update_connectionState(AbstractCamera::ConnectionState(state));
        }
    }
    const char* names[] = {"btnRemoveCamera", "btnConnectToCamera", "btnDisconnectFromCamera", "btnControlCamera",
                           "btnCameraSettings", "btnOptions", "btnLivePreview", "btnMediaBrowser"};
    QString actual;
    for (const char* name : names)
        actual += button(&window, name)->isEnabled() ? '1' : '0';
    QCOMPARE(actual, expected);
    QVERIFY(button(&window, "btnAddCamera")->isEnabled());
}

void TestMainWindow::addCamera()
{
    {
        MainWindow window;
        window.show();
        QStringList offered;
        whenInputDialog("Virtual Camera", true, &offered);
        button(&window, "btnAddCamera")->click();
        QVERIFY(offered.contains("Virtual Camera"));
        QVERIFY(offered.contains("GoPro Hero 4"));
        QStringList sorted = offered;
        std::sort(sorted.begin(), sorted.end(),
                  [](const QString& a, const QString& b) { return QString::localeAwareCompare(a, b) < 0; });
        QCOMPARE(offered, sorted);

        FieldEditDialog* options = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((options = openFieldDialog(&window, "Camera options")) != nullptr, kModalWaitMs);
        QVERIFY(options->isModal());
        options->accept();
        QTRY_COMPARE(listedNames(), QStringList{"Virtual Camera"});

        // The same model again gets a unique name.
        addCameraThroughUi(&window, "Virtual Camera", true);
        QTRY_COMPARE(listedNames(), (QStringList{"Virtual Camera", "Virtual Camera (1)"}));
        QCOMPARE(table(&window)->model()->rowCount(), 2);
    }
    // Both are stored: a new session lists them.
    MainWindow restarted;
    QCOMPARE(listedNames(), (QStringList{"Virtual Camera", "Virtual Camera (1)"}));
    QCOMPARE(CameraListModel::instance()->getCameras().first()->model()->modelId(), CameraModel::VirtualCamera);
}

void TestMainWindow::addCameraCancelled_data()
{
    QTest::addColumn<bool>("atModelChoice");
    QTest::newRow("model choice cancelled") << true;
    QTest::newRow("options page cancelled") << false;
}

void TestMainWindow::addCameraCancelled()
{
    QFETCH(bool, atModelChoice);
    {
        MainWindow window;
        window.show();
        if (atModelChoice) {
            QStringList offered;
            whenInputDialog(QString(), false, &offered);
            button(&window, "btnAddCamera")->click();
            // The model choice blocks the click until answered; whatever it queued has run
            // once the posted events are handled, so no options page can come later.
            QVERIFY(!offered.isEmpty());
            QCoreApplication::processEvents();
            QVERIFY(!openFieldDialog(&window));
        } else {
            addCameraThroughUi(&window, "Virtual Camera", false);
        }
        QCOMPARE(CameraListModel::instance()->rowCount(), 0);
    }
    MainWindow restarted;
    QCOMPARE(CameraListModel::instance()->rowCount(), 0);
}

void TestMainWindow::addCameraOfModelWithoutDriver()
{
    // The catalogue lists every model; a build may lack the driver of one of them. Here the
    // virtual camera's driver is left out of the factory the window creates cameras through.
    const QString modelName = QStringLiteral("Virtual Camera");
    AbstractCamera::installFactory(&factoryWithoutVirtualCamera);
    const auto restore = qScopeGuard([] { AbstractCamera::installFactory(&AbstractCamera::createCamera); });

    MainWindow window;
    window.show();
    QString text;
    bool answered = false;
    whenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QInputDialog*>(modal);
        QVERIFY(dialog);
        whenMessageBox(QMessageBox::Ok, &text, &answered);
        dialog->setTextValue(modelName);
        dialog->accept();
    });
    button(&window, "btnAddCamera")->click();
    QTRY_VERIFY_WITH_TIMEOUT(answered, kModalWaitMs);
    QVERIFY2(text.contains(modelName), qPrintable(text));
    QVERIFY(text.contains("not supported"));
    QVERIFY(!openFieldDialog(&window));
    QCOMPARE(CameraListModel::instance()->rowCount(), 0);
}

void TestMainWindow::removeCamera_data()
{
    QTest::addColumn<int>("answer"); // the button clicked; NoButton presses Enter instead
    QTest::addColumn<QStringList>("remaining");
    QTest::newRow("yes") << int(QMessageBox::Yes) << QStringList{"Second"};
    QTest::newRow("no") << int(QMessageBox::No) << QStringList{"First", "Second"};
    QTest::newRow("enter keeps it") << int(QMessageBox::NoButton) << QStringList{"First", "Second"};
}

void TestMainWindow::removeCamera()
{
    QFETCH(int, answer);
    QFETCH(QStringList, remaining);
    storeVirtualCameras({"First", "Second"}, false);
    {
        MainWindow window;
        window.show();
        QCOMPARE(listedNames(), (QStringList{"First", "Second"}));
        selectRow(&window, 0); // sorted by name: "First"
        QPointer<AbstractCamera> first = window.currentCamera();
        QCOMPARE(first->name(), QString("First"));
        QString text;
        if (answer == QMessageBox::NoButton)
            whenEnterInMessageBox(&text);
        else
            whenMessageBox(QMessageBox::StandardButton(answer), &text);
        button(&window, "btnRemoveCamera")->click();
        QVERIFY(text.contains("Delete"));
        QVERIFY(text.contains("Do you really want to delete the camera?"));
        QCOMPARE(listedNames(), remaining);
        if (answer == QMessageBox::Yes)
            QTRY_VERIFY(!first); // a camera without parent is released with its row
    }
    MainWindow restarted;
    QCOMPARE(listedNames(), remaining);
}

// The list can change while the question waits (a script's temporary camera goes): a yes
// then removes the camera it was asked about, never the one whose row is now selected.
void TestMainWindow::removalAnswerConcernsTheCameraAsked()
{
    storeVirtualCameras({"Stored"}, false);
    {
        MainWindow window;
        window.show();
        QPointer<AbstractCamera> stored = CameraListModel::instance()->getCameras().value(0);
        QVERIFY(stored);
        auto* temporary = new VirtualCamera("A script's camera", CameraModel::VirtualCamera);
        temporary->update_isTemporaryCamera(true);
        announceCamera(&window, temporary);
        selectRow(&window, 0); // sorted by name
        QCOMPARE(window.currentCamera(), static_cast<AbstractCamera*>(temporary));

        bool answered = false;
        whenModal(
            [temporary](QWidget* modal) {
                CameraListModel::instance()->removeCamera(temporary); // as the script's end does
                auto* box = qobject_cast<QMessageBox*>(modal);
                QVERIFY(box);
                box->button(QMessageBox::Yes)->click();
            },
            &answered);
        button(&window, "btnRemoveCamera")->click();
        QVERIFY(answered);
        QCoreApplication::processEvents();
        QCOMPARE(listedNames(), QStringList{"Stored"});
        QVERIFY(stored);
    }
    MainWindow restarted;
    QCOMPARE(listedNames(), QStringList{"Stored"});
}

void TestMainWindow::connectAndDisconnect()
{
    storeVirtualCameras({"Cam"}, false);
    MainWindow window;
    window.show();
    selectRow(&window, 0);
    QCOMPARE(statusText(&window, 0), QString("Disconnected"));

    button(&window, "btnConnectToCamera")->click();
    QCOMPARE(statusText(&window, 0), QString("Connecting"));
    QVERIFY(!button(&window, "btnConnectToCamera")->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(statusText(&window, 0), QString("Connected"), kModalWaitMs);
    QVERIFY(button(&window, "btnControlCamera")->isEnabled());
    QVERIFY(!button(&window, "btnRemoveCamera")->isEnabled());

    button(&window, "btnDisconnectFromCamera")->click();
    QCOMPARE(statusText(&window, 0), QString("Disconnected"));
    QVERIFY(button(&window, "btnConnectToCamera")->isEnabled());

    // Double-clicking a row connects that camera.
    QTableView* view = table(&window);
    emit view->doubleClicked(view->model()->index(0, 1));
    QCOMPARE(statusText(&window, 0), QString("Connecting"));
}

void TestMainWindow::wifiSwitchComesFirst_data()
{
    QTest::addColumn<bool>("connectToWifi");
    QTest::addColumn<QString>("ssid");
    QTest::addColumn<bool>("switches");
    // A network the system does not know: the switch fails.
    QTest::newRow("camera asks for its Wifi") << true << "kx-test-no-such-network" << true;
    QTest::newRow("camera reachable as is") << false << "kx-test-no-such-network" << false;
    // Nothing to switch to: the camera is connected as it is reachable.
    QTest::newRow("Wifi asked for without a network") << true << "" << false;
}

void TestMainWindow::wifiSwitchComesFirst()
{
    QFETCH(bool, connectToWifi);
    QFETCH(QString, ssid);
    QFETCH(bool, switches);
    MainWindow window;
    window.show();
    auto* camera = new CountingIPCamera;
    camera->update_connectToWifi(connectToWifi);
    camera->update_wifiParameters(WifiNetworkInfo(ssid));
    announceCamera(&window, camera);
    selectRow(&window, 0);

    QString text;
    bool answered = false;
    if (switches)
        whenMessageBox(QMessageBox::Ok, &text, &answered);
    button(&window, "btnConnectToCamera")->click();
    if (switches) {
        QTRY_VERIFY_WITH_TIMEOUT(answered, kModalWaitMs);
        QVERIFY(text.contains("kx-test-no-such-network"));
        // No connection without the camera's network, and the switch's helper is released.
        QCOMPARE(camera->connects(), 0);
        QTRY_VERIFY(!window.findChild<WifiManager*>());
    } else {
        QCOMPARE(camera->connects(), 1);
        QVERIFY(!window.findChild<WifiManager*>());
    }
    delete camera;
}

void TestMainWindow::autoConnectOnStart_data()
{
    QTest::addColumn<QStringList>("autoCameras");
    QTest::newRow("one camera") << QStringList{"Solo"};
    QTest::newRow("two cameras") << QStringList{"Alpha", "Beta"};
}

void TestMainWindow::autoConnectOnStart()
{
    QFETCH(QStringList, autoCameras);
    storeVirtualCameras(autoCameras, true);
    storeVirtualCameras({"Manual"}, false);

    MainWindow window;
    for (AbstractCamera* camera : CameraListModel::instance()->getCameras())
        QCOMPARE(camera->connectionState(), AbstractCamera::CS_Disconnected);
    window.show();
    for (AbstractCamera* camera : CameraListModel::instance()->getCameras()) {
        const bool expected = autoCameras.contains(camera->name());
        QCOMPARE(camera->connectionState() == AbstractCamera::CS_Connecting, expected);
    }
    // Showing the window again connects nothing.
    for (AbstractCamera* camera : CameraListModel::instance()->getCameras())
        camera->disconnectFromCamera();
    window.show();
    for (AbstractCamera* camera : CameraListModel::instance()->getCameras())
        QCOMPARE(camera->connectionState(), AbstractCamera::CS_Disconnected);
}

void TestMainWindow::contextMenuMirrorsButtons()
{
    storeVirtualCameras({"Cam"}, false);
    MainWindow window;
    window.show();
    AbstractCamera* camera = CameraListModel::instance()->getCamera(0);
    selectRow(&window, 0);
    camera->update_connectionState(AbstractCamera::CS_Connected);

    QTableView* view = table(&window);
    emit view->customContextMenuRequested(QPoint(5, 5));
    QMenu* menu = nullptr;
    QTRY_VERIFY((menu = window.findChild<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) != nullptr);
    const QList<QAction*> entries = menu->actions();
    const char* order[] = {"btnConnectToCamera", "btnDisconnectFromCamera", "btnControlCamera", "btnCameraSettings",
                           "btnOptions",         "btnRemoveCamera",         "btnLivePreview",   "btnMediaBrowser"};
    QCOMPARE(entries.size(), 8);
    for (int i = 0; i < entries.size(); ++i) {
        QPushButton* b = button(&window, order[i]);
        QCOMPARE(entries.at(i)->text(), b->text());
        QCOMPARE(entries.at(i)->isEnabled(), b->isEnabled());
    }
    // Choosing an entry runs the button's handler.
    entries.at(1)->trigger();
    QCOMPARE(camera->connectionState(), AbstractCamera::CS_Disconnected);
    menu->hide();
    QTRY_VERIFY(!window.findChild<QMenu*>(QString(), Qt::FindDirectChildrenOnly));

    // Without a current camera there is no menu.
    view->setCurrentIndex(QModelIndex());
    emit view->customContextMenuRequested(QPoint(5, 5));
    QVERIFY(!window.findChild<QMenu*>(QString(), Qt::FindDirectChildrenOnly));
}

void TestMainWindow::cameraSignalsOpenWindowsOfCurrentRow()
{
    storeVirtualCameras({"Alpha", "Beta"}, false);
    MainWindow window;
    window.show();
    AbstractCamera* alpha = CameraListModel::instance()->findByName("Alpha");
    AbstractCamera* beta = CameraListModel::instance()->findByName("Beta");
    selectRow(&window, 1);
    QCOMPARE(window.currentCamera(), beta);
    beta->update_connectionState(AbstractCamera::CS_Connected);

    // The virtual camera has no media browser, so the button is off; the camera's own
    // request opens the browser of the table's current camera all the same.
    QVERIFY(!button(&window, "btnMediaBrowser")->isEnabled());
    // Its card looks empty, so the browser soon reloads it and the camera answers with an
    // error box; answered here, that box cannot come up unanswered later in the test.
    bool refreshAnswered = false;
    QVERIFY(!QApplication::activeModalWidget());
    whenMessageBox(QMessageBox::Ok, nullptr, &refreshAnswered);
    emit alpha->showMediaManager();
    const QList<MediaBrowserDialog*> browsers = window.findChildren<MediaBrowserDialog*>();
    QCOMPARE(browsers.size(), 1);
    QCOMPARE(browsers.first()->windowTitle(), QString("Media browser: Beta"));
    QPointer<MediaBrowserDialog> browser = browsers.first();
    QTRY_VERIFY_WITH_TIMEOUT(refreshAnswered, kModalWaitMs);
    browser->reject();
    QTRY_VERIFY(!browser);

    emit alpha->showLivePreview();
    QVERIFY(LivePreviewDialog::forCamera(beta));
    QVERIFY(!LivePreviewDialog::forCamera(alpha));
}

void TestMainWindow::downloadManagerReused()
{
    MainWindow window;
    window.show();
    window.findChild<QAction*>("actionDownload_manager")->trigger();
    QPointer<DownloadManagerDialog> first = window.findChild<DownloadManagerDialog*>();
    QVERIFY(first);
    QVERIFY(first->isVisible());
    QVERIFY(!first->isModal());
    first->close();
    window.findChild<QAction*>("actionDownload_manager")->trigger();
    QCOMPARE(window.findChildren<DownloadManagerDialog*>().size(), 1);
    QVERIFY(first);
    QVERIFY(first->isVisible());
}

void TestMainWindow::commandServerDialogKept()
{
    MainWindow window;
    window.show();
    // Count what reaches the window without showing boxes.
    QObject::disconnect(&window, &MainWindow::showMessageDialog, &window, nullptr);
    QSignalSpy messages(&window, &MainWindow::showMessageDialog);
    QAction* action = window.findChild<QAction*>("actionCommand_server");
    action->trigger();
    QPointer<CommandServerDialog> dialog = window.findChild<CommandServerDialog*>();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QVERIFY(!dialog->isModal());
    dialog->server()->startServer(0);
    QCOMPARE(dialog->server()->serverState(), HttpScriptCommandServer::ServerState_Running);
    // Closing only hides it: the server runs on, and the action shows the same dialog again.
    dialog->close();
    QCOMPARE(dialog->server()->serverState(), HttpScriptCommandServer::ServerState_Running);
    action->trigger();
    QCOMPARE(window.findChildren<CommandServerDialog*>().size(), 1);
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->server()->serverState(), HttpScriptCommandServer::ServerState_Running);
    // Cameras that its scripts create are handled by the window.
    auto* camera = new VirtualCamera("Scripted", CameraModel::VirtualCamera);
    emit dialog->server()->newCameraCreated(camera);
    CameraListModel::instance()->addCamera(camera);
    emit camera->showMessageDialog("Title", "From the scripted camera");
    QCOMPARE(messages.count(), 1);
}

void TestMainWindow::downloadTargetFollowsSetting()
{
    GlobalSettings* settings = GlobalSettings::instance();
    const QString before = settings->lastMediaExportPath();
    MainWindow window;
    QCOMPARE(MediaDownloadManager::instance()->targetPath(), before);
    QTemporaryDir other;
    settings->update_lastMediaExportPath(other.path());
    QCOMPARE(MediaDownloadManager::instance()->targetPath(), other.path());
    settings->update_lastMediaExportPath(before);
}

// A run that ended mid-download left a partial file and its record beside the database: the
// window removes it as it starts, and records this run's downloads there until it goes.
void TestMainWindow::startRemovesLeftoverPartialDownloads()
{
#if !defined(Q_OS_UNIX)
    QSKIP("the leftover is told by its inode");
#else
    const QString recordPath =
        QDir(GlobalSettings::instance()->mainDatabasePath()).filePath(PartialDownloadRecord::kFileName);
    auto removeRecord = qScopeGuard([&] { QFile::remove(recordPath); });
    QTemporaryDir target;
    if (!PartialDownloadRecord::canRecordIn(target.path()))
        QSKIP("the file system does not tell when a file was made");
    const QString leftover = QFileInfo(target.path()).canonicalFilePath() + "/CLIP.MP4.part";
    {
        PartialDownloadRecord ended;
        QCOMPARE(ended.take(recordPath), QStringList());
        QFile file(leftover);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        ended.add(&file);
    }
    QVERIFY(QFile::exists(leftover));
    {
        MainWindow window;
        QVERIFY(!QFile::exists(leftover));
        QPointer<PartialDownloadRecord> record = MediaDownloadManager::instance()->partialDownloadRecord();
        QVERIFY(record);
        QVERIFY(record->isKept());
        QCOMPARE(record->path(), recordPath);
        // Held by this run: a second start leaves it alone.
        PartialDownloadRecord second;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("record is in use"));
        second.take(recordPath);
        QVERIFY(!second.isKept());
    }
    PartialDownloadRecord afterwards;
    afterwards.take(recordPath);
    QVERIFY(afterwards.isKept());
#endif
}

void TestMainWindow::scriptExecutorWindows()
{
    // Templates stored by an earlier session are listed from the start.
    QVERIFY(DatabaseManager::createInstance(GlobalSettings::instance()->mainDatabasePath(), "main.db"));
    {
        ScriptExecutorItem stored;
        stored.set_name("Stored");
        QVERIFY(DatabaseManager::instance()->saveItem(&stored));
    }
    DatabaseManager::destroyInstance();

    MainWindow window;
    window.show();
    ScriptExecutorItemModel* templates = ScriptExecutorItemModel::instance();
    QCOMPARE(templates->parent(), &window);
    QCOMPARE(templates->count(), 1);
    QCOMPARE(templates->itemAt(0)->name(), QString("Stored"));

    // A new, non-modal window each time the action is chosen.
    QAction* action = window.findChild<QAction*>("actionScript_executor");
    action->trigger();
    action->trigger();
    const QList<ScriptExecutorDialog*> dialogs = window.findChildren<ScriptExecutorDialog*>();
    QCOMPARE(dialogs.size(), 2);
    QPointer<ScriptExecutorDialog> first = dialogs.first();
    QVERIFY(first->isVisible());
    QVERIFY(!first->isModal());

    // Its requests are rendered by the window: the template name is asked for there.
    whenInputDialog("From the window", true);
    QTest::mousePress(first->findChild<QPushButton*>("btnSaveAsTemplate"), Qt::LeftButton);
    QTRY_COMPARE(templates->count(), 2);
    QCOMPARE(templates->itemAt(1)->name(), QString("From the window"));

    first->reject();
    QTRY_VERIFY(first.isNull());
    QCOMPARE(window.findChildren<ScriptExecutorDialog*>().size(), 1);
}

void TestMainWindow::exitEndsTheProgramWhateverScriptsDo()
{
    const QString port = QStringLiteral("commandServerPort");
    const QString downloads = kxtest::homePath() + QStringLiteral("/exit-downloads");
    const QString partial = downloads + QStringLiteral("/HELD.MP4.part");
    if (qEnvironmentVariableIsSet("KX_EXIT_CHILD")) {
        // The program's end, in a process of its own (it may end the process): a script of an
        // editor window is held where no stop reaches it (as inside one long built-in call)
        // while a download runs, when the window goes; then the last step of main.
        ScriptThreadGate gate;
        auto* window = new MainWindow;
        GlobalSettings::instance()->set_commandServerPort(2345);

        QVERIFY(QDir().mkpath(downloads));
        MediaDownloadManager::instance()->set_targetPath(downloads);
        FakeHttpServer server;
        QVERIFY(server.start());
        server.setFile("/list", R"([{"n": "HELD.MP4", "d": "100TEST", "s": 1000000, "t": 1500000000, "x": true}])");
        FakeHttpServer::Route stalled;
        stalled.generatedSize = 1000000;
        stalled.stallAfter = 64 * 1024;
        server.setRoute("/videos/100TEST/HELD.MP4", stalled);
        auto* camera = new TestMediaCamera(QStringLiteral("held"), server.port());
        announceCamera(window, camera);
        bool listed = false;
        camera->refreshMediaItems([&listed](int, const QString&, const QByteArray&) { listed = true; }, false);
        QVERIFY(waitInEventLoop([&] { return listed && camera->mediaItems()->rowCount() == 1; }));
        MediaDownloadItem* entry = camera->downloadMediaItem(camera->mediaItems()->itemAt(0), {}, false, QString());
        QVERIFY(waitInEventLoop([&] { return QFileInfo(partial).size() > 0; }));
        QCOMPARE(entry->downloadStatus(), MediaDownloadItem::DS_Downloading);

        window->findChild<QAction*>("actionScript_editor")->trigger();
        auto* editor = window->findChild<ScriptEditorWindow*>();
        QVERIFY(editor);
        editor->findChild<JSEdit*>("edtCode")->setPlainText("logMessage('ran');");
        editor->findChild<QAction*>("actionRun_script")->trigger();
        QVERIFY(gate.waitUntilHeld());

        delete window;
        MainWindow::endProcessIfScriptsRun(0);
        QFAIL("the held script did not end the process");
        return;
    }
    QProcess child;
    prepareChildRun(&child, "KX_EXIT_CHILD");
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("exitEndsTheProgramWhateverScriptsDo")});
    // A bound for a hang, far above the few seconds the end takes.
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    // The ordinary end ran before the process ended: what the user changed was stored, and
    // the running transfer was cancelled with its partial file removed.
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                    QCoreApplication::applicationName());
    store.sync();
    QCOMPARE(store.value(port).toInt(), 2345);
    QVERIFY(QDir(downloads).exists());
    QVERIFY(!QFile::exists(partial));
}

void TestMainWindow::unsavedScriptsAreAskedAboutBeforeTheEnd_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("ends");
    QTest::newRow("exit, cancelled") << "exit" << int(QMessageBox::Cancel) << false;
    QTest::newRow("exit, not saved") << "exit" << int(QMessageBox::No) << true;
    QTest::newRow("window closed, cancelled") << "close" << int(QMessageBox::Cancel) << false;
    QTest::newRow("window closed, not saved") << "close" << int(QMessageBox::No) << true;
}

void TestMainWindow::unsavedScriptsAreAskedAboutBeforeTheEnd()
{
    QFETCH(QString, how);
    QFETCH(int, answer);
    QFETCH(bool, ends);
    MainWindow window;
    window.show();
    QSignalSpy aboutToClose(&window, &MainWindow::windowAboutToClose);
    QAction* editorAction = window.findChild<QAction*>("actionScript_editor");
    editorAction->trigger();
    editorAction->trigger();
    const QList<ScriptEditorWindow*> editors = window.findChildren<ScriptEditorWindow*>();
    QCOMPARE(editors.size(), 2);
    QPointer<ScriptEditorWindow> untouched = editors.at(0);
    QPointer<ScriptEditorWindow> edited = editors.at(1);
    edited->findChild<JSEdit*>("edtCode")->setPlainText("unsaved();");

    QString asked;
    bool answered = false;
    whenMessageBox(QMessageBox::StandardButton(answer), &asked, &answered);
    if (how == "exit") {
        window.findChild<QAction*>("actionExit")->trigger();
    } else {
        QCOMPARE(window.close(), ends);
    }
    QVERIFY(answered);
    QCOMPARE(asked, QString("Question\nDo you want to save the changes?"));
    QCOMPARE(aboutToClose.count(), ends ? 1 : 0);
    if (ends) {
        QTRY_VERIFY(edited.isNull());
        if (how == "exit") {
            // quit() makes every later event loop return at once; a finished application loop
            // clears that again.
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
            QCoreApplication::exec();
        }
    } else {
        // Cancelled: the program, the window and the unsaved script stay.
        QVERIFY(window.isVisible());
        QVERIFY(edited && edited->isVisible());
        QCOMPARE(edited->findChild<JSEdit*>("edtCode")->toPlainText(), QString("unsaved();"));
    }
}

namespace {

// Runs the application's event loop until the program quits; the exit code, or 1 when it does
// not quit within a bound far above any wait (a hang is a failure, not a timing).
int runUntilQuit()
{
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    guard.start(6 * kModalWaitMs);
    return QCoreApplication::exec();
}

} // namespace

void TestMainWindow::endWaitsForAFileBeingWritten_data()
{
    // How the end is asked: Exit, the window closed, a signal; a second signal comes while the
    // end waits (a logout sends SIGTERM, then SIGHUP) and again once the window has gone.
    QTest::addColumn<QString>("how");
    // What is under way: "nothing"; "sync": a file whose bytes have all arrived being written
    // to the disk; "syncs and queued": that on two cameras, each with a download queued behind
    // it; "client": a command-server client waiting for its script's answer; "never returns":
    // a sync the user gives up on from the box.
    QTest::addColumn<QString>("pending");
    QStringList ways{"exit", "close"};
#if defined(Q_OS_UNIX)
    ways << "SIGTERM" << "SIGTERM, SIGHUP";
#endif
    for (const QString& how : qAsConst(ways)) {
        for (const char* pending : {"nothing", "sync", "syncs and queued", "client"})
            QTest::newRow(qPrintable(how + ", " + pending)) << how << QString(pending);
    }
#if defined(Q_OS_UNIX)
    QTest::newRow("SIGTERM, SIGTERM, sync") << "SIGTERM, SIGTERM" << "sync";
    QTest::newRow("SIGTERM, never returns") << "SIGTERM" << "never returns";
#endif
    QTest::newRow("exit, never returns") << "exit" << "never returns";
}

void TestMainWindow::endWaitsForAFileBeingWritten()
{
    // A download whose bytes have all arrived is being synced to the disk (minutes on a slow
    // one) when the program is to end: one box says so, the program ends once the files are
    // there under their final names, and no download starts meanwhile: the queued ones end as
    // at any end. The box lets the user end at once; the file then stays whole under its
    // partial name, which the next start keeps. A script's waiting client gets an answer.
    QFETCH(QString, how);
    QFETCH(QString, pending);
    const bool syncing = pending != "nothing" && pending != "client";
    const bool twoCameras = pending == "syncs and queued";
    const bool abandoned = pending == "never returns";
    const QString downloads = kxtest::homePath() + QStringLiteral("/end-downloads");
    QVERIFY(QDir().mkpath(downloads));
    auto removeDownloads = qScopeGuard([downloads] { QDir(downloads).removeRecursively(); });
    const QByteArray body(200000, 'w');
    HeldSync held;
    held.boundMs = 60 * kModalWaitMs; // released from the box below, or when the test ends
    // Before anything waits for the sync.
    auto release = qScopeGuard([&held] { held.released = true; });
    QStringList boxes;
    bool writtenAtBox = false;
    QStringList answers;
    auto answerOf = [&answers](const QString& name) {
        return [&answers, name](AppConstants::CommandResult result, const QString& message, const QByteArray&) {
            answers << name + (result == AppConstants::CommandResult_Ok ? QStringLiteral(": done") : ": " + message);
        };
    };

    auto* window = new MainWindow;
    // A row that fails leaves nothing behind that would answer into it later.
    QPointer<MainWindow> windowGuard(window);
    auto endRow = qScopeGuard([&] {
        held.released = true;
        delete windowGuard.data();
    });
    window->show();
    auto quitSignals = std::make_unique<QuitSignals>();
    connect(quitSignals.get(), &QuitSignals::received, window, &MainWindow::endOnSignal);
    MediaDownloadManager::instance()->set_targetPath(downloads);
    QList<std::shared_ptr<FakeHttpServer>> servers;
    QList<QPointer<MediaDownloadItem>> queuedEntries;
    QStringList names; // every download asked for
    QStringList queued; // those queued behind a sync
    for (int c = 0; syncing && c < (twoCameras ? 2 : 1); ++c) {
        const QString name = c == 0 ? QStringLiteral("A") : QStringLiteral("B");
        auto server = std::make_shared<FakeHttpServer>();
        QVERIFY(server->start());
        servers << server;
        server->setFile("/list", QStringLiteral(R"([{"n": "%1_FIRST.MP4", "d": "100TEST", "s": 200000, "t": 1500000060, "x": true},
                                                 {"n": "%1_QUEUED.MP4", "d": "100TEST", "s": 200000, "t": 1500000000, "x": true}])")
                                     .arg(name)
                                     .toUtf8());
        // In pieces smaller than a file's write buffer: its tail waits there when the sync begins.
        FakeHttpServer::Reply pieces;
        pieces.body = body;
        pieces.chunkBytes = 4096;
        pieces.chunkIntervalMs = 1;
        server->setRoute("/videos/100TEST/" + name + "_FIRST.MP4", pieces);
        server->setFile("/videos/100TEST/" + name + "_QUEUED.MP4", body);
        auto* camera = new TestMediaCamera(name, server->port());
        announceCamera(window, camera);
        camera->manager()->setFileSync(held.sync());
        bool listed = false;
        camera->refreshMediaItems([&listed](int, const QString&, const QByteArray&) { listed = true; }, false);
        QTRY_VERIFY(listed && camera->mediaItems()->rowCount() == 2);
        for (int row = 0; row < (twoCameras ? 2 : 1); ++row) {
            MediaItem* media = camera->mediaItems()->itemAt(row);
            const QString file = media->getReadablename(false);
            MediaDownloadItem* entry = camera->downloadMediaItem(media, answerOf(file), false, QString());
            names << file;
            if (row > 0) {
                queued << file;
                queuedEntries << entry;
            }
        }
    }
    QTRY_COMPARE_WITH_TIMEOUT(held.syncs.load(), servers.size(), kModalWaitMs);

    // A client waits for its script's answer.
    QTcpSocket client;
    QByteArray reply;
    if (pending == "client") {
        window->findChild<QAction*>("actionCommand_server")->trigger();
        auto* dialog = window->findChild<CommandServerDialog*>();
        QVERIFY(dialog);
        HttpScriptCommandServer* server = dialog->server();
        server->startServer(0);
        QCOMPARE(server->serverState(), HttpScriptCommandServer::ServerState_Running);
        connect(&client, &QTcpSocket::readyRead, &client, [&] { reply += client.readAll(); });
        client.connectToHost(QHostAddress::LocalHost, server->serverPort());
        QVERIFY(client.waitForConnected(kModalWaitMs));
        const QByteArray script = QUrl::toPercentEncoding("logMessage('waiting'); waitMilliseconds(600000);");
        client.write("GET /?script=" + script + " HTTP/1.1\r\nHost: 127.0.0.1:"
                     + QByteArray::number(server->serverPort()) + "\r\n\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(server->runningScriptCount(), 1, kModalWaitMs);
    }

    const bool twoSignals = how.count(QLatin1String("SIG")) == 2;
    const int secondSignal = how.endsWith(QLatin1String("SIGHUP")) ? SIGHUP : SIGTERM;
    connect(window, &MainWindow::showProgressDialog, window, [&](ProgressObject* box) {
        boxes << box->message();
        writtenAtBox = std::any_of(names.begin(), names.end(),
                                   [&downloads](const QString& name) { return QFile::exists(downloads + "/" + name); });
#if defined(Q_OS_UNIX)
        if (twoSignals)
            ::raise(secondSignal); // while the end waits: it changes nothing
#endif
        if (abandoned)
            QTimer::singleShot(0, box, [box] { emit box->cancel(); });
        else
            held.released = true;
    });
    if (how == "exit") {
        // From the event loop, as the user's click: a quit asked before it runs is lost.
        QTimer::singleShot(0, window, [window] { window->findChild<QAction*>("actionExit")->trigger(); });
        QCOMPARE(runUntilQuit(), 0);
    } else if (how == "close") {
        QCOMPARE(window->close(), !syncing); // with a file being written it stays until the file is there
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), kModalWaitMs);
    } else {
#if defined(Q_OS_UNIX)
        ::raise(SIGTERM);
        if (twoSignals && !syncing)
            ::raise(secondSignal);
        QCOMPARE(runUntilQuit(), 0);
#endif
    }
    // Nothing started while the end waited.
    for (const QPointer<MediaDownloadItem>& entry : qAsConst(queuedEntries)) {
        QVERIFY(entry);
        QCOMPARE(entry->downloadStatus(), MediaDownloadItem::DS_Pending);
    }
    for (const auto& server : qAsConst(servers)) {
        for (const QString& name : qAsConst(queued))
            QCOMPARE(server->hits("/videos/100TEST/" + name), 0);
    }
    const QString started = names.value(0);
    const QString partial = downloads + "/" + started + AbstractMediaManager::kPartialSuffix;
    if (abandoned) {
        // Given up on: the file stays whole under its partial name.
        QCOMPARE(fileBytes(partial), body);
        QVERIFY(!QFile::exists(downloads + "/" + started));
    }
    delete window; // does not wait for a sync given up on
#if defined(Q_OS_UNIX)
    quitSignals.reset();
    if (twoSignals)
        ::raise(secondSignal); // during what is left of the end: still nothing
#endif

    if (syncing) {
        QCOMPARE(boxes.size(), 1);
        QVERIFY(boxes.constFirst().startsWith(
            "A downloaded file is still being written to the disk. The program ends as soon as it is there."));
        QVERIFY(!writtenAtBox);
    } else {
        QCOMPARE(boxes, QStringList());
    }
    if (abandoned) {
        // Its entry went with the program.
        QCOMPARE(answers, QStringList{started + ": Download canceled."});
        QCOMPARE(fileBytes(partial), body);
        // The next start keeps it: every byte arrived.
        {
            PartialDownloadRecord next;
            QCOMPARE(next.take(QDir(GlobalSettings::instance()->mainDatabasePath())
                                   .filePath(QLatin1String(PartialDownloadRecord::kFileName))),
                     QStringList());
            QCOMPARE(fileBytes(partial), body);
        }
        held.released = true;
        // Should the sync still return while the process lives, the file is ended as usual.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(partial), kModalWaitMs);
        QCOMPARE(fileBytes(downloads + "/" + started), body);
    } else {
        QStringList expected;
        for (const QString& name : qAsConst(names)) {
            expected << (queued.contains(name) ? name + ": The camera was removed." : name + ": done");
            if (!queued.contains(name))
                QCOMPARE(fileBytes(downloads + "/" + name), body);
        }
        expected.sort();
        answers.sort();
        QCOMPARE(answers, expected);
    }
    if (pending == "client") {
        QTRY_VERIFY_WITH_TIMEOUT(reply.contains("Error. The program is ending."), kModalWaitMs);
        QVERIFY(reply.startsWith("HTTP/1.1 200"));
    }
}

void TestMainWindow::quitSignalIgnoredAtStartStaysIgnored()
{
#if !defined(Q_OS_UNIX)
    QSKIP("no such signals");
#else
    if (qEnvironmentVariableIsSet("KX_NOHUP_CHILD")) {
        // Started as nohup starts a program: SIGHUP ignored before the first handlers.
        struct sigaction atStart = {};
        QCOMPARE(::sigaction(SIGHUP, nullptr, &atStart), 0);
        QVERIFY(atStart.sa_handler == SIG_IGN);
        auto quitSignals = std::make_unique<QuitSignals>();
        QVERIFY(quitSignals->isInstalled());
        QSignalSpy received(quitSignals.get(), &QuitSignals::received);
        struct sigaction now = {};
        QCOMPARE(::sigaction(SIGHUP, nullptr, &now), 0);
        QVERIFY(now.sa_handler == SIG_IGN);
        ::raise(SIGHUP);
        ::raise(SIGTERM); // handled: it comes through the pipe, after the ignored one
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, kModalWaitMs);
        QCOMPARE(received.at(0).at(0).toInt(), int(SIGTERM));
        quitSignals.reset();
        QCOMPARE(::sigaction(SIGHUP, nullptr, &now), 0);
        QVERIFY(now.sa_handler == SIG_IGN);
        return;
    }
    QProcess child;
    prepareChildRun(&child, "KX_NOHUP_CHILD");
    // An ignored signal stays ignored across exec: the child starts with SIGHUP ignored and
    // SIGTERM at its default (a quit handler that went ignores it here).
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction byDefault = ignore;
    byDefault.sa_handler = SIG_DFL;
    struct sigaction previousHup = {};
    struct sigaction previousTerm = {};
    QCOMPARE(::sigaction(SIGHUP, &ignore, &previousHup), 0);
    QCOMPARE(::sigaction(SIGTERM, &byDefault, &previousTerm), 0);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("quitSignalIgnoredAtStartStaysIgnored")});
    const bool started = child.waitForStarted(kModalWaitMs);
    ::sigaction(SIGHUP, &previousHup, nullptr);
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    QVERIFY(started);
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
#endif
}

void TestMainWindow::quitSignalsEndAsExitWithoutQuestions_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("name");
#if defined(Q_OS_UNIX)
    QTest::newRow("SIGTERM (logout, shutdown)") << int(SIGTERM) << "SIGTERM";
    QTest::newRow("SIGINT (Ctrl+C)") << int(SIGINT) << "SIGINT";
    QTest::newRow("SIGHUP (terminal gone)") << int(SIGHUP) << "SIGHUP";
#endif
}

void TestMainWindow::quitSignalsEndAsExitWithoutQuestions()
{
    // Nobody may be there to answer: an unsaved script is not asked about (a question would
    // hold the end until the bound) and the log names it; the settings are stored as at Exit.
    QFETCH(int, signal);
    QFETCH(QString, name);
    auto* window = new MainWindow;
    window->show();
    auto quitSignals = std::make_unique<QuitSignals>();
    QVERIFY(quitSignals->isInstalled());
    connect(quitSignals.get(), &QuitSignals::received, window, &MainWindow::endOnSignal);
    GlobalSettings::instance()->set_commandServerPort(2346);
    window->findChild<QAction*>("actionScript_editor")->trigger();
    auto* editor = window->findChild<ScriptEditorWindow*>();
    QVERIFY(editor);
    editor->findChild<JSEdit*>("edtCode")->setPlainText("unsaved();");

    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("ending on " + name));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("changes of an unnamed script were not saved"));
    ::raise(signal);
    QCOMPARE(runUntilQuit(), 0);
    delete window;
    quitSignals.reset();
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                    QCoreApplication::applicationName());
    store.sync();
    QCOMPARE(store.value("commandServerPort").toInt(), 2346);
}

void TestMainWindow::everyWayOfClosingReleasesPreviewsAndCameras_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("exit action") << "exit";
    QTest::newRow("window closed") << "close";
    QTest::newRow("window destroyed") << "destroy";
}

void TestMainWindow::everyWayOfClosingReleasesPreviewsAndCameras()
{
    QFETCH(QString, how);
    storeVirtualCameras({"Cam"}, false);
    auto* window = new MainWindow;
    window->show();
    QSignalSpy aboutToClose(window, &MainWindow::windowAboutToClose);
    QPointer<AbstractCamera> camera = CameraListModel::instance()->getCamera(0);
    selectRow(window, 0);
    camera->update_connectionState(AbstractCamera::CS_Connected);

    button(window, "btnLivePreview")->click();
    QPointer<LivePreviewDialog> preview = LivePreviewDialog::forCamera(camera);
    QVERIFY(preview);
    QVERIFY(preview->isVisible());
    QPointer<AbstractLiveStreamDecoder> decoder = camera->getLiveStreamDecoder();
    QVERIFY(decoder);

    // A second click raises the same preview instead of starting another one.
    button(window, "btnLivePreview")->click();
    QCOMPARE(window->findChildren<LivePreviewDialog*>().size(), 1);
    QCOMPARE(camera->getLiveStreamDecoder(), decoder.data());

    // A disconnect ends the stream and leaves the window saying so; once the camera is back,
    // the same click streams into that window again.
    camera->disconnectFromCamera();
    QTRY_VERIFY(!decoder);
    QVERIFY(!preview->previewMessage().isEmpty());
    camera->update_connectionState(AbstractCamera::CS_Connected);
    button(window, "btnLivePreview")->click();
    QCOMPARE(window->findChildren<LivePreviewDialog*>().size(), 1);
    decoder = camera->getLiveStreamDecoder();
    QVERIFY(decoder);
    QVERIFY(preview->previewMessage().isEmpty());

    if (how == "exit") {
        QSignalSpy quitting(qApp, &QCoreApplication::aboutToQuit);
        window->findChild<QAction*>("actionExit")->trigger();
        QCOMPARE(aboutToClose.count(), 1);
        QTRY_VERIFY(!preview);
        QVERIFY(!decoder); // the preview's stream stopped with its window
        // quit() makes every later event loop return at once; a finished application loop
        // clears that again, so that the following tests can open modal boxes.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    } else if (how == "close") {
        window->close();
        QCOMPARE(aboutToClose.count(), 1);
        QTRY_VERIFY(!preview);
        QVERIFY(!decoder);
    }
    delete window;
    QCOMPARE(aboutToClose.count(), 1);
    QVERIFY(!preview);
    QVERIFY(!decoder);
    QVERIFY(!camera); // cameras go with the window, not at process exit
}

void TestMainWindow::removedCameraClosesItsDialogs()
{
    storeVirtualCameras({"Cam"}, false);
    MainWindow window;
    window.show();
    QPointer<AbstractCamera> camera = CameraListModel::instance()->getCamera(0);
    selectRow(&window, 0);
    camera->update_connectionState(AbstractCamera::CS_Connected);
    button(&window, "btnControlCamera")->click();
    QVERIFY(openFieldDialog(&window, "Camera controls"));
    button(&window, "btnLivePreview")->click();
    QPointer<LivePreviewDialog> preview = LivePreviewDialog::forCamera(camera);
    QVERIFY(preview);
    // The card looks empty, so the browser reloads it shortly and the virtual camera answers
    // with an error box. That box is waited for here: opened later, during the removal's
    // question, it would sit on top of the question and take its answer.
    QString refreshMessage;
    bool refreshAnswered = false;
    QVERIFY(!QApplication::activeModalWidget());
    whenMessageBox(QMessageBox::Ok, &refreshMessage, &refreshAnswered);
    emit camera->showMediaManager();
    QPointer<MediaBrowserDialog> browser = window.findChild<MediaBrowserDialog*>();
    QVERIFY(browser);
    QTRY_VERIFY_WITH_TIMEOUT(refreshAnswered, kModalWaitMs);
    QVERIFY2(refreshMessage.contains("Error while loading media list from camera."), qPrintable(refreshMessage));
    QVERIFY(browser);

    // Disconnected, the camera can be removed while its windows are still open.
    camera->disconnectFromCamera();
    whenMessageBox(QMessageBox::Yes);
    button(&window, "btnRemoveCamera")->click();
    QVERIFY(!preview);
    QVERIFY(!browser);
    QTRY_VERIFY(!camera);
    QTRY_VERIFY(!openFieldDialog(&window, "Camera controls"));
    QCOMPARE(table(&window)->model()->rowCount(), 0);
    QVERIFY(!button(&window, "btnRemoveCamera")->isEnabled());
}

void TestMainWindow::deletedCameraClosesItsDialogs()
{
    // A camera deleted by someone else (a script's temporary camera, for example).
    MainWindow window;
    window.show();
    QPointer<VirtualCamera> camera = new VirtualCamera("Temp", CameraModel::VirtualCamera);
    announceCamera(&window, camera);
    selectRow(&window, 0);
    camera->update_connectionState(AbstractCamera::CS_Connected);
    button(&window, "btnLivePreview")->click();
    QPointer<LivePreviewDialog> preview = LivePreviewDialog::forCamera(camera);
    QVERIFY(preview);
    camera->showCameraControls();
    QVERIFY(openFieldDialog(&window, "Camera controls"));

    delete camera.data();
    QTRY_VERIFY(!preview);
    QTRY_VERIFY(!openFieldDialog(&window, "Camera controls"));
    QCOMPARE(table(&window)->model()->rowCount(), 0);
}

void TestMainWindow::unlistedNewCameraGoesWithWindow()
{
    // A new camera waits unlisted while its options page is open; closing the program then
    // must not leave it behind.
    auto* window = new MainWindow;
    window->show();
    whenInputDialog("Virtual Camera", true);
    button(window, "btnAddCamera")->click();
    FieldEditDialog* options = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((options = openFieldDialog(window, "Camera options")) != nullptr, kModalWaitMs);
    QPointer<AbstractCamera> pending = qobject_cast<AbstractCamera*>(options->fieldList()->parent());
    QVERIFY(pending);
    QCOMPARE(CameraListModel::instance()->rowCount(), 0);

    // A listed camera that someone else owns is not the window's to delete.
    QObject owner;
    QPointer<VirtualCamera> owned = new VirtualCamera("Owned", CameraModel::VirtualCamera, &owner);
    QVERIFY(QMetaObject::invokeMethod(window, "handleNewCamera", Q_ARG(AbstractCamera*, owned.data())));

    delete window;
    QVERIFY(!pending);
    QVERIFY(owned);
}

void TestMainWindow::cameraAnnouncedTwiceRelaysOnce()
{
    MainWindow window;
    // Count what reaches the window without showing boxes.
    QObject::disconnect(&window, &MainWindow::showMessageDialog, &window, nullptr);
    QSignalSpy messages(&window, &MainWindow::showMessageDialog);
    VirtualCamera* camera = new VirtualCamera("Twice", CameraModel::VirtualCamera);
    announceCamera(&window, camera);
    QVERIFY(QMetaObject::invokeMethod(&window, "handleNewCamera", Q_ARG(AbstractCamera*, camera)));
    emit camera->showMessageDialog("Title", "Once");
    QCOMPARE(messages.count(), 1);
}

namespace {

// A second failure's box opens over `lower`; a Return sent to the lower box's window must
// leave the upper one open (`upperStayed`). Both are then answered with a click.
void answerUnderAnotherBox(MainWindow* window, QMessageBox* lower, WindowKeySender* sender, bool* upperStayed)
{
    QPointer<QMessageBox> under(lower);
    whenModal(
        [under, sender, upperStayed](QWidget* modal) {
            QPointer<QMessageBox> upper = qobject_cast<QMessageBox*>(modal);
            QVERIFY(upper);
            QVERIFY(under);
            sender->send(under, Qt::Key_Return);
            QVERIFY(QTest::qWaitFor([sender] { return sender->releaseDone(); }, kModalWaitMs));
            QCoreApplication::processEvents();
            *upperStayed = upper && upper->isVisible() && QApplication::activeModalWidget() == upper;
            if (upper)
                upper->button(QMessageBox::Ok)->click();
            if (under)
                under->button(QMessageBox::Ok)->click();
        },
        nullptr, lower);
    emit window->showMessageDialog("Error", "Another failure.");
}

} // namespace

void TestMainWindow::nextFailureOpensABoxHoweverTheLastClosed_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("click on Ok") << "click";
    QTest::newRow("Return sent to the box's window") << "window Return";
    QTest::newRow("Escape sent to the box's window") << "window Escape";
    QTest::newRow("typed Return") << "typed Return";
    QTest::newRow("two boxes open, Return sent to the lower one's window") << "lower Return";
}

// A camera where nothing listens fails to connect and says so in a box. However that box is
// closed, the next failed connect opens the next box, which stays until it is answered.
void TestMainWindow::nextFailureOpensABoxHoweverTheLastClosed()
{
    QFETCH(QString, way);
    MainWindow window;
    window.show();
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const int closedPort = probe.serverPort();
    probe.close();
    auto* camera = new XiaomiYi4kCamera("Yi", CameraModel::XiaomiYi_4k);
    camera->update_ip("127.0.0.1");
    camera->update_cameraCommandPort(closedPort);
    announceCamera(&window, camera);
    selectRow(&window, 0);

    WindowKeySender sender;
    QString firstText;
    bool firstAnswered = false;
    bool upperStayed = false;
    whenModal(
        [&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            firstText = box->windowTitle() + QLatin1Char('\n') + box->text();
            if (way == "click")
                box->button(QMessageBox::Ok)->click();
            else if (way == "window Return")
                sender.send(box, Qt::Key_Return);
            else if (way == "window Escape")
                sender.send(box, Qt::Key_Escape);
            else if (way == "lower Return")
                answerUnderAnotherBox(&window, box, &sender, &upperStayed);
            else if (QWidget* focused = QApplication::focusWidget(); focused && box->isAncestorOf(focused))
                QTest::keyClick(focused, Qt::Key_Return);
            else
                QTest::keyClick(box, Qt::Key_Return);
        },
        &firstAnswered);
    button(&window, "btnConnectToCamera")->click();
    QTRY_VERIFY_WITH_TIMEOUT(firstAnswered, kModalWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), kModalWaitMs);
    QVERIFY2(firstText.startsWith("Error\n") && firstText.contains("connecting"), qPrintable(firstText));
    if (way.startsWith("window"))
        QTRY_VERIFY(sender.releaseDone());
    if (way == "lower Return")
        QVERIFY2(upperStayed, "a Return sent to the lower box closed the one over it");
    QTRY_COMPARE(camera->connectionState(), AbstractCamera::CS_Disconnected);

    QString secondText;
    bool secondOpened = false;
    bool secondStayed = false;
    whenModal(
        [&](QWidget* modal) {
            QPointer<QMessageBox> box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            secondText = box->windowTitle() + QLatin1Char('\n') + box->text();
            sender.repeatInto(box);
            secondStayed = box && box->isVisible();
            if (secondStayed)
                box->button(QMessageBox::Ok)->click();
        },
        &secondOpened);
    QVERIFY(button(&window, "btnConnectToCamera")->isEnabled());
    button(&window, "btnConnectToCamera")->click();
    QTRY_VERIFY_WITH_TIMEOUT(secondOpened, kModalWaitMs);
    QVERIFY2(secondStayed, "the second box was answered before anybody saw it");
    QCOMPARE(secondText, firstText);
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), kModalWaitMs);
}

void TestMainWindow::helpPageSaysWhatACameraDoes_data()
{
    QTest::addColumn<QString>("says");
    XiaomiYi4kCamera yi("Yi", CameraModel::XiaomiYi_4k);
    const int silentMs = (yi.connectionFailureCountTolerance() + 1) * yi.defaultTimeout();
    QTest::newRow("how long a silent Yi stays connected")
        << QString("A Yi that stops answering stays connected for about %1 seconds").arg(silentMs / 1000);
    QTest::newRow("what a refused Yi request answers")
        << YiCommandChannel::refusalText(0, 1).replace("0", "<msg_id>").replace("1", "<value>");
    QTest::newRow("that a Theta's Record reads the mode first") << QString("Record first reads the camera's current mode");
    QTest::newRow("what Cancel does in a download's last second")
        << QString("a Cancel in that last second comes too late to stop it: the whole file is kept.");
    QTest::newRow("when Return, Enter and Escape act")
        << QString("Return, Enter and Escape act when you let them go, not when you press them");
    QTest::newRow("that a held key acts once") << QString("A key held down acts once, when you let it go");
    QTest::newRow("that a key down while another program took the keyboard does nothing")
        << QString("A key that was still down when another program took the keyboard does nothing.");
    QTest::newRow("which delay a Theta's Self-timer is set again with")
        << QString("A Self-timer set again uses the delay chosen last; it gets 10 seconds only when the camera "
                   "never reported a delay.");
    QTest::newRow("that a failed Yi or GoPro listing keeps the card")
        << QString("When a Yi or GoPro camera refuses a listing, or sends one the program cannot read, the listing "
                   "fails with the reason and the card stays as it was listed before.");
    QTest::newRow("that a Theta listing without entries fails")
        << QString("A Ricoh Theta listing reply without entries is a failed listing too.");
    QTest::newRow("that a mode change waits for an unanswered Record or Stop")
        << QString("A mode change or a custom command asked while a Record or Stop is still unanswered waits for "
                   "that answer");
    QTest::newRow("that a file being written is finished first")
        << QString("A file that is still being written to the disk when its camera is removed or the program quits "
                   "is finished first.");
    QTest::newRow("that removing its camera does not wait for the file")
        << QString("Removing the camera returns at once; the file appears when it is written.");
    QTest::newRow("what quitting does while a file is written")
        << QString("At quit a box says that a file is still being written, and the program ends once it is; no "
                   "further download starts meanwhile.");
    QTest::newRow("that the wait for a file being written can be given up")
        << QString("Its Cancel ends the program at once: the file then stays under its .part name.");
    QTest::newRow("what a logout or shutdown does")
        << QString("(the signals SIGTERM, SIGINT and SIGHUP) ends the program as Exit does, without questions, "
                   "and keeps every file whose bytes all arrived;");
    QTest::newRow("that a signal leaves an open script unsaved")
        << QString("an open script's unsaved changes are not saved (the log names the script).");
    QTest::newRow("which thumbnails the Media browser loads")
        << QString("The browser loads the thumbnails of the files in view; the others load as you scroll to them.");
    QTest::newRow("what becomes of a whole partial file")
        << QString("A partial file that already holds every byte is kept under its .part name at the next start; "
                   "the log says so.");
    QTest::newRow("that a login in a Hero 4, Hero 5 or Fusion address is refused")
        << QString("A Hero 4, Hero 5 or Fusion takes no login. An address with user:password@ is refused at "
                   "Connect, with the words ")
               + GoProHero4Camera::loginInAddressText();
    QTest::newRow("that a login the program cannot answer is named")
        << QString("When a camera asks for a kind of login this program cannot answer, the connection fails with "
                   "words that say so");
}

// What a user meets and would not guess is on the help page that ships with the program.
void TestMainWindow::helpPageSaysWhatACameraDoes()
{
    QFETCH(QString, says);
    QFile page(QUrl(QStringLiteral(KX_TEST_WEB_BASE)).toLocalFile() + "/docs/help.html");
    QVERIFY(page.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(page.readAll()).remove(QRegularExpression("<[^>]*>"));
    text.replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&");
    QVERIFY2(text.simplified().contains(says), qPrintable(says));
}

void TestMainWindow::modeListRefillUnderOpenControlsSendsNothing()
{
    // Drivers clear their mode list on disconnect and refill it on connect; an open controls
    // page must follow without sending a mode command of its own.
    MainWindow window;
    window.show();
    auto* camera = new StubCamera("Modes", CameraModel::VirtualCamera);
    camera->answerAllOk();
    auto fill = [camera] {
        camera->cameraModes()->append(new KeyValueItem("Video", 0));
        camera->cameraModes()->append(new KeyValueItem("Photo", 1));
        camera->cameraModes()->append(new KeyValueItem("Burst", 2));
    };
    fill();
    camera->update_currentCameraModeIndex(1);
    announceCamera(&window, camera);
    camera->showCameraControls();
    FieldEditDialog* dialog = nullptr;
    QTRY_VERIFY((dialog = openFieldDialog(&window, "Camera controls")) != nullptr);
    auto* combo = dialog->findChild<QComboBox*>();
    QVERIFY(combo);
    auto* selector = qobject_cast<ComboBoxField*>(dialog->fieldList()->itemAt(0));
    QVERIFY(selector);
    QCOMPARE(combo->currentIndex(), 1);

    for (int round = 0; round < 2; ++round) {
        camera->cameraModes()->clear(); // disconnect
        QCOMPARE(combo->count(), 0);
        QVERIFY(selector->payload().isEmpty());
        fill(); // connect again
        QCOMPARE(combo->count(), 3);
        QCOMPARE(camera->callCount("changeCameraMode"), 0);
        // The selector shows the camera's mode, not the first row the refill offered.
        QCOMPARE(combo->currentIndex(), 1);
        QCOMPARE(selector->payload().value("Burst, index").toInt(), 2);
    }
    camera->update_currentCameraModeIndex(2); // the camera reports another mode
    QCOMPARE(combo->currentIndex(), 2);
    QCOMPARE(camera->callCount("changeCameraMode"), 0);

    combo->setCurrentIndex(0); // the user's choice
    QCOMPARE(camera->argsOf("changeCameraMode"), QList<QVariantList>({{0}}));
}

void TestMainWindow::previewCallbackMayBeCalled()
{
    MainWindow window;
    window.show();
    auto* camera = new DirectAnswerCamera;
    announceCamera(&window, camera);
    selectRow(&window, 0);
    camera->update_connectionState(AbstractCamera::CS_Connected);
    button(&window, "btnLivePreview")->click();
    QCOMPARE(camera->previewRequests(), 1);
    // The camera refused: no preview window.
    QVERIFY(!LivePreviewDialog::forCamera(camera));
    QVERIFY(window.findChildren<LivePreviewDialog*>().isEmpty());
}

void TestMainWindow::unavailableDatabase()
{
    // Not a database: the file cannot be opened.
    {
        QFile file(databaseFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }
    MainWindow window;
    StartupMessage message;
    message.answerAndShow(&window, QMessageBox::Ok);
    QTRY_VERIFY_WITH_TIMEOUT(message.answered, kModalWaitMs);
    QVERIFY(message.text.contains("could not be opened"));
    QVERIFY(message.text.contains(GlobalSettings::instance()->mainDatabasePath()));
    QVERIFY(!DatabaseManager::instance());
    QVERIFY(window.statusBar()->currentMessage().contains("Database not available"));
    QCOMPARE(table(&window)->model()->rowCount(), 0);

    // The program goes on: cameras can be added, used and removed in this session, and the
    // user hears that an added one is not saved.
    QString saveMessage;
    addCameraThroughUi(&window, "Virtual Camera", true, &saveMessage);
    QVERIFY2(saveMessage.contains("could not be saved: the database is not open"), qPrintable(saveMessage));
    QCOMPARE(listedNames(), QStringList{"Virtual Camera"});
    selectRow(&window, 0);
    whenMessageBox(QMessageBox::Yes);
    button(&window, "btnRemoveCamera")->click();
    QCOMPARE(CameraListModel::instance()->rowCount(), 0);

    // The damaged file is left as it was for the user to inspect.
    QFile file(databaseFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray(4096, 'x'));
}

void TestMainWindow::readOnlyDatabase()
{
    storeVirtualCameras({"Kept"}, false);
    QVERIFY(QFile::setPermissions(databaseFile(), QFileDevice::ReadOwner));
    const QByteArray before = fileBytes(databaseFile());
    {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is read-only: nothing is stored in this session$"));
        MainWindow window;
        StartupMessage message;
        message.answerAndShow(&window, QMessageBox::Ok);
        QTRY_VERIFY_WITH_TIMEOUT(message.answered, kModalWaitMs);
        QVERIFY2(message.text.contains("is read-only"), qPrintable(message.text));
        QVERIFY(window.statusBar()->currentMessage().contains("read-only"));
        QCOMPARE(listedNames(), QStringList{"Kept"});

        QString saveMessage;
        QTest::ignoreMessage(QtWarningMsg, "DB: item not stored: the database file is read-only");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Camera .* not stored: the database file is read-only$"));
        addCameraThroughUi(&window, "Virtual Camera", true, &saveMessage);
        QVERIFY2(saveMessage.contains("could not be saved: the database file is read-only"), qPrintable(saveMessage));
    }
    // Not made writable, not changed.
    QVERIFY(!(QFileInfo(databaseFile()).permissions() & QFileDevice::WriteOwner));
    QCOMPARE(fileBytes(databaseFile()), before);
}

void TestMainWindow::unreadableStoredCamerasHoldWrites_data()
{
    QTest::addColumn<bool>("allow");
    QTest::newRow("user keeps the file as it is") << false;
    QTest::newRow("user allows changes") << true;
}

void TestMainWindow::unreadableStoredCamerasHoldWrites()
{
    QFETCH(bool, allow);
    storeVirtualCameras({"First", "Second"}, false);
    // A crafted row of maps nested far deeper than any stored camera.
    QByteArray nested;
    {
        QDataStream stream(&nested, QIODevice::WriteOnly);
        stream.setVersion(QDataStream::Qt_5_6);
        stream << quint32(1);
        for (int level = 0; level < 100000; ++level)
            stream << QStringLiteral("m") << quint32(QMetaType::QVariantMap) << qint8(0) << quint32(1);
        stream << QStringLiteral("modelId") << quint32(QMetaType::Int) << qint8(0) << qint32(17);
    }
    {
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(databaseFile()).constData(), &db), SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO STORAGE_ENTRIES (storage_type, storage_data) VALUES (0, ?)", -1, &stmt, nullptr);
        sqlite3_bind_blob(stmt, 1, nested.constData(), nested.size(), SQLITE_TRANSIENT);
        QCOMPARE(sqlite3_step(stmt), SQLITE_DONE);
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
    const QByteArray before = fileBytes(databaseFile());

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^DB: stored row 3 skipped, its data cannot be read: nested deeper"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Stored items could not all be read from"));
    MainWindow window;
    StartupMessage message;
    message.answerAndShow(&window, allow ? QMessageBox::Yes : QMessageBox::No);
    QTRY_VERIFY_WITH_TIMEOUT(message.answered, kModalWaitMs);
    QVERIFY2(message.text.contains("Not all stored cameras (or other stored entries) could be read"), qPrintable(message.text));
    QCOMPARE(listedNames(), (QStringList{"First", "Second"}));

    DatabaseManager* database = DatabaseManager::instance();
    QCOMPARE(database->writesHeld(), !allow);
    QCOMPARE(window.statusBar()->currentMessage().contains("could not all be read"), !allow);
    if (!allow) {
        // Until the user decides, a removal changes nothing in the file.
        selectRow(&window, 0);
        whenMessageBox(QMessageBox::Yes);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^DB: item not deleted: changes to the database are held"));
        button(&window, "btnRemoveCamera")->click();
        QCOMPARE(fileBytes(databaseFile()), before);
    } else {
        selectRow(&window, 0);
        whenMessageBox(QMessageBox::Yes);
        button(&window, "btnRemoveCamera")->click();
        QVERIFY(fileBytes(databaseFile()) != before);
    }
}

void TestMainWindow::rejectedImportIsTold()
{
    storeVirtualCameras({"Kept"}, false);
    const QString importFile = QFileInfo(databaseFile()).absolutePath() + "/maindb_import.sqlite";
    {
        QFile file(importFile);
        QVERIFY(file.open(QIODevice::WriteOnly)); // empty: SQLite opens it as a database without tables
    }
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^The import file .* is not used: it has no table APP_SETTINGS"));
    {
        MainWindow window;
        StartupMessage message;
        message.answerAndShow(&window, QMessageBox::Ok);
        QTRY_VERIFY_WITH_TIMEOUT(message.answered, kModalWaitMs);
        QVERIFY2(message.text.contains("was not imported: it has no table APP_SETTINGS"), qPrintable(message.text));
        QCOMPARE(listedNames(), QStringList{"Kept"});
    }
    QVERIFY(!QFile::exists(importFile));
    QVERIFY(QFile::remove(importFile + ".rejected"));
}

void TestMainWindow::aboutBox()
{
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler("file", &recorder, "openUrl");
    MainWindow window;
    window.show();
    window.findChild<QAction*>("actionInfo")->trigger();
    FieldEditDialog* about = nullptr;
    QTRY_VERIFY((about = openFieldDialog(&window, "Info")) != nullptr);
    QVERIFY(about->isModal());
    QPointer<GenericFieldList> fields = about->fieldList();
    QVERIFY(fields);
    QCOMPARE(fields->count(), 3);
    QVERIFY(fields->itemAt(0)->label().startsWith("Kadrix 1.0.7"));
    QVERIFY(qobject_cast<ButtonField*>(fields->itemAt(1)));
    QCOMPARE(fields->itemAt(1)->label(), QString("Website"));
    QCOMPARE(fields->itemAt(2)->label(), QString("Contact"));

    // The label is shown, and the buttons open the pages.
    bool shown = false;
    for (QLabel* label : about->findChildren<QLabel*>())
        shown = shown || label->text().contains("1.0.7");
    QVERIFY(shown);
    emit qobject_cast<ButtonField*>(fields->itemAt(2))->clicked();
    QCOMPARE(recorder.urls, QList<QUrl>{QUrl(WebLinks::contactUrl())});

    about->accept();
    QTRY_VERIFY(!fields);
    QTRY_VERIFY(!openFieldDialog(&window, "Info"));
    QDesktopServices::unsetUrlHandler("file");
}

void TestMainWindow::helpPages_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("file");
    QTest::newRow("help") << "actionHelp" << "docs/help.html";
    QTest::newRow("videos") << "actionVideos" << "docs/videos.html";
    QTest::newRow("website") << "actionWebsite" << "README.md";
}

void TestMainWindow::helpPages()
{
    QFETCH(QString, action);
    QFETCH(QString, file);
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler("file", &recorder, "openUrl");
    MainWindow window;
    window.findChild<QAction*>(action)->trigger();
    QDesktopServices::unsetUrlHandler("file");
    QCOMPARE(recorder.urls.size(), 1);
    // The pages ship with the program: they open without a connection.
    const QUrl url = recorder.urls.first();
    QVERIFY(url.isLocalFile());
    QVERIFY(url.toLocalFile().endsWith(file));
    QVERIFY2(QFile::exists(url.toLocalFile()), qPrintable(url.toLocalFile()));
}

void TestMainWindow::helpPagesWithoutBrowser_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("address");
    QTest::newRow("help") << "actionHelp" << WebLinks::helpUrl();
    QTest::newRow("videos") << "actionVideos" << WebLinks::videosUrl();
    QTest::newRow("website") << "actionWebsite" << WebLinks::productPageUrl();
}

void TestMainWindow::helpPagesWithoutBrowser()
{
    // The headless platform has no browser: opening fails as on a desktop without one, and
    // the user is told the address to open by hand.
    QFETCH(QString, action);
    QFETCH(QString, address);
    MainWindow window;
    QObject::disconnect(&window, &MainWindow::showMessageDialog, &window, nullptr);
    QSignalSpy messages(&window, &MainWindow::showMessageDialog);
    window.findChild<QAction*>(action)->trigger();
    QCOMPARE(messages.count(), 1);
    const QString message = messages.first().at(1).toString();
    const QString path = QUrl(address).toLocalFile();
    QVERIFY(!path.isEmpty());
    QVERIFY2(message.contains(path), qPrintable(message));
}

void TestMainWindow::portScanner()
{
    MainWindow window;
    window.show();
    window.findChild<QAction*>("actionPort_scanner")->trigger();
    FieldEditDialog* dialog = nullptr;
    QTRY_VERIFY((dialog = openFieldDialog(&window, "Port scanner")) != nullptr);
    QPointer<QObject> scanner = window.findChild<PortScanner*>();
    QVERIFY(scanner);
    dialog->reject();
    QTRY_VERIFY(!scanner); // the scanner goes when its page is closed
}

KX_TEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
