// A user script drives the Yi driver against the fake Yi camera: connect by name and by model
// and address, photo and video modes, record and stop, media listing, download and deletion,
// the camera's information, disconnect. What every driver shares (a failure's answer, a preview
// ended by a disconnection, a camera that goes away) is in tests/cameras/test_camera_scripts.cpp.

#include "cameras/scripttestfixture.h"

#include "fakes/fakehttpserver.h"
#include "fakes/yi/fakeyicamera.h"

#include "cameras/cameramodel.h"
#include "cameras/yi/xiaomiyi4kcamera.h"

#include <QDir>

#include <memory>

namespace {

const QDateTime kDate(QDate(2018, 7, 1), QTime(12, 30, 5));

} // namespace

class TestYiScript : public CameraScriptTest
{
    Q_OBJECT

private:
    std::unique_ptr<FakeYiCamera> m_fake;

private slots:
    void initTestCase() { prepareScripting(); }

    void init()
    {
        m_fake.reset(new FakeYiCamera);
        QVERIFY(m_fake->start());
        storeCamera(aimAtFake(new XiaomiYi4kCamera(QStringLiteral("Yi"), CameraModel::XiaomiYi_4k), *m_fake));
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
        m_fake->addFile("/100MEDIA", "YDXJ0001.MP4", 70000, kDate);
        m_fake->addFile("/100MEDIA", "YDXJ0002.jpg", 0, kDate.addSecs(60));
        m_fake->addFile("/100MEDIA", "YDXJ0003.MP4", 3000, kDate.addSecs(120));
        const QString target = downloadFolder();
        QVERIFY(!target.isEmpty());

        // Each step follows the one before at once, as a user's script does: a mode change
        // followed by the shutter must shoot in the new mode.
        const QVariantMap result = m_recorder->run(QStringLiteral(
            "var c = connectToCameraWithName('Yi');"
            "var w = waitForCameraConnected('Yi', 10000);"
            // The mode is known from the first status reply after the settings were read.
            "for (var i = 0; i < 500 && getCurrentCameraMode('Yi') < 0; ++i) waitMilliseconds(20);"
            "var p = changeCameraMode('Yi', 0);"
            "var photoMode = getCurrentCameraMode('Yi');"
            "var shot = startRecording('Yi');"
            "var v = changeCameraMode('Yi', 1);"
            "var videoMode = getCurrentCameraMode('Yi');"
            "var s = startRecording('Yi');"
            "var rec = waitForCameraRecordingState('Yi', 10000, 'RECORDING');"
            "var t = stopRecording('Yi');"
            "var idle = waitForCameraRecordingState('Yi', 10000);"
            "var list = getMediaList('Yi', true);"
            "function byName(n) { return list.filter(function (e) { return e.fileName == n; })[0]; }"
            "var video = byName('YDXJ0001.MP4');"
            "var d = downloadMedia('Yi', video.mediaKey, %1, false, true);"
            "var del = deleteMedia('Yi', byName('YDXJ0003.MP4').mediaKey);"
            "var left = getMediaList('Yi', false);"
            "var info = getCameraInformation('Yi');"
            "var off = disconnectFromCamera('Yi');"
            "({ steps: [c.ok, w.ok, p.ok, shot.ok, v.ok, s.ok, rec.ok, t.ok, idle.ok, d.ok, del.ok, info.ok, off.ok],"
            "   modes: [photoMode, videoMode],"
            "   names: list.map(function (e) { return e.fileName; }).sort(),"
            "   left: left.map(function (e) { return e.fileName; }).sort(),"
            "   size: video.fileSize, url: video.downloadUrl, battery: info.battery,"
            "   connected: getConnectedCameras() })")
                                                .arg(quoted(target)))
                                        .toMap();
        QCOMPARE(result.value("steps").toList(),
                 allOk(13));
        QCOMPARE(result.value("modes").toList(), (QVariantList{0, 1}));
        QCOMPARE(result.value("names").toStringList(), (QStringList{"YDXJ0001.MP4", "YDXJ0002.jpg", "YDXJ0003.MP4"}));
        QCOMPARE(result.value("left").toStringList(), (QStringList{"YDXJ0001.MP4", "YDXJ0002.jpg"}));
        QCOMPARE(result.value("size").toDouble(), 70000.0);
        QCOMPARE(result.value("url").toString(),
                 QStringLiteral("http://127.0.0.1:%1/DCIM/100MEDIA/YDXJ0001.MP4").arg(m_fake->mediaPort()));
        QCOMPARE(result.value("battery").toDouble(), 85.0);
        QCOMPARE(result.value("connected").toStringList(), QStringList());
        QCOMPARE(m_recorder->lastRunLog(), QStringList{QStringLiteral("Script finished.")});

        // The camera took the photo in photo mode and recorded in video mode, in that order.
        const QStringList sets = m_fake->setRequests();
        QVERIFY2(sets.contains("system_mode:capture") && sets.contains("capture_mode:precise quality")
                     && sets.indexOf("system_mode:record") > sets.indexOf("capture_mode:precise quality"),
                 qPrintable(sets.join(' ')));
        QVERIFY(seenInOrder(m_fake->requestIds(), QList<int>{YiMsg::StartPhoto, YiMsg::StartVideo, YiMsg::StopVideo}));
        QCOMPARE(m_fake->requestCount(YiMsg::StartVideo), 1);
        QCOMPARE(m_fake->requestCount(YiMsg::StopPhoto), 0);
        verifyRecordedVideo();
        // The download arrived whole; the deleted file is gone from the card.
        QFile written(QDir(target).filePath("YDXJ0001.MP4"));
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray body = written.readAll();
        QCOMPARE(body.size(), 70000);
        QCOMPARE(body.at(4321), FakeHttpServer::generatedByte(4321));
        QCOMPARE(m_fake->files("/100MEDIA"), (QStringList{"YDXJ0001.MP4", "YDXJ0002.jpg"}));
        verifyStoredCameraDisconnected();
    }

    void connectByModelAndAddress()
    {
        aimCreatedCameras<XiaomiYi4kCamera>([this](XiaomiYi4kCamera* yi) { aimAtFake(yi, *m_fake); });
        // The camera describes its settings slowly, as over Wifi.
        m_fake->setFault(YiMsg::SettingOptions, FakeYiCamera::FaultRule::split(2, 10, 1000));
        const QVariantMap result = m_recorder->run(QStringLiteral(
            "var c = connectToCameraModel('Xiaomi Yi 4K+', '127.0.0.1', 'yi-temp');"
            "var w = waitForCameraConnected('yi-temp', 10000);"
            "var named = getConnectedCameras();"
            "for (var i = 0; i < 500 && getCurrentCameraMode('yi-temp') < 0; ++i) waitMilliseconds(20);"
            "var mode = getCurrentCameraMode('yi-temp');"
            "var burst = changeCameraMode('yi-temp', 7);"
            // The battery is read with the first status reply; -1 until it arrives.
            "var info = getCameraInformation('yi-temp');"
            "for (var i = 0; i < 500 && info.battery < 0; ++i) { waitMilliseconds(20); info = getCameraInformation('yi-temp'); }"
            "var off = disconnectFromCamera('yi-temp');"
            "({ steps: [c.ok, w.ok, burst.ok, info.ok, off.ok], id: c.message, named: named, mode: mode, battery: info.battery,"
            "   names: getCameraNames() })"))
                                        .toMap();
        QCOMPARE(result.value("steps").toList(), allOk(5));
        QCOMPARE(result.value("id").toString(), QStringLiteral("yi-temp"));
        QCOMPARE(result.value("named").toStringList(), QStringList{"yi-temp"});
        // The fake records video.
        QCOMPARE(result.value("mode").toInt(), 1);
        QCOMPARE(result.value("battery").toDouble(), 85.0);
        // The temporary camera went with its disconnection; the stored one stays.
        QCOMPARE(result.value("names").toStringList(), QStringList{"Yi"});
        QCOMPARE(m_createdModels, QList<int>{CameraModel::XiaomiYi_4k_Plus});
        QCOMPARE(m_fake->connectionCount(), 1);
        QCOMPARE(m_fake->setRequests(), (QStringList{"system_mode:capture", "capture_mode:burst quality"}));
        QCOMPARE(m_recorder->lastRunLog(), QStringList{QStringLiteral("Script finished.")});
    }
};

KX_TEST_MAIN(TestYiScript)
#include "test_yi_script.moc"
