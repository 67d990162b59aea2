// The Theta driver against the fake camera: connection per model, the state poll, the four
// capture modes, capture, custom commands, the operations a Theta cannot do, stored keys and
// the options page.

#include "cameras/cameratesthelpers.h"
#include "kxtest.h"
#include "ricohtesthelpers.h"

#include "cameras/ricoh/ricohthetasmediamanager.h"
#include "fields/fieldtypes.h"
#include "media/mediadownloadmanager.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <algorithm>
#include <tuple>

using namespace ricohtest;

Q_DECLARE_METATYPE(CameraModel::ModelId)

namespace {

// The last command other than the option traffic that every poll brings.
QString lastCaptureCommand(const OscFakeCamera& fake)
{
    QStringList names = fake.commandNames();
    names.removeAll("camera.getOptions");
    names.removeAll("camera.setOptions");
    return names.value(names.size() - 1);
}

bool waitForPolls(const OscFakeCamera& fake, int count)
{
    const int target = fake.hits("/osc/state") + count;
    return QTest::qWaitFor([&fake, target] { return fake.hits("/osc/state") >= target; }, kWaitMs);
}

// Until an S or SC is back at the second interface level with a new session.
bool waitForSession(OscFakeCamera& fake)
{
    return QTest::qWaitFor([&fake] {
        return !fake.sessionId().isEmpty() && fake.options().value("clientVersion").toInt() == 2;
    }, kWaitMs);
}

// Names of the files the fake's card got since it held `before`.
QStringList newFiles(const OscFakeCamera& fake, const QStringList& before)
{
    QStringList names = fake.fileNames();
    for (const QString& name : before)
        names.removeOne(name);
    return names;
}

// Record, then Stop, both answered Ok: the card gets one new file, a video.
void recordsOneVideo(Rig& rig)
{
    const QStringList before = rig.fake->fileNames();
    Answer started;
    rig.camera->startRecording(started.callback());
    QTRY_COMPARE_WITH_TIMEOUT(started.count, 1, kWaitMs);
    QVERIFY2(started.ok(), qPrintable(started.message));
    Answer stopped;
    rig.camera->stopRecording(stopped.callback());
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count, 1, kWaitMs);
    QVERIFY2(stopped.ok(), qPrintable(stopped.message));
    const QStringList captured = newFiles(*rig.fake, before);
    QCOMPARE(captured.size(), 1);
    QVERIFY2(captured.first().endsWith(QLatin1String(".MP4")), qPrintable(captured.join(' ')));
}

// Sets the Self-timer's delay on the settings page, as the user does, and waits until the
// options poll has read it back.
bool setPageDelay(Rig& rig, int seconds)
{
    auto* field = fieldByLabel<ComboBoxField>(rig.camera->settingsFields(), QStringLiteral("Exposure delay"));
    if (!field)
        return false;
    const int row = field->rows()->getLabels().indexOf(QString::number(seconds));
    if (row < 0)
        return false;
    field->set_currentIndex(row);
    if (!QTest::qWaitFor([&rig, seconds] { return rig.fake->options().value("exposureDelay").toInt() == seconds; }, kWaitMs))
        return false;
    return waitForPolls(*rig.fake, 3);
}

// Connects, chooses the mode and, where given, the Self-timer's delay on the settings page.
bool connectInMode(Rig& rig, int modeIndex, int pageDelay)
{
    if (!rig.connect())
        return false;
    Answer chosen;
    rig.camera->changeCameraMode(modeIndex, chosen.callback());
    if (!QTest::qWaitFor([&chosen] { return chosen.count > 0; }, kWaitMs) || !chosen.ok())
        return false;
    return pageDelay <= 0 || setPageDelay(rig, pageDelay);
}

} // namespace

class TestRicohCamera : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void connectPerModel_data();
    void connectPerModel();
    void sessionFailureStillConnects();
    void failedPollsDisconnect();
    void failedPollsNameTheirCause_data();
    void failedPollsNameTheirCause();
    void oversizedStateIsNotRead();
    void optionQueryFailureEndsConnecting_data();
    void optionQueryFailureEndsConnecting();
    void polledRequestsShareOneTolerance_data();
    void polledRequestsShareOneTolerance();
    void restartedOrRefusingCamera_data();
    void restartedOrRefusingCamera();
    void recordRightAfterRestart_data();
    void recordRightAfterRestart();
    void fittingModeIsLeftAsItIs_data();
    void fittingModeIsLeftAsItIs();
    void optionsReadWaitsForTheNewSession_data();
    void optionsReadWaitsForTheNewSession();
    void changeMode_data();
    void changeMode();
    void illegalModeIndex();
    void selfTimerStopsAtFirstRefusal();
    void capture_data();
    void capture();
    void captureCallsKeepTheirOrder_data();
    void captureCallsKeepTheirOrder();
    void replyWithoutObjectFails_data();
    void replyWithoutObjectFails();
    void customCommand_data();
    void customCommand();
    void unsupportedOperations();
    void disconnectedCameraAnswersAtOnce();
    void storedKeys();
    void optionsPage_data();
    void optionsPage();
    void removedCameraAnswersPendingCallers();
};

void TestRicohCamera::initTestCase()
{
    registerPageTypes();
    qRegisterMetaType<AbstractCamera::ConnectionState>();
}

void TestRicohCamera::connectPerModel_data()
{
    QTest::addColumn<CameraModel::ModelId>("model");
    QTest::addColumn<QStringList>("firstCommands");
    const QStringList withSession{"camera.startSession", "camera.setOptions", "camera.getOptions"};
    QTest::newRow("S") << CameraModel::RicohThetaS << withSession;
    QTest::newRow("SC") << CameraModel::RicohThetaSC << withSession;
    QTest::newRow("V") << CameraModel::RicohThetaV << QStringList{"camera.getOptions"};
}

void TestRicohCamera::connectPerModel()
{
    QFETCH(CameraModel::ModelId, model);
    QFETCH(QStringList, firstCommands);

    Rig rig(model);
    QSignalSpy states(rig.camera.get(), &AbstractCamera::connectionStateChanged);
    QVERIFY(rig.connect());
    // Connected with the first state reply, which also brings the battery level.
    QCOMPARE(states.count(), 2);
    QCOMPARE(states.at(0).at(0).value<AbstractCamera::ConnectionState>(), AbstractCamera::CS_Connecting);
    QCOMPARE(states.at(1).at(0).value<AbstractCamera::ConnectionState>(), AbstractCamera::CS_Connected);
    QVERIFY(rig.fake->hits("/osc/state") >= 1);
    QCOMPARE(rig.camera->batteryLevel(), 67.0f);

    const QStringList names = rig.fake->commandNames();
    QCOMPARE(names.mid(0, firstCommands.size()), firstCommands);
    if (model == CameraModel::RicohThetaV) {
        QVERIFY(!names.contains("camera.startSession"));
    } else {
        const QJsonObject parameters = rig.fake->commands("camera.setOptions").value(0).value("parameters").toObject();
        QCOMPARE(parameters.value("sessionId").toString(), QStringLiteral("SID_0001"));
        QCOMPARE(compact(parameters.value("options").toObject()), QStringLiteral("{\"clientVersion\":2}"));
    }
}

void TestRicohCamera::sessionFailureStillConnects()
{
    Rig rig(CameraModel::RicohThetaS);
    // Left at the second interface level by an earlier client: its options need no session.
    rig.fake->options().insert("clientVersion", 2);
    OscFakeCamera::Fault refused;
    refused.kind = OscFakeCamera::HttpError;
    rig.fake->setFault("camera.startSession", refused);
    QVERIFY(rig.connect());
    QCOMPARE(rig.fake->commandNames().mid(0, 2), (QStringList{"camera.startSession", "camera.getOptions"}));
    QVERIFY(rig.fake->commands("camera.setOptions").isEmpty());
}

void TestRicohCamera::failedPollsDisconnect()
{
    Rig rig;
    QVERIFY(rig.connect());
    QSignalSpy log(rig.camera.get(), &AbstractCamera::loggerMessage);
    QSignalSpy messages(rig.camera.get(), &AbstractCamera::showMessageDialog);
    OscFakeCamera::Fault failure;
    failure.kind = OscFakeCamera::HttpError;
    failure.status = 500;

    // Ten failures are tolerated; a good poll starts the count again.
    failure.times = 10;
    rig.fake->setFault("/osc/state", failure);
    QVERIFY(waitForPolls(*rig.fake, 13));
    QCOMPARE(rig.camera->connectionState(), AbstractCamera::CS_Connected);
    QCOMPARE(rig.camera->connectionFailureCount(), 0);
    QVERIFY(log.isEmpty());

    failure.times = -1;
    rig.fake->setFault("/osc/state", failure);
    QTRY_COMPARE_WITH_TIMEOUT(rig.camera->connectionState(), AbstractCamera::CS_Disconnected, kWaitMs);
    QCOMPARE(log.count(), 1);
    // The reason names the last failure's cause.
    const QString reason = log.at(0).at(0).toString();
    QVERIFY2(reason.startsWith(QStringLiteral("Connection with camera failed after 11 retries. Last error: "))
                 && reason.contains(QStringLiteral("The camera refused the request (HTTP status 500).")),
             qPrintable(reason));
    QCOMPARE(messages.count(), 0);
    QVERIFY(rig.camera->settingsFields()->isEmpty());
}

void TestRicohCamera::failedPollsNameTheirCause_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<bool>("chunked"); // of a trickling reply
    QTest::newRow("503") << int(OscFakeCamera::HttpError) << 503 << "The camera refused the request (HTTP status 503)."
                         << false;
    // Each poll ends at the page's bound, long before the page: the next one goes out.
    QTest::newRow("503, its page a byte a second")
        << int(OscFakeCamera::TricklingError) << 503 << "The camera refused the request (HTTP status 503)." << false;
    QTest::newRow("unreadable") << int(OscFakeCamera::InvalidJson) << 200 << "The camera's status reply could not be read."
                                << false;
    QTest::newRow("empty") << int(OscFakeCamera::EmptyBody) << 200 << "The camera's status reply was empty." << false;
    // A byte every 100 ms: each poll ends at its reply's bound, long before the reply.
    QTest::newRow("200 trickling, chunked")
        << int(OscFakeCamera::Trickling) << 200 << "The camera's reply came too slowly" << true;
    QTest::newRow("200 trickling, with its length")
        << int(OscFakeCamera::Trickling) << 200 << "The camera's reply came too slowly" << false;
}

// A camera given up after its tolerance says what went wrong last; one that answers only
// what cannot be read is given up like a silent one.
void TestRicohCamera::failedPollsNameTheirCause()
{
    QFETCH(int, kind);
    QFETCH(int, status);
    QFETCH(QString, cause);
    QFETCH(bool, chunked);
    Rig rig;
    rig.camera->update_connectionFailureCountTolerance(2);
    rig.camera->setErrorPageTimeout(300);
    rig.camera->setReplyTimeFloor(300);
    QVERIFY(rig.connect());
    OscFakeCamera::Fault failure;
    failure.kind = OscFakeCamera::FaultKind(kind);
    failure.status = status;
    failure.times = -1;
    if (failure.kind == OscFakeCamera::Trickling) {
        failure.delayMs = 100;
        failure.chunked = chunked;
    }
    rig.fake->setFault("/osc/state", failure);
    QTRY_COMPARE_WITH_TIMEOUT(rig.camera->connectionState(), AbstractCamera::CS_Disconnected, kWaitMs);
    const QString reason = rig.camera->connectionLossReason();
    QVERIFY2(reason.startsWith(QStringLiteral("Connection with camera failed after 3 retries. Last error: "))
                 && reason.contains(cause),
             qPrintable(reason));
}

void TestRicohCamera::oversizedStateIsNotRead()
{
    Rig rig;
    rig.camera->update_connectionFailureCountTolerance(1000);
    QVERIFY(rig.connect());
    rig.fake->state().insert("batteryLevel", 0.33);
    // A valid state that a padding member makes larger than any camera's.
    rig.fake->state().insert("_padding", QString(int(RicohThetaSCamera::kMaxStateReplyBytes), 'p'));
    const int before = rig.fake->hits("/osc/state");
    QTRY_VERIFY_WITH_TIMEOUT(rig.fake->hits("/osc/state") >= before + 3, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(rig.camera->connectionFailureCount() >= 1, kWaitMs);
    QVERIFY(qRound(rig.camera->batteryLevel()) != 33);
    // The same state without the padding is read.
    rig.fake->state().remove("_padding");
    QTRY_COMPARE_WITH_TIMEOUT(qRound(rig.camera->batteryLevel()), 33, kWaitMs);
    QCOMPARE(rig.camera->connectionState(), AbstractCamera::CS_Connected);
}

void TestRicohCamera::optionQueryFailureEndsConnecting_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("refused") << int(OscFakeCamera::HttpError) << "Parameter value is invalid.";
    QTest::newRow("empty 200") << int(OscFakeCamera::EmptyBody) << "The camera's reply was empty.";
    QTest::newRow("204") << int(OscFakeCamera::NoContent) << "The camera's reply was empty.";
    QTest::newRow("200 without options") << int(OscFakeCamera::DoneWithoutResults)
                                         << "The camera's options reply held no options.";
}

void TestRicohCamera::optionQueryFailureEndsConnecting()
{
    QFETCH(int, kind);
    QFETCH(QString, reason);
    Rig rig;
    OscFakeCamera::Fault refused;
    refused.kind = OscFakeCamera::FaultKind(kind);
    rig.fake->setFault("camera.getOptions", refused);
    QSignalSpy states(rig.camera.get(), &AbstractCamera::connectionStateChanged);
    QSignalSpy messages(rig.camera.get(), &AbstractCamera::showMessageDialog);
    rig.camera->connectToCamera();
    QTRY_COMPARE_WITH_TIMEOUT(rig.camera->connectionState(), AbstractCamera::CS_Disconnected, kWaitMs);
    QCOMPARE(states.count(), 3);
    QCOMPARE(rig.fake->hits("/osc/state"), 0);
    // The user learns why, with the hint about the camera's Wifi password.
    QCOMPARE(messages.count(), 1);
    const QString text = messages.at(0).at(1).toString();
    QVERIFY2(text.contains("digit's part of the camera's serial number") && text.endsWith(reason), qPrintable(text));
    QCOMPARE(rig.camera->connectionLossReason(), reason);
}

void TestRicohCamera::polledRequestsShareOneTolerance_data()
{
    // The request that goes wrong first: the state poll, or the options read that follows
    // each good poll. silent: the camera then stops answering altogether; else it answers
    // that one request late and every other in time.
    QTest::addColumn<QString>("first");
    QTest::addColumn<bool>("silent");
    QTest::newRow("state late once") << "/osc/state" << false;
    QTest::newRow("options late once") << "camera.getOptions" << false;
    QTest::newRow("silent, state first") << "/osc/state" << true;
    QTest::newRow("silent, options first") << "camera.getOptions" << true;
}

// Both polled requests count toward the one tolerance of the connection: a healthy camera
// survives one late reply, a silent one is given up for the same reason whichever of them
// timed out first.
void TestRicohCamera::polledRequestsShareOneTolerance()
{
    QFETCH(QString, first);
    QFETCH(bool, silent);
    constexpr int kTimeoutMs = 1000;
    constexpr int kTolerance = 2;
    LogCapture log;
    Rig rig;
    rig.camera->setRequestTimeout(kTimeoutMs);
    rig.camera->update_connectionFailureCountTolerance(kTolerance);
    QVERIFY(rig.connect());

    OscFakeCamera::Fault fault;
    fault.kind = silent ? OscFakeCamera::NoAnswer : OscFakeCamera::Late;
    fault.times = silent ? -1 : 1;
    fault.delayMs = silent ? 0 : 2500;
    rig.fake->setFault(first, fault);
    // Until the first request has timed out and been counted (or, wrongly, ended the connection).
    const auto timeoutCounted = [&log] {
        const QStringList lines = log.lines();
        return std::any_of(lines.cbegin(), lines.cend(), [](const QString& line) {
            return line.contains(QLatin1String("Connection failure count")) && line.contains(QLatin1String("Connection timeout."));
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(timeoutCounted() || rig.camera->connectionState() != AbstractCamera::CS_Connected, kWaitMs);

    if (!silent) {
        QVERIFY(!rig.fake->faultPending(first));
        QCOMPARE(rig.camera->connectionState(), AbstractCamera::CS_Connected);
        QVERIFY(waitForPolls(*rig.fake, 3));
        QCOMPARE(rig.camera->connectionState(), AbstractCamera::CS_Connected);
        QCOMPARE(rig.camera->connectionLossReason(), QString());
        return;
    }
    rig.fake->setFault(first == "/osc/state" ? "camera.getOptions" : "/osc/state", fault);
    QTRY_COMPARE_WITH_TIMEOUT(rig.camera->connectionState(), AbstractCamera::CS_Disconnected, kWaitMs);
    QCOMPARE(rig.camera->connectionLossReason(),
             QStringLiteral("Connection with camera failed after %1 retries. Last error: Connection timeout.")
                 .arg(kTolerance + 1));
}

namespace {

enum Restart {
    VideoKept,             // Video chosen, the camera restarted between two connections
    RestartWhileConnected, // the camera restarted while connected, then the card is listed
    SessionRefused,        // the same, and the camera refuses every new session
    DigestRestart,         // a Digest login, the camera restarted between two connections
    OptionsRefused,        // every options read refused while the state polls go well
    ImageSetElsewhere,     // Video chosen, another client set the camera to image mode
    AlwaysUnknownCommand,  // the listing always refused as unknown while sessions start
    SessionIdInvalid,      // the listing refused once for a session that timed out
    RestartAtCapture,      // Video chosen, the camera restarts between the mode read and the capture
    CaptureAlwaysUnknown,  // Video chosen, every capture refused as unknown while sessions start
    WaitForRefusedSession, // a command asked while a new session is being started, which is refused
    SessionUnanswered,     // the camera restarted and does not answer a new session's start
};

} // namespace

void TestRicohCamera::restartedOrRefusingCamera_data()
{
    QTest::addColumn<CameraModel::ModelId>("model");
    QTest::addColumn<int>("restart");
    const QList<QPair<const char*, CameraModel::ModelId>> models{
        {"S", CameraModel::RicohThetaS}, {"SC", CameraModel::RicohThetaSC}, {"V", CameraModel::RicohThetaV}};
    for (const auto& model : models) {
        QTest::addRow("%s, restart with Video kept", model.first) << model.second << int(VideoKept);
        QTest::addRow("%s, image mode set by another client", model.first) << model.second << int(ImageSetElsewhere);
        // The V keeps no session; its Digest login is what a restart changes.
        if (model.second != CameraModel::RicohThetaV) {
            QTest::addRow("%s, restart while connected", model.first) << model.second << int(RestartWhileConnected);
            QTest::addRow("%s, restart, session refused", model.first) << model.second << int(SessionRefused);
            QTest::addRow("%s, command always refused as unknownCommand", model.first)
                << model.second << int(AlwaysUnknownCommand);
            QTest::addRow("%s, a lost session answered invalidSessionId", model.first)
                << model.second << int(SessionIdInvalid);
            QTest::addRow("%s, restart between the mode read and the capture", model.first)
                << model.second << int(RestartAtCapture);
            QTest::addRow("%s, capture always refused as unknownCommand", model.first)
                << model.second << int(CaptureAlwaysUnknown);
            QTest::addRow("%s, a command waits for a session that is refused", model.first)
                << model.second << int(WaitForRefusedSession);
            QTest::addRow("%s, restart, session start unanswered", model.first) << model.second << int(SessionUnanswered);
        } else {
            QTest::addRow("%s, Digest restart", model.first) << model.second << int(DigestRestart);
        }
        QTest::addRow("%s, options refused", model.first) << model.second << int(OptionsRefused);
    }
}

// A camera that restarted is back in image mode, without the session and with a new Digest
// nonce: a capture is still of the chosen kind, commands work again or the camera is given
// up, a connect works at the first try. A camera whose options are never read is given up.
void TestRicohCamera::restartedOrRefusingCamera()
{
    QFETCH(CameraModel::ModelId, model);
    QFETCH(int, restart);
    constexpr int kTolerance = 2;
    Rig rig(model);
    rig.camera->update_connectionFailureCountTolerance(kTolerance);
    QSignalSpy messages(rig.camera.get(), &AbstractCamera::showMessageDialog);
    if (restart == DigestRestart) {
        rig.fake->requireDigest(QStringLiteral("THETAYL00105377"), QStringLiteral("00105377"));
        rig.camera->update_authUsername(QStringLiteral("THETAYL00105377"));
        rig.camera->update_authPassword(QStringLiteral("00105377"));
    }
    QVERIFY(rig.connect());

    switch (restart) {
    case VideoKept: {
        Answer video;
        rig.camera->changeCameraMode(1, video.callback());
        QTRY_VERIFY_WITH_TIMEOUT(video.ok(), kWaitMs);
        rig.camera->disconnectFromCamera();
        rig.fake->restart();
        QVERIFY(rig.connect());
        QCOMPARE(rig.camera->currentCameraModeIndex(), 1);
        Answer started;
        rig.camera->startRecording(started.callback());
        QTRY_COMPARE_WITH_TIMEOUT(started.count, 1, kWaitMs);
        QVERIFY2(started.ok(), qPrintable(started.message));
        QCOMPARE(lastCaptureCommand(*rig.fake), QStringLiteral("camera.startCapture"));
        Answer stopped;
        rig.camera->stopRecording(stopped.callback());
        QTRY_COMPARE_WITH_TIMEOUT(stopped.count, 1, kWaitMs);
        QVERIFY2(stopped.ok(), qPrintable(stopped.message));
        QVERIFY2(rig.fake->fileNames().value(0).endsWith(QLatin1String(".MP4")), qPrintable(rig.fake->fileNames().join(' ')));
        break;
    }
    case RestartWhileConnected: {
        rig.fake->addFile(QStringLiteral("R0010001.JPG"), QByteArray(100, 'j'), QStringLiteral("2018:07:26 14:00:00+02:00"));
        // Listed at once, before a poll has seen the restart; then left to the polls alone.
        for (bool listAtOnce : {true, false}) {
            rig.fake->restart();
            if (!listAtOnce)
                QTRY_VERIFY_WITH_TIMEOUT(!rig.fake->sessionId().isEmpty(), kWaitMs);
            Answer listed;
            rig.camera->refreshMediaItems(listed.callback(), false);
            QTRY_COMPARE_WITH_TIMEOUT(listed.count, 1, kWaitMs);
            QVERIFY2(listed.ok(), qPrintable(listed.message));
            QCOMPARE(rig.camera->mediaItems()->count(), 1);
            QCOMPARE(rig.camera->connectionState(), AbstractCamera::CS_Connected);
        }
        QCOMPARE(rig.fake->commands(QStringLiteral("camera.startSession")).size(), 3);
        break;
    }
    case SessionRefused:
    case SessionUnanswered: {
        const bool refusing = restart == SessionRefused;
        OscFakeCamera::Fault refused;
        refused.kind = refusing ? OscFakeCamera::HttpError : OscFakeCamera::NoAnswer;
        rig.fake->setFault(QStringLiteral("camera.startSession"), refused);
        if (!refusing)
            rig.camera->setRequestTimeout(1500);
        rig.fake->restart();
        // Until the drop, a call says that no session could be had, not what the camera
        // answers a command without one; only a camera that answered refused.
        const QString cause = refusing ? QStringLiteral("Parameter value is invalid.") : QStringLiteral("Connection timeout.");
        Answer listed;
        rig.camera->refreshMediaItems(listed.callback(), false);
        QTRY_COMPARE_WITH_TIMEOUT(listed.count, 1, kWaitMs);
        QCOMPARE(listed.result, AppConstants::CommandResult_Error);
        QCOMPARE(listed.message, (refusing ? QStringLiteral("The camera refused a new session: %1")
                                           : QStringLiteral("The camera did not start a new session: %1"))
                                     .arg(cause));
        // Polls go on while an unanswered start is waited for: only the refusing camera is
        // bounded by them.
        const int pollsBefore = rig.fake->hits("/osc/state");
        QTRY_VERIFY_WITH_TIMEOUT(rig.camera->connectionState() == AbstractCamera::CS_Disconnected
                                     || (refusing && rig.fake->hits("/osc/state") > pollsBefore + 40),
                                 kWaitMs);
        QCOMPARE(rig.camera->connectionLossReason(),
                 QStringLiteral("Connection with camera failed after %1 retries. Last error: %2").arg(kTolerance + 1).arg(cause));
        QCOMPARE(rig.fake->commands(QStringLiteral("camera.startSession")).size(), 1 + kTolerance + 1);
        break;
    }
    case DigestRestart: {
        LogCapture log;
        // Restarted while connected, and again while not: each time the next request carries
        // the old nonce and is challenged with a new one.
        rig.fake->restart();
        QVERIFY(waitForPolls(*rig.fake, 5));
        rig.camera->disconnectFromCamera();
        rig.fake->restart();
        rig.camera->connectToCamera();
        QTRY_VERIFY_WITH_TIMEOUT(rig.camera->connectionState() == AbstractCamera::CS_Connected
                                     || rig.camera->connectionState() == AbstractCamera::CS_Disconnected,
                                 kWaitMs);
        QCOMPARE(rig.camera->connectionState(), AbstractCamera::CS_Connected);
        QVERIFY(waitForPolls(*rig.fake, 2));
        QVERIFY(!log.contains(QStringLiteral("Connection failure count")));
        QCOMPARE(messages.count(), 0);
        break;
    }
    case OptionsRefused: {
        OscFakeCamera::Fault refused;
        refused.kind = OscFakeCamera::HttpError;
        rig.fake->setFault(QStringLiteral("camera.getOptions"), refused);
        const int readsBefore = rig.fake->commands(QStringLiteral("camera.getOptions")).size();
        // Many more refusals than the tolerance, or the camera given up.
        QTRY_VERIFY_WITH_TIMEOUT(rig.camera->connectionState() == AbstractCamera::CS_Disconnected
                                     || rig.fake->commands(QStringLiteral("camera.getOptions")).size() > readsBefore + 20,
                                 kWaitMs);
        QCOMPARE(rig.camera->connectionState(), AbstractCamera::CS_Disconnected);
        QCOMPARE(rig.camera->connectionLossReason(),
                 QStringLiteral("Connection with camera failed after %1 retries. Last error: Parameter value is invalid.")
                     .arg(kTolerance + 1));
        QCOMPARE(messages.count(), 0);
        break;
    }
    case ImageSetElsewhere: {
        Answer video;
        rig.camera->changeCameraMode(1, video.callback());
        QTRY_VERIFY_WITH_TIMEOUT(video.ok(), kWaitMs);
        rig.fake->options().insert("captureMode", "image");
        // The driver has read the options since, more than once.
        const int readsBefore = rig.fake->commands(QStringLiteral("camera.getOptions")).size();
        QTRY_VERIFY_WITH_TIMEOUT(rig.fake->commands(QStringLiteral("camera.getOptions")).size() >= readsBefore + 2, kWaitMs);
        recordsOneVideo(rig);
        break;
    }
    case RestartAtCapture: {
        Answer video;
        rig.camera->changeCameraMode(1, video.callback());
        QTRY_VERIFY_WITH_TIMEOUT(video.ok(), kWaitMs);
        // The read finds video mode; the capture reaches a camera that has just restarted.
        rig.fake->restartAtCommand(QStringLiteral("camera.startCapture"));
        recordsOneVideo(rig);
        break;
    }
    case CaptureAlwaysUnknown: {
        Answer video;
        rig.camera->changeCameraMode(1, video.callback());
        QTRY_VERIFY_WITH_TIMEOUT(video.ok(), kWaitMs);
        OscFakeCamera::Fault refused;
        refused.kind = OscFakeCamera::HttpError;
        refused.code = QStringLiteral("unknownCommand");
        refused.message = QStringLiteral("Command executed is unknown.");
        rig.fake->setFault(QStringLiteral("camera.startCapture"), refused);
        const int sessionsBefore = rig.fake->commands(QStringLiteral("camera.startSession")).size();
        Answer started;
        rig.camera->startRecording(started.callback());
        QTRY_COMPARE_WITH_TIMEOUT(started.count, 1, kWaitMs);
        QCOMPARE(started.result, AppConstants::CommandResult_Error);
        QCOMPARE(started.message, QStringLiteral("Command executed is unknown."));
        // Through the mode check once more in a new session, and no more.
        QVERIFY(waitForPolls(*rig.fake, 5));
        QCOMPARE(rig.fake->commands(QStringLiteral("camera.startCapture")).size(), 2);
        QVERIFY(rig.fake->commands(QStringLiteral("camera.startSession")).size() <= sessionsBefore + 2);
        QCOMPARE(rig.camera->connectionState(), AbstractCamera::CS_Connected);
        break;
    }
    case WaitForRefusedSession: {
        OscFakeCamera::Fault refused;
        refused.kind = OscFakeCamera::HttpError;
        refused.delayMs = 1000;
        refused.times = 1;
        rig.fake->setFault(QStringLiteral("camera.startSession"), refused);
        const int sessionsBefore = rig.fake->commands(QStringLiteral("camera.startSession")).size();
        rig.fake->restart();
        // A poll has found the session gone, and its renewal is out.
        QTRY_VERIFY_WITH_TIMEOUT(rig.fake->commands(QStringLiteral("camera.startSession")).size() > sessionsBefore, kWaitMs);
        Answer listed;
        rig.camera->refreshMediaItems(listed.callback(), false);
        QTRY_COMPARE_WITH_TIMEOUT(listed.count, 1, kWaitMs);
        QCOMPARE(listed.result, AppConstants::CommandResult_Error);
        QCOMPARE(listed.message, QStringLiteral("The camera refused a new session: Parameter value is invalid."));
        QCOMPARE(rig.fake->commands(QStringLiteral("camera.listFiles")).size(), 0);
        break;
    }
    case AlwaysUnknownCommand:
    case SessionIdInvalid: {
        const bool always = restart == AlwaysUnknownCommand;
        rig.fake->addFile(QStringLiteral("R0010001.JPG"), QByteArray(100, 'j'), QStringLiteral("2018:07:26 14:00:00+02:00"));
        OscFakeCamera::Fault refused;
        refused.kind = OscFakeCamera::HttpError;
        refused.code = always ? QStringLiteral("unknownCommand") : QStringLiteral("invalidSessionId");
        refused.message = always ? QStringLiteral("Command executed is unknown.") : QStringLiteral("Session id is invalid.");
        refused.times = always ? -1 : 1;
        rig.fake->setFault(QStringLiteral("camera.listFiles"), refused);
        const int sessionsBefore = rig.fake->commands(QStringLiteral("camera.startSession")).size();
        Answer listed;
        rig.camera->refreshMediaItems(listed.callback(), false);
        QTRY_COMPARE_WITH_TIMEOUT(listed.count, 1, kWaitMs);
        // Sent once more in a new session, and no more: a refusal that is not the session's
        // must not renew sessions without end.
        QVERIFY(waitForPolls(*rig.fake, 5));
        QCOMPARE(rig.fake->commands(QStringLiteral("camera.listFiles")).size(), 2);
        QCOMPARE(rig.fake->commands(QStringLiteral("camera.startSession")).size(), sessionsBefore + 1);
        if (always) {
            QCOMPARE(listed.result, AppConstants::CommandResult_Error);
            QCOMPARE(listed.message, QStringLiteral("Command executed is unknown."));
        } else {
            QVERIFY2(listed.ok(), qPrintable(listed.message));
            QCOMPARE(rig.camera->mediaItems()->count(), 1);
        }
        QCOMPARE(rig.camera->connectionState(), AbstractCamera::CS_Connected);
        break;
    }
    }
}

namespace {

// When Record is sent after the camera restarted (it comes back in image mode).
enum RecordMoment {
    BeforeFirstPoll, // before a state poll has seen the restart
    BeforeFirstRead, // after the poll that saw it (and, on an S or SC, the new session), while
                     // no options read has come back since
    AfterFirstRead,  // once the options have been read again
};

} // namespace

void TestRicohCamera::recordRightAfterRestart_data()
{
    QTest::addColumn<CameraModel::ModelId>("model");
    QTest::addColumn<int>("moment");
    QTest::addColumn<int>("modeIndex");
    QTest::addColumn<int>("otherClientsDelay");
    QTest::addColumn<int>("pageDelay");
    const QList<QPair<const char*, CameraModel::ModelId>> models{
        {"S", CameraModel::RicohThetaS}, {"SC", CameraModel::RicohThetaSC}, {"V", CameraModel::RicohThetaV}};
    const QList<QPair<const char*, int>> moments{{"before the first poll", BeforeFirstPoll},
                                                 {"before the first options read", BeforeFirstRead},
                                                 {"after the options read", AfterFirstRead}};
    struct Mode {
        const char* name;
        int index;
        int otherClientsDelay; // an exposureDelay another client set after the restart
        int pageDelay;         // the Self-timer's delay the user set on the settings page
    };
    const QList<Mode> modes{{"Video", 1, 0, 0},
                            {"Photo", 0, 0, 0},
                            {"Self-timer", 3, 0, 0},
                            {"Self-timer with a page delay of 5", 3, 0, 5},
                            {"Photo with another client's delay", 0, 3, 0}};
    for (const auto& model : models) {
        for (const auto& moment : moments) {
            for (const Mode& mode : modes)
                QTest::addRow("%s, %s, %s", model.first, moment.first, mode.name)
                    << model.second << moment.second << mode.index << mode.otherClientsDelay << mode.pageDelay;
        }
    }
}

// However soon after a restart Record comes, the camera captures in the chosen mode: a video
// is never a series of stills answered as done, a Self-timer's picture waits for its delay
// (a restart puts it back to 0), the one the user chose where there is one, a photo does not.
void TestRicohCamera::recordRightAfterRestart()
{
    QFETCH(CameraModel::ModelId, model);
    QFETCH(int, moment);
    QFETCH(int, modeIndex);
    QFETCH(int, otherClientsDelay);
    QFETCH(int, pageDelay);
    const bool video = modeIndex == 1;
    const bool withSession = model != CameraModel::RicohThetaV;
    Rig rig(model);
    QVERIFY(connectInMode(rig, modeIndex, pageDelay));
    QVERIFY(waitForPolls(*rig.fake, 2));
    const QStringList before = rig.fake->fileNames();

    if (moment == BeforeFirstRead) {
        // Each options read comes back late: the first one after the restart is still out
        // when Record goes.
        OscFakeCamera::Fault late;
        late.kind = OscFakeCamera::Late;
        late.delayMs = 400;
        rig.fake->setFault(QStringLiteral("camera.getOptions"), late);
    }
    rig.fake->restart();
    if (otherClientsDelay > 0)
        rig.fake->options().insert("exposureDelay", otherClientsDelay);
    if (moment != BeforeFirstPoll) {
        if (withSession)
            QVERIFY(waitForSession(*rig.fake));
        else
            QVERIFY(waitForPolls(*rig.fake, 1));
        if (moment == AfterFirstRead)
            QVERIFY(waitForPolls(*rig.fake, 3));
    }
    Answer started;
    rig.camera->startRecording(started.callback());
    QTRY_COMPARE_WITH_TIMEOUT(started.count, 1, kWaitMs);
    QVERIFY2(started.ok(), qPrintable(started.message));
    if (video) {
        Answer stopped;
        rig.camera->stopRecording(stopped.callback());
        QTRY_COMPARE_WITH_TIMEOUT(stopped.count, 1, kWaitMs);
        QVERIFY2(stopped.ok(), qPrintable(stopped.message));
    }
    const QStringList captured = newFiles(*rig.fake, before);
    QCOMPARE(captured.size(), 1);
    QVERIFY2(captured.first().endsWith(video ? QLatin1String(".MP4") : QLatin1String(".JPG")), qPrintable(captured.first()));
    if (!video) {
        const int selfTimerDelay = pageDelay > 0 ? pageDelay : RicohThetaSCamera::kSelfTimerDelaySeconds;
        QCOMPARE(rig.fake->pictureDelays(), QList<int>{modeIndex == 3 ? selfTimerDelay : 0});
    }
}

void TestRicohCamera::fittingModeIsLeftAsItIs_data()
{
    QTest::addColumn<CameraModel::ModelId>("model");
    QTest::addColumn<int>("modeIndex");
    QTest::addColumn<int>("pageDelay");
    QTest::addColumn<bool>("reportsDelay");
    QTest::newRow("S, Self-timer with the page's 5 s") << CameraModel::RicohThetaS << 3 << 5 << true;
    QTest::newRow("V, Self-timer with the page's 5 s") << CameraModel::RicohThetaV << 3 << 5 << true;
    QTest::newRow("V, Photo") << CameraModel::RicohThetaV << 0 << 0 << true;
    // Nothing says a delay could hold the photo back.
    QTest::newRow("V, Photo, the camera reports no delay") << CameraModel::RicohThetaV << 0 << 0 << false;
}

// A Record whose mode and delay fit as the camera reports them captures at once: nothing is
// written again, and the delay stays exactly as the user set it.
void TestRicohCamera::fittingModeIsLeftAsItIs()
{
    QFETCH(CameraModel::ModelId, model);
    QFETCH(int, modeIndex);
    QFETCH(int, pageDelay);
    QFETCH(bool, reportsDelay);
    Rig rig(model);
    QVERIFY(connectInMode(rig, modeIndex, pageDelay));
    if (!reportsDelay) {
        rig.fake->options().remove("exposureDelay");
        rig.fake->options().remove("exposureDelaySupport");
    }
    QVERIFY(waitForPolls(*rig.fake, 2));
    const int optionsBefore = sentOptions(*rig.fake).size();

    Answer started;
    rig.camera->startRecording(started.callback());
    QTRY_COMPARE_WITH_TIMEOUT(started.count, 1, kWaitMs);
    QVERIFY2(started.ok(), qPrintable(started.message));
    QCOMPARE(rig.fake->pictureDelays(), QList<int>{pageDelay});
    QCOMPARE(sentOptions(*rig.fake).mid(optionsBefore), QStringList());
}

void TestRicohCamera::optionsReadWaitsForTheNewSession_data()
{
    QTest::addColumn<CameraModel::ModelId>("model");
    QTest::newRow("S") << CameraModel::RicohThetaS;
    QTest::newRow("SC") << CameraModel::RicohThetaSC;
}

// The poll that finds the session gone starts a new one and would read the options in the
// same turn: that read waits for the session, or the camera refuses it for the missing one.
void TestRicohCamera::optionsReadWaitsForTheNewSession()
{
    QFETCH(CameraModel::ModelId, model);
    Rig rig(model);
    QVERIFY(rig.connect());
    rig.fake->restartAtQuietStatePoll();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.fake->restartPending(), kWaitMs);
    // The commands since the restart, the new session's second step named "session".
    const auto sentSinceRestart = [&rig] {
        QStringList sent;
        for (const OscFakeCamera::Request& request : rig.fake->requests().mid(rig.fake->requestsBeforeRestart())) {
            const QString name = request.json.value("name").toString();
            if (name == QLatin1String("camera.setOptions") && optionsOf(request.json).contains("clientVersion"))
                sent.append(QStringLiteral("session"));
            else if (!name.isEmpty())
                sent.append(name);
        }
        return sent;
    };
    // Until the options are read in the new session.
    const auto readAgain = [](const QStringList& sent) {
        const int session = sent.indexOf(QStringLiteral("session"));
        return session >= 0 && sent.mid(session).contains(QStringLiteral("camera.getOptions"));
    };
    QTRY_VERIFY_WITH_TIMEOUT(readAgain(sentSinceRestart()), kWaitMs);
    const QStringList sent = sentSinceRestart();
    const int session = sent.indexOf(QStringLiteral("session"));
    QVERIFY2(!sent.mid(0, session).contains(QStringLiteral("camera.getOptions")), qPrintable(sent.join(' ')));
}

void TestRicohCamera::changeMode_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QStringList>("sent");
    QTest::newRow("Photo") << 0 << QStringList{"{\"exposureDelay\":0}", "{\"captureMode\":\"image\"}"};
    QTest::newRow("Video") << 1 << QStringList{"{\"captureMode\":\"video\"}"};
    QTest::newRow("Timelapse") << 2 << QStringList{"{\"exposureDelay\":0}", "{\"captureMode\":\"image\"}"};
    QTest::newRow("Self-timer") << 3 << QStringList{"{\"exposureDelay\":10}", "{\"captureMode\":\"image\"}"};
}

void TestRicohCamera::changeMode()
{
    QFETCH(int, index);
    QFETCH(QStringList, sent);
    Rig rig;
    QVERIFY(rig.connect());
    Answer answer;
    rig.camera->changeCameraMode(index, answer.callback());
    QTRY_COMPARE_WITH_TIMEOUT(answer.count, 1, kWaitMs);
    QVERIFY2(answer.ok(), qPrintable(answer.message));
    QCOMPARE(rig.camera->currentCameraModeIndex(), index);
    QCOMPARE(sentOptions(*rig.fake), sent);
    // The answer carries the camera's reply as indented JSON.
    QCOMPARE(QJsonDocument::fromJson(answer.data).object().value("state").toString(), QStringLiteral("done"));
}

void TestRicohCamera::illegalModeIndex()
{
    // Connected: a camera that is not refuses for that reason first.
    Rig rig;
    QVERIFY(rig.connect());
    const QStringList optionsBefore = sentOptions(*rig.fake);
    const QList<QPair<int, std::function<void(const CommandCallback&)>>> calls = {
        {4, [&rig](const CommandCallback& cb) { rig.camera->changeCameraMode(4, cb); }},
        {-1, [&rig](const CommandCallback& cb) { rig.camera->changeCameraMode(-1, cb); }},
        {-1, [&rig](const CommandCallback& cb) { rig.camera->startRecording(cb); }},
        {-1, [&rig](const CommandCallback& cb) { rig.camera->stopRecording(cb); }},
    };
    for (const auto& call : calls) {
        const QString text = QStringLiteral("Illegal camera mode index: %1").arg(call.first);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(text)));
        Answer answer;
        call.second(answer.callback());
        QCOMPARE(answer.count, 1);
        QCOMPARE(answer.result, AppConstants::CommandResult_Error);
        QCOMPARE(answer.message, text);
        QVERIFY(answer.data.isEmpty());
    }
    QCOMPARE(sentOptions(*rig.fake), optionsBefore);
    const QStringList commands = rig.fake->commandNames();
    for (const char* capture : {"camera.takePicture", "camera.startCapture", "camera.stopCapture", "camera._stopSelfTimer"})
        QVERIFY2(!commands.contains(QLatin1String(capture)), capture);
}

void TestRicohCamera::selfTimerStopsAtFirstRefusal()
{
    Rig rig;
    OscFakeCamera::Fault refused;
    refused.kind = OscFakeCamera::ErrorObject;
    refused.times = 1;
    QVERIFY(rig.connect());
    rig.fake->setFault("camera.setOptions", refused);
    Answer answer;
    rig.camera->changeCameraMode(3, answer.callback());
    QTRY_COMPARE_WITH_TIMEOUT(answer.count, 1, kWaitMs);
    QCOMPARE(answer.result, AppConstants::CommandResult_Error);
    QCOMPARE(answer.message, QStringLiteral("Parameter value is invalid."));
    QCOMPARE(sentOptions(*rig.fake), QStringList{"{\"exposureDelay\":10}"});
    QCOMPARE(rig.camera->currentCameraModeIndex(), -1);
}

void TestRicohCamera::capture_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("stop");
    QTest::addColumn<AbstractCamera::RecordingState>("whileCapturing");
    QTest::newRow("Photo") << 0 << "camera.takePicture" << "camera.stopCapture" << AbstractCamera::RS_Idle;
    QTest::newRow("Video") << 1 << "camera.startCapture" << "camera.stopCapture" << AbstractCamera::RS_Video;
    QTest::newRow("Timelapse") << 2 << "camera.startCapture" << "camera.stopCapture" << AbstractCamera::RS_Photo;
    QTest::newRow("Self-timer") << 3 << "camera.takePicture" << "camera._stopSelfTimer" << AbstractCamera::RS_Idle;
}

void TestRicohCamera::capture()
{
    QFETCH(int, mode);
    QFETCH(QString, start);
    QFETCH(QString, stop);
    QFETCH(AbstractCamera::RecordingState, whileCapturing);

    Rig rig;
    QVERIFY(rig.connect());
    Answer modeAnswer;
    rig.camera->changeCameraMode(mode, modeAnswer.callback());
    QTRY_VERIFY_WITH_TIMEOUT(modeAnswer.ok(), kWaitMs);

    Answer started;
    rig.camera->startRecording(started.callback());
    QTRY_COMPARE_WITH_TIMEOUT(started.count, 1, kWaitMs);
    QVERIFY2(started.ok(), qPrintable(started.message));
    QCOMPARE(lastCaptureCommand(*rig.fake), start);
    // Only the state poll moves recordingState, and only in the Video and Timelapse modes.
    rig.fake->state().insert("_captureStatus", "shooting");
    rig.fake->state().insert("_recordedTime", 12);
    // The same figure in both replies, as a camera gives it: each one updates the property.
    rig.fake->state().insert("_recordableTime", 2388);
    rig.fake->options().insert("remainingVideoSeconds", 2388);
    QVERIFY(waitForPolls(*rig.fake, 2));
    QTRY_COMPARE_WITH_TIMEOUT(rig.camera->recordingState(), whileCapturing, kWaitMs);
    if (whileCapturing != AbstractCamera::RS_Idle) {
        QCOMPARE(rig.camera->recordingDuration(), 12);
        QTRY_COMPARE_WITH_TIMEOUT(rig.camera->remainingRecordingDuration(), 2388, kWaitMs); // seconds
    }

    Answer stopped;
    rig.camera->stopRecording(stopped.callback());
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count, 1, kWaitMs);
    QVERIFY2(stopped.ok(), qPrintable(stopped.message));
    QCOMPARE(lastCaptureCommand(*rig.fake), stop);
    rig.fake->state().insert("_captureStatus", "idle");
    QTRY_COMPARE_WITH_TIMEOUT(rig.camera->recordingState(), AbstractCamera::RS_Idle, kWaitMs);
}

void TestRicohCamera::captureCallsKeepTheirOrder_data()
{
    // "record", "stop", or "mode": a change from Self-timer to the mode `modeTo`
    QTest::addColumn<QString>("first");
    QTest::addColumn<int>("modeTo");
    QTest::addColumn<bool>("cameraInImageMode"); // the Record sets the video mode again first
    QTest::addColumn<QString>("heldCommand");    // the first call's first request, held
    // "capture": the other of Record and Stop; "record", "stop"; "mode": Timelapse; "command":
    // captureMode:image; "page": the settings page's capture mode "image"; "none"
    QTest::addColumn<QString>("then");
    QTest::addColumn<bool>("refused"); // the held request is refused by the camera
    // while the first call is held: "", "disconnect", or "reconnect" (disconnected and
    // connected again)
    QTest::addColumn<QString>("disconnect");
    const QString read = "camera.getOptions";
    const QString set = "camera.setOptions";
    QTest::newRow("Record then Stop, mode read held") << "record" << 0 << false << read << "capture" << false << "";
    QTest::newRow("Record then Stop, mode set held") << "record" << 0 << true << set << "capture" << false << "";
    QTest::newRow("Stop then Record") << "stop" << 0 << false << "camera.stopCapture" << "capture" << false << "";
    QTest::newRow("Record then mode change") << "record" << 0 << false << read << "mode" << false << "";
    QTest::newRow("Record then custom command") << "record" << 0 << false << read << "command" << false << "";
    QTest::newRow("Record then page's capture mode") << "record" << 0 << false << read << "page" << false << "";
    QTest::newRow("Record then Stop, disconnected") << "record" << 0 << false << read << "capture" << false << "disconnect";
    QTest::newRow("Record then mode change, disconnected") << "record" << 0 << false << read << "mode" << false << "disconnect";
    QTest::newRow("Record then Stop, mode set held, disconnected")
        << "record" << 0 << true << set << "capture" << false << "disconnect";
    QTest::newRow("Record's read held, disconnected and connected again")
        << "record" << 0 << false << read << "none" << false << "reconnect";
    QTest::newRow("mode change held, then Record") << "mode" << 1 << false << set << "record" << false << "";
    QTest::newRow("mode change held, then Stop") << "mode" << 1 << false << set << "stop" << false << "";
    QTest::newRow("mode change refused, then Record") << "mode" << 1 << false << set << "record" << true << "";
    QTest::newRow("mode change's delay set held, disconnected") << "mode" << 2 << false << set << "none" << false << "disconnect";
    QTest::newRow("mode change's delay set held, disconnected and connected again")
        << "mode" << 2 << false << set << "none" << false << "reconnect";
}

// The camera holds the first call's first request while it serves the others (its state polls
// among them): the second call goes only once the first is answered. A Stop asked while the
// Record reads or sets the mode must not reach the camera first, answer done, and leave the
// Record's video running; a change to stills (as a mode, the user's command or on the settings
// page) must not reach it first and turn the Record into stills at intervals. A Record or Stop
// asked while a mode change is out captures in the new mode, and not at all when the change
// fails. A call still waiting when the camera disconnects is refused, not sent, and the held
// call goes no further, even on a connection made again meanwhile.
void TestRicohCamera::captureCallsKeepTheirOrder()
{
    QFETCH(QString, first);
    QFETCH(int, modeTo);
    QFETCH(bool, cameraInImageMode);
    QFETCH(QString, heldCommand);
    QFETCH(QString, then);
    QFETCH(bool, refused);
    QFETCH(QString, disconnect);
    const bool modeFirst = first == "mode";
    const int startMode = modeFirst ? 3 : 1; // Self-timer or Video
    Answer modeAnswer;
    Answer firstAnswer;
    Answer second;
    Rig rig;
    QVERIFY(rig.connect());
    rig.camera->changeCameraMode(startMode, modeAnswer.callback());
    QTRY_VERIFY_WITH_TIMEOUT(modeAnswer.ok(), kWaitMs);
    if (cameraInImageMode)
        rig.fake->options().insert("captureMode", "image");
    ComboBoxField* pageMode = nullptr;
    if (then == "page") {
        for (GenericField* field : rig.camera->settingsFields()->items()) {
            if (field->label() == "Capture mode")
                pageMode = qobject_cast<ComboBoxField*>(field);
        }
        QVERIFY(pageMode);
        // The page shows the camera's mode once a poll has read it.
        QTRY_VERIFY_WITH_TIMEOUT(pageMode->currentItem() && pageMode->currentItem()->value() == "video", kWaitMs);
    }
    // The captures and the capture modes set, in the order the camera got them.
    const auto sent = [&rig] {
        QStringList calls;
        for (const QJsonObject& command : rig.fake->commands()) {
            const QString name = command.value("name").toString();
            const QJsonObject options = command.value("parameters").toObject().value("options").toObject();
            if (name == "camera.startCapture" || name == "camera.stopCapture" || name == "camera.takePicture"
                || name == "camera._stopSelfTimer")
                calls.append(name);
            else if (name == "camera.setOptions" && options.contains("captureMode"))
                calls.append("captureMode " + options.value("captureMode").toString());
        }
        return calls;
    };
    const QStringList before = sent();

    const auto firstRequest = [heldCommand](const FakeHttpServer::Request& request) {
        const QJsonObject command = QJsonDocument::fromJson(request.body).object();
        if (request.path != QLatin1String("/osc/commands/execute") || command.value("name").toString() != heldCommand)
            return false;
        // The Record's own read asks for the mode and delay only; the polls ask for more.
        const QJsonObject parameters = command.value("parameters").toObject();
        return heldCommand != QLatin1String("camera.getOptions") || parameters.value("optionNames").toArray().size() <= 2;
    };
    const auto ask = [&rig](bool record, Answer& answer) {
        if (record)
            rig.camera->startRecording(answer.callback());
        else
            rig.camera->stopRecording(answer.callback());
    };
    FakeHttpServer& server = rig.fake->server();
    QVERIFY(server.holdNextAsked(firstRequest, [&] {
        if (modeFirst)
            rig.camera->changeCameraMode(modeTo, firstAnswer.callback());
        else
            ask(first == "record", firstAnswer);
    }, kWaitMs));
    if (then == "capture")
        ask(first != "record", second);
    else if (then == "record" || then == "stop")
        ask(then == "record", second);
    else if (then == "mode")
        rig.camera->changeCameraMode(2, second.callback()); // Timelapse
    else if (then == "command")
        rig.camera->sendCameraCommand("captureMode:image", second.callback());
    else if (then == "page") {
        for (int row = 0; row < pageMode->rows()->count(); ++row) {
            if (pageMode->rows()->itemAt(row)->value() == "image")
                pageMode->set_currentIndex(row);
        }
    }
    const bool secondIsCall = then != "page" && then != "none";
    QString secondSent = "captureMode image";
    if (then == "capture")
        secondSent = first == "record" ? "camera.stopCapture" : "camera.startCapture";
    else if (then == "record" || then == "stop")
        secondSent = then == "record" ? "camera.startCapture" : "camera.stopCapture";
    // Requests sent after the second call are served while the first call waits.
    QVERIFY(waitForPolls(*rig.fake, 2));
    QCOMPARE(second.count, 0);
    QCOMPARE(sent(), before);

    if (!disconnect.isEmpty()) {
        rig.camera->disconnectFromCamera();
        if (disconnect == "reconnect")
            QVERIFY(rig.connect());
        // Whatever the camera gets from now on, other than the held request and the new
        // connection's own reads.
        const int optionsSetBefore = rig.fake->commands("camera.setOptions").size();
        const QStringList sentBefore = sent();
        server.releaseHeld();
        QTRY_VERIFY_WITH_TIMEOUT(firstAnswer.count == 1 && (!secondIsCall || second.count == 1), kWaitMs);
        if (secondIsCall) {
            QCOMPARE(second.result, AppConstants::CommandResult_Error);
            QCOMPARE(second.message, AbstractCamera::notConnectedText());
        }
        // The answered read or mode set leads to nothing more once its connection is gone.
        QCOMPARE(firstAnswer.result, AppConstants::CommandResult_Error);
        QCOMPARE(firstAnswer.message, AbstractCamera::notConnectedText());
        const QRegularExpression capture("Capture$|Picture$|SelfTimer$");
        const QStringList after = sent().mid(sentBefore.size()).filter(capture);
        QVERIFY2(after.isEmpty(), qPrintable(after.join(", ")));
        const int heldSet = heldCommand == "camera.setOptions" ? 1 : 0;
        if (disconnect == "reconnect")
            QVERIFY(waitForPolls(*rig.fake, 2));
        QCOMPARE(rig.fake->commands("camera.setOptions").size(), optionsSetBefore + heldSet);
        QCOMPARE(firstAnswer.count, 1);
        QCOMPARE(second.count, secondIsCall ? 1 : 0);
        return;
    }
    if (refused) {
        OscFakeCamera::Fault fault;
        fault.kind = OscFakeCamera::ErrorObject;
        fault.times = 1;
        rig.fake->setFault(heldCommand, fault);
    }
    server.releaseHeld();
    if (then == "page")
        QTRY_VERIFY_WITH_TIMEOUT(firstAnswer.count == 1 && sent().contains(secondSent), kWaitMs);
    else
        QTRY_VERIFY_WITH_TIMEOUT(firstAnswer.count == 1 && second.count == 1, kWaitMs);
    if (refused) {
        // The Record was asked for the mode that failed: it says why and captures nothing.
        QCOMPARE(firstAnswer.result, AppConstants::CommandResult_Error);
        QCOMPARE(second.result, AppConstants::CommandResult_Error);
        QCOMPARE(second.message, firstAnswer.message);
        QVERIFY(!second.message.isEmpty());
        QVERIFY(waitForPolls(*rig.fake, 2));
        QCOMPARE(sent().mid(before.size()), QStringList{"captureMode video"});
        QCOMPARE(rig.camera->currentCameraModeIndex(), startMode);
        return;
    }
    QVERIFY2(firstAnswer.ok(), qPrintable(firstAnswer.message));
    if (then != "page")
        QVERIFY2(second.ok(), qPrintable(second.message));
    if (modeFirst) {
        QCOMPARE(sent().mid(before.size()), (QStringList{"captureMode video", secondSent}));
    } else {
        // The Record may set the video mode again before its capture.
        const QStringList inOrder{first == "record" ? "camera.startCapture" : "camera.stopCapture", secondSent};
        QCOMPARE(sent().mid(before.size()).filter(QRegularExpression("Capture$|Picture$|captureMode image")), inOrder);
    }
    if (then == "capture")
        QCOMPARE(rig.fake->state().value("_captureStatus").toString(), first == "record" ? "idle" : "shooting");
    if (modeFirst) {
        // The selector stays at the mode asked for.
        QVERIFY(waitForPolls(*rig.fake, 2));
        QCOMPARE(rig.camera->currentCameraModeIndex(), modeTo);
    }
}

void TestRicohCamera::replyWithoutObjectFails_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");
    const QStringList commands{"camera.takePicture", "camera.startCapture", "camera.setOptions", "camera.delete"};
    const QList<std::tuple<const char*, int, QString>> replies{
        {"204", OscFakeCamera::NoContent, "The camera's reply was empty."},
        {"empty 200", OscFakeCamera::EmptyBody, "The camera's reply was empty."},
        // The network layer reads a chunk size past 64 bits as the end of an empty body; any
        // words that say the command failed will do.
        {"damaged chunked body", OscFakeCamera::HugeChunk, QString()},
        {"200 that is no JSON", OscFakeCamera::InvalidJson, "The camera's reply could not be read."},
        {"200 with JSON that is no object", OscFakeCamera::NotAnObject, "The camera's reply could not be read."},
    };
    for (const QString& command : commands) {
        for (const auto& reply : replies)
            QTest::addRow("%s, %s", qPrintable(command), std::get<0>(reply)) << command << std::get<1>(reply) << std::get<2>(reply);
    }
}

// A camera's refusal can reach the program as a reply without a JSON object: the command
// fails with words instead of being answered done.
void TestRicohCamera::replyWithoutObjectFails()
{
    QFETCH(QString, command);
    QFETCH(int, kind);
    QFETCH(QString, message);
    Rig rig;
    rig.fake->addFile(QStringLiteral("R0010001.JPG"), QByteArray(100, 'j'), QStringLiteral("2018:07:26 14:00:00+02:00"));
    QVERIFY(rig.connect());
    const int modeIndex = command == QLatin1String("camera.startCapture") ? 1 : 0;
    if (command != QLatin1String("camera.setOptions")) {
        Answer chosen;
        rig.camera->changeCameraMode(modeIndex, chosen.callback());
        QTRY_VERIFY_WITH_TIMEOUT(chosen.ok(), kWaitMs);
    }
    Answer listed;
    rig.camera->refreshMediaItems(listed.callback(), false);
    QTRY_VERIFY_WITH_TIMEOUT(listed.ok(), kWaitMs);
    QCOMPARE(rig.camera->mediaItems()->count(), 1);

    OscFakeCamera::Fault fault;
    fault.kind = OscFakeCamera::FaultKind(kind);
    fault.times = 1;
    rig.fake->setFault(command, fault);
    Answer answer;
    if (command == QLatin1String("camera.setOptions"))
        rig.camera->changeCameraMode(1, answer.callback());
    else if (command == QLatin1String("camera.delete"))
        rig.camera->deleteMediaItem(rig.camera->mediaItems()->itemAt(0), answer.callback());
    else
        rig.camera->startRecording(answer.callback());
    QTRY_COMPARE_WITH_TIMEOUT(answer.count, 1, kWaitMs);
    QCOMPARE(answer.result, AppConstants::CommandResult_Error);
    if (message.isEmpty())
        QVERIFY(!answer.message.isEmpty());
    else
        QCOMPARE(answer.message, message);
    QVERIFY(!rig.fake->faultPending(command));
    // Nothing was confirmed: the mode and the list stay as they were.
    QCOMPARE(rig.camera->currentCameraModeIndex(), command == QLatin1String("camera.setOptions") ? -1 : modeIndex);
    QCOMPARE(rig.camera->mediaItems()->count(), 1);
}

void TestRicohCamera::customCommand_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("sent");

    // The camera has reported which options are numbers.
    QTest::newRow("iso:200") << "iso:200" << true << QString() << "{\"iso\":200}";
    QTest::newRow("shutter speed") << "shutterSpeed:0.5" << true << QString() << "{\"shutterSpeed\":0.5}";
    QTest::newRow("exposure program") << "exposureProgram:1" << true << QString() << "{\"exposureProgram\":1}";
    QTest::newRow("text option") << " captureMode : video " << true << QString() << "{\"captureMode\":\"video\"}";
    QTest::newRow("text for a number") << "iso:auto" << false << "Wrong type of iso." << "{\"iso\":\"auto\"}";
    QTest::newRow("no value") << "iso" << false << "Missing parameters" << QString();
    QTest::newRow("two values") << "iso:200:1" << false << "Missing parameters" << QString();
    // An option the page does not ask for has no known type: the text goes as it is, and the
    // camera's refusal (an HTTP 400 with an error object) reaches the caller with its message.
    QTest::newRow("type unknown") << "clientVersion:2" << false << "Wrong type of clientVersion."
                                  << "{\"clientVersion\":\"2\"}";
}

void TestRicohCamera::customCommand()
{
    QFETCH(QString, command);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    QFETCH(QString, sent);

    Rig rig;
    QVERIFY(rig.connect());
    const int before = rig.fake->commands("camera.setOptions").size();
    Answer answer;
    rig.camera->sendCameraCommand(command, answer.callback());
    QTRY_COMPARE_WITH_TIMEOUT(answer.count, 1, kWaitMs);
    QCOMPARE(answer.result == AppConstants::CommandResult_Ok, ok);
    QCOMPARE(answer.message, message);
    const QStringList sentNow = sentOptions(*rig.fake).mid(before);
    QCOMPARE(sentNow, sent.isEmpty() ? QStringList() : QStringList{sent});
}

void TestRicohCamera::unsupportedOperations()
{
    Rig rig;
    QVERIFY(rig.connect());
    const int sentBefore = rig.fake->requests().size();
    QSignalSpy messages(rig.camera.get(), &AbstractCamera::showMessageDialog);
    const QList<QPair<QString, std::function<void(const CommandCallback&)>>> calls = {
        {"sendRawCommand is not supported",
         [&rig](const CommandCallback& cb) { rig.camera->sendRawCommand("/osc/info", 100, cb, QVariantMap()); }},
        {"tagMoment is not supported by this camera", [&rig](const CommandCallback& cb) { rig.camera->tagMoment(cb); }},
        {"powerOffCamera is not supported by this camera",
         [&rig](const CommandCallback& cb) { rig.camera->powerOffCamera(cb); }},
        {"Decoding must be active for this camera",
         [&rig](const CommandCallback& cb) { QVERIFY(!rig.camera->startLivePreview(cb, false)); }},
    };
    for (const auto& call : calls) {
        Answer answer;
        call.second(answer.callback());
        QCOMPARE(answer.count, 1);
        QCOMPARE(answer.result, AppConstants::CommandResult_Error);
        QCOMPARE(answer.message, call.first);
    }
    QVERIFY(messages.isEmpty());
    QVERIFY(rig.camera->getLiveStreamUrl().isEmpty());
    QVERIFY(!rig.camera->getLiveStreamDecoder());
    QCOMPARE(rig.fake->requests().size(), sentBefore);
}

void TestRicohCamera::disconnectedCameraAnswersAtOnce()
{
    Rig rig;
    QSignalSpy states(rig.camera.get(), &AbstractCamera::connectionStateChanged);
    const QList<std::function<void(const CommandCallback&)>> calls = {
        [&rig](const CommandCallback& cb) { rig.camera->changeCameraMode(1, cb); },
        // No mode is known yet either: the missing connection is what the answer names.
        [&rig](const CommandCallback& cb) { rig.camera->startRecording(cb); },
        [&rig](const CommandCallback& cb) { rig.camera->stopRecording(cb); },
        [&rig](const CommandCallback& cb) { rig.camera->sendCameraCommand("iso:200", cb); },
        [&rig](const CommandCallback& cb) { rig.camera->refreshMediaItems(cb, true); },
        [&rig](const CommandCallback& cb) { QVERIFY(!rig.camera->startLivePreview(cb, true)); },
    };
    for (const auto& call : calls) {
        Answer answer;
        call(answer.callback());
        QCOMPARE(answer.count, 1);
        QCOMPARE(answer.result, AppConstants::CommandResult_Error);
        QCOMPARE(answer.message, QStringLiteral("The camera is not connected."));
    }
    QVERIFY(!rig.camera->getLiveStreamDecoder());
    Answer stop;
    rig.camera->stopLivePreview(stop.callback());
    QVERIFY(stop.ok());
    rig.camera->requestStatusUpdate();
    rig.camera->disconnectFromCamera();
    QVERIFY(states.isEmpty());
    QCOMPARE(rig.camera->currentCameraModeIndex(), -1);

    RicohThetaSMediaItem media(10, QDateTime());
    media.update_filename("R1.JPG");
    media.update_directory(rig.fake->fileUrl("R1.JPG"));
    Answer download;
    QTemporaryDir target;
    MediaDownloadItem* entry = rig.camera->downloadMediaItem(&media, download.callback(), false, target.path());
    QTRY_COMPARE_WITH_TIMEOUT(download.count, 1, kWaitMs);
    QCOMPARE(download.result, AppConstants::CommandResult_Error);
    QCOMPARE(entry->downloadStatus(), MediaDownloadItem::DS_Failed);
    QVERIFY(rig.fake->requests().isEmpty());
}

void TestRicohCamera::storedKeys()
{
    RicohThetaSCamera camera("Stored", CameraModel::RicohThetaV);
    camera.update_authUsername("THETAYL00105377");
    camera.update_authPassword("pw-1");
    const QVariantMap map = camera.saveToMap();
    QCOMPARE(map.value("authusername").toString(), QStringLiteral("THETAYL00105377"));
    QCOMPARE(map.value("authpwd").toString(), QStringLiteral("pw-1"));
    QCOMPARE(map.value("cameraIp").toString(), QStringLiteral("192.168.1.1"));

    QScopedPointer<AbstractDatabaseStorageItem> copy(camera.createFromMap(map));
    auto* loaded = qobject_cast<RicohThetaSCamera*>(copy.data());
    QVERIFY(loaded);
    loaded->loadFromMap(map);
    QCOMPARE(loaded->constructedModelId(), CameraModel::RicohThetaV);
    QCOMPARE(loaded->authUsername(), QStringLiteral("THETAYL00105377"));
    QCOMPARE(loaded->authPassword(), QStringLiteral("pw-1"));

    // A row without the keys leaves the login as it is.
    QVariantMap older = map;
    older.remove("authusername");
    older.remove("authpwd");
    loaded->loadFromMap(older);
    QCOMPARE(loaded->authPassword(), QStringLiteral("pw-1"));
}

void TestRicohCamera::optionsPage_data()
{
    QTest::addColumn<CameraModel::ModelId>("model");
    QTest::addColumn<bool>("clientFields");
    QTest::newRow("S") << CameraModel::RicohThetaS << false;
    QTest::newRow("V") << CameraModel::RicohThetaV << true;
}

void TestRicohCamera::optionsPage()
{
    QFETCH(CameraModel::ModelId, model);
    QFETCH(bool, clientFields);
    RicohThetaSCamera camera("Options", model);
    camera.update_authPassword("pw-2");
    GenericFieldList fields;
    camera.populateCameraOptions(&fields);
    QVERIFY(fieldByLabel(&fields, "IP"));
    auto* username = fieldByLabel<TextInputField>(&fields, "Wifi client username");
    auto* password = fieldByLabel<TextInputField>(&fields, "Wifi client password");
    QCOMPARE(username != nullptr, clientFields);
    QCOMPARE(password != nullptr, clientFields);
    if (clientFields) {
        QCOMPARE(password->section(), QStringLiteral("Optional"));
        QVERIFY(password->isPassword());
        QCOMPARE(password->text(), QStringLiteral("pw-2"));
        username->set_text("THETAYL1");
        password->set_text("pw-3");
        QCOMPARE(camera.authUsername(), QStringLiteral("THETAYL1"));
        QCOMPARE(camera.authPassword(), QStringLiteral("pw-3"));
        QVERIFY(fields.items().last()->label().startsWith("The Wifi username/password are required"));
    }
    QVERIFY(camera.getConnectionErrorString().endsWith(
        " The default Wifi password is the digit's part of the camera's serial number."));
}

void TestRicohCamera::removedCameraAnswersPendingCallers()
{
    Rig rig;
    OscFakeCamera::Fault silent;
    silent.kind = OscFakeCamera::NoAnswer;
    rig.fake->setFault("camera.takePicture", silent);
    QVERIFY(rig.connect());
    Answer mode;
    rig.camera->changeCameraMode(0, mode.callback());
    QTRY_VERIFY_WITH_TIMEOUT(mode.ok(), kWaitMs);

    Answer record;
    rig.camera->startRecording(record.callback());
    QTRY_COMPARE_WITH_TIMEOUT(rig.fake->commands("camera.takePicture").size(), 1, kWaitMs);
    // A Stop and a mode change wait for the Record asked before them, and go with the camera
    // unsent.
    Answer stop;
    rig.camera->stopRecording(stop.callback());
    Answer video;
    rig.camera->changeCameraMode(1, video.callback());
    QVERIFY(waitForPolls(*rig.fake, 2));
    const int optionsSet = rig.fake->commands("camera.setOptions").size();
    rig.camera.reset();
    QCOMPARE(record.count, 1);
    QCOMPARE(record.result, AppConstants::CommandResult_Error);
    QCOMPARE(record.message, QStringLiteral("The camera was removed."));
    QCOMPARE(stop.count, 1);
    QCOMPARE(stop.result, AppConstants::CommandResult_Error);
    QCOMPARE(stop.message, QStringLiteral("The camera was removed."));
    QCOMPARE(rig.fake->commands("camera.stopCapture").size(), 0);
    QCOMPARE(video.count, 1);
    QCOMPARE(video.result, AppConstants::CommandResult_Error);
    QCOMPARE(video.message, QStringLiteral("The camera was removed."));
    QCOMPARE(rig.fake->commands("camera.setOptions").size(), optionsSet);
    QCOMPARE(mode.count, 1);
}

KX_TEST_MAIN(TestRicohCamera)
#include "test_ricoh_camera.moc"
