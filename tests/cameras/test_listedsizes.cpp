// What each family's listing tells of a file's size: the size as listed (64-bit, videos pass
// 4 GB) and the size its download is held to. A file of unknown size (0) is bounded by the
// disk's free-space reserve instead (see the media manager's tests).

#include "kxtest.h"

#include "cameras/gopro/gopromediamanager.h"
#include "cameras/gopro/goprohero4camera.h"
#include "cameras/ricoh/ricohthetascamera.h"
#include "cameras/ricoh/ricohthetasmediamanager.h"
#include "cameras/yi/xiaomiyi4kcamera.h"
#include "cameras/yi/xiaomiyi4kmediamanager.h"
#include "media/mediaitemmodel.h"

class TestListedSizes : public QObject
{
    Q_OBJECT
private slots:
    void sizesOfEachFamily_data();
    void sizesOfEachFamily();
};

void TestListedSizes::sizesOfEachFamily_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QByteArray>("size"); // the listing's size member as sent; empty: none
    QTest::addColumn<qlonglong>("listed");
    QTest::addColumn<qlonglong>("bound"); // 0: unknown

    const qlonglong big = 3221225472LL; // a 3 GB video
    QTest::newRow("GoPro, no size") << "gopro" << QByteArray() << 0LL << 0LL;
    QTest::newRow("GoPro, size 0") << "gopro" << QByteArray(R"("s": 0)") << 0LL << 0LL;
    QTest::newRow("GoPro, size -1") << "gopro" << QByteArray(R"("s": -1)") << -1LL << 0LL;
    QTest::newRow("GoPro, 3 GB as text") << "gopro" << QByteArray(R"("s": "3221225472")") << big << big;
    QTest::newRow("GoPro, 3 GB as a number") << "gopro" << QByteArray(R"("s": 3221225472)") << big << big;
    QTest::newRow("Theta, no size") << "theta" << QByteArray() << -1LL << 0LL;
    QTest::newRow("Theta, size 0") << "theta" << QByteArray(R"("size": 0)") << 0LL << 0LL;
    QTest::newRow("Theta, size -1") << "theta" << QByteArray(R"("size": -1)") << 0LL << 0LL;
    QTest::newRow("Theta, size as text") << "theta" << QByteArray(R"("size": "12")") << 0LL << 0LL;
    QTest::newRow("Theta, exact size") << "theta" << QByteArray(R"("size": 4000)") << 4000LL << 4000LL;
    QTest::newRow("Theta, 3 GB") << "theta" << QByteArray(R"("size": 3221225472)") << big << big;
    QTest::newRow("Theta, past 2^53") << "theta" << QByteArray(R"("size": 1e300)") << 0LL << 0LL;
    // The Yi's listing is no exact size: its downloads are not held to it (it still counts
    // for the free space they need; see the Yi's media tests).
    QTest::newRow("Yi, 3 GB") << "yi" << QByteArray("3221225472 bytes") << big << 0LL;
    QTest::newRow("Yi, no size") << "yi" << QByteArray() << 0LL << 0LL;
}

void TestListedSizes::sizesOfEachFamily()
{
    QFETCH(QString, family);
    QFETCH(QByteArray, size);
    QFETCH(qlonglong, listed);
    QFETCH(qlonglong, bound);

    std::unique_ptr<AbstractIPCamera> camera;
    AbstractMediaManager* manager = nullptr;
    std::unique_ptr<GoProMediaManager> goproManager;
    QByteArray listing;
    const QByteArray member = size.isEmpty() ? QByteArray() : ", " + size;
    if (family == "gopro") {
        auto* gopro = new GoProHero4Camera("sizes", CameraModel::GoPro_Hero_4);
        camera.reset(gopro);
        goproManager.reset(new GoProMediaManager(gopro, gopro));
        manager = goproManager.get();
        listing = R"({"media": [{"d": "100GOPRO", "fs": [{"n": "GOPR0001.MP4", "mod": 60)" + member + "}]}]}";
    } else if (family == "theta") {
        auto* theta = new RicohThetaSCamera("sizes", CameraModel::RicohThetaS);
        camera.reset(theta);
        manager = theta->mediaManager();
        listing = R"({"results": {"entries": [{"name": "R1.MP4", "fileUrl": "http://cam/R1.MP4")" + member + "}]}}";
    } else {
        auto* yi = new XiaomiYi4kCamera("sizes", CameraModel::XiaomiYi_4k);
        camera.reset(yi);
        manager = yi->mediaManager();
        listing = R"({"listing": [{"YDXJ0001.MP4": ")" + size + R"(|2020-01-02 03:04:05"}]})";
    }
    QVERIFY(manager);
    manager->parseMediaList(listing, CommandCallback(), false);
    QCOMPARE(camera->mediaItems()->count(), 1);
    MediaItem* item = camera->mediaItems()->itemAt(0);
    QCOMPARE(item->fileSize(), listed);
    QCOMPARE(manager->expectedDownloadSize(item), bound);
}

KX_TEST_MAIN(TestListedSizes)
#include "test_listedsizes.moc"
