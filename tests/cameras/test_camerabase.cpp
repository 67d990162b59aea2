// The camera interface: initial state, texts, the stored map and its trip through the
// database, the options page and its saving under a unique name, and the controls page.
#include "kxtest.h"

#include "cameratesthelpers.h"

#include "cameras/abstractcamera.h"
#include "cameras/abstractipcamera.h"
#include "cameras/cameralistmodel.h"
#include "cameras/cameramodel.h"
#include "cameras/gitup/gitupcamera.h"
#include "cameras/virtual/virtualcamera.h"
#include "media/mediadownloadmanager.h"
#include "commandanswer.h"
#include "storage/databasemanager.h"

#include <QFont>
#include <QMetaProperty>
#include <QTcpServer>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// A file on a card, enough to queue a download of it.
class CardFile : public MediaItem
{
    Q_OBJECT
public:
    CardFile()
        : MediaItem(QStringLiteral("GOPR0001.MP4"), MT_Video, 1024, QDateTime::currentDateTimeUtc())
    {
    }
    // The address points at this machine, but the tests that use this file expect the camera to
    // refuse the download before any request goes out, so nothing depends on a server answering.
    QString getUrl() override { return QStringLiteral("http://127.0.0.1:1/GOPR0001.MP4"); }
    // With no target a new CardFile is made, so the copy keeps this class's getUrl;
    // MediaItem::clone is then given that object to fill.
    MediaItem* clone(MediaItem* target) override { return MediaItem::clone(target ? target : new CardFile); }
};

} // namespace

// Qt Test case: each private slot runs as one test in declaration order, a slot ending in _data
// supplies the rows for the slot of the same name, initTestCase runs once before all of them, and
// cleanup runs after every test.
class TestCameraBase : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void initialState();
    void stateTexts();
    void loadFromMapTakesOnlyPresentKeys();
    void createFromMapNeedsKnownModelId_data();
    void createFromMapNeedsKnownModelId();
    void storedMapRoundTripThroughDatabase();
    void cameraOutlivesTheCatalogue();
    void downloadFromCameraWithoutMedia_data();
    void downloadFromCameraWithoutMedia();
    void downloadFromDisconnectedCamera_data();
    void downloadFromDisconnectedCamera();
    void commandsRefusedUnlessConnected_data();
    void commandsRefusedUnlessConnected();

    void confirmingNewCameraMakesNameUnique();
    void renamingToTakenNameAddsCounter();
    void uniqueNameKeepsPercentSigns_data();
    void uniqueNameKeepsPercentSigns();
    void confirmingExistingCameraKeepsNameAndUpdatesRow();
    void cancelingNewCameraDeletesIt();
    void leavingListedCameraPageStoresEdits_data();
    void leavingListedCameraPageStoresEdits();
    void temporaryCameraIsNeverStored();
    void cameraThatCannotBeSavedIsToldAndMarked();
    void optionsPageWritesAtOnce();

    void controlButtons_data();
    void controlButtons();
    void controlButtonsFollowState();
    void connectingPageKeepsViewButtonsUntilNextChange();
    void modeSelectorSendsOnlyUserChoices();

private:
    // Makes an unparented stub that answers every command with success; the caller owns it, either
    // directly or by handing it to the shared list model, which cleanup empties.
    StubCamera* newCamera(const QString& name);
    // Counts camera rows in the database by loading them all, deleting the loaded copies and
    // returning how many there were.
    int storedRowCount();
    QString storedName(qlonglong row);
    // Holds the database file for the whole run; QTemporaryDir removes it when the test object is
    // destroyed.
    QTemporaryDir m_dbDir;
};

void TestCameraBase::initTestCase()
{
    registerPageTypes();
    QVERIFY(m_dbDir.isValid());
    // One database in this directory serves every test, so row counts carry over from test to
    // test; tests that add rows either delete them again or compare against a count taken at their
    // own start.
    QVERIFY(DatabaseManager::createInstance(m_dbDir.path(), "main.db"));
    // The shared list model is made here with the test object passed in, so later calls to
    // instance() with no argument reach this same list.
    CameraListModel::instance(this);
}

void TestCameraBase::cleanup()
{
    CameraListModel* list = CameraListModel::instance();
    // Every camera a test added to the shared list is taken out again, so the next test starts
    // with an empty list.
    for (AbstractCamera* camera : list->getCameras())
        list->removeCamera(camera);
    // Objects scheduled with deleteLater during the removals are destroyed now rather than at some
    // later turn of an event loop, before the next test begins.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

StubCamera* TestCameraBase::newCamera(const QString& name)
{
    auto* camera = new StubCamera(name, CameraModel::VirtualCamera, nullptr);
    camera->answerAllOk();
    return camera;
}

int TestCameraBase::storedRowCount()
{
    // The prototype only tells the database manager what kind of item to load; loadItems returns
    // new objects that belong to the caller.
    VirtualCamera prototype("p", CameraModel::VirtualCamera);
    const QList<AbstractDatabaseStorageItem*> items = DatabaseManager::instance()->loadItems(&prototype);
    // Deleting the items leaves the list's size unchanged, so the size read after it is still the
    // number of stored rows.
    qDeleteAll(items);
    return items.size();
}

QString TestCameraBase::storedName(qlonglong row)
{
    VirtualCamera prototype("p", CameraModel::VirtualCamera);
    const QList<AbstractDatabaseStorageItem*> items = DatabaseManager::instance()->loadItems(&prototype);
    QString name;
    for (AbstractDatabaseStorageItem* item : items) {
        // Rows are matched by id rather than by name because names change; when no row has this id
        // the returned name stays empty.
        if (item->dbRowId() == row)
            name = static_cast<AbstractCamera*>(item)->name();
    }
    qDeleteAll(items);
    return name;
}

void TestCameraBase::initialState()
{
    QScopedPointer<StubCamera> camera(newCamera("A"));
    QCOMPARE(camera->connectionState(), AbstractCamera::CS_Disconnected);
    QCOMPARE(camera->connectedTarget(), AbstractCamera::CT_ShowControls);
    QCOMPARE(camera->recordingState(), AbstractCamera::RS_Idle);
    // Each flag is read through the property system by its name and must be false on a fresh
    // camera; QVERIFY2 prints the name of the flag that fails.
    for (const char* flag : {"requiresPairing", "hasMediaBrowser", "hasLivePreview", "hasTagMoment", "hasPowerOff",
                             "silentMode", "autoConnect", "isTemporaryCamera"})
        QVERIFY2(!camera->property(flag).toBool(), flag);
    QCOMPARE(camera->defaultTimeout(), 2000);
    QCOMPARE(camera->currentCameraModeIndex(), -1);
    QCOMPARE(camera->cameraModes()->count(), 0);
    // Both lists are children of the camera, so Qt's ownership deletes them with it.
    QCOMPARE(camera->cameraModes()->parent(), camera.data());
    QCOMPARE(camera->mediaItems()->count(), 0);
    QCOMPARE(camera->mediaItems()->parent(), camera.data());
    QVERIFY(!camera->getLiveStreamDecoder());
    // -1 is the row id of a camera that has never been stored; the later tests use the same value
    // to check that nothing was written.
    QCOMPARE(camera->dbRowId(), -1);
    QCOMPARE(camera->storageType(), AbstractDatabaseStorageItem::ST_Camera);
    QCOMPARE(camera->model()->name(), QStringLiteral("Virtual Camera"));
    QCOMPARE(camera->getConnectionErrorString(),
             QStringLiteral("Error while connecting to the camera. Make sure that the camera is correctly setup and connected."));

    // GitupGit2 is expected to have no entry in the model catalogue, so model() is null here and
    // any code reading the camera's model must allow for that.
    StubCamera noEntry("B", CameraModel::GitupGit2);
    QVERIFY(!noEntry.model());
}

void TestCameraBase::stateTexts()
{
    StubCamera camera("A", CameraModel::VirtualCamera);
    QCOMPARE(camera.getConnectionStateString(AbstractCamera::CS_Disconnecting), QStringLiteral("Disconnecting"));
    QCOMPARE(camera.getConnectionStateString(AbstractCamera::CS_Disconnected), QStringLiteral("Disconnected"));
    QCOMPARE(camera.getConnectionStateString(AbstractCamera::CS_Connecting), QStringLiteral("Connecting"));
    QCOMPARE(camera.getConnectionStateString(AbstractCamera::CS_Connected), QStringLiteral("Connected"));
    // A value outside the enumeration gives an empty string instead of failing.
    QCOMPARE(camera.getConnectionStateString(static_cast<AbstractCamera::ConnectionState>(7)), QString());
    QCOMPARE(camera.getConnectedTargetString(AbstractCamera::CT_DoNothing), QStringLiteral("Do nothing"));
    QCOMPARE(camera.getConnectedTargetString(AbstractCamera::CT_ShowLivePreview), QStringLiteral("Show live preview"));
    // CT_LAST_ENTRY counts as outside the enumeration as well, just like a negative value.
    QCOMPARE(camera.getConnectedTargetString(AbstractCamera::CT_LAST_ENTRY), QString());
    QCOMPARE(camera.getConnectedTargetString(static_cast<AbstractCamera::ConnectedTarget>(-3)), QString());
}

void TestCameraBase::loadFromMapTakesOnlyPresentKeys()
{
    StubCamera camera("A", CameraModel::VirtualCamera);
    // Set before the spies are made, so this change is not counted by them.
    camera.update_autoConnect(true);
    QSignalSpy autoSpy(&camera, &AbstractCamera::autoConnectChanged);
    QSignalSpy nameSpy(&camera, &AbstractCamera::nameChanged);
    // The map has no autoConnect key, so the true set above must survive; only the keys present
    // are applied, and the name change is signalled exactly once.
    camera.loadFromMap({{"name", "Renamed"}, {"CT_target", 3}});
    QCOMPARE(camera.name(), QStringLiteral("Renamed"));
    QCOMPARE(nameSpy.count(), 1);
    QVERIFY(camera.autoConnect());
    QCOMPARE(autoSpy.count(), 0);
    // The stored value 3 is read back as CT_ShowMediaBrowser, which this comparison pins down.
    QCOMPARE(camera.connectedTarget(), AbstractCamera::CT_ShowMediaBrowser);

    // A damaged row cannot put a value outside the enumeration into the camera.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ignoring stored post-connect action"));
    // ignoreMessage both silences the warning and makes the test fail if it is not printed; the
    // camera keeps its previous target.
    camera.loadFromMap({{"CT_target", 42}});
    QCOMPARE(camera.connectedTarget(), AbstractCamera::CT_ShowMediaBrowser);
}

void TestCameraBase::createFromMapNeedsKnownModelId_data()
{
    QTest::addColumn<QVariantMap>("map");
    QTest::addColumn<bool>("warns");
    // A map without modelId gives no camera and no warning; a text id, 18 and -1 each give no
    // camera and the unknown-model warning.
    QTest::newRow("no modelId") << QVariantMap{{"name", "x"}} << false;
    QTest::newRow("text modelId") << QVariantMap{{"modelId", "hero"}} << true;
    QTest::newRow("id 18") << QVariantMap{{"modelId", 18}} << true;
    QTest::newRow("id -1") << QVariantMap{{"modelId", -1}} << true;
}

void TestCameraBase::createFromMapNeedsKnownModelId()
{
    QFETCH(QVariantMap, map);
    QFETCH(bool, warns);
    StubCamera prototype("p", CameraModel::VirtualCamera);
    if (warns)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("unknown model id"));
    // In every row the prototype must return null rather than some default camera.
    QVERIFY(!prototype.createFromMap(map));
}

void TestCameraBase::storedMapRoundTripThroughDatabase()
{
    // A VirtualCamera and a GitupGit2Camera are stored side by side, so the load below has to
    // bring back each one as its own class.
    VirtualCamera virtualCam("Desk cam", CameraModel::VirtualCamera);
    virtualCam.update_autoConnect(true);
    virtualCam.update_connectedTarget(AbstractCamera::CT_ShowLivePreview);

    GitupGit2Camera gitup("Bike cam", CameraModel::GitupGit2);
    gitup.update_ip("10.0.0.9");
    gitup.update_updateInterval(1500);
    gitup.update_connectToWifi(true);
    WifiNetworkInfo wifi(QStringLiteral("GIT2-1234"));
    wifi.setPassword(QStringLiteral("s3cret pass"));
    wifi.setSecurityType(WifiNetworkInfo::WS_WEP);
    gitup.update_wifiParameters(wifi);
    gitup.update_connectionFailureCountTolerance(7);

    DatabaseManager* db = DatabaseManager::instance();
    QVERIFY(db->saveItem(&virtualCam));
    QVERIFY(db->saveItem(&gitup));
    // Saving assigns a positive row id to an item that had -1.
    QVERIFY(virtualCam.dbRowId() > 0);

    VirtualCamera prototype("p", CameraModel::VirtualCamera);
    // Loading through a VirtualCamera prototype returns both rows, the second as a
    // GitupGit2Camera, in the order they were saved.
    const QList<AbstractDatabaseStorageItem*> loaded = db->loadItems(&prototype);
    // Exactly two rows can only come back because no earlier test leaves a camera row behind.
    QCOMPARE(loaded.size(), 2);
    auto* v = qobject_cast<VirtualCamera*>(loaded.at(0));
    auto* g = qobject_cast<GitupGit2Camera*>(loaded.at(1));
    QVERIFY(v);
    QVERIFY(g);
    // The whole stored form is compared, so any key lost or changed on the way through the
    // database shows up here, not only the fields checked one by one below.
    QCOMPARE(v->saveToMap(), virtualCam.saveToMap());
    QCOMPARE(g->saveToMap(), gitup.saveToMap());
    QCOMPARE(v->dbRowId(), virtualCam.dbRowId());
    QCOMPARE(v->name(), QStringLiteral("Desk cam"));
    QVERIFY(v->autoConnect());
    QCOMPARE(v->connectedTarget(), AbstractCamera::CT_ShowLivePreview);
    QCOMPARE(g->ip(), QStringLiteral("10.0.0.9"));
    QCOMPARE(g->updateInterval(), 1500);
    QVERIFY(g->connectToWifi());
    QCOMPARE(g->connectionFailureCountTolerance(), 7);
    QCOMPARE(g->wifiParameters().ssid(), QStringLiteral("GIT2-1234"));
    QCOMPARE(g->wifiParameters().password(), QStringLiteral("s3cret pass"));
    QCOMPARE(g->wifiParameters().securityType(), WifiNetworkInfo::WS_WEP);
    // The stored form of the Wifi parameters stays a plain map.
    const QVariantMap pars = g->saveToMap().value("wifipars").toMap();
    // The security type is kept as a number: WS_WEP is stored as 1, next to the SSID and password
    // as plain strings.
    QCOMPARE(pars, (QVariantMap{{"ssid", "GIT2-1234"}, {"password", "s3cret pass"}, {"security", 1}}));
    qDeleteAll(loaded);
    // Both rows are removed so the row counts of later tests start from an empty table.
    QVERIFY(db->deleteItem(&virtualCam));
    QVERIFY(db->deleteItem(&gitup));
}

void TestCameraBase::cameraOutlivesTheCatalogue()
{
    // The catalogue goes with the main window; cameras not parented to it may still be around.
    VirtualCamera camera("Late", CameraModel::VirtualCamera);
    QVERIFY(camera.model());
    // Deleting the catalogue singleton must not leave the camera with a dangling model pointer:
    // model() becomes null.
    delete CameraModelList::instance();
    QVERIFY(!camera.model());
    // The stored model id comes from the camera's own id, not from the deleted catalogue entry.
    QCOMPARE(camera.saveToMap().value("modelId").toInt(), int(CameraModel::VirtualCamera));
    CameraListModel* list = CameraListModel::instance();
    list->addCamera(&camera);
    // Column 1 of the list shows an empty text for a camera with no model instead of reaching into
    // the catalogue.
    QCOMPARE(list->data(list->index(0, 1)).toString(), QString());
    list->removeCamera(&camera);
    QVERIFY(CameraModelList::instance()->findByModelId(CameraModel::VirtualCamera)); // built anew on demand
}

void TestCameraBase::downloadFromCameraWithoutMedia_data()
{
    QTest::addColumn<int>("modelId");
    QTest::newRow("virtual") << int(CameraModel::VirtualCamera);
    // GitupGit2, which has no catalogue entry, is expected to behave like the virtual camera here:
    // no media support.
    QTest::newRow("placeholder") << int(CameraModel::GitupGit2);
}

void TestCameraBase::downloadFromCameraWithoutMedia()
{
    QFETCH(int, modelId);
    // The factory picks the camera class from the model id; the camera has no parent and is freed
    // by the scoped pointer.
    QScopedPointer<AbstractCamera> camera(
        AbstractCamera::createCamera("NoMedia", static_cast<CameraModel::ModelId>(modelId), nullptr));
    QVERIFY(camera);
    CardFile file;
    int calls = 0;
    AppConstants::CommandResult result = AppConstants::CommandResult_Ok;
    QString reason;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("download not possible"));
    // The callback captures locals by reference, which only works because the answer must arrive
    // before downloadMediaItem returns, as the count below checks.
    MediaDownloadItem* entry = camera->downloadMediaItem(
        &file,
        [&](AppConstants::CommandResult r, const QString& message, const QByteArray&) {
            ++calls;
            result = r;
            reason = message;
        },
        false, m_dbDir.path());
    QVERIFY(entry);
    // One answer at once, and the queue entry does not stay pending for ever.
    QCOMPARE(calls, 1);
    QCOMPARE(result, AppConstants::CommandResult_Error);
    QVERIFY(!reason.isEmpty());
    // The queue entry is still returned but already marked failed, with the same text that was
    // given to the callback.
    QCOMPARE(entry->downloadStatus(), MediaDownloadItem::DS_Failed);
    QCOMPARE(entry->errorText(), reason);
    // Clears the download manager's queue so the entry made here does not reach later tests.
    MediaDownloadManager::instance()->cleanup();
}

void TestCameraBase::downloadFromDisconnectedCamera_data()
{
    QTest::addColumn<int>("modelId");
    QTest::addColumn<AbstractCamera::ConnectionState>("state");
    for (const CameraModel::ModelId id :
         {CameraModel::GoPro_Hero_3, CameraModel::GoPro_Hero_4, CameraModel::GoPro_Hero_5, CameraModel::GoPro_Fusion,
          CameraModel::XiaomiYi, CameraModel::XiaomiYi_4k, CameraModel::RicohThetaS, CameraModel::RicohThetaV}) {
        // The enumerator's name from the meta-enum becomes the row name, so a failing row names
        // the model.
        const char* model = QMetaEnum::fromType<CameraModel::ModelId>().valueToKey(id);
        QTest::addRow("%s, disconnected", model) << int(id) << AbstractCamera::CS_Disconnected;
        // Only a connected camera downloads: one still connecting is refused as well.
        QTest::addRow("%s, connecting", model) << int(id) << AbstractCamera::CS_Connecting;
    }
}

// Every driver with media refuses a download while it is not connected, at once and in the
// same words, before anything goes out; the camera's other waiting entries end with it, and
// another camera's waiting entry is left alone.
void TestCameraBase::downloadFromDisconnectedCamera()
{
    QFETCH(int, modelId);
    QFETCH(AbstractCamera::ConnectionState, state);
    // A connected stub whose download entry stays pending, used to check that a refusal from
    // another camera does not end it.
    QScopedPointer<StubCamera> bystander(newCamera("Other"));
    bystander->update_connectionState(AbstractCamera::CS_Connected);
    CardFile file;
    // An empty std::function is passed as the callback; the stub never answers it.
    MediaDownloadItem* waiting = bystander->downloadMediaItem(&file, {}, false, m_dbDir.path());
    QCOMPARE(waiting->downloadStatus(), MediaDownloadItem::DS_Pending); // the stub leaves it waiting

    QScopedPointer<AbstractCamera> camera(
        AbstractCamera::createCamera("Lost", static_cast<CameraModel::ModelId>(modelId), nullptr));
    QVERIFY(camera);
    // The state is forced through its setter without any real connection, so the camera thinks it
    // is disconnected or connecting.
    camera->update_connectionState(state);
    QCOMPARE(camera->connectionState(), state);
    // recorder gives a callback that counts its calls and keeps the last result and message in the
    // shared answer, which the checks below read.
    auto answer = std::make_shared<kxtest::CommandAnswer>();
    MediaDownloadItem* entry = camera->downloadMediaItem(&file, kxtest::recorder(answer), false, m_dbDir.path());
    QVERIFY(entry);
    QCOMPARE(answer->calls, 1);
    QCOMPARE(answer->result, AppConstants::CommandResult_Error);
    QCOMPARE(answer->message, QStringLiteral("The camera is not connected."));
    QCOMPARE(entry->downloadStatus(), MediaDownloadItem::DS_Failed);
    QCOMPARE(entry->errorText(), answer->message);
    // The bystander's entry belongs to another camera and must still be waiting.
    QCOMPARE(waiting->downloadStatus(), MediaDownloadItem::DS_Pending);
    // Empties the download queue, including the bystander's entry, before the next row.
    MediaDownloadManager::instance()->clear();
}

void TestCameraBase::commandsRefusedUnlessConnected_data()
{
    QTest::addColumn<int>("modelId");
    QTest::addColumn<bool>("connecting");
    // Every model of the catalogue, so that a new driver is asked by its catalogue row.
    CameraModelList* catalogue = CameraModelList::instance();
    // The catalogue must not be empty, or this test would pass with no rows at all.
    QVERIFY(catalogue->rowCount() > 0);
    for (int row = 0; row < catalogue->rowCount(); ++row) {
        const CameraModel::ModelId id = catalogue->itemAt(row)->modelId();
        const QByteArray model = QMetaEnum::fromType<CameraModel::ModelId>().valueToKey(id);
        QTest::newRow(model + " disconnected") << int(id) << false;
        QTest::newRow(model + " connecting") << int(id) << true;
    }
}

// Every model answers every command the same way while it is not connected, also while its
// own connection steps run, before checking the command's arguments (a mode index it does not
// have) or sending anything. Stopping a preview is answered at once as well: there is no
// stream of this connection to stop.
void TestCameraBase::commandsRefusedUnlessConnected()
{
    QFETCH(int, modelId);
    QFETCH(bool, connecting);
    QScopedPointer<AbstractCamera> camera(
        AbstractCamera::createCamera("Away", static_cast<CameraModel::ModelId>(modelId), nullptr));
    QVERIFY(camera);
    // Only IP cameras get an address and ports; other models go straight on to the commands.
    if (auto* ipCamera = qobject_cast<AbstractIPCamera*>(camera.data())) {
        // Whatever the connection attempt sends goes to a port on this machine where nothing
        // listens.
        QTcpServer probe;
        // Listening on port 0 picks a free port; reading it and closing again leaves a port on
        // loopback where nothing listens.
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const int closedPort = probe.serverPort();
        probe.close();
        ipCamera->update_ip(QStringLiteral("127.0.0.1"));
        const QMetaObject* meta = camera->metaObject();
        // Every property named port or ending in Port is set through its update_ slot by name;
        // each such property needs an invokable update_ method taking an int, or QVERIFY fails.
        for (int i = 0; i < meta->propertyCount(); ++i) {
            const QByteArray property = meta->property(i).name();
            if (property == "port" || property.endsWith("Port"))
                QVERIFY(QMetaObject::invokeMethod(camera.data(), "update_" + property, Q_ARG(int, closedPort)));
        }
    }
    // In the connecting rows, connectToCamera must leave the state at CS_Connecting when it
    // returns, so the commands below run while the connection attempt is under way.
    if (connecting) {
        camera->connectToCamera();
        QCOMPARE(camera->connectionState(), AbstractCamera::CS_Connecting);
    }
    AbstractCamera* c = camera.data();
    // Each entry pairs a name used in failure messages with a call that passes the given callback
    // on; the lambdas hold a plain pointer that the scoped pointer keeps alive until the end of
    // the test.
    const QList<QPair<QString, std::function<void(const CommandCallback&)>>> operations{
        {"sendRawCommand", [c](const CommandCallback& done) { c->sendRawCommand("/gp/gpControl/status", 1000, done); }},
        {"sendCameraCommand", [c](const CommandCallback& done) { c->sendCameraCommand("video_resolution:x", done); }},
        {"changeCameraMode", [c](const CommandCallback& done) { c->changeCameraMode(0, done); }},
        {"changeCameraMode(99)", [c](const CommandCallback& done) { c->changeCameraMode(99, done); }},
        {"startRecording", [c](const CommandCallback& done) { c->startRecording(done); }},
        {"stopRecording", [c](const CommandCallback& done) { c->stopRecording(done); }},
        {"tagMoment", [c](const CommandCallback& done) { c->tagMoment(done); }},
        {"powerOffCamera", [c](const CommandCallback& done) { c->powerOffCamera(done); }},
        {"startLivePreview", [c](const CommandCallback& done) { QVERIFY(!c->startLivePreview(done, true)); }},
        {"refreshMediaItems", [c](const CommandCallback& done) { c->refreshMediaItems(done, false); }},
        {"deleteMediaItem", [c](const CommandCallback& done) {
             // The file lives only inside this lambda, so deleteMediaItem has to answer before it
             // returns.
             CardFile file;
             c->deleteMediaItem(&file, done);
         }},
    };
    for (const auto& operation : operations) {
        // A fresh answer for each operation, so calls and messages from one command are not
        // counted for another.
        auto answer = std::make_shared<kxtest::CommandAnswer>();
        operation.second(kxtest::recorder(answer));
        QVERIFY2(answer->calls == 1, qPrintable(operation.first));
        QVERIFY2(answer->result == AppConstants::CommandResult_Error, qPrintable(operation.first));
        QVERIFY2(answer->message == QStringLiteral("The camera is not connected."),
                 qPrintable(operation.first + ": " + answer->message));
    }
    auto stop = std::make_shared<kxtest::CommandAnswer>();
    camera->stopLivePreview(kxtest::recorder(stop));
    QCOMPARE(stop->calls, 1);
    // Stopping a preview may succeed as there is nothing to stop; if it reports an error, that
    // error must be the same not-connected message.
    if (stop->result != AppConstants::CommandResult_Ok)
        QCOMPARE(stop->message, QStringLiteral("The camera is not connected."));
    QVERIFY(!camera->getLiveStreamDecoder());
    QCOMPARE(camera->recordingState(), AbstractCamera::RS_Idle);
    // Disconnect runs before the scoped pointer deletes the camera, including in the rows where a
    // connection attempt was started.
    camera->disconnectFromCamera();
}

void TestCameraBase::confirmingNewCameraMakesNameUnique()
{
    CameraListModel* list = CameraListModel::instance();
    list->addCamera(newCamera("Cam"));
    // With Cam and Cam (1) already listed, the new camera's name has to be moved on to the next
    // free counter.
    list->addCamera(newCamera("Cam (1)"));
    const int rowsBefore = storedRowCount();

    StubCamera* camera = newCamera("Cam");
    QSignalSpy pages(camera, &AbstractCamera::showFieldEditDialog);
    // The options page is sent out through showFieldEditDialog: argument 0 is the title, 2 whether
    // it can be canceled, 3 whether it is modal and 4 its size.
    camera->addNewCameraUI();
    QCOMPARE(pages.count(), 1);
    QCOMPARE(pages.at(0).at(0).toString(), QStringLiteral("Camera options: Cam"));
    QCOMPARE(pages.at(0).at(2).toBool(), true);  // cancelable
    QCOMPARE(pages.at(0).at(3).toBool(), true);  // modal
    QCOMPARE(pages.at(0).at(4).toSize(), QSize(600, 600));
    GenericFieldList* page = lastPage(pages);
    QSignalSpy finished(page, &GenericFieldList::editingFinished);
    // Emitting save acts as pressing Ok on the page.
    emit page->save();

    QCOMPARE(finished.count(), 1);
    QVERIFY(list->contains(camera));
    // Cam and Cam (1) are taken, so the counter goes on to 2.
    QCOMPARE(camera->name(), QStringLiteral("Cam (2)"));
    QVERIFY(camera->dbRowId() > 0);
    // Confirming a new camera both lists it and stores exactly one new row.
    QCOMPARE(storedRowCount(), rowsBefore + 1);
    // Only the database row is removed here; the camera stays in the list until cleanup takes it
    // out.
    DatabaseManager::instance()->deleteItem(camera);
}

void TestCameraBase::renamingToTakenNameAddsCounter()
{
    CameraListModel* list = CameraListModel::instance();
    list->addCamera(newCamera("Front"));
    StubCamera* camera = newCamera("Back");
    list->addCamera(camera);
    QSignalSpy pages(camera, &AbstractCamera::showFieldEditDialog);
    camera->showCameraOptionsUI();
    QCOMPARE(pages.at(0).at(2).toBool(), false); // an existing camera's page has no Cancel
    GenericFieldList* page = lastPage(pages);
    // The name field writes to the camera as it changes; the clash with Front is resolved only
    // when the page is confirmed.
    fieldByLabel<TextInputField>(page, "Camera name")->set_text("Front");
    emit page->save();
    // Front is taken and Front (1) is free, so the counter 1 is added.
    QCOMPARE(camera->name(), QStringLiteral("Front (1)"));
    DatabaseManager::instance()->deleteItem(camera);
}

void TestCameraBase::uniqueNameKeepsPercentSigns_data()
{
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    // Each row lists the names already in the list, the new camera's name and the name expected
    // after confirming; the counter is added as plain text, and %1, %2 or a lone percent sign in
    // the name come through unchanged.
    QTest::newRow("placeholder in the name") << QStringList{"Cam %1"} << "Cam %1" << "Cam %1 (1)";
    // %1 and %1 (1) are taken, so the counter goes on to 2 while the name's own %1 stays as
    // written.
    QTest::newRow("counter goes on") << QStringList{"%1", "%1 (1)"} << "%1" << "%1 (2)";
    QTest::newRow("two placeholders") << QStringList{"%2%1"} << "%2%1" << "%2%1 (1)";
    QTest::newRow("percent sign") << QStringList{"100%"} << "100%" << "100% (1)";
}

void TestCameraBase::uniqueNameKeepsPercentSigns()
{
    QFETCH(QStringList, taken);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    CameraListModel* list = CameraListModel::instance();
    for (const QString& other : taken)
        list->addCamera(newCamera(other));
    StubCamera* camera = newCamera(name);
    QSignalSpy pages(camera, &AbstractCamera::showFieldEditDialog);
    camera->addNewCameraUI();
    emit lastPage(pages)->save();
    QCOMPARE(camera->name(), expected);
    DatabaseManager::instance()->deleteItem(camera);
}

void TestCameraBase::confirmingExistingCameraKeepsNameAndUpdatesRow()
{
    CameraListModel* list = CameraListModel::instance();
    StubCamera* camera = newCamera("Solo");
    list->addCamera(camera);
    // Stored before the page opens, so confirming must update this row instead of adding one.
    QVERIFY(DatabaseManager::instance()->saveItem(camera));
    const qlonglong row = camera->dbRowId();
    const int rowsBefore = storedRowCount();

    QSignalSpy pages(camera, &AbstractCamera::showFieldEditDialog);
    camera->showCameraOptionsUI();
    // The checkbox writes to the camera at once; saving then writes that change to the existing
    // row.
    fieldByLabel<CheckboxField>(lastPage(pages), "Auto connect on start")->set_checked(true);
    emit lastPage(pages)->save();
    QCOMPARE(camera->name(), QStringLiteral("Solo"));
    // Same row id and the same row count: the stored row is updated in place.
    QCOMPARE(camera->dbRowId(), row);
    QCOMPARE(storedRowCount(), rowsBefore);

    // The stored row is loaded back to check that the new autoConnect value reached the database,
    // not only the camera object.
    VirtualCamera prototype("p", CameraModel::VirtualCamera);
    const QList<AbstractDatabaseStorageItem*> items = DatabaseManager::instance()->loadItems(&prototype);
    bool found = false;
    for (AbstractDatabaseStorageItem* item : items) {
        if (item->dbRowId() == row)
            found = static_cast<AbstractCamera*>(item)->autoConnect();
    }
    qDeleteAll(items);
    QVERIFY(found);
    DatabaseManager::instance()->deleteItem(camera);
}

void TestCameraBase::cancelingNewCameraDeletesIt()
{
    // QPointer becomes null when the object is destroyed, which is how the test sees that
    // canceling freed both the camera and its page.
    QPointer<StubCamera> camera = newCamera("Gone");
    QSignalSpy pages(camera.data(), &AbstractCamera::showFieldEditDialog);
    camera->addNewCameraUI();
    QPointer<GenericFieldList> page = lastPage(pages);
    emit page->cancel();
    // The camera and its page are freed through deleteLater, so the deferred deletions are run
    // before checking.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!camera);
    QVERIFY(!page);
}

// A listed camera's page has only Ok and its fields change the camera at once, so the table
// shows every edit: leaving the page any way (Ok, Escape, the close box) stores it, or a
// rename shown all session would be gone at the next start.
void TestCameraBase::leavingListedCameraPageStoresEdits_data()
{
    QTest::addColumn<bool>("confirmed");
    QTest::newRow("ok") << true;
    QTest::newRow("escape or close box") << false;
}

void TestCameraBase::leavingListedCameraPageStoresEdits()
{
    QFETCH(bool, confirmed);
    CameraListModel* list = CameraListModel::instance();
    // Taken is listed first so that renaming the second camera to it forces a counter.
    list->addCamera(newCamera("Taken"));
    StubCamera* camera = newCamera("Kept");
    list->addCamera(camera);
    QVERIFY(DatabaseManager::instance()->saveItem(camera));
    const qlonglong row = camera->dbRowId();
    const int rowsBefore = storedRowCount();
    QSignalSpy pages(camera, &AbstractCamera::showFieldEditDialog);
    camera->showCameraOptionsUI();
    GenericFieldList* page = lastPage(pages);
    fieldByLabel<TextInputField>(page, "Camera name")->set_text("Taken");
    QSignalSpy finished(page, &GenericFieldList::editingFinished);
    // Both ways of leaving the page must have the same effect on a listed camera; only the signal
    // differs.
    if (confirmed)
        emit page->save();
    else
        emit page->cancel();
    // editingFinished is emitted once on either path.
    QCOMPARE(finished.count(), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Unlike a new camera, a listed camera stays in the list after cancel as well.
    QVERIFY(list->contains(camera));
    QCOMPARE(camera->name(), QStringLiteral("Taken (1)")); // made unique as on Ok
    QCOMPARE(camera->dbRowId(), row);
    // The stored row holds the unique name, not the raw text typed, and no new row was added.
    QCOMPARE(storedName(row), QStringLiteral("Taken (1)"));
    QCOMPARE(storedRowCount(), rowsBefore);
    DatabaseManager::instance()->deleteItem(camera);
}

void TestCameraBase::temporaryCameraIsNeverStored()
{
    // The temporary camera must stay unstored whether its options are confirmed or canceled.
    for (bool canceled : {false, true}) {
        QPointer<StubCamera> camera = newCamera("Script cam");
        camera->update_isTemporaryCamera(true);
        CameraListModel::instance()->addCamera(camera);
        // The exact warning must be printed once in each pass, or the test fails.
        QTest::ignoreMessage(QtWarningMsg, "Temporary camera is not saved");
        // The signal is emitted directly, skipping the page, as the page would emit it on Ok or
        // cancel.
        emit camera->cameraOptionsFinished(canceled);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A temporary camera is not deleted on cancel, unlike a new camera that was never listed.
        QVERIFY(camera);
        QCOMPARE(camera->dbRowId(), -1);
    }
}

void TestCameraBase::cameraThatCannotBeSavedIsToldAndMarked()
{
    // The database refuses every write (as a read-only or full one does).
    DatabaseManager* db = DatabaseManager::instance();
    // holdWrites makes every write fail until allowWrites, so the failure path can be driven
    // without a damaged file.
    db->holdWrites();
    QVERIFY(db->writesHeld());
    CameraListModel* list = CameraListModel::instance();

    StubCamera* camera = newCamera("Unsaved");
    QSignalSpy messages(camera, &AbstractCamera::showMessageDialog);
    // Each failed save prints two warnings, one from the database and one from the camera; both
    // are required.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^DB: item not stored: "));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Camera Unsaved not stored: "));
    // Confirming a new camera whose save fails still lists it and tells the user with exactly one
    // message dialog.
    emit camera->cameraOptionsFinished(false);
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.first().at(0).toString(), QStringLiteral("Camera not saved"));
    QVERIFY(messages.first().at(1).toString().startsWith("The camera \"Unsaved\" could not be saved: changes to the database are held"));
    QVERIFY(list->contains(camera));
    QCOMPARE(camera->dbRowId(), -1);
    // The mark sits on column 0 of the camera's row.
    const QModelIndex name = list->index(list->indexOf(camera), 0);
    // An unsaved camera is shown with a tooltip starting Not saved and an italic font.
    QVERIFY(list->data(name, Qt::ToolTipRole).toString().startsWith("Not saved"));
    QVERIFY(list->data(name, Qt::FontRole).value<QFont>().italic());

    // Once the database takes writes again, the next confirmation stores it and the mark goes.
    db->allowWrites();
    // Watching dataChanged checks that a view is told when the mark goes away.
    QSignalSpy changed(list, &QAbstractItemModel::dataChanged);
    emit camera->cameraOptionsFinished(false);
    // A successful save adds no further message.
    QCOMPARE(messages.count(), 1);
    QVERIFY(camera->dbRowId() > 0);
    QVERIFY(!changed.isEmpty());
    // Both roles become invalid, so the view falls back to its normal look.
    QVERIFY(!list->data(name, Qt::ToolTipRole).isValid());
    QVERIFY(!list->data(name, Qt::FontRole).isValid());

    // A stored camera whose changes cannot be written says so too.
    db->holdWrites();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^DB: item not stored: "));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Camera Unsaved not stored: "));
    emit camera->cameraOptionsFinished(false);
    // Writes are allowed again before the checks, so a failing comparison cannot leave the
    // database refusing writes for later tests.
    db->allowWrites();
    QCOMPARE(messages.count(), 2);
    // A camera that already has a row gets a message about its changes, worded differently from
    // the one for a new camera.
    QVERIFY(messages.last().at(1).toString().startsWith("The changes to the camera \"Unsaved\" could not be saved"));

    // Cameras made by scripts are never stored, and not marked as lost.
    StubCamera* temporary = newCamera("Script cam");
    temporary->update_isTemporaryCamera(true);
    list->addCamera(temporary);
    // The temporary camera was never saved, yet it carries no Not saved tooltip.
    QVERIFY(!list->data(list->index(list->indexOf(temporary), 0), Qt::ToolTipRole).isValid());
}

void TestCameraBase::optionsPageWritesAtOnce()
{
    QScopedPointer<StubCamera> camera(newCamera("Opt"));
    QSignalSpy pages(camera.data(), &AbstractCamera::showFieldEditDialog);
    camera->showCameraOptionsUI();
    GenericFieldList* page = lastPage(pages);
    // Desktop program: no post-connect action field.
    QCOMPARE(page->count(), 2);
    QVERIFY(!fieldByLabel(page, "Post connect action"));
    fieldByLabel<CheckboxField>(page, "Auto connect on start")->set_checked(true);
    fieldByLabel<TextInputField>(page, "Camera name")->set_text("New name");
    // Both edits reach the camera before any save or cancel, since the fields write to it
    // directly.
    QVERIFY(camera->autoConnect());
    QCOMPARE(camera->name(), QStringLiteral("New name"));
}

void TestCameraBase::controlButtons_data()
{
    QTest::addColumn<AbstractCamera::ConnectionState>("connection");
    QTest::addColumn<AbstractCamera::RecordingState>("recording");
    QTest::addColumn<bool>("allCapabilities");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("enabled");

    // The eight button labels in their page order; a row's present list must match the page's
    // labels in order, and its enabled list the enabled ones.
    const QStringList all = {"Record", "Stop", "Tag moment", "Power off", "Power on",
                             "Camera settings", "Live preview", "Media browser"};
    // While disconnected, only Power on can be used.
    QTest::newRow("disconnected") << AbstractCamera::CS_Disconnected << AbstractCamera::RS_Idle << true << all
                                  << QStringList{"Power on"};
    QTest::newRow("connected, idle") << AbstractCamera::CS_Connected << AbstractCamera::RS_Idle << true << all
                                     << QStringList{"Record", "Power off", "Camera settings", "Live preview",
                                                    "Media browser"};
    QTest::newRow("recording video") << AbstractCamera::CS_Connected << AbstractCamera::RS_Video << true << all
                                     << QStringList{"Stop", "Tag moment", "Power off", "Camera settings",
                                                    "Live preview", "Media browser"};
    QTest::newRow("taking photos") << AbstractCamera::CS_Connected << AbstractCamera::RS_Photo << true << all
                                   << QStringList{"Stop", "Power off", "Camera settings", "Live preview",
                                                  "Media browser"};
    // While connecting or disconnecting, only the settings, preview and browser buttons stay
    // enabled.
    QTest::newRow("connecting") << AbstractCamera::CS_Connecting << AbstractCamera::RS_Idle << true << all
                                << QStringList{"Camera settings", "Live preview", "Media browser"};
    QTest::newRow("disconnecting") << AbstractCamera::CS_Disconnecting << AbstractCamera::RS_Idle << true << all
                                   << QStringList{"Camera settings", "Live preview", "Media browser"};
    // With all four capabilities off, Tag moment, Power off, Live preview and Media browser leave
    // the page entirely; Record, Stop, Power on and Camera settings stay.
    QTest::newRow("no capabilities") << AbstractCamera::CS_Connected << AbstractCamera::RS_Idle << false
                                     << QStringList{"Record", "Stop", "Power on", "Camera settings"}
                                     << QStringList{"Record", "Camera settings"};
}

void TestCameraBase::controlButtons()
{
    QFETCH(AbstractCamera::ConnectionState, connection);
    QFETCH(AbstractCamera::RecordingState, recording);
    QFETCH(bool, allCapabilities);
    QFETCH(QStringList, present);
    QFETCH(QStringList, enabled);

    QScopedPointer<StubCamera> camera(newCamera("Ctl"));
    // All four capability flags get the same value, so a row either has every optional button or
    // none of them.
    camera->setCapabilities(allCapabilities, allCapabilities, allCapabilities, allCapabilities);
    camera->update_connectionState(connection);
    camera->update_recordingState(recording);
    QSignalSpy pages(camera.data(), &AbstractCamera::showFieldEditDialog);
    camera->showCameraControls();
    QCOMPARE(pages.at(0).at(0).toString(), QStringLiteral("Camera controls: Ctl"));
    // The controls page cannot be canceled, is not modal and has no fixed size: an invalid QSize.
    QCOMPARE(pages.at(0).at(2).toBool(), false);
    QCOMPARE(pages.at(0).at(3).toBool(), false);
    QVERIFY(!pages.at(0).at(4).toSize().isValid());
    GenericFieldList* page = lastPage(pages);
    // The first field is always the mode selector, before any button.
    QCOMPARE(page->itemAt(0)->fieldType(), GenericField::FT_ComboBox);
    QCOMPARE(buttonLabels(page), present);
    QCOMPARE(enabledButtons(page), enabled);

    auto* powerOff = fieldByLabel<ButtonField>(page, "Power off");
    // Power off exists only with capabilities on; when it does, it carries a red icon with this
    // name value.
    if (powerOff) {
        QCOMPARE(powerOff->iconData().value("name").toInt(), 0xF011);
        QCOMPARE(powerOff->iconData().value("color").value<QColor>(), QColor(Qt::red));
    }
    // Record is present in every row, so it is checked without a guard.
    QCOMPARE(fieldByLabel<ButtonField>(page, "Record")->iconData().value("name").toInt(), 0xF111);
}

void TestCameraBase::controlButtonsFollowState()
{
    QScopedPointer<StubCamera> camera(newCamera("Follow"));
    camera->setCapabilities(true, true, true, true);
    QSignalSpy pages(camera.data(), &AbstractCamera::showFieldEditDialog);
    camera->showCameraControls();
    GenericFieldList* page = lastPage(pages);
    // Live preview is checked by this signal, since the button shows the preview instead of
    // sending a command.
    QSignalSpy preview(camera.data(), &AbstractCamera::showLivePreview);

    // The page opened while disconnected is updated in place when the state changes; no new page
    // is sent.
    camera->update_connectionState(AbstractCamera::CS_Connected);
    QCOMPARE(enabledButtons(page),
             QStringList({"Record", "Power off", "Camera settings", "Live preview", "Media browser"}));
    emit fieldByLabel<ButtonField>(page, "Record")->clicked();
    // The stub counts calls by method name, so the button must have started recording on the
    // camera itself.
    QCOMPARE(camera->callCount("startRecording"), 1);
    camera->update_recordingState(AbstractCamera::RS_Video);
    QCOMPARE(enabledButtons(page),
             QStringList({"Stop", "Tag moment", "Power off", "Camera settings", "Live preview", "Media browser"}));
    emit fieldByLabel<ButtonField>(page, "Stop")->clicked();
    QCOMPARE(camera->callCount("stopRecording"), 1);
    emit fieldByLabel<ButtonField>(page, "Live preview")->clicked();
    QCOMPARE(preview.count(), 1);

    camera->update_recordingState(AbstractCamera::RS_Idle);
    camera->update_connectionState(AbstractCamera::CS_Disconnected);
    QCOMPARE(enabledButtons(page), QStringList({"Power on"}));
    // Power on while disconnected asks the camera to connect.
    emit fieldByLabel<ButtonField>(page, "Power on")->clicked();
    QCOMPARE(camera->callCount("connectToCamera"), 1);

    // Closing the page releases it; later state changes reach nothing.
    QPointer<GenericFieldList> guard(page);
    emit page->cancel();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!guard);
    // The page is gone, so this state change must not touch it; the test passes if nothing reaches
    // the freed page.
    camera->update_connectionState(AbstractCamera::CS_Connected);
}

void TestCameraBase::connectingPageKeepsViewButtonsUntilNextChange()
{
    QScopedPointer<StubCamera> camera(newCamera("Slow"));
    // Only the last two capability flags are on.
    camera->setCapabilities(false, false, true, true);
    camera->update_connectionState(AbstractCamera::CS_Connecting);
    QSignalSpy pages(camera.data(), &AbstractCamera::showFieldEditDialog);
    camera->showCameraControls();
    GenericFieldList* page = lastPage(pages);
    // Opened while connecting, the page enables the settings, preview and browser buttons, as in
    // the connecting row of controlButtons.
    QCOMPARE(enabledButtons(page), QStringList({"Camera settings", "Live preview", "Media browser"}));
    camera->update_recordingState(AbstractCamera::RS_Photo); // any change re-applies the rules
    // With these capabilities, a connecting camera taking photos gets no enabled button at all
    // once the rules are applied again.
    QCOMPARE(enabledButtons(page), QStringList());
}

void TestCameraBase::modeSelectorSendsOnlyUserChoices()
{
    QScopedPointer<StubCamera> camera(newCamera("Modes"));
    camera->cameraModes()->append(new KeyValueItem("Video", 0));
    camera->cameraModes()->append(new KeyValueItem("Photo", 1));
    // Index 0 is set before the page opens, so the selector starts on Video.
    camera->update_currentCameraModeIndex(0);
    QSignalSpy pages(camera.data(), &AbstractCamera::showFieldEditDialog);
    camera->showCameraControls();
    auto* selector = qobject_cast<ComboBoxField*>(lastPage(pages)->itemAt(0));
    QVERIFY(selector);
    QCOMPARE(selector->label(), QString());
    // The selector shows the camera's own mode list, the same object, not a copy.
    QCOMPARE(selector->rows(), camera->cameraModes());
    QCOMPARE(selector->currentIndex(), 0);
    // Each mode gives one payload key, its name followed by ", index", holding its position in the
    // list.
    QCOMPARE(selector->payload().keys(), QList<QString>({"Video, index", "Photo, index"}));
    QCOMPARE(selector->payload().value("Photo, index").toInt(), 1);

    selector->set_currentIndex(1); // the user's choice
    // A choice made on the selector sends exactly one changeCameraMode with the chosen index.
    QCOMPARE(camera->argsOf("changeCameraMode"), QList<QVariantList>({{1}}));
    camera->update_currentCameraModeIndex(1); // the camera confirms
    camera->update_currentCameraModeIndex(0); // and later switches by itself
    // Changes coming from the camera move the selector, but they must not send a command back: the
    // recorded calls are still only the user's one.
    QCOMPARE(selector->currentIndex(), 0);
    QCOMPARE(camera->argsOf("changeCameraMode"), QList<QVariantList>({{1}}));
    // doNotSend is expected to be false again after the camera's updates, so the next user choice
    // is sent.
    QVERIFY(!selector->doNotSend());

    QScopedPointer<StubCamera> bare(newCamera("No modes"));
    QSignalSpy barePages(bare.data(), &AbstractCamera::showFieldEditDialog);
    bare->showCameraControls();
    auto* empty = qobject_cast<ComboBoxField*>(lastPage(barePages)->itemAt(0));
    // A camera without modes still gets the selector, with no rows and an empty payload.
    QCOMPARE(empty->rows()->count(), 0);
    QVERIFY(empty->payload().isEmpty());
}

KX_TEST_MAIN(TestCameraBase)
#include "test_camerabase.moc"
