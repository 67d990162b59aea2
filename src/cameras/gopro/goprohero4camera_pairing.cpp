// Pairing of a Hero 4 with the PC: the PIN the camera shows goes to its HTTPS pairing service,
// whose answer carries a password for one authenticated gpControl request; a second HTTPS
// request finishes the pairing, and the camera can then get a new Wifi name and password.
//
// The camera's certificate is self-signed and names no address the PC knows it by: exactly
// those errors are passed over, and only on a connection to the camera's own address. The
// password of the answer and the new Wifi password go to the camera only: never into a log,
// a message or a callback.
#include "cameras/gopro/goprohero4camera.h"

#include "cameras/gopro/goprolog.h"
#include "cameras/gopro/goprorequests.h"
#include "common/jsonreader.h"
#include "fields/fieldtypes.h"
#include "fields/genericfield.h"
#include "fields/requestobjects.h"
#include "media/httpdownloader.h"

#include <QHostAddress>
#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <memory>

namespace {

using RefusedErrors = std::shared_ptr<QStringList>;

// Ends a pairing's progress window once: the window closes, the request object goes.
void releaseProgress(ProgressObject* progress)
{
    // Both the destroyed handler of the page and each request handler can end the same pairing, so
    // the kxReleased mark makes any call after the first do nothing: finished is emitted once and
    // deleteLater is queued once. A null pointer, as from a QPointer whose window is gone, returns
    // at once.
    if (!progress || progress->property("kxReleased").toBool())
        return;
    progress->setProperty("kxReleased", true);
    emit progress->finished();
    progress->deleteLater();
}

bool sameHost(const QString& a, const QString& b)
{
    const QHostAddress left(a);
    const QHostAddress right(b);
    if (!left.isNull() && !right.isNull())
        return left.isEqual(right, QHostAddress::TolerantConversion);
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

// Only the ASCII characters 0 to 9 pass, since each QChar is compared by code with '0' and '9';
// other scripts' digits, spaces and signs fail, e.g. "1234" passes and "12 4" does not. An empty
// PIN fails, and there is no length limit. The caller trims the PIN before calling.
bool GoProHero4Camera::isValidPin(const QString& pin)
{
    if (pin.isEmpty())
        return false;
    for (const QChar c : pin) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

QString GoProHero4Camera::wifiChangePath(const QString& wifiName, const QString& wifiPassword)
{
    // The new password is put into the request path itself, so the path built here carries it.
    return QStringLiteral("/gp/gpControl/command/wireless/ap/ssid?ssid=%1&pw=%2")
        .arg(GoProRequests::encodeName(wifiName), GoProRequests::encodeName(wifiPassword));
}

// The host is checked first, so no error list is accepted for any other host. Every error must be
// one of the six kinds below: a single other kind, such as an expired certificate, rejects the
// whole list. A matching host with an empty list is accepted.
bool GoProHero4Camera::acceptsPairingSslErrors(const QString& cameraIp, const QUrl& url, const QList<QSslError>& errors)
{
    if (!sameHost(url.host(), cameraIp))
        return false;
    for (const QSslError& error : errors) {
        switch (error.error()) {
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::CertificateUntrusted:
        case QSslError::HostNameMismatch:
            break;
        default:
            return false;
        }
    }
    return true;
}

void GoProHero4Camera::startPairing()
{
    // The list is parented to the camera and owns the fields appended to it, so the raw pointers
    // captured below stay valid as long as the list lives.
    auto* fields = new GenericFieldList(this);
    auto* pinField = new TextInputField(tr("PIN"), QString(), nullptr);
    auto* wifiSwitch = new CheckboxField(tr("Change Wifi settings"), false, nullptr);
    auto* wifiName = new TextInputField(tr("Wifi name"), QString(), nullptr);
    // The name and password fields start disabled to match the unchecked switch; the two connects
    // below keep them in step with it.
    wifiName->update_enabled(false);
    auto* wifiPassword = new TextInputField(tr("Wifi password"), QString(), nullptr);
    wifiPassword->update_enabled(false);
    wifiPassword->set_isPassword(true);
    auto* hint = new InfoTextField(tr("The PIN is shown on the GoPro camera in pairing mode. The Wifi name and password "
                                      "must be at least 8 characters long, and should not contain special characters "
                                      "or spaces."),
                                   nullptr);
    auto* startButton = new ButtonField(tr("Start pairing"), nullptr);
    for (GenericField* field : {static_cast<GenericField*>(pinField), static_cast<GenericField*>(wifiSwitch),
                                static_cast<GenericField*>(wifiName), static_cast<GenericField*>(wifiPassword),
                                static_cast<GenericField*>(hint), static_cast<GenericField*>(startButton)})
        fields->append(field);

    connect(wifiSwitch, &CheckboxField::checkedChanged, wifiName, &GenericField::update_enabled);
    connect(wifiSwitch, &CheckboxField::checkedChanged, wifiPassword, &GenericField::update_enabled);
    // The Wifi change is asked for by the switch alone: text left in the disabled fields
    // does not rename the camera's network.
    connect(startButton, &ButtonField::clicked, this, [this, fields, pinField, wifiSwitch, wifiName, wifiPassword] {
        const bool changeWifi = wifiSwitch->checked();
        startPairingInternal(fields, pinField->text(), changeWifi ? wifiName->text() : QString(),
                             changeWifi ? wifiPassword->text() : QString());
    });
    // Save and cancel both end the page: editingFinished is emitted, then the list is deleted
    // later. That deletion fires destroyed, which closes any progress window of a running pairing.
    for (auto signal : {&GenericFieldList::save, &GenericFieldList::cancel}) {
        connect(fields, signal, fields, [fields] {
            emit fields->editingFinished();
            fields->deleteLater();
        });
    }
    emit showFieldEditDialog(tr("Pair camera") + QStringLiteral(": ") + name(), fields, false, true, QSize(-1, -1));
}

HttpDownloader* GoProHero4Camera::startPairingRequest(GenericFieldList* fields, ProgressObject* progress,
                                                      const QString& step, const QString& pin,
                                                      const std::shared_ptr<QStringList>& refusedSslErrors)
{
    // The downloader is a child of the page, so closing the page deletes a request still under
    // way.
    auto* downloader = new HttpDownloader(fields, HttpDownloader::sharedNetworkAccessManager());
    connect(progress, &ProgressObject::cancel, downloader, &HttpDownloader::cancelDownload);
    const QString cameraIp = ip();
    // The camera address is copied now, so the policy keeps judging against the address the
    // request was started for.
    downloader->setSslErrorPolicy([cameraIp, refusedSslErrors](const QUrl& url, const QList<QSslError>& errors) {
        if (acceptsPairingSslErrors(cameraIp, url, errors))
            return true;
        // A host mismatch is noted before the error strings, so the message tells why errors that
        // would pass for the camera were refused.
        if (!sameHost(url.host(), cameraIp))
            refusedSslErrors->append(tr("the connection went to %1 instead of the camera").arg(url.host()));
        for (const QSslError& error : errors)
            refusedSslErrors->append(error.errorString());
        return false;
    });
    downloader->set_timeout(kPairingTimeoutMs);

    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(ip());
    // The port is put into the URL only when it differs from the default, which leaves the URL
    // without an explicit port otherwise.
    if (m_pairingPort != kDefaultPairingPort)
        url.setPort(m_pairingPort);
    url.setPath(QStringLiteral("/gpPair"));
    // The PIN has been checked to be digits: it cannot change the request.
    url.setQuery(QStringLiteral("c=%1&pin=%2&mode=0").arg(step, pin));
    downloader->startDownload(url.toString(), false, nullptr, QByteArray(), QNetworkAccessManager::GetOperation);
    return downloader;
}

// Refused certificate errors take the place of the detail, and only one of the two is added. For
// example, refused errors "A" and "B" add "The camera's certificate was not accepted: A; B". The
// progress window closes, but the page stays open.
void GoProHero4Camera::failPairing(ProgressObject* progress, const QStringList& refusedSslErrors, const QString& detail)
{
    QString message = m_pairingErrorMessage;
    if (!refusedSslErrors.isEmpty()) {
        message += QStringLiteral("\n\n")
                   + tr("The camera's certificate was not accepted: %1").arg(refusedSslErrors.join(QStringLiteral("; ")));
    } else if (!detail.isEmpty()) {
        message += QStringLiteral("\n\n") + detail;
    }
    // Only the refused errors go to the log: the PIN and the passwords never do.
    qCWarning(lcGoPro) << "Camera" << name() << ": pairing failed" << refusedSslErrors;
    emit showMessageDialog(m_errorTitle, message);
    releaseProgress(progress);
}

// All checks come before any network request, so a rejected input shows a message and opens no
// progress window. A null page returns without any message.
void GoProHero4Camera::startPairingInternal(GenericFieldList* fields, QString pin, QString wifiName,
                                            QString wifiPassword)
{
    if (!fields)
        return;
    // The PIN is trimmed, so spaces around it are accepted while spaces inside it are not.
    pin = pin.trimmed();
    if (!isValidPin(pin)) {
        emit showMessageDialog(m_errorTitle, tr("Please enter the PIN that the camera shows (digits only)."));
        return;
    }
    // The lengths are checked only when a Wifi name is given; with a name, a password that is too
    // short fails as well.
    if (!wifiName.isEmpty() && (wifiName.size() < kMinWifiTextLength || wifiPassword.size() < kMinWifiTextLength)) {
        emit showMessageDialog(m_errorTitle, tr("The Wifi name and password must be at least %1 characters long.")
                                                 .arg(kMinWifiTextLength));
        return;
    }
    // An empty name means no Wifi change, so the password is dropped and carried no further.
    if (wifiName.isEmpty())
        wifiPassword.clear();

    auto* progress = new ProgressObject(tr("Pairing..."),
                                        tr("Pairing with the camera... The camera has to be connected with this "
                                           "device over Wifi."),
                                        this);
    // A cancel stops all of the camera's requests, not only the pairing download.
    connect(progress, &ProgressObject::cancel, this, &AbstractCamera::stopAll);
    // A page closed some other way ends the chain (its requests go with it) and the window.
    QPointer<ProgressObject> progressGuard(progress);
    connect(fields, &QObject::destroyed, progress, [progressGuard] { releaseProgress(progressGuard); });
    emit showProgressDialog(progress);

    // Each request gets its own list, so errors refused on the first request do not show up in a
    // failure of the second.
    const RefusedErrors refused = std::make_shared<QStringList>();
    HttpDownloader* downloader = startPairingRequest(fields, progress, QStringLiteral("start"), pin, refused);
    QPointer<GenericFieldList> fieldsGuard(fields);
    connect(downloader, &HttpDownloader::downloadFinished, this,
            [this, downloader, progressGuard, fieldsGuard, refused, pin, wifiName, wifiPassword](
                QIODevice* device, AbstractDownloader::DownloadResult result, const QString& text) {
                QByteArray reply;
                if (device) {
                    // The device is read from its start, since it may stand at its end after the
                    // download wrote to it.
                    device->seek(0);
                    reply = device->readAll();
                    device->deleteLater();
                }
                // A cancel, a window already gone or a canceled window ends the chain quietly,
                // without an error message.
                if (result == AbstractDownloader::DownloadResult_Canceled || !progressGuard
                    || progressGuard->isCanceled()) {
                    releaseProgress(progressGuard);
                    return;
                }
                if (result != AbstractDownloader::DownloadResult_Ok) {
                    // A redirect away from the camera is refused before any certificate is seen.
                    failPairing(progressGuard, *refused, downloader->lastTransferRedirectRefused() ? text : QString());
                    return;
                }
                QJsonParseError error;
                const QJsonDocument document = readJson(GoProRequests::jsonPart(reply), &error);
                const QJsonObject root = document.object();
                // A reply that is not JSON or has no password field fails with an empty error
                // list, so only the base message, with no detail, is shown.
                if (error.error != QJsonParseError::NoError || !root.contains(QStringLiteral("password"))) {
                    qCWarning(lcGoPro) << "Camera" << name() << ": the pairing answer carries no password";
                    failPairing(progressGuard, QStringList());
                    return;
                }
                QVariantMap headers;
                // The password of the answer goes only into this header, and it is used for just
                // this single gpControl request.
                headers.insert(QStringLiteral("Authentication"),
                               QStringLiteral("Digest: ") + root.value(QStringLiteral("password")).toVariant().toString());
                // The camera may be destroyed before the answer arrives; the guard keeps the
                // callback from using it then.
                QPointer<GoProHero4Camera> self(this);
                sendRequest(QStringLiteral("/gp/gpControl"), kPairingTimeoutMs,
                               [self, progressGuard, fieldsGuard, pin, wifiName, wifiPassword](
                                   AppConstants::CommandResult, const QString&, const QByteArray&) {
                                   // The camera's answer does not matter; a cancel does.
                                   if (!self || !fieldsGuard || !progressGuard || progressGuard->isCanceled()) {
                                       releaseProgress(progressGuard);
                                       return;
                                   }
                                   self->finishPairingInternal(progressGuard, fieldsGuard, pin, wifiName, wifiPassword);
                               },
                               headers);
            });
}

// This runs only after the authenticated request. It repeats the null checks because its pointers
// come from guards that may have been cleared in between.
void GoProHero4Camera::finishPairingInternal(ProgressObject* progress, GenericFieldList* fields, QString pin,
                                             QString wifiName, QString wifiPassword)
{
    if (!progress || !fields)
        return;
    const RefusedErrors refused = std::make_shared<QStringList>();
    HttpDownloader* downloader = startPairingRequest(fields, progress, QStringLiteral("finish"), pin, refused);
    QPointer<ProgressObject> progressGuard(progress);
    QPointer<GenericFieldList> fieldsGuard(fields);
    connect(downloader, &HttpDownloader::downloadFinished, this,
            [this, progressGuard, fieldsGuard, refused, wifiName, wifiPassword](
                QIODevice* device, AbstractDownloader::DownloadResult result, const QString&) {
                // The body of the finish answer is not read: only the result decides what happens
                // next.
                if (device)
                    device->deleteLater();
                if (result == AbstractDownloader::DownloadResult_Canceled || !progressGuard
                    || progressGuard->isCanceled()) {
                    releaseProgress(progressGuard);
                    return;
                }
                if (result != AbstractDownloader::DownloadResult_Ok) {
                    failPairing(progressGuard, *refused); // the page stays for another try
                    return;
                }
                // Without a Wifi change the pairing is done. Emitting save closes the page through
                // the handler set in startPairing.
                if (wifiName.isEmpty()) {
                    emit showMessageDialog(tr("Success"), tr("Finished pairing."));
                    releaseProgress(progressGuard);
                    if (fieldsGuard)
                        emit fieldsGuard->save();
                    return;
                }
                QPointer<GoProHero4Camera> self(this);
                // The answer to the Wifi change is ignored: success is shown whatever the result,
                // as long as the camera object still exists.
                sendRequest(wifiChangePath(wifiName, wifiPassword), kPairingTimeoutMs,
                               [self, progressGuard, fieldsGuard](AppConstants::CommandResult, const QString&,
                                                                  const QByteArray&) {
                                   if (self) {
                                       emit self->showMessageDialog(
                                           tr("Success"),
                                           tr("Finished pairing. Do not forget to re-connect the camera to the new "
                                              "Wifi network."));
                                   }
                                   // The window is closed before save deletes the page, and the
                                   // kxReleased mark makes the destroyed handler's call that
                                   // follows do nothing.
                                   releaseProgress(progressGuard);
                                   if (fieldsGuard)
                                       emit fieldsGuard->save();
                               },
                               QVariantMap());
            });
}
