// The virtual camera: simulated connection, recording state, answers of every operation,
// settings page, preview error path, and removal while connecting.
#include "kxtest.h"

#include "cameratesthelpers.h"
#include "commandanswer.h"

#include "cameras/cameralistmodel.h"
#include "cameras/virtual/virtualcamera.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>

namespace {

using kxtest::CommandAnswer;
using kxtest::recorder;

// A short connect delay; the marker below has the same length.
constexpr int kShortDelayMs = 50;

// The camera connected, as its commands need.
bool connectNow(VirtualCamera& camera)
{
    // A zero delay means the camera reaches CS_Connected as soon as the event loop runs, so tests
    // that only need a connected camera don't wait out the default delay that
    // connectsAfterOneSecond measures.
    camera.setConnectDelayMs(0);
    camera.connectToCamera();
    // qWaitFor keeps processing events until the predicate holds or 10 s pass, and returns false
    // on time-out; callers wrap this in QVERIFY so that a camera that never connects fails the
    // test before any command is sent to it.
    return QTest::qWaitFor([&camera] { return camera.connectionState() == AbstractCamera::CS_Connected; }, 10000);
}

} // namespace

// QTest runs each private slot as one test, in the order declared; initTestCase runs once before
// all of them.
class TestVirtualCamera : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void capabilitiesAndMode();
    void connectsAfterOneSecond();
    void secondConnectStartsNoSecondTimer();
    void disconnectDuringDelayWins();
    void recordingAnswers();
    void operationAnswers_data();
    void operationAnswers();
    void settingsPageChangesAtOnce();
    void removedWhileConnecting();
    void previewFailureIsShownAndDecoderReused();
};

// Both calls run once, before every other test, so what they set up is in place for the whole
// class.
void TestVirtualCamera::initTestCase()
{
    registerPageTypes();
    // The model is first requested here with the test object as argument; removedWhileConnecting
    // later asks for it without one.
    CameraListModel::instance(this);
}

void TestVirtualCamera::capabilitiesAndMode()
{
    VirtualCamera camera("V", CameraModel::VirtualCamera);
    QVERIFY(camera.hasLivePreview());
    // Of all these features, the virtual camera offers only the live preview.
    QVERIFY(!camera.hasMediaBrowser() && !camera.hasTagMoment() && !camera.hasPowerOff() && !camera.requiresPairing());
    // One mode only, so index 0 is the only valid one and operationAnswers uses 5 as the illegal
    // index.
    QCOMPARE(camera.cameraModes()->count(), 1);
    QCOMPARE(camera.cameraModes()->itemAt(0)->label(), QStringLiteral("Video"));
    QCOMPARE(camera.cameraModes()->itemAt(0)->value(), QVariant(QStringLiteral("video")));
    QVERIFY(camera.getLiveStreamUrl().endsWith("/dl/kx/ed_1024_512kb.mp4"));
    // The dummy setting toggled in settingsPageChangesAtOnce is not among the keys saveToMap
    // returns.
    QVERIFY(!camera.saveToMap().contains("dummy"));
}

void TestVirtualCamera::connectsAfterOneSecond()
{
    VirtualCamera camera("V", CameraModel::VirtualCamera);
    QSignalSpy states(&camera, &AbstractCamera::connectionStateChanged);
    QElapsedTimer clock;
    clock.start();
    camera.connectToCamera();
    // connectToCamera returns while still connecting, because the change to connected waits for a
    // timer.
    QCOMPARE(camera.connectionState(), AbstractCamera::CS_Connecting);
    // QTRY_COMPARE keeps processing events and polls until the state matches or its default
    // time-out ends.
    QTRY_COMPARE(camera.connectionState(), AbstractCamera::CS_Connected);
    // A 50 ms allowance covers timer imprecision; the measured time is printed if the check fails.
    QVERIFY2(clock.elapsed() >= VirtualCamera::kConnectDelayMs - 50, qPrintable(QString::number(clock.elapsed())));
    // Exactly two changes: Connecting, then Connected.
    QCOMPARE(states.count(), 2);
    QCOMPARE(camera.currentCameraModeIndex(), 0);
}

void TestVirtualCamera::secondConnectStartsNoSecondTimer()
{
    VirtualCamera camera("V", CameraModel::VirtualCamera);
    camera.setConnectDelayMs(kShortDelayMs);
    QSignalSpy states(&camera, &AbstractCamera::connectionStateChanged);
    camera.connectToCamera();
    // A second call while connecting must neither restart the delay nor add a state change.
    camera.connectToCamera();
    QTRY_COMPARE(camera.connectionState(), AbstractCamera::CS_Connected);
    // A connect while already connected must not start a new delay either.
    camera.connectToCamera();
    // A timer the last connect might have started has fired once the marker has.
    QVERIFY(waitForMarker(kShortDelayMs));
    // Still two changes, so neither repeated connect emitted another Connecting or Connected.
    QCOMPARE(states.count(), 2);
}

void TestVirtualCamera::disconnectDuringDelayWins()
{
    VirtualCamera camera("V", CameraModel::VirtualCamera);
    camera.setConnectDelayMs(kShortDelayMs);
    camera.connectToCamera();
    // The marker fires after the first attempt's timer and before the second's.
    AbstractCamera::ConnectionState afterFirstDelay = AbstractCamera::CS_Disconnected;
    QTimer marker;
    marker.setSingleShot(true);
    marker.setTimerType(Qt::PreciseTimer);
    connect(&marker, &QTimer::timeout, [&] { afterFirstDelay = camera.connectionState(); });
    QSignalSpy markerFired(&marker, &QTimer::timeout);
    // Started right after the first attempt with the same delay, so it ends about when the first
    // attempt's timer would have.
    marker.start(kShortDelayMs);
    // The disconnect must cancel the first attempt's timer; the reconnect that follows starts a
    // new timer later than the marker.
    camera.disconnectFromCamera();
    camera.connectToCamera(); // a new attempt restarts the full delay
    QVERIFY(markerFired.wait(10000));
    // Still connecting at the marker, so the first attempt's timer did not complete the
    // connection.
    QCOMPARE(afterFirstDelay, AbstractCamera::CS_Connecting);
    QTRY_COMPARE(camera.connectionState(), AbstractCamera::CS_Connected);
    camera.disconnectFromCamera();
    // Disconnecting from the connected state takes effect at once, with no delay.
    QCOMPARE(camera.connectionState(), AbstractCamera::CS_Disconnected);
}

void TestVirtualCamera::recordingAnswers()
{
    VirtualCamera camera("V", CameraModel::VirtualCamera);
    QVERIFY(connectNow(camera));
    // Declared after connectNow, so the spy sees only changes caused by the commands below.
    QSignalSpy recording(&camera, &AbstractCamera::recordingStateChanged);
    CommandAnswer a;
    // Stopping while idle still answers, but it emits no recording change.
    camera.stopRecording(recorder(a));
    QCOMPARE(recording.count(), 0);
    camera.startRecording(recorder(a));
    // A second start while recording answers again without a second signal, so the count stays at
    // 1.
    camera.startRecording(recorder(a));
    QCOMPARE(recording.count(), 1);
    QCOMPARE(camera.recordingState(), AbstractCamera::RS_Video);
    camera.stopRecording(recorder(a));
    QCOMPARE(camera.recordingState(), AbstractCamera::RS_Idle);
    // All four commands use the same CommandAnswer, so calls counts one answer each, including the
    // no-op stop and the repeated start.
    QCOMPARE(a.calls, 4);
    QCOMPARE(a.result, AppConstants::CommandResult_Ok);
}

void TestVirtualCamera::operationAnswers_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("message");
    // Stored as int because the result column is int; operationAnswers casts the answer the same
    // way before comparing.
    const int ok = AppConstants::CommandResult_Ok;
    const int error = AppConstants::CommandResult_Error;
    QTest::newRow("mode") << "mode" << ok << QString();
    // The camera has only mode index 0, so 5 is refused, and the message names the index it was
    // given.
    QTest::newRow("mode it does not have") << "badmode" << error << "Illegal camera mode index: 5";
    // What it cannot do, it says.
    QTest::newRow("tag") << "tag" << error << "The virtual camera cannot tag moments.";
    QTest::newRow("power off") << "power" << error << "The virtual camera cannot be powered off.";
    QTest::newRow("media list") << "media" << error << "The virtual camera has no media.";
    QTest::newRow("delete") << "delete" << error << "The virtual camera has no media.";
    // Stopping a preview that was never started is not an error.
    QTest::newRow("stop preview without one") << "stoppreview" << ok << QString();
    // Scripts wait for these two: they answer with a reason instead of staying silent.
    QTest::newRow("raw") << "raw" << error << "The virtual camera does not accept raw commands.";
    QTest::newRow("custom") << "custom" << error << "The virtual camera does not accept camera commands.";
}

void TestVirtualCamera::operationAnswers()
{
    QFETCH(QString, operation);
    QFETCH(int, result);
    QFETCH(QString, message);
    VirtualCamera camera("V", CameraModel::VirtualCamera);
    QVERIFY(connectNow(camera));
    CommandAnswer a;
    // Dispatch on the row's key; a key matching no branch sends no command, so calls stays 0 and
    // the next check fails.
    if (operation == "mode")
        camera.changeCameraMode(0, recorder(a));
    else if (operation == "badmode")
        camera.changeCameraMode(5, recorder(a));
    else if (operation == "tag")
        camera.tagMoment(recorder(a));
    else if (operation == "power")
        camera.powerOffCamera(recorder(a));
    else if (operation == "media")
        camera.refreshMediaItems(recorder(a), true);
    else if (operation == "delete")
        camera.deleteMediaItem(nullptr, recorder(a));
    else if (operation == "stoppreview")
        camera.stopLivePreview(recorder(a));
    else if (operation == "raw")
        camera.sendRawCommand("/status", 1000, recorder(a));
    else if (operation == "custom")
        camera.sendCameraCommand("beep", recorder(a));
    // Exactly one answer per command: a callback that never runs, or runs twice, fails here.
    QCOMPARE(a.calls, 1);
    QCOMPARE(int(a.result), result);
    QCOMPARE(a.message, message);
}

void TestVirtualCamera::settingsPageChangesAtOnce()
{
    VirtualCamera camera("V", CameraModel::VirtualCamera);
    // showFieldEditDialog carries the page details; argument 0 is the title and argument 4 the
    // dialog size.
    QSignalSpy pages(&camera, &AbstractCamera::showFieldEditDialog);
    camera.showSettings();
    QCOMPARE(pages.count(), 1);
    QCOMPARE(pages.at(0).at(0).toString(), QStringLiteral("Camera settings: V"));
    QCOMPARE(pages.at(0).at(4).toSize(), QSize(800, 600));
    GenericFieldList* page = lastPage(pages);
    auto* dummy = fieldByLabel<CheckboxField>(page, "Dummy setting");
    QVERIFY(dummy);
    QVERIFY(!dummy->checked());
    // The change reaches the camera as soon as the field changes, with no confirm step.
    dummy->set_checked(true);
    QVERIFY(camera.dummySetting());
    QSignalSpy finished(page, &GenericFieldList::editingFinished);
    // Cancelling the page ends editing exactly once but does not undo the change already made, as
    // the next check shows.
    emit page->cancel();
    QCOMPARE(finished.count(), 1);
    QVERIFY(camera.dummySetting());
}

void TestVirtualCamera::removedWhileConnecting()
{
    CameraListModel* list = CameraListModel::instance();
    // QPointer becomes null when the camera is destroyed, which is how the test sees it was
    // deleted.
    QPointer<VirtualCamera> camera = new VirtualCamera("Going", CameraModel::VirtualCamera);
    list->addCamera(camera);
    QSignalSpy pages(camera.data(), &AbstractCamera::showFieldEditDialog);
    camera->showCameraControls();
    // Tracked too: the controls page must go with its camera.
    QPointer<GenericFieldList> controls = lastPage(pages);
    camera->setConnectDelayMs(kShortDelayMs);
    camera->connectToCamera();
    // Removed while the connect delay is still running.
    list->removeCamera(camera);
    // Runs pending deleteLater calls now, so the deletion can be checked right away instead of at
    // the next event loop pass.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!camera);
    QVERIFY(!controls);
    // The pending connect delay went with the camera: nothing fires into a dead object.
    QVERIFY(waitForMarker(kShortDelayMs));
    // The list holds no camera once the only one added here is removed.
    QCOMPARE(list->rowCount(), 0);
}

void TestVirtualCamera::previewFailureIsShownAndDecoderReused()
{
    // KADRIX_WEB_BASE (test environment) names a folder without the video.
    VirtualCamera camera("V", CameraModel::VirtualCamera);
    QVERIFY(connectNow(camera));
    QSignalSpy messages(&camera, &AbstractCamera::showMessageDialog);
    CommandAnswer a;
    // The start returns true and answers Ok at once; the failure to load the video arrives later,
    // and on its own, as a message dialog.
    QVERIFY(camera.startLivePreview(recorder(a), true));
    QCOMPARE(a.calls, 1);
    QCOMPARE(a.result, AppConstants::CommandResult_Ok);
    QPointer<AbstractLiveStreamDecoder> decoder = camera.getLiveStreamDecoder();
    QVERIFY(decoder);
    QVERIFY(decoder->disableAudio());
    // Up to 10 s for the decoder to fail and the camera to show the error.
    QTRY_VERIFY_WITH_TIMEOUT(messages.count() >= 1, 10000);
    QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("Error"));
    QCOMPARE(messages.at(0).at(1).toString(),
             QStringLiteral("Error while starting preview. Eventually the firewall blocks the video data."));

    // A second start after the failure reuses the same decoder object instead of making a new one.
    QVERIFY(camera.startLivePreview(recorder(a), true));
    QCOMPARE(camera.getLiveStreamDecoder(), decoder.data());

    camera.stopLivePreview(recorder(a));
    // Three answers in all: two starts and one stop.
    QCOMPARE(a.calls, 3);
    // Stopping the preview destroys the decoder, so the QPointer kept from before is now null.
    QVERIFY(!decoder);
    QVERIFY(!camera.getLiveStreamDecoder());
}

KX_TEST_MAIN(TestVirtualCamera)
#include "test_virtualcamera.moc"
