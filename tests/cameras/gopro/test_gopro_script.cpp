// A user script drives the GoPro drivers (gpControl and Hero 2/3) against their fake cameras:
// connect, mode change, record and stop, media listing and download, disconnect. What every
// driver shares (a failure's answer, a preview ended by a disconnection) is in
// tests/cameras/test_camera_scripts.cpp.

#include "cameras/scripttestfixture.h"

#include "fakes/gopro/goprofakecamera.h"
#include "fakes/gopro/hero3fake.h"

#include "cameras/cameralistmodel.h"
#include "cameras/cameramodel.h"
#include "cameras/gopro/goprohero3camera.h"
#include "cameras/gopro/goprohero4camera.h"
#include "cameras/gopro/gopromediamanager.h"

#include <QDir>
#include <QFileInfo>

#include <memory>

// Runs user scripts through the script recorder against fake GoPro cameras, then checks both what
// the script returned and what the fake saw. In init, each test gets a new gpControl fake and a
// Hero 4 driver aimed at it and stored under the name 'Hero'. The Hero 3 test builds its own fake
// and driver and adds the driver to the camera list itself. Each script ends in an object literal,
// which run turns into a map, so step flags, names and sizes are compared in C++. cleanup destroys
// both fakes only from inside the endScripts callback.
class TestGoProScript : public CameraScriptTest
{
    Q_OBJECT

private:
    // Replaced in every init; m_fake3 stays null unless the Hero 3 test sets it, and resetting a
    // null pointer in cleanup does nothing.
    std::unique_ptr<GoProFake> m_fake;
    std::unique_ptr<GoProHero3Fake> m_fake3;

private slots:
    void initTestCase() { prepareScripting(); }

    void init()
    {
        m_fake.reset(new GoProFake);
        QVERIFY(m_fake->start());
        // aimAtFake points the driver at this fake's ports; storing it lets
        // verifyStoredCameraDisconnected check it at the end.
        storeCamera(aimAtFake(new GoProHero4Camera(QStringLiteral("Hero"), CameraModel::GoPro_Hero_4), *m_fake));
        // Started after the camera is stored, since the scripts find it by the name 'Hero'.
        startScripts();
    }

    void cleanup()
    {
        endScripts([this] {
            m_fake.reset();
            m_fake3.reset();
        });
    }

    void connectRecordListDownload()
    {
        // Two files in one folder with different sizes (4096 and 1500), so the listing, the chosen
        // entry and the download can each be told apart.
        m_fake->addFile("100GOPRO", "GOPR0001.MP4", QByteArray(4096, 'x'), 1500000000);
        m_fake->addFile("100GOPRO", "GOPR0002.JPG", QByteArray(1500, 'j'), 1500000060);
        const QString target = downloadFolder();
        QVERIFY(!target.isEmpty());

        // %1 gets the quoted download folder. The second recording wait gives no state argument,
        // and its result is kept as idle.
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
                                                .arg(quoted(target)))
                                        .toMap();
        // Nine true flags, one for each of connect, wait, mode, start, recording wait, stop, idle
        // wait, download and disconnect, in that order.
        QCOMPARE(result.value("steps").toList(), allOk(9));
        QCOMPARE(result.value("names").toStringList(), (QStringList{"GOPR0001.MP4", "GOPR0002.JPG"}));
        QCOMPARE(result.value("size").toDouble(), 4096.0);
        // Only the path's end is compared, because the host and port are the fake's; on failure
        // the whole URL is printed.
        QVERIFY2(result.value("url").toString().endsWith(QStringLiteral("/videos/DCIM/100GOPRO/GOPR0001.MP4")),
                 qPrintable(result.value("url").toString()));
        QCOMPARE(m_recorder->lastRunLog(), QStringList{QStringLiteral("Script finished.")});

        // The camera saw the record and stop commands in order, and the file arrived whole.
        const QStringList commands = m_fake->commands();
        // An ordered check rather than equality, so other commands may come between shutter on and
        // shutter off.
        QVERIFY2(seenInOrder(commands, {QStringLiteral("/gp/gpControl/command/shutter?p=1"),
                                        QStringLiteral("/gp/gpControl/command/shutter?p=0")}),
                 qPrintable(commands.join(' ')));
        QCOMPARE(m_fake->videosCaptured, 1);
        // The size on disk equals the 4096 bytes given to the fake, so a cut-short download fails
        // here.
        QCOMPARE(QFileInfo(QDir(target).filePath("GOPR0001.MP4")).size(), 4096);
        verifyStoredCameraDisconnected();
    }

    void hero3ConnectRecordListDownload()
    {
        m_fake3.reset(new GoProHero3Fake);
        QVERIFY(m_fake3->start());
        // The video is 70000 bytes, large next to the photo, so the size check below shows that
        // the right entry was taken.
        m_fake3->files = {{"100GOPRO", "GOPR0001.JPG", "photo-bytes", 60}, {"100GOPRO", "GOPR0002.MP4", QByteArray(70000, 'v'), 120}};
        auto* camera = aimAtFake(new GoProHero3Camera(QStringLiteral("Hero3"), CameraModel::GoPro_Hero_3), *m_fake3);
        // Added straight to the list model, not stored, so its disconnection is checked on the
        // driver itself at the end.
        CameraListModel::instance()->addCamera(camera);
        const QString target = downloadFolder();
        QVERIFY(!target.isEmpty());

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
                                                .arg(quoted(target)))
                                        .toMap();
        QCOMPARE(result.value("steps").toList(), allOk(9));
        QCOMPARE(result.value("names").toStringList(), (QStringList{"GOPR0001.JPG", "GOPR0002.MP4"}));
        QCOMPARE(result.value("size").toDouble(), 70000.0);
        QCOMPARE(m_recorder->lastRunLog(), QStringList{QStringLiteral("Script finished.")});
        // Shutter on, then off, each with the camera's password.
        QCOMPARE(m_fake3->statusByte(29), 0);
        QVERIFY(m_fake3->hits(QStringLiteral("/bacpac/SH")) >= 2);
        // Each request's password must match: the count of matches equals the count of all
        // passwords seen, and the check above rules out an empty list.
        QCOMPARE(m_fake3->passwordsSeen().count(m_fake3->password), m_fake3->passwordsSeen().size());
        QCOMPARE(QFileInfo(QDir(target).filePath("GOPR0002.MP4")).size(), 70000);
        QCOMPARE(camera->connectionState(), AbstractCamera::CS_Disconnected);
    }
};

KX_TEST_MAIN(TestGoProScript)
#include "test_gopro_script.moc"
