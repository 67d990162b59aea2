#pragma once
// A gpControl GoPro (Hero 4, Hero 5, Fusion) aimed at the fake camera: its control, media and
// Wake-on-LAN ports, a fast status poll and a short default time-out. Header only, so the fake's
// library needs no driver.
#include "fakes/gopro/goprofake.h"

#include "media/abstractmediamanager.h"

template <class Camera>
Camera* aimAtFake(Camera* camera, const GoProFake& fake)
{
    camera->update_ip(QStringLiteral("127.0.0.1"));
    camera->update_cameraPort(fake.controlPort());
    camera->update_wakeOnLanPort(fake.wakeOnLanPort());
    camera->update_updateInterval(20);
    camera->update_defaultTimeout(1000);
    camera->getMediaManager()->update_cameraPort(fake.mediaPort());
    return camera;
}

// Ends a connected camera's connection the way `cause` names: "disconnect" (the user or a
// script), "silent" (the camera stops answering its status poll) or "shutdown" (the camera
// reports that it shuts down).
template <class Camera>
void loseConnection(Camera* camera, GoProFake& fake, const QString& cause)
{
    if (cause == QLatin1String("disconnect"))
        camera->disconnectFromCamera();
    else if (cause == QLatin1String("silent"))
        fake.setFault(GoProFake::NoAnswer, -1, "/gp/gpControl/status");
    else
        fake.shutdownPending = true;
}
