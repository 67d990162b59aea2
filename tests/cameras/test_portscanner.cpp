// The port scanner against listeners on 127.0.0.x (nothing outside 127.0.0.0/8 is ever
// tried): which addresses it finds, its range checks, stopping, and its form.

#include "kxtest.h"

#include "cameras/portscanner.h"
#include "fields/fieldtypes.h"
#include "fields/genericfield.h"

#include <QTcpServer>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Also set through the form's timeout field, so it has to lie within that field's range of 100 to
// 100000 ms, which form() checks.
constexpr int kTestTimeoutMs = 200;   // a refused loopback connection is left after this
// The longest sweep here tries nine closed ports, about 9 × 200 = 1800 ms at worst. This bound
// leaves room for that, and a failing wait shows only after it runs out.
constexpr int kSweepWaitMs = 10000;   // generous bound for a sweep of a few addresses

// Listeners on some 127.0.0.x addresses, all on the same free port. The port is also held
// (bound, not listening) on the other addresses a sweep may try, so that no other test
// running beside this one can listen there on it and be found.
class Listeners
{
public:
    // Makes up to 20 attempts, each on a fresh system-chosen port. If all of them fail, ok() stays
    // false and every test using this fails at its QVERIFY(listeners.ok()).
    explicit Listeners(const QStringList& addresses)
    {
        // The !m_ok condition ends the loop at the first attempt that takes the port everywhere.
        for (int attempt = 0; attempt < 20 && !m_ok; ++attempt)
            m_ok = take(addresses);
        if (!m_ok)
            qWarning() << "no port free on every swept address for" << addresses;
    }
    ~Listeners() { release(); }
    Listeners(const Listeners&) = delete;
    Listeners& operator=(const Listeners&) = delete;

    bool ok() const { return m_ok; }
    quint16 port() const { return m_port; }

private:
    // Returns false at the first address where the port can't be taken. Whatever was taken up to
    // then stays in m_servers and m_held until the next attempt or the destructor releases it.
    bool take(const QStringList& addresses)
    {
        // Drops the sockets of a failed attempt before trying again, so a retry never keeps an old
        // port open.
        release();
        m_port = 0;
        // Find a port that is free on the first address, then take it on the others too.
        for (const QString& address : addresses) {
            auto server = std::make_unique<QTcpServer>();
            // On the first address m_port is 0, so the system picks a free port. On each later
            // address that same port must also be free, or the whole attempt is abandoned.
            if (!server->listen(QHostAddress(address), m_port))
                return false;
            // After the first listen this reads back the port the system chose; later listens on
            // the same port leave it unchanged.
            m_port = server->serverPort();
            m_servers.push_back(std::move(server));
        }
        for (int last = 1; last <= kSweptAddresses; ++last) {
            const QString address = QStringLiteral("127.0.0.%1").arg(last);
            if (addresses.contains(address))
                continue;
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (fd < 0)
                return false;
            // The descriptor is recorded before bind, so release() closes it even when bind fails
            // and the attempt is given up.
            m_held.push_back(fd);
            sockaddr_in at {};
            at.sin_family = AF_INET;
            at.sin_port = htons(m_port);
            // toIPv4Address() returns the address in host byte order, while sockaddr_in expects
            // network order, hence htonl.
            at.sin_addr.s_addr = htonl(QHostAddress(address).toIPv4Address());
            // A failed bind means something else already uses this port on that address, so a
            // fresh port has to be tried.
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0)
                return false;
        }
        return true;
    }

    void release()
    {
        // Destroying each QTcpServer closes its listener.
        m_servers.clear();
        for (int fd : m_held)
            ::close(fd);
        m_held.clear();
    }

    // The sweep rows use addresses no higher than .4. Rows that sweep up to .9 do so only against
    // closedPort(), not against Listeners.
    static constexpr int kSweptAddresses = 4; // 127.0.0.1 to 127.0.0.4: every address a row uses
    std::vector<std::unique_ptr<QTcpServer>> m_servers;
    std::vector<int> m_held;
    quint16 m_port = 0;
    bool m_ok = false;
};

// A port on which nothing listens: taken from the system, then released.
quint16 closedPort()
{
    // Port 0 lets the system choose a free port. Closing the server right away leaves that port
    // with no listener. A return of 0 means no port could be taken, which some callers check.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// Sets every option a sweep depends on and keeps each attempt short, so that refused connections
// do not slow the tests.
void configure(PortScanner& scanner, const QString& from, const QString& to, int port)
{
    scanner.set_ipFrom(from);
    scanner.set_ipTo(to);
    scanner.set_port(port);
    scanner.set_socketTimeoutMS(kTestTimeoutMs);
}

template <typename T>
T fieldAt(GenericFieldList* fields, int index)
{
    // qobject_cast yields null when the field at that index is not a T, so a reordered form is
    // caught by the QVERIFY that follows.
    return qobject_cast<T>(fields->get(index));
}

} // namespace

class TestPortScanner : public QObject
{
    Q_OBJECT

private slots:
    // Registering the pointer type lets QSignalSpy record the GenericFieldList* argument of
    // showFieldEditDialog and lets value<>() read it back.
    void initTestCase() { qRegisterMetaType<GenericFieldList*>(); }

    void defaults()
    {
        PortScanner scanner;
        QCOMPARE(scanner.scannerState(), PortScanner::SS_Idle);
        QCOMPARE(scanner.port(), 80);
        QCOMPARE(scanner.socketTimeoutMS(), 500);
        QCOMPARE(scanner.currentIp(), -1);
        // The default range is a whole subnet of the PC (or empty without a usable address).
        QCOMPARE(scanner.ipFrom().isEmpty(), scanner.ipTo().isEmpty());
        if (!scanner.ipFrom().isEmpty()) {
            QVERIFY(!scanner.ipFrom().startsWith("169."));
        }
    }

    // Every address of the range is tried, the end address included; only listeners count.
    void sweep_data()
    {
        QTest::addColumn<QStringList>("listenOn");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("single address") << QStringList{ "127.0.0.1" } << "127.0.0.1" << "127.0.0.1"
                                        << QStringList{ "127.0.0.1" };
        QTest::newRow("end address is tried") << QStringList{ "127.0.0.3" } << "127.0.0.1" << "127.0.0.3"
                                              << QStringList{ "127.0.0.3" };
        // The listeners are given in reverse order, but the result follows sweep order, which runs
        // from low to high addresses.
        QTest::newRow("two of three, in order") << QStringList{ "127.0.0.3", "127.0.0.1" } << "127.0.0.1"
                                                << "127.0.0.3" << QStringList{ "127.0.0.1", "127.0.0.3" };
        // A listener on .4 is not reported when the range ends at .3.
        QTest::newRow("listener outside the range") << QStringList{ "127.0.0.4" } << "127.0.0.1" << "127.0.0.3"
                                                    << QStringList();
        // Spaces around both ends of the range are accepted, and the listener on .2 is still
        // found.
        QTest::newRow("surrounding blanks") << QStringList{ "127.0.0.2" } << " 127.0.0.2" << "127.0.0.2 "
                                            << QStringList{ "127.0.0.2" };
    }

    void sweep()
    {
        QFETCH(QStringList, listenOn);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QStringList, expected);

        Listeners listeners(listenOn);
        QVERIFY(listeners.ok());
        PortScanner scanner;
        configure(scanner, from, to, listeners.port());
        QSignalSpy foundSpy(&scanner, &PortScanner::newIpFound);
        QSignalSpy stateSpy(&scanner, &PortScanner::scannerStateChanged);
        QSignalSpy messageSpy(&scanner, &PortScanner::showMessageDialog);

        scanner.startScanning();
        // The state switches to running within startScanning(), before any attempt has completed.
        QCOMPARE(scanner.scannerState(), PortScanner::SS_Running);
        QTRY_COMPARE_WITH_TIMEOUT(scanner.scannerState(), PortScanner::SS_Idle, kSweepWaitMs);

        QCOMPARE(messageSpy.count(), 0);
        // Exactly two state changes are expected: one into running and one back to idle.
        QCOMPARE(stateSpy.count(), 2);
        QCOMPARE(scanner.getFoundIps(), expected);
        QStringList announced;
        for (const QList<QVariant>& args : qAsConst(foundSpy))
            announced.append(args.first().toString());
        // Each newIpFound announcement matches the stored list, in the same order, with no
        // repeats.
        QCOMPARE(announced, expected);
    }

    void closedPortFindsNothing()
    {
        const quint16 port = closedPort();
        // A port of 0 would mean closedPort() could not get a port from the system.
        QVERIFY(port != 0);
        PortScanner scanner;
        configure(scanner, "127.0.0.1", "127.0.0.2", port);
        QSignalSpy currentSpy(&scanner, &PortScanner::currentIpChanged);
        scanner.startScanning();
        QTRY_COMPARE_WITH_TIMEOUT(scanner.scannerState(), PortScanner::SS_Idle, kSweepWaitMs);
        QVERIFY(scanner.getFoundIps().isEmpty());
        // Tried .1 and .2, then ran past the end.
        QCOMPARE(currentSpy.count(), 3);
        QCOMPARE(currentSpy.at(0).first().toInt(), 1);
        QCOMPARE(currentSpy.at(1).first().toInt(), 2);
    }

    void restartClearsResults()
    {
        Listeners listeners({ "127.0.0.1" });
        QVERIFY(listeners.ok());
        PortScanner scanner;
        configure(scanner, "127.0.0.1", "127.0.0.1", listeners.port());
        scanner.startScanning();
        QTRY_COMPARE_WITH_TIMEOUT(scanner.scannerState(), PortScanner::SS_Idle, kSweepWaitMs);
        QCOMPARE(scanner.getFoundIps(), QStringList{ "127.0.0.1" });

        scanner.set_port(closedPort());
        scanner.startScanning();
        // Results from the previous sweep are cleared at once by startScanning(), before the first
        // new attempt completes.
        QVERIFY(scanner.getFoundIps().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(scanner.scannerState(), PortScanner::SS_Idle, kSweepWaitMs);
        QVERIFY(scanner.getFoundIps().isEmpty());
    }

    void stopEndsAfterTheCurrentAttempt()
    {
        PortScanner scanner;
        configure(scanner, "127.0.0.1", "127.0.0.9", closedPort());
        QSignalSpy currentSpy(&scanner, &PortScanner::currentIpChanged);
        scanner.startScanning();
        scanner.stopScanning();
        QTRY_COMPARE_WITH_TIMEOUT(scanner.scannerState(), PortScanner::SS_Idle, kSweepWaitMs);
        // Only .1 was tried; the next step ran past the end.
        QCOMPARE(currentSpy.count(), 2);
        QCOMPARE(currentSpy.at(0).first().toInt(), 1);
        // 10 is one past the end octet 9, the value the counter reaches when a stop cuts the sweep
        // short.
        QCOMPARE(currentSpy.at(1).first().toInt(), 10);
    }

    void stopWhileConnectingReportsTheTriedAddress()
    {
        Listeners listeners({ "127.0.0.1" });
        QVERIFY(listeners.ok());
        PortScanner scanner;
        configure(scanner, "127.0.0.1", "127.0.0.3", listeners.port());
        QSignalSpy foundSpy(&scanner, &PortScanner::newIpFound);
        scanner.startScanning();
        // The attempt on .1 is under way; the stop moves the counter to the end (.3), and the
        // connection that completes after it belongs to .1, not to the end of the range.
        scanner.stopScanning();
        QTRY_COMPARE_WITH_TIMEOUT(scanner.scannerState(), PortScanner::SS_Idle, kSweepWaitMs);
        // This passes when nothing is announced. It fails only if an announcement names any
        // address other than .1.
        for (const QList<QVariant>& found : foundSpy)
            QCOMPARE(found.first().toString(), QStringLiteral("127.0.0.1"));
        // The attempt still in flight when the stop comes must not be credited to the end address
        // the counter was moved to.
        QVERIFY(!scanner.getFoundIps().contains(QStringLiteral("127.0.0.3")));
    }

    // Invalid input: one clear message, no sweep, nothing tried.
    void invalidInput_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<QString>("message");

        const QString badIp = "The IP address is invalid. Please enter a valid IP address of the format '123.123.123.123'.";
        const QString badRange = "The first three parts of the IP range have to be the same ('123.123.123.*').";
        const QString badOrder = "The start IP must not be greater than the end IP.";
        const QString badPort = "The port has to be between 1 and 65535.";
        const QString badTimeout = "The timeout has to be a positive number of milliseconds.";

        QTest::newRow("three parts") << "127.0.0" << "127.0.0.3" << 80 << 100 << badIp;
        QTest::newRow("trailing dot") << "127.0.0.1" << "127.0.0.3." << 80 << 100 << badIp;
        // Empty ends of the range count as invalid addresses, not as a range error.
        QTest::newRow("empty") << "" << "" << 80 << 100 << badIp;
        QTest::newRow("not a number") << "127.0.0.x" << "127.0.0.3" << 80 << 100 << badIp;
        QTest::newRow("sign") << "127.0.0.+1" << "127.0.0.3" << 80 << 100 << badIp;
        QTest::newRow("octet above 255") << "127.0.0.1" << "127.0.0.256" << 80 << 100 << badIp;
        QTest::newRow("empty part") << "127..0.1" << "127.0.0.3" << 80 << 100 << badIp;
        // The first three parts differ (127.0.0 against 127.0.1), so only the last part may vary.
        QTest::newRow("different subnets") << "127.0.0.5" << "127.0.1.9" << 80 << 100 << badRange;
        // Start octet 9 is above end octet 5.
        QTest::newRow("start above end") << "127.0.0.9" << "127.0.0.5" << 80 << 100 << badOrder;
        QTest::newRow("port 0") << "127.0.0.1" << "127.0.0.3" << 0 << 100 << badPort;
        // 65536 is one past the highest valid port, 65535.
        QTest::newRow("port 65536") << "127.0.0.1" << "127.0.0.3" << 65536 << 100 << badPort;
        QTest::newRow("timeout 0") << "127.0.0.1" << "127.0.0.3" << 80 << 0 << badTimeout;
    }

    void invalidInput()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, port);
        QFETCH(int, timeout);
        QFETCH(QString, message);

        PortScanner scanner;
        scanner.set_ipFrom(from);
        scanner.set_ipTo(to);
        scanner.set_port(port);
        scanner.set_socketTimeoutMS(timeout);
        QSignalSpy messageSpy(&scanner, &PortScanner::showMessageDialog);
        QSignalSpy stateSpy(&scanner, &PortScanner::scannerStateChanged);
        QSignalSpy currentSpy(&scanner, &PortScanner::currentIpChanged);

        scanner.startScanning();
        // Checking happens entirely within startScanning(): exactly one dialog, titled "Error",
        // comes out before it returns.
        QCOMPARE(messageSpy.count(), 1);
        QCOMPARE(messageSpy.first().at(0).toString(), QString("Error"));
        QCOMPARE(messageSpy.first().at(1).toString(), message);
        // Nothing is started: no state change and no address tried.
        QCOMPARE(stateSpy.count(), 0);
        QCOMPARE(currentSpy.count(), 0);
        QCOMPARE(scanner.scannerState(), PortScanner::SS_Idle);
    }

    void form()
    {
        // Only .2 listens. The form's start address is later changed to .2, so the sweep tries
        // just that one address.
        Listeners listeners({ "127.0.0.2" });
        QVERIFY(listeners.ok());
        PortScanner scanner;
        scanner.set_ipFrom("127.0.0.1");
        scanner.set_ipTo("127.0.0.2");
        QSignalSpy dialogSpy(&scanner, &PortScanner::showFieldEditDialog);
        scanner.showScannerDialog();

        QCOMPARE(dialogSpy.count(), 1);
        const QList<QVariant> args = dialogSpy.first();
        QCOMPARE(args.at(0).toString(), QString("Port scanner"));
        // A QPointer lets the test see whether the scanner has deleted the field list.
        QPointer<GenericFieldList> fields = args.at(1).value<GenericFieldList*>();
        QVERIFY(fields);
        // The third through fifth arguments of the dialog signal are two false flags and the
        // dialog size of 600 by 400.
        QCOMPARE(args.at(2).toBool(), false);
        QCOMPARE(args.at(3).toBool(), false);
        QCOMPARE(args.at(4).toSize(), QSize(600, 400));

        const QStringList labels = { "The port scanner searches for devices in the Wifi network. It can help with finding connected cameras.",
            "Start IP", "End IP", "Start", "Stop", "Port", "Timeout", "Current IP", "Found IPs" };
        // Nine fields in a fixed order; the indices used below depend on it.
        QCOMPARE(fields->count(), labels.size());
        for (int i = 0; i < labels.size(); ++i)
            QCOMPARE(qobject_cast<GenericField*>(fields->get(i))->label(), labels.at(i));

        auto* startIp = fieldAt<TextInputField*>(fields, 1);
        auto* startButton = fieldAt<ButtonField*>(fields, 3);
        auto* stopButton = fieldAt<ButtonField*>(fields, 4);
        auto* portField = fieldAt<IntInputField*>(fields, 5);
        auto* timeoutField = fieldAt<IntInputField*>(fields, 6);
        auto* currentIp = fieldAt<HeaderFooterTextField*>(fields, 7);
        auto* found = fieldAt<TextInputField*>(fields, 8);
        QVERIFY(startIp && startButton && stopButton && portField && timeoutField && currentIp && found);
        QCOMPARE(startIp->text(), QString("127.0.0.1"));
        QCOMPARE(portField->value(), 80);
        QCOMPARE(portField->minimum(), 1);
        QCOMPARE(portField->maximum(), 65535);
        QCOMPARE(timeoutField->minimum(), 100);
        QCOMPARE(timeoutField->maximum(), 100000);
        QCOMPARE(timeoutField->appendix(), QString("Ms."));
        QCOMPARE(currentIp->footer(), QString("-"));
        QCOMPARE(found->fieldType(), GenericField::FT_TextArea);
        // Before a sweep only the start controls are visible; the stop button and the current
        // address appear only while a sweep runs.
        QVERIFY(!stopButton->visible() && !currentIp->visible());
        QVERIFY(startButton->visible());

        // Editing the form changes the scanner.
        startIp->set_text("127.0.0.2");
        // Setting a field's value writes it straight through to the scanner.
        portField->set_value(listeners.port());
        timeoutField->set_value(kTestTimeoutMs);
        QCOMPARE(scanner.ipFrom(), QString("127.0.0.2"));
        QCOMPARE(scanner.port(), int(listeners.port()));
        QCOMPARE(scanner.socketTimeoutMS(), kTestTimeoutMs);

        // Stale text is placed here to show that starting a sweep clears the results field.
        found->set_text("old results\n");
        // Emitting clicked starts the sweep synchronously, so the checks that follow see it
        // already running.
        emit startButton->clicked();
        QCOMPARE(found->text(), QString());
        QCOMPARE(scanner.scannerState(), PortScanner::SS_Running);
        QVERIFY(stopButton->visible() && currentIp->visible());
        // While a sweep runs, the inputs and the start button are hidden.
        QVERIFY(!startButton->visible() && !startIp->visible() && !portField->visible() && !timeoutField->visible());
        // The current-address footer shows the first address as soon as the sweep starts.
        QCOMPARE(currentIp->footer(), QString("127.0.0.2"));

        QTRY_COMPARE_WITH_TIMEOUT(scanner.scannerState(), PortScanner::SS_Idle, kSweepWaitMs);
        // Each found address is appended with a trailing newline.
        QCOMPARE(found->text(), QString("127.0.0.2\n"));
        // After the sweep the footer still shows the last address tried.
        QCOMPARE(currentIp->footer(), QString("127.0.0.2"));
        QVERIFY(startButton->visible() && !stopButton->visible());
    }

    // Closing the form: finished, then the form's end, then the list goes; a cancel also
    // stops a running sweep, Ok leaves it to the owner.
    void closingTheForm_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("ok") << false;
        QTest::newRow("cancel") << true;
    }

    void closingTheForm()
    {
        QFETCH(bool, cancel);
        PortScanner scanner;
        configure(scanner, "127.0.0.1", "127.0.0.9", closedPort());
        QSignalSpy dialogSpy(&scanner, &PortScanner::showFieldEditDialog);
        scanner.showScannerDialog();
        QPointer<GenericFieldList> fields = dialogSpy.first().at(1).value<GenericFieldList*>();
        QVERIFY(fields);
        QStringList order;
        // The lambdas record the order in which the two signals fire.
        connect(&scanner, &PortScanner::finished, this, [&]() { order << "finished"; });
        connect(fields.data(), &GenericFieldList::editingFinished, this, [&]() { order << "editingFinished"; });
        QSignalSpy currentSpy(&scanner, &PortScanner::currentIpChanged);

        scanner.startScanning();
        if (cancel)
            emit fields->cancel();
        else
            emit fields->save();
        // Both signals fire during the emit of save or cancel, with finished first.
        QCOMPARE(order, (QStringList{ "finished", "editingFinished" }));
        // The field list is deleted later rather than at once, so its deletion is waited for.
        QTRY_VERIFY(fields.isNull());

        if (cancel) {
            QTRY_COMPARE_WITH_TIMEOUT(scanner.scannerState(), PortScanner::SS_Idle, kSweepWaitMs);
            // A cancel stops the sweep after the attempt on .1, and the counter then jumps past
            // the end.
            QCOMPARE(currentSpy.count(), 2); // .1, then past the end
        } else {
            // With Ok the sweep over nine closed addresses keeps going. After at least two address
            // changes it is still running, because only the owner would stop it.
            QTRY_VERIFY_WITH_TIMEOUT(currentSpy.count() >= 2, kSweepWaitMs);
            QCOMPARE(scanner.scannerState(), PortScanner::SS_Running);
        }
    }
};

KX_TEST_MAIN(TestPortScanner)
#include "test_portscanner.moc"
