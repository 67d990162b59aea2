// The OSC command layer of the Theta driver: requests, reply handling and the answer to the
// camera's HTTP authentication.
#include "cameras/ricoh/ricohthetascamera.h"

#include "cameras/ricoh/ricohlog.h"
#include "cameras/ricoh/ricohthetasmediamanager.h"
#include "common/helpers.h"
#include "common/jsonreader.h"
#include "media/cameraaddress.h"
#include "media/httpdownloader.h"

#include <QAuthenticator>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace {

// Marks a reply whose authentication challenge the camera has answered once: a second
// challenge for it means the credentials were refused.
const char* const kAuthAnsweredProperty = "kxThetaAuthAnswered";

// The error text of an OSC reply: the "message" of its "error" object, or, for an error that
// gives only its "code", that code; empty when the reply reports no error. It is the camera's
// text, shown in a box, the log and a script's answer: bounded and plain.
QString oscErrorText(const QJsonObject& reply)
{
    const QJsonValue error = reply.value(QLatin1String("error"));
    if (!error.isObject())
        return QString();
    const QJsonObject object = error.toObject();
    if (object.contains(QLatin1String("message")))
        return shownPeerText(object.value(QLatin1String("message")).toVariant().toString());
    return shownPeerText(object.value(QLatin1String("code")).toVariant().toString());
}

// A command refused because the camera has no session at the level this connection set:
// it restarted and forgot both. At the first level the commands this driver sends lack the
// session id they would need there (missingParameter) or are unknown (unknownCommand).
bool refusedForSession(const QJsonObject& reply)
{
    const QString code = reply.value(QLatin1String("error")).toObject().value(QLatin1String("code")).toString();
    return code == QLatin1String("unknownCommand") || code == QLatin1String("invalidSessionId")
           || code == QLatin1String("missingParameter");
}

} // namespace

QString RicohThetaSCamera::oscUrl(const QString& path, bool withPort) const
{
    // The camera's own port (80) stays out of nothing but the preview address, as the cameras
    // expect; another port (a test camera) is always written.
    return httpAddress(ip(), port(), QStringLiteral("/osc/") + path, QString(),
                       withPort ? DefaultPort::Written : DefaultPort::Omitted);
}

QNetworkRequest RicohThetaSCamera::oscRequest(const QString& path) const
{
    QNetworkRequest request{QUrl(oscUrl(path))};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json;charset=utf-8"));
    request.setRawHeader("Accept", "application/json");
    HttpDownloader::askForIdentityEncoding(&request); // the preview stream is requested with it too
    request.setAttribute(QNetworkRequest::HttpPipeliningAllowedAttribute, true);
    // The downloader follows a redirect only to the camera's own host and port: anything
    // answering on the camera's address could otherwise send the request elsewhere.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    return request;
}

HttpDownloader* RicohThetaSCamera::createOscDownloader()
{
    auto* downloader = new HttpDownloader(this, m_networkManager);
    downloader->set_timeout(m_requestTimeout);
    // An error page comes with its head; one that trickles fails its request (a poll counts
    // it as failed and the next goes out) instead of holding it up.
    downloader->setErrorPageTimeout(m_errorPageTimeout);
    // A reply that trickles fails its request too (a poll counts it, a call says so).
    downloader->setReplyTimeFloor(m_replyTimeFloor);
    // One answered authentication challenge per request, a "stale" one after the login the
    // request carried from the start included; the body goes again once at most.
    downloader->setBodyResendLimit(1);
    downloader->setDigestLogin(digestLogin());
    downloader->setDigestSession(m_digestSession);
    // The downloader stops reading at its limit while the reply arrives (Qt holds no more than
    // its read buffer ahead of it), so an endless reply costs no more memory than the cap.
    downloader->setMemoryLimit(m_maxReplyBytes);
    return downloader;
}

bool RicohThetaSCamera::replyCutOffAtLimit(HttpDownloader* downloader) const
{
    if (!downloader->lastTransferTooLarge())
        return false;
    qCWarning(lcRicoh) << "Camera" << name() << ": reply cut off at the limit of" << downloader->memoryLimit() << "bytes";
    return true;
}

void RicohThetaSCamera::sendOscRequest(const QVariantMap& body, const QString& path, const OscReplyCallback& callback)
{
    HttpDownloader* downloader = createOscDownloader();
    connect(downloader, &AbstractDownloader::downloadFinished, this,
            [this, downloader, callback](QIODevice* device, AbstractDownloader::DownloadResult result, QString text) {
                handleOscReply(downloader, device, result, text, callback);
            });
    const QByteArray text = QJsonDocument(QJsonObject::fromVariantMap(body)).toJson();
    downloader->startRequest(oscRequest(path), nullptr, text, QNetworkAccessManager::PostOperation);
}

void RicohThetaSCamera::executeCommand(const QVariantMap& body, const OscReplyCallback& callback)
{
    QPointer<RicohThetaSCamera> self(this);
    // An S or SC that restarted refuses the commands of the session's interface level: the
    // command goes out once more with a new session, and is answered by that second reply.
    executeCommandOnce(body, callback, [self, body, callback] {
        if (self)
            self->sendOscRequest(body, QStringLiteral("commands/execute"), callback);
    });
}

void RicohThetaSCamera::executeCommandOnce(const QVariantMap& body, const OscReplyCallback& callback,
                                           const std::function<void()>& renewed)
{
    const QString path = QStringLiteral("commands/execute");
    if (!usesSession()) {
        sendOscRequest(body, path, callback);
        return;
    }
    // A command sent while a new session is being started would reach the camera without it.
    if (m_renewingSession) {
        QPointer<RicohThetaSCamera> self(this);
        m_sessionWaiters.append([self, body, callback, renewed](const QString& sessionError) {
            if (!self || !sessionError.isEmpty())
                callback(QJsonObject(), sessionError);
            else
                self->executeCommandOnce(body, callback, renewed);
        });
        return;
    }
    QPointer<RicohThetaSCamera> self(this);
    const int generation = m_connectionGeneration;
    const int sessionGeneration = m_sessionGeneration;
    sendOscRequest(body, path, [self, callback, renewed, generation, sessionGeneration](const QJsonObject& reply,
                                                                                        const QString& errorText) {
        if (!self || errorText.isEmpty() || !refusedForSession(reply) || generation != self->m_connectionGeneration
            || self->connectionState() != CS_Connected || !self->m_hasSession) {
            callback(reply, errorText);
            return;
        }
        const auto next = [callback, renewed, reply, errorText](const QString& sessionError) {
            // Without a session the command was not carried out; the camera's refusal of it
            // says nothing more.
            if (!sessionError.isEmpty())
                callback(QJsonObject(), sessionError);
            else if (renewed)
                renewed();
            else
                callback(reply, errorText);
        };
        // A session started since the command went out is not renewed again.
        if (!self->m_renewingSession && sessionGeneration != self->m_sessionGeneration)
            next(QString());
        else
            self->renewSession(next);
    });
}

void RicohThetaSCamera::queryCommandStatus(const QVariantMap& body, const OscReplyCallback& callback)
{
    sendOscRequest(body, QStringLiteral("commands/status"), callback);
}

void RicohThetaSCamera::queryState(const QVariantMap& body, const OscReplyCallback& callback)
{
    sendOscRequest(body, QStringLiteral("state"), callback);
}

void RicohThetaSCamera::setCameraOptions(const QVariantMap& options, const OscReplyCallback& callback)
{
    QVariantMap parameters;
    parameters.insert(QStringLiteral("options"), options);
    QVariantMap body;
    body.insert(QStringLiteral("name"), QStringLiteral("camera.setOptions"));
    body.insert(QStringLiteral("parameters"), parameters);
    executeCommand(body, callback);
}

void RicohThetaSCamera::getCameraOptions(const QVariantList& optionNames, const OscReplyCallback& callback)
{
    QVariantMap parameters;
    parameters.insert(QStringLiteral("optionNames"), optionNames);
    QVariantMap body;
    body.insert(QStringLiteral("name"), QStringLiteral("camera.getOptions"));
    body.insert(QStringLiteral("parameters"), parameters);
    executeCommand(body, callback);
}

void RicohThetaSCamera::requestCameraInfo(const OscReplyCallback& callback)
{
    HttpDownloader* downloader = createOscDownloader();
    connect(downloader, &AbstractDownloader::downloadFinished, this,
            [this, downloader, callback](QIODevice* device, AbstractDownloader::DownloadResult result, QString text) {
                handleOscReply(downloader, device, result, text, callback);
            });
    downloader->startRequest(oscRequest(QStringLiteral("info")), nullptr, QByteArray(),
                             QNetworkAccessManager::GetOperation);
}

void RicohThetaSCamera::handleOscReply(HttpDownloader* downloader, QIODevice* device,
                                       AbstractDownloader::DownloadResult result, const QString& errorMessage,
                                       const OscReplyCallback& callback)
{
    const QByteArray bytes = AbstractDownloader::takeBody(device);
    downloader->deleteLater();
    if (replyCutOffAtLimit(downloader)) {
        callback(QJsonObject(), tr("The camera's reply is too large."));
        return;
    }

    JsonReadError parseError;
    const QJsonDocument document = readJson(bytes, &parseError);
    const QJsonObject object = document.object();

    if (result != AbstractDownloader::DownloadResult_Ok) {
        // Cameras reject a command with an HTTP error status and an OSC error object in the
        // body; its message says more than the transport's text.
        const QString oscError = oscErrorText(object);
        if (result == AbstractDownloader::DownloadResult_Error && !oscError.isEmpty()) {
            qCDebug(lcRicoh) << "Camera" << name() << ": command refused:" << oscError;
            callback(object, oscError);
        } else {
            callback(QJsonObject(), errorMessage);
        }
        return;
    }
    // Every command is answered with a JSON object, a refusal too: a reply without one (a 204,
    // a 200 without a body, a chunked body the network layer read as empty, text that is no
    // JSON object) may hide a refusal, and is no confirmation that the command was carried out.
    if (bytes.trimmed().isEmpty()) {
        qCWarning(lcRicoh) << "Camera" << name() << ": empty reply";
        callback(QJsonObject(), emptyReplyText());
        return;
    }
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        const QString reason = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                             : QStringLiteral("not an object");
        qCWarning(lcRicoh) << "Camera" << name() << ": unreadable reply:" << reason;
        callback(QJsonObject(), tr("The camera's reply could not be read."));
        return;
    }
    callback(object, oscErrorText(object));
}

QString RicohThetaSCamera::emptyReplyText()
{
    return tr("The camera's reply was empty.");
}

bool RicohThetaSCamera::isCameraAddress(const QUrl& url) const
{
    return CameraAddress::isOnCamera(url, ip(), {port()});
}

bool RicohThetaSCamera::offerLogin(const QUrl& url, QString* user, QString* password)
{
    if (!isCameraAddress(url)) {
        qCWarning(lcRicoh) << "Camera" << name() << ": not answering an authentication request of" << url.host()
                           << "- it is not the camera's address";
        return false;
    }
    qCDebug(lcRicoh) << "Camera" << name() << ": answering the camera's authentication request";
    *user = m_authUsername;
    *password = m_authPassword;
    m_mediaManager->update_username(m_authUsername);
    m_mediaManager->update_password(m_authPassword);
    return true;
}

HttpDownloader::DigestLogin RicohThetaSCamera::digestLogin()
{
    // The downloaders that use it are the camera's children, or its media manager's.
    return [this](const QUrl& url, QString* user, QString* password) { return offerLogin(url, user, password); };
}

void RicohThetaSCamera::onAuthenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator)
{
    if (!reply || !authenticator)
        return;
    // Leaving the authenticator untouched lets the request fail with "authentication required".
    if (reply->property(kAuthAnsweredProperty).toBool()) {
        qCWarning(lcRicoh) << "Camera" << name() << ": the camera refused the Wifi client login";
        return;
    }
    QString user;
    QString password;
    if (!offerLogin(reply->url(), &user, &password))
        return;
    reply->setProperty(kAuthAnsweredProperty, true);
    // The network layer takes a login equal to the one it sent as no answer, and ends the
    // request: a camera that restarted refuses the old nonce with a new challenge, which the
    // same login answers. Clearing the user first makes it a new answer.
    authenticator->setUser(QString());
    authenticator->setUser(user);
    authenticator->setPassword(password);
}
