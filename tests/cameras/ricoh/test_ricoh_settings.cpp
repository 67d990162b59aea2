// The Theta settings page against the fake camera: the options asked for per model, the fields
// and their labels, changes sent without echoing the camera's values back, Info, the camera
// time, reset, and what an error or a late reply does to the page.

#include "cameras/cameratesthelpers.h"
#include "kxtest.h"
#include "ricohtesthelpers.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace ricohtest;

// Registers the model enum as a metatype so that QTest::addColumn and QFETCH can carry it in the
// data tables of optionsAskedFor, pagePerModel and info.
Q_DECLARE_METATYPE(CameraModel::ModelId)

namespace {

// Counts the camera.getOptions commands the fake camera has logged, then waits until count more
// have arrived, plus one. Example: with 4 already logged and count 3, target is 7 and the wait
// ends once 8 are logged. Returns false when kWaitMs passes first, so callers wrap it in QVERIFY.
bool waitForOptionReplies(const OscFakeCamera& fake, int count)
{
    // The lambda recounts on every call because the command log keeps growing while qWaitFor spins
    // the event loop.
    auto replies = [&fake] { return fake.commands("camera.getOptions").size(); };
    const int target = replies() + count;
    // One more poll after the last query: its reply has then been handled.
    return QTest::qWaitFor([&] { return replies() >= target + 1; }, kWaitMs);
}

// Field labels in page order. The tests compare them as a QStringList, so an extra, missing or
// reordered field fails.
QStringList labels(GenericFieldList* page)
{
    QStringList result;
    for (GenericField* field : page->items())
        result.append(field->label());
    return result;
}

// Row index of the given label, or -1 when no row carries it, as QStringList::indexOf returns.
int rowOf(ComboBoxField* field, const QString& label)
{
    return field->rows()->getLabels().indexOf(label);
}

} // namespace

// QtTest runs each slot in declaration order. Each _data slot supplies the rows of the slot with
// the same name without the suffix.
class TestRicohSettings : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void optionsAskedFor_data();
    void optionsAskedFor();
    void pagePerModel_data();
    void pagePerModel();
    void valueLabels_data();
    void valueLabels();
    void choicesFromTheCamera();
    void changesAreSentWithoutEcho();
    void info_data();
    void info();
    void cameraTime_data();
    void cameraTime();
    void resetAndWifiButtons();
    void refusalKeepsThePageAndLateRepliesBuildNothing();
    void repliesOfAnEarlierConnectionAreIgnored();
};

void TestRicohSettings::initTestCase()
{
    // Done once for the whole run rather than in each test.
    registerPageTypes();
}

void TestRicohSettings::optionsAskedFor_data()
{
    QTest::addColumn<CameraModel::ModelId>("model");
    QTest::addColumn<QStringList>("requested");
    // Option names grouped so the two models can share most of the list. The order matters because
    // requestedOptionNames is compared as a list.
    const QStringList numbers{"captureNumber", "captureInterval", "_colorTemperature", "_shutterVolume"};
    const QStringList common1{"captureMode", "exposureCompensation", "exposureProgram", "fileFormat", "_filter"};
    const QStringList common2{"iso", "shutterSpeed", "whiteBalance", "exposureDelay", "previewFormat"};
    const QStringList tail{"offDelay", "sleepDelay"};
    // The S adds "_HDMIreso" between the two common groups. The V instead adds videoStitching,
    // _wlanFrequency and _networkType after common2. Everything from
    // "_latestEnabledExposureDelayTime" on is only read, never set.
    QTest::newRow("S") << CameraModel::RicohThetaS
                       << numbers + common1 + QStringList{"_HDMIreso"} + common2 + tail
                              + QStringList{"_latestEnabledExposureDelayTime", "_wlanChannel", "remainingSpace",
                                            "dateTimeZone", "totalSpace", "remainingPictures", "remainingVideoSeconds"};
    QTest::newRow("V") << CameraModel::RicohThetaV
                       << numbers + common1 + common2 + QStringList{"videoStitching", "_wlanFrequency", "_networkType"}
                              + tail
                              + QStringList{"_latestEnabledExposureDelayTime", "remainingSpace", "dateTimeZone",
                                            "totalSpace", "remainingPictures", "remainingVideoSeconds",
                                            "_maxRecordableTime"};
}

void TestRicohSettings::optionsAskedFor()
{
    QFETCH(CameraModel::ModelId, model);
    QFETCH(QStringList, requested);
    Rig rig(model);
    QCOMPARE(rig.camera->requestedOptionNames(), requested);
    // Everything before "_latestEnabledExposureDelayTime" is settable, and each settable name has
    // a "...Support" twin. For the S that is 4 + 5 + 1 + 5 + 2 = 17 names; for the V it is 4 + 5 +
    // 5 + 3 + 2 = 19.
    const QStringList settable = requested.mid(0, requested.indexOf("_latestEnabledExposureDelayTime"));
    QStringList support;
    for (const QString& name : settable)
        support.append(name + "Support");
    QCOMPARE(rig.camera->supportOptionNames(), support);

    QVERIFY(rig.connect());
    // The first getOptions command, sent at connect. Its optionNames must list the requested names
    // followed by their support names, in exactly that order.
    const QJsonArray asked = rig.fake->commands("camera.getOptions")
                                 .value(0)
                                 .value("parameters")
                                 .toObject()
                                 .value("optionNames")
                                 .toArray();
    QStringList askedNames;
    for (const QJsonValue& name : asked)
        askedNames.append(name.toString());
    QCOMPARE(askedNames, requested + support);
}

void TestRicohSettings::pagePerModel_data()
{
    QTest::addColumn<CameraModel::ModelId>("model");
    QTest::addColumn<QStringList>("page");
    // The page's order of these four differs from the order of the option names: "Shutter volume"
    // comes first on the page but last in numbers of optionsAskedFor_data.
    const QStringList numbers{"Shutter volume", "Capture interval", "Capture number", "Color temperature"};
    QTest::newRow("S") << CameraModel::RicohThetaS
                       << QStringList{"Capture mode", "Exposure compensation", "Exposure program", "File format", "Filter",
                                      "HDMI resolution", "ISO", "Shutter speed", "White balance", "Exposure delay",
                                      "Preview format", "Power off delay", "Sleep delay"}
                              + numbers + QStringList{"Info", "Camera time", "Reset camera"};
    // Only the V has the Wifi rows and the two Wifi buttons. Only the S has "HDMI resolution".
    QTest::newRow("V") << CameraModel::RicohThetaV
                       << QStringList{"Capture mode", "Exposure compensation", "Exposure program", "File format", "Filter",
                                      "ISO", "Shutter speed", "White balance", "Exposure delay", "Preview format",
                                      "Video stitching", "WLAN frequency", "Wifi mode", "Power off delay", "Sleep delay"}
                              + numbers
                              + QStringList{"Info", "Wifi client setup", "Wifi credentials", "Camera time", "Reset camera"};
}

void TestRicohSettings::pagePerModel()
{
    QFETCH(CameraModel::ModelId, model);
    QFETCH(QStringList, page);
    Rig rig(model);
    QVERIFY(rig.connect());
    // Waits for three more option replies so that repeated replies have reached the page before
    // its labels are compared.
    QVERIFY(waitForOptionReplies(*rig.fake, 3));
    // Later replies update the same fields: no second set of buttons.
    QCOMPARE(labels(rig.camera->settingsFields()), page);

    // These figures are the fake camera's values for captureInterval and its range, read into the
    // field at connect.
    auto* interval = fieldByLabel<IntInputField>(rig.camera->settingsFields(), "Capture interval");
    QCOMPARE(interval->value(), 8);
    QCOMPARE(interval->minimum(), 5);
    QCOMPARE(interval->maximum(), 3600);
    QCOMPARE(interval->stepSize(), 10);
    QCOMPARE(rig.camera->remainingPhotos(), 1830);
    // Seconds, the unit of the state poll's "_recordableTime" too (scripts read it as
    // videosSecondsAvailable): the figure does not jump by a factor 1000 between replies.
    QCOMPARE(rig.camera->remainingRecordingDuration(), 2400);

    // The dialog signal's arguments are: title, page, two flags that are both false here, and the
    // size. The settings page asks for 800x600.
    QSignalSpy shown(rig.camera.get(), &AbstractCamera::showFieldEditDialog);
    rig.camera->showSettings();
    QCOMPARE(shown.count(), 1);
    QCOMPARE(shown.at(0).at(0).toString(), QStringLiteral("Camera settings: Theta"));
    QCOMPARE(lastPage(shown), rig.camera->settingsFields());
    QCOMPARE(shown.at(0).at(2).toBool(), false);
    QCOMPARE(shown.at(0).at(3).toBool(), false);
    QCOMPARE(shown.at(0).at(4).toSize(), QSize(800, 600));
    // Emitting save on the page must finish editing exactly once.
    QSignalSpy finished(rig.camera->settingsFields(), &GenericFieldList::editingFinished);
    emit rig.camera->settingsFields()->save();
    QCOMPARE(finished.count(), 1);
}

void TestRicohSettings::valueLabels_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("label");
    // Program numbers without a name here, such as 3, fall back to the number's own text.
    QTest::newRow("program 1") << "exposureProgram" << QVariant(1.0) << "Manual";
    QTest::newRow("program 9") << "exposureProgram" << QVariant(9.0) << "ISO priority";
    QTest::newRow("program 3") << "exposureProgram" << QVariant(3.0) << "3";
    QTest::newRow("shutter 1") << "shutterSpeed" << QVariant(1.0) << "1";
    QTest::newRow("shutter 0.5") << "shutterSpeed" << QVariant(0.5) << "0.5";
    // Shutter speeds stay decimals: 1/6400 is shown as "0.00015625", not as a fraction.
    QTest::newRow("shutter 1/6400") << "shutterSpeed" << QVariant(0.00015625) << "0.00015625";
    QTest::newRow("shutter 60") << "shutterSpeed" << QVariant(60.0) << "60";
    QTest::newRow("compensation") << "exposureCompensation" << QVariant(-0.3) << "-0.3";
    QTest::newRow("iso") << "iso" << QVariant(100.0) << "100";
    QTest::newRow("text") << "whiteBalance" << QVariant("daylight") << "daylight";
    // A file format map renders as "width x height (type)". A "_codec" entry is added after a
    // comma, as the next row shows.
    QTest::newRow("file format") << "fileFormat"
                                 << QVariant(QVariantMap{{"type", "jpeg"}, {"width", 5376.0}, {"height", 2688.0}})
                                 << "5376x2688 (jpeg)";
    QTest::newRow("file format with codec")
        << "fileFormat"
        << QVariant(QVariantMap{{"type", "mp4"}, {"width", 3840.0}, {"height", 1920.0}, {"_codec", "H.264/MPEG-4 AVC"}})
        << "3840x1920 (mp4, H.264/MPEG-4 AVC)";
    QTest::newRow("preview format") << "previewFormat"
                                    << QVariant(QVariantMap{{"width", 1024.0}, {"height", 512.0}, {"framerate", 8.0}})
                                    << "1024x512 (8)";
}

void TestRicohSettings::valueLabels()
{
    QFETCH(QString, option);
    QFETCH(QVariant, value);
    QFETCH(QString, label);
    QCOMPARE(RicohThetaSCamera::optionValueLabel(option, value), label);
}

void TestRicohSettings::choicesFromTheCamera()
{
    Rig rig;
    // Set before connecting so the first options reply already holds these values.
    rig.fake->options().insert("exposureProgram", 9);
    rig.fake->options().insert("shutterSpeed", 0.5);
    QVERIFY(rig.connect());
    GenericFieldList* page = rig.camera->settingsFields();

    auto* program = fieldByLabel<ComboBoxField>(page, "Exposure program");
    QCOMPARE(program->rows()->getLabels(), (QStringList{"Manual", "Normal", "Shutter priority", "ISO priority"}));
    QCOMPARE(program->currentItem()->label(), QStringLiteral("ISO priority"));
    // The payload maps "label (row label)" to "option:value" for each row. The ISO check below
    // asserts that ISO's payload is empty.
    QCOMPARE(program->payload().value("Exposure program (Manual)").toString(), QStringLiteral("exposureProgram:1"));

    auto* shutter = fieldByLabel<ComboBoxField>(page, "Shutter speed");
    // Shutter rows come out in ascending numeric order, starting from "0".
    QCOMPARE(shutter->rows()->getLabels(), (QStringList{"0", "0.00015625", "0.0002", "0.004", "0.5", "1", "60"}));
    QCOMPARE(shutter->currentItem()->label(), QStringLiteral("0.5"));
    QCOMPARE(shutter->payload().value("Shutter speed (0.5)").toString(), QStringLiteral("shutterSpeed:0.5"));
    QVERIFY(fieldByLabel<ComboBoxField>(page, "ISO")->payload().isEmpty());

    auto* format = fieldByLabel<ComboBoxField>(page, "File format");
    QCOMPARE(format->rows()->getLabels(),
             (QStringList{"5376x2688 (jpeg)", "2048x1024 (jpeg)", "3840x1920 (mp4, H.264/MPEG-4 AVC)"}));
    // Row 0 is the camera's current 5376x2688 jpeg.
    QCOMPARE(format->currentIndex(), 0);
    QCOMPARE(fieldByLabel<ComboBoxField>(page, "Preview format")->currentItem()->label(), QStringLiteral("1024x512 (8)"));
    // Values from the camera are never sent back.
    QCOMPARE(sentOptions(*rig.fake), QStringList());
}

void TestRicohSettings::changesAreSentWithoutEcho()
{
    Rig rig;
    QVERIFY(rig.connect());
    GenericFieldList* page = rig.camera->settingsFields();
    auto* iso = fieldByLabel<ComboBoxField>(page, "ISO");
    auto* format = fieldByLabel<ComboBoxField>(page, "File format");
    auto* interval = fieldByLabel<IntInputField>(page, "Capture interval");

    // Three changes are made in code, one per field type: an ISO choice, a file format map and an
    // integer.
    iso->set_currentIndex(rowOf(iso, "200"));
    format->set_currentIndex(rowOf(format, "2048x1024 (jpeg)"));
    interval->set_value(60);
    QTRY_COMPARE_WITH_TIMEOUT(sentOptions(*rig.fake).size(), 3, kWaitMs);
    // Each change is a request of its own; they may arrive in any order.
    QStringList sent = sentOptions(*rig.fake);
    // Sorting removes any dependence on arrival order. Inside each entry the keys come out
    // alphabetically because a QJsonObject keeps its keys sorted, which gives "height", "type",
    // "width".
    sent.sort();
    QCOMPARE(sent, (QStringList{"{\"captureInterval\":60}", "{\"fileFormat\":{\"height\":1024,\"type\":\"jpeg\",\"width\":2048}}",
                                "{\"iso\":200}"}));

    // The camera changes values by itself: the page follows without sending them back.
    rig.fake->options().insert("iso", 400);
    rig.fake->options().insert("captureInterval", 30);
    // The key order given here does not matter, since QJsonObject sorts its keys.
    rig.fake->options().insert("fileFormat", QJsonObject{{"width", 5376}, {"type", "jpeg"}, {"height", 2688}});
    QTRY_COMPARE_WITH_TIMEOUT(iso->currentItem()->label(), QStringLiteral("400"), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(interval->value(), 30, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(format->currentIndex(), 0, kWaitMs);
    // A value that matches no row leaves the choice as it is.
    rig.fake->options().insert("iso", 12345);
    // Two more replies guarantee that 12345 has been read at least once before checking that the
    // choice stayed at "400" and that nothing was sent.
    QVERIFY(waitForOptionReplies(*rig.fake, 2));
    QCOMPARE(iso->currentItem()->label(), QStringLiteral("400"));
    QCOMPARE(sentOptions(*rig.fake).size(), 3);

    // A new support list rebuilds the rows, also without sending anything.
    rig.fake->options().insert("whiteBalanceSupport", QJsonArray{"auto", "shade"});
    auto* balance = fieldByLabel<ComboBoxField>(page, "White balance");
    QTRY_COMPARE_WITH_TIMEOUT(balance->rows()->getLabels(), (QStringList{"auto", "shade"}), kWaitMs);
    // After the rebuild the current row is "auto", the first row of the new list.
    QCOMPARE(balance->currentItem()->label(), QStringLiteral("auto"));
    QCOMPARE(sentOptions(*rig.fake).size(), 3);
}

void TestRicohSettings::info_data()
{
    QTest::addColumn<CameraModel::ModelId>("model");
    QTest::addColumn<bool>("infoFails");
    QTest::addColumn<QString>("text");
    // Every row ends with the space lines. In "info refused" they are the whole text, so they come
    // from the options and not from /osc/info.
    const QString space = "Remaining space: 7.00GB\nTotal space: 8.00GB\n";
    // The public capture of a Theta S has no MAC addresses: those lines are left out.
    QTest::newRow("S") << CameraModel::RicohThetaS << false
                       << "Model: RICOH THETA S\nSerial number: 00301770\nFirmware version: 01.90\n" + space;
    QTest::newRow("V") << CameraModel::RicohThetaV << false
                       << "Model: RICOH THETA V\nSerial number: 00105377\nFirmware version: 2.50.1\n"
                          "WLAN MAC: 58:38:79:2b:ad:c5\nBluetooth MAC: 6c:21:a2:47:d9:05\n"
                              + space;
    QTest::newRow("info refused") << CameraModel::RicohThetaV << true << space;
}

void TestRicohSettings::info()
{
    QFETCH(CameraModel::ModelId, model);
    QFETCH(bool, infoFails);
    QFETCH(QString, text);
    Rig rig(model);
    if (infoFails) {
        OscFakeCamera::Fault refused;
        refused.kind = OscFakeCamera::HttpError;
        // setFault accepts an endpoint path as well as a command name: here /osc/info itself is
        // refused.
        rig.fake->setFault("/osc/info", refused);
    }
    QVERIFY(rig.connect());
    QSignalSpy messages(rig.camera.get(), &AbstractCamera::showMessageDialog);
    emit fieldByLabel<ButtonField>(rig.camera->settingsFields(), "Info")->clicked();
    // The Info dialog appears only after the camera replies, so the test waits for the signal
    // instead of reading it at once.
    QVERIFY(messages.wait(kWaitMs));
    QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("Info"));
    QCOMPARE(messages.at(0).at(1).toString(), text);
}

void TestRicohSettings::cameraTime_data()
{
    QTest::addColumn<QDateTime>("chosen");
    QTest::addColumn<QString>("sent");
    // Run in central European time (see CMakeLists.txt).
    QTest::newRow("summer") << QDateTime(QDate(2018, 7, 26), QTime(14, 5, 9)) << "2018:07:26 14:05:09+02:00";
    QTest::newRow("winter") << QDateTime(QDate(2018, 1, 3), QTime(8, 0, 0)) << "2018:01:03 08:00:00+01:00";
}

void TestRicohSettings::cameraTime()
{
    QFETCH(QDateTime, chosen);
    QFETCH(QString, sent);
    Rig rig;
    QVERIFY(rig.connect());
    auto* time = fieldByLabel<DateTimeField>(rig.camera->settingsFields(), "Camera time");
    QVERIFY(time->showNowButton());
    QVERIFY(time->showSetButton());
    time->set_dateTime(chosen);
    // Setting the date alone must send exactly one setOptions, with nothing else in it.
    QTRY_COMPARE_WITH_TIMEOUT(sentOptions(*rig.fake), QStringList{"{\"dateTimeZone\":\"" + sent + "\"}"}, kWaitMs);
}

void TestRicohSettings::resetAndWifiButtons()
{
    Rig rig;
    QVERIFY(rig.connect());
    // ISO is set to 400 first so that the reset's effect shows: afterwards the fake reads 0.
    rig.fake->options().insert("iso", 400);
    emit fieldByLabel<ButtonField>(rig.camera->settingsFields(), "Reset camera")->clicked();
    QTRY_COMPARE_WITH_TIMEOUT(rig.fake->commands("camera.reset").size(), 1, kWaitMs);
    // Sent at the first click, without a question, and without parameters.
    QCOMPARE(rig.fake->commands("camera.reset").at(0), QJsonObject({{"name", "camera.reset"}}));
    QCOMPARE(rig.fake->options().value("iso").toInt(), 0);

    // The two Wifi buttons open their forms (the access points once the camera has listed them).
    QSignalSpy messages(rig.camera.get(), &AbstractCamera::showMessageDialog);
    QSignalSpy forms(rig.camera.get(), &AbstractCamera::showFieldEditDialog);
    emit fieldByLabel<ButtonField>(rig.camera->settingsFields(), "Wifi client setup")->clicked();
    emit fieldByLabel<ButtonField>(rig.camera->settingsFields(), "Wifi credentials")->clicked();
    // The credentials form comes first even though it was clicked second, because the access-point
    // form waits for the camera's listing.
    QTRY_COMPARE_WITH_TIMEOUT(forms.count(), 2, kWaitMs);
    QCOMPARE(forms.at(0).at(0).toString(), QStringLiteral("Wifi login credentials: Theta"));
    QCOMPARE(forms.at(1).at(0).toString(), QStringLiteral("Wifi mode: Theta"));
    // No message dialog means neither button ran into an error.
    QVERIFY(messages.isEmpty());
}

void TestRicohSettings::refusalKeepsThePageAndLateRepliesBuildNothing()
{
    Rig rig;
    QVERIFY(rig.connect());
    // The field count taken before the faults, to check later that refused reads leave the page
    // unchanged.
    const int fields = rig.camera->settingsFields()->count();
    QVERIFY(fields > 0);
    // While connected, a refused read is one failed poll of a camera that still answers its
    // state: the connection and the page stay.
    OscFakeCamera::Fault refused;
    refused.kind = OscFakeCamera::ErrorObject;
    rig.fake->setFault("camera.getOptions", refused);
    const int asked = rig.fake->commands("camera.getOptions").size();
    // At least three refused queries, so the failure has repeated over several polls.
    QTRY_VERIFY_WITH_TIMEOUT(rig.fake->commands("camera.getOptions").size() >= asked + 3, kWaitMs);
    QCOMPARE(rig.camera->connectionState(), AbstractCamera::CS_Connected);
    QCOMPARE(rig.camera->settingsFields()->count(), fields);
    rig.camera->disconnectFromCamera();
    // Disconnecting empties the page.
    QVERIFY(rig.camera->settingsFields()->isEmpty());

    // A reply that arrives after the disconnection is ignored.
    const QJsonObject reply{{"results", QJsonObject{{"options", QJsonObject{{"iso", 100}, {"isoSupport", QJsonArray{100, 200}}}}}}};
    // Called directly with an empty error string, as a late successful reply would arrive. The
    // page must stay empty.
    rig.camera->updateSettingsPage(reply, QString());
    QVERIFY(rig.camera->settingsFields()->isEmpty());

    // The next connection builds the page again, buttons included.
    rig.fake->clearFaults();
    QVERIFY(rig.connect());
    // Only the buttons are compared, since option fields depend on replies.
    QCOMPARE(buttonLabels(rig.camera->settingsFields()),
             (QStringList{"Info", "Wifi client setup", "Wifi credentials", "Reset camera"}));
}

void TestRicohSettings::repliesOfAnEarlierConnectionAreIgnored()
{
    Rig rig;
    QVERIFY(rig.connect());
    // The next option query is refused, but only after the user has reconnected.
    OscFakeCamera::Fault late;
    late.kind = OscFakeCamera::ErrorObject;
    // Refused only once, with a 300 ms delay. Waiting until the fault is no longer pending means
    // the refused query has been taken, and the test then reconnects within those 300 ms.
    late.times = 1;
    late.delayMs = 300;
    rig.fake->setFault("camera.getOptions", late);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.fake->faultPending("camera.getOptions"), kWaitMs);
    rig.camera->disconnectFromCamera();
    LogCapture log;
    QVERIFY(rig.connect());
    // The spy is created after the reconnect, so it sees only state changes the late refusal might
    // cause.
    QSignalSpy states(rig.camera.get(), &AbstractCamera::connectionStateChanged);
    // Either the late refusal is recognised, or it ends the new connection.
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("options of an earlier connection ignored") || !states.isEmpty(), kWaitMs);
    // The wait accepts either outcome so it ends quickly, but these two checks make only the
    // ignored outcome pass.
    QCOMPARE(rig.camera->connectionState(), AbstractCamera::CS_Connected);
    QVERIFY(states.isEmpty());
}

KX_TEST_MAIN(TestRicohSettings)
#include "test_ricoh_settings.moc"
