// The "Camera settings" page: one field per setting or command of the camera's definition,
// grouped in sections. Fields follow the values the camera reports; a user's change sends the
// setting's command, and the model changes only when the next status confirms it.
#include "cameras/gopro/goprohero4camera.h"

#include "cameras/gopro/goprolog.h"
#include "fields/fieldtypes.h"
#include "fields/genericfield.h"

namespace {

// One counter for every field and section of every GoPro settings page of the process.
int g_pageSerial = 0;

// Returns the counter's value and then increments it, so serials start at 0 and never repeat
// within the process. A setting whose widgetSerial is below 0 is one that no add method ever
// handled, and the update loops in this file skip it.
int takeSerial()
{
    return g_pageSerial++;
}

// This is the reply callback for every send in this file, so command answers are dropped. The
// field shows the camera's value only when a later status reports it.
void ignoreAnswer(AppConstants::CommandResult, const QString&, const QByteArray&) {}

// Moves a field to a value that came from the camera without its change handlers sending it
// back (the handlers check doNotSend).
template <class Field, class Change>
void changeQuietly(Field* field, Change change)
{
    // The flag is raised only around the change. If it stayed set, the handlers would also drop
    // the user's later edits on this field.
    field->setDoNotSend(true);
    change();
    field->setDoNotSend(false);
}

} // namespace

// The section draws its own serial from the same counter before any of its fields do. Buttons and
// child entries both become buttons, and sliders become drop-down selects. Other widget types get
// no field, so no serial is taken for them.
void GoProHero4Camera::appendSectionFields(const SettingSectionPtr& section, const GoProSettingList& settings)
{
    section->serial = takeSerial();
    for (const GoProSettingPtr& setting : settings) {
        switch (setting->widgetType) {
        case WT_Button:
        case WT_Child:
            addButton(setting, section);
            break;
        case WT_Readonly:
            addReadonly(setting, section);
            break;
        case WT_Select:
        case WT_Slider:
            addSelect(setting, section);
            break;
        case WT_Toggle:
            addToggle(setting, section);
            break;
        default:
            break; // no field
        }
    }
}

// Registers the field in two places: the page list and the serial-keyed map that
// updateSettingValue, updateSelectionLists and updateWidgetVisibility use to find it. The caller
// must already have set setting->widgetSerial, which each add method does first.
void GoProHero4Camera::appendField(GenericField* field, const GoProSettingPtr& setting, const SettingSectionPtr& section)
{
    field->update_section(section->displayName);
    m_settingsFields->append(field);
    m_settingFieldsById.insert(setting->widgetSerial, field);
}

// The field starts with no rows and an empty payload. refreshSelectField fills both once the
// setting's options are known.
void GoProHero4Camera::addSelect(const GoProSettingPtr& setting, const SettingSectionPtr& section)
{
    setting->widgetSerial = takeSerial();
    auto* field = new ComboBoxField(setting->displayName, nullptr);
    field->update_payload(QOrderedVariantMap());
    // The QPointer becomes null if the field is destroyed, so the handler then returns without
    // touching it.
    QPointer<ComboBoxField> guard(field);
    connect(field, &ComboBoxField::currentIndexChanged, this, [this, guard, setting](int index) {
        if (!guard || guard->doNotSend())
            return;
        // The options are read when the user picks, not when the field is built. The index is
        // therefore matched against the same list that refreshSelectField last wrote into the
        // rows.
        const SettingOptionList available = setting->availableOptions();
        // An index of -1 (no selection), an index past the list, and a pick of the option already
        // current all send nothing.
        if (index < 0 || index >= available.size() || available.at(index) == setting->currentOption)
            return;
        sendSettingCommand(available.at(index)->path, available.at(index)->value, &ignoreAnswer);
    });
    appendField(field, setting, section);
}

void GoProHero4Camera::addReadonly(const GoProSettingPtr& setting, const SettingSectionPtr& section)
{
    setting->widgetSerial = takeSerial();
    QString footer;
    // The version footer shows the definition's version with four decimals: for example, 1.5
    // becomes "1.5000". Other settings show the current option's numeric value, or "-1" when none
    // is set. updateSettingValue replaces the footer later.
    if (setting->id == GoProConstants::GPCAMERA_INFO_VERSION_ID)
        footer = QString::number(double(m_definition.version), 'f', 4);
    else
        footer = setting->currentOption ? QString::number(setting->currentOption->value) : QStringLiteral("-1");
    auto* field = new HeaderFooterTextField(setting->displayName, footer, nullptr);
    appendField(field, setting, section);
}

void GoProHero4Camera::addButton(const GoProSettingPtr& setting, const SettingSectionPtr& section)
{
    setting->widgetSerial = takeSerial();
    // The date-and-time command gets a date-time field with Now and Set buttons instead of a plain
    // button. Its change handler sends the picked moment as one parameter.
    if (setting->id == GoProConstants::GPCAMERA_SET_DATE_AND_TIME_ID) {
        auto* field = new DateTimeField(setting->displayName, QDateTime::currentDateTime(), nullptr);
        field->set_showNowButton(true);
        field->set_showSetButton(true);
        QPointer<DateTimeField> guard(field);
        connect(field, &DateTimeField::dateTimeChanged, this, [this, guard](const QDateTime& dateTime) {
            if (!guard || guard->doNotSend())
                return;
            // The year is sent as years since 2000, clamped to 0–255, followed by month, day,
            // hour, minute and second. Each part is written as % plus two lowercase hex digits: a
            // year offset of 23 becomes %17, and minute 59 becomes %3b.
            const QDate date = dateTime.date();
            const QTime time = dateTime.time();
            // Each part is one byte on the camera's side.
            const QString text = QString::asprintf("%%%02x%%%02x%%%02x%%%02x%%%02x%%%02x",
                                                   qBound(0, date.year() - 2000, 255), date.month(), date.day(),
                                                   time.hour(), time.minute(), time.second());
            // When refuseMissingCommand returns true, nothing is sent.
            if (refuseMissingCommand(GoProConstants::GPCAMERA_SET_DATE_AND_TIME_ID, &ignoreAnswer))
                return;
            sendParameterCommand(commandUrl(GoProConstants::GPCAMERA_SET_DATE_AND_TIME_ID), text, &ignoreAnswer);
        });
        appendField(field, setting, section);
        return;
    }

    // Buttons whose id is in this list get an empty payload. Every other button's payload maps its
    // display name to its command URL.
    static const QStringList withoutPayload = {
        GoProConstants::GPCAMERA_DELETE_ALL_FILES_ID,         GoProConstants::GPCAMERA_DELETE_FILE_ID,
        GoProConstants::GPCAMERA_DELETE_LAST_FILE_ID,         GoProConstants::GPCAMERA_USE_NEW_WIRELESS_REMOTE_ID,
        GoProConstants::GPCAMERA_USE_CURRENT_WIRELESS_REMOTE_ID, GoProConstants::GPCAMERA_SET_WIFI_CONFIG_V2,
        GoProConstants::GPCAMERA_SDCARD_CAPACITY_ID,
    };
    auto* field = new ButtonField(setting->displayName, nullptr);
    const QString url = m_commandUrls[setting->id];
    QOrderedVariantMap payload;
    if (!withoutPayload.contains(setting->id))
        payload.insert(setting->displayName, url);
    field->update_payload(payload);
    const QString id = setting->id;
    // Only the id is captured, so the command path is looked up again on each click. An empty path
    // is logged and nothing is sent.
    connect(field, &ButtonField::clicked, this, [this, id] {
        // The SD card button sends no command. It shows counters the model keeps from status
        // replies, with the remaining video minutes as hours:minutes: 135 becomes "02:15".
        if (id == GoProConstants::GPCAMERA_SDCARD_CAPACITY_ID) {
            const GoProCameraNewImpl& model = *m_settingsModel;
            const QString text = tr("Photos: ") + QString::number(model.photosCaptured) + QLatin1Char('\n')
                                 + tr("Videos: ") + QString::number(model.videosCaptured) + QLatin1Char('\n')
                                 + tr("Remaining photos: ") + QString::number(model.remainingPhotos) + QLatin1Char('\n')
                                 + tr("Remaining video time: ")
                                 + QString::asprintf("%02lld:%02lld", model.remainingVideoMinutes / 60,
                                                     model.remainingVideoMinutes % 60);
            emit showMessageDialog(tr("SD card information"), text);
            return;
        }
        const QString commandPath = m_commandUrls.value(id);
        if (commandPath.isEmpty()) {
            qCDebug(lcGoPro) << "Camera" << name() << ": no URL for" << id;
            return;
        }
        sendControlCommand(commandPath, &ignoreAnswer);
    });
    appendField(field, setting, section);
}

// A setting with at least two options maps checked to its first option and unchecked to its
// second. The locate command instead takes parameter 1 or 0. The payload records both the on and
// the off command. A setting other than locate with fewer than two options gets an empty payload
// and a handler that sends nothing.
void GoProHero4Camera::addToggle(const GoProSettingPtr& setting, const SettingSectionPtr& section)
{
    setting->widgetSerial = takeSerial();
    auto* field = new CheckboxField(setting->displayName, false, nullptr);
    const SettingOptionList available = setting->availableOptions();
    QOrderedVariantMap payload;
    if (setting->id == GoProConstants::GPCAMERA_LOCATE_ID) {
        const QString url = m_commandUrls[setting->id];
        payload.insert(setting->displayName + QStringLiteral(" on"), parameterCommandPath(url, QStringLiteral("1")));
        payload.insert(setting->displayName + QStringLiteral(" off"), parameterCommandPath(url, QStringLiteral("0")));
    } else if (available.size() >= 2) {
        payload.insert(setting->displayName + QStringLiteral(" on"),
                       settingCommandPath(available.at(0)->path, available.at(0)->value));
        payload.insert(setting->displayName + QStringLiteral(" off"),
                       settingCommandPath(available.at(1)->path, available.at(1)->value));
    }
    field->update_payload(payload);
    QPointer<CheckboxField> guard(field);
    // The option list is captured as it was when the field was built. Later changes to the
    // setting's available options do not reach this handler.
    connect(field, &CheckboxField::checkedChanged, this, [this, guard, setting, available](bool checked) {
        if (!guard || guard->doNotSend())
            return;
        if (setting->id == GoProConstants::GPCAMERA_LOCATE_ID) {
            if (refuseMissingCommand(GoProConstants::GPCAMERA_LOCATE_ID, &ignoreAnswer))
                return;
            sendParameterCommand(commandUrl(GoProConstants::GPCAMERA_LOCATE_ID),
                                 checked ? QStringLiteral("1") : QStringLiteral("0"), &ignoreAnswer);
            return;
        }
        if (available.size() < 2)
            return;
        const SettingOptionPtr option = checked ? available.at(0) : available.at(1);
        // A setting with no current option counts as -1, so any option is sent. An option whose
        // value is already current is not sent again.
        const int current = setting->currentOption ? setting->currentOption->value : -1;
        if (option->value != current)
            sendSettingCommand(option->path, option->value, &ignoreAnswer);
    });
    appendField(field, setting, section);
}

// When the rows already hold the available option values in the same order, only the selection
// moves. Otherwise the rows and the payload are rebuilt. For example, rows 0,1,2 against options
// 0,1,2 with the current option at position 2 only set the index to 2 if it was not already 2.
void GoProHero4Camera::refreshSelectField(ComboBoxField* field, GoProSetting* setting)
{
    const SettingOptionList available = setting->availableOptions();
    const SettingOptionPtr current = setting->currentOption;
    KeyValueItemList* rows = field->rows();

    // Only values are compared, not display names. An option renamed under the same value
    // therefore keeps its old row text.
    bool sameRows = rows->count() == available.size();
    for (int i = 0; sameRows && i < available.size(); ++i)
        sameRows = rows->itemAt(i)->value().toInt() == available.at(i)->value;
    if (sameRows) {
        // A missing current option, or one not in the list, leaves the selection where it is.
        const int position = available.indexOf(current);
        if (current && position >= 0 && position != field->currentIndex())
            changeQuietly(field, [field, position] { field->set_currentIndex(position); });
        return;
    }

    QOrderedVariantMap payload;
    // Clearing the rows and resetting the index run quietly, so none of these changes sends a
    // command. The index stays -1 unless the current option is among the rows appended.
    changeQuietly(field, [&] {
        rows->clear();
        field->set_currentIndex(-1);
        for (int i = 0; i < available.size(); ++i) {
            const SettingOptionPtr& option = available.at(i);
            rows->append(new KeyValueItem(option->displayName, option->value));
            payload.insert(option->displayName, settingCommandPath(option->path, option->value));
            if (option == current)
                field->set_currentIndex(i);
        }
    });
    // Settings whose display name starts with "streaming", in any case, keep their previous
    // payload. Their rows are rebuilt all the same.
    if (!setting->displayName.startsWith(QLatin1String("streaming"), Qt::CaseInsensitive))
        field->update_payload(payload);
}

// Walks every setting of the model that has a field and refreshes only the drop-down fields.
// Buttons, toggles and read-only fields are left alone.
void GoProHero4Camera::updateSelectionLists()
{
    for (const auto& section : qAsConst(m_settingsModel->sections)) {
        for (const GoProSettingPtr& setting : section.second) {
            if (setting->widgetSerial < 0)
                continue;
            GenericField* field = m_settingFieldsById.value(setting->widgetSerial);
            if (field && field->fieldType() == GenericField::FT_ComboBox)
                refreshSelectField(static_cast<ComboBoxField*>(field), setting.data());
        }
    }
}

// Each field's visibility follows its setting's shown flag. Settings without a field are skipped.
void GoProHero4Camera::updateWidgetVisibility()
{
    for (const auto& section : qAsConst(m_settingsModel->sections)) {
        for (const GoProSettingPtr& setting : section.second) {
            if (setting->widgetSerial < 0)
                continue;
            if (GenericField* field = m_settingFieldsById.value(setting->widgetSerial))
                field->update_visible(setting->shown);
        }
    }
}

// Turns the 0–3 level into a percentage: 1 gives 33.3, 2 gives 66.7, and anything above 2 gives
// 100.
void GoProHero4Camera::setBatteryFromLevel(int value)
{
    update_batteryLevel(value > 2 ? 100.0f : float(value) * 100.0f / 3.0f);
}

// The current option changes only when the value differs from it and an option with that value
// exists. found is true only then, so select fields refresh only on a real change. Read-only and
// toggle fields use the raw value either way.
void GoProHero4Camera::updateSettingValue(QString settingId, int value)
{
    const GoProSettingPtr setting = m_settingsModel->findSetting(settingId);
    if (!setting)
        return;
    bool found = false;
    if (!setting->currentOption || setting->currentOption->value != value) {
        if (const SettingOptionPtr option = setting->findOption(value)) {
            setting->currentOption = option;
            found = true;
        }
    }
    // A setting without a field stops after the model update.
    if (setting->widgetSerial < 0)
        return;
    GenericField* field = m_settingFieldsById.value(setting->widgetSerial);
    if (!field)
        return;
    switch (setting->widgetType) {
    case WT_Readonly: {
        auto* text = qobject_cast<HeaderFooterTextField*>(field);
        if (!text)
            break;
        // The battery footer reads as a fraction, such as "2/3". The same value is stored as the
        // applied level and converted to the camera's battery percentage.
        if (settingId == GoProConstants::GPCAMERA_BATTERY_LEVEL_ID) {
            text->update_footer(QStringLiteral("%1/3").arg(value));
            m_settingsModel->appliedBatteryLevel = value;
            setBatteryFromLevel(value);
        } else {
            text->update_footer(QString::number(value));
        }
        break;
    }
    case WT_Select:
    case WT_Slider:
        if (found) {
            if (auto* combo = qobject_cast<ComboBoxField*>(field))
                refreshSelectField(combo, setting.data());
        }
        break;
    case WT_Toggle: {
        auto* check = qobject_cast<CheckboxField*>(field);
        if (!check)
            break;
        const SettingOptionList available = setting->availableOptions();
        // A toggle with exactly two options is checked when the value equals its first option's
        // value. This branch takes precedence even for locate. Locate with any other option count
        // treats 1 as on and also stores the state in the model.
        if (available.size() == 2) {
            const bool checked = value == available.at(0)->value;
            changeQuietly(check, [check, checked] { check->set_checked(checked); });
        } else if (settingId == GoProConstants::GPCAMERA_LOCATE_ID) {
            const bool checked = value == 1;
            m_settingsModel->locate = checked;
            changeQuietly(check, [check, checked] { check->set_checked(checked); });
        }
        break;
    }
    default:
        break;
    }
}
