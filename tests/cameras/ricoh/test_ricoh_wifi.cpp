// The Theta V's Wifi client set-up against the fake camera: the access-point form (listing,
// filling from a saved network, deleting, saving dynamic and static addresses, cancelling,
// failures) and the client-mode login form, whose new login the camera's next Digest
// challenge is answered with. No password reaches the log, and both forms mask them.

#include "cameras/cameratesthelpers.h"
#include "kxtest.h"
#include "ricohtesthelpers.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace ricohtest;

namespace {

// The access-point fields in form order, after the saved-network selector and its delete button.
// Whole forms are compared against this list.
const QStringList kAccessPointLabels{"SSID",    "Password",           "Authentication mode",     "Hidden SSID",
                                     "IP mode", "IP address (static)", "Subnet address (static)",
                                     "Default gateway (static)"};

// Field labels in form order, compared as a list.
QStringList labels(GenericFieldList* fields)
{
    QStringList result;
    for (GenericField* field : fields->items())
        result.append(field->label());
    return result;
}

QStringList rowLabels(ComboBoxField* field)
{
    return field->rows()->getLabels();
}

// Returns "<missing>" when the form has no such field, so a comparison with an empty string fails
// with a readable value.
QString text(GenericFieldList* form, const QString& label)
{
    auto* field = fieldByLabel<TextInputField>(form, label);
    return field ? field->text() : QStringLiteral("<missing>");
}

void setText(GenericFieldList* form, const QString& label, const QString& value)
{
    fieldByLabel<TextInputField>(form, label)->set_text(value);
}

// An empty string when the combo box has no current item.
QString currentLabel(GenericFieldList* form, const QString& label)
{
    const KeyValueItem* item = fieldByLabel<ComboBoxField>(form, label)->currentItem();
    return item ? item->label() : QString();
}

// Chooses by row label. A label not among the rows gives index -1.
void choose(GenericFieldList* form, const QString& label, const QString& rowLabel)
{
    auto* field = fieldByLabel<ComboBoxField>(form, label);
    field->set_currentIndex(rowLabels(field).indexOf(rowLabel));
}

// Three saved networks, each covering different cases. Home's ssidStealth is the text "false".
// Office has a JSON true and static addresses. Odd has an authentication mode the form does not
// list and lacks password, stealth and address keys. Office sits at index 1, and the delete and
// change tests count on three entries.
QJsonArray savedNetworks()
{
    return QJsonArray{
        QJsonObject{{"ssid", "Home"}, {"ssidStealth", "false"}, {"security", "WPA/WPA2 PSK"},
                    {"password", "home-secret"}, {"ipAddressAllocation", "dynamic"}},
        QJsonObject{{"ssid", "Office"}, {"ssidStealth", true}, {"security", "WEP"}, {"password", "office-secret"},
                    {"ipAddressAllocation", "static"}, {"ipAddress", "192.168.1.50"}, {"subnetMask", "255.255.255.0"},
                    {"defaultGateway", "192.168.1.1"}},
        QJsonObject{{"ssid", "Odd"}, {"security", "WPA3-SAE"}, {"ipAddressAllocation", "dynamic"}},
    };
}

// A connected Theta V with the three saved networks, and the spy on its dialogs.
struct WifiRig : Rig {
    // Built after the Rig base, so the camera exists. It records every showFieldEditDialog from
    // construction on.
    QSignalSpy shown;

    WifiRig()
        : Rig(CameraModel::RicohThetaV)
        , shown(camera.get(), &AbstractCamera::showFieldEditDialog)
    {
        // Filled before any test connects, so the first listing already returns the three
        // networks.
        fake->accessPoints() = savedNetworks();
    }

    // Clicks a button of the settings page and returns the form it opens (null when none).
    GenericFieldList* open(const QString& button)
    {
        // The count before the click, so the wait sees only the form this click opens.
        const int before = shown.count();
        emit fieldByLabel<ButtonField>(camera->settingsFields(), button)->clicked();
        // Null when no form appears within kWaitMs, for example after a failed listing.
        if (!QTest::qWaitFor([this, before] { return shown.count() > before; }, kWaitMs))
            return nullptr;
        return lastPage(shown);
    }

    // The fake camera's command names without camera.getOptions. The poll sends getOptions over
    // and over, so removing it leaves only the commands the user's actions caused.
    QStringList sentCommands() const
    {
        QStringList names = fake->commandNames();
        names.removeAll("camera.getOptions");
        return names;
    }
};

// The QPointer turns null once the form object is destroyed. Returns false if that does not happen
// within kWaitMs.
bool waitDeleted(const QPointer<GenericFieldList>& form)
{
    return QTest::qWaitFor([&form] { return form.isNull(); }, kWaitMs);
}

} // namespace

class TestRicohWifi : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { registerPageTypes(); }
    void accessPointForm();
    void formWithoutSavedNetworks();
    void choosingASavedNetworkFillsTheForm();
    void deleteSelected_data();
    void deleteSelected();
    void saveAccessPoint_data();
    void saveAccessPoint();
    void changeASavedNetwork();
    void cancelSendsNothing();
    void failuresShowNoFormAndLogNoPassword();
    void credentialsAnswerTheNextChallenge();
    void rejectedCredentialsChangeNothing();
};

void TestRicohWifi::accessPointForm()
{
    WifiRig rig;
    QVERIFY(rig.connect());
    GenericFieldList* form = rig.open("Wifi client setup");
    QVERIFY(form);
    // The listing is sent with an empty parameters object.
    QCOMPARE(rig.fake->commands("camera._listAccessPoints").value(0),
             QJsonObject({{"name", "camera._listAccessPoints"}, {"parameters", QJsonObject()}}));

    const QList<QVariant> dialog = rig.shown.last();
    QCOMPARE(dialog.at(0).toString(), QStringLiteral("Wifi mode: Theta"));
    QCOMPARE(dialog.at(2).toBool(), true); // cancelable
    QCOMPARE(dialog.at(3).toBool(), true); // modal
    // No size is given for this form, unlike the settings page's 800x600.
    QVERIFY(!dialog.at(4).toSize().isValid());
    // The form is parented to the camera, so a form that is never closed goes away with the
    // camera.
    QCOMPARE(form->parent(), rig.camera.get());

    QCOMPARE(labels(form), QStringList({"Saved Wifi networks", "Delete selected"}) + kAccessPointLabels);
    auto* saved = fieldByLabel<ComboBoxField>(form, "Saved Wifi networks");
    // The first row, "Select", has an empty value. Each network row carries its whole saved entry
    // as a map, which is why row 2, Office, holds the static address.
    QCOMPARE(rowLabels(saved), (QStringList{"Select", "Home", "Office", "Odd"}));
    QCOMPARE(saved->currentIndex(), 0);
    QCOMPARE(saved->currentItem()->value().toString(), QString());
    QCOMPARE(saved->rows()->itemAt(2)->value().toMap().value("ipAddress").toString(), QStringLiteral("192.168.1.50"));
    // Nothing can be deleted while "Select" is current.
    QVERIFY(!fieldByLabel<ButtonField>(form, "Delete selected")->enabled());
    for (const char* label : {"SSID", "Password", "IP address (static)", "Subnet address (static)", "Default gateway (static)"})
        QCOMPARE(text(form, label), QString());
    QVERIFY(fieldByLabel<TextInputField>(form, "Password")->isPassword());
    QVERIFY(!fieldByLabel<CheckboxField>(form, "Hidden SSID")->checked());
    auto* security = fieldByLabel<ComboBoxField>(form, "Authentication mode");
    QCOMPARE(rowLabels(security), (QStringList{"WPA/WPA2 PSK", "WEP", "none"}));
    QCOMPARE(security->currentIndex(), 0);
    auto* ipMode = fieldByLabel<ComboBoxField>(form, "IP mode");
    QCOMPARE(rowLabels(ipMode), (QStringList{"dynamic (DHCP)", "static"}));
    // The row reads "dynamic (DHCP)", but its value "dynamic" is what goes out as
    // ipAddressAllocation.
    QCOMPARE(ipMode->rows()->itemAt(0)->value().toString(), QStringLiteral("dynamic"));
    QCOMPARE(ipMode->currentIndex(), 0);
}

void TestRicohWifi::formWithoutSavedNetworks()
{
    WifiRig rig;
    // Called directly with a reply that has no accessPoints and an empty error. The form then has
    // neither the selector nor the delete button, only the eight fields.
    rig.camera->showAccessPointForm(QJsonObject{{"name", "camera._listAccessPoints"}, {"results", QJsonObject()}},
                                    QString());
    QCOMPARE(rig.shown.count(), 1);
    GenericFieldList* form = lastPage(rig.shown);
    QCOMPARE(labels(form), kAccessPointLabels);
    for (const char* label : {"SSID", "Password", "IP address (static)"})
        QCOMPARE(text(form, label), QString());
}

void TestRicohWifi::choosingASavedNetworkFillsTheForm()
{
    WifiRig rig;
    QVERIFY(rig.connect());
    GenericFieldList* form = rig.open("Wifi client setup");
    QVERIFY(form);
    auto* deleteButton = fieldByLabel<ButtonField>(form, "Delete selected");

    choose(form, "Saved Wifi networks", "Office");
    QVERIFY(deleteButton->enabled());
    QCOMPARE(text(form, "SSID"), QStringLiteral("Office"));
    QCOMPARE(text(form, "Password"), QStringLiteral("office-secret"));
    // A JSON true reads as the text "true".
    QVERIFY(fieldByLabel<CheckboxField>(form, "Hidden SSID")->checked());
    QCOMPARE(currentLabel(form, "Authentication mode"), QStringLiteral("WEP"));
    QCOMPARE(currentLabel(form, "IP mode"), QStringLiteral("static"));
    QCOMPARE(text(form, "IP address (static)"), QStringLiteral("192.168.1.50"));
    QCOMPARE(text(form, "Subnet address (static)"), QStringLiteral("255.255.255.0"));
    QCOMPARE(text(form, "Default gateway (static)"), QStringLiteral("192.168.1.1"));

    // "Select" again only disables the button.
    choose(form, "Saved Wifi networks", "Select");
    QVERIFY(!deleteButton->enabled());
    QCOMPARE(text(form, "SSID"), QStringLiteral("Office"));
    QCOMPARE(currentLabel(form, "IP mode"), QStringLiteral("static"));

    // An unknown authentication keeps the previous choice; missing keys read as empty.
    choose(form, "Saved Wifi networks", "Odd");
    QCOMPARE(text(form, "SSID"), QStringLiteral("Odd"));
    QCOMPARE(currentLabel(form, "Authentication mode"), QStringLiteral("WEP"));
    QCOMPARE(currentLabel(form, "IP mode"), QStringLiteral("dynamic (DHCP)"));
    QVERIFY(!fieldByLabel<CheckboxField>(form, "Hidden SSID")->checked());
    QCOMPARE(text(form, "Password"), QString());
    QCOMPARE(text(form, "IP address (static)"), QString());
    // Nothing is sent while the user only looks.
    QCOMPARE(rig.sentCommands(), QStringList{"camera._listAccessPoints"});
}

void TestRicohWifi::deleteSelected_data()
{
    QTest::addColumn<bool>("refused");
    QTest::newRow("the camera deletes it") << false;
    QTest::newRow("the camera refuses") << true;
}

void TestRicohWifi::deleteSelected()
{
    QFETCH(bool, refused);
    WifiRig rig;
    QVERIFY(rig.connect());
    GenericFieldList* form = rig.open("Wifi client setup");
    QVERIFY(form);
    QPointer<GenericFieldList> guard(form);
    QSignalSpy finished(form, &GenericFieldList::editingFinished);
    auto* deleteButton = fieldByLabel<ButtonField>(form, "Delete selected");

    // With "Select" current the button does nothing.
    emit deleteButton->clicked();
    QVERIFY(rig.fake->commands("camera._deleteAccessPoint").isEmpty());

    if (refused) {
        OscFakeCamera::Fault fault;
        fault.kind = OscFakeCamera::ErrorObject;
        rig.fake->setFault("camera._deleteAccessPoint", fault);
    }
    // The log is captured only from here on, around the deletion.
    LogCapture log;
    choose(form, "Saved Wifi networks", "Home");
    emit deleteButton->clicked();
    // The form closes with the camera's answer, whatever it was.
    QVERIFY(waitDeleted(guard));
    QCOMPARE(finished.count(), 1);
    // Exactly one delete, whose parameters carry only the SSID.
    QCOMPARE(rig.fake->commands("camera._deleteAccessPoint"),
             QList<QJsonObject>{QJsonObject({{"name", "camera._deleteAccessPoint"},
                                             {"parameters", QJsonObject{{"ssid", "Home"}}}})});
    // A refusal keeps all three networks and is the only case with "Error: " in the log. In
    // neither case does any saved password reach the log.
    QCOMPARE(rig.fake->accessPoints().size(), refused ? 3 : 2);
    QCOMPARE(log.contains("Error: "), refused);
    QVERIFY(!log.contains("secret"));
}

void TestRicohWifi::saveAccessPoint_data()
{
    QTest::addColumn<bool>("isStatic");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<QJsonObject>("parameters");
    QTest::addColumn<bool>("refused"); // the camera answers with an error object, which is logged
    // The static addresses are typed in every row but only the static row sends them. ssidStealth
    // goes out as the text "false" or "true", not as a JSON boolean.
    QTest::newRow("dynamic, addresses typed but not sent")
        << false << false
        << QJsonObject{{"ssid", "Cafe"}, {"ssidStealth", "false"}, {"security", "none"}, {"password", "latte-secret"},
                       {"ipAddressAllocation", "dynamic"}}
        << false;
    QTest::newRow("static and hidden")
        << true << true
        << QJsonObject{{"ssid", "Cafe"}, {"ssidStealth", "true"}, {"security", "none"}, {"password", "latte-secret"},
                       {"ipAddressAllocation", "static"}, {"ipAddress", "10.0.0.9"}, {"subnetMask", "255.0.0.0"},
                       {"defaultGateway", "10.0.0.1"}}
        << false;
    QTest::newRow("refused: the error is logged without the password")
        << false << false
        << QJsonObject{{"ssid", "Cafe"}, {"ssidStealth", "false"}, {"security", "none"}, {"password", "latte-secret"},
                       {"ipAddressAllocation", "dynamic"}}
        << true;
}

void TestRicohWifi::saveAccessPoint()
{
    QFETCH(bool, isStatic);
    QFETCH(bool, hidden);
    QFETCH(QJsonObject, parameters);
    QFETCH(bool, refused);
    WifiRig rig;
    QVERIFY(rig.connect());
    if (refused) {
        OscFakeCamera::Fault fault;
        fault.kind = OscFakeCamera::ErrorObject;
        rig.fake->setFault("camera._setAccessPoint", fault);
    }
    GenericFieldList* form = rig.open("Wifi client setup");
    QVERIFY(form);
    QPointer<GenericFieldList> guard(form);
    QSignalSpy finished(form, &GenericFieldList::editingFinished);

    setText(form, "SSID", "Cafe");
    setText(form, "Password", "latte-secret");
    choose(form, "Authentication mode", "none");
    fieldByLabel<CheckboxField>(form, "Hidden SSID")->set_checked(hidden);
    choose(form, "IP mode", isStatic ? "static" : "dynamic (DHCP)");
    // All three address fields are filled in every row, so the dynamic rows prove they are
    // dropped.
    setText(form, "IP address (static)", "10.0.0.9");
    setText(form, "Subnet address (static)", "255.0.0.0");
    setText(form, "Default gateway (static)", "10.0.0.1");
    // The capture starts just before saving, so every logged line about the request is checked for
    // the password.
    LogCapture log;
    emit form->save();
    // The form closes at once, without waiting for the camera.
    QCOMPARE(finished.count(), 1);
    QVERIFY(waitDeleted(guard));
    QTRY_COMPARE_WITH_TIMEOUT(rig.fake->commands("camera._setAccessPoint").size(), 1, kWaitMs);
    QCOMPARE(rig.fake->commands("camera._setAccessPoint").at(0),
             QJsonObject({{"name", "camera._setAccessPoint"}, {"parameters", parameters}}));
    if (refused) {
        // The refusal is logged with the camera's reply: the lines the password must stay out of.
        QTRY_VERIFY_WITH_TIMEOUT(log.contains("camera._setAccessPoint Error: "), kWaitMs);
        QCOMPARE(rig.fake->accessPoints().size(), 3);
    } else {
        // An accepted save adds a fourth network to the fake camera.
        QTRY_COMPARE_WITH_TIMEOUT(rig.fake->accessPoints().size(), 4, kWaitMs);
    }
    for (const QString& line : log.lines())
        QVERIFY2(!line.contains("latte-secret"), qPrintable(line));
}

void TestRicohWifi::changeASavedNetwork()
{
    WifiRig rig;
    QVERIFY(rig.connect());
    GenericFieldList* form = rig.open("Wifi client setup");
    QVERIFY(form);
    // Only the password and the gateway are changed. Every other value comes from Office's saved
    // entry, so the request carries the whole entry again.
    choose(form, "Saved Wifi networks", "Office");
    setText(form, "Password", "new-office-secret");
    setText(form, "Default gateway (static)", "192.168.1.254");
    emit form->save();
    QTRY_COMPARE_WITH_TIMEOUT(rig.fake->commands("camera._setAccessPoint").size(), 1, kWaitMs);
    const QJsonObject changed{{"ssid", "Office"}, {"ssidStealth", "true"}, {"security", "WEP"},
                              {"password", "new-office-secret"}, {"ipAddressAllocation", "static"},
                              {"ipAddress", "192.168.1.50"}, {"subnetMask", "255.255.255.0"},
                              {"defaultGateway", "192.168.1.254"}};
    QCOMPARE(rig.fake->commands("camera._setAccessPoint").at(0),
             QJsonObject({{"name", "camera._setAccessPoint"}, {"parameters", changed}}));
    // The camera replaces its entry of that name.
    QTRY_COMPARE_WITH_TIMEOUT(rig.fake->accessPoints().at(1).toObject().value("defaultGateway").toString(),
                              QStringLiteral("192.168.1.254"), kWaitMs);
    QCOMPARE(rig.fake->accessPoints().size(), 3);
}

void TestRicohWifi::cancelSendsNothing()
{
    WifiRig rig;
    QVERIFY(rig.connect());
    for (const char* button : {"Wifi client setup", "Wifi credentials"}) {
        GenericFieldList* form = rig.open(button);
        QVERIFY(form);
        QPointer<GenericFieldList> guard(form);
        QSignalSpy finished(form, &GenericFieldList::editingFinished);
        // Tells the forms apart by size: the credentials form has three items (info text,
        // username, password), the access-point form has more.
        setText(form, form->items().size() > 3 ? "SSID" : "Wifi client username", "typed");
        emit form->cancel();
        QCOMPARE(finished.count(), 1);
        QVERIFY(waitDeleted(guard));
    }
    // Cancelling either form sends nothing beyond the listing, and the camera's username stays
    // empty.
    QCOMPARE(rig.sentCommands(), QStringList{"camera._listAccessPoints"});
    QVERIFY(rig.camera->authUsername().isEmpty());
}

void TestRicohWifi::failuresShowNoFormAndLogNoPassword()
{
    WifiRig rig;
    QVERIFY(rig.connect());
    OscFakeCamera::Fault fault;
    fault.kind = OscFakeCamera::HttpError;
    // The listing fails with an HTTP error, so the click must open no form.
    rig.fake->setFault("camera._listAccessPoints", fault);
    LogCapture log;
    emit fieldByLabel<ButtonField>(rig.camera->settingsFields(), "Wifi client setup")->clicked();
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("camera._listAccessPoints Error: "), kWaitMs);
    // Lets any queued events run before asserting that no form was shown.
    QCoreApplication::processEvents();
    QCOMPARE(rig.shown.count(), 0);

    // A failed listing whose reply carries passwords logs it with them blanked.
    const QJsonObject reply{{"state", "error"},
                            {"results", QJsonObject{{"accessPoints", savedNetworks()}}},
                            {"error", QJsonObject{{"code", "x"}, {"message", "refused"}}}};
    rig.camera->showAccessPointForm(reply, QStringLiteral("refused"));
    QCOMPARE(rig.shown.count(), 0);
    QVERIFY(log.contains("(hidden)"));
    for (const QString& line : log.lines())
        QVERIFY2(!line.contains("secret"), qPrintable(line));
}

void TestRicohWifi::credentialsAnswerTheNextChallenge()
{
    WifiRig rig;
    // The fake demands a Digest login, and the camera is given the same login before connecting.
    rig.fake->requireDigest(QStringLiteral("THETAYL00105377"), QStringLiteral("00105377"));
    rig.camera->update_authUsername(QStringLiteral("THETAYL00105377"));
    rig.camera->update_authPassword(QStringLiteral("00105377"));
    QVERIFY(rig.connect());
    LogCapture log;

    GenericFieldList* form = rig.open("Wifi credentials");
    QVERIFY(form);
    QCOMPARE(rig.shown.last().at(0).toString(), QStringLiteral("Wifi login credentials: Theta"));
    QCOMPARE(rig.shown.last().at(2).toBool(), true);
    QCOMPARE(rig.shown.last().at(3).toBool(), true);
    QCOMPARE(labels(form).mid(1), (QStringList{"Wifi client username", "Wifi client password"}));
    // The first item is an info text, followed by the two login fields.
    QVERIFY(labels(form).at(0).startsWith("The Wifi username/password are required"));
    QCOMPARE(form->items().at(0)->fieldType(), GenericField::FT_InfoText);
    QCOMPARE(text(form, "Wifi client username"), QStringLiteral("THETAYL00105377"));
    QCOMPARE(text(form, "Wifi client password"), QStringLiteral("00105377"));
    QVERIFY(fieldByLabel<TextInputField>(form, "Wifi client password")->isPassword());

    QPointer<GenericFieldList> guard(form);
    // After the login is accepted this signal must fire once, with false as its argument.
    QSignalSpy stored(rig.camera.get(), &AbstractCamera::cameraOptionsFinished);
    setText(form, "Wifi client username", "kadrix");
    setText(form, "Wifi client password", "n3w-secret");
    // Typing changes nothing until the camera has accepted the login.
    QCOMPARE(rig.camera->authUsername(), QStringLiteral("THETAYL00105377"));
    emit form->save();
    QVERIFY(waitDeleted(guard));
    QCOMPARE(rig.camera->authUsername(), QStringLiteral("kadrix"));
    QCOMPARE(rig.camera->authPassword(), QStringLiteral("n3w-secret"));
    QCOMPARE(stored.count(), 1);
    QCOMPARE(stored.at(0).at(0).toBool(), false);
    QCOMPARE(rig.fake->clientUsername(), QStringLiteral("kadrix"));
    QCOMPARE(rig.fake->clientPassword(), QStringLiteral("n3w-secret"));
    QJsonObject options;
    // Keeps the last setOptions whose options contain "_username": the command that sends the new
    // login.
    for (const QJsonObject& command : rig.fake->commands("camera.setOptions")) {
        if (optionsOf(command).contains("_username"))
            options = optionsOf(command);
    }
    QCOMPARE(options, QJsonObject({{"_username", "kadrix"}, {"_password", "n3w-secret"}}));
    // The new username is stored in the camera's saved settings under "authusername".
    QCOMPARE(rig.camera->saveToMap().value("authusername").toString(), QStringLiteral("kadrix"));

    // The camera now asks for the new login, and gets it: the poll goes on and a form opens.
    const int polls = rig.fake->hits("/osc/state");
    // More than five further state polls while still connected: the camera's next Digest
    // challenges were answered with the new login.
    QTRY_VERIFY_WITH_TIMEOUT(rig.fake->hits("/osc/state") > polls + 5, kWaitMs);
    QCOMPARE(rig.camera->connectionState(), AbstractCamera::CS_Connected);
    QVERIFY(rig.open("Wifi client setup"));
    // Neither the new password nor the old one appears in any captured line.
    for (const QString& line : log.lines())
        QVERIFY2(!line.contains("n3w-secret") && !line.contains("00105377"), qPrintable(line));
}

void TestRicohWifi::rejectedCredentialsChangeNothing()
{
    WifiRig rig;
    rig.camera->update_authUsername(QStringLiteral("before"));
    rig.camera->update_authPassword(QStringLiteral("before-secret"));
    QVERIFY(rig.connect());
    GenericFieldList* form = rig.open("Wifi credentials");
    QVERIFY(form);
    QPointer<GenericFieldList> guard(form);
    QSignalSpy stored(rig.camera.get(), &AbstractCamera::cameraOptionsFinished);
    OscFakeCamera::Fault fault;
    fault.kind = OscFakeCamera::ErrorObject;
    fault.times = 1;
    // Refused once, so only the setOptions carrying the new login fails and later polls are
    // unaffected.
    rig.fake->setFault("camera.setOptions", fault);
    LogCapture log;
    setText(form, "Wifi client username", "after");
    setText(form, "Wifi client password", "after-secret");
    emit form->save();
    QVERIFY(waitDeleted(guard));
    // The refused login is not adopted: the old one stays and no cameraOptionsFinished is emitted.
    QCOMPARE(rig.camera->authUsername(), QStringLiteral("before"));
    QCOMPARE(rig.camera->authPassword(), QStringLiteral("before-secret"));
    QVERIFY(stored.isEmpty());
    QVERIFY(log.contains("camera.setOptions Error: "));
    for (const QString& line : log.lines())
        QVERIFY2(!line.contains("secret"), qPrintable(line));
}

KX_TEST_MAIN(TestRicohWifi)
#include "test_ricoh_wifi.moc"
