// The Ricoh Theta driver's readers of what the camera sends. The first input byte picks the
// part, the rest is the camera's bytes:
//   0  an OSC reply as the settings page, the information dialog and the Wifi client form
//      read it ("camera.getOptions", "/osc/info", "camera._listAccessPoints");
//   1  a "camera.listFiles" reply as the media list reads it, with the addresses and local
//      names of what it lists;
//   2  the live preview's motion-JPEG stream, handed to the decoder in chunks (the second
//      byte sets their size) and ended; the decoder cuts and drops everything it was given;
//   3  the OSC layer end to end: a camera on 127.0.0.1 answers every request with the bytes as
//      its whole HTTP reply (status line, headers, body) while the driver connects (the
//      second byte picks the Theta S, whose session comes first, or the V), polls its state
//      and, once connected, lists its files; the listing's caller is answered exactly once.

#include "fuzzsupport.h"
#include "replyserver.h"

#include "cameras/ricoh/ricohthetascamera.h"
#include "cameras/ricoh/ricohthetaslivestreamdecoder.h"
#include "cameras/ricoh/ricohthetasmediamanager.h"
#include "chunkreply.h"
#include "common/jsonreader.h"
#include "media/mediaitemmodel.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QThread>

#include <cstdlib>
#include <functional>

namespace {

// Far beyond the few pictures of an input.
constexpr int kRunBoundMs = 10000;
// Small bounds keep every transfer of the OSC part to a few milliseconds; one input's exchange
// takes a handful of transfers.
constexpr int kSettleBoundMs = 3000;
constexpr int kTransferTimeoutMs = 300;
constexpr qint64 kReplyLimit = 16 * 1024;

void readOscReply(const QByteArray& bytes)
{
    const QJsonObject reply = readJson(bytes).object(); // as the OSC layer reads a reply
    RicohThetaSCamera camera(QStringLiteral("Theta"), CameraModel::RicohThetaV);
    camera.update_ip(QStringLiteral("127.0.0.1"));
    camera.update_port(1); // nothing listens there
    camera.update_connectionState(AbstractCamera::CS_Connecting); // the page is built while connecting
    camera.updateSettingsPage(reply, QString());
    camera.showCameraInfo(reply, QString());
    camera.showAccessPointForm(reply, QString());
    camera.updateSettingsPage(reply, QStringLiteral("refused"));
}

void readMediaList(const QByteArray& bytes)
{
    RicohThetaSCamera camera(QStringLiteral("Theta"), CameraModel::RicohThetaV);
    camera.update_ip(QStringLiteral("127.0.0.1"));
    camera.update_port(1);
    RicohThetaSMediaManager* manager = camera.mediaManager();
    manager->parseMediaList(bytes, CommandCallback(), false);
    MediaItemModel* items = camera.mediaItems();
    for (int i = 0; i < items->count(); ++i) {
        MediaItem* item = items->itemAt(i);
        item->getUrl();
        manager->getThumbnailUrl(item);
        if (auto* file = qobject_cast<AbstractFileDirMediaItem*>(item))
            AbstractMediaManager::safeFileNameParts(file->filename());
    }
}

void cutStream(const QByteArray& bytes, int chunkSize)
{
    RicohThetaSLiveStreamDecoder decoder;
    auto* reply = new ChunkReply; // the decoder releases it
    decoder.setReply(reply);
    for (int at = 0; at < bytes.size(); at += chunkSize)
        reply->push(bytes.mid(at, chunkSize));
    // A last picture of its own: once it is cut, everything before it has been cut too.
    reply->push(QByteArray("\xff\xd8\xff\xd9", 4));
    reply->end();
    QElapsedTimer clock;
    clock.start();
    while (decoder.bufferedBytes() > 0 && clock.elapsed() < kRunBoundMs)
        QThread::yieldCurrentThread();
    if (decoder.bufferedBytes() > 0)
        std::abort(); // the stream was not cut up to its last picture
}

// Runs events until no transfer of the camera is under way and alsoDone holds, or until the
// bound. A transfer that has received part of its reply waits up to the downloader's stall
// limit (30 s) for the rest, and now and then (after some thousand inputs, never when the
// input is run alone) the peer's close is not seen before that: destroying the camera ends
// such transfers. The bound keeps those inputs short instead of failing on them; what must
// hold is checked once the camera has gone.
void settle(RicohThetaSCamera* camera, const std::function<bool()>& alsoDone)
{
    kxfuzz::runUntil([&] { return kxfuzz::transfersIdle(camera) && alsoDone(); }, kSettleBoundMs);
}

void runOsc(kxfuzz::ReplyServer* server, const QByteArray& bytes, uint8_t options)
{
    server->reply = bytes;
    int answers = 0;
    bool listed = false;
    {
        RicohThetaSCamera camera(QStringLiteral("Theta"),
                                 (options & 1) ? CameraModel::RicohThetaS : CameraModel::RicohThetaV);
        camera.update_ip(QStringLiteral("127.0.0.1"));
        camera.update_port(server->serverPort());
        camera.update_updateInterval(AbstractIPCamera::kMaxUpdateIntervalMs);
        camera.setRequestTimeout(kTransferTimeoutMs);
        camera.setMaxReplyBytes(kReplyLimit);
        camera.connectToCamera();
        camera.requestStatusUpdate();
        settle(&camera, [] { return true; });
        if (camera.connectionState() == AbstractCamera::CS_Connected) {
            listed = true;
            camera.refreshMediaItems(
                [&answers](AppConstants::CommandResult, const QString&, const QByteArray&) { ++answers; }, false);
            settle(&camera, [&answers] { return answers > 0; });
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // A listing that was asked for is answered exactly once, at the latest when the camera goes.
    if (answers != (listed ? 1 : 0))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static kxfuzz::ReplyServer* server = new kxfuzz::ReplyServer;
    kxfuzz::runPart(data, size,
                    {readOscReply, readMediaList,
                     [](const QByteArray& bytes) {
                         if (!bytes.isEmpty())
                             cutStream(bytes.mid(1), 1 + (uint8_t(bytes.at(0)) % 64) * 64);
                     },
                     [](const QByteArray& bytes) {
                         if (!bytes.isEmpty())
                             runOsc(server, bytes.mid(1), uint8_t(bytes.at(0)));
                     }});
    return 0;
}
