/*
 * Exercises the GoPro gpControl layer with Qt Test. It covers the static mode and constant tables
 * in GoProConstants, and the parsing in GoProCameraDefinition::fromMap that turns definition JSON
 * into settings, sections, filters and services. It also covers the GoProCameraNewImpl model,
 * which applies status values and filters, the GoProRequests text helpers, and the media managers
 * that turn media-list replies into MediaItem rows. Definition tests follow one order: fromMap
 * builds the definition and fills the command-URL map, setDefinition hands both to a model, then
 * setValue or applyValues and applyFilters change what settings offer and show. Helpers in the
 * anonymous namespace parse inline JSON, read capture files and flatten lists to ids or option
 * values for comparison.
 */
#include "kxtest.h"

#include "cameras/gopro/goprocameranewimpl.h"
#include "cameras/gopro/goproconstants.h"
#include "cameras/gopro/goprofusioncamera.h"
#include "cameras/gopro/goprofusionmediamanager.h"
#include "cameras/gopro/goprohero4camera.h"
#include "cameras/gopro/gopromediamanager.h"
#include "cameras/gopro/goprorequests.h"
#include "cameras/gopro/goprosettings.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <limits>

// The gpControl vocabularies, the definition records and settings model (on a real HERO4
// Black definition and on small hand-made ones), and the media listing.
class TestGoProModel : public QObject
{
    Q_OBJECT

private slots:
    // Slots with a _data twin run once per row that QTest::newRow adds there, reading the row's
    // columns with QFETCH.
    void modeTypes_data();
    void modeTypes();
    void findModeEntry_data();
    void findModeEntry();
    void subModeValues();
    void constantTables();

    void realDefinition();
    void registryFirstWins();
    void setupGroupStreamingEntries();
    void filters();
    void shownStates();
    void servicesAndInfo();
    void valuesWithoutCallback();
    void requestTexts();

    void mediaListing();
    void mediaListingFailures();
    void outOfRangeNumbersAreClamped_data();
    void outOfRangeNumbersAreClamped();
    void mediaAddresses();
};

namespace {

// Turns inline JSON into the QVariantMap form that fromMap takes. A parse error aborts the whole
// run with qFatal, so no test goes on to compare against an empty map. Only the top-level object
// is returned, so a top-level array would come back as an empty map.
QVariantMap parse(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("test JSON does not parse: %s", qPrintable(error.errorString()));
    return document.object().toVariantMap();
}

// Reads a capture file from the directory that the KX_GOPRO_CAPTURES_DIR string names. A file that
// can't be opened aborts the run with qFatal.
QByteArray readData(const QString& name)
{
    QFile file(QStringLiteral(KX_GOPRO_CAPTURES_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing test data %s", qPrintable(name));
    return file.readAll();
}

// Flattens settings to their id strings in list order, so order and repeated entries both show up
// in a QCOMPARE.
QStringList ids(const GoProSettingList& list)
{
    QStringList result;
    for (const GoProSettingPtr& s : list)
        result.append(s->id);
    return result;
}

// Flattens options to their numeric values in list order, for comparing what a setting offers.
QList<int> values(const SettingOptionList& list)
{
    QList<int> result;
    for (const SettingOptionPtr& o : list)
        result.append(o->value);
    return result;
}

// Returns the settings paired with the first section whose key matches, or an empty list when no
// section has that key.
GoProSettingList sectionSettings(const GoProCameraDefinition& d, const QString& key)
{
    for (const auto& section : d.sections) {
        if (section.first->key == key)
            return section.second;
    }
    return {};
}

} // namespace

// Rows map a mode type number to its name, its gpControl mode value and its group name. For types
// 1 to 6 the value is the type minus one, so Photo is type 2 with value 1. Only Video, Photo and
// Multishot have a group. Types 7 and -1 fall back to None with value -1.
void TestGoProModel::modeTypes_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("group");
    QTest::newRow("none") << 0 << "None" << -1 << "";
    QTest::newRow("video") << 1 << "Video" << 0 << "Video";
    QTest::newRow("photo") << 2 << "Photo" << 1 << "Photo";
    QTest::newRow("multishot") << 3 << "Multishot" << 2 << "Multishot";
    QTest::newRow("broadcast") << 4 << "Broadcast" << 3 << "";
    QTest::newRow("playback") << 5 << "Playback" << 4 << "";
    QTest::newRow("setup") << 6 << "Setup" << 5 << "";
    QTest::newRow("above") << 7 << "None" << -1 << "";
    QTest::newRow("negative") << -1 << "None" << -1 << "";
}

void TestGoProModel::modeTypes()
{
    QFETCH(int, type);
    QFETCH(QString, name);
    QFETCH(int, value);
    QFETCH(QString, group);
    // All three lookups are checked for the same type, so the name, value and group tables must
    // stay aligned.
    QCOMPARE(GoProConstants::modeTypeName(type), name);
    QCOMPARE(GoProConstants::modeValueOfType(type), value);
    QCOMPARE(GoProConstants::modeGroupName(type), group);
}

// Rows look up a mode and sub-mode pair and expect the entry's name, its row index and its mode
// type. Mode 2 with sub-mode 2 gives Night Lapse at row 10 with type 3. Playback matches with
// sub-mode -1. Pairs without a row, such as broadcast mode 3, photo sub-mode 3, mode 6 and mode
// -1, give the None entry at index 0 with type 0.
void TestGoProModel::findModeEntry_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("subMode");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("type");
    QTest::newRow("video") << 0 << 0 << "Video" << 1 << 1;
    QTest::newRow("video plus photo") << 0 << 2 << "Video Plus Photo" << 2 << 1;
    QTest::newRow("video time lapse") << 0 << 1 << "Video Time Lapse" << 3 << 1;
    QTest::newRow("looping") << 0 << 3 << "Looping" << 4 << 1;
    QTest::newRow("continuous") << 1 << 1 << "Continuous Shot" << 6 << 2;
    QTest::newRow("night lapse") << 2 << 2 << "Night Lapse" << 10 << 3;
    QTest::newRow("settings") << 5 << 0 << "Settings" << 13 << 6;
    QTest::newRow("playback") << 4 << -1 << "Playback" << 14 << 5;
    QTest::newRow("broadcast has no row") << 3 << 0 << "None" << 0 << 0;
    QTest::newRow("photo sub-mode 3") << 1 << 3 << "None" << 0 << 0;
    QTest::newRow("mode 6") << 6 << 0 << "None" << 0 << 0;
    QTest::newRow("mode -1") << -1 << -1 << "None" << 0 << 0;
}

void TestGoProModel::findModeEntry()
{
    QFETCH(int, mode);
    QFETCH(int, subMode);
    QFETCH(QString, name);
    QFETCH(int, index);
    QFETCH(int, type);
    // The whole returned entry is compared, so a miss must produce the None entry rather than a
    // partly filled one.
    const GoProModeEntry entry = GoProConstants::findModeEntry(mode, subMode);
    QCOMPARE(entry.name, name);
    QCOMPARE(entry.index, index);
    QCOMPARE(entry.modeType, type);
}

void TestGoProModel::subModeValues()
{
    // Walks the 15-row table and checks that every row's index equals its position. It also
    // collects each row's name, its sub-mode value and whether isModeListRow accepts it.
    const QVector<GoProModeEntry> table = GoProConstants::subModeTable();
    QCOMPARE(table.size(), 15);
    QStringList names;
    QList<int> subModes;
    QList<int> listRows;
    for (int i = 0; i < table.size(); ++i) {
        QCOMPARE(table.at(i).index, i);
        names.append(table.at(i).name);
        subModes.append(GoProConstants::subModeValueOf(table.at(i)));
        if (GoProConstants::isModeListRow(i))
            listRows.append(i);
    }
    QCOMPARE(names, QStringList({"None", "Video", "Video Plus Photo", "Video Time Lapse", "Looping", "Photo",
                                 "Continuous Shot", "Night", "Burst", "Time Lapse", "Night Lapse", "Self Timer",
                                 "Dual Hero", "Settings", "Playback"}));
    // Sub-mode values follow the table's display order rather than counting up: the Video rows
    // hold 0, 2, 1 and 3, so Video Plus Photo at row 2 has sub-mode 2. None, Self Timer, Dual Hero
    // and Playback give -1.
    QCOMPARE(subModes, QList<int>({-1, 0, 2, 1, 3, 0, 1, 2, 0, 1, 2, -1, -1, 0, -1}));
    // The list rows are 1 to 10 and 12, which leaves out None, Self Timer, Settings and Playback.
    QCOMPARE(listRows, QList<int>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12}));
    // An index past the table end, here 15, gives -1. Equality ignores the name: entries that
    // match in their first and third constructor arguments compare equal, and a different first
    // argument makes them differ.
    QCOMPARE(GoProConstants::subModeValueOf(GoProModeEntry(1, "out of range", 15)), -1);
    QVERIFY(GoProModeEntry(1, "a", 2) == GoProModeEntry(1, "b", 2));
    QVERIFY(GoProModeEntry(1, "a", 2) != GoProModeEntry(2, "a", 2));
}

void TestGoProModel::constantTables()
{
    // Pins the sizes of the command-key, setting-id and status-id lists, so adding or dropping a
    // key fails here. Every command key must start with GPCAMERA_.
    QCOMPARE(GoProConstants::commandKeys().size(), 36);
    for (const QString& key : GoProConstants::commandKeys())
        QVERIFY2(key.startsWith("GPCAMERA_"), qPrintable(key));
    QCOMPARE(GoProConstants::GPCAMERA_SHUTTER, QString("GPCAMERA_SHUTTER"));
    QCOMPARE(GoProConstants::GPCAMERA_SET_WIFI_CONFIG_V2, QString("GPCAMERA_SET_WIFI_CONFIG_V2"));
    QCOMPARE(GoProConstants::serviceNames(),
             QStringList({"fw_update", "live_stream_start", "live_stream_stop", "media_list", "media_metadata",
                          "platform_auth"}));
    QCOMPARE(GoProConstants::settingIds().size(), 70);
    // Setting id 18 and status id 7 are absent while status id 63 is present, so the id lists have
    // gaps and are not plain numeric ranges.
    QVERIFY(!GoProConstants::settingIds().contains("18"));
    QCOMPARE(GoProConstants::statusIds().size(), 56);
    QVERIFY(!GoProConstants::statusIds().contains("7"));
    QVERIFY(GoProConstants::statusIds().contains("63"));

    // sectionOrder ranks display groups: VIDEO and MODE share rank 0, MULTI_SHOT is 2,
    // CAMERA_STATUS is 7 and GPCAMERA_GROUP_OTHER gets 20.
    QCOMPARE(GoProConstants::sectionOrder("GPCAMERA_GROUP_VIDEO"), 0);
    QCOMPARE(GoProConstants::sectionOrder("GPCAMERA_GROUP_MODE"), 0);
    QCOMPARE(GoProConstants::sectionOrder("GPCAMERA_GROUP_MULTI_SHOT"), 2);
    QCOMPARE(GoProConstants::sectionOrder("GPCAMERA_GROUP_CAMERA_STATUS"), 7);
    QCOMPARE(GoProConstants::sectionOrder("GPCAMERA_GROUP_OTHER"), 20);

    // isBooleanValueKey ignores case, since is_uploading matches in either case. Camera/br
    // matches, while camera/blx, the battery key in valuesWithoutCallback, and the numeric id 10
    // do not.
    QVERIFY(GoProConstants::isBooleanValueKey("is_uploading"));
    QVERIFY(GoProConstants::isBooleanValueKey("IS_UPLOADING"));
    QVERIFY(GoProConstants::isBooleanValueKey("Camera/br"));
    QVERIFY(!GoProConstants::isBooleanValueKey("camera/blx"));
    QVERIFY(!GoProConstants::isBooleanValueKey("10"));

    // widgetTypeFromName ignores case too. A name it doesn't know, such as text, gives WT_Unknown.
    QCOMPARE(widgetTypeFromName("SELECT"), int(WT_Select));
    QCOMPARE(widgetTypeFromName("toggle"), int(WT_Toggle));
    QCOMPARE(widgetTypeFromName("text"), int(WT_Unknown));
}

void TestGoProModel::realDefinition()
{
    QMap<QString, QString> commandUrls;
    // Parses the captured HERO4 Black definition. commandUrls is filled with command keys mapped
    // to URL paths, such as GPCAMERA_SHUTTER to /command/shutter.
    const GoProCameraDefinition d =
        GoProCameraDefinition::fromMap(parse(readData("gopro_hero4black_gpcontrol.json")), &commandUrls);
    QCOMPARE(d.modelName, QString("HERO4 Black"));
    QCOMPARE(d.modelNumber, 13);
    QCOMPARE(d.firmwareVersion, QString("HD4.02.05.00.00"));
    QCOMPARE(d.apMac, QString("redacted"));
    QCOMPARE(d.version, 4.0f);
    // The settings count is written as 69 + 64, and commandUrls also holds 64 entries;
    // registryFirstWins shows that commands join the settings list.
    QCOMPARE(d.settings.size(), 69 + 64);
    QCOMPARE(d.filters.size(), 258);
    QCOMPARE(d.sections.size(), 8);
    QCOMPARE(commandUrls.size(), 64);
    QCOMPARE(commandUrls.value("GPCAMERA_SHUTTER"), QString("/command/shutter"));
    QCOMPARE(commandUrls.value("GPCAMERA_SUBMODE"), QString("/command/sub_mode"));

    // Sorted by id text, character by character.
    QStringList sorted = ids(d.settings);
    // Sorting a copy with std::sort orders QStrings by UTF-16 code units, so matching that order
    // means "10" comes before "2" and numeric ids come before GPCAMERA_ keys.
    QStringList expected = sorted;
    std::sort(expected.begin(), expected.end());
    QCOMPARE(sorted, expected);

    // Widget types come from the display groups; the battery is a read-only command.
    const GoProSettingList video = sectionSettings(d, "GPCAMERA_GROUP_VIDEO");
    // Settings get the path /setting/ followed by their id. The video section's seventh entry is a
    // toggle, and its last entry is the protune-reset command, so sections mix settings and
    // commands.
    QCOMPARE(video.first()->id, QString("5"));
    QCOMPARE(video.first()->path, QString("/setting/5"));
    QCOMPARE(video.at(6)->widgetType, int(WT_Toggle));
    QCOMPARE(video.last()->id, QString("GPCAMERA_VIDEO_PROTUNE_RESET_TO_DEFAULT"));
    const GoProSettingList status = sectionSettings(d, "GPCAMERA_GROUP_CAMERA_STATUS");
    QCOMPARE(ids(status), QStringList({"GPCAMERA_BATTERY_LEVEL_ID", "GPCAMERA_SDCARD_CAPACITY_ID"}));
    QCOMPARE(status.first()->widgetType, int(WT_Readonly));

    // The setup group gets the streaming settings the camera defines.
    QStringList setup = ids(sectionSettings(d, "GPCAMERA_GROUP_SETUP"));
    // Entries 11 to 14 of the setup group are the streaming ids 60, 61, 62 and 64, and the
    // date-and-time command comes last. setupGroupStreamingEntries shows the same placement on a
    // small definition.
    QCOMPARE(setup.mid(11, 4), QStringList({"60", "61", "62", "64"}));
    QCOMPARE(setup.last(), QString("GPCAMERA_SET_DATE_AND_TIME_ID"));

    // A filter with its conditions and excluded values.
    const SettingBlackListPtr first = d.filters.first();
    // activatedBy maps a setting id to the set of values that trigger the filter: here setting 2
    // at 13 and setting 57 at 0. blacklist maps setting 3 to its 12 excluded values. The second
    // filter's serial is larger than the first's.
    QCOMPARE(first->activatedBy.value("2"), QSet<int>({13}));
    QCOMPARE(first->activatedBy.value("57"), QSet<int>({0}));
    QCOMPARE(first->blacklist.value("3").size(), 12);
    QVERIFY(d.filters.at(1)->serial > first->serial);

    // The model applies the capture's status values: settings take their options, filters their
    // exclusions.
    GoProCameraNewImpl model;
    // setDefinition takes the definition, the command URLs and the access-point MAC.
    model.setDefinition(d, commandUrls, d.apMac);
    const QVariantMap statusReply = parse(readData("gopro_hero4black_status.json"));
    QMap<QString, int> values;
    const QVariantMap settings = statusReply.value("settings").toMap();
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        values.insert(it.key(), it.value().toInt());
    QVERIFY(model.applyValues(values));
    // Setting 2 takes the option whose value matches, 9, displayed as 1080. Setting 3 keeps some
    // but not all of its options once the filters triggered by these values exclude some.
    QCOMPARE(model.findSetting("2")->currentOption->value, 9);
    QCOMPARE(model.findSetting("2")->currentOption->displayName, QString("1080"));
    QVERIFY(!model.findSetting("3")->availableOptions().isEmpty());
    QVERIFY(model.findSetting("3")->availableOptions().size() < model.findSetting("3")->options.size());
}

void TestGoProModel::registryFirstWins()
{
    QMap<QString, QString> commandUrls;
    // The ids clash on purpose: setting 2 appears in two modes, once as a number and once as text;
    // command key 3 equals a setting id; and GPCAMERA_SHUTTER is listed twice. The display hint
    // also names setting 99 and GPCAMERA_MISSING, which don't exist, and the unknown top-level
    // future_key is carried along.
    const GoProCameraDefinition d = GoProCameraDefinition::fromMap(parse(R"({
      "modes": [
        {"value": 0, "settings": [{"id": 2, "display_name": "Resolution", "options": [{"display_name": "4K", "value": 1}]}]},
        {"value": 1, "settings": [{"id": "2", "display_name": "Other", "options": [{"display_name": "x", "value": 7}]},
                                  {"id": 3, "display_name": "FPS", "options": [{"display_name": "30", "value": "8", "name": "fps30"}]}]}],
      "commands": [
        {"key": "3", "display_name": "Clash", "url": "/command/clash", "widget_type": "button"},
        {"key": "GPCAMERA_SHUTTER", "display_name": "Shutter", "url": "/command/shutter", "widget_type": "button"},
        {"key": "GPCAMERA_SHUTTER", "display_name": "Again", "url": "/command/again", "widget_type": "toggle"}],
      "display_hints": [{"key": "GPCAMERA_GROUP_VIDEO", "display_name": "Video",
        "settings": [{"setting_id": 2, "widget_type": "slider"}, {"setting_id": 99, "widget_type": "select"}],
        "commands": [{"command_key": "GPCAMERA_SHUTTER"}, {"command_key": "GPCAMERA_MISSING"}]}],
      "future_key": {"anything": true}
    })"), &commandUrls);
    // Ids given as numbers and as text land on one record, so the list holds 2, 3 and the shutter
    // once each.
    QCOMPARE(ids(d.settings), QStringList({"2", "3", "GPCAMERA_SHUTTER"}));
    const GoProSettingPtr resolution = d.settings.first();
    QCOMPARE(resolution->displayName, QString("Resolution"));
    // The first mode's record is kept with its single option value 1, and the second mode's option
    // 7 is not merged in. The widget type comes from the display hint, which says slider.
    QCOMPARE(values(resolution->options), QList<int>({1}));
    QCOMPARE(resolution->widgetType, int(WT_Slider));
    // A command whose key is a setting id is not registered, but its URL is kept.
    QCOMPARE(d.settings.at(1)->displayName, QString("FPS"));
    // The option value given as the text "8" is read as 8, and the option's name field is kept.
    QCOMPARE(d.settings.at(1)->options.first()->name, QString("fps30"));
    QCOMPARE(d.settings.at(1)->options.first()->value, 8);
    QCOMPARE(commandUrls.value("3"), QString("/command/clash"));
    // The first command of a key wins, in the registry and in the command table.
    QCOMPARE(d.settings.at(2)->displayName, QString("Shutter"));
    QCOMPARE(d.settings.at(2)->widgetType, int(WT_Button));
    QCOMPARE(commandUrls.value("GPCAMERA_SHUTTER"), QString("/command/shutter"));
    // Absent ids and keys are simply missing from the group.
    QCOMPARE(ids(d.sections.first().second), QStringList({"2", "GPCAMERA_SHUTTER"}));
}

void TestGoProModel::setupGroupStreamingEntries()
{
    // fromMap accepts nullptr for the command-URL map when the caller doesn't need the URLs.
    const GoProCameraDefinition d = GoProCameraDefinition::fromMap(parse(R"({
      "modes": [{"value": 5, "settings": [
        {"id": 61, "display_name": "Bit Rate", "options": [{"display_name": "1", "value": 1}]},
        {"id": 52, "display_name": "Orientation", "options": [{"display_name": "Up", "value": 0}]},
        {"id": 60, "display_name": "Window Size", "options": [{"display_name": "Default", "value": 0}]}]}],
      "commands": [{"key": "GPCAMERA_SET_DATE_AND_TIME_ID", "display_name": "Date", "url": "/command/setup/date_time", "widget_type": "button"}],
      "display_hints": [{"key": "GPCAMERA_GROUP_SETUP", "display_name": "Setup",
        "settings": [{"setting_id": 52, "widget_type": "toggle"}, {"setting_id": 61, "widget_type": "toggle"}],
        "commands": [{"command_key": "GPCAMERA_SET_DATE_AND_TIME_ID"}]}]
    })"), nullptr);
    const GoProSettingList setup = d.sections.first().second;
    // The hinted settings 52 and 61 come first. The streaming settings 60 and 61 follow, and then
    // the group's command. 52 is not treated as a streaming setting, since it neither gains the
    // prefix nor appears twice.
    QCOMPARE(ids(setup), QStringList({"52", "61", "60", "61", "GPCAMERA_SET_DATE_AND_TIME_ID"}));
    // Added streaming entries get the "Streaming: " prefix on their display name and the select
    // widget type.
    QCOMPARE(setup.at(2)->displayName, QString("Streaming: Window Size"));
    QCOMPARE(setup.at(2)->widgetType, int(WT_Select));
    // A setting listed twice is one record: the widget type set last wins.
    QVERIFY(setup.at(1) == setup.at(3));
    QCOMPARE(setup.at(1)->displayName, QString("Streaming: Bit Rate"));
    QCOMPARE(setup.at(1)->widgetType, int(WT_Select));
}

void TestGoProModel::filters()
{
    QMap<QString, QString> commandUrls;
    // The filters are: FPS 120 and 60 are excluded when resolution is 4K; narrow FOV is excluded
    // when resolution is 4K or 1080 and setting 57 is 0; and a filter without activated_by
    // excludes FPS 30.
    const GoProCameraDefinition d = GoProCameraDefinition::fromMap(parse(R"({
      "modes": [{"value": 0, "settings": [
        {"id": 2, "display_name": "Resolution", "options": [{"display_name": "4K", "value": 1}, {"display_name": "1080", "value": 9}]},
        {"id": 3, "display_name": "FPS", "options": [{"display_name": "120", "value": 1}, {"display_name": "60", "value": 5}, {"display_name": "30", "value": 8}]},
        {"id": 4, "display_name": "FOV", "options": [{"display_name": "Wide", "value": 0}, {"display_name": "Narrow", "value": 2}]}]}],
      "display_hints": [{"key": "GPCAMERA_GROUP_VIDEO", "display_name": "Video",
        "settings": [{"setting_id": 2, "widget_type": "select"}, {"setting_id": 3, "widget_type": "select"}, {"setting_id": 4, "widget_type": "select"}]}],
      "filters": [
        {"activated_by": [{"setting_id": 2, "setting_value": 1}], "blacklist": {"setting_id": 3, "values": [1, 5]}},
        {"activated_by": [{"setting_id": 2, "values": [1, 9]}, {"setting_id": 57, "setting_value": 0}], "blacklist": {"setting_id": 4, "values": [2]}},
        {"blacklist": {"setting_id": 3, "values": [8]}}
      ]
    })"), &commandUrls);
    // A condition may list several values under "values" instead of a single "setting_value", and
    // both forms fill the same set.
    QCOMPARE(d.filters.at(1)->activatedBy.value("2"), QSet<int>({1, 9}));
    GoProCameraNewImpl model;
    model.setDefinition(d, commandUrls, QString());
    const GoProSettingPtr fps = model.findSetting("3");
    const GoProSettingPtr fov = model.findSetting("4");

    // The unconditional filter applies at once; the conditional one needs resolution 4K.
    model.setValue("2", 9);
    model.applyFilters();
    QCOMPARE(values(fps->availableOptions()), QList<int>({1, 5}));
    QVERIFY(fps->shown);
    // At 4K both FPS filters hold, so 120 and 60 go as well and no option is left.
    model.setValue("2", 1);
    model.applyFilters();
    QCOMPARE(values(fps->availableOptions()), QList<int>({}));
    QVERIFY(!fps->shown); // every option excluded

    // A condition on a value the table lacks does not hold; its earlier exclusion goes.
    QCOMPARE(values(fov->availableOptions()), QList<int>({0, 2}));
    model.setValue("57", 0);
    model.applyFilters();
    QCOMPARE(values(fov->availableOptions()), QList<int>({0}));
    // Setting 57 is removed straight from the model's values map, so its condition can no longer
    // hold.
    model.values.remove("57");
    model.applyFilters();
    QCOMPARE(values(fov->availableOptions()), QList<int>({0, 2}));

    // Back at 1080 the 4K filter lifts: its exclusions disappear on the next applyFilters, and the
    // setting shows again.
    model.setValue("2", 9);
    model.applyFilters();
    QCOMPARE(values(fps->availableOptions()), QList<int>({1, 5}));
    QVERIFY(fps->shown);
}

void TestGoProModel::shownStates()
{
    QMap<QString, QString> commandUrls;
    // Setting 12 has an empty options array. The commands cover a button, a select keyed
    // delete_all_files, a webview and a read-only row, and all of them are listed in one display
    // group.
    const GoProCameraDefinition d = GoProCameraDefinition::fromMap(parse(R"({
      "modes": [{"value": 0, "settings": [
        {"id": 10, "display_name": "Protune", "options": [{"display_name": "ON", "value": 1}, {"display_name": "OFF", "value": 0}]},
        {"id": 12, "display_name": "Empty", "options": []}]}],
      "commands": [
        {"key": "GPCAMERA_VIDEO_PROTUNE_RESET_TO_DEFAULT", "display_name": "Reset", "url": "/command/reset", "widget_type": "button"},
        {"key": "delete_all_files", "display_name": "Delete all", "url": "/command/delete_all", "widget_type": "select"},
        {"key": "GPCAMERA_WEB", "display_name": "Web", "url": "web", "widget_type": "webview"},
        {"key": "GPCAMERA_INFO", "display_name": "Info", "url": "info", "widget_type": "readonly"}],
      "display_hints": [{"key": "G", "display_name": "G", "settings": [{"setting_id": 10, "widget_type": "toggle"}, {"setting_id": 12, "widget_type": "select"}],
        "commands": [{"command_key": "GPCAMERA_VIDEO_PROTUNE_RESET_TO_DEFAULT"}, {"command_key": "delete_all_files"},
                     {"command_key": "GPCAMERA_WEB"}, {"command_key": "GPCAMERA_INFO"}]}]
    })"), &commandUrls);
    GoProCameraNewImpl model;
    model.setDefinition(d, commandUrls, QString());
    // shown is computed by updateShown, which is called on all settings here before the checks
    // read it.
    for (const GoProSettingPtr& s : model.settings)
        s->updateShown();
    QVERIFY(model.findSetting("10")->shown);
    QVERIFY(!model.findSetting("12")->shown);               // a select without options
    QVERIFY(model.findSetting("delete_all_files")->shown);   // named by its path
    QVERIFY(model.findSetting("GPCAMERA_WEB")->shown);
    QVERIFY(model.findSetting("GPCAMERA_INFO")->shown);      // a read-only row without options

    // The protune reset follows protune's value through a one-shot dependency.
    const GoProSettingPtr reset = model.findSetting("GPCAMERA_VIDEO_PROTUNE_RESET_TO_DEFAULT");
    QVERIFY(reset->shown);
    // setShownDependency sets reset->shown from protune's current value when it is called. The
    // test calls it again after updateValue gives protune the value 1, and then the reset row is
    // shown.
    model.setShownDependency(reset->id, "10");
    QVERIFY(!reset->shown); // protune has no value yet
    QVERIFY(!reset->shownDependency);
    // Without black lists, applyFilters changes nothing, also not the dependency's effect.
    model.applyFilters();
    QVERIFY(!reset->shown);
    model.updateValue("10", 1);
    model.setShownDependency(reset->id, "10");
    QVERIFY(reset->shown);

    // isValueActive: a hidden setting's value does not count.
    model.setValue("10", 1);
    QVERIFY(model.isValueActive("10"));
    model.setValue("12", 1);
    QVERIFY(!model.isValueActive("12"));
    QVERIFY(!model.isValueActive("unknown"));
    model.setValue("unknown", 0);
    QVERIFY(!model.isValueActive("unknown"));
    model.setValue("unknown", 3);
    QVERIFY(model.isValueActive("unknown"));
}

void TestGoProModel::servicesAndInfo()
{
    // The version arrives as the text "3.5" and is read into a float. model_number arrives as text
    // and becomes 20, while the numeric serial_number becomes the text "123456".
    const GoProCameraDefinition d = GoProCameraDefinition::fromMap(parse(R"({
      "version": "3.5",
      "info": {"model_number": "20", "model_name": "HERO Test", "ap_mac": "0441693db024", "serial_number": 123456, "extra": 1},
      "services": {"live_stream_start": {"url": "/gp/gpControl/execute?p1=gpStream&c1=restart"}, "other_service": {"url": "/x"}}
    })"), nullptr);
    QCOMPARE(d.version, 3.5f);
    QCOMPARE(d.modelNumber, 20);
    QCOMPARE(d.serialNumber, QString("123456"));
    QCOMPARE(d.apMac, QString("0441693db024"));
    // services holds the six serviceNames entries. A name absent from the JSON gets the URL text
    // "not supported", and other_service, which is not in that list, is dropped.
    QCOMPARE(d.services.size(), 6);
    QCOMPARE(d.services.value("live_stream_start")->url, QString("/gp/gpControl/execute?p1=gpStream&c1=restart"));
    QCOMPARE(d.services.value("live_stream_stop")->url, QString("not supported"));
    QVERIFY(!d.services.contains("other_service"));
    // Without modes or display_hints, settings and sections stay empty.
    QVERIFY(d.sections.isEmpty());
    QVERIFY(d.settings.isEmpty());
}

void TestGoProModel::valuesWithoutCallback()
{
    QMap<QString, QString> commandUrls;
    // Sets up two real settings so that applyValues calls can mix setting ids with flag and status
    // keys. In the calls below, true comes back just when setting 2 or 3 changes.
    const GoProCameraDefinition d = GoProCameraDefinition::fromMap(parse(R"({
      "modes": [{"value": 0, "settings": [
        {"id": 2, "display_name": "Resolution", "options": [{"display_name": "4K", "value": 1}, {"display_name": "1080", "value": 9}]},
        {"id": 3, "display_name": "FPS", "options": [{"display_name": "60", "value": 5}]}]}],
      "display_hints": [{"key": "G", "display_name": "G", "settings": [{"setting_id": 2, "widget_type": "select"}, {"setting_id": 3, "widget_type": "select"}]}]
    })"), &commandUrls);
    GoProCameraNewImpl model;
    model.setDefinition(d, commandUrls, QString());

    // Flag keys are stored as 0 or 1; "camera/OM" sets its flag without counting as a setting.
    QVERIFY(!model.applyValues({{"camera/OM", 5}}));
    QCOMPARE(model.values.value("camera/OM"), 1);
    QVERIFY(model.cameraOM);
    QVERIFY(!model.applyValues({{"camera/OM", 7}})); // unchanged after the flag rule

    // "camera/blx" is the battery; keys 41 to 46 are only stored.
    QVERIFY(!model.applyValues({{"camera/blx", 2}, {"43", 1}}));
    QCOMPARE(model.statusBatteryLevel, 2);
    QCOMPARE(model.appliedBatteryLevel, 2);
    QCOMPARE(model.values.value("43"), 1);

    // A changed "ota_cancelled" stops the reply at that key; keys after it wait.
    QVERIFY(model.applyValues({{"2", 9}, {"ota_cancelled", 1}, {"zz", 4}}));
    QCOMPARE(model.findSetting("2")->currentOption->value, 9);
    QVERIFY(!model.values.contains("zz"));
    // An unchanged one is passed over like any unchanged key.
    QVERIFY(model.applyValues({{"ota_cancelled", 1}, {"3", 5}}));
    QCOMPARE(model.findSetting("3")->currentOption->value, 5);
    // A value without an option leaves the current option unchanged.
    model.updateValue("2", 77);
    QCOMPARE(model.findSetting("2")->currentOption->value, 9);
    // updateValue also takes command keys: GPCAMERA_LOCATE_ID with 1 turns on the model's locate
    // flag.
    model.updateValue("GPCAMERA_LOCATE_ID", 1);
    QVERIFY(model.locate);
}

void TestGoProModel::requestTexts()
{
    // encodeName percent-encodes slash, space, ?, &, # and %, and leaves letters, digits and dots
    // as they are.
    QCOMPARE(GoProRequests::encodeName("100GOPRO"), QString("100GOPRO"));
    QCOMPARE(GoProRequests::encodeName("../a b/c?d&e#f%"), QString("..%2Fa%20b%2Fc%3Fd%26e%23f%25"));
    // encodeCommandText keeps /, ?, = and & and leaves %12 untouched, but encodes spaces.
    // Non-ASCII text is encoded as UTF-8 bytes, so ü becomes %C3%BC.
    QCOMPARE(GoProRequests::encodeCommandText("/command/x?p=a b&q=%12"), QString("/command/x?p=a%20b&q=%12"));
    QCOMPARE(GoProRequests::encodeCommandText(QString::fromUtf8("über")), QString("%C3%BCber"));
    // isSafeRequestText rejects text that contains a line break, such as CR LF in a request line
    // or a lone LF.
    QVERIFY(GoProRequests::isSafeRequestText("/gp/gpControl/status"));
    QVERIFY(!GoProRequests::isSafeRequestText("/x HTTP/1.0\r\nHost: evil"));
    QVERIFY(!GoProRequests::isSafeRequestText(QString("a\nb")));
    // httpStatus reads the code from the status line, here 403, and gives -1 when there is no
    // status line.
    QCOMPARE(GoProRequests::httpStatus("HTTP/1.0 403 Forbidden\r\n\r\n{}"), 403);
    QCOMPARE(GoProRequests::httpStatus("{}"), -1);
    // jsonPart returns everything from the first opening brace on, so text before it is dropped.
    // Input without a brace comes back whole.
    QCOMPARE(GoProRequests::jsonPart("HTTP/1.0 200 OK\r\n\r\nxx{\"a\":1}"), QByteArray("{\"a\":1}"));
    QCOMPARE(GoProRequests::jsonPart("no brace"), QByteArray("no brace"));
}

void TestGoProModel::mediaListing()
{
    GoProHero4Camera camera("media", CameraModel::GoPro_Hero_4);
    GoProMediaManager manager(&camera, &camera);
    // A plain entry becomes one item. An entry with b and l expands into members numbered b to l,
    // named with g and the member number, so b 5, l 6, g 12 give GP120005 and GP120006. b 4 with l
    // 2 gives no members. An empty or missing n drops the entry, and a non-object directory entry
    // is skipped. Numbers may arrive as text or as numbers.
    const QByteArray listing = R"({"id": "1", "media": [
      {"d": "100GOPRO", "fs": [
        {"n": "GOPR0001.MP4", "s": "1000", "mod": "60", "ls": "-1", "glrv": "99"},
        {"n": "G0010001.JPG", "b": "1", "l": "3", "g": "1", "s": 3000, "mod": 120, "t": "b"},
        {"n": "GP010001.JPG", "b": 5, "l": 6, "g": 12, "s": 1001, "mod": 120},
        {"n": "G0020001.JPG", "b": 4, "l": 2, "g": 2, "s": 10, "mod": 1},
        {"n": "", "ls": 1, "s": 1},
        {"s": 1, "mod": 1},
        {"n": "GOPR0002.JPG", "mod": 180}]},
      {"d": "101GOPRO", "fs": [{"n": "GOPR0100.MP4", "s": 5000000000, "mod": 1500000000}]},
      "not an object"
    ]})";
    // parseMediaList returns false for this listing, and true for replies that are empty or not
    // valid JSON, as mediaListingFailures shows.
    QCOMPARE(manager.parseMediaList(listing, CommandCallback(), false), false);
    QStringList names;
    for (MediaItem* item : camera.mediaItems()->items())
        names.append(qobject_cast<AbstractFileDirMediaItem*>(item)->directory() + "/"
                     + qobject_cast<AbstractFileDirMediaItem*>(item)->filename());
    QCOMPARE(names, QStringList({"100GOPRO/GOPR0001.MP4", "100GOPRO/G0010001.JPG", "100GOPRO/G0010002.JPG",
                                 "100GOPRO/G0010003.JPG", "100GOPRO/GP120005.JPG", "100GOPRO/GP120006.JPG",
                                 "100GOPRO/GOPR0002.JPG", "101GOPRO/GOPR0100.MP4"}));
    auto item = [&camera](int row) { return qobject_cast<GoProMediaItem*>(camera.mediaItems()->items().at(row)); };
    // The size given as the text "1000" is read as a number, and mod counts seconds since the
    // epoch in UTC, so "60" is 00:01 on 1 January 1970. Item 0 is typed as video, and its size is
    // exact.
    QCOMPARE(item(0)->fileSize(), 1000);
    QCOMPARE(item(0)->dateTime(), QDateTime(QDate(1970, 1, 1), QTime(0, 1), Qt::UTC));
    QCOMPARE(item(0)->mediaType(), MediaItem::MT_Video);
    QVERIFY(!item(0)->sizeIsEstimate());
    // Group members share the listed size: 3000 spread over members 1 to 3 gives 1000 each,
    // flagged as an estimate.
    QCOMPARE(item(1)->fileSize(), 1000);
    QVERIFY(item(1)->sizeIsEstimate());
    QCOMPARE(item(4)->fileSize(), 500); // 1001 over two members, truncated
    QCOMPARE(item(6)->fileSize(), 0);   // no "s"
    // 5000000000 needs more than 32 bits and is kept whole as a 64-bit size.
    QCOMPARE(item(7)->fileSize(), Q_INT64_C(5000000000));
    // The copy a download keeps knows that its size is an estimate.
    std::unique_ptr<MediaItem> copy(item(1)->clone(nullptr));
    QVERIFY(qobject_cast<GoProMediaItem*>(copy.get())->sizeIsEstimate());
    QCOMPARE(qobject_cast<GoProMediaItem*>(copy.get())->filename(), QString("G0010001.JPG"));
}

void TestGoProModel::mediaListingFailures()
{
    GoProHero4Camera camera("media", CameraModel::GoPro_Hero_4);
    GoProMediaManager manager(&camera, &camera);
    // An empty reply and truncated JSON return true. A valid object without media, or with media
    // that is not an array, returns false. None of the four adds an item.
    QCOMPARE(manager.parseMediaList(QByteArray(), CommandCallback(), false), true);
    QCOMPARE(manager.parseMediaList("{\"media\": [", CommandCallback(), false), true);
    QCOMPARE(manager.parseMediaList("{\"id\": 1}", CommandCallback(), false), false);
    QCOMPARE(manager.parseMediaList("{\"media\": \"x\"}", CommandCallback(), false), false);
    QCOMPARE(camera.mediaItems()->count(), 0);
}

void TestGoProModel::outOfRangeNumbersAreClamped_data()
{
    // A number no field can hold comes out at the nearest value it can; converting it as it
    // is would be undefined.
    QTest::addColumn<QString>("what");
    // Each row names the code path to exercise, the JSON to feed it and the expected result as a
    // qint64. The templates' %1 and %2 are filled in with QByteArray::replace on a copy.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<qint64>("expected");
    const QByteArray file = R"({"media": [{"d": "100GOPRO", "fs": [{"n": "A.MP4", %1}]}]})";
    // A numeric size of 1e300 clamps to the qint64 maximum, while a size given as text past 64
    // bits comes out as 0.
    QTest::newRow("listed size past 64 bits") << "size" << QByteArray(file).replace("%1", R"("s": 1e300, "mod": 60)")
                                              << std::numeric_limits<qint64>::max();
    QTest::newRow("listed size as text past 64 bits")
        << "size" << QByteArray(file).replace("%1", R"("s": "99999999999999999999", "mod": 60)") << qint64(0);
    // Seconds whose milliseconds overflow: the last second of the year 9999.
    QTest::newRow("date past the year 9999") << "date" << QByteArray(file).replace("%1", R"("s": 1, "mod": 1e17)")
                                             << qint64(253402300799);
    QTest::newRow("date as text past the year 9999")
        << "date" << QByteArray(file).replace("%1", R"("s": 1, "mod": "9000000000000000000")") << qint64(253402300799);
    QTest::newRow("Fusion date past the year 9999")
        << "fusion date"
        << QByteArray(R"([{"media": [{"d": "100GBACK", "fs": [{"n": "GB010001.MP4", "s": 1, "mod": 1e17, "ls": -1}]}]}])")
        << qint64(253402300799);
    const QByteArray definition = R"({"version": %2, "modes": [{"value": 0, "settings": [{"id": 2,
        "display_name": "Resolution", "options": [{"display_name": "4K", "value": %1}]}]}]})";
    // Option values are ints, so 1e300 and -1e300 clamp to the int maximum and minimum.
    QTest::newRow("option value past 32 bits")
        << "option" << QByteArray(definition).replace("%1", "1e300").replace("%2", "1") << qint64(std::numeric_limits<int>::max());
    QTest::newRow("option value below 32 bits")
        << "option" << QByteArray(definition).replace("%1", "-1e300").replace("%2", "1") << qint64(std::numeric_limits<int>::min());
    // A version too large for a float comes out as 0 rather than clamping to the float maximum.
    QTest::newRow("version past a float") << "version" << QByteArray(definition).replace("%1", "1").replace("%2", "1e300")
                                          << qint64(0);
}

void TestGoProModel::outOfRangeNumbersAreClamped()
{
    QFETCH(QString, what);
    QFETCH(QByteArray, json);
    QFETCH(qint64, expected);
    // Fusion rows go through the Fusion camera's own media manager, whose listing is a top-level
    // array. Size and date rows go through a HERO4 manager, and the remaining rows go through
    // fromMap.
    if (what == "fusion date") {
        GoProFusionCamera camera("fusion", CameraModel::GoPro_Fusion);
        // The camera's manager is cast to the Fusion type and must not be null, or the row fails
        // before parsing.
        auto* manager = qobject_cast<GoProFusionMediaManager*>(camera.getMediaManager());
        QVERIFY(manager);
        QCOMPARE(manager->parseMediaList(json, CommandCallback(), false), false);
        QCOMPARE(camera.mediaItems()->count(), 1);
        QCOMPARE(camera.mediaItems()->items().first()->dateTime().toSecsSinceEpoch(), expected);
        return;
    }
    if (what == "size" || what == "date") {
        GoProHero4Camera camera("media", CameraModel::GoPro_Hero_4);
        GoProMediaManager manager(&camera, &camera);
        QCOMPARE(manager.parseMediaList(json, CommandCallback(), false), false);
        QCOMPARE(camera.mediaItems()->count(), 1);
        MediaItem* item = camera.mediaItems()->items().first();
        // A date row reads the item's time back as whole seconds since the epoch.
        QCOMPARE(what == "size" ? item->fileSize() : item->dateTime().toSecsSinceEpoch(), expected);
        return;
    }
    QMap<QString, QString> commandUrls;
    const GoProCameraDefinition d = GoProCameraDefinition::fromMap(parse(json), &commandUrls);
    if (what == "version") {
        QCOMPARE(d.version, float(expected));
        return;
    }
    // The definition must still produce the setting, so its one option carries the clamped value.
    QCOMPARE(d.settings.size(), 1);
    QCOMPARE(values(d.settings.first()->options), QList<int>({int(expected)}));
}

void TestGoProModel::mediaAddresses()
{
    GoProHero4Camera camera("media", CameraModel::GoPro_Hero_4);
    GoProMediaManager manager(&camera, &camera);
    // update_cameraPort changes the port from the default 80 to 8080, and the URLs built
    // afterwards use it.
    QCOMPARE(manager.cameraPort(), 80);
    manager.update_cameraPort(8080);
    manager.parseMediaList(R"({"media": [{"d": "100GOPRO", "fs": [{"n": "GOPR0001.JPG", "s": 1, "mod": 1},
                                         {"n": "a b#?.JPG", "s": 1, "mod": 1}]}]})",
                           CommandCallback(), false);
    MediaItem* first = camera.mediaItems()->items().at(0);
    // Downloads go under /videos/DCIM/ followed by directory and file. Thumbnails go through
    // gpMediaMetadata with p set to directory/file.
    QCOMPARE(first->getUrl(), QString("http://10.5.5.9:8080/videos/DCIM/100GOPRO/GOPR0001.JPG"));
    QCOMPARE(manager.getThumbnailUrl(first), QString("http://10.5.5.9:8080/gp/gpMediaMetadata?p=100GOPRO/GOPR0001.JPG"));
    MediaItem* odd = camera.mediaItems()->items().at(1);
    // A filename containing a space, # and ? is percent-encoded in both URLs, while the slash
    // between directory and file stays.
    QCOMPARE(odd->getUrl(), QString("http://10.5.5.9:8080/videos/DCIM/100GOPRO/a%20b%23%3F.JPG"));
    QCOMPARE(manager.getThumbnailUrl(odd), QString("http://10.5.5.9:8080/gp/gpMediaMetadata?p=100GOPRO/a%20b%23%3F.JPG"));
}

// The generated moc file is included right after this because the Q_OBJECT class is declared in
// this source file rather than in a header.
KX_TEST_MAIN(TestGoProModel)
#include "test_gopro_model.moc"
