// Media of a Theta: listing (the public capture included), the parser's rules for odd entries,
// thumbnails, a download, deletion, and all of it in Wifi client mode behind Digest
// authentication without credentials in any address or log line.

#include "cameras/ricoh/ricohthetasmediamanager.h"
#include "kxtest.h"
#include "listingwatch.h"
#include "media/mediadownloadmanager.h"
#include "ricohtesthelpers.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QDir>
#include <QTemporaryDir>

using namespace ricohtest;

namespace {

// Builds a listing reply of the form {"results":{"entries":[...]}}; the parser tests feed it to
// the media manager, and the fake camera sends it as its camera.listFiles reply.
QByteArray listing(const QJsonArray& entries)
{
    return QJsonDocument(QJsonObject{{"results", QJsonObject{{"entries", entries}}}}).toJson();
}

// qobject_cast gives null when the item at that index is not a file item, so a caller that
// dereferences the result relies on the listing having produced file items there.
AbstractFileDirMediaItem* itemAt(AbstractCamera* camera, int index)
{
    return qobject_cast<AbstractFileDirMediaItem*>(camera->mediaItems()->itemAt(index));
}

// The files are added out of name order, so the newest-first order the tests expect must come from
// the dates (16:00 for 0003, 15:00 for 0002, 14:00 for 0001) and not from insertion. The three
// sizes of 1500, 2000 and 2500 bytes tell the files apart after a download.
void addThreeFiles(OscFakeCamera& fake)
{
    fake.addFile("R0010001.JPG", QByteArray(1500, 'a'), "2018:07:26 14:00:00+02:00");
    fake.addFile("R0010003.MP4", QByteArray(2500, 'c'), "2018:07:26 16:00:00+02:00");
    fake.addFile("R0010002.JPG", QByteArray(2000, 'b'), "2018:07:26 15:00:00+02:00");
}

// Starts a refresh and waits until its callback has run exactly once. False means the caller was
// never answered within kWaitMs, not that the listing failed; answer->result says that.
bool refresh(RicohThetaSCamera* camera, bool thumbnails, Answer* answer)
{
    camera->refreshMediaItems(answer->callback(), thumbnails);
    return QTest::qWaitFor([answer] { return answer->count == 1; }, kWaitMs);
}

} // namespace

class TestRicohMedia : public QObject
{
    Q_OBJECT
private slots:
    void listsNewestFirstWithThumbnails();
    void readsThePublicCapture();
    void parsesOddEntries_data();
    void parsesOddEntries();
    void replyThatIsNoListing_data();
    void replyThatIsNoListing();
    void failedListing_data();
    void failedListing();
    void overlappingRefreshesListOnce();
    void bigListingKeepsAnswering_data();
    void bigListingKeepsAnswering();
    void downloadAndDelete();
    void clientModeKeepsCredentialsOutOfAddresses_data();
    void clientModeKeepsCredentialsOutOfAddresses();
    void requestsStayOnTheCamera_data();
    void requestsStayOnTheCamera();
};

// Lists three files with thumbnails and checks their order, addresses, fields and icons, as well
// as the exact parameters the driver sent.
void TestRicohMedia::listsNewestFirstWithThumbnails()
{
    Rig rig;
    QVERIFY(rig.connect());
    addThreeFiles(*rig.fake);
    Answer answer;
    QVERIFY(refresh(rig.camera.get(), true, &answer));
    QVERIFY2(answer.ok(), qPrintable(answer.message));
    QCOMPARE(rig.camera->mediaItems()->count(), 3);
    // Expected order by date, newest first.
    const QStringList expected{"R0010003.MP4", "R0010002.JPG", "R0010001.JPG"};
    for (int i = 0; i < expected.size(); ++i) {
        AbstractFileDirMediaItem* item = itemAt(rig.camera.get(), i);
        QCOMPARE(item->filename(), expected.at(i));
        // directory() holds the full file URL the camera reported, and getUrl() gives the same
        // address.
        QCOMPARE(item->directory(), rig.fake->fileUrl(expected.at(i)));
        QCOMPARE(item->getUrl(), item->directory());
        // The thumbnail address is the file URL with "?type=thumb" appended.
        QCOMPARE(rig.camera->mediaManager()->getThumbnailUrl(item), item->directory() + "?type=thumb");
    }
    AbstractFileDirMediaItem* newest = itemAt(rig.camera.get(), 0);
    QCOMPARE(newest->fileSize(), 2500);
    QCOMPARE(newest->mediaType(), MediaItem::MT_Video);
    // R0010003.MP4 was stamped 16:00+02:00, which is 14:00 UTC, so the zone is applied and not
    // dropped.
    QCOMPARE(newest->dateTime(), QDateTime(QDate(2018, 7, 26), QTime(14, 0), Qt::UTC));
    // Thumbnails arrive after the listing has been answered, so each icon is polled for rather
    // than checked at once.
    for (int i = 0; i < expected.size(); ++i)
        QTRY_VERIFY_WITH_TIMEOUT(!rig.camera->mediaItems()->itemAt(i)->icon().isNull(), kWaitMs);

    // QJsonObject keeps its keys sorted, so the compact text is stable, and the whole parameter
    // object of the first listFiles command can be compared byte for byte.
    const QJsonObject parameters = rig.fake->commands("camera.listFiles").value(0).value("parameters").toObject();
    QCOMPARE(QJsonDocument(parameters).toJson(QJsonDocument::Compact),
             QByteArray("{\"_detail\":false,\"_sort\":\"newest\",\"entryCount\":100000,\"fileType\":\"all\",\"maxThumbSize\":0}"));
}

void TestRicohMedia::readsThePublicCapture()
{
    Rig rig;
    QVERIFY(rig.connect());
    // A recorded camera reply replaces the fake's own listing, so the parser is checked against
    // real field layouts.
    QFile capture(QStringLiteral(KX_RICOH_CAPTURES_DIR "/theta_v_listfiles_dualfisheye.json"));
    QVERIFY(capture.open(QIODevice::ReadOnly));
    rig.fake->setListingReply(capture.readAll());
    Answer answer;
    QVERIFY(refresh(rig.camera.get(), false, &answer));
    QVERIFY(answer.ok());
    QCOMPARE(rig.camera->mediaItems()->count(), 2);
    AbstractFileDirMediaItem* first = itemAt(rig.camera.get(), 0);
    QCOMPARE(first->filename(), QStringLiteral("R0010014.MP4"));
    QCOMPARE(first->directory(),
             QStringLiteral("http://192.168.1.1/files/150100525831424d420709bd9bf27400/100RICOH/R0010014.MP4"));
    // A size of about 25 MB is read exactly.
    QCOMPARE(first->fileSize(), 24955909);
    // "dateTimeZone" is the camera's clock with its zone (+09:00).
    QCOMPARE(first->dateTime(), QDateTime(QDate(2023, 6, 22), QTime(7, 4, 17), Qt::UTC));
    QCOMPARE(itemAt(rig.camera.get(), 1)->fileSize(), 9160386);
}

// Each row holds one listing entry and the name, URL, size and date the parser must make of it.
// Most rows change a single key of a complete entry.
void TestRicohMedia::parsesOddEntries_data()
{
    QTest::addColumn<QJsonValue>("entry");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("url");
    QTest::addColumn<qlonglong>("size");
    QTest::addColumn<QDateTime>("date");

    const QJsonObject full{{"name", "R1.JPG"}, {"fileUrl", "http://cam/R1.JPG"}, {"size", 4000}, {"dateTime", "2018:07:26 14:05:09"}};
    // A "dateTime" without a zone is read as local time.
    const QDateTime local(QDate(2018, 7, 26), QTime(14, 5, 9), Qt::LocalTime);
    // Both lambdas copy the complete entry and change one key, so every row differs from
    // "complete" in that key only.
    auto with = [&full](const char* key, const QJsonValue& value) {
        QJsonObject entry = full;
        entry.insert(key, value);
        return entry;
    };
    auto without = [&full](const char* key) {
        QJsonObject entry = full;
        entry.remove(key);
        return entry;
    };
    QTest::newRow("complete") << QJsonValue(full) << "R1.JPG" << "http://cam/R1.JPG" << 4000LL << local;
    // Sizes at and just past 2^31 come through as exact 64-bit values rather than wrapping.
    QTest::newRow("largest 32-bit size") << QJsonValue(with("size", 2147483647.0)) << "R1.JPG" << "http://cam/R1.JPG"
                                         << 2147483647LL << local;
    QTest::newRow("size of 2^31") << QJsonValue(with("size", 2147483648.0)) << "R1.JPG" << "http://cam/R1.JPG"
                                  << 2147483648LL << local;
    // A size that is present but unusable (a fraction or text) gives 0, while a missing size (the
    // "no size" row) gives -1, so the two cases stay distinguishable.
    QTest::newRow("fractional size") << QJsonValue(with("size", 1.5)) << "R1.JPG" << "http://cam/R1.JPG" << 0LL << local;
    QTest::newRow("size as text") << QJsonValue(with("size", "12")) << "R1.JPG" << "http://cam/R1.JPG" << 0LL << local;
    QTest::newRow("no size") << QJsonValue(without("size")) << "R1.JPG" << "http://cam/R1.JPG" << -1LL << local;
    QTest::newRow("no URL") << QJsonValue(without("fileUrl")) << "R1.JPG" << QString() << 4000LL << local;
    QTest::newRow("no name") << QJsonValue(without("name")) << QString() << "http://cam/R1.JPG" << 4000LL << local;
    // A "dateTime" that carries a zone suffix does not match the local format and gives no date.
    // Only "dateTimeZone" is read with a zone.
    QTest::newRow("date with more") << QJsonValue(with("dateTime", "2018:07:26 14:05:09+02:00")) << "R1.JPG"
                                    << "http://cam/R1.JPG" << 4000LL << QDateTime();
    // 14:05:09 at -03:30 is 14:05:09 + 3:30 = 17:35:09 UTC.
    QTest::newRow("zone date only") << QJsonValue(QJsonObject{{"dateTimeZone", "2018:07:26 14:05:09-03:30"}}) << QString()
                                    << QString() << -1LL << QDateTime(QDate(2018, 7, 26), QTime(17, 35, 9), Qt::UTC);
    // "+2" is not a full hh:mm offset, so the date is invalid.
    QTest::newRow("bad zone") << QJsonValue(QJsonObject{{"dateTimeZone", "2018:07:26 14:05:09+2"}}) << QString()
                              << QString() << -1LL << QDateTime();
    // A non-object entry still becomes one item, with empty name and URL, size -1 and no date.
    QTest::newRow("not an object") << QJsonValue(5) << QString() << QString() << -1LL << QDateTime();
}

void TestRicohMedia::parsesOddEntries()
{
    QFETCH(QJsonValue, entry);
    QFETCH(QString, name);
    QFETCH(QString, url);
    QFETCH(qlonglong, size);
    QFETCH(QDateTime, date);

    RicohThetaSCamera camera("Parser", CameraModel::RicohThetaS);
    // parseMediaList returns true only on failure, as the rows of replyThatIsNoListing show. A
    // parsed listing returns false, and no connection or callback is needed.
    QVERIFY(!camera.mediaManager()->parseMediaList(listing(QJsonArray{entry}), CommandCallback(), false));
    QCOMPARE(camera.mediaItems()->count(), 1);
    AbstractFileDirMediaItem* item = itemAt(&camera, 0);
    QCOMPARE(item->filename(), name);
    QCOMPARE(item->directory(), url);
    QCOMPARE(item->fileSize(), size);
    // Validity is compared first, so rows that expect no date never compare two invalid QDateTime
    // values.
    QCOMPARE(item->dateTime().isValid(), date.isValid());
    if (date.isValid())
        QCOMPARE(item->dateTime(), date);
}

// Only bytes that are not JSON at all count as a failed parse. JSON without results, without
// entries, or with entries that are not a list parses without failure and still yields no items.
void TestRicohMedia::replyThatIsNoListing_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("failed");
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("not JSON") << QByteArray("{\"results\": [") << true;
    QTest::newRow("no results") << QByteArray("{}") << false;
    QTest::newRow("no entries") << QByteArray("{\"results\": {}}") << false;
    QTest::newRow("entries not a list") << QByteArray("{\"results\": {\"entries\": 3}}") << false;
}

void TestRicohMedia::replyThatIsNoListing()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, failed);
    RicohThetaSCamera camera("Parser", CameraModel::RicohThetaS);
    QCOMPARE(camera.mediaManager()->parseMediaList(reply, CommandCallback(), false), failed);
    QCOMPARE(camera.mediaItems()->count(), 0);
}

// Each row holds the fault, the start of the expected message (empty meaning success), whether the
// three listed items survive, and the results object of a reply that is done.
void TestRicohMedia::failedListing_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<QJsonObject>("results"); // of a reply that is done
    // The fault kind is stored as an int and converted back to FaultKind in the test.
    const auto row = [](const char* name, OscFakeCamera::FaultKind kind, const char* message, bool kept,
                        const QJsonObject& results = QJsonObject()) {
        QTest::newRow(name) << int(kind) << QString(message) << kept << results;
    };
    // The camera's refusal says it has no list to give.
    row("refused", OscFakeCamera::ErrorObject, "Card error.", false);
    // A reply that is no listing says nothing of the card: the media browser must not show an
    // empty card that the camera never reported. A chunk size past 64 bits is damage, as on
    // every path.
    row("chunk size past 64 bits", OscFakeCamera::HugeChunk, "The camera sent a damaged reply.", true);
    row("204", OscFakeCamera::NoContent, "The camera's listing reply was empty.", true);
    row("empty 200", OscFakeCamera::EmptyBody, "The camera's listing reply was empty.", true);
    row("unreadable", OscFakeCamera::InvalidJson, "The camera's reply could not be read.", true);
    row("no answer", OscFakeCamera::NoAnswer, "Connection timeout.", true);
    // The four rows whose reply is done but holds no usable entries share this message.
    const char* unreadableListing = "The camera's listing reply could not be read.";
    row("done without results", OscFakeCamera::DoneWithoutResults, unreadableListing, true);
    row("results without entries", OscFakeCamera::DoneWithResults, unreadableListing, true, QJsonObject{{"totalEntries", 3}});
    row("entries not a list", OscFakeCamera::DoneWithResults, unreadableListing, true, QJsonObject{{"entries", 3}});
    row("entries an object", OscFakeCamera::DoneWithResults, unreadableListing, true,
        QJsonObject{{"entries", QJsonObject{{"name", "R0010001.JPG"}}}});
    // For contrast: an empty list of entries is a card without files, no failure (no message).
    row("empty card", OscFakeCamera::DoneWithResults, "", false, QJsonObject{{"entries", QJsonArray()}, {"totalEntries", 0}});
}

// A listing that fails says why; the list is emptied only by the camera's refusal (and by an
// empty card's listing).
void TestRicohMedia::failedListing()
{
    QFETCH(int, kind);
    QFETCH(QString, message);
    QFETCH(bool, kept);
    QFETCH(QJsonObject, results);
    Rig rig;
    QVERIFY(rig.connect());
    addThreeFiles(*rig.fake);
    Answer first;
    // A healthy first listing provides three items, so that the faulty listing can show whether it
    // kept or cleared them.
    QVERIFY(refresh(rig.camera.get(), false, &first));
    QCOMPARE(rig.camera->mediaItems()->count(), 3);

    // Only a camera that stays silent is waited for briefly.
    rig.camera->setRequestTimeout(kind == OscFakeCamera::NoAnswer ? 500 : kRequestTimeoutMs);
    // times = 1 faults only the next listFiles, so the third refresh reaches the healthy camera.
    OscFakeCamera::Fault fault;
    fault.kind = OscFakeCamera::FaultKind(kind);
    // The refusal row expects this text back as the message.
    fault.message = "Card error.";
    fault.results = results;
    fault.times = 1;
    rig.fake->setFault("camera.listFiles", fault);
    Answer second;
    QVERIFY(refresh(rig.camera.get(), false, &second));
    // Only the empty-card row, whose message is empty, is answered with success.
    QCOMPARE(second.result, message.isEmpty() ? AppConstants::CommandResult_Ok : AppConstants::CommandResult_Error);
    // startsWith lets the driver add detail after the expected text.
    QVERIFY2(message.isEmpty() ? second.message.isEmpty() : second.message.startsWith(message), qPrintable(second.message));
    QCOMPARE(rig.camera->mediaItems()->count(), kept ? 3 : 0);
    // A kept list still has its newest item first.
    if (kept)
        QCOMPARE(itemAt(rig.camera.get(), 0)->filename(), QStringLiteral("R0010003.MP4"));

    // The next healthy listing replaces the list.
    rig.camera->setRequestTimeout(kRequestTimeoutMs);
    // A fourth file makes the healthy listing's count of 4 distinguishable from a kept list of 3.
    rig.fake->addFile("R0010004.JPG", QByteArray(10, 'd'), "2018:07:26 17:00:00+02:00");
    Answer third;
    QVERIFY(refresh(rig.camera.get(), false, &third));
    QVERIFY2(third.ok(), qPrintable(third.message));
    QCOMPARE(rig.camera->mediaItems()->count(), 4);
}

// Two refreshes started back to back: the first is answered with an error, the second succeeds,
// and the list holds the three files once, not twice.
void TestRicohMedia::overlappingRefreshesListOnce()
{
    Rig rig;
    QVERIFY(rig.connect());
    addThreeFiles(*rig.fake);
    Answer first;
    Answer second;
    rig.camera->refreshMediaItems(first.callback(), false);
    rig.camera->refreshMediaItems(second.callback(), false);
    QTRY_VERIFY_WITH_TIMEOUT(first.count == 1 && second.count == 1, kWaitMs);
    QCOMPARE(first.result, AppConstants::CommandResult_Error);
    QVERIFY(second.ok());
    QCOMPARE(rig.camera->mediaItems()->count(), 3);
}

// Rows come from ListingWatch::addCutRows, with a "cut" column. An empty cut means the listing is
// read to its end without interruption.
void TestRicohMedia::bigListingKeepsAnswering_data()
{
    ListingWatch::addCutRows();
}

// A listing of many files is read in steps: the program answers meanwhile, the list changes
// once, when it is whole, and the caller is answered after that. A new refresh or a
// disconnect while it is read keeps the list and answers the caller once, with an error.
void TestRicohMedia::bigListingKeepsAnswering()
{
    QFETCH(QString, cut);
    Rig rig;
    QVERIFY(rig.connect());
    addThreeFiles(*rig.fake);
    Answer first;
    QVERIFY(refresh(rig.camera.get(), false, &first));
    QCOMPARE(rig.camera->mediaItems()->count(), 3);
    // 3500 entries, named with the index zero-padded to 7 digits, e.g. i = 42 gives
    // "R0000042.JPG". Each fileUrl points to the fake camera.
    constexpr int kItems = 3500;
    QJsonArray entries;
    for (int i = 0; i < kItems; ++i) {
        const QString name = QString("R%1.JPG").arg(i, 7, 10, QLatin1Char('0'));
        entries.append(QJsonObject{{"name", name}, {"fileUrl", rig.fake->fileUrl(name)}, {"size", 1000},
                                   {"dateTimeZone", "2018:07:26 14:00:00+02:00"}});
    }
    rig.fake->setListingReply(listing(entries));

    Answer big;
    Answer second;
    // The row count at the moment the callback runs shows whether the list was replaced before the
    // caller was answered.
    int rowsAtAnswer = -1;
    RicohThetaSCamera* camera = rig.camera.get();
    // The watch observes the manager and the model until big has been answered. The cutter
    // interrupts the reading as the row's cut says, passing second's callback to any refresh it
    // starts.
    ListingWatch watch(camera->mediaManager(), camera->mediaItems(), [&big] { return big.count > 0; },
                       ListingWatch::cutter(camera, cut, second.callback()));
    const CommandCallback record = big.callback();
    // The wrapper records the row count and then forwards to big's callback, which is copied into
    // the lambda.
    camera->refreshMediaItems(
        [&, record](AppConstants::CommandResult result, const QString& message, const QByteArray& data) {
            rowsAtAnswer = camera->mediaItems()->count();
            record(result, message, data);
        },
        false);
    QTRY_COMPARE_WITH_TIMEOUT(big.count, 1, kWaitMs);
    watch.verifyReadInSteps(3);
    // Uninterrupted: a successful answer, given only after all 3500 rows are in, and a single
    // replacement of the list.
    if (cut.isEmpty()) {
        QVERIFY(big.ok());
        QCOMPARE(rowsAtAnswer, kItems);
        watch.verifyOneReplacement();
        return;
    }
    // Interrupted: an error answer while the old three rows are still shown.
    QCOMPARE(big.result, AppConstants::CommandResult_Error);
    QCOMPARE(rowsAtAnswer, 3);
    // After a new refresh, that refresh is answered and delivers the full list.
    if (cut == "refresh") {
        QTRY_VERIFY_WITH_TIMEOUT(second.ok(), kWaitMs);
        QCOMPARE(camera->mediaItems()->count(), kItems);
    } else {
        // After any other cut, the test waits until reading has stopped and checks that no row of
        // the big listing was inserted.
        QTRY_VERIFY_WITH_TIMEOUT(!camera->mediaManager()->isReadingListing(), kWaitMs);
        QCOMPARE(watch.inserts, 0);
    }
    // Whatever the cut, the first caller is answered exactly once.
    QCOMPARE(big.count, 1);
}

void TestRicohMedia::downloadAndDelete()
{
    Rig rig;
    QVERIFY(rig.connect());
    addThreeFiles(*rig.fake);
    Answer listed;
    QVERIFY(refresh(rig.camera.get(), false, &listed));
    // Index 1 in newest-first order is R0010002.JPG.
    MediaItem* item = rig.camera->mediaItems()->itemAt(1); // R0010002.JPG

    QTemporaryDir target;
    Answer downloaded;
    // The download goes into the temporary folder; the returned entry gives the path it wrote.
    MediaDownloadItem* entry = rig.camera->downloadMediaItem(item, downloaded.callback(), false, target.path());
    QVERIFY(entry);
    QTRY_COMPARE_WITH_TIMEOUT(downloaded.count, 1, kWaitMs);
    QVERIFY2(downloaded.ok(), qPrintable(downloaded.message));
    QFile file(entry->downloadedFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The content matches the 2000 'b' bytes the fake holds for that file.
    QCOMPARE(file.readAll(), QByteArray(2000, 'b'));

    // The URL is taken before deletion, because the item leaves the list when the delete succeeds.
    const QString url = rig.fake->fileUrl("R0010002.JPG");
    Answer deleted;
    rig.camera->deleteMediaItem(item, deleted.callback());
    QTRY_COMPARE_WITH_TIMEOUT(deleted.count, 1, kWaitMs);
    QVERIFY2(deleted.ok(), qPrintable(deleted.message));
    QVERIFY(!rig.fake->hasFile("R0010002.JPG"));
    // The deleted item leaves the list, 3 to 2.
    QCOMPARE(rig.camera->mediaItems()->count(), 2);
    const QJsonObject parameters = rig.fake->commands("camera.delete").value(0).value("parameters").toObject();
    // The delete command names exactly that one file URL.
    QCOMPARE(parameters.value("fileUrls").toArray(), QJsonArray{url});

    // A copy of a listed item (as the download queue holds) deletes the listed one.
    QScopedPointer<MediaItem> copy(rig.camera->mediaItems()->itemAt(0)->clone(nullptr));
    Answer byCopy;
    rig.camera->deleteMediaItem(copy.data(), byCopy.callback());
    QTRY_COMPARE_WITH_TIMEOUT(byCopy.count, 1, kWaitMs);
    QVERIFY(byCopy.ok());
    QCOMPARE(rig.camera->mediaItems()->count(), 1);

    // A file the camera no longer has: the camera's refusal, and the item stays.
    rig.fake->clearRecords();
    OscFakeCamera::Fault gone;
    gone.kind = OscFakeCamera::HttpError;
    // The camera's error message reaches the caller verbatim, and the item is not removed.
    gone.code = "invalidParameterValue";
    gone.message = "No such file.";
    rig.fake->setFault("camera.delete", gone);
    Answer refused;
    rig.camera->deleteMediaItem(rig.camera->mediaItems()->itemAt(0), refused.callback());
    QTRY_COMPARE_WITH_TIMEOUT(refused.count, 1, kWaitMs);
    QCOMPARE(refused.result, AppConstants::CommandResult_Error);
    QCOMPARE(refused.message, QStringLiteral("No such file."));
    QCOMPARE(rig.camera->mediaItems()->count(), 1);

    Answer noItem;
    // A null item is answered at once with an error, without waiting for the event loop.
    rig.camera->deleteMediaItem(nullptr, noItem.callback());
    QCOMPARE(noItem.count, 1);
    QCOMPARE(noItem.result, AppConstants::CommandResult_Error);
}

// The right password contains a space and an '@', both of which would need escaping if they were
// put into a URL.
void TestRicohMedia::clientModeKeepsCredentialsOutOfAddresses_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("right password") << "pw 7356@2894" << true;
    QTest::newRow("wrong password") << "pw-wrong-1234" << false;
}

void TestRicohMedia::clientModeKeepsCredentialsOutOfAddresses()
{
    QFETCH(QString, password);
    QFETCH(bool, accepted);

    LogCapture log;
    Rig rig;
    addThreeFiles(*rig.fake);
    // The fake demands Digest login for this user and password. The camera's credentials are set
    // before any connection.
    rig.fake->requireDigest("THETAYL00105377", "pw 7356@2894");
    rig.camera->update_authUsername("THETAYL00105377");
    rig.camera->update_authPassword(password);

    if (!accepted) {
        // With the wrong password the connection ends disconnected rather than retrying.
        rig.camera->connectToCamera();
        QTRY_COMPARE_WITH_TIMEOUT(rig.camera->connectionState(), AbstractCamera::CS_Disconnected, kWaitMs);
        // One refused login for the one request: no loop of wrong credentials.
        QCOMPARE(rig.fake->failedLoginCount(), 1);
        // Even a refused login never writes the password to the log.
        QVERIFY(!log.contains(password));
        return;
    }

    // With the right password, connecting, listing, thumbnails and a download all pass through
    // Digest.
    QVERIFY(rig.connect());
    Answer listed;
    QVERIFY(refresh(rig.camera.get(), true, &listed));
    QVERIFY2(listed.ok(), qPrintable(listed.message));
    QCOMPARE(rig.camera->mediaItems()->count(), 3);
    for (int i = 0; i < 3; ++i)
        QTRY_VERIFY_WITH_TIMEOUT(!rig.camera->mediaItems()->itemAt(i)->icon().isNull(), kWaitMs);

    QTemporaryDir target;
    Answer downloaded;
    MediaDownloadItem* entry =
        rig.camera->downloadMediaItem(rig.camera->mediaItems()->itemAt(0), downloaded.callback(), false, target.path());
    QTRY_COMPARE_WITH_TIMEOUT(downloaded.count, 1, kWaitMs);
    QVERIFY2(downloaded.ok(), qPrintable(downloaded.message));
    QCOMPARE(QFileInfo(entry->downloadedFilePath()).size(), 2500);
    // No login was refused at any point in the session.
    QCOMPARE(rig.fake->failedLoginCount(), 0);

    // The addresses the queue shows and scripts receive, and every request line, stay clean.
    const QString encoded = QString::fromUtf8(QUrl::toPercentEncoding(password));
    QCOMPARE(entry->media()->getUrl(), rig.fake->fileUrl("R0010003.MP4"));
    for (int i = 0; i < 3; ++i)
        QVERIFY(!rig.camera->mediaItems()->itemAt(i)->getUrl().contains('@'));
    for (const OscFakeCamera::Request& request : rig.fake->requests()) {
        QVERIFY(!request.target.contains('@'));
        // Each request line and its headers are searched for both forms of the password.
        QVERIFY(!request.head.contains(password.toUtf8()) && !request.head.contains(encoded.toUtf8()));
    }
    QVERIFY(!log.contains(password));
    QVERIFY(!log.contains(encoded));
    // If the log were empty, the checks for missing passwords above would prove nothing.
    QVERIFY(!log.lines().isEmpty()); // the driver's debug lines were captured
}

KX_TEST_MAIN(TestRicohMedia)
#include "test_ricoh_media.moc"

void TestRicohMedia::requestsStayOnTheCamera_data()
{
    // What the camera points elsewhere, and where: OTHER is another local server (standing in
    // for the program's own command server), FILE a local file.
    QTest::addColumn<QString>("what");
    // Placeholders in the address are replaced once the servers' ports are known.
    QTest::addColumn<QString>("address");
    QTest::newRow("state poll redirected") << "poll" << "http://127.0.0.1:OTHER/?script=startExternalProcess()";
    QTest::newRow("command redirected") << "command" << "http://127.0.0.1:OTHER/osc/commands/execute";
    // The camera's own port reached under another host name also counts as another target and must
    // be refused.
    QTest::newRow("command redirected by name") << "command" << "http://localhost:CAMERA/osc/commands/execute";
    QTest::newRow("thumbnail on another port") << "thumbnail" << "http://127.0.0.1:OTHER/files/R0010001.JPG";
    QTest::newRow("download on another port") << "download" << "http://127.0.0.1:OTHER/files/R0010001.JPG";
    QTest::newRow("download of a local file") << "download" << "file://FILE";
}

void TestRicohMedia::requestsStayOnTheCamera()
{
    QFETCH(QString, what);
    QFETCH(QString, address);

    LogCapture log;
    // The other server must see no connection in any row. It serves a real thumbnail so that a
    // followed request would have succeeded.
    FakeHttpServer other;
    QVERIFY(other.start());
    other.setFile("/files/R0010001.JPG", OscFakeCamera::thumbnailJpeg());
    QTemporaryDir local;
    // The local file holds content that must never be copied into the download folder.
    QFile secret(local.filePath("secret.txt"));
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write("local secret");
    secret.close();
    Rig rig;
    // OTHER becomes the other server's port, CAMERA the fake camera's port, and FILE the secret
    // file's path.
    address.replace("OTHER", QString::number(other.port()))
        .replace("CAMERA", QString::number(rig.fake->port()))
        .replace("FILE", secret.fileName());
    QVERIFY(rig.connect());

    QString failure;
    // Redirected state polls produce no message to check, so the test only waits for three more
    // polls, then relies on the connection count below.
    if (what == "poll") {
        OscFakeCamera::Fault redirect;
        redirect.kind = OscFakeCamera::Redirect;
        redirect.location = address.toUtf8();
        rig.fake->setFault("/osc/state", redirect);
        const int before = rig.fake->hits("/osc/state");
        QTRY_VERIFY_WITH_TIMEOUT(rig.fake->hits("/osc/state") >= before + 3, kWaitMs);
    } else if (what == "command") {
        OscFakeCamera::Fault redirect;
        redirect.kind = OscFakeCamera::Redirect;
        redirect.location = address.toUtf8();
        rig.fake->setFault("camera.takePicture", redirect);
        // The command callback must run exactly once, carrying the refusal as its error.
        int calls = 0;
        rig.camera->executeCommand({{"name", "camera.takePicture"}}, [&](const QJsonObject&, const QString& error) {
            ++calls;
            failure = error;
        });
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, kWaitMs);
    } else {
        // The listing's only entry points its fileUrl at the foreign address.
        rig.fake->setListingReply(listing(QJsonArray{QJsonObject{
            {"name", "R0010001.JPG"}, {"fileUrl", address}, {"size", 12}, {"dateTime", "2018:07:26 14:00:00"}}}));
        Answer listed;
        // Thumbnails are requested only in the thumbnail row.
        QVERIFY(refresh(rig.camera.get(), what == "thumbnail", &listed));
        QCOMPARE(rig.camera->mediaItems()->count(), 1);
        if (what == "thumbnail") {
            // A refused thumbnail shows only in the log, so the failure text is set by hand for
            // the final check.
            QTRY_VERIFY_WITH_TIMEOUT(log.contains("thumbnail not requested"), kWaitMs);
            failure = "refused";
        } else {
            QTemporaryDir target;
            Answer downloaded;
            MediaDownloadItem* entry = rig.camera->downloadMediaItem(rig.camera->mediaItems()->itemAt(0),
                                                                     downloaded.callback(), false, target.path());
            QVERIFY(entry);
            QTRY_COMPARE_WITH_TIMEOUT(downloaded.count, 1, kWaitMs);
            QCOMPARE(downloaded.result, AppConstants::CommandResult_Error);
            failure = entry->errorText();
            // Hidden files are included, so no partial file may be left behind either.
            QVERIFY2(QDir(target.path()).entryList(QDir::Files | QDir::Hidden).isEmpty(), qPrintable(target.path()));
        }
    }
    // No row's request reached the other server.
    QCOMPARE(other.connectionCount(), 0);
    // Poll rows have no failure text to check.
    if (what != "poll")
        QVERIFY2(failure.contains("refused"), qPrintable(failure));
}
