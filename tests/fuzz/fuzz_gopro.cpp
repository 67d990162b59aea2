// The GoPro drivers' readers of what the camera sends. The first input byte picks the part,
// the rest is the camera's reply:
//   0  the gpControl definition ("/gp/gpControl") as a connecting camera reads it: settings
//      records, settings page, mode list;
//   1  a status reply ("/gp/gpControl/status") to a camera that has read a real definition
//      (the HERO4 Black capture);
//   2  a media listing ("/gp/gpMediaList");
//   3  the Hero 2/3 byte records (password, Wifi module, camera status in both layouts,
//      camera information), and the settings page of the model code the record names.

#include "fuzzsupport.h"

#include "cameras/gopro/gopromediamanager.h"
#include "cameras/gopro/goprohero3camera.h"
#include "cameras/gopro/goprohero3records.h"
#include "cameras/gopro/goprohero4camera.h"
#include "media/mediaitemmodel.h"

#include <QFile>

#include <cstdlib>
#include <memory>

namespace {

// Reaches the reply handler of the status poll, which the camera's own downloader calls.
class Hero4 : public GoProHero4Camera
{
public:
    Hero4()
        : GoProHero4Camera(QStringLiteral("GoPro"), CameraModel::GoPro_Hero_4)
    {
        update_ip(QStringLiteral("127.0.0.1"));
        update_cameraPort(1); // nothing listens there
        update_updateInterval(kMaxUpdateIntervalMs);
    }
    void read(const QByteArray& reply) { processStatusReply(reply); }
};

QByteArray capturedDefinition()
{
    QFile file(QStringLiteral(KX_FUZZ_GOPRO_DEFINITION));
    if (!file.open(QIODevice::ReadOnly))
        std::abort();
    return file.readAll();
}

// A camera that has read the captured definition; made again when a status ended its
// connection, so that every status meets a connected camera.
Hero4* connectedCamera()
{
    static std::unique_ptr<Hero4> camera;
    if (!camera || camera->connectionState() != AbstractCamera::CS_Connected) {
        camera.reset(new Hero4);
        camera->update_connectionState(AbstractCamera::CS_Connecting);
        static const QByteArray definition = capturedDefinition();
        camera->read(definition);
        if (camera->connectionState() != AbstractCamera::CS_Connected)
            std::abort(); // the capture no longer reads
    }
    return camera.get();
}

void readDefinition(const QByteArray& bytes)
{
    Hero4 camera;
    camera.update_connectionState(AbstractCamera::CS_Connecting);
    camera.read(bytes);
}

void readMediaList(const QByteArray& bytes)
{
    Hero4* camera = connectedCamera();
    {
        GoProMediaManager manager(nullptr, camera);
        manager.parseMediaList(bytes, CommandCallback(), false);
    }
    // What a download of each listed item makes of its name and address.
    MediaItemModel* items = camera->mediaItems();
    for (int i = 0; i < items->count(); ++i) {
        auto* item = qobject_cast<AbstractFileDirMediaItem*>(items->itemAt(i));
        if (!item)
            std::abort();
        item->getUrl();
        AbstractMediaManager::safeFileNameParts(item->filename());
    }
    items->clear();
}

void readHero3Records(const QByteArray& bytes)
{
    Hero3Records::decodePassword(bytes);
    Hero3Records::decodeBackpackInfo(bytes);
    const Hero3BackpackStatus backpack = Hero3Records::decodeBackpackStatus(bytes);
    const Hero3CameraStatus status = Hero3Records::decodeCameraStatus(bytes, false);
    const Hero3CameraStatus extended = Hero3Records::decodeCameraStatus(bytes, true);
    if (!(status.batteryLevel() >= 0.0f && status.batteryLevel() <= 100.0f)
        || !(extended.batteryLevel() >= 0.0f && extended.batteryLevel() <= 100.0f))
        std::abort();
    const Hero3CameraInfo info = Hero3Records::decodeCameraInfo(bytes);
    Hero3Records::decodeCameraName(info.name);
    Hero3Records::decodeCameraName(QString::fromLatin1(bytes));

    GoProHero3Camera camera(QStringLiteral("Hero3"), CameraModel::GoPro_Hero_3);
    camera.loadJsonMasterSettings(backpack.modelCode);
    camera.loadJsonAppValues(backpack.modelCode);
    camera.applyCurrentSettingValues();
    camera.informationText();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    kxfuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, int(size - 1));
    // The definition and status readers take the reply from its first brace, the media list
    // reader all of it.
    const int variant = data[0] % 4;
    const QByteArray json = variant == 2 ? bytes : bytes.mid(qMax(0, bytes.indexOf('{')));
    if (variant != 3 && kxfuzz::repeatsJsonKey(json))
        return 0; // Qt's own leak, not the driver's (see fuzzsupport.h)
    switch (variant) {
    case 0:
        readDefinition(bytes);
        break;
    case 1:
        connectedCamera()->read(bytes);
        break;
    case 2:
        readMediaList(bytes);
        break;
    default:
        readHero3Records(bytes);
        break;
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
