// The Ricoh Theta driver's readers of what the camera sends. The first input byte picks the
// part, the rest is the camera's bytes:
//   0  an OSC reply as the settings page, the information dialog and the Wifi client form
//      read it ("camera.getOptions", "/osc/info", "camera._listAccessPoints");
//   1  a "camera.listFiles" reply as the media list reads it, with the addresses and local
//      names of what it lists;
//   2  the live preview's motion-JPEG stream, handed to the decoder in chunks (the second
//      byte sets their size) and ended; the decoder cuts and drops everything it was given.

#include "fuzzsupport.h"

#include "cameras/ricoh/ricohthetascamera.h"
#include "cameras/ricoh/ricohthetaslivestreamdecoder.h"
#include "cameras/ricoh/ricohthetasmediamanager.h"
#include "chunkreply.h"
#include "media/mediaitemmodel.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <cstdlib>

namespace {

// Far beyond the few pictures of an input.
constexpr int kRunBoundMs = 10000;

void readOscReply(const QByteArray& bytes)
{
    const QJsonObject reply = QJsonDocument::fromJson(bytes).object();
    RicohThetaSCamera camera(QStringLiteral("Theta"), CameraModel::RicohThetaV);
    camera.update_ip(QStringLiteral("127.0.0.1"));
    camera.update_port(1); // nothing listens there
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
    if (data[0] % 3 != 2 && kxfuzz::repeatsJsonKey(bytes))
        return 0; // Qt's own leak, not the driver's (see fuzzsupport.h)
    switch (data[0] % 3) {
    case 0:
        readOscReply(bytes);
        break;
    case 1:
        readMediaList(bytes);
        break;
    default:
        if (!bytes.isEmpty())
            cutStream(bytes.mid(1), 1 + (uint8_t(bytes.at(0)) % 64) * 64);
        break;
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
