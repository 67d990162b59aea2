#include "cameras/win32wifimanager.h"

#include "common/translator.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

namespace {

const QString kNetshProgram = QStringLiteral("netsh");

// A stopped child is reaped within this time; it was killed, so it cannot linger.
constexpr int kReapTimeoutMs = 1000;
constexpr int kMaxSsidBytes = 32; // the 802.11 limit of an SSID

// The marker that the tool prints when the Wifi service has no usable interface.
const QByteArray kNoInterfaceMarker = QByteArrayLiteral("WlanGetAvailableNetworkList");

struct NetshResult
{
    bool finished = false; // started and ended within the time-out
    bool exitedNormally = false;
    int exitCode = -1;
    QByteArray output;
};

NetshResult runNetsh(const QStringList& arguments, int timeoutMs, const QString& nativeArguments = QString())
{
    NetshResult result;
    QProcess process;
    process.setProgram(kNetshProgram);
#ifdef Q_OS_WIN
    // netsh reads name="..." literally, while the list form would escape the quotes; the
    // caller has made sure the text holds no quote of its own.
    if (!nativeArguments.isEmpty())
        process.setNativeArguments(nativeArguments);
    else
        process.setArguments(arguments);
#else
    Q_UNUSED(nativeArguments)
    process.setArguments(arguments);
#endif
    process.setProcessChannelMode(QProcess::SeparateChannels);

    const QDeadlineTimer deadline(timeoutMs);
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(int(deadline.remainingTime()))) {
        qCWarning(lcWifi) << "netsh" << arguments << "did not start:" << process.errorString();
        return result;
    }
    process.closeWriteChannel();
    if (!process.waitForFinished(int(deadline.remainingTime()))) {
        qCWarning(lcWifi) << "netsh" << arguments << "gave no answer within" << timeoutMs << "ms";
        process.kill();
        process.waitForFinished(kReapTimeoutMs);
        return result;
    }
    result.finished = true;
    result.exitedNormally = process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.output = process.readAllStandardOutput();
    return result;
}

// The output as text (local code page, up to the first NUL), one entry per line feed.
QStringList outputLines(const QByteArray& output)
{
    const int nul = output.indexOf('\0');
    const QByteArray text = nul >= 0 ? output.left(nul) : output;
    return QString::fromLocal8Bit(text).split(QLatin1Char('\n'));
}

// A value line holds a colon; its value is the text after the first one, exactly as the tool
// prints it: only the one blank that separates it from the colon and the line's carriage
// return are dropped. An SSID may begin or end with blanks, and the same network must be
// recognised when its name comes back from the tool. A value of blanks only is empty.
bool lineValue(const QString& line, QString* value)
{
    const int colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return false;
    QString text = line.mid(colon + 1);
    if (text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    if (text.startsWith(QLatin1Char(' ')))
        text.remove(0, 1);
    *value = text.trimmed().isEmpty() ? QString() : text;
    return true;
}

// The text with its control characters shown as escapes, for the log.
QString printable(const QString& text)
{
    QString result;
    for (const QChar ch : text) {
        if (ch.category() == QChar::Other_Control)
            result += QStringLiteral("\\x%1").arg(ch.unicode(), 2, 16, QLatin1Char('0'));
        else
            result += ch;
    }
    return result;
}

// The SSID values of the interface status, in output order ("BSSID" lines do not count).
QStringList interfaceSsids(const QStringList& lines)
{
    QStringList ssids;
    for (const QString& line : lines) {
        QString value;
        if (line.trimmed().startsWith(QLatin1String("SSID")) && lineValue(line, &value) && !value.isEmpty())
            ssids.append(value);
    }
    return ssids;
}

} // namespace

Win32WifiManager::Win32WifiManager(QObject* parent)
    : WifiManager(parent)
{
}

bool Win32WifiManager::isValidSsid(const QString& ssid)
{
    if (ssid.isEmpty() || ssid.toUtf8().size() > kMaxSsidBytes)
        return false;
    for (const QChar ch : ssid) {
        if (ch == QLatin1Char('"') || ch.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

void Win32WifiManager::getConnectedNetworkSSID(SsidCallback callback)
{
    QString ssid;
    const NetshResult result = runNetsh({ "wlan", "show", "interfaces" }, m_timeouts.interfacesMs);
    if (result.finished)
        ssid = interfaceSsids(outputLines(result.output)).value(0);
    if (callback)
        callback(ssid);
}

void Win32WifiManager::refreshNetworksInternal(QPointer<ProgressObject> progress)
{
    QList<WifiNetworkInfo> networks;
    const NetshResult result = runNetsh({ "wlan", "show", "profile" }, m_timeouts.profilesMs);
    if (result.finished) {
        const QStringList lines = outputLines(result.output);
        for (const QString& line : lines) {
            QString value;
            if (lineValue(line, &value) && !value.isEmpty())
                networks.append(WifiNetworkInfo(value));
        }
    } else {
        Translator* strings = Translator::instance();
        emit showMessageDialog(strings->strError(), strings->strErrorQueryingWifiNetworks());
    }
    finishNetworkRefresh(networks, progress);
}

void Win32WifiManager::connectToNetworkInternal(const WifiNetworkInfo& network, QPointer<ProgressObject> progress)
{
    Q_UNUSED(progress)
    const QString ssid = network.ssid();
    if (!isValidSsid(ssid)) {
        qCWarning(lcWifi) << "netsh: refusing to connect to an SSID that is empty, too long or holds quotes"
                          << "or control characters:" << printable(ssid);
        update_networkConnectionState(NCS_Error);
        return;
    }

    // One budget for the request and its confirmation: the user interface waits no longer
    // than that, and a PC that joins the network later has still failed this attempt.
    const QDeadlineTimer deadline(qMax(m_timeouts.connectMs, 1));
    const QString nameArgument = QStringLiteral("name=\"%1\"").arg(ssid);
    const NetshResult result = runNetsh({ "wlan", "connect", nameArgument }, m_timeouts.connectMs,
        QStringLiteral("wlan connect ") + nameArgument);
    if (!result.finished) {
        update_networkConnectionState(NCS_Error);
        return;
    }
    // The tool names the network in quotes only in its failure texts.
    const QByteArray quotedSsid = '"' + ssid.toLocal8Bit() + '"';
    if (result.output.contains(quotedSsid) || result.output.contains(kNoInterfaceMarker)) {
        qCWarning(lcWifi) << "netsh: connecting to" << ssid << "failed:" << QString::fromLocal8Bit(result.output).trimmed();
        update_networkConnectionState(NCS_Error);
        return;
    }
    if (!result.exitedNormally || result.exitCode != 0) {
        qCWarning(lcWifi) << "netsh: connect request for" << ssid << "ended with exit code" << result.exitCode;
        update_networkConnectionState(NCS_Error);
        return;
    }

    // A request without a failure text is not yet a connection: wait until the interface
    // status shows the network, within what is left of the budget.
    while (deadline.remainingTime() > 0) {
        const int queryTimeout = int(qMin<qint64>(m_timeouts.interfacesMs, deadline.remainingTime()));
        const NetshResult status = runNetsh({ "wlan", "show", "interfaces" }, qMax(queryTimeout, 1));
        if (status.finished && interfaceSsids(outputLines(status.output)).contains(ssid)) {
            update_networkConnectionState(NCS_Connected);
            return;
        }
        const qint64 pause = qMin<qint64>(m_timeouts.confirmPollIntervalMs, deadline.remainingTime());
        if (pause <= 0)
            break;
        QThread::msleep(static_cast<unsigned long>(pause));
    }
    qCWarning(lcWifi) << "netsh: the interface did not show network" << ssid << "after the connect request";
    update_networkConnectionState(NCS_Error);
}
