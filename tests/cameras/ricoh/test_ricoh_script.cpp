// A user script drives the Theta driver against the fake OSC camera: connect by name and by
// model and address (with the Wifi client login of a Theta V), photo and video modes, record
// and stop, media listing, download and deletion, the camera's information, disconnect; the
// camera's own failures (a refused command, a silent camera, a camera that goes away) reach the
// script as answers in its log, not as hangs.

#include "kxtest.h"
#include "scripting/scripttestsupport.h"

#include "oscfakecamera.h"

#include "cameras/cameralistmodel.h"
#include "cameras/cameramodel.h"
#include "cameras/ricoh/ricohthetascamera.h"
#include "media/mediadownloadmanager.h"
#include "storage/databasemanager.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

namespace {

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Points a Theta at the fake; a short status poll lets scripts see the recording state. The
// request time-out is long enough for a loaded machine.
void aimAtFake(RicohThetaSCamera* camera, const OscFakeCamera& fake)
{
    camera->update_ip(QStringLiteral("127.0.0.1"));
    camera->update_port(fake.port());
    camera->update_updateInterval(20);
    camera->setRequestTimeout(15000);
}

} // namespace

class TestRicohScript : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<OscFakeCamera> m_fake;
    QPointer<RicohThetaSCamera> m_camera;
    ScriptProcessor* m_processor = nullptr;
    ScriptRecorder* m_recorder = nullptr;
    QList<AbstractCamera::RecordingState> m_recordingStates;

private slots:
    void initTestCase()
    {
        QVERIFY(DatabaseManager::createInstance(kxtest::homePath(), "main.db"));
        CameraModelList::instance(this);
    }

    void init()
    {
        m_fake.reset(new OscFakeCamera(OscFakeCamera::ThetaV));
        QVERIFY(m_fake->start());
        // A camera the user keeps in the list (stored), as the scripts find it there.
        auto* camera = new RicohThetaSCamera(QStringLiteral("Theta"), CameraModel::RicohThetaV);
        aimAtFake(camera, *m_fake);
        CameraListModel::instance()->addCamera(camera);
        m_camera = camera;
        m_recordingStates.clear();
        connect(camera, &AbstractCamera::recordingStateChanged, this,
                [this](AbstractCamera::RecordingState state) { m_recordingStates.append(state); });
        m_processor = new ScriptProcessor;
        m_recorder = new ScriptRecorder(m_processor);
    }

    void cleanup()
    {
        delete m_recorder;
        delete m_processor;
        emptyCameraList();
        delete m_camera.data();
        m_fake.reset();
        MediaDownloadManager::instance()->clear();
    }

    void photoVideoListDownloadDelete()
    {
        m_fake->addFile(QStringLiteral("R0010050.JPG"), QByteArray(1500, 'a'), QStringLiteral("2018:07:26 14:00:00+02:00"));
        QTemporaryDir target(kxtest::homePath() + QStringLiteral("/dl-XXXXXX"));
        QVERIFY(target.isValid());

        // Each step follows the one before at once, as a user's script does.
        const QVariantMap result = m_recorder->run(QStringLiteral(
            "var c = connectToCameraWithName('Theta');"
            "var w = waitForCameraConnected('Theta', 10000);"
            "var p = changeCameraMode('Theta', 0);"
            "var photoMode = getCurrentCameraMode('Theta');"
            "var shot = startRecording('Theta');"
            "var v = changeCameraMode('Theta', 1);"
            "var videoMode = getCurrentCameraMode('Theta');"
            "var s = startRecording('Theta');"
            "var rec = waitForCameraRecordingState('Theta', 10000, 'recording');"
            "var t = stopRecording('Theta');"
            "var idle = waitForCameraRecordingState('Theta', 10000, 'idle');"
            "var list = getMediaList('Theta', true);"
            "function byName(n) { return list.filter(function (e) { return e.fileName == n; })[0]; }"
            "var video = byName('R0010002.MP4');"
            "var d = downloadMedia('Theta', video.mediaKey, %1, false, true);"
            "var del = deleteMedia('Theta', byName('R0010050.JPG').mediaKey);"
            "var left = getMediaList('Theta', false);"
            "var info = getCameraInformation('Theta');"
            "var off = disconnectFromCamera('Theta');"
            "({ steps: [c.ok, w.ok, p.ok, shot.ok, v.ok, s.ok, rec.ok, t.ok, idle.ok, d.ok, del.ok, info.ok, off.ok],"
            "   modes: [photoMode, videoMode],"
            "   names: list.map(function (e) { return e.fileName; }).sort(),"
            "   left: left.map(function (e) { return e.fileName; }).sort(),"
            "   size: video.fileSize, url: video.downloadUrl,"
            "   info: [info.battery, info.picturesAvailable],"
            "   connected: getConnectedCameras() })")
                                                .arg(quoted(target.path())))
                                        .toMap();
        QCOMPARE(result.value("steps").toList(),
                 (QVariantList{true, true, true, true, true, true, true, true, true, true, true, true, true}));
        QCOMPARE(result.value("modes").toList(), (QVariantList{0, 1}));
        // The photo and the video the script shot are listed with the file that was there.
        QCOMPARE(result.value("names").toStringList(), (QStringList{"R0010001.JPG", "R0010002.MP4", "R0010050.JPG"}));
        QCOMPARE(result.value("left").toStringList(), (QStringList{"R0010001.JPG", "R0010002.MP4"}));
        QCOMPARE(result.value("size").toDouble(), 1002.0);
        QCOMPARE(result.value("url").toString(), m_fake->fileUrl("R0010002.MP4"));
        QCOMPARE(result.value("info").toList(), (QVariantList{67.0, 1830}));
        QCOMPARE(result.value("connected").toStringList(), QStringList());
        QCOMPARE(m_recorder->lastRunLog(), QStringList{QStringLiteral("Script finished.")});

        // A picture, then a video started and stopped, in that order.
        const QStringList commands = m_fake->commandNames();
        const int picture = commands.indexOf(QStringLiteral("camera.takePicture"));
        QVERIFY2(picture >= 0, qPrintable(commands.join(' ')));
        QVERIFY(commands.indexOf(QStringLiteral("camera.startCapture")) > picture);
        QVERIFY(commands.indexOf(QStringLiteral("camera.stopCapture")) > commands.indexOf(QStringLiteral("camera.startCapture")));
        QCOMPARE(commands.count(QStringLiteral("camera.takePicture")), 1);
        QVERIFY(m_recordingStates.contains(AbstractCamera::RS_Video));
        QCOMPARE(m_recordingStates.last(), AbstractCamera::RS_Idle);
        // The download arrived whole; the deleted file is gone from the card.
        QFile written(QDir(target.path()).filePath("R0010002.MP4"));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray(1002, 'x'));
        QVERIFY(!m_fake->hasFile("R0010050.JPG"));
        QCOMPARE(m_fake->fileCount(), 2);
        // A stored camera is disconnected, not removed.
        QVERIFY(m_camera);
        QCOMPARE(m_camera->connectionState(), AbstractCamera::CS_Disconnected);
        QVERIFY(CameraListModel::instance()->contains(m_camera));
    }

    void connectByModelAndAddressWithLogin()
    {
        // A Theta V in Wifi client mode asks for its login; the script passes it along. The
        // test stands in for the program that points a new camera at its address and adds the
        // fake's port, which the address alone cannot carry.
        m_fake->requireDigest(QStringLiteral("THETAYL00105377"), QStringLiteral("pw 7356@2894"));
        QList<int> created;
        connect(m_processor, &ScriptProcessor::newCameraCreated, this, [this, &created](AbstractCamera* camera) {
            created.append(camera->constructedModelId());
            if (auto* theta = qobject_cast<RicohThetaSCamera*>(camera))
                aimAtFake(theta, *m_fake);
        });
        const QVariantMap result = m_recorder->run(QStringLiteral(
            "var c = connectToCameraModel('Ricoh Theta V', '127.0.0.1', 'theta-temp',"
            "                             { username: 'THETAYL00105377', password: 'pw 7356@2894' });"
            "var w = waitForCameraConnected('theta-temp', 10000);"
            "var named = getConnectedCameras();"
            "var list = getMediaList('theta-temp', true);"
            "var info = getCameraInformation('theta-temp');"
            "var off = disconnectFromCamera('theta-temp');"
            "({ steps: [c.ok, w.ok, info.ok, off.ok], id: c.message, named: named, battery: info.battery,"
            "   files: list.length, names: getCameraNames() })"))
                                        .toMap();
        QCOMPARE(result.value("steps").toList(), (QVariantList{true, true, true, true}));
        QCOMPARE(result.value("id").toString(), QStringLiteral("theta-temp"));
        QCOMPARE(result.value("named").toStringList(), QStringList{"theta-temp"});
        QCOMPARE(result.value("battery").toDouble(), 67.0);
        QCOMPARE(result.value("files").toInt(), 0);
        // The temporary camera went with its disconnection; the stored one stays.
        QCOMPARE(result.value("names").toStringList(), QStringList{"Theta"});
        QCOMPARE(created, QList<int>{CameraModel::RicohThetaV});
        QVERIFY(m_fake->challengeCount() > 0);
        QCOMPARE(m_fake->failedLoginCount(), 0);
        QCOMPARE(m_recorder->lastRunLog(), QStringList{QStringLiteral("Script finished.")});
    }

    void cameraFailureAnswersTheScript_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("message");

        QTest::newRow("capture refused") << "camera.startCapture" << int(OscFakeCamera::HttpError)
                                         << "changeCameraMode('Theta', 1), startRecording('Theta')"
                                         << "Parameter value is invalid.";
        QTest::newRow("picture failed") << "camera.takePicture" << int(OscFakeCamera::ErrorObject)
                                        << "changeCameraMode('Theta', 0), startRecording('Theta')"
                                        << "Parameter value is invalid.";
        QTest::newRow("unreadable deletion reply") << "camera.delete" << int(OscFakeCamera::InvalidJson)
                                                   << "getMediaList('Theta', true), deleteMedia('Theta', getMediaList('Theta', false)[0].mediaKey)"
                                                   << "The camera's reply is not a JSON object (unterminated object).";
        QTest::newRow("listing unanswered") << "camera.listFiles" << int(OscFakeCamera::NoAnswer)
                                            << "getMediaList('Theta', true)" << "Connection timeout.";
    }

    void cameraFailureAnswersTheScript()
    {
        QFETCH(QString, command);
        QFETCH(int, kind);
        QFETCH(QString, call);
        QFETCH(QString, message);

        m_fake->addFile(QStringLiteral("R0010050.JPG"), QByteArray(1500, 'a'), QStringLiteral("2018:07:26 14:00:00+02:00"));
        OscFakeCamera::Fault fault;
        fault.kind = OscFakeCamera::FaultKind(kind);
        m_fake->setFault(command, fault);
        if (fault.kind == OscFakeCamera::NoAnswer)
            m_camera->setRequestTimeout(500);
        const QVariantList result = m_recorder->run(QStringLiteral(
            "connectToCameraWithName('Theta');"
            "var w = waitForCameraConnected('Theta', 10000);"
            "var r = (%1);"
            "[w.ok, r.ok, r.message]").arg(call))
                                        .toList();
        QCOMPARE(result, (QVariantList{true, false, message}));
        // The answer is in the run's log, and the script went on to its end.
        QVERIFY2(m_recorder->lastRunLog().contains(message), qPrintable(m_recorder->lastRunLog().join('\n')));
        QCOMPARE(m_recorder->lastRunLog().last(), QStringLiteral("Script finished."));
    }

    void cameraGoneIsNoticed()
    {
        // The camera goes away once connected: the script's listing fails, the status poll
        // fails until the driver gives up, and the script's next request is answered.
        connect(m_camera.data(), &AbstractCamera::connectionStateChanged, this, [this](AbstractCamera::ConnectionState state) {
            if (state == AbstractCamera::CS_Connected)
                QTimer::singleShot(0, this, [this] { m_fake.reset(); });
        });
        const QVariantList result = m_recorder->run(QStringLiteral(
            "connectToCameraWithName('Theta');"
            "var w = waitForCameraConnected('Theta', 10000);"
            "var l = getMediaList('Theta', true);"
            "for (var i = 0; i < 500 && getConnectedCameras().length > 0; ++i) waitMilliseconds(20);"
            "var again = getMediaList('Theta', true);"
            "[w.ok, l.ok, getConnectedCameras().length, again.ok, again.message]"))
                                        .toList();
        QCOMPARE(result.size(), 5);
        QCOMPARE(result.at(0).toBool(), true);
        QCOMPARE(result.at(1).toBool(), false);
        QCOMPARE(result.at(2).toInt(), 0);
        QCOMPARE(result.mid(3), (QVariantList{false, QStringLiteral("The camera is not connected.")}));
        QVERIFY(m_recorder->lastRunLog().contains(QStringLiteral("The camera is not connected.")));
        QCOMPARE(m_camera->connectionState(), AbstractCamera::CS_Disconnected);
    }

    void disconnectWithThePreviewOpen_data()
    {
        QTest::addColumn<bool>("cameraGoesSilent");
        QTest::newRow("the script disconnects") << false;
        QTest::newRow("the camera goes silent") << true;
    }

    // The preview window's stream (the Theta streams only into a decoder) ends with the
    // connection, whether a script ends it or the camera stops answering; the script's stop
    // is answered at once.
    void disconnectWithThePreviewOpen()
    {
        QFETCH(bool, cameraGoesSilent);
        m_camera->update_connectionFailureCountTolerance(1);
        QCOMPARE(m_recorder->run(QStringLiteral(
                     "connectToCameraWithName('Theta'); waitForCameraConnected('Theta', 10000).ok")),
                 QVariant(true));
        QVERIFY(m_camera->startLivePreview(CommandCallback(), true));
        QPointer<AbstractLiveStreamDecoder> decoder = m_camera->getLiveStreamDecoder();
        QTRY_VERIFY_WITH_TIMEOUT(decoder && decoder->deliveredFrameCount() >= 1, 20000);
        QCOMPARE(m_fake->openLiveStreams(), 1);
        if (cameraGoesSilent) {
            m_camera->setRequestTimeout(500);
            OscFakeCamera::Fault silent;
            silent.kind = OscFakeCamera::NoAnswer;
            m_fake->setFault(QStringLiteral("/osc/state"), silent);
            QTRY_COMPARE_WITH_TIMEOUT(m_camera->connectionState(), AbstractCamera::CS_Disconnected, 20000);
        } else {
            QCOMPARE(m_recorder->run(QStringLiteral("disconnectFromCamera('Theta').ok")), QVariant(true));
        }
        QVERIFY(decoder.isNull());
        QTRY_COMPARE_WITH_TIMEOUT(m_fake->openLiveStreams(), 0, 20000);
        QCOMPARE(m_camera->connectionLossReason().isEmpty(), !cameraGoesSilent);
        const QVariantList after = m_recorder->run(QStringLiteral(
            "var s = stopLiveVideostream('Theta'); var r = startRecording('Theta'); [s.ok, r.ok]")).toList();
        QCOMPARE(after, (QVariantList{true, false}));
    }
};

KX_TEST_MAIN(TestRicohScript)
#include "test_ricoh_script.moc"
