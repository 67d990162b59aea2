#pragma once

#include "cameras/gopro/goproconstants.h"
#include "cameras/gopro/goprosettings.h"

#include <QMap>
#include <QString>

// How the settings model hands an applied setting value back to its camera.
class GoProCameraNewImplCallback
{
public:
    virtual ~GoProCameraNewImplCallback();
    virtual void updateSettingValue(QString settingId, int value) = 0;
};

// The settings and state model of a gpControl camera: the definition's settings, display
// groups, black lists and services, the last applied values, the current mode and the status
// counters. One per driver, created with the driver as its callback.
class GoProCameraNewImpl
{
public:
    explicit GoProCameraNewImpl(GoProCameraNewImplCallback* callback = nullptr);

    // Takes a new definition: its records, the command table and the MAC text; the values
    // table is emptied. Current mode, counters and flags stay.
    void setDefinition(const GoProCameraDefinition& definition, const QMap<QString, QString>& commandUrls,
                       const QString& apMac);

    GoProSettingPtr findSetting(const QString& id) const;
    void applyFilters();
    void setShownDependency(const QString& commandKey, const QString& settingId);
    void updateValue(const QString& key, int value);
    void setValue(const QString& key, int value);
    bool isValueActive(const QString& key) const;
    // Applies one reply's values (ascending key order); true when a setting changed.
    bool applyValues(const QMap<QString, int>& values);

    // The URL of a command of the definition; empty when the camera lists none.
    QString commandUrl(const QString& key) const { return commandUrls.value(key); }
    bool hasCommand(const QString& key) const { return !commandUrls.value(key).isEmpty(); }
    // The URL of a service; empty when unknown, "not supported" when the camera lacks it.
    QString serviceUrl(const QString& name) const;

    GoProCameraNewImplCallback* callback = nullptr;
    GoProSettingList settings;
    SettingSectionList sections;
    QVector<SettingSectionPtr> sortedSections;
    QVector<SettingBlackListPtr> filters;
    QMap<QString, CameraServicePtr> services;
    QMap<QString, int> values;
    QMap<QString, QString> commandUrls;
    QString apMac;

    GoProModeEntry currentMode;
    int currentCameraModeValue = -1;

    qint64 photosCaptured = 0;
    qint64 videosCaptured = 0;
    qint64 remainingPhotos = 0;
    qint64 remainingVideoMinutes = 0;
    qint64 recordingDuration = 0;
    qint64 status49 = 0;

    bool recording = false;
    bool busy = false;
    bool locate = false;
    bool videoProtuneDefault = false;
    bool photoProtuneDefault = false;
    bool multishotProtuneDefault = false;
    bool cameraOM = false;

    int statusBatteryLevel = 0;  // last status "2" value
    int appliedBatteryLevel = 0; // last value applied to the battery row
};
