// The Yi driver end to end against the fake camera: defaults and factory, connection, the
// status poll, the nine modes, recording, custom and refused commands, the live preview.
#include "yitestsupport.h"

#include "live/ffmpegstreamdecoder.h"

using namespace yitest;

class TestYiDriver : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init() { QVERIFY(m_rig.setUp()); }
    void cleanup() { m_rig.tearDown(); }

    void defaultsAndStoredMap();
    void factoryServesTheThreeModels_data();
    void factoryServesTheThreeModels();
    void connectReadsSettingsThenPolls();
    void connectedMeansStatusKnown();
    void failedConnectionSteps_data();
    void failedConnectionSteps();
    void pollAsksForBatteryAndRecordingTime();
    void appStatus_data();
    void appStatus();
    void batteryThatIsNotANumber();
    void modeChanges_data();
    void modeChanges();
    void modeChangeFollowsStatus_data();
    void modeChangeFollowsStatus();
    void illegalModes_data();
    void illegalModes();
    void modeChangeBeforeSettings();
    void modeChangeRefusedPartWay_data();
    void modeChangeRefusedPartWay();
    void recordAndStop_data();
    void recordAndStop();
    void stopGoesFirst_data();
    void stopGoesFirst();
    void stopGoesAheadOfWaitingRequests_data();
    void stopGoesAheadOfWaitingRequests();
    void callsDuringModeChangeKeepTheirOrder_data();
    void callsDuringModeChangeKeepTheirOrder();
    void customCommands_data();
    void customCommands();
    void refusedOperations();
    void refusedReplies_data();
    void refusedReplies();
    void livePreview();

private:
    XiaomiYi4kCamera* camera() const { return m_rig.camera; }
    FakeYiCamera* fake() const { return m_rig.fake; }
    // The mode the fake camera's own settings make.
    int fakeModeIndex() const
    {
        const QString system = fake()->setting("system_mode");
        KeyValueItem* mode = camera()->findCameraModeByValue(
            fake()->setting(system == "record" ? "rec_mode" : "capture_mode"));
        return camera()->cameraModes()->items().indexOf(mode);
    }
    Rig m_rig;
    qint64 m_now = 1000000; // the camera's clock where a test sets it
};

void TestYiDriver::initTestCase()
{
    qRegisterMetaType<AbstractCamera::ConnectionState>();
    qRegisterMetaType<AbstractCamera::RecordingState>();
}

void TestYiDriver::defaultsAndStoredMap()
{
    XiaomiYi4kCamera fresh("Fresh", CameraModel::XiaomiYi_4k_Plus);
    QCOMPARE(fresh.ip(), QStringLiteral("192.168.42.1"));
    QCOMPARE(fresh.updateInterval(), 500);
    QCOMPARE(fresh.connectionFailureCountTolerance(), 20);
    QCOMPARE(fresh.defaultTimeout(), 2000);
    QCOMPARE(fresh.cameraPort(), 80);
    QCOMPARE(fresh.cameraCommandPort(), 7878);
    QCOMPARE(fresh.wifiParameters().password(), QStringLiteral("5831902746"));
    QVERIFY(fresh.hasLivePreview() && fresh.hasMediaBrowser());
    QVERIFY(!fresh.hasPowerOff() && !fresh.hasTagMoment() && !fresh.requiresPairing());
    QCOMPARE(fresh.connectionState(), AbstractCamera::CS_Disconnected);
    QCOMPARE(fresh.batteryLevel(), -1.0f);

    QStringList labels;
    QStringList values;
    for (KeyValueItem* mode : fresh.cameraModes()->items()) {
        labels.append(mode->label());
        values.append(mode->value().toString());
    }
    QCOMPARE(labels, QStringList({"Photo", "Video", "Video timelapse", "Video looping", "Video plus photo",
                                  "Video slow motion", "Photo timelapse", "Photo burst", "Self timer"}));
    QCOMPARE(values, QStringList({"precise quality", "record", "record_timelapse", "record_loop", "record_photo",
                                  "record_slow_motion", "precise quality cont.", "burst quality",
                                  "precise self quality"}));
    QCOMPARE(fresh.findCameraModeByValue("burst quality"), fresh.cameraModes()->itemAt(7));
    QVERIFY(!fresh.findCameraModeByValue("Photo burst"));

    QCOMPARE(fresh.getLiveStreamUrl(), QStringLiteral("rtsp://192.168.42.1/live"));
    QVERIFY(fresh.getConnectionErrorString().endsWith(
        QStringLiteral(" The default Wifi password is '5831902746' if you have not changed it.")));

    // The ports are not stored; the address and the options are.
    fresh.update_cameraPort(8080);
    fresh.update_ip("10.0.0.7");
    const QVariantMap map = fresh.saveToMap();
    QVERIFY(!map.contains("cameraPort") && !map.contains("cameraCommandPort"));
    QScopedPointer<AbstractDatabaseStorageItem> copy(fresh.createFromMap(map));
    auto* loaded = qobject_cast<XiaomiYi4kCamera*>(copy.data());
    QVERIFY(loaded);
    loaded->loadFromMap(map);
    QCOMPARE(loaded->ip(), QStringLiteral("10.0.0.7"));
    QCOMPARE(loaded->cameraPort(), 80);
    QCOMPARE(loaded->connectionFailureCountTolerance(), 20);
}

void TestYiDriver::factoryServesTheThreeModels_data()
{
    QTest::addColumn<int>("modelId");
    QTest::newRow("Yi") << int(CameraModel::XiaomiYi);
    QTest::newRow("Yi 4K") << int(CameraModel::XiaomiYi_4k);
    QTest::newRow("Yi 4K+") << int(CameraModel::XiaomiYi_4k_Plus);
}

void TestYiDriver::factoryServesTheThreeModels()
{
    QFETCH(int, modelId);
    QScopedPointer<AbstractCamera> made(AbstractCamera::createCamera("Yi", CameraModel::ModelId(modelId)));
    auto* yi = qobject_cast<XiaomiYi4kCamera*>(made.data());
    QVERIFY(yi);
    QVERIFY(yi->model());
    QCOMPARE(int(yi->model()->modelId()), modelId);
    QScopedPointer<AbstractDatabaseStorageItem> stored(made->createFromMap(made->saveToMap()));
    QVERIFY(qobject_cast<XiaomiYi4kCamera*>(stored.data()));
}

void TestYiDriver::connectReadsSettingsThenPolls()
{
    QSignalSpy states(camera(), &AbstractCamera::connectionStateChanged);
    QVERIFY(connectAndSettle(camera()));
    QCOMPARE(states.count(), 2);
    // The connection read the status and the battery before it was complete.
    QCOMPARE(camera()->batteryLevel(), 85.0f);
    QVERIFY(camera()->settingField("system_mode"));
    QCOMPARE(camera()->currentCameraModeIndex(), 1); // record / record
    QCOMPARE(fake()->requestCount(13), 1);

    QVERIFY(poll(camera()));
    QCOMPARE(camera()->currentCameraModeIndex(), 1);

    camera()->disconnectFromCamera();
    QCOMPARE(camera()->connectionState(), AbstractCamera::CS_Disconnected);
    QVERIFY(!camera()->settingField("system_mode"));
    const int sent = fake()->requests().size();
    camera()->requestStatusUpdate(); // not connected: nothing goes out
    QCOMPARE(fake()->requests().size(), sent);

    // The status timer starts once the settings are described, and polls by itself.
    camera()->update_updateInterval(50);
    const int polls = fake()->requestCount(3);
    camera()->connectToCamera();
    QTRY_COMPARE(camera()->connectionState(), AbstractCamera::CS_Connected);
    QTRY_VERIFY_WITH_TIMEOUT(fake()->requestCount(3) >= polls + 4, 10000);
    QTRY_COMPARE(camera()->batteryLevel(), 85.0f);
}

// CS_Connected means the camera's mode and battery are known: a mode change or a "Record"
// straight after it acts on the camera's real state.
void TestYiDriver::connectedMeansStatusKnown()
{
    fake()->setSetting("system_mode", "capture");
    fake()->setSetting("capture_mode", "burst quality");
    int modeWhenConnected = -2;
    float batteryWhenConnected = -2;
    connect(camera(), &AbstractCamera::connectionStateChanged, this, [&, this](AbstractCamera::ConnectionState state) {
        if (state != AbstractCamera::CS_Connected)
            return;
        modeWhenConnected = camera()->currentCameraModeIndex();
        batteryWhenConnected = camera()->batteryLevel();
    });
    camera()->connectToCamera();
    QTRY_COMPARE(camera()->connectionState(), AbstractCamera::CS_Connected);
    QCOMPARE(modeWhenConnected, 7); // Photo burst
    QCOMPARE(batteryWhenConnected, 85.0f);

    // At once, as a script does after waitForCameraConnected.
    Answers& change = m_rig.answers();
    camera()->changeCameraMode(1, recorder(change));
    QTRY_VERIFY_WITH_TIMEOUT(change.count() == 1, 10000);
    QVERIFY2(change.ok(), qPrintable(change.messages.value(0)));
    Answers& record = m_rig.answers();
    camera()->startRecording(recorder(record));
    QTRY_VERIFY(record.ok());
    QCOMPARE(fake()->requestCount(513), 1); // a video, in the mode just chosen
    QCOMPARE(fake()->requestCount(769), 0);
}

// A step of the connection that gets no usable answer ends the attempt with its reason;
// nothing waits in "Connecting", and commands are refused.
void TestYiDriver::failedConnectionSteps_data()
{
    QTest::addColumn<int>("msgId");
    QTest::addColumn<int>("skip"); // requests with that msg_id answered normally first
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("reason");

    QTest::newRow("session without token") << 257 << 0 << QByteArray(R"({"rval":0,"msg_id":257})")
                                           << "The camera gave no session token.";
    QTest::newRow("session refused") << 257 << 0 << QByteArray(R"({"rval":-3,"msg_id":257})")
                                     << "The camera refused request 257 (rval -3).";
    QTest::newRow("settings without a list") << 3 << 0 << QByteArray(R"({"rval":0,"msg_id":3})")
                                             << "The camera did not report its settings.";
    QTest::newRow("status without a list") << 3 << 1 << QByteArray(R"({"rval":0,"msg_id":3})")
                                           << "The camera did not report its status.";
    // An empty list is no more than none: connected, the camera's mode would be unknown.
    QTest::newRow("settings with an empty list") << 3 << 0 << QByteArray(R"({"rval":0,"msg_id":3,"param":[]})")
                                                 << "The camera did not report its settings.";
    QTest::newRow("status with an empty list") << 3 << 1 << QByteArray(R"({"rval":0,"msg_id":3,"param":[]})")
                                               << "The camera did not report its status.";
    QTest::newRow("status without the system mode")
        << 3 << 1 << QByteArray(R"({"rval":0,"msg_id":3,"param":[{"app_status":"idle"},{"rec_mode":"record"}]})")
        << "The camera did not report its mode.";
}

void TestYiDriver::failedConnectionSteps()
{
    QFETCH(int, msgId);
    QFETCH(int, skip);
    QFETCH(QByteArray, reply);
    QFETCH(QString, reason);
    FakeYiCamera::FaultRule rule;
    rule.kind = FakeYiCamera::Fault::Raw;
    rule.raw = reply;
    rule.skip = skip;
    fake()->setFault(msgId, rule);
    QSignalSpy messages(camera(), &AbstractCamera::showMessageDialog);
    camera()->connectToCamera();
    QTRY_COMPARE_WITH_TIMEOUT(camera()->connectionState(), AbstractCamera::CS_Disconnected, 10000);
    QCOMPARE(camera()->connectionLossReason(), reason);
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.first().at(1).toString(), camera()->getConnectionErrorString());

    const int sent = fake()->requests().size();
    Answers& record = m_rig.answers();
    camera()->startRecording(recorder(record));
    QVERIFY(record.failed());
    QCOMPARE(record.messages.first(), QStringLiteral("The camera is not connected."));
    Answers& list = m_rig.answers();
    camera()->refreshMediaItems(recorder(list), false);
    QVERIFY(list.failed());
    QCOMPARE(fake()->requests().size(), sent);
}

void TestYiDriver::pollAsksForBatteryAndRecordingTime()
{
    QVERIFY(connectAndSettle(camera()));
    QCOMPARE(fake()->requestCount(13), 1); // the first status reply (connecting) reads the battery
    QVERIFY(poll(camera()));
    QCOMPARE(fake()->requestCount(13), 1);
    QCOMPARE(fake()->requestCount(515), 0);

    QVERIFY(poll(camera())); // idle: nothing more
    QCOMPARE(fake()->requestCount(13), 1);
    QCOMPARE(fake()->requestCount(515), 0);

    fake()->setSetting("app_status", "record");
    QVERIFY(poll(camera()));
    QCOMPARE(camera()->recordingState(), AbstractCamera::RS_Video);
    QCOMPARE(fake()->requestCount(515), 1);
    QCOMPARE(camera()->recordingDuration(), 12);

    // Every 30th status reply reads the battery again (instead of the recording time).
    fake()->battery = "40";
    for (int i = 4; i < 30; ++i)
        QVERIFY(poll(camera()));
    QCOMPARE(fake()->requestCount(13), 1);
    QVERIFY(poll(camera()));
    QCOMPARE(fake()->requestCount(13), 2);
    QCOMPARE(camera()->batteryLevel(), 40.0f);
    QCOMPARE(fake()->requestCount(515), 27);
}

void TestYiDriver::appStatus_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("expected"); // -1: unchanged (the state before is RS_Photo)

    QTest::newRow("idle") << "idle" << int(AbstractCamera::RS_Idle);
    QTest::newRow("vf") << "vf" << int(AbstractCamera::RS_Idle);
    QTest::newRow("operation_done") << "operation_done" << int(AbstractCamera::RS_Idle);
    QTest::newRow("record") << "record" << int(AbstractCamera::RS_Video);
    QTest::newRow("recording") << "recording" << int(AbstractCamera::RS_Video);
    QTest::newRow("burst_capturing") << "burst_capturing" << int(AbstractCamera::RS_Photo);
    QTest::newRow("unlisted") << "sleeping" << -1;
}

void TestYiDriver::appStatus()
{
    QFETCH(QString, status);
    QFETCH(int, expected);
    QVERIFY(connectAndSettle(camera()));
    fake()->setSetting("app_status", "precise_capturing");
    QVERIFY(poll(camera()));
    QCOMPARE(camera()->recordingState(), AbstractCamera::RS_Photo);
    fake()->setSetting("app_status", status);
    QVERIFY(poll(camera()));
    QCOMPARE(int(camera()->recordingState()), expected < 0 ? int(AbstractCamera::RS_Photo) : expected);
    // The information line shows the camera's text.
    QVERIFY2(camera()->infoText().contains("Camera status: " + status), qPrintable(camera()->infoText()));
}

void TestYiDriver::batteryThatIsNotANumber()
{
    fake()->battery = "full";
    QVERIFY(connectAndSettle(camera()));
    QVERIFY(poll(camera()));
    QCOMPARE(camera()->batteryLevel(), 0.0f);
}

void TestYiDriver::modeChanges_data()
{
    QTest::addColumn<QString>("systemMode");
    QTest::addColumn<int>("index");
    QTest::addColumn<QStringList>("sent");

    QTest::newRow("Photo burst from record") << "record" << 7 << QStringList{"system_mode:capture", "capture_mode:burst quality"};
    QTest::newRow("Video looping in record") << "record" << 3 << QStringList{"rec_mode:record_loop"};
    QTest::newRow("Video from capture") << "capture" << 1 << QStringList{"system_mode:record", "rec_mode:record"};
    QTest::newRow("Self timer in capture") << "capture" << 8 << QStringList{"capture_mode:precise self quality"};
    QTest::newRow("Photo") << "record" << 0 << QStringList{"system_mode:capture", "capture_mode:precise quality"};
    QTest::newRow("Video timelapse") << "record" << 2 << QStringList{"rec_mode:record_timelapse"};
    QTest::newRow("Video plus photo") << "record" << 4 << QStringList{"rec_mode:record_photo"};
    QTest::newRow("Video slow motion") << "record" << 5 << QStringList{"rec_mode:record_slow_motion"};
    QTest::newRow("Photo timelapse") << "capture" << 6 << QStringList{"capture_mode:precise quality cont."};
}

void TestYiDriver::modeChanges()
{
    QFETCH(QString, systemMode);
    QFETCH(int, index);
    QFETCH(QStringList, sent);
    fake()->setSetting("system_mode", systemMode);
    QVERIFY(connectAndSettle(camera()));
    QVERIFY(poll(camera()));

    Answers& result = m_rig.answers();
    camera()->changeCameraMode(index, recorder(result));
    QVERIFY(camera()->isModeChangePending());
    QTRY_VERIFY(result.ok());
    QVERIFY(!camera()->isModeChangePending());
    QCOMPARE(fake()->setRequests(), sent);
    // The answer carries the reply to the mode request.
    QCOMPARE(QJsonDocument::fromJson(result.data.first()).object().value("msg_id").toInt(), 2);
}

void TestYiDriver::modeChangeFollowsStatus_data()
{
    QTest::addColumn<bool>("cameraSwitches"); // the camera takes the new mode
    QTest::addColumn<int>("statusRval");      // 0: status replies come; else the status is refused
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");

    QTest::newRow("status shows the new mode") << true << 0 << true << QString();
    QTest::newRow("camera keeps the old mode") << false << 0 << false
                                               << QStringLiteral("The camera did not change to the mode \"Photo burst\".");
    QTest::newRow("status refused") << true << -25 << false << QStringLiteral("The camera refused request 3 (rval -25).");
}

// The caller is answered after a status reply has shown the new mode, so that a "Record"
// that follows at once shoots in it; a mode that never shows is an error.
void TestYiDriver::modeChangeFollowsStatus()
{
    QFETCH(bool, cameraSwitches);
    QFETCH(int, statusRval);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    QVERIFY(connectAndSettle(camera()));
    QVERIFY(poll(camera()));
    QCOMPARE(camera()->currentCameraModeIndex(), 1);
    if (!cameraSwitches)
        fake()->ignoredSets = {"system_mode", "capture_mode"};
    if (statusRval != 0) {
        fake()->setFault(3, FakeYiCamera::FaultRule::refusedWith(statusRval));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("rval NOT 0"));
    }
    if (!ok && statusRval == 0)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("did not change to the mode"));

    int indexWhenAnswered = -2;
    int answers = 0;
    AppConstants::CommandResult result = AppConstants::CommandResult_Ok;
    QString answerMessage;
    camera()->changeCameraMode(7, [&, this](AppConstants::CommandResult r, const QString& m, const QByteArray&) {
        indexWhenAnswered = camera()->currentCameraModeIndex(); // as the caller sees it then
        result = r;
        answerMessage = m;
        ++answers;
    });
    QCOMPARE(camera()->currentCameraModeIndex(), 1); // nothing is taken before the camera shows it
    QTRY_COMPARE_WITH_TIMEOUT(answers, 1, 10000);
    QCOMPARE(result == AppConstants::CommandResult_Ok, ok);
    QCOMPARE(answerMessage, message);
    QCOMPARE(indexWhenAnswered, ok ? 7 : 1);
    if (!ok && statusRval == 0)
        QCOMPARE(fake()->requestCount(3), 3 + XiaomiYi4kCamera::kModeConfirmPolls); // connect (2), poll, the looks
    QVERIFY(settle(camera()));
    QCOMPARE(answers, 1);
}

void TestYiDriver::illegalModes_data()
{
    QTest::addColumn<int>("index");
    QTest::newRow("one past the last") << 9;
    QTest::newRow("negative") << -1;
}

void TestYiDriver::illegalModes()
{
    QFETCH(int, index);
    QVERIFY(connectAndSettle(camera()));
    const int sent = fake()->requests().size();
    Answers& result = m_rig.answers();
    const QString text = QStringLiteral("Illegal camera mode index: %1").arg(index);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(text)));
    camera()->changeCameraMode(index, recorder(result));
    QVERIFY(result.failed());
    QCOMPARE(result.messages.first(), text);
    QVERIFY(result.data.first().isEmpty());
    QCOMPARE(fake()->requests().size(), sent);
}

void TestYiDriver::modeChangeBeforeSettings()
{
    // Not connected, so no settings read: the answer names the missing connection.
    Answers& result = m_rig.answers();
    camera()->changeCameraMode(1, recorder(result));
    QVERIFY(result.failed());
    QCOMPARE(result.messages.first(), QStringLiteral("The camera is not connected."));
    QVERIFY(!camera()->isModeChangePending());
}

void TestYiDriver::modeChangeRefusedPartWay_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("refused"); // which setting request: 1 the first, 2 the second, 3 the second and its undoing
    QTest::addColumn<int>("rval");
    const struct {
        const char* name;
        int from;
        int to;
    } changes[] = {{"Video to Photo", 1, 0}, {"Photo to Video", 0, 1}, {"Video to Loop", 1, 3}};
    const struct {
        const char* name;
        int refused;
    } steps[] = {{"first", 1}, {"second", 2}, {"second and its undoing", 3}};
    for (const auto& change : changes) {
        for (const auto& step : steps) {
            if (change.to == 3 && step.refused == 3)
                continue; // one setting only: nothing to undo
            for (const int rval : {-14, -21})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2 refused, rval %3").arg(change.name, step.name).arg(rval)))
                    << change.from << change.to << step.refused << rval;
        }
    }
}

// A mode change refused part-way leaves the camera in the mode it answers: what was set is put
// back, or, where that is refused too, the camera's mode is read and named. A "Record" asked
// during the change goes after it and shoots the kind of the mode answered.
void TestYiDriver::modeChangeRefusedPartWay()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, refused);
    QFETCH(int, rval);
    // The other kind's mode setting names a mode other than the target: a camera left
    // half-switched shows in it.
    fake()->setSetting("system_mode", from == 0 ? "capture" : "record");
    fake()->setSetting("rec_mode", from == 1 ? "record" : "record_loop");
    fake()->setSetting("capture_mode", from == 0 ? "precise quality" : "precise quality cont.");
    fake()->notifyAroundRecording = false;
    QVERIFY(connectAndSettle(camera()));
    QVERIFY(poll(camera()));
    QCOMPARE(camera()->currentCameraModeIndex(), from);

    FakeYiCamera::FaultRule rule = FakeYiCamera::FaultRule::refusedWith(rval);
    rule.skip = refused == 1 ? 0 : 1;
    rule.times = refused == 3 ? 2 : 1;
    fake()->setFault(YiMsg::SetSetting, rule);
    const bool oneSetting = to == 3; // within the system mode: a second setting never comes
    const bool isRefused = refused == 1 || !oneSetting;
    for (int i = 0; isRefused && i < (refused == 3 ? 2 : 1); ++i)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("rval NOT 0: %1").arg(rval)));

    // What the caller sees when the change is answered (kept in the rig: the camera may answer
    // in cleanup when a check fails first).
    Answers& changed = m_rig.answers();
    Answers& seen = m_rig.answers(); // results: the mode answered, the camera's mode, requests sent by then
    camera()->changeCameraMode(to, [this, &changed, &seen](AppConstants::CommandResult result, const QString& message,
                                                           const QByteArray&) {
        changed.results.append(result);
        changed.messages.append(message);
        if (m_rig.camera)
            seen.data = {QByteArray::number(camera()->currentCameraModeIndex()), QByteArray::number(fakeModeIndex()),
                         QByteArray::number(fake()->requests().size())};
    });
    Answers& recorded = m_rig.answers();
    camera()->startRecording(recorder(recorded)); // asked during the change
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 10000);
    QTRY_COMPARE(recorded.count(), 1);

    QCOMPARE(seen.data.size(), 3);
    const int indexAnswered = seen.data.at(0).toInt();
    const int cameraMode = seen.data.at(1).toInt();
    const int sentWhenAnswered = seen.data.at(2).toInt();
    QCOMPARE(changed.ok(), !isRefused);
    QCOMPARE(indexAnswered, cameraMode);
    QCOMPARE(indexAnswered, isRefused && refused < 3 ? from : fakeModeIndex());
    if (isRefused) {
        const QString refusal = QStringLiteral("The camera refused request 2 (rval %1).").arg(rval);
        QCOMPARE(changed.messages.first(),
                 refused == 3 ? refusal + QStringLiteral(" The camera is now in the mode \"%1\".")
                                              .arg(camera()->cameraModes()->itemAt(cameraMode)->label())
                              : refusal);
    }
    // The "Record" went out after the change was answered, in the mode answered.
    QVERIFY2(recorded.ok(), qPrintable(recorded.messages.first()));
    const QList<int> ids = fake()->requestIds();
    const bool photo = indexAnswered == 0 || indexAnswered >= 6;
    const int capture = ids.indexOf(photo ? YiMsg::StartPhoto : YiMsg::StartVideo);
    QVERIFY(capture >= sentWhenAnswered);
    QCOMPARE(fake()->captures, QStringList{photo ? "photo" : "video"});
    QCOMPARE(fakeModeIndex(), indexAnswered);
}

void TestYiDriver::recordAndStop_data()
{
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("mode"); // value of rec_mode / capture_mode; empty: none the driver knows
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("stop"); // 0: the camera records nothing by then, and no stop is sent
    QTest::addColumn<int>("stateWhileRunning");

    QTest::newRow("video") << "record" << "record" << 513 << 514 << int(AbstractCamera::RS_Video);
    QTest::newRow("video looping") << "record" << "record_loop" << 513 << 514 << int(AbstractCamera::RS_Video);
    QTest::newRow("photo") << "capture" << "precise quality" << 769 << 0 << int(AbstractCamera::RS_Idle);
    QTest::newRow("burst") << "capture" << "burst quality" << 769 << 0 << int(AbstractCamera::RS_Idle);
    QTest::newRow("photo timelapse") << "capture" << "precise quality cont." << 769 << 770 << int(AbstractCamera::RS_Photo);
    // A mode the driver does not know: the camera's system mode tells video from photo.
    QTest::newRow("video mode not known") << "record" << "" << 513 << 514 << int(AbstractCamera::RS_Video);
    QTest::newRow("photo mode not known") << "capture" << "" << 769 << 0 << int(AbstractCamera::RS_Idle);
}

void TestYiDriver::recordAndStop()
{
    QFETCH(QString, system);
    QFETCH(QString, mode);
    QFETCH(int, start);
    QFETCH(int, stop);
    QFETCH(int, stateWhileRunning);
    fake()->setSetting("system_mode", system);
    // Empty: the camera names a mode the driver does not know.
    fake()->setSetting(system == "record" ? "rec_mode" : "capture_mode",
                       mode.isEmpty() ? system + "_unknown" : mode);
    QVERIFY(connectAndSettle(camera()));
    if (!mode.isEmpty())
        QVERIFY(poll(camera()));
    else
        QCOMPARE(camera()->currentCameraModeIndex(), -1);

    Answers& started = m_rig.answers();
    camera()->startRecording(recorder(started));
    QTRY_VERIFY(started.ok());
    QCOMPARE(fake()->requestCount(start), 1);
    QCOMPARE(QJsonDocument::fromJson(started.data.first()).object().value("msg_id").toInt(), start);
    QVERIFY(poll(camera()));
    QCOMPARE(int(camera()->recordingState()), stateWhileRunning);

    Answers& stopped = m_rig.answers();
    camera()->stopRecording(recorder(stopped));
    QTRY_VERIFY(stopped.ok());
    QVERIFY(stopped.data.first().isEmpty());
    QCOMPARE(fake()->requestCount(514) + fake()->requestCount(770), stop == 0 ? 0 : 1);
    if (stop != 0)
        QCOMPARE(fake()->requestCount(stop), 1);
    QVERIFY(poll(camera()));
    QCOMPARE(camera()->recordingState(), AbstractCamera::RS_Idle);
}

void TestYiDriver::stopGoesFirst_data()
{
    QTest::addColumn<QString>("status"); // what becomes of the status read the stop goes by
    QTest::addColumn<QString>("inFlight"); // whose status read is written when Stop is asked
    QTest::addColumn<bool>("recording");    // a video records
    for (const char* status : {"answered at once", "half a reply time-out late", "refused", "silent"}) {
        QTest::newRow(status) << QString(status) << QString() << true;
        QTest::newRow(qPrintable(QStringLiteral("%1, poll in flight").arg(status))) << QString(status) << "poll" << true;
    }
    // The change's confirming status read: the Stop needs no mode and goes by it.
    for (const char* status : {"answered at once", "half a reply time-out late"})
        QTest::newRow(qPrintable(QStringLiteral("%1, a mode change running").arg(status)))
            << QString(status) << "mode change" << true;
    // Asked while the change's first setting waits for its reply: the Stop's status read goes
    // out next, ahead of the change's second setting.
    QTest::newRow("answered at once, a mode change's first setting in flight")
        << "answered at once" << "mode change setting" << true;
    QTest::newRow("idle") << "answered at once" << QString() << false;
    QTest::newRow("idle, poll in flight") << "answered at once" << "poll" << false;
}

// Stop reads the status and stops, both ahead of what waits in the queue, on a camera that
// answers slowly too: the status is applied without the poll's follow-up reads, so the
// recording-time read (515) never goes out before the stop (514). A status read already in
// flight serves, a mode change's too. A camera that records nothing gets no stop to refuse.
void TestYiDriver::stopGoesFirst()
{
    QFETCH(QString, status);
    QFETCH(QString, inFlight);
    QFETCH(bool, recording);
    constexpr int kReplyTimeoutMs = 400;
    camera()->setClock([this] { return m_now; });
    fake()->notifyAroundRecording = false;
    fake()->setSetting("app_status", recording ? "record" : "idle");
    QVERIFY(connectAndSettle(camera()));
    camera()->setReplyTimeout(kReplyTimeoutMs);
    QVERIFY(poll(camera())); // the battery's turn is over: the next polls read the recording time
    QCOMPARE(camera()->recordingState(), recording ? AbstractCamera::RS_Video : AbstractCamera::RS_Idle);

    // The status read the stop goes by gets no reply of the fake's own: the test writes it.
    fake()->setFault(YiMsg::AllSettings, FakeYiCamera::FaultRule());
    const int before = fake()->requests().size();
    int readAt = before; // the status read the stop goes by
    Answers& changed = m_rig.answers();
    if (inFlight == "poll") {
        camera()->requestStatusUpdate();
        QTRY_COMPARE(fake()->requests().size(), before + 1);
    } else if (inFlight == "mode change") {
        camera()->changeCameraMode(3, recorder(changed)); // "Video looping": the mode key only
        QTRY_COMPARE(fake()->requests().size(), before + 2);
        readAt = before + 1;
    } else if (inFlight == "mode change setting") {
        fake()->notifySettingChanges = false; // nothing lets the channel write before the reply
        fake()->setFault(YiMsg::SetSetting, FakeYiCamera::FaultRule());
        camera()->changeCameraMode(0, recorder(changed)); // "Photo": the system mode first
        QTRY_COMPARE(fake()->requests().size(), before + 1);
        readAt = before + 1;
    }
    Answers& stopped = m_rig.answers();
    camera()->stopRecording(recorder(stopped));
    if (inFlight == "mode change setting")
        fake()->sendRaw(R"({"rval":0,"msg_id":2})");
    QTRY_VERIFY(fake()->requests().size() > readAt);
    QCOMPARE(fake()->requests().at(readAt).value("msg_id").toInt(), int(YiMsg::AllSettings));
    // The mode change's read shows the mode it asked for.
    const QString mode = inFlight == "mode change" ? R"(,{"system_mode":"record"},{"rec_mode":"record_loop"})" : "";
    const QByteArray reply = QStringLiteral(R"({"rval":0,"msg_id":3,"param":[{"app_status":"%1"}%2]})")
                                 .arg(recording ? "record" : "idle", mode)
                                 .toUtf8();
    if (status == "answered at once") {
        fake()->sendRaw(reply);
    } else if (status == "half a reply time-out late") {
        m_now += kReplyTimeoutMs / 2;
        QVERIFY(waitForMarker(kReplyTimeoutMs / 2));
        fake()->sendRaw(reply);
    } else if (status == "refused") {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("rval NOT 0: -14"));
        fake()->sendRaw(R"({"rval":-14,"msg_id":3})");
    } else {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no reply to request 3"));
        m_now += kReplyTimeoutMs;
    }
    QTRY_COMPARE(stopped.count(), 1);
    QVERIFY2(stopped.ok(), qPrintable(stopped.messages.first()));
    QVERIFY(settle(camera()));
    if (inFlight.startsWith("mode change")) {
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 10000);
        QVERIFY2(changed.ok(), qPrintable(changed.messages.first()));
        QCOMPARE(camera()->currentCameraModeIndex(), inFlight == "mode change" ? 3 : 0);
    }

    const QList<int> sent = fake()->requestIds().mid(readAt);
    QString order;
    for (const int id : sent)
        order += QString::number(id) + QLatin1Char(' ');
    QCOMPARE(fake()->requestCount(YiMsg::StopPhoto), 0);
    if (!recording) {
        QCOMPARE(sent, QList<int>{YiMsg::AllSettings});
        return;
    }
    const int stop = sent.indexOf(YiMsg::StopVideo);
    QVERIFY2(stop > 0, qPrintable(QStringLiteral("requests %1").arg(order)));
    QVERIFY2(sent.mid(0, stop).count(YiMsg::AllSettings) == 1, qPrintable(QStringLiteral("requests %1").arg(order)));
    QCOMPARE(sent.mid(0, stop).count(YiMsg::RecordingTime), 0);
    QCOMPARE(sent.count(YiMsg::StopVideo), 1);
    // Only a poll's own read asks for the time of the video being stopped.
    if (inFlight != "poll")
        QVERIFY2(!sent.contains(YiMsg::RecordingTime), qPrintable(QStringLiteral("requests %1").arg(order)));
}

void TestYiDriver::stopGoesAheadOfWaitingRequests_data()
{
    QTest::addColumn<int>("waiting");
    QTest::newRow("one command waiting") << 1;
    QTest::newRow("three commands waiting") << 3;
}

// Requests waiting behind a listing the camera holds back wait behind the Stop too: once the
// listing is answered, the status read and the stop go first.
void TestYiDriver::stopGoesAheadOfWaitingRequests()
{
    QFETCH(int, waiting);
    fake()->notifyAroundRecording = false;
    fake()->setSetting("app_status", "record");
    QVERIFY(connectAndSettle(camera()));
    QVERIFY(poll(camera()));
    QCOMPARE(camera()->recordingState(), AbstractCamera::RS_Video);

    fake()->setFault(1282, FakeYiCamera::FaultRule()); // held: the test writes its reply
    const int before = fake()->requests().size();
    Answers& listed = m_rig.answers();
    camera()->refreshMediaItems(recorder(listed), false);
    QTRY_COMPARE(fake()->requests().size(), before + 1);
    Answers& commands = m_rig.answers();
    for (int i = 0; i < waiting; ++i)
        camera()->sendCameraCommand(QStringLiteral("video_resolution:%1").arg(i), recorder(commands));
    Answers& stopped = m_rig.answers();
    camera()->stopRecording(recorder(stopped));
    QCOMPARE(fake()->requests().size(), before + 1);

    fake()->sendRaw(R"({"rval":0,"msg_id":1282,"listing":[]})");
    QTRY_VERIFY(listed.ok());
    QTRY_COMPARE(stopped.count(), 1);
    QVERIFY2(stopped.ok(), qPrintable(stopped.messages.first()));
    QTRY_COMPARE(commands.count(), waiting);
    QVERIFY(settle(camera()));
    QList<int> expected{1282, YiMsg::AllSettings, YiMsg::StopVideo};
    for (int i = 0; i < waiting; ++i)
        expected.append(YiMsg::SetSetting);
    QCOMPARE(fake()->requestIds().mid(before), expected);
    QCOMPARE(fake()->setting("app_status"), QStringLiteral("idle"));
}

void TestYiDriver::callsDuringModeChangeKeepTheirOrder_data()
{
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("change");
    const QStringList orders[] = {{"record", "stop"}, {"stop", "record"}, {"record", "custom"}, {"record", "record", "stop"}};
    for (const QStringList& calls : orders) {
        for (const char* change : {"accepted", "refused part-way", "none, behind a held listing"})
            QTest::newRow(qPrintable(calls.join(" then ") + ", change " + change)) << calls << QString(change);
    }
}

// Calls asked while a mode change runs (or while a request waits in flight) reach the camera in
// the order asked. Accepted: Photo to Video; refused part-way: Video to Photo, put back to Video.
// Either way a Record shoots a video, and a Stop asked after it stops that video. The camera
// sends no notifications of its own here: nothing lets the channel write early.
void TestYiDriver::callsDuringModeChangeKeepTheirOrder()
{
    QFETCH(QStringList, calls);
    QFETCH(QString, change);
    const bool refused = change == "refused part-way";
    const bool modeChange = change != "none, behind a held listing";
    const int from = refused ? 1 : modeChange ? 0 : 1;
    const int to = refused ? 0 : 1;
    fake()->notifyAroundRecording = false;
    fake()->notifySettingChanges = false;
    fake()->setSetting("system_mode", from == 0 ? "capture" : "record");
    fake()->setSetting("rec_mode", "record");
    fake()->setSetting("capture_mode", "precise quality");
    QVERIFY(connectAndSettle(camera()));
    QVERIFY(poll(camera()));
    QCOMPARE(camera()->currentCameraModeIndex(), from);

    // The change's first setting (the system mode), or the listing, is held until the calls
    // are asked.
    const int before = fake()->requests().size();
    Answers& changed = m_rig.answers();
    if (modeChange) {
        fake()->setFault(YiMsg::SetSetting, FakeYiCamera::FaultRule());
        camera()->changeCameraMode(to, recorder(changed));
        QTRY_COMPARE(fake()->requests().size(), before + 1);
        QCOMPARE(fake()->setRequests().last(), QStringLiteral("system_mode:%1").arg(to == 0 ? "capture" : "record"));
    } else {
        fake()->setFault(YiMsg::ListFolder, FakeYiCamera::FaultRule());
        camera()->refreshMediaItems(recorder(changed), false);
        QTRY_COMPARE(fake()->requests().size(), before + 1);
    }

    // What the camera has seen when each call is answered: its 513 and 514 requests.
    QList<Answers*> answered;
    Answers& log = m_rig.answers(); // messages: each call as it was answered, in that order
    for (const QString& call : calls) {
        Answers& result = m_rig.answers();
        answered.append(&result);
        const CommandCallback callback = [this, &result, &log, call](AppConstants::CommandResult code,
                                                                     const QString& message, const QByteArray&) {
            result.results.append(code);
            result.messages.append(message);
            if (m_rig.fake)
                log.messages.append(QStringLiteral("%1: 513 x%2, 514 x%3")
                                        .arg(call)
                                        .arg(fake()->requestCount(YiMsg::StartVideo))
                                        .arg(fake()->requestCount(YiMsg::StopVideo)));
        };
        if (call == "record")
            camera()->startRecording(callback);
        else if (call == "stop")
            camera()->stopRecording(callback);
        else
            camera()->sendCameraCommand("video_resolution:1920x1080 30P 16:9", callback);
    }
    if (refused) {
        fake()->setFault(YiMsg::SetSetting, FakeYiCamera::FaultRule::refusedWith(-14));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("rval NOT 0: -14"));
    }
    fake()->sendRaw(modeChange ? R"({"rval":0,"msg_id":2})" : R"({"rval":0,"msg_id":1282,"listing":[]})");
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 10000);
    QCOMPARE(changed.ok(), !refused);
    for (Answers* result : answered)
        QTRY_COMPARE(result->count(), 1);
    QVERIFY(settle(camera()));
    for (Answers* result : answered)
        QVERIFY2(result->ok(), qPrintable(result->messages.first()));

    // The calls as the camera saw them: 513, 514 and the custom setting, in the order asked.
    QStringList seen;
    const QList<QJsonObject> requests = fake()->requests();
    for (int i = before; i < requests.size(); ++i) {
        const int id = requests.at(i).value("msg_id").toInt();
        if (id == YiMsg::StartVideo || id == YiMsg::StartPhoto)
            seen.append("record");
        else if (id == YiMsg::StopVideo || id == YiMsg::StopPhoto)
            seen.append("stop");
        else if (id == YiMsg::SetSetting && requests.at(i).value("type").toString() == "video_resolution")
            seen.append("custom");
    }
    QStringList videos; // one per Record: the camera records a video for each one it gets
    for (int i = calls.count("record"); i > 0; --i)
        videos.append("video");
    QCOMPARE(fake()->captures, videos);
    if (calls == QStringList{"record", "stop"}) {
        QCOMPARE(seen, calls);
        QCOMPARE(log.messages, QStringList({"record: 513 x1, 514 x0", "stop: 513 x1, 514 x1"}));
        QCOMPARE(fake()->setting("app_status"), QStringLiteral("idle"));
    } else if (calls == QStringList{"stop", "record"}) {
        // Nothing recorded when the Stop was asked: it stops nothing, before the Record.
        QCOMPARE(seen, QStringList{"record"});
        QCOMPARE(log.messages, QStringList({"stop: 513 x0, 514 x0", "record: 513 x1, 514 x0"}));
        QCOMPARE(fake()->setting("app_status"), QStringLiteral("record"));
    } else {
        // Also a Stop asked after two Records goes after the second one.
        QCOMPARE(seen, calls);
    }
}

void TestYiDriver::customCommands_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("sent"); // empty: refused

    QTest::newRow("key:value") << "video_quality:Fine" << "video_quality:Fine";
    QTest::newRow("spaces trimmed") << "  buzzer_volume :  mute " << "buzzer_volume:mute";
    QTest::newRow("empty param") << "wifi_ssid:" << "wifi_ssid:";
    // Split at the first colon only: the camera's own values hold colons.
    QTest::newRow("a value holding ':'") << "video_resolution:1920x1080 60P 16:9"
                                         << "video_resolution:1920x1080 60P 16:9";
    QTest::newRow("no key") << ":1920x1080 60P 16:9" << "";
    QTest::newRow("no colon") << "video_quality" << "";
}

void TestYiDriver::customCommands()
{
    QFETCH(QString, command);
    QFETCH(QString, sent);
    QVERIFY(connectAndSettle(camera()));
    Answers& result = m_rig.answers();
    camera()->sendCameraCommand(command, recorder(result));
    if (sent.isEmpty()) {
        QVERIFY(result.failed());
        QCOMPARE(result.messages.first(), QStringLiteral("Unsupported command"));
        QVERIFY(fake()->setRequests().isEmpty());
        return;
    }
    QTRY_VERIFY(result.ok());
    QCOMPARE(fake()->setRequests(), QStringList({sent}));
    QVERIFY(result.data.first().contains("\"msg_id\": 2"));
}

void TestYiDriver::refusedOperations()
{
    QVERIFY(connectAndSettle(camera()));
    Answers& raw = m_rig.answers();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("sendRawCommand is not supported by Yi \\(/status\\)"));
    camera()->sendRawCommand("/status", 1000, recorder(raw));
    QVERIFY(raw.failed());
    QCOMPARE(raw.messages.first(), QStringLiteral("sendRawCommand is not supported by Yi (/status)"));

    Answers& tag = m_rig.answers();
    camera()->tagMoment(recorder(tag));
    QVERIFY(tag.failed());
    QCOMPARE(tag.messages.first(), QStringLiteral("Tagging is not supported by this camera model"));

    Answers& power = m_rig.answers();
    camera()->powerOffCamera(recorder(power));
    QVERIFY(power.failed());
    QCOMPARE(power.messages.first(), QStringLiteral("Power off is not supported by this camera model"));
}

void TestYiDriver::refusedReplies_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("msgId"); // the refused request
    QTest::addColumn<int>("rval");

    const QList<QPair<QString, int>> operations = {
        // The camera records a loop video that the driver has not seen: started at the camera,
        // or reported while its system mode still reads "capture".
        {"photo", 769}, {"photo, system mode capture", 769},
        {"photo stop", 770}, {"video", 513}, {"video stop", 514},
        {"mode change", 2}, {"mode change within the system mode", 2}, {"custom command", 2}, {"delete", 1281},
    };
    for (const auto& operation : operations) {
        for (const int rval : {-14, -21})
            QTest::newRow(qPrintable(QStringLiteral("%1, rval %2").arg(operation.first).arg(rval)))
                << operation.first << operation.second << rval;
    }
}

// A request the camera answers with a non-zero rval (other than the channel's -3, -4 and -25)
// was not carried out: the call fails with words that name the request and the value, and
// nothing is taken as done. A stop ends what the camera records: after a photo refused while
// a loop video records, it stops the video.
void TestYiDriver::refusedReplies()
{
    QFETCH(QString, operation);
    QFETCH(int, msgId);
    QFETCH(int, rval);
    const bool photo = operation.startsWith("photo");
    fake()->setSetting("system_mode", photo ? "capture" : "record");
    fake()->setSetting("app_status", operation == "video stop" ? "record"
                                     : operation == "photo stop" ? "precise_cont_capturing"
                                                                 : "idle");
    fake()->addFile("/100MEDIA", "YDXJ0001.MP4", 1000, QDateTime(QDate(2018, 7, 1), QTime(12, 0)));
    QVERIFY(connectAndSettle(camera()));
    QVERIFY(poll(camera()));
    const int mode = camera()->currentCameraModeIndex();
    QCOMPARE(mode, photo ? 0 : 1);
    const bool videoBehind = msgId == YiMsg::StartPhoto;
    if (videoBehind) {
        if (operation == "photo")
            fake()->setSetting("system_mode", "record");
        fake()->setSetting("rec_mode", "record_loop");
        fake()->setSetting("app_status", "record");
    }
    Answers& listed = m_rig.answers();
    camera()->refreshMediaItems(recorder(listed), false);
    QTRY_VERIFY(listed.ok());
    QCOMPARE(camera()->mediaItems()->count(), 1);

    fake()->setFault(msgId, FakeYiCamera::FaultRule::refusedWith(rval));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("rval NOT 0: %1").arg(rval)));
    const QStringList setsBefore = fake()->setRequests();
    Answers& result = m_rig.answers();
    if (msgId == YiMsg::StartPhoto || msgId == YiMsg::StartVideo)
        camera()->startRecording(recorder(result));
    else if (operation.endsWith("stop"))
        camera()->stopRecording(recorder(result));
    else if (operation == "mode change")
        camera()->changeCameraMode(7, recorder(result)); // "Photo burst": the system mode first
    else if (operation.startsWith("mode change"))
        camera()->changeCameraMode(3, recorder(result)); // "Video looping": only the mode key
    else if (operation == "custom command")
        camera()->sendCameraCommand("video_resolution:bogus", recorder(result));
    else
        camera()->deleteMediaItem(camera()->mediaItems()->items().first(), recorder(result));
    QTRY_COMPARE(result.count(), 1);
    QVERIFY(result.failed());
    QCOMPARE(result.messages.first(), QStringLiteral("The camera refused request %1 (rval %2).").arg(msgId).arg(rval));
    QCOMPARE(fake()->requestCount(msgId), 1);

    // Nothing of the refused request is taken as done.
    QVERIFY(settle(camera()));
    QCOMPARE(camera()->mediaItems()->count(), 1);
    QVERIFY(!camera()->isModeChangePending());
    if (operation.startsWith("mode change")) {
        QCOMPARE(fake()->setRequests().mid(setsBefore.size()),
                 QStringList{operation == "mode change" ? "system_mode:capture" : "rec_mode:record_loop"});
        QCOMPARE(camera()->currentCameraModeIndex(), mode);
    }

    if (videoBehind) {
        Answers& stopped = m_rig.answers();
        camera()->stopRecording(recorder(stopped));
        QTRY_VERIFY(stopped.ok());
        QCOMPARE(fake()->requestCount(YiMsg::StopVideo), 1);
        QCOMPARE(fake()->requestCount(YiMsg::StopPhoto), 0);
        QCOMPARE(fake()->setting("app_status"), QStringLiteral("idle"));
    }
}

void TestYiDriver::livePreview()
{
    QVERIFY(connectAndSettle(camera()));
    QCOMPARE(camera()->getLiveStreamUrl(), QStringLiteral("rtsp://127.0.0.1/live"));
    QSignalSpy messages(camera(), &AbstractCamera::showMessageDialog);

    Answers& started = m_rig.answers();
    QVERIFY(camera()->startLivePreview(recorder(started), true));
    auto* decoder = qobject_cast<FFMPEGLiveStreamDecoder*>(camera()->getLiveStreamDecoder());
    QVERIFY(decoder);
    QCOMPARE(decoder->sourceUrl(), QStringLiteral("rtsp://127.0.0.1/live"));
    QTRY_VERIFY(started.ok());
    const QJsonObject request = fake()->requests().last();
    QCOMPARE(request.value("msg_id").toInt(), 259);
    QCOMPARE(request.value("param").toString(), QStringLiteral("none_force"));

    // Nothing serves RTSP here: FFmpeg's client fails to open it, and the camera says so.
    QTRY_VERIFY_WITH_TIMEOUT(messages.count() >= 1, 20000);
    QCOMPARE(messages.first().at(0).toString(), QStringLiteral("Error"));
    QCOMPARE(messages.first().at(1).toString(),
             QStringLiteral("Error while starting preview. Eventually the firewall blocks the video data."));

    Answers& stopped = m_rig.answers();
    camera()->stopLivePreview(recorder(stopped));
    QVERIFY(!camera()->getLiveStreamDecoder());
    QTRY_VERIFY(stopped.ok());
    QCOMPARE(fake()->requests().last().value("msg_id").toInt(), 260);

    // Disconnected: there is nothing to stop.
    camera()->disconnectFromCamera();
    Answers& offline = m_rig.answers();
    camera()->stopLivePreview(recorder(offline));
    QVERIFY(offline.ok());
    QVERIFY(connectAndSettle(camera()));

    // Without a decoder only the stream is started.
    Answers& bare = m_rig.answers();
    QVERIFY(camera()->startLivePreview(recorder(bare), false));
    QVERIFY(!camera()->getLiveStreamDecoder());
    QTRY_VERIFY(bare.ok());
}

KX_TEST_MAIN(TestYiDriver)
#include "test_yi_driver.moc"
