/*
 * Lists, queries and opens Wifi networks through the toolkit's bearer API, always starting from
 * the system's configurations filtered down to the WLAN ones. getConnectedNetworkSSID hands the
 * callback the name of the first active configuration before it returns. refreshNetworksInternal
 * turns every configuration into a network known only by its name and passes the list to
 * finishNetworkRefresh. connectToNetworkInternal reports its outcome only through
 * networkConnectionState: an error, an immediate connection, or the final state of a session it
 * opens.
 */
#include "cameras/bearerwifimanager.h"

#include <QNetworkConfiguration>
#include <QNetworkConfigurationManager>
#include <QNetworkSession>

#include <algorithm>

// Bearer management is deprecated in Qt 5.15 but is the toolkit's only portable view of
// the system's Wifi configurations.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED

namespace {

// Every configuration the system knows, whatever its state, without asking for an update.
QList<QNetworkConfiguration> wifiConfigurations()
{
    QNetworkConfigurationManager manager;
    QList<QNetworkConfiguration> result;
    const QList<QNetworkConfiguration> all = manager.allConfigurations();
    for (const QNetworkConfiguration& config : all) {
        if (config.bearerType() == QNetworkConfiguration::BearerWLAN)
            result.append(config);
    }
    return result;
}

} // namespace

GenericWifiManager::GenericWifiManager(QObject* parent)
    : WifiManager(parent)
{
}

void GenericWifiManager::getConnectedNetworkSSID(SsidCallback callback)
{
    QString ssid;
    const QList<QNetworkConfiguration> configs = wifiConfigurations();
    for (const QNetworkConfiguration& config : configs) {
        // The first active configuration wins; with none active the callback gets an empty SSID.
        if (config.state() == QNetworkConfiguration::Active) {
            ssid = config.name();
            break;
        }
    }
    if (callback)
        callback(ssid);
}

void GenericWifiManager::refreshNetworksInternal(QPointer<ProgressObject> progress)
{
    QList<WifiNetworkInfo> networks;
    const QList<QNetworkConfiguration> configs = wifiConfigurations();
    // Only the name is carried over, so each entry has an SSID and nothing else, and names the
    // system lists twice stay twice.
    for (const QNetworkConfiguration& config : configs)
        networks.append(WifiNetworkInfo(config.name()));
    qCDebug(lcWifi) << "bearer: found" << networks.size() << "Wifi configurations";
    finishNetworkRefresh(networks, progress);
}

void GenericWifiManager::connectToNetworkInternal(const WifiNetworkInfo& network, QPointer<ProgressObject> progress)
{
    // Progress is not reported here; callers learn the result from networkConnectionState alone.
    Q_UNUSED(progress)
    const QList<QNetworkConfiguration> configs = wifiConfigurations();
    // Exact, case-sensitive comparison of the configuration name with the SSID; the first match is
    // used.
    auto it = std::find_if(configs.cbegin(), configs.cend(),
        [&network](const QNetworkConfiguration& config) { return config.name() == network.ssid(); });

    if (it == configs.cend()) {
        qCWarning(lcWifi) << "bearer: no system configuration for Wifi network" << network.ssid();
        update_networkConnectionState(NCS_Error);
        return;
    }
    // Already active: reported as connected at once, without opening a session.
    if (it->state() == QNetworkConfiguration::Active) {
        update_networkConnectionState(NCS_Connected);
        return;
    }

    // Parented to the manager so it is freed with it even if no final state arrives; the final
    // states below free it earlier with deleteLater.
    auto* session = new QNetworkSession(*it, this);
    connect(session, &QNetworkSession::stateChanged, this, [this, session](QNetworkSession::State state) {
        switch (state) {
        case QNetworkSession::Connected:
            update_networkConnectionState(NCS_Connected);
            session->deleteLater();
            break;
        case QNetworkSession::Invalid:
        case QNetworkSession::NotAvailable:
        case QNetworkSession::Disconnected:
            update_networkConnectionState(NCS_Error);
            session->deleteLater();
            break;
        // Intermediate states leave the reported state unchanged until a final one arrives.
        case QNetworkSession::Connecting:
        case QNetworkSession::Closing:
        case QNetworkSession::Roaming:
            break;
        }
    });
    session->open();
}

QT_WARNING_POP
