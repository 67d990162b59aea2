/*
 * Tests the GoPro Hero 5 and Fusion camera drivers, mostly against a local fake camera. The fake
 * is built fresh in init and destroyed in cleanup, so its files, hit counters and request log
 * never carry over between tests. Tests create a camera aimed at the fake, connect it, refresh or
 * parse a media listing, and then check item names, sizes, times and URLs. The Fusion tests also
 * drive the media manager directly: parseMediaList fills the item model and queues RAW companion
 * lookups on the manager's remote file checker, whose busy flag and pending count are watched
 * until the listing completes. Asynchronous callbacks are captured by CommandAnswer recorders and
 * polled with QTRY macros bounded by kWaitMs.
 */
#include "kxtest.h"

#include "commandanswer.h"
#include "fakes/gopro/goprofakecamera.h"

#include "cameras/gopro/goprofusioncamera.h"
#include "cameras/gopro/goprofusionmediamanager.h"
#include "cameras/gopro/goprohero5camera.h"
#include "fields/fieldtypes.h"
#include "fields/genericfield.h"
#include "media/mediadownloadmanager.h"
#include "models/keyvalueitem.h"

#include <QTemporaryDir>

#include <memory>

// The Hero 5 and Fusion drivers against the fake camera: what differs from the Hero 4
// (pairing hint, Wifi password, the Fusion's stream choice and its stored "vsindex"), and the
// Fusion's two cards: the extended listing, front and back naming and addresses, and the RAW
// companions looked for on the camera.
class TestGoProFusion : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void heroFiveAndFusionDefaults();
    void fusionStreamChoiceIsStored();
    void connectAndList_data();
    void connectAndList();
    void listingPart_data();
    void listingPart();
    void fusionNaming();
    void fusionAddresses();
    void rawCompanions_data();
    void rawCompanions();
    void resetDropsQueuedChecks();

private:
    // Builds a temporary camera of the given class and model and aims it at the current fake.
    // Callers take ownership, usually by wrapping the result in a unique_ptr.
    template <class Camera>
    Camera* makeCamera(CameraModel::ModelId model);
    // Returns whether the camera reached CS_Connected within kWaitMs.
    bool connectCamera(GoProHero4Camera* camera);

    std::unique_ptr<GoProFake> m_fake;
};

namespace {

// Upper bound in milliseconds for each asynchronous wait. The QTRY macros and qWaitFor return as
// soon as their condition holds, so the bound only matters when a check is going to fail.
constexpr int kWaitMs = 20000;

using kxtest::CommandAnswer;
using kxtest::recorder;

// Gives "directory/filename" for each item in model order, so comparisons check order as well as
// membership. It assumes every item in the model is an AbstractFileDirMediaItem.
QStringList names(AbstractCamera* camera)
{
    QStringList result;
    for (MediaItem* item : camera->mediaItems()->items()) {
        auto* file = qobject_cast<AbstractFileDirMediaItem*>(item);
        result << file->directory() + "/" + file->filename();
    }
    return result;
}

// Matches on the file name only, ignoring the directory, and returns the first hit or nullptr.
// Names must therefore be unique across folders in the tests that use it.
AbstractFileDirMediaItem* itemNamed(AbstractCamera* camera, const QString& name)
{
    for (MediaItem* item : camera->mediaItems()->items()) {
        auto* file = qobject_cast<AbstractFileDirMediaItem*>(item);
        if (file->filename() == name)
            return file;
    }
    return nullptr;
}

// Returns nullptr when the camera's manager is not the Fusion two-card manager.
GoProFusionMediaManager* fusionManager(GoProFusionCamera* camera)
{
    return qobject_cast<GoProFusionMediaManager*>(camera->getMediaManager());
}

} // namespace

void TestGoProFusion::init()
{
    // A start failure makes QVERIFY abort init, so the test function does not run without a
    // listening fake.
    m_fake.reset(new GoProFake);
    QVERIFY(m_fake->start());
}

void TestGoProFusion::cleanup()
{
    m_fake.reset();
    // The download manager is a singleton, so downloads queued by one test are cleared before the
    // next fake starts.
    MediaDownloadManager::instance()->clear();
}

template <class Camera>
Camera* TestGoProFusion::makeCamera(CameraModel::ModelId model)
{
    auto* camera = new Camera("Fake GoPro", model);
    camera->update_isTemporaryCamera(true);
    return aimAtFake(camera, *m_fake);
}

bool TestGoProFusion::connectCamera(GoProHero4Camera* camera)
{
    // Connecting is asynchronous. qWaitFor spins the event loop so the fake's replies are
    // processed while the state is polled.
    camera->connectToCamera();
    return QTest::qWaitFor([camera] { return camera->connectionState() == AbstractCamera::CS_Connected; }, kWaitMs);
}

void TestGoProFusion::heroFiveAndFusionDefaults()
{
    GoProHero4Camera hero4("Four", CameraModel::GoPro_Hero_4);
    GoProHero5Camera hero5("Five", CameraModel::GoPro_Hero_5);
    GoProFusionCamera fusion("Fusion", CameraModel::GoPro_Fusion);
    // Only the Hero 4 has a default Wifi password. The Hero 5 and Fusion have none and need
    // pairing, so their error text points to the camera's pairing screen instead.
    QCOMPARE(hero4.wifiParameters().password(), QString("vandelwik"));
    QVERIFY(hero5.wifiParameters().password().isEmpty());
    QVERIFY(fusion.wifiParameters().password().isEmpty());
    QVERIFY(hero5.requiresPairing());
    QVERIFY(hero5.hasLivePreview());
    QVERIFY(hero4.getConnectionErrorString().endsWith("The default Wifi password is 'vandelwik' if you have not changed it."));
    // Both cameras are viewed through the Hero 4 base, so one loop checks the message format they
    // share.
    for (GoProHero4Camera* camera : {static_cast<GoProHero4Camera*>(&hero5), static_cast<GoProHero4Camera*>(&fusion)}) {
        QVERIFY(camera->getConnectionErrorString().startsWith("Error while connecting to the camera."));
        QVERIFY(camera->getConnectionErrorString().endsWith(" The Wifi password is shown on the camera during pairing."));
    }
    // -1 means no stream has been chosen and the decoder picks one.
    QCOMPARE(fusion.videoStreamIndex(), -1);
    // Only the Fusion gets the two-card media manager; the Hero 5 keeps a manager of another type.
    QVERIFY(qobject_cast<GoProFusionMediaManager*>(fusion.getMediaManager()));
    QVERIFY(!qobject_cast<GoProFusionMediaManager*>(hero5.getMediaManager()));

    // The factory's rows.
    for (CameraModel::ModelId id : {CameraModel::GoPro_Hero_5, CameraModel::GoPro_Hero_5Session,
                                    CameraModel::GoPro_Hero_6, CameraModel::GoPro_Hero2018}) {
        // The factory maps all four of these models to the Hero 5 class. QCOMPARE compares the
        // class names as strings, not as pointers.
        std::unique_ptr<AbstractCamera> camera(AbstractCamera::createCamera("Made", id));
        QCOMPARE(camera->metaObject()->className(), "GoProHero5Camera");
    }
    std::unique_ptr<AbstractCamera> made(AbstractCamera::createCamera("Made", CameraModel::GoPro_Fusion));
    QCOMPARE(made->metaObject()->className(), "GoProFusionCamera");
}

void TestGoProFusion::fusionStreamChoiceIsStored()
{
    GoProFusionCamera camera("Fusion", CameraModel::GoPro_Fusion);
    // The spy confirms that picking a row through the option field does not emit
    // videoStreamIndexChanged.
    QSignalSpy changed(&camera, &GoProFusionCamera::videoStreamIndexChanged);
    GenericFieldList options;
    camera.populateCameraOptions(&options);
    ComboBoxField* stream = nullptr;
    // The field is found by its label rather than its position, and its position is checked
    // separately.
    for (GenericField* field : options.items()) {
        if (field->label() == QLatin1String("Live preview video stream"))
            stream = qobject_cast<ComboBoxField*>(field);
    }
    QVERIFY(stream);
    // After the IP camera's own fields.
    QCOMPARE(options.items().last(), stream);
    QCOMPARE(stream->section(), QString("Advanced"));
    QCOMPARE(stream->rows()->getLabels(), (QStringList{"1", "2"}));
    // Row "1" is shown while the choice stays with the decoder until the user picks.
    QCOMPARE(stream->currentIndex(), 0);
    QCOMPARE(camera.videoStreamIndex(), -1);
    QCOMPARE(camera.saveToMap().value("vsindex").toInt(), -1);

    // Rows are 0-based while their labels start at "1". Picking row "2" (index 1) stores 1, and
    // saveToMap writes that value under "vsindex".
    stream->set_currentIndex(1);
    QCOMPARE(camera.videoStreamIndex(), 1);
    QCOMPARE(changed.count(), 0);
    const QVariantMap stored = camera.saveToMap();
    QCOMPARE(stored.value("vsindex").toInt(), 1);

    // Rebuilt through the Hero 4 prototype, as stored cameras are.
    GoProHero4Camera prototype(QString(), CameraModel::GoPro_Hero_4);
    // createFromMap, called on a Hero 4 prototype, must produce a GoProFusionCamera from the
    // stored map alone. The values are then applied by a separate loadFromMap call.
    std::unique_ptr<AbstractDatabaseStorageItem> copy(prototype.createFromMap(stored));
    auto* restored = qobject_cast<GoProFusionCamera*>(copy.get());
    QVERIFY(restored);
    restored->loadFromMap(stored);
    QCOMPARE(restored->videoStreamIndex(), 1);
    // A stored value is taken as it stands.
    QVariantMap odd = stored;
    // 7 lies outside the two offered rows, yet loadFromMap keeps it unchanged.
    odd.insert("vsindex", 7);
    restored->loadFromMap(odd);
    QCOMPARE(restored->videoStreamIndex(), 7);
}

void TestGoProFusion::connectAndList_data()
{
    QTest::addColumn<bool>("fusion");
    QTest::newRow("Hero 5") << false;
    QTest::newRow("Fusion") << true;
}

void TestGoProFusion::connectAndList()
{
    QFETCH(bool, fusion);
    QTemporaryDir target;
    // One file per card folder; the last argument becomes the file's time in seconds since the
    // epoch.
    m_fake->addFile("100GBACK", "GB010001.MP4", QByteArray(5000, 'b'), 100);
    m_fake->addFile("100GFRNT", "GF010001.MP4", QByteArray(6000, 'f'), 100);
    std::unique_ptr<GoProHero4Camera> camera;
    if (fusion)
        camera.reset(makeCamera<GoProFusionCamera>(CameraModel::GoPro_Fusion));
    else
        camera.reset(makeCamera<GoProHero5Camera>(CameraModel::GoPro_Hero_5));
    QVERIFY(connectCamera(camera.get()));
    // Connecting sends exactly one wake-on-LAN packet for either model.
    QCOMPARE(m_fake->wakeOnLanPackets().size(), 1);

    auto list = std::make_shared<CommandAnswer>();
    camera->refreshMediaItems(recorder(list), false);
    QTRY_COMPARE_WITH_TIMEOUT(list->calls, 1, kWaitMs);
    QCOMPARE(list->result, AppConstants::CommandResult_Ok);
    // The Fusion asks for the extended listing and the Hero 5 for the plain one. Both listings
    // name the two folders, back card first.
    QVERIFY(m_fake->requestLines().contains(fusion ? "GET /gp/gpMediaListEx HTTP/1.0" : "GET /gp/gpMediaList HTTP/1.0"));
    QCOMPARE(names(camera.get()), (QStringList{"100GBACK/GB010001.MP4", "100GFRNT/GF010001.MP4"}));

    // Both cards' files download; the Fusion's front card from its own path.
    QList<std::shared_ptr<CommandAnswer>> answers;
    // All downloads are started before any is awaited, so they overlap.
    for (MediaItem* item : camera->mediaItems()->items()) {
        answers << std::make_shared<CommandAnswer>();
        camera->downloadMediaItem(item, recorder(answers.last()), false, target.path());
    }
    for (const auto& answer : answers)
        QTRY_COMPARE_WITH_TIMEOUT(answer->calls, 1, kWaitMs);
    if (fusion) {
        for (const auto& answer : answers)
            QCOMPARE(answer->result, AppConstants::CommandResult_Ok);
        QCOMPARE(QFileInfo(QDir(target.path()).filePath("GF010001.MP4")).size(), 6000);
        QCOMPARE(QFileInfo(QDir(target.path()).filePath("GB010001.MP4")).size(), 5000);
        // The front-card file was fetched once, from the "videos2" root.
        QVERIFY(m_fake->hits("/videos2/DCIM/100GFRNT/GF010001.MP4") == 1);
    } else {
        // The Hero 5 has one card: a front-card folder is no path of its.
        QCOMPARE(answers.at(0)->result, AppConstants::CommandResult_Ok);
        // The Hero 5 looks for the front-card folder under its single card path, where it does not
        // exist. This relies on the listing putting the back folder first.
        QCOMPARE(answers.at(1)->result, AppConstants::CommandResult_Error);
    }
}

void TestGoProFusion::listingPart_data()
{
    // listingPart trims any prefix from a reply. If the reply contains no '[', it is returned
    // unchanged. Otherwise the part starts at the first '[' or the first '{', whichever comes
    // earlier. For "xx {"a":[]}", the '{' at 3 precedes the '[' at 8, so the cut is at 3. "xx
    // {"a":1}" has no '[' and stays whole.
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("part");
    QTest::newRow("array first") << QByteArray("[{\"media\":[]}]") << QByteArray("[{\"media\":[]}]");
    QTest::newRow("object first") << QByteArray("{\"a\":[1]}") << QByteArray("{\"a\":[1]}");
    QTest::newRow("prefix, array earlier") << QByteArray("HTTP/1.0 200 OK\r\n\r\n[{}]") << QByteArray("[{}]");
    QTest::newRow("prefix, object earlier") << QByteArray("xx {\"a\":[]}") << QByteArray("{\"a\":[]}");
    QTest::newRow("prefix, no bracket") << QByteArray("xx {\"a\":1}") << QByteArray("xx {\"a\":1}");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestGoProFusion::listingPart()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, part);
    QCOMPARE(GoProFusionCamera::listingPart(reply), part);
}

void TestGoProFusion::fusionNaming()
{
    std::unique_ptr<GoProFusionCamera> camera(makeCamera<GoProFusionCamera>(CameraModel::GoPro_Fusion));
    GoProFusionMediaManager* manager = fusionManager(camera.get());
    // Each array entry is one card; its "media" folders list files. Entries with "b", "l" and "g"
    // are groups: the name is the prefix, the two-digit "g" and a four-digit index running from
    // "b" to "l". Values may be strings or numbers.
    const QByteArray listing = R"json([
      {"media": [{"d": "100GBACK", "fs": [
         {"n": "GB010001.MP4", "s": "5000", "mod": "100", "ls": "-1"},
         {"n": "GB020001.JPG", "b": "1", "l": "2", "g": "2", "s": "3001", "mod": "200"}]}]},
      {"media": [{"d": "100GFRNT", "fs": [
         {"n": "GF020001.JPG", "b": "1", "l": "2", "g": "2", "s": "3000", "mod": "200"},
         {"n": "GP050001.JPG", "b": 1, "l": 3, "g": 5, "s": 3000, "mod": 300},
         {"n": "GF030001.JPG", "b": "4", "l": "3", "g": "3", "s": "10", "mod": "1"},
         {"s": "1"},
         {"n": "", "s": "1"}]}]},
      {"id": "no media here"},
      {"media": [{"d": "102GBACK", "fs": [
         {"n": "GB090001.JPG", "b": "1", "l": "99999999", "g": "9", "s": "1", "mod": "1"},
         {"n": "GB080001.jpg", "s": "2000", "mod": "1"}]}]},
      {"media": [{"d": "101GBACK", "fs": [{"n": "GB040001.JPG", "b": "1", "l": "1", "g": "4", "s": "9", "mod": "1"}]}]}
    ])json";
    // false means the listing was usable; unusable listings return true, as shown below.
    QVERIFY(!manager->parseMediaList(listing, CommandCallback(), false));
    // "B" for every card but the second, which is the front card ("F"); "GP" groups keep
    // their own naming; a group whose last index is below its first adds nothing.
    QCOMPARE(names(camera.get()),
             (QStringList{"100GBACK/GB010001.MP4", "100GBACK/GB020001.JPG", "100GBACK/GB020002.JPG",
                          "100GFRNT/GF020001.JPG", "100GFRNT/GF020002.JPG", "100GFRNT/GP050001.JPG",
                          "100GFRNT/GP050002.JPG", "100GFRNT/GP050003.JPG", "102GBACK/GB080001.jpg",
                          "101GBACK/GB040001.JPG"}));
    // A group's size is split evenly over its members with integer division: 3000 over 3 gives
    // 1000, and 3001 over 2 gives 1500.
    QCOMPARE(itemNamed(camera.get(), "GP050002.JPG")->fileSize(), 1000);
    QCOMPARE(itemNamed(camera.get(), "GB020001.JPG")->fileSize(), 1500);
    // Every member takes the group's "mod" time, read as seconds since the epoch in UTC.
    QCOMPARE(itemNamed(camera.get(), "GP050003.JPG")->dateTime(), QDateTime::fromSecsSinceEpoch(300, Qt::UTC));
    QCOMPARE(itemNamed(camera.get(), "GB010001.MP4")->fileSize(), 5000);
    // A group claiming millions of members is broken and adds nothing. Neither videos, group
    // members nor photos without a ".JPG" name (whose companion name would be their own) are
    // looked for RAW companions.
    QVERIFY(!manager->remoteFileChecker()->isBusy());
    // The single-member group GB040001.JPG counts as a group member, so it too queues no lookup.
    QCOMPARE(manager->pendingRemoteFileCount(), 0);

    // Unusable listings.
    QVERIFY(manager->parseMediaList(QByteArray(), CommandCallback(), false));
    QVERIFY(manager->parseMediaList("[{\"media\": [", CommandCallback(), false));
    // A bare object with an empty media list is accepted and returns false.
    QVERIFY(!manager->parseMediaList("{\"media\": []}", CommandCallback(), false));
}

void TestGoProFusion::fusionAddresses()
{
    std::unique_ptr<GoProFusionCamera> camera(makeCamera<GoProFusionCamera>(CameraModel::GoPro_Fusion));
    GoProFusionMediaManager* manager = fusionManager(camera.get());
    // Both download and thumbnail addresses use the fake's media port.
    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(m_fake->mediaPort());
    struct Case {
        QString directory, name, download, thumbnail;
    };
    // Front-card files download from "videos2" and back-card files from "videos". Thumbnails
    // always come from the back card's matching photo or video: the front name maps to the back
    // name, GF to GB, GPFR to GPBK, and a GPR maps to its JPG.
    const QList<Case> cases{
        {"100GFRNT", "GF010001.JPG", "videos2/DCIM/100GFRNT/GF010001.JPG", "gp/gpMediaMetadata?p=100GBACK/GB010001.JPG"},
        {"100GFRNT", "GF010001.GPR", "videos2/DCIM/100GFRNT/GF010001.GPR", "gp/gpMediaMetadata?p=100GBACK/GB010001.JPG"},
        {"100GFRNT", "GPFR0001.MP4", "videos2/DCIM/100GFRNT/GPFR0001.MP4", "gp/gpMediaMetadata?p=100GBACK/GPBK0001.MP4"},
        {"100GBACK", "GB010001.GPR", "videos/DCIM/100GBACK/GB010001.GPR", "gp/gpMediaMetadata?p=100GBACK/GB010001.JPG"},
    };
    for (const Case& c : cases) {
        // The arguments are size 10 and an invalid date; neither affects the addresses.
        MediaItem* item = manager->addMediaItem(c.name, c.directory, 10, QDateTime(), false);
        QCOMPARE(item->getUrl(), base + c.download);
        QCOMPARE(manager->getThumbnailUrl(item), base + c.thumbnail);
        // A clone must keep the Fusion item subclass and the same download URL.
        std::unique_ptr<MediaItem> copy(item->clone(nullptr));
        QVERIFY(qobject_cast<GoProFusionMediaItem*>(copy.get()));
        QCOMPARE(copy->getUrl(), item->getUrl());
    }
}

void TestGoProFusion::rawCompanions_data()
{
    // behaviour holds a GoProFake::FileBehaviour as an int, with -1 meaning the fake holds no GPR
    // file at all.
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<int>("rawSize");
    QTest::addColumn<bool>("added");
    QTest::addColumn<qlonglong>("listedSize"); // of an added companion; -1: unknown
    QTest::newRow("there") << int(GoProFake::ServeFile) << 4000 << true << 4000LL;
    QTest::newRow("404 with an error page") << int(GoProFake::MissingFile) << 4000 << false << 0LL;
    QTest::newRow("not on the card") << -1 << 0 << false << 0LL;
    QTest::newRow("too slow") << int(GoProFake::SlowFile) << 4000 << false << 0LL;
    QTest::newRow("connection dropped") << int(GoProFake::DropFile) << 4000 << false << 0LL;
    // A GPR reply of 500 bytes is rejected as too short even though it was served; the 4000-byte
    // cases pass.
    QTest::newRow("shorter than a RAW file") << int(GoProFake::ServeFile) << 500 << false << 0LL;
    QTest::newRow("a 103 before the companion") << int(GoProFake::HintedFile) << 4000 << true << 4000LL;
    QTest::newRow("larger than its JPG") << int(GoProFake::ServeFile) << 300000 << true << 300000LL;
    // Without a length the size stays unknown, as for any file whose size nobody gave.
    QTest::newRow("served chunked") << int(GoProFake::ChunkedFile) << 4000 << true << -1LL;
    QTest::newRow("served chunked, shorter than a RAW file") << int(GoProFake::ChunkedFile) << 500 << false << 0LL;
    // The look reads enough to accept the file and then closes the connection instead of waiting
    // for the body's end.
    QTest::newRow("served without a length and never ending") << int(GoProFake::EndlessFile) << 4000 << true << -1LL;
}

void TestGoProFusion::rawCompanions()
{
    QFETCH(int, behaviour);
    QFETCH(int, rawSize);
    QFETCH(bool, added);
    QFETCH(qlonglong, listedSize);
    // The companion of a front-card photo is expected at its own card's "videos2" path.
    const QString rawPath = QStringLiteral("/videos2/DCIM/100GFRNT/GF010001.GPR");
    m_fake->addFile("100GFRNT", "GF010001.JPG", QByteArray(3000, 'j'), 500);
    // A video with the same base name must never be probed; the final hit count of 0 checks this.
    m_fake->addFile("100GFRNT", "GF010001.MP4", QByteArray(100, 'v'), 400);
    if (behaviour >= 0) {
        m_fake->addFile("100GFRNT", "GF010001.GPR", QByteArray(rawSize, 'r'), 500);
        m_fake->setFileBehaviour("100GFRNT", "GF010001.GPR", GoProFake::FileBehaviour(behaviour));
    }
    std::unique_ptr<GoProFusionCamera> camera(makeCamera<GoProFusionCamera>(CameraModel::GoPro_Fusion));
    QVERIFY(connectCamera(camera.get()));
    GoProFusionMediaManager* manager = fusionManager(camera.get());
    QStringList expected{"100GFRNT/GF010001.JPG", "100GFRNT/GF010001.MP4"};
    if (added)
        expected << "100GFRNT/GF010001.GPR";
    // Listed twice: a reloaded listing is answered when it is whole, its companion looked for.
    for (int round = 0; round < 2; ++round) {
        auto list = std::make_shared<CommandAnswer>();
        camera->refreshMediaItems(recorder(list), false);
        QTRY_COMPARE_WITH_TIMEOUT(list->calls, 1, kWaitMs);
        QCOMPARE(list->result, AppConstants::CommandResult_Ok);
        // The companion follows the listed items, after the photo and the video.
        QCOMPARE(names(camera.get()), expected);
        QCOMPARE(manager->pendingRemoteFileCount(), 0);
        // A body without an end is not waited for: the look closed its connection.
        if (behaviour == GoProFake::EndlessFile)
            QTRY_COMPARE_WITH_TIMEOUT(m_fake->endlessClosed(rawPath), round + 1, kWaitMs);
    }

    // The photo's companion is looked for at the front card's path, once a listing; only the
    // photo queues one.
    QCOMPARE(m_fake->hits(rawPath), 2);
    QTRY_VERIFY_WITH_TIMEOUT(!manager->remoteFileChecker()->isBusy(), kWaitMs);
    if (added) {
        // With its own size (as its reply announced it) and the photo's time; its preview is
        // the back card's photo.
        AbstractFileDirMediaItem* raw = itemNamed(camera.get(), "GF010001.GPR");
        // listedSize is the length the reply announced, or -1 for the chunked and endless replies.
        QCOMPARE(raw->fileSize(), listedSize);
        QCOMPARE(raw->dateTime(), QDateTime::fromSecsSinceEpoch(500, Qt::UTC));
        QVERIFY(manager->getThumbnailUrl(raw).endsWith("/gp/gpMediaMetadata?p=100GBACK/GB010001.JPG"));

        // The RAW file downloads whole, held to its listed size where it has one.
        if (behaviour != GoProFake::EndlessFile) {
            QTemporaryDir target;
            auto download = std::make_shared<CommandAnswer>();
            camera->downloadMediaItem(raw, recorder(download), false, target.path());
            QTRY_COMPARE_WITH_TIMEOUT(download->calls, 1, kWaitMs);
            QCOMPARE(download->result, AppConstants::CommandResult_Ok);
            // The saved file has exactly rawSize bytes, including the chunked case whose size was
            // unknown.
            QCOMPARE(QFileInfo(QDir(target.path()).filePath("GF010001.GPR")).size(), qint64(rawSize));
        }
    }
    // No listing round probed the video.
    QCOMPARE(m_fake->hits("/videos2/DCIM/100GFRNT/GF010001.MP4"), 0);
}

void TestGoProFusion::resetDropsQueuedChecks()
{
    for (int i = 1; i <= 4; ++i) {
        // i = 1 gives "GF010001", so the four photos are GF010001 to GF010004, each with a GPR of
        // the same base name.
        const QString photo = QString::asprintf("GF01%04d", i);
        m_fake->addFile("100GFRNT", photo + ".JPG", QByteArray(3000, 'j'), 500);
        m_fake->addFile("100GFRNT", photo + ".GPR", QByteArray(4000, 'r'), 500);
    }
    std::unique_ptr<GoProFusionCamera> camera(makeCamera<GoProFusionCamera>(CameraModel::GoPro_Fusion));
    GoProFusionMediaManager* manager = fusionManager(camera.get());
    // The first look starts at once, three wait.
    QVERIFY(!manager->parseMediaList(m_fake->mediaListingEx(), CommandCallback(), false));
    QVERIFY(manager->remoteFileChecker()->isBusy());
    // Four photos give one running look and three queued.
    QCOMPARE(manager->pendingRemoteFileCount(), 3);
    QList<bool> firstEnd;
    // The callback is held until every lookup ends, so it has not run yet.
    manager->whenListingComplete([&firstEnd](bool complete) { firstEnd << complete; });
    QVERIFY(firstEnd.isEmpty());

    // Listing again: the queue empties; the look under way ends without adding its file, and
    // whoever waited for the first listing learns that it was not completed.
    manager->reset();
    // reset answers the waiting callback at once, with false.
    QCOMPARE(firstEnd, QList<bool>{false});
    // reset leaves the items in place, so they are cleared by hand before the second listing.
    camera->mediaItems()->clear();
    QCOMPARE(manager->pendingRemoteFileCount(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!manager->remoteFileChecker()->isBusy(), kWaitMs);
    // Only the look already under way reached the fake; the three queued looks were dropped before
    // sending any request.
    QCOMPARE(m_fake->hits("/videos2/DCIM/100GFRNT/GF010001.GPR"), 1);
    // The interrupted look found its file but added nothing.
    QCOMPARE(camera->mediaItems()->count(), 0);

    // The new listing's looks run in listing order and add each companion once.
    QVERIFY(!manager->parseMediaList(m_fake->mediaListingEx(), CommandCallback(), false));
    int secondCount = -1;
    // Records the item count on completion, or 0 if incomplete, so the wait below ends either way.
    manager->whenListingComplete([&](bool complete) { secondCount = complete ? camera->mediaItems()->count() : 0; });
    QTRY_VERIFY_WITH_TIMEOUT(secondCount >= 0, kWaitMs);
    // Four photos plus four companions.
    QCOMPARE(secondCount, 8);
    // The first callback was not called a second time.
    QCOMPARE(firstEnd.size(), 1);
    // The companions follow the photos, in the order of the photos that queued them.
    QCOMPARE(names(camera.get()).mid(4), (QStringList{"100GFRNT/GF010001.GPR", "100GFRNT/GF010002.GPR",
                                                      "100GFRNT/GF010003.GPR", "100GFRNT/GF010004.GPR"}));
}

KX_TEST_MAIN(TestGoProFusion)
#include "test_gopro_fusion.moc"
