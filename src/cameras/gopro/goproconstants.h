#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// The vocabularies of the gpControl cameras: the command keys under which a camera's own
// definition lists its commands, the names of its services, the ids of its settings and status
// values, and its mode and sub-mode numbers. Constant data and pure functions only; the Hero
// 2/3 driver shares the mode tables.

// One row of the sub-mode table: the program's mode type (0-6), its name and its row index
// (0-14). Two entries denote the same mode when mode type and index are equal.
struct GoProModeEntry {
    int modeType = 0;
    QString name = QStringLiteral("None");
    int index = 0;

    GoProModeEntry() = default;
    GoProModeEntry(int type, const QString& entryName, int entryIndex)
        : modeType(type), name(entryName), index(entryIndex)
    {
    }
    bool operator==(const GoProModeEntry& other) const { return modeType == other.modeType && index == other.index; }
    bool operator!=(const GoProModeEntry& other) const { return !(*this == other); }
};

class GoProConstants
{
public:
    // Command keys: each text equals its own name.
    static const QString GPCAMERA_AP_CONTROL;
    static const QString GPCAMERA_BATTERY_LEVEL_ID;
    static const QString GPCAMERA_DELETE_ALL_FILES_ID;
    static const QString GPCAMERA_DELETE_FILE_ID;
    static const QString GPCAMERA_DELETE_LAST_FILE_ID;
    static const QString GPCAMERA_FACTORY_RESET;
    static const QString GPCAMERA_FWUPDATE_DOWNLOAD_CANCEL;
    static const QString GPCAMERA_FWUPDATE_DOWNLOAD_DONE;
    static const QString GPCAMERA_FWUPDATE_DOWNLOAD_START;
    static const QString GPCAMERA_INFO_NAME_ID;
    static const QString GPCAMERA_INFO_VERSION_ID;
    static const QString GPCAMERA_LOCATE_ID;
    static const QString GPCAMERA_MODE;
    static const QString GPCAMERA_MULTISHOT_PROTUNE_RESET_TO_DEFAULT;
    static const QString GPCAMERA_NETWORK_NAME_ID;
    static const QString GPCAMERA_NETWORK_VERSION_ID;
    static const QString GPCAMERA_PHOTO_PROTUNE_RESET_TO_DEFAULT;
    static const QString GPCAMERA_POWER_ID;
    static const QString GPCAMERA_RC_PAIR;
    static const QString GPCAMERA_SDCARD_CAPACITY_ID;
    static const QString GPCAMERA_SET_DATE_AND_TIME_ID;
    static const QString GPCAMERA_SHUTTER;
    static const QString GPCAMERA_SLEEP;
    static const QString GPCAMERA_SSID_DELETE;
    static const QString GPCAMERA_SSID_LIST;
    static const QString GPCAMERA_SSID_SCAN;
    static const QString GPCAMERA_SSID_SELECT;
    static const QString GPCAMERA_SUBMODE;
    static const QString GPCAMERA_TAG_MOMENT;
    static const QString GPCAMERA_USE_CURRENT_WIRELESS_REMOTE_ID;
    static const QString GPCAMERA_USE_NEW_WIRELESS_REMOTE_ID;
    static const QString GPCAMERA_VIDEO_PROTUNE_RESET_TO_DEFAULT;
    static const QString GPCAMERA_WIFI_BACPAC_BATTERY_LEVEL_ID;
    static const QString GPCAMERA_WIFI_RESET_MODULE;
    static const QString GPCAMERA_XMODE;
    static const QString GPCAMERA_SET_WIFI_CONFIG_V2;
    // All 36 command keys, in declaration order.
    static const QStringList& commandKeys();

    // Service names, the keys of a definition's "services" object.
    static const QString SERVICE_FW_UPDATE;
    static const QString SERVICE_LIVE_STREAM_START;
    static const QString SERVICE_LIVE_STREAM_STOP;
    static const QString SERVICE_MEDIA_LIST;
    static const QString SERVICE_MEDIA_METADATA;
    static const QString SERVICE_PLATFORM_AUTH;
    static const QStringList& serviceNames();
    // The URL a service gets when the camera's definition does not list it.
    static const QString SERVICE_NOT_SUPPORTED;

    // Setting ids with a role of their own (the text of a definition setting's "id").
    static const QString SETTING_VIDEO_PROTUNE;     // "10"
    static const QString SETTING_PHOTO_PROTUNE;     // "21"
    static const QString SETTING_MULTISHOT_PROTUNE; // "34"
    // Settings whose option values are the sub_mode values a camera mode offers.
    static const QStringList& subModeSettingIds(); // "68", "69", "70"
    // Settings whose values are kept but never forwarded to a field.
    static const QStringList& unforwardedSettingIds(); // "41" to "46"
    // Every setting id the gpControl cameras are known to define ("1" to "71" except "18").
    static const QStringList& settingIds();

    // Status ids (keys of a status reply's "status" object) with a role.
    static const QString STATUS_BATTERY_LEVEL;           // "2"
    static const QString STATUS_BUSY;                    // "8"
    static const QString STATUS_RECORDING;               // "10"
    static const QString STATUS_RECORDING_DURATION;      // "13"
    static const QString STATUS_REMAINING_PHOTOS;        // "34"
    static const QString STATUS_REMAINING_VIDEO_SECONDS; // "35"
    static const QString STATUS_PHOTOS_CAPTURED;         // "38"
    static const QString STATUS_VIDEOS_CAPTURED;         // "39"
    static const QString STATUS_MODE;                    // "43"
    static const QString STATUS_SUB_MODE;                // "44"
    static const QString STATUS_LOCATE;                  // "45"
    static const QString STATUS_VIDEO_PROTUNE_DEFAULT;   // "46"
    static const QString STATUS_PHOTO_PROTUNE_DEFAULT;   // "47"
    static const QString STATUS_MULTISHOT_PROTUNE_DEFAULT; // "48"
    static const QString STATUS_49;                      // "49", kept in the model only
    // Every status id the gpControl cameras are known to report ("1" to "56" except "7", "63").
    static const QStringList& statusIds();

    // Value keys a status reply may carry besides ids.
    static const QString VALUE_BATTERY_LEVEL; // "camera/blx"
    static const QString VALUE_CAMERA_OM;     // "camera/OM"
    static const QString VALUE_OTA_CANCELLED; // "ota_cancelled"
    static const QString VALUE_SECONDARY_BATTERY_LEVEL; // "secondary_camera_battery_level"
    static const QString VALUE_PREVIEW_AVAILABLE; // "is_preview_available"
    static const QString VALUE_PREVIEW_ACTIVE;    // "is_preview_active"

    // Place of a display-hints group on the settings page; smaller first, unknown keys 20.
    static int sectionOrder(const QString& groupKey);

    // Whether a value key holds an on/off value (compared without regard to case).
    static bool isBooleanValueKey(const QString& key);

    // Mode types: 0 "None", 1 "Video", 2 "Photo", 3 "Multishot", 4 "Broadcast", 5 "Playback",
    // 6 "Setup". The camera numbers them 0-5 ("mode" parameter, status "43").
    static constexpr int kModeTypeCount = 7;
    static QString modeTypeName(int type);
    static int modeValueOfType(int type);
    static QString modeGroupName(int type);
    // The camera's sub_mode value of a sub-mode table row; -1 for rows without one.
    static int subModeValueOf(const GoProModeEntry& entry);
    // Whether the row may enter a camera's mode list.
    static bool isModeListRow(int index);
    // The 15 rows of the sub-mode table, in index order.
    static QVector<GoProModeEntry> subModeTable();
    // The row that matches a camera mode value and sub_mode value; row 0 ("None") when none.
    static GoProModeEntry findModeEntry(int modeValue, int subModeValue);
};
