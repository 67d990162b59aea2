#pragma once

#include "common/property.h"

#include <QDebug>
#include <QList>
#include <QLoggingCategory>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>

Q_DECLARE_LOGGING_CATEGORY(lcWifi)

class ProgressObject;
class QuestionObject;

// One Wifi network: its name, the key a camera needs and the kind of security.
// Two records are the same network when their SSIDs match; password and security type
// are not part of the identity (a camera that only changes its password keeps its network).
class WifiNetworkInfo
{
    Q_GADGET
    Q_PROPERTY(QString ssid READ ssid WRITE setSsid)
    Q_PROPERTY(QString password READ password WRITE setPassword)
    Q_PROPERTY(WifiSecurityType securityType READ securityType WRITE setSecurityType)

public:
    enum WifiSecurityType {
        WS_WPA = 0,
        WS_WEP = 1,
        WS_NONE = 2,
    };
    Q_ENUM(WifiSecurityType)

    WifiNetworkInfo() = default;
    explicit WifiNetworkInfo(const QString& ssid);
    explicit WifiNetworkInfo(const QVariantMap& map);

    QString ssid() const { return m_ssid; }
    void setSsid(const QString& ssid) { m_ssid = ssid; }
    QString password() const { return m_password; }
    void setPassword(const QString& password) { m_password = password; }
    WifiSecurityType securityType() const { return m_securityType; }
    void setSecurityType(WifiSecurityType securityType) { m_securityType = securityType; }

    // Only the keys present in the map are taken; missing ones keep their value.
    void loadFromMap(const QVariantMap& map);
    // "ssid", "password" (plain text: the stored camera row keeps it that way), "security".
    QVariantMap toMap() const;

    bool operator==(const WifiNetworkInfo& other) const { return m_ssid == other.m_ssid; }
    bool operator!=(const WifiNetworkInfo& other) const { return !(*this == other); }

private:
    QString m_ssid;
    QString m_password;
    WifiSecurityType m_securityType = WS_WPA;
};

Q_DECLARE_METATYPE(WifiNetworkInfo)

// Debug output never shows the password, so a record can be logged safely.
QDebug operator<<(QDebug debug, const WifiNetworkInfo& info);

// The PC's Wifi control: lists the networks the system knows, joins one by name and tells
// the SSID of the active connection. Asks for dialogs only through its request signals.
// One manager serves one task of its owner; everything runs on the GUI thread.
class WifiManager : public QObject
{
    Q_OBJECT

public:
    enum NetworkRefreshState {
        NRS_Idle = 0,
        NRS_Refreshing = 1,
    };
    Q_ENUM(NetworkRefreshState)

    enum NetworkConnectionState {
        NCS_Idle = 0,
        NCS_Connecting = 1,
        NCS_Connected = 2,
        NCS_Error = 3,
        NCS_Canceled = 4,
    };
    Q_ENUM(NetworkConnectionState)

    KX_READONLY_PROPERTY(NetworkRefreshState, networkRefreshState)
    KX_READONLY_PROPERTY(NetworkConnectionState, networkConnectionState)

public:
    using SsidCallback = std::function<void(const QString& ssid)>;

    explicit WifiManager(QObject* parent = nullptr);
    ~WifiManager() override;

    // Lists the known networks; ends with wifiRefreshFinished.
    virtual void refreshNetworks(bool showProgress);
    // Joins the network; ends with networkConnectionState NCS_Connected or NCS_Error.
    virtual void connectToNetwork(const WifiNetworkInfo& network, bool showProgress);
    // Calls the callback once with the SSID of the active Wifi connection, empty for none.
    virtual void getConnectedNetworkSSID(SsidCallback callback) = 0;
    // Called by an owner when a connection attempt has ended, before it deletes the manager.
    virtual void finishNetworkConnect();

    // Whether Wifi control is available on this platform.
    static bool isSupported();
    // The one place that chooses the platform variant.
    static WifiManager* createWifiManager(QObject* parent);

signals:
    void wifiRefreshFinished(const QList<WifiNetworkInfo>& networks, bool canceled);
    void showMessageDialog(const QString& title, const QString& message);
    void showQuestionDialog(QuestionObject* info);
    void showProgressDialog(ProgressObject* info);
    void cancelNetworkRefresh();
    void cancelNetworkConnect();

protected:
    // A variant calls this once at the end of every refresh.
    virtual void finishNetworkRefresh(const QList<WifiNetworkInfo>& networks, QPointer<ProgressObject> progress);
    virtual void refreshNetworksInternal(QPointer<ProgressObject> progress) = 0;
    // Ends by setting networkConnectionState to NCS_Connected or NCS_Error (now or later).
    virtual void connectToNetworkInternal(const WifiNetworkInfo& network, QPointer<ProgressObject> progress) = 0;
};
