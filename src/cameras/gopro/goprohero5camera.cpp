/*
 * Adds pairing to the GoProHero4Camera driver it derives from. Construction marks the camera as
 * needing pairing and clears the stored Wifi password. startPairing sends a single completion
 * request and reports the outcome in a message dialog. The connection error text gains a hint
 * about where the password appears.
 */
#include "cameras/gopro/goprohero5camera.h"

#include "cameras/gopro/goprolog.h"

// The query reports success=1 together with a fixed deviceName.
const QString GoProHero5Camera::kPairingCompletionPath =
    QStringLiteral("/gp/gpControl/command/wireless/pair/complete?success=1&deviceName=Kadrix");

GoProHero5Camera::GoProHero5Camera(const QString& name, CameraModel::ModelId modelId, QObject* parent)
    : GoProHero4Camera(name, modelId, parent)
{
    update_requiresPairing(true);
    // These cameras have no factory password: each shows its own during pairing.
    wifiParametersRef().setPassword(QString());
}

void GoProHero5Camera::startPairing()
{
    // The QPointer lets the reply callback do nothing if this camera object was destroyed before
    // the answer arrived.
    QPointer<GoProHero5Camera> self(this);
    sendRequest(kPairingCompletionPath, defaultTimeout(),
                   [self](AppConstants::CommandResult result, const QString&, const QByteArray&) {
                       if (!self)
                           return;
                       // Any result other than CommandResult_Ok is logged and answered with the
                       // pairing instructions.
                       if (result == AppConstants::CommandResult_Ok) {
                           emit self->showMessageDialog(tr("Success"), tr("The camera is now paired."));
                       } else {
                           qCInfo(lcGoPro) << "Camera" << self->name() << ": pairing completion failed";
                           emit self->showMessageDialog(tr("Error"),
                                                        tr("Pairing failed. Make sure that the camera is in pairing "
                                                           "mode and that it is connected over Wifi."));
                       }
                   },
                   QVariantMap());
}

QString GoProHero5Camera::getConnectionErrorString()
{
    // The base class's text, a space, then the password hint.
    return AbstractIPCamera::getConnectionErrorString() + QLatin1Char(' ')
           + tr("The Wifi password is shown on the camera during pairing.");
}
