// What a user script sees of every driver alike, one row per driver: the whole journey (connect,
// modes, photo, record, list, download, delete, information, disconnect); the camera's own
// failure reaches the script as an answer in its log, not as a hang; a preview ends with the
// connection, whether the script disconnects or the camera goes silent; a camera that goes away
// is noticed. What only one family does stays in that family's script test
// (tests/cameras/<family>/test_<family>_script.cpp).

#include "scripttestfixture.h"

#include "fakes/gopro/goprofakecamera.h"
#include "fakes/gopro/hero3fake.h"
#include "fakes/ricoh/oscfakecamera.h"
#include "fakes/yi/fakeyicamera.h"

#include "cameras/cameralistmodel.h"
#include "cameras/gopro/goprohero3camera.h"
#include "cameras/gopro/goprohero4camera.h"
#include "cameras/ricoh/ricohthetascamera.h"
#include "cameras/yi/xiaomiyi4kcamera.h"
#include "fakes/fakehttpserver.h"
#include "live/abstractlivestreamdecoder.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

const QString kNotConnected = QStringLiteral("The camera is not connected.");

// One driver against its fake camera, with a stored camera in the list as scripts find it.
class ScriptRig
{
public:
    virtual ~ScriptRig() = default;
    // Starts the fake and puts the camera aimed at it into the list.
    virtual bool start() = 0;
    virtual AbstractIPCamera* camera() const = 0;
    virtual QString name() const = 0;
    // Script lines run after the connection is there, before a command: waits for what the
    // driver learns from its first replies.
    virtual QString settle() const { return QString(); }

    // The preview scenario. A script call that opens the preview, or none where the test opens
    // it (and checks its frames) itself.
    virtual QString previewCall() const { return QStringLiteral("startLiveVideostream('%1')").arg(name()); }
    virtual void preparePreview() {}
    virtual void openPreview() {}
    virtual bool canGoSilent() const { return true; }
    virtual void goSilent() {}
    // After the disconnection: what the camera was sent so far, and the checks of the stop.
    virtual QStringList sent() const = 0;
    virtual void checkPreviewEnded() {}

    // The camera going away once connected.
    virtual void prepareGoingAway() {}
    virtual void goAway() {}

    // The journey: the files on the card before the script runs, and what only this camera
    // shows afterwards (the download's address, the commands it saw, the files on its card);
    // target is the download folder.
    virtual void prepareJourney() {}
    virtual void checkJourney(const QVariantMap& result, const QString& target) = 0;
};

// The Theta: a short status poll lets scripts see the recording state; the request time-out is
// long enough for a loaded machine.
class ThetaRig : public ScriptRig
{
public:
    ~ThetaRig() override
    {
        delete camera_.data();
    }
    bool start() override
    {
        fake.reset(new OscFakeCamera(OscFakeCamera::ThetaV));
        if (!fake->start())
            return false;
        camera_ = aimAtFake(new RicohThetaSCamera(name(), CameraModel::RicohThetaV), *fake);
        return true;
    }
    AbstractIPCamera* camera() const override { return camera_; }
    QString name() const override { return QStringLiteral("Theta"); }

    // The Theta streams only into a decoder: the test opens it and sees its pictures.
    QString previewCall() const override { return QString(); }
    void preparePreview() override { camera_->update_connectionFailureCountTolerance(1); }
    void openPreview() override
    {
        QVERIFY(camera_->startLivePreview(CommandCallback(), true));
        decoder = camera_->getLiveStreamDecoder();
        QTRY_VERIFY_WITH_TIMEOUT(decoder && decoder->deliveredFrameCount() >= 1, 20000);
        QCOMPARE(fake->openLiveStreams(), 1);
    }
    void goSilent() override
    {
        camera_->setRequestTimeout(500);
        OscFakeCamera::Fault silent;
        silent.kind = OscFakeCamera::NoAnswer;
        fake->setFault(QStringLiteral("/osc/state"), silent);
    }
    // The commands but the option queries every poll brings, which may still be on their way.
    QStringList sent() const override
    {
        QStringList commands = fake->commandNames();
        commands.removeAll(QStringLiteral("camera.getOptions"));
        return commands;
    }
    // Nothing answers any more, not even a refused connection's reset.
    void goAway() override { fake.reset(); }
    void checkPreviewEnded() override
    {
        QVERIFY(decoder.isNull());
        QTRY_COMPARE_WITH_TIMEOUT(fake->openLiveStreams(), 0, 20000);
    }

    void prepareJourney() override
    {
        fake->addFile(QStringLiteral("R0010050.JPG"), QByteArray(1500, 'a'), QStringLiteral("2018:07:26 14:00:00+02:00"));
    }
    void checkJourney(const QVariantMap& result, const QString& target) override
    {
        QCOMPARE(result.value("url").toString(), fake->fileUrl("R0010002.MP4"));
        // A picture, then a video started and stopped, in that order.
        const QStringList commands = fake->commandNames();
        QVERIFY2(seenInOrder(commands, {QStringLiteral("camera.takePicture"), QStringLiteral("camera.startCapture"),
                                        QStringLiteral("camera.stopCapture")}),
                 qPrintable(commands.join(' ')));
        QCOMPARE(commands.count(QStringLiteral("camera.takePicture")), 1);
        // The download arrived whole; the deleted file is gone from the card.
        QFile written(QDir(target).filePath("R0010002.MP4"));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray(1002, 'x'));
        QVERIFY(!fake->hasFile("R0010050.JPG"));
        QCOMPARE(fake->fileCount(), 2);
    }

    std::unique_ptr<OscFakeCamera> fake;
    QPointer<RicohThetaSCamera> camera_;
    QPointer<AbstractLiveStreamDecoder> decoder;
};

// The Yi: a short status poll lets scripts see the recording state.
class YiRig : public ScriptRig
{
public:
    ~YiRig() override { delete camera_.data(); }
    bool start() override
    {
        fake.reset(new FakeYiCamera);
        if (!fake->start())
            return false;
        camera_ = aimAtFake(new XiaomiYi4kCamera(name(), CameraModel::XiaomiYi_4k), *fake);
        return true;
    }
    AbstractIPCamera* camera() const override { return camera_; }
    QString name() const override { return QStringLiteral("Yi"); }
    // The mode is known from the first status reply after the settings were read.
    QString settle() const override
    {
        return QStringLiteral("for (var i = 0; i < 500 && getCurrentCameraMode('Yi') < 0; ++i) waitMilliseconds(20);");
    }

    bool canGoSilent() const override { return false; }
    QStringList sent() const override
    {
        QStringList ids;
        for (int id : fake->requestIds())
            ids << QString::number(id);
        return ids;
    }
    void checkPreviewEnded() override
    {
        QCOMPARE(fake->requestCount(YiMsg::StartViewfinder), 1);
        QCOMPARE(fake->requestCount(YiMsg::StopViewfinder), 0);
        QCOMPARE(fake->requestCount(YiMsg::StartVideo), 0);
        QVERIFY(!camera_->getLiveStreamDecoder());
    }

    // The camera closes the connection; the driver notices by the close, not by a long wait.
    void prepareGoingAway() override
    {
        camera_->update_defaultTimeout(1000);
        camera_->setReplyTimeout(20000);
    }
    void goAway() override { fake->dropClient(); }

    void prepareJourney() override
    {
        const QDateTime date(QDate(2018, 7, 1), QTime(12, 30, 5));
        fake->addFile("/100MEDIA", "YDXJ0001.MP4", 70000, date);
        fake->addFile("/100MEDIA", "YDXJ0002.jpg", 0, date.addSecs(60));
        fake->addFile("/100MEDIA", "YDXJ0003.MP4", 3000, date.addSecs(120));
    }
    void checkJourney(const QVariantMap& result, const QString& target) override
    {
        QCOMPARE(result.value("url").toString(),
                 QStringLiteral("http://127.0.0.1:%1/DCIM/100MEDIA/YDXJ0001.MP4").arg(fake->mediaPort()));
        // The camera took the photo in photo mode and recorded in video mode, in that order: a
        // mode change followed at once by the shutter shoots in the new mode.
        const QStringList sets = fake->setRequests();
        QVERIFY2(sets.contains("system_mode:capture") && sets.contains("capture_mode:precise quality")
                     && sets.indexOf("system_mode:record") > sets.indexOf("capture_mode:precise quality"),
                 qPrintable(sets.join(' ')));
        QVERIFY(seenInOrder(fake->requestIds(), QList<int>{YiMsg::StartPhoto, YiMsg::StartVideo, YiMsg::StopVideo}));
        QCOMPARE(fake->requestCount(YiMsg::StartVideo), 1);
        QCOMPARE(fake->requestCount(YiMsg::StopPhoto), 0);
        // The download arrived whole; the deleted file is gone from the card.
        QFile written(QDir(target).filePath("YDXJ0001.MP4"));
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray body = written.readAll();
        QCOMPARE(body.size(), 70000);
        QCOMPARE(body.at(4321), FakeHttpServer::generatedByte(4321));
        QCOMPARE(fake->files("/100MEDIA"), (QStringList{"YDXJ0001.MP4", "YDXJ0002.jpg"}));
    }

    std::unique_ptr<FakeYiCamera> fake;
    QPointer<XiaomiYi4kCamera> camera_;
};

// A gpControl GoPro (Hero 4).
class GoProRig : public ScriptRig
{
public:
    ~GoProRig() override { delete camera_.data(); }
    bool start() override
    {
        fake.reset(new GoProFake);
        if (!fake->start())
            return false;
        camera_ = aimAtFake(new GoProHero4Camera(name(), CameraModel::GoPro_Hero_4), *fake);
        return true;
    }
    AbstractIPCamera* camera() const override { return camera_; }
    QString name() const override { return QStringLiteral("Hero"); }

    void preparePreview() override
    {
        camera_->update_defaultTimeout(300);
        camera_->update_connectionFailureCountTolerance(2);
    }
    void goSilent() override { fake->setFault(GoProFake::NoAnswer, -1, QStringLiteral("/gp/gpControl/status")); }
    QStringList sent() const override { return fake->commands(); }
    void checkPreviewEnded() override
    {
        QVERIFY(!camera_->isPreviewKeepAliveActive());
        QVERIFY(!fake->commands().contains(QStringLiteral("/gp/gpControl/execute?p1=gpStream&c1=stop")));
    }

    void prepareJourney() override
    {
        fake->addFile("100GOPRO", "GOPR0001.MP4", QByteArray(4096, 'x'), 1500000000);
        fake->addFile("100GOPRO", "GOPR0002.JPG", QByteArray(1500, 'j'), 1500000060);
    }
    void checkJourney(const QVariantMap& result, const QString& target) override
    {
        QVERIFY2(result.value("url").toString().endsWith(QStringLiteral("/videos/DCIM/100GOPRO/GOPR0001.MP4")),
                 qPrintable(result.value("url").toString()));
        // The camera saw the record and stop commands in order, and the file arrived whole.
        const QStringList commands = fake->commands();
        QVERIFY2(seenInOrder(commands, {QStringLiteral("/gp/gpControl/command/shutter?p=1"),
                                        QStringLiteral("/gp/gpControl/command/shutter?p=0")}),
                 qPrintable(commands.join(' ')));
        QCOMPARE(fake->videosCaptured, 1);
        QCOMPARE(QFileInfo(QDir(target).filePath("GOPR0001.MP4")).size(), 4096);
    }

    std::unique_ptr<GoProFake> fake;
    QPointer<GoProHero4Camera> camera_;
};

// A GoPro Hero 3 (byte records, password-checked commands).
class Hero3Rig : public ScriptRig
{
public:
    ~Hero3Rig() override { delete camera_.data(); }
    bool start() override
    {
        fake.reset(new GoProHero3Fake);
        if (!fake->start())
            return false;
        camera_ = aimAtFake(new GoProHero3Camera(name(), CameraModel::GoPro_Hero_3), *fake);
        return true;
    }
    AbstractIPCamera* camera() const override { return camera_; }
    QString name() const override { return QStringLiteral("Hero3"); }

    void preparePreview() override
    {
        camera_->update_defaultTimeout(300);
        camera_->update_connectionFailureCountTolerance(2);
    }
    void goSilent() override { fake->unreachable = true; }
    // The commands, not the status polls: a poll on its way as the script disconnects reaches
    // the fake whenever the machine lets it, the moment of the list's snapshot or after.
    QStringList sent() const override
    {
        QStringList commands = fake->commandPaths();
        for (const char* poll : {"/bacpac/se", "/camera/se", "/camera/sx", "/camera/cv"})
            commands.removeAll(QLatin1String(poll));
        return commands;
    }
    // The preview's last word to the camera was its start; nothing stopped it afterwards.
    void checkPreviewEnded() override { QCOMPARE(fake->lastParameter(QStringLiteral("/camera/PV")), QByteArray(1, char(2))); }

    void prepareJourney() override
    {
        fake->files = {{"100GOPRO", "GOPR0001.JPG", "photo-bytes", 60}, {"100GOPRO", "GOPR0002.MP4", QByteArray(70000, 'v'), 120}};
    }
    void checkJourney(const QVariantMap&, const QString& target) override
    {
        // Shutter on, then off, each with the camera's password.
        QCOMPARE(fake->statusByte(29), 0);
        QVERIFY(fake->hits(QStringLiteral("/bacpac/SH")) >= 2);
        QCOMPARE(fake->passwordsSeen().count(fake->password), fake->passwordsSeen().size());
        QCOMPARE(QFileInfo(QDir(target).filePath("GOPR0002.MP4")).size(), 70000);
    }

    std::unique_ptr<GoProHero3Fake> fake;
    QPointer<GoProHero3Camera> camera_;
};

enum class Driver { Theta, Yi, GoPro, Hero3 };

std::unique_ptr<ScriptRig> makeRig(Driver driver)
{
    switch (driver) {
    case Driver::Theta:
        return std::make_unique<ThetaRig>();
    case Driver::Yi:
        return std::make_unique<YiRig>();
    case Driver::GoPro:
        return std::make_unique<GoProRig>();
    case Driver::Hero3:
        return std::make_unique<Hero3Rig>();
    }
    return nullptr;
}

// What a row does to its driver's fake before the script runs.
using Fault = std::function<void(ScriptRig&)>;

Fault thetaFault(const QString& command, OscFakeCamera::FaultKind kind)
{
    return [command, kind](ScriptRig& rig) {
        auto& theta = static_cast<ThetaRig&>(rig);
        theta.fake->addFile(QStringLiteral("R0010050.JPG"), QByteArray(1500, 'a'), QStringLiteral("2018:07:26 14:00:00+02:00"));
        OscFakeCamera::Fault fault;
        fault.kind = kind;
        theta.fake->setFault(command, fault);
        if (kind == OscFakeCamera::NoAnswer) {
            // Short once connected: the requests that connect, answered at once, keep the long
            // time-out, which a busy machine never reaches.
            RicohThetaSCamera* camera = theta.camera_;
            QObject::connect(camera, &AbstractCamera::connectionStateChanged, camera,
                             [camera](AbstractCamera::ConnectionState state) {
                                 if (state == AbstractCamera::CS_Connected)
                                     camera->setRequestTimeout(500);
                             });
        }
    };
}

Fault yiFault(int msgId, FakeYiCamera::Fault kind, int rval)
{
    return [msgId, kind, rval](ScriptRig& rig) {
        auto& yi = static_cast<YiRig&>(rig);
        yi.camera_->update_defaultTimeout(1000);
        // A silent camera is given up after its second silence, well before the reply time-out.
        yi.camera_->update_connectionFailureCountTolerance(1);
        FakeYiCamera::FaultRule rule;
        rule.kind = kind;
        rule.rval = rval;
        yi.fake->setFault(msgId, rule);
    };
}

// The Yi goes away as the request arrives, without a reply.
Fault yiDropAt(int msgId)
{
    return [msgId](ScriptRig& rig) {
        auto& yi = static_cast<YiRig&>(rig);
        yi.camera_->update_defaultTimeout(1000);
        yi.fake->setFault(msgId, FakeYiCamera::FaultRule());
        FakeYiCamera* fake = yi.fake.get();
        QObject::connect(fake, &FakeYiCamera::requestReceived, fake, [fake, msgId](const QJsonObject& request) {
            if (request.value(QStringLiteral("msg_id")).toInt() == msgId)
                fake->dropClient();
        });
    };
}

} // namespace

Q_DECLARE_METATYPE(Driver)
Q_DECLARE_METATYPE(Fault)

class TestCameraScripts : public CameraScriptTest
{
    Q_OBJECT

private:
    std::unique_ptr<ScriptRig> m_rig;

    // The row's driver, started, its camera stored in the list, with a script processor beside it.
    bool startRig(Driver driver)
    {
        m_rig = makeRig(driver);
        if (!m_rig->start())
            return false;
        storeCamera(m_rig->camera());
        return true;
    }

private slots:
    void initTestCase() { prepareScripting(); }

    void init() { startScripts(); }

    void cleanup()
    {
        endScripts([this] { m_rig.reset(); });
    }

    void journey_data()
    {
        QTest::addColumn<Driver>("driver");
        QTest::addColumn<int>("photoMode");         // the mode of the photo step; -1: none
        QTest::addColumn<int>("videoMode");
        QTest::addColumn<QString>("recordingWait"); // the arguments after the time-out of the waits
        QTest::addColumn<QString>("idleWait");
        QTest::addColumn<QString>("download");
        QTest::addColumn<QString>("remove");        // deleted after the download; empty: none
        QTest::addColumn<QVariantMap>("information"); // what getCameraInformation gives; empty: not asked
        QTest::addColumn<QStringList>("names");     // listed after the recording
        QTest::addColumn<QStringList>("left");      // listed after the deletion
        QTest::addColumn<double>("size");           // of the downloaded file

        QTest::newRow("Theta") << Driver::Theta << 0 << 1 << ", 'recording'" << ", 'idle'" << "R0010002.MP4"
                               << "R0010050.JPG" << QVariantMap{{"battery", 67.0}, {"picturesAvailable", 1830}}
                               // The photo and the video the script shot, with the file that was there.
                               << QStringList{"R0010001.JPG", "R0010002.MP4", "R0010050.JPG"}
                               << QStringList{"R0010001.JPG", "R0010002.MP4"} << 1002.0;
        QTest::newRow("Yi") << Driver::Yi << 0 << 1 << ", 'RECORDING'" << "" << "YDXJ0001.MP4" << "YDXJ0003.MP4"
                            << QVariantMap{{"battery", 85.0}} << QStringList{"YDXJ0001.MP4", "YDXJ0002.jpg", "YDXJ0003.MP4"}
                            << QStringList{"YDXJ0001.MP4", "YDXJ0002.jpg"} << 70000.0;
        QTest::newRow("gpControl") << Driver::GoPro << -1 << 0 << ", 'RECORDING'" << "" << "GOPR0001.MP4" << ""
                                   << QVariantMap() << QStringList{"GOPR0001.MP4", "GOPR0002.JPG"} << QStringList() << 4096.0;
        QTest::newRow("Hero 3") << Driver::Hero3 << -1 << 0 << ", 'RECORDING'" << "" << "GOPR0002.MP4" << ""
                                << QVariantMap() << QStringList{"GOPR0001.JPG", "GOPR0002.MP4"} << QStringList() << 70000.0;
    }

    // A user's script takes the camera through everything it offers, each step following the
    // one before at once; every step succeeds and the script sees what the camera has.
    void journey()
    {
        QFETCH(Driver, driver);
        QFETCH(int, photoMode);
        QFETCH(int, videoMode);
        QFETCH(QString, recordingWait);
        QFETCH(QString, idleWait);
        QFETCH(QString, download);
        QFETCH(QString, remove);
        QFETCH(QVariantMap, information);
        QFETCH(QStringList, names);
        QFETCH(QStringList, left);
        QFETCH(double, size);
        QVERIFY(startRig(driver));
        m_rig->prepareJourney();
        const QString target = downloadFolder();
        QVERIFY(!target.isEmpty());

        QStringList steps{"c", "w"};
        QString script = QStringLiteral("var c = connectToCameraWithName(NAME);"
                                        "var w = waitForCameraConnected(NAME, 10000);")
                         + m_rig->settle();
        if (photoMode >= 0) {
            script += QStringLiteral("var p = changeCameraMode(NAME, %1);"
                                     "var photoMode = getCurrentCameraMode(NAME);"
                                     "var shot = startRecording(NAME);"
                                     "var v = changeCameraMode(NAME, %2);"
                                     "var videoMode = getCurrentCameraMode(NAME);")
                          .arg(photoMode)
                          .arg(videoMode);
            steps << "p" << "shot" << "v";
        } else {
            script += QStringLiteral("var v = changeCameraMode(NAME, %1);").arg(videoMode);
            steps << "v";
        }
        script += QStringLiteral("var s = startRecording(NAME);"
                                 "var rec = waitForCameraRecordingState(NAME, 10000%1);"
                                 "var t = stopRecording(NAME);"
                                 "var idle = waitForCameraRecordingState(NAME, 10000%2);"
                                 "var list = getMediaList(NAME, true);"
                                 "function byName(n) { return list.filter(function (e) { return e.fileName == n; })[0]; }"
                                 "var video = byName(%3);"
                                 "var d = downloadMedia(NAME, video.mediaKey, %4, false, true);")
                      .arg(recordingWait, idleWait, quoted(download), quoted(target));
        steps << "s" << "rec" << "t" << "idle" << "d";
        if (!remove.isEmpty()) {
            script += QStringLiteral("var del = deleteMedia(NAME, byName(%1).mediaKey);"
                                     "var left = getMediaList(NAME, false);")
                          .arg(quoted(remove));
            steps << "del";
        }
        if (!information.isEmpty()) {
            script += QStringLiteral("var info = getCameraInformation(NAME);");
            steps << "info";
        }
        script += QStringLiteral("var off = disconnectFromCamera(NAME);"
                                 "({ steps: [%1.ok],"
                                 "   modes: typeof photoMode == 'undefined' ? [] : [photoMode, videoMode],"
                                 "   names: list.map(function (e) { return e.fileName; }).sort(),"
                                 "   left: typeof left == 'undefined' ? [] : left.map(function (e) { return e.fileName; }).sort(),"
                                 "   size: video.fileSize, url: video.downloadUrl,"
                                 "   info: typeof info == 'undefined' ? {} : info,"
                                 "   connected: getConnectedCameras() })")
                      .arg((steps << "off").join(QStringLiteral(".ok, ")));
        script.replace(QStringLiteral("NAME"), quoted(m_rig->name()));

        const QVariantMap result = m_recorder->run(script).toMap();
        QCOMPARE(result.value("steps").toList(), allOk(steps.size()));
        if (photoMode >= 0)
            QCOMPARE(result.value("modes").toList(), (QVariantList{photoMode, videoMode}));
        QCOMPARE(result.value("names").toStringList(), names);
        QCOMPARE(result.value("left").toStringList(), left);
        QCOMPARE(result.value("size").toDouble(), size);
        const QVariantMap info = result.value("info").toMap();
        for (auto it = information.cbegin(); it != information.cend(); ++it)
            QCOMPARE(info.value(it.key()), it.value());
        QCOMPARE(result.value("connected").toStringList(), QStringList());
        QCOMPARE(m_recorder->lastRunLog(), QStringList{QStringLiteral("Script finished.")});

        m_rig->checkJourney(result, target);
        if (QTest::currentTestFailed())
            return;
        verifyRecordedVideo();
        verifyStoredCameraDisconnected();
    }

    void cameraFailureAnswersTheScript_data()
    {
        QTest::addColumn<Driver>("driver");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("message");

        QTest::newRow("Theta: capture refused")
            << Driver::Theta << thetaFault("camera.startCapture", OscFakeCamera::HttpError)
            << "changeCameraMode('Theta', 1), startRecording('Theta')" << "Parameter value is invalid.";
        QTest::newRow("Theta: picture failed")
            << Driver::Theta << thetaFault("camera.takePicture", OscFakeCamera::ErrorObject)
            << "changeCameraMode('Theta', 0), startRecording('Theta')" << "Parameter value is invalid.";
        QTest::newRow("Theta: unreadable deletion reply")
            << Driver::Theta << thetaFault("camera.delete", OscFakeCamera::InvalidJson)
            << "getMediaList('Theta', true), deleteMedia('Theta', getMediaList('Theta', false)[0].mediaKey)"
            << "The camera's reply could not be read.";
        // A refusal behind an empty reply is no picture taken.
        QTest::newRow("Theta: empty picture reply")
            << Driver::Theta << thetaFault("camera.takePicture", OscFakeCamera::NoContent)
            << "changeCameraMode('Theta', 0), startRecording('Theta')" << "The camera's reply was empty.";
        QTest::newRow("Theta: empty mode reply")
            << Driver::Theta << thetaFault("camera.setOptions", OscFakeCamera::EmptyBody) << "changeCameraMode('Theta', 1)"
            << "The camera's reply was empty.";
        QTest::newRow("Theta: listing unanswered")
            << Driver::Theta << thetaFault("camera.listFiles", OscFakeCamera::NoAnswer) << "getMediaList('Theta', true)"
            << "Connection timeout.";
        // A listing reply without its entries is no empty card.
        QTest::newRow("Theta: listing without entries")
            << Driver::Theta << thetaFault("camera.listFiles", OscFakeCamera::DoneWithResults) << "getMediaList('Theta', true)"
            << "The camera's listing reply could not be read.";

        using F = FakeYiCamera::Fault;
        QTest::newRow("Yi: record refused") << Driver::Yi << yiFault(YiMsg::StartVideo, F::Rval, -25) << "startRecording('Yi')"
                                            << "The camera refused request 513 (rval -25).";
        QTest::newRow("Yi: mode refused") << Driver::Yi << yiFault(YiMsg::SetSetting, F::Rval, -3) << "changeCameraMode('Yi', 0)"
                                          << "The camera refused request 2 (rval -3).";
        QTest::newRow("Yi: listing unanswered") << Driver::Yi << yiFault(YiMsg::ListFolder, F::NoReply, 0)
                                                << "getMediaList('Yi', true)" << "The camera did not answer in time.";
        // A folder the camera refuses to list is no empty card.
        QTest::newRow("Yi: listing refused") << Driver::Yi << yiFault(YiMsg::ListFolder, F::Rval, -14)
                                             << "getMediaList('Yi', true)" << "The camera refused request 1282 (rval -14).";
        QTest::newRow("Yi: dropped at record") << Driver::Yi << yiDropAt(YiMsg::StartVideo) << "startRecording('Yi')"
                                               << "The camera closed the connection.";

        QTest::newRow("gpControl: shutter refused")
            << Driver::GoPro << Fault([](ScriptRig& rig) {
                   static_cast<GoProRig&>(rig).fake->setFault(GoProFake::HttpError, -1, QStringLiteral("/gp/gpControl/command/shutter"));
               })
            << "startRecording('Hero')" << "The camera refused the request (HTTP status 500).";
    }

    // The script gets the driver's error and goes on to its end.
    void cameraFailureAnswersTheScript()
    {
        QFETCH(Driver, driver);
        QFETCH(Fault, fault);
        QFETCH(QString, call);
        QFETCH(QString, message);
        QVERIFY(startRig(driver));
        fault(*m_rig);
        if (QTest::currentTestFailed())
            return;

        const QVariantList result = m_recorder->run(QStringLiteral(
            "connectToCameraWithName('%1');"
            "var w = waitForCameraConnected('%1', 10000);"
            "%2"
            "var r = (%3);"
            "[w.ok, r.ok, r.message]").arg(m_rig->name(), m_rig->settle(), call))
                                        .toList();
        QCOMPARE(result, (QVariantList{true, false, message}));
        // The answer is in the run's log, and the script went on to its end.
        QVERIFY2(m_recorder->lastRunLog().contains(message), qPrintable(m_recorder->lastRunLog().join('\n')));
        QCOMPARE(m_recorder->lastRunLog().last(), QStringLiteral("Script finished."));
    }

    void disconnectWithThePreviewOpen_data()
    {
        QTest::addColumn<Driver>("driver");
        QTest::addColumn<bool>("cameraGoesSilent");
        QTest::newRow("Theta, the script disconnects") << Driver::Theta << false;
        QTest::newRow("Theta, the camera goes silent") << Driver::Theta << true;
        QTest::newRow("Yi, the script disconnects") << Driver::Yi << false;
        QTest::newRow("gpControl, the script disconnects") << Driver::GoPro << false;
        QTest::newRow("gpControl, the camera goes silent") << Driver::GoPro << true;
        QTest::newRow("Hero 3, the script disconnects") << Driver::Hero3 << false;
        QTest::newRow("Hero 3, the camera goes silent") << Driver::Hero3 << true;
    }

    // A preview ends with the connection, however it ends: nothing more goes to the camera, the
    // script's stop is answered at once and other commands are refused.
    void disconnectWithThePreviewOpen()
    {
        QFETCH(Driver, driver);
        QFETCH(bool, cameraGoesSilent);
        QVERIFY(startRig(driver));
        QVERIFY(!cameraGoesSilent || m_rig->canGoSilent());
        const QString name = m_rig->name();
        AbstractIPCamera* camera = m_rig->camera();
        m_rig->preparePreview();

        const QString disconnect = cameraGoesSilent ? QStringLiteral("({ ok: true })")
                                                    : QStringLiteral("disconnectFromCamera('%1')").arg(name);
        if (m_rig->previewCall().isEmpty()) {
            QCOMPARE(m_recorder->run(QStringLiteral(
                         "connectToCameraWithName('%1'); waitForCameraConnected('%1', 10000).ok").arg(name)),
                     QVariant(true));
            m_rig->openPreview();
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(m_recorder->run(QStringLiteral("%1.ok").arg(disconnect)), QVariant(true));
        } else {
            // Each step follows the one before at once, as a user's script does.
            QCOMPARE(m_recorder->run(QStringLiteral(
                                         "var w = (connectToCameraWithName('%1'), waitForCameraConnected('%1', 10000));"
                                         "var p = %2;"
                                         "var off = %3;"
                                         "[w.ok, p.ok, off.ok]")
                                         .arg(name, m_rig->previewCall(), disconnect))
                         .toList(),
                     (QVariantList{true, true, true}));
        }
        if (cameraGoesSilent)
            m_rig->goSilent();
        QTRY_COMPARE_WITH_TIMEOUT(camera->connectionState(), AbstractCamera::CS_Disconnected, 20000);
        QCOMPARE(camera->connectionLossReason().isEmpty(), !cameraGoesSilent);
        m_rig->checkPreviewEnded();
        if (QTest::currentTestFailed())
            return;
        const QStringList sent = m_rig->sent();

        const QVariantList after = m_recorder->run(QStringLiteral(
            "var s = stopLiveVideostream('%1');"
            "var r = startRecording('%1');"
            "[s.ok, r.ok, r.message]").arg(name)).toList();
        QCOMPARE(after.mid(0, 2), (QVariantList{true, false}));
        QCOMPARE(after.value(2).toString(), kNotConnected);
        QCOMPARE(m_rig->sent(), sent);
    }

    void cameraGoneIsNoticed_data()
    {
        QTest::addColumn<Driver>("driver");
        QTest::addColumn<QString>("probe");     // a request right after the camera went, refused
        QTest::addColumn<QString>("call");      // a command once the camera is seen gone
        QTest::addColumn<bool>("waitAnswered"); // the connect wait ends before the camera goes

        QTest::newRow("Theta: the camera goes away") << Driver::Theta << "getMediaList('Theta', true)"
                                                     << "getMediaList('Theta', true)" << true;
        QTest::newRow("Yi: the camera closes the connection") << Driver::Yi << QString() << "startRecording('Yi')" << false;
    }

    // The camera goes away once connected: the driver notices and disconnects, the script sees
    // that, and its next command is answered at once instead of waiting; the reason is kept
    // where the camera's status is shown.
    void cameraGoneIsNoticed()
    {
        QFETCH(Driver, driver);
        QFETCH(QString, probe);
        QFETCH(QString, call);
        QFETCH(bool, waitAnswered);
        QVERIFY(startRig(driver));
        m_rig->prepareGoingAway();
        AbstractIPCamera* camera = m_rig->camera();
        connect(camera, &AbstractCamera::connectionStateChanged, this, [this](AbstractCamera::ConnectionState state) {
            if (state == AbstractCamera::CS_Connected)
                QTimer::singleShot(0, this, [this] { m_rig->goAway(); });
        });
        const QVariantList result = m_recorder->run(QStringLiteral(
            "connectToCameraWithName('%1');"
            "var w = waitForCameraConnected('%1', 10000);"
            "var l = %2;"
            "for (var i = 0; i < 500 && getConnectedCameras().length > 0; ++i) waitMilliseconds(20);"
            "var r = %3;"
            "[w.ok, l.ok, getConnectedCameras().length, r.ok, r.message]")
                                                .arg(m_rig->name(), probe.isEmpty() ? QStringLiteral("({ ok: false })") : probe, call))
                                        .toList();
        QCOMPARE(result.size(), 5);
        if (waitAnswered)
            QCOMPARE(result.at(0).toBool(), true);
        QCOMPARE(result.mid(1), (QVariantList{false, 0, false, kNotConnected}));
        QVERIFY(m_recorder->lastRunLog().contains(kNotConnected));
        QCOMPARE(camera->connectionState(), AbstractCamera::CS_Disconnected);
        QVERIFY(!camera->connectionLossReason().isEmpty());
    }

    void mediaCallsRefusedUnlessConnected_data()
    {
        QTest::addColumn<int>("modelId");
        // Every model of the catalogue, so that a new driver is asked by its catalogue row.
        CameraModelList* catalogue = CameraModelList::instance();
        QVERIFY(catalogue->rowCount() > 0);
        for (int row = 0; row < catalogue->rowCount(); ++row) {
            const CameraModel::ModelId id = catalogue->itemAt(row)->modelId();
            QTest::newRow(QMetaEnum::fromType<CameraModel::ModelId>().valueToKey(id)) << int(id);
        }
    }

    // A camera that is not connected says so before it looks at the key of a media item or at a
    // mode index: its list is empty while it is not connected, so the key would be called unknown.
    void mediaCallsRefusedUnlessConnected()
    {
        QFETCH(int, modelId);
        AbstractCamera* camera = AbstractCamera::createCamera("Away", CameraModel::ModelId(modelId), nullptr);
        QVERIFY(camera);
        storeCamera(camera);
        const QVariantList result = m_recorder->run(QStringLiteral(
            "var d = deleteMedia('Away', 1);"
            "var g = downloadMedia('Away', 1, '', false, true);"
            "var m = changeCameraMode('Away', 99);"
            "[d.ok, d.message, g.ok, g.message, m.ok, m.message]")).toList();
        QCOMPARE(result, (QVariantList{false, kNotConnected, false, kNotConnected, false, kNotConnected}));
        QCOMPARE(camera->connectionState(), AbstractCamera::CS_Disconnected);
    }
};

KX_TEST_MAIN(TestCameraScripts)
#include "test_camera_scripts.moc"
