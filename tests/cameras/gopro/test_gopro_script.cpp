// A user script drives the GoPro drivers (gpControl and Hero 2/3) against their fake cameras:
// connect, mode change, record and stop, media listing and download, disconnect; the camera's
// own failure reaches the script as an answer, not as a hang.

#include "kxtest.h"
#include "scripting/scripttestsupport.h"

#include "fakes/gopro/goprofakecamera.h"
#include "fakes/gopro/hero3fake.h"

#include "cameras/cameralistmodel.h"
#include "cameras/cameramodel.h"
#include "cameras/gopro/goprohero3camera.h"
#include "cameras/gopro/goprohero4camera.h"
#include "cameras/gopro/gopromediamanager.h"
#include "media/mediadownloadmanager.h"
#include "storage/databasemanager.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

class TestGoProScript : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<GoProFake> m_fake;
    std::unique_ptr<GoProHero3Fake> m_fake3;
    QPointer<GoProHero4Camera> m_camera;
    ScriptProcessor* m_processor = nullptr;
    ScriptRecorder* m_recorder = nullptr;

private slots:
    void initTestCase()
    {
        QVERIFY(DatabaseManager::createInstance(kxtest::homePath(), "main.db"));
        CameraModelList::instance(this);
    }

    void init()
    {
        m_fake.reset(new GoProFake);
        QVERIFY(m_fake->start());
        // A camera the user keeps in the list (stored), as the scripts find it there.
        auto* camera = new GoProHero4Camera(QStringLiteral("Hero"), CameraModel::GoPro_Hero_4);
        aimAtFake(camera, *m_fake);
        CameraListModel::instance()->addCamera(camera);
        m_camera = camera;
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
        m_fake3.reset();
        MediaDownloadManager::instance()->clear();
    }

    void connectRecordListDownload()
    {
        m_fake->addFile("100GOPRO", "GOPR0001.MP4", QByteArray(4096, 'x'), 1500000000);
        m_fake->addFile("100GOPRO", "GOPR0002.JPG", QByteArray(1500, 'j'), 1500000060);
        QTemporaryDir target(kxtest::homePath() + QStringLiteral("/dl-XXXXXX"));
        QVERIFY(target.isValid());

        const QVariantMap result = m_recorder->run(QStringLiteral(
            "var c = connectToCameraWithName('Hero');"
            "var w = waitForCameraConnected('Hero', 10000);"
            "var m = changeCameraMode('Hero', 0);"
            "var s = startRecording('Hero');"
            "var rec = waitForCameraRecordingState('Hero', 10000, 'RECORDING');"
            "var t = stopRecording('Hero');"
            "var idle = waitForCameraRecordingState('Hero', 10000);"
            "var list = getMediaList('Hero', true);"
            "var video = list.filter(function (e) { return e.fileName == 'GOPR0001.MP4'; })[0];"
            "var d = downloadMedia('Hero', video.mediaKey, %1, false, true);"
            "var off = disconnectFromCamera('Hero');"
            "({ steps: [c.ok, w.ok, m.ok, s.ok, rec.ok, t.ok, idle.ok, d.ok, off.ok],"
            "   names: list.map(function (e) { return e.fileName; }).sort(),"
            "   size: video.fileSize, url: video.downloadUrl })")
                                                .arg(QLatin1Char('"') + target.path() + QLatin1Char('"')))
                                        .toMap();
        QCOMPARE(result.value("steps").toList(), (QVariantList{true, true, true, true, true, true, true, true, true}));
        QCOMPARE(result.value("names").toStringList(), (QStringList{"GOPR0001.MP4", "GOPR0002.JPG"}));
        QCOMPARE(result.value("size").toDouble(), 4096.0);
        QVERIFY2(result.value("url").toString().endsWith(QStringLiteral("/videos/DCIM/100GOPRO/GOPR0001.MP4")),
                 qPrintable(result.value("url").toString()));
        QCOMPARE(m_recorder->lastRunLog(), QStringList{QStringLiteral("Script finished.")});

        // The camera saw the record and stop commands in order, and the file arrived whole.
        const QStringList commands = m_fake->commands();
        const int start = commands.indexOf(QStringLiteral("/gp/gpControl/command/shutter?p=1"));
        QVERIFY2(start >= 0, qPrintable(commands.join(' ')));
        QVERIFY(commands.indexOf(QStringLiteral("/gp/gpControl/command/shutter?p=0"), start) > start);
        QCOMPARE(m_fake->videosCaptured, 1);
        QCOMPARE(QFileInfo(QDir(target.path()).filePath("GOPR0001.MP4")).size(), 4096);
        // A stored camera is disconnected, not removed.
        QVERIFY(m_camera);
        QCOMPARE(m_camera->connectionState(), AbstractCamera::CS_Disconnected);
        QVERIFY(CameraListModel::instance()->contains(m_camera));
    }

    void refusedCommandAnswersTheScript()
    {
        // A camera that refuses the shutter: the script gets the driver's error and goes on.
        m_fake->setFault(GoProFake::HttpError, -1, QStringLiteral("/gp/gpControl/command/shutter"));
        const QVariantList result = m_recorder->run(QStringLiteral(
            "connectToCameraWithName('Hero');"
            "var w = waitForCameraConnected('Hero', 10000);"
            "var s = startRecording('Hero');"
            "[w.ok, s.ok, s.message]")).toList();
        QCOMPARE(result.size(), 3);
        QCOMPARE(result.at(0).toBool(), true);
        QCOMPARE(result.at(1).toBool(), false);
        QCOMPARE(result.at(2).toString(), QStringLiteral("The camera refused the request (HTTP status 500)."));
    }

    void hero3ConnectRecordListDownload()
    {
        m_fake3.reset(new GoProHero3Fake);
        QVERIFY(m_fake3->start());
        m_fake3->files = {{"100GOPRO", "GOPR0001.JPG", "photo-bytes", 60}, {"100GOPRO", "GOPR0002.MP4", QByteArray(70000, 'v'), 120}};
        auto* camera = new GoProHero3Camera(QStringLiteral("Hero3"), CameraModel::GoPro_Hero_3);
        camera->update_ip(QStringLiteral("127.0.0.1"));
        camera->update_port(m_fake3->commandPort());
        camera->update_cameraPort(m_fake3->mediaPort());
        camera->update_updateInterval(20);
        camera->update_defaultTimeout(1000);
        CameraListModel::instance()->addCamera(camera);
        QTemporaryDir target(kxtest::homePath() + QStringLiteral("/dl-XXXXXX"));
        QVERIFY(target.isValid());

        const QVariantMap result = m_recorder->run(QStringLiteral(
            "var c = connectToCameraWithName('Hero3');"
            "var w = waitForCameraConnected('Hero3', 10000);"
            "var m = changeCameraMode('Hero3', 0);"
            "var s = startRecording('Hero3');"
            "var rec = waitForCameraRecordingState('Hero3', 10000, 'RECORDING');"
            "var t = stopRecording('Hero3');"
            "var idle = waitForCameraRecordingState('Hero3', 10000);"
            "var list = getMediaList('Hero3', true);"
            "var video = list.filter(function (e) { return e.fileName == 'GOPR0002.MP4'; })[0];"
            "var d = downloadMedia('Hero3', video.mediaKey, %1, false, true);"
            "var off = disconnectFromCamera('Hero3');"
            "({ steps: [c.ok, w.ok, m.ok, s.ok, rec.ok, t.ok, idle.ok, d.ok, off.ok],"
            "   names: list.map(function (e) { return e.fileName; }).sort(), size: video.fileSize })")
                                                .arg(QLatin1Char('"') + target.path() + QLatin1Char('"')))
                                        .toMap();
        QCOMPARE(result.value("steps").toList(), (QVariantList{true, true, true, true, true, true, true, true, true}));
        QCOMPARE(result.value("names").toStringList(), (QStringList{"GOPR0001.JPG", "GOPR0002.MP4"}));
        QCOMPARE(result.value("size").toDouble(), 70000.0);
        QCOMPARE(m_recorder->lastRunLog(), QStringList{QStringLiteral("Script finished.")});
        // Shutter on, then off, each with the camera's password.
        QCOMPARE(m_fake3->statusByte(29), 0);
        QVERIFY(m_fake3->hits(QStringLiteral("/bacpac/SH")) >= 2);
        QCOMPARE(m_fake3->passwordsSeen().count(m_fake3->password), m_fake3->passwordsSeen().size());
        QCOMPARE(QFileInfo(QDir(target.path()).filePath("GOPR0002.MP4")).size(), 70000);
        QCOMPARE(camera->connectionState(), AbstractCamera::CS_Disconnected);
    }

    void disconnectWithThePreviewOpen_data()
    {
        QTest::addColumn<QString>("camera");
        QTest::addColumn<bool>("cameraGoesSilent");
        QTest::newRow("gpControl, the script disconnects") << "Hero" << false;
        QTest::newRow("gpControl, the camera goes silent") << "Hero" << true;
        QTest::newRow("Hero 3, the script disconnects") << "Hero3" << false;
        QTest::newRow("Hero 3, the camera goes silent") << "Hero3" << true;
    }

    // A script's preview ends with the connection, however it ends: nothing more goes to
    // the camera, its stop is answered at once and other commands are refused.
    void disconnectWithThePreviewOpen()
    {
        QFETCH(QString, camera);
        QFETCH(bool, cameraGoesSilent);
        AbstractIPCamera* target = m_camera.data();
        if (camera == "Hero3") {
            m_fake3.reset(new GoProHero3Fake);
            QVERIFY(m_fake3->start());
            auto* hero3 = new GoProHero3Camera(QStringLiteral("Hero3"), CameraModel::GoPro_Hero_3);
            hero3->update_ip(QStringLiteral("127.0.0.1"));
            hero3->update_port(m_fake3->commandPort());
            hero3->update_cameraPort(m_fake3->mediaPort());
            hero3->update_updateInterval(20);
            CameraListModel::instance()->addCamera(hero3);
            target = hero3;
        }
        target->update_defaultTimeout(300);
        target->update_connectionFailureCountTolerance(2);
        const QString script = QStringLiteral(
            "var w = (connectToCameraWithName('%1'), waitForCameraConnected('%1', 10000));"
            "var p = startLiveVideostream('%1');"
            "var off = %2;"
            "[w.ok, p.ok, off.ok]")
                                   .arg(camera, cameraGoesSilent ? QStringLiteral("({ ok: true })")
                                                                 : QStringLiteral("disconnectFromCamera('%1')").arg(camera));
        QCOMPARE(m_recorder->run(script).toList(), (QVariantList{true, true, true}));
        if (cameraGoesSilent) {
            if (m_fake3)
                m_fake3->unreachable = true;
            else
                m_fake->setFault(GoProFake::NoAnswer, -1, QStringLiteral("/gp/gpControl/status"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(target->connectionState(), AbstractCamera::CS_Disconnected, 20000);
        QCOMPARE(target->connectionLossReason().isEmpty(), !cameraGoesSilent);
        if (!m_fake3)
            QVERIFY(!m_camera->isPreviewKeepAliveActive());
        const QStringList sent = m_fake3 ? m_fake3->commandPaths() : m_fake->commands();

        const QVariantList after = m_recorder->run(QStringLiteral(
            "var s = stopLiveVideostream('%1');"
            "var r = startRecording('%1');"
            "[s.ok, r.ok, r.message]").arg(camera)).toList();
        QCOMPARE(after, (QVariantList{true, false, "The camera is not connected."}));
        QCOMPARE(m_fake3 ? m_fake3->commandPaths() : m_fake->commands(), sent);
        if (!m_fake3)
            QVERIFY(!sent.contains(QStringLiteral("/gp/gpControl/execute?p1=gpStream&c1=stop")));
        else
            QCOMPARE(m_fake3->lastParameter(QStringLiteral("/camera/PV")), QByteArray(1, char(2)));
    }
};

KX_TEST_MAIN(TestGoProScript)
#include "test_gopro_script.moc"
