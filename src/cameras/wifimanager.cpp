/*
 * WifiNetworkInfo converts to and from a map keyed "ssid", "password" and "security", and logs
 * without its password. WifiManager is the platform-neutral base. refreshNetworks and
 * connectToNetwork set their state and may create a progress object, offered through
 * showProgressDialog and wired to the cancel signals. They then hand over to the variant's
 * Internal method. A variant ends a refresh through finishNetworkRefresh and a connect by setting
 * networkConnectionState; the progress wiring watches that state to close the dialog.
 */
#include "cameras/wifimanager.h"

#include "cameras/bearerwifimanager.h"
#include "fields/requestobjects.h"

Q_LOGGING_CATEGORY(lcWifi, "kadrix.cameras.wifi")

namespace {
const QString kKeySsid = QStringLiteral("ssid");
const QString kKeyPassword = QStringLiteral("password");
const QString kKeySecurity = QStringLiteral("security");
} // namespace

WifiNetworkInfo::WifiNetworkInfo(const QString& ssid)
    : m_ssid(ssid)
{
}

WifiNetworkInfo::WifiNetworkInfo(const QVariantMap& map)
{
    loadFromMap(map);
}

void WifiNetworkInfo::loadFromMap(const QVariantMap& map)
{
    if (map.contains(kKeySsid))
        m_ssid = map.value(kKeySsid).toString();
    if (map.contains(kKeyPassword))
        m_password = map.value(kKeyPassword).toString();
    if (map.contains(kKeySecurity)) {
        bool ok = false;
        // Example: 1 becomes WS_WEP. A value of 3 or -1, or text that toInt cannot read, keeps the
        // current type and logs a warning.
        const int security = map.value(kKeySecurity).toInt(&ok);
        // A value outside the enumeration (a damaged row, a script's typo) keeps the current type.
        if (ok && security >= WS_WPA && security <= WS_NONE)
            m_securityType = static_cast<WifiSecurityType>(security);
        else
            qCWarning(lcWifi) << "Wifi network" << m_ssid << ": ignoring security type" << map.value(kKeySecurity);
    }
}

QVariantMap WifiNetworkInfo::toMap() const
{
    QVariantMap map;
    map.insert(kKeySsid, m_ssid);
    map.insert(kKeyPassword, m_password);
    // Stored as its integer value, which loadFromMap reads back and range-checks.
    map.insert(kKeySecurity, static_cast<int>(m_securityType));
    return map;
}

QDebug operator<<(QDebug debug, const WifiNetworkInfo& info)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "WifiNetworkInfo(" << info.ssid() << ", " << info.securityType()
                    << (info.password().isEmpty() ? ", no password)" : ", password set)");
    return debug;
}

WifiManager::WifiManager(QObject* parent)
    : QObject(parent)
{
    m_networkRefreshState = NRS_Idle;
    m_networkConnectionState = NCS_Idle;
    // Registered by name so these types can be carried in queued signal connections and in
    // variants.
    qRegisterMetaType<WifiNetworkInfo>("WifiNetworkInfo");
    qRegisterMetaType<QList<WifiNetworkInfo>>("QList<WifiNetworkInfo>");
    qRegisterMetaType<NetworkRefreshState>("NetworkRefreshState");
    qRegisterMetaType<NetworkConnectionState>("NetworkConnectionState");
}

WifiManager::~WifiManager() = default;

bool WifiManager::isSupported()
{
    return true;
}

WifiManager* WifiManager::createWifiManager(QObject* parent)
{
    return new GenericWifiManager(parent);
}

void WifiManager::refreshNetworks(bool showProgress)
{
    // Stays Refreshing until finishNetworkRefresh resets it to Idle.
    update_networkRefreshState(NRS_Refreshing);

    QPointer<ProgressObject> progress;
    if (showProgress) {
        progress = new ProgressObject(tr("Status"), tr("Querying Wifi networks. This can take some time..."), this);
        emit showProgressDialog(progress);
        // A dialog handler may already have deleted the progress object; the QPointer is then null
        // and nothing is wired.
        if (progress) {
            connect(progress, &ProgressObject::cancel, this, &WifiManager::cancelNetworkRefresh);
            // A cancel also emits finished, which schedules the object's deletion, so the dialog
            // closes without waiting for the variant.
            connect(progress, &ProgressObject::cancel, progress, &ProgressObject::finished);
            connect(progress, &ProgressObject::finished, progress, &QObject::deleteLater);
        }
    }
    // progress is null when no dialog was asked for or the object is already gone; the variant
    // passes it back to finishNetworkRefresh.
    refreshNetworksInternal(progress);
}

void WifiManager::finishNetworkRefresh(const QList<WifiNetworkInfo>& networks, QPointer<ProgressObject> progress)
{
    bool canceled = false;
    // Without a progress object canceled stays false, so a refresh run without a dialog is never
    // reported as canceled.
    if (progress) {
        canceled = progress->isCanceled();
        emit progress->finished();
    }
    update_networkRefreshState(NRS_Idle);
    emit wifiRefreshFinished(networks, canceled);
}

void WifiManager::connectToNetwork(const WifiNetworkInfo& network, bool showProgress)
{
    update_networkConnectionState(NCS_Connecting);

    QPointer<ProgressObject> progress;
    if (showProgress) {
        const QString ssid = network.ssid();
        progress = new ProgressObject(tr("Status"),
            tr("Connecting to the Wifi network '%1'. This can take some time...").arg(ssid), this);
        emit showProgressDialog(progress);
        if (progress) {
            ProgressObject* po = progress;
            connect(po, &ProgressObject::cancel, this, &WifiManager::cancelNetworkConnect);
            // A cancel is announced to listeners only; the stored state stays NCS_Connecting.
            connect(po, &ProgressObject::cancel, this, [this]() { emit networkConnectionStateChanged(NCS_Canceled); });
            connect(po, &ProgressObject::finished, po, &QObject::deleteLater);
            // The progress object is the context, so this handler is dropped with it. Idle and
            // Connecting keep the dialog open; Connected, Error and Canceled close it, with an
            // error message first for Error.
            connect(this, &WifiManager::networkConnectionStateChanged, po, [this, po, ssid](NetworkConnectionState state) {
                if (state == NCS_Idle || state == NCS_Connecting)
                    return;
                // showMessageDialog is emitted first, and its handlers may delete the progress
                // object; the guard keeps finished from being emitted on a deleted object.
                QPointer<ProgressObject> guard(po);
                if (state == NCS_Error)
                    emit showMessageDialog(tr("Error"), tr("Error while connecting to network '%1'.").arg(ssid));
                if (guard)
                    emit guard->finished();
            });
        }
    }
    // Called after the wiring, so a variant that sets the final state at once still closes the
    // dialog.
    connectToNetworkInternal(network, progress);
}

// The base class has nothing to release.
void WifiManager::finishNetworkConnect()
{
}
