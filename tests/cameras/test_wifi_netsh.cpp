// The netsh-based Wifi manager against a scripted stand-in for the tool (tests/fakes/netsh,
// first on this test's PATH): parsing of its output, the bounded waits, the checks on the
// SSID before it reaches the command line and the confirmation of a connection.

#include "kxtest.h"

#include "fakes/netsh/fakenetsh.h"

#include "cameras/win32wifimanager.h"
#include "fields/requestobjects.h"

#include <QElapsedTimer>
#include <QStandardPaths>

namespace {

// What the real tool prints for a connected interface (shortened), with Windows line ends.
const QByteArray kInterfacesConnected = "\r\nThere is 1 interface on the system: \r\n\r\n"
                                        "    Name                   : Wi-Fi\r\n"
                                        "    State                  : connected\r\n"
                                        "    SSID                   : GP24500456\r\n"
                                        "    BSSID                  : d6:32:60:aa:bb:cc\r\n"
                                        "    Signal                 : 99%\r\n\r\n";
const QByteArray kInterfacesOther = "    State                  : connected\r\n"
                                    "    SSID                   : HomeNet\r\n";
const QByteArray kConnectOk = "Connection request was completed successfully.\r\n";

// Time-outs for a tool that does not answer: short, since waiting them out proves nothing more.
Win32WifiManager::Timeouts shortTimeouts()
{
    Win32WifiManager::Timeouts timeouts;
    timeouts.interfacesMs = 300;
    timeouts.profilesMs = 300;
    timeouts.connectMs = 600;
    timeouts.confirmPollIntervalMs = 50;
    return timeouts;
}

// For a tool that answers at once: only a hang would reach these, so a loaded machine that
// takes a second or more to start each of the tool's processes (forking a sanitizer build beside
// other work) is no failure.
Win32WifiManager::Timeouts answeringToolTimeouts()
{
    Win32WifiManager::Timeouts timeouts;
    timeouts.interfacesMs = 30000;
    timeouts.profilesMs = 30000;
    timeouts.connectMs = 30000;
    return timeouts;
}

// For a network that never shows: the wait lasts the whole budget, which leaves the
// request's process time to start on a loaded machine (forking a sanitizer build beside other
// work can take most of a second) and keeps the row short.
Win32WifiManager::Timeouts neverShownTimeouts()
{
    Win32WifiManager::Timeouts timeouts = shortTimeouts();
    timeouts.interfacesMs = 1000;
    timeouts.connectMs = 3000;
    timeouts.confirmPollIntervalMs = 100;
    return timeouts;
}

WifiManager::NetworkConnectionState connectOnce(Win32WifiManager& manager, const QString& ssid, bool progress = false)
{
    manager.connectToNetwork(WifiNetworkInfo(ssid), progress);
    return manager.networkConnectionState();
}

} // namespace

class TestWifiNetsh : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString tool = QStandardPaths::findExecutable("netsh");
        QVERIFY2(tool.endsWith("tests/fakes/netsh/netsh"), qPrintable("netsh resolves to '" + tool + "'"));
    }

    void connectedSsid_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("expected");

        QTest::newRow("connected interface") << kInterfacesConnected << "GP24500456";
        QTest::newRow("BSSID line first does not count")
            << QByteArray("    BSSID : d6:32:60:aa:bb:cc\n    SSID : Cam\n") << "Cam";
        QTest::newRow("empty SSID value skipped") << QByteArray("SSID :   \nSSID : Second\n") << "Second";
        QTest::newRow("colon inside the name") << QByteArray("   SSID   : Cam: Front\n") << "Cam: Front";
        QTest::newRow("blanks around the name are part of it")
            << QByteArray("    SSID                   :  Cam 1 \r\n") << " Cam 1 ";
        QTest::newRow("not connected") << QByteArray("    State : disconnected\n") << QString();
        QTest::newRow("text after a NUL is ignored") << QByteArray("State : x\n\0SSID : Hidden\n", 26) << QString();
        QTest::newRow("no output") << QByteArray() << QString();
    }

    void connectedSsid()
    {
        QFETCH(QByteArray, output);
        QFETCH(QString, expected);
        FakeNetsh fake;
        fake.set("interfaces.txt", output);

        Win32WifiManager manager;
        manager.setTimeouts(answeringToolTimeouts());
        int calls = 0;
        QString answer = QStringLiteral("unset");
        manager.getConnectedNetworkSSID([&](const QString& ssid) {
            ++calls;
            answer = ssid;
        });
        QCOMPARE(calls, 1);
        QCOMPARE(answer, expected);
        QCOMPARE(fake.calls(), (QList<QStringList>{ { "wlan", "show", "interfaces" } }));
    }

    void profileList_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("typical")
            << QByteArray("\r\nProfiles on interface Wi-Fi:\r\n\r\nGroup policy profiles (read only)\r\n"
                          "---------------------------------\r\n    <None>\r\n\r\nUser profiles\r\n-------------\r\n"
                          "    All User Profile     : GP24500456\r\n    All User Profile     : YDXJ_1234567\r\n\r\n")
            << QStringList{ "GP24500456", "YDXJ_1234567" };
        QTest::newRow("name with a colon keeps the rest")
            << QByteArray("    All User Profile : THETA:XS001\n") << QStringList{ "THETA:XS001" };
        QTest::newRow("line ending in a colon adds nothing") << QByteArray("Profiles on interface Wi-Fi:\n") << QStringList();
        QTest::newRow("duplicates stay") << QByteArray("a : X\nb : X\n") << QStringList{ "X", "X" };
        QTest::newRow("blanks around names are kept")
            << QByteArray("    All User Profile     :  GoPro \r\n    All User Profile     : Yi  \r\n")
            << QStringList{ " GoPro ", "Yi  " };
    }

    void profileList()
    {
        QFETCH(QByteArray, output);
        QFETCH(QStringList, expected);
        FakeNetsh fake;
        fake.set("profile.txt", output);

        Win32WifiManager manager;
        manager.setTimeouts(answeringToolTimeouts());
        QSignalSpy finishedSpy(&manager, &WifiManager::wifiRefreshFinished);
        QSignalSpy messageSpy(&manager, &WifiManager::showMessageDialog);
        manager.refreshNetworks(false);

        QCOMPARE(finishedSpy.count(), 1);
        QCOMPARE(messageSpy.count(), 0);
        QStringList names;
        for (const WifiNetworkInfo& network : finishedSpy.first().at(0).value<QList<WifiNetworkInfo>>()) {
            names.append(network.ssid());
            QVERIFY(network.password().isEmpty());
            QCOMPARE(network.securityType(), WifiNetworkInfo::WS_WPA);
        }
        QCOMPARE(names, expected);
        QCOMPARE(fake.calls(), (QList<QStringList>{ { "wlan", "show", "profile" } }));
    }

    // A tool that never answers: every operation gives up after its time-out, reports the
    // failure and leaves no process behind.
    void hangingToolIsBounded()
    {
        FakeNetsh fake;
        for (const char* cmd : { "interfaces.hang", "profile.hang", "connect.hang" })
            fake.set(cmd, QByteArray());
        Win32WifiManager manager;
        manager.setTimeouts(shortTimeouts());

        QString answer = QStringLiteral("unset");
        manager.getConnectedNetworkSSID([&](const QString& ssid) { answer = ssid; });
        QCOMPARE(answer, QString());
        QVERIFY(!fake.hangingProcessAlive("interfaces"));

        QSignalSpy messageSpy(&manager, &WifiManager::showMessageDialog);
        QSignalSpy finishedSpy(&manager, &WifiManager::wifiRefreshFinished);
        manager.refreshNetworks(true);
        QCOMPARE(finishedSpy.count(), 1);
        QVERIFY(finishedSpy.first().at(0).value<QList<WifiNetworkInfo>>().isEmpty());
        QCOMPARE(messageSpy.count(), 1);
        QCOMPARE(messageSpy.first().at(0).toString(), QString("Error"));
        QCOMPARE(messageSpy.first().at(1).toString(), QString("Error querying the list of available Wifi networks."));
        QCOMPARE(manager.networkRefreshState(), WifiManager::NRS_Idle);
        QVERIFY(!fake.hangingProcessAlive("profile"));

        messageSpy.clear();
        QCOMPARE(connectOnce(manager, "GP24500456", true), WifiManager::NCS_Error);
        QCOMPARE(messageSpy.count(), 1);
        QCOMPARE(messageSpy.first().at(1).toString(), QString("Error while connecting to network 'GP24500456'."));
        QVERIFY(!fake.hangingProcessAlive("connect"));
    }

    void missingToolReportsError()
    {
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(kxtest::homePath() + "/no-tools-here"));
        Win32WifiManager manager;
        QSignalSpy messageSpy(&manager, &WifiManager::showMessageDialog);
        QSignalSpy finishedSpy(&manager, &WifiManager::wifiRefreshFinished);
        manager.refreshNetworks(false);
        const auto state = connectOnce(manager, "Cam");
        qputenv("PATH", path);

        QCOMPARE(finishedSpy.count(), 1);
        QCOMPARE(messageSpy.count(), 1);
        QCOMPARE(messageSpy.first().at(1).toString(), QString("Error querying the list of available Wifi networks."));
        QCOMPARE(state, WifiManager::NCS_Error);
    }

    // Success needs the tool's silence about failure, a zero exit code and, within a few
    // seconds, the interface showing the network.
    void connectOutcome_data()
    {
        QTest::addColumn<QByteArray>("connectOutput");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("interfacesAfter");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("shortBudget");

        QTest::newRow("joined") << kConnectOk << 0 << kInterfacesConnected << int(WifiManager::NCS_Connected) << false;
        QTest::newRow("no profile: names the SSID in quotes")
            << QByteArray("There is no profile \"GP24500456\" assigned to the specified interface.\r\n") << 1
            << kInterfacesConnected << int(WifiManager::NCS_Error) << false;
        QTest::newRow("SSID in quotes with exit 0 still fails")
            << QByteArray("Network \"GP24500456\" unavailable.\r\n") << 0 << kInterfacesConnected << int(WifiManager::NCS_Error) << false;
        QTest::newRow("no Wifi interface")
            << QByteArray("Function WlanGetAvailableNetworkList returns error 1062\r\n") << 0 << kInterfacesConnected
            << int(WifiManager::NCS_Error) << false;
        QTest::newRow("non-zero exit without a text") << QByteArray() << 1 << kInterfacesConnected << int(WifiManager::NCS_Error) << false;
        QTest::newRow("request accepted, interface stays on another network")
            << kConnectOk << 0 << kInterfacesOther << int(WifiManager::NCS_Error) << true;
    }

    void connectOutcome()
    {
        QFETCH(QByteArray, connectOutput);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, interfacesAfter);
        QFETCH(int, expected);
        QFETCH(bool, shortBudget);
        FakeNetsh fake;
        fake.set("interfaces.txt", kInterfacesOther);
        fake.set("connect.txt", connectOutput);
        fake.set("connect.exit", QByteArray::number(exitCode));
        fake.set("connect.interfaces", interfacesAfter);

        Win32WifiManager manager;
        manager.setTimeouts(shortBudget ? neverShownTimeouts() : answeringToolTimeouts());
        QSignalSpy stateSpy(&manager, &WifiManager::networkConnectionStateChanged);
        QCOMPARE(int(connectOnce(manager, "GP24500456")), expected);
        QCOMPARE(stateSpy.count(), 2); // connecting, then the outcome, all before the call returned

        const QList<QStringList> calls = fake.calls();
        QVERIFY(!calls.isEmpty());
        QCOMPARE(calls.first(), (QStringList{ "wlan", "connect", "name=\"GP24500456\"" }));
        for (int i = 1; i < calls.size(); ++i)
            QCOMPARE(calls.at(i), (QStringList{ "wlan", "show", "interfaces" }));
    }

    void defaultTimeouts()
    {
        const Win32WifiManager::Timeouts timeouts = Win32WifiManager().timeouts();
        QCOMPARE(timeouts.interfacesMs, 1000);
        QCOMPARE(timeouts.profilesMs, 2000);
        QCOMPARE(timeouts.connectMs, 5000);
    }

    // The request and the wait for the interface share one budget: a PC that never shows the
    // network holds the user interface for about the budget, not the budget and then more.
    void connectKeepsOneBudget()
    {
        FakeNetsh fake;
        fake.set("interfaces.txt", kInterfacesOther);
        fake.set("connect.txt", kConnectOk);
        Win32WifiManager manager;
        Win32WifiManager::Timeouts timeouts;
        timeouts.connectMs = 1000;
        manager.setTimeouts(timeouts);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(connectOnce(manager, "GP24500456"), WifiManager::NCS_Error);
        const qint64 elapsed = clock.elapsed();
        // At most the budget and a last status query reaped after it (about 2 s), with room for a
        // busy machine, and still below the budget and the four seconds that a separate
        // confirmation wait used to add.
        QVERIFY2(elapsed < 4800, qPrintable(QString::number(elapsed)));
        // The request, then status queries while the budget lasts: none when a busy machine
        // took the whole budget to start the request's process.
        const QList<QStringList> calls = fake.calls();
        QVERIFY(!calls.isEmpty());
        QCOMPARE(calls.first(), (QStringList{ "wlan", "connect", "name=\"GP24500456\"" }));
        for (int i = 1; i < calls.size(); ++i)
            QCOMPARE(calls.at(i), (QStringList{ "wlan", "show", "interfaces" }));
    }

    // An SSID that begins or ends with blanks is compared exactly as the tool prints it, on
    // both sides: the network is recognised when joined, and a name that differs only in
    // blanks is another network.
    void ssidWithBlanks_data()
    {
        QTest::addColumn<QString>("ssid");
        QTest::addColumn<QByteArray>("interfacesAfter");
        QTest::addColumn<int>("expected");

        QTest::newRow("trailing blank joined") << "GoPro " << QByteArray("    SSID                   : GoPro \r\n")
                                               << int(WifiManager::NCS_Connected);
        QTest::newRow("leading blanks joined") << "  Yi cam" << QByteArray("    SSID                   :   Yi cam\r\n")
                                               << int(WifiManager::NCS_Connected);
        QTest::newRow("other network without the blank") << "GoPro " << QByteArray("    SSID                   : GoPro\r\n")
                                                          << int(WifiManager::NCS_Error);
        QTest::newRow("other network with a blank") << "GoPro" << QByteArray("    SSID                   : GoPro \r\n")
                                                    << int(WifiManager::NCS_Error);
    }
    void ssidWithBlanks()
    {
        QFETCH(QString, ssid);
        QFETCH(QByteArray, interfacesAfter);
        QFETCH(int, expected);
        FakeNetsh fake;
        fake.set("interfaces.txt", kInterfacesOther);
        fake.set("connect.txt", kConnectOk);
        fake.set("connect.interfaces", interfacesAfter);
        Win32WifiManager manager;
        manager.setTimeouts(expected == WifiManager::NCS_Error ? neverShownTimeouts() : answeringToolTimeouts());
        QCOMPARE(int(connectOnce(manager, ssid)), expected);
        const QList<QStringList> calls = fake.calls();
        QVERIFY(!calls.isEmpty());
        QCOMPARE(calls.first(), (QStringList{ "wlan", "connect", "name=\"" + ssid + "\"" }));
    }

    // The SSID goes onto the tool's command line: anything that could change the command
    // is refused before the tool runs; everything else arrives as one argument, verbatim.
    void ssidOnTheCommandLine_data()
    {
        QTest::addColumn<QString>("ssid");
        QTest::addColumn<bool>("valid");

        QTest::newRow("empty") << QString() << false;
        QTest::newRow("double quote") << "Cam\" name=\"Other" << false;
        QTest::newRow("line feed") << "Cam\nwlan delete profile *" << false;
        QTest::newRow("carriage return") << "Cam\r" << false;
        QTest::newRow("tab") << "Cam\tX" << false;
        QTest::newRow("NUL") << QString::fromUtf8("Cam\0X", 5) << false;
        QTest::newRow("33 ASCII bytes") << QString(33, 'a') << false;
        QTest::newRow("33 UTF-8 bytes in 11 characters") << QString(11, QChar(0x20AC)) << false;
        QTest::newRow("32 bytes") << QString(32, 'a') << true;
        QTest::newRow("shell characters and a single quote") << "Bob's cam; echo $HOME | x & `y`" << true;
        QTest::newRow("non-ASCII") << QString::fromUtf8("Kamera Größe") << true;
    }

    void ssidOnTheCommandLine()
    {
        QFETCH(QString, ssid);
        QFETCH(bool, valid);
        QCOMPARE(Win32WifiManager::isValidSsid(ssid), valid);

        FakeNetsh fake;
        fake.set("connect.txt", kConnectOk);
        fake.set("connect.interfaces", "    SSID : " + ssid.toUtf8() + "\n");
        Win32WifiManager manager;
        manager.setTimeouts(answeringToolTimeouts());
        const auto state = connectOnce(manager, ssid);

        const QList<QStringList> calls = fake.calls();
        if (!valid) {
            QCOMPARE(state, WifiManager::NCS_Error);
            QVERIFY(calls.isEmpty());
            return;
        }
        QCOMPARE(state, WifiManager::NCS_Connected);
        QVERIFY(!calls.isEmpty());
        QCOMPARE(calls.first(), (QStringList{ "wlan", "connect", "name=\"" + ssid + "\"" }));
    }
};

KX_TEST_MAIN(TestWifiNetsh)
#include "test_wifi_netsh.moc"
