#pragma once

#include "cameras/wifimanager.h"

// Wifi control through the Windows command-line tool "netsh", run as a child process with
// a bounded wait. Only the SSID is handed to the tool; the password is never used.
class Win32WifiManager : public WifiManager
{
    Q_OBJECT

public:
    explicit Win32WifiManager(QObject* parent = nullptr);

    void getConnectedNetworkSSID(SsidCallback callback) override;

    // Whether an SSID may go on the tool's command line: 1 to 32 bytes (UTF-8), no double
    // quote (it would end the quoted name) and no control character.
    static bool isValidSsid(const QString& ssid);

protected:
    void refreshNetworksInternal(QPointer<ProgressObject> progress) override;
    void connectToNetworkInternal(const WifiNetworkInfo& network, QPointer<ProgressObject> progress) override;
};
