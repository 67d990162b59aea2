// The Wifi network record, the behaviour every Wifi manager shares (progress requests,
// states, the end of a refresh) and the bearer-based manager on a machine without WLAN.

#include "kxtest.h"

#include "cameras/bearerwifimanager.h"
#include "cameras/wifimanager.h"
#include "common/helpers.h"
#include "fields/requestobjects.h"

#include <QNetworkConfigurationManager>

namespace {

// A manager whose platform work the test drives by hand.
class ScriptedWifiManager : public WifiManager
{
public:
    using WifiManager::WifiManager;

    // State that connectToNetworkInternal sets at once; NCS_Connecting leaves it pending.
    NetworkConnectionState connectOutcome = NCS_Connecting;
    // Progress request handed to the last internal refresh or connect; finishRefresh passes it
    // back to the base class. QPointer turns null once the object is deleted, which is how the
    // progress-released rows reach finishNetworkRefresh with no request.
    QPointer<ProgressObject> lastProgress;
    int refreshCalls = 0;
    int connectCalls = 0;

    // Answers synchronously, with a fixed name, so no platform query runs.
    void getConnectedNetworkSSID(SsidCallback callback) override { callback(QStringLiteral("active")); }
    // Makes the protected end of a refresh callable from tests, the way a platform scan would
    // finish it, with the request it was started with.
    void finishRefresh(const QList<WifiNetworkInfo>& networks) { finishNetworkRefresh(networks, lastProgress); }
    // Ends a connection that connectToNetworkInternal left pending.
    void finishConnect(NetworkConnectionState state) { update_networkConnectionState(state); }

protected:
    // Only records the call and returns, leaving the refresh in NRS_Refreshing until the test
    // calls finishRefresh.
    void refreshNetworksInternal(QPointer<ProgressObject> progress) override
    {
        ++refreshCalls;
        lastProgress = progress;
    }
    void connectToNetworkInternal(const WifiNetworkInfo&, QPointer<ProgressObject> progress) override
    {
        ++connectCalls;
        lastProgress = progress;
        // A final outcome is set during the call, so the "at once" rows see it before
        // connectToNetwork returns; NCS_Connecting leaves the result to finishConnect.
        if (connectOutcome != NCS_Connecting)
            update_networkConnectionState(connectOutcome);
    }
};

// Takes the first argument of the first showProgressDialog emission, or null when no dialog was
// requested; the spy can only store it because initTestCase registers ProgressObject* as a
// metatype.
ProgressObject* progressOf(const QSignalSpy& spy)
{
    return spy.isEmpty() ? nullptr : spy.first().first().value<ProgressObject*>();
}

// Runs pending deleteLater calls at once, so the QPointers to progress requests turn null within
// the test.
void deletePostedObjects()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The bearer classes are deprecated; the warning is silenced only around this function.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
// What the system's bearer management knows about WLAN here, asked independently.
bool systemHasWifiConfiguration(bool activeOnly)
{
    // Queried directly rather than through the manager under test, so the bearer tests can compare
    // the manager's answer with what the system reports.
    QNetworkConfigurationManager manager;
    const auto configs = manager.allConfigurations();
    // True when any configuration is WLAN, and, if activeOnly is set, also in the Active state.
    return std::any_of(configs.cbegin(), configs.cend(), [activeOnly](const QNetworkConfiguration& c) {
        return c.bearerType() == QNetworkConfiguration::BearerWLAN
            && (!activeOnly || c.state() == QNetworkConfiguration::Active);
    });
}
QT_WARNING_POP

} // namespace


class TestWifi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // As the program does at start: no periodic polling by the bearer back ends.
        prepareBearerPollingEnvironment();
        // Without this registration QSignalSpy cannot record the ProgressObject* argument of
        // showProgressDialog.
        qRegisterMetaType<ProgressObject*>();
    }

    void networkInfoFromMap_data()
    {
        QTest::addColumn<QVariantMap>("map");
        QTest::addColumn<QString>("ssid");
        QTest::addColumn<QString>("password");
        // An int column, so rows can hold values outside the enumeration and the comparison
        // doesn't depend on the enum type.
        QTest::addColumn<int>("security");

        // An empty map gives empty SSID and password, and WPA security.
        QTest::newRow("empty map keeps defaults") << QVariantMap() << QString() << QString() << int(WifiNetworkInfo::WS_WPA);
        QTest::newRow("no password, WEP")
            << QVariantMap{ { "ssid", "GP12345" }, { "security", 1 } } << "GP12345" << QString() << int(WifiNetworkInfo::WS_WEP);
        QTest::newRow("all keys, open network")
            << QVariantMap{ { "ssid", "YDXJ" }, { "password", "1234567890" }, { "security", 2 } } << "YDXJ"
            << "1234567890" << int(WifiNetworkInfo::WS_NONE);
        // The text "1" converts like the number 1, so this gives WEP too.
        QTest::newRow("security as text") << QVariantMap{ { "ssid", "X" }, { "security", "1" } } << "X" << QString()
                                          << int(WifiNetworkInfo::WS_WEP);
        // A damaged row cannot put a value outside the enumeration into the record.
        QTest::newRow("security out of range") << QVariantMap{ { "ssid", "X" }, { "security", 7 } } << "X" << QString()
                                               << int(WifiNetworkInfo::WS_WPA);
    }

    void networkInfoFromMap()
    {
        QFETCH(QVariantMap, map);
        QFETCH(QString, ssid);
        QFETCH(QString, password);
        QFETCH(int, security);

        const WifiNetworkInfo info(map);
        QCOMPARE(info.ssid(), ssid);
        QCOMPARE(info.password(), password);
        QCOMPARE(int(info.securityType()), security);

        // The stored form always has all three keys and reads back the same.
        const QVariantMap stored = info.toMap();
        // QVariantMap keys come back sorted, so this also shows there are no other keys.
        QCOMPARE(stored.keys(), (QStringList{ "password", "security", "ssid" }));
        // Stored as int even when it was loaded from text, as in the "security as text" row.
        QCOMPARE(stored.value("security").type(), QVariant::Int);
        // Reading the stored form back must give the same password and security as the first
        // record.
        const WifiNetworkInfo reloaded(stored);
        QCOMPARE(reloaded.password(), password);
        QCOMPARE(int(reloaded.securityType()), security);
    }

    void networkInfoLoadKeepsMissingKeys()
    {
        WifiNetworkInfo info(QVariantMap{ { "ssid", "A" }, { "password", "secret" }, { "security", 1 } });
        // A map holding only the SSID changes the SSID and leaves password and security as they
        // were.
        info.loadFromMap(QVariantMap{ { "ssid", "B" } });
        QCOMPARE(info.ssid(), QString("B"));
        QCOMPARE(info.password(), QString("secret"));
        QCOMPARE(info.securityType(), WifiNetworkInfo::WS_WEP);
    }

    void networkInfoEqualityIsBySsid()
    {
        WifiNetworkInfo a(QVariantMap{ { "ssid", "Cam" }, { "password", "one" }, { "security", 0 } });
        WifiNetworkInfo b(QVariantMap{ { "ssid", "Cam" }, { "password", "two" }, { "security", 2 } });
        // Equal despite different passwords and security types: only the SSID is compared.
        QVERIFY(a == b);
        QVERIFY(!(a != b));
        // The comparison is case-sensitive, so "cam" and "Cam" are different networks.
        QVERIFY(a != WifiNetworkInfo(QStringLiteral("cam")));
        // Travels through QVariant (signals, combo box rows) unchanged.
        const WifiNetworkInfo back = QVariant::fromValue(a).value<WifiNetworkInfo>();
        QCOMPARE(back.password(), QString("one"));
    }

    void networkInfoDebugOutputHidesPassword()
    {
        const WifiNetworkInfo info(QVariantMap{ { "ssid", "GoProCam" }, { "password", "hunter2-secret" } });
        QString text;
        // QDebug writes into the string, so the test sees what a log line would show.
        QDebug(&text) << info;
        QVERIFY2(text.contains("GoProCam"), qPrintable(text));
        QVERIFY2(!text.contains("hunter2"), qPrintable(text));
    }

    void refreshWithoutProgress()
    {
        ScriptedWifiManager manager;
        QSignalSpy progressSpy(&manager, &WifiManager::showProgressDialog);
        QSignalSpy stateSpy(&manager, &WifiManager::networkRefreshStateChanged);
        QSignalSpy finishedSpy(&manager, &WifiManager::wifiRefreshFinished);

        // false asks for no progress dialog, so nothing is passed to refreshNetworksInternal.
        manager.refreshNetworks(false);
        QCOMPARE(manager.networkRefreshState(), WifiManager::NRS_Refreshing);
        QVERIFY(manager.lastProgress.isNull());
        manager.finishRefresh({ WifiNetworkInfo(QStringLiteral("A")), WifiNetworkInfo(QStringLiteral("B")) });

        QCOMPARE(progressSpy.count(), 0);
        QCOMPARE(manager.networkRefreshState(), WifiManager::NRS_Idle);
        // Two changes: to NRS_Refreshing at the start and back to NRS_Idle when finishRefresh
        // runs.
        QCOMPARE(stateSpy.count(), 2);
        QCOMPARE(finishedSpy.count(), 1);
        const auto networks = finishedSpy.first().at(0).value<QList<WifiNetworkInfo>>();
        QCOMPARE(networks.size(), 2);
        QCOMPARE(networks.at(1).ssid(), QString("B"));
        // The second argument is the canceled flag; no cancel happened, so it is false.
        QCOMPARE(finishedSpy.first().at(1).toBool(), false);
    }

    // The refresh's progress request, and what a cancel of its dialog does to the result.
    void refreshProgressAndCancel_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<bool>("progressGoneBeforeFinish");
        QTest::addColumn<bool>("expectCanceled");

        QTest::newRow("not cancelled") << false << false << false;
        QTest::newRow("cancelled, request still there") << true << false << true;
        // The cancel happened, but the request was deleted before the end of the refresh, so
        // finishRefresh passes a null pointer and the manager has nothing to tell it the refresh
        // was cancelled; the result reports false.
        QTest::newRow("cancelled, request already released") << true << true << false;
    }

    void refreshProgressAndCancel()
    {
        QFETCH(bool, cancel);
        QFETCH(bool, progressGoneBeforeFinish);
        QFETCH(bool, expectCanceled);

        ScriptedWifiManager manager;
        QSignalSpy progressSpy(&manager, &WifiManager::showProgressDialog);
        QSignalSpy cancelSpy(&manager, &WifiManager::cancelNetworkRefresh);
        QSignalSpy finishedSpy(&manager, &WifiManager::wifiRefreshFinished);

        // true asks for a progress dialog, which is emitted before refreshNetworks returns.
        manager.refreshNetworks(true);
        QCOMPARE(progressSpy.count(), 1);
        QPointer<ProgressObject> progress = progressOf(progressSpy);
        QVERIFY(progress);
        // The manager is the request's parent, so the request cannot outlive it.
        QCOMPARE(progress->parent(), &manager);
        QCOMPARE(progress->title(), QString("Status"));
        QCOMPARE(progress->message(), QString("Querying Wifi networks. This can take some time..."));
        // The object shown in the dialog is the same one handed to refreshNetworksInternal.
        QCOMPARE(manager.lastProgress.data(), progress.data());
        QSignalSpy progressFinishedSpy(progress.data(), &ProgressObject::finished);

        if (cancel) {
            // Emitting cancel stands for the user pressing the dialog's cancel button.
            emit progress->cancel();
            QCOMPARE(cancelSpy.count(), 1);
            // The dialog closes at once on a cancel.
            QCOMPARE(progressFinishedSpy.count(), 1);
        }
        if (progressGoneBeforeFinish) {
            // After a cancel the request is already scheduled for deletion, so flushing deletions
            // here clears the QPointer before the refresh ends.
            deletePostedObjects();
            QVERIFY(progress.isNull());
        }
        manager.finishRefresh({});
        QCOMPARE(finishedSpy.count(), 1);
        // The canceled flag is true only when the request is still there and was cancelled; the
        // three rows give false, true and false.
        QCOMPARE(finishedSpy.first().at(1).toBool(), expectCanceled);
        if (!progressGoneBeforeFinish)
            QVERIFY(progressFinishedSpy.count() >= 1);
        deletePostedObjects();
        // Whichever row ran, the request is deleted once the refresh is over.
        QVERIFY(progress.isNull());
    }

    // A connection attempt with a progress request, ending one way or the other.
    void connectWithProgress_data()
    {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<bool>("atOnce");
        QTest::addColumn<int>("expectedMessages");

        QTest::newRow("error at once") << int(WifiManager::NCS_Error) << true << 1;
        QTest::newRow("error later") << int(WifiManager::NCS_Error) << false << 1;
        QTest::newRow("connected at once") << int(WifiManager::NCS_Connected) << true << 0;
        // Each outcome is tried both during connectToNetwork and after it, through finishConnect.
        QTest::newRow("connected later") << int(WifiManager::NCS_Connected) << false << 0;
    }

    void connectWithProgress()
    {
        QFETCH(int, outcome);
        QFETCH(bool, atOnce);
        QFETCH(int, expectedMessages);
        // The column holds an int; this turns it back into the enumeration.
        const auto state = WifiManager::NetworkConnectionState(outcome);

        ScriptedWifiManager manager;
        // For the "at once" rows the result is set inside connectToNetworkInternal; otherwise the
        // connection stays pending until finishConnect.
        manager.connectOutcome = atOnce ? state : WifiManager::NCS_Connecting;
        QSignalSpy progressSpy(&manager, &WifiManager::showProgressDialog);
        QSignalSpy messageSpy(&manager, &WifiManager::showMessageDialog);
        QSignalSpy stateSpy(&manager, &WifiManager::networkConnectionStateChanged);
        QPointer<ProgressObject> progress;
        int progressFinished = 0;
        // Counts every finished emission of the shown request, so the test can tell that the
        // dialog closed exactly once.
        connect(&manager, &WifiManager::showProgressDialog, this, [&](ProgressObject* info) {
            progress = info;
            connect(info, &ProgressObject::finished, this, [&]() { ++progressFinished; });
        });

        manager.connectToNetwork(WifiNetworkInfo(QStringLiteral("GP24500456")), true);
        QCOMPARE(progressSpy.count(), 1);
        // The first state change is always to NCS_Connecting, whatever the outcome.
        QCOMPARE(stateSpy.first().first().value<WifiManager::NetworkConnectionState>(), WifiManager::NCS_Connecting);
        QVERIFY(progress);
        QCOMPARE(progress->message(), QString("Connecting to the Wifi network 'GP24500456'. This can take some time..."));
        if (!atOnce) {
            // While the connection is pending, the dialog stays open.
            QCOMPARE(progressFinished, 0);
            manager.finishConnect(state);
        }

        QCOMPARE(manager.networkConnectionState(), state);
        // Whether success or failure came during or after the call, the dialog closes exactly
        // once.
        QCOMPARE(progressFinished, 1);
        // A failure shows one error message; success shows none.
        QCOMPARE(messageSpy.count(), expectedMessages);
        if (expectedMessages) {
            QCOMPARE(messageSpy.first().at(0).toString(), QString("Error"));
            QCOMPARE(messageSpy.first().at(1).toString(), QString("Error while connecting to network 'GP24500456'."));
        }
        deletePostedObjects();
        QVERIFY(progress.isNull());
    }

    void connectWithoutProgressShowsNothing()
    {
        ScriptedWifiManager manager;
        manager.connectOutcome = WifiManager::NCS_Error;
        QSignalSpy progressSpy(&manager, &WifiManager::showProgressDialog);
        QSignalSpy messageSpy(&manager, &WifiManager::showMessageDialog);
        manager.connectToNetwork(WifiNetworkInfo(QStringLiteral("Cam")), false);
        QCOMPARE(manager.networkConnectionState(), WifiManager::NCS_Error);
        QCOMPARE(progressSpy.count(), 0);
        // Without a progress request the failure shows no message either.
        QCOMPARE(messageSpy.count(), 0);
        // No request was made, so connectToNetworkInternal received a null pointer.
        QVERIFY(manager.lastProgress.isNull());
    }

    void connectCancelIsAnnouncedNotStored()
    {
        ScriptedWifiManager manager;
        QSignalSpy progressSpy(&manager, &WifiManager::showProgressDialog);
        QSignalSpy stateSpy(&manager, &WifiManager::networkConnectionStateChanged);
        QSignalSpy cancelSpy(&manager, &WifiManager::cancelNetworkConnect);
        QSignalSpy messageSpy(&manager, &WifiManager::showMessageDialog);

        manager.connectToNetwork(WifiNetworkInfo(QStringLiteral("Cam")), true);
        QPointer<ProgressObject> progress = progressOf(progressSpy);
        QVERIFY(progress);
        QSignalSpy progressFinishedSpy(progress.data(), &ProgressObject::finished);
        // Cancelling while the connection is still pending, since connectOutcome is left at
        // NCS_Connecting.
        emit progress->cancel();

        QCOMPARE(cancelSpy.count(), 1);
        QCOMPARE(stateSpy.count(), 2);
        // The cancel is announced as a second state change to NCS_Canceled, but the stored state
        // stays NCS_Connecting, as the next check shows.
        QCOMPARE(stateSpy.last().first().value<WifiManager::NetworkConnectionState>(), WifiManager::NCS_Canceled);
        QCOMPARE(manager.networkConnectionState(), WifiManager::NCS_Connecting);
        // The dialog closes on the cancel, without an error message.
        QCOMPARE(progressFinishedSpy.count(), 1);
        QCOMPARE(messageSpy.count(), 0);
        deletePostedObjects();
        QVERIFY(progress.isNull());
    }

    void factoryAndSupport()
    {
        QObject owner;
        QVERIFY(WifiManager::isSupported());
        WifiManager* manager = WifiManager::createWifiManager(&owner);
        // The factory returns the bearer-based manager, parented to the given object so the object
        // deletes it at the end of the scope.
        QVERIFY(qobject_cast<GenericWifiManager*>(manager));
        QCOMPARE(manager->parent(), &owner);
        QCOMPARE(manager->networkRefreshState(), WifiManager::NRS_Idle);
        QCOMPARE(manager->networkConnectionState(), WifiManager::NCS_Idle);
        // Both types are registered under these names, so their values can be stored in QVariant
        // and carried by signals.
        QVERIFY(QMetaType::type("NetworkConnectionState") != QMetaType::UnknownType);
        QVERIFY(QMetaType::type("QList<WifiNetworkInfo>") != QMetaType::UnknownType);
    }

    // This machine's bearer management knows no WLAN: every operation must end cleanly.
    void bearerListsWhatTheSystemKnows()
    {
        GenericWifiManager manager;
        QSignalSpy finishedSpy(&manager, &WifiManager::wifiRefreshFinished);
        manager.refreshNetworks(false);
        // The bearer refresh completes inside refreshNetworks: the finished signal has already
        // arrived when the call returns.
        QCOMPARE(finishedSpy.count(), 1);
        QCOMPARE(manager.networkRefreshState(), WifiManager::NRS_Idle);
        const auto networks = finishedSpy.first().at(0).value<QList<WifiNetworkInfo>>();
        // The list is empty exactly when the system knows no WLAN configuration at all.
        QCOMPARE(networks.isEmpty(), !systemHasWifiConfiguration(false));
        for (const WifiNetworkInfo& network : networks) {
            // Bearer entries carry no password and default to WPA security.
            QVERIFY(network.password().isEmpty());
            QCOMPARE(network.securityType(), WifiNetworkInfo::WS_WPA);
        }
    }

    void bearerActiveSsid()
    {
        // With an active Wifi connection the answer would be a real SSID, not the empty string
        // checked below.
        if (systemHasWifiConfiguration(true))
            QSKIP("this machine has an active Wifi connection");
        GenericWifiManager manager;
        int calls = 0;
        QString answer = QStringLiteral("unset");
        manager.getConnectedNetworkSSID([&](const QString& ssid) {
            ++calls;
            answer = ssid;
        });
        // The callback runs synchronously and only once.
        QCOMPARE(calls, 1);
        QCOMPARE(answer, QString());
    }

    void bearerUnknownNetworkFailsAtOnce()
    {
        GenericWifiManager manager;
        QSignalSpy messageSpy(&manager, &WifiManager::showMessageDialog);
        QSignalSpy progressSpy(&manager, &WifiManager::showProgressDialog);
        manager.connectToNetwork(WifiNetworkInfo(QStringLiteral("kx-test-no-such-network")), true);

        // An unknown network fails during the call, so no event processing is needed before
        // checking the state.
        QCOMPARE(manager.networkConnectionState(), WifiManager::NCS_Error);
        QCOMPARE(messageSpy.count(), 1);
        QCOMPARE(messageSpy.first().at(1).toString(), QString("Error while connecting to network 'kx-test-no-such-network'."));
        // progressOf returns null if no dialog was requested; in either case no request may remain
        // once deletions are flushed.
        QPointer<ProgressObject> progress = progressOf(progressSpy);
        deletePostedObjects();
        QVERIFY(progress.isNull());
    }
};

KX_TEST_MAIN(TestWifi)
#include "test_wifi.moc"
