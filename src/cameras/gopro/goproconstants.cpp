/*
 * Defines the gpControl vocabulary constants and the lookups over them. Command keys come from a
 * macro, so each QString's text is its own identifier. Every list accessor builds its QStringList
 * once, on first call, in a function-local static and returns it by reference. The sub-mode table
 * is a file-local array of plain rows. subModeTable turns it into GoProModeEntry values whose
 * index is the row position, and subModeValueOf, isModeListRow and findModeEntry all read back
 * through that index, so rows must keep their order.
 */
#include "cameras/gopro/goproconstants.h"

// Stringizes its argument: KX_GOPRO_KEY(GPCAMERA_SHUTTER) defines GoProConstants::GPCAMERA_SHUTTER
// with the text "GPCAMERA_SHUTTER". The macro ends with its own semicolon, so the uses below carry
// none.
#define KX_GOPRO_KEY(name) const QString GoProConstants::name = QStringLiteral(#name);

// A key added here must also be declared in the header and written into commandKeys(), which is a
// separate list kept by hand.
KX_GOPRO_KEY(GPCAMERA_AP_CONTROL)
KX_GOPRO_KEY(GPCAMERA_BATTERY_LEVEL_ID)
KX_GOPRO_KEY(GPCAMERA_DELETE_ALL_FILES_ID)
KX_GOPRO_KEY(GPCAMERA_DELETE_FILE_ID)
KX_GOPRO_KEY(GPCAMERA_DELETE_LAST_FILE_ID)
KX_GOPRO_KEY(GPCAMERA_FACTORY_RESET)
KX_GOPRO_KEY(GPCAMERA_FWUPDATE_DOWNLOAD_CANCEL)
KX_GOPRO_KEY(GPCAMERA_FWUPDATE_DOWNLOAD_DONE)
KX_GOPRO_KEY(GPCAMERA_FWUPDATE_DOWNLOAD_START)
KX_GOPRO_KEY(GPCAMERA_INFO_NAME_ID)
KX_GOPRO_KEY(GPCAMERA_INFO_VERSION_ID)
KX_GOPRO_KEY(GPCAMERA_LOCATE_ID)
KX_GOPRO_KEY(GPCAMERA_MODE)
KX_GOPRO_KEY(GPCAMERA_MULTISHOT_PROTUNE_RESET_TO_DEFAULT)
KX_GOPRO_KEY(GPCAMERA_NETWORK_NAME_ID)
KX_GOPRO_KEY(GPCAMERA_NETWORK_VERSION_ID)
KX_GOPRO_KEY(GPCAMERA_PHOTO_PROTUNE_RESET_TO_DEFAULT)
KX_GOPRO_KEY(GPCAMERA_POWER_ID)
KX_GOPRO_KEY(GPCAMERA_RC_PAIR)
KX_GOPRO_KEY(GPCAMERA_SDCARD_CAPACITY_ID)
KX_GOPRO_KEY(GPCAMERA_SET_DATE_AND_TIME_ID)
KX_GOPRO_KEY(GPCAMERA_SHUTTER)
KX_GOPRO_KEY(GPCAMERA_SLEEP)
KX_GOPRO_KEY(GPCAMERA_SSID_DELETE)
KX_GOPRO_KEY(GPCAMERA_SSID_LIST)
KX_GOPRO_KEY(GPCAMERA_SSID_SCAN)
KX_GOPRO_KEY(GPCAMERA_SSID_SELECT)
KX_GOPRO_KEY(GPCAMERA_SUBMODE)
KX_GOPRO_KEY(GPCAMERA_TAG_MOMENT)
KX_GOPRO_KEY(GPCAMERA_USE_CURRENT_WIRELESS_REMOTE_ID)
KX_GOPRO_KEY(GPCAMERA_USE_NEW_WIRELESS_REMOTE_ID)
KX_GOPRO_KEY(GPCAMERA_VIDEO_PROTUNE_RESET_TO_DEFAULT)
KX_GOPRO_KEY(GPCAMERA_WIFI_BACPAC_BATTERY_LEVEL_ID)
KX_GOPRO_KEY(GPCAMERA_WIFI_RESET_MODULE)
KX_GOPRO_KEY(GPCAMERA_XMODE)
KX_GOPRO_KEY(GPCAMERA_SET_WIFI_CONFIG_V2)

#undef KX_GOPRO_KEY

const QStringList& GoProConstants::commandKeys()
{
    // Initialised once, the first time any caller asks, and the returned reference stays valid
    // until the program ends.
    static const QStringList keys = {
        GPCAMERA_AP_CONTROL, GPCAMERA_BATTERY_LEVEL_ID, GPCAMERA_DELETE_ALL_FILES_ID, GPCAMERA_DELETE_FILE_ID,
        GPCAMERA_DELETE_LAST_FILE_ID, GPCAMERA_FACTORY_RESET, GPCAMERA_FWUPDATE_DOWNLOAD_CANCEL,
        GPCAMERA_FWUPDATE_DOWNLOAD_DONE, GPCAMERA_FWUPDATE_DOWNLOAD_START, GPCAMERA_INFO_NAME_ID,
        GPCAMERA_INFO_VERSION_ID, GPCAMERA_LOCATE_ID, GPCAMERA_MODE, GPCAMERA_MULTISHOT_PROTUNE_RESET_TO_DEFAULT,
        GPCAMERA_NETWORK_NAME_ID, GPCAMERA_NETWORK_VERSION_ID, GPCAMERA_PHOTO_PROTUNE_RESET_TO_DEFAULT,
        GPCAMERA_POWER_ID, GPCAMERA_RC_PAIR, GPCAMERA_SDCARD_CAPACITY_ID, GPCAMERA_SET_DATE_AND_TIME_ID,
        GPCAMERA_SHUTTER, GPCAMERA_SLEEP, GPCAMERA_SSID_DELETE, GPCAMERA_SSID_LIST, GPCAMERA_SSID_SCAN,
        GPCAMERA_SSID_SELECT, GPCAMERA_SUBMODE, GPCAMERA_TAG_MOMENT, GPCAMERA_USE_CURRENT_WIRELESS_REMOTE_ID,
        GPCAMERA_USE_NEW_WIRELESS_REMOTE_ID, GPCAMERA_VIDEO_PROTUNE_RESET_TO_DEFAULT,
        GPCAMERA_WIFI_BACPAC_BATTERY_LEVEL_ID, GPCAMERA_WIFI_RESET_MODULE, GPCAMERA_XMODE,
        GPCAMERA_SET_WIFI_CONFIG_V2,
    };
    return keys;
}

const QString GoProConstants::SERVICE_FW_UPDATE = QStringLiteral("fw_update");
const QString GoProConstants::SERVICE_LIVE_STREAM_START = QStringLiteral("live_stream_start");
const QString GoProConstants::SERVICE_LIVE_STREAM_STOP = QStringLiteral("live_stream_stop");
const QString GoProConstants::SERVICE_MEDIA_LIST = QStringLiteral("media_list");
const QString GoProConstants::SERVICE_MEDIA_METADATA = QStringLiteral("media_metadata");
const QString GoProConstants::SERVICE_PLATFORM_AUTH = QStringLiteral("platform_auth");
const QString GoProConstants::SERVICE_NOT_SUPPORTED = QStringLiteral("not supported");

const QStringList& GoProConstants::serviceNames()
{
    // SERVICE_NOT_SUPPORTED is left out, so iterating these six names never yields it.
    static const QStringList names = {SERVICE_FW_UPDATE,  SERVICE_LIVE_STREAM_START, SERVICE_LIVE_STREAM_STOP,
                                      SERVICE_MEDIA_LIST, SERVICE_MEDIA_METADATA,    SERVICE_PLATFORM_AUTH};
    return names;
}

const QString GoProConstants::SETTING_VIDEO_PROTUNE = QStringLiteral("10");
const QString GoProConstants::SETTING_PHOTO_PROTUNE = QStringLiteral("21");
const QString GoProConstants::SETTING_MULTISHOT_PROTUNE = QStringLiteral("34");

const QStringList& GoProConstants::subModeSettingIds()
{
    static const QStringList ids = {QStringLiteral("68"), QStringLiteral("69"), QStringLiteral("70")};
    return ids;
}

const QStringList& GoProConstants::unforwardedSettingIds()
{
    static const QStringList ids = {QStringLiteral("41"), QStringLiteral("42"), QStringLiteral("43"),
                                    QStringLiteral("44"), QStringLiteral("45"), QStringLiteral("46")};
    return ids;
}

const QStringList& GoProConstants::settingIds()
{
    // The lambda runs once to fill the static: it produces ids 1 through 71 as decimal text and
    // skips 18, which gives 70 entries in ascending order.
    static const QStringList ids = [] {
        QStringList list;
        for (int id = 1; id <= 71; ++id) {
            if (id != 18)
                list.append(QString::number(id));
        }
        return list;
    }();
    return ids;
}

const QString GoProConstants::STATUS_BATTERY_LEVEL = QStringLiteral("2");
const QString GoProConstants::STATUS_BUSY = QStringLiteral("8");
const QString GoProConstants::STATUS_RECORDING = QStringLiteral("10");
const QString GoProConstants::STATUS_RECORDING_DURATION = QStringLiteral("13");
const QString GoProConstants::STATUS_REMAINING_PHOTOS = QStringLiteral("34");
const QString GoProConstants::STATUS_REMAINING_VIDEO_SECONDS = QStringLiteral("35");
const QString GoProConstants::STATUS_PHOTOS_CAPTURED = QStringLiteral("38");
const QString GoProConstants::STATUS_VIDEOS_CAPTURED = QStringLiteral("39");
const QString GoProConstants::STATUS_MODE = QStringLiteral("43");
const QString GoProConstants::STATUS_SUB_MODE = QStringLiteral("44");
const QString GoProConstants::STATUS_LOCATE = QStringLiteral("45");
const QString GoProConstants::STATUS_VIDEO_PROTUNE_DEFAULT = QStringLiteral("46");
const QString GoProConstants::STATUS_PHOTO_PROTUNE_DEFAULT = QStringLiteral("47");
const QString GoProConstants::STATUS_MULTISHOT_PROTUNE_DEFAULT = QStringLiteral("48");
const QString GoProConstants::STATUS_49 = QStringLiteral("49");

const QStringList& GoProConstants::statusIds()
{
    // Ids 1 through 56 without 7 make 55 entries, and "63" is appended last, giving 56 in
    // ascending order.
    static const QStringList ids = [] {
        QStringList list;
        for (int id = 1; id <= 56; ++id) {
            if (id != 7)
                list.append(QString::number(id));
        }
        list.append(QStringLiteral("63"));
        return list;
    }();
    return ids;
}

const QString GoProConstants::VALUE_BATTERY_LEVEL = QStringLiteral("camera/blx");
const QString GoProConstants::VALUE_CAMERA_OM = QStringLiteral("camera/OM");
const QString GoProConstants::VALUE_OTA_CANCELLED = QStringLiteral("ota_cancelled");
const QString GoProConstants::VALUE_SECONDARY_BATTERY_LEVEL = QStringLiteral("secondary_camera_battery_level");
const QString GoProConstants::VALUE_PREVIEW_AVAILABLE = QStringLiteral("is_preview_available");
const QString GoProConstants::VALUE_PREVIEW_ACTIVE = QStringLiteral("is_preview_active");

int GoProConstants::sectionOrder(const QString& groupKey)
{
    // Group keys map to display positions. Video and mode both map to 0, so this function gives no
    // order between those two.
    static const struct {
        const char* key;
        int order;
    } orders[] = {
        {"GPCAMERA_GROUP_VIDEO", 0},        {"GPCAMERA_GROUP_MODE", 0},
        {"GPCAMERA_GROUP_PHOTO", 1},        {"GPCAMERA_GROUP_MULTI_SHOT", 2},
        {"GPCAMERA_GROUP_SETUP", 3},        {"GPCAMERA_GROUP_DELETE_ID", 4},
        {"GPCAMERA_GROUP_CAMERA_INFO", 5},  {"GPCAMERA_GROUP_WIRELESS_CONTROLS", 6},
        {"GPCAMERA_GROUP_CAMERA_STATUS", 7},
    };
    // The scan is linear and case-sensitive. "gpcamera_group_video" matches nothing and falls
    // through to the default.
    for (const auto& entry : orders) {
        if (groupKey == QLatin1String(entry.key))
            return entry.order;
    }
    // This value is larger than every listed order, so unknown groups sort after all known ones.
    return 20;
}

bool GoProConstants::isBooleanValueKey(const QString& key)
{
    // The list has 21 entries and is scanned in full on each call. "is_preview_available" is
    // listed but "is_preview_active" is not, so the latter counts as not boolean.
    static const QStringList keys = {
        QStringLiteral("camera_3D_incompatible"), QStringLiteral("camera_3D_ready"),
        QStringLiteral("bombie_attached"),        QStringLiteral("camera/BR"),
        QStringLiteral("is_boradcasting"),        QStringLiteral("camera/UP"),
        QStringLiteral("camera/OM"),              QStringLiteral("lcd_attached"),
        QStringLiteral("camera/LL"),              QStringLiteral("camera/LW"),
        QStringLiteral("camera/VM"),              QStringLiteral("camera/DS"),
        QStringLiteral("ota_cancelled"),          QStringLiteral("is_preview_available"),
        QStringLiteral("is_protune_custom"),      QStringLiteral("camera/PT"),
        QStringLiteral("is_sderror"),             QStringLiteral("secondary_camera_is_sderror"),
        QStringLiteral("bacpac/SH"),              QStringLiteral("camera/EX"),
        QStringLiteral("is_uploading"),
    };
    return keys.contains(key, Qt::CaseInsensitive);
}

namespace {

// name is the display text and modeType the program's mode type. subMode is the camera's sub_mode
// value, or -1 when the row has none. modeListRow marks rows allowed into a mode list.
struct SubModeRow {
    const char* name;
    int modeType;
    int subMode;
    bool modeListRow;
};

// The sub-mode table, in index order.
const SubModeRow kSubModeRows[] = {
    {"None", 0, -1, false},
    {"Video", 1, 0, true},
    {"Video Plus Photo", 1, 2, true},
    {"Video Time Lapse", 1, 1, true},
    {"Looping", 1, 3, true},
    {"Photo", 2, 0, true},
    {"Continuous Shot", 2, 1, true},
    {"Night", 2, 2, true},
    {"Burst", 3, 0, true},
    {"Time Lapse", 3, 1, true},
    {"Night Lapse", 3, 2, true},
    {"Self Timer", 0, -1, false},
    {"Dual Hero", 0, -1, true},
    {"Settings", 6, 0, false},
    {"Playback", 5, -1, false},
};
// The count is derived from the array (15 rows), so adding a row widens the bounds used by every
// lookup below.
constexpr int kSubModeRowCount = int(sizeof(kSubModeRows) / sizeof(kSubModeRows[0]));

} // namespace

QString GoProConstants::modeTypeName(int type)
{
    static const char* const names[kModeTypeCount] = {"None", "Video", "Photo", "Multishot",
                                                      "Broadcast", "Playback", "Setup"};
    // A negative type, or 7 and above, gets "None", the same text as type 0.
    if (type < 0 || type >= kModeTypeCount)
        return QStringLiteral("None");
    return QLatin1String(names[type]);
}

int GoProConstants::modeValueOfType(int type)
{
    // Maps the program's 1-based mode type to the camera's 0-based mode value: 1 (Video) gives 0
    // and 6 (Setup) gives 5. Type 0 and anything outside 1-6 give -1.
    if (type < 1 || type >= kModeTypeCount)
        return -1;
    return type - 1;
}

QString GoProConstants::modeGroupName(int type)
{
    // Only Video, Photo and Multishot (types 1-3) have a group name, which is their type name.
    // Every other type gives an empty string.
    if (type >= 1 && type <= 3)
        return modeTypeName(type);
    return QString();
}

int GoProConstants::subModeValueOf(const GoProModeEntry& entry)
{
    // Row 0 is rejected by index, although its subMode is already -1. Indexes past the table's end
    // give -1 without reading outside the array.
    if (entry.index < 1 || entry.index >= kSubModeRowCount)
        return -1;
    return kSubModeRows[entry.index].subMode;
}

bool GoProConstants::isModeListRow(int index)
{
    // The bounds are checked before the array is read. Index 12 (Dual Hero) gives true although
    // its modeType is 0, while 11 (Self Timer) gives false.
    return index >= 0 && index < kSubModeRowCount && kSubModeRows[index].modeListRow;
}

QVector<GoProModeEntry> GoProConstants::subModeTable()
{
    QVector<GoProModeEntry> table;
    table.reserve(kSubModeRowCount);
    // A fresh vector is built on every call. Each entry's index is its row position, which
    // operator== compares together with modeType.
    for (int i = 0; i < kSubModeRowCount; ++i)
        table.append(GoProModeEntry(kSubModeRows[i].modeType, QLatin1String(kSubModeRows[i].name), i));
    return table;
}

GoProModeEntry GoProConstants::findModeEntry(int modeValue, int subModeValue)
{
    const QVector<GoProModeEntry> table = subModeTable();
    // A camera mode value outside 0-5 has no mode type, so row 0 is returned at once.
    if (modeValue < 0 || modeValue > 5)
        return table.first();
    // This is the inverse of modeValueOfType: camera mode 1 becomes type 2 (Photo).
    const int type = modeValue + 1;
    // The first match in table order wins. Mode 0 with sub_mode 2 gives type 1 and matches row 2,
    // "Video Plus Photo". Mode 4 gives type 5 and matches row 14, "Playback", only with sub_mode
    // -1.
    for (const GoProModeEntry& entry : table) {
        if (entry.modeType == type && subModeValueOf(entry) == subModeValue)
            return entry;
    }
    // A pair that no row holds, such as mode 1 with sub_mode 5, gives row 0, "None".
    return table.first();
}
