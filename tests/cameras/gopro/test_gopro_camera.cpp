#include "eventloopwait.h"
#include "kxtest.h"

#include "commandanswer.h"
#include "listingwatch.h"
#include "fakes/gopro/goprofakecamera.h"

#include "cameras/cameralistmodel.h"
#include "cameras/gopro/goprofusioncamera.h"
#include "cameras/gopro/goprohero4camera.h"
#include "cameras/gopro/goprohero5camera.h"
#include "cameras/gopro/gopromediamanager.h"
#include "fields/fieldtypes.h"
#include "fields/genericfield.h"
#include "media/mediadownloadmanager.h"
#include "media/socketdownloader.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>

// The gpControl driver end to end against the fake camera: Wake-on-LAN, definition, status,
// commands with their exact request lines, the settings page, media listing, download and
// deletion, and the failures of an unreliable camera.
class TestGoProCamera : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void freshCamera();
    void storedMapAndFactory();
    void connectWithWakeOnLan();
    void statusDrivesCamera();
    void realCapture();
    void oversizedStatusIsNotRead();
    void recordTagAndModes();
    void modeChangeBackWithinOnePoll_data();
    void modeChangeBackWithinOnePoll();
    void modeChangesNotYetShown_data();
    void modeChangesNotYetShown();
    void modeChangeAfterReconnect_data();
    void modeChangeAfterReconnect();
    void captureCallsKeepTheirOrder_data();
    void captureCallsKeepTheirOrder();
    void commandsRefusedOrFailing();
    void refusedOnceDisconnected_data();
    void refusedOnceDisconnected();
    void settingsPage();
    void powerOff();
    void mediaListDownloadDelete();
    void failedListingSaysWhy_data();
    void failedListingSaysWhy();
    void bigListingKeepsAnswering_data();
    void bigListingKeepsAnswering();
    void unreadableRepliesDisconnect();
    void replyShapesReadAsElsewhere_data();
    void replyShapesReadAsElsewhere();
    void statusFaults_data();
    void statusFaults();
    void requestsAnswerOnce_data();
    void requestsAnswerOnce();
    void neverAnsweringCamera();
    void loginInTheAddressIsRefused_data();
    void loginInTheAddressIsRefused();
    void interfaceSession();

private:
    GoProHero4Camera* makeCamera();
    bool connectCamera(GoProHero4Camera* camera);

    std::unique_ptr<GoProFake> m_fake;
    std::unique_ptr<GoProHero4Camera> m_camera;
};

namespace {

using kxtest::CommandAnswer;
using kxtest::recorder;

void ignore(AppConstants::CommandResult, const QString&, const QByteArray&) {}

template <class T = GenericField>
T* field(GoProHero4Camera* camera, const QString& label)
{
    for (GenericField* f : camera->settingsFields()->items()) {
        if (f->label() == label)
            return qobject_cast<T*>(f);
    }
    return nullptr;
}

QStringList labels(KeyValueItemList* list)
{
    QStringList result;
    for (KeyValueItem* item : list->items())
        result.append(item->label());
    return result;
}

QByteArray readData(const QString& name)
{
    QFile file(QStringLiteral(KX_GOPRO_CAPTURES_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing test data %s", qPrintable(name));
    return file.readAll();
}

constexpr int kWaitMs = 10000;

const QString kToPhoto = QStringLiteral("/gp/gpControl/command/sub_mode?mode=1&sub_mode=0");
const QString kToContinuousShot = QStringLiteral("/gp/gpControl/command/sub_mode?mode=1&sub_mode=1");
const QString kToVideo = QStringLiteral("/gp/gpControl/command/sub_mode?mode=0&sub_mode=0");

// Rows for the Hero 4, Hero 5 and Fusion, each with a case where `column` is false and one
// where it is true.
void addFamilyRows(const char* column, const char* whenFalse, const char* whenTrue)
{
    QTest::addColumn<int>("modelId");
    QTest::addColumn<bool>(column);
    for (const CameraModel::ModelId id : {CameraModel::GoPro_Hero_4, CameraModel::GoPro_Hero_5, CameraModel::GoPro_Fusion}) {
        const char* model = QMetaEnum::fromType<CameraModel::ModelId>().valueToKey(id);
        QTest::addRow("%s, %s", model, whenFalse) << int(id) << false;
        QTest::addRow("%s, %s", model, whenTrue) << int(id) << true;
    }
}

// A Hero 4, Hero 5 or Fusion aimed at the fake whose status polls the test runs itself, so
// that it decides which status the driver has read when a mode change is asked for.
struct HandPolledCamera
{
    HandPolledCamera(int modelId, GoProFake& fake)
        : camera(qobject_cast<GoProHero4Camera*>(AbstractCamera::createCamera("Modes", CameraModel::ModelId(modelId))))
        , processed(camera.get(), &GoProHero4Camera::statusReplyProcessed)
    {
        if (!camera)
            return;
        camera->update_isTemporaryCamera(true);
        aimAtFake(camera.get(), fake);
        camera->update_updateInterval(3600000);
    }

    // One status poll (or, while connecting, the definition), read to its end.
    bool poll()
    {
        const int before = processed.count();
        camera->requestStatusUpdate();
        return QTest::qWaitFor([&] { return processed.count() > before; }, kWaitMs);
    }

    // Connects; with `readStatus` also reads the first status, as the mode shows in it.
    bool connect(bool readStatus)
    {
        camera->connectToCamera();
        if (!poll() || camera->connectionState() != AbstractCamera::CS_Connected)
            return false;
        return !readStatus || (poll() && camera->currentCameraModeIndex() >= 0);
    }

    // Asks for a mode change without waiting for its answer.
    std::shared_ptr<kxtest::CommandAnswer> askMode(int index)
    {
        auto done = std::make_shared<kxtest::CommandAnswer>();
        camera->changeCameraMode(index, kxtest::recorder(done));
        return done;
    }

    static bool answered(const std::shared_ptr<kxtest::CommandAnswer>& done,
                         AppConstants::CommandResult result = AppConstants::CommandResult_Ok)
    {
        return QTest::qWaitFor([&] { return done->calls == 1; }, kWaitMs) && done->result == result;
    }

    bool change(int index) { return answered(askMode(index)); }

    std::unique_ptr<GoProHero4Camera> camera;
    QSignalSpy processed;
};

} // namespace

void TestGoProCamera::initTestCase()
{
    qRegisterMetaType<AbstractCamera::ConnectionState>();
    qRegisterMetaType<GenericFieldList*>();
}

void TestGoProCamera::init()
{
    m_fake.reset(new GoProFake);
    QVERIFY(m_fake->start());
    m_camera.reset(makeCamera());
}

void TestGoProCamera::cleanup()
{
    m_camera.reset();
    m_fake.reset();
    MediaDownloadManager::instance()->clear();
}

GoProHero4Camera* TestGoProCamera::makeCamera()
{
    auto* camera = new GoProHero4Camera("Fake GoPro", CameraModel::GoPro_Hero_4);
    camera->update_isTemporaryCamera(true); // not stored when it takes the definition
    return aimAtFake(camera, *m_fake);
}

bool TestGoProCamera::connectCamera(GoProHero4Camera* camera)
{
    camera->connectToCamera();
    if (!QTest::qWaitFor([camera] { return camera->connectionState() == AbstractCamera::CS_Connected; }, kWaitMs))
        return false;
    // The first status reply fills the selection lists and the mode index.
    QSignalSpy processed(camera, &GoProHero4Camera::statusReplyProcessed);
    processed.wait(kWaitMs);
    return camera->connectionState() == AbstractCamera::CS_Connected && camera->currentCameraModeIndex() >= 0;
}

void TestGoProCamera::freshCamera()
{
    GoProHero4Camera camera("Hero", CameraModel::GoPro_Hero_4);
    QCOMPARE(camera.ip(), QString("10.5.5.9"));
    QCOMPARE(camera.cameraPort(), 8080);
    QCOMPARE(camera.previewPort(), 8554);
    QCOMPARE(camera.wakeOnLanPort(), 9);
    QCOMPARE(camera.updateInterval(), 500);
    QCOMPARE(camera.defaultTimeout(), 2000);
    QCOMPARE(camera.connectionFailureCountTolerance(), 10);
    QCOMPARE(camera.wifiParameters().password(), QString("vandelwik"));
    QVERIFY(camera.wifiParameters().ssid().isEmpty());
    QVERIFY(camera.requiresPairing());
    QVERIFY(camera.hasMediaBrowser());
    QVERIFY(camera.hasTagMoment());
    QVERIFY(camera.hasPowerOff());
    QCOMPARE(camera.connectionState(), AbstractCamera::CS_Disconnected);
    QCOMPARE(camera.getLiveStreamUrl(), QString("udp://10.5.5.9:8554?fifo_size=10000"));
    QVERIFY(camera.getConnectionErrorString().endsWith(
        " The default Wifi password is 'vandelwik' if you have not changed it."));
    QVERIFY(camera.getConnectionErrorString().startsWith("Error while connecting to the camera."));
    // One manager, made on first use, serving this camera and going with it.
    AbstractMediaManager* manager = camera.getMediaManager();
    QVERIFY(qobject_cast<GoProMediaManager*>(manager));
    QCOMPARE(manager->camera(), &camera);
    QCOMPARE(manager->parent(), &camera);
    QCOMPARE(camera.getMediaManager(), manager);

    // The Wake-on-LAN packet: 6 x 0xFF, then the MAC 16 times; no MAC means zeros.
    QCOMPARE(GoProHero4Camera::wakeOnLanPacket("000000000000"), QByteArray(6, char(0xFF)) + QByteArray(96, '\0'));
    const QByteArray mac = QByteArray::fromHex("d4d919a0b1c2");
    QCOMPARE(GoProHero4Camera::wakeOnLanPacket("D4d919A0B1c2"), QByteArray(6, char(0xFF)) + mac.repeated(16));
    const QByteArray shortMac = QByteArray::fromHex("d4d9") + QByteArray(4, '\0');
    QCOMPARE(GoProHero4Camera::wakeOnLanPacket("d4d9"), QByteArray(6, char(0xFF)) + shortMac.repeated(16));
    QCOMPARE(GoProHero4Camera::wakeOnLanPacket("zz"), QByteArray(6, char(0xFF)) + QByteArray(96, '\0'));
    QVERIFY(GoProHero4Camera::isValidMacText("0441693dB024"));
    QVERIFY(!GoProHero4Camera::isValidMacText("redacted"));
    QVERIFY(!GoProHero4Camera::isValidMacText("04:41:69:3d:b0:24"));
}

void TestGoProCamera::storedMapAndFactory()
{
    for (CameraModel::ModelId id : {CameraModel::GoPro_Hero_4, CameraModel::GoPro_Hero_4Session, CameraModel::GoPro_HeroPlus}) {
        std::unique_ptr<AbstractCamera> camera(AbstractCamera::createCamera("Made", id));
        QVERIFY(qobject_cast<GoProHero4Camera*>(camera.get()));
        QCOMPARE(camera->name(), QString("Made"));
    }
    GoProHero4Camera camera("Stored", CameraModel::GoPro_Hero_4Session);
    camera.setMacAddress("0441693db024");
    camera.update_ip("192.0.2.7");
    const QVariantMap map = camera.saveToMap();
    QCOMPARE(map.value("mac").toString(), QString("0441693db024"));
    QCOMPARE(map.value("modelId").toInt(), int(CameraModel::GoPro_Hero_4Session));

    // Rebuilt through a Hero 4 prototype, as the main window loads stored cameras.
    GoProHero4Camera prototype(QString(), CameraModel::GoPro_Hero_4);
    std::unique_ptr<AbstractDatabaseStorageItem> item(prototype.createFromMap(map));
    auto* loaded = qobject_cast<GoProHero4Camera*>(item.get());
    QVERIFY(loaded);
    loaded->loadFromMap(map);
    QCOMPARE(loaded->name(), QString("Stored"));
    QCOMPARE(loaded->ip(), QString("192.0.2.7"));
    QCOMPARE(loaded->macAddress(), QString("0441693db024"));
    QCOMPARE(loaded->model()->modelId(), CameraModel::GoPro_Hero_4Session);
    QCOMPARE(loaded->cameraPort(), 8080); // ports are not stored
}

void TestGoProCamera::connectWithWakeOnLan()
{
    GoProHero4Camera* camera = m_camera.get();
    QSignalSpy states(camera, &AbstractCamera::connectionStateChanged);
    camera->connectToCamera();
    QCOMPARE(camera->connectionState(), AbstractCamera::CS_Connecting);
    // A second connect while connecting sends nothing.
    camera->connectToCamera();
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->wakeOnLanPackets().size(), 1, kWaitMs);
    QCOMPARE(m_fake->wakeOnLanPackets().first(), QByteArray(6, char(0xFF)) + QByteArray(96, '\0'));

    QTRY_COMPARE_WITH_TIMEOUT(camera->connectionState(), AbstractCamera::CS_Connected, kWaitMs);
    QCOMPARE(m_fake->requestLines().first(), QByteArray("GET /gp/gpControl HTTP/1.0"));
    QTRY_VERIFY_WITH_TIMEOUT(m_fake->hits("/gp/gpControl/status") >= 2, kWaitMs);
    QCOMPARE(m_fake->hits("/gp/gpControl"), 1);
    QCOMPARE(camera->definition().modelName, QString("HERO4 Test"));
    QCOMPARE(camera->macAddress(), QString("d4d919a0b1c2"));

    // Modes: the rows of the sub-mode table that the definition's modes offer.
    QCOMPARE(labels(camera->cameraModes()),
             QStringList({"Video", "Video Time Lapse", "Looping", "Photo", "Continuous Shot", "Burst"}));
    QCOMPARE(camera->cameraModes()->itemAt(2)->value().toString(), QString("Video: Looping"));
    QCOMPARE(camera->cameraModes()->itemAt(5)->value().toString(), QString("Multishot: Burst"));
    QTRY_COMPARE_WITH_TIMEOUT(camera->currentCameraModeIndex(), 0, kWaitMs);

    // The page in section order: video, photo, setup, delete, info, status.
    QStringList sections;
    for (GenericField* f : camera->settingsFields()->items()) {
        if (!sections.contains(f->section()))
            sections.append(f->section());
    }
    QCOMPARE(sections, QStringList({"Video Settings", "Photo Settings", "Setup", "Delete", "Camera Info", "Camera Status"}));
    QCOMPARE(field<HeaderFooterTextField>(camera, "Camera Version")->footer(), QString("2.0000"));

    // Disconnect empties what the connection built; the next connect wakes the stored MAC.
    camera->disconnectFromCamera();
    QCOMPARE(camera->connectionState(), AbstractCamera::CS_Disconnected);
    QCOMPARE(states.at(states.size() - 2).first().value<AbstractCamera::ConnectionState>(), AbstractCamera::CS_Disconnecting);
    QCOMPARE(camera->cameraModes()->count(), 0);
    QCOMPARE(camera->currentCameraModeIndex(), -1);
    QCOMPARE(camera->settingsFields()->count(), 0);
    QVERIFY(camera->commandUrls().isEmpty());
    QVERIFY(!camera->isStatusTimerActive());
    camera->connectToCamera();
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->wakeOnLanPackets().size(), 2, kWaitMs);
    QCOMPARE(m_fake->wakeOnLanPackets().last(), QByteArray(6, char(0xFF)) + QByteArray::fromHex("d4d919a0b1c2").repeated(16));
    QTRY_COMPARE_WITH_TIMEOUT(camera->connectionState(), AbstractCamera::CS_Connected, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(camera->cameraModes()->count(), 6, kWaitMs);
}

void TestGoProCamera::statusDrivesCamera()
{
    m_fake->battery = 3;
    m_fake->numbersAsStrings = true; // as some firmware sends them
    QVERIFY(connectCamera(m_camera.get()));
    GoProHero4Camera* camera = m_camera.get();
    auto* battery = field<HeaderFooterTextField>(camera, "Battery");
    QVERIFY(battery);
    QTRY_COMPARE_WITH_TIMEOUT(battery->footer(), QString("3/3"), kWaitMs);
    QCOMPARE(camera->batteryLevel(), 100.0f);
    QCOMPARE(camera->remainingPhotos(), 1234);
    QCOMPARE(camera->remainingRecordingDuration(), 3599);
    QCOMPARE(camera->recordingState(), AbstractCamera::RS_Idle);

    m_fake->battery = 2;
    m_fake->photosCaptured = 7;
    m_fake->videosCaptured = 3;
    m_fake->remainingPhotos = 99;
    m_fake->recordingSeconds = 12;
    QTRY_COMPARE_WITH_TIMEOUT(battery->footer(), QString("2/3"), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(camera->videosCaptured(), 3, kWaitMs);
    QVERIFY(qAbs(camera->batteryLevel() - 200.0f / 3.0f) < 0.01f);
    QCOMPARE(camera->photosCaptured(), 7);
    QCOMPARE(camera->remainingPhotos(), 99);
    QCOMPARE(camera->recordingDuration(), 12);

    // Remaining video time follows whole minutes only.
    m_fake->remainingVideoSeconds = 3540;
    QSignalSpy processed(camera, &GoProHero4Camera::statusReplyProcessed);
    QVERIFY(processed.wait(kWaitMs) && processed.wait(kWaitMs));
    QCOMPARE(camera->remainingRecordingDuration(), 3599);
    m_fake->remainingVideoSeconds = 3600;
    QTRY_COMPARE_WITH_TIMEOUT(camera->remainingRecordingDuration(), 3600, kWaitMs);

    // Mode and sub-mode from status 43 and 44.
    m_fake->mode = 1;
    m_fake->subMode = 1;
    QTRY_COMPARE_WITH_TIMEOUT(camera->currentCameraModeIndex(), 4, kWaitMs);
    QCOMPARE(camera->settingsModel()->currentMode.name, QString("Continuous Shot"));
    // Recording in a photo mode is a photo capture.
    m_fake->recording = true;
    QTRY_COMPARE_WITH_TIMEOUT(camera->recordingState(), AbstractCamera::RS_Photo, kWaitMs);
    m_fake->recording = false;
    QTRY_COMPARE_WITH_TIMEOUT(camera->recordingState(), AbstractCamera::RS_Idle, kWaitMs);

    // The SD card button tells the counters.
    QSignalSpy messages(camera, &AbstractCamera::showMessageDialog);
    emit field<ButtonField>(camera, "SD Card")->clicked();
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().at(0).toString(), QString("SD card information"));
    QCOMPARE(messages.first().at(1).toString(),
             QString("Photos: 7\nVideos: 3\nRemaining photos: 99\nRemaining video time: 01:00"));
}

void TestGoProCamera::realCapture()
{
    // A HERO4 Black's own definition and status reply, served as they are.
    m_fake->setDefinition(readData("gopro_hero4black_gpcontrol.json"));
    m_fake->statusOverride = readData("gopro_hero4black_status.json");
    GoProHero4Camera* camera = m_camera.get();
    camera->setMacAddress("0441693db024");
    QVERIFY(connectCamera(camera));
    QCOMPARE(camera->definition().modelName, QString("HERO4 Black"));
    // "redacted" is not a MAC: the stored one stays.
    QCOMPARE(camera->macAddress(), QString("0441693db024"));
    QCOMPARE(labels(camera->cameraModes()),
             QStringList({"Video", "Video Plus Photo", "Video Time Lapse", "Looping", "Photo", "Continuous Shot",
                          "Night", "Burst", "Time Lapse", "Night Lapse"}));
    QCOMPARE(camera->currentCameraModeIndex(), 0);
    QCOMPARE(field<HeaderFooterTextField>(camera, "Battery Level")->footer(), QString("2/3"));
    QCOMPARE(camera->photosCaptured(), 5298);
    QCOMPARE(camera->videosCaptured(), 114);
    QCOMPARE(camera->remainingPhotos(), 4778);
    QCOMPARE(camera->remainingRecordingDuration(), 7523);
    auto* resolution = field<ComboBoxField>(camera, "Resolution");
    QVERIFY(resolution);
    QVERIFY(resolution->rows()->count() > 3);
    QCOMPARE(resolution->currentItem()->label(), QString("1080"));
    QVERIFY(camera->settingsFields()->count() > 50);
    // The captured status reports no "state": the camera stays connected.
    QCOMPARE(camera->connectionState(), AbstractCamera::CS_Connected);
}

void TestGoProCamera::oversizedStatusIsNotRead()
{
    GoProHero4Camera* camera = m_camera.get();
    camera->update_connectionFailureCountTolerance(1000);
    QVERIFY(connectCamera(camera));
    const int photos = camera->photosCaptured();
    // A valid status that a padding member makes larger than any camera's.
    QByteArray status = readData("gopro_hero4black_status.json");
    status.insert(status.indexOf('{') + 1, "\"padding\": \"" + QByteArray(GoProHero4Camera::kMaxStatusReplyBytes, 'p') + "\",");
    m_fake->statusOverride = status;
    QSignalSpy processed(camera, &GoProHero4Camera::statusReplyProcessed);
    QTRY_VERIFY_WITH_TIMEOUT(processed.size() >= 3, kWaitMs);
    QCOMPARE(camera->photosCaptured(), photos);
    QVERIFY(camera->photosCaptured() != 5298); // the capture's count
    // The same status without the padding is read.
    m_fake->statusOverride = readData("gopro_hero4black_status.json");
    QTRY_COMPARE_WITH_TIMEOUT(camera->photosCaptured(), 5298, kWaitMs);
}

void TestGoProCamera::recordTagAndModes()
{
    GoProHero4Camera* camera = m_camera.get();
    QVERIFY(connectCamera(camera));
    QSignalSpy commands(m_fake.get(), &GoProFake::commandReceived);

    auto record = std::make_shared<CommandAnswer>();
    camera->startRecording(recorder(record));
    QTRY_COMPARE_WITH_TIMEOUT(record->calls, 1, kWaitMs);
    QCOMPARE(record->result, AppConstants::CommandResult_Ok);
    QVERIFY(record->message.isEmpty());
    QVERIFY(record->data.startsWith("HTTP/1.0 200 OK"));
    QCOMPARE(m_fake->requestLines().contains("GET /gp/gpControl/command/shutter?p=1 HTTP/1.0"), true);
    QTRY_COMPARE_WITH_TIMEOUT(camera->recordingState(), AbstractCamera::RS_Video, kWaitMs);

    auto tag = std::make_shared<CommandAnswer>();
    camera->tagMoment(recorder(tag));
    QTRY_COMPARE_WITH_TIMEOUT(tag->calls, 1, kWaitMs);
    QVERIFY(m_fake->commands().contains("/gp/gpControl/command/storage/tag_moment"));

    auto stop = std::make_shared<CommandAnswer>();
    camera->stopRecording(recorder(stop));
    QTRY_COMPARE_WITH_TIMEOUT(stop->calls, 1, kWaitMs);
    QVERIFY(m_fake->requestLines().contains("GET /gp/gpControl/command/shutter?p=0 HTTP/1.0"));
    QTRY_COMPARE_WITH_TIMEOUT(camera->recordingState(), AbstractCamera::RS_Idle, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(camera->videosCaptured(), 1, kWaitMs);

    // Mode change: "mode" and "sub_mode" from the tables; the index follows the status.
    auto mode = std::make_shared<CommandAnswer>();
    camera->changeCameraMode(4, recorder(mode)); // Continuous Shot
    QTRY_COMPARE_WITH_TIMEOUT(mode->calls, 1, kWaitMs);
    QSignalSpy statusRead(camera, &GoProHero4Camera::statusReplyProcessed);
    QVERIFY(m_fake->requestLines().contains("GET /gp/gpControl/command/sub_mode?mode=1&sub_mode=1 HTTP/1.0"));
    QTRY_COMPARE_WITH_TIMEOUT(camera->currentCameraModeIndex(), 4, kWaitMs);
    // Only a status asked for after the camera answered the change vouches for the mode; the
    // poll on its way at that moment may not.
    QTRY_VERIFY_WITH_TIMEOUT(statusRead.count() >= 2, kWaitMs);

    // The current mode answers at once and sends nothing; indexes outside the list are refused.
    const int sent = m_fake->commands().size();
    auto same = std::make_shared<CommandAnswer>();
    camera->changeCameraMode(4, recorder(same));
    QCOMPARE(same->calls, 1);
    QCOMPARE(same->result, AppConstants::CommandResult_Ok);
    for (int index : {6, -1}) {
        auto bad = std::make_shared<CommandAnswer>();
        camera->changeCameraMode(index, recorder(bad));
        QCOMPARE(bad->calls, 1);
        QCOMPARE(bad->result, AppConstants::CommandResult_Error);
        QCOMPARE(bad->message, QString("Illegal camera mode index: %1").arg(index));
    }

    // Custom commands: one leading slash is dropped, unsafe characters are encoded. Sent after
    // the refused ones, it is also the first command the camera gets since the mode change.
    auto custom = std::make_shared<CommandAnswer>();
    camera->sendCameraCommand("/command/custom?p=a b", recorder(custom));
    QTRY_COMPARE_WITH_TIMEOUT(custom->calls, 1, kWaitMs);
    QVERIFY(m_fake->requestLines().contains("GET /gp/gpControl/command/custom?p=a%20b HTTP/1.0"));
    QCOMPARE(m_fake->commands().mid(sent), QStringList({"/gp/gpControl/command/custom?p=a%20b"}));
}

void TestGoProCamera::modeChangeBackWithinOnePoll_data()
{
    QTest::addColumn<int>("modelId");
    for (const CameraModel::ModelId id : {CameraModel::GoPro_Hero_4, CameraModel::GoPro_Hero_5, CameraModel::GoPro_Fusion})
        QTest::newRow(QMetaEnum::fromType<CameraModel::ModelId>().valueToKey(id)) << int(id);
}

// A change to a photo mode and straight back to video, before any status could show the first
// change: both go out, and the recording is a video. Once a status shows the mode, asking for
// it again sends nothing. The test runs every status poll itself.
void TestGoProCamera::modeChangeBackWithinOnePoll()
{
    QFETCH(int, modelId);
    HandPolledCamera modes(modelId, *m_fake);
    QVERIFY(modes.camera);
    GoProHero4Camera* camera = modes.camera.get();
    QVERIFY(modes.connect(true));
    QCOMPARE(camera->currentCameraModeIndex(), 0);
    QCOMPARE(m_fake->mode, 0);

    QVERIFY(modes.change(4)); // Continuous Shot
    QVERIFY(modes.change(0)); // Video, the mode the last status showed
    auto record = std::make_shared<CommandAnswer>();
    camera->startRecording(recorder(record));
    QTRY_COMPARE_WITH_TIMEOUT(record->calls, 1, kWaitMs);
    QCOMPARE(m_fake->commands(), QStringList({kToContinuousShot, kToVideo, "/gp/gpControl/command/shutter?p=1"}));
    QVERIFY(m_fake->recording);
    QCOMPARE(m_fake->photosCaptured, 0);

    QVERIFY(modes.poll());
    QCOMPARE(camera->currentCameraModeIndex(), 0);
    QVERIFY(modes.change(0));
    QCOMPARE(m_fake->commands().size(), 3);
}

void TestGoProCamera::modeChangesNotYetShown_data()
{
    addFamilyRows("firstUnanswered", "back to back", "first change unanswered");
}

// A change that no status has shown yet leaves the camera's mode unknown: a second change to
// the mode the last status showed goes out, whether it is asked for before the first one is
// answered, or after the first one timed out with a status read while it waited (the camera
// may have switched after that status).
void TestGoProCamera::modeChangesNotYetShown()
{
    QFETCH(int, modelId);
    QFETCH(bool, firstUnanswered);
    HandPolledCamera modes(modelId, *m_fake);
    QVERIFY(modes.camera);
    QVERIFY(modes.connect(true));
    QCOMPARE(modes.camera->currentCameraModeIndex(), 0);

    if (firstUnanswered) {
        // Long enough for the status poll to be read while the change waits, also on a busy machine.
        modes.camera->update_defaultTimeout(2500);
        m_fake->setFault(GoProFake::NoAnswer, 1, "/gp/gpControl/command/sub_mode");
    }
    const auto first = modes.askMode(4); // Continuous Shot
    if (firstUnanswered) {
        QTRY_COMPARE_WITH_TIMEOUT(m_fake->commands(), QStringList({kToContinuousShot}), kWaitMs);
        QVERIFY(modes.poll());
        QCOMPARE(first->calls, 0);
        QCOMPARE(modes.camera->currentCameraModeIndex(), 0);
        QVERIFY(HandPolledCamera::answered(first, AppConstants::CommandResult_Error));
    }
    const auto second = modes.askMode(0); // Video, the mode the last status showed
    QVERIFY(HandPolledCamera::answered(second));
    if (!firstUnanswered)
        QVERIFY(HandPolledCamera::answered(first));
    QCOMPARE(m_fake->commands(), QStringList({kToContinuousShot, kToVideo}));
    QCOMPARE(m_fake->mode, 0);
    QCOMPARE(m_fake->subMode, 0);
}

void TestGoProCamera::modeChangeAfterReconnect_data()
{
    addFamilyRows("restart", "disconnected", "camera restarted");
}

// The mode read on an earlier connection is not the camera's: the camera comes back in video
// after the drop, and a change to photo asked for as soon as it is connected again, before its
// first status, reaches it, so the shutter takes a photo.
void TestGoProCamera::modeChangeAfterReconnect()
{
    QFETCH(int, modelId);
    QFETCH(bool, restart);
    HandPolledCamera modes(modelId, *m_fake);
    QVERIFY(modes.camera);
    GoProHero4Camera* camera = modes.camera.get();
    QVERIFY(modes.connect(true));
    QVERIFY(modes.change(3)); // Photo
    QVERIFY(modes.poll());
    QCOMPARE(camera->currentCameraModeIndex(), 3);

    if (restart) {
        // Gone for a moment: the polls are refused until the driver gives the camera up.
        camera->update_connectionFailureCountTolerance(0);
        m_fake->setFault(GoProFake::Refuse);
        QVERIFY(modes.poll());
        QCOMPARE(camera->connectionState(), AbstractCamera::CS_Disconnected);
        m_fake->setFault(GoProFake::NoFault);
    } else {
        camera->disconnectFromCamera();
    }
    m_fake->mode = 0;
    m_fake->subMode = 0;

    QVERIFY(modes.connect(false));
    QVERIFY(modes.change(3));
    auto shutter = std::make_shared<CommandAnswer>();
    camera->startRecording(recorder(shutter));
    QVERIFY(HandPolledCamera::answered(shutter));
    QCOMPARE(m_fake->commands(), QStringList({kToPhoto, kToPhoto, "/gp/gpControl/command/shutter?p=1"}));
    QCOMPARE(m_fake->photosCaptured, 1);
    QVERIFY(!m_fake->recording);
}

void TestGoProCamera::captureCallsKeepTheirOrder_data()
{
    QTest::addColumn<int>("modelId");
    QTest::addColumn<QString>("first"); // "record", "stop", or "mode": a change to Photo
    // "capture": the other of Record and Stop; "record"; "stop"; "mode"; "command"
    QTest::addColumn<QString>("then");
    QTest::addColumn<bool>("refused"); // the camera refuses the held request
    // while the first call is held: "", "disconnect", or "removed" (the camera is deleted)
    QTest::addColumn<QString>("disconnect");
    for (const CameraModel::ModelId id : {CameraModel::GoPro_Hero_4, CameraModel::GoPro_Hero_5, CameraModel::GoPro_Fusion}) {
        const char* model = QMetaEnum::fromType<CameraModel::ModelId>().valueToKey(id);
        QTest::addRow("%s, Record then Stop", model) << int(id) << "record" << "capture" << false << "";
        QTest::addRow("%s, Stop then Record", model) << int(id) << "stop" << "capture" << false << "";
        QTest::addRow("%s, Record then mode change", model) << int(id) << "record" << "mode" << false << "";
        QTest::addRow("%s, Record then custom command", model) << int(id) << "record" << "command" << false << "";
        QTest::addRow("%s, mode change held, then Record", model) << int(id) << "mode" << "record" << false << "";
        QTest::addRow("%s, mode change held, then Stop", model) << int(id) << "mode" << "stop" << false << "";
        QTest::addRow("%s, mode change refused, then Record", model) << int(id) << "mode" << "record" << true << "";
        QTest::addRow("%s, Record then Stop, removed", model) << int(id) << "record" << "capture" << false << "removed";
        QTest::addRow("%s, Record then mode change, removed", model) << int(id) << "record" << "mode" << false << "removed";
    }
    QTest::newRow("GoPro_Hero_4, Record then Stop, disconnected")
        << int(CameraModel::GoPro_Hero_4) << "record" << "capture" << false << "disconnect";
    QTest::newRow("GoPro_Hero_4, Record then mode change, disconnected")
        << int(CameraModel::GoPro_Hero_4) << "record" << "mode" << false << "disconnect";
}

// The camera serves each request on its own connection, in any order: here it holds the first
// call's request while it serves the others. The second call asked goes only after the first
// is answered, so the camera gets them in the order asked: a Stop asked after a Record never
// answers done before that Record's start reached the camera, a change to Photo (asked as a
// mode or as the user's command) does not turn the Record into a photo, and a Record asked
// behind a mode change records in the new mode, or not at all when the change failed. A call
// still waiting when the camera disconnects or is removed is answered once, not sent.
void TestGoProCamera::captureCallsKeepTheirOrder()
{
    QFETCH(int, modelId);
    QFETCH(QString, first);
    QFETCH(QString, then);
    QFETCH(bool, refused);
    QFETCH(QString, disconnect);
    HandPolledCamera polled(modelId, *m_fake);
    QVERIFY(polled.camera);
    GoProHero4Camera* camera = polled.camera.get();
    camera->update_defaultTimeout(kWaitMs); // the held request outlasts no time-out
    QVERIFY(polled.connect(true));
    QCOMPARE(camera->currentCameraModeIndex(), 0); // Video
    const QString shutterPath = QStringLiteral("/gp/gpControl/command/shutter");
    const QString modePath = QStringLiteral("/gp/gpControl/command/sub_mode");
    const QString start = shutterPath + "?p=1";
    const QString stop = shutterPath + "?p=0";
    const auto sent = [this] {
        return m_fake->commands().filter(QRegularExpression("/command/(shutter|sub_mode)"));
    };

    FakeHttpServer& server = m_fake->controlServer();
    auto firstAnswer = std::make_shared<CommandAnswer>();
    auto second = std::make_shared<CommandAnswer>();
    const QString heldPath = first == "mode" ? modePath : shutterPath;
    QVERIFY(server.holdNextAsked([heldPath](const FakeHttpServer::Request& request) { return request.path == heldPath; },
                                 [&] {
                                     if (first == "mode")
                                         camera->changeCameraMode(3, recorder(firstAnswer)); // Photo
                                     else
                                         kxtest::askCapture(camera, first == "record", firstAnswer);
                                 },
                                 kWaitMs));
    if (then == "capture")
        kxtest::askCapture(camera, first != "record", second);
    else if (then == "record" || then == "stop")
        kxtest::askCapture(camera, then == "record", second);
    else if (then == "mode")
        camera->changeCameraMode(3, recorder(second)); // Photo
    else
        camera->sendCameraCommand("command/sub_mode?mode=1&sub_mode=0", recorder(second));
    QString secondSent = kToPhoto;
    if (then == "capture")
        secondSent = first == "record" ? stop : start;
    else if (then == "record" || then == "stop")
        secondSent = then == "record" ? start : stop;
    const QString firstSent = first == "mode" ? kToPhoto : (first == "record" ? start : stop);
    // A request sent after the second call is served while the first call waits.
    QVERIFY(polled.poll());
    QCOMPARE(second->calls, 0);
    QCOMPARE(sent(), QStringList());

    if (disconnect == "removed") {
        kxtest::expectRemovalAnswersTheWaitingCall([&] { polled.camera.reset(); }, *second, *firstAnswer, server,
                                                   sent, secondSent, kWaitMs);
        return;
    }
    if (disconnect == "disconnect") {
        // The waiting call is not sent to a camera no longer connected: it fails with words.
        camera->disconnectFromCamera();
        QTRY_VERIFY_WITH_TIMEOUT(firstAnswer->done() && second->done(), kWaitMs);
        QCOMPARE(firstAnswer->result, AppConstants::CommandResult_Error);
        QCOMPARE(second->result, AppConstants::CommandResult_Error);
        QCOMPARE(second->message, AbstractCamera::notConnectedText());
        server.releaseHeld();
        QVERIFY(!sent().contains(secondSent));
        QCOMPARE(firstAnswer->calls, 1);
        QCOMPARE(second->calls, 1);
        return;
    }
    if (refused)
        m_fake->setFault(GoProFake::HttpError, 1, heldPath);
    server.releaseHeld();
    QTRY_VERIFY_WITH_TIMEOUT(firstAnswer->done() && second->done(), kWaitMs);
    if (refused) {
        // The Record was asked for the mode that failed: it says why and takes nothing.
        QCOMPARE(firstAnswer->result, AppConstants::CommandResult_Error);
        QCOMPARE(second->result, AppConstants::CommandResult_Error);
        QCOMPARE(second->message, firstAnswer->message);
        QVERIFY(polled.poll());
        QCOMPARE(sent(), QStringList{firstSent});
        QVERIFY(!m_fake->recording);
        QCOMPARE(m_fake->photosCaptured, 0);
        return;
    }
    QCOMPARE(firstAnswer->result, AppConstants::CommandResult_Ok);
    QCOMPARE(second->result, AppConstants::CommandResult_Ok);
    QCOMPARE(sent(), QStringList({firstSent, secondSent}));
    QCOMPARE(m_fake->recording, (first == "record" && then != "capture") || first == "stop");
    QCOMPARE(m_fake->photosCaptured, first == "mode" && then == "record" ? 1 : 0);
}

void TestGoProCamera::commandsRefusedOrFailing()
{
    // A disconnected camera has no command table: nothing is sent.
    auto early = std::make_shared<CommandAnswer>();
    m_camera->startRecording(recorder(early));
    QCOMPARE(early->calls, 1);
    QCOMPARE(early->result, AppConstants::CommandResult_Error);
    QCOMPARE(early->message, QString("The camera is not connected."));

    // A definition without shutter and power commands: both are refused, not sent.
    QVariantMap definition = QJsonDocument::fromJson(GoProFake::smallDefinition()).object().toVariantMap();
    QVariantList commands;
    for (const QVariant& c : definition.value("commands").toList()) {
        const QString key = c.toMap().value("key").toString();
        if (key != "GPCAMERA_SHUTTER" && key != "GPCAMERA_POWER_ID")
            commands.append(c);
    }
    definition.insert("commands", commands);
    m_fake->setDefinition(QJsonDocument(QJsonObject::fromVariantMap(definition)).toJson());
    QVERIFY(connectCamera(m_camera.get()));
    for (int i = 0; i < 2; ++i) {
        auto refused = std::make_shared<CommandAnswer>();
        if (i == 0)
            m_camera->startRecording(recorder(refused));
        else
            m_camera->powerOffCamera(recorder(refused));
        QCOMPARE(refused->calls, 1);
        QCOMPARE(refused->result, AppConstants::CommandResult_Error);
        QVERIFY(refused->message.startsWith("The camera does not offer the command GPCAMERA_"));
    }

    // Line breaks never reach a request; an empty command is not sent either.
    for (const QString& command : {QString("command/x\r\nHost: elsewhere"), QString("/"), QString()}) {
        auto unsafe = std::make_shared<CommandAnswer>();
        m_camera->sendCameraCommand(command, recorder(unsafe));
        QCOMPARE(unsafe->calls, 1);
        QCOMPARE(unsafe->result, AppConstants::CommandResult_Error);
    }
    auto raw = std::make_shared<CommandAnswer>();
    m_camera->sendRawCommand("/gp/gpControl\nX", 1000, recorder(raw));
    QCOMPARE(raw->calls, 1);
    QCOMPARE(raw->result, AppConstants::CommandResult_Error);
    QVERIFY(m_fake->commands().isEmpty());

    // An error status from the camera is a failure, with the reply passed on.
    m_fake->setFault(GoProFake::HttpError, 1, "/gp/gpControl/command/storage/tag_moment");
    auto refusedByCamera = std::make_shared<CommandAnswer>();
    m_camera->tagMoment(recorder(refusedByCamera));
    QTRY_COMPARE_WITH_TIMEOUT(refusedByCamera->calls, 1, kWaitMs);
    QCOMPARE(refusedByCamera->result, AppConstants::CommandResult_Error);
    QCOMPARE(refusedByCamera->message, QString("The camera refused the request (HTTP status 500)."));
    QVERIFY(refusedByCamera->data.startsWith("HTTP/1.0 500"));
}

void TestGoProCamera::refusedOnceDisconnected_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("reason");
    QTest::newRow("user or script") << "disconnect" << QString();
    QTest::newRow("driver gave up") << "silent"
                                    << "Connection with camera failed after 3 retries. Last error: No answer in time.";
    QTest::newRow("camera shuts down") << "shutdown" << "The camera is shutting down.";
}

// Once the camera is disconnected, however that came about, every operation that needs it is
// refused at once; the command table of the last connection sends nothing. A connection that
// the driver ended tells why with the camera's status.
void TestGoProCamera::refusedOnceDisconnected()
{
    QFETCH(QString, cause);
    QFETCH(QString, reason);
    GoProHero4Camera* camera = m_camera.get();
    camera->update_defaultTimeout(300);
    camera->update_connectionFailureCountTolerance(2);
    CameraListModel::instance()->addCamera(camera);
    QVERIFY(connectCamera(camera));
    QVERIFY(camera->cameraModes()->count() > 0);
    loseConnection(camera, *m_fake, cause);
    QTRY_COMPARE_WITH_TIMEOUT(camera->connectionState(), AbstractCamera::CS_Disconnected, kWaitMs);
    QCOMPARE(camera->connectionLossReason(), reason);
    const QModelIndex status = CameraListModel::instance()->index(CameraListModel::instance()->indexOf(camera), 2);
    QCOMPARE(CameraListModel::instance()->data(status, Qt::ToolTipRole).toString(), reason);
    CameraListModel::forgetCamera(camera);

    const QStringList sent = m_fake->commands();
    const QList<std::function<void(const CommandCallback&)>> operations{
        [camera](const CommandCallback& done) { camera->startRecording(done); },
        [camera](const CommandCallback& done) { camera->stopRecording(done); },
        [camera](const CommandCallback& done) { camera->tagMoment(done); },
        [camera](const CommandCallback& done) { camera->changeCameraMode(0, done); },
        [camera](const CommandCallback& done) { camera->powerOffCamera(done); },
        [camera](const CommandCallback& done) { camera->sendCameraCommand("command/shutter?p=1", done); },
        [camera](const CommandCallback& done) { camera->refreshMediaItems(done, false); },
        [camera](const CommandCallback& done) { camera->startLivePreview(done, false); },
    };
    for (const auto& operation : operations) {
        auto refused = std::make_shared<CommandAnswer>();
        operation(recorder(refused));
        QCOMPARE(refused->calls, 1);
        QCOMPARE(refused->result, AppConstants::CommandResult_Error);
        QCOMPARE(refused->message, QString("The camera is not connected."));
    }
    QCOMPARE(m_fake->commands(), sent);
}

void TestGoProCamera::settingsPage()
{
    GoProHero4Camera* camera = m_camera.get();
    QSignalSpy dialogs(camera, &AbstractCamera::showFieldEditDialog);
    QVERIFY(connectCamera(camera));
    camera->showSettings();
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs.first().at(0).toString(), QString("Camera settings: Fake GoPro"));
    QCOMPARE(dialogs.first().at(4).toSize(), QSize(800, 600));

    auto* resolution = field<ComboBoxField>(camera, "Resolution");
    auto* fps = field<ComboBoxField>(camera, "Frames Per Second");
    QVERIFY(resolution && fps);
    QCOMPARE(labels(resolution->rows()), QStringList({"4K", "1080", "720"}));
    QCOMPARE(resolution->currentIndex(), 1);
    QCOMPARE(labels(fps->rows()), QStringList({"120", "60", "30"}));
    QCOMPARE(resolution->payload().value("4K").toString(), QString("/setting/2/1"));

    // Choosing the current row sends nothing; another row sends its setting, and once the camera
    // reports 4K the black list removes 120 frames per second.
    resolution->set_currentIndex(1);
    QVERIFY(m_fake->commands().isEmpty());
    resolution->set_currentIndex(0);
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->settings.value("2"), 1, kWaitMs);
    // The only command, so the current row had sent nothing before it.
    QCOMPARE(m_fake->commands(), QStringList({"/gp/gpControl/setting/2/1"}));
    QTRY_COMPARE_WITH_TIMEOUT(labels(fps->rows()), QStringList({"60", "30"}), kWaitMs);
    QCOMPARE(fps->currentItem()->label(), QString("60"));
    QCOMPARE(resolution->currentIndex(), 0);
    // A value reported by the camera moves the field without sending it back.
    m_fake->settings.insert("3", 8);
    QTRY_COMPARE_WITH_TIMEOUT(fps->currentIndex(), 1, kWaitMs);
    QCOMPARE(m_fake->commands().size(), 1);

    // The protune toggle sends its first option when checked, the video protune reset
    // appears with protune on.
    auto* protune = field<CheckboxField>(camera, "Protune");
    auto* reset = field<ButtonField>(camera, "Reset Video Protune");
    QVERIFY(protune && reset);
    QCOMPARE(protune->payload().value("Protune on").toString(), QString("/setting/10/1"));
    QVERIFY(!reset->visible());
    protune->set_checked(true);
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->settings.value("10"), 1, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(reset->visible(), kWaitMs);
    emit reset->clicked();
    QTRY_VERIFY_WITH_TIMEOUT(m_fake->commands().contains("/gp/gpControl/command/video/protune/reset"), kWaitMs);

    // Locate sends its parameter and follows status 45.
    auto* locate = field<CheckboxField>(camera, "Locate");
    QVERIFY(locate);
    QCOMPARE(locate->payload().value("Locate on").toString(), QString("/command/system/locate?p=1"));
    locate->set_checked(true);
    QTRY_VERIFY_WITH_TIMEOUT(m_fake->locate, kWaitMs);
    QVERIFY(m_fake->commands().contains("/gp/gpControl/command/system/locate?p=1"));
    QTRY_VERIFY_WITH_TIMEOUT(camera->settingsModel()->locate, kWaitMs);
    m_fake->locate = false;
    QTRY_VERIFY_WITH_TIMEOUT(!camera->settingsModel()->locate, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!locate->checked(), kWaitMs);
    QVERIFY(!m_fake->commands().contains("/gp/gpControl/command/system/locate?p=0"));

    // The date as six hexadecimal bytes.
    auto* date = field<DateTimeField>(camera, "Date and Time");
    QVERIFY(date && date->showNowButton() && date->showSetButton());
    date->set_dateTime(QDateTime(QDate(2018, 7, 26), QTime(9, 5, 3)));
    QTRY_VERIFY_WITH_TIMEOUT(m_fake->commands().contains("/gp/gpControl/command/setup/date_time?p=%12%07%1a%09%05%03"),
                             kWaitMs);

    // Buttons of the delete group carry no payload.
    QVERIFY(field<ButtonField>(camera, "Delete All Files")->payload().isEmpty());
    QCOMPARE(reset->payload().value("Reset Video Protune").toString(), QString("/command/video/protune/reset"));
}

void TestGoProCamera::powerOff()
{
    GoProHero4Camera* camera = m_camera.get();
    QVERIFY(connectCamera(camera));
    camera->startRecording(&ignore);
    QTRY_COMPARE_WITH_TIMEOUT(camera->recordingState(), AbstractCamera::RS_Video, kWaitMs);

    // While it records, the recording is stopped first; the power command follows once a
    // status shows it ended. The camera then reports that it shuts down: the poll stops.
    auto power = std::make_shared<CommandAnswer>();
    camera->powerOffCamera(recorder(power));
    QTRY_COMPARE_WITH_TIMEOUT(power->calls, 1, kWaitMs);
    QCOMPARE(power->result, AppConstants::CommandResult_Ok);
    const QStringList commands = m_fake->commands();
    QCOMPARE(commands.mid(commands.size() - 2),
             QStringList({"/gp/gpControl/command/shutter?p=0", "/gp/gpControl/command/system/sleep"}));
    QTRY_COMPARE_WITH_TIMEOUT(camera->connectionState(), AbstractCamera::CS_Disconnected, kWaitMs);
    QVERIFY(!camera->isStatusTimerActive());
    QCOMPARE(camera->cameraModes()->count(), 0);
    const int polls = m_fake->hits("/gp/gpControl/status");
    QVERIFY(waitForMarker(5 * camera->updateInterval()));
    QCOMPARE(m_fake->hits("/gp/gpControl/status"), polls);

    // A camera that keeps recording is not switched off, and the stop is not repeated for ever.
    m_fake.reset(new GoProFake);
    QVERIFY(m_fake->start());
    m_camera.reset(makeCamera());
    camera = m_camera.get();
    QVERIFY(connectCamera(camera));
    camera->startRecording(&ignore);
    QTRY_COMPARE_WITH_TIMEOUT(camera->recordingState(), AbstractCamera::RS_Video, kWaitMs);
    m_fake->setFault(GoProFake::HttpError, -1, "/gp/gpControl/command/shutter");
    auto stuck = std::make_shared<CommandAnswer>();
    camera->powerOffCamera(recorder(stuck));
    QTRY_COMPARE_WITH_TIMEOUT(stuck->calls, 1, kWaitMs);
    QCOMPARE(stuck->result, AppConstants::CommandResult_Error);
    QCOMPARE(stuck->message, QString("The camera is still recording; it was not switched off."));
    QCOMPARE(m_fake->commands().count("/gp/gpControl/command/shutter?p=0"), GoProHero4Camera::kMaxPowerOffStopAttempts);
    QVERIFY(!m_fake->commands().contains("/gp/gpControl/command/system/sleep"));
}

void TestGoProCamera::mediaListDownloadDelete()
{
    QTemporaryDir target;
    QVERIFY(target.isValid());
    m_fake->addFile("100GOPRO", "GOPR0001.MP4", QByteArray(70000, 'v'), 60);
    m_fake->addFile("100GOPRO", "..\\CON.MP4", QByteArray("hostile name"), 70);
    // Members of different sizes: the listing gives only their total.
    m_fake->addPhotoGroup("100GOPRO", 1, 1, 3, false, {QByteArray(100, 'p'), QByteArray(250, 'q')}, 80);
    GoProHero4Camera* camera = m_camera.get();
    QVERIFY(connectCamera(camera));

    auto list = std::make_shared<CommandAnswer>();
    camera->refreshMediaItems(recorder(list), true);
    QTRY_COMPARE_WITH_TIMEOUT(list->calls, 1, kWaitMs);
    QCOMPARE(list->result, AppConstants::CommandResult_Ok);
    QVERIFY(list->data.startsWith("HTTP/1.0 200 OK"));
    QVERIFY(m_fake->requestLines().contains("GET /gp/gpMediaList HTTP/1.0"));
    QStringList names;
    for (MediaItem* item : camera->mediaItems()->items())
        names.append(qobject_cast<AbstractFileDirMediaItem*>(item)->filename());
    QCOMPARE(names, QStringList({"G0010001.JPG", "G0010002.JPG", "G0010003.JPG", "GOPR0001.MP4", "..\\CON.MP4"}));
    // Thumbnails come from the media port.
    for (MediaItem* item : camera->mediaItems()->items())
        QTRY_VERIFY_WITH_TIMEOUT(!item->icon().isNull(), kWaitMs);
    QVERIFY(m_fake->mediaRequests().first().startsWith("GET /gp/gpMediaMetadata?p=100GOPRO/G0010001.JPG HTTP/1.1"));

    // Downloads through the download queue into the target folder, one at a time.
    QList<std::shared_ptr<CommandAnswer>> answers;
    for (MediaItem* item : camera->mediaItems()->items()) {
        answers.append(std::make_shared<CommandAnswer>());
        camera->downloadMediaItem(item, recorder(answers.last()), false, target.path());
    }
    for (const auto& answer : answers) {
        QTRY_COMPARE_WITH_TIMEOUT(answer->calls, 1, kWaitMs);
        QCOMPARE(answer->result, AppConstants::CommandResult_Ok);
    }
    QDir folder(target.path());
    QStringList files = folder.entryList(QDir::Files, QDir::Name);
    QCOMPARE(files.size(), 5);
    QVERIFY(files.contains("GOPR0001.MP4"));
    QVERIFY(files.contains("G0010002.JPG"));
    for (const QString& file : files)
        QVERIFY2(!file.contains("\\") && !file.contains(".."), qPrintable(file));
    QFile video(folder.filePath("GOPR0001.MP4"));
    QVERIFY(video.open(QIODevice::ReadOnly));
    QCOMPARE(video.readAll(), QByteArray(70000, 'v'));
    QCOMPARE(QFileInfo(folder.filePath("G0010002.JPG")).size(), 250);
    QVERIFY(m_fake->mediaRequests().last().contains("/videos/DCIM/100GOPRO/"));

    // Deletion: the request names folder and file (encoded); the item leaves the list.
    MediaItem* first = camera->mediaItems()->items().at(3);
    auto removed = std::make_shared<CommandAnswer>();
    camera->deleteMediaItem(first, recorder(removed));
    QTRY_COMPARE_WITH_TIMEOUT(removed->calls, 1, kWaitMs);
    QCOMPARE(removed->result, AppConstants::CommandResult_Ok);
    QVERIFY(m_fake->commands().contains("/gp/gpControl/command/storage/delete?p=100GOPRO/GOPR0001.MP4"));
    QVERIFY(!m_fake->hasFile("100GOPRO", "GOPR0001.MP4"));
    QTRY_COMPARE_WITH_TIMEOUT(camera->mediaItems()->count(), 4, kWaitMs);
    MediaItem* hostile = camera->mediaItems()->items().at(3);
    QCOMPARE(qobject_cast<AbstractFileDirMediaItem*>(hostile)->filename(), QString("..\\CON.MP4"));
    auto hostileDelete = std::make_shared<CommandAnswer>();
    camera->deleteMediaItem(hostile, recorder(hostileDelete));
    QTRY_COMPARE_WITH_TIMEOUT(hostileDelete->calls, 1, kWaitMs);
    QVERIFY(m_fake->commands().contains("/gp/gpControl/command/storage/delete?p=100GOPRO/..%5CCON.MP4"));
    QVERIFY(!m_fake->hasFile("100GOPRO", "..\\CON.MP4"));

    // A failed delete keeps the item.
    m_fake->setFault(GoProFake::HttpError, 1, "/gp/gpControl/command/storage/delete");
    auto failed = std::make_shared<CommandAnswer>();
    camera->deleteMediaItem(camera->mediaItems()->items().first(), recorder(failed));
    QTRY_COMPARE_WITH_TIMEOUT(failed->calls, 1, kWaitMs);
    QCOMPARE(failed->result, AppConstants::CommandResult_Error);
    QCOMPARE(camera->mediaItems()->count(), 3);

    // A listing with text before the JSON is read from its brace; one without JSON fails.
    m_fake->setMediaListing("leading text {\"media\": [{\"d\": \"100GOPRO\", \"fs\": [{\"n\": \"X.JPG\", \"s\": 1, \"mod\": 1}]}]}");
    auto prefixed = std::make_shared<CommandAnswer>();
    camera->refreshMediaItems(recorder(prefixed), false);
    QTRY_COMPARE_WITH_TIMEOUT(prefixed->calls, 1, kWaitMs);
    QCOMPARE(prefixed->result, AppConstants::CommandResult_Ok);
    QCOMPARE(camera->mediaItems()->count(), 1);
    m_fake->setMediaListing("not a listing");
    auto broken = std::make_shared<CommandAnswer>();
    camera->refreshMediaItems(recorder(broken), false);
    QTRY_COMPARE_WITH_TIMEOUT(broken->calls, 1, kWaitMs);
    QCOMPARE(broken->result, AppConstants::CommandResult_Error);
    QCOMPARE(camera->mediaItems()->count(), 1); // no listing: the items stay

    // A listing the camera refuses with an error status is no empty card.
    m_fake->setMediaListing("{\"media\": []}");
    m_fake->setFault(GoProFake::HttpError, 1, "/gp/gpMediaList");
    auto refused = std::make_shared<CommandAnswer>();
    camera->refreshMediaItems(recorder(refused), false);
    QTRY_COMPARE_WITH_TIMEOUT(refused->calls, 1, kWaitMs);
    QCOMPARE(refused->result, AppConstants::CommandResult_Error);
    QCOMPARE(refused->message, QString("The camera refused the request (HTTP status 500)."));
}

void TestGoProCamera::failedListingSaysWhy_data()
{
    QTest::addColumn<int>("modelId");
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("message");
    const QString closed = QStringLiteral("The connection was closed before the transfer was complete.");
    const QString empty = QStringLiteral("The camera's listing reply was empty.");
    for (const CameraModel::ModelId id : {CameraModel::GoPro_Hero_4, CameraModel::GoPro_Fusion}) {
        const char* model = QMetaEnum::fromType<CameraModel::ModelId>().valueToKey(id);
        QTest::addRow("%s, cut", model) << int(id) << int(GoProFake::CutReply) << closed;
        QTest::addRow("%s, junk", model) << int(id) << int(GoProFake::BadJson) << "The camera sent a damaged reply.";
        QTest::addRow("%s, closed without a byte", model) << int(id) << int(GoProFake::EmptyReply) << closed;
        QTest::addRow("%s, empty 200", model) << int(id) << int(GoProFake::EmptyBody) << empty;
        QTest::addRow("%s, 204", model) << int(id) << int(GoProFake::NoContent) << empty;
        QTest::addRow("%s, a JSON object without media", model)
            << int(id) << int(GoProFake::EmptyObject) << "The camera sent a damaged reply.";
        QTest::addRow("%s, never answered", model) << int(id) << int(GoProFake::NoAnswer) << "No answer in time.";
        // The status answers at once; the page is read for a short while and a few bytes only.
        QTest::addRow("%s, a 404 page at a byte a second", model)
            << int(id) << int(GoProFake::ErrorPageDrip) << "The camera refused the request (HTTP status 404).";
        QTest::addRow("%s, a 503 page without end", model)
            << int(id) << int(GoProFake::EndlessErrorPage) << "The camera refused the request (HTTP status 503).";
    }
}

// A listing that cannot be read fails with the words the downloaders give the same fault, one
// wording per reply shape; it says nothing of the card, so the listed items stay.
void TestGoProCamera::failedListingSaysWhy()
{
    QFETCH(int, modelId);
    QFETCH(int, fault);
    QFETCH(QString, message);
    m_fake->addFile("100GOPRO", "GOPR0001.MP4", QByteArray(1000, 'v'), 60);
    m_fake->addFile("100GOPRO", "GOPR0002.MP4", QByteArray(1000, 'w'), 120);
    m_camera.reset(qobject_cast<GoProHero4Camera*>(AbstractCamera::createCamera("Listing", CameraModel::ModelId(modelId))));
    QVERIFY(m_camera);
    m_camera->update_isTemporaryCamera(true);
    GoProHero4Camera* camera = aimAtFake(m_camera.get(), *m_fake);
    // An error page is answered by its own bound, far within a listing's. Only the unanswered
    // listing waits for the listing's time-out; the listings answered at once have one that a
    // busy machine never reaches.
    constexpr int kLongListingTimeoutMs = 60000;
    camera->setMediaListTimeoutMs(kLongListingTimeoutMs);
    QVERIFY(connectCamera(camera));
    auto first = std::make_shared<CommandAnswer>();
    camera->refreshMediaItems(recorder(first), false);
    QTRY_COMPARE_WITH_TIMEOUT(first->calls, 1, kWaitMs);
    QCOMPARE(first->result, AppConstants::CommandResult_Ok);
    QCOMPARE(camera->mediaItems()->count(), 2);

    const QString path = modelId == CameraModel::GoPro_Fusion ? "/gp/gpMediaListEx" : "/gp/gpMediaList";
    m_fake->setFault(GoProFake::Fault(fault), 1, path);
    if (fault == GoProFake::NoAnswer)
        camera->setMediaListTimeoutMs(1500);
    auto list = std::make_shared<CommandAnswer>();
    camera->refreshMediaItems(recorder(list), false);
    QCOMPARE(camera->mediaItems()->count(), 2); // nothing goes before the reply
    QTRY_COMPARE_WITH_TIMEOUT(list->calls, 1, kWaitMs);
    camera->setMediaListTimeoutMs(kLongListingTimeoutMs);
    QCOMPARE(list->result, AppConstants::CommandResult_Error);
    QCOMPARE(list->message, message);
    QCOMPARE(camera->mediaItems()->count(), 2);
    QCOMPARE(qobject_cast<AbstractFileDirMediaItem*>(camera->mediaItems()->items().at(0))->filename(), QString("GOPR0001.MP4"));

    // The next listing replaces the list.
    m_fake->addFile("100GOPRO", "GOPR0003.MP4", QByteArray(1000, 'x'), 180);
    auto again = std::make_shared<CommandAnswer>();
    camera->refreshMediaItems(recorder(again), false);
    QTRY_COMPARE_WITH_TIMEOUT(again->calls, 1, kWaitMs);
    QCOMPARE(again->result, AppConstants::CommandResult_Ok);
    QCOMPARE(camera->mediaItems()->count(), 3);
}

void TestGoProCamera::bigListingKeepsAnswering_data()
{
    QTest::addColumn<int>("modelId");
    QTest::addColumn<QString>("cut"); // what comes while the listing is read, if anything
    for (const CameraModel::ModelId id : {CameraModel::GoPro_Hero_4, CameraModel::GoPro_Fusion}) {
        const char* model = QMetaEnum::fromType<CameraModel::ModelId>().valueToKey(id);
        for (const QString& cut : ListingWatch::cuts())
            QTest::addRow("%s, %s", model, qPrintable(ListingWatch::cutName(cut))) << int(id) << cut;
    }
}

// A large card is read in steps: the program answers meanwhile, the list changes once, when
// the listing is whole, and the caller is answered after that. A new refresh or a disconnect
// while it is read drops the rest, keeps the list and answers the caller once, with an error.
void TestGoProCamera::bigListingKeepsAnswering()
{
    QFETCH(int, modelId);
    QFETCH(QString, cut);
    const bool fusion = modelId == CameraModel::GoPro_Fusion;
    m_fake->addFile("100GOPRO", "GOPR0001.MP4", QByteArray(100, 'v'), 60);
    m_fake->addFile("100GOPRO", "GOPR0002.MP4", QByteArray(100, 'w'), 120);
    m_camera.reset(qobject_cast<GoProHero4Camera*>(AbstractCamera::createCamera("Big", CameraModel::ModelId(modelId))));
    QVERIFY(m_camera);
    m_camera->update_isTemporaryCamera(true);
    GoProHero4Camera* camera = aimAtFake(m_camera.get(), *m_fake);
    QVERIFY(connectCamera(camera));
    auto first = std::make_shared<CommandAnswer>();
    camera->refreshMediaItems(recorder(first), false);
    QTRY_COMPARE_WITH_TIMEOUT(first->calls, 1, kWaitMs);
    QCOMPARE(camera->mediaItems()->count(), 2);

    // Several steps' worth of files, and a photo group that spans a step's end.
    constexpr int kFolders = 3;
    constexpr int kFilesPerFolder = 1000;
    constexpr int kGroupMembers = 1500;
    constexpr int kItems = kFolders * kFilesPerFolder + kGroupMembers;
    const QJsonObject card = goproCardListing(kFolders, kFilesPerFolder, kGroupMembers);
    if (fusion)
        m_fake->setMediaListingEx(QJsonDocument(QJsonArray{card, QJsonObject{{"id", "2"}, {"media", QJsonArray()}}}).toJson());
    else
        m_fake->setMediaListing(QJsonDocument(card).toJson());

    auto big = std::make_shared<CommandAnswer>();
    int rowsAtAnswer = -1;
    auto second = std::make_shared<CommandAnswer>();
    AbstractMediaManager* manager = camera->getMediaManager();
    ListingWatch watch(manager, camera->mediaItems(), [big] { return big->calls > 0; },
                       ListingWatch::cutter(camera, cut, recorder(second)));
    camera->refreshMediaItems(
        [big, &rowsAtAnswer, camera](AppConstants::CommandResult result, const QString& message, const QByteArray&) {
            ++big->calls;
            big->result = result;
            big->message = message;
            rowsAtAnswer = camera->mediaItems()->count();
        },
        false);
    QTRY_COMPARE_WITH_TIMEOUT(big->calls, 1, kWaitMs);
    watch.verifyReadInSteps(2);
    if (cut.isEmpty()) {
        QCOMPARE(big->result, AppConstants::CommandResult_Ok);
        QCOMPARE(rowsAtAnswer, kItems);
        watch.verifyOneReplacement();
        return;
    }
    QCOMPARE(big->result, AppConstants::CommandResult_Error);
    QCOMPARE(big->message, AbstractMediaManager::listingCutShortText());
    QCOMPARE(rowsAtAnswer, 2);
    if (cut == "refresh") {
        QTRY_COMPARE_WITH_TIMEOUT(second->calls, 1, kWaitMs);
        QCOMPARE(second->result, AppConstants::CommandResult_Ok);
        QCOMPARE(camera->mediaItems()->count(), kItems);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!manager->isReadingListing(), kWaitMs);
        QCOMPARE(watch.inserts, 0);
    }
    QCOMPARE(big->calls, 1);
}

void TestGoProCamera::unreadableRepliesDisconnect()
{
    GoProHero4Camera* camera = m_camera.get();
    QVERIFY(connectCamera(camera));
    QSignalSpy logged(camera, &AbstractCamera::loggerMessage);
    QList<int> counts;
    connect(camera, &GoProHero4Camera::statusReplyProcessed, this,
            [camera, &counts] { counts.append(camera->connectionFailureCount()); });
    // Ten unreadable replies are tolerated; a readable one resets the count.
    m_fake->setFault(GoProFake::BadJson, 10, "/gp/gpControl/status");
    QTRY_VERIFY_WITH_TIMEOUT(counts.contains(10) && counts.last() == 0, kWaitMs);
    QCOMPARE(*std::max_element(counts.begin(), counts.end()), 10);
    disconnect(camera, &GoProHero4Camera::statusReplyProcessed, this, nullptr);
    QCOMPARE(camera->connectionState(), AbstractCamera::CS_Connected);
    QVERIFY(logged.isEmpty());
    // The eleventh in a row disconnects.
    m_fake->setFault(GoProFake::BadJson, -1, "/gp/gpControl/status");
    QTRY_COMPARE_WITH_TIMEOUT(camera->connectionState(), AbstractCamera::CS_Disconnected, kWaitMs);
    QCOMPARE(logged.size(), 1);
    QCOMPARE(logged.first().first().toString(), QString("Connection with camera failed after 11 retries. Last error: "
                                                        "The camera's status reply could not be read."));
    QVERIFY(!camera->isStatusTimerActive());
}

void TestGoProCamera::replyShapesReadAsElsewhere_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("request"); // "status", "listing" or "command"
    QTest::addColumn<QString>("failure"); // the start of the words it fails with; empty: it is read
    const QString closed = QStringLiteral("The connection was closed before the transfer was complete.");
    const QList<QPair<const char*, QPair<int, QString>>> shapes{
        {"differing lengths", {GoProFake::LengthTwice, "The camera sent a damaged reply: its length is given as "}},
        {"a 103 first", {GoProFake::EarlyHints, QString()}},
        {"keep-alive with its length", {GoProFake::KeptAlive, QString()}},
        {"keep-alive with its length, in pieces", {GoProFake::KeptAliveInPieces, QString()}},
        {"chunked", {GoProFake::Chunked, QString()}},
        {"healthy", {GoProFake::NoFault, QString()}},
        {"no byte", {GoProFake::EmptyReply, closed}},
        {"a status line and the close", {GoProFake::StatusLineOnly, closed}},
        {"a head cut inside a field", {GoProFake::HeadCutInField, closed}},
    };
    for (const auto& shape : shapes) {
        for (const char* request : {"status", "listing", "command"})
            QTest::addRow("%s, %s", request, shape.first) << shape.second.first << request << shape.second.second;
    }
}

// Status, listing and command replies get the verdicts the program's own HTTP connection gives
// the same bytes from any other camera; a command whose reply never became one is not done.
void TestGoProCamera::replyShapesReadAsElsewhere()
{
    QFETCH(int, fault);
    QFETCH(QString, request);
    QFETCH(QString, failure);
    GoProHero4Camera* camera = m_camera.get();
    camera->update_connectionFailureCountTolerance(2);
    m_fake->addFile("100GOPRO", "GOPR0001.MP4", QByteArray(1000, 'v'), 60);
    QVERIFY(connectCamera(camera));
    if (request != QLatin1String("status")) {
        const bool listing = request == QLatin1String("listing");
        const QString path = listing ? "/gp/gpMediaList" : "/gp/gpControl/command/storage/tag_moment";
        m_fake->setFault(GoProFake::Fault(fault), 1, path);
        auto answer = std::make_shared<CommandAnswer>();
        if (listing)
            camera->refreshMediaItems(recorder(answer), false);
        else
            camera->sendCameraCommand("command/storage/tag_moment", recorder(answer));
        QTRY_COMPARE_WITH_TIMEOUT(answer->calls, 1, kWaitMs);
        QCOMPARE(m_fake->hits(path), 1);
        if (failure.isEmpty()) {
            QCOMPARE(answer->message, QString());
            QCOMPARE(answer->result, AppConstants::CommandResult_Ok);
            if (listing)
                QCOMPARE(camera->mediaItems()->count(), 1);
        } else {
            QCOMPARE(answer->result, AppConstants::CommandResult_Error);
            QVERIFY2(answer->message.startsWith(failure), qPrintable(answer->message));
        }
        return;
    }
    QSignalSpy processed(camera, &GoProHero4Camera::statusReplyProcessed);
    QSignalSpy logged(camera, &AbstractCamera::loggerMessage);
    m_fake->setFault(GoProFake::Fault(fault), -1, "/gp/gpControl/status");
    if (failure.isEmpty()) {
        for (int i = 0; i < 4; ++i)
            QVERIFY(processed.wait(kWaitMs));
        QCOMPARE(camera->connectionFailureCount(), 0);
        QCOMPARE(camera->connectionState(), AbstractCamera::CS_Connected);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(camera->connectionState(), AbstractCamera::CS_Disconnected, kWaitMs);
        QCOMPARE(logged.size(), 1);
        const QString text = logged.first().first().toString();
        QVERIFY2(text.contains("Last error: " + failure), qPrintable(text));
    }
}

void TestGoProCamera::statusFaults_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<bool>("tolerated");
    QTest::newRow("bad JSON") << int(GoProFake::BadJson) << false;
    QTest::newRow("text before the JSON") << int(GoProFake::TextBeforeJson) << true;
    QTest::newRow("empty reply") << int(GoProFake::EmptyReply) << false;
    QTest::newRow("refused") << int(GoProFake::Refuse) << false;
    QTest::newRow("no answer") << int(GoProFake::NoAnswer) << false;
    QTest::newRow("slow drip") << int(GoProFake::SlowDrip) << false;
    QTest::newRow("error status") << int(GoProFake::HttpError) << false;
    QTest::newRow("key named twice") << int(GoProFake::RepeatedKey) << false;
}

void TestGoProCamera::statusFaults()
{
    QFETCH(int, fault);
    QFETCH(bool, tolerated);
    GoProHero4Camera* camera = m_camera.get();
    camera->update_defaultTimeout(300);
    camera->update_connectionFailureCountTolerance(2);
    QVERIFY(connectCamera(camera));
    QSignalSpy processed(camera, &GoProHero4Camera::statusReplyProcessed);
    m_fake->setFault(GoProFake::Fault(fault), -1, "/gp/gpControl/status");
    if (fault == GoProFake::Refuse)
        m_fake->setFault(GoProFake::Refuse); // the whole control port
    if (tolerated) {
        for (int i = 0; i < 5; ++i)
            QVERIFY(processed.wait(kWaitMs));
        QCOMPARE(camera->connectionState(), AbstractCamera::CS_Connected);
        QCOMPARE(camera->connectionFailureCount(), 0);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(camera->connectionState(), AbstractCamera::CS_Disconnected, kWaitMs);
        QCOMPARE(camera->connectionFailureCount(), 3);
    }
}

void TestGoProCamera::requestsAnswerOnce_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("message"); // empty: done
    QTest::newRow("answered") << int(GoProFake::NoFault) << QString();
    QTest::newRow("refused") << int(GoProFake::Refuse) << "Connection refused";
    QTest::newRow("no answer") << int(GoProFake::NoAnswer) << "No answer in time.";
    QTest::newRow("never closes") << int(GoProFake::SlowDrip) << "No answer in time.";
    QTest::newRow("empty reply") << int(GoProFake::EmptyReply)
                                 << "The connection was closed before the transfer was complete.";
}

void TestGoProCamera::requestsAnswerOnce()
{
    QFETCH(int, fault);
    QFETCH(QString, message);
    GoProHero4Camera* camera = m_camera.get();
    camera->update_defaultTimeout(300);
    // Commands go only to a connected camera; its failing polls must not end the connection
    // while the command is watched.
    camera->update_connectionFailureCountTolerance(1000000);
    QVERIFY(connectCamera(camera));
    m_fake->setFault(GoProFake::Fault(fault));
    // The request's connection answers once and then goes: nothing is left to answer again.
    auto sendWatched = [camera](const std::shared_ptr<CommandAnswer>& answer) {
        const QList<SocketDownloader*> before = camera->findChildren<SocketDownloader*>();
        camera->sendCameraCommand("command/storage/tag_moment", recorder(answer));
        QPointer<SocketDownloader> request;
        for (SocketDownloader* downloader : camera->findChildren<SocketDownloader*>())
            if (!before.contains(downloader))
                request = downloader;
        return request;
    };
    auto answer = std::make_shared<CommandAnswer>();
    QPointer<SocketDownloader> request = sendWatched(answer);
    QVERIFY(request);
    QTRY_COMPARE_WITH_TIMEOUT(answer->calls, 1, kWaitMs);
    QCOMPARE(answer->result, message.isEmpty() ? AppConstants::CommandResult_Ok : AppConstants::CommandResult_Error);
    QCOMPARE(answer->message, message);
    QTRY_VERIFY_WITH_TIMEOUT(request.isNull(), kWaitMs);
    QCOMPARE(answer->calls, 1);

    // A disconnect ends the requests in flight, each with one answer.
    m_fake->setFault(GoProFake::NoAnswer);
    auto cut = std::make_shared<CommandAnswer>();
    const QString path = QStringLiteral("/gp/gpControl/command/storage/tag_moment");
    const int sent = m_fake->hits(path);
    request = sendWatched(cut);
    QVERIFY(request);
    QTRY_VERIFY_WITH_TIMEOUT(m_fake->hits(path) > sent, kWaitMs); // in flight at the camera
    camera->disconnectFromCamera();
    QTRY_COMPARE_WITH_TIMEOUT(cut->calls, 1, kWaitMs);
    QCOMPARE(cut->result, AppConstants::CommandResult_Error);
    QTRY_VERIFY_WITH_TIMEOUT(request.isNull(), kWaitMs);
    QCOMPARE(cut->calls, 1);
}

void TestGoProCamera::neverAnsweringCamera()
{
    // Nothing listens: the camera does not stay "Connecting" for ever.
    GoProHero4Camera* camera = m_camera.get();
    camera->update_defaultTimeout(200);
    camera->update_connectionFailureCountTolerance(3);
    QSignalSpy logged(camera, &AbstractCamera::loggerMessage);
    m_fake->setFault(GoProFake::Refuse);
    camera->connectToCamera();
    QCOMPARE(camera->connectionState(), AbstractCamera::CS_Connecting);
    QTRY_COMPARE_WITH_TIMEOUT(camera->connectionState(), AbstractCamera::CS_Disconnected, kWaitMs);
    QCOMPARE(logged.size(), 1);
    QCOMPARE(logged.first().first().toString(),
             QString("Connection with camera failed after 4 retries. Last error: Connection refused"));
}

void TestGoProCamera::loginInTheAddressIsRefused_data()
{
    QTest::addColumn<int>("modelId");
    for (const CameraModel::ModelId id : {CameraModel::GoPro_Hero_4, CameraModel::GoPro_Hero_5, CameraModel::GoPro_Fusion})
        QTest::addRow("%s", QMetaEnum::fromType<CameraModel::ModelId>().valueToKey(id)) << int(id);
}

// The control port takes no login: an address with one is refused at connect with words that
// say so (and name no secret), instead of a "Host not found" after every retry.
void TestGoProCamera::loginInTheAddressIsRefused()
{
    QFETCH(int, modelId);
    m_camera.reset(qobject_cast<GoProHero4Camera*>(AbstractCamera::createCamera("Login", CameraModel::ModelId(modelId))));
    QVERIFY(m_camera);
    m_camera->update_isTemporaryCamera(true);
    GoProHero4Camera* camera = aimAtFake(m_camera.get(), *m_fake);
    camera->update_ip(QStringLiteral("u:secret-word@127.0.0.1"));
    QSignalSpy logged(camera, &AbstractCamera::loggerMessage);
    QSignalSpy states(camera, &AbstractCamera::connectionStateChanged);
    QSignalSpy boxes(camera, &AbstractCamera::showMessageDialog);
    camera->connectToCamera();
    QCOMPARE(camera->connectionState(), AbstractCamera::CS_Disconnected);
    QVERIFY(!states.isEmpty());
    const QString words = QStringLiteral("This camera takes no login: enter its address without \"user:password@\".");
    QCOMPARE(camera->connectionLossReason(), words);
    QCOMPARE(logged.size(), 1);
    QCOMPARE(logged.first().first().toString(), words);
    // The user who pressed Connect is told, once.
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().at(0).toString(), QStringLiteral("Connection error"));
    QCOMPARE(boxes.first().at(1).toString(), words);
    // Nothing is left to send anything: no poll, no Wake-on-LAN packet.
    QVERIFY(!camera->isStatusTimerActive());
    QVERIFY(m_fake->requestLines().isEmpty());
    QVERIFY(m_fake->wakeOnLanPackets().isEmpty());
}

void TestGoProCamera::interfaceSession()
{
    // What a script does, through the camera interface alone: connect, record, list, download.
    m_fake->addFile("100GOPRO", "GOPR0001.MP4", QByteArray(4096, 'x'), 60);
    QTemporaryDir target;
    AbstractCamera* camera = m_camera.get();
    camera->connectToCamera();
    QTRY_COMPARE_WITH_TIMEOUT(camera->connectionState(), AbstractCamera::CS_Connected, kWaitMs);
    auto wait = [](const std::shared_ptr<CommandAnswer>& answer) {
        return QTest::qWaitFor([answer] { return answer->calls > 0; }, kWaitMs) && answer->calls == 1
               && answer->result == AppConstants::CommandResult_Ok;
    };
    auto record = std::make_shared<CommandAnswer>();
    camera->startRecording(recorder(record));
    QVERIFY(wait(record));
    QTRY_COMPARE_WITH_TIMEOUT(camera->recordingState(), AbstractCamera::RS_Video, kWaitMs);
    auto stop = std::make_shared<CommandAnswer>();
    camera->stopRecording(recorder(stop));
    QVERIFY(wait(stop));
    auto list = std::make_shared<CommandAnswer>();
    camera->refreshMediaItems(recorder(list), false);
    QVERIFY(wait(list));
    QCOMPARE(camera->mediaItems()->count(), 1);
    auto download = std::make_shared<CommandAnswer>();
    camera->downloadMediaItem(camera->mediaItems()->items().first(), recorder(download), false, target.path());
    QVERIFY(wait(download));
    QCOMPARE(QFileInfo(QDir(target.path()).filePath("GOPR0001.MP4")).size(), 4096);
    camera->disconnectFromCamera();
    QCOMPARE(camera->connectionState(), AbstractCamera::CS_Disconnected);
    QCOMPARE(camera->mediaItems()->count(), 0);
}

KX_TEST_MAIN(TestGoProCamera)
#include "test_gopro_camera.moc"
