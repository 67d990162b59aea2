/*
 * Builds a GoPro camera definition from its parsed JSON map and holds the rules that decide which
 * options and settings are shown. fromMap runs in numbered stages. Settings of every mode and then
 * the commands go into one registry keyed by id text, display groups pick from that registry,
 * filters become black lists, and services, version and facts are copied. A black list's apply
 * records or removes its exclusions on a setting under the list's serial. availableOptions drops
 * every option that any exclusion names, and updateShown uses that to decide visibility.
 */
#include "cameras/gopro/goprosettings.h"

#include "cameras/gopro/goproconstants.h"
#include "common/helpers.h"

#include <QVariantList>

#include <cmath>
#include <limits>

GpCommandBase::~GpCommandBase() = default;

// The match ignores case because the name is lowered first, so "Slider" gives WT_Slider; any other
// text, an empty one included, gives WT_Unknown.
int widgetTypeFromName(const QString& name)
{
    static const struct {
        const char* name;
        int type;
    } types[] = {
        {"empty", WT_Empty},   {"webview", WT_Webview}, {"edittext", WT_EditText},
        {"button", WT_Button}, {"readonly", WT_Readonly}, {"child", WT_Child},
        {"select", WT_Select}, {"slider", WT_Slider},   {"toggle", WT_Toggle},
    };
    const QString lower = name.toLower();
    for (const auto& entry : types) {
        if (lower == QLatin1String(entry.name))
            return entry.type;
    }
    return WT_Unknown;
}

// Keeps the options' order; an option is dropped when the exclusions of any black list (one entry
// per serial) contain its value.
SettingOptionList GoProSetting::availableOptions() const
{
    SettingOptionList available;
    for (const SettingOptionPtr& option : options) {
        bool excluded = false;
        for (auto it = exclusions.cbegin(); it != exclusions.cend() && !excluded; ++it)
            excluded = it.value().contains(option->value);
        if (!excluded)
            available.append(option);
    }
    return available;
}

// The first option with the value wins, so a later duplicate is never found; a null pointer means
// none.
SettingOptionPtr GoProSetting::findOption(int value) const
{
    for (const SettingOptionPtr& option : options) {
        if (option->value == value)
            return option;
    }
    return SettingOptionPtr();
}

// Checks run in order of priority: a pending dependency value that differs, webviews, any
// available option, the three always-shown command paths, and finally the widget type.
void GoProSetting::updateShown()
{
    // A dependency whose value differs from shown sets it once and is dropped; one that equals
    // shown stays, and the checks below decide.
    if (shownDependency && shownDependency->value != shown) {
        shown = shownDependency->value;
        shownDependency.reset();
        return;
    }
    if (widgetType == WT_Webview) {
        shown = true;
        return;
    }
    if (!availableOptions().isEmpty()) {
        shown = true;
        return;
    }
    if (path == QLatin1String("delete_last_file") || path == QLatin1String("delete_all_files")
        || path == GoProConstants::GPCAMERA_LOCATE_ID) {
        shown = true;
    } else if (!options.isEmpty()) {
        shown = false; // every option is excluded
    } else {
        // With no options at all, shown only for the widget types whose enum values lie from
        // WT_EditText through WT_Child.
        shown = widgetType >= WT_EditText && widgetType <= WT_Child;
    }
}

namespace {
// Counts up for every black list built, across all cameras of the process.
int g_blackListSerial = 0;
} // namespace

// Each black list gets its own serial, so the exclusions of several lists on one setting sit side
// by side in its map and each can be removed alone.
SettingBlackList::SettingBlackList()
    : serial(g_blackListSerial++)
{
}

// Does nothing for a setting this list does not name. When every activatedBy setting holds one of
// its allowed values, the excluded values are stored under this serial; otherwise an earlier entry
// is removed. For example, with activatedBy {"2": {1,4}}, value 4 for "2" excludes, while 3 or no
// value un-excludes. An empty activatedBy always excludes.
void SettingBlackList::apply(GoProSetting& setting, const QMap<QString, int>& values) const
{
    const auto entry = blacklist.constFind(setting.id);
    if (entry == blacklist.cend())
        return;
    for (auto it = activatedBy.cbegin(); it != activatedBy.cend(); ++it) {
        const auto value = values.constFind(it.key());
        if (value == values.cend() || !it.value().contains(value.value())) {
            setting.exclusions.remove(serial);
            return;
        }
    }
    setting.exclusions.insert(serial, entry.value());
}

namespace {

// Definition texts may come as JSON numbers: a number reads as its decimal text.
QString textOf(const QVariant& value)
{
    // For example, 47.0 reads "47", while 2.5 falls through to the variant's own text.
    if (value.type() == QVariant::Double) {
        const double d = value.toDouble();
        // Whole numbers within 2^53 (exact in a double) read as integers; only they convert safely.
        if (std::fabs(d) <= 9007199254740992.0 && d == std::trunc(d))
            return QString::number(qint64(d));
    }
    return value.toString();
}

// Strings are trimmed and parsed, giving 0 when they are not an integer; other values go through a
// double clamped to the range of int.
int intOf(const QVariant& value)
{
    if (value.type() == QVariant::String)
        return value.toString().trimmed().toInt();
    return int(clampedInteger(value.toDouble(), std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace

// commandUrls may be null; when it is given, a URL already present for a key is kept.
GoProCameraDefinition GoProCameraDefinition::fromMap(const QVariantMap& root, QMap<QString, QString>* commandUrls)
{
    GoProCameraDefinition definition;
    // Settings and commands by id text; the first one with an id wins.
    QMap<QString, GoProSettingPtr> registry;

    // 1. The settings of every mode.
    const QVariantList modes = root.value(QStringLiteral("modes")).toList();
    for (const QVariant& modeValue : modes) {
        const QVariantList settings = modeValue.toMap().value(QStringLiteral("settings")).toList();
        for (const QVariant& settingValue : settings) {
            const QVariantMap map = settingValue.toMap();
            const QString id = textOf(map.value(QStringLiteral("id")));
            // A repeated id in a later mode is skipped whole, options included.
            if (registry.contains(id))
                continue;
            auto setting = GoProSettingPtr::create();
            setting->id = id;
            setting->path = QStringLiteral("/setting/") + id;
            setting->displayName = textOf(map.value(QStringLiteral("display_name")));
            // Every mode setting starts as a select; a display group may later set its type from
            // the group's widget_type.
            setting->widgetType = WT_Select;
            const QVariantList options = map.value(QStringLiteral("options")).toList();
            for (const QVariant& optionValue : options) {
                const QVariantMap optionMap = optionValue.toMap();
                auto option = SettingOptionPtr::create();
                option->name = textOf(optionMap.value(QStringLiteral("name")));
                option->displayName = textOf(optionMap.value(QStringLiteral("display_name")));
                // Each option carries its setting's path, so an option alone is enough to address
                // the setting.
                option->path = setting->path;
                option->value = intOf(optionMap.value(QStringLiteral("value")));
                setting->options.append(option);
            }
            registry.insert(id, setting);
        }
    }

    // 2. Commands share the registry; their URLs go into the command table.
    const QVariantList commands = root.value(QStringLiteral("commands")).toList();
    for (const QVariant& commandValue : commands) {
        const QVariantMap map = commandValue.toMap();
        const QString key = textOf(map.value(QStringLiteral("key")));
        // The URL is recorded even for a key already in the registry, as long as the table lacks
        // that key.
        if (commandUrls && !commandUrls->contains(key))
            commandUrls->insert(key, textOf(map.value(QStringLiteral("url"))));
        // No command is made when its key equals a setting id; that setting object then stands for
        // both.
        if (registry.contains(key))
            continue;
        auto command = GoProSettingPtr::create();
        command->id = key;
        command->path = key;
        command->displayName = textOf(map.value(QStringLiteral("display_name")));
        command->widgetType = widgetTypeFromName(textOf(map.value(QStringLiteral("widget_type"))));
        registry.insert(key, command);
    }

    // 3. Display groups.
    static const char* const streamingIds[] = {"47", "65", "66", "67", "60", "61", "62", "64"};
    const QVariantList groups = root.value(QStringLiteral("display_hints")).toList();
    for (const QVariant& groupValue : groups) {
        const QVariantMap map = groupValue.toMap();
        auto section = SettingSectionPtr::create();
        section->key = textOf(map.value(QStringLiteral("key")));
        section->displayName = textOf(map.value(QStringLiteral("display_name")));
        GoProSettingList list;
        for (const QVariant& entryValue : map.value(QStringLiteral("settings")).toList()) {
            const QVariantMap entry = entryValue.toMap();
            // Unknown ids are skipped. A setting listed in several groups is one shared object, so
            // the widget_type of the last group wins for all of them.
            const GoProSettingPtr setting = registry.value(textOf(entry.value(QStringLiteral("setting_id"))));
            if (!setting)
                continue;
            setting->widgetType = widgetTypeFromName(textOf(entry.value(QStringLiteral("widget_type"))));
            list.append(setting);
        }
        if (section->key == QLatin1String("GPCAMERA_GROUP_SETUP")) {
            for (const char* id : streamingIds) {
                const GoProSettingPtr setting = registry.value(QLatin1String(id));
                if (!setting)
                    continue;
                setting->displayName.prepend(QStringLiteral("Streaming: "));
                setting->widgetType = WT_Select;
                list.append(setting);
            }
        }
        for (const QVariant& entryValue : map.value(QStringLiteral("commands")).toList()) {
            const GoProSettingPtr command = registry.value(textOf(entryValue.toMap().value(QStringLiteral("command_key"))));
            if (command)
                list.append(command);
        }
        // Sections keep the order of display_hints, and within a section settings come before the
        // streaming entries and commands.
        definition.sections.append(qMakePair(section, list));
    }

    // 4. Filters.
    const QVariantList filters = root.value(QStringLiteral("filters")).toList();
    for (const QVariant& filterValue : filters) {
        const QVariantMap map = filterValue.toMap();
        auto blackList = SettingBlackListPtr::create();
        for (const QVariant& conditionValue : map.value(QStringLiteral("activated_by")).toList()) {
            const QVariantMap condition = conditionValue.toMap();
            const QString settingId = textOf(condition.value(QStringLiteral("setting_id")));
            // Only the first condition for a setting id counts, and a single setting_value takes
            // precedence over a values list.
            if (blackList->activatedBy.contains(settingId))
                continue;
            QSet<int> allowed;
            if (condition.contains(QStringLiteral("setting_value"))) {
                allowed.insert(intOf(condition.value(QStringLiteral("setting_value"))));
            } else {
                for (const QVariant& v : condition.value(QStringLiteral("values")).toList())
                    allowed.insert(intOf(v));
            }
            blackList->activatedBy.insert(settingId, allowed);
        }
        const QVariantMap listed = map.value(QStringLiteral("blacklist")).toMap();
        // operator[] creates the entry, so each filter has one excluded list even when it names no
        // values.
        QVector<int>& excluded = blackList->blacklist[textOf(listed.value(QStringLiteral("setting_id")))];
        for (const QVariant& v : listed.value(QStringLiteral("values")).toList())
            excluded.append(intOf(v));
        definition.filters.append(blackList);
    }

    // 5. Services: every known name gets an entry; an unlisted one reads "not supported".
    const QVariantMap services = root.value(QStringLiteral("services")).toMap();
    // Services are taken from the known names only; names in the JSON that are not known are
    // ignored.
    for (const QString& name : GoProConstants::serviceNames()) {
        auto service = CameraServicePtr::create();
        service->url = services.contains(name) ? textOf(services.value(name).toMap().value(QStringLiteral("url")))
                                               : GoProConstants::SERVICE_NOT_SUPPORTED;
        definition.services.insert(name, service);
    }

    // 6. Version and facts.
    // A float holds a version number; a value beyond its range is no version.
    const double version = root.value(QStringLiteral("version")).toDouble();
    // For example, 2.0 gives 2.0f, while 1e300, infinity or NaN gives 0.
    definition.version = std::isfinite(version) && std::fabs(version) <= double(std::numeric_limits<float>::max())
                             ? float(version)
                             : 0.0f;
    const QVariantMap info = root.value(QStringLiteral("info")).toMap();
    definition.apHasDefaultCredentials = textOf(info.value(QStringLiteral("ap_has_default_credentials")));
    definition.apMac = textOf(info.value(QStringLiteral("ap_mac")));
    definition.apSsid = textOf(info.value(QStringLiteral("ap_ssid")));
    definition.boardType = textOf(info.value(QStringLiteral("board_type")));
    definition.firmwareVersion = textOf(info.value(QStringLiteral("firmware_version")));
    definition.gitSha1 = textOf(info.value(QStringLiteral("git_sha1")));
    definition.serialNumber = textOf(info.value(QStringLiteral("serial_number")));
    definition.modelName = textOf(info.value(QStringLiteral("model_name")));
    // intOf also accepts the number as a string, so "21" gives 21.
    definition.modelNumber = intOf(info.value(QStringLiteral("model_number")));

    // 7. Every setting and command, in id order.
    definition.settings = registry.values().toVector();
    return definition;
}
