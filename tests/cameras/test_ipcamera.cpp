// The IP camera base (stored keys, Wifi parameters, status poll and failure tolerance,
// options page, the HTTP addresses of cameras and their media) and the placeholder Gitup
// camera built on it.
#include "kxtest.h"

#include "cameratesthelpers.h"
#include "fakes/fakehttpserver.h"

#include "cameras/abstractipcamera.h"
#include "cameras/cameralistmodel.h"
#include "cameras/gitup/gitupcamera.h"
#include "cameras/gopro/goprofusionmediamanager.h"
#include "cameras/gopro/gopromediamanager.h"
#include "cameras/yi/xiaomiyi4kmediaitem.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>

#include <functional>

// A network camera whose status poll is an HTTP GET of /status on its address and port,
// counting failures the way drivers do.
class PollingCamera : public StubIPCamera
{
    Q_OBJECT
public:
    // Tests the network camera base through PollingCamera, a stub whose status poll is a real HTTP
    // request to a local fake server, and through the Gitup camera built on that base. The cases
    // cover defaults and stored maps with their range checks, and the Wifi settings, whose
    // identity is the SSID. They also cover the status timer with its failure count that ends in a
    // disconnect, and deletion while a poll is in flight. Further cases check that the options
    // page fields write straight back to the camera, that the password stays out of log output,
    // and that every driver's media address comes from one builder. The constructor points the
    // camera at the loopback address, and each test sets the port of its own server.
    PollingCamera(const QString& name, QObject* parent = nullptr)
        : StubIPCamera(name, CameraModel::GoPro_Hero_4, parent)
    {
        update_ip("127.0.0.1");
    }

    // Counts every call of requestStatusUpdate, including the calls skipped while a request is
    // pending.
    int polls = 0;
    int sent = 0;     // status requests sent
    int answered = 0; // status replies handled
    // Set by startPairing, which the Pair camera button must reach.
    bool pairingAsked = false;
    // Turns on requiresPairing, which adds the Pair camera button to the options page.
    void setPairing(bool on) { update_requiresPairing(on); }

public slots:
    // Connects at once without any network traffic. The failure count starts from zero before the
    // first poll is armed.
    void connectToCamera() override
    {
        record("connectToCamera");
        update_connectionState(CS_Connected);
        resetStatusFailures();
        startStatusTimer();
    }
    // The timer stops first, so no poll starts while stopAll and the base disconnect run.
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
        // A tick that arrives while a request is pending only counts. With a silent route and
        // interval 0, exactly one request stays open while polls keep rising.
        if (m_pending)
            return; // one poll at a time
        QNetworkRequest request(QUrl(QStringLiteral("http://%1:%2/status").arg(ip()).arg(port())));
        // The transfer timeout bounds how long an unanswered request can keep counting as pending.
        request.setTransferTimeout(defaultTimeout());
        m_pending = m_network.get(request);
        ++sent;
        QNetworkReply* reply = m_pending;
        // The reply is a child of the camera's manager: it goes with the camera.
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            ++answered;
            // Clearing the pending pointer first lets the next tick send again. Counting the
            // failure can disconnect the camera from inside this handler.
            m_pending = nullptr;
            // deleteLater is used rather than delete, because the reply is still emitting
            // finished.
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
    // Null when no status request is in flight; at most one is in flight at a time.
    QNetworkReply* m_pending = nullptr;
};

// Writes one address, with the builder itself or with a driver's code that uses it.
using AddressWriter = std::function<QString()>;
// Registers the function type with Qt's meta-type system, which QTest::addColumn needs for a
// column of this type.
Q_DECLARE_METATYPE(AddressWriter)

// A media item of type Item at host and port with the folder and file name given.
template <class Item>
AddressWriter itemUrl(const QString& host, int port, const QString& folder, const QString& name)
{
    // The item is built when the row runs, not when the table is filled. It gets id 0 and an
    // invalid date because only its address matters.
    return [=] {
        Item item(0, QDateTime());
        item.update_ip(host);
        item.update_port(port);
        item.update_directory(folder);
        item.update_filename(name);
        return item.getUrl();
    };
}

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
    void httpAddresses_data();
    void httpAddresses();

    void gitupDefaults();
    void gitupAnswersEveryOperationWithError();

private:
    static void failWith(FakeHttpServer& server, int status);
};

void TestIPCamera::initTestCase()
{
    registerPageTypes();
    // Creates the shared camera list that removedWhilePollIsPending adds to.
    CameraListModel::instance(this);
}

void TestIPCamera::failWith(FakeHttpServer& server, int status)
{
    // Makes /status answer with the given HTTP status and an empty JSON object. 200 counts as a
    // success, 500 as a failure.
    FakeHttpServer::Route route;
    route.status = status;
    route.body = "{}";
    server.setRoute("/status", route);
}

void TestIPCamera::initialState()
{
    PollingCamera camera("P");
    // The defaults are 500 ms between polls and 10 tolerated failures.
    QCOMPARE(camera.updateInterval(), 500);
    QCOMPARE(camera.connectionFailureCountTolerance(), 10);
    QVERIFY(!camera.connectToWifi());
    QVERIFY(camera.wifiParameters().ssid().isEmpty());
    QVERIFY(camera.wifiParameters().password().isEmpty());
    QCOMPARE(camera.wifiParameters().securityType(), WifiNetworkInfo::WS_WPA);
    QVERIFY(!camera.isStatusTimerActive());
    QCOMPARE(camera.port(), 80);
    // The default port 80 is not written to the stored map.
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
    // The map carries the model id of the driver type along with the listed keys.
    QCOMPARE(map.value("modelId").toInt(), int(CameraModel::GoPro_Hero_4));
    for (const char* key : {"name", "autoConnect", "CT_target", "cameraIp", "interval", "wificonnect", "wifipars",
                            "failcnttol"})
        QVERIFY2(map.contains(key), key);

    PollingCamera copy("");
    copy.loadFromMap(map);
    // Loading and saving again gives the same map, so no key is lost or changed, password and
    // security type included.
    QCOMPARE(copy.saveToMap(), map);
    QCOMPARE(copy.wifiParameters().password(), QStringLiteral("pa55word"));
    QCOMPARE(copy.wifiParameters().securityType(), WifiNetworkInfo::WS_NONE);
}

void TestIPCamera::emptyStoredSsidKeepsDefaults()
{
    PollingCamera camera("P");
    QSignalSpy spy(&camera, &AbstractIPCamera::wifiParametersChanged);
    // An empty SSID makes the whole stored Wifi entry ignored. The password and security type are
    // dropped too, and no change is signalled.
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
    // Accepted values are the options page's ranges: interval 0 to 1000000 ms and tolerance 1 to
    // 1000. Outside them the default returns, so 1000001 gives 500 and a tolerance of 1001 gives
    // 10.
    QTest::newRow("above the page's limits") << QVariant(1000001) << QVariant(1001) << 500 << 10;
    QTest::newRow("limits themselves") << QVariant(0) << QVariant(1000) << 0 << 1000;
    // Text that parses as a number is accepted, so "1500" gives 1500 and "4" gives 4.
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
    // The same SSID counts as the same parameters: the update returns false, keeps the old
    // password and emits nothing.
    QVERIFY(!camera.update_wifiParameters(WifiNetworkInfo(QVariantMap{{"ssid", "A"}, {"password", "two"}})));
    QCOMPARE(camera.wifiParameters().password(), QStringLiteral("one"));
    QCOMPARE(spy.count(), 0);
    // A new SSID replaces every field, and security 1 reads back as WEP.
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
    // Waits until at least three polls have reached the server. Each was answered with 200, so the
    // failure count is 0.
    QTRY_VERIFY(server.hits("/status") >= 3);
    QCOMPARE(camera.statusFailureCount(), 0);
    camera.disconnectFromCamera();
    QVERIFY(!camera.isStatusTimerActive());
    const int polls = camera.polls;
    // The poll in flight is answered (its handler is the one place that could start polling
    // again), then a marker longer than the timer's period fires: a timer running again would
    // have polled before it.
    QTRY_COMPARE(camera.answered, camera.sent);
    // With the 50 ms interval, the marker waits 150 ms, three full periods.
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
    // An interval of 0 makes the timer fire whenever the event loop is idle, so polls pile up
    // quickly while the single request hangs.
    camera.update_updateInterval(0);
    // The timer is started directly, without connecting, so the connection state plays no part.
    camera.startStatusTimer();
    // At least 20 ticks are expected within 2 s, although only the first one sends a request.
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
    // stopAll is emitted exactly once, when the camera gives up.
    QCOMPARE(stopAll.count(), 1);
    QVERIFY(!camera.isStatusTimerActive());
    // There are two state changes: connected at the start, then disconnected by the eleventh
    // failure.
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
    // A tolerance of 1000 keeps the failing polls from disconnecting the camera during the test.
    camera.update_connectionFailureCountTolerance(1000);
    camera.connectToCamera();
    QTRY_VERIFY(camera.statusFailureCount() >= 3);
    failWith(server, 200);
    // One successful answer brings the count back to 0 while the camera stays connected.
    QTRY_COMPARE(camera.statusFailureCount(), 0);
    QCOMPARE(camera.connectionState(), AbstractCamera::CS_Connected);
    camera.disconnectFromCamera();
}

void TestIPCamera::removedWhilePollIsPending()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    FakeHttpServer::Route silent;
    silent.silent = true;
    // The silent route keeps the first request pending until the camera is removed.
    server.setRoute("/status", silent);
    CameraListModel* list = CameraListModel::instance();
    QPointer<PollingCamera> camera = new PollingCamera("Doomed");
    camera->update_port(server.port());
    camera->update_updateInterval(20);
    list->addCamera(camera);
    camera->connectToCamera();
    QTRY_VERIFY(server.hits("/status") >= 1);
    // The camera has no parent, so removal deletes it later; the deferred deletions run right
    // after.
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
    // Without requiresPairing, there is no pairing button.
    QVERIFY(!fieldByLabel(page, "Pair camera"));

    auto* interval = fieldByLabel<IntInputField>(page, "Update interval");
    QCOMPARE(interval->minimum(), 0);
    QCOMPARE(interval->maximum(), 1000000);
    // The interval field runs from 0 to 1000000 in steps of 100, the same limits the stored map is
    // checked against.
    QCOMPARE(interval->stepSize(), 100);
    QCOMPARE(interval->appendix(), QStringLiteral("ms"));
    auto* tolerance = fieldByLabel<IntInputField>(page, "Connection failure tolerance");
    QCOMPARE(tolerance->minimum(), 1);
    QCOMPARE(tolerance->maximum(), 1000);
    QCOMPARE(tolerance->appendix(), QStringLiteral(" failures"));
    // Setting a field writes to the camera at once, with no separate save step.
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
    // Index 2, "none", sets WS_NONE on the camera.
    auth->set_currentIndex(2);
    QCOMPARE(camera.wifiParameters().securityType(), WifiNetworkInfo::WS_NONE);
    // The combo box belongs to the Wifi section of the page.
    QCOMPARE(auth->section(), QStringLiteral("Wifi"));

    camera.setPairing(true);
    camera.showCameraOptionsUI();
    auto* pair = fieldByLabel<ButtonField>(lastPage(pages), "Pair camera");
    QVERIFY(pair);
    // Clicking the button reaches startPairing.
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
    // Every Wifi field, both SSID fields and the connection test button included, starts disabled
    // while the checkbox is off.
    QList<GenericField*> dependent = {fieldByLabel(page, "SSID", 0), fieldByLabel(page, "SSID", 1),
                                      fieldByLabel(page, "Password"), fieldByLabel(page, "Authentication mode"),
                                      fieldByLabel(page, "Test Wifi connection")};
    for (GenericField* field : dependent) {
        QVERIFY(field);
        QVERIFY2(!field->enabled(), qPrintable(field->label()));
    }
    QVERIFY(box->enabled());
    // Checking the box sets connectToWifi on the camera and enables all five fields.
    box->set_checked(true);
    QVERIFY(camera.connectToWifi());
    for (GenericField* field : dependent)
        QVERIFY2(field->enabled(), qPrintable(field->label()));
    // The SSID combobox button's model pointer is its own list of rows.
    QCOMPARE(fieldByLabel<ComboboxButtonField>(page, "SSID")->ptrModel(),
             static_cast<QObject*>(fieldByLabel<ComboboxButtonField>(page, "SSID")->rows()));
}

namespace {
// The message handler is a plain function, so it reaches the capture list through this pointer;
// while it is null, nothing is recorded.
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
    // All debug output is turned on, so any category that would print the password gets captured.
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
    // Editing the field passes the new password straight to the camera.
    password->set_text(secret + "!");
    QCOMPARE(camera.wifiParameters().password(), secret + "!");
    camera.saveToMap();
    // The debug output of the Wifi parameters is captured as well, and it must not contain the
    // password.
    qDebug() << camera.wifiParameters();

    // The previous handler and filters are restored before any check. A failing QVERIFY returns
    // from the test at once and would otherwise leave them installed.
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    g_log = nullptr;
    for (const QString& line : log)
        QVERIFY2(!line.contains(secret), qPrintable(line));
}

void TestIPCamera::httpAddresses_data()
{
    using DefaultPort = AbstractIPCamera::DefaultPort;
    QTest::addColumn<AddressWriter>("write");
    QTest::addColumn<QString>("address");

    // Port 80 is left out unless DefaultPort::Written is given.
    const auto build = [](const QString& host, int port, const QString& path, const QString& query = QString(),
                          DefaultPort defaultPort = DefaultPort::Omitted) {
        return AddressWriter([=] { return AbstractIPCamera::httpAddress(host, port, path, query, defaultPort); });
    };
    QTest::newRow("IPv4, port 80 left out") << build("10.5.5.9", 80, "/bacpac/SH") << "http://10.5.5.9/bacpac/SH";
    QTest::newRow("IPv4, port 80 written") << build("192.168.1.1", 80, "/osc/state", {}, DefaultPort::Written)
                                           << "http://192.168.1.1:80/osc/state";
    // Paths and queries that are already encoded pass through unchanged, so %20 does not become
    // %2520.
    QTest::newRow("IPv4, another port, encoded names kept")
        << build("10.5.5.9", 8080, "/videos/DCIM/100GOPRO/A%20B%3F%23.JPG", "p=100GOPRO/A%26B.JPG")
        << "http://10.5.5.9:8080/videos/DCIM/100GOPRO/A%20B%3F%23.JPG?p=100GOPRO/A%26B.JPG";
    // Port 0 means no port at all, and an empty path adds nothing after the host.
    QTest::newRow("no port, no path") << build("10.5.5.9", 0, QString()) << "http://10.5.5.9";
    QTest::newRow("IPv6 in brackets") << build("fe80::1", 8080, "/gp/gpMediaMetadata", "p=100GOPRO/G1.JPG")
                                      << "http://[fe80::1]:8080/gp/gpMediaMetadata?p=100GOPRO/G1.JPG";
    QTest::newRow("IPv6 given in brackets") << build("[::1]", 7000, "/x") << "http://[::1]:7000/x";
    // A zone id after % is kept inside the brackets, with the % encoded as %25.
    QTest::newRow("IPv6 with its interface, port 80") << build("fe80::1%wlan0", 80, "/DCIM/a.mp4")
                                                      << "http://[fe80::1%25wlan0]/DCIM/a.mp4";
    // Text before @ is kept as the login part.
    QTest::newRow("login before the host") << build("user:pw@10.0.0.1", 8080, "/x") << "http://user:pw@10.0.0.1:8080/x";
    // A host name containing a blank is not valid and gives an empty address.
    QTest::newRow("no host name") << build("bad host", 80, "/x") << QString();

    // The drivers' own addresses go through it.
    QTest::newRow("GoPro file, IPv4") << itemUrl<GoProMediaItem>("10.5.5.9", 8080, "100GOPRO", "GOPR 1.JPG")
                                      << "http://10.5.5.9:8080/videos/DCIM/100GOPRO/GOPR%201.JPG";
    QTest::newRow("GoPro file, IPv6") << itemUrl<GoProMediaItem>("fe80::1", 8080, "100GOPRO", "GOPR0001.JPG")
                                      << "http://[fe80::1]:8080/videos/DCIM/100GOPRO/GOPR0001.JPG";
    // Fusion front files sit under videos2 instead of videos.
    QTest::newRow("Fusion front file, IPv6") << itemUrl<GoProFusionMediaItem>("fe80::1", 8080, "100GFRNT", "GF0001.JPG")
                                             << "http://[fe80::1]:8080/videos2/DCIM/100GFRNT/GF0001.JPG";
    // Port 80 is left out for the Yi as well.
    QTest::newRow("Yi file, IPv4") << itemUrl<XiaomiYi4kMediaItem>("192.168.42.1", 80, "/100MEDIA", "YDXJ0001.MP4")
                                   << "http://192.168.42.1/DCIM/100MEDIA/YDXJ0001.MP4";
    QTest::newRow("Yi file, IPv6") << itemUrl<XiaomiYi4kMediaItem>("fe80::1", 8081, "/100MEDIA", "YDXJ0001.MP4")
                                   << "http://[fe80::1]:8081/DCIM/100MEDIA/YDXJ0001.MP4";
    QTest::newRow("GoPro thumbnail, IPv6") << AddressWriter([] {
        StubIPCamera camera("Hero", CameraModel::GoPro_Hero_4);
        camera.update_ip("fe80::1");
        // The thumbnail address takes its host from the camera and its port from the media
        // manager.
        GoProMediaManager manager(nullptr, &camera);
        manager.update_cameraPort(8080);
        GoProMediaItem item(0, QDateTime());
        item.update_directory("100GOPRO");
        item.update_filename("GOPR0001.JPG");
        return manager.getThumbnailUrl(&item);
    }) << "http://[fe80::1]:8080/gp/gpMediaMetadata?p=100GOPRO/GOPR0001.JPG";
}

// One address builder for every camera: IPv6 hosts in brackets, port 80 left out alike, the
// already encoded path and query as they were given.
void TestIPCamera::httpAddresses()
{
    QFETCH(AddressWriter, write);
    QFETCH(QString, address);
    QCOMPARE(write(), address);
}

void TestIPCamera::gitupDefaults()
{
    GitupGit2Camera camera("G", CameraModel::GitupGit2);
    // GitupGit2 has no catalogue entry, so its model is null.
    QVERIFY(!camera.model());
    QCOMPARE(camera.ip(), QStringLiteral("192.168.1.254"));
    QVERIFY(camera.hasLivePreview() && camera.hasMediaBrowser() && camera.hasPowerOff());
    QVERIFY(!camera.hasTagMoment() && !camera.requiresPairing());
    QCOMPARE(camera.getLiveStreamUrl(), QString());
    QCOMPARE(camera.saveToMap().value("modelId").toInt(), int(CameraModel::GitupGit2));

    QSignalSpy states(&camera, &AbstractCamera::connectionStateChanged);
    camera.connectToCamera();
    QCoreApplication::processEvents();
    // Connecting does nothing: even after events are processed, the state stays Disconnected and
    // no change is signalled.
    QCOMPARE(camera.connectionState(), AbstractCamera::CS_Disconnected);
    QCOMPARE(states.count(), 0);

    QSignalSpy pages(&camera, &AbstractCamera::showFieldEditDialog);
    camera.addNewCameraUI();
    // The add-camera page shows the default address.
    QCOMPARE(fieldByLabel<TextInputField>(lastPage(pages), "IP")->text(), QStringLiteral("192.168.1.254"));
    // The test deletes the page it received.
    delete lastPage(pages);
}

void TestIPCamera::gitupAnswersEveryOperationWithError()
{
    GitupGit2Camera camera("G", CameraModel::GitupGit2);
    int calls = 0;
    QStringList reasons;
    // Each call must answer with an error and a non-empty reason.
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
    // startLivePreview returns false in addition to calling the callback.
    QVERIFY(!camera.startLivePreview(cb, true));
    camera.stopLivePreview(cb);
    camera.refreshMediaItems(cb, false);
    camera.deleteMediaItem(nullptr, cb);
    // Eleven operations were called, so the callback must have run eleven times, once each.
    QCOMPARE(calls, 11);
    for (const QString& reason : reasons)
        QVERIFY(!reason.isEmpty());
}

KX_TEST_MAIN(TestIPCamera)
#include "test_ipcamera.moc"
