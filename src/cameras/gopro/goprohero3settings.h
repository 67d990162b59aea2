#pragma once

// The settings page of GoPro Hero 2 / Hero 3 cameras is described by JSON resources: a master
// file per camera family (every setting with its command path and its choices) and a layout
// file (which settings the page shows, in which order, under which label).

#include "fields/fieldtypes.h"

#include <QList>
#include <QObject>
#include <QString>

// One choice of one setting.
class SettingsListItem : public QObject
{
    Q_OBJECT
    // name and label are one value: the choice's label.
    Q_PROPERTY(QString name READ name WRITE name NOTIFY nameChanged)
    Q_PROPERTY(QString label READ label WRITE label NOTIFY labelChanged)
    Q_PROPERTY(QString command READ command WRITE command NOTIFY commandChanged)
    Q_PROPERTY(int value READ value WRITE value NOTIFY valueChanged)

public:
    explicit SettingsListItem(QObject* parent = nullptr);

    QString name() const { return m_label; }
    QString label() const { return m_label; }
    QString command() const { return m_command; }
    int value() const { return m_value; }

public slots:
    // Store without a change signal: the choices are fixed once loaded.
    void name(const QString& name) { m_label = name; }
    void label(const QString& label) { m_label = label; }
    void command(const QString& command) { m_command = command; }
    void value(int value) { m_value = value; }

signals:
    void nameChanged(QString name);
    void labelChanged(QString label);
    void commandChanged(QString command);
    void valueChanged(int value);

private:
    QString m_label;
    QString m_command;
    int m_value = 0;
};

// A setting's combo box; internalObjectName holds the command path ("url") it edits.
class Hero3ComboBoxField : public ComboBoxField
{
    Q_OBJECT
    KX_READONLY_PROPERTY(QString, internalObjectName)
public:
    explicit Hero3ComboBoxField(const QString& label, QObject* parent = nullptr);
};

// One setting of a master settings file: its identifier, command path and choices in file
// order. The entry owns its choices.
struct Hero3SettingEntry {
    Hero3SettingEntry() = default;
    Hero3SettingEntry(const Hero3SettingEntry&) = delete;
    Hero3SettingEntry& operator=(const Hero3SettingEntry&) = delete;
    ~Hero3SettingEntry() { qDeleteAll(choices); }

    QString identifier;
    QString url;
    QList<SettingsListItem*> choices;
};

namespace Hero3Settings {

// Resource names by the model code the camera reports.
QString masterSettingsFile(int modelCode);
QString layoutFile(int modelCode);
// The folder of the descriptions among the program's resources.
QString resourcePath(const QString& fileName);
// The raw command of one choice: "/" + url + "?t={t}&p=%" + the value as two hex digits,
// as the settings page's payload shows it and sendCameraCommand accepts it.
QString rawChoiceCommand(const QString& url, int value);
// "%" and the value as (at least) two lower-case hex digits.
QString percentByte(int value);

} // namespace Hero3Settings
