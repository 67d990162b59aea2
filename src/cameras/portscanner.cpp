/*
 * Sweeps one address at a time over a single socket. startScanning checks the range and settings,
 * then scanNextIp advances currentIp, arms the single-shot timer and connects. A connection emits
 * newIpFound and disconnects, and the queued disconnected signal starts the next attempt; a
 * time-out aborts and moves on directly. Once currentIp passes the end value the state returns to
 * idle. showScannerDialog builds a form that swaps idle and running controls on scannerState and
 * lists each found address.
 */
#include "cameras/portscanner.h"

#include "common/translator.h"
#include "fields/fieldtypes.h"
#include "fields/genericfield.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QNetworkInterface>
#include <QTcpSocket>
#include <QTimer>

Q_LOGGING_CATEGORY(lcPortScanner, "kadrix.cameras.portscanner")

namespace {

constexpr int kDefaultPort = 80;            // cameras' web servers
constexpr int kDefaultTimeoutMs = 500;      // a device in the same Wifi answers well within this
constexpr int kMinPort = 1;
constexpr int kMaxPort = 65535;
constexpr int kMinTimeoutFieldMs = 100;     // below this even nearby devices are missed
constexpr int kMaxTimeoutFieldMs = 100000;
constexpr int kMaxOctet = 255;
const QSize kDialogSize(600, 400);

// One dotted IPv4 address: four decimal parts 0-255. False for anything else.
bool parseAddress(const QString& text, int parts[4])
{
    const QStringList fields = text.trimmed().split(QLatin1Char('.'));
    if (fields.size() != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        const QString& field = fields.at(i);
        // The length cap keeps toInt within range and rejects padded forms such as "0255"; "256"
        // passes the digit test and fails at the octet check below.
        if (field.isEmpty() || field.size() > 3)
            return false;
        for (const QChar ch : field) {
            if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
                return false;
        }
        parts[i] = field.toInt();
        if (parts[i] > kMaxOctet)
            return false;
    }
    return true;
}

} // namespace

PortScanner::PortScanner(QObject* parent)
    : QObject(parent)
    , m_socket(new QTcpSocket(this))
    , m_timer(new QTimer(this))
{
    m_scannerState = SS_Idle;
    m_port = kDefaultPort;
    m_socketTimeoutMS = kDefaultTimeoutMs;
    m_currentIp = -1;

    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 0);
    // One time-out per attempt: scanNextIp restarts it for every address.
    m_timer->setSingleShot(true);

    // Found addresses are kept through the scanner's own signal, so getFoundIps holds exactly what
    // the dialog lists.
    connect(this, &PortScanner::newIpFound, this, [this](const QString& ip) { m_foundIps.append(ip); });
    connect(m_socket, &QTcpSocket::connected, this, &PortScanner::socketConnected);
    // Queued: the next attempt reuses the socket, which must first finish its own disconnect.
    connect(m_socket, &QTcpSocket::disconnected, this, &PortScanner::socketDisconnected, Qt::QueuedConnection);
    connect(m_timer, &QTimer::timeout, this, &PortScanner::attemptTimedOut);

    // The default range is the subnet of the PC's first real IPv4 address.
    const QList<QHostAddress> addresses = QNetworkInterface::allAddresses();
    for (const QHostAddress& address : addresses) {
        if (address.protocol() != QAbstractSocket::IPv4Protocol || address == QHostAddress(QHostAddress::LocalHost))
            continue;
        const QString text = address.toString();
        if (text.startsWith(QLatin1String("169."))) // link-local: no DHCP, no camera there
            continue;
        const QStringList parts = text.split(QLatin1Char('.'));
        if (parts.size() == 4) {
            const QString prefix = QStringLiteral("%1.%2.%3").arg(parts.at(0), parts.at(1), parts.at(2));
            set_ipFrom(prefix + QStringLiteral(".0"));
            set_ipTo(prefix + QStringLiteral(".255"));
        } else {
            set_ipFrom(text);
            set_ipTo(text);
        }
        // Only the first matching address is used; with none, ipFrom and ipTo keep their initial
        // values.
        break;
    }
}

QString PortScanner::addressOf(int lastPart) const
{
    return QStringLiteral("%1.%2").arg(m_prefix, QString::number(lastPart));
}

void PortScanner::showError(const QString& message)
{
    qCWarning(lcPortScanner) << "scan not started:" << message;
    emit showMessageDialog(Translator::instance()->strError(), message);
}

void PortScanner::startScanning()
{
    // Cleared before validation, so an invalid start also leaves getFoundIps empty.
    m_foundIps.clear();

    int from[4];
    int to[4];
    if (!parseAddress(m_ipFrom, from) || !parseAddress(m_ipTo, to)) {
        showError(tr("The IP address is invalid. Please enter a valid IP address of the format '123.123.123.123'."));
        return;
    }
    if (from[0] != to[0] || from[1] != to[1] || from[2] != to[2]) {
        showError(tr("The first three parts of the IP range have to be the same ('123.123.123.*')."));
        return;
    }
    if (from[3] > to[3]) {
        showError(tr("The start IP must not be greater than the end IP."));
        return;
    }
    if (m_port < kMinPort || m_port > kMaxPort) {
        showError(tr("The port has to be between %1 and %2.").arg(kMinPort).arg(kMaxPort));
        return;
    }
    // The dialog field limits the time-out to 100 ms or more, but the property can be set
    // directly, so only a positive value is required here.
    if (m_socketTimeoutMS <= 0) {
        showError(tr("The timeout has to be a positive number of milliseconds."));
        return;
    }

    // A restart while running drops the attempt in progress.
    m_timer->stop();
    m_socket->abort();

    m_prefix = QStringLiteral("%1.%2.%3").arg(from[0]).arg(from[1]).arg(from[2]);
    m_startValue = from[3];
    m_endValue = to[3];
    qCDebug(lcPortScanner) << "scanning" << addressOf(m_startValue) << "to" << addressOf(m_endValue) << "port" << m_port;

    // One below the start because scanNextIp increments first: for .10 to .12 it starts at 9 and
    // the first attempt is .10.
    m_currentIp = m_startValue - 1;
    update_scannerState(SS_Running);
    scanNextIp();
}

void PortScanner::stopScanning()
{
    // The next scanNextIp, from the pending disconnect or time-out, then runs past the end and
    // returns the state to idle.
    m_currentIp = m_endValue;
    m_socket->disconnectFromHost();
}

void PortScanner::scanNextIp()
{
    ++m_currentIp;
    // Also emitted for the value one past the range, which the dialog ignores.
    emit currentIpChanged(m_currentIp);

    if (m_currentIp <= m_endValue) {
        m_attemptAddress = addressOf(m_currentIp);
        m_timer->start(m_socketTimeoutMS);
        m_socket->connectToHost(m_attemptAddress, quint16(m_port), QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    } else {
        update_scannerState(SS_Idle);
    }
}

// The timer is stopped so it cannot abort the connection that is now being closed.
void PortScanner::socketConnected()
{
    m_timer->stop();
    emit newIpFound(m_attemptAddress);
    // The queued disconnected signal that follows moves the sweep to the next address.
    m_socket->disconnectFromHost();
}

void PortScanner::socketDisconnected()
{
    scanNextIp();
}

void PortScanner::attemptTimedOut()
{
    m_timer->stop();
    // The unanswered attempt is dropped and the next address is tried at once, without waiting for
    // a socket signal.
    m_socket->abort();
    scanNextIp();
}

void PortScanner::showScannerDialog()
{
    Translator* strings = Translator::instance();
    // The form is parented to the scanner and deleted when the dialog is saved or cancelled.
    auto* fields = new GenericFieldList(this);

    fields->append(new InfoTextField(strings->strPortScannerInfo()));

    auto* startIpField = new TextInputField(strings->strStartIp(), m_ipFrom);
    connect(startIpField, &TextInputField::textChanged, this, &PortScanner::set_ipFrom);
    fields->append(startIpField);

    auto* endIpField = new TextInputField(strings->strEndIp(), m_ipTo);
    connect(endIpField, &TextInputField::textChanged, this, &PortScanner::set_ipTo);
    fields->append(endIpField);

    auto* startButton = new ButtonField(strings->strStart());
    fields->append(startButton);

    auto* stopButton = new ButtonField(strings->strStop());
    stopButton->update_visible(false);
    connect(stopButton, &ButtonField::clicked, this, &PortScanner::stopScanning);
    fields->append(stopButton);

    auto* portField = new IntInputField(strings->strPort(), m_port);
    portField->update_minimum(kMinPort);
    portField->update_maximum(kMaxPort);
    connect(portField, &IntInputField::valueChanged, this, &PortScanner::set_port);
    fields->append(portField);

    auto* timeoutField = new IntInputField(strings->strTimeout(), m_socketTimeoutMS);
    timeoutField->update_minimum(kMinTimeoutFieldMs);
    timeoutField->update_maximum(kMaxTimeoutFieldMs);
    timeoutField->update_appendix(strings->strMillisecond());
    connect(timeoutField, &IntInputField::valueChanged, this, &PortScanner::set_socketTimeoutMS);
    fields->append(timeoutField);

    auto* currentIpField = new HeaderFooterTextField(strings->strCurrentIp(), QStringLiteral("-"));
    currentIpField->update_visible(false);
    // The field's footer shows the address being tried while the sweep runs.
    connect(this, &PortScanner::currentIpChanged, currentIpField, [this, currentIpField](int value) {
        // After the last address the counter runs one past the range; that is no address.
        if (value >= m_startValue && value <= m_endValue)
            currentIpField->update_footer(addressOf(value));
    });
    fields->append(currentIpField);

    auto* foundField = new TextInputField(strings->strFoundIPs(), QString());
    foundField->setMultiline(true);
    connect(this, &PortScanner::newIpFound, foundField,
        [foundField](const QString& ip) { foundField->set_text(foundField->text() + ip + QLatin1Char('\n')); });
    fields->append(foundField);

    connect(startButton, &ButtonField::clicked, this, [this, foundField]() {
        // Results arrive only through the event loop, so clearing the list after the call still
        // runs before any new address is added.
        startScanning();
        foundField->clearText();
    });

    const QList<GenericField*> idleOnly = { startIpField, endIpField, startButton, portField, timeoutField };
    const QList<GenericField*> runningOnly = { stopButton, currentIpField };
    // The range, port, time-out and start fields show only while idle; stop and the current
    // address show only while running.
    connect(this, &PortScanner::scannerStateChanged, fields, [idleOnly, runningOnly](ScannerState state) {
        const bool running = state == SS_Running;
        for (GenericField* field : idleOnly)
            field->update_visible(!running);
        for (GenericField* field : runningOnly)
            field->update_visible(running);
    });

    // Saving closes the form without calling stopScanning.
    connect(fields, &GenericFieldList::save, this, [this, fields]() {
        emit finished();
        emit fields->editingFinished();
        fields->deleteLater();
    });
    connect(fields, &GenericFieldList::cancel, this, [this, fields]() {
        // Cancelling first ends the sweep, then closes and deletes the form.
        stopScanning();
        emit finished();
        emit fields->editingFinished();
        fields->deleteLater();
    });

    // false is passed for both cancelable and modal.
    emit showFieldEditDialog(strings->strPortScanner(), fields, false, false, kDialogSize);
}
