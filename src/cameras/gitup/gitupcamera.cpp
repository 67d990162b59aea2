/*
 * Driver for the Gitup Git2 that sets the IP camera defaults and capability flags in its
 * constructor but speaks no protocol. Every command answers its callback with an Error saying the
 * model is not supported, download requests fail the same way, and the connection and status slots
 * do nothing.
 */
#include "cameras/gitup/gitupcamera.h"

GitupGit2Camera::GitupGit2Camera(const QString& name, CameraModel::ModelId modelId, QObject* parent)
    : AbstractIPCamera(name, modelId, parent)
{
    // Sets pairing off, a fixed default address, a 500 ms refresh and a 2000 ms timeout. The
    // capability flags let the control page show preview, media and power-off buttons but no tag
    // button.
    update_requiresPairing(false);
    update_ip(QStringLiteral("192.168.1.254"));
    update_updateInterval(500);
    update_hasLivePreview(true);
    update_hasMediaBrowser(true);
    update_hasTagMoment(false);
    update_hasPowerOff(true);
    update_defaultTimeout(2000);
}

void GitupGit2Camera::refuse(const CommandCallback& callback)
{
    // Callers and scripts wait for exactly one answer.
    answer(callback, AppConstants::CommandResult_Error, tr("This camera model is not supported yet."));
}

void GitupGit2Camera::sendRawCommand(QString, int, const CommandCallback& callback, QVariantMap)
{
    refuse(callback);
}

void GitupGit2Camera::sendCameraCommand(QString, const CommandCallback& callback)
{
    refuse(callback);
}

void GitupGit2Camera::changeCameraMode(int, const CommandCallback& callback)
{
    refuse(callback);
}

void GitupGit2Camera::startRecording(const CommandCallback& callback)
{
    refuse(callback);
}

void GitupGit2Camera::stopRecording(const CommandCallback& callback)
{
    refuse(callback);
}

void GitupGit2Camera::tagMoment(const CommandCallback& callback)
{
    refuse(callback);
}

void GitupGit2Camera::powerOffCamera(const CommandCallback& callback)
{
    refuse(callback);
}

bool GitupGit2Camera::startLivePreview(const CommandCallback& callback, bool)
{
    refuse(callback);
    // Returns false after the refusal, since no preview was started.
    return false;
}

void GitupGit2Camera::stopLivePreview(const CommandCallback& callback)
{
    refuse(callback);
}

void GitupGit2Camera::refreshMediaItems(const CommandCallback& callback, bool)
{
    refuse(callback);
}

void GitupGit2Camera::deleteMediaItem(MediaItem*, const CommandCallback& callback)
{
    refuse(callback);
}

QString GitupGit2Camera::getLiveStreamUrl()
{
    // There is no stream, so the URL is empty.
    return QString();
}

// These slots do nothing, so no connection is ever attempted.
void GitupGit2Camera::showSettings()
{
}

void GitupGit2Camera::connectToCamera()
{
}

void GitupGit2Camera::disconnectFromCamera()
{
}

void GitupGit2Camera::requestStatusUpdate()
{
}

void GitupGit2Camera::startMediaDownload(MediaDownloadItem* item)
{
    // A queued entry would otherwise stay pending for ever, and its caller unanswered.
    failDownload(item, tr("This camera model is not supported yet."));
}
