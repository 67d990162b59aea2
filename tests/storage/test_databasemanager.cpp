/*
 * Tests DatabaseManager on real files: the exact schema of a new database, the singleton behind
 * createInstance, the swap-in of an import file and the rejection of unusable ones, read-only
 * files, repair of the version row, thumbnails that wait in memory and are written in batches,
 * saves that wait for a lock held by another connection, and sandbox values. Each test works in
 * its own folder, emptied by init; cleanup drops both the test's own manager and the singleton.
 * Expectations are read through RawDb connections beside the manager, while LockWaitWatch and the
 * sync hook observe SQLite's lock waits and disk syncs from outside it.
 */
#include "kxtest.h"
#include "storagetestsupport.h"

#include "storage/databaseimport.h"
#include "storage/databasemanager.h"
#include "storage/sqlitesynchook.h"
#include "storage/sqlitewrapper.h"

#include <QImage>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <sys/stat.h>

namespace {
// What a new "main.db" must hold, in sqlite_master order (`sqlite3 main.db .schema`).
const QStringList kExpectedSchema = {
    "CREATE TABLE APP_SETTINGS (id INTEGER PRIMARY KEY AUTOINCREMENT, app_key TEXT, app_value TEXT)",
    "CREATE TABLE sqlite_sequence(name,seq)",
    "CREATE TABLE SANDBOXING (sandbox_key TEXT PRIMARY KEY, sandbox_value BLOB)",
    "CREATE UNIQUE INDEX index_sandbox ON SANDBOXING(sandbox_key)",
    "CREATE TABLE thumbnails (thumb_key INTEGER PRIMARY KEY AUTOINCREMENT, thumb_data BLOB, thumb_type INTEGER)",
    "CREATE UNIQUE INDEX index_thumbnails ON thumbnails(thumb_key)",
    "CREATE TABLE STORAGE_ENTRIES (storage_id INTEGER PRIMARY KEY AUTOINCREMENT, storage_type INTEGER, storage_data BLOB)",
    "CREATE INDEX index_storage_type ON STORAGE_ENTRIES(storage_type)",
};

// Lists sqlite_master in rowid order. Entries with NULL sql are skipped; these include the
// automatic index SQLite makes for SANDBOXING's text key, which is why the expected schema has no
// such entry, while sqlite_sequence appears right after the first AUTOINCREMENT table.
QStringList schemaOf(const QString& path)
{
    RawDb raw(path);
    QStringList schema;
    for (const QVariantList& row : raw.rows("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid"))
        schema.append(row.first().toString());
    return schema;
}

// A database file holding one marker value, to tell files apart after an import.
void writeMarkedDatabase(const QString& path, const QByteArray& marker)
{
    // The manager builds the full schema, so the result is a complete database of this program;
    // the connection closes when the manager leaves scope.
    DatabaseManager db(path);
    QVERIFY(db.isOpen());
    db.writeSandboxValue("marker", marker);
}

// An empty array when there is no marker row.
QByteArray markerOf(const QString& path)
{
    RawDb raw(path);
    return raw.value("SELECT sandbox_value FROM SANDBOXING WHERE sandbox_key='marker'").toByteArray();
}

// An empty array when the file cannot be opened; tests compare whole files with it to prove that
// nothing was written.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// While it lives, connections opened take a copy of SQLite's default file layer that notes when
// a connection sleeps: SQLite sleeps only while it waits for a lock that another connection holds.
// The copy stays registered (not as the default) for connections that outlive the watch.
class LockWaitWatch
{
public:
    // sqlite3_initialize makes sure a default VFS exists to copy. The copy is made only once per
    // process, because s_watched stays registered and connections opened under an earlier watch
    // may still use it.
    LockWaitWatch()
    {
        sqlite3_initialize();
        if (!s_original) {
            s_original = sqlite3_vfs_find(nullptr);
            s_watched = *s_original;
            s_watched.zName = "kx-lock-wait-watch";
            s_watched.xSleep = &LockWaitWatch::sleep;
        }
        // s_current is set before the copy becomes the default, so a sleep from any connection
        // opened afterwards is reported to this watch.
        s_current.store(this);
        sqlite3_vfs_register(&s_watched, 1);
    }
    // Restoring the original default affects only later opens; connections still on the copy keep
    // calling sleep, which then finds no watch and just forwards.
    ~LockWaitWatch()
    {
        sqlite3_vfs_register(s_original, 1);
        s_current.store(nullptr);
    }
    LockWaitWatch(const LockWaitWatch&) = delete;
    LockWaitWatch& operator=(const LockWaitWatch&) = delete;

    bool slept() const { return m_slept.load(); }
    // Returns once a connection has slept, or after the limit.
    void waitForASleep(std::chrono::milliseconds limit)
    {
        // The flag is tested under the mutex that sleep holds while setting it, so a notification
        // cannot fall between the test and the wait.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, limit, [this] { return m_slept.load(); });
    }

private:
    // Every call forwards to the original xSleep, so the wait lasts as long as it would without
    // the watch and returns its value.
    static int sleep(sqlite3_vfs*, int microseconds)
    {
        if (LockWaitWatch* self = s_current.load()) {
            {
                std::lock_guard<std::mutex> lock(self->m_mutex);
                self->m_slept.store(true);
            }
            self->m_changed.notify_all();
        }
        return s_original->xSleep(s_original, microseconds);
    }

    // The VFS that was the default when the first watch was made; every sleep is forwarded to it.
    static sqlite3_vfs* s_original;
    // The registered copy: the original's functions, except xSleep and the name.
    static sqlite3_vfs s_watched;
    // The watch that sleeps report to, or null between watches; atomic because SQLite may sleep on
    // another thread.
    static std::atomic<LockWaitWatch*> s_current;
    std::atomic<bool> m_slept{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
};
sqlite3_vfs* LockWaitWatch::s_original = nullptr;
sqlite3_vfs LockWaitWatch::s_watched{};
std::atomic<LockWaitWatch*> LockWaitWatch::s_current{nullptr};

// An 8 by 6 picture of one colour; tests compare loaded thumbnails after converting them to the
// same format.
QImage sampleImage(QRgb color)
{
    QImage image(8, 6, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}
} // namespace

class TestDatabaseManager : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    QString m_folder;
    std::unique_ptr<DatabaseManager> m_db;

    // The fixed name under which the manager looks for an import file beside main.db; a file
    // placed there is taken up by the next createInstance.
    QString dbPath() const { return m_folder + "/main.db"; }
    QString importPath() const { return m_folder + "/maindb_import.sqlite"; }

private slots:
    void init()
    {
        // Each function's data rows share the folder, so it is removed and made again for each
        // row.
        m_folder = m_root.filePath(QTest::currentTestFunction());
        QDir(m_folder).removeRecursively();
        QVERIFY(QDir().mkpath(m_folder));
    }

    void cleanup()
    {
        // Both kinds of manager are dropped, so the next test starts without an instance or an
        // open connection.
        m_db.reset();
        DatabaseManager::destroyInstance();
    }

    // --- creation --------------------------------------------------------------------------

    void newFileHasExactSchema()
    {
        QVERIFY(DatabaseManager::createInstance(m_folder, "main.db"));
        QVERIFY(DatabaseManager::instance());
        QCOMPARE(DatabaseManager::instance()->getDatabasePath(), dbPath());
        QVERIFY(DatabaseManager::lastError().isEmpty());
        QCOMPARE(schemaOf(dbPath()), kExpectedSchema);
        RawDb raw(dbPath());
        // A new file holds only the version row, with the text "1".
        QCOMPARE(raw.rows("SELECT app_key, app_value FROM APP_SETTINGS"), QList<QVariantList>({{"db_version", "1"}}));
    }

    void newFileIsPrivateToTheUser()
    {
        QVERIFY(DatabaseManager::createInstance(m_folder, "main.db"));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(dbPath()).constData(), &info), 0);
        // Only the permission bits are compared: read and write for the owner, nothing for group
        // or others.
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
    }

    void secondCreateChangesNothingAndDestroyClears()
    {
        QVERIFY(DatabaseManager::createInstance(m_folder, "main.db"));
        DatabaseManager* first = DatabaseManager::instance();
        // A second call returns true but keeps the first instance, and other.db is never created.
        QVERIFY(DatabaseManager::createInstance(m_folder, "other.db"));
        QCOMPARE(DatabaseManager::instance(), first);
        QVERIFY(!QFile::exists(m_folder + "/other.db"));
        DatabaseManager::destroyInstance();
        QVERIFY(!DatabaseManager::instance());
    }

    void folderNamesWithPlaceholders()
    {
        // Successive arg() calls would substitute into the folder name itself.
        const QString folder = m_folder + "/cam %1 and %2";
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(DatabaseManager::createInstance(folder, "main.db"));
        QCOMPARE(DatabaseManager::instance()->getDatabasePath(), folder + QDir::separator() + "main.db");
        QVERIFY(QFile::exists(folder + "/main.db"));
        QCOMPARE(DatabaseManager::getImportFilePath(folder), folder + QDir::separator() + "maindb_import.sqlite");
        // An empty folder gives the bare file name, without a separator in front.
        QCOMPARE(DatabaseManager::getImportFilePath(QString()), QString("maindb_import.sqlite"));
    }

    void unopenableFileIsReportedNotFatal_data()
    {
        QTest::addColumn<bool>("garbageFile");
        QTest::newRow("missing folder") << false;
        QTest::newRow("not a database") << true;
    }
    // Either the folder is missing or main.db is 2048 bytes of "g". Both times createInstance
    // fails without leaving an instance, lastError names the file, and the garbage is kept byte
    // for byte.
    void unopenableFileIsReportedNotFatal()
    {
        QFETCH(bool, garbageFile);
        QString folder = m_folder + "/does-not-exist";
        QByteArray garbage(2048, 'g');
        if (garbageFile) {
            folder = m_folder;
            QFile f(dbPath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(garbage);
        }
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Exception Occured: "));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^SQLite result code: "));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\.\\./kadrix/storage/databasemanager\\.cpp , \\d+$"));
        QVERIFY(!DatabaseManager::createInstance(folder, "main.db"));
        QVERIFY(!DatabaseManager::instance());
        QVERIFY(DatabaseManager::lastError().contains("main.db"));
        if (garbageFile)
            QCOMPARE(fileBytes(dbPath()), garbage); // nothing lost

        // A manager whose open failed answers every call neutrally.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Exception Occured: "));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^SQLite result code: "));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\.\\./kadrix/storage/databasemanager\\.cpp , \\d+$"));
        // Calls on a manager that failed to open: saveItem and loadItems fail quietly, with ok set
        // to false, while thumbnail and sandbox reads log one warning each and return null or
        // empty.
        DatabaseManager broken(folder + "/main.db");
        QVERIFY(!broken.isOpen());
        QVERIFY(!broken.openError().isEmpty());
        TestItem item;
        bool ok = true;
        QVERIFY(!broken.saveItem(&item));
        QVERIFY(broken.loadItems(&item, &ok).isEmpty());
        QVERIFY(!ok);
        QTest::ignoreMessage(QtWarningMsg, "Database operation without an open database");
        QVERIFY(broken.loadThumbnail(1).isNull());
        QTest::ignoreMessage(QtWarningMsg, "Database operation without an open database");
        QVERIFY(broken.readSandboxValue("k").isEmpty());
        if (garbageFile)
            QCOMPARE(fileBytes(dbPath()), garbage);
    }

    // --- import file -----------------------------------------------------------------------

    void importReplacesDatabase_data()
    {
        QTest::addColumn<bool>("databaseExists");
        QTest::newRow("no database") << false;
        QTest::newRow("database present") << true;
    }
    void importReplacesDatabase()
    {
        // With or without an earlier main.db, the import becomes main.db: its marker is read back,
        // the import file is gone, and importMessage stays empty.
        QFETCH(bool, databaseExists);
        if (databaseExists)
            writeMarkedDatabase(dbPath(), "old");
        writeMarkedDatabase(importPath(), "imported");
        QVERIFY(DatabaseManager::createInstance(m_folder, "main.db"));
        QVERIFY(!QFile::exists(importPath()));
        QCOMPARE(DatabaseManager::instance()->readSandboxValue("marker"), QByteArray("imported"));
        QVERIFY(DatabaseManager::importMessage().isEmpty());
        // No leftovers of the swap.
        QCOMPARE(QDir(m_folder).entryList(QDir::Files), QStringList({"main.db"}));
    }

    void failedImportKeepsBothFiles_data()
    {
        QTest::addColumn<int>("failingCall");
        QTest::addColumn<QString>("warning");
        QTest::newRow("old database cannot move") << 1 << "Error while deleting old database file ";
        QTest::newRow("import cannot move in") << 2 << "Error while renaming ";
    }
    void failedImportKeepsBothFiles()
    {
        QFETCH(int, failingCall);
        QFETCH(QString, warning);
        writeMarkedDatabase(dbPath(), "old");
        writeMarkedDatabase(importPath(), "imported");
        // The rename function is a parameter of applyDatabaseImport, so a failure can be injected:
        // call 1 fails in the first row and call 2 in the second; the warning each row expects
        // names the step that failed.
        int call = 0;
        const auto rename = [&](const QString& from, const QString& to) {
            // Each rename is counted, so the counter also grows for renames after the failing one.
            return ++call == failingCall ? false : QFile::rename(from, to);
        };
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^" + QRegularExpression::escape(warning)));
        // Both failures must end with main.db still holding "old" and the import file still
        // holding "imported", with no third file; after a failed second call that means the old
        // database is back in place.
        QVERIFY(!applyDatabaseImport(dbPath(), importPath(), rename));
        QCOMPARE(markerOf(dbPath()), QByteArray("old"));
        QCOMPARE(markerOf(importPath()), QByteArray("imported"));
        QCOMPARE(QDir(m_folder).entryList(QDir::Files), QStringList({"main.db", "maindb_import.sqlite"}));
    }

    // A file that SQLite opens is not yet a database of this program. Each of these keeps the
    // old database in use and the import file beside it, renamed so that it is not tried at
    // every start, and tells the user why.
    void unusableImportKeepsTheOldDatabase_data()
    {
        // A row gives either raw bytes, written as they are (possibly zero bytes), or SQL run on a
        // new file.
        QTest::addColumn<QByteArray>("content"); // the import file as it is, or empty
        QTest::addColumn<QString>("sql");        // else: statements that build it
        QTest::addColumn<QString>("reason");

        // Three of the program's tables, complete; the STORAGE_ENTRIES table and the version row
        // are added per row, so that each row fails exactly one check.
        const QString ownTables = QStringLiteral(
            "CREATE TABLE APP_SETTINGS (id INTEGER PRIMARY KEY AUTOINCREMENT, app_key TEXT, app_value TEXT);"
            "CREATE TABLE SANDBOXING (sandbox_key TEXT PRIMARY KEY, sandbox_value BLOB);"
            "CREATE TABLE thumbnails (thumb_key INTEGER PRIMARY KEY AUTOINCREMENT, thumb_data BLOB, thumb_type INTEGER);");
        const QString storage = QStringLiteral(
            "CREATE TABLE STORAGE_ENTRIES (storage_id INTEGER PRIMARY KEY AUTOINCREMENT, storage_type INTEGER, storage_data BLOB);");
        const QString version = QStringLiteral("INSERT INTO APP_SETTINGS (app_key, app_value) VALUES ('db_version', '1');");

        QTest::newRow("empty file") << QByteArray() << QString() << "it has no table APP_SETTINGS";
        QTest::newRow("not a database") << QByteArray(4096, 'x') << QString() << "it cannot be read as a database";
        QTest::newRow("another program's database")
            << QByteArray() << "CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url TEXT);" << "it has no table APP_SETTINGS";
        QTest::newRow("wrong columns")
            << QByteArray()
            << ownTables + "CREATE TABLE STORAGE_ENTRIES (id INTEGER PRIMARY KEY, data BLOB);" + version
            << "its table STORAGE_ENTRIES has no column storage_id";
        QTest::newRow("no version row") << QByteArray() << ownTables + storage << "it has no version entry";
        QTest::newRow("version of a later program")
            << QByteArray() << ownTables + storage + "INSERT INTO APP_SETTINGS (app_key, app_value) VALUES ('db_version', '2');"
            << "its version 2 is not supported";
        // storage_data holds two arbitrary bytes that cannot be read as a stored item; the reason
        // names the row id, 1.
        QTest::newRow("stored row that does not load")
            << QByteArray() << ownTables + storage + version + "INSERT INTO STORAGE_ENTRIES (storage_type, storage_data) VALUES (0, x'0102');"
            << "its stored row 1 cannot be read";
        // Opens, and every table the program reads is sound; only the page check sees the
        // broken page of a table nobody reads.
        QTest::newRow("damaged page in a file that opens")
            << damagedDatabase(ownTables + storage + version) << QString() << "the file is damaged";
    }
    // A database built by sql plus a table whose root page is overwritten with garbage.
    static QByteArray damagedDatabase(const QString& sql)
    {
        // The file is built in its own temporary folder. The header of a b-tree page starts at its
        // first byte, and page n starts at (n-1) times the page size, so with 4096-byte pages and
        // root page 5, bytes 16384 to 16399 are overwritten. Root page 1 is sqlite_master itself,
        // hence rootPage must exceed 1. Any failed step returns an empty array.
        QTemporaryDir dir;
        const QString path = dir.path() + "/damaged.sqlite";
        qlonglong pageSize = 0;
        qlonglong rootPage = 0;
        {
            RawDb raw(path);
            if (!raw.exec(sql + "CREATE TABLE junk (data BLOB);"
                                "INSERT INTO junk VALUES (randomblob(100)), (randomblob(100)), (randomblob(100));"))
                return QByteArray();
            pageSize = raw.value("PRAGMA page_size;").toLongLong();
            rootPage = raw.value("SELECT rootpage FROM sqlite_master WHERE name = 'junk';").toLongLong();
        }
        // The RawDb scope has closed, so the file is read as SQLite left it.
        QFile file(path);
        if (pageSize <= 0 || rootPage <= 1 || !file.open(QIODevice::ReadOnly))
            return QByteArray();
        QByteArray bytes = file.readAll();
        const qlonglong at = (rootPage - 1) * pageSize;
        if (bytes.size() < at + pageSize)
            return QByteArray();
        bytes.replace(int(at), 16, QByteArray(16, '\x5a'));
        return bytes;
    }
    void unusableImportKeepsTheOldDatabase()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, sql);
        QFETCH(QString, reason);
        // Before the import, main.db holds marker "old" and one saved item, so keeping the old
        // database can be told apart from making a new one.
        writeMarkedDatabase(dbPath(), "old");
        {
            DatabaseManager db(dbPath());
            TestItem camera;
            camera.state = {{"name", "Cam"}};
            QVERIFY(db.saveItem(&camera));
        }
        if (sql.isEmpty()) {
            QFile f(importPath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        } else {
            RawDb raw(importPath());
            QVERIFY(raw.exec(sql));
        }
        const QByteArray importBytes = fileBytes(importPath());

        // The warning must carry the row's reason word for word.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^The import file .* is not used: " + QRegularExpression::escape(reason)));
        QVERIFY(DatabaseManager::createInstance(m_folder, "main.db"));
        DatabaseManager* db = DatabaseManager::instance();
        QCOMPARE(db->readSandboxValue("marker"), QByteArray("old"));
        TestItem prototype;
        // The saved item is still there, so the old file was not replaced by an empty one.
        const QList<AbstractDatabaseStorageItem*> cameras = db->loadItems(&prototype);
        QCOMPARE(cameras.size(), 1);
        qDeleteAll(cameras);

        // The import file is renamed, not deleted, its bytes unchanged, and importMessage gives
        // both the reason and the new name.
        QCOMPARE(QDir(m_folder).entryList(QDir::Files), QStringList({"main.db", "maindb_import.sqlite.rejected"}));
        QCOMPARE(fileBytes(importPath() + ".rejected"), importBytes);
        QVERIFY(DatabaseManager::importMessage().contains(reason));
        QVERIFY(DatabaseManager::importMessage().contains("maindb_import.sqlite.rejected"));

        // The next start opens the old database without a word about the import.
        DatabaseManager::destroyInstance();
        QVERIFY(DatabaseManager::createInstance(m_folder, "main.db"));
        QVERIFY(DatabaseManager::importMessage().isEmpty());
        QCOMPARE(DatabaseManager::instance()->readSandboxValue("marker"), QByteArray("old"));
    }

    void secondRejectedImportKeepsTheFirst()
    {
        // Two starts, each with a one-byte import file that cannot be used. The second rejected
        // file gets ".1" instead of overwriting the first, and main.db keeps its marker.
        writeMarkedDatabase(dbPath(), "old");
        for (int i = 0; i < 2; ++i) {
            QFile f(importPath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray::number(i));
            f.close();
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^The import file .* is not used: "));
            QVERIFY(DatabaseManager::createInstance(m_folder, "main.db"));
            DatabaseManager::destroyInstance();
        }
        QCOMPARE(fileBytes(importPath() + ".rejected"), QByteArray("0"));
        QCOMPARE(fileBytes(importPath() + ".rejected.1"), QByteArray("1"));
        QCOMPARE(markerOf(dbPath()), QByteArray("old"));
    }

    // A database file the user made read-only is read as it is: it stays read-only, nothing
    // is written to it, and saving says why.
    void readOnlyFileIsOpenedReadOnly()
    {
        writeMarkedDatabase(dbPath(), "old");
        {
            DatabaseManager db(dbPath());
            TestItem camera;
            camera.state = {{"name", "Cam"}};
            QVERIFY(db.saveItem(&camera));
        }
        // Only read permissions stay, for owner and group.
        QVERIFY(QFile::setPermissions(dbPath(), QFileDevice::ReadOwner | QFileDevice::ReadGroup));
        const QByteArray before = fileBytes(dbPath());

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is read-only: nothing is stored in this session$"));
        QVERIFY(DatabaseManager::createInstance(m_folder, "main.db"));
        DatabaseManager* db = DatabaseManager::instance();
        QVERIFY(db->isReadOnly());
        // permissions() also sets the separate user bits for the current user's own file, which
        // would spoil an exact comparison.
        const QFileDevice::Permissions modeBits(QFlag(0x7077)); // owner, group, other; not "user"
        QCOMPARE(QFileInfo(dbPath()).permissions() & modeBits, QFileDevice::ReadOwner | QFileDevice::ReadGroup);
        // Reading works as usual: the marker and the one saved item come back, and ok is true.
        QCOMPARE(db->readSandboxValue("marker"), QByteArray("old"));
        TestItem prototype;
        bool ok = false;
        const QList<AbstractDatabaseStorageItem*> cameras = db->loadItems(&prototype, &ok);
        QVERIFY(ok);
        QCOMPARE(cameras.size(), 1);

        TestItem added;
        // Saving and deleting fail with a warning, the item gets no row id (-1), and
        // lastWriteError keeps the reason.
        QTest::ignoreMessage(QtWarningMsg, "DB: item not stored: the database file is read-only");
        QVERIFY(!db->saveItem(&added));
        QCOMPARE(added.dbRowId(), -1LL);
        QCOMPARE(db->lastWriteError(), QString("the database file is read-only"));
        QTest::ignoreMessage(QtWarningMsg, "DB: item not deleted: the database file is read-only");
        QVERIFY(!db->deleteItem(cameras.first()));
        // Sandbox and thumbnail writes are expected without a warning; the file's bytes, compared
        // after the instance is destroyed, show that neither reached it.
        db->writeSandboxValue("marker", "new");
        db->storeThumbnail(5, sampleImage(qRgb(1, 2, 3)), 0);
        qDeleteAll(cameras);
        DatabaseManager::destroyInstance();
        QCOMPARE(fileBytes(dbPath()), before);
        // The manager did not give itself write permission.
        QVERIFY(!(QFileInfo(dbPath()).permissions() & QFileDevice::WriteOwner));
    }

    // A read-only file without the program's tables is read as empty, not as damaged.
    void readOnlyFileWithoutTables()
    {
        {
            // A file with another table only; read-only, it cannot receive the program's tables.
            RawDb raw(dbPath());
            QVERIFY(raw.exec("CREATE TABLE other (x);"));
        }
        QVERIFY(QFile::setPermissions(dbPath(), QFileDevice::ReadOwner));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is read-only: nothing is stored in this session$"));
        DatabaseManager db(dbPath());
        QVERIFY(db.isOpen());
        TestItem prototype;
        bool ok = false;
        // It is treated as an empty database: no items, ok true, and writesHeld false.
        QVERIFY(db.loadItems(&prototype, &ok).isEmpty());
        QVERIFY(ok);
        QVERIFY(!db.writesHeld());
    }

    void folderInTheWayKeepsItsMode()
    {
        // Restricting the file to its owner must never strip a folder of its search bit.
        QVERIFY(QDir().mkpath(dbPath()));
        QVERIFY(QFile::setPermissions(dbPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Exception Occured: "));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^SQLite result code: "));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\.\\./kadrix/storage/databasemanager\\.cpp , \\d+$"));
        QVERIFY(!DatabaseManager::createInstance(m_folder, "main.db"));
        // The failed open left the folder's owner execute bit in place.
        QVERIFY(QFileInfo(dbPath()).permissions() & QFileDevice::ExeOwner);
    }

    // --- schema version --------------------------------------------------------------------

    void versionRowIsRepaired_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QList<QVariantList>>("expected");
        const QString table = "CREATE TABLE APP_SETTINGS (id INTEGER PRIMARY KEY AUTOINCREMENT, app_key TEXT, app_value TEXT);";
        // A missing version row is not added.
        QTest::newRow("no row") << table << QList<QVariantList>();
        // A version of "2" or "x1" is overwritten with "1" in the same row (id 1); " 1abc" is kept
        // as it is.
        QTest::newRow("version 2") << table + "INSERT INTO APP_SETTINGS (app_key, app_value) VALUES ('db_version', '2');"
                                   << QList<QVariantList>({{1LL, "db_version", "1"}});
        QTest::newRow("not a number") << table + "INSERT INTO APP_SETTINGS (app_key, app_value) VALUES ('db_version', 'x1');"
                                      << QList<QVariantList>({{1LL, "db_version", "1"}});
        QTest::newRow("one with spaces") << table + "INSERT INTO APP_SETTINGS (app_key, app_value) VALUES ('db_version', ' 1abc');"
                                         << QList<QVariantList>({{1LL, "db_version", " 1abc"}});
    }
    void versionRowIsRepaired()
    {
        QFETCH(QString, setup);
        QFETCH(QList<QVariantList>, expected);
        {
            RawDb raw(dbPath());
            QVERIFY(raw.exec(setup));
        }
        m_db.reset(new DatabaseManager(dbPath()));
        QVERIFY(m_db->isOpen());
        RawDb raw(dbPath());
        QCOMPARE(raw.rows("SELECT id, app_key, app_value FROM APP_SETTINGS"), expected);
        // Existing tables are left as they are; the missing ones are made.
        QCOMPARE(schemaOf(dbPath()).first(), setup.section(';', 0, 0));
        // The missing tables and indexes were created; index_thumbnails stands for them.
        QVERIFY(raw.value("SELECT count(*) FROM sqlite_master WHERE name='index_thumbnails'").toInt() == 1);
    }

    // --- thumbnails ------------------------------------------------------------------------

    void thumbnailsRoundTripByKey_data()
    {
        QTest::addColumn<uint>("key");
        QTest::newRow("zero") << 0u;
        QTest::newRow("small") << 42u;
        // 0x80000000 and 4294967295 do not fit a signed 32-bit int; for 4294967295, key + 1 wraps
        // to 0 as a uint, which is not stored either.
        QTest::newRow("top bit") << 0x80000000u;
        QTest::newRow("largest") << 4294967295u;
    }
    void thumbnailsRoundTripByKey()
    {
        QFETCH(uint, key);
        m_db.reset(new DatabaseManager(dbPath()));
        const QImage image = sampleImage(qRgb(10, 200, 30));
        m_db->storeThumbnail(key, image, 0);
        m_db->flushThumbnails();
        QCOMPARE(m_db->loadThumbnail(key).convertToFormat(QImage::Format_ARGB32), image);
        QVERIFY(m_db->loadThumbnail(key + 1).isNull()); // not stored: null, no warning
        RawDb raw(dbPath());
        // The stored key is read as a 64-bit value, so 4294967295 must come back as 4294967295,
        // not -1.
        QCOMPARE(raw.value("SELECT thumb_key FROM thumbnails").toLongLong(), qlonglong(key));
    }

    void thumbnailReplaceNullAndDeleteByType()
    {
        m_db.reset(new DatabaseManager(dbPath()));
        m_db->storeThumbnail(1, sampleImage(qRgb(1, 1, 1)), 0);
        m_db->flushThumbnails();
        m_db->storeThumbnail(1, sampleImage(qRgb(2, 2, 2)), 0);
        m_db->flushThumbnails();
        // The second image stored under key 1 replaces the first.
        QCOMPARE(m_db->loadThumbnail(1).pixel(0, 0), qRgb(2, 2, 2));

        // A null image is stored as a row, and loading it warns and gives null both while it waits
        // and after it is written.
        m_db->storeThumbnail(2, QImage(), 0);
        QTest::ignoreMessage(QtWarningMsg, "Error loading image data for key  2");
        QVERIFY(m_db->loadThumbnail(2).isNull()); // waiting: read as the written row
        m_db->flushThumbnails();
        QTest::ignoreMessage(QtWarningMsg, "Error loading image data for key  2");
        QVERIFY(m_db->loadThumbnail(2).isNull());

        m_db->storeThumbnail(3, sampleImage(qRgb(3, 3, 3)), 5);
        m_db->flushThumbnails();
        // Deleting by type 0 removes keys 1 and 2 and leaves key 3 of type 5.
        m_db->deleteThumbnails(0);
        RawDb raw(dbPath());
        QCOMPARE(raw.rows("SELECT thumb_key, thumb_type, length(thumb_data) > 0 FROM thumbnails"),
                 QList<QVariantList>({{3LL, 5LL, 1LL}}));
        m_db->deleteThumbnail(3);
        QCOMPARE(raw.value("SELECT count(*) FROM thumbnails").toInt(), 0);
    }

    // Any number of keys: each stored one comes back with its own picture, none other, and
    // the keys are asked a query's worth at a time.
    void loadThumbnailsByBatches_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("no key") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("one query's worth") << DatabaseManager::kThumbnailKeysPerQuery;
        QTest::newRow("one more") << DatabaseManager::kThumbnailKeysPerQuery + 1;
        QTest::newRow("three queries") << 2 * DatabaseManager::kThumbnailKeysPerQuery + 7;
    }
    void loadThumbnailsByBatches()
    {
        QFETCH(int, count);
        m_db.reset(new DatabaseManager(dbPath()));
        // Every other key asked is stored, and some keys that are not asked.
        const auto pictureOf = [](uint key) { return sampleImage(qRgb(key % 256, key / 256 % 256, 7)); };
        QList<uint> asked;
        QSet<uint> stored;
        for (int i = 0; i < count; ++i) {
            // Asked keys are 1000, 1003, 1006 and so on.
            const uint key = 1000u + 3u * uint(i);
            asked.append(key);
            // Odd indexes are stored, and the last key always is: with one key, index 0 is the
            // last and is stored.
            if (i % 2 == 1 || i == count - 1)
                stored.insert(key);
        }
        // Stored keys that are not asked must not appear in the result.
        stored.insert(1u);
        stored.insert(999999u);
        for (const uint key : qAsConst(stored))
            m_db->storeThumbnail(key, pictureOf(key), 0);
        m_db->flushThumbnails();

        // The query count is a running total, so the difference isolates this call.
        const int queries = m_db->thumbnailQueryCount();
        const QHash<uint, QImage> found = m_db->loadThumbnails(asked);
        const int perQuery = DatabaseManager::kThumbnailKeysPerQuery;
        // Keys divided by the batch size, rounded up: no key costs no query, and twice the batch
        // size plus 7 costs three.
        QCOMPARE(m_db->thumbnailQueryCount() - queries, (count + perQuery - 1) / perQuery);
        // The answer must be exactly the asked keys that were stored, each with its own picture.
        QSet<uint> expected = stored;
        expected.intersect(QSet<uint>(asked.cbegin(), asked.cend()));
        QCOMPARE(QSet<uint>(found.keyBegin(), found.keyEnd()), expected);
        for (auto it = found.cbegin(); it != found.cend(); ++it)
            QCOMPARE(it.value().convertToFormat(QImage::Format_ARGB32), pictureOf(it.key()));
    }

    // Stored thumbnails wait to be written many to a transaction: look-ups find them, deleting
    // drops them, and the batch is written when full, when old enough, and before the
    // database closes. How they end up in the file, and what is found there then:
    void waitingThumbnails_data()
    {
        QTest::addColumn<QString>("then");
        QTest::addColumn<QList<uint>>("inFile");
        QTest::addColumn<QList<uint>>("found");
        // Keys 1 and 2 of type 0, 3 of type 5; batches of four, written after an hour (20 ms
        // where the row waits for their age).
        QTest::newRow("waiting") << "nothing" << QList<uint>{} << QList<uint>{1, 2, 3};
        QTest::newRow("batch full") << "fourth" << QList<uint>{1, 2, 3, 4} << QList<uint>{1, 2, 3, 4};
        QTest::newRow("batch old") << "age" << QList<uint>{1, 2, 3} << QList<uint>{1, 2, 3};
        QTest::newRow("clear cache") << "clear" << QList<uint>{3} << QList<uint>{3};
        QTest::newRow("one deleted") << "delete" << QList<uint>{1, 3} << QList<uint>{1, 3};
        QTest::newRow("database closed") << "close" << QList<uint>{1, 2, 3} << QList<uint>{1, 2, 3};
        QTest::newRow("manager gone") << "destroy" << QList<uint>{1, 2, 3} << QList<uint>{1, 2, 3};
    }
    void waitingThumbnails()
    {
        QFETCH(QString, then);
        QFETCH(QList<uint>, inFile);
        QFETCH(QList<uint>, found);
        m_db.reset(new DatabaseManager(dbPath()));
        // Written by age only where the row waits for it.
        m_db->setThumbnailBatchLimits(4, then == "age" ? 20 : 3600000);
        m_db->storeThumbnail(1, sampleImage(qRgb(1, 1, 1)), 0);
        m_db->storeThumbnail(2, sampleImage(qRgb(2, 2, 2)), 0);
        m_db->storeThumbnail(3, sampleImage(qRgb(3, 3, 3)), 5);
        RawDb raw(dbPath());
        const auto fileKeys = [&raw] {
            QList<uint> keys;
            for (const QVariantList& row : raw.rows("SELECT thumb_key FROM thumbnails ORDER BY thumb_key"))
                keys.append(row.first().toUInt());
            return keys;
        };
        // Three thumbnails do not fill a batch of four, so none is in the file yet.
        QCOMPARE(fileKeys(), QList<uint>{});

        if (then == "fourth") {
            m_db->storeThumbnail(4, sampleImage(qRgb(4, 4, 4)), 0);
        } else if (then == "age") {
            // Polls until the batch is written by age, for at most 30 seconds.
            QTRY_COMPARE_WITH_TIMEOUT(m_db->waitingThumbnailCount(), 0, 30000);
        } else if (then == "clear") {
            // Deleting by type drops the waiting keys 1 and 2, so only 3 reaches the file.
            m_db->deleteThumbnails(0);
            m_db->flushThumbnails();
        } else if (then == "delete") {
            m_db->deleteThumbnail(2);
            m_db->flushThumbnails();
        } else if (then == "close") {
            // Closing writes the waiting batch before the connection goes.
            m_db->closeDatabase();
            QVERIFY(m_db->openDatabase(dbPath()));
        } else if (then == "destroy") {
            // The destructor writes the waiting batch too; a new manager then reads it from the
            // file.
            m_db.reset();
            m_db.reset(new DatabaseManager(dbPath()));
        }
        QCOMPARE(fileKeys(), inFile);
        QList<uint> keys;
        // Each found key must show its own colour, key 1 in rgb(1,1,1) and so on; key 4 exists
        // only in the "fourth" row.
        for (uint key = 1; key <= 4; ++key) {
            const QImage image = m_db->loadThumbnail(key);
            if (!image.isNull()) {
                QCOMPARE(image.pixel(0, 0), qRgb(key, key, key));
                keys.append(key);
            }
        }
        QCOMPARE(keys, found);
        // The batched lookup must agree with the single lookups.
        const QHash<uint, QImage> batch = m_db->loadThumbnails({1, 2, 3, 4});
        QList<uint> batchKeys = batch.keys();
        std::sort(batchKeys.begin(), batchKeys.end());
        QCOMPARE(batchKeys, found);
    }

    // A batch of thumbnails costs the disk syncs of one: one transaction for all of them.
    void thumbnailBatchIsOneTransaction()
    {
        std::atomic<int> syncs{0};
        // The hook counts each disk sync SQLite makes; the scope guard removes it on every return,
        // including one from a failing check.
        setSQLiteSyncHook([&syncs] { ++syncs; });
        auto unhook = qScopeGuard([] { setSQLiteSyncHook({}); });
        m_db.reset(new DatabaseManager(dbPath()));
        // Limits of 1000 thumbnails and a minute, so the 40 stores below neither fill nor age the
        // batch.
        m_db->setThumbnailBatchLimits(1000, 60000);

        int before = syncs;
        m_db->storeThumbnail(1, sampleImage(qRgb(1, 1, 1)), 0);
        m_db->flushThumbnails();
        const int one = syncs - before;
        QVERIFY(one > 0); // the hook sees the syncs

        before = syncs;
        for (uint key = 10; key < 50; ++key)
            m_db->storeThumbnail(key, sampleImage(qRgb(key, key, key)), 0);
        // Storing alone causes no sync, since the thumbnails wait in memory.
        QCOMPARE(syncs - before, 0);
        m_db->flushThumbnails();
        // Forty thumbnails cost as many syncs as one.
        QCOMPARE(syncs - before, one);
        RawDb raw(dbPath());
        // Key 1 plus keys 10 to 49 make 41.
        QCOMPARE(raw.value("SELECT count(*) FROM thumbnails").toInt(), 41);
    }

    // --- locks held elsewhere ---------------------------------------------------------------

    // Another connection (a second instance of the program, a backup tool) holds the write
    // lock when an item is saved: the save waits for it up to the busy time-out, and fails
    // visibly, with SQLite's reason, when the lock outlasts the time-out.
    void saveWaitsForALockHeldElsewhere_data()
    {
        QTest::addColumn<int>("busyTimeoutMs");
        QTest::addColumn<bool>("releasedWhileWaiting");
        QTest::addColumn<bool>("stored");
        // Generous: released long before, even on a loaded machine.
        QTest::newRow("released while waiting") << 30000 << true << true;
        QTest::newRow("held past the time-out") << 50 << false << false;
    }
    void saveWaitsForALockHeldElsewhere()
    {
        QFETCH(int, busyTimeoutMs);
        QFETCH(bool, releasedWhileWaiting);
        QFETCH(bool, stored);
        // Makes sure no earlier test left a changed busy time-out behind.
        QCOMPARE(SQLiteDatabase::busyTimeout(), SQLiteDatabase::kDefaultBusyTimeoutMs);
        // The time-out is set only while the manager opens its connection, which keeps it; it is
        // restored right away for the connections the test opens itself.
        SQLiteDatabase::setBusyTimeout(busyTimeoutMs);
        // The watch exists before the manager opens, so the manager's connection uses the copy
        // whose sleeps are noticed.
        LockWaitWatch watch;
        m_db.reset(new DatabaseManager(dbPath()));
        SQLiteDatabase::setBusyTimeout(SQLiteDatabase::kDefaultBusyTimeoutMs);
        QVERIFY(m_db->isOpen());

        auto other = std::make_unique<RawDb>(dbPath());
        // BEGIN IMMEDIATE takes the write lock, and the uncommitted insert keeps it until COMMIT.
        QVERIFY(other->exec("BEGIN IMMEDIATE; INSERT INTO SANDBOXING VALUES ('other', x'01');"));
        std::thread releaser;
        if (releasedWhileWaiting) {
            // The other program finishes its transaction once the save has begun to wait for it.
            releaser = std::thread([&other, &watch] {
                watch.waitForASleep(std::chrono::seconds(30));
                other->exec("COMMIT;");
            });
        }
        TestItem item;
        item.state = {{"k", 1}};
        const bool saved = m_db->saveItem(&item);
        // The releaser uses other, so it is joined before other is reset; in the time-out row the
        // commit comes only after the save has given up.
        if (releaser.joinable())
            releaser.join();
        else
            QVERIFY(other->exec("COMMIT;"));
        other.reset();

        QCOMPARE(saved, stored);
        // In both rows the save waited instead of failing at once.
        QVERIFY(watch.slept());
        RawDb raw(dbPath());
        QCOMPARE(raw.value("SELECT count(*) FROM STORAGE_ENTRIES").toInt(), stored ? 1 : 0);
        // The other connection's row is committed in both rows.
        QCOMPARE(raw.value("SELECT count(*) FROM SANDBOXING WHERE sandbox_key='other'").toInt(), 1);
        if (!stored)
            QVERIFY2(m_db->lastWriteError().contains("locked"), qPrintable(m_db->lastWriteError()));
        // Once the lock is gone, the same save goes through.
        QVERIFY(m_db->saveItem(&item));
    }

    // --- values ----------------------------------------------------------------------------

    void sandboxValues()
    {
        m_db.reset(new DatabaseManager(dbPath()));
        QVERIFY(m_db->readSandboxValue("k").isEmpty());
        // Writing a key again replaces its value, leaving one row; the second value begins with a
        // zero byte, which must survive.
        m_db->writeSandboxValue("k", "first");
        m_db->writeSandboxValue("k", QByteArray("\x00second", 7));
        // The quote in the key is passed as data.
        m_db->writeSandboxValue("it's", "quoted");
        QCOMPARE(m_db->readSandboxValue("k"), QByteArray("\x00second", 7));
        QCOMPARE(m_db->readSandboxValue("it's"), QByteArray("quoted"));
        RawDb raw(dbPath());
        QCOMPARE(raw.value("SELECT count(*) FROM SANDBOXING WHERE sandbox_key='k'").toInt(), 1);
        m_db->deleteSandboxValue("k");
        QVERIFY(m_db->readSandboxValue("k").isEmpty());
        // Vacuuming rebuilds the file and keeps the remaining value.
        m_db->vacuum();
        QCOMPARE(m_db->readSandboxValue("it's"), QByteArray("quoted"));
    }
};

KX_TEST_MAIN(TestDatabaseManager)
#include "test_databasemanager.moc"
