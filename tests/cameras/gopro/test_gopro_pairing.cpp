/*
 * Drives the Hero 4 and Hero 5 pairing code against a GoProFake that is started fresh for each
 * test function or data row, so its recorded events and request heads begin empty every time. The
 * certificates are made once in initTestCase and kept in a temporary folder. For each Hero 4 test,
 * watch() hooks the camera's dialog signals and records the page, messages and progress windows. A
 * test can then fill the page as a user would and compare what the fake received. LogCapture swaps
 * the Qt message handler to catch secrets in log lines, and certificateRule calls the static SSL
 * rule directly, with no network.
 */
#include "kxtest.h"

#include "fakes/gopro/goprofake.h"

#include "cameras/gopro/goprohero4camera.h"
#include "cameras/gopro/goprohero5camera.h"
#include "fields/fieldtypes.h"
#include "fields/genericfield.h"
#include "fields/requestobjects.h"
#include "media/httpdownloader.h"

#include <QPointer>
#include <QTemporaryDir>

#include <memory>

// Pairing against the fake camera's HTTPS service (a self-signed certificate made at test
// time with openssl): the Hero 4's chain through its pairing page, its failures, the
// certificate rule, and the Hero 5's single request. Secrets never reach a log or a message.
class TestGoProPairing : public QObject
{
    Q_OBJECT

private slots:
    // initTestCase runs once before every test, while init and cleanup wrap each test function and
    // each data row, so no state carries over in m_fake.
    void initTestCase();
    void init();
    void cleanup();

    void pairingChain_data();
    void pairingChain();
    void pairingFailures_data();
    void pairingFailures();
    void cancelEndsTheChain();
    void refusedInput_data();
    void refusedInput();
    void certificateRule_data();
    void certificateRule();
    void heroFivePairing();

private:
    // Returns a Hero 4 that the caller owns, which each test wraps in a unique_ptr; it points at
    // the fake's control and pairing ports on the loopback address.
    GoProHero4Camera* makeCamera();

    // Holds both certificate pairs for the whole run.
    QTemporaryDir m_folder;
    QString m_certificate;
    QString m_key;
    // Used only by the expired-certificate row of pairingFailures, which starts its own fake with
    // this pair.
    QString m_expiredCertificate;
    QString m_expiredKey;
    // Replaced in init and released in cleanup.
    std::unique_ptr<GoProFake> m_fake;
};

namespace {

// An upper bound for the QTRY waits, which poll and return as soon as their condition holds; the
// cameras' own timeout is set far lower in makeCamera.
constexpr int kWaitMs = 20000;

// What the camera asks the main window for while pairing.
struct PairingWatch {
    // A QPointer, so a test can see the page being deleted after it closes.
    QPointer<GenericFieldList> page;
    QString pageTitle;
    bool pageModal = false;
    QStringList messages; // "title: text"
    // Counts of showProgressDialog emissions, of the progress object's finished signals and of the
    // page's save signals.
    int progressShown = 0;
    int progressFinished = 0;
    int pageSaved = 0;
    QPointer<ProgressObject> progress;
};

// Starts watching camera; the watch lives as long as the camera's connections to it.
std::shared_ptr<PairingWatch> watch(GoProHero4Camera* camera)
{
    // Each lambda captures the shared_ptr, so the watch outlives the test's copy while any
    // connection holds it; the connections use the camera (or the page or progress) as context and
    // go when that object is destroyed.
    auto w = std::make_shared<PairingWatch>();
    QObject::connect(camera, &AbstractCamera::showFieldEditDialog, camera,
                     [w](const QString& title, GenericFieldList* fields, bool, bool modal, QSize) {
                         w->page = fields;
                         w->pageTitle = title;
                         w->pageModal = modal;
                         // Connected once per page shown, so a second page would also count its
                         // saves here.
                         QObject::connect(fields, &GenericFieldList::save, fields, [w] { ++w->pageSaved; });
                     });
    QObject::connect(camera, &AbstractCamera::showMessageDialog, camera,
                     [w](const QString& title, const QString& text) { w->messages << title + ": " + text; });
    QObject::connect(camera, &AbstractCamera::showProgressDialog, camera, [w](ProgressObject* progress) {
        ++w->progressShown;
        w->progress = progress;
        // Counts finished per progress object shown; tests expect exactly one.
        QObject::connect(progress, &ProgressObject::finished, progress, [w] { ++w->progressFinished; });
    });
    return w;
}

// Returns the first field whose label matches, cast to T; gives nullptr when no label matches or
// the match is not a T.
template <class T>
T* fieldOf(GenericFieldList* fields, const QString& label)
{
    for (GenericField* field : fields->items()) {
        if (field->label() == label)
            return qobject_cast<T*>(field);
    }
    return nullptr;
}

// Fills the pairing page as a user would and presses its button.
void fillAndStart(GenericFieldList* page, const QString& pin, bool changeWifi, const QString& name,
                  const QString& password)
{
    // Text is set in the Wifi fields even when the checkbox stays off, which the "switch off, text
    // left" row relies on.
    fieldOf<TextInputField>(page, "PIN")->set_text(pin);
    fieldOf<CheckboxField>(page, "Change Wifi settings")->set_checked(changeWifi);
    fieldOf<TextInputField>(page, "Wifi name")->set_text(name);
    fieldOf<TextInputField>(page, "Wifi password")->set_text(password);
    // The click is emitted directly, and the tests read its effects right after it returns, so
    // validation and showing the progress window happen inside this call.
    emit fieldOf<ButtonField>(page, "Start pairing")->clicked();
}

// Every log line written while alive.
class LogCapture
{
public:
    // Clears the static lines so each capture starts empty, then installs the handler and keeps
    // the previous one; state is static because a QtMessageHandler is a plain function pointer
    // with no context.
    LogCapture() { s_lines.clear(); s_previous = qInstallMessageHandler(&LogCapture::handler); }
    ~LogCapture() { qInstallMessageHandler(s_previous); }
    static QStringList lines() { return s_lines; }

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        // Records the line and then forwards it, so the usual output still appears.
        s_lines << message;
        if (s_previous)
            s_previous(type, context, message);
    }
    static QStringList s_lines;
    static QtMessageHandler s_previous;
};
QStringList LogCapture::s_lines;
QtMessageHandler LogCapture::s_previous = nullptr;

// Compared as a prefix in pairingFailures, so a failure detail may follow it.
const QString kPairingError = QStringLiteral(
    "Error: Error while pairing camera. Make sure that the camera is connected over Wifi (the default Wifi password "
    "is 'vandelwik' if you have not changed it).");

} // namespace

void TestGoProPairing::initTestCase()
{
    qRegisterMetaType<GenericFieldList*>();
    // Without a TLS back end the HTTPS pairing service cannot run, so the case stops here with a
    // reason.
    QVERIFY2(QSslSocket::supportsSsl(), "Qt has no TLS back end");
    // The second argument chooses the expired certificate; both pairs are written into m_folder.
    QVERIFY(GoProFake::makeCertificate(m_folder.path(), false, &m_certificate, &m_key));
    QVERIFY(GoProFake::makeCertificate(m_folder.path(), true, &m_expiredCertificate, &m_expiredKey));
}

void TestGoProPairing::init()
{
    // reset builds the new fake before dropping the old one; after cleanup the old one is already
    // null.
    m_fake.reset(new GoProFake);
    QVERIFY(m_fake->start());
    QVERIFY(m_fake->startPairingService(m_certificate, m_key));
}

void TestGoProPairing::cleanup()
{
    m_fake.reset();
}

GoProHero4Camera* TestGoProPairing::makeCamera()
{
    auto* camera = new GoProHero4Camera("Fake GoPro", CameraModel::GoPro_Hero_4);
    camera->update_isTemporaryCamera(true);
    camera->update_ip("127.0.0.1");
    camera->update_cameraPort(m_fake->controlPort());
    camera->update_pairingPort(m_fake->pairingPort());
    // 1000 ms keeps failing requests short compared with kWaitMs.
    camera->update_defaultTimeout(1000);
    return camera;
}

void TestGoProPairing::pairingChain_data()
{
    QTest::addColumn<int>("reply");
    QTest::addColumn<bool>("changeWifi");
    QTest::addColumn<QString>("wifiName");
    QTest::addColumn<QString>("wifiPassword");
    // An empty wifiRequest means no Wifi change request is expected after finish.
    QTest::addColumn<QString>("wifiRequest");
    QTest::addColumn<QString>("success");
    const QString finished = QStringLiteral("Success: Finished pairing.");
    const QString reconnect =
        QStringLiteral("Success: Finished pairing. Do not forget to re-connect the camera to the new Wifi network.");
    QTest::newRow("PIN only") << int(GoProFake::PairingPassword) << false << "" << "" << "" << finished;
    QTest::newRow("text before the answer") << int(GoProFake::PairingTextBeforeJson) << false << "" << "" << ""
                                            << finished;
    // Text left in the disabled Wifi fields does not rename the camera's network.
    QTest::newRow("switch off, text left") << int(GoProFake::PairingPassword) << false << "a b camera" << "pass word 1"
                                           << "" << finished;
    // Each reserved byte is percent-encoded: space becomes %20, ü becomes its UTF-8 bytes %C3%BC,
    // and &, = and / become %26, %3D and %2F, so the password cannot end the query early.
    QTest::newRow("new Wifi, encoded")
        << int(GoProFake::PairingPassword) << true << "a b kamera ü" << "p&ss w=rd/1"
        << "/gp/gpControl/command/wireless/ap/ssid?ssid=a%20b%20kamera%20%C3%BC&pw=p%26ss%20w%3Drd%2F1" << reconnect;
}

void TestGoProPairing::pairingChain()
{
    QFETCH(int, reply);
    QFETCH(bool, changeWifi);
    QFETCH(QString, wifiName);
    QFETCH(QString, wifiPassword);
    QFETCH(QString, wifiRequest);
    QFETCH(QString, success);
    // Set before the camera starts, since the fake answers the start request with it.
    m_fake->pairingReply = GoProFake::PairingReply(reply);
    LogCapture log;
    std::unique_ptr<GoProHero4Camera> camera(makeCamera());
    const std::shared_ptr<PairingWatch> w = watch(camera.get());

    // The page is emitted synchronously by startPairing, as the next check reads it at once.
    camera->startPairing();
    QVERIFY(w->page);
    QCOMPARE(w->pageTitle, QString("Pair camera: Fake GoPro"));
    QVERIFY(w->pageModal);
    QStringList labels;
    for (GenericField* field : w->page->items())
        labels << field->label();
    // Only the first four labels and the last one are pinned; fields between them are not checked.
    QCOMPARE(labels.mid(0, 4), (QStringList{"PIN", "Change Wifi settings", "Wifi name", "Wifi password"}));
    QCOMPARE(labels.last(), QString("Start pairing"));
    // The Wifi fields start disabled because the checkbox starts off; the password field hides its
    // text.
    QVERIFY(!fieldOf<TextInputField>(w->page, "Wifi name")->enabled());
    QVERIFY(fieldOf<TextInputField>(w->page, "Wifi password")->isPassword());

    QPointer<GenericFieldList> page = w->page;
    fillAndStart(page, "1234", changeWifi, wifiName, wifiPassword);
    QCOMPARE(fieldOf<TextInputField>(page, "Wifi name")->enabled(), changeWifi);
    QCOMPARE(w->progressShown, 1);
    // The chain runs asynchronously; exactly one message, the success text, must arrive, with no
    // error before it.
    QTRY_COMPARE_WITH_TIMEOUT(w->messages, QStringList{success}, kWaitMs);
    QCOMPARE(w->progressFinished, 1);
    QCOMPARE(w->pageSaved, 1);
    // After success the page is deleted, and so is the progress object; both are polled because
    // deletion may come later in the event loop.
    QTRY_VERIFY(!page); // the page closes and goes
    QTRY_VERIFY(!w->progress);

    // In this order: start with the PIN, the authenticated definition, finish, the Wifi change.
    QStringList expected{"https /gpPair?c=start&pin=1234&mode=0", "http /gp/gpControl",
                         "https /gpPair?c=finish&pin=1234&mode=0"};
    // With a Wifi change, expected has 4 entries instead of 3.
    if (!wifiRequest.isEmpty())
        expected << "http " + wifiRequest;
    QCOMPARE(m_fake->events(), expected);
    // The first recorded head must carry the Authentication header with the value the fake
    // expects.
    const QByteArray head = m_fake->requestHeads().value(0);
    QVERIFY2(head.contains("\r\nAuthentication: Digest: pair-secret-7f3a\r\n"), head.constData());
    // The finish step goes without it.
    QCOMPARE(m_fake->requestHeads().size(), expected.size() - 2);

    // Secrets stay between the program and the camera.
    for (const QString& line : LogCapture::lines() + w->messages) {
        QVERIFY2(!line.contains(m_fake->pairingPassword), qPrintable(line));
        if (!wifiPassword.isEmpty())
            QVERIFY2(!line.contains(wifiPassword) && !line.contains("p%26ss"), qPrintable(line));
    }
}

void TestGoProPairing::pairingFailures_data()
{
    QTest::addColumn<int>("reply");
    QTest::addColumn<bool>("expiredCertificate");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("detail");
    // The events column lists what the fake saw before the failure; detail is empty where any
    // detail will do.
    QTest::newRow("not JSON") << int(GoProFake::PairingNotJson) << false
                              << QStringList{"https /gpPair?c=start&pin=1234&mode=0"} << "";
    QTest::newRow("no password") << int(GoProFake::PairingNoPassword) << false
                                 << QStringList{"https /gpPair?c=start&pin=1234&mode=0"} << "";
    // The service hands the request to another address: the redirect is refused before any
    // certificate of that address is looked at.
    QTest::newRow("redirect to another host")
        << int(GoProFake::PairingRedirectElsewhere) << false << QStringList{"https /gpPair?c=start&pin=1234&mode=0"}
        << "Redirect to 127.0.0.2:";
    // A TLS error a self-signed camera certificate does not explain.
    QTest::newRow("expired certificate") << int(GoProFake::PairingPassword) << true << QStringList{}
                                         << "The certificate has expired";
}

void TestGoProPairing::pairingFailures()
{
    QFETCH(int, reply);
    QFETCH(bool, expiredCertificate);
    QFETCH(QStringList, events);
    QFETCH(QString, detail);
    // This row swaps the fake started by init for one serving the expired certificate; no request
    // completes, so its event list is empty.
    if (expiredCertificate) {
        m_fake.reset(new GoProFake);
        QVERIFY(m_fake->start());
        QVERIFY(m_fake->startPairingService(m_expiredCertificate, m_expiredKey));
    }
    m_fake->pairingReply = GoProFake::PairingReply(reply);
    std::unique_ptr<GoProHero4Camera> camera(makeCamera());
    const std::shared_ptr<PairingWatch> w = watch(camera.get());
    camera->startPairing();
    QPointer<GenericFieldList> page = w->page;
    fillAndStart(page, "1234", false, QString(), QString());

    // Waits for exactly one message.
    QTRY_COMPARE_WITH_TIMEOUT(w->messages.size(), 1, kWaitMs);
    QVERIFY2(w->messages.first().startsWith(kPairingError), qPrintable(w->messages.first()));
    // An empty detail always passes, since every string contains the empty string.
    QVERIFY2(w->messages.first().contains(detail), qPrintable(w->messages.first()));
    QCOMPARE(w->progressFinished, 1);
    // The page stays for another attempt; nothing went on to the camera.
    QVERIFY(page);
    QCOMPARE(w->pageSaved, 0);
    QCOMPARE(m_fake->events(), events);
    QVERIFY(m_fake->requestLines().isEmpty());
    // Cancelling the kept page closes it; polled because the page goes away after the signal.
    emit page->cancel();
    QTRY_VERIFY(!page);
}

void TestGoProPairing::cancelEndsTheChain()
{
    std::unique_ptr<GoProHero4Camera> camera(makeCamera());
    const std::shared_ptr<PairingWatch> w = watch(camera.get());
    camera->startPairing();
    QPointer<GenericFieldList> page = w->page;
    fillAndStart(page, "1234", false, QString(), QString());
    // The click shows the progress window synchronously, so it exists here.
    QVERIFY(w->progress);
    // The user cancels the progress window at once: nothing is shown, nothing goes on.
    emit w->progress->cancel();
    QTRY_COMPARE_WITH_TIMEOUT(w->progressFinished, 1, kWaitMs);
    QTRY_VERIFY(!w->progress);
    QVERIFY(w->messages.isEmpty());
    QVERIFY(page);
    QCOMPARE(w->pageSaved, 0);
    // Only the later steps are checked; whether the start request reached the fake depends on
    // timing.
    QVERIFY(!m_fake->events().contains("http /gp/gpControl"));
    QVERIFY(!m_fake->events().contains("https /gpPair?c=finish&pin=1234&mode=0"));
}

void TestGoProPairing::refusedInput_data()
{
    QTest::addColumn<QString>("pin");
    QTest::addColumn<QString>("wifiName");
    QTest::addColumn<QString>("wifiPassword");
    QTest::addColumn<QString>("message");
    const QString pinMessage = QStringLiteral("Error: Please enter the PIN that the camera shows (digits only).");
    const QString lengthMessage = QStringLiteral("Error: The Wifi name and password must be at least 8 characters long.");
    QTest::newRow("empty PIN") << "" << "" << "" << pinMessage;
    QTest::newRow("letters") << "12a4" << "" << "" << pinMessage;
    // "&mode=1" would add a query parameter if placed in the pairing URL, so the digits-only rule
    // must refuse it.
    QTest::newRow("query in the PIN") << "1234&mode=1" << "" << "" << pinMessage;
    // "a b" has 3 characters and "short" has 5, both under 8; "long enough" has 11.
    QTest::newRow("short Wifi name") << "1234" << "a b" << "long enough" << lengthMessage;
    QTest::newRow("short Wifi password") << "1234" << "long enough" << "short" << lengthMessage;
}

void TestGoProPairing::refusedInput()
{
    QFETCH(QString, pin);
    QFETCH(QString, wifiName);
    QFETCH(QString, wifiPassword);
    QFETCH(QString, message);
    std::unique_ptr<GoProHero4Camera> camera(makeCamera());
    const std::shared_ptr<PairingWatch> w = watch(camera.get());
    camera->startPairing();
    // The checkbox is on, so the Wifi lengths are checked too; with an empty PIN and empty Wifi
    // fields exactly one message, the PIN one, is expected, so the PIN check comes first and
    // checking stops there.
    fillAndStart(w->page, pin, true, wifiName, wifiPassword);
    QCOMPARE(w->messages, QStringList{message});
    // Refused before anything was started: no progress, no request on its way.
    QCOMPARE(w->progressShown, 0);
    // No HttpDownloader exists as a child of the page, so no request was created.
    QVERIFY(w->page->findChildren<HttpDownloader*>().isEmpty());
}

void TestGoProPairing::certificateRule_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QList<int>>("errors");
    QTest::addColumn<bool>("accepted");
    // The pair of errors a self-signed camera certificate reached by IP address gives.
    const QList<int> selfSigned{QSslError::SelfSignedCertificate, QSslError::HostNameMismatch};
    QTest::newRow("camera's own certificate") << "10.5.5.9" << selfSigned << true;
    QTest::newRow("untrusted root") << "10.5.5.9"
                                    << QList<int>{QSslError::UnableToGetLocalIssuerCertificate,
                                                  QSslError::CertificateUntrusted}
                                    << true;
    // The same errors are refused when the URL's host differs from the camera's address passed as
    // the first argument.
    QTest::newRow("other address") << "10.5.5.10" << selfSigned << false;
    // Adding one error outside the accepted ones refuses the whole list.
    QTest::newRow("expired") << "10.5.5.9" << QList<int>{QSslError::SelfSignedCertificate, QSslError::CertificateExpired}
                             << false;
    QTest::newRow("revoked") << "10.5.5.9" << QList<int>{QSslError::CertificateRevoked} << false;
}

void TestGoProPairing::certificateRule()
{
    QFETCH(QString, host);
    QFETCH(QList<int>, errors);
    QFETCH(bool, accepted);
    QList<QSslError> sslErrors;
    // Each QSslError is built from its code alone, with no certificate, so the rule is judged only
    // on the codes and the URL's host.
    for (int error : errors)
        sslErrors << QSslError(QSslError::SslError(error));
    QCOMPARE(GoProHero4Camera::acceptsPairingSslErrors("10.5.5.9", QUrl("https://" + host + "/gpPair"), sslErrors),
             accepted);
}

void TestGoProPairing::heroFivePairing()
{
    // No pairing port is set: the Hero 5 pairs with a single plain HTTP request on the control
    // port.
    GoProHero5Camera camera("Hero 5", CameraModel::GoPro_Hero_5);
    camera.update_isTemporaryCamera(true);
    camera.update_ip("127.0.0.1");
    camera.update_cameraPort(m_fake->controlPort());
    camera.update_defaultTimeout(1000);
    QStringList messages;
    int pages = 0;
    connect(&camera, &AbstractCamera::showMessageDialog, this,
            [&messages](const QString& title, const QString& text) { messages << title + ": " + text; });
    // Counts both page and progress dialogs; Hero 5 pairing must show neither.
    connect(&camera, &AbstractCamera::showFieldEditDialog, this, [&pages] { ++pages; });
    connect(&camera, &AbstractCamera::showProgressDialog, this, [&pages] { ++pages; });

    camera.startPairing();
    QTRY_COMPARE_WITH_TIMEOUT(messages, QStringList{"Success: The camera is now paired."}, kWaitMs);
    QCOMPARE(m_fake->events(),
             QStringList{"http /gp/gpControl/command/wireless/pair/complete?success=1&deviceName=Kadrix"});
    QCOMPARE(pages, 0);

    messages.clear();
    // With the fake set to an HTTP error fault, the same call must end with the failure message.
    m_fake->setFault(GoProFake::HttpError, 1);
    camera.startPairing();
    QTRY_COMPARE_WITH_TIMEOUT(messages,
                              QStringList{"Error: Pairing failed. Make sure that the camera is in pairing mode and "
                                          "that it is connected over Wifi."},
                              kWaitMs);
}

KX_TEST_MAIN(TestGoProPairing)
#include "test_gopro_pairing.moc"
