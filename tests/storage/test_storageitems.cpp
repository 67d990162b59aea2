#include "kxtest.h"
#include "storagetestsupport.h"

#include "storage/databasemanager.h"
#include "storage/databasestorageitemhandler.h"

#include <QFont>
#include <memory>

namespace {
const QRegularExpression kAnyExceptionWarning(QStringLiteral("^Exception Occured: "));
const QRegularExpression kAnyResultCodeWarning(QStringLiteral("^SQLite result code: "));

void expectLoggedError(const char* source)
{
    QTest::ignoreMessage(QtWarningMsg, kAnyExceptionWarning);
    QTest::ignoreMessage(QtWarningMsg, kAnyResultCodeWarning);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\.\\./kadrix/storage/") + source + " , \\d+$"));
}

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

    void reopen()
    {
        m_db.reset();
        m_db.reset(new DatabaseManager(m_path));
        QVERIFY(m_db->isOpen());
    }

    QList<AbstractDatabaseStorageItem*> load(TestItem& prototype, bool* ok = nullptr)
    {
        return m_db->loadItems(&prototype, ok);
    }

private slots:
    void init()
    {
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
        QCOMPARE(DatabaseStorageItemHandler::bytesToMap(raw.value("SELECT storage_data FROM STORAGE_ENTRIES").toByteArray()),
                 item.state);
    }

    void zeroIdIsInsertedAndDeletedRowIsNotRecreated()
    {
        TestItem item;
        item.update_dbRowId(0);
        QVERIFY(m_db->saveItem(&item));
        QVERIFY(item.dbRowId() > 0);

        QVERIFY(m_db->deleteItem(&item));
        const qlonglong id = item.dbRowId();
        QVERIFY(id > 0); // still counts as stored
        QVERIFY(m_db->saveItem(&item)); // updates nothing
        QCOMPARE(item.dbRowId(), id);

        TestItem unsaved;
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
            QVERIFY(raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON STORAGE_ENTRIES BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
        }
        TestItem item;
        QSignalSpy spy(&item, &AbstractDatabaseStorageItem::dbRowIdChanged);
        expectLoggedError("abstractdatabasemanager\\.cpp");
        // The connection's last insert id still names `stored`'s row; the item must not take it.
        QVERIFY(!m_db->saveItem(&item));
        QCOMPARE(item.dbRowId(), -1LL);
        QCOMPARE(spy.count(), 0);
    }

    void loadReturnsOwnTypeInSaveOrder()
    {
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
        QCOMPARE(loaded.size(), 3);
        const QList<int> expectedIndexes = {0, 2, 4};
        for (int i = 0; i < loaded.size(); ++i) {
            auto* item = qobject_cast<TestItem*>(loaded.at(i));
            QVERIFY(item);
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
        QVERIFY(ok);
    }

    void rejectedAndEmptyRows()
    {
        TestItem rejected;
        rejected.state = {{"reject", true}};
        QVERIFY(m_db->saveItem(&rejected));
        {
            RawDb raw(m_path);
            QVERIFY(raw.exec("INSERT INTO STORAGE_ENTRIES (storage_type, storage_data) VALUES (0, NULL), (0, x''), (0, x'0102')"));
        }
        TestItem prototype;
        QTest::ignoreMessage(QtWarningMsg, "DB: storage object is NULL");
        const QList<AbstractDatabaseStorageItem*> loaded = load(prototype);
        QCOMPARE(loaded.size(), 3);
        // NULL, empty and undecodable bytes all reach createFromMap as an empty map.
        QCOMPARE(prototype.createdFrom.size(), 4);
        for (int i = 1; i < 4; ++i)
            QVERIFY(prototype.createdFrom.at(i).isEmpty());
        qDeleteAll(loaded);
        RawDb raw(m_path);
        QCOMPARE(raw.value("SELECT count(*) FROM STORAGE_ENTRIES").toInt(), 4);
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
        QCOMPARE(raw.value("SELECT storage_data FROM STORAGE_ENTRIES").toByteArray(), version17Bytes(item.state));

        // A row written in that form by an earlier program loads back unchanged.
        const QVariantMap older = {{"font", QFont("Serif", 9)}, {"name", "old"}};
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(raw.handle(), "INSERT INTO STORAGE_ENTRIES (storage_type, storage_data) VALUES (0, ?)", -1, &stmt, nullptr);
        const QByteArray bytes = version17Bytes(older);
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
            QVERIFY(raw.exec("CREATE TABLE STORAGE_ENTRIES (storage_id INTEGER PRIMARY KEY AUTOINCREMENT, storage_type INTEGER);"
                             "INSERT INTO STORAGE_ENTRIES (storage_type) VALUES (0), (0);"));
        }
        QTest::ignoreMessage(QtDebugMsg, "Missing key:  \"storage_data\"  in table  \"STORAGE_ENTRIES\"");
        reopen();
        TestItem prototype;
        const QList<AbstractDatabaseStorageItem*> loaded = load(prototype);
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
            QVERIFY(raw.exec("BEGIN"));
            sqlite3_stmt* stmt = nullptr;
            sqlite3_prepare_v2(raw.handle(), "INSERT INTO STORAGE_ENTRIES (storage_type, storage_data) VALUES (0, ?)", -1, &stmt, nullptr);
            for (int i = 0; i < 300; ++i) {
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
        QVERIFY(file.seek((pages * 2 / 3) * pageSize));
        file.write(QByteArray(int(pageSize), '\xff'));
        file.close();

        reopen();
        TestItem prototype;
        bool ok = true;
        expectLoggedError("databasestorageitemhandler\\.cpp");
        const QList<AbstractDatabaseStorageItem*> loaded = load(prototype, &ok);
        QVERIFY(!ok);
        QVERIFY(loaded.size() < 300);
        qDeleteAll(loaded);

        // The shared statement was freed: later calls work.
        TestItem other(AbstractDatabaseStorageItem::ST_ScriptFunction);
        QVERIFY(load(other, &ok).isEmpty());
        QVERIFY(ok);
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
        QCOMPARE(seen, QByteArray("v"));
        QCOMPARE(items.first()->dbRowId(), stored.dbRowId());
        qDeleteAll(items);
    }

    void nullArgumentsAreRefused()
    {
        QVERIFY(!m_db->saveItem(nullptr));
        QVERIFY(!m_db->deleteItem(nullptr));
        bool ok = true;
        QVERIFY(m_db->loadItems(nullptr, &ok).isEmpty());
        QVERIFY(!ok);
    }
};

KX_TEST_MAIN(TestStorageItems)
#include "test_storageitems.moc"
