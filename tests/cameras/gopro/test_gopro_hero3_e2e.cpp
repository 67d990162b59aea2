// The GoPro Hero 2 / Hero 3 driver end to end against the fake camera: connecting with the
// password, the status poll and what it drives, commands, the settings page, media listing,
// download and deletion, the live playlist, and the failure paths.
#include "cameras/gopro/goprohero3camera.h"
#include "cameras/gopro/goprohero3settings.h"
#include "cameras/gopro/gopromediamanager.h"
#include "fakes/gopro/hero3fake.h"
#include "commandanswer.h"
#include "listingwatch.h"
#include "fields/fieldtypes.h"
#include "fields/genericfield.h"
#include "live/abstractlivestreamdecoder.h"
#include "media/mediadownloadmanager.h"

#include "kxtest.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMutex>
#include <QTcpServer>
#include <memory>

namespace {

// Long enough for a busy machine, short enough that failure paths run quickly.
constexpr int kTimeoutMs = 1500;
constexpr int kShortTimeoutMs = 300;
constexpr int kWaitMs = 20000;

using kxtest::CommandAnswer;
using kxtest::recorder;

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int v : values)
        result.append(char(v));
    return result;
}

template <class Field = GenericField>
Field* findField(GoProHero3Camera* camera, const QString& label)
{
    for (GenericField* field : camera->settingsFields()->items()) {
        if (field->label() == label)
            return qobject_cast<Field*>(field);
    }
    return nullptr;
}

int indexOfChoice(ComboBoxField* field, const QString& label)
{
    return field->rows()->getLabels().indexOf(label);
}

// Everything the program logs while a test runs.
QStringList& capturedLog()
{
    static QStringList lines;
    return lines;
}
QMutex& logMutex()
{
    static QMutex mutex;
    return mutex;
}
QtMessageHandler& previousHandler()
{
    static QtMessageHandler handler = nullptr;
    return handler;
}
void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        QMutexLocker lock(&logMutex());
        capturedLog() << message;
    }
    if (previousHandler())
        previousHandler()(type, context, message);
}

} // namespace

class TestGoProHero3EndToEnd : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<GoProHero3Fake> m_fake;
    std::unique_ptr<GoProHero3Camera> m_camera;

    GoProHero3Camera* makeCamera(int modelId = CameraModel::GoPro_Hero_3)
    {
        m_camera.reset(new GoProHero3Camera(QStringLiteral("Hero"), CameraModel::ModelId(modelId)));
        return aimAtFake(m_camera.get(), *m_fake, kTimeoutMs);
    }

    // Connects and waits for the first full status (the settings page exists then).
    void connectAndWaitForStatus(const QString& statusPath = QStringLiteral("/camera/sx"))
    {
        m_camera->connectToCamera();
        QTRY_COMPARE_WITH_TIMEOUT(m_camera->connectionState(), AbstractCamera::CS_Connected, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(m_fake->hits(statusPath) >= 1 && !m_camera->settingsFields()->isEmpty(), kWaitMs);
    }

    // Waits until the camera has polled the full status n more times and handled the last.
    void waitForPolls(int n, const QString& statusPath = QStringLiteral("/camera/sx"))
    {
        const int target = m_fake->hits(statusPath) + n;
        QTRY_VERIFY_WITH_TIMEOUT(m_fake->hits(statusPath) >= target, kWaitMs);
        // The next poll starts only once the reply has been handled.
        const int modulePolls = m_fake->hits(QStringLiteral("/bacpac/se"));
        QTRY_VERIFY_WITH_TIMEOUT(m_fake->hits(QStringLiteral("/bacpac/se")) > modulePolls, kWaitMs);
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<AbstractCamera::ConnectionState>();
        qRegisterMetaType<GenericFieldList*>();
    }

    void init()
    {
        m_fake.reset(new GoProHero3Fake);
        QVERIFY(m_fake->start());
    }

    void cleanup()
    {
        m_camera.reset();
        m_fake.reset();
    }

    void connectSequenceAndPoll_data()
    {
        QTest::addColumn<int>("modelCode");
        QTest::addColumn<QString>("statusPath");
        QTest::addColumn<QString>("otherStatusPath");
        QTest::addColumn<QString>("firstSetting");
        QTest::newRow("Hero 2 family: /camera/se") << 1 << "/camera/se" << "/camera/sx" << "Locate Camera";
        QTest::newRow("Hero 3 family: /camera/sx") << 3 << "/camera/sx" << "/camera/se" << "Video Resolution";
    }

    void connectSequenceAndPoll()
    {
        QFETCH(int, modelCode);
        QFETCH(QString, statusPath);
        QFETCH(QString, otherStatusPath);
        QFETCH(QString, firstSetting);
        m_fake->modelCode = modelCode;
        GoProHero3Camera* camera = makeCamera();
        QSignalSpy states(camera, &AbstractCamera::connectionStateChanged);

        connectAndWaitForStatus(statusPath);
        QCOMPARE(states.first().first().value<AbstractCamera::ConnectionState>(), AbstractCamera::CS_Connecting);

        // The password first; power-on carries it; the Wifi module's identity ends the sequence.
        const QStringList paths = m_fake->commandPaths();
        QCOMPARE(paths.first(), QString("/bacpac/sd"));
        QVERIFY(paths.indexOf("/bacpac/PW") > 0);
        QVERIFY(paths.indexOf("/bacpac/cv") > 0);
        QCOMPARE(m_fake->lastParameter("/bacpac/PW"), bytes({1}));
        QVERIFY(m_fake->cameraOn);
        QCOMPARE(camera->modelCode(), modelCode);

        // "/camera/cv" only until the firmware text is known.
        waitForPolls(3, statusPath);
        QCOMPARE(m_fake->hits("/camera/cv"), 1);
        QCOMPARE(m_fake->hits(otherStatusPath), 0);
        QCOMPARE(camera->firmwareText(), QString("HD3.03.03.00"));
        QCOMPARE(camera->cameraNameText(), QString("My Camera"));
        QCOMPARE(camera->settingsFields()->items().first()->label(), firstSetting);

        // Every request after "/bacpac/sd" and "/bacpac/cv" carried the password.
        QVERIFY(!m_fake->passwordsSeen().isEmpty());
        QCOMPARE(m_fake->passwordsSeen().count(m_fake->password), m_fake->passwordsSeen().size());
    }

    // A login in the camera's address does not move its requests to another reader: the status
    // polls and commands go on the program's own connection, as every other GET does.
    void loginInTheAddressPollsOnTheOwnConnection()
    {
        GoProHero3Camera* camera = makeCamera();
        camera->update_ip(QStringLiteral("u:p@127.0.0.1"));
        connectAndWaitForStatus();
        waitForPolls(2);
        const QList<FakeHttpServer::Request> requests = m_fake->commandRequests();
        QVERIFY(requests.size() > 3);
        for (const FakeHttpServer::Request& request : requests)
            QVERIFY2(request.header("Connection") == "close", request.head.constData());
    }

    // A password with characters that mean something in an address still reaches the camera whole.
    void passwordWithAddressCharacters()
    {
        m_fake->password = QStringLiteral("a&b #c%d?e");
        GoProHero3Camera* camera = makeCamera();
        connectAndWaitForStatus();
        auto started = std::make_shared<CommandAnswer>();
        camera->startRecording(recorder(started));
        QTRY_VERIFY_WITH_TIMEOUT(started->done(), kWaitMs);
        QCOMPARE(started->result, AppConstants::CommandResult_Ok);
        QCOMPARE(m_fake->passwordsSeen().count(m_fake->password), m_fake->passwordsSeen().size());
    }

    void statusDrivesProperties()
    {
        m_fake->setStatusByte(19, 2);
        m_fake->setStatusWord(21, 258);
        m_fake->setStatusWord(23, 17);
        m_fake->setStatusWord(25, 3725);
        m_fake->setStatusWord(27, 5);
        GoProHero3Camera* camera = makeCamera();
        connectAndWaitForStatus();
        QTRY_COMPARE_WITH_TIMEOUT(camera->batteryLevel(), 66.666664f, kWaitMs);
        QCOMPARE(camera->remainingPhotos(), 258);
        QCOMPARE(camera->photosCaptured(), 17);
        QCOMPARE(camera->videosCaptured(), 5);
        // Seconds, as every driver gives them.
        QCOMPARE(camera->remainingRecordingDuration(), 3725);
        QTRY_VERIFY_WITH_TIMEOUT(!camera->cameraNameText().isEmpty(), kWaitMs);

        QSignalSpy messages(camera, &AbstractCamera::showMessageDialog);
        auto* information = findField<ButtonField>(camera, "Camera information");
        QVERIFY(information);
        emit information->clicked();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().at(0).toString(), QString("SD card information"));
        QCOMPARE(messages.first().at(1).toString(), QString("Photos: 17\nVideos: 5\nRemaining photos: 258\n"
                                                            "Remaining video time: 62:05\nCamera name: My Camera\n"
                                                            "Version: 1.2.3.4\n"));

        // A Wifi module that reports no camera state ends each poll after its own record.
        m_fake->cameraOn = false;
        const int pollsBefore = m_fake->hits("/bacpac/se");
        // Once a poll has seen the camera off, no full status of an earlier poll is under way.
        QTRY_VERIFY_WITH_TIMEOUT(m_fake->hits("/bacpac/se") >= pollsBefore + 2, kWaitMs);
        m_fake->setStatusByte(19, 5);
        const int fullPolls = m_fake->hits("/camera/sx");
        const int modulePolls = m_fake->hits("/bacpac/se");
        QTRY_VERIFY_WITH_TIMEOUT(m_fake->hits("/bacpac/se") >= modulePolls + 4, kWaitMs);
        QCOMPARE(m_fake->hits("/camera/sx"), fullPolls);
        QCOMPARE(camera->batteryLevel(), 66.666664f);
        QCOMPARE(camera->connectionState(), AbstractCamera::CS_Connected);
    }

    void recordingAndMode()
    {
        GoProHero3Camera* camera = makeCamera();
        connectAndWaitForStatus();
        QCOMPARE(camera->recordingState(), AbstractCamera::RS_Idle);

        auto started = std::make_shared<CommandAnswer>();
        camera->startRecording(recorder(started));
        QTRY_VERIFY_WITH_TIMEOUT(started->done(), kWaitMs);
        QCOMPARE(started->result, AppConstants::CommandResult_Ok);
        QCOMPARE(m_fake->statusByte(29), 1);
        QTRY_COMPARE_WITH_TIMEOUT(camera->recordingState(), AbstractCamera::RS_Video, kWaitMs);

        // The mode shows at once; the recording state follows it one poll later.
        auto changed = std::make_shared<CommandAnswer>();
        camera->changeCameraMode(1, recorder(changed));
        QTRY_VERIFY_WITH_TIMEOUT(changed->done(), kWaitMs);
        QCOMPARE(m_fake->lastParameter("/camera/CM"), bytes({1}));
        QTRY_COMPARE_WITH_TIMEOUT(camera->currentCameraModeIndex(), 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(camera->recordingState(), AbstractCamera::RS_Photo, kWaitMs);

        // Scripts' own commands: "{t}" becomes the password.
        auto stopped = std::make_shared<CommandAnswer>();
        camera->sendCameraCommand("/bacpac/SH?t={t}&p=%00", recorder(stopped));
        QTRY_VERIFY_WITH_TIMEOUT(stopped->done(), kWaitMs);
        QCOMPARE(stopped->result, AppConstants::CommandResult_Ok);
        QTRY_COMPARE_WITH_TIMEOUT(camera->recordingState(), AbstractCamera::RS_Idle, kWaitMs);

        // A mode the camera list does not have leaves the index: the first value past the
        // list and one beyond.
        for (int modeByte : {3, 4}) {
            m_fake->setStatusByte(1, modeByte);
            waitForPolls(2);
            QCOMPARE(camera->currentCameraModeIndex(), 1);
        }

        for (int index : {3, -1}) {
            const int before = m_fake->hits("/camera/CM");
            auto refused = std::make_shared<CommandAnswer>();
            camera->changeCameraMode(index, recorder(refused));
            QVERIFY(refused->done());
            QCOMPARE(refused->result, AppConstants::CommandResult_Error);
            QCOMPARE(refused->message, QString("Illegal camera mode index: %1").arg(index));
            QCOMPARE(m_fake->hits("/camera/CM"), before);
        }

        auto tagged = std::make_shared<CommandAnswer>();
        camera->tagMoment(recorder(tagged));
        QVERIFY(tagged->done());
        QCOMPARE(tagged->result, AppConstants::CommandResult_Error);
        QCOMPARE(tagged->message, QString("GoPro Hero 3 camera does not support tagging"));
    }

    // The camera serves each request on its own connection, in any order: here it holds the
    // first call's request while it serves the others. The second call goes only once the
    // first is answered: a Stop asked after a Record never answers done before the Record's
    // start reached the camera, a change to Photo (asked as a mode or as the user's command)
    // does not reach it before the Record's start, and a Record asked behind a mode change
    // records in the new mode, or not at all when the change failed. A call still waiting when
    // the camera disconnects or is removed is answered once, not sent.
    void captureCallsKeepTheirOrder_data()
    {
        QTest::addColumn<QString>("first"); // "record", "stop", or "mode": a change to Photo
        // "capture": the other of Record and Stop; "record"; "stop"; "mode"; "command"
        QTest::addColumn<QString>("then");
        QTest::addColumn<bool>("refused"); // the camera refuses the held request
        QTest::addColumn<QString>("disconnect"); // "", "disconnect", or "removed"
        QTest::newRow("Record then Stop") << "record" << "capture" << false << "";
        QTest::newRow("Stop then Record") << "stop" << "capture" << false << "";
        QTest::newRow("Record then mode change") << "record" << "mode" << false << "";
        QTest::newRow("Record then custom command") << "record" << "command" << false << "";
        QTest::newRow("mode change held, then Record") << "mode" << "record" << false << "";
        QTest::newRow("mode change held, then Stop") << "mode" << "stop" << false << "";
        QTest::newRow("mode change refused, then Record") << "mode" << "record" << true << "";
        QTest::newRow("Record then Stop, disconnected") << "record" << "capture" << false << "disconnect";
        QTest::newRow("Record then mode change, disconnected") << "record" << "mode" << false << "disconnect";
        QTest::newRow("Record then Stop, removed") << "record" << "capture" << false << "removed";
        QTest::newRow("Record then mode change, removed") << "record" << "mode" << false << "removed";
    }

    void captureCallsKeepTheirOrder()
    {
        QFETCH(QString, first);
        QFETCH(QString, then);
        QFETCH(bool, refused);
        QFETCH(QString, disconnect);
        GoProHero3Camera* camera = makeCamera();
        camera->update_defaultTimeout(kWaitMs); // the held request outlasts no time-out
        connectAndWaitForStatus();
        const QString shutter = QStringLiteral("/bacpac/SH");
        const QString mode = QStringLiteral("/camera/CM");
        const auto sent = [this, &shutter, &mode] {
            QStringList values;
            for (const FakeHttpServer::Request& request : m_fake->commandRequests()) {
                const bool one = request.query.queryItemValue("p", QUrl::FullyDecoded) == QString(QChar(1));
                if (request.path == shutter)
                    values.append(one ? QStringLiteral("start") : QStringLiteral("stop"));
                else if (request.path == mode)
                    values.append(one ? QStringLiteral("photo") : QStringLiteral("other mode"));
            }
            return values;
        };

        FakeHttpServer& server = m_fake->commandServer();
        auto firstAnswer = std::make_shared<CommandAnswer>();
        auto second = std::make_shared<CommandAnswer>();
        const QString heldPath = first == "mode" ? mode : shutter;
        QVERIFY(server.holdNextAsked([heldPath](const FakeHttpServer::Request& request) { return request.path == heldPath; },
                                     [&] {
                                         if (first == "mode")
                                             camera->changeCameraMode(1, recorder(firstAnswer)); // Photo
                                         else
                                             kxtest::askCapture(camera, first == "record", firstAnswer);
                                     },
                                     kWaitMs));
        if (then == "capture")
            kxtest::askCapture(camera, first != "record", second);
        else if (then == "record" || then == "stop")
            kxtest::askCapture(camera, then == "record", second);
        else if (then == "mode")
            camera->changeCameraMode(1, recorder(second)); // Photo
        else
            camera->sendCameraCommand("/camera/CM?t={t}&p=%01", recorder(second));
        QString secondSent = "photo";
        if (then == "capture")
            secondSent = first == "record" ? "stop" : "start";
        else if (then == "record" || then == "stop")
            secondSent = then == "record" ? "start" : "stop";
        const QString firstSent = first == "mode" ? "photo" : (first == "record" ? "start" : "stop");
        // Requests sent after the second call are served while the first call waits.
        waitForPolls(2);
        QCOMPARE(second->calls, 0);
        QCOMPARE(sent(), QStringList());

        if (disconnect == "removed") {
            kxtest::expectRemovalAnswersTheWaitingCall([&] { m_camera.reset(); }, *second, *firstAnswer, server,
                                                       sent, secondSent, kWaitMs);
            return;
        }
        if (disconnect == "disconnect") {
            camera->disconnectFromCamera();
            server.releaseHeld();
            QTRY_VERIFY_WITH_TIMEOUT(firstAnswer->done() && second->done(), kWaitMs);
            QCOMPARE(second->result, AppConstants::CommandResult_Error);
            QCOMPARE(second->message, AbstractCamera::notConnectedText());
            QVERIFY(!sent().contains(secondSent));
            QCOMPARE(firstAnswer->calls, 1);
            QCOMPARE(second->calls, 1);
            return;
        }
        if (refused)
            m_fake->setStatusCode(heldPath, 500);
        server.releaseHeld();
        QTRY_VERIFY_WITH_TIMEOUT(firstAnswer->done() && second->done(), kWaitMs);
        if (refused) {
            // The Record was asked for the mode that failed: it says why and takes nothing.
            QCOMPARE(firstAnswer->result, AppConstants::CommandResult_Error);
            QCOMPARE(second->result, AppConstants::CommandResult_Error);
            QCOMPARE(second->message, firstAnswer->message);
            waitForPolls(2);
            QCOMPARE(sent(), QStringList{firstSent});
            return;
        }
        QCOMPARE(firstAnswer->result, AppConstants::CommandResult_Ok);
        QCOMPARE(second->result, AppConstants::CommandResult_Ok);
        QCOMPARE(sent(), QStringList({firstSent, secondSent}));
        // The fake's shutter byte tells the last shutter value, whatever the mode.
        const bool shutterOn = secondSent == "start" || (firstSent == "start" && secondSent != "stop");
        QCOMPARE(m_fake->statusByte(29), shutterOn ? 1 : 0);
    }

    void settingsPage()
    {
        m_fake->files = {{"100GOPRO", "GOPR0001.JPG", "one", 60}, {"100GOPRO", "GOPR0002.JPG", "two", 120}};
        GoProHero3Camera* camera = makeCamera();
        QSignalSpy dialogs(camera, &AbstractCamera::showFieldEditDialog);
        connectAndWaitForStatus();
        camera->showSettings();
        QCOMPARE(dialogs.size(), 1);
        QCOMPARE(dialogs.first().at(0).toString(), QString("Camera settings: Hero"));
        QCOMPARE(dialogs.first().at(1).value<GenericFieldList*>(), camera->settingsFields());

        // A reported value selects its choice without sending anything.
        auto* timeLapse = findField<Hero3ComboBoxField>(camera, "Time-lapse");
        auto* resolution = findField<Hero3ComboBoxField>(camera, "Video Resolution");
        QVERIFY(timeLapse && resolution);
        QSignalSpy resolutionChanges(resolution, &ComboBoxField::currentIndexChanged);
        m_fake->setStatusByte(5, 10);
        m_fake->setStatusByte(50, 2);
        QTRY_COMPARE_WITH_TIMEOUT(timeLapse->currentIndex(), indexOfChoice(timeLapse, "10 SEC"), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(resolution->currentIndex(), indexOfChoice(resolution, "960"), kWaitMs);
        QVERIFY(!resolutionChanges.isEmpty());
        QCOMPARE(m_fake->hits("/camera/TI"), 0);
        QCOMPARE(m_fake->hits("/camera/VV"), 0);
        // The Hero 3 Black has no continuous shot: its value matches no field.
        QVERIFY(!findField(camera, "Continuous Shot"));

        // A choice on the page sends its command; the camera's next status agrees with it.
        timeLapse->set_currentIndex(indexOfChoice(timeLapse, "30 SEC"));
        QTRY_COMPARE_WITH_TIMEOUT(m_fake->lastParameter("/camera/TI"), bytes({30}), kWaitMs);
        QCOMPARE(m_fake->statusByte(5), 30);
        waitForPolls(2);
        QCOMPARE(timeLapse->currentIndex(), indexOfChoice(timeLapse, "30 SEC"));
        QCOMPARE(m_fake->hits("/camera/TI"), 1);
        QCOMPARE(camera->currentSettingValues().value("CAMERA_TIME_INTERVAL_ID"), 30);

        auto* upsideDown = findField<Hero3ComboBoxField>(camera, "Upside Down");
        upsideDown->set_currentIndex(indexOfChoice(upsideDown, "ON"));
        QTRY_VERIFY_WITH_TIMEOUT(m_fake->statusByte(18) & 0x04, kWaitMs);

        // The fixed entries.
        auto* deleteLast = findField<ButtonField>(camera, "Delete last file");
        emit deleteLast->clicked();
        QTRY_COMPARE_WITH_TIMEOUT(m_fake->files.size(), 1, kWaitMs);
        QCOMPARE(m_fake->files.first().name, QString("GOPR0001.JPG"));
        auto* deleteAll = findField<ButtonField>(camera, "Delete all files from SD");
        emit deleteAll->clicked();
        QTRY_VERIFY_WITH_TIMEOUT(m_fake->files.isEmpty(), kWaitMs);

        auto* date = findField<DateTimeField>(camera, "Camera date");
        date->set_dateTime(QDateTime(QDate(2018, 7, 26), QTime(14, 5, 9)));
        QTRY_COMPARE_WITH_TIMEOUT(m_fake->lastDateTime, bytes({0x12, 0x07, 0x1a, 0x0e, 0x05, 0x09}), kWaitMs);

        // A new connection to a camera of another family shows that family's page.
        camera->disconnectFromCamera();
        QVERIFY(camera->settingsFields()->isEmpty());
        QCOMPARE(camera->currentCameraModeIndex(), -1);
        m_fake->modelCode = 1;
        connectAndWaitForStatus("/camera/se");
        QCOMPARE(camera->settingsFields()->items().first()->label(), QString("Locate Camera"));
        QVERIFY(findField(camera, "Up/Down"));
        QVERIFY(!findField(camera, "Frame Rate"));
    }

    void mediaListDownloadAndDelete()
    {
        const QByteArray content(70000, 'v');
        m_fake->files = {{"100GOPRO", "GOPR0001.JPG", "photo-bytes", 60}, {"100GOPRO", "GOPR0002.MP4", content, 120}};
        GoProHero3Camera* camera = makeCamera();
        connectAndWaitForStatus();

        auto listed = std::make_shared<CommandAnswer>();
        camera->refreshMediaItems(recorder(listed), false);
        QTRY_VERIFY_WITH_TIMEOUT(listed->done(), kWaitMs);
        QCOMPARE(listed->result, AppConstants::CommandResult_Ok);
        QVERIFY(listed->message.isEmpty());
        QCOMPARE(camera->mediaItems()->count(), 2);
        MediaItem* video = camera->mediaItems()->items().at(1);
        QCOMPARE(video->getUrl(), QString("http://127.0.0.1:%1/videos/DCIM/100GOPRO/GOPR0002.MP4").arg(m_fake->mediaPort()));
        QCOMPARE(video->fileSize(), qlonglong(content.size()));

        // The download comes from the media port into the target folder.
        QTemporaryDir target;
        auto downloaded = std::make_shared<CommandAnswer>();
        camera->downloadMediaItem(video, recorder(downloaded), false, target.path());
        QTRY_VERIFY_WITH_TIMEOUT(downloaded->done(), kWaitMs);
        QCOMPARE(downloaded->result, AppConstants::CommandResult_Ok);
        const QStringList written = QDir(target.path()).entryList(QDir::Files);
        QCOMPARE(written.size(), 1);
        QFile file(QDir(target.path()).filePath(written.first()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);

        // Deleting sends the path with its length and drops the item after the camera's yes.
        MediaItem* photo = camera->mediaItems()->items().at(0);
        auto deleted = std::make_shared<CommandAnswer>();
        camera->deleteMediaItem(photo, recorder(deleted));
        QTRY_VERIFY_WITH_TIMEOUT(deleted->done(), kWaitMs);
        QCOMPARE(deleted->result, AppConstants::CommandResult_Ok);
        QCOMPARE(m_fake->lastParameter("/camera/DF"), QByteArray("\x15" "100GOPRO/GOPR0001.JPG"));
        QCOMPARE(camera->mediaItems()->count(), 1);
        QCOMPARE(m_fake->files.size(), 1);

        // A deletion the camera refuses keeps the item.
        m_fake->files.clear();
        auto refused = std::make_shared<CommandAnswer>();
        camera->deleteMediaItem(camera->mediaItems()->items().at(0), recorder(refused));
        QTRY_VERIFY_WITH_TIMEOUT(refused->done(), kWaitMs);
        QCOMPARE(refused->result, AppConstants::CommandResult_Error);
        QCOMPARE(camera->mediaItems()->count(), 1);

        // A media server that does not answer: an error that says why; that says nothing of the
        // card, so the items stay.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 deadPort = closed.serverPort();
        closed.close();
        camera->update_cameraPort(deadPort);
        auto failed = std::make_shared<CommandAnswer>();
        camera->refreshMediaItems(recorder(failed), false);
        QTRY_VERIFY_WITH_TIMEOUT(failed->done(), kWaitMs);
        QCOMPARE(failed->result, AppConstants::CommandResult_Error);
        QVERIFY2(failed->message.startsWith(QStringLiteral("Other error.")), qPrintable(failed->message));
        QCOMPARE(camera->mediaItems()->count(), 1);
    }

    void bigListingKeepsAnswering_data() { ListingWatch::addCutRows(); }

    // A large card is read in steps: the program answers meanwhile, the list changes once,
    // when the listing is whole, and the caller is answered after that. A new refresh or a
    // disconnect while it is read keeps the list and answers the caller once, with an error.
    void bigListingKeepsAnswering()
    {
        QFETCH(QString, cut);
        m_fake->files = {{"100GOPRO", "GOPR0001.JPG", "photo-bytes", 60}, {"100GOPRO", "GOPR0002.MP4", "video", 120}};
        GoProHero3Camera* camera = makeCamera();
        connectAndWaitForStatus();
        auto first = std::make_shared<CommandAnswer>();
        camera->refreshMediaItems(recorder(first), false);
        QTRY_VERIFY_WITH_TIMEOUT(first->done(), kWaitMs);
        QCOMPARE(camera->mediaItems()->count(), 2);
        constexpr int kItems = 3 * 1000 + 1500;
        m_fake->setReply("/gp/gpMediaList", FakeHttpServer::json(QJsonDocument(goproCardListing(3, 1000, 1500)).toJson()));

        auto big = std::make_shared<CommandAnswer>();
        auto second = std::make_shared<CommandAnswer>();
        int rowsAtAnswer = -1;
        ListingWatch watch(camera->mediaManager(), camera->mediaItems(), [big] { return big->done(); },
                           ListingWatch::cutter(camera, cut, recorder(second)));
        const CommandCallback record = recorder(big);
        camera->refreshMediaItems(
            [&, record](AppConstants::CommandResult result, const QString& message, const QByteArray& data) {
                rowsAtAnswer = camera->mediaItems()->count();
                record(result, message, data);
            },
            false);
        QTRY_VERIFY_WITH_TIMEOUT(big->done(), kWaitMs);
        watch.verifyReadInSteps(2);
        if (cut.isEmpty()) {
            QCOMPARE(big->result, AppConstants::CommandResult_Ok);
            QCOMPARE(rowsAtAnswer, kItems);
            watch.verifyOneReplacement();
            return;
        }
        QCOMPARE(big->result, AppConstants::CommandResult_Error);
        QCOMPARE(rowsAtAnswer, 2);
        if (cut == "refresh") {
            QTRY_VERIFY_WITH_TIMEOUT(second->done(), kWaitMs);
            QCOMPARE(second->result, AppConstants::CommandResult_Ok);
            QCOMPARE(camera->mediaItems()->count(), kItems);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!camera->mediaManager()->isReadingListing(), kWaitMs);
            QCOMPARE(watch.inserts, 0);
        }
        QCOMPARE(big->calls, 1);
    }

    // A listing reply that is no listing fails with the words of its shape, the same on every
    // GoPro; the items listed before stay until a listing replaces them.
    void failedListingKeepsTheItems_data()
    {
        QTest::addColumn<FakeHttpServer::Reply>("reply");
        QTest::addColumn<QString>("message");
        FakeHttpServer::Reply cut;
        cut.raw = true;
        cut.rawReply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 400\r\n"
                       "Connection: close\r\n\r\n{\"id\": \"1\", \"media\": [{\"d\": \"100GOPRO\", ";
        QTest::newRow("cut") << cut << "The connection was closed before the transfer was complete.";
        QTest::newRow("junk") << FakeHttpServer::json("{\"media\": [{\"d\": ") << "The camera sent a damaged reply.";
        QTest::newRow("empty 200") << FakeHttpServer::json(QByteArray()) << "The camera's listing reply was empty.";
        QTest::newRow("204") << FakeHttpServer::status(204) << "The camera's listing reply was empty.";
        QTest::newRow("a JSON object without media") << FakeHttpServer::json("{\"id\": \"1\"}")
                                                     << "The camera sent a damaged reply.";
    }

    void failedListingKeepsTheItems()
    {
        QFETCH(FakeHttpServer::Reply, reply);
        QFETCH(QString, message);
        m_fake->files = {{"100GOPRO", "GOPR0001.JPG", "photo-bytes", 60}, {"100GOPRO", "GOPR0002.MP4", "video", 120}};
        GoProHero3Camera* camera = makeCamera();
        connectAndWaitForStatus();
        auto first = std::make_shared<CommandAnswer>();
        camera->refreshMediaItems(recorder(first), false);
        QTRY_VERIFY_WITH_TIMEOUT(first->done(), kWaitMs);
        QCOMPARE(camera->mediaItems()->count(), 2);

        m_fake->setReply("/gp/gpMediaList", reply, 1);
        auto failed = std::make_shared<CommandAnswer>();
        camera->refreshMediaItems(recorder(failed), false);
        QCOMPARE(camera->mediaItems()->count(), 2); // nothing goes before the reply
        QTRY_VERIFY_WITH_TIMEOUT(failed->done(), kWaitMs);
        QCOMPARE(failed->result, AppConstants::CommandResult_Error);
        QCOMPARE(failed->message, message);
        QCOMPARE(camera->mediaItems()->count(), 2);

        m_fake->files.removeFirst();
        auto again = std::make_shared<CommandAnswer>();
        camera->refreshMediaItems(recorder(again), false);
        QTRY_VERIFY_WITH_TIMEOUT(again->done(), kWaitMs);
        QCOMPARE(again->result, AppConstants::CommandResult_Ok);
        QCOMPARE(camera->mediaItems()->count(), 1);
    }

    void livePreviewFromTheCameraPlaylist()
    {
        const QString folder = qEnvironmentVariable("KX_HERO3_LIVE");
        QVERIFY2(QFile::exists(folder + "/amba.m3u8"), qPrintable(folder));
        m_fake->setLiveFolder(folder);
        GoProHero3Camera* camera = makeCamera();
        connectAndWaitForStatus();
        QCOMPARE(camera->getLiveStreamUrl(), QString("http://127.0.0.1:%1/live/amba.m3u8").arg(m_fake->mediaPort()));

        auto started = std::make_shared<CommandAnswer>();
        QVERIFY(camera->startLivePreview(recorder(started), true));
        QPointer<AbstractLiveStreamDecoder> decoder = camera->getLiveStreamDecoder();
        QVERIFY(decoder);
        QTRY_VERIFY_WITH_TIMEOUT(started->done(), kWaitMs);
        QCOMPARE(started->result, AppConstants::CommandResult_Ok);
        QCOMPARE(m_fake->lastParameter("/camera/PV"), bytes({2}));
        QTRY_VERIFY_WITH_TIMEOUT(decoder->deliveredFrameCount() > 0, kWaitMs);
        QVERIFY(m_fake->hits("/live/amba.m3u8") >= 1);

        // A second start keeps the decoder.
        auto again = std::make_shared<CommandAnswer>();
        camera->startLivePreview(recorder(again), true);
        QCOMPARE(camera->getLiveStreamDecoder(), decoder.data());
        QTRY_VERIFY_WITH_TIMEOUT(again->done(), kWaitMs);

        auto stopped = std::make_shared<CommandAnswer>();
        camera->stopLivePreview(recorder(stopped));
        QVERIFY(!decoder);
        QVERIFY(!camera->getLiveStreamDecoder());
        QTRY_VERIFY_WITH_TIMEOUT(stopped->done(), kWaitMs);
        QCOMPARE(m_fake->lastParameter("/camera/PV"), bytes({0}));

        // Without a decoder the camera is still told to stop.
        const int before = m_fake->hits("/camera/PV");
        auto stoppedAgain = std::make_shared<CommandAnswer>();
        camera->stopLivePreview(recorder(stoppedAgain));
        QTRY_VERIFY_WITH_TIMEOUT(stoppedAgain->done(), kWaitMs);
        QCOMPARE(m_fake->hits("/camera/PV"), before + 1);

        // A disconnect ends the playlist fetching at once; nothing is asked of the camera after.
        QVERIFY(camera->startLivePreview(CommandCallback(), true));
        decoder = camera->getLiveStreamDecoder();
        QTRY_VERIFY_WITH_TIMEOUT(decoder && decoder->deliveredFrameCount() > 0, kWaitMs);
        camera->disconnectFromCamera();
        QVERIFY(!decoder);
        QVERIFY(!camera->getLiveStreamDecoder());
        const int stops = m_fake->hits("/camera/PV");
        auto closed = std::make_shared<CommandAnswer>();
        camera->stopLivePreview(recorder(closed));
        QVERIFY(closed->done());
        QCOMPARE(closed->result, AppConstants::CommandResult_Ok);
        QCOMPARE(m_fake->hits("/camera/PV"), stops);
    }

    // A preview start asked right after a stop (a window starting its preview again) goes to
    // the camera only once the stop is answered: on two connections at once the camera could
    // carry out the start first and end up not streaming.
    void previewStartWaitsForTheStopBeforeIt()
    {
        GoProHero3Camera* camera = makeCamera();
        connectAndWaitForStatus();
        const int before = m_fake->hits("/camera/PV");
        FakeHttpServer::Reply slowStop = FakeHttpServer::status(200);
        slowStop.firstByteDelayMs = 300;
        m_fake->setReply("/camera/PV", slowStop, 1);
        int requestsAtStopAnswer = -1;
        auto started = std::make_shared<CommandAnswer>();
        camera->stopLivePreview([&requestsAtStopAnswer, before, this](AppConstants::CommandResult, const QString&, const QByteArray&) {
            requestsAtStopAnswer = m_fake->hits("/camera/PV") - before;
        });
        QVERIFY(camera->startLivePreview(recorder(started), false));
        QTRY_VERIFY_WITH_TIMEOUT(started->done(), kWaitMs);
        QCOMPARE(requestsAtStopAnswer, 1);
        QCOMPARE(m_fake->hits("/camera/PV"), before + 2);
        QCOMPARE(m_fake->lastParameter("/camera/PV"), bytes({2}));
        QCOMPARE(started->result, AppConstants::CommandResult_Ok);
    }

    // A start answered after a stop and a new start were asked (a window starting its preview
    // again while the first start is on its way) leaves the new start's decoder alone: it
    // listens once its own start is answered, not while the stop before it is on its way.
    void staleStartAnswerLeavesTheNextDecoder()
    {
        m_fake->setLiveFolder(qEnvironmentVariable("KX_HERO3_LIVE"));
        GoProHero3Camera* camera = makeCamera();
        connectAndWaitForStatus();
        FakeHttpServer::Reply slowStart = FakeHttpServer::status(200);
        slowStart.firstByteDelayMs = 300;
        m_fake->setReply("/camera/PV", slowStart, 1);
        bool nextDecoderRanAtFirstAnswer = true;
        auto first = std::make_shared<CommandAnswer>();
        QVERIFY(camera->startLivePreview(
            [&nextDecoderRanAtFirstAnswer, camera, first](AppConstants::CommandResult result, const QString& message,
                                                         const QByteArray& data) {
                AbstractLiveStreamDecoder* next = camera->getLiveStreamDecoder();
                nextDecoderRanAtFirstAnswer = next && next->isRunning();
                recorder(first)(result, message, data);
            },
            true));
        camera->stopLivePreview(CommandCallback());
        // Read at its own answer: the short fixture stream may have ended by the time a busy
        // machine runs the test on.
        bool nextDecoderRanAtItsAnswer = false;
        auto second = std::make_shared<CommandAnswer>();
        QVERIFY(camera->startLivePreview(
            [&nextDecoderRanAtItsAnswer, camera, second](AppConstants::CommandResult result, const QString& message,
                                                          const QByteArray& data) {
                AbstractLiveStreamDecoder* next = camera->getLiveStreamDecoder();
                nextDecoderRanAtItsAnswer = next && next->isRunning();
                recorder(second)(result, message, data);
            },
            true));
        QPointer<AbstractLiveStreamDecoder> next = camera->getLiveStreamDecoder();
        QVERIFY(next);
        QTRY_VERIFY_WITH_TIMEOUT(first->done(), kWaitMs);
        QVERIFY(!nextDecoderRanAtFirstAnswer);
        QTRY_VERIFY_WITH_TIMEOUT(second->done(), kWaitMs);
        QVERIFY(nextDecoderRanAtItsAnswer);
        QCOMPARE(camera->getLiveStreamDecoder(), next.data());
        QCOMPARE(m_fake->lastParameter("/camera/PV"), bytes({2}));
        camera->stopLivePreview(CommandCallback());
    }

    // A Wifi module that answers the password request with 401 asks for a login or refused the
    // one in the camera's address; it did answer, and the reason says what it asked.
    void passwordRefusedForALogin_data()
    {
        QTest::addColumn<QByteArrayList>("challenge");
        QTest::addColumn<bool>("login"); // a login written in the camera's address
        QTest::addColumn<QString>("reason");
        const QString refused = "The camera's Wifi module did not hand out the password: %1";
        QTest::newRow("Basic, no login") << QByteArrayList{R"(Basic realm="cam")"} << false
                                         << refused.arg("The camera asks for a login (HTTP status 401).");
        QTest::newRow("Basic, the address's login refused")
            << QByteArrayList{R"(Basic realm="cam")"} << true
            << refused.arg("The camera refused the login (HTTP status 401).");
        QTest::newRow("Negotiate, the address's login")
            << QByteArrayList{"Negotiate"} << true
            << refused.arg("The camera asks for a login this program cannot answer (Negotiate).");
        QTest::newRow("no scheme, no login")
            << QByteArrayList{} << false
            << refused.arg("The camera asks for a login but names no scheme for it (HTTP status 401).");
    }

    void passwordRefusedForALogin()
    {
        QFETCH(QByteArrayList, challenge);
        QFETCH(bool, login);
        QFETCH(QString, reason);
        FakeHttpServer::Reply asks = FakeHttpServer::status(401);
        for (const QByteArray& line : challenge)
            asks.headers.append(qMakePair(QByteArray("WWW-Authenticate"), line));
        m_fake->setReply("/bacpac/sd", asks);
        GoProHero3Camera* camera = makeCamera();
        if (login)
            camera->update_ip("u:secret@127.0.0.1");
        camera->connectToCamera();
        QTRY_COMPARE_WITH_TIMEOUT(camera->connectionState(), AbstractCamera::CS_Disconnected, kWaitMs);
        QCOMPARE(camera->connectionLossReason(), reason);
        QCOMPARE(m_fake->hits("/bacpac/PW"), 0);
    }

    // Faults while connecting or polling end in CS_Disconnected after the tolerance, with the
    // message, instead of leaving the camera connecting or polling silently.
    void failuresEndTheConnection_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("cause"); // what the reason names as the last error
        QTest::newRow("password withheld") << "withheld"
                                           << "The camera's Wifi module gave no password (is the SD card busy?).";
        QTest::newRow("status refused (403)") << "403" << "The camera refused the request (HTTP status 403).";
        QTest::newRow("status stalls after its first bytes") << "stall" << "Connection timeout.";
        QTest::newRow("status never answered") << "silent" << "Connection timeout.";
        QTest::newRow("camera stops answering") << "unreachable" << "Connection timeout.";
    }

    void failuresEndTheConnection()
    {
        QFETCH(QString, fault);
        QFETCH(QString, cause);
        GoProHero3Camera* camera = makeCamera();
        camera->update_defaultTimeout(kShortTimeoutMs);
        camera->update_connectionFailureCountTolerance(2);
        QSignalSpy logged(camera, &AbstractCamera::loggerMessage);
        QSignalSpy states(camera, &AbstractCamera::connectionStateChanged);

        if (fault == "withheld") {
            m_fake->passwordFirstByte = 1;
            camera->connectToCamera();
        } else {
            connectAndWaitForStatus();
            if (fault == "403")
                m_fake->setStatusCode("/bacpac/se", 403);
            else if (fault == "stall")
                m_fake->setStall("/bacpac/se", 3);
            else if (fault == "silent")
                m_fake->setSilent("/bacpac/se", true);
            else
                m_fake->unreachable = true;
        }
        QTRY_COMPARE_WITH_TIMEOUT(camera->connectionState(), AbstractCamera::CS_Disconnected, kWaitMs);
        QCOMPARE(logged.size(), 1);
        // The reason with the last failure's cause, also where the camera's status is shown.
        const QString reason = logged.first().first().toString();
        QVERIFY2(reason.startsWith("Connection with camera failed after 3 retries. Last error: ") && reason.contains(cause),
                 qPrintable(reason));
        QVERIFY2(!reason.contains(m_fake->password), qPrintable(reason)); // the password stays out
        QCOMPARE(camera->connectionLossReason(), reason);
        QVERIFY(!camera->isStatusTimerActive());
        if (fault == "withheld") {
            QCOMPARE(m_fake->hits("/bacpac/sd"), 3);
            QCOMPARE(m_fake->hits("/bacpac/PW"), 0); // power-on waits for the password
            for (const QList<QVariant>& change : states)
                QVERIFY(change.first().value<AbstractCamera::ConnectionState>() != AbstractCamera::CS_Connected);
        }
    }

    // An empty or short status record is no status: a failed poll with words, and the state
    // read last stays (a recording camera is not shown as stopped, its battery not as empty).
    void emptyOrShortStatusKeepsTheState_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<FakeHttpServer::Reply>("reply");
        QTest::addColumn<QString>("words");
        const QString empty = QStringLiteral("The camera's status reply was empty.");
        for (const QString& path : {QStringLiteral("/camera/sx"), QStringLiteral("/bacpac/se")}) {
            const QByteArray name = path.toLatin1();
            const int shortBytes = path == QLatin1String("/camera/sx") ? 31 : 12;
            const int needed = path == QLatin1String("/camera/sx") ? 52 : 13;
            QTest::addRow("%s 204", name.constData()) << path << FakeHttpServer::status(204) << empty;
            QTest::addRow("%s empty 200", name.constData()) << path << FakeHttpServer::status(200) << empty;
            QTest::addRow("%s short record", name.constData())
                << path << FakeHttpServer::status(200, QByteArray(shortBytes, '\0'))
                << QString("The camera's status reply was too short (%1 of %2 bytes).").arg(shortBytes).arg(needed);
        }
    }

    void emptyOrShortStatusKeepsTheState()
    {
        QFETCH(QString, path);
        QFETCH(FakeHttpServer::Reply, reply);
        QFETCH(QString, words);
        GoProHero3Camera* camera = makeCamera();
        camera->update_connectionFailureCountTolerance(2);
        connectAndWaitForStatus();
        m_fake->setStatusByte(29, 1); // the camera records
        QTRY_COMPARE_WITH_TIMEOUT(camera->recordingState(), AbstractCamera::RS_Video, kWaitMs);
        QCOMPARE(camera->batteryLevel(), 100.0f);
        QSignalSpy recording(camera, &AbstractCamera::recordingStateChanged);
        QSignalSpy battery(camera, &AbstractCamera::batteryLevelChanged);
        QSignalSpy logged(camera, &AbstractCamera::loggerMessage);

        m_fake->setReply(path, reply);
        QTRY_COMPARE_WITH_TIMEOUT(camera->connectionState(), AbstractCamera::CS_Disconnected, kWaitMs);
        QCOMPARE(recording.size(), 0);
        QCOMPARE(battery.size(), 0);
        QCOMPARE(camera->recordingState(), AbstractCamera::RS_Video);
        QCOMPARE(logged.size(), 1);
        QCOMPARE(logged.first().first().toString(),
                 QString("Connection with camera failed after 3 retries. Last error: ") + words);
    }

    // A whole poll resets the failure count: failures spread over a long connection, with
    // healthy polls between them, do not add up to a lost camera.
    void healthyPollsResetTheFailureCount()
    {
        GoProHero3Camera* camera = makeCamera();
        camera->update_connectionFailureCountTolerance(2);
        connectAndWaitForStatus();
        for (int failure = 0; failure < 4; ++failure) {
            m_fake->setReply(failure % 2 ? "/camera/sx" : "/bacpac/se", FakeHttpServer::status(failure < 2 ? 403 : 204), 1);
            QTRY_VERIFY_WITH_TIMEOUT(m_fake->repliesLeft("/camera/sx") == 0 && m_fake->repliesLeft("/bacpac/se") == 0,
                                     kWaitMs);
            waitForPolls(1);
            QCOMPARE(camera->connectionFailureCount(), 0);
        }
        QCOMPARE(camera->connectionState(), AbstractCamera::CS_Connected);
    }

    void connectingToASilentCameraGivesUp()
    {
        m_fake->unreachable = true;
        GoProHero3Camera* camera = makeCamera();
        camera->update_defaultTimeout(kShortTimeoutMs);
        camera->connectToCamera();
        QCOMPARE(camera->connectionState(), AbstractCamera::CS_Connecting);
        QTRY_COMPARE_WITH_TIMEOUT(camera->connectionState(), AbstractCamera::CS_Disconnected, kWaitMs);
        QCOMPARE(m_fake->commandPaths(), QStringList{"/bacpac/sd"});
    }

    void toleranceCountsEveryFailure()
    {
        GoProHero3Camera* camera = makeCamera();
        QCOMPARE(camera->connectionFailureCountTolerance(), 10);
        QSignalSpy logged(camera, &AbstractCamera::loggerMessage);
        connectAndWaitForStatus();
        const int before = m_fake->hits("/bacpac/se");
        m_fake->setStatusCode("/bacpac/se", 403);
        QTRY_COMPARE_WITH_TIMEOUT(camera->connectionState(), AbstractCamera::CS_Disconnected, kWaitMs);
        // Ten failures are tolerated; the eleventh ends the connection.
        QCOMPARE(m_fake->hits("/bacpac/se") - before, 11);
        QVERIFY2(logged.first().first().toString().startsWith("Connection with camera failed after 11 retries. Last error: "),
                 qPrintable(logged.first().first().toString()));
    }

    void powerOffWithoutAnswer()
    {
        GoProHero3Camera* camera = makeCamera();
        camera->update_defaultTimeout(kShortTimeoutMs);
        connectAndWaitForStatus();
        m_fake->unreachable = true;
        auto answer = std::make_shared<CommandAnswer>();
        camera->powerOffCamera(recorder(answer));
        QCOMPARE(camera->connectionState(), AbstractCamera::CS_Disconnected);
        QVERIFY(!camera->isStatusTimerActive());
        const int polls = m_fake->hits("/bacpac/se");
        // The unanswered power-off ends in an error after its time-out; no poll was sent since
        // (at the test's 20 ms interval a running timer would have sent a dozen).
        QTRY_VERIFY_WITH_TIMEOUT(answer->done(), kWaitMs);
        QCOMPARE(answer->result, AppConstants::CommandResult_Error);
        QCOMPARE(m_fake->lastParameter("/bacpac/PW"), bytes({1})); // the power-on; the power-off was not answered
        QCOMPARE(m_fake->commandPaths().last(), QString("/bacpac/PW"));
        // (A poll already on its way when the power-off came may still reach the camera.)
        QVERIFY(m_fake->hits("/bacpac/se") <= polls + 1);
        QCOMPARE(camera->connectionState(), AbstractCamera::CS_Disconnected);
    }

    // Without a connection nothing changes and nothing is sent; every caller is answered.
    void disconnectedCamera()
    {
        GoProHero3Camera* camera = makeCamera();
        QSignalSpy states(camera, &AbstractCamera::connectionStateChanged);
        camera->disconnectFromCamera();
        camera->requestStatusUpdate();
        QCOMPARE(states.size(), 0);

        auto stopped = std::make_shared<CommandAnswer>();
        camera->stopLivePreview(recorder(stopped));
        QVERIFY(stopped->done());
        QCOMPARE(stopped->result, AppConstants::CommandResult_Ok);

        GoProMediaItem item(10, QDateTime::currentDateTimeUtc());
        item.update_filename("GOPR0001.JPG");
        item.update_directory("100GOPRO");
        QTemporaryDir target;
        auto downloaded = std::make_shared<CommandAnswer>();
        camera->downloadMediaItem(&item, recorder(downloaded), false, target.path());
        QTRY_VERIFY_WITH_TIMEOUT(downloaded->done(), kWaitMs);
        QCOMPARE(downloaded->result, AppConstants::CommandResult_Error);
        QVERIFY(m_fake->commandPaths().isEmpty());
        QVERIFY(m_fake->mediaPaths().isEmpty());
    }

    // A custom command is a path on the camera: no text makes it the login, host or port of
    // the request, so the password it carries never reaches another host.
    void customCommandIsAPathOnTheCamera_data()
    {
        QTest::addColumn<QString>("command"); // OTHER: the port of another local server
        QTest::addColumn<QString>("path");    // the path the camera receives
        QTest::newRow("login and host") << "@127.0.0.1:OTHER/steal?t={t}" << "/@127.0.0.1:OTHER/steal";
        QTest::newRow("port, login and host") << "0@127.0.0.1:OTHER/steal?t={t}" << "/0@127.0.0.1:OTHER/steal";
        QTest::newRow("port only") << ":OTHER/steal?t={t}" << "/:OTHER/steal";
    }

    void customCommandIsAPathOnTheCamera()
    {
        QFETCH(QString, command);
        QFETCH(QString, path);
        FakeHttpServer other;
        QVERIFY(other.start());
        GoProHero3Camera* camera = makeCamera();
        connectAndWaitForStatus();
        auto answer = std::make_shared<CommandAnswer>();
        const QString port = QString::number(other.port());
        camera->sendCameraCommand(command.replace("OTHER", port), recorder(answer));
        QTRY_VERIFY_WITH_TIMEOUT(answer->done(), kWaitMs);
        QCOMPARE(other.connectionCount(), 0);
        // It went to the camera as a path of its own.
        QCOMPARE(m_fake->hits(path.replace("OTHER", port)), 1);
    }

    // Names with characters that mean something in an address are deleted by their own path.
    void deleteEncodesThePath_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("ampersand") << "P&Q.JPG";
        QTest::newRow("hash") << "X#1.JPG";
        QTest::newRow("percent and blank") << "A 100%.JPG";
    }

    void deleteEncodesThePath()
    {
        QFETCH(QString, name);
        m_fake->files = {{"100GOPRO", name, "photo-bytes", 60}};
        GoProHero3Camera* camera = makeCamera();
        connectAndWaitForStatus();
        GoProMediaItem item(11, QDateTime::currentDateTimeUtc());
        item.update_filename(name);
        item.update_directory("100GOPRO");
        auto deleted = std::make_shared<CommandAnswer>();
        camera->deleteMediaItem(&item, recorder(deleted));
        QTRY_VERIFY_WITH_TIMEOUT(deleted->done(), kWaitMs);
        QCOMPARE(deleted->result, AppConstants::CommandResult_Ok);
        const QByteArray path = "100GOPRO/" + name.toUtf8();
        QCOMPARE(m_fake->lastParameter("/camera/DF"), char(path.size()) + path);
        QVERIFY(m_fake->files.isEmpty());
    }

    // Without a connection, and while connecting before the camera handed out its password,
    // operations are refused at once: nothing goes out with an empty password.
    void operationsRefusedWithoutConnection_data()
    {
        QTest::addColumn<bool>("connecting");
        QTest::newRow("disconnected") << false;
        QTest::newRow("connecting, password withheld") << true;
    }

    void operationsRefusedWithoutConnection()
    {
        QFETCH(bool, connecting);
        m_fake->files = {{"100GOPRO", "GOPR0001.JPG", "photo-bytes", 60}};
        GoProHero3Camera* camera = makeCamera();
        if (connecting) {
            m_fake->passwordFirstByte = 1;
            camera->connectToCamera();
            QTRY_VERIFY_WITH_TIMEOUT(m_fake->hits("/bacpac/sd") >= 1, kWaitMs);
            QCOMPARE(camera->connectionState(), AbstractCamera::CS_Connecting);
        }
        GoProMediaItem item(11, QDateTime::currentDateTimeUtc());
        item.update_filename("GOPR0001.JPG");
        item.update_directory("100GOPRO");
        const QList<std::function<void(const CommandCallback&)>> operations{
            [camera](const CommandCallback& done) { camera->startRecording(done); },
            [camera](const CommandCallback& done) { camera->stopRecording(done); },
            [camera](const CommandCallback& done) { camera->changeCameraMode(1, done); },
            [camera](const CommandCallback& done) { camera->sendCameraCommand("/bacpac/SH?t={t}&p=%01", done); },
            [camera](const CommandCallback& done) { camera->refreshMediaItems(done, false); },
            [camera, &item](const CommandCallback& done) { camera->deleteMediaItem(&item, done); },
            [camera](const CommandCallback& done) { camera->startLivePreview(done, true); },
            [camera](const CommandCallback& done) { camera->powerOffCamera(done); },
        };
        for (const auto& operation : operations) {
            auto refused = std::make_shared<CommandAnswer>();
            operation(recorder(refused));
            QVERIFY(refused->done());
            QCOMPARE(refused->result, AppConstants::CommandResult_Error);
            QCOMPARE(refused->message, QString("The camera is not connected."));
        }
        QVERIFY(!camera->getLiveStreamDecoder());
        for (const QString& path : m_fake->commandPaths())
            QCOMPARE(path, QString("/bacpac/sd"));
        QVERIFY(m_fake->mediaPaths().isEmpty());
        QVERIFY(!m_fake->passwordsSeen().contains(QString()));
    }

    // A preview whose running stream ends says so, rather than that it could not start.
    void lostStreamIsToldApart()
    {
        GoProHero3Camera* camera = makeCamera();
        connectAndWaitForStatus();
        QVERIFY(camera->startLivePreview(CommandCallback(), true));
        AbstractLiveStreamDecoder* decoder = camera->getLiveStreamDecoder();
        QVERIFY(decoder);
        QSignalSpy messages(camera, &AbstractCamera::showMessageDialog);
        emit decoder->fileProcessingError(QStringLiteral("end of stream"), true);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().at(1).toString(),
                 AbstractLiveStreamDecoder::previewFailureText(true, QStringLiteral("unused")));
        emit decoder->fileProcessingError(QStringLiteral("no data"), false);
        QCOMPARE(messages.at(1).at(1).toString(),
                 QString("Error while starting preview. Eventually the firewall blocks the video data."));
        camera->stopLivePreview(CommandCallback());
    }

    // The password is in every URL: no log line, error text or callback message shows it.
    void passwordNeverShown()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true\nqt.*.debug=false"));
        {
            QMutexLocker lock(&logMutex());
            capturedLog().clear();
        }
        previousHandler() = qInstallMessageHandler(captureMessage);

        GoProHero3Camera* camera = makeCamera();
        camera->update_defaultTimeout(kShortTimeoutMs);
        camera->update_connectionFailureCountTolerance(1);
        QStringList texts;
        connect(camera, &AbstractCamera::loggerMessage, this, [&texts](const QString& text) { texts << text; });
        connectAndWaitForStatus();

        // A refused command and one that times out (a Stop: a Record behind the refused mode
        // change would be refused with its words, unsent).
        m_fake->setStatusCode("/camera/CM", 403);
        m_fake->setSilent("/bacpac/SH", true);
        auto refused = std::make_shared<CommandAnswer>();
        auto timedOut = std::make_shared<CommandAnswer>();
        camera->changeCameraMode(1, recorder(refused));
        camera->stopRecording(recorder(timedOut));
        QTRY_VERIFY_WITH_TIMEOUT(refused->done() && timedOut->done(), kWaitMs);
        QCOMPARE(refused->result, AppConstants::CommandResult_Error);
        QCOMPARE(timedOut->result, AppConstants::CommandResult_Error);
        QCOMPARE(refused->message, QString("The camera refused the request (HTTP status 403)."));
        QCOMPARE(timedOut->message, QString("Connection timeout."));
        texts << refused->message << timedOut->message;

        // Refused status requests until the camera gives up.
        m_fake->setStatusCode("/bacpac/se", 403);
        QTRY_COMPARE_WITH_TIMEOUT(camera->connectionState(), AbstractCamera::CS_Disconnected, kWaitMs);

        qInstallMessageHandler(previousHandler());
        QLoggingCategory::setFilterRules(QString());
        QStringList lines;
        {
            QMutexLocker lock(&logMutex());
            lines = capturedLog();
        }
        lines += texts;
        QVERIFY(!lines.isEmpty());
        // The refusals were told (in words that name no address).
        QVERIFY2(lines.filter("HTTP status 403").size() >= 2, qPrintable(lines.join('\n')));
        for (const QString& line : qAsConst(lines))
            QVERIFY2(!line.contains(m_fake->password), qPrintable(line));
    }
};

KX_TEST_MAIN(TestGoProHero3EndToEnd)
#include "test_gopro_hero3_e2e.moc"
