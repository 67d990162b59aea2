#pragma once

#include <QMap>
#include <QPair>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QVariantMap>
#include <QVector>

// The records a gpControl camera's definition ("/gp/gpControl") is turned into. They are held
// through shared pointers: one setting is referenced by the definition, the model and every
// display group that lists it at the same time.

struct SettingOption {
    QString name;
    QString displayName;
    QString path; // the owning setting's path
    int value = 0;
};
using SettingOptionPtr = QSharedPointer<SettingOption>;
using SettingOptionList = QVector<SettingOptionPtr>;

struct BooleanObj {
    explicit BooleanObj(bool v = false) : value(v) {}
    bool value;
};

// Base of settings and commands: what is shown and where its request goes.
class GpCommandBase
{
public:
    virtual ~GpCommandBase();

    QString displayName;
    QString path;
};

// Widget types of the definition's "widget_type" names.
enum GoProWidgetType {
    WT_Unknown = 0,
    WT_Empty = 1,
    WT_Webview = 2,
    WT_EditText = 3,
    WT_Button = 4,
    WT_Readonly = 5,
    WT_Child = 6,
    WT_Select = 7,
    WT_Slider = 8,
    WT_Toggle = 9,
};
int widgetTypeFromName(const QString& name);

// One setting of a mode (path "/setting/<id>") or one command (path = id = its key).
class GoProSetting : public GpCommandBase
{
public:
    int widgetType = WT_Select;
    int widgetSerial = -1; // the settings page's field for it; -1 while it has none
    // Black-list serial -> the option values that black list excludes.
    QMap<int, QVector<int>> exclusions;
    QString id;
    SettingOptionList options;
    SettingOptionPtr currentOption;
    QSharedPointer<BooleanObj> shownDependency;
    bool shown = true;

    // The options that no exclusion holds, in definition order.
    SettingOptionList availableOptions() const;
    // The first option (excluded or not) with this value, or null.
    SettingOptionPtr findOption(int value) const;
    void updateShown();
};
using GoProSettingPtr = QSharedPointer<GoProSetting>;
using GoProSettingList = QVector<GoProSettingPtr>;

struct SettingSection {
    QString key;
    QString displayName;
    int order = 0;
    int serial = -1;
};
using SettingSectionPtr = QSharedPointer<SettingSection>;
// The display groups with their settings and commands, in definition order.
using SettingSectionList = QVector<QPair<SettingSectionPtr, GoProSettingList>>;

// Option values forbidden while some settings have certain values.
class SettingBlackList
{
public:
    SettingBlackList(); // takes the next serial of the process-wide counter

    QMap<QString, QVector<int>> blacklist;  // setting id -> excluded values
    QMap<QString, QSet<int>> activatedBy;   // setting id -> values that activate it
    int serial;

    // Records or removes this list's exclusion on one setting, after the values table.
    void apply(GoProSetting& setting, const QMap<QString, int>& values) const;
};
using SettingBlackListPtr = QSharedPointer<SettingBlackList>;

struct CameraService {
    QString url;
};
using CameraServicePtr = QSharedPointer<CameraService>;

// The parsed camera definition the driver keeps.
struct GoProCameraDefinition {
    QString apHasDefaultCredentials;
    QString apMac;
    QString apSsid;
    QString boardType;
    QString firmwareVersion;
    QString gitSha1;
    QString serialNumber;
    QString modelName;
    int modelNumber = 0;
    float version = 0;
    QVector<SettingBlackListPtr> filters;
    SettingSectionList sections;
    GoProSettingList settings; // every setting and command, ordered by id text
    QMap<QString, CameraServicePtr> services;

    // Reads a definition object. Settings of modes come first (the first one with a given id
    // wins), then commands (sharing the registry), display groups, filters, services and info.
    // commandUrls receives every command's "url" under its key (first entry wins).
    static GoProCameraDefinition fromMap(const QVariantMap& root, QMap<QString, QString>* commandUrls);
};
