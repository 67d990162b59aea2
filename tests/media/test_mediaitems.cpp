/*
 * Tests media items and the pieces that show and pick them: file items, the item model, the sorted
 * and filtered view over it, a camera manager's listing batch, the extension filter dialog and the
 * new-file event. The helpers build test file items with a fixed date and folder, and read a view
 * back as bare file names in row order. Items kept only by a test are held in scoped pointers.
 * Items handed to a model are not deleted by the test. Data-driven tests feed each row of their
 * _data slot through QFETCH.
 */
#include "kxtest.h"

#include "media/filefilterdialog.h"
#include "media/mediaitemmodel.h"
#include "media/newfileevent.h"
#include "testmediacamera.h"

#include <QAbstractItemModelTester>
#include <QPixmap>

namespace {

// A fixed UTC instant, so that dates, and keys built from them, are the same in every run and on
// every machine.
const QDateTime kT0 = QDateTime::fromSecsSinceEpoch(1500000000, Qt::UTC);

// Returns a new item the caller must own or hand to a model. The default size of 0 keeps the
// readable name equal to the file name, and the default folder is one of the texts the key is
// built from.
TestFileItem* fileItem(const QString& name, qlonglong size = 0, const QDateTime& when = kT0,
                       const QString& dir = "100GOPRO")
{
    auto* item = new TestFileItem(size, when);
    item->update_filename(name);
    item->update_directory(dir);
    return item;
}

// Walks the view's rows in its order and takes each name without its size, so sizes set after
// creation do not change what is compared.
QStringList viewNames(SortedMediaItemModel& view)
{
    QStringList names;
    for (int r = 0; r < view.rowCount(); ++r)
        names << view.get(r)->getReadablename(false);
    return names;
}

} // namespace

class TestMediaItems : public QObject
{
    Q_OBJECT
private slots:
    void mediaTypeFromFileName_data();
    void mediaTypeFromFileName();
    void readableNameShowsSize();
    void keyIdentifiesTheFile();
    void informationText_data();
    void informationText();
    void cloneCopiesStateIntoNewItem();

    void modelDisplayAndDecoration();
    void modelRemovesListedItemByKeyOfACopy();

    void sortedViewOrders_data();
    void sortedViewOrders();
    void sortedViewFollowsSlotsAndFilters();
    void sortedViewDateOrder_data();
    void sortedViewDateOrder();
    void listingBatchListsInOneStep();

    void fileFilterParsing_data();
    void fileFilterParsing();
    void newFileEventType();
};

void TestMediaItems::mediaTypeFromFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("type");
    // The extension decides the type whatever its case: JPG and gpr are photos, Mp4, LRV and THM
    // are videos.
    QTest::newRow("JPG") << "GOPR0001.JPG" << int(MediaItem::MT_Photo);
    QTest::newRow("gpr") << "GOPR0001.gpr" << int(MediaItem::MT_Photo);
    QTest::newRow("Mp4") << "GOPR0002.Mp4" << int(MediaItem::MT_Video);
    QTest::newRow("lrv") << "GL010002.LRV" << int(MediaItem::MT_Video);
    QTest::newRow("THM") << "GOPR0002.THM" << int(MediaItem::MT_Video);
    // An unknown extension leaves the type at the item's starting value, MT_Unkown.
    QTest::newRow("txt keeps the type") << "notes.txt" << int(MediaItem::MT_Unkown);
    // Only the last suffix counts: ".jpg" in the middle of the name does not make a photo.
    QTest::newRow("jpg inside the name only") << "a.jpg.bak" << int(MediaItem::MT_Unkown);
}

void TestMediaItems::mediaTypeFromFileName()
{
    QFETCH(QString, name);
    QFETCH(int, type);
    QScopedPointer<TestFileItem> item(fileItem(name));
    QCOMPARE(int(item->mediaType()), type);
}

void TestMediaItems::readableNameShowsSize()
{
    QScopedPointer<TestFileItem> empty(fileItem("A.JPG", 0));
    QCOMPARE(empty->readableName(), QString("A.JPG"));
    QScopedPointer<TestFileItem> mb(fileItem("B.JPG", 1048576));
    // 1048576 bytes is exactly 1.00 MB, so MB here means 1024 * 1024 bytes; true or no argument
    // adds the size, false leaves it off.
    QCOMPARE(mb->readableName(), QString("B.JPG (1.00 MB)"));
    QCOMPARE(mb->getReadablename(true), QString("B.JPG (1.00 MB)"));
    QCOMPARE(mb->getReadablename(false), QString("B.JPG"));
    // 3670016 = 3.5 * 1048576 gives "3.50 MB", and the "%1" in the name must come out as it is,
    // not replaced by the size.
    QScopedPointer<TestFileItem> odd(fileItem("%1 C.MP4", 3670016));
    QCOMPARE(odd->readableName(), QString("%1 C.MP4 (3.50 MB)"));
}

void TestMediaItems::keyIdentifiesTheFile()
{
    QScopedPointer<TestFileItem> a(fileItem("GOPR0001.JPG", 10));
    QScopedPointer<TestFileItem> b(fileItem("GOPR0001.JPG", 10));
    // A new readable name and icon leave the key as it was: the key rests only on what identifies
    // the file.
    b->update_readableName("another name");
    b->update_icon(QImage(4, 4, QImage::Format_RGB32));
    QCOMPARE(a->getKey(), b->getKey());
    // The same name in another folder is another file, so the key changes.
    b->update_directory("101GOPRO");
    QVERIFY(a->getKey() != b->getKey());
    // The same in every run: the combination over seed-0 string hashes of the identifying texts.
    uint h = 0;
    // The parts in order: file name, folder, date in ms since the epoch, size and "0". Each step
    // mixes in the h built so far, so a changed order gives another key.
    for (const QString& part : {QString("GOPR0001.JPG"), QString("100GOPRO"), QString::number(kT0.toMSecsSinceEpoch()),
                                QString("10"), QString("0")})
        h ^= qHash(part, 0) + 0x9E3779B9u + (h << 6) + (h >> 2);
    QCOMPARE(a->getKey(), h);
}

void TestMediaItems::informationText_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("duration");
    QTest::addColumn<QString>("ending");
    // 90 s gives 00:01:30.000: hours, minutes, seconds and milliseconds.
    QTest::newRow("90 s video") << "V.MP4" << 90 << "Duration: 00:01:30.000";
    // 100 * 3600 + 61 = 360061 s gives 100:01:01.000: the hours go past 99 with no wrap at 24.
    QTest::newRow("100 h video") << "V.MP4" << 100 * 3600 + 61 << "Duration: 100:01:01.000";
    // A photo's text ends with its size line and shows no duration, though one was set.
    QTest::newRow("photo has no duration") << "P.JPG" << 90 << "Size: 2MB\n";
}

void TestMediaItems::informationText()
{
    QFETCH(QString, name);
    QFETCH(int, duration);
    QFETCH(QString, ending);
    // 2 * 1048576 + 5 bytes is shown as "2MB" in the information text.
    QScopedPointer<TestFileItem> item(fileItem(name, 2 * 1048576 + 5));
    item->update_duration(duration);
    const QString text = item->getInformationText();
    QVERIFY2(text.startsWith("Name: " + name + "\nDate: "), qPrintable(text));
    QVERIFY2(text.endsWith(ending), qPrintable(text));
}

void TestMediaItems::cloneCopiesStateIntoNewItem()
{
    QScopedPointer<TestFileItem> a(fileItem("GOPR0002.MP4", 1048576));
    a->update_ip("127.0.0.1");
    a->update_port(8080);
    a->update_duration(12);
    a->update_icon(QImage(8, 8, QImage::Format_ARGB32));
    a->set_checked(true);
    // The clone is made with no parent, so the scoped pointer deletes it.
    QScopedPointer<MediaItem> copy(a->clone(nullptr));
    auto* c = qobject_cast<TestFileItem*>(copy.data());
    QVERIFY(c);
    QCOMPARE(c->getKey(), a->getKey());
    QCOMPARE(c->getUrl(), a->getUrl());
    QCOMPARE(c->readableName(), a->readableName());
    QCOMPARE(c->duration(), 12);
    QCOMPARE(c->icon().size(), QSize(8, 8));
    // The checked state is the one thing not carried over: a copy starts unchecked.
    QVERIFY(!c->checked());
}

void TestMediaItems::modelDisplayAndDecoration()
{
    MediaItemModel model;
    // The tester checks the model's answers and signals on each change and reports breaches as
    // test failures.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    TestFileItem* plain = fileItem("A.JPG", 1048576);
    TestFileItem* thumb = fileItem("B.JPG");
    thumb->update_icon(QImage(160, 90, QImage::Format_RGB32));
    model.append(plain);
    model.append(thumb);
    QCOMPARE(model.data(model.index(0), Qt::DisplayRole).toString(), QString("A.JPG (1.00 MB)"));
    // An item with no icon still gets a busy picture, scaled to fit 80 by 80.
    const QPixmap busy = model.data(model.index(0), Qt::DecorationRole).value<QPixmap>();
    QVERIFY(!busy.isNull());
    QVERIFY(busy.width() <= 80 && busy.height() <= 80);
    // A 160x90 icon scaled to fit 80 by 80 with its aspect kept gives 80x45.
    QCOMPARE(model.data(model.index(1), Qt::DecorationRole).value<QPixmap>().size(), QSize(80, 45));
    QCOMPARE(model.getByKey(thumb->getKey()), thumb);
    // A key no listed item has gives nullptr, not some item.
    QCOMPARE(model.getByKey(12345), nullptr);
}

void TestMediaItems::modelRemovesListedItemByKeyOfACopy()
{
    MediaItemModel model;
    model.append(fileItem("A.JPG"));
    model.append(fileItem("B.JPG"));
    // The clone is a separate object with the listed item's key.
    QScopedPointer<MediaItem> copy(model.itemAt(1)->clone(nullptr));
    // Removal goes by key, so the copy removes the listed B.JPG and A.JPG stays.
    model.remove(copy.data());
    QCOMPARE(model.count(), 1);
    QCOMPARE(model.itemAt(0)->getReadablename(false), QString("A.JPG"));
    QScopedPointer<TestFileItem> stranger(fileItem("C.JPG"));
    // An item whose key is not listed changes nothing.
    model.remove(stranger.data());
    QCOMPARE(model.count(), 1);
}

void TestMediaItems::sortedViewOrders_data()
{
    QTest::addColumn<int>("sortType");
    QTest::addColumn<bool>("ascending");
    QTest::addColumn<QStringList>("expected");
    // Items in list order: d.txt (t0, 10 B), b.mp4 (t0+1, 10 B), a.jpg (t0+2, 30 B), c.jpg (t0+1, 20 B)
    QTest::newRow("date descending (default)") << int(SortedMediaItemModel::ST_Date) << false
                                               << QStringList{"a.jpg", "c.jpg", "b.mp4", "d.txt"};
    // b.mp4 and c.jpg share t0+1 and go by name, b before c.
    QTest::newRow("date ascending, same date by name") << int(SortedMediaItemModel::ST_Date) << true
                                                        << QStringList{"d.txt", "b.mp4", "c.jpg", "a.jpg"};
    // b.mp4 is the one video. The others all count as equal and keep their list order: d, a, c.
    QTest::newRow("videos first") << int(SortedMediaItemModel::ST_Video) << true
                                  << QStringList{"b.mp4", "d.txt", "a.jpg", "c.jpg"};
    // Two items of different types, neither of them the preferred one, count as equal and keep
    // their list order (d.txt before b.mp4).
    QTest::newRow("photos first") << int(SortedMediaItemModel::ST_Image) << true
                                  << QStringList{"a.jpg", "c.jpg", "d.txt", "b.mp4"};
    QTest::newRow("name descending") << int(SortedMediaItemModel::ST_Name) << false
                                     << QStringList{"d.txt", "c.jpg", "b.mp4", "a.jpg"};
    // b.mp4 and d.txt share 10 bytes and go by name. c.jpg with 20 and a.jpg with 30 follow.
    QTest::newRow("size ascending, equal sizes by name") << int(SortedMediaItemModel::ST_FileSize) << true
                                                          << QStringList{"b.mp4", "d.txt", "c.jpg", "a.jpg"};
}

void TestMediaItems::sortedViewOrders()
{
    QFETCH(int, sortType);
    QFETCH(bool, ascending);
    QFETCH(QStringList, expected);
    MediaItemModel model;
    // Sizes 0 keep the readable name equal to the file name; sizes come afterwards.
    const struct {
        const char* name;
        int secs;
        qlonglong size;
    } rows[] = {{"d.txt", 0, 10}, {"b.mp4", 1, 10}, {"a.jpg", 2, 30}, {"c.jpg", 1, 20}};
    for (const auto& r : rows) {
        TestFileItem* item = fileItem(r.name, 0, kT0.addSecs(r.secs));
        item->update_fileSize(r.size);
        model.append(item);
    }
    SortedMediaItemModel view;
    view.setSourceModel(&model);
    // Date descending is the view's order without any call, so that row checks the default.
    if (sortType != SortedMediaItemModel::ST_Date || ascending)
        view.sortBy(SortedMediaItemModel::SortType(sortType), ascending);
    QCOMPARE(viewNames(view), expected);
}

void TestMediaItems::sortedViewFollowsSlotsAndFilters()
{
    MediaItemModel model;
    model.append(fileItem("GOPR0009.JPG", 0, kT0));
    model.append(fileItem("GOPR0001.MP4", 0, kT0.addSecs(5)));
    SortedMediaItemModel view;
    QAbstractItemModelTester tester(&view, QAbstractItemModelTester::FailureReportingMode::QtTest);
    view.setSourceModel(&model);
    const QStringList newestFirst{"GOPR0001.MP4", "GOPR0009.JPG"};
    const QStringList nameDescending{"GOPR0009.JPG", "GOPR0001.MP4"};
    QCOMPARE(viewNames(view), newestFirst);
    // The spy counts announcements of the sort type; set_sortType returns true when the type
    // changes.
    QSignalSpy typeSpy(&view, &SortedMediaItemModel::sortTypeChanged);
    QVERIFY(view.set_sortType(SortedMediaItemModel::ST_Name));
    QCOMPARE(viewNames(view), nameDescending);
    QVERIFY(view.set_sortAscending(true));
    // Name ascending puts GOPR0001.MP4 before GOPR0009.JPG, which is also newest first here.
    QCOMPARE(viewNames(view), newestFirst); // name ascending
    view.sortBy(SortedMediaItemModel::ST_Date, false);
    // The one count is from set_sortType: set_sortAscending and sortBy add none.
    QCOMPARE(typeSpy.count(), 1); // sortBy announces nothing
    QCOMPARE(viewNames(view), newestFirst);
    // "jpg" matches the upper-case ".JPG", so the filter ignores case.
    QVERIFY(view.set_searchPattern("jpg"));
    QCOMPARE(viewNames(view), QStringList{"GOPR0009.JPG"});
    // Row 1 is past the filtered view's one row, and -1 is below row 0: both give nullptr, not a
    // crash.
    QCOMPARE(view.get(1), nullptr);
    QCOMPARE(view.get(-1), nullptr);
    // A new item that matches appears at once, in order.
    model.append(fileItem("GOPR0003.JPG", 0, kT0.addSecs(9)));
    QCOMPARE(viewNames(view), (QStringList{"GOPR0003.JPG", "GOPR0009.JPG"}));
}

void TestMediaItems::sortedViewDateOrder_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("ascending");
    QTest::addColumn<QStringList>("expected");
    // Listed: a (t0+1), b (t0+1), c and d without a date, e (t0 in UTC), f (t0 in local time).
    // Equal dates go by name; a date that is not valid comes before every valid one.
    QTest::newRow("as listed, ascending") << "" << true << QStringList{"c", "d", "e", "f", "a", "b"};
    QTest::newRow("as listed, descending") << "" << false << QStringList{"b", "a", "f", "e", "d", "c"};
    // c gets t0+5, later than every other date, and moves to the end.
    QTest::newRow("a date set after listing") << "date c" << true << QStringList{"d", "e", "f", "a", "b", "c"};
    // b loses its date and joins c and d at the front, first by name.
    QTest::newRow("a date cleared after listing") << "clear b" << true << QStringList{"b", "c", "d", "e", "f", "a"};
    // With e removed, d gets t0+5 and goes last.
    QTest::newRow("a row removed, then a date set") << "remove e" << true << QStringList{"c", "f", "a", "b", "d"};
    // g, inserted at row 0 with t0+9, is last, and d with t0+5 comes just before it.
    QTest::newRow("a row inserted first, then a date set") << "insert g" << true
                                                           << QStringList{"c", "e", "f", "a", "b", "d", "g"};
    // The new dates in seconds are u -5, v -9, w 9, x 3, y 2, z 1, so ascending gives v, u, z, y,
    // x, w.
    QTest::newRow("a reset to as many other items") << "reset" << true << QStringList{"v", "u", "z", "y", "x", "w"};
}

void TestMediaItems::sortedViewDateOrder()
{
    QFETCH(QString, change);
    QFETCH(bool, ascending);
    QFETCH(QStringList, expected);
    MediaItemModel model;
    const QDateTime none;
    const struct {
        const char* name;
        QDateTime when;
    } rows[] = {{"a", kT0.addSecs(1)}, {"b", kT0.addSecs(1)}, {"c", none},
                {"d", none},           {"e", kT0},           {"f", kT0.toLocalTime()}};
    for (const auto& r : rows)
        model.append(fileItem(r.name, 0, r.when));
    SortedMediaItemModel view;
    QAbstractItemModelTester tester(&view, QAbstractItemModelTester::FailureReportingMode::QtTest);
    view.setSourceModel(&model);
    view.sortBy(SortedMediaItemModel::ST_Date, ascending);
    // Items have size 0, so the readable name is the bare name searched for.
    auto item = [&model](const char* name) {
        for (MediaItem* listed : model.items()) {
            if (listed->readableName() == QLatin1String(name))
                return listed;
        }
        return static_cast<MediaItem*>(nullptr);
    };
    // After a removal or an insertion, a later date on d: the view then places d among keys
    // that the change must have kept in step with the rows.
    if (change == "date c") {
        item("c")->update_dateTime(kT0.addSecs(5));
    } else if (change == "clear b") {
        item("b")->update_dateTime(none);
    } else if (change == "remove e") {
        model.remove(item("e"));
        item("d")->update_dateTime(kT0.addSecs(5));
    } else if (change == "insert g") {
        model.insert(0, fileItem("g", 0, kT0.addSecs(9)));
        item("d")->update_dateTime(kT0.addSecs(5));
    } else if (change == "reset") {
        // Same count, other dates: a key table left from the old rows would be the right size.
        QList<MediaItem*> others;
        const char* names[] = {"u", "v", "w", "x", "y", "z"};
        const int secs[] = {-5, -9, 9, 3, 2, 1};
        for (int i = 0; i < 6; ++i)
            others << fileItem(names[i], 0, kT0.addSecs(secs[i]));
        model.replaceAll(others);
    }
    QCOMPARE(viewNames(view), expected);
}

void TestMediaItems::listingBatchListsInOneStep()
{
    TestMediaCamera camera("batch", 80);
    SortedMediaItemModel view;
    QAbstractItemModelTester tester(&view, QAbstractItemModelTester::FailureReportingMode::QtTest);
    view.setSourceModel(camera.mediaItems());
    QSignalSpy inserted(camera.mediaItems(), &QAbstractItemModel::rowsInserted);
    AbstractMediaManager* manager = camera.manager();
    {
        // Batches nest: the inner one ends at the closing brace below without publishing, and only
        // the outer one's end lists the items.
        const AbstractMediaManager::ListingBatch outer(manager);
        manager->addMediaItem("B.MP4", "100GOPRO", 0, kT0.addSecs(1), false);
        {
            const AbstractMediaManager::ListingBatch inner(manager);
            manager->addMediaItem("A.JPG", "100GOPRO", 0, kT0, false);
        }
        manager->addMediaItem("C.JPG", "100GOPRO", 0, kT0.addSecs(2), false);
        manager->addMediaItem("NODATE.JPG", "100GOPRO", 0, QDateTime(), false);
        QCOMPARE(camera.mediaItems()->count(), 0); // nothing shown before the listing is complete
    }
    QCOMPARE(inserted.count(), 1);
    // Argument 2 of rowsInserted is the last row. 3 means rows 0 to 3: all four items arrived in
    // one insertion.
    QCOMPARE(inserted.at(0).at(2).toInt(), 3);
    // Newest first; an item without a date goes last.
    QCOMPARE(viewNames(view), (QStringList{"C.JPG", "B.MP4", "A.JPG", "NODATE.JPG"}));

    // A reset while a listing is being made drops what it had made so far.
    QPointer<MediaItem> dropped;
    {
        const AbstractMediaManager::ListingBatch batch(manager);
        dropped = manager->addMediaItem("D.MP4", "100GOPRO", 0, kT0, false);
        // The reset deletes the item staged in the open batch, so the guarded pointer becomes
        // null.
        manager->reset();
        QVERIFY(!dropped);
        manager->addMediaItem("E.MP4", "100GOPRO", 0, kT0.addSecs(9), false);
    }
    // The second batch publishes E.MP4 in one more insertion, in its place by date.
    QCOMPARE(inserted.count(), 2);
    QCOMPARE(viewNames(view), (QStringList{"E.MP4", "C.JPG", "B.MP4", "A.JPG", "NODATE.JPG"}));
    // Outside a batch an item is listed at once.
    manager->addMediaItem("F.MP4", "100GOPRO", 0, kT0.addSecs(10), false);
    QCOMPARE(view.get(0)->getReadablename(false), QString("F.MP4"));
}

void TestMediaItems::fileFilterParsing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("empty") << "" << QStringList();
    // Pieces are trimmed and lower-cased. A leading star goes, but the dot after it stays
    // (".gpr"), while a plain leading dot goes ("mp4"). Duplicates merge and the empty piece
    // between two commas is dropped.
    QTest::newRow("case, blanks, dots, stars, duplicates")
        << " JPG , .mp4,*.Gpr,jpg,,*MOV" << QStringList{".gpr", "jpg", "mov", "mp4"};
    QTest::newRow("blank piece gives the empty extension") << "jpg,  " << QStringList{"", "jpg"};
}

void TestMediaItems::fileFilterParsing()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    FileFilterDialog dialog;
    dialog.setText(text);
    // The extensions come as a set with no order, so they are sorted before they are compared.
    QStringList got = dialog.getExtensions().values();
    got.sort();
    QCOMPARE(got, expected);
    QCOMPARE(dialog.windowTitle(), QString("File extension filter"));
}

void TestMediaItems::newFileEventType()
{
    NewFileEvent a(1, "/x", 0, QImage());
    NewFileEvent b(1, "/y", 0, QVariant());
    // The event type is the same whether the payload is a picture or an empty variant.
    QCOMPARE(a.type(), b.type());
    // The type lies in the range Qt keeps for user events.
    QVERIFY(a.type() >= QEvent::User && a.type() <= QEvent::MaxUser);
    QCOMPARE(NewFileEvent::eventType(), a.type());
}

KX_TEST_MAIN(TestMediaItems)
#include "test_mediaitems.moc"
