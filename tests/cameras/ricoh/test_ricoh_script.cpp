// A user script drives the Theta driver against the fake OSC camera: connect by name and by
// model and address (with the Wifi client login of a Theta V), photo and video modes, record
// and stop, media listing, download and deletion, the camera's information, disconnect. What
// every driver shares (a failure's answer, a preview ended by a disconnection, a camera that
// goes away) is in tests/cameras/test_camera_scripts.cpp.

#include "cameras/scripttestfixture.h"

#include "oscfakecamera.h"

#include "cameras/cameramodel.h"
#include "cameras/ricoh/ricohthetascamera.h"

#include <QDir>

#include <memory>

class TestRicohScript : public CameraScriptTest
{
    Q_OBJECT

private:
    std::unique_ptr<OscFakeCamera> m_fake;

private slots:
    void initTestCase() { prepareScripting(); }

    void init()
    {
        m_fake.reset(new OscFakeCamera(OscFakeCamera::ThetaV));
        QVERIFY(m_fake->start());
        storeCamera(aimAtFake(new RicohThetaSCamera(QStringLiteral("Theta"), CameraModel::RicohThetaV), *m_fake));
        startScripts();
    }

    void cleanup()
    {
        endScripts([this] {
            m_fake.reset();
        });
    }

    void photoVideoListDownloadDelete()
    {
        m_fake->addFile(QStringLiteral("R0010050.JPG"), QByteArray(1500, 'a'), QStringLiteral("2018:07:26 14:00:00+02:00"));
        const QString target = downloadFolder();
        QVERIFY(!target.isEmpty());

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
                                                .arg(quoted(target)))
                                        .toMap();
        QCOMPARE(result.value("steps").toList(),
                 allOk(13));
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
        QVERIFY2(seenInOrder(commands, {QStringLiteral("camera.takePicture"), QStringLiteral("camera.startCapture"),
                                        QStringLiteral("camera.stopCapture")}),
                 qPrintable(commands.join(' ')));
        QCOMPARE(commands.count(QStringLiteral("camera.takePicture")), 1);
        verifyRecordedVideo();
        // The download arrived whole; the deleted file is gone from the card.
        QFile written(QDir(target).filePath("R0010002.MP4"));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray(1002, 'x'));
        QVERIFY(!m_fake->hasFile("R0010050.JPG"));
        QCOMPARE(m_fake->fileCount(), 2);
        verifyStoredCameraDisconnected();
    }

    void connectByModelAndAddressWithLogin()
    {
        // A Theta V in Wifi client mode asks for its login; the script passes it along.
        m_fake->requireDigest(QStringLiteral("THETAYL00105377"), QStringLiteral("pw 7356@2894"));
        aimCreatedCameras<RicohThetaSCamera>([this](RicohThetaSCamera* theta) { aimAtFake(theta, *m_fake); });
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
        QCOMPARE(result.value("steps").toList(), allOk(4));
        QCOMPARE(result.value("id").toString(), QStringLiteral("theta-temp"));
        QCOMPARE(result.value("named").toStringList(), QStringList{"theta-temp"});
        QCOMPARE(result.value("battery").toDouble(), 67.0);
        QCOMPARE(result.value("files").toInt(), 0);
        // The temporary camera went with its disconnection; the stored one stays.
        QCOMPARE(result.value("names").toStringList(), QStringList{"Theta"});
        QCOMPARE(m_createdModels, QList<int>{CameraModel::RicohThetaV});
        QVERIFY(m_fake->challengeCount() > 0);
        QCOMPARE(m_fake->failedLoginCount(), 0);
        QCOMPARE(m_recorder->lastRunLog(), QStringList{QStringLiteral("Script finished.")});
    }
};

KX_TEST_MAIN(TestRicohScript)
#include "test_ricoh_script.moc"
