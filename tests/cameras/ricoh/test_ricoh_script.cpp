// A user script connects to a Theta by model and address, with the Wifi client login of a
// Theta V, against the fake OSC camera. What every driver shares (the journey from connection
// to disconnection, a failure's answer, a preview ended by a disconnection, a camera that goes
// away) is in tests/cameras/test_camera_scripts.cpp.

#include "cameras/scripttestfixture.h"

#include "oscfakecamera.h"

#include "cameras/cameramodel.h"
#include "cameras/ricoh/ricohthetascamera.h"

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

    void connectFailureSaysWhy_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("refused") << int(OscFakeCamera::HttpError) << "Parameter value is invalid.";
        QTest::newRow("error object") << int(OscFakeCamera::ErrorObject) << "Parameter value is invalid.";
        QTest::newRow("error object without a message") << int(OscFakeCamera::ErrorWithoutText) << "invalidParameterValue";
        QTest::newRow("empty 200") << int(OscFakeCamera::EmptyBody) << "The camera's reply was empty.";
        QTest::newRow("204") << int(OscFakeCamera::NoContent) << "The camera's reply was empty.";
        QTest::newRow("no JSON") << int(OscFakeCamera::InvalidJson) << "The camera's reply could not be read.";
        QTest::newRow("JSON that is no object") << int(OscFakeCamera::NotAnObject) << "The camera's reply could not be read.";
        QTest::newRow("without options") << int(OscFakeCamera::DoneWithoutResults)
                                         << "The camera's options reply held no options.";
    }

    // A Theta whose options read at connect fails: the script hears why after its sentence,
    // as the user does in the camera's box.
    void connectFailureSaysWhy()
    {
        QFETCH(int, kind);
        QFETCH(QString, reason);
        OscFakeCamera::Fault fault;
        fault.kind = OscFakeCamera::FaultKind(kind);
        m_fake->setFault(QStringLiteral("camera.getOptions"), fault);
        QSignalSpy boxes(m_camera.data(), &AbstractCamera::showMessageDialog);
        const QVariantMap result = m_recorder->run(QStringLiteral(
            "var c = connectToCameraWithName('Theta');"
            "var w = waitForCameraConnected('Theta', 20000);"
            "({ connecting: c.ok, ok: w.ok, message: w.message })"))
                                        .toMap();
        QCOMPARE(result.value("connecting").toBool(), true);
        QCOMPARE(result.value("ok").toBool(), false);
        QCOMPARE(result.value("message").toString(), QStringLiteral("Error while connecting to camera 'Theta'. ") + reason);
        QCOMPARE(m_camera->connectionState(), AbstractCamera::CS_Disconnected);
        QCOMPARE(boxes.count(), 1);
        const QString box = boxes.at(0).at(1).toString();
        QVERIFY2(box.endsWith(reason), qPrintable(box));
    }
};

KX_TEST_MAIN(TestRicohScript)
#include "test_ricoh_script.moc"
