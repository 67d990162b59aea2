#pragma once

#include "cameras/abstractipcamera.h"
#include "cameras/capturecallorder.h"
#include "media/abstractdownloader.h"

#include <QDateTime>
#include <QMap>
#include <QPointer>
#include <QSharedPointer>

class GoProMediaManager;
class Hero3ComboBoxField;
class HttpDownloader;
struct Hero3SettingEntry;

// The driver of GoPro Hero 2 and Hero 3 (and Hero 3+) cameras. Everything goes over plain
// HTTP GETs: two-letter commands to the Wifi module ("/bacpac/") and to the camera
// ("/camera/") on port 80, each with the password that the Wifi module hands out at connect;
// status comes as byte records (goprohero3records.h); the settings page is built from JSON
// descriptions carried as resources (goprohero3settings.h); media and the live playlist are
// served on the media port (8080).
//
// The password travels in every URL, so every text this class writes to the log or hands to
// a caller goes through redacted() first.
class GoProHero3Camera : public AbstractIPCamera
{
    Q_OBJECT
    // The camera's media server (listing, files, thumbnails, live playlist). Not stored.
    KX_READONLY_PROPERTY(int, cameraPort)

public:
    static constexpr const char* kDefaultIp = "10.5.5.9";
    static constexpr int kDefaultCameraPort = 8080;
    static constexpr int kPollIntervalMs = 500;
    static constexpr int kCommandTimeoutMs = 2000;
    // The listing of a full card takes the camera a while to assemble.
    static constexpr int kMediaListTimeoutMs = 20000;
    // Status stages: which reply the status downloader awaits.
    enum StatusStage { Stage_Idle = 0, Stage_CameraInfo = 1, Stage_BackpackStatus = 2, Stage_CameraStatus = 3 };

    GoProHero3Camera(const QString& name, CameraModel::ModelId modelId, QObject* parent = nullptr);
    ~GoProHero3Camera() override;

    // The argument is a complete address; the header map is not used. Refused unless connected.
    void sendRawCommand(QString url, int timeoutMs, const CommandCallback& callback,
                        QVariantMap headers = QVariantMap()) override;
    // A path with query, "{t}" standing for the password: /camera/SH?t={t}&p=%01. Sent in the
    // order of Record and Stop (m_captureOrder), as a mode change is.
    void sendCameraCommand(QString command, const CommandCallback& callback) override;
    void changeCameraMode(int modeIndex, const CommandCallback& callback) override;
    void startRecording(const CommandCallback& callback) override;
    void stopRecording(const CommandCallback& callback) override;
    void tagMoment(const CommandCallback& callback) override;
    // Sends power-off and disconnects at once, without waiting for the camera.
    void powerOffCamera(const CommandCallback& callback) override;
    bool startLivePreview(const CommandCallback& callback, bool createDecoder) override;
    void stopLivePreview(const CommandCallback& callback) override;
    void refreshMediaItems(const CommandCallback& callback, bool loadThumbnails) override;
    void deleteMediaItem(MediaItem* item, const CommandCallback& callback) override;
    QString getLiveStreamUrl() override;

    // The request forms. Value: path?t=<password>&p=%<byte as two hex digits>; text: the
    // parameter as given; plain: the path alone, "{t}" in it standing for the password.
    void sendValueCommand(const QString& path, int value, const CommandCallback& callback);
    void sendCommand(const QString& path, const QString& parameter, const CommandCallback& callback);
    void sendPlainCommand(const QString& path, const CommandCallback& callback);

    // The rest of the command vocabulary, for the driver's own use.
    void sendWifiCommand(int value, const CommandCallback& callback);
    // One of the single-value settings (Hero3Protocol::kAutoOff ... kHS).
    void sendSettingValue(const QString& path, int value, const CommandCallback& callback);
    void setLocateCamera(bool on, const CommandCallback& callback);
    void setVideoStandardNtsc(bool ntsc, const CommandCallback& callback);
    void setTimeLapseText(const QString& text, const CommandCallback& callback);
    void setCameraName(const QString& name, const CommandCallback& callback);
    // "/camera/TM" with the local date and time; years outside 2000-2255 are refused.
    void setCameraDateTime(const QDateTime& dateTime, const CommandCallback& callback);

    // Parameters of the text commands.
    static QString deleteParameter(const QString& filePath);
    // Empty for a date the camera cannot hold.
    static QString dateTimeParameter(const QDateTime& dateTime);
    static QString cameraNameParameter(const QString& name);

    // The settings page, built from the resources of the model code the camera reports.
    void loadJsonMasterSettings(int modelCode);
    void loadJsonAppValues(int modelCode);
    // Moves each setting's field to the value the camera last reported, sending nothing.
    void applyCurrentSettingValues();
    GenericFieldList* settingsFields() const { return m_settingsFields; }
    QMap<QString, int> currentSettingValues() const { return m_currentValues; }

    // What the status records told.
    int modelCode() const { return m_modelCode; }
    QString cameraNameText() const { return m_cameraName; }
    QString firmwareText() const { return m_firmware; }
    int remainingVideoSeconds() const { return m_remainingVideoSeconds; }
    int statusStage() const { return m_statusStage; }
    int connectionFailureCount() const { return m_connectionFailureCount; }
    QString informationText() const;

    // The text with the password (and any "t=" value) replaced by "***".
    QString redacted(const QString& text) const;

    GoProMediaManager* mediaManager() const { return m_mediaManager; }

public slots:
    void showSettings() override;
    void connectToCamera() override;
    void disconnectFromCamera() override;
    void requestStatusUpdate() override;
    void startMediaDownload(MediaDownloadItem* item) override;
    QString getConnectionErrorString() override;
    // The "Camera information" button of the settings page.
    void showCameraInformation();

protected slots:
    // Last step of the connect sequence: the Wifi module's identity.
    void getBackPackInfo();

private:
    // One GET of a complete address on the camera; connecting sends its own requests here.
    void sendRequest(const QString& url, int timeoutMs, const CommandCallback& callback);
    // The preview's start (2) or stop (0), sent once the one before it has been answered.
    void sendPreviewCommand(int value, const CommandCallback& callback);
    QString baseAddress() const;
    QString mediaAddress() const;
    void requestPassword(int attempt);
    void passwordReplied(int attempt, AppConstants::CommandResult result, const QString& message,
                         const QByteArray& data);
    // Counts a failed connect or status step; past the tolerance the camera disconnects with
    // the reason (and the detail). Returns true when it did.
    bool countConnectionFailure(const QString& detail = QString());
    void sendStatusRequest(const QString& path);
    void statusDownloadFinished(QIODevice* device, AbstractDownloader::DownloadResult result,
                                QString errorMessage);
    // Why a status reply of the awaited stage is no record (empty, or too short to hold the
    // fields read); empty when it is one.
    QString recordFault(const QByteArray& reply) const;
    void handleBackpackStatus(const QByteArray& reply);
    void handleCameraStatus(const QByteArray& reply);
    void handleCameraInfo(const QByteArray& reply);
    void settingFieldChanged(Hero3ComboBoxField* field, const QString& url, int index);
    void clearSettings();
    // Refuses (true) an index outside the mode list, and any while not connected.
    bool refuseModeIndex(int modeIndex, const CommandCallback& callback);
    // Record (1) and Stop (0), in the order asked (m_captureOrder).
    void sendShutter(int value, const CommandCallback& callback);

    QString m_password;
    QPointer<HttpDownloader> m_statusDownloader;
    int m_statusStage = Stage_Idle;
    int m_connectionFailureCount = 0;
    // Tells replies of the connect sequence whether they still belong to the current attempt.
    int m_connectAttempt = 0;
    GenericFieldList* m_settingsFields = nullptr;
    GoProMediaManager* m_mediaManager = nullptr;

    // Settings tables: setting id -> url; url -> description; id -> reported value; id -> field.
    QMap<QString, QString> m_settingUrls;
    QMap<QString, QSharedPointer<Hero3SettingEntry>> m_settingDescriptions;
    QMap<QString, int> m_currentValues;
    QMap<QString, QPointer<Hero3ComboBoxField>> m_settingFields;
    // The page is built once per connection, also when a description could not be read.
    bool m_settingsPageBuilt = false;

    // Status record.
    int m_modelCode = 0;
    int m_versionParts[4] = {0, 0, 0, 0};
    int m_cameraMode = 0;
    int m_remainingVideoSeconds = 0;
    QString m_cameraName;
    QString m_firmware;
    // Record, Stop, mode changes and the user's commands, each sent once the one asked before
    // it is answered.
    CaptureCallOrder m_captureOrder;
    // The preview's starts and stops, in the order asked.
    CaptureCallOrder m_streamCommands;
};
