#pragma once

#include "cameras/abstractipcamera.h"
#include "cameras/capturecallorder.h"
#include "cameras/gopro/goprocameranewimpl.h"
#include "cameras/gopro/goproconstants.h"
#include "cameras/gopro/goprosettings.h"
#include "media/abstractdownloader.h"

#include <QMap>
#include <QPointer>
#include <QSslError>
#include <QTimer>
#include <QUdpSocket>
#include <QUrl>

#include <memory>

class AbstractMediaManager;
class ComboBoxField;
class FFMPEGLiveStreamDecoder;
class HttpDownloader;
class ProgressObject;
class GenericField;
class GenericFieldList;
class SocketDownloader;

// The driver of the cameras that speak the gpControl HTTP interface (Hero 4 and later; the
// Hero 5 and Fusion drivers derive from it). Every request is one HTTP/1.0 GET on a fresh TCP
// connection to ip:cameraPort; connecting wakes the camera with a Wake-on-LAN packet and then
// polls: first the camera's definition ("/gp/gpControl"), from which the settings model, the
// settings page and the mode list are built, then its status ("/gp/gpControl/status").
// Everything runs on the GUI thread.
class GoProHero4Camera : public AbstractIPCamera, public GoProCameraNewImplCallback
{
    Q_OBJECT
    KX_READONLY_PROPERTY(int, cameraPort)
    KX_READONLY_PROPERTY(int, previewPort)
    // UDP port of the Wake-on-LAN packet. Not stored: tests receive the packet on a local port.
    KX_READONLY_PROPERTY(int, wakeOnLanPort)
    // The camera's UDP port that takes the preview keep-alive: its preview port, 8554. Not
    // stored: on one machine the fake camera cannot share the port the stream arrives on.
    KX_READONLY_PROPERTY(int, previewKeepAlivePort)
    // HTTPS port of the pairing requests (the default 443). Not stored, for the same reason.
    KX_READONLY_PROPERTY(int, pairingPort)

public:
    static constexpr int kDefaultCameraPort = 8080;
    static constexpr int kDefaultPreviewPort = 8554;
    static constexpr int kDefaultWakeOnLanPort = 9;
    static constexpr int kDefaultTimeoutMs = 2000;
    // Largest status reply read (a camera's is a few KiB): every poll parses the whole reply,
    // and a camera sending megabytes on each poll would hold the GUI thread for seconds.
    static constexpr int kMaxStatusReplyBytes = 256 * 1024;
    // A card with thousands of files takes the camera a while to list.
    static constexpr int kMediaListTimeoutMs = 20000;
    // How often power-off stops a running recording before it gives up: the camera reports
    // the end of a recording only with a later status reply.
    static constexpr int kMaxPowerOffStopAttempts = 3;
    // The camera stops streaming when the keep-alive datagrams stop.
    static constexpr int kPreviewKeepAliveIntervalMs = 2500;
    static constexpr int kDefaultPairingPort = 443;
    static constexpr int kPairingTimeoutMs = 5000;
    // The Wifi name and password the pairing page accepts (the page says so).
    static constexpr int kMinWifiTextLength = 8;
    static const QByteArray kPreviewKeepAliveDatagram;
    static const QString kDefaultIp;
    static const QString kDefaultWifiPassword;

    GoProHero4Camera(const QString& name, CameraModel::ModelId modelId, QObject* parent = nullptr);
    ~GoProHero4Camera() override;

    // The IP camera's keys plus "mac" (the access point MAC used for Wake-on-LAN).
    void loadFromMap(const QVariantMap& map) override;
    QVariantMap saveToMap() override;

    // One GET of path on ip:cameraPort (sendRequest), refused unless the camera is connected.
    void sendRawCommand(QString path, int timeoutMs, const CommandCallback& callback,
                        QVariantMap headers = QVariantMap()) override;
    // "/gp/gpControl/" + command (one leading "/" dropped); an empty command is refused. Sent
    // in the order of Record and Stop (m_captureOrder), as a mode change is.
    void sendCameraCommand(QString command, const CommandCallback& callback) override;
    void changeCameraMode(int index, const CommandCallback& callback) override;
    void startRecording(const CommandCallback& callback) override;
    void stopRecording(const CommandCallback& callback) override;
    void tagMoment(const CommandCallback& callback) override;
    void powerOffCamera(const CommandCallback& callback) override;
    // Asks the camera for its preview stream ("live_stream_start"), then keeps it streaming
    // with a keep-alive datagram every 2.5 s and (createDecoder) decodes the UDP stream that
    // arrives on previewPort. Refused while the camera is not connected or a preview runs.
    bool startLivePreview(const CommandCallback& callback, bool createDecoder) override;
    // Stops the keep-alive and the decoder at once, then tells the camera ("live_stream_stop").
    void stopLivePreview(const CommandCallback& callback) override;
    bool isPreviewKeepAliveActive() const { return m_previewKeepAliveTimer.isActive(); }
    // The keep-alive's period (kPreviewKeepAliveIntervalMs); tests shorten it.
    int previewKeepAliveIntervalMs() const { return m_previewKeepAliveIntervalMs; }
    void setPreviewKeepAliveIntervalMs(int ms) { m_previewKeepAliveIntervalMs = ms; }
    void refreshMediaItems(const CommandCallback& callback, bool loadThumbnails) override;
    // How long a listing may take (kMediaListTimeoutMs); tests shorten it.
    void setMediaListTimeoutMs(int ms) { m_mediaListTimeoutMs = ms; }
    void deleteMediaItem(MediaItem* item, const CommandCallback& callback) override;
    QString getLiveStreamUrl() override;

    // Called by the settings model for every applied setting value; moves the setting's field.
    void updateSettingValue(QString settingId, int value) override;

    // "%1/%2" of path and value, and "%1?p=%2" of command and parameter, sent as commands.
    static QString settingCommandPath(const QString& path, int value);
    static QString parameterCommandPath(const QString& command, const QString& parameter);
    void sendSettingCommand(const QString& path, int value, const CommandCallback& callback);
    void sendParameterCommand(const QString& command, const QString& parameter, const CommandCallback& callback);
    // sendCameraCommand's request, sent at once: for the driver's own commands.
    void sendControlCommand(QString command, const CommandCallback& callback);

    // The media manager, created on first use.
    AbstractMediaManager* getMediaManager();

    // Pairing (Hero 4): the PIN the camera shows, then optionally a new Wifi name and
    // password. Step 1 and the authenticated request; step 3 and the optional Wifi change.
    void startPairingInternal(GenericFieldList* fields, QString pin, QString wifiName, QString wifiPassword);
    void finishPairingInternal(ProgressObject* progress, GenericFieldList* fields, QString pin, QString wifiName,
                               QString wifiPassword);
    // A PIN as the camera shows it: digits only.
    static bool isValidPin(const QString& pin);
    // "/gp/gpControl/command/wireless/ap/ssid?ssid=<name>&pw=<password>", both percent-encoded.
    static QString wifiChangePath(const QString& wifiName, const QString& wifiPassword);
    // Whether TLS errors of a pairing request may be passed over: only those a camera's own
    // self-signed certificate causes (untrusted or self-signed root, host-name mismatch), and
    // only on a connection to the camera's own address.
    static bool acceptsPairingSslErrors(const QString& cameraIp, const QUrl& url, const QList<QSslError>& errors);

    GoProCameraNewImpl* settingsModel() const { return m_settingsModel; }
    const GoProCameraDefinition& definition() const { return m_definition; }
    const QMap<QString, QString>& commandUrls() const { return m_commandUrls; }
    const QVector<GoProModeEntry>& cameraModeEntries() const { return m_cameraModeEntries; }
    GenericFieldList* settingsFields() const { return m_settingsFields; }
    int connectionFailureCount() const { return m_connectionFailureCount; }
    // Why an address with a login ("user:password@host") is refused at connect.
    static QString loginInAddressText();
    // The 102-byte Wake-on-LAN packet for a MAC text of 12 hex digits (missing or unreadable
    // pieces read as 0).
    static QByteArray wakeOnLanPacket(const QString& macText);
    // Whether a text is a MAC address as the camera reports it: 12 hexadecimal digits.
    static bool isValidMacText(const QString& macText);
    // The access point MAC text kept in the settings model (stored as "mac").
    QString macAddress() const;
    void setMacAddress(const QString& mac);

public slots:
    void sendPowerOnPacket();
    void sendPreviewKeepAlivePacket();
    void startPairing() override;
    void showSettings() override;
    void connectToCamera() override;
    void disconnectFromCamera() override;
    void requestStatusUpdate() override;
    void startMediaDownload(MediaDownloadItem* item) override;
    QString getConnectionErrorString() override;

signals:
    // A definition or status reply has been read (or found unreadable).
    void statusReplyProcessed();

protected:
    virtual AbstractMediaManager* createMediaManager();
    // A new decoder for the preview stream, without parent; the camera owns it.
    virtual FFMPEGLiveStreamDecoder* createLiveStreamDecoder();
    void createStatusDownloader();
    // Every reply of the status poll: the definition while connecting, the status afterwards.
    void processStatusReply(const QByteArray& reply);
    // refreshMediaItems through the listing request at path; jsonOf takes the JSON out of its
    // raw reply.
    void listMedia(const QString& path, QByteArray (*jsonOf)(const QByteArray&), const CommandCallback& callback,
                   bool loadThumbnails);

    // The settings page: one field per setting or command, by widget type.
    void addSelect(const GoProSettingPtr& setting, const SettingSectionPtr& section);
    void addReadonly(const GoProSettingPtr& setting, const SettingSectionPtr& section);
    void addButton(const GoProSettingPtr& setting, const SettingSectionPtr& section);
    void addToggle(const GoProSettingPtr& setting, const SettingSectionPtr& section);
    void refreshSelectField(ComboBoxField* field, GoProSetting* setting);

    // One GET of path on ip:cameraPort, in any connection state (pairing needs it before the
    // camera is connected). The callback gets CommandResult_Ok with the raw reply when the
    // camera answered and closed the connection with a 2xx status (or no status line),
    // CommandResult_Error otherwise: refused, unreachable, timed out, cancelled by stopAll, or
    // an HTTP error status. Paths with a line break are refused without being sent.
    void sendRequest(const QString& path, int timeoutMs, const CommandCallback& callback,
                     const QVariantMap& headers = QVariantMap());
    // The URL of a command of the camera's definition; empty when the camera lists none.
    QString commandUrl(const QString& key) const;
    // A service entry that is an address on the camera (not "not supported", not empty).
    static bool isServicePath(const QString& path);

    QString m_errorTitle;
    QString m_pairingErrorMessage;

private slots:
    void updateSelectionLists();
    void updateWidgetVisibility();

private:
    void statusDownloadFinished(const QByteArray& data, AbstractDownloader::DownloadResult result);
    // A failed or unreadable status reply and its cause; past the tolerance the camera is given up.
    void countFailedReply(const QString& cause);
    void processDefinition(const QVariantMap& root);
    void processStatus(const QVariantMap& root);
    void appendSectionFields(const SettingSectionPtr& section, const GoProSettingList& settings);
    void appendField(GenericField* field, const GoProSettingPtr& setting, const SettingSectionPtr& section);
    // Sends the command listed under key, or refuses when the camera lists none.
    bool refuseMissingCommand(const QString& key, const CommandCallback& callback);
    // Refuses (true) an empty command or one with a line break, and any while not connected;
    // drops one leading "/".
    bool refuseCommandText(QString& command, const CommandCallback& callback);
    // Refuses (true) an index outside the mode list, and any while not connected.
    bool refuseModeIndex(int index, const CommandCallback& callback);
    void sendModeChange(int index, const CommandCallback& callback);
    // Record ("1") and Stop ("0"), in the order asked (m_captureOrder).
    void sendShutter(const QString& value, const CommandCallback& callback);
    void powerOffAttempt(const CommandCallback& callback, int attempt);
    // Runs next after the next processed status reply, or after a time-out when none comes.
    void afterNextStatus(std::function<void()> next);
    void setBatteryFromLevel(int value);
    // A preview start or stop, sent once the one before it has been answered.
    void sendStreamCommand(const QString& path, const CommandCallback& callback);
    // Pairing: one HTTPS request of the chain, with the camera's certificate rule.
    HttpDownloader* startPairingRequest(GenericFieldList* fields, ProgressObject* progress, const QString& step,
                                        const QString& pin, const std::shared_ptr<QStringList>& refusedSslErrors);
    void failPairing(ProgressObject* progress, const QStringList& refusedSslErrors, const QString& detail = QString());

    GoProCameraNewImpl* m_settingsModel = nullptr;
    QUdpSocket m_powerOnSocket;
    QUdpSocket m_previewSocket;
    QTimer m_previewKeepAliveTimer;
    int m_previewKeepAliveIntervalMs = kPreviewKeepAliveIntervalMs;
    quint64 m_previewSession = 0; // counts stops: a start answered after a stop starts nothing
    QPointer<SocketDownloader> m_statusDownloader;
    int m_connectionFailureCount = 0;
    int m_mediaListTimeoutMs = kMediaListTimeoutMs;
    GenericFieldList* m_settingsFields = nullptr;
    QMap<QString, QString> m_commandUrls;
    QMap<int, QPointer<GenericField>> m_settingFieldsById;
    GoProCameraDefinition m_definition;
    QVector<GoProModeEntry> m_cameraModeEntries;
    QPointer<AbstractMediaManager> m_mediaManager;
    // The current mode follows only from a status of this connection asked for after the last
    // mode change was answered; until such a status is read, a change to the mode the last
    // status showed is sent anyway.
    quint64 m_statusPollsStarted = 0;
    quint64 m_statusPollInFlight = 0;
    quint64 m_statusPollRead = 0;
    quint64 m_modeKnownFromPoll = 0;
    // Record, Stop, mode changes and the user's commands, each sent once the one asked before
    // it is answered.
    CaptureCallOrder m_captureOrder;
    // The preview's starts and stops, in the order asked.
    CaptureCallOrder m_streamCommands;
};
