// The Theta V's Wifi client set-up: the access points the camera has saved (list, fill in,
// save, delete) and the login the camera asks for in client mode. Both forms are built anew for
// each opening, shown as modal dialogs and deleted when they close; passwords are masked in
// them and never written to the log.
#include "cameras/ricoh/ricohthetascamera.h"

#include "cameras/ricoh/ricohlog.h"
#include "common/redact.h"
#include "fields/fieldtypes.h"
#include "fields/genericfield.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

namespace {

// The IP mode value for static addressing; only with it does saving send the address, mask and
// gateway.
const QLatin1String kStaticAllocation("static");

// A reply as it may be logged: members whose name speaks of a secret (a password, a key, a
// token: the rule of the address redaction) are blanked, however deep they sit (an
// access-point listing carries passwords).
QJsonValue redacted(const QJsonValue& value)
{
    // Arrays are rebuilt element by element so that objects nested inside lists, such as an
    // access-point listing, are walked too.
    if (value.isArray()) {
        QJsonArray array;
        for (const QJsonValue& element : value.toArray())
            array.append(redacted(element));
        return array;
    }
    if (!value.isObject())
        return value;
    QJsonObject object = value.toObject();
    // A member with a secret name is replaced whole, with no descent into it; every other member
    // is redacted recursively.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (isSecretParameterName(it.key()))
            it.value() = QStringLiteral("(hidden)");
        else
            it.value() = redacted(it.value());
    }
    return object;
}

// Makes the first row whose value's text equals `text` current; no such row changes nothing.
void selectByValue(ComboBoxField* field, const QString& text)
{
    KeyValueItemList* rows = field->rows();
    for (int i = 0; i < rows->count(); ++i) {
        if (rows->itemAt(i)->value().toString() == text) {
            field->set_currentIndex(i);
            return;
        }
    }
}

// Returns an empty string when no row is current.
QString currentValue(const ComboBoxField* field)
{
    const KeyValueItem* item = field->currentItem();
    return item ? item->value().toString() : QString();
}

// Closes a form: its dialog goes, and the form with it.
void closeForm(const QPointer<GenericFieldList>& form)
{
    // The guard covers a form that was already closed and deleted, such as after a delete
    // command's answer arrives late.
    if (!form)
        return;
    emit form->editingFinished();
    // Deletion is deferred because closeForm is called from within the form's own save and cancel
    // handlers, and deleting an object while its signal is being emitted is not allowed.
    form->deleteLater();
}

} // namespace

// Successful replies are not logged; failed ones are logged with secret-named members blanked at
// every depth.
void RicohThetaSCamera::logFormError(const QString& what, const QJsonObject& reply, const QString& errorText) const
{
    if (errorText.isEmpty())
        return;
    qCDebug(lcRicoh).noquote() << "Camera" << name() << ":" << what << "Error: " << errorText
                               << QJsonDocument(redacted(reply).toObject()).toJson(QJsonDocument::Compact);
}

// The form is built only when the camera's answer arrives; the QPointer drops the answer if the
// camera object is gone by then.
void RicohThetaSCamera::showWifiSetting()
{
    QVariantMap body;
    body.insert(QStringLiteral("name"), QStringLiteral("camera._listAccessPoints"));
    body.insert(QStringLiteral("parameters"), QVariantMap());
    QPointer<RicohThetaSCamera> self(this);
    executeCommand(body, [self](const QJsonObject& reply, const QString& errorText) {
        if (self)
            self->showAccessPointForm(reply, errorText);
    });
}

void RicohThetaSCamera::showAccessPointForm(const QJsonObject& reply, const QString& errorText)
{
    // On an error, the error is logged and no form is shown.
    if (!errorText.isEmpty()) {
        logFormError(QStringLiteral("camera._listAccessPoints"), reply, errorText);
        return;
    }

    // The camera is the form's parent, so a form that is never closed still goes away with the
    // camera.
    auto* form = new GenericFieldList(this);
    QPointer<GenericFieldList> formGuard(form);

    ComboBoxField* saved = nullptr;
    ButtonField* deleteButton = nullptr;
    const QJsonObject results = reply.value(QLatin1String("results")).toObject();
    // The saved-networks list and the delete button exist only when the reply has "accessPoints".
    // Otherwise `saved` stays null and the connections that depend on it are never made.
    if (results.contains(QLatin1String("accessPoints"))) {
        saved = new ComboBoxField(tr("Saved Wifi networks"), nullptr);
        // Row 0 is an empty placeholder. Each real row at index 1 or above carries the whole
        // access-point object as its value, including its password.
        saved->rows()->append(new KeyValueItem(QStringLiteral("Select"), QString()));
        for (const QJsonValue& entry : results.value(QLatin1String("accessPoints")).toArray()) {
            const QVariantMap map = entry.toObject().toVariantMap();
            saved->rows()->append(new KeyValueItem(map.value(QStringLiteral("ssid")).toString(), map));
        }
        saved->set_currentIndex(0);
        form->append(saved);

        deleteButton = new ButtonField(QStringLiteral("Delete selected"), nullptr);
        // The button stays disabled until a saved network is chosen; the index handler below
        // enables it for rows 1 and above.
        deleteButton->update_enabled(false);
        form->append(deleteButton);
    }

    auto* ssid = new TextInputField(tr("SSID"), QString(), nullptr);
    form->append(ssid);
    // A secret: masked like every password field of the program.
    auto* password = new TextInputField(tr("Password"), QString(), nullptr);
    password->set_isPassword(true);
    form->append(password);
    auto* security = new ComboBoxField(tr("Authentication mode"), nullptr);
    security->rows()->appendStringList({QStringLiteral("WPA/WPA2 PSK"), QStringLiteral("WEP"), QStringLiteral("none")});
    security->set_currentIndex(0);
    form->append(security);
    auto* hidden = new CheckboxField(tr("Hidden SSID"), false, nullptr);
    form->append(hidden);
    auto* ipMode = new ComboBoxField(tr("IP mode"), nullptr);
    ipMode->rows()->append(new KeyValueItem(QStringLiteral("dynamic (DHCP)"), QStringLiteral("dynamic")));
    ipMode->rows()->append(new KeyValueItem(QStringLiteral("static"), QStringLiteral("static")));
    ipMode->set_currentIndex(0);
    form->append(ipMode);
    auto* ipAddress = new TextInputField(tr("IP address (static)"), QString(), nullptr);
    form->append(ipAddress);
    auto* subnetMask = new TextInputField(tr("Subnet address (static)"), QString(), nullptr);
    form->append(subnetMask);
    auto* gateway = new TextInputField(tr("Default gateway (static)"), QString(), nullptr);
    form->append(gateway);

    if (saved) {
        // With the form as context, the connection ends with the form, so the field pointers
        // captured by value are not used after the form is gone.
        connect(saved, &ComboBoxField::currentIndexChanged, form, [=](int index) {
            deleteButton->update_enabled(index >= 1);
            if (index < 1)
                return; // "Select": the fields keep what they hold
            const KeyValueItem* item = saved->currentItem();
            const QVariantMap entry = item ? item->value().toMap() : QVariantMap();
            ssid->set_text(entry.value(QStringLiteral("ssid")).toString());
            // The camera reports the hidden flag as the text "true", the same form in which saving
            // sends it.
            hidden->set_checked(entry.value(QStringLiteral("ssidStealth")).toString() == QLatin1String("true"));
            password->set_text(entry.value(QStringLiteral("password")).toString());
            selectByValue(security, entry.value(QStringLiteral("security")).toString());
            selectByValue(ipMode, entry.value(QStringLiteral("ipAddressAllocation")).toString());
            ipAddress->set_text(entry.value(QStringLiteral("ipAddress")).toString());
            subnetMask->set_text(entry.value(QStringLiteral("subnetMask")).toString());
            gateway->set_text(entry.value(QStringLiteral("defaultGateway")).toString());
        });

        QPointer<RicohThetaSCamera> self(this);
        connect(deleteButton, &ButtonField::clicked, form, [self, formGuard, saved] {
            // Index 0 is the placeholder, so nothing is deleted until a real network is chosen.
            if (!self || saved->currentIndex() <= 0 || !saved->currentItem())
                return;
            QVariantMap parameters;
            // Only the SSID identifies the network to delete.
            parameters.insert(QStringLiteral("ssid"), saved->currentItem()->value().toMap().value(QStringLiteral("ssid")).toString());
            QVariantMap body;
            body.insert(QStringLiteral("name"), QStringLiteral("camera._deleteAccessPoint"));
            body.insert(QStringLiteral("parameters"), parameters);
            // The form is closed through its cancel signal, so the same closeForm path runs as
            // when the user cancels.
            self->executeCommand(body, [self, formGuard](const QJsonObject& reply, const QString& errorText) {
                if (self)
                    self->logFormError(QStringLiteral("camera._deleteAccessPoint"), reply, errorText);
                // The form closes either way; opened again, it lists what the camera now has.
                if (formGuard)
                    emit formGuard->cancel();
            });
        });
    }

    QPointer<RicohThetaSCamera> self(this);
    // Saving builds "camera._setAccessPoint" from the current field values; addresses are included
    // only when the IP mode is static.
    connect(form, &GenericFieldList::save, this, [=] {
        QVariantMap parameters;
        parameters.insert(QStringLiteral("ssid"), ssid->text());
        parameters.insert(QStringLiteral("ssidStealth"), hidden->checked() ? QStringLiteral("true") : QStringLiteral("false"));
        parameters.insert(QStringLiteral("security"), currentValue(security));
        parameters.insert(QStringLiteral("password"), password->text());
        const QString allocation = currentValue(ipMode);
        parameters.insert(QStringLiteral("ipAddressAllocation"), allocation);
        if (allocation == kStaticAllocation) {
            parameters.insert(QStringLiteral("ipAddress"), ipAddress->text());
            parameters.insert(QStringLiteral("subnetMask"), subnetMask->text());
            parameters.insert(QStringLiteral("defaultGateway"), gateway->text());
        }
        QVariantMap body;
        body.insert(QStringLiteral("name"), QStringLiteral("camera._setAccessPoint"));
        body.insert(QStringLiteral("parameters"), parameters);
        executeCommand(body, [self](const QJsonObject& reply, const QString& errorText) {
            if (self)
                self->logFormError(QStringLiteral("camera._setAccessPoint"), reply, errorText);
        });
        // The form does not wait for the camera's answer.
        closeForm(formGuard);
    });
    connect(form, &GenericFieldList::cancel, this, [formGuard] { closeForm(formGuard); });

    emit showFieldEditDialog(tr("Wifi mode") + QStringLiteral(": ") + name(), form, true, true, QSize());
}

// The login form is filled in with the login the program currently holds.
void RicohThetaSCamera::showWifiCredentials()
{
    auto* form = new GenericFieldList(this);
    QPointer<GenericFieldList> formGuard(form);

    form->append(new InfoTextField(m_clientModeHelpText, nullptr));
    auto* username = new TextInputField(tr("Wifi client username"), m_authUsername, nullptr);
    form->append(username);
    auto* password = new TextInputField(tr("Wifi client password"), m_authPassword, nullptr);
    password->set_isPassword(true);
    form->append(password);

    connect(form, &GenericFieldList::cancel, this, [formGuard] { closeForm(formGuard); });
    QPointer<RicohThetaSCamera> self(this);
    // The new values are captured at the time of saving, so the reply handler stores exactly what
    // was sent to the camera.
    connect(form, &GenericFieldList::save, this, [self, formGuard, username, password] {
        const QString newUsername = username->text();
        const QString newPassword = password->text();
        QVariantMap options;
        options.insert(QStringLiteral("_username"), newUsername);
        options.insert(QStringLiteral("_password"), newPassword);
        // The program's stored login is updated only after the camera accepts the change. The form
        // closes on both outcomes, even when the camera object is already gone.
        self->setCameraOptions(options, [self, formGuard, newUsername, newPassword](const QJsonObject& reply,
                                                                                     const QString& errorText) {
            if (self) {
                if (!errorText.isEmpty()) {
                    // The camera kept its login: so does the program.
                    self->logFormError(QStringLiteral("camera.setOptions"), reply, errorText);
                } else {
                    self->update_authUsername(newUsername);
                    self->update_authPassword(newPassword);
                    qCDebug(lcRicoh) << "Camera" << self->name() << ": Wifi client login changed";
                    emit self->cameraOptionsFinished(false);
                }
            }
            closeForm(formGuard);
        });
    });

    emit showFieldEditDialog(tr("Wifi login credentials") + QStringLiteral(": ") + name(), form, true, true, QSize());
}
