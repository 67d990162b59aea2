#pragma once

#include "cameras/wifimanager.h"

// Wifi control through the toolkit's bearer management: it can list, query and open only
// the Wifi networks for which the system already holds a configuration; it never creates
// one and never uses a password.
class GenericWifiManager : public WifiManager
{
    Q_OBJECT

public:
    explicit GenericWifiManager(QObject* parent = nullptr);

    void getConnectedNetworkSSID(SsidCallback callback) override;

protected:
    void refreshNetworksInternal(QPointer<ProgressObject> progress) override;
    void connectToNetworkInternal(const WifiNetworkInfo& network, QPointer<ProgressObject> progress) override;
};
