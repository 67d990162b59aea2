// A user script connects to a Yi by model and address against the fake Yi camera, which
// describes its settings slowly. What every driver shares (the journey from connection to
// disconnection, a failure's answer, a preview ended by a disconnection, a camera that goes
// away) is in tests/cameras/test_camera_scripts.cpp.

#include "cameras/scripttestfixture.h"

#include "fakes/yi/fakeyicamera.h"

#include "cameras/cameramodel.h"
#include "cameras/yi/xiaomiyi4kcamera.h"

#include <memory>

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
