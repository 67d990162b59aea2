// The Yi driver's readers of what the camera sends. The first input byte picks the part, the
// rest is the camera's bytes:
//   0  the framing of the command port's stream: every unit lies inside the buffer, each step
//      moves on, a value starts with a bracket;
//   1  folder listings as the media walk reads them, the folders they name walked in turn
//      (a bounded number of times): every request stays below the DCIM folder;
//   2  the whole command channel: a camera on 127.0.0.1 that answers the session request with
//      the bytes and then closes. A media walk (and, with the second byte's lowest bit, a
//      status poll) waits with the session; the walk's caller is answered exactly once.

#include "fuzzsupport.h"
#include "replyserver.h"

#include "cameras/yi/xiaomiyi4kcamera.h"
#include "cameras/yi/xiaomiyi4kmediamanager.h"
#include "cameras/yi/yiframing.h"
#include "common/jsonreader.h"

#include <QTcpSocket>

#include <cstdlib>

namespace {

// Far beyond any input here: the camera's peer closes at once after its reply.
constexpr int kRunBoundMs = 5000;
// Folders of one listing walked in turn by the listing part.
constexpr int kMaxFolderSteps = 8;

void checkFraming(const QByteArray& bytes)
{
    int from = 0;
    int steps = 0;
    for (;;) {
        const YiFraming::Frame frame = YiFraming::nextFrame(bytes, from);
        if (frame.begin < from || frame.end < frame.begin || frame.end > bytes.size())
            std::abort();
        if (frame.kind == YiFraming::Frame::Empty || frame.kind == YiFraming::Frame::Incomplete)
            break;
        if (frame.end <= from)
            std::abort(); // no progress: the channel would spin on this buffer
        if (frame.kind == YiFraming::Frame::Value) {
            const char first = bytes.at(frame.begin);
            if (first != '{' && first != '[')
                std::abort();
            readJson(bytes.mid(frame.begin, frame.end - frame.begin)); // as the channel reads a message
        }
        from = frame.end;
        if (++steps > bytes.size() + 1)
            std::abort();
    }
}

void walkListing(const QByteArray& bytes)
{
    XiaomiYi4kCamera camera(QStringLiteral("Yi"), CameraModel::XiaomiYi_4k);
    XiaomiYi4kMediaManager* manager = camera.mediaManager();
    const QString root = QString::fromLatin1(XiaomiYi4kMediaManager::kDcimRoot);
    manager->parseMediaList(bytes, CommandCallback(), false);
    for (int step = 0; step < kMaxFolderSteps && manager->hasPendingFolders(); ++step) {
        const QString listing = manager->takeNextFolderListing();
        if (!listing.startsWith(root + QLatin1Char('/')) || listing.contains(QLatin1String("/../"))
            || listing.contains(QLatin1Char('\n')) || listing.contains(QLatin1Char('\r')))
            std::abort(); // a request outside the card's folder
        manager->parseMediaList(bytes, CommandCallback(), false);
    }
}

void runChannel(kxfuzz::ReplyServer* port, const QByteArray& bytes, uint8_t options)
{
    port->reply = bytes;
    int answers = 0;
    {
        XiaomiYi4kCamera camera(QStringLiteral("Yi"), CameraModel::XiaomiYi_4k);
        camera.update_ip(QStringLiteral("127.0.0.1"));
        camera.update_cameraCommandPort(port->serverPort());
        camera.update_cameraPort(1); // nothing listens there: no thumbnail is asked for
        camera.update_updateInterval(AbstractIPCamera::kMaxUpdateIntervalMs);
        camera.connectToCamera();
        if (options & 1)
            camera.requestStatusUpdate();
        camera.refreshMediaItems([&answers](AppConstants::CommandResult, const QString&, const QByteArray&) { ++answers; },
                                 false);
        auto* socket = camera.findChild<QTcpSocket*>();
        const auto done = [&] {
            return camera.connectionState() == AbstractCamera::CS_Disconnected || !socket
                   || socket->state() == QAbstractSocket::UnconnectedState;
        };
        kxfuzz::requireWithin(done, kRunBoundMs); // the channel takes the camera's reply and end
        if (answers > 1)
            std::abort();
    }
    // Whatever was still waiting is answered when the camera goes.
    if (answers != 1)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The camera's command port: it answers the first request with the reply and closes.
    static kxfuzz::ReplyServer* port = new kxfuzz::ReplyServer(QByteArray());
    kxfuzz::runPart(data, size, {checkFraming, walkListing, [](const QByteArray& bytes) {
                                     if (!bytes.isEmpty())
                                         runChannel(port, bytes.mid(1), uint8_t(bytes.at(0)));
                                 }});
    return 0;
}
