// The Theta's live preview against the fake camera: the request, the pictures and their frame
// rate per model, snapshots, stopping (also while the camera is silent mid-picture), a camera
// that refuses, ends or does not answer the stream, client mode behind Digest, and a camera
// removed while its preview runs.

#include "kxtest.h"
#include "ricohtesthelpers.h"

#include "cameras/ricoh/ricohthetaslivestreamdecoder.h"

#include <QJsonDocument>

using namespace ricohtest;

Q_DECLARE_METATYPE(CameraModel::ModelId)

namespace {

const char* const kPreviewRefusedText = "Error while starting preview. The camera supports live preview only under "
                                        "certain conditions (e.g. no recording, photo mode, ...).";

QList<OscFakeCamera::Request> previewRequests(const OscFakeCamera& fake)
{
    QList<OscFakeCamera::Request> found;
    for (const OscFakeCamera::Request& r : fake.requests()) {
        if (r.json.value(QLatin1String("name")).toString() == QLatin1String("camera.getLivePreview") && r.authorized)
            found.append(r);
    }
    return found;
}

} // namespace

class TestRicohLive : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<CameraModel::ModelId>(); }
    void previewPerModel_data();
    void previewPerModel();
    void stopWhileTheCameraIsSilentMidPicture();
    void refusedOrEndedStreamTellsTheUser_data();
    void refusedOrEndedStreamTellsTheUser();
    void secondStartReusesTheDecoder();
    void previewInClientMode();
    void staleChallengesEndThePreviewRequest();
    void cameraRemovedDuringPreview();
    void disconnectEndsThePreview_data();
    void disconnectEndsThePreview();
};

void TestRicohLive::previewPerModel_data()
{
    QTest::addColumn<CameraModel::ModelId>("model");
    QTest::addColumn<int>("frameRate");
    QTest::newRow("Theta S") << CameraModel::RicohThetaS << 10;
    QTest::newRow("Theta SC") << CameraModel::RicohThetaSC << 10;
    QTest::newRow("Theta V") << CameraModel::RicohThetaV << 8;
}

void TestRicohLive::previewPerModel()
{
    QFETCH(CameraModel::ModelId, model);
    QFETCH(int, frameRate);
    Rig rig(model);
    QVERIFY(rig.connect());
    QSignalSpy messages(rig.camera.get(), &AbstractCamera::showMessageDialog);

    Answer started;
    QVERIFY(rig.camera->startLivePreview(started.callback(), true));
    QVERIFY(started.ok());
    QPointer<AbstractLiveStreamDecoder> decoder = rig.camera->getLiveStreamDecoder();
    QVERIFY(qobject_cast<RicohThetaSLiveStreamDecoder*>(decoder.data()));
    QCOMPARE(decoder->parent(), rig.camera.get());
    QCOMPARE(decoder->decodingState(), AbstractLiveStreamDecoder::DS_Decoding);
    QTRY_VERIFY_WITH_TIMEOUT(decoder->deliveredFrameCount() >= 3, kWaitMs);

    // The request: the command with empty parameters, as indented JSON, with the OSC headers.
    const QList<OscFakeCamera::Request> requests = previewRequests(*rig.fake);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.at(0).target, QByteArray("/osc/commands/execute"));
    QCOMPARE(requests.at(0).json,
             QJsonObject({{"name", "camera.getLivePreview"}, {"parameters", QJsonObject()}}));
    QVERIFY(requests.at(0).body.contains("\n    \"name\": \"camera.getLivePreview\""));
    QVERIFY(requests.at(0).head.contains("Content-Type: application/json;charset=utf-8"));
    QVERIFY(requests.at(0).head.contains("Accept: application/json"));

    // Every picture carries the model's frame rate; snapshots see the newest picture.
    VideoFramePtr current;
    for (VideoFramePtr next; (next = decoder->takeFrame(current)) != current; current = next) {
        QCOMPARE(next->frameRate, frameRate);
        QCOMPARE(next->image.size(), rig.fake->livePreview().size);
    }
    QCOMPARE(decoder->latestPicture().size(), rig.fake->livePreview().size);

    Answer stopped;
    rig.camera->stopLivePreview(stopped.callback());
    QVERIFY(stopped.ok());
    QVERIFY(decoder.isNull());
    QVERIFY(!rig.camera->getLiveStreamDecoder());
    QTRY_COMPARE_WITH_TIMEOUT(rig.fake->openLiveStreams(), 0, kWaitMs);
    QCoreApplication::processEvents();
    QVERIFY(messages.isEmpty());
    // The preview does not disturb the connection.
    QCOMPARE(rig.camera->connectionState(), AbstractCamera::CS_Connected);
}

void TestRicohLive::stopWhileTheCameraIsSilentMidPicture()
{
    Rig rig;
    rig.fake->livePreview().stallAfter = 3;
    QVERIFY(rig.connect());
    QSignalSpy messages(rig.camera.get(), &AbstractCamera::showMessageDialog);
    QVERIFY(rig.camera->startLivePreview(nullptr, true));
    auto* decoder = qobject_cast<RicohThetaSLiveStreamDecoder*>(rig.camera->getLiveStreamDecoder());
    QVERIFY(decoder);
    QTRY_COMPARE_WITH_TIMEOUT(decoder->deliveredFrameCount(), quint64(3), kWaitMs);
    // Half of the fourth picture arrived and waits for its end, which never comes.
    QTRY_VERIFY_WITH_TIMEOUT(decoder->bufferedBytes() > 0, kWaitMs);
    QCOMPARE(rig.fake->openLiveStreams(), 1);

    QPointer<RicohThetaSLiveStreamDecoder> guard(decoder);
    rig.camera->stopLivePreview(nullptr);
    // The decoder and its thread are gone when the call returns; the request ends with them.
    QVERIFY(guard.isNull());
    QTRY_COMPARE_WITH_TIMEOUT(rig.fake->openLiveStreams(), 0, kWaitMs);
    QCoreApplication::processEvents();
    QVERIFY(messages.isEmpty());
}

void TestRicohLive::refusedOrEndedStreamTellsTheUser_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<bool>("toldAsLost");
    QTest::newRow("camera refuses the preview (HTTP 400)") << "refused" << false;
    QTest::newRow("camera ends the stream") << "ended" << true;
    // Switched off while it still shows Connected: it is gone, not in the wrong mode.
    QTest::newRow("camera does not answer (connection refused)") << "gone" << true;
}

void TestRicohLive::refusedOrEndedStreamTellsTheUser()
{
    QFETCH(QString, end);
    QFETCH(bool, toldAsLost);
    Rig rig;
    if (end == QLatin1String("refused")) {
        OscFakeCamera::Fault fault;
        fault.kind = OscFakeCamera::HttpError;
        fault.code = QStringLiteral("disabledCommand");
        fault.message = QStringLiteral("Command cannot be executed due to the camera status.");
        rig.fake->setFault("camera.getLivePreview", fault);
    } else if (end == QLatin1String("ended")) {
        rig.fake->livePreview().pictures = 2;
    }
    QVERIFY(rig.connect());
    if (end == QLatin1String("gone")) {
        // The camera stays Connected while its polls fail.
        rig.camera->update_connectionFailureCountTolerance(1000);
        rig.fake->close();
    }
    QSignalSpy messages(rig.camera.get(), &AbstractCamera::showMessageDialog);
    LogCapture log;
    QVERIFY(rig.camera->startLivePreview(nullptr, true));
    AbstractLiveStreamDecoder* decoder = rig.camera->getLiveStreamDecoder();
    QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 1, kWaitMs);
    QCOMPARE(rig.camera->connectionState(), AbstractCamera::CS_Connected);
    QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("Error"));
    // A preview that showed pictures and then lost its stream says so, not that it could not
    // start; so does one whose camera did not answer at all.
    QCOMPARE(messages.at(0).at(1).toString(),
             toldAsLost ? QStringLiteral("The live preview lost the camera's stream. Please check the connection to "
                                         "the camera and start the preview again.")
                        : QString::fromLatin1(kPreviewRefusedText));
    QCOMPARE(decoder->decodingState(), AbstractLiveStreamDecoder::DS_Idle);
    // Pictures that arrived whole before the end are shown, also when the end overtakes them.
    QTRY_COMPARE_WITH_TIMEOUT(decoder->deliveredFrameCount(), quint64(end == QLatin1String("ended") ? 2 : 0), kWaitMs);
    QVERIFY(log.contains("live preview failed: Decoding error:"));
    // Closing the preview afterwards adds nothing.
    rig.camera->stopLivePreview(nullptr);
    QCoreApplication::processEvents();
    QCOMPARE(messages.count(), 1);
}

void TestRicohLive::secondStartReusesTheDecoder()
{
    Rig rig;
    QVERIFY(rig.connect());
    QVERIFY(rig.camera->startLivePreview(nullptr, true));
    AbstractLiveStreamDecoder* decoder = rig.camera->getLiveStreamDecoder();
    QTRY_VERIFY_WITH_TIMEOUT(decoder->deliveredFrameCount() >= 2, kWaitMs);
    const quint64 before = decoder->deliveredFrameCount();

    QSignalSpy messages(rig.camera.get(), &AbstractCamera::showMessageDialog);
    QVERIFY(rig.camera->startLivePreview(nullptr, true));
    QCOMPARE(rig.camera->getLiveStreamDecoder(), decoder);
    // One stream at a time: the first one's request ends, pictures keep coming from the second.
    QTRY_COMPARE_WITH_TIMEOUT(previewRequests(*rig.fake).size(), 2, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(decoder->deliveredFrameCount() >= before + 3, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(rig.fake->openLiveStreams(), 1, kWaitMs);
    QVERIFY(messages.isEmpty());
    rig.camera->stopLivePreview(nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(rig.fake->openLiveStreams(), 0, kWaitMs);
}

void TestRicohLive::previewInClientMode()
{
    Rig rig;
    rig.fake->requireDigest(QStringLiteral("THETAYL00105377"), QStringLiteral("00105377"));
    rig.camera->update_authUsername(QStringLiteral("THETAYL00105377"));
    rig.camera->update_authPassword(QStringLiteral("00105377"));
    QVERIFY(rig.connect());
    LogCapture log;
    QVERIFY(rig.camera->startLivePreview(nullptr, true));
    AbstractLiveStreamDecoder* decoder = rig.camera->getLiveStreamDecoder();
    QTRY_VERIFY_WITH_TIMEOUT(decoder->deliveredFrameCount() >= 2, kWaitMs);
    QCOMPARE(rig.fake->failedLoginCount(), 0);
    rig.camera->stopLivePreview(nullptr);
    for (const QString& line : log.lines())
        QVERIFY2(!line.contains("00105377"), qPrintable(line));
}

void TestRicohLive::staleChallengesEndThePreviewRequest()
{
    Rig rig;
    rig.fake->requireDigest(QStringLiteral("THETAYL00105377"), QStringLiteral("00105377"));
    rig.camera->update_authUsername(QStringLiteral("THETAYL00105377"));
    rig.camera->update_authPassword(QStringLiteral("00105377"));
    rig.camera->update_connectionFailureCountTolerance(1000);
    QVERIFY(rig.connect());
    QSignalSpy messages(rig.camera.get(), &AbstractCamera::showMessageDialog);
    // Every answer is met with a new challenge that calls the last one stale.
    rig.fake->setStaleChallenges(-1);
    QVERIFY(rig.camera->startLivePreview(nullptr, true));
    auto attempts = [&rig] {
        int n = 0;
        for (const OscFakeCamera::Request& r : rig.fake->requests()) {
            if (r.json.value(QLatin1String("name")).toString() == QLatin1String("camera.getLivePreview")
                && r.head.toLower().contains("\nauthorization:"))
                ++n;
        }
        return n;
    };
    // The state poll meets the same challenges and may end the connection first, which stops
    // the preview too; a request that is sent again without end stops the wait as well.
    const auto ended = [&] {
        return !messages.isEmpty() || rig.camera->connectionState() == AbstractCamera::CS_Disconnected;
    };
    QVERIFY(QTest::qWaitFor([&] { return ended() || attempts() > 10; }, kWaitMs));
    QVERIFY2(attempts() <= 2, qPrintable(QString::number(attempts())));
    QVERIFY(ended());
    rig.camera->stopLivePreview(nullptr);
}

void TestRicohLive::cameraRemovedDuringPreview()
{
    Rig rig;
    QVERIFY(rig.connect());
    QVERIFY(rig.camera->startLivePreview(nullptr, true));
    QPointer<AbstractLiveStreamDecoder> decoder = rig.camera->getLiveStreamDecoder();
    QTRY_VERIFY_WITH_TIMEOUT(decoder->deliveredFrameCount() >= 1, kWaitMs);
    rig.camera.reset();
    QVERIFY(decoder.isNull());
    QTRY_COMPARE_WITH_TIMEOUT(rig.fake->openLiveStreams(), 0, kWaitMs);
}

void TestRicohLive::disconnectEndsThePreview_data()
{
    QTest::addColumn<bool>("cameraGoesSilent");
    QTest::newRow("user or script") << false;
    QTest::newRow("camera goes silent") << true;
}

// However the connection ends, the motion-JPEG connection closes with it: the picture does
// not go on moving beside a disconnected camera.
void TestRicohLive::disconnectEndsThePreview()
{
    QFETCH(bool, cameraGoesSilent);
    Rig rig;
    rig.camera->update_connectionFailureCountTolerance(1);
    QVERIFY(rig.connect());
    QVERIFY(rig.camera->startLivePreview(nullptr, true));
    QPointer<AbstractLiveStreamDecoder> decoder = rig.camera->getLiveStreamDecoder();
    QVERIFY(decoder);
    QTRY_VERIFY_WITH_TIMEOUT(decoder->deliveredFrameCount() >= 1, kWaitMs);
    QCOMPARE(rig.fake->openLiveStreams(), 1);
    if (cameraGoesSilent) {
        rig.camera->setRequestTimeout(500);
        OscFakeCamera::Fault silent;
        silent.kind = OscFakeCamera::NoAnswer;
        rig.fake->setFault(QStringLiteral("/osc/state"), silent);
    } else {
        rig.camera->disconnectFromCamera();
    }
    QTRY_COMPARE_WITH_TIMEOUT(rig.camera->connectionState(), AbstractCamera::CS_Disconnected, kWaitMs);
    QVERIFY(decoder.isNull());
    QVERIFY(!rig.camera->getLiveStreamDecoder());
    QTRY_COMPARE_WITH_TIMEOUT(rig.fake->openLiveStreams(), 0, kWaitMs);
    QCOMPARE(rig.camera->connectionLossReason().isEmpty(), !cameraGoesSilent);
}

KX_TEST_MAIN(TestRicohLive)
#include "test_ricoh_live.moc"
