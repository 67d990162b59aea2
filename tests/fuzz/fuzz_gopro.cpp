// The GoPro drivers' readers of what the camera sends. The first input byte picks the part,
// the rest is the camera's reply:
//   0  the gpControl definition ("/gp/gpControl") as a connecting camera reads it: settings
//      records, settings page, mode list;
//   1  a status reply ("/gp/gpControl/status") to a camera that has read a real definition
//      (the HERO4 Black capture);
//   2  a media listing ("/gp/gpMediaList");
//   3  the Hero 2/3 byte records (password, Wifi module, camera status in both layouts,
//      camera information), and the settings page of the model code the record names;
//   4  the Hero 2/3 driver end to end: a camera on 127.0.0.1 answers every request with the
//      bytes as its whole HTTP reply while the driver connects (password, Wifi module) and
//      polls its status records once; every transfer ends within the camera's time-out.

#include "fuzzsupport.h"
#include "replyserver.h"

#include "cameras/gopro/gopromediamanager.h"
#include "cameras/gopro/goprohero3camera.h"
#include "cameras/gopro/goprohero3records.h"
#include "cameras/gopro/goprohero4camera.h"
#include "media/mediaitemmodel.h"

#include <QFile>

#include <cstdlib>
#include <functional>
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

// Small bounds keep every transfer of the end-to-end part to a few milliseconds; the bound of
// the whole exchange is far beyond them (each transfer is bounded by the camera's time-out,
// a reply that stops half-way included).
constexpr int kTransferTimeoutMs = 300;
constexpr int kRunBoundMs = 5000;

// Runs events until done holds and no transfer of the camera is under way; a transfer or a
// status chain that never ends is a crash.
void runUntil(QObject* camera, const std::function<bool()>& done)
{
    kxfuzz::requireWithin([&] { return kxfuzz::transfersIdle(camera) && done(); }, kRunBoundMs);
}

void runHero3(kxfuzz::ReplyServer* server, const QByteArray& bytes)
{
    server->reply = bytes;
    GoProHero3Camera camera(QStringLiteral("Hero3"), CameraModel::GoPro_Hero_3);
    camera.update_ip(QStringLiteral("127.0.0.1"));
    camera.update_port(server->serverPort());
    camera.update_cameraPort(1); // the media port: nothing listens there
    camera.update_updateInterval(AbstractIPCamera::kMaxUpdateIntervalMs);
    camera.update_defaultTimeout(kTransferTimeoutMs);
    camera.connectToCamera();
    // A Wifi module without a password is asked again at the poll interval: no later than
    // the first answer is what this part waits for.
    runUntil(&camera, [&] { return camera.connectionState() != AbstractCamera::CS_Connecting
                                   || camera.connectionFailureCount() > 0; });
    if (camera.connectionState() != AbstractCamera::CS_Connected)
        return;
    camera.requestStatusUpdate();
    runUntil(&camera, [&] { return camera.statusStage() == GoProHero3Camera::Stage_Idle; });
    camera.informationText();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static kxfuzz::ReplyServer* server = new kxfuzz::ReplyServer;
    kxfuzz::runPart(data, size,
                    {readDefinition, [](const QByteArray& bytes) { connectedCamera()->read(bytes); }, readMediaList,
                     readHero3Records, [](const QByteArray& bytes) { runHero3(server, bytes); }});
    return 0;
}
