#include "cameras/abstractipcamera.h"

#include "cameras/cameralog.h"
#include "fields/fieldtypes.h"
#include "fields/genericfield.h"
#include "fields/requestobjects.h"

#include <QUrl>

QString AbstractIPCamera::httpAddress(const QString& host, int port, const QString& path, const QString& query,
                                      DefaultPort defaultPort)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    const int at = host.lastIndexOf(QLatin1Char('@'));
    if (at >= 0)
        url.setUserInfo(host.left(at));
    const QString hostName = host.mid(at + 1);
    url.setHost(hostName);
    if (url.host().isEmpty() != hostName.isEmpty())
        return QString(); // refused by QUrl: the request fails as for no address
    if (port > 0 && (port != kDefaultHttpPort || defaultPort == DefaultPort::Written))
        url.setPort(port);
    url.setPath(path, QUrl::TolerantMode);
    if (!query.isEmpty())
        url.setQuery(query, QUrl::TolerantMode);
    return url.toString(QUrl::FullyEncoded);
}

AbstractIPCamera::AbstractIPCamera(const QString& name, CameraModel::ModelId modelId, QObject* parent)
    : AbstractCamera(name, modelId, parent)
{
    m_updateInterval = kDefaultUpdateIntervalMs;
    m_connectToWifi = false;
    m_wifiParameters = WifiNetworkInfo(QVariantMap());
    m_connectionFailureCountTolerance = kDefaultFailureTolerance;
    m_port = kDefaultHttpPort;
    m_statusTimer.setSingleShot(false);
    connect(&m_statusTimer, &QTimer::timeout, this, &AbstractIPCamera::requestStatusUpdate);
}

AbstractIPCamera::~AbstractIPCamera() = default;

void AbstractIPCamera::loadFromMap(const QVariantMap& map)
{
    AbstractCamera::loadFromMap(map);
    if (map.contains(QStringLiteral("cameraIp")))
        update_ip(map.value(QStringLiteral("cameraIp")).toString());
    // A damaged row must not leave the camera polling without pause (a text read as 0) or
    // giving up at its first failure: such values are ignored, the options page's limits apply.
    int value = 0;
    if (readStoredInt(map, QStringLiteral("interval"), kMinUpdateIntervalMs, kMaxUpdateIntervalMs, &value))
        update_updateInterval(value);
    if (map.contains(QStringLiteral("wificonnect")))
        update_connectToWifi(map.value(QStringLiteral("wificonnect")).toBool());
    if (map.contains(QStringLiteral("wifipars")))
        update_wifiParameters(WifiNetworkInfo(map.value(QStringLiteral("wifipars")).toMap()));
    if (readStoredInt(map, QStringLiteral("failcnttol"), kMinFailureTolerance, kMaxFailureTolerance, &value))
        update_connectionFailureCountTolerance(value);
}

bool AbstractIPCamera::readStoredInt(const QVariantMap& map, const QString& key, int minimum, int maximum,
                                     int* value) const
{
    if (!map.contains(key))
        return false;
    bool ok = false;
    const int number = map.value(key).toInt(&ok);
    if (!ok || number < minimum || number > maximum) {
        qCWarning(lcCameras) << "Camera" << name() << ": ignoring stored" << key << map.value(key);
        return false;
    }
    *value = number;
    return true;
}

QVariantMap AbstractIPCamera::saveToMap()
{
    QVariantMap map = AbstractCamera::saveToMap();
    map.insert(QStringLiteral("cameraIp"), m_ip);
    map.insert(QStringLiteral("interval"), m_updateInterval);
    map.insert(QStringLiteral("wificonnect"), m_connectToWifi);
    map.insert(QStringLiteral("wifipars"), m_wifiParameters.toMap());
    map.insert(QStringLiteral("failcnttol"), m_connectionFailureCountTolerance);
    return map;
}

void AbstractIPCamera::startStatusTimer()
{
    m_statusTimer.start(m_updateInterval);
}

void AbstractIPCamera::stopStatusTimer()
{
    m_statusTimer.stop();
}

bool AbstractIPCamera::countStatusFailure()
{
    ++m_statusFailureCount;
    qCInfo(lcCameras) << "Camera" << name() << ": status poll failed," << m_statusFailureCount << "failure(s)";
    if (m_statusFailureCount <= m_connectionFailureCountTolerance)
        return false;
    const QString message = tr("Camera %1: the status poll failed %2 times; disconnecting.")
                                .arg(name(), QString::number(m_statusFailureCount));
    m_statusFailureCount = 0;
    emit loggerMessage(message);
    disconnectFromCamera();
    return true;
}

void AbstractIPCamera::resetStatusFailures()
{
    m_statusFailureCount = 0;
}

QString AbstractIPCamera::connectionFailedText(int failures, const QString& lastError)
{
    const QString text = tr("Connection with camera failed after %1 retries.").arg(failures);
    const QString cause = lastError.simplified();
    if (cause.isEmpty())
        return text;
    return text + QLatin1Char(' ') + tr("Last error: %1").arg(cause);
}

void AbstractIPCamera::populateCameraOptions(GenericFieldList* fields)
{
    AbstractCamera::populateCameraOptions(fields);

    auto* ipField = new TextInputField(tr("IP"), m_ip, nullptr);
    connect(ipField, &TextInputField::textChanged, this, &AbstractIPCamera::update_ip);
    fields->append(ipField);

    auto* intervalField = new IntInputField(tr("Update interval"), m_updateInterval, nullptr);
    intervalField->update_minimum(kMinUpdateIntervalMs);
    intervalField->update_maximum(kMaxUpdateIntervalMs);
    intervalField->update_stepSize(100);
    intervalField->update_appendix(tr("ms"));
    connect(intervalField, &IntInputField::valueChanged, this, &AbstractIPCamera::update_updateInterval);
    fields->append(intervalField);

    auto* toleranceField = new IntInputField(tr("Connection failure tolerance"), m_connectionFailureCountTolerance, nullptr);
    toleranceField->update_minimum(kMinFailureTolerance);
    toleranceField->update_maximum(kMaxFailureTolerance);
    toleranceField->update_stepSize(1);
    toleranceField->update_appendix(QStringLiteral(" ") + tr("failures"));
    connect(toleranceField, &IntInputField::valueChanged, this,
            &AbstractIPCamera::update_connectionFailureCountTolerance);
    fields->append(toleranceField);

    if (requiresPairing()) {
        auto* pairButton = new ButtonField(tr("Pair camera"), nullptr);
        connect(pairButton, &ButtonField::clicked, this, &AbstractIPCamera::startPairing);
        fields->append(pairButton);
    }

    if (WifiManager::isSupported())
        appendWifiFields(fields);
}

void AbstractIPCamera::appendWifiFields(GenericFieldList* fields)
{
    const QString section = QStringLiteral("Wifi");

    auto* autoWifi = new CheckboxField(tr("Auto connect to Wifi"), m_connectToWifi, nullptr);
    autoWifi->update_section(section);
    fields->append(autoWifi);

    auto* picker = new ComboboxButtonField(tr("SSID"), tr("Refresh"), nullptr);
    picker->update_section(section);
    picker->update_ptrModel(picker->rows());
    picker->update_enabled(m_connectToWifi);
    fields->append(picker);

    auto* ssidField = new TextInputField(tr("SSID"), m_wifiParameters.ssid(), nullptr);
    ssidField->update_section(section);
    ssidField->update_enabled(m_connectToWifi);
    connect(ssidField, &TextInputField::textChanged, this,
            [this](const QString& text) { m_wifiParameters.setSsid(text); });
    fields->append(ssidField);

    if (m_wifiParameters.ssid().isEmpty()) {
        // No network yet: offer the one the PC is connected to. The manager is a child of the
        // list, so it goes with the page if the answer comes late.
        WifiManager* query = WifiManager::createWifiManager(fields);
        QPointer<WifiManager> queryGuard(query);
        QPointer<TextInputField> ssidGuard(ssidField);
        query->getConnectedNetworkSSID([queryGuard, ssidGuard](const QString& ssid) {
            if (ssidGuard)
                ssidGuard->set_text(ssid);
            if (queryGuard)
                queryGuard->deleteLater();
        });
    }

    // The password is shown masked; it is stored with the camera as before.
    auto* passwordField = new TextInputField(tr("Password"), m_wifiParameters.password(), nullptr);
    passwordField->update_section(section);
    passwordField->set_isPassword(true);
    passwordField->update_enabled(m_connectToWifi);
    passwordField->update_visible(false);
    connect(passwordField, &TextInputField::textChanged, this,
            [this](const QString& text) { m_wifiParameters.setPassword(text); });
    fields->append(passwordField);

    auto* authField = new ComboBoxField(tr("Authentication mode"), nullptr);
    authField->update_section(section);
    authField->rows()->append(new KeyValueItem(QStringLiteral("WPA/WPA2 PSK"), int(WifiNetworkInfo::WS_WPA)));
    authField->rows()->append(new KeyValueItem(QStringLiteral("WEP"), int(WifiNetworkInfo::WS_WEP)));
    authField->rows()->append(new KeyValueItem(QStringLiteral("none"), int(WifiNetworkInfo::WS_NONE)));
    int authRow = 0;
    for (int i = 0; i < authField->rows()->count(); ++i) {
        if (authField->rows()->itemAt(i)->value().toInt() == m_wifiParameters.securityType())
            authRow = i;
    }
    authField->set_currentIndex(authRow);
    authField->update_enabled(m_connectToWifi);
    authField->update_visible(false);
    QPointer<ComboBoxField> authGuard(authField);
    connect(authField, &ComboBoxField::currentIndexChanged, this, [this, authGuard](int) {
        if (!authGuard)
            return;
        if (KeyValueItem* row = authGuard->currentItem())
            m_wifiParameters.setSecurityType(static_cast<WifiNetworkInfo::WifiSecurityType>(row->value().toInt()));
    });
    fields->append(authField);

    auto* testButton = new ButtonField(tr("Test Wifi connection"), nullptr);
    testButton->update_section(section);
    testButton->update_enabled(m_connectToWifi);
    connect(testButton, &ButtonField::clicked, this, &AbstractIPCamera::startWifiTest);
    fields->append(testButton);

    // All five are children of the list, like the connection (receiver context: the list).
    connect(autoWifi, &CheckboxField::checkedChanged, fields,
            [this, picker, authField, ssidField, passwordField, testButton](bool checked) {
                picker->update_enabled(checked);
                authField->update_enabled(checked);
                ssidField->update_enabled(checked);
                passwordField->update_enabled(checked);
                testButton->update_enabled(checked);
                update_connectToWifi(checked);
            });

    // Network scan.
    connect(picker, &ComboboxButtonField::buttonClicked, fields, [this, fields, picker] {
        WifiManager* scanner = WifiManager::createWifiManager(fields);
        connect(scanner, &WifiManager::showMessageDialog, this, &AbstractIPCamera::showMessageDialog);
        connect(scanner, &WifiManager::showQuestionDialog, this, &AbstractIPCamera::showQuestionDialog);
        connect(scanner, &WifiManager::showProgressDialog, this, &AbstractIPCamera::showProgressDialog);
        connect(scanner, &WifiManager::wifiRefreshFinished, fields,
                [this, picker, scanner](const QList<WifiNetworkInfo>& networks, bool canceled) {
                    if (!canceled) {
                        picker->setDoNotSend(true);
                        picker->rows()->clear();
                        int selected = -1;
                        for (int i = 0; i < networks.size(); ++i) {
                            picker->rows()->append(new KeyValueItem(networks.at(i).ssid(), QVariant::fromValue(networks.at(i))));
                            if (networks.at(i).ssid() == m_wifiParameters.ssid())
                                selected = i;
                        }
                        picker->setDoNotSend(false);
                        picker->set_currentIndex(selected);
                    }
                    scanner->deleteLater();
                });
        scanner->refreshNetworks(true);
    });

    // Picking a scanned network fills in its SSID; password and security stay the user's.
    connect(picker, &ComboBoxField::currentIndexChanged, fields, [picker, ssidField](int) {
        if (picker->doNotSend())
            return;
        KeyValueItem* row = picker->currentItem();
        if (!row)
            return;
        const QVariant value = row->value();
        const WifiNetworkInfo info = value.canConvert<WifiNetworkInfo>() ? value.value<WifiNetworkInfo>()
                                                                        : WifiNetworkInfo();
        ssidField->set_text(info.ssid());
    });
}

void AbstractIPCamera::startWifiTest()
{
    WifiManager* manager = WifiManager::createWifiManager(this);
    connect(manager, &WifiManager::showMessageDialog, this, &AbstractIPCamera::showMessageDialog);
    connect(manager, &WifiManager::showQuestionDialog, this, &AbstractIPCamera::showQuestionDialog);
    connect(manager, &WifiManager::showProgressDialog, this, &AbstractIPCamera::showProgressDialog);
    QPointer<WifiManager> guard(manager);
    connect(manager, &WifiManager::networkConnectionStateChanged, this,
            [this, guard](WifiManager::NetworkConnectionState state) {
                if (state == WifiManager::NCS_Connecting)
                    return;
                if (state == WifiManager::NCS_Connected)
                    emit showMessageDialog(tr("Success"), tr("The device is now connected."));
                if (guard) {
                    guard->finishNetworkConnect();
                    guard->deleteLater();
                }
            });
    manager->connectToNetwork(m_wifiParameters, true);
}
