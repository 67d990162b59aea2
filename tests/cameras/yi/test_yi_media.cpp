// Yi media: listing values, addresses and thumbnails, the breadth-first walk over the fake's
// folders, downloads from its HTTP server, deletion, and listings that try to leave DCIM.
#include "yitestsupport.h"

#include "listingwatch.h"

#include "cameras/yi/xiaomiyi4kmediaitem.h"
#include "cameras/yi/xiaomiyi4kmediamanager.h"
#include "fakes/fakehttpserver.h"
#include "media/mediadownloadmanager.h"
#include "storage/databasemanager.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

using namespace yitest;

namespace {

// Exercises the Yi camera's media side against FakeYiCamera and its HTTP server: parsing of
// listing values, building file and thumbnail addresses, the breadth-first walk over DCIM folders
// and the bounds that end it, downloads, deletion, and names that would reach outside DCIM. Each
// test starts from a fresh Rig in init() and a new temporary download folder handed to the
// MediaDownloadManager singleton, and cleanup() clears the downloads before tearing the rig down.
// Most tests seed the fake with folders, files or raw listings, connect with connectAndSettle,
// then start refreshMediaItems through refresh() or a recorder on an Answers object. They then
// compare the requests the fake logged with the items the camera lists, using the helpers in the
// anonymous namespace to read both back.
const QDateTime kDate(QDate(2018, 7, 1), QTime(12, 30, 5));

// "<directory>|<file name>" of every listed item, in list order.
QStringList listed(XiaomiYi4kCamera* camera)
{
    QStringList names;
    for (MediaItem* item : camera->mediaItems()->items()) {
        auto* yi = qobject_cast<XiaomiYi4kMediaItem*>(item);
        // Items that are not XiaomiYi4kMediaItem show as "?", so a stray type makes a list
        // comparison fail instead of being skipped silently.
        names.append(yi ? yi->directory() + "|" + yi->filename() : QStringLiteral("?"));
    }
    return names;
}

// Matches on file name only, ignoring the directory, and returns the first hit or nullptr; many
// tests dereference the result at once, so the name must be listed.
XiaomiYi4kMediaItem* find(XiaomiYi4kCamera* camera, const QString& name)
{
    for (MediaItem* item : camera->mediaItems()->items()) {
        auto* yi = qobject_cast<XiaomiYi4kMediaItem*>(item);
        if (yi && yi->filename() == name)
            return yi;
    }
    return nullptr;
}

// The listing parameters the camera asked for, in order.
QStringList listingRequests(FakeYiCamera* fake)
{
    QStringList params;
    for (const QJsonObject& request : fake->requests()) {
        // Only requests whose msg_id is 1282 count; their param is the folder path followed by "
        // -D -S", which is what the walk tests compare.
        if (request.value("msg_id").toInt() == 1282)
            params.append(request.value("param").toString());
    }
    return params;
}

} // namespace

// Qt Test fixture: each private slot is a test, every _data slot feeds table rows to the slot of
// the same name, initTestCase runs once before all tests, and init and cleanup run around each
// test.
class TestYiMedia : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listingValues_data();
    void listingValues();
    void addresses_data();
    void addresses();
    void walkIsBreadthFirst();
    void emptyCardEndsAfterOneRequest();
    void awkwardListingsNeverStopTheWalk();
    void namesCannotLeaveDcim();
    void failedListingAnswersOnce();
    void refusedListingKeepsTheItems_data();
    void refusedListingKeepsTheItems();
    void walkBounds_data();
    void walkBounds();
    void unsafeNamesLoggedBounded();
    void listingInManyPieces();
    void newerRefreshSupersedesTheOlder();
    void bigFolderKeepsAnswering_data();
    void bigFolderKeepsAnswering();
    void thumbnailsAndDownload();
    void listedTwiceWithThumbnails_data();
    void listedTwiceWithThumbnails();
    void listedFileNeedsOnlyTheMargin();
    void deletion();

private:
    XiaomiYi4kCamera* camera() const { return m_rig.camera; }
    FakeYiCamera* fake() const { return m_rig.fake; }
    bool refresh(bool thumbnails = false);

    // Camera, fake and answer store, set up in init and torn down in cleanup, so no test sees
    // another's files, faults or requests.
    Rig m_rig;
    // Owned here: created in init and deleted in cleanup, and deleting the QTemporaryDir also
    // removes the folder and anything downloaded into it.
    QTemporaryDir* m_target = nullptr;
};

void TestYiMedia::initTestCase()
{
    // Created once for the whole run in the test home folder; the thumbnail tests later clear its
    // cached thumbnails through deleteThumbnails.
    QVERIFY(DatabaseManager::createInstance(kxtest::homePath(), "main.db"));
}

void TestYiMedia::init()
{
    QVERIFY(m_rig.setUp());
    m_target = new QTemporaryDir(kxtest::homePath() + "/dl-XXXXXX");
    // Clearing first drops entries left by an earlier test; the target path then points at this
    // test's own folder, which the download tests read back.
    MediaDownloadManager::instance()->clear();
    MediaDownloadManager::instance()->set_targetPath(m_target->path());
}

void TestYiMedia::cleanup()
{
    // Downloads are cleared while the camera still exists; the temporary folder goes last, after
    // tearDown.
    MediaDownloadManager::instance()->clear();
    m_rig.tearDown();
    delete m_target;
}

// Starts a refresh with a recorder into a fresh Answers and spins the event loop until the first
// answer arrives. It returns true only for an ok result whose message and data are both empty, so
// any error text or payload counts as a failed refresh.
bool TestYiMedia::refresh(bool thumbnails)
{
    Answers& result = m_rig.answers();
    camera()->refreshMediaItems(recorder(result), thumbnails);
    waitInEventLoop([&result] { return result.count() > 0; });
    return result.ok() && result.messages.first().isEmpty() && result.data.first().isEmpty();
}

// Each row pairs a raw listing value of the form "<size> bytes|<date>" with the size and date that
// parseListingValue must return.
void TestYiMedia::listingValues_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<qlonglong>("size");
    QTest::addColumn<QDateTime>("date");

    QTest::newRow("size and date") << "1234 bytes|2018-07-01 12:30:05" << 1234LL << kDate;
    // The blank before '|' and the missing blank before "bytes" still give 77.
    QTest::newRow("blank before |") << "77bytes |2018-07-01 12:30:05" << 77LL << kDate;
    // Without a '|' neither part is read: size -1 and an invalid date, the same as the empty
    // value.
    QTest::newRow("no |") << "1234 bytes" << -1LL << QDateTime();
    // A size that is not a number reads as 0, while the date after '|' still parses.
    QTest::newRow("size not a number") << "abc|2018-07-01 12:30:05" << 0LL << kDate;
    QTest::newRow("date not a date") << "10 bytes|yesterday" << 10LL << QDateTime();
    // A blank before the date makes it invalid, while the size still reads as 10.
    QTest::newRow("blank before the date") << "10 bytes| 2018-07-01 12:30:05" << 10LL << QDateTime();
    // Parts after the second '|' are ignored; the size and date still parse.
    QTest::newRow("more parts") << "5 bytes|2018-07-01 12:30:05|x" << 5LL << kDate;
    QTest::newRow("empty") << "" << -1LL << QDateTime();
}

void TestYiMedia::listingValues()
{
    QFETCH(QString, value);
    QFETCH(qlonglong, size);
    QFETCH(QDateTime, date);
    const QPair<qlonglong, QDateTime> parsed = XiaomiYi4kMediaManager::parseListingValue(value);
    QCOMPARE(parsed.first, size);
    // Validity is compared first, and only a valid date is compared by value and spec: a parsed
    // date must be local time, not UTC.
    QCOMPARE(parsed.second.isValid(), date.isValid());
    if (date.isValid()) {
        QCOMPARE(parsed.second, date);
        QCOMPARE(parsed.second.timeSpec(), Qt::LocalTime);
    }
}

// Rows give an item's directory, file name and port, with its expected file URL and thumbnail URL
// on host 192.168.42.1. Videos get a .THM thumbnail from the name up to the first dot, with a
// "_thm" ending dropped: "clip_thm.mp4" gives "clip.THM". Photos and unknown types use the file
// URL plus "?type=thumb". Port 80 is left out of the address.
void TestYiMedia::addresses_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("filename");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("thumbnail");

    const QString base = "http://192.168.42.1/DCIM";
    QTest::newRow("video") << "/F1" << "clip.mp4" << 80 << base + "/F1/clip.mp4" << base + "/F1/clip.THM";
    QTest::newRow("video named _thm") << "/F1" << "clip_thm.mp4" << 80 << base + "/F1/clip_thm.mp4"
                                      << base + "/F1/clip.THM";
    QTest::newRow("base name up to the first dot") << "/F1" << "a.b.mp4" << 80 << base + "/F1/a.b.mp4"
                                                   << base + "/F1/a.THM";
    QTest::newRow("photo") << "/F1" << "pic.jpg" << 80 << base + "/F1/pic.jpg" << base + "/F1/pic.jpg?type=thumb";
    QTest::newRow("unknown type") << "/F1" << "notes.txt" << 80 << base + "/F1/notes.txt"
                                  << base + "/F1/notes.txt?type=thumb";
    // An empty directory still adds its separator, giving "DCIM//clip.mp4" and "DCIM//clip.THM".
    QTest::newRow("file in DCIM itself") << "" << "clip.mp4" << 80 << base + "//clip.mp4" << base + "//clip.THM";
    QTest::newRow("deeper folder") << "/A/C" << "YDXJ0001.MP4" << 80 << base + "/A/C/YDXJ0001.MP4"
                                   << base + "/A/C/YDXJ0001.THM";
    QTest::newRow("other port") << "/F1" << "pic.jpg" << 8080 << "http://192.168.42.1:8080/DCIM/F1/pic.jpg"
                                << "http://192.168.42.1:8080/DCIM/F1/pic.jpg?type=thumb";
    // Space, '#' and '?' are percent-encoded, so they stay in the path and cannot start a fragment
    // or query.
    QTest::newRow("characters of a URL stay in the path") << "/F 1" << "a#b?.jpg" << 80
                                                          << base + "/F%201/a%23b%3F.jpg"
                                                          << base + "/F%201/a%23b%3F.jpg?type=thumb";
    // Listed names never make an address reach beyond the camera's host and port.
    QTest::newRow("a name that looks like a host") << "/F1" << "@127.0.0.2:81.jpg" << 80
                                                   << base + "/F1/%40127.0.0.2%3A81.jpg"
                                                   << base + "/F1/%40127.0.0.2%3A81.jpg?type=thumb";
    // The colon in a folder name is encoded too, so "/http:" cannot read as a scheme.
    QTest::newRow("a folder that looks like an address") << "/http:" << "x.mp4" << 80 << base + "/http%3A/x.mp4"
                                                         << base + "/http%3A/x.THM";
}

void TestYiMedia::addresses()
{
    QFETCH(QString, directory);
    QFETCH(QString, filename);
    QFETCH(int, port);
    QFETCH(QString, url);
    QFETCH(QString, thumbnail);
    // Built by hand, not listed, so ip, port, directory and file name are set directly before the
    // addresses are read.
    XiaomiYi4kMediaItem item(10, kDate);
    item.update_ip("192.168.42.1");
    item.update_port(port);
    item.update_directory(directory);
    item.update_filename(filename);
    QCOMPARE(item.getUrl(), url);
    QCOMPARE(camera()->mediaManager()->getThumbnailUrl(&item), thumbnail);
    // Both addresses must parse in strict mode and keep the camera's host and port;
    // parsed.port(80) gives 80 when the URL leaves the port out, which matches the port-80 rows.
    for (const QString& address : {item.getUrl(), camera()->mediaManager()->getThumbnailUrl(&item)}) {
        const QUrl parsed(address, QUrl::StrictMode);
        QVERIFY2(parsed.isValid(), qPrintable(address));
        QCOMPARE(parsed.host(), QStringLiteral("192.168.42.1"));
        QCOMPARE(parsed.port(80), port);
    }

    // A copy keeps the address.
    QScopedPointer<MediaItem> copy(item.clone(nullptr));
    // clone must return the Yi subclass and keep the URL and key of the original.
    QVERIFY(qobject_cast<XiaomiYi4kMediaItem*>(copy.data()));
    QCOMPARE(copy->getUrl(), url);
    QCOMPARE(copy->getKey(), item.getKey());
}

void TestYiMedia::walkIsBreadthFirst()
{
    // Folders /A, /B and /A/C with a file at each level: the expected order DCIM, A, B, A/C lists
    // both siblings before the nested folder.
    fake()->addFolder("/A");
    fake()->addFolder("/B");
    fake()->addFolder("/A/C");
    fake()->addFile("", "ROOT.MP4", 100, kDate);
    fake()->addFile("/A", "YDXJ0001.MP4", 1000, kDate);
    fake()->addFile("/A", "YDXJ0002.jpg", 0, kDate.addSecs(60));
    fake()->addFile("/B", "YDXJ0003.MP4", 3000, kDate.addSecs(120));
    fake()->addFile("/A/C", "YDXJ0004.MP4", 4000, kDate.addSecs(180));
    // The raw listing for /B adds .THM, lower-case .thm and .SEC entries; only YDXJ0003.MP4 and
    // x.thm.mp4 come back as items, so x.thm is dropped while x.thm.mp4 is kept.
    fake()->setRawListing("/B", QJsonArray{QJsonObject{{"YDXJ0003.MP4", "3000 bytes|2018-07-01 12:32:05"}},
                                           QJsonObject{{"YDXJ0003.THM", "9 bytes|2018-07-01 12:32:05"}},
                                           QJsonObject{{"x.thm", "1 bytes|2018-07-01 12:32:05"}},
                                           QJsonObject{{"x.SEC", "1 bytes|2018-07-01 12:32:05"}},
                                           QJsonObject{{"x.thm.mp4", "7 bytes|2018-07-01 12:32:05"}}});
    QVERIFY(connectAndSettle(camera()));
    QVERIFY(refresh());

    // Each listing path is the camera's DCIM root plus the folder and a trailing slash, followed
    // by " -D -S".
    QCOMPARE(listingRequests(fake()), QStringList({"/tmp/fuse_d/DCIM/ -D -S", "/tmp/fuse_d/DCIM/A/ -D -S",
                                                  "/tmp/fuse_d/DCIM/B/ -D -S", "/tmp/fuse_d/DCIM/A/C/ -D -S"}));
    // Items come in walk order: each folder's files in listing order, folder after folder as they
    // were requested.
    QCOMPARE(listed(camera()), QStringList({"|ROOT.MP4", "/A|YDXJ0001.MP4", "/A|YDXJ0002.jpg", "/B|YDXJ0003.MP4",
                                           "/B|x.thm.mp4", "/A/C|YDXJ0004.MP4"}));
    XiaomiYi4kMediaItem* clip = find(camera(), "YDXJ0001.MP4");
    QCOMPARE(clip->fileSize(), 1000LL);
    QCOMPARE(clip->dateTime(), kDate);
    QCOMPARE(clip->mediaType(), MediaItem::MT_Video);
    QCOMPARE(clip->ip(), QStringLiteral("127.0.0.1"));
    QCOMPARE(clip->port(), int(fake()->mediaPort()));
    QCOMPARE(clip->getUrl(), QStringLiteral("http://127.0.0.1:%1/DCIM/A/YDXJ0001.MP4").arg(fake()->mediaPort()));
    QCOMPARE(find(camera(), "YDXJ0002.jpg")->mediaType(), MediaItem::MT_Photo);

    // Every listing request carries the session token; a second refresh lists the same.
    for (const QJsonObject& request : fake()->requests()) {
        if (request.value("msg_id").toInt() == 1282)
            QCOMPARE(request.value("token").toInt(), 5);
    }
    // The second refresh replaces the list instead of appending to it: still six items.
    QVERIFY(refresh());
    QCOMPARE(camera()->mediaItems()->count(), 6);
}

void TestYiMedia::emptyCardEndsAfterOneRequest()
{
    // With nothing added the DCIM listing is empty, so the walk ends after the root request and
    // lists nothing.
    QVERIFY(connectAndSettle(camera()));
    QVERIFY(refresh());
    QCOMPARE(listingRequests(fake()).size(), 1);
    QCOMPARE(camera()->mediaItems()->count(), 0);
}

void TestYiMedia::awkwardListingsNeverStopTheWalk()
{
    fake()->addFolder("/Z");
    fake()->addFile("/Z", "LAST.MP4", 5, kDate);
    // Malformed root entries: a value without '|', a bad size, a bad date, a number instead of
    // text, an object with two keys, a bare string, and a folder. Each one yields an item or is
    // skipped; none of them ends the walk.
    fake()->setRawListing("", QJsonArray{
                                  QJsonObject{{"nobar.mp4", "1234 bytes"}},
                                  QJsonObject{{"badsize.mp4", "abc|2018-07-01 12:30:05"}},
                                  QJsonObject{{"baddate.mp4", "10 bytes|someday"}},
                                  QJsonObject{{"number.mp4", 42}},
                                  QJsonObject{{"two.mp4", "2 bytes|2018-07-01 12:30:05"}, {"Q/", "0 bytes|"}},
                                  QJsonValue("not an object"),
                                  QJsonObject{{"Z/", "0 bytes|2018-07-01 00:00:00"}},
                              });
    QVERIFY(connectAndSettle(camera()));
    QVERIFY(refresh());

    // "Q/" from the two-key object is walked as well as "Z/", so both keys of that entry are read.
    QCOMPARE(listingRequests(fake()),
             QStringList({"/tmp/fuse_d/DCIM/ -D -S", "/tmp/fuse_d/DCIM/Q/ -D -S", "/tmp/fuse_d/DCIM/Z/ -D -S"}));
    // The bare string yields no item, and the folders Q and Z appear only as requests, not as
    // items.
    QCOMPARE(listed(camera()),
             QStringList({"|nobar.mp4", "|badsize.mp4", "|baddate.mp4", "|number.mp4", "|two.mp4", "/Z|LAST.MP4"}));
    QCOMPARE(find(camera(), "nobar.mp4")->fileSize(), -1LL);
    QVERIFY(!find(camera(), "nobar.mp4")->dateTime().isValid());
    // badsize keeps the date after '|' with size 0, as in the listingValues rows.
    QCOMPARE(find(camera(), "badsize.mp4")->fileSize(), 0LL);
    QCOMPARE(find(camera(), "badsize.mp4")->dateTime(), kDate);
    QCOMPARE(find(camera(), "baddate.mp4")->fileSize(), 10LL);
    QVERIFY(!find(camera(), "baddate.mp4")->dateTime().isValid());
    // A numeric value reads like a value with no '|': size -1.
    QCOMPARE(find(camera(), "number.mp4")->fileSize(), -1LL);
}

void TestYiMedia::namesCannotLeaveDcim()
{
    // Folder names (ending in '/') that are "..", ".", nested or hold a backslash, and file names
    // with path parts, a backslash or a line break, are all refused. That makes four folders and
    // four files, and only GOOD.MP4 is listed.
    fake()->setRawListing("", QJsonArray{
                                  QJsonObject{{"../", "0 bytes|2018-07-01 00:00:00"}},
                                  QJsonObject{{"./", "0 bytes|2018-07-01 00:00:00"}},
                                  QJsonObject{{"a/b/", "0 bytes|2018-07-01 00:00:00"}},
                                  QJsonObject{{"..\\x/", "0 bytes|2018-07-01 00:00:00"}},
                                  QJsonObject{{"../../etc/passwd", "1 bytes|2018-07-01 00:00:00"}},
                                  QJsonObject{{"..", "1 bytes|2018-07-01 00:00:00"}},
                                  QJsonObject{{"sub\\evil.mp4", "1 bytes|2018-07-01 00:00:00"}},
                                  QJsonObject{{"line\nbreak.mp4", "1 bytes|2018-07-01 00:00:00"}},
                                  QJsonObject{{"GOOD.MP4", "1 bytes|2018-07-01 00:00:00"}},
                              });
    QVERIFY(connectAndSettle(camera()));
    // One warning is expected per refused entry; ignoreMessage also fails the test if any of the
    // eight lines is not logged.
    for (int i = 0; i < 4; ++i)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ignoring folder with an unsafe name"));
    for (int i = 0; i < 4; ++i)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ignoring file with an unsafe name"));
    QVERIFY(refresh());
    QCOMPARE(listed(camera()), QStringList({"|GOOD.MP4"}));
    // No refused folder is requested, so the root is the only listing request.
    QCOMPARE(listingRequests(fake()), QStringList({"/tmp/fuse_d/DCIM/ -D -S"}));

    // Deleting an item whose folder was tampered with sends nothing.
    XiaomiYi4kMediaItem forged(1, kDate);
    forged.update_directory("/../..");
    forged.update_filename("x.mp4");
    Answers& result = m_rig.answers();
    // The request count taken before the delete must not grow, because the forged directory is
    // refused before anything is sent.
    const int sent = fake()->requests().size();
    camera()->deleteMediaItem(&forged, recorder(result));
    QVERIFY(result.failed());
    QCOMPARE(fake()->requests().size(), sent);
}

void TestYiMedia::failedListingAnswersOnce()
{
    fake()->addFolder("/A");
    fake()->addFile("/A", "YDXJ0001.MP4", 1000, QDateTime(QDate(2018, 7, 1), QTime(10, 0)));
    fake()->addFile("/A", "YDXJ0002.JPG", 100, QDateTime(QDate(2018, 7, 1), QTime(10, 5)));
    QVERIFY(connectAndSettle(camera()));
    QVERIFY(refresh());
    QCOMPARE(camera()->mediaItems()->count(), 2);
    const int listedBefore = listingRequests(fake()).size();
    FakeYiCamera::FaultRule refused = FakeYiCamera::FaultRule::refusedWith(-25);
    refused.skip = 1; // DCIM passes, the sub-folder is refused
    fake()->setFault(1282, refused);
    Answers& result = m_rig.answers();
    // The channel logs the refusal code; ignoring it keeps the warning from failing the run and
    // also checks that it appears.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("rval NOT 0: -25"));
    camera()->refreshMediaItems(recorder(result), false);
    // Waits for the answer; exactly one shows the failure is reported once, not once per folder.
    QTRY_COMPARE(result.count(), 1);
    QVERIFY(result.failed());
    QVERIFY2(result.messages.first().contains("-25"), qPrintable(result.messages.first()));
    // Two more listing requests: the root, which passed, and the refused sub-folder, after which
    // the walk stopped.
    QCOMPARE(listingRequests(fake()).size(), listedBefore + 2);
    // A walk that failed half-way says nothing of the card: the items listed before stay.
    QCOMPARE(camera()->mediaItems()->count(), 2);

    // Disconnected mid-walk: answered too.
    FakeYiCamera::FaultRule silent;
    // NoReply leaves the listing request unanswered, so the walk stays pending until the
    // disconnect.
    silent.kind = FakeYiCamera::Fault::NoReply;
    fake()->setFault(1282, silent);
    Answers& dropped = m_rig.answers();
    camera()->refreshMediaItems(recorder(dropped), false);
    // Waits until the unanswered request has reached the fake, so the disconnect below lands
    // mid-walk.
    QTRY_COMPARE(listingRequests(fake()).size(), listedBefore + 3);
    QCOMPARE(camera()->mediaItems()->count(), 2);
    camera()->disconnectFromCamera();
    // The pending refresh has been answered with a failure by the time disconnectFromCamera
    // returns, and the items listed before are kept.
    QVERIFY(dropped.failed());
}

void TestYiMedia::refusedListingKeepsTheItems_data()
{
    QTest::addColumn<bool>("subFolder"); // the DCIM listing passes, the sub-folder's fails
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("words");
    QTest::addColumn<QString>("logged"); // the channel's line about the reply; empty: none
    const QString unreadable = QStringLiteral("The camera's listing reply could not be read.");
    for (const bool sub : {false, true}) {
        const QString where = sub ? QStringLiteral("sub-folder") : QStringLiteral("root");
        for (const int rval : {-14, -21})
            QTest::newRow(qPrintable(QStringLiteral("%1, rval %2").arg(where).arg(rval)))
                << sub << QStringLiteral(R"({"rval":%1,"msg_id":1282})").arg(rval).toUtf8()
                << YiCommandChannel::refusalText(1282, rval) << QStringLiteral("rval NOT 0: %1").arg(rval);
        QTest::newRow(qPrintable(where + ", no listing"))
            << sub << QByteArray(R"({"rval":0,"msg_id":1282})") << unreadable << QString();
        QTest::newRow(qPrintable(where + ", a listing that is no array"))
            << sub << QByteArray(R"({"rval":0,"msg_id":1282,"listing":"100MEDIA/"})") << unreadable << QString();
    }
}

// A folder the camera refuses to list, or a reply without its listing, ends the walk with the
// reason; the card keeps the items listed before.
void TestYiMedia::refusedListingKeepsTheItems()
{
    QFETCH(bool, subFolder);
    QFETCH(QByteArray, reply);
    QFETCH(QString, words);
    QFETCH(QString, logged);
    fake()->addFolder("/A");
    fake()->addFile("", "ROOT.MP4", 100, kDate);
    fake()->addFile("/A", "YDXJ0001.MP4", 1000, kDate);
    QVERIFY(connectAndSettle(camera()));
    QVERIFY(refresh());
    const QStringList before = listed(camera());
    QCOMPARE(before, QStringList({"|ROOT.MP4", "/A|YDXJ0001.MP4"}));
    const int requestsBefore = listingRequests(fake()).size();

    // A Raw fault answers with these bytes instead of the fake's own reply; skip 1 lets the root
    // listing through first.
    FakeYiCamera::FaultRule rule;
    rule.kind = FakeYiCamera::Fault::Raw;
    rule.raw = reply;
    rule.skip = subFolder ? 1 : 0;
    fake()->setFault(1282, rule);
    // Only refusals log the channel line, while every row expects the "media listing failed"
    // warning.
    if (!logged.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(logged));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("media listing failed"));
    Answers& result = m_rig.answers();
    camera()->refreshMediaItems(recorder(result), false);
    QTRY_COMPARE(result.count(), 1);
    QVERIFY(result.failed());
    QCOMPARE(result.messages.first(), words);
    // One request when the root fails, two when the root passes and the sub-folder fails.
    QCOMPARE(listingRequests(fake()).size(), requestsBefore + (subFolder ? 2 : 1));
    QCOMPARE(listed(camera()), before);
    QVERIFY(!camera()->mediaManager()->isListingOpen());

    // The next listing that the camera answers lists the card again.
    fake()->clearFaults();
    fake()->addFile("/A", "YDXJ0002.MP4", 2000, kDate);
    QVERIFY(refresh());
    QCOMPARE(listed(camera()), QStringList({"|ROOT.MP4", "/A|YDXJ0001.MP4", "/A|YDXJ0002.MP4"}));
}

// A camera may list anything: each folder is listed once, and a walk that reaches a bound ends
// with an error, keeping what it listed.
void TestYiMedia::walkBounds_data()
{
    QTest::addColumn<QJsonArray>("root");       // DCIM's own listing (empty: the fake's files)
    QTest::addColumn<QJsonArray>("everywhere"); // added to every listing
    QTest::addColumn<int>("maxFolders");        // 0: default bounds
    QTest::addColumn<int>("maxItems");
    QTest::addColumn<QString>("error");         // empty: Ok
    QTest::addColumn<int>("requests");          // listing requests
    QTest::addColumn<int>("items");             // items listed

    // Every generated entry shares this value, so rows differ only in names.
    const QString v = QStringLiteral("1 bytes|2018-07-01 00:00:00");
    auto entry = [&v](const QString& name) { return QJsonValue(QJsonObject{{name, v}}); };
    // files(n) gives F0.MP4 to F(n-1).MP4, and folders(n) gives D0/ to D(n-1)/, all within one
    // listing.
    auto files = [&entry](int count) {
        QJsonArray list;
        for (int i = 0; i < count; ++i)
            list.append(entry(QStringLiteral("F%1.MP4").arg(i)));
        return list;
    };
    auto folders = [&entry](int count) {
        QJsonArray list;
        for (int i = 0; i < count; ++i)
            list.append(entry(QStringLiteral("D%1/").arg(i)));
        return list;
    };

    // A folder named twice is listed once: two requests, DCIM and A, and the one file.
    QTest::newRow("the same folder named twice")
        << QJsonArray{entry("A/"), entry("F.MP4"), entry("A/")} << QJsonArray() << 0 << 0 << QString() << 2 << 1;
    // X/ inside every listing nests without end; the default depth bound stops the walk after DCIM
    // and 16 levels, which makes 17 requests.
    QTest::newRow("a folder inside every folder")
        << QJsonArray() << QJsonArray{entry("X/")} << 0 << 0
        << QStringLiteral("The camera lists folders deeper than 16 levels.") << 17 << 0;
    // Each level adds 200 characters and a slash: five nested levels stay within 1024, the sixth
    // would pass it, so DCIM and five folders are listed, which makes 6 requests.
    QTest::newRow("a long folder inside every folder")
        << QJsonArray() << QJsonArray{entry(QString(200, QLatin1Char('L')) + "/")} << 0 << 0
        << QStringLiteral("A folder path on the camera is longer than 1024 characters.") << 6 << 0;
    // Six folders in one listing pass a bound of five, so the walk ends after the root listing
    // with no items.
    QTest::newRow("too many folders") << folders(6) << QJsonArray() << 5 << 0
                                      << QStringLiteral("The camera lists more than 5 folders.") << 1 << 0;
    // Five files over a bound of three: the walk ends with the error, and the three files read
    // before it are kept.
    QTest::newRow("too many files") << files(5) << QJsonArray() << 0 << 3
                                    << QStringLiteral("The camera lists more than 3 files.") << 1 << 3;
    // Exactly three files meet the bound, so there is no error.
    QTest::newRow("files up to the bound") << files(3) << QJsonArray() << 0 << 3 << QString() << 1 << 3;
}

void TestYiMedia::walkBounds()
{
    QFETCH(QJsonArray, root);
    QFETCH(QJsonArray, everywhere);
    QFETCH(int, maxFolders);
    QFETCH(int, maxItems);
    QFETCH(QString, error);
    QFETCH(int, requests);
    QFETCH(int, items);
    // An empty root column keeps the fake's own DCIM listing.
    if (!root.isEmpty())
        fake()->setRawListing("", root);
    fake()->everyListingAdds = everywhere;
    XiaomiYi4kMediaManager::WalkLimits limits;
    // Zero leaves the default bound from WalkLimits in place.
    if (maxFolders > 0)
        limits.maxFolders = maxFolders;
    if (maxItems > 0)
        limits.maxItems = maxItems;
    camera()->mediaManager()->setWalkLimits(limits);
    QVERIFY(connectAndSettle(camera()));
    if (!error.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("media listing ended"));

    Answers& result = m_rig.answers();
    camera()->refreshMediaItems(recorder(result), false);
    QTRY_COMPARE_WITH_TIMEOUT(result.count(), 1, 20000);
    QCOMPARE(result.ok(), error.isEmpty());
    QCOMPARE(result.messages.first(), error);
    // After settling, the request and item counts are final, and the last check shows no second
    // answer came late.
    QVERIFY(settle(camera()));
    QCOMPARE(listingRequests(fake()).size(), requests);
    QCOMPARE(camera()->mediaItems()->count(), items);
    for (const QString& request : listingRequests(fake()))
        QVERIFY(request.size() <= limits.maxPathLength + 8); // the path and " -D -S"
    QCOMPARE(result.count(), 1);
}

namespace {
// Counts log lines that mention unsafe names, then passes each message to the handler installed
// before, so the usual handling still happens.
int g_unsafeLines = 0;
QtMessageHandler g_previousHandler = nullptr;
void countUnsafeLines(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("unsafe name")))
        ++g_unsafeLines;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}
} // namespace

// A listing full of unsafe names is ignored with a bounded number of log lines.
void TestYiMedia::unsafeNamesLoggedBounded()
{
    // 500 file names holding a backslash, then one good file at the end.
    QJsonArray root;
    for (int i = 0; i < 500; ++i)
        root.append(QJsonObject{{QStringLiteral("a\\%1.mp4").arg(i), "1 bytes|2018-07-01 00:00:00"}});
    root.append(QJsonObject{{"GOOD.MP4", "1 bytes|2018-07-01 00:00:00"}});
    fake()->setRawListing("", root);
    QVERIFY(connectAndSettle(camera()));
    // 20 lines name single entries, and one summary line covers the rest: 500 - 20 = 480.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("480 more entries with unsafe names ignored"));
    g_unsafeLines = 0;
    // The counting handler is installed only around the refresh and restored right after, before
    // any check can return early.
    g_previousHandler = qInstallMessageHandler(countUnsafeLines);
    const bool ok = refresh();
    qInstallMessageHandler(g_previousHandler);
    QVERIFY(ok);
    QCOMPARE(listed(camera()), QStringList({"|GOOD.MP4"}));
    // 20 single-entry lines plus the summary, which also contains "unsafe name".
    QCOMPARE(g_unsafeLines, 20 + 1);
}

// A listing that comes in many small writes (a slow link) is read to its end.
void TestYiMedia::listingInManyPieces()
{
    // Names are zero-padded to four digits, YDXJ0000 to YDXJ0039, with sizes 1000 to 1039.
    for (int i = 0; i < 40; ++i)
        fake()->addFile("", QStringLiteral("YDXJ%1.MP4").arg(i, 4, 10, QLatin1Char('0')), 1000 + i, kDate);
    QVERIFY(connectAndSettle(camera()));
    // The split fault makes the fake send its listing reply in many small writes.
    fake()->setFault(1282, FakeYiCamera::FaultRule::split(60, 3));
    QVERIFY(refresh());
    QCOMPARE(camera()->mediaItems()->count(), 40);
    // The last file's size shows the tail of the reply was read and parsed.
    QCOMPARE(find(camera(), "YDXJ0039.MP4")->fileSize(), 1039LL);
}

void TestYiMedia::newerRefreshSupersedesTheOlder()
{
    fake()->addFile("", "ONE.MP4", 10, kDate);
    QVERIFY(connectAndSettle(camera()));
    // The split reply keeps the first walk reading while the second refresh starts.
    fake()->setFault(1282, FakeYiCamera::FaultRule::split(4, 30));
    Answers& first = m_rig.answers();
    camera()->refreshMediaItems(recorder(first), false);
    Answers& second = m_rig.answers();
    camera()->refreshMediaItems(recorder(second), false);
    // The first refresh has failed before any event loop runs, so the newer call answers the older
    // one at once.
    QVERIFY(first.failed());
    QTRY_VERIFY(second.ok());
    QVERIFY(settle(camera()));
    QCOMPARE(first.count(), 1);
    // The older walk's late reply added nothing: the file is listed once.
    QCOMPARE(listed(camera()), QStringList({"|ONE.MP4"}));
}

void TestYiMedia::bigFolderKeepsAnswering_data()
{
    // Rows come from ListingWatch and give the cut column: an empty cut means no interruption,
    // "refresh" a second refresh, and any other value takes the else branch below.
    ListingWatch::addCutRows();
}

// A folder of many files is read in steps: the program answers meanwhile, the list changes
// once, when the walk is whole, and the caller is answered after that. A new refresh or a
// disconnect while it is read keeps the list and answers the caller once, with an error.
void TestYiMedia::bigFolderKeepsAnswering()
{
    QFETCH(QString, cut);
    fake()->addFile("", "OLD1.MP4", 10, kDate);
    fake()->addFile("", "OLD2.MP4", 10, kDate);
    QVERIFY(connectAndSettle(camera()));
    QVERIFY(refresh());
    QCOMPARE(camera()->mediaItems()->count(), 2);
    // 3500 files in one folder plus the two old root files make 3502 items once the walk is whole.
    constexpr int kFiles = 3500;
    for (int i = 0; i < kFiles; ++i)
        fake()->addFile("/100MEDIA", QString("YDXJ%1.MP4").arg(i, 4, 10, QLatin1Char('0')), 1000, kDate);
    constexpr int kItems = kFiles + 2;

    Answers& big = m_rig.answers();
    Answers& second = m_rig.answers();
    int rowsAtAnswer = -1;
    // The watch follows the manager and the item model until big has an answer; the cutter
    // interrupts the walk as cut says, with second recording the answers of what it starts.
    ListingWatch watch(camera()->mediaManager(), camera()->mediaItems(), [&big] { return big.count() > 0; },
                       ListingWatch::cutter(camera(), cut, recorder(second)));
    const CommandCallback record = recorder(big);
    // The callback samples the row count at the moment of the answer, to show whether the list
    // changed before the caller heard back.
    camera()->refreshMediaItems(
        [&, record](AppConstants::CommandResult result, const QString& message, const QByteArray& data) {
            rowsAtAnswer = camera()->mediaItems()->count();
            record(result, message, data);
        },
        false);
    QTRY_COMPARE(big.count(), 1);
    watch.verifyReadInSteps(2);
    if (cut.isEmpty()) {
        QVERIFY(big.ok());
        // Complete walk: all 3502 rows were in place when the answer came, and the model was
        // replaced once.
        QCOMPARE(rowsAtAnswer, kItems);
        watch.verifyOneReplacement();
        return;
    }
    QVERIFY(big.failed());
    // An interrupted walk answers with the two old rows still listed.
    QCOMPARE(rowsAtAnswer, 2);
    if (cut == "refresh") {
        QTRY_VERIFY(second.ok());
        QCOMPARE(camera()->mediaItems()->count(), kItems);
    } else {
        // For a cut other than refresh, waits until the manager stops reading, then checks that
        // the model saw no inserts.
        QTRY_VERIFY(!camera()->mediaManager()->isReadingListing());
        QCOMPARE(watch.inserts, 0);
    }
    // Still a single answer for the interrupted refresh.
    QCOMPARE(big.count(), 1);
}

void TestYiMedia::thumbnailsAndDownload()
{
    // One video of 150000 bytes and one photo in /100MEDIA; refresh(true) also asks for
    // thumbnails.
    fake()->addFile("/100MEDIA", "YDXJ0001.MP4", 150000, kDate);
    fake()->addFile("/100MEDIA", "YDXJ0002.jpg", 0, kDate);
    QVERIFY(connectAndSettle(camera()));
    QVERIFY(refresh(true));
    XiaomiYi4kMediaItem* clip = find(camera(), "YDXJ0001.MP4");
    XiaomiYi4kMediaItem* photo = find(camera(), "YDXJ0002.jpg");
    QVERIFY(clip && photo);
    QTRY_VERIFY(!clip->icon().isNull());
    QTRY_VERIFY(!photo->icon().isNull());
    // The video's thumbnail is fetched once as its .THM file, the photo's through "?type=thumb" on
    // the file itself.
    QCOMPARE(fake()->media()->hits("/DCIM/100MEDIA/YDXJ0001.THM"), 1);
    bool photoThumbRequested = false;
    for (const FakeHttpServer::Request& request : fake()->media()->requests())
        photoThumbRequested |= request.target == "/DCIM/100MEDIA/YDXJ0002.jpg?type=thumb";
    QVERIFY(photoThumbRequested);

    Answers& result = m_rig.answers();
    MediaDownloadItem* entry = camera()->downloadMediaItem(clip, recorder(result), false, QString());
    QVERIFY(entry);
    QTRY_COMPARE_WITH_TIMEOUT(entry->downloadStatus(), MediaDownloadItem::DS_Finished, 10000);
    QVERIFY(result.ok());
    // The file lands in this test's temporary folder under its listed name.
    QFile written(m_target->path() + "/YDXJ0001.MP4");
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray body = written.readAll();
    QCOMPARE(body.size(), 150000);
    // A byte at offset 1234 is compared with the server's generated pattern, showing the body is
    // the served content and not just the right length.
    QCOMPARE(body.at(1234), FakeHttpServer::generatedByte(1234));
}

// The Yi's listing keeps the thumbnails still being fetched: a second listing's items get
// theirs from the cache, or, when it was cleared, from the camera again.
void TestYiMedia::listedTwiceWithThumbnails_data()
{
    QTest::addColumn<bool>("clearCache");
    QTest::newRow("from the cache") << false;
    QTest::newRow("cache cleared") << true;
}

void TestYiMedia::listedTwiceWithThumbnails()
{
    QFETCH(bool, clearCache);
    // Thumbnails cached by earlier tests are deleted first, so the first refresh must fetch all
    // three from the camera.
    DatabaseManager::instance()->deleteThumbnails(0);
    const QStringList names = {"YDXJ0001.jpg", "YDXJ0002.jpg", "YDXJ0003.jpg"};
    for (const QString& name : names)
        fake()->addFile("/100MEDIA", name, 0, kDate);
    QVERIFY(connectAndSettle(camera()));
    const auto allHaveThumbnails = [this, &names] {
        for (const QString& name : names) {
            XiaomiYi4kMediaItem* item = find(camera(), name);
            if (!item || item->icon().isNull())
                return false;
        }
        return true;
    };
    // Counts the fake's HTTP requests for one file's "?type=thumb" address.
    const auto fetches = [this](const QString& name) {
        int hits = 0;
        for (const FakeHttpServer::Request& request : fake()->media()->requests())
            hits += request.target == "/DCIM/100MEDIA/" + name + "?type=thumb" ? 1 : 0;
        return hits;
    };
    QVERIFY(refresh(true));
    QTRY_VERIFY_WITH_TIMEOUT(allHaveThumbnails(), 10000);
    // Clearing between the refreshes sends the second listing back to the camera for its
    // thumbnails.
    if (clearCache)
        DatabaseManager::instance()->deleteThumbnails(0);
    QVERIFY(refresh(true));
    QTRY_VERIFY_WITH_TIMEOUT(allHaveThumbnails(), 10000);
    // One fetch per photo when the second listing used the cache, two when it was cleared.
    for (const QString& name : names)
        QCOMPARE(fetches(name), clearCache ? 2 : 1);
}

// The camera lists each file's size: a file that fits beside the free-space margin is saved,
// also where the reserve kept for files of unknown size would not fit.
void TestYiMedia::listedFileNeedsOnlyTheMargin()
{
    fake()->addFile("/100MEDIA", "YDXJ0001.MP4", 150000, kDate);
    QVERIFY(connectAndSettle(camera()));
    QVERIFY(refresh());
    XiaomiYi4kMediaItem* clip = find(camera(), "YDXJ0001.MP4");
    QVERIFY(clip);
    XiaomiYi4kMediaManager* manager = camera()->mediaManager();
    QCOMPARE(manager->listedDownloadSize(clip), 150000LL);
    // Free space is the margin plus the file plus 100000 bytes: room for the listed size, yet
    // below the reserve checked next.
    const qint64 free = manager->freeSpaceMargin() + 150000 + 100000;
    // A download sized by the reserve would not fit here, so finishing proves the listed size was
    // used.
    QVERIFY(free < manager->freeSpaceReserve());
    // The reported free space shrinks by what the target folder already holds, so it falls as the
    // file is written.
    manager->setFreeSpaceProvider([free](const QString& folder) {
        qint64 used = 0;
        for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
            used += info.size();
        return free - used;
    });
    Answers& result = m_rig.answers();
    MediaDownloadItem* entry = camera()->downloadMediaItem(clip, recorder(result), false, QString());
    QVERIFY(entry);
    QTRY_VERIFY_WITH_TIMEOUT(entry->isEnded(), 10000);
    // errorText shows the reason if the download ended in any other state.
    QVERIFY2(entry->downloadStatus() == MediaDownloadItem::DS_Finished, qPrintable(entry->errorText()));
    QCOMPARE(QFileInfo(m_target->path() + "/YDXJ0001.MP4").size(), 150000LL);
}

void TestYiMedia::deletion()
{
    fake()->addFile("/100MEDIA", "YDXJ0001.MP4", 10, kDate);
    fake()->addFile("/100MEDIA", "YDXJ0002.MP4", 20, kDate);
    QVERIFY(connectAndSettle(camera()));
    QVERIFY(refresh());
    XiaomiYi4kMediaItem* clip = find(camera(), "YDXJ0001.MP4");

    Answers& result = m_rig.answers();
    // Deleting sends msg_id 1281 with the full camera path, removes the file on the fake and drops
    // the item from the list.
    camera()->deleteMediaItem(clip, recorder(result));
    QTRY_VERIFY(result.ok());
    const QJsonObject request = fake()->requests().last();
    QCOMPARE(request.value("msg_id").toInt(), 1281);
    QCOMPARE(request.value("param").toString(), QStringLiteral("/tmp/fuse_d/DCIM/100MEDIA/YDXJ0001.MP4"));
    QCOMPARE(fake()->files("/100MEDIA"), QStringList({"YDXJ0002.MP4"}));
    QCOMPARE(listed(camera()), QStringList({"/100MEDIA|YDXJ0002.MP4"}));
    // The answer's data carries the reply, which contains the message id 1281.
    QVERIFY(result.data.first().contains("1281"));

    // The list refreshed before the reply: the item is gone, the answer still comes.
    XiaomiYi4kMediaItem* other = find(camera(), "YDXJ0002.MP4");
    // The split fault delays the delete reply, so the list can be cleared while it is pending.
    fake()->setFault(1281, FakeYiCamera::FaultRule::split(3, 50));
    Answers& late = m_rig.answers();
    camera()->deleteMediaItem(other, recorder(late));
    // The item is removed while its delete is pending, and the answer must still arrive ok.
    camera()->mediaItems()->clear();
    QTRY_VERIFY(late.ok());

    // Something that is not a file of this camera.
    Answers& wrong = m_rig.answers();
    // A null item fails at once.
    camera()->deleteMediaItem(nullptr, recorder(wrong));
    QVERIFY(wrong.failed());
}

KX_TEST_MAIN(TestYiMedia)
#include "test_yi_media.moc"
