// The settings page of the GoPro Hero 2 / Hero 3 driver, built from the JSON descriptions
// among the program's resources.
#include "cameras/gopro/goprohero3settings.h"

#include "cameras/gopro/goprohero3camera.h"
#include "cameras/gopro/goprohero3log.h"
#include "cameras/gopro/goprohero3protocol.h"
#include "fields/genericfield.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

SettingsListItem::SettingsListItem(QObject* parent)
    : QObject(parent)
{
}

Hero3ComboBoxField::Hero3ComboBoxField(const QString& label, QObject* parent)
    : ComboBoxField(label, parent)
{
}

namespace Hero3Settings {

QString masterSettingsFile(int modelCode)
{
    switch (modelCode) {
    case 1:
        return QStringLiteral("hd2_settings.js");
    case 2:
        return QStringLiteral("hd3_settings_shores.js");
    case 3:
        return QStringLiteral("hd3_settings_blacks.js");
    case 10:
        return QStringLiteral("hd3plus_settings_uluwatu.js");
    case 11:
        return QStringLiteral("hd3plus_settings_bawa.js");
    default:
        return QStringLiteral("hd3_settings_todos.js");
    }
}

QString layoutFile(int modelCode)
{
    switch (modelCode) {
    case 1:
        return QStringLiteral("hd2_application_settings.js");
    case 10:
    case 11:
        return QStringLiteral("hd3plus_application_settings.js");
    default:
        return QStringLiteral("hd3_application_settings.js");
    }
}

QString resourcePath(const QString& fileName)
{
    return QStringLiteral(":/Resources/") + fileName;
}

QString percentByte(int value)
{
    // One byte: the camera reads exactly two hex digits.
    return QStringLiteral("%") + QStringLiteral("%1").arg(uint(value) & 0xffu, 2, 16, QLatin1Char('0'));
}

QString rawChoiceCommand(const QString& url, int value)
{
    return QStringLiteral("/") + url + QStringLiteral("?t={t}&p=") + percentByte(value);
}

} // namespace Hero3Settings

using namespace Hero3Settings;

void GoProHero3Camera::loadJsonMasterSettings(int modelCode)
{
    QFile file(resourcePath(masterSettingsFile(modelCode)));
    if (!file.open(QIODevice::ReadOnly)) {
        qCDebug(lcGoProHero3).noquote() << "Error opening resource" << file.fileName();
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        qCWarning(lcGoProHero3).noquote() << "Settings description" << file.fileName() << "is not valid JSON:" << error.errorString();
        return;
    }
    m_settingDescriptions.clear();
    // The object's members come in ascending order of the setting identifier.
    const QJsonObject master = document.object().value(QStringLiteral("master_settings")).toObject();
    for (auto it = master.constBegin(); it != master.constEnd(); ++it) {
        const QJsonObject setting = it.value().toObject();
        const QString url = setting.value(QStringLiteral("url")).toString();
        m_settingUrls.insert(it.key(), url);
        auto entry = QSharedPointer<Hero3SettingEntry>::create();
        entry->identifier = it.key();
        entry->url = url;
        const QJsonArray keys = setting.value(QStringLiteral("keys")).toArray();
        const QJsonArray values = setting.value(QStringLiteral("values")).toArray();
        for (int i = 0; i < keys.size(); ++i) {
            auto* choice = new SettingsListItem();
            choice->label(keys.at(i).toString());
            choice->value(i < values.size() ? values.at(i).toInt() : 0);
            choice->command(url);
            entry->choices.append(choice);
        }
        m_settingDescriptions.insert(url, entry);
    }
}

void GoProHero3Camera::loadJsonAppValues(int modelCode)
{
    QFile file(resourcePath(layoutFile(modelCode)));
    if (!file.open(QIODevice::ReadOnly)) {
        qCDebug(lcGoProHero3).noquote() << "Error opening resource (2)" << file.fileName();
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        qCWarning(lcGoProHero3).noquote() << "Settings layout" << file.fileName() << "is not valid JSON:" << error.errorString();
        return;
    }

    const QJsonArray groups = document.array();
    for (const QJsonValue& group : groups) {
        const QJsonArray items = group.toObject().value(QStringLiteral("items")).toArray();
        for (const QJsonValue& itemValue : items) {
            const QJsonObject item = itemValue.toObject();
            const QString label = item.value(QStringLiteral("label")).toString();
            const QString reference = item.value(QStringLiteral("SETTING_REF")).toString();
            if (reference.isEmpty() || !m_settingUrls.contains(reference))
                continue;
            const QString url = m_settingUrls.value(reference);

            auto* field = new Hero3ComboBoxField(label, nullptr);
            field->update_internalObjectName(url);
            QOrderedVariantMap payload;
            if (const QSharedPointer<Hero3SettingEntry> entry = m_settingDescriptions.value(url)) {
                for (SettingsListItem* choice : entry->choices) {
                    field->rows()->append(new KeyValueItem(choice->label(), QVariant::fromValue(choice)));
                    payload[choice->label()] = rawChoiceCommand(url, choice->value());
                }
            }
            field->update_payload(payload);
            connect(field, &ComboBoxField::currentIndexChanged, this,
                    [this, field, url](int index) { settingFieldChanged(field, url, index); });
            m_settingFields.insert(reference, field);
            m_settingsFields->append(field);
        }
    }

    // The fixed entries; the camera answers nothing worth showing to these commands.
    auto* deleteLast = new ButtonField(QStringLiteral("Delete last file"), nullptr);
    connect(deleteLast, &ButtonField::clicked, this, [this] {
        sendPlainCommand(Hero3Protocol::kDeleteLast + QStringLiteral("?t={t}"), CommandCallback());
    });
    m_settingsFields->append(deleteLast);

    auto* deleteAll = new ButtonField(QStringLiteral("Delete all files from SD"), nullptr);
    connect(deleteAll, &ButtonField::clicked, this, [this] {
        sendPlainCommand(Hero3Protocol::kDeleteAll + QStringLiteral("?t={t}"), CommandCallback());
    });
    m_settingsFields->append(deleteAll);

    auto* information = new ButtonField(QStringLiteral("Camera information"), nullptr);
    connect(information, &ButtonField::clicked, this, &GoProHero3Camera::showCameraInformation);
    m_settingsFields->append(information);

    auto* date = new DateTimeField(QStringLiteral("Camera date"), QDateTime::currentDateTime(), nullptr);
    date->set_showNowButton(true);
    date->set_showSetButton(true);
    connect(date, &DateTimeField::dateTimeChanged, this,
            [this](const QDateTime& dateTime) { setCameraDateTime(dateTime, CommandCallback()); });
    m_settingsFields->append(date);
}

void GoProHero3Camera::settingFieldChanged(Hero3ComboBoxField* field, const QString& url, int index)
{
    if (field->doNotSend())
        return; // the field follows the camera's own value
    const QSharedPointer<Hero3SettingEntry> entry = m_settingDescriptions.value(url);
    if (!entry || index < 0 || index >= entry->choices.size())
        return;
    const SettingsListItem* choice = entry->choices.at(index);
    sendValueCommand(QStringLiteral("/") + choice->command(), choice->value(), CommandCallback());
}

void GoProHero3Camera::applyCurrentSettingValues()
{
    for (auto it = m_currentValues.constBegin(); it != m_currentValues.constEnd(); ++it) {
        Hero3ComboBoxField* field = m_settingFields.value(it.key());
        if (!field)
            continue;
        const QSharedPointer<Hero3SettingEntry> entry = m_settingDescriptions.value(field->internalObjectName());
        if (!entry)
            continue;
        const QList<SettingsListItem*>& choices = entry->choices;
        const int current = field->currentIndex();
        if (current >= 0 && current < choices.size() && choices.at(current)->value() == it.value())
            continue;
        for (int i = 0; i < choices.size(); ++i) {
            if (choices.at(i)->value() == it.value()) {
                field->setDoNotSend(true);
                field->set_currentIndex(i);
                field->setDoNotSend(false);
                break;
            }
        }
    }
}

void GoProHero3Camera::clearSettings()
{
    // Fields first: their rows point at the choices the descriptions own.
    m_settingFields.clear();
    m_settingsFields->clear();
    m_settingUrls.clear();
    m_settingDescriptions.clear();
    m_currentValues.clear();
    m_settingsPageBuilt = false;
}
