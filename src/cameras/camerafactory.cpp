// The camera factory: the one place where model ids and driver classes meet. It is built into
// its own library (kx_camerafactory) that links the camera core and every driver, so that the
// drivers depend on the core and never the reverse. Every model of the catalogue has its
// driver; an id outside the catalogue gives null with a warning, and every caller handles null.
#include "cameras/abstractcamera.h"
#include "cameras/cameralog.h"
#include "cameras/gitup/gitupcamera.h"
#include "cameras/gopro/goprofusioncamera.h"
#include "cameras/gopro/goprohero3camera.h"
#include "cameras/gopro/goprohero4camera.h"
#include "cameras/gopro/goprohero5camera.h"
#include "cameras/ricoh/ricohthetascamera.h"
#include "cameras/virtual/virtualcamera.h"
#include "cameras/yi/xiaomiyi4kcamera.h"

namespace {

using Creator = AbstractCamera* (*)(const QString& name, CameraModel::ModelId modelId, QObject* parent);

template <class Driver>
AbstractCamera* make(const QString& name, CameraModel::ModelId modelId, QObject* parent)
{
    return new Driver(name, modelId, parent);
}

// The driver of each model id:
//   0, 1         GoProHero3Camera
//   2, 3, 15     GoProHero4Camera
//   4, 5, 6, 16  GoProHero5Camera
//   14           GoProFusionCamera
//   7, 8, 9      XiaomiYi4kCamera
//   10, 11, 12   RicohThetaSCamera
//   13           GitupGit2Camera
//   17           VirtualCamera
Creator creatorFor(int modelId)
{
    switch (modelId) {
    case CameraModel::GoPro_Hero_2:
    case CameraModel::GoPro_Hero_3:
        return &make<GoProHero3Camera>;
    case CameraModel::GoPro_Hero_4:
    case CameraModel::GoPro_Hero_4Session:
    case CameraModel::GoPro_HeroPlus:
        return &make<GoProHero4Camera>;
    case CameraModel::GoPro_Hero_5:
    case CameraModel::GoPro_Hero_5Session:
    case CameraModel::GoPro_Hero_6:
    case CameraModel::GoPro_Hero2018:
        return &make<GoProHero5Camera>;
    case CameraModel::GoPro_Fusion:
        return &make<GoProFusionCamera>;
    case CameraModel::GitupGit2:
        return &make<GitupGit2Camera>;
    case CameraModel::VirtualCamera:
        return &make<VirtualCamera>;
    case CameraModel::XiaomiYi:
    case CameraModel::XiaomiYi_4k:
    case CameraModel::XiaomiYi_4k_Plus:
        return &make<XiaomiYi4kCamera>;
    case CameraModel::RicohThetaS:
    case CameraModel::RicohThetaSC:
    case CameraModel::RicohThetaV:
        return &make<RicohThetaSCamera>;
    default:
        return nullptr;
    }
}

// The camera core rebuilds stored cameras through the installed factory (createFromMap).
const bool s_installed = (AbstractCamera::installFactory(&AbstractCamera::createCamera), true);

} // namespace

// Named in the library's link options, so that every program that links the factory keeps
// this file, and with it the installation above.
extern "C" void kx_camera_factory_anchor()
{
}

AbstractCamera* AbstractCamera::createCamera(QString name, CameraModel::ModelId modelId, QObject* parent)
{
    const int id = static_cast<int>(modelId);
    if (id < 0 || id >= CameraModel::kModelIdCount) {
        qCWarning(lcCameras) << "No camera model with id" << id;
        return nullptr;
    }
    Creator creator = creatorFor(id);
    if (!creator) {
        qCWarning(lcCameras) << "The driver for camera model" << modelId << "is not available in this build";
        return nullptr;
    }
    return creator(name, modelId, parent);
}
