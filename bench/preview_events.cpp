// Memory over preview events, repeated: cameras whose previews run in their preview windows,
// and each round one event for all of them at once:
//   givenup  the stream freezes and the camera answers no new one: the window's restarts fail
//            and it gives the preview up; then the preview is started again by hand;
//   frozen   the stream freezes, the window restarts it and it streams again;
//   skip     the decode thread is held up (a starved decoder) for a few seconds, so that the
//            decoder skips to the newest key frame, then it runs freely again (Yis only);
//   starved  the whole program is starved for six seconds: its event loop gets a turn every
//            1.5 s and its decoders are held at each picture;
//   dropped  the camera's connection ends under its open window and is made again; the window
//            streams again by itself;
//   reopen   the window is closed, which stops the preview, and the preview is started again
//            by hand in a new window, as the main window does;
//   none     nothing happens: what the cameras' polls and the streams alone leave;
//   all      frozen, givenup, dropped, starved, reopen (and skip for Yis), each for all its
//            rounds in turn.
// The previews are Yis (RTSP, 720p30, from the live sender beside each Yi fake), Thetas (motion
// JPEG over HTTP from the OSC fake, whose stream goes silent for a freeze and whose
// getLivePreview is refused for a given-up round), gpControl GoPros (an MPEG transport stream
// over UDP, 432x240 at 30 pictures a second as a Hero 4 sends it, from the GoPro fake, which
// stops sending for a freeze and answers its stream starts without streaming for a given-up
// round), or the three in turn (yi, theta, gopro or mixed).
// After each round, once the preview shows pictures again and a settling time has passed, it
// prints the resident and anonymous resident memory, what malloc holds in use and free, the
// process's threads and the allocator's heaps (a thread that is not joined, or a heap left to
// each short-lived thread, shows as a count that climbs); last, a line per event with the
// anonymous resident memory after its first round beside after its last, and the growth a
// round between them: about 0 when each event gives back what it took. A line per round names
// the classes of live objects whose count changed since the round before. The fakes run in this
// process: what they record of each request, datagram and connection is forgotten before each
// reading, so that what grows is the program's.
//
// Usage (needs a display):
//   xvfb-run -a -s "-screen 0 1280x800x24" preview_events_bench <givenup|frozen|skip|starved|dropped|reopen|none|all> [rounds] [settle s] [previews] [yi|theta|gopro|mixed]
// Several previews (up to 8) spread their decoder threads over more of the heap's arenas, as
// several cameras previewed on a small machine do; best pinned to two cores (taskset -c 0,1).
// With KX_BENCH_TRIM=1 in the environment the heap returns its free memory before each reading
// (memory freed but kept by the allocator, against memory still held).

#include "benchutil.h"
#include "fakes/gopro/goprofakecamera.h"
#include "fakes/livestream/livestreamsender.h"
#include "fakes/yi/fakeyicamera.h"
#include "oscfakecamera.h"

#include "cameras/gopro/goprohero4camera.h"
#include "cameras/ricoh/ricohthetascamera.h"

#include "cameras/yi/xiaomiyi4kcamera.h"
#include "live/decoderprobe.h"
#include "live/ffmpegavdecoder.h"
#include "live/ffmpegstreamdecoder.h"
#include "live/livepreviewdialog.h"
#include "live/sgvideoview.h"

#include <QApplication>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <memory>
#include <vector>

// Qt's hooks on every QObject made and destroyed.
extern "C" Q_CORE_EXPORT quintptr qtHookData[];

namespace {

constexpr int kWaitMs = 60000;

// The live QObjects, for a count by class: an object kept by an event shows as a class whose
// count climbs with the rounds.
struct LiveObjects {
    static constexpr int kAddHook = 3;
    static constexpr int kRemoveHook = 4;
    // Never destroyed: objects still go after main returns.
    static QMutex& mutex()
    {
        static auto* m = new QMutex;
        return *m;
    }
    static QSet<QObject*>& objects()
    {
        static auto* set = new QSet<QObject*>;
        return *set;
    }
    static void added(QObject* object)
    {
        QMutexLocker lock(&mutex());
        objects().insert(object);
    }
    static void removed(QObject* object)
    {
        QMutexLocker lock(&mutex());
        objects().remove(object);
    }
    static void install()
    {
        qtHookData[kAddHook] = reinterpret_cast<quintptr>(&added);
        qtHookData[kRemoveHook] = reinterpret_cast<quintptr>(&removed);
    }
    // Objects by class name (the GUI thread's view; other threads' objects are counted too).
    static QMap<QByteArray, int> byClass()
    {
        QMutexLocker lock(&mutex());
        QMap<QByteArray, int> counts;
        for (QObject* object : objects())
            ++counts[QByteArray(object->metaObject()->className())];
        return counts;
    }
};

// The classes whose count differs between two readings.
QByteArray classChanges(const QMap<QByteArray, int>& before, const QMap<QByteArray, int>& after)
{
    QByteArray text;
    QSet<QByteArray> names;
    for (auto it = before.begin(); it != before.end(); ++it)
        names.insert(it.key());
    for (auto it = after.begin(); it != after.end(); ++it)
        names.insert(it.key());
    QList<QByteArray> sorted = names.values();
    std::sort(sorted.begin(), sorted.end());
    for (const QByteArray& name : sorted) {
        const int change = after.value(name) - before.value(name);
        if (change != 0)
            text += ' ' + name + (change > 0 ? " +" : " ") + QByteArray::number(change);
    }
    return text.isEmpty() ? QByteArray(" none") : text;
}
// The window's first-picture bound: a given-up round takes seconds, not a minute.
constexpr int kFirstPictureBoundMs = 2000;

// A Yi whose stream comes from the live sender.
class YiOnSender : public XiaomiYi4kCamera
{
public:
    explicit YiOnSender(const QString& url)
        : XiaomiYi4kCamera(QStringLiteral("Yi"), CameraModel::XiaomiYi_4k)
        , m_url(url)
    {
    }
    QString getLiveStreamUrl() override { return m_url; }

private:
    QString m_url;
};

// A camera whose status poll can be slowed once it is connected.
template <class Camera>
class QuietPolls : public Camera
{
public:
    using Camera::Camera;
    void slowPolls(int milliseconds)
    {
        this->update_updateInterval(milliseconds);
        this->startStatusTimer();
    }
};
using QuietTheta = QuietPolls<RicohThetaSCamera>;
using QuietGoPro = QuietPolls<GoProHero4Camera>;

// Holds the decode thread at each picture while set: a decoder slower than its stream.
struct Starver : DecoderProbe
{
    std::atomic<int> milliseconds{0};
    std::atomic<int> dropped{0};
    std::atomic<int> skipped{0};
    void videoPacketDecoding() override
    {
        if (const int ms = milliseconds.load())
            QThread::msleep(ulong(ms));
    }
    void packetsDropped(int count) override { dropped += count; }
    void pictureSkipped() override { ++skipped; }
};

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    bench::useHome(home.path());
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("no display: run it under Xvfb, e.g. xvfb-run -a -s \"-screen 0 1280x800x24\" preview_events_bench\n");
        return 1;
    }
    LiveObjects::install();
    QApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("com.velmora"));
    const QByteArray event = argc > 1 ? QByteArray(argv[1]) : QByteArray("frozen");
    const QByteArray family = argc > 5 ? QByteArray(argv[5]) : QByteArray("yi");
    if ((event != "givenup" && event != "frozen" && event != "skip" && event != "reopen" && event != "none"
         && event != "dropped" && event != "starved" && event != "all")
        || (family != "yi" && family != "theta" && family != "gopro" && family != "mixed")
        || (event == "skip" && family != "yi")) {
        std::printf("usage: preview_events_bench <givenup|frozen|skip|reopen|dropped|starved|none|all> [rounds] [settle s] [previews] "
                    "[yi|theta|gopro|mixed] (skip: yi only)\n");
        return 1;
    }
    const int rounds = argc > 2 ? qMax(4, QByteArray(argv[2]).toInt()) : 12;
    const double settleSeconds = argc > 3 ? qMax(0.0, QByteArray(argv[3]).toDouble()) : 2.0;
    const int previewCount = argc > 4 ? qBound(1, QByteArray(argv[4]).toInt(), 8) : 1;
    FFMPEGLiveStreamDecoder::setDefaultFirstPictureTimeout(kFirstPictureBoundMs);

    const QString stream = home.filePath(QStringLiteral("yi.ts"));
    if (!GoProFake::makeTestStream(stream, QSize(1280, 720), 30, 10)) {
        std::printf("the test stream could not be made (is ffmpeg installed?)\n");
        return 1;
    }
    // The GoPro fake sends its file from the start at each stream start: longer than a round.
    constexpr int kGoProStreamSeconds = 300;
    const QString goproStream = home.filePath(QStringLiteral("gopro.ts"));
    if ((family == "gopro" || family == "mixed")
        && !GoProFake::makeTestStream(goproStream, QSize(432, 240), 30, kGoProStreamSeconds)) {
        std::printf("the GoPro test stream could not be made\n");
        return 1;
    }
    constexpr int kLifetimeMs = 4 * 3600 * 1000;
    // Declared before the cameras, so that it outlives their decoders.
    Starver starver;
    // One camera, its fake (and a Yi's stream), its preview window.
    struct Preview {
        std::unique_ptr<FakeYiCamera> fake;
        std::unique_ptr<LiveStreamSender> sender;
        std::unique_ptr<OscFakeCamera> osc;
        std::unique_ptr<GoProFake> gopro;
        std::unique_ptr<AbstractCamera> camera;
        std::unique_ptr<LivePreviewDialog> window;
        int streamsAsked() const
        {
            if (gopro)
                return gopro->streamStarts();
            return osc ? osc->commands(QStringLiteral("camera.getLivePreview")).size() : 0;
        }
        void freeze(bool refuseNew)
        {
            if (gopro) {
                // The camera stops sending; refused: its starts are answered, nothing is sent.
                gopro->freezeStream();
                if (refuseNew)
                    gopro->streamStartsIgnored = 1 << 30;
                return;
            }
            if (osc) {
                // Silent with the connection open; refused: the window's restarts fail.
                osc->livePreview().stallAfter = 0;
                if (refuseNew) {
                    OscFakeCamera::Fault refused;
                    refused.kind = OscFakeCamera::HttpError;
                    osc->setFault(QStringLiteral("camera.getLivePreview"), refused);
                }
                return;
            }
            sender->freeze();
            if (refuseNew)
                sender->setPlayDelay(-1);
        }
        void thaw()
        {
            if (gopro) {
                gopro->streamStartsIgnored = 0;
            } else if (osc) {
                osc->livePreview().stallAfter = -1;
                osc->clearFaults();
            } else {
                sender->setPlayDelay(0);
            }
        }
        // A GoPro's settings lists are filled from its first status after it connects. Once
        // asked twice, the first answer has been read and the lists stand: slowed at once, they
        // would fill a minute later, between two readings, and look like kept objects.
        int statusPolls() const { return gopro ? gopro->hits(QStringLiteral("/gp/gpControl/status")) : 0; }
        bool statusReadSince(int polls) const { return !gopro || statusPolls() >= polls + 2; }
        // The Theta fake keeps each request's connection (and its read buffer, 16 KB and more)
        // until its records are forgotten at the next reading: polls twice a second would still
        // hold megabytes between two readings. The GoPro fake's server keeps every request it
        // answered the same way (about 40 KB a status poll here).
        void forgetRecords()
        {
            if (fake)
                fake->forgetRecords();
            if (osc)
                osc->forgetRecords();
            if (gopro)
                gopro->forgetRecords();
        }
        void slowPolls()
        {
            if (osc)
                static_cast<QuietTheta*>(camera.get())->slowPolls(60000);
            if (gopro)
                static_cast<QuietGoPro*>(camera.get())->slowPolls(60000);
        }
        void pollOften()
        {
            if (osc)
                static_cast<QuietTheta*>(camera.get())->update_updateInterval(500);
            if (gopro)
                static_cast<QuietGoPro*>(camera.get())->update_updateInterval(500);
        }
        bool open(const CommandCallback& ignore)
        {
            window.reset();
            if (!camera->startLivePreview(ignore, true))
                return false;
            window = std::make_unique<LivePreviewDialog>(camera.get());
            // Each round streams for longer than this: every freeze is a fresh cut, restarted.
            window->setHealthyStreamSpan(1000);
            window->show();
            return window->videoView() != nullptr;
        }
    };
    std::vector<Preview> previews(static_cast<size_t>(previewCount));
    const CommandCallback ignore = [](AppConstants::CommandResult, const QString&, const QByteArray&) {};
    for (size_t i = 0; i < previews.size(); ++i) {
        Preview& p = previews[i];
        if (family == "gopro" || (family == "mixed" && i % 3 == 2)) {
            p.gopro = std::make_unique<GoProFake>(nullptr, kLifetimeMs);
            if (!p.gopro->start())
                return 1;
            quint16 previewPort = 0;
            {
                QUdpSocket probe;
                probe.bind(QHostAddress(QHostAddress::LocalHost), 0);
                previewPort = probe.localPort();
            }
            p.gopro->setPreviewStream(goproStream, previewPort, kGoProStreamSeconds);
            auto* gopro = new QuietGoPro(QStringLiteral("GoPro"), CameraModel::GoPro_Hero_4);
            p.camera.reset(gopro);
            aimAtFake(gopro, *p.gopro);
            gopro->update_previewPort(previewPort);
            gopro->update_previewKeepAlivePort(p.gopro->keepAlivePort());
            gopro->update_updateInterval(500);
        } else if (family == "theta" || (family == "mixed" && i % 3 == 1)) {
            p.osc = std::make_unique<OscFakeCamera>(OscFakeCamera::ThetaV, nullptr, kLifetimeMs);
            // About a Theta V's preview: 1024x512 at 8 pictures a second.
            p.osc->livePreview().size = QSize(1024, 512);
            p.osc->livePreview().intervalMs = 125;
            if (!p.osc->start())
                return 1;
            auto* theta = new QuietTheta(QStringLiteral("Theta"), CameraModel::RicohThetaV);
            p.camera.reset(theta);
            aimAtFake(theta, *p.osc);
            theta->update_updateInterval(500);
        } else {
            p.fake = std::make_unique<FakeYiCamera>(nullptr, kLifetimeMs);
            p.sender = std::make_unique<LiveStreamSender>(LiveStreamSender::Transport::Rtsp, nullptr, kLifetimeMs);
            if (!p.fake->start() || !p.sender->start(stream))
                return 1;
            auto* yi = new YiOnSender(p.sender->url());
            p.camera.reset(yi);
            aimAtFake(yi, *p.fake);
            yi->update_updateInterval(500);
        }
        p.camera->update_isTemporaryCamera(true);
        p.camera->connectToCamera();
    }
    for (Preview& p : previews) {
        if (!bench::waitFor([&] { return p.camera->connectionState() == AbstractCamera::CS_Connected; }, kWaitMs)) {
            std::printf("the camera did not connect\n");
            return 1;
        }
        if (!bench::waitFor([&] { return p.statusReadSince(0); }, kWaitMs)) {
            std::printf("the camera's status was not read\n");
            return 1;
        }
        p.slowPolls();
        if (!p.open(ignore))
            return 1;
    }
    // Every decoder the cameras make is held up while the starver says so.
    const auto attachStarver = [&] {
        for (Preview& p : previews) {
            if (auto* decoder = qobject_cast<FFMPEGLiveStreamDecoder*>(p.camera->getLiveStreamDecoder()))
                decoder->avDecoder()->setProbe(&starver);
        }
    };
    // A user's action runs from the event loop, as a click's does: what it hands to deleteLater
    // goes at the loop's next turn (from outside any loop it would wait for good).
    const auto asUser = [](const std::function<bool()>& action) {
        bool done = false;
        bool result = false;
        QTimer::singleShot(0, [&] {
            result = action();
            done = true;
        });
        bench::waitFor([&] { return done; }, kWaitMs);
        return result;
    };
    const auto showsPictures = [&](int round) {
        for (Preview& p : previews) {
            SGVideoView* view = p.window->videoView();
            const quint64 shown = view->shownFrameCount();
            const auto shows = [&] {
                attachStarver();
                // A start that missed its first-picture bound on a loaded machine was given up
                // again: the user starts it once more.
                if (!p.window->previewMessage().isEmpty())
                    asUser([&] { return p.window->resumePreview(); });
                return view->shownFrameCount() >= shown + 10;
            };
            if (!bench::waitFor(shows, kWaitMs)) {
                std::printf("round %d: no new pictures from %s (%s), streams open at its fake %d, asked %d\n", round,
                            qPrintable(p.camera->name()), qPrintable(p.window->previewMessage()),
                            p.osc ? p.osc->openLiveStreams() : -1, p.streamsAsked());
                return false;
            }
        }
        return true;
    };
    const bool trim = qEnvironmentVariableIntValue("KX_BENCH_TRIM") == 1;
    const auto report = [trim, &starver, &previews](int round) {
        // The fakes run in this process and record every request, datagram and connection:
        // forgotten before each reading, what grows is the program's.
        for (Preview& p : previews)
            p.forgetRecords();
        if (trim)
            malloc_trim(0);
        // Spent pictures the decoders keep for reuse, and pictures waiting to be shown.
        int pooled = 0;
        int queued = 0;
        for (Preview& p : previews) {
            if (AbstractLiveStreamDecoder* decoder = p.camera->getLiveStreamDecoder()) {
                pooled += decoder->pooledFrameCount();
                queued += decoder->queuedFrameCount();
            }
        }
        const qint64 anon = bench::statusKiB("RssAnon");
        const struct mallinfo2 heap = mallinfo2();
        // Heaps the allocator made for threads (each one may keep what its threads freed).
        int arenas = 0;
        char* info = nullptr;
        size_t infoSize = 0;
        if (FILE* out = open_memstream(&info, &infoSize)) {
            malloc_info(0, out);
            std::fclose(out);
            arenas = QByteArray(info, int(infoSize)).count("<heap nr=");
            std::free(info);
        }
        std::printf("round %d: resident %.1f MB, anonymous resident %.1f MB, malloc in use %.1f MB, free in the heap "
                    "%.1f MB, heap trims %d, packets dropped %d, pictures skipped %d, pictures pooled %d, queued %d, threads %lld, arenas %d\n",
                    round, bench::statusKiB("VmRSS") / 1024.0, anon / 1024.0, heap.uordblks / 1048576.0,
                    heap.fordblks / 1048576.0, AbstractLiveStreamDecoder::heapTrimCount(), starver.dropped.load(),
                    starver.skipped.load(), pooled, queued, bench::statusKiB("Threads"), arenas);
        std::fflush(stdout);
        return anon;
    };
    if (!showsPictures(0))
        return 1;
    bench::runEventsFor(settleSeconds);
    report(0);

    // One round of an event for every preview at once; false when a preview did not come back.
    const auto runRound = [&](const QByteArray& kind, int round) {
        if (kind == "none") {
            bench::runEventsFor(4.0);
        } else if (kind == "skip") {
            // 150 ms a picture against 33 ms: the queue fills and the decoder skips ahead.
            starver.milliseconds = 150;
            bench::runEventsFor(4.0);
            starver.milliseconds = 0;
        } else if (kind == "starved") {
            // The whole program starved for six seconds: its event loop gets a turn about every
            // 1.5 s and its decoders are held at each picture, as on a PC whose other work leaves
            // it a small share of a core.
            starver.milliseconds = 150;
            for (int turn = 0; turn < 4; ++turn) {
                QThread::msleep(1400);
                bench::runEventsFor(0.1);
            }
            starver.milliseconds = 0;
        } else if (kind == "reopen") {
            for (Preview& p : previews) {
                // Closed as the user closes it; the main window deletes it later.
                asUser([&] { return p.window->close(); });
                bench::runEventsFor(0.2);
                if (!asUser([&] { return p.open(ignore); })) {
                    std::printf("round %d: the preview did not start again\n", round);
                    return false;
                }
            }
        } else if (kind == "dropped") {
            // The camera's connection ends under its open window and comes back: the window
            // streams again by itself once the camera is connected.
            for (Preview& p : previews)
                asUser([&] {
                    p.camera->disconnectFromCamera();
                    return true;
                });
            for (Preview& p : previews) {
                if (!bench::waitFor([&] { return p.camera->connectionState() == AbstractCamera::CS_Disconnected; }, kWaitMs)) {
                    std::printf("round %d: %s did not disconnect\n", round, qPrintable(p.camera->name()));
                    return false;
                }
            }
            // A camera is Connected after its first status poll: not a minute away.
            std::vector<int> polls;
            for (Preview& p : previews) {
                polls.push_back(p.statusPolls());
                p.pollOften();
                asUser([&] {
                    p.camera->connectToCamera();
                    return true;
                });
            }
            for (size_t i = 0; i < previews.size(); ++i) {
                Preview& p = previews[i];
                if (!bench::waitFor([&] { return p.camera->connectionState() == AbstractCamera::CS_Connected; }, kWaitMs)) {
                    std::printf("round %d: %s did not connect again (state %d)\n", round, qPrintable(p.camera->name()),
                                int(p.camera->connectionState()));
                    return false;
                }
                if (!bench::waitFor([&] { return p.statusReadSince(polls[i]); }, kWaitMs)) {
                    std::printf("round %d: %s's status was not read again\n", round, qPrintable(p.camera->name()));
                    return false;
                }
                p.slowPolls();
            }
        } else {
            std::vector<QPointer<AbstractLiveStreamDecoder>> frozen;
            std::vector<int> asked;
            for (Preview& p : previews) {
                frozen.emplace_back(p.camera->getLiveStreamDecoder());
                asked.push_back(p.streamsAsked());
                p.freeze(kind == "givenup");
            }
            for (size_t i = 0; i < previews.size(); ++i) {
                Preview& p = previews[i];
                if (kind == "givenup") {
                    if (!bench::waitFor([&] { return !p.window->previewMessage().isEmpty(); }, kWaitMs)) {
                        std::printf("round %d: the preview was not given up\n", round);
                        return false;
                    }
                } else if (!bench::waitFor([&] { return p.camera->getLiveStreamDecoder() != frozen[i].data() || p.streamsAsked() > asked[i]; },
                                           kWaitMs)) {
                    std::printf("round %d: the frozen preview was not restarted\n", round);
                    return false;
                } else {
                    p.thaw();
                }
            }
            if (kind == "givenup") {
                // Started again by hand, as the user does from the main window.
                for (Preview& p : previews) {
                    p.thaw();
                    if (!asUser([&] { return p.window->resumePreview(); })) {
                        std::printf("round %d: the preview did not start again\n", round);
                        return false;
                    }
                }
            }
        }
        if (!showsPictures(round))
            return false;
        bench::runEventsFor(settleSeconds);
        return true;
    };

    QList<QByteArray> kinds;
    if (event == "all") {
        kinds = {"frozen", "givenup", "dropped", "starved", "reopen"};
        if (family == "yi")
            kinds << "skip";
    } else {
        kinds << event;
    }
    struct Summary {
        QByteArray kind;
        qint64 afterFirst = 0;
        qint64 afterLast = 0;
        double mallocAfterFirst = 0;
        double mallocAfterLast = 0;
        QMap<QByteArray, int> objectsAfterFirst;
        QMap<QByteArray, int> objectsAfterLast;
    };
    std::vector<Summary> summaries;
    for (const QByteArray& kind : kinds) {
        std::printf("event %s\n", kind.constData());
        Summary summary;
        summary.kind = kind;
        QMap<QByteArray, int> objectsBefore = LiveObjects::byClass();
        for (int round = 1; round <= rounds; ++round) {
            if (!runRound(kind, round))
                return 1;
            const qint64 anon = report(round);
            // What this round left beside the round before: an object a round shows on every
            // line, a list filled once (a camera's first status) on one line only.
            const QMap<QByteArray, int> objectsNow = LiveObjects::byClass();
            std::printf("round %d: objects from the round before:%s\n", round, classChanges(objectsBefore, objectsNow).constData());
            objectsBefore = objectsNow;
            const double inUse = mallinfo2().uordblks / 1048576.0;
            if (round == 1) {
                summary.afterFirst = anon;
                summary.mallocAfterFirst = inUse;
                summary.objectsAfterFirst = LiveObjects::byClass();
            }
            summary.afterLast = anon;
            summary.mallocAfterLast = inUse;
        }
        summary.objectsAfterLast = LiveObjects::byClass();
        summaries.push_back(summary);
    }
    for (Preview& p : previews)
        p.window->close();
    for (const Summary& summary : summaries) {
        std::printf("%-8s anonymous resident after 1 round %.1f MB, after %d rounds %.1f MB: %+.2f MB a round; "
                    "malloc in use %.1f MB, %.1f MB: %+.2f MB a round\n",
                    summary.kind.constData(), summary.afterFirst / 1024.0, rounds, summary.afterLast / 1024.0,
                    (summary.afterLast - summary.afterFirst) / 1024.0 / (rounds - 1), summary.mallocAfterFirst,
                    summary.mallocAfterLast, (summary.mallocAfterLast - summary.mallocAfterFirst) / (rounds - 1));
        std::printf("%-8s objects from round 1 to %d:%s\n", summary.kind.constData(), rounds,
                    classChanges(summary.objectsAfterFirst, summary.objectsAfterLast).constData());
    }
    return 0;
}
