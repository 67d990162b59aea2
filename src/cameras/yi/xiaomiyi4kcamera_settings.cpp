// The Yi settings page: built from the camera's own description of its settings.
#include "cameras/yi/xiaomiyi4kcamera.h"

#include "cameras/yi/yilog.h"
#include "fields/fieldtypes.h"
#include "fields/genericfield.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QTimer>

#include <algorithm>

// Builds the camera settings page from the camera's own list of setting names. Each reported name
// is sent back as an options request, and each answer becomes a checkbox, combo box, text field or
// info-only entry, placed in a section by the static key sets. A counter tied to the channel
// generation tracks outstanding answers; the last one starts the status read that completes a
// pending connection. Built fields wait in a pending list owned by the camera until showSettings
// sorts them and hands them to the shown list, and clearSettingsPage resets all of this for a new
// session. initSettingKeySets fills the sets once; until it has run, every key lands in Misc and
// none is ignored.
QSet<QString> XiaomiYi4kCamera::ignoredSettingKeys;
QSet<QString> XiaomiYi4kCamera::infoSettingKeys;
QSet<QString> XiaomiYi4kCamera::videoSettingKeys;
QSet<QString> XiaomiYi4kCamera::photoSettingKeys;
QSet<QString> XiaomiYi4kCamera::generalSettingKeys;

namespace {

// Passed with every request to show the settings dialog in showSettings, so the page always opens
// at this size.
const QSize kSettingsPageSize(800, 600);
// Section names are stored on the fields untranslated, and settingsFieldLessThan compares them to
// order the page.
const char* const kSectionVideo = "Video";
const char* const kSectionPhoto = "Photo";
const char* const kSectionGeneral = "General";
const char* const kSectionMisc = "Misc";
// Format of the text sent as camera_clock from the date field. "hh" without an AM/PM marker is
// 24-hour in Qt, so a time of 9:05:07 in the evening is sent as "21:05:07".
const char* const kDateFormat = "yyyy-MM-dd hh:mm:ss";

} // namespace

// The sets are static and shared by all instances. infoSettingKeys doubles as the "already filled"
// flag, so every call after the first returns at once.
void XiaomiYi4kCamera::initSettingKeySets()
{
    if (!infoSettingKeys.isEmpty())
        return;
    // The three restore keys are dropped here as described settings because addFixedSettingsFields
    // offers them as buttons instead.
    ignoredSettingKeys = {"restore_factory_settings", "restore_bt",   "restore_wifi",         "dewarp_support_status",
                          "eis_support_status",       "stamp_enable", "ev_enable",            "wifi_country_editable",
                          "rec_audio_support",        "support_flat_color", "support_sharpness"};
    // Keys in this set always go to the Info dialog and never become editable fields, whatever
    // permission the camera reports for them.
    infoSettingKeys = {"camera_clock",       "app_status",        "sd_card_status",         "sw_version",
                       "hw_version",         "dual_stream_status", "streaming_status",      "precise_cont_capturing",
                       "piv_enable",         "support_auto_low_light", "serial_number",     "quick_record_time",
                       "precise_self_remain_time", "sdcard_need_format", "dev_functions",   "timelapse_photo",
                       "precise_self_running"};
    // Membership in the video, photo or general set decides the field's section; a key in none of
    // them goes to Misc.
    videoSettingKeys = {"video_standard",   "video_resolution",     "video_stamp",         "video_quality",
                        "timelapse_video",  "loop_record",          "rec_default_mode",    "rec_mode",
                        "record_photo_time", "timelapse_video_duration", "timelapse_video_resolution",
                        "video_flat_color", "iq_video_ev",          "iq_video_iso",        "iq_video_wb",
                        "loop_rec_duration", "slow_motion_rate",    "video_mute_set",      "video_photo_resolution",
                        "video_sharpness",  "mic_level",            "out_mic",             "sound_effect",
                        "video_file_max_size", "video_shutter"};
    photoSettingKeys = {"capture_mode",      "photo_size",       "photo_stamp",       "photo_quality",
                        "capture_default_mode", "precise_cont_time", "burst_capture_number", "precise_selftime",
                        "iq_photo_ev",       "iq_photo_iso",     "iq_photo_iso_min",  "iq_photo_shutter",
                        "iq_photo_wb",       "long_shutter_define", "photo_flat_color", "photo_sharpness",
                        "timelapse_photo_shutter", "photo_file_type", "precise_cont_poweroff"};
    generalSettingKeys = {"fov",           "iq_eis_enable",  "protune",       "screen_auto_lock",
                          "preview_status", "buzzer_volume", "buzzer_ring",   "led_mode",
                          "meter_mode",    "video_output_dev_type", "auto_low_light", "warp_enable",
                          "auto_power_off", "system_mode",   "system_default_mode", "start_wifi_while_booted",
                          "video_rotate",  "emergency_file_backup", "osd_enable", "rc_button_mode",
                          "save_log",      "wifi_ssid",      "wifi_password", "wifi_country",
                          "wifi_mode",     "sta_connect_password", "sta_ip", "sta_password",
                          "sta_ssid",      "cvbs_enabled",   "wifi_update",   "language",
                          "quick_view"};
}

// Returns the translated label for a camera key, or the key itself when it is not listed. For
// example, "sta_ip" gives "STA IP", and an unlisted key "foo" gives "foo".
QString XiaomiYi4kCamera::getSettingLabel(const QString& key)
{
    // Built and translated once, on the first call from any instance, using whatever translator is
    // installed at that moment. A language change after that does not reach these labels.
    static const QHash<QString, QString> labels = [] {
        struct Entry {
            const char* key;
            const char* label;
        };
        // Translated in this class's context; the keys are the camera's.
        static const Entry kLabels[] = {
            {"camera_clock", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Camera time")},
            {"app_status", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Camera status")},
            {"sd_card_status", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "SD card status")},
            {"sw_version", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Software version")},
            {"hw_version", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Hardware version")},
            {"dual_stream_status", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Dual-stream status")},
            {"streaming_status", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Streaming status")},
            {"precise_cont_capturing", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Precise cont. capturing")},
            {"piv_enable", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "PIV enabled")},
            {"support_auto_low_light", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Supports auto low light")},
            {"serial_number", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Serial number")},
            {"quick_record_time", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Quick record time")},
            {"precise_self_remain_time", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Precise self remain time")},
            {"sdcard_need_format", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "SD card need format")},
            {"dev_functions", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Dev. functions")},
            {"timelapse_photo", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Timelapse photo")},
            {"precise_self_running", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Self-timer running")},

            {"video_standard", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Video standard")},
            {"video_resolution", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Video resolution")},
            {"video_stamp", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Video stamp")},
            {"video_quality", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Video quality")},
            {"timelapse_video", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Timelapse video interval")},
            {"loop_record", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Loop record")},
            {"rec_default_mode", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Default mode")},
            {"rec_mode", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Record mode")},
            {"record_photo_time", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Timelapse time")},
            {"timelapse_video_duration", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Timelapse duration")},
            {"timelapse_video_resolution", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Timelapse resolution")},
            {"video_flat_color", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Color mode")},
            {"iq_video_ev", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Exposure compensation")},
            {"iq_video_iso", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "ISO")},
            {"iq_video_wb", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "White balance")},
            {"loop_rec_duration", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Video loop duration")},
            {"slow_motion_rate", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Slow motion rate")},
            {"video_mute_set", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Mute audio")},
            {"video_photo_resolution", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Video photo resolution")},
            {"video_sharpness", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Sharpness")},
            {"mic_level", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Microphone level")},
            {"out_mic", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "External microphone")},
            {"sound_effect", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Sound effect")},
            {"video_file_max_size", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Max. video size")},
            {"video_shutter", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Shutter time")},

            {"capture_mode", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Capture mode")},
            {"photo_size", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Photo size")},
            {"photo_stamp", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Photo stamp")},
            {"photo_quality", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Photo quality")},
            {"capture_default_mode", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Default_mode")},
            {"precise_cont_time", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Timelapse time")},
            {"burst_capture_number", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Burst number")},
            {"precise_selftime", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Self-timer time")},
            {"iq_photo_ev", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Exposure compensation")},
            {"iq_photo_iso", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "ISO max")},
            {"iq_photo_iso_min", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "ISO min")},
            {"iq_photo_shutter", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Shutter time")},
            {"iq_photo_wb", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "White balance")},
            {"long_shutter_define", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Long shutter option")},
            {"photo_flat_color", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Color mode")},
            {"photo_sharpness", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Sharpness")},
            {"timelapse_photo_shutter", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Timelapse shutter")},
            {"photo_file_type", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "File type")},
            {"precise_cont_poweroff", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Power off after cont.")},

            {"fov", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Field of View")},
            {"iq_eis_enable", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Image stabilizer")},
            {"protune", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Protune")},
            {"screen_auto_lock", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Screen auto lock")},
            {"preview_status", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Preview status")},
            {"buzzer_volume", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Buzzer volume")},
            {"buzzer_ring", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Locate camera")},
            {"led_mode", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "LED mode")},
            {"meter_mode", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Meter mode")},
            {"video_output_dev_type", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Video output")},
            {"auto_low_light", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Auto low light")},
            {"warp_enable", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Enable warp")},
            {"auto_power_off", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Auto power off")},
            {"system_mode", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "System mode")},
            {"system_default_mode", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Default mode")},
            {"start_wifi_while_booted", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Start Wifi while booted")},
            {"video_rotate", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Video rotate")},
            {"emergency_file_backup", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Emergency file backup")},
            {"osd_enable", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Enable OSD")},
            {"rc_button_mode", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "RC button mode")},
            {"save_log", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Save log")},
            {"wifi_ssid", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Wifi SSID")},
            {"wifi_password", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Wifi password")},
            {"wifi_country", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Wifi country")},
            {"wifi_mode", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Wifi mode")},
            {"sta_connect_password", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "STA connect password")},
            {"sta_ip", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "STA IP")},
            {"sta_password", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "STA password")},
            {"sta_ssid", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "STA SSID")},
            {"wifi_update", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Wifi update")},
            {"language", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Language")},
            {"quick_view", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Quick view")},

            {"cvbs_enable", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "CVBS enabled")},
            {"bt_button_mode", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Bluetooth button mode")},
            {"slow_motion_res", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Slow motion resolution")},
            {"product_name", QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Product name")},
        };
        // Keys are plain ASCII and read as Latin-1. If a key appeared twice, QHash::insert would
        // keep the later label.
        QHash<QString, QString> table;
        for (const Entry& entry : kLabels)
            table.insert(QString::fromLatin1(entry.key), QCoreApplication::translate("XiaomiYi4kCamera", entry.label));
        return table;
    }();
    // The key doubles as the default, so a setting unknown to this table still gets a readable,
    // non-empty label.
    return labels.value(key, key);
}

// handleSettingsInitialization uses this to set the password flag on the text fields it builds for
// these keys.
bool XiaomiYi4kCamera::isSecretSettingKey(const QString& key)
{
    // Shown masked on the page: they let anyone onto the camera's or another network.
    return key == QLatin1String("wifi_password") || key == QLatin1String("sta_password")
        || key == QLatin1String("sta_connect_password");
}

// Orders the page: sections in descending locale order (with these English names: Video, Photo,
// Misc, General), then labels ascending within a section. Equal pairs compare false both ways,
// which keeps the strict ordering that std::sort needs.
bool settingsFieldLessThan(GenericField* a, GenericField* b)
{
    const int sections = QString::localeAwareCompare(a->section(), b->section());
    if (sections != 0)
        return sections > 0;
    return QString::localeAwareCompare(a->label(), b->label()) < 0;
}

// --- building the page --------------------------------------------------------------------

void XiaomiYi4kCamera::processCameraSettings(const QJsonObject& reply)
{
    // A reply without "param" builds nothing. Unlike an empty list, it does not go on to
    // readInitialStatus either.
    if (!reply.contains(QStringLiteral("param")))
        return;
    // "param" is an array of objects; every key of every object is taken as one setting name,
    // whatever value it carries.
    const QJsonArray entries = reply.value(QStringLiteral("param")).toArray();
    int described = 0;
    for (const QJsonValue& entry : entries) {
        const QJsonObject object = entry.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            // Each setting costs a round trip and a field: a camera that reports more than any
            // real one has gets the first ones described.
            if (described == kMaxSettingKeys) {
                // Equality holds only for the first key past the limit, so the warning is logged
                // once per reply.
                qCWarning(lcYi).noquote() << "Camera" << name() << ": the camera reports more than" << kMaxSettingKeys
                                          << "settings; the others are left out";
            }
            // Post-increment with a limit of N: keys 0 to N-1 pass, and key N and all later ones
            // are skipped. After that, described keeps counting but is only compared.
            if (described++ >= kMaxSettingKeys)
                continue;
            QVariantMap params = baseParams(YiMsg::SettingOptions);
            params.insert(QStringLiteral("param"), it.key());
            // Counted before queuing, so the counter covers every command whose callback will
            // later call settingDescribed.
            ++m_settingsToDescribe;
            // Captured so that answers arriving after the channel has been reopened are ignored by
            // settingDescribed instead of lowering the new session's count.
            const quint64 generation = m_channel.generation();
            queueCommand(
                YiMsg::SettingOptions, params,
                [this, generation](const QJsonObject& options) {
                    // An answer without "param" adds no field, but it still counts as described
                    // below.
                    if (options.contains(QStringLiteral("param"))) {
                        const QString key = options.value(QStringLiteral("param")).toString();
                        // Any permission other than "readonly", including a missing one, means the
                        // setting is editable.
                        const bool readOnly =
                            options.value(QStringLiteral("permission")).toString() == QLatin1String("readonly");
                        QStringList values;
                        for (const QJsonValue& option : options.value(QStringLiteral("options")).toArray())
                            values.append(option.toVariant().toString());
                        handleSettingsInitialization(key, readOnly, values);
                    }
                    // Called whether or not a field was built, so the count still reaches zero.
                    settingDescribed(generation);
                },
                // A setting the camera does not describe is left off the page.
                [this, generation](const QString&) {
                    // While the camera is being destroyed, a failed description does nothing, so
                    // no status read is started from it.
                    if (!m_destroying)
                        settingDescribed(generation);
                });
        }
    }
    // With no keys queued (an empty "param" array), no callback would ever reach zero, so the
    // status is read here directly.
    if (m_settingsToDescribe == 0)
        readInitialStatus();
}

void XiaomiYi4kCamera::settingDescribed(quint64 generation)
{
    // Ignores stale generations and a counter already at zero. A late or extra answer can
    // therefore neither make the count negative nor start the status read twice.
    if (generation != m_channel.generation() || m_settingsToDescribe <= 0)
        return;
    if (--m_settingsToDescribe == 0)
        readInitialStatus();
}

void XiaomiYi4kCamera::readInitialStatus()
{
    // Only a connection attempt moves on from here.
    if (connectionState() != CS_Connecting)
        return; // a settings reply of a connected camera (a custom command) changes no state
    // CS_Connected means the camera's mode and battery are known: a mode change or a "Record"
    // right after it must act on the camera's real state. The status fills the fields just
    // built, and its first reply asks for the battery, whose answer completes the connection.
    queueConnectingListRequest(tr("The camera did not report its status."), [this](const QJsonObject& status) {
        handleStatusReply(status);
        // Mode changes and "Record" act on the camera's system mode: without it there is no
        // connection to offer.
        if (connectionState() == CS_Connecting && systemMode().isEmpty())
            giveUpConnection(tr("The camera did not report its mode."));
    });
}

// Turns one described setting into an info entry or a field; ignored keys leave nothing. The field
// type follows the options: exactly "on" and "off" in either order give a checkbox, any other
// non-empty list gives a combo box, and an empty list gives a text input. For example,
// ["off","on"] gives a checkbox, ["on","off","auto"] a combo box, and [] a text field.
void XiaomiYi4kCamera::handleSettingsInitialization(const QString& key, bool readOnly, const QStringList& options)
{
    if (ignoredSettingKeys.contains(key))
        return;
    if (infoSettingKeys.contains(key) || readOnly) {
        // Info entries start with an empty value; infoText prints whatever value is stored when
        // the dialog opens.
        m_infoSettings.insert(key, qMakePair(getSettingLabel(key), QVariant(QString())));
        return;
    }
    // Misc is the section for any key found in none of the three sets.
    QString section = QString::fromLatin1(kSectionMisc);
    if (videoSettingKeys.contains(key))
        section = QString::fromLatin1(kSectionVideo);
    else if (photoSettingKeys.contains(key))
        section = QString::fromLatin1(kSectionPhoto);
    else if (generalSettingKeys.contains(key))
        section = QString::fromLatin1(kSectionGeneral);

    // Once per session, not whenever the pending list is empty: a page shown while the
    // descriptions still arrive must not get the fixed fields twice.
    if (!m_fixedFieldsAdded)
        addFixedSettingsFields();

    const QString label = getSettingLabel(key);
    GenericField* field = nullptr;
    // A two-item list holding both "on" and "off" has nothing else in it, so a checkbox covers
    // every value the camera offered.
    if (options.size() == 2 && options.contains(QStringLiteral("on")) && options.contains(QStringLiteral("off"))) {
        auto* box = new CheckboxField(label, false, this);
        // Maps a display text to "key:value". For key "loop_record" labelled "Loop record", this
        // gives "Loop record on" → "loop_record:on" and "Loop record off" → "loop_record:off".
        QOrderedVariantMap payload;
        payload[QStringLiteral("%1 on").arg(label)] = QStringLiteral("%1:on").arg(key);
        payload[QStringLiteral("%1 off").arg(label)] = QStringLiteral("%1:off").arg(key);
        box->update_payload(payload);
        connect(box, &CheckboxField::checkedChanged, this, [this, box, key](bool checked) {
            // While the box's doNotSend flag is set, a change of its checked state is not sent to
            // the camera.
            if (box->doNotSend())
                return;
            const bool standardChange = key == QLatin1String("video_standard");
            sendSetting(
                key, checked ? QStringLiteral("on") : QStringLiteral("off"),
                [this, standardChange](const QJsonObject&) {
                    // The camera restarts its Wifi after a change of the video standard. The
                    // request says which setting changed: real cameras reply without "type".
                    if (!standardChange)
                        return;
                    // Runs only after the camera has acknowledged a video_standard change: the
                    // camera is disconnected here and reconnected after kReconnectDelayMs.
                    disconnectFromCamera();
                    QTimer::singleShot(kReconnectDelayMs, this, [this] {
                        // Someone connected in the meantime: nothing to restart.
                        if (connectionState() == CS_Disconnected)
                            connectToCamera();
                    });
                },
                FailureHandler());
        });
        field = box;
    } else if (!options.isEmpty()) {
        auto* combo = new ComboBoxField(label, this);
        QOrderedVariantMap payload;
        for (const QString& option : options) {
            // Each option is both the shown text and the value sent, so the camera gets back
            // exactly the string it offered.
            combo->rows()->append(new KeyValueItem(option, option));
            payload[option] = QStringLiteral("%1:%2").arg(key, option);
        }
        combo->update_payload(payload);
        connect(combo, &ComboBoxField::currentIndexChanged, this, [this, combo, key](int index) {
            if (combo->doNotSend())
                return;
            // Guards against index -1 (no current row) and any index beyond the rows before
            // reading a value.
            if (index < 0 || index >= combo->rows()->count())
                return;
            // The row's value is the camera's own option string, sent unchanged.
            sendSetting(key, combo->rows()->itemAt(index)->value().toString(), ReplyHandler(), FailureHandler());
        });
        field = combo;
    } else {
        auto* text = new TextInputField(label, QString(), this);
        text->set_applyButtonText(tr("Set"));
        // Masks only the three network secret keys; every other free-text setting is shown
        // plainly.
        text->set_isPassword(isSecretSettingKey(key));
        connect(text, &TextInputField::textChanged, this, [this, text, key](const QString& value) {
            if (text->doNotSend())
                return;
            sendSetting(key, value, ReplyHandler(), FailureHandler());
        });
        field = text;
    }
    // The field stays parented to the camera until showSettings hands it to the page list.
    field->update_section(section);
    // Registered by camera key so other code can find the field for that setting; the pending list
    // decides what showSettings adds.
    m_settingFieldsByKey.insert(key, field);
    m_pendingSettingsFields.append(field);
}

// Adds the fields that do not come from the camera's description: a date setter, three reset
// buttons and an Info button, all in General. The flag is set first, so they are added once per
// session.
void XiaomiYi4kCamera::addFixedSettingsFields()
{
    m_fixedFieldsAdded = true;
    const QString general = QString::fromLatin1(kSectionGeneral);

    // The field starts at the local time when the page is built, not when it is shown.
    auto* date = new DateTimeField(tr("Set camera date"), QDateTime::currentDateTime(), this);
    date->set_showSetButton(true);
    date->set_showNowButton(true);
    date->update_section(general);
    connect(date, &DateTimeField::dateTimeChanged, this, [this](const QDateTime& value) {
        // camera_clock is in infoSettingKeys, so the camera's entry for it goes to the Info
        // dialog. This field sends new times under the same key.
        sendSetting(QStringLiteral("camera_clock"), value.toString(QString::fromLatin1(kDateFormat)), ReplyHandler(),
                    FailureHandler());
    });
    m_settingFieldsByKey.insert(QStringLiteral("camera_clock"), date);
    m_pendingSettingsFields.append(date);

    struct Reset {
        const char* label;
        const char* key;
    };
    // Labels are marked in the class's translation context, so tr(reset.label) below finds their
    // translations. Because these keys are ignored settings, the camera's descriptions of them
    // build no second field.
    static const Reset kResets[] = {
        {QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Factory reset"), "restore_factory_settings"},
        {QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Reset Bluetooth"), "restore_bt"},
        {QT_TRANSLATE_NOOP("XiaomiYi4kCamera", "Reset Wifi"), "restore_wifi"},
    };
    for (const Reset& reset : kResets) {
        const QString key = QString::fromLatin1(reset.key);
        auto* button = new ButtonField(tr(reset.label), this);
        button->update_section(general);
        connect(button, &ButtonField::clicked, this,
                [this, key]() { sendSetting(key, QStringLiteral("on"), ReplyHandler(), FailureHandler()); });
        m_settingFieldsByKey.insert(key, button);
        m_pendingSettingsFields.append(button);
    }

    // Not registered in the key map: it stands for no camera key and only opens the dialog.
    auto* info = new ButtonField(tr("Info"), this);
    info->update_section(general);
    connect(info, &ButtonField::clicked, this, &XiaomiYi4kCamera::showInfoDialog);
    m_pendingSettingsFields.append(info);
}

void XiaomiYi4kCamera::clearSettingsPage()
{
    // Fields not yet shown belong to the camera; the shown ones go with the list.
    qDeleteAll(m_pendingSettingsFields);
    m_pendingSettingsFields.clear();
    m_settingFieldsByKey.clear();
    m_infoSettings.clear();
    m_settingsFields->clear();
    // Reset so that the next session's first described setting adds the fixed fields again.
    m_fixedFieldsAdded = false;
}

// Produces one "Label: value" line per info entry, in the map's iteration order; it is empty when
// there are no entries.
QString XiaomiYi4kCamera::infoText() const
{
    QString text;
    for (auto it = m_infoSettings.constBegin(); it != m_infoSettings.constEnd(); ++it)
        text += it.value().first + QStringLiteral(": ") + it.value().second.toString() + QLatin1Char('\n');
    return text;
}

void XiaomiYi4kCamera::showInfoDialog()
{
    emit showMessageDialog(tr("Information"), infoText());
}

// Moves any pending fields onto the shown list and opens the dialog. Later calls with nothing
// pending just reopen it with the same list.
void XiaomiYi4kCamera::showSettings()
{
    if (!m_pendingSettingsFields.isEmpty()) {
        // Copied and cleared before the loop, so clearSettingsPage never deletes a field that the
        // list now holds.
        QList<GenericField*> fields = m_pendingSettingsFields;
        m_pendingSettingsFields.clear();
        // Only the new batch is sorted; it is appended after any fields shown earlier.
        std::sort(fields.begin(), fields.end(), settingsFieldLessThan);
        for (GenericField* field : qAsConst(fields)) {
            // Removes the camera as parent; from here on the list holds the field.
            field->setParent(nullptr);
            m_settingsFields->append(field);
        }
    }
    // The title is "Camera settings: " followed by the camera's name; the size is the fixed page
    // size.
    emit showFieldEditDialog(tr("Camera settings") + QStringLiteral(": ") + name(), m_settingsFields, false, false,
                             kSettingsPageSize);
}
