// A camera that the user disconnects while one of its files downloads ends that download as a
// cancel does: the entry says it was canceled, no partial file stays, and nothing of the
// program keeps the download folder (a card or stick there can be unmounted at once). The
// camera's next entry does not wait behind it.

#include "kxtest.h"

#include "cameras/gopro/goprohero4camera.h"
#include "cameras/ricoh/ricohthetascamera.h"
#include "cameras/yi/xiaomiyi4kcamera.h"
#include "fakes/fakehttpserver.h"
#include "fakes/gopro/goprofakecamera.h"
#include "fakes/yi/fakeyicamera.h"
#include "media/mediadownloadmanager.h"
#include "media/mediaitemmodel.h"
#include "oscfakecamera.h"

#include <QDir>
#include <QTemporaryDir>

#include <memory>

namespace {

// Covers three camera families. For each, it starts a fake camera whose single file downloads too
// slowly to finish, queues two downloads of that file into a temporary folder, and then
// disconnects the camera. Family builds the fake and its driver and waits until the file is
// listed, while descriptorsUnder lists this process's open files below the download folder. After
// the disconnect, the running entry must be canceled, the pending one failed, the folder empty, no
// descriptor left, and each callback called once. kWaitMs bounds every wait and doubles as the
// delay of the Theta fault.
constexpr int kWaitMs = 20000;
// At 300000 bytes, none of the slowed transfers can end while the test runs.
const QByteArray kBody(300000, 'd');

// This process's descriptors that name a file or folder under folder.
QStringList descriptorsUnder(const QString& folder)
{
    QStringList found;
    // The links under /proc/self/fd hold resolved paths, so the folder is resolved too before
    // comparing.
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QFileInfoList fds =
        QDir("/proc/self/fd").entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& fd : fds) {
        const QString named = fd.symLinkTarget();
        // Adding a trailing slash to the comparison keeps a sibling such as dl-abc2 from counting
        // as inside dl-abc.
        if (named == root || named.startsWith(root + '/'))
            found << named;
    }
    return found;
}

// A camera of one family, connected to its fake, with one listed file whose download does
// not end on its own while the test runs.
struct Family {
    std::unique_ptr<GoProFake> gopro;
    std::unique_ptr<OscFakeCamera> theta;
    std::unique_ptr<FakeYiCamera> yi;
    // Declared last, the camera is destroyed before the fakes it talks to.
    std::unique_ptr<AbstractCamera> camera;

    bool start(const QString& family)
    {
        if (family == "GoPro") {
            gopro.reset(new GoProFake);
            if (!gopro->start())
                return false;
            gopro->addFile("100GOPRO", "GOPR0001.MP4", kBody, 60);
            // The fake slows only this file, so its download keeps running.
            gopro->setFileBehaviour("100GOPRO", "GOPR0001.MP4", GoProFake::SlowFile);
            camera.reset(aimAtFake(new GoProHero4Camera("GoPro", CameraModel::GoPro_Hero_4), *gopro));
        } else if (family == "Theta") {
            theta.reset(new OscFakeCamera(OscFakeCamera::ThetaV));
            if (!theta->start())
                return false;
            theta->addFile("R0010001.MP4", kBody, "2020:01:02 03:04:05+01:00");
            OscFakeCamera::Fault late;
            late.kind = OscFakeCamera::Late;
            // The fault holds back the answer for the whole wait bound, so the download is still
            // open at the disconnect.
            late.delayMs = kWaitMs;
            theta->setFault("/files/100RICOH/R0010001.MP4", late);
            auto* ricoh = new RicohThetaSCamera("Theta", CameraModel::RicohThetaV);
            ricoh->update_ip("127.0.0.1");
            ricoh->update_port(theta->port());
            ricoh->update_updateInterval(20);
            camera.reset(ricoh);
        } else {
            yi.reset(new FakeYiCamera);
            if (!yi->start())
                return false;
            yi->addFile("/100MEDIA", "YDXJ0001.MP4", kBody.size(), QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5)));
            FakeHttpServer::Reply trickle;
            trickle.generatedSize = kBody.size();
            trickle.chunkBytes = 1024;
            // 1024 bytes every 200 ms means 300000 bytes need 293 chunks, about 58.6 s, far beyond
            // the 20 s bound.
            trickle.chunkIntervalMs = 200;
            yi->media()->setRoute("/DCIM/100MEDIA/YDXJ0001.MP4", trickle);
            auto* xiaomi = new XiaomiYi4kCamera("Yi", CameraModel::XiaomiYi_4k);
            xiaomi->update_ip("127.0.0.1");
            xiaomi->update_cameraCommandPort(yi->commandPort());
            xiaomi->update_cameraPort(yi->mediaPort());
            camera.reset(xiaomi);
        }
        camera->connectToCamera();
        // Fails when the driver has not connected within the bound.
        if (!QTest::qWaitFor([this] { return camera->connectionState() == AbstractCamera::CS_Connected; }, kWaitMs))
            return false;
        int listed = 0;
        camera->refreshMediaItems([&listed](AppConstants::CommandResult, const QString&, const QByteArray&) { ++listed; },
                                  false);
        // True only once the listing callback has run once and exactly one file is listed.
        return QTest::qWaitFor([&listed] { return listed == 1; }, kWaitMs) && camera->mediaItems()->count() == 1;
    }
};

} // namespace

class TestDisconnectDownloads : public QObject
{
    Q_OBJECT
private slots:
    void disconnectEndsTheCamerasDownload_data();
    void disconnectEndsTheCamerasDownload();
};

void TestDisconnectDownloads::disconnectEndsTheCamerasDownload_data()
{
    QTest::addColumn<QString>("family");
    QTest::newRow("GoPro") << "GoPro";
    QTest::newRow("Theta") << "Theta";
    QTest::newRow("Yi") << "Yi";
}

void TestDisconnectDownloads::disconnectEndsTheCamerasDownload()
{
#if !defined(Q_OS_LINUX)
    // The check of open files reads the Linux /proc tree, so other systems skip it.
    QSKIP("reads /proc/self/fd");
#else
    QFETCH(QString, family);
    QTemporaryDir target(kxtest::homePath() + "/dl-XXXXXX");
    QVERIFY(target.isValid());
    // The shared manager starts with no download entries and is cleared again at the end.
    MediaDownloadManager::instance()->clear();
    Family rig;
    QVERIFY2(rig.start(family), "the camera did not connect and list its file");
    MediaItem* file = rig.camera->mediaItems()->itemAt(0);
    int answers = 0;
    auto counted = [&answers](AppConstants::CommandResult, const QString&, const QByteArray&) { ++answers; };
    MediaDownloadItem* running = rig.camera->downloadMediaItem(file, counted, false, target.path());
    // Both downloads are of the same file. The camera runs one at a time, so the second waits as
    // Pending.
    MediaDownloadItem* next = rig.camera->downloadMediaItem(file, counted, false, target.path());
    QCOMPARE(running->downloadStatus(), MediaDownloadItem::DS_Downloading);
    QCOMPARE(next->downloadStatus(), MediaDownloadItem::DS_Pending);
    // The process holds the partial file open while writing it, which shows the descriptor check
    // can see such a file.
    QVERIFY(!descriptorsUnder(target.path()).isEmpty()); // the partial file, while it is written

    rig.camera->disconnectFromCamera();
    QTRY_VERIFY(running->isEnded() && next->isEnded());
    QCOMPARE(running->downloadStatus(), MediaDownloadItem::DS_Canceled);
    QCOMPARE(running->errorText(), QString("Download canceled."));
    // The entry that never started is marked failed with a message, not canceled.
    QCOMPARE(next->downloadStatus(), MediaDownloadItem::DS_Failed);
    QVERIFY(!next->errorText().isEmpty());
    // Hidden entries are listed too, so no leftover partial file can escape the check.
    QCOMPARE(QDir(target.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    QCOMPARE(descriptorsUnder(target.path()), QStringList());
    QCOMPARE(answers, 2); // each caller once
    MediaDownloadManager::instance()->clear();
#endif
}

KX_TEST_MAIN(TestDisconnectDownloads)
#include "test_disconnectdownloads.moc"
