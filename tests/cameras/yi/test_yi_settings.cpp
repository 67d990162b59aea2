// The Yi settings page: fields made from the camera's description, sections and order, the
// values the status poll brings, changes sent as msg_id 2, the Info entries, and the
// reconnect after a change of the video standard.
#include "yitestsupport.h"

#include "fields/fieldtypes.h"
#include "fields/genericfield.h"

using namespace yitest;

namespace {

// "<section>/<label>" of every field of the page, in page order.
QStringList pageOrder(GenericFieldList* page)
{
    QStringList order;
    for (GenericField* field : page->items())
        order.append(field->section() + "/" + field->label());
    return order;
}

// Returns the first field whose label matches exactly, or nullptr; several tests cast and use the
// result without checking, so a renamed label shows up there as a crash rather than a failed
// comparison.
GenericField* byLabel(GenericFieldList* page, const QString& label)
{
    for (GenericField* field : page->items()) {
        if (field->label() == label)
            return field;
    }
    return nullptr;
}

} // namespace

// Each test gets a fresh fake and a camera aimed at it through the Rig in init() and cleanup(), so
// described keys, pages and request logs never carry over from one test to the next.
class TestYiSettings : public QObject
{
    Q_OBJECT
private slots:
    // QSignalSpy can only record arguments of registered types, and showPage() and
    // videoStandardReconnects() spy on signals that carry a GenericFieldList* and a
    // ConnectionState.
    void initTestCase();
    void init() { QVERIFY(m_rig.setUp()); }
    void cleanup() { m_rig.tearDown(); }

    void keySetsAndLabels();
    void fieldKinds_data();
    void fieldKinds();
    void pageWithoutChangeableKeysIsEmpty();
    void pageOrderAndSections();
    void pageOnTheFake();
    void statusFillsFieldsWithoutSending();
    void changesAreSent();
    void infoEntries();
    void videoStandardReconnects();
    void disconnectEmptiesThePage();
    void manySettings_data();
    void manySettings();

private:
    XiaomiYi4kCamera* camera() const { return m_rig.camera; }
    FakeYiCamera* fake() const { return m_rig.fake; }
    GenericFieldList* showPage();
    Rig m_rig;
};

void TestYiSettings::initTestCase()
{
    qRegisterMetaType<GenericFieldList*>();
    qRegisterMetaType<AbstractCamera::ConnectionState>();
}

// Asks the camera for its settings and returns the list only if exactly one showFieldEditDialog
// was emitted with the title "Camera settings: Yi", both flags false and a size of 800x600; any
// other emission gives nullptr, so a QVERIFY(page) also checks how the dialog is requested.
GenericFieldList* TestYiSettings::showPage()
{
    QSignalSpy shown(camera(), &AbstractCamera::showFieldEditDialog);
    camera()->showSettings();
    if (shown.count() != 1)
        return nullptr;
    const QList<QVariant> args = shown.first();
    if (args.at(0).toString() != QStringLiteral("Camera settings: Yi") || args.at(2).toBool() || args.at(3).toBool()
        || args.at(4).toSize() != QSize(800, 600))
        return nullptr;
    return args.at(1).value<GenericFieldList*>();
}

void TestYiSettings::keySetsAndLabels()
{
    QCOMPARE(XiaomiYi4kCamera::ignoredKeys().size(), 11);
    QCOMPARE(XiaomiYi4kCamera::infoKeys().size(), 17);
    QCOMPARE(XiaomiYi4kCamera::videoKeys().size(), 25);
    QCOMPARE(XiaomiYi4kCamera::photoKeys().size(), 19);
    QCOMPARE(XiaomiYi4kCamera::generalKeys().size(), 33);
    // Counts the keys of the union whose label differs from the key itself; a key without a label
    // comes back unchanged, as the no_such_key check shows, so such keys are not counted.
    int labelled = 0;
    QSet<QString> all = XiaomiYi4kCamera::infoKeys() + XiaomiYi4kCamera::videoKeys() + XiaomiYi4kCamera::photoKeys()
        + XiaomiYi4kCamera::generalKeys() + QSet<QString>{"cvbs_enable", "bt_button_mode", "slow_motion_res", "product_name"};
    for (const QString& key : all)
        labelled += XiaomiYi4kCamera::getSettingLabel(key) != key ? 1 : 0;
    QCOMPARE(labelled, 97);
    QCOMPARE(XiaomiYi4kCamera::getSettingLabel("sw_version"), QStringLiteral("Software version"));
    QCOMPARE(XiaomiYi4kCamera::getSettingLabel("cvbs_enable"), QStringLiteral("CVBS enabled"));
    // The lookup is by exact key: cvbs_enable has a label, but the similar cvbs_enabled does not
    // and keeps its raw name.
    QCOMPARE(XiaomiYi4kCamera::getSettingLabel("cvbs_enabled"), QStringLiteral("cvbs_enabled"));
    QCOMPARE(XiaomiYi4kCamera::getSettingLabel("capture_default_mode"), QStringLiteral("Default_mode"));
    QCOMPARE(XiaomiYi4kCamera::getSettingLabel("no_such_key"), QStringLiteral("no_such_key"));
}

// Each row describes one key to the camera directly, with no connection, and states which field
// kind and section it must produce.
void TestYiSettings::fieldKinds_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("type");        // -1: no field
    QTest::addColumn<QString>("section"); // of the field; "Info" when it lands under Info

    // Options of exactly "off" and "on", in either order (compare the cvbs rows), give a check
    // box; any other set, including "ON"/"OFF" or a duplicate "on", gives a combo box.
    QTest::newRow("off/on: check box") << "preview_status" << false << QStringList{"off", "on"} << int(GenericField::FT_Checkbox) << "General";
    QTest::newRow("three options: choice") << "video_stamp" << false << QStringList{"on", "off", "auto"} << int(GenericField::FT_ComboBox) << "Video";
    QTest::newRow("on twice: choice") << "photo_stamp" << false << QStringList{"on", "on"} << int(GenericField::FT_ComboBox) << "Photo";
    QTest::newRow("ON/OFF: choice") << "protune" << false << QStringList{"ON", "OFF"} << int(GenericField::FT_ComboBox) << "General";
    QTest::newRow("no options: text") << "wifi_ssid" << false << QStringList{} << int(GenericField::FT_TextInput) << "General";
    QTest::newRow("read-only video key: info") << "video_resolution" << true << QStringList{"a", "b"} << -1 << "Info";
    QTest::newRow("info key") << "sw_version" << false << QStringList{} << -1 << "Info";
    QTest::newRow("ignored key") << "stamp_enable" << false << QStringList{"on", "off"} << -1 << "";
    QTest::newRow("unknown key: Misc under its own name") << "brand_new" << false << QStringList{"x"} << int(GenericField::FT_ComboBox) << "Misc";
    // A key that has a label but is in none of the key sets still lands in Misc; its section comes
    // from the sets, not from the label table.
    QTest::newRow("labelled key of no set: Misc") << "cvbs_enable" << false << QStringList{"on", "off"} << int(GenericField::FT_Checkbox) << "Misc";
    // The reverse case: cvbs_enabled has no label (see keySetsAndLabels) but is filed under
    // General.
    QTest::newRow("cvbs_enabled: General") << "cvbs_enabled" << false << QStringList{"on", "off"} << int(GenericField::FT_Checkbox) << "General";
}

void TestYiSettings::fieldKinds()
{
    QFETCH(QString, key);
    QFETCH(bool, readOnly);
    QFETCH(QStringList, options);
    QFETCH(int, type);
    QFETCH(QString, section);
    // Describes one key as the camera's settings description would, without a status value, so any
    // field it makes starts empty.
    camera()->handleSettingsInitialization(key, readOnly, options);
    GenericField* field = camera()->settingField(key);
    // Info, read-only and ignored keys make no field. Only info and read-only keys are kept in
    // infoSettings. A pending count of zero shows that the fixed fields are added only together
    // with a first real field.
    if (type < 0) {
        QVERIFY(!field);
        QCOMPARE(camera()->infoSettings().contains(key), section == "Info");
        QCOMPARE(camera()->pendingSettingsFieldCount(), 0); // not even the fixed fields
        return;
    }
    QVERIFY(field);
    QCOMPARE(int(field->fieldType()), type);
    QCOMPARE(field->section(), section);
    QCOMPARE(field->label(), XiaomiYi4kCamera::getSettingLabel(key));
    QCOMPARE(field->parent(), camera());
    // The field and the five fixed ones wait to be shown.
    QCOMPARE(camera()->pendingSettingsFieldCount(), 6);
    QOrderedVariantMap payload = field->payload();
    if (type == GenericField::FT_Checkbox) {
        // A check box maps "<label> on" and "<label> off" to the "key:value" strings that are sent
        // to the camera.
        QCOMPARE(payload.keys(), QStringList({field->label() + " on", field->label() + " off"}));
        QCOMPARE(payload.values(), QVariantList({key + ":on", key + ":off"}));
    } else if (type == GenericField::FT_ComboBox) {
        auto* combo = qobject_cast<ComboBoxField*>(field);
        QCOMPARE(combo->rows()->count(), options.size());
        // A combo box starts with no selection; only a status value picks a row.
        QCOMPARE(combo->currentIndex(), -1);
        // The payload has one entry per distinct option: {"on", "on"} makes two rows but only one
        // payload entry.
        QCOMPARE(payload.values().size(), QSet<QString>(options.begin(), options.end()).size());
        QCOMPARE(payload.value(options.first()), QVariant(key + ":" + options.first()));
    } else {
        auto* text = qobject_cast<TextInputField*>(field);
        // A text field has no payload; its Set button sends whatever text is typed in.
        QCOMPARE(text->applyButtonText(), QStringLiteral("Set"));
        QVERIFY(payload.isEmpty());
    }
}

// An ignored key, an info key and a read-only key leave the page empty, without even the fixed
// fields such as the Info button. Two of them, sw_version and the read-only video_quality, are
// kept as info entries.
void TestYiSettings::pageWithoutChangeableKeysIsEmpty()
{
    camera()->handleSettingsInitialization("stamp_enable", false, {"on", "off"});
    camera()->handleSettingsInitialization("sw_version", false, {});
    camera()->handleSettingsInitialization("video_quality", true, {"S.Fine", "Fine"});
    GenericFieldList* page = showPage();
    QVERIFY(page);
    QVERIFY(page->isEmpty());
    QVERIFY(!byLabel(page, "Info"));
    QCOMPARE(camera()->infoSettings().size(), 2);
}

// Sections come in the order Video, Photo, Misc, General, with labels sorted inside each section.
// Seven described keys plus the five fixed fields (Factory reset, Info, Reset Bluetooth, Reset
// Wifi, Set camera date) make 12 entries. bt_button_mode is in no key set, so it goes to Misc.
void TestYiSettings::pageOrderAndSections()
{
    camera()->handleSettingsInitialization("system_mode", false, {"capture", "record"});
    camera()->handleSettingsInitialization("photo_size", false, {"12MP", "8MP"});
    camera()->handleSettingsInitialization("bt_button_mode", false, {"record", "capture"});
    camera()->handleSettingsInitialization("video_quality", false, {"S.Fine", "Fine"});
    camera()->handleSettingsInitialization("video_standard", false, {"off", "on"});
    camera()->handleSettingsInitialization("capture_mode", false, {"precise quality", "burst quality"});
    camera()->handleSettingsInitialization("buzzer_volume", false, {"high", "low"});
    GenericFieldList* page = showPage();
    QVERIFY(page);
    QCOMPARE(pageOrder(page), QStringList({"Video/Video quality", "Video/Video standard", "Photo/Capture mode",
                                           "Photo/Photo size", "Misc/Bluetooth button mode", "General/Buzzer volume",
                                           "General/Factory reset", "General/Info", "General/Reset Bluetooth",
                                           "General/Reset Wifi", "General/Set camera date", "General/System mode"}));
    for (GenericField* field : page->items())
        QCOMPARE(field->parent(), page); // the list owns what it shows
    // Showing the page hands every pending field over to the list, so nothing is left to add the
    // next time it is shown.
    QCOMPARE(camera()->pendingSettingsFieldCount(), 0);

    // Shown again with nothing new: the same list.
    QCOMPARE(showPage(), page);
    QCOMPARE(page->count(), 12);

    // A key described after the page was shown joins it; the fixed fields do not come twice.
    camera()->handleSettingsInitialization("led_mode", false, {"all enable", "all disable"});
    QCOMPARE(showPage(), page);
    QCOMPARE(page->count(), 13);
    // The late key is appended and not sorted in: alphabetically "LED mode" would come before
    // "Reset Bluetooth", yet it comes last.
    QCOMPARE(pageOrder(page).last(), QStringLiteral("General/LED mode"));

    auto* date = qobject_cast<DateTimeField*>(byLabel(page, "Set camera date"));
    QVERIFY(date && date->showSetButton() && date->showNowButton());
    // The date field starts near the current time; the check allows an hour of slack.
    QVERIFY(qAbs(date->dateTime().secsTo(QDateTime::currentDateTime())) < 3600);
}

void TestYiSettings::pageOnTheFake()
{
    QVERIFY(connectAndSettle(camera()));
    GenericFieldList* page = showPage();
    QVERIFY(page);
    // Labels sort by the locale's rules ("Wifi password" and "Wifi SSID" differ by case).
    QStringList general = {"Buzzer volume", "Factory reset", "Info", "Preview status", "Reset Bluetooth", "Reset Wifi",
                           "Set camera date", "System mode", "Wifi password", "Wifi SSID"};
    std::sort(general.begin(), general.end(),
              [](const QString& a, const QString& b) { return QString::localeAwareCompare(a, b) < 0; });
    QStringList expected = {"Video/Record mode", "Video/Video quality", "Video/Video resolution",
                            "Video/Video standard", "Photo/Capture mode", "Photo/Photo size",
                            "Misc/Bluetooth button mode"};
    for (const QString& label : general)
        expected.append("General/" + label);
    QCOMPARE(pageOrder(page), expected);
    // The fake describes video_standard with off/on options and video_resolution with other
    // options, so the first becomes a check box and the second a combo box.
    QCOMPARE(byLabel(page, "Video standard")->fieldType(), GenericField::FT_Checkbox);
    QCOMPARE(byLabel(page, "Video resolution")->fieldType(), GenericField::FT_ComboBox);
    auto* ssid = qobject_cast<TextInputField*>(byLabel(page, "Wifi SSID"));
    QVERIFY(ssid && !ssid->isPassword());
    // The camera's Wifi password is shown masked.
    auto* password = qobject_cast<TextInputField*>(byLabel(page, "Wifi password"));
    QVERIFY(password && password->isPassword());
}

void TestYiSettings::statusFillsFieldsWithoutSending()
{
    QVERIFY(connectAndSettle(camera()));
    fake()->setSetting("preview_status", "on");
    fake()->setSetting("video_quality", "Fine");
    fake()->setSetting("video_resolution", "no such row");
    fake()->setSetting("wifi_ssid", "Yi \"cam\" }{ 1"); // quotes and "}{" inside the camera's own text
    GenericFieldList* page = showPage();
    auto* resolution = qobject_cast<ComboBoxField*>(byLabel(page, "Video resolution"));
    // With doNotSend set, choosing row 2 by hand only changes the field; setting it back
    // afterwards lets the poll show whether values from the camera are sent.
    resolution->setDoNotSend(true);
    resolution->set_currentIndex(2);
    resolution->setDoNotSend(false);

    // Status values fill the fields: a matching combo row is selected, the SSID text with quotes
    // and braces comes through unchanged, and the password field gets the fake's value.
    QVERIFY(poll(camera()));
    QVERIFY(qobject_cast<CheckboxField*>(byLabel(page, "Preview status"))->checked());
    QCOMPARE(qobject_cast<ComboBoxField*>(byLabel(page, "Video quality"))->currentItem()->label(), QStringLiteral("Fine"));
    QCOMPARE(resolution->currentIndex(), 2); // a value that matches no row changes nothing
    QCOMPARE(qobject_cast<TextInputField*>(byLabel(page, "Wifi SSID"))->text(), QStringLiteral("Yi \"cam\" }{ 1"));
    QCOMPARE(qobject_cast<TextInputField*>(byLabel(page, "Wifi password"))->text(), QStringLiteral("1234567890"));
    // Filling fields from status must never echo back as set requests.
    QVERIFY(fake()->setRequests().isEmpty());

    fake()->setSetting("preview_status", "off");
    QVERIFY(poll(camera()));
    QVERIFY(!qobject_cast<CheckboxField*>(byLabel(page, "Preview status"))->checked());
    QVERIFY(fake()->setRequests().isEmpty());
    // After every status update, the doNotSend guard is off on every field again, so later user
    // changes are sent.
    for (GenericField* field : page->items())
        QVERIFY(!field->doNotSend());
}

void TestYiSettings::changesAreSent()
{
    QVERIFY(connectAndSettle(camera()));
    QVERIFY(poll(camera()));
    GenericFieldList* page = showPage();

    qobject_cast<CheckboxField*>(byLabel(page, "Preview status"))->set_checked(false);
    auto* quality = qobject_cast<ComboBoxField*>(byLabel(page, "Video quality"));
    // Index 0 is the row the status poll selected; it is checked before the change so that the
    // change to index 1 really is a change.
    QCOMPARE(quality->currentIndex(), 0); // the camera's "S.Fine"
    quality->set_currentIndex(1);
    quality->set_currentIndex(7); // not a row: nothing
    qobject_cast<TextInputField*>(byLabel(page, "Wifi SSID"))->set_text("MyYi");
    qobject_cast<DateTimeField*>(byLabel(page, "Set camera date"))
        ->set_dateTime(QDateTime(QDate(2021, 2, 3), QTime(4, 5, 6)));
    emit qobject_cast<ButtonField*>(byLabel(page, "Factory reset"))->clicked();
    emit qobject_cast<ButtonField*>(byLabel(page, "Reset Bluetooth"))->clicked();
    emit qobject_cast<ButtonField*>(byLabel(page, "Reset Wifi"))->clicked();
    // Requests are queued; waiting until none is pending makes sure all seven have reached the
    // fake before its log is read.
    QVERIFY(settle(camera()));
    // Requests arrive in the order the changes were made. The date is sent as "yyyy-MM-dd
    // hh:mm:ss". Each button sends "<key>:on". The out-of-range index 7 sent nothing.
    QCOMPARE(fake()->setRequests(),
             QStringList({"preview_status:off", "video_quality:Fine", "wifi_ssid:MyYi", "camera_clock:2021-02-03 04:05:06",
                          "restore_factory_settings:on", "restore_bt:on", "restore_wifi:on"}));
    // Only change requests (msg_id 2) are checked; each must carry token 5.
    for (const QJsonObject& request : fake()->requests()) {
        if (request.value("msg_id").toInt() == 2)
            QCOMPARE(request.value("token").toInt(), 5);
    }
}

void TestYiSettings::infoEntries()
{
    QVERIFY(connectAndSettle(camera()));
    const auto info = camera()->infoSettings();
    // Exactly these six keys become info entries; each entry pairs a label (first) with a value.
    QCOMPARE(QSet<QString>(info.keyBegin(), info.keyEnd()),
             QSet<QString>({"camera_clock", "app_status", "sw_version", "hw_version", "serial_number", "sd_card_status"}));
    QCOMPARE(info.value("sw_version").first, QStringLiteral("Software version"));
    // The connection read the status: the values are there before the first poll.
    QVERIFY2(camera()->infoText().contains("Software version: YDXJv22_1.3.0\n"), qPrintable(camera()->infoText()));

    QVERIFY(poll(camera()));
    GenericFieldList* page = showPage();
    QSignalSpy messages(camera(), &AbstractCamera::showMessageDialog);
    emit qobject_cast<ButtonField*>(byLabel(page, "Info"))->clicked();
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.first().at(0).toString(), QStringLiteral("Information"));
    const QStringList lines = messages.first().at(1).toString().split('\n', Qt::SkipEmptyParts);
    // The Info message has one line per info entry, "<label>: <value>", six in all; empty pieces
    // are dropped so that a trailing newline does not count.
    QCOMPARE(lines.size(), 6);
    QVERIFY(lines.contains("Software version: YDXJv22_1.3.0"));
    QVERIFY(lines.contains("Camera status: idle"));
    QVERIFY(lines.contains("Camera time: 2018-07-01 12:00:00"));
}

void TestYiSettings::videoStandardReconnects()
{
    QVERIFY(connectAndSettle(camera()));
    GenericFieldList* page = showPage();
    QSignalSpy states(camera(), &AbstractCamera::connectionStateChanged);
    // Real cameras answer a change with only "rval" and "msg_id".
    qobject_cast<CheckboxField*>(byLabel(page, "Video standard"))->set_checked(true);
    // Changing the video standard drops the connection: the single set request goes out, and the
    // page is emptied in place.
    QTRY_COMPARE(camera()->connectionState(), AbstractCamera::CS_Disconnected);
    QCOMPARE(fake()->setRequests(), QStringList({"video_standard:on"}));
    QVERIFY(page->isEmpty());
    // The camera then connects again by itself within 10 s. The fake's counts (two connections,
    // two requests with id 257) show one full reconnection.
    QTRY_COMPARE_WITH_TIMEOUT(camera()->connectionState(), AbstractCamera::CS_Connected, 10000);
    QCOMPARE(fake()->connectionCount(), 2);
    QCOMPARE(fake()->requestCount(257), 2);

    // Other check boxes do not reconnect.
    QVERIFY(settle(camera()));
    page = showPage();
    qobject_cast<CheckboxField*>(byLabel(page, "Preview status"))->set_checked(true);
    QVERIFY(settle(camera()));
    QCOMPARE(camera()->connectionState(), AbstractCamera::CS_Connected);
    QCOMPARE(fake()->connectionCount(), 2);
}

void TestYiSettings::disconnectEmptiesThePage()
{
    QVERIFY(connectAndSettle(camera()));
    QVERIFY(poll(camera()));
    GenericFieldList* page = showPage();
    QVERIFY(!page->isEmpty());
    // Disconnecting clears the shown list in place, along with the info entries, the per-key
    // fields and the pending fields.
    camera()->disconnectFromCamera();
    QVERIFY(page->isEmpty());
    QVERIFY(camera()->infoSettings().isEmpty());
    QVERIFY(!camera()->settingField("system_mode"));
    QCOMPARE(camera()->pendingSettingsFieldCount(), 0);

    // The next connection builds it again, fixed fields included.
    QVERIFY(connectAndSettle(camera()));
    QCOMPARE(showPage(), page);
    // 17 entries, as in pageOnTheFake: seven in Video, Photo and Misc plus ten in General, five of
    // them fixed.
    QCOMPARE(page->count(), 17);
}

void TestYiSettings::manySettings_data()
{
    QTest::addColumn<int>("extra");       // settings beyond the fake's own
    QTest::addColumn<int>("delayMs");     // the camera answers each request this late
    QTest::addColumn<int>("described");   // settings described (-1: all)

    // Together they take longer than the reply time-out: a request waiting its turn must not
    // time out before it was even sent.
    QTest::newRow("a slow camera with 300 settings") << 300 << 4 << -1;
    // 1100 extras push the count past the camera's limit, so only kMaxSettingKeys descriptions are
    // requested.
    QTest::newRow("more settings than any camera has") << 1100 << 0 << int(XiaomiYi4kCamera::kMaxSettingKeys);
}

void TestYiSettings::manySettings()
{
    QFETCH(int, extra);
    QFETCH(int, delayMs);
    QFETCH(int, described);
    for (int i = 0; i < extra; ++i)
        fake()->settings.append(FakeYiCamera::Setting{QStringLiteral("extra_%1").arg(i), "a", {"a", "b", "c"}, false});
    const int all = fake()->settings.size();
    fake()->replyDelayMs = delayMs;
    camera()->setReplyTimeout(1000);
    if (described >= 0)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("reports more than 1000 settings"));
    camera()->connectToCamera();
    // The connect reads every setting's description first: a hang guard only, as for the rest.
    QTRY_COMPARE_WITH_TIMEOUT(camera()->connectionState(), AbstractCamera::CS_Connected, 60000);
    QVERIFY(settle(camera(), 60000));
    const int expected = described < 0 ? all : described;
    QCOMPARE(fake()->requestCount(9), expected);
    // If the fake has F own settings, all = F + extra. When capped at C, the last extra described
    // is C − F − 1 = C − all + extra − 1, and the next one must have no field. Uncapped with 300
    // extras, extra_299 exists and extra_300 does not.
    QVERIFY(camera()->settingField(QStringLiteral("extra_%1").arg(described < 0 ? extra - 1 : expected - all + extra - 1)));
    QVERIFY(!camera()->settingField(QStringLiteral("extra_%1").arg(described < 0 ? extra : expected - all + extra)));
    QCOMPARE(camera()->connectionState(), AbstractCamera::CS_Connected);
}

KX_TEST_MAIN(TestYiSettings)
#include "test_yi_settings.moc"
