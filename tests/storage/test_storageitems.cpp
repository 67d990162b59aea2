/*
 * Tests how DatabaseManager stores items as rows of STORAGE_ENTRIES, and how StoredMap reads row
 * data back within fixed bounds. init gives every slot a fresh database file named after the test
 * function and opens a new manager on it. RawDb opens the same file directly to inspect rows or
 * plant triggers, hand-made blobs or an old table layout. The helpers in the anonymous namespace
 * build QDataStream bytes by hand, in the Qt 5.6 stream form rows use, including forms Qt's own
 * writer could not produce. The slots cover insert versus update, loading by storage type in save
 * order, skipping unreadable rows, refusing data past the reader's bounds, a full disk, a missing
 * column, and holding writes after the file is found damaged.
 */
#include "kxtest.h"
#include "storagetestsupport.h"

#include "storage/databasemanager.h"
#include "storage/databasestorageitemhandler.h"
#include "storage/storedmap.h"

#include <QFont>
#include <QImage>
#include <QTimeZone>
#include <QUrl>
#include <csignal>
#include <memory>
#include <sys/resource.h>

namespace {
// Together with the next pattern and a source-line pattern, this matches the three warnings logged
// when an SQL step fails.
const QRegularExpression kAnyExceptionWarning(QStringLiteral("^Exception Occured: "));
const QRegularExpression kAnyResultCodeWarning(QStringLiteral("^SQLite result code: "));

// Expects one exception warning, one result-code warning and one "path , line" warning. source is
// a regular expression fragment, so callers escape its dots.
void expectLoggedError(const char* source)
{
    QTest::ignoreMessage(QtWarningMsg, kAnyExceptionWarning);
    QTest::ignoreMessage(QtWarningMsg, kAnyResultCodeWarning);
    // Matches, for example, "../kadrix/storage/abstractdatabasemanager.cpp , 123".
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\.\\./kadrix/storage/") + source + " , \\d+$"));
}

// Returns an empty array when the file cannot be opened.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A text as QDataStream writes its characters.
QByteArray bigEndianUtf16(const QString& text)
{
    QByteArray bytes;
    // The high byte goes first. This lets a test find and replace a name inside serialized bytes
    // without changing their length.
    for (const QChar ch : text) {
        bytes.append(char(ch.unicode() >> 8));
        bytes.append(char(ch.unicode() & 0xff));
    }
    return bytes;
}

// The start of a stored map with `count` entries whose first key is `key`.
QByteArray mapHeader(quint32 count, const QString& key)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    // Qt_5_6 is stream version 17, the form stored rows use.
    stream.setVersion(QDataStream::Qt_5_6);
    // The bytes stop after the first key, so callers append that entry's value and any rest
    // themselves.
    stream << count << key;
    return bytes;
}

// A row of maps nested `depth` deep, written directly: Qt's writer would recurse as deep.
QByteArray nestedMaps(int depth)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_5_6);
    // The outer map claims one entry.
    stream << quint32(1);
    for (int level = 1; level < depth; ++level)
        stream << QStringLiteral("m") << quint32(QMetaType::QVariantMap) << qint8(0) << quint32(1);
    // The innermost entry is "leaf" holding the Int 1, which ends every map level.
    stream << QStringLiteral("leaf") << quint32(QMetaType::Int) << qint8(0) << qint32(1);
    return bytes;
}

// Builds one map whose key "l" holds depth lists nested inside each other, each with one element,
// ending in an Int.
QByteArray nestedLists(int depth)
{
    QByteArray bytes = mapHeader(1, "l");
    QDataStream stream(&bytes, QIODevice::Append);
    for (int level = 0; level < depth; ++level)
        stream << quint32(QMetaType::QVariantList) << qint8(0) << quint32(1);
    stream << quint32(QMetaType::Int) << qint8(0) << qint32(1);
    return bytes;
}

// The reference form: every stored row must match these bytes exactly.
QByteArray version17Bytes(const QVariantMap& map)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_5_6);
    stream << map;
    return bytes;
}
} // namespace

class TestStorageItems : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_path;
    std::unique_ptr<DatabaseManager> m_db;

    // The old manager is destroyed before the new one opens the same file.
    void reopen()
    {
        m_db.reset();
        m_db.reset(new DatabaseManager(m_path));
        QVERIFY(m_db->isOpen());
    }

    // The caller owns the returned items and deletes them with qDeleteAll.
    QList<AbstractDatabaseStorageItem*> load(TestItem& prototype, bool* ok = nullptr)
    {
        return m_db->loadItems(&prototype, ok);
    }

private slots:
    void init()
    {
        // Removing the file first makes a rerun of the same function start from an empty database.
        m_path = m_dir.filePath(QStringLiteral("items-%1.db").arg(QTest::currentTestFunction()));
        QFile::remove(m_path);
        reopen();
    }

    void cleanup() { m_db.reset(); }

    void saveInsertsThenUpdates()
    {
        TestItem item;
        item.state = {{"name", "first"}};
        QSignalSpy spy(&item, &AbstractDatabaseStorageItem::dbRowIdChanged);
        QVERIFY(m_db->saveItem(&item));
        QVERIFY(item.dbRowId() > 0);
        // The first save inserts a row and emits the new id once; the second save only updates, so
        // the count stays 1.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toLongLong(), item.dbRowId());

        const qlonglong id = item.dbRowId();
        item.state = {{"name", "second"}};
        QVERIFY(m_db->saveItem(&item));
        QCOMPARE(item.dbRowId(), id);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(item.saveCalls, 2);

        RawDb raw(m_path);
        QCOMPARE(raw.value("SELECT count(*) FROM STORAGE_ENTRIES").toInt(), 1);
        // The stored bytes decode to the second state, so the update rewrote the existing row.
        QCOMPARE(DatabaseStorageItemHandler::bytesToMap(raw.value("SELECT storage_data FROM STORAGE_ENTRIES").toByteArray()),
                 item.state);
    }

    void zeroIdIsInsertedAndDeletedRowIsNotRecreated()
    {
        TestItem item;
        // An id of 0 is treated like an unsaved item, so the save inserts a row.
        item.update_dbRowId(0);
        QVERIFY(m_db->saveItem(&item));
        QVERIFY(item.dbRowId() > 0);

        QVERIFY(m_db->deleteItem(&item));
        const qlonglong id = item.dbRowId();
        QVERIFY(id > 0); // still counts as stored
        QVERIFY(m_db->saveItem(&item)); // updates nothing
        QCOMPARE(item.dbRowId(), id);

        TestItem unsaved;
        // Deleting an item that was never saved also succeeds. A count of 0 proves the second save
        // did not recreate the deleted row.
        QVERIFY(m_db->saveItem(&item) && m_db->deleteItem(&unsaved));
        RawDb raw(m_path);
        QCOMPARE(raw.value("SELECT count(*) FROM STORAGE_ENTRIES").toInt(), 0);
    }

    void failedInsertKeepsItemUnsaved()
    {
        TestItem stored;
        QVERIFY(m_db->saveItem(&stored));
        {
            RawDb raw(m_path);
            // The trigger aborts every insert. RawDb's scope closes its connection before the
            // manager saves.
            QVERIFY(raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON STORAGE_ENTRIES BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
        }
        TestItem item;
        QSignalSpy spy(&item, &AbstractDatabaseStorageItem::dbRowIdChanged);
        expectLoggedError("abstractdatabasemanager\\.cpp");
        // The connection's last insert id still names `stored`'s row; the item must not take it.
        QVERIFY(!m_db->saveItem(&item));
        // -1 is the id of an unsaved item.
        QCOMPARE(item.dbRowId(), -1LL);
        QCOMPARE(spy.count(), 0);
    }

    void loadReturnsOwnTypeInSaveOrder()
    {
        // Keeps the saved items alive so their ids can be compared with the loaded ones.
        QList<std::shared_ptr<TestItem>> saved;
        const QList<AbstractDatabaseStorageItem::StorageType> types = {
            AbstractDatabaseStorageItem::ST_Camera, AbstractDatabaseStorageItem::ST_ScriptFunction,
            AbstractDatabaseStorageItem::ST_Camera, AbstractDatabaseStorageItem::ST_QuickAccessItem,
            AbstractDatabaseStorageItem::ST_Camera};
        for (int i = 0; i < types.size(); ++i) {
            auto item = std::make_shared<TestItem>(types.at(i));
            item->state = {{"index", i}};
            QVERIFY(m_db->saveItem(item.get()));
            saved.append(item);
        }

        TestItem prototype(AbstractDatabaseStorageItem::ST_Camera);
        const QList<AbstractDatabaseStorageItem*> loaded = load(prototype);
        // Only the three camera rows, saved at indexes 0, 2 and 4, belong to the prototype's type.
        QCOMPARE(loaded.size(), 3);
        const QList<int> expectedIndexes = {0, 2, 4};
        for (int i = 0; i < loaded.size(); ++i) {
            auto* item = qobject_cast<TestItem*>(loaded.at(i));
            QVERIFY(item);
            // Loaded items have no parent, so the caller must delete them.
            QVERIFY(!item->parent());
            QCOMPARE(item->storageType(), AbstractDatabaseStorageItem::ST_Camera);
            QCOMPARE(item->state.value("index").toInt(), expectedIndexes.at(i));
            QCOMPARE(item->dbRowId(), saved.at(expectedIndexes.at(i))->dbRowId());
            QCOMPARE(item->idWhenInitialized, -1LL); // initialize() runs before the id is set
            QCOMPARE(item->idWhenLoaded, item->dbRowId());
        }
        qDeleteAll(loaded);

        TestItem none(AbstractDatabaseStorageItem::ST_ScriptExecutorTemplate);
        bool ok = false;
        QVERIFY(load(none, &ok).isEmpty());
        // No matching rows gives an empty list with ok true, unlike a failed load.
        QVERIFY(ok);
    }

    void rejectedAndEmptyRows()
    {
        TestItem rejected;
        rejected.state = {{"reject", true}};
        QVERIFY(m_db->saveItem(&rejected));
        {
            RawDb raw(m_path);
            // These become rows 2, 3 and 4. Row 4's two bytes cannot be decoded as a map.
            QVERIFY(raw.exec("INSERT INTO STORAGE_ENTRIES (storage_type, storage_data) VALUES (0, NULL), (0, x''), (0, x'0102')"));
        }
        TestItem prototype;
        // Row 1 carries reject true; it reaches createFromMap but produces no object, which the
        // manager logs.
        QTest::ignoreMessage(QtWarningMsg, "DB: storage object is NULL");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^DB: stored row 4 skipped, its data cannot be read: "));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Stored items could not all be read from"));
        bool ok = true;
        const QList<AbstractDatabaseStorageItem*> loaded = load(prototype, &ok);
        // NULL and empty bytes reach createFromMap as an empty map; undecodable bytes are a
        // damaged row: skipped, and the load reports that not everything was read.
        QCOMPARE(loaded.size(), 2);
        // Rows 1 to 3 reach createFromMap, but only rows 2 and 3 yield items.
        QCOMPARE(prototype.createdFrom.size(), 3);
        QVERIFY(prototype.createdFrom.at(1).isEmpty());
        QVERIFY(prototype.createdFrom.at(2).isEmpty());
        QVERIFY(!ok);
        qDeleteAll(loaded);
        RawDb raw(m_path);
        // Loading deletes nothing: all four rows stay in the table.
        QCOMPARE(raw.value("SELECT count(*) FROM STORAGE_ENTRIES").toInt(), 4);
    }

    // Crafted rows that Qt's own reader follows into a stack overflow or a huge allocation,
    // and rows of types that stored items never hold: each is refused, quickly, with a reason.
    void boundedRowReader_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");

        // Written directly because Qt's writer would recurse this deep too.
        QTest::newRow("maps nested 200000 deep") << nestedMaps(200000) << "nested deeper than 32 levels";
        // 33 levels is one more than the limit of 32.
        QTest::newRow("maps nested 33 deep") << nestedMaps(33) << "nested deeper than 32 levels";
        QTest::newRow("lists nested 100000 deep") << nestedLists(100000) << "nested deeper than 32 levels";
        {
            // A list that claims 2^31 - 1 entries: Qt reserves memory for all of them first.
            QByteArray bytes = mapHeader(1, "k");
            QDataStream stream(&bytes, QIODevice::Append);
            // Claims 0x7fffffff entries but carries none. The reader finds the data too short
            // instead of reserving memory for the claim.
            stream << quint32(QMetaType::QVariantList) << qint8(0) << quint32(0x7fffffff);
            QTest::newRow("list claiming 2^31 entries") << bytes << "ends too early";
        }
        {
            QByteArray bytes = mapHeader(1, "k");
            QDataStream stream(&bytes, QIODevice::Append);
            stream << quint32(QMetaType::QStringList) << qint8(0) << quint32(0xffffffff);
            QTest::newRow("string list claiming 2^32 entries") << bytes << "ends too early";
        }
        // A map header that claims 0xffffffff entries but holds only one key.
        QTest::newRow("map claiming 2^32 entries") << mapHeader(0xffffffffu, "k") << "ends too early";
        {
            QByteArray bytes = mapHeader(1, "k");
            QDataStream stream(&bytes, QIODevice::Append);
            stream.setVersion(QDataStream::Qt_5_6);
            // A user type is streamed with its type name; the reader refuses it and names the type
            // in the reason.
            stream << quint32(QMetaType::User) << qint8(0) << "ScriptExecutorItemHelper";
            QTest::newRow("custom type") << bytes << "unsupported value type \"ScriptExecutorItemHelper\"";
        }
        // A QImage's type id in Qt 5 is 70, which the reason reports.
        QTest::newRow("picture")
            << StoredMap::write({{"image", QImage(2, 2, QImage::Format_RGB32)}}) << "unsupported value type 70";
        {
            // Found by fuzzing: Qt reads such a value, then crashes when it writes it again.
            QByteArray bytes = StoredMap::write(
                {{"start", QDateTime(QDate(2019, 5, 6), QTime(7, 8), QTimeZone("Europe/Berlin"))}});
            QVERIFY(bytes.contains(bigEndianUtf16("Europe/Berlin")));
            // The replacement has the same length, so the stream stays well formed apart from
            // naming an unknown time zone.
            bytes.replace(bigEndianUtf16("Europe/Berlin"), bigEndianUtf16("Europe/Berlxn"));
            QTest::newRow("date-time in an unknown time zone") << bytes
                                                               << "date-time in an unknown time zone";
        }
        // The count takes 4 bytes and "name" takes 4 + 8, so 14 bytes stop 2 bytes into the 4-byte
        // value type.
        QTest::newRow("cut short") << StoredMap::write({{"name", "camera"}}).left(14) << "ends too early";
        QTest::newRow("odd text length")
            << QByteArray::fromHex("00000001" "00000003" "610062") << "damaged data";
        // One byte over kMaxBytes, as the reason's numbers show.
        QTest::newRow("larger than 16 MiB") << QByteArray(StoredMap::kMaxBytes + 1, '\0') << "16777217 bytes, more than 16777216";
    }
    void boundedRowReader()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        // Pre-filled, so the test shows that a failed read leaves the map empty rather than stale.
        QVariantMap map{{"stale", 1}};
        QString error;
        QVERIFY(!StoredMap::read(bytes, &map, &error));
        QCOMPARE(error, reason);
        QVERIFY(map.isEmpty());
        // The handler's own conversion also gives an empty map for the same bytes.
        QVERIFY(DatabaseStorageItemHandler::bytesToMap(bytes).isEmpty());
    }

    // Within the bounds the reader gives exactly what Qt's own reader gives, for every value
    // type that stored items hold, nested as deep as allowed.
    void boundedReaderMatchesQt()
    {
        QVariantMap deepest{{"leaf", 1}};
        // Starting from one map, the loop adds kMaxDepth - 2 levels. With the outer map that makes
        // exactly kMaxDepth: 1 + 30 + 1 = 32.
        for (int level = 2; level < StoredMap::kMaxDepth; ++level)
            deepest = {{"level", level}, {"inner", deepest}};
        QVariantHash hash{{"h", 1.5}};
        const QVariantMap map = {
            {"bool", true}, {"int", -7}, {"uint", 4000000000u}, {"int64", Q_INT64_C(-9000000000)},
            {"uint64", Q_UINT64_C(18000000000000000000)}, {"double", 2.5}, {"float", 1.25f},
            {"char", QChar(0x263A)}, {"text", QString::fromUtf8("Größe ✓")}, {"null text", QString()},
            {"bytes", QByteArray("\x00\xff", 2)}, {"date", QDate(2024, 2, 29)}, {"time", QTime(23, 59, 58, 7)},
            {"utc", QDateTime(QDate(2019, 5, 6), QTime(7, 8, 9), Qt::UTC)},
            {"offset", QDateTime(QDate(2019, 5, 6), QTime(7, 8, 9), Qt::OffsetFromUTC, 3600)},
            {"local", QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5))}, {"invalid", QVariant()},
            {"url", QUrl("http://10.5.5.9/gp/gpControl")}, {"list", QVariantList{1, "two", QVariantList{3}}},
            {"strings", QStringList{"a", QString(), "c"}}, {"hash", hash}, {"deep", deepest},
            {"point", QPoint(1, 2)}, {"rect", QRectF(0.5, 1, 2, 3)}};
        const QByteArray bytes = StoredMap::write(map);
        QVariantMap bounded;
        QString error;
        QVERIFY2(StoredMap::read(bytes, &bounded, &error), qPrintable(error));

        QVariantMap qt;
        QDataStream stream(bytes);
        stream.setVersion(QDataStream::Qt_5_6);
        // Qt's own reader on the same bytes is the reference result.
        stream >> qt;
        QCOMPARE(stream.status(), QDataStream::Ok);
        QCOMPARE(bounded, qt);
        // Checks that no key was lost, with the keys in map order.
        QCOMPARE(bounded.keys(), map.keys());

        // One level more is refused.
        QVERIFY(!StoredMap::read(StoredMap::write({{"deep", QVariantMap{{"more", deepest}}}}), &bounded, &error));
    }

    // A row past the bounds is skipped with a log line like any damaged row; the rows around
    // it load, and the row stays in the table.
    void rowPastTheBoundIsSkipped()
    {
        TestItem before;
        before.state = {{"name", "before"}};
        QVERIFY(m_db->saveItem(&before));
        {
            RawDb raw(m_path);
            sqlite3_stmt* stmt = nullptr;
            // Inserted directly, because saveItem would refuse a map this deep.
            sqlite3_prepare_v2(raw.handle(), "INSERT INTO STORAGE_ENTRIES (storage_type, storage_data) VALUES (0, ?)", -1, &stmt, nullptr);
            const QByteArray bytes = nestedMaps(200000);
            sqlite3_bind_blob(stmt, 1, bytes.constData(), bytes.size(), SQLITE_TRANSIENT);
            QCOMPARE(sqlite3_step(stmt), SQLITE_DONE);
            sqlite3_finalize(stmt);
        }
        TestItem after;
        after.state = {{"name", "after"}};
        QVERIFY(m_db->saveItem(&after));

        TestItem prototype;
        // The planted row sits between rows 1 and 3, so it gets id 2.
        QTest::ignoreMessage(QtWarningMsg, "DB: stored row 2 skipped, its data cannot be read: nested deeper than 32 levels");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Stored items could not all be read from"));
        bool ok = true;
        const QList<AbstractDatabaseStorageItem*> loaded = load(prototype, &ok);
        QVERIFY(!ok);
        QCOMPARE(loaded.size(), 2);
        QCOMPARE(qobject_cast<TestItem*>(loaded.at(0))->state.value("name").toString(), QString("before"));
        QCOMPARE(qobject_cast<TestItem*>(loaded.at(1))->state.value("name").toString(), QString("after"));
        qDeleteAll(loaded);
        RawDb raw(m_path);
        QCOMPARE(raw.value("SELECT count(*) FROM STORAGE_ENTRIES").toInt(), 3);
    }

    // An item whose map would not load again is not stored: it would be skipped at every start.
    void unreadableMapIsNotStored()
    {
        QVariantMap deep{{"leaf", 1}};
        // The loop wraps the leaf map kMaxDepth times, giving 33 levels: one over the limit.
        for (int level = 0; level < StoredMap::kMaxDepth; ++level)
            deep = {{"inner", deep}};
        TestItem item;
        item.state = deep;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^DB: item not stored, its data cannot be read back: nested deeper"));
        QVERIFY(!m_db->saveItem(&item));
        QCOMPARE(item.dbRowId(), -1LL);
        // lastWriteError keeps the reason for the caller.
        QVERIFY(m_db->lastWriteError().contains("nested deeper than 32 levels"));
        RawDb raw(m_path);
        QCOMPARE(raw.value("SELECT count(*) FROM STORAGE_ENTRIES").toInt(), 0);
    }

    // A full disk: the file may not grow. The item stays unsaved and the caller learns why.
    void fullDiskLeavesItemUnsaved()
    {
        TestItem small;
        QVERIFY(m_db->saveItem(&small));
        const qint64 size = QFileInfo(m_path).size();
        QVERIFY(size > 0);

        struct rlimit previous {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &previous), 0);
        // Writing past the file size limit raises SIGXFSZ, which would end the process. Ignored,
        // the write fails with an error instead.
        const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = previous;
        // The limit equals the current size, so any write that grows the file fails.
        limited.rlim_cur = rlim_t(size);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);

        TestItem big;
        // A 256 KiB payload cannot fit into the pages the file already has.
        big.state = {{"payload", QByteArray(256 * 1024, 'x')}};
        expectLoggedError("abstractdatabasemanager\\.cpp");
        const bool saved = m_db->saveItem(&big);
        // The limits are restored before any check, since a failing QVERIFY returns early and
        // would leave them in force.
        setrlimit(RLIMIT_FSIZE, &previous);
        signal(SIGXFSZ, oldHandler);

        QVERIFY(!saved);
        QCOMPARE(big.dbRowId(), -1LL);
        QVERIFY2(!m_db->lastWriteError().isEmpty(), "the reason is kept for the user");
        // The file is whole: the earlier item is still there and the next save works.
        TestItem prototype;
        const QList<AbstractDatabaseStorageItem*> loaded = load(prototype);
        QCOMPARE(loaded.size(), 1);
        qDeleteAll(loaded);
        TestItem later;
        QVERIFY(m_db->saveItem(&later));
    }

    void rowsUseTheVersion17StreamForm()
    {
        // QFont is one of the values whose stream form differs between Qt 5.6 and 5.15.
        TestItem item;
        item.state = {{"font", QFont("Sans", 13)}, {"name", QString::fromUtf8("Yi ✓")}, {"port", 7878},
                      {"when", QDateTime(QDate(2019, 5, 6), QTime(7, 8, 9), Qt::UTC)},
                      {"bytes", QByteArray("\x00\xff", 2)}, {"list", QVariantList{1, "two"}}};
        QVERIFY(m_db->saveItem(&item));
        RawDb raw(m_path);
        // Compared byte for byte with the reference stream form.
        QCOMPARE(raw.value("SELECT storage_data FROM STORAGE_ENTRIES").toByteArray(), version17Bytes(item.state));

        // A row written in that form by an earlier program loads back unchanged.
        const QVariantMap older = {{"font", QFont("Serif", 9)}, {"name", "old"}};
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(raw.handle(), "INSERT INTO STORAGE_ENTRIES (storage_type, storage_data) VALUES (0, ?)", -1, &stmt, nullptr);
        const QByteArray bytes = version17Bytes(older);
        // SQLITE_TRANSIENT makes SQLite copy the bytes before the local array goes away.
        sqlite3_bind_blob(stmt, 1, bytes.constData(), bytes.size(), SQLITE_TRANSIENT);
        QCOMPARE(sqlite3_step(stmt), SQLITE_DONE);
        sqlite3_finalize(stmt);

        TestItem prototype;
        const QList<AbstractDatabaseStorageItem*> loaded = load(prototype);
        QCOMPARE(loaded.size(), 2);
        QCOMPARE(qobject_cast<TestItem*>(loaded.at(0))->state, item.state);
        QCOMPARE(qobject_cast<TestItem*>(loaded.at(1))->state, older);
        qDeleteAll(loaded);
    }

    void missingColumnIsAddedAndRowsKept()
    {
        m_db.reset();
        QFile::remove(m_path);
        {
            RawDb raw(m_path);
            // The old layout has no storage_data column.
            QVERIFY(raw.exec("CREATE TABLE STORAGE_ENTRIES (storage_id INTEGER PRIMARY KEY AUTOINCREMENT, storage_type INTEGER);"
                             "INSERT INTO STORAGE_ENTRIES (storage_type) VALUES (0), (0);"));
        }
        // The manager logs the missing column when it opens the file, then adds it.
        QTest::ignoreMessage(QtDebugMsg, "Missing key:  \"storage_data\"  in table  \"STORAGE_ENTRIES\"");
        reopen();
        TestItem prototype;
        const QList<AbstractDatabaseStorageItem*> loaded = load(prototype);
        // Both old rows load, even though they have no data.
        QCOMPARE(loaded.size(), 2);
        qDeleteAll(loaded);
    }

    void damagedFileReportsAnError()
    {
        // Enough rows to spread the table over many pages, then one page in the middle of
        // the file is overwritten: reading must fail loudly, not end early.
        m_db.reset();
        {
            RawDb raw(m_path);
            // One transaction commits all 300 inserts at once.
            QVERIFY(raw.exec("BEGIN"));
            sqlite3_stmt* stmt = nullptr;
            sqlite3_prepare_v2(raw.handle(), "INSERT INTO STORAGE_ENTRIES (storage_type, storage_data) VALUES (0, ?)", -1, &stmt, nullptr);
            for (int i = 0; i < 300; ++i) {
                // Each row carries more than 600 bytes, so 300 rows fill many 4096-byte pages.
                const QByteArray bytes = version17Bytes({{"index", i}, {"payload", QByteArray(600, 'x')}});
                sqlite3_bind_blob(stmt, 1, bytes.constData(), bytes.size(), SQLITE_TRANSIENT);
                QCOMPARE(sqlite3_step(stmt), SQLITE_DONE);
                sqlite3_reset(stmt);
            }
            sqlite3_finalize(stmt);
            QVERIFY(raw.exec("COMMIT"));
        }

        QFile file(m_path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        const qint64 pageSize = 4096; // SQLite's default page size
        const qint64 pages = file.size() / pageSize;
        QVERIFY(pages > 20);
        // With 45 pages, for example, page 30 at offset 122880 is overwritten.
        QVERIFY(file.seek((pages * 2 / 3) * pageSize));
        file.write(QByteArray(int(pageSize), '\xff'));
        file.close();

        reopen();
        TestItem prototype;
        bool ok = true;
        expectLoggedError("databasestorageitemhandler\\.cpp");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Stored items could not all be read from"));
        const QList<AbstractDatabaseStorageItem*> loaded = load(prototype, &ok);
        QVERIFY(!ok);
        // Fewer than 300 items shows the load stopped at the damage.
        QVERIFY(loaded.size() < 300);
        qDeleteAll(loaded);

        // The shared statement was freed: later calls work.
        TestItem other(AbstractDatabaseStorageItem::ST_ScriptFunction);
        QVERIFY(load(other, &ok).isEmpty());
        QVERIFY(ok);

        // Nothing overwrites the damaged file until the user allows it.
        QVERIFY(m_db->writesHeld());
        const QByteArray damaged = fileBytes(m_path);
        TestItem item;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^DB: item not stored: changes to the database are held"));
        QVERIFY(!m_db->saveItem(&item));
        QCOMPARE(item.dbRowId(), -1LL);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^DB: item not deleted: changes to the database are held"));
        QVERIFY(!m_db->deleteItem(&other));
        // These calls return nothing to check. The byte comparison below proves none of them
        // changed the file.
        m_db->writeSandboxValue("k", "v");
        m_db->storeThumbnail(1, QImage(2, 2, QImage::Format_RGB32), 0);
        m_db->deleteThumbnails(0);
        m_db->vacuum();
        QCOMPARE(fileBytes(m_path), damaged);

        // Once writes are released, a sandbox write and read work again.
        m_db->allowWrites();
        QVERIFY(!m_db->writesHeld());
        m_db->writeSandboxValue("k", "v");
        QCOMPARE(m_db->readSandboxValue("k"), QByteArray("v"));
    }

    void prototypeMayUseTheDatabase()
    {
        // A prototype that reads from the database while it builds objects (as a camera
        // factory may) must not wait forever on the manager's lock.
        m_db->writeSandboxValue(QStringLiteral("k"), QByteArray("v"));
        TestItem stored;
        stored.state = {{QStringLiteral("a"), 1}};
        QVERIFY(m_db->saveItem(&stored));

        DatabaseManager* db = m_db.get();
        QByteArray seen;
        // Its createFromMap reads a sandbox value while loadItems is still running.
        class ReadingItem : public TestItem
        {
        public:
            ReadingItem(DatabaseManager* db, QByteArray* seen) : m_dbUsed(db), m_seen(seen) {}
            AbstractDatabaseStorageItem* createFromMap(const QVariant& map) override
            {
                *m_seen = m_dbUsed->readSandboxValue(QStringLiteral("k"));
                return TestItem::createFromMap(map);
            }
            DatabaseManager* m_dbUsed;
            QByteArray* m_seen;
        } prototype(db, &seen);

        bool ok = false;
        const QList<AbstractDatabaseStorageItem*> items = m_db->loadItems(&prototype, &ok);
        QVERIFY(ok);
        QCOMPARE(items.size(), 1);
        // Seeing "v" shows the nested read ran and returned during the load.
        QCOMPARE(seen, QByteArray("v"));
        QCOMPARE(items.first()->dbRowId(), stored.dbRowId());
        qDeleteAll(items);
    }

    void nullArgumentsAreRefused()
    {
        QVERIFY(!m_db->saveItem(nullptr));
        QVERIFY(!m_db->deleteItem(nullptr));
        bool ok = true;
        // A null prototype gives an empty list and sets ok to false.
        QVERIFY(m_db->loadItems(nullptr, &ok).isEmpty());
        QVERIFY(!ok);
    }
};

KX_TEST_MAIN(TestStorageItems)
#include "test_storageitems.moc"
