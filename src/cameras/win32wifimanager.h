#pragma once

#include "cameras/wifimanager.h"

// Wifi control through the Windows command-line tool "netsh", run as a child process with
// a bounded wait. Only the SSID is handed to the tool; the password is never used.
class Win32WifiManager : public WifiManager
{
    Q_OBJECT

public:
    // How long each operation may block the user interface while the tool runs. A connection
    // has one budget for the connect request and the wait until the interface shows the
    // network. Settable so that tests of a silent tool need not wait the full times.
    struct Timeouts
    {
        int interfacesMs = 1000; // a status query answers at once
        int profilesMs = 2000;   // listing the stored profiles
        int connectMs = 5000;    // request and confirmation together
        int confirmPollIntervalMs = 250; // keeps the number of tool runs small
    };

    explicit Win32WifiManager(QObject* parent = nullptr);

    Timeouts timeouts() const { return m_timeouts; }
    void setTimeouts(const Timeouts& timeouts) { m_timeouts = timeouts; }

    void getConnectedNetworkSSID(SsidCallback callback) override;

    // Whether an SSID may go on the tool's command line: 1 to 32 bytes (UTF-8), no double
    // quote (it would end the quoted name) and no control character.
    static bool isValidSsid(const QString& ssid);

protected:
    void refreshNetworksInternal(QPointer<ProgressObject> progress) override;
    void connectToNetworkInternal(const WifiNetworkInfo& network, QPointer<ProgressObject> progress) override;

private:
    Timeouts m_timeouts;
};
