/*
 * Holds a GoPro camera's parsed definition (sections, settings, filters, services, command URLs,
 * access point MAC) together with the latest status values. setDefinition must come first: it
 * loads the definition and clears the values. applyValues merges a status reply into the values,
 * forwards changed keys either to the callback or into the local settings, and then, if a setting
 * changed, re-runs the filters and the protune reset visibility.
 */
#include "cameras/gopro/goprocameranewimpl.h"

GoProCameraNewImplCallback::~GoProCameraNewImplCallback() = default;

// The callback may be null; updateValue then applies changes to the local settings itself.
GoProCameraNewImpl::GoProCameraNewImpl(GoProCameraNewImplCallback* cb)
    : callback(cb)
{
}

void GoProCameraNewImpl::setDefinition(const GoProCameraDefinition& definition,
                                       const QMap<QString, QString>& commandTable, const QString& mac)
{
    sections = definition.sections;
    settings = definition.settings;
    filters = definition.filters;
    services = definition.services;
    commandUrls = commandTable;
    apMac = mac;
    // Clearing the values makes the next reply count every key as changed.
    values.clear();
}

QString GoProCameraNewImpl::serviceUrl(const QString& name) const
{
    const CameraServicePtr service = services.value(name);
    // An unknown service name gives an empty URL.
    return service ? service->url : QString();
}

GoProSettingPtr GoProCameraNewImpl::findSetting(const QString& id) const
{
    // This is a linear search by id that returns a null pointer when no setting matches.
    for (const GoProSettingPtr& setting : settings) {
        if (setting->id == id)
            return setting;
    }
    return GoProSettingPtr();
}

void GoProCameraNewImpl::applyFilters()
{
    if (filters.isEmpty())
        return;
    for (const auto& section : qAsConst(sections)) {
        for (const GoProSettingPtr& setting : section.second) {
            // Every filter sees the full value map before the setting's shown flag is recomputed.
            for (const SettingBlackListPtr& filter : qAsConst(filters))
                filter->apply(*setting, values);
            setting->updateShown();
        }
    }
}

void GoProCameraNewImpl::setShownDependency(const QString& commandKey, const QString& settingId)
{
    const GoProSettingPtr command = findSetting(commandKey);
    const GoProSettingPtr setting = findSetting(settingId);
    if (!command || !setting)
        return;
    // The reset command is shown only while the protune setting's current option has a value above
    // 0.
    command->shownDependency =
        QSharedPointer<BooleanObj>::create(setting->currentOption && setting->currentOption->value > 0);
    command->updateShown();
}

void GoProCameraNewImpl::updateValue(const QString& key, int value)
{
    // With a callback, the change goes only there: the local setting, battery level and locate
    // flag are left as they are.
    if (callback) {
        callback->updateSettingValue(key, value);
        return;
    }
    if (const GoProSettingPtr setting = findSetting(key)) {
        if (!setting->currentOption || setting->currentOption->value != value) {
            // A value with no matching option leaves the current option unchanged.
            if (const SettingOptionPtr option = setting->findOption(value))
                setting->currentOption = option;
        }
    }
    if (key == GoProConstants::GPCAMERA_BATTERY_LEVEL_ID)
        appliedBatteryLevel = value;
    else if (key == GoProConstants::GPCAMERA_LOCATE_ID)
        locate = value == 1;
}

void GoProCameraNewImpl::setValue(const QString& key, int value)
{
    values.insert(key, value);
}

bool GoProCameraNewImpl::isValueActive(const QString& key) const
{
    const GoProSettingPtr setting = findSetting(key);
    if (setting && !setting->shown)
        return false;
    return values.value(key, 0) > 0;
}

bool GoProCameraNewImpl::applyValues(const QMap<QString, int>& reply)
{
    bool settingChanged = false;
    for (auto it = reply.cbegin(); it != reply.cend(); ++it) {
        const QString& key = it.key();
        int v = it.value();
        if (GoProConstants::isBooleanValueKey(key))
            v = v > 0 ? 1 : 0;
        const auto stored = values.constFind(key);
        if (stored != values.cend() && stored.value() == v)
            continue;
        values.insert(key, v);
        // Unforwarded keys are still stored, so isValueActive sees them, but nothing else happens.
        if (GoProConstants::unforwardedSettingIds().contains(key))
            continue;
        if (key == GoProConstants::VALUE_BATTERY_LEVEL) {
            statusBatteryLevel = v;
            updateValue(GoProConstants::GPCAMERA_BATTERY_LEVEL_ID, v);
        } else if (key == GoProConstants::VALUE_CAMERA_OM) {
            cameraOM = v > 0;
        } else if (key == GoProConstants::VALUE_OTA_CANCELLED) {
            // A cancelled update returns true at once. The rest of the reply is skipped and the
            // filters are not re-run.
            return true;
        } else {
            updateValue(key, v);
            // The secondary battery is forwarded but does not re-run the filters.
            if (key != GoProConstants::VALUE_SECONDARY_BATTERY_LEVEL)
                settingChanged = true;
        }
    }
    // Returning false means no forwarded setting changed.
    if (!settingChanged)
        return false;
    applyFilters();
    setShownDependency(GoProConstants::GPCAMERA_VIDEO_PROTUNE_RESET_TO_DEFAULT, GoProConstants::SETTING_VIDEO_PROTUNE);
    setShownDependency(GoProConstants::GPCAMERA_PHOTO_PROTUNE_RESET_TO_DEFAULT, GoProConstants::SETTING_PHOTO_PROTUNE);
    setShownDependency(GoProConstants::GPCAMERA_MULTISHOT_PROTUNE_RESET_TO_DEFAULT,
                       GoProConstants::SETTING_MULTISHOT_PROTUNE);
    return true;
}
