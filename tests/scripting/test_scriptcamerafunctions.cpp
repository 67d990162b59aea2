// The camera functions end to end: scripts against the virtual camera and the scripts' test
// camera (media from a local HTTP server), the error answers with their exact texts, and
// cameras that go away or lose a command while a script waits.

#include "scripttestcamera.h"
#include "scripttestsupport.h"

#include "cameras/cameralistmodel.h"
#include "cameras/cameramodel.h"
#include "cameras/virtual/virtualcamera.h"
#include "media/mediadownloadmanager.h"
#include "media/mediaitemmodel.h"
#include "fakes/fakehttpserver.h"
#include "storage/databasemanager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimer>

namespace {

// Base time in seconds since the epoch for the listed files; serveTwoFiles dates its entries from
// it and the tests compare dateCreatedSeconds with kT0 + 60, so the expected dates never depend on
// the clock.
constexpr qint64 kT0 = 1500000000; // 2017-07-14 02:40:00 UTC

// Serves two files under folder 100TEST: A.MP4 (older) and B.JPG (a minute newer).
void serveTwoFiles(FakeHttpServer& server)
{
    // The two files differ in size and fill byte, so a downloaded file can be told apart by its
    // contents: the download tests expect 1200 'b' bytes, which only B.JPG has.
    const QList<QPair<QString, QByteArray>> files{{"A.MP4", QByteArray(3000, 'a')}, {"B.JPG", QByteArray(1200, 'b')}};
    QJsonArray list;
    int i = 0;
    for (const auto& file : files) {
        // i counts up per file, so A.MP4 is dated kT0 and B.JPG kT0 + 60; the list a script gets
        // is newest first, which puts B.JPG at index 0 and A.MP4 at index 1 in every script below.
        list.append(QJsonObject{{"n", file.first}, {"d", "100TEST"}, {"s", double(file.second.size())}, {"t", double(kT0 + 60 * i++)}});
        // Each file is served for download under /videos/ and answers "ok" under /delete/; the
        // tests count hits on these paths to tell whether a request ever reached the camera.
        server.setFile("/videos/100TEST/" + file.first, file.second);
        server.setFile("/delete/100TEST/" + file.first, "ok");
    }
    // The listing is set once both entries are gathered; mediaListDownloadAndDelete expects a
    // single hit on this path for the whole run.
    server.setFile("/list", QJsonDocument(list).toJson());
}

// Wraps a path in double quotes so it can be spliced into a script's source through arg() as a
// string literal.
QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Drops its connection at the moment a script's call takes hold of it, after the call looked
// it up and before it acts: a camera that falls silent in between. A camera may empty its
// media list as it drops.
class DroppingCamera : public ScriptTestCamera
{
public:
    using ScriptTestCamera::ScriptTestCamera;
    // One-shot: the test sets it just before the call it wants dropped, connectNotify clears it,
    // and a test checks that it is false afterwards to prove the drop happened.
    bool dropOnNextCall = false;
    // Makes the drop clear the media list as well, so the call finds neither a connection nor the
    // item it looked up.
    bool emptiesList = false;

protected:
    // Runs for each signal connected on this camera; only a connection to destroyed is taken as
    // the moment a script's call takes hold of it. The base is called first so its own handling of
    // the connection is kept.
    void connectNotify(const QMetaMethod& signal) override
    {
        ScriptTestCamera::connectNotify(signal);
        if (!dropOnNextCall || signal != QMetaMethod::fromSignal(&QObject::destroyed))
            return;
        // Cleared before acting, so the camera drops once even if disconnecting connects to
        // destroyed again.
        dropOnNextCall = false;
        disconnectFromCamera();
        if (emptiesList)
            mediaItems()->clear();
    }
};

// A listed file that notes, when a script's list entry is made of it, how many turns of the
// event loop a ticker had seen by then.
class TickNotingItem : public TestFileItem
{
public:
    // ticks and seen are borrowed, not owned; the test keeps both on its stack next to the ticker
    // that counts turns of the event loop.
    TickNotingItem(qlonglong size, const QDateTime& time, const int* ticks, QList<int>* seen)
        : TestFileItem(size, time)
        , m_ticks(ticks)
        , m_seen(seen)
    {
    }
    // Building a script's list entry asks for the item's URL (the entry's downloadUrl), so
    // recording the tick count here stamps each entry with the turn it was made on.
    QString getUrl() override
    {
        m_seen->append(*m_ticks);
        return TestFileItem::getUrl();
    }

private:
    const int* m_ticks;
    QList<int>* m_seen;
};

} // namespace

// Each test lists its cameras in the global camera list, drives a script through the recorder and
// checks the script's final value, its log and the cameras' state; cleanup tears the scripting
// side down and empties the list again.
class TestScriptCameraFunctions : public QObject
{
    Q_OBJECT

private:
    // Rebuilt for every test in init and dropped in cleanup, so results and logs never carry over
    // between tests.
    ScriptProcessor* m_processor = nullptr;
    ScriptRecorder* m_recorder = nullptr;
    // QPointer, so a camera a test deleted or removed itself reads as null here and is not deleted
    // twice.
    QList<QPointer<AbstractCamera>> m_cameras;

    // Starts the connection and spins the event loop until the camera reports connected; false
    // means the wait gave up first.
    static bool connectCamera(ScriptTestCamera* camera)
    {
        camera->connectToCamera();
        return waitInEventLoop([camera] { return camera->connectionState() == AbstractCamera::CS_Connected; });
    }

    // Adds the camera to the global list, where scripts find it by name, and notes it for deletion
    // in cleanup; the template hands back the caller's own camera type.
    template <class Camera>
    Camera* listed(Camera* camera)
    {
        CameraListModel::instance()->addCamera(camera);
        m_cameras.append(camera);
        return camera;
    }

    // Runs the script to its end and returns the value of its final expression, which is why most
    // scripts below end with an array or object of the values to check.
    QVariant run(const QString& script, int timeoutMs = 30000) { return m_recorder->run(script, timeoutMs); }

private slots:
    // Set up once for the whole run: the database lives under the test home, and the camera model
    // list is created before any script looks up a model such as 'Virtual Camera'.
    void initTestCase()
    {
        QVERIFY(DatabaseManager::createInstance(kxtest::homePath(), "main.db"));
        CameraModelList::instance(this);
    }

    void init() { makeScriptProcessor(m_processor, m_recorder); }

    // The processor goes first, so no script is left holding a camera while the cameras are
    // deleted.
    void cleanup()
    {
        dropScriptProcessor(m_processor, m_recorder);
        // delete on a null QPointer's data is a no-op, so cameras already gone are skipped.
        for (const QPointer<AbstractCamera>& camera : qAsConst(m_cameras))
            delete camera.data();
        m_cameras.clear();
        // Cameras the scripts created.
        emptyCameraList();
        // Checks that both the tests' cameras and the temporary ones scripts made are gone before
        // the next test starts.
        QCOMPARE(CameraListModel::instance()->rowCount(), 0);
    }

    // The third argument of the second connectToCameraModel names the camera the first call made,
    // so the call reuses it: one newCameraCreated signal and one row in the list, while every name
    // the script reads back is that same generated name.
    void connectByModelCreatesOneTemporaryCamera()
    {
        QSignalSpy created(m_processor, &ScriptProcessor::newCameraCreated);
        const QVariantList result = run(QStringLiteral(
            "var r = connectToCameraModel('Virtual Camera');"
            "var w = waitForCameraConnected(r.message, 10000);"
            "var again = connectToCameraModel('Virtual Camera', '', r.message);"
            "[r.ok, r.message, w.ok, again.ok, again.message, getConnectedCameras().join('|'), getCameraNames().join('|')]")).toList();
        // Seven entries: the first call's ok and name, the wait's ok, the second call's ok and
        // name, and the two joined name lists.
        QCOMPARE(result.size(), 7);
        const QString name = result.at(1).toString();
        // Generated names are "auto: Virtual Camera-" followed by eight lowercase hex digits.
        QVERIFY2(QRegularExpression(QStringLiteral("^auto: Virtual Camera-[0-9a-f]{8}$")).match(name).hasMatch(), qPrintable(name));
        QCOMPARE(result.at(0).toBool(), true);
        QCOMPARE(result.at(2).toBool(), true);
        QCOMPARE(result.at(3).toBool(), true);
        QCOMPARE(result.at(4).toString(), name);
        QCOMPARE(result.at(5).toString(), name);
        QCOMPARE(result.at(6).toString(), name);

        QCOMPARE(created.count(), 1);
        AbstractCamera* camera = CameraListModel::instance()->findByName(name);
        QVERIFY(camera);
        QCOMPARE(created.at(0).at(0).value<AbstractCamera*>(), camera);
        QVERIFY(camera->isTemporaryCamera());
        QCOMPARE(camera->connectionState(), AbstractCamera::CS_Connected);
        QCOMPARE(CameraListModel::instance()->rowCount(), 1);
        // A run without errors logs nothing but its closing line.
        QCOMPARE(m_recorder->lastRunLog(), QStringList{QStringLiteral("Script finished.")});
    }

    // Walks one stored virtual camera through connect, mode change, a full recording and
    // disconnect, each step waiting for the state the previous one asked for.
    void connectByNameRecordAndDisconnect()
    {
        auto* studio = listed(new VirtualCamera(QStringLiteral("Studio"), CameraModel::VirtualCamera));
        const QVariantList result = run(QStringLiteral(
            "var c = connectToCameraWithName('Studio');"
            "var w = waitForCameraConnected('Studio', 10000);"
            "var m = changeCameraMode('Studio', 0);"
            "var s = startRecording('Studio');"
            "var rec = waitForCameraRecordingState('Studio', 5000, 'RECORDING');"
            "var t = stopRecording('Studio');"
            "var idle = waitForCameraRecordingState('Studio', 5000);"
            "var info = getCameraInformation('Studio');"
            "var d = disconnectFromCamera('Studio');"
            "[c.ok, c.message, w.ok, m.ok, s.ok, rec.ok, t.ok, idle.ok, d.ok, getCurrentCameraMode('Studio'),"
            " info.ok, info.freeSpace, info.battery]")).toList();
        // The virtual camera reports no free space (-1), and its battery level comes back as a
        // double equal to the camera's own value.
        QCOMPARE(result, (QVariantList{true, "Studio", true, true, true, true, true, true, true, 0, true, -1,
                                       double(studio->batteryLevel())}));
        QCOMPARE(studio->recordingState(), AbstractCamera::RS_Idle);
        QCOMPARE(studio->connectionState(), AbstractCamera::CS_Disconnected);
        // A stored camera is disconnected, not removed.
        QVERIFY(CameraListModel::instance()->contains(studio));
    }

    // The virtual camera's preview, started by a script, ends with the script's disconnect.
    void disconnectWithThePreviewOpen()
    {
        auto* studio = listed(new VirtualCamera(QStringLiteral("Studio"), CameraModel::VirtualCamera));
        const QVariantList started = run(QStringLiteral(
            "connectToCameraWithName('Studio');"
            "var w = waitForCameraConnected('Studio', 10000);"
            "var p = startLiveVideostream('Studio');"
            "[w.ok, p.ok]")).toList();
        QCOMPARE(started, (QVariantList{true, true}));
        // A QPointer, so the decoder's destruction by the disconnect can be seen afterwards.
        QPointer<AbstractLiveStreamDecoder> decoder = studio->getLiveStreamDecoder();
        QVERIFY(decoder);
        const QVariantList ended = run(QStringLiteral(
            "var d = disconnectFromCamera('Studio');"
            "var s = stopLiveVideostream('Studio');"
            "[d.ok, s.ok]")).toList();
        // stopLiveVideostream still answers ok after the disconnect has already ended the stream.
        QCOMPARE(ended, (QVariantList{true, true}));
        QCOMPARE(studio->connectionState(), AbstractCamera::CS_Disconnected);
        QVERIFY(decoder.isNull());
        QVERIFY(!studio->getLiveStreamDecoder());
    }

    // The third argument names the temporary camera; its disconnect removes it from the list, so
    // the name list reads back empty.
    void disconnectRemovesATemporaryCamera()
    {
        const QVariant result = run(QStringLiteral(
            "connectToCameraModel('Virtual Camera', '', 'temp one');"
            "waitForCameraConnected('temp one', 10000);"
            "var d = disconnectFromCamera('temp one');"
            "[d.ok, getCameraNames().length]"));
        QCOMPARE(result.toList(), (QVariantList{true, 0}));
    }

    // The script waits first for recording, then for connected; the camera is connected only once
    // the second wait listens, so that wait is answered by the signal while it runs.
    void eventWaitsFollowTheCamera()
    {
        auto* camera = listed(new ScriptTestCamera(QStringLiteral("cam")));
        // The camera's own parts also listen to connectionStateChanged, so the script's wait shows
        // only as a count above this baseline.
        const int ownListeners = camera->listeners(SIGNAL(connectionStateChanged(AbstractCamera::ConnectionState)));
        QVERIFY(m_recorder->start(QStringLiteral(
            "logMessage('waiting');"
            "var r = waitForCameraRecordingState('cam', 20000, 'recording');"
            "var c = waitForCameraConnected('cam', 20000);"
            "[r.ok, c.ok]")));
        QVERIFY(m_recorder->waitForLog(QStringLiteral("waiting")));
        camera->update_recordingState(AbstractCamera::RS_Photo); // counts as neither state
        camera->update_recordingState(AbstractCamera::RS_Video);
        // Connecting before the wait listens would let it find the camera already connected
        // instead of hearing the change.
        QVERIFY(waitInEventLoop([camera, ownListeners] {
            return camera->listeners(SIGNAL(connectionStateChanged(AbstractCamera::ConnectionState))) > ownListeners;
        }));
        camera->connectToCamera();
        QVERIFY(m_recorder->waitForResults(1));
        QCOMPARE(m_recorder->results.at(0).toList(), (QVariantList{true, true}));
    }

    // A connection attempt that falls back to disconnected answers the wait at once, not at
    // the end of its time-out.
    void connectedWaitEndsWhenTheAttemptFails()
    {
        // connects = false leaves the attempt pending until loseConnection ends it, which lets the
        // test fail the attempt while the script waits.
        auto* camera = listed(new ScriptTestCamera(QStringLiteral("failing")));
        camera->connects = false;
        camera->connectToCamera();
        const int ownListeners = camera->listeners(SIGNAL(connectionStateChanged(AbstractCamera::ConnectionState)));
        QVERIFY(m_recorder->start(QStringLiteral(
            "logMessage('waiting');"
            "var t0 = Date.now();"
            "var r = waitForCameraConnected('failing', 120000);"
            "[r.ok, r.message, Date.now() - t0]")));
        QVERIFY(m_recorder->waitForLog(QStringLiteral("waiting")));
        QVERIFY(waitInEventLoop([camera, ownListeners] {
            return camera->listeners(SIGNAL(connectionStateChanged(AbstractCamera::ConnectionState))) > ownListeners;
        }));
        // The reason given here is appended to the script's error sentence.
        camera->loseConnection(QStringLiteral("No route to host"));
        QVERIFY(m_recorder->waitForResults(1));
        const QVariantList result = m_recorder->results.at(0).toList();
        QCOMPARE(result.mid(0, 2), (QVariantList{false, "Error while connecting to camera 'failing'. No route to host"}));
        // Elapsed time well under the 120000 ms time-out shows the wait ended on the failure, with
        // slack for slow machines.
        QVERIFY2(result.at(2).toDouble() < 60000, qPrintable(result.at(2).toString()));
    }

    // An attempt that had already failed when the wait began answers it at once; a camera
    // the user disconnected is still waited for (someone may connect it).
    void connectedWaitAfterAFailedAttempt()
    {
        // 'failed' has ended its attempt before the script starts, while 'idle' never tried to
        // connect, so only 'idle' is waited for until its 300 ms time-out.
        auto* failed = listed(new ScriptTestCamera(QStringLiteral("failed")));
        failed->connects = false;
        failed->connectToCamera();
        failed->loseConnection(QStringLiteral("Connection refused"));
        listed(new ScriptTestCamera(QStringLiteral("idle")));
        const QVariantList result = run(QStringLiteral(
            "var t0 = Date.now();"
            "var r = waitForCameraConnected('failed', 120000);"
            "var t1 = Date.now();"
            "var s = waitForCameraConnected('idle', 300);"
            "[r.ok, r.message, t1 - t0, s.ok, Date.now() - t1]")).toList();
        // The reason the attempt ended with follows the sentence.
        QCOMPARE(result.mid(0, 2), (QVariantList{false, "Error while connecting to camera 'failed'. Connection refused"}));
        QVERIFY2(result.at(2).toDouble() < 60000, qPrintable(result.at(2).toString()));
        QCOMPARE(result.at(3), QVariant(false));
        // At least 290 of the 300 ms: the idle camera was waited for to its time-out, with 10 ms
        // allowed for timer coarseness.
        QVERIFY2(result.at(4).toDouble() >= 290, qPrintable(result.at(4).toString()));
    }

    void connectedWaitTimesOutWithoutLogging()
    {
        // The connect attempt never ends, so the connected wait runs out its time; its error
        // carries no reason and nothing is logged.
        auto* camera = listed(new ScriptTestCamera(QStringLiteral("never")));
        camera->connects = false;
        camera->connectToCamera();
        // The camera's own parts (its media manager) listen too.
        const int ownListeners = camera->listeners(SIGNAL(connectionStateChanged(AbstractCamera::ConnectionState)));
        const QVariantList result = run(QStringLiteral(
            "var t0 = Date.now();"
            "var r = waitForCameraConnected('never', 300);"
            "var s = waitForCameraRecordingState('never', 200, 'recording');"
            "[r.ok, r.message, s.ok, Date.now() - t0]")).toList();
        // The time-out sentence ends without a reason, and the recording-state wait on the same
        // camera ends ok.
        QCOMPARE(result.mid(0, 3), (QVariantList{false, "Error while connecting to camera 'never'.", true}));
        // At least 490 ms: both waits, 300 and 200 ms, ran for their full time, with 10 ms slack.
        QVERIFY2(result.at(3).toDouble() >= 490, qPrintable(result.at(3).toString()));
        QCOMPARE(m_recorder->lastRunLog(), QStringList{QStringLiteral("Script finished.")});
        // The waits let go of the camera's signals.
        QTRY_COMPARE(camera->listeners(SIGNAL(connectionStateChanged(AbstractCamera::ConnectionState))), ownListeners);
        // The camera itself has no listener on recordingStateChanged, so anything above zero would
        // be a wait left behind.
        QTRY_COMPARE(camera->listeners(SIGNAL(recordingStateChanged(AbstractCamera::RecordingState))), 0);
    }

    // In the missing-argument rows the label gives how many arguments the function needs and each
    // call passes one fewer, for example downloadMedia needs five and gets four.
    void errorAnswers_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("logged");

        // Builds the exact sentence the scripts get for a missing argument.
        const auto missing = [](const char* function) {
            return QStringLiteral("Missing argument in function '%1'.").arg(QLatin1String(function));
        };
        QTest::newRow("1 argument: startRecording") << "startRecording()" << missing("startRecording") << true;
        QTest::newRow("1 argument: getMediaList") << "getMediaList()" << missing("getMediaList") << true;
        QTest::newRow("1 argument: waitForCameraConnected") << "waitForCameraConnected()" << missing("waitForCameraConnected") << true;
        QTest::newRow("1 argument: connectToCameraModel") << "connectToCameraModel()" << missing("connectToCameraModel") << true;
        QTest::newRow("1 argument: logMessage") << "logMessage()" << missing("logMessage") << true;
        QTest::newRow("1 argument: waitMilliseconds") << "waitMilliseconds()" << missing("waitMilliseconds") << true;
        QTest::newRow("1 argument: sendHttpGetRequest") << "sendHttpGetRequest()" << missing("sendHttpGetRequest") << true;
        QTest::newRow("1 argument: startExternalProcess") << "startExternalProcess()" << missing("startExternalProcess") << true;
        QTest::newRow("2 arguments: sendCustomCameraCommand") << "sendCustomCameraCommand('cam')" << missing("sendCustomCameraCommand") << true;
        QTest::newRow("2 arguments: changeCameraMode") << "changeCameraMode('cam')" << missing("changeCameraMode") << true;
        QTest::newRow("2 arguments: deleteMedia") << "deleteMedia('cam')" << missing("deleteMedia") << true;
        QTest::newRow("2 arguments: showMessageDialog") << "showMessageDialog('t')" << missing("showMessageDialog") << true;
        QTest::newRow("2 arguments: showQuestionDialog") << "showQuestionDialog('t')" << missing("showQuestionDialog") << true;
        QTest::newRow("3 arguments: showListSelectionDialog") << "showListSelectionDialog('t', ['a'])" << missing("showListSelectionDialog") << true;
        QTest::newRow("3 arguments: showTextInputDialog") << "showTextInputDialog('t', 'm')" << missing("showTextInputDialog") << true;
        QTest::newRow("5 arguments: downloadMedia") << "downloadMedia('cam', 1, '', false)" << missing("downloadMedia") << true;

        const QString nope = QStringLiteral("The camera 'nope' was not found.");
        QTest::newRow("unknown camera: command") << "startRecording('nope')" << nope << true;
        QTest::newRow("unknown camera: information") << "getCameraInformation('nope')" << nope << true;
        // A wait far beyond the run: the unknown camera is told at once, whatever the machine's pace.
        QTest::newRow("unknown camera: event wait") << "waitForCameraConnected('nope', 600000)" << nope << true;
        QTest::newRow("unknown camera: media list") << "getMediaList('nope', false)" << nope << true;
        // Camera names are matched case-sensitively: 'CAM' does not find 'cam'.
        QTest::newRow("unknown camera: case matters") << "stopRecording('CAM')" << QStringLiteral("The camera 'CAM' was not found.") << true;

        // Model names are matched case-sensitively too, and this is the only error in the table
        // that is not logged.
        QTest::newRow("unknown model in another case") << "connectToCameraModel('virtual camera')"
                                                       << "The camera model 'virtual camera' was not found." << false;
        QTest::newRow("illegal mode index") << "changeCameraMode('cam', 7)" << "Illegal camera mode index: 7" << true;
        // The virtual camera rejects a negative index as well; it is connected first, so the index
        // check is what answers.
        QTest::newRow("illegal mode index, virtual camera") << "changeCameraMode('virtual', -1)" << "Illegal camera mode index: -1" << true;
        QTest::newRow("the camera's own error") << "sendCustomCameraCommand('cam', 'fail')" << "The command failed." << true;
        QTest::newRow("operation the camera lacks") << "startLiveVideostream('cam')" << "Not supported" << true;
        QTest::newRow("no camera connected") << "connectToCamera()" << "There is no camera connected at the moment." << true;
        // Needs a connected 'online' camera, so the answer is about the key and not the
        // connection.
        QTest::newRow("unknown media key") << "deleteMedia('online', 12345)" << "The media item with key '12345' was not found." << true;
        // The key is read as a 32-bit unsigned number: -1 wraps to 2^32 − 1 = 4294967295.
        QTest::newRow("media key as unsigned") << "downloadMedia('online', -1, '', false, false)"
                                               << "The media item with key '4294967295' was not found." << true;
        // A camera that dropped has emptied its list: its state is the answer, not the key.
        const QString offline = QStringLiteral("The camera is not connected.");
        // 'cam' is never connected in these rows, so the connection state is the answer whatever
        // key is given.
        QTest::newRow("download, camera not connected") << "downloadMedia('cam', 12345, '', false, false)" << offline << true;
        QTest::newRow("download and wait, camera not connected") << "downloadMedia('cam', 12345, '', false, true)"
                                                                 << offline << true;
        QTest::newRow("delete, camera not connected") << "deleteMedia('cam', 12345)" << offline << true;
    }

    // Every row also checks that an error answer still carries a numeric callId and that the log
    // holds the message when the row says so.
    void errorAnswers()
    {
        QFETCH(QString, call);
        QFETCH(QString, message);
        QFETCH(bool, logged);
        listed(new ScriptTestCamera(QStringLiteral("cam")));
        auto* virtualCamera = listed(new VirtualCamera(QStringLiteral("virtual"), CameraModel::VirtualCamera));
        // A camera that is not connected refuses every command before looking at it.
        if (call.contains(QStringLiteral("'virtual'"))) {
            // No connect delay, so the camera is connected within the short QTRY wait.
            virtualCamera->setConnectDelayMs(0);
            virtualCamera->connectToCamera();
            QTRY_COMPARE(virtualCamera->connectionState(), AbstractCamera::CS_Connected);
        }
        // Only where a row asks for it: connectToCamera() must find no connected camera.
        if (call.contains(QLatin1String("'online'")))
            QVERIFY(connectCamera(listed(new ScriptTestCamera(QStringLiteral("online")))));
        // The row's call is spliced into a script that returns ok, message and the type of callId.
        const QVariant result = run(QStringLiteral("var r = %1; [r.ok, r.message, typeof r.callId]").arg(call));
        QCOMPARE(result.toList(), (QVariantList{false, message, "number"}));
        // A logged error is the message itself, followed by the closing line.
        const QStringList expectedLog = logged ? QStringList{message, QStringLiteral("Script finished.")}
                                               : QStringList{QStringLiteral("Script finished.")};
        QCOMPARE(m_recorder->lastRunLog(), expectedLog);
    }

    void cameraInformationAndModes()
    {
        auto* camera = listed(new ScriptTestCamera(QStringLiteral("cam")));
        // The counters are set on the camera directly, so the script's answer can be compared
        // field by field with known values.
        camera->update_photosCaptured(12);
        camera->update_videosCaptured(3);
        camera->update_remainingPhotos(400);
        camera->update_remainingRecordingDuration(3600);
        camera->update_batteryLevel(55.5f);
        const QVariantMap info = run(QStringLiteral("getCameraInformation('cam')")).toMap();
        QCOMPARE(info.value("ok").toBool(), true);
        QCOMPARE(info.value("message").toString(), QString());
        QCOMPARE(info.value("pictures").toInt(), 12);
        QCOMPARE(info.value("videos").toInt(), 3);
        QCOMPARE(info.value("freeSpace").toInt(), -1);
        QCOMPARE(info.value("picturesAvailable").toInt(), 400);
        QCOMPARE(info.value("videosSecondsAvailable").toInt(), 3600);
        QCOMPARE(info.value("battery").toDouble(), 55.5);
        // Nine keys: the eight checked above plus one more the answer carries.
        QCOMPARE(info.keys().size(), 9);

        const QVariantList modes = run(QStringLiteral(
            "var before = getCurrentCameraMode('cam');"
            "var r = changeCameraMode('cam', 2);"
            "[before, r.ok, getCurrentCameraMode('cam'), tagMoment('cam').ok, powerOffCamera('cam').ok]")).toList();
        // The mode reads -1 before any mode is set and 2 after the change to 2; tagMoment and
        // powerOffCamera answer ok on this camera.
        QCOMPARE(modes, (QVariantList{-1, true, 2, true, true}));
    }

    // The script downloads list[0] (B.JPG) and waits for it, deletes list[1] (A.MP4), then reads
    // the list again without refreshing.
    void mediaListDownloadAndDelete()
    {
        FakeHttpServer server;
        QVERIFY(server.start());
        serveTwoFiles(server);
        auto* camera = listed(new ScriptTestCamera(QStringLiteral("media"), server.port()));
        QVERIFY(connectCamera(camera)); // downloads go out only from a connected camera
        QTemporaryDir target(kxtest::homePath() + QStringLiteral("/dl-XXXXXX"));

        const QVariantMap result = run(QStringLiteral(
            "var list = getMediaList('media');"
            "var d = downloadMedia('media', list[0].mediaKey, %1, false, true);"
            "var del = deleteMedia('media', list[1].mediaKey);"
            "var after = getMediaList('media', false);"
            "({ list: list, d: d.ok, del: del.ok, after: after.length, afterName: after[0].fileName })")
                                           .arg(quoted(target.path()))).toMap();
        const QVariantList list = result.value("list").toList();
        QCOMPARE(list.size(), 2);
        const QVariantMap newest = list.at(0).toMap();
        // QVariantMap keeps its keys sorted, hence the alphabetical order.
        QCOMPARE(newest.keys(), (QStringList{"dateCreated", "dateCreatedSeconds", "downloadUrl", "fileName", "fileSize", "mediaKey"}));
        QCOMPARE(newest.value("fileName").toString(), QStringLiteral("B.JPG"));
        QCOMPARE(newest.value("fileSize").toDouble(), 1200.0);
        const QDateTime created = QDateTime::fromSecsSinceEpoch(kT0 + 60, Qt::UTC);
        // The readable date is formatted in UTC.
        QCOMPARE(newest.value("dateCreated").toString(), created.toString("yyyy-MM-dd hh:mm:ss"));
        QCOMPARE(newest.value("dateCreatedSeconds").toLongLong(), kT0 + 60);
        QCOMPARE(newest.value("downloadUrl").toString(), server.url("/videos/100TEST/B.JPG"));
        QCOMPARE(list.at(1).toMap().value("fileName").toString(), QStringLiteral("A.MP4"));

        QCOMPARE(result.value("d").toBool(), true);
        // Only one file lands in the target; it is identified by its contents rather than its
        // name.
        const QStringList files = QDir(target.path()).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        QFile file(target.path() + "/" + files.at(0));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray(1200, 'b'));

        QCOMPARE(result.value("del").toBool(), true);
        QCOMPARE(server.hits("/delete/100TEST/A.MP4"), 1);
        QCOMPARE(result.value("after").toInt(), 1);
        QCOMPARE(result.value("afterName").toString(), QStringLiteral("B.JPG"));
        // The list without refresh did not ask the camera.
        QCOMPARE(server.hits("/list"), 1);
        // The camera's own list lost the deleted item too, matching the script's view.
        QCOMPARE(camera->mediaItems()->count(), 1);
        // The download manager is a singleton; clearing it keeps finished downloads from reaching
        // the next test.
        MediaDownloadManager::instance()->clear();
    }

    // A long list is handed to the script a share per turn: the program answers meanwhile,
    // and the script still gets every entry, in the order of the date-sorted view (newest
    // first, a name further on first on the same date).
    void longMediaListReadInSteps()
    {
        // The items are appended directly below, so the list is never fetched from a server.
        auto* camera = listed(new ScriptTestCamera(QStringLiteral("media"), 80));
        QVERIFY(connectCamera(camera));
        // ticks counts the ticker's timeouts; seen collects the tick count at which each entry was
        // built.
        int ticks = 0;
        QList<int> seen;
        constexpr int kItems = 5000;
        QList<MediaItem*> items;
        for (int i = 0; i < kItems; ++i) {
            // Pairs share a date; names run against the dates.
            auto* item = new TickNotingItem(1000, QDateTime::fromSecsSinceEpoch(kT0 + (i * 7919 % kItems) / 2, Qt::UTC),
                                            &ticks, &seen);
            // Names count down as i counts up: i = 0 gives F05000 and i = 4999 gives F00001; the
            // five-digit padding keeps text order equal to number order.
            item->update_filename(QString("F%1.MP4").arg(kItems - i, 5, 10, QLatin1Char('0')));
            item->update_directory("100TEST");
            items.append(item);
        }
        camera->mediaItems()->append(items);
        // The expected order comes from the same date-sorted view, newest first, that the program
        // shows.
        SortedMediaItemModel view;
        view.setSourceModel(camera->mediaItems());
        view.sortBy(SortedMediaItemModel::ST_Date, false);
        QStringList expected;
        for (int row = 0; row < view.rowCount(); ++row)
            expected.append(view.get(row)->getReadablename(false));
        // Drops whatever building the expected list noted, so seen holds only the script's
        // entries.
        seen.clear();

        QTimer ticker;
        // A zero interval fires on every turn of the event loop, so ticks advances only while the
        // loop runs.
        ticker.setInterval(0);
        connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
        ticker.start();
        const QVariant answer = run(QStringLiteral("getMediaList('media', false)"));
        const QVariantList list = answer.toList();
        QCOMPARE(list.size(), kItems);
        QStringList names;
        for (const QVariant& entry : list)
            names.append(entry.toMap().value("fileName").toString());
        QCOMPARE(names, expected);
        // Each entry was built exactly once.
        QCOMPARE(seen.size(), kItems);
        // Had the whole list been built in one go, every entry would carry the same tick count.
        QVERIFY2(seen.first() < seen.last(), "the event loop ran while the entries were made");
    }

    void failedDownloadIsReported()
    {
        FakeHttpServer server;
        QVERIFY(server.start());
        serveTwoFiles(server);
        // B.JPG, the newest file and so list[0], answers 404: the download fails, the wait gets ok
        // false with a message, and no file is left behind.
        FakeHttpServer::Route missing;
        missing.status = 404;
        server.setRoute("/videos/100TEST/B.JPG", missing);
        auto* camera = listed(new ScriptTestCamera(QStringLiteral("media"), server.port()));
        QVERIFY(connectCamera(camera)); // downloads go out only from a connected camera
        QTemporaryDir target(kxtest::homePath() + QStringLiteral("/dl-XXXXXX"));
        const QVariantList result = run(QStringLiteral(
            "var list = getMediaList('media');"
            "var d = downloadMedia('media', list[0].mediaKey, %1, false, true);"
            "[d.ok, typeof d.message]").arg(quoted(target.path()))).toList();
        QCOMPARE(result, (QVariantList{false, "string"}));
        QVERIFY(QDir(target.path()).entryList(QDir::Files).isEmpty());
        MediaDownloadManager::instance()->clear();
    }

    void cancelledDownloadEndsTheWait()
    {
        FakeHttpServer server;
        QVERIFY(server.start());
        serveTwoFiles(server);
        FakeHttpServer::Route stalled;
        // Serves the first 1000 of 100000 generated bytes and then stalls, so the download stays
        // in progress until cancelled.
        stalled.generatedSize = 100000;
        stalled.stallAfter = 1000;
        server.setRoute("/videos/100TEST/B.JPG", stalled);
        auto* camera = listed(new ScriptTestCamera(QStringLiteral("media"), server.port()));
        QVERIFY(connectCamera(camera)); // downloads go out only from a connected camera
        QTemporaryDir target(kxtest::homePath() + QStringLiteral("/dl-XXXXXX"));
        QVERIFY(m_recorder->start(QStringLiteral(
            "var list = getMediaList('media');"
            "logMessage('downloading');"
            "var d = downloadMedia('media', list[0].mediaKey, %1, false, true);"
            "[d.ok, typeof d.message]").arg(quoted(target.path()))));
        QVERIFY(m_recorder->waitForLog(QStringLiteral("downloading")));
        // One hit on the file means the download is under way before it is cancelled.
        QVERIFY(waitInEventLoop([&server] { return server.hits("/videos/100TEST/B.JPG") == 1; }));
        MediaDownloadManager::instance()->cancelAll();
        QVERIFY(m_recorder->waitForResults(1));
        QCOMPARE(m_recorder->results.at(0).toList(), (QVariantList{false, "string"}));
        MediaDownloadManager::instance()->clear();
    }

    void cameraRemovedWhileAWaitedDownloadEnds_data()
    {
        QTest::addColumn<bool>("bytesAllArrived");
        QTest::newRow("removed while its file syncs") << true;
        QTest::newRow("removed before its bytes all arrived") << false;
    }

    // The waiting script gets the download's own answer: done once a file whose bytes all
    // arrived is written, though its camera went meanwhile; a failure at once when they had not.
    void cameraRemovedWhileAWaitedDownloadEnds()
    {
        QFETCH(bool, bytesAllArrived);
        FakeHttpServer server;
        QVERIFY(server.start());
        serveTwoFiles(server);
        if (!bytesAllArrived) {
            FakeHttpServer::Route stalled;
            stalled.generatedSize = 100000;
            stalled.stallAfter = 1000;
            server.setRoute("/videos/100TEST/B.JPG", stalled);
        }
        auto* camera = listed(new ScriptTestCamera(QStringLiteral("media"), server.port()));
        // Holds the downloaded file's sync until released, at most boundMs, so the camera can be
        // removed while the file is still being written.
        HeldSync held;
        held.boundMs = 60000;
        // The guard releases the sync and clears downloads even when a check below returns early.
        auto release = qScopeGuard([&held] {
            held.released = true;
            MediaDownloadManager::instance()->clear();
        });
        camera->manager()->setFileSync(held.sync());
        QVERIFY(connectCamera(camera));
        QTemporaryDir target(kxtest::homePath() + QStringLiteral("/dl-XXXXXX"));
        QVERIFY(m_recorder->start(QStringLiteral(
            "var list = getMediaList('media');"
            "logMessage('downloading');"
            "var d = downloadMedia('media', list[0].mediaKey, %1, false, true);"
            "[d.ok, d.message]").arg(quoted(target.path()))));
        QVERIFY(m_recorder->waitForLog(QStringLiteral("downloading")));
        // With every byte in, wait until the sync has begun; otherwise wait until the stalled
        // request has been served.
        if (bytesAllArrived)
            QVERIFY(waitInEventLoop([&held] { return held.syncs.load() == 1; }));
        else
            QVERIFY(waitInEventLoop([&server] { return server.hits("/videos/100TEST/B.JPG") == 1; }));
        // Removing the camera deletes it; the QPointer shows when that has happened.
        QPointer<ScriptTestCamera> guard(camera);
        CameraListModel::instance()->removeCamera(camera);
        QVERIFY(waitInEventLoop([&guard] { return guard.isNull(); }));
        if (bytesAllArrived) {
            // No answer has come while the sync is held: the waiting script is answered by the
            // file being written, not by the camera going.
            QVERIFY(m_recorder->results.isEmpty());
            held.released = true;
        }
        QVERIFY(m_recorder->waitForResults(1));
        const QVariantList answer = m_recorder->results.at(0).toList();
        // ok follows whether the bytes had all arrived.
        QCOMPARE(answer.value(0).toBool(), bytesAllArrived);
        const QStringList files = QDir(target.path()).entryList(QDir::Files);
        if (bytesAllArrived) {
            QCOMPARE(files, QStringList{"B.JPG"});
            QFile file(target.path() + "/B.JPG");
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray(1200, 'b'));
        } else {
            QCOMPARE(answer.value(1).toString(), QStringLiteral("The camera was removed."));
            QVERIFY(files.isEmpty());
        }
    }

    void mediaCallOfACameraThatDropsAfterTheLookup_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<bool>("emptiesList");
        QTest::newRow("delete") << "deleteMedia('media', key)" << false;
        QTest::newRow("delete, the list emptied by the drop") << "deleteMedia('media', key)" << true;
        QTest::newRow("download and wait") << "downloadMedia('media', key, %1, false, true)" << false;
        QTest::newRow("download") << "downloadMedia('media', key, %1, false, false)" << false;
    }

    // Connected when the call looks the camera up, gone when the call acts: the call is
    // refused for the connection, and nothing reaches the camera.
    void mediaCallOfACameraThatDropsAfterTheLookup()
    {
        QFETCH(QString, call);
        QFETCH(bool, emptiesList);
        FakeHttpServer server;
        QVERIFY(server.start());
        serveTwoFiles(server);
        auto* camera = listed(new DroppingCamera(QStringLiteral("media"), server.port()));
        QVERIFY(connectCamera(camera));
        QTemporaryDir target(kxtest::homePath() + QStringLiteral("/dl-XXXXXX"));
        // list[1] is the older A.MP4, the file whose server paths are checked for hits below.
        const QVariant key = run(QStringLiteral("getMediaList('media')[1].mediaKey"));
        QVERIFY(key.canConvert<uint>());

        // Armed only after the run that fetched the key, so that run does not drop the camera.
        camera->dropOnNextCall = true;
        camera->emptiesList = emptiesList;
        // For the download rows the target path fills the call's %1 before the call is spliced
        // into the script.
        const QVariant result = run(QStringLiteral("var key = %1; var r = %2; [r.ok, r.message]")
                                        .arg(key.toString(), call.arg(quoted(target.path()))));
        QCOMPARE(result.toList(), (QVariantList{false, "The camera is not connected."}));
        QVERIFY(!camera->dropOnNextCall);
        QCOMPARE(camera->connectionState(), AbstractCamera::CS_Disconnected);
        // Nothing was queued for download, no delete request was made, and the server saw no hit
        // on either of A.MP4's paths.
        QCOMPARE(MediaDownloadManager::instance()->count(), 0);
        QCOMPARE(camera->deleteRequests, 0);
        QCOMPARE(server.hits("/delete/100TEST/A.MP4"), 0);
        QCOMPARE(server.hits("/videos/100TEST/A.MP4"), 0);
        QVERIFY(QDir(target.path()).entryList(QDir::Files).isEmpty());
        MediaDownloadManager::instance()->clear();
    }

    void cameraLeavingWhileANativeWaits_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<bool>("deleteIt");
        QTest::newRow("command, camera removed") << "startRecording('held')" << false;
        QTest::newRow("command, camera deleted") << "startRecording('held')" << true;
        QTest::newRow("event wait, camera removed") << "waitForCameraRecordingState('held', 0, 'recording')" << false;
        QTest::newRow("event wait, camera deleted") << "waitForCameraConnected('held', 0)" << true;
    }

    void cameraLeavingWhileANativeWaits()
    {
        QFETCH(QString, call);
        QFETCH(bool, deleteIt);
        // Not added through listed, since the test deletes or removes the camera itself and checks
        // it is gone.
        auto* camera = new ScriptTestCamera(QStringLiteral("held"));
        // Hold keeps the camera's command callbacks without answering, and the camera never
        // connects, so the script waits until the camera leaves.
        camera->answerMode = ScriptTestCamera::AM_Hold;
        camera->connects = false;
        CameraListModel::instance()->addCamera(camera);
        QPointer<ScriptTestCamera> guard(camera);

        QVERIFY(m_recorder->start(QStringLiteral("logMessage('waiting'); var r = %1; [r.ok, r.message]").arg(call)));
        QVERIFY(m_recorder->waitForLog(QStringLiteral("waiting")));
        // A command shows as a received command; a wait shows as a listener on the camera's
        // destroyed signal.
        if (call.startsWith(QLatin1String("start")))
            QVERIFY(waitInEventLoop([camera] { return camera->commands == 1; }));
        else
            QVERIFY(waitInEventLoop([camera] { return camera->listeners(SIGNAL(destroyed(QObject*))) > 0; }));
        // Copied while the camera still exists, so the late answers can be given after it has
        // gone.
        const QList<CommandCallback> late = camera->held;
        if (deleteIt)
            delete camera;
        else
            CameraListModel::instance()->removeCamera(camera);
        QVERIFY(m_recorder->waitForResults(1));
        QCOMPARE(m_recorder->results.at(0).toList(), (QVariantList{false, "The camera 'held' was not found."}));
        // The camera's late answer is dropped.
        for (const CommandCallback& callback : late)
            callback(AppConstants::CommandResult_Ok, QString(), QByteArray());
        // Removal may leave the camera to a deferred delete; running those now lets the guard show
        // it gone in both rows.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(guard.isNull());
    }

    void droppedCommandIsAnsweredAsAnError()
    {
        auto* camera = listed(new ScriptTestCamera(QStringLiteral("lossy")));
        // Drop ends each command without an answer, which the script receives as an error naming
        // the camera.
        camera->answerMode = ScriptTestCamera::AM_Drop;
        const QVariant result = run(QStringLiteral("var r = startRecording('lossy'); [r.ok, r.message]"));
        QCOMPARE(result.toList(), (QVariantList{false, "The camera 'lossy' ended the command without an answer."}));
    }
};

KX_TEST_MAIN(TestScriptCameraFunctions)
#include "test_scriptcamerafunctions.moc"
