// The IP camera base (stored keys, Wifi parameters, status poll and failure tolerance,
// options page) and the placeholder Gitup camera built on it.
#include "kxtest.h"

#include "cameratesthelpers.h"
#include "fakes/fakehttpserver.h"

#include "cameras/abstractipcamera.h"
#include "cameras/cameralistmodel.h"
#include "cameras/gitup/gitupcamera.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>

// A network camera whose status poll is an HTTP GET of /status on its address and port,
// counting failures the way drivers do.
class PollingCamera : public StubIPCamera
{
    Q_OBJECT
public:
    PollingCamera(const QString& name, QObject* parent = nullptr)
        : StubIPCamera(name, CameraModel::GoPro_Hero_4, parent)
    {
        update_ip("127.0.0.1");
    }

    int polls = 0;
    int sent = 0;     // status requests sent
    int answered = 0; // status replies handled
    bool pairingAsked = false;
    void setPairing(bool on) { update_requiresPairing(on); }

public slots:
    void connectToCamera() override
    {
        record("connectToCamera");
        update_connectionState(CS_Connected);
        resetStatusFailures();
        startStatusTimer();
    }
    void disconnectFromCamera() override
    {
        stopStatusTimer();
        emit stopAll();
        StubIPCamera::disconnectFromCamera();
    }
    void requestStatusUpdate() override
    {
        record("requestStatusUpdate");
        ++polls;
        if (m_pending)
            return; // one poll at a time
        QNetworkRequest request(QUrl(QStringLiteral("http://%1:%2/status").arg(ip()).arg(port())));
        request.setTransferTimeout(defaultTimeout());
        m_pending = m_network.get(request);
        ++sent;
        QNetworkReply* reply = m_pending;
        // The reply is a child of the camera's manager: it goes with the camera.
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            ++answered;
            m_pending = nullptr;
            reply->deleteLater();
            if (reply->error() == QNetworkReply::NoError)
                resetStatusFailures();
            else
                countStatusFailure();
        });
    }
    void startPairing() override { pairingAsked = true; }

private:
    QNetworkAccessManager m_network{this};
    QNetworkReply* m_pending = nullptr;
};

class TestIPCamera : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void initialState();
    void storedMapRoundTrip();
    void emptyStoredSsidKeepsDefaults();
    void damagedStoredNumbersAreIgnored_data();
    void damagedStoredNumbersAreIgnored();
    void wifiParametersIdentityIsTheSsid();
    void statusTimerPollsAtInterval();
    void zeroIntervalPollsWhenIdle();
    void toleratesConfiguredFailuresThenDisconnects();
    void successResetsFailureCount();
    void removedWhilePollIsPending();
    void optionsPageFields();
    void wifiCheckboxEnablesWifiFields();
    void passwordIsMaskedAndNeverLogged();

    void gitupDefaults();
    void gitupAnswersEveryOperationWithError();

private:
    static void failWith(FakeHttpServer& server, int status);
};

void TestIPCamera::initTestCase()
{
    registerPageTypes();
    CameraListModel::instance(this);
}

void TestIPCamera::failWith(FakeHttpServer& server, int status)
{
    FakeHttpServer::Route route;
    route.status = status;
    route.body = "{}";
    server.setRoute("/status", route);
}

void TestIPCamera::initialState()
{
    PollingCamera camera("P");
    QCOMPARE(camera.updateInterval(), 500);
    QCOMPARE(camera.connectionFailureCountTolerance(), 10);
    QVERIFY(!camera.connectToWifi());
    QVERIFY(camera.wifiParameters().ssid().isEmpty());
    QVERIFY(camera.wifiParameters().password().isEmpty());
    QCOMPARE(camera.wifiParameters().securityType(), WifiNetworkInfo::WS_WPA);
    QVERIFY(!camera.isStatusTimerActive());
    QCOMPARE(camera.port(), 80);
    QVERIFY(!camera.saveToMap().contains("port"));
}

void TestIPCamera::storedMapRoundTrip()
{
    PollingCamera source("Src");
    source.update_ip("192.168.0.7");
    source.update_updateInterval(2500);
    source.update_connectToWifi(true);
    WifiNetworkInfo wifi(QStringLiteral("CAM-NET"));
    wifi.setPassword(QStringLiteral("pa55word"));
    wifi.setSecurityType(WifiNetworkInfo::WS_NONE);
    source.update_wifiParameters(wifi);
    source.update_connectionFailureCountTolerance(3);
    const QVariantMap map = source.saveToMap();
    QCOMPARE(map.value("modelId").toInt(), int(CameraModel::GoPro_Hero_4));
    for (const char* key : {"name", "autoConnect", "CT_target", "cameraIp", "interval", "wificonnect", "wifipars",
                            "failcnttol"})
        QVERIFY2(map.contains(key), key);

    PollingCamera copy("");
    copy.loadFromMap(map);
    QCOMPARE(copy.saveToMap(), map);
    QCOMPARE(copy.wifiParameters().password(), QStringLiteral("pa55word"));
    QCOMPARE(copy.wifiParameters().securityType(), WifiNetworkInfo::WS_NONE);
}

void TestIPCamera::emptyStoredSsidKeepsDefaults()
{
    PollingCamera camera("P");
    QSignalSpy spy(&camera, &AbstractIPCamera::wifiParametersChanged);
    camera.loadFromMap({{"wifipars", QVariantMap{{"ssid", ""}, {"password", "x"}, {"security", 1}}}});
    QCOMPARE(spy.count(), 0);
    QVERIFY(camera.wifiParameters().password().isEmpty());
    QCOMPARE(camera.wifiParameters().securityType(), WifiNetworkInfo::WS_WPA);
}

void TestIPCamera::damagedStoredNumbersAreIgnored_data()
{
    QTest::addColumn<QVariant>("interval");
    QTest::addColumn<QVariant>("tolerance");
    QTest::addColumn<int>("expectedInterval");
    QTest::addColumn<int>("expectedTolerance");
    // A text must not become 0 (a poll without pause), nor a tolerance that gives up at once.
    QTest::newRow("texts") << QVariant("fast") << QVariant("many") << 500 << 10;
    QTest::newRow("negative") << QVariant(-5) << QVariant(-1) << 500 << 10;
    QTest::newRow("tolerance 0") << QVariant(700) << QVariant(0) << 700 << 10;
    QTest::newRow("above the page's limits") << QVariant(1000001) << QVariant(1001) << 500 << 10;
    QTest::newRow("limits themselves") << QVariant(0) << QVariant(1000) << 0 << 1000;
    QTest::newRow("numbers as text") << QVariant("1500") << QVariant("4") << 1500 << 4;
}

void TestIPCamera::damagedStoredNumbersAreIgnored()
{
    QFETCH(QVariant, interval);
    QFETCH(QVariant, tolerance);
    QFETCH(int, expectedInterval);
    QFETCH(int, expectedTolerance);
    PollingCamera camera("P");
    camera.loadFromMap({{"interval", interval}, {"failcnttol", tolerance}, {"cameraIp", "10.1.1.1"}});
    QCOMPARE(camera.updateInterval(), expectedInterval);
    QCOMPARE(camera.connectionFailureCountTolerance(), expectedTolerance);
    QCOMPARE(camera.ip(), QStringLiteral("10.1.1.1")); // the rest of the row is still read
}

void TestIPCamera::wifiParametersIdentityIsTheSsid()
{
    PollingCamera camera("P");
    camera.update_wifiParameters(WifiNetworkInfo(QVariantMap{{"ssid", "A"}, {"password", "one"}}));
    QSignalSpy spy(&camera, &AbstractIPCamera::wifiParametersChanged);
    QVERIFY(!camera.update_wifiParameters(WifiNetworkInfo(QVariantMap{{"ssid", "A"}, {"password", "two"}})));
    QCOMPARE(camera.wifiParameters().password(), QStringLiteral("one"));
    QCOMPARE(spy.count(), 0);
    QVERIFY(camera.update_wifiParameters(WifiNetworkInfo(QVariantMap{{"ssid", "B"}, {"password", "two"}, {"security", 1}})));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(camera.wifiParameters().password(), QStringLiteral("two"));
    QCOMPARE(camera.wifiParameters().securityType(), WifiNetworkInfo::WS_WEP);
}

void TestIPCamera::statusTimerPollsAtInterval()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    failWith(server, 200);
    PollingCamera camera("P");
    camera.update_port(server.port());
    camera.update_updateInterval(50);
    camera.connectToCamera();
    QVERIFY(camera.isStatusTimerActive());
    QTRY_VERIFY_WITH_TIMEOUT(server.hits("/status") >= 3, 5000);
    QCOMPARE(camera.statusFailureCount(), 0);
    camera.disconnectFromCamera();
    QVERIFY(!camera.isStatusTimerActive());
    const int polls = camera.polls;
    // The poll in flight is answered (its handler is the one place that could start polling
    // again), then a marker longer than the timer's period fires: a timer running again would
    // have polled before it.
    QTRY_COMPARE_WITH_TIMEOUT(camera.answered, camera.sent, 5000);
    QVERIFY(waitForMarker(3 * camera.updateInterval()));
    QCOMPARE(camera.polls, polls);
}

void TestIPCamera::zeroIntervalPollsWhenIdle()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    FakeHttpServer::Route silent;
    silent.silent = true; // the first poll stays pending; later ones only count
    server.setRoute("/status", silent);
    PollingCamera camera("P");
    camera.update_port(server.port());
    camera.update_updateInterval(0);
    camera.startStatusTimer();
    QTRY_VERIFY_WITH_TIMEOUT(camera.polls >= 20, 2000);
    camera.stopStatusTimer();
}

void TestIPCamera::toleratesConfiguredFailuresThenDisconnects()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    failWith(server, 500);
    PollingCamera camera("P %1"); // a name with a placeholder stays as it is in the message
    camera.update_port(server.port());
    camera.update_updateInterval(10);
    QSignalSpy logged(&camera, &AbstractCamera::loggerMessage);
    QSignalSpy stopAll(&camera, &AbstractCamera::stopAll);
    QSignalSpy states(&camera, &AbstractCamera::connectionStateChanged);
    camera.connectToCamera();
    QTRY_COMPARE_WITH_TIMEOUT(camera.connectionState(), AbstractCamera::CS_Disconnected, 10000);
    // Ten failures are tolerated; the eleventh gives up.
    QCOMPARE(server.hits("/status"), 11);
    QCOMPARE(logged.count(), 1);
    QCOMPARE(logged.at(0).at(0).toString(), QStringLiteral("Camera P %1: the status poll failed 11 times; disconnecting."));
    QCOMPARE(stopAll.count(), 1);
    QVERIFY(!camera.isStatusTimerActive());
    QCOMPARE(states.count(), 2);
}

void TestIPCamera::successResetsFailureCount()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    failWith(server, 500);
    PollingCamera camera("P");
    camera.update_port(server.port());
    camera.update_updateInterval(10);
    camera.update_connectionFailureCountTolerance(1000);
    camera.connectToCamera();
    QTRY_VERIFY_WITH_TIMEOUT(camera.statusFailureCount() >= 3, 5000);
    failWith(server, 200);
    QTRY_COMPARE_WITH_TIMEOUT(camera.statusFailureCount(), 0, 5000);
    QCOMPARE(camera.connectionState(), AbstractCamera::CS_Connected);
    camera.disconnectFromCamera();
}

void TestIPCamera::removedWhilePollIsPending()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    FakeHttpServer::Route silent;
    silent.silent = true;
    server.setRoute("/status", silent);
    CameraListModel* list = CameraListModel::instance();
    QPointer<PollingCamera> camera = new PollingCamera("Doomed");
    camera->update_port(server.port());
    camera->update_updateInterval(20);
    list->addCamera(camera);
    camera->connectToCamera();
    QTRY_VERIFY_WITH_TIMEOUT(server.hits("/status") >= 1, 5000);
    list->removeCamera(camera);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!camera);
    // The status timer and the pending reply went with the camera: a timer it had armed
    // (period 20 ms) would have fired before this marker, into a deleted object.
    QVERIFY(waitForMarker(5 * 20));
    QCOMPARE(list->rowCount(), 0);
}

void TestIPCamera::optionsPageFields()
{
    PollingCamera camera("Opt");
    camera.update_wifiParameters(WifiNetworkInfo(QVariantMap{{"ssid", "Stored"}}));
    QSignalSpy pages(&camera, &AbstractCamera::showFieldEditDialog);
    camera.showCameraOptionsUI();
    GenericFieldList* page = lastPage(pages);
    QVERIFY(!fieldByLabel(page, "Pair camera"));

    auto* interval = fieldByLabel<IntInputField>(page, "Update interval");
    QCOMPARE(interval->minimum(), 0);
    QCOMPARE(interval->maximum(), 1000000);
    QCOMPARE(interval->stepSize(), 100);
    QCOMPARE(interval->appendix(), QStringLiteral("ms"));
    auto* tolerance = fieldByLabel<IntInputField>(page, "Connection failure tolerance");
    QCOMPARE(tolerance->minimum(), 1);
    QCOMPARE(tolerance->maximum(), 1000);
    QCOMPARE(tolerance->appendix(), QStringLiteral(" failures"));
    interval->set_value(1200);
    tolerance->set_value(4);
    fieldByLabel<TextInputField>(page, "IP")->set_text("10.1.1.1");
    QCOMPARE(camera.updateInterval(), 1200);
    QCOMPARE(camera.connectionFailureCountTolerance(), 4);
    QCOMPARE(camera.ip(), QStringLiteral("10.1.1.1"));

    // The stored SSID is shown; nothing is asked of the Wifi manager.
    auto* ssid = fieldByLabel<TextInputField>(page, "SSID", 1);
    QVERIFY(ssid);
    QCOMPARE(ssid->text(), QStringLiteral("Stored"));
    QVERIFY(page->findChildren<WifiManager*>().isEmpty());
    ssid->set_text("Edited");
    QCOMPARE(camera.wifiParameters().ssid(), QStringLiteral("Edited"));

    auto* auth = fieldByLabel<ComboBoxField>(page, "Authentication mode");
    QCOMPARE(auth->rows()->getLabels(), QStringList({"WPA/WPA2 PSK", "WEP", "none"}));
    auth->set_currentIndex(2);
    QCOMPARE(camera.wifiParameters().securityType(), WifiNetworkInfo::WS_NONE);
    QCOMPARE(auth->section(), QStringLiteral("Wifi"));

    camera.setPairing(true);
    camera.showCameraOptionsUI();
    auto* pair = fieldByLabel<ButtonField>(lastPage(pages), "Pair camera");
    QVERIFY(pair);
    emit pair->clicked();
    QVERIFY(camera.pairingAsked);
}

void TestIPCamera::wifiCheckboxEnablesWifiFields()
{
    PollingCamera camera("W");
    camera.update_wifiParameters(WifiNetworkInfo(QVariantMap{{"ssid", "Net"}}));
    QSignalSpy pages(&camera, &AbstractCamera::showFieldEditDialog);
    camera.showCameraOptionsUI();
    GenericFieldList* page = lastPage(pages);
    auto* box = fieldByLabel<CheckboxField>(page, "Auto connect to Wifi");
    QList<GenericField*> dependent = {fieldByLabel(page, "SSID", 0), fieldByLabel(page, "SSID", 1),
                                      fieldByLabel(page, "Password"), fieldByLabel(page, "Authentication mode"),
                                      fieldByLabel(page, "Test Wifi connection")};
    for (GenericField* field : dependent) {
        QVERIFY(field);
        QVERIFY2(!field->enabled(), qPrintable(field->label()));
    }
    QVERIFY(box->enabled());
    box->set_checked(true);
    QVERIFY(camera.connectToWifi());
    for (GenericField* field : dependent)
        QVERIFY2(field->enabled(), qPrintable(field->label()));
    QCOMPARE(fieldByLabel<ComboboxButtonField>(page, "SSID")->ptrModel(),
             static_cast<QObject*>(fieldByLabel<ComboboxButtonField>(page, "SSID")->rows()));
}

namespace {
QStringList* g_log = nullptr;
void captureLog(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (g_log)
        g_log->append(message);
}
} // namespace

void TestIPCamera::passwordIsMaskedAndNeverLogged()
{
    const QString secret = QStringLiteral("Top-Secret-Key-42");
    QStringList log;
    g_log = &log;
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
    QtMessageHandler previous = qInstallMessageHandler(captureLog);

    PollingCamera camera("Secret");
    camera.loadFromMap({{"wifipars", QVariantMap{{"ssid", "Cam"}, {"password", secret}, {"security", 0}}}});
    QSignalSpy pages(&camera, &AbstractCamera::showFieldEditDialog);
    camera.showCameraOptionsUI();
    auto* password = fieldByLabel<TextInputField>(lastPage(pages), "Password");
    QVERIFY(password);
    QVERIFY(password->isPassword());
    QCOMPARE(password->text(), secret);
    password->set_text(secret + "!");
    QCOMPARE(camera.wifiParameters().password(), secret + "!");
    camera.saveToMap();
    qDebug() << camera.wifiParameters();

    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    g_log = nullptr;
    for (const QString& line : log)
        QVERIFY2(!line.contains(secret), qPrintable(line));
}

void TestIPCamera::gitupDefaults()
{
    GitupGit2Camera camera("G", CameraModel::GitupGit2);
    QVERIFY(!camera.model());
    QCOMPARE(camera.ip(), QStringLiteral("192.168.1.254"));
    QVERIFY(camera.hasLivePreview() && camera.hasMediaBrowser() && camera.hasPowerOff());
    QVERIFY(!camera.hasTagMoment() && !camera.requiresPairing());
    QCOMPARE(camera.getLiveStreamUrl(), QString());
    QCOMPARE(camera.saveToMap().value("modelId").toInt(), int(CameraModel::GitupGit2));

    QSignalSpy states(&camera, &AbstractCamera::connectionStateChanged);
    camera.connectToCamera();
    QCoreApplication::processEvents();
    QCOMPARE(camera.connectionState(), AbstractCamera::CS_Disconnected);
    QCOMPARE(states.count(), 0);

    QSignalSpy pages(&camera, &AbstractCamera::showFieldEditDialog);
    camera.addNewCameraUI();
    QCOMPARE(fieldByLabel<TextInputField>(lastPage(pages), "IP")->text(), QStringLiteral("192.168.1.254"));
    delete lastPage(pages);
}

void TestIPCamera::gitupAnswersEveryOperationWithError()
{
    GitupGit2Camera camera("G", CameraModel::GitupGit2);
    int calls = 0;
    QStringList reasons;
    const CommandCallback cb = [&](AppConstants::CommandResult result, const QString& message, const QByteArray&) {
        ++calls;
        QCOMPARE(result, AppConstants::CommandResult_Error);
        reasons.append(message);
    };
    camera.sendRawCommand("/x", 100, cb);
    camera.sendCameraCommand("x", cb);
    camera.changeCameraMode(0, cb);
    camera.startRecording(cb);
    camera.stopRecording(cb);
    camera.tagMoment(cb);
    camera.powerOffCamera(cb);
    QVERIFY(!camera.startLivePreview(cb, true));
    camera.stopLivePreview(cb);
    camera.refreshMediaItems(cb, false);
    camera.deleteMediaItem(nullptr, cb);
    QCOMPARE(calls, 11);
    for (const QString& reason : reasons)
        QVERIFY(!reason.isEmpty());
}

KX_TEST_MAIN(TestIPCamera)
#include "test_ipcamera.moc"
