#pragma once

#include "cameras/abstractcamera.h"
#include "cameras/wifimanager.h"

#include <QTimer>

// Base of every camera reached over the PC's network: its address, a periodic status poll,
// the number of failed polls tolerated before the connection is given up, and the camera's
// Wifi network, to which the PC can be switched before connecting.
class AbstractIPCamera : public AbstractCamera
{
    Q_OBJECT
    KX_READONLY_PROPERTY(QString, ip)
    KX_READONLY_PROPERTY(int, updateInterval)
    KX_READONLY_PROPERTY(bool, connectToWifi)
    KX_READONLY_PROPERTY(WifiNetworkInfo, wifiParameters)
    KX_READONLY_PROPERTY(int, connectionFailureCountTolerance)
    // The TCP/UDP port of the camera's protocol. Not stored: drivers set their protocol's
    // port in their constructors; tests point a camera at a local fake through it. Per driver:
    //   Theta: the HTTP port of every OSC request (80);
    //   GoPro Hero 2/3: the HTTP port of the commands (80); files, thumbnails and the live
    //     playlist are on the driver's cameraPort (8080);
    //   GoPro gpControl (Hero 4 and later): not used; commands, status and files all go to
    //     cameraPort (8080), the preview, wake-up and pairing have ports of their own;
    //   Yi: the TCP command channel's port, following its cameraCommandPort (7878); files
    //     and thumbnails come over HTTP from its cameraPort (80).
    // The driver's cameraPort is also its media manager's, which its media items carry as theirs.
    KX_READONLY_PROPERTY(int, port)

public:
    static constexpr int kDefaultUpdateIntervalMs = 500;
    static constexpr int kDefaultFailureTolerance = 10;
    static constexpr int kDefaultHttpPort = 80; // cameras that speak plain HTTP
    // The ranges the options page offers; stored values outside them are ignored.
    static constexpr int kMinUpdateIntervalMs = 0; // 0: poll whenever the event loop is idle
    static constexpr int kMaxUpdateIntervalMs = 1000000;
    static constexpr int kMinFailureTolerance = 1;
    static constexpr int kMaxFailureTolerance = 1000;

    // Whether an address names port 80, HTTP's own: left out, as the cameras take it, unless a
    // protocol writes it (the Theta's commands).
    enum class DefaultPort { Omitted, Written };
    // "http://<host>[:<port>]<path>[?<query>]": every address of a camera's HTTP server is
    // written here. An IPv6 host is put in brackets, a login before the host ("user:password@")
    // is kept; a port of 0 or less is left out, as is 80 unless Written. path (empty or from
    // "/") and query come percent-encoded. Empty when the host is no host name or address.
    static QString httpAddress(const QString& host, int port, const QString& path = QString(),
                               const QString& query = QString(), DefaultPort defaultPort = DefaultPort::Omitted);

    AbstractIPCamera(const QString& name, CameraModel::ModelId modelId, QObject* parent = nullptr);
    ~AbstractIPCamera() override;

    // Adds "cameraIp", "interval", "wificonnect", "wifipars", "failcnttol".
    void loadFromMap(const QVariantMap& map) override;
    QVariantMap saveToMap() override;
    void populateCameraOptions(GenericFieldList* fields) override;

    // Direct access for the Wifi fields of the options page, which change the record without
    // its change signal (the record's identity is its SSID).
    WifiNetworkInfo& wifiParametersRef() { return m_wifiParameters; }

    // Whether Connect first switches the PC to the camera's Wifi network: asked for, and a
    // network named. The options page lets the switch be stored while the SSID is empty (and
    // older stored cameras hold it so); with nothing to switch to, the camera is connected
    // over whatever network the PC is on, as without the switch.
    bool switchesWifiBeforeConnecting() const { return m_connectToWifi && !m_wifiParameters.ssid().isEmpty(); }

    bool isStatusTimerActive() const { return m_statusTimer.isActive(); }
    int statusFailureCount() const { return m_statusFailureCount; }

protected slots:
    // Starts (or restarts) the repeating poll with the current updateInterval.
    void startStatusTimer();
    void stopStatusTimer();

protected:
    // Drivers call these from their status handling: a failed poll is counted and logged; once
    // the count exceeds connectionFailureCountTolerance the camera reports it through
    // loggerMessage and disconnects. Returns true when it disconnected.
    bool countStatusFailure();
    void resetStatusFailures();
    // Why a driver gave its connection up after its failure tolerance: "Connection with camera
    // failed after N retries." followed, when known, by the last failure's cause.
    static QString connectionFailedText(int failures, const QString& lastError);

private:
    bool readStoredInt(const QVariantMap& map, const QString& key, int minimum, int maximum, int* value) const;
    void appendWifiFields(GenericFieldList* fields);
    void startWifiTest();

    QTimer m_statusTimer;
    int m_statusFailureCount = 0;
};
