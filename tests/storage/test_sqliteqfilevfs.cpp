/*
 * Exercises the SQLite file layer registered by registerSQLiteQFileVFS by calling its function
 * tables directly, as SQLite would. initTestCase must pass first, because it looks the layer up
 * and stores it in m_vfs for every other slot. Each test allocates a bare file record through
 * VfsFile and opens it with xOpen under a UTF-8 name. It then drives the record's io methods and
 * checks result codes, logged messages and what ends up on disk. The last slot opens a real
 * connection through the layer and reads the database back with SQLite's default layer.
 */
#include "kxtest.h"

#include "storage/sqliteqfilevfs.h"

#include <QDate>
#include <QScopeGuard>
#include <QTextCodec>
#include <cstring>
#include <vector>

namespace {
// One file record of the layer, sized as SQLite would allocate it.
class VfsFile
{
public:
    // The memory is zeroed, so pMethods starts as null until xOpen installs a method table. The
    // size comes from szOsFile, as SQLite allocates records for this layer.
    explicit VfsFile(sqlite3_vfs* vfs)
        : m_memory(static_cast<size_t>(vfs->szOsFile), '\0')
    {
    }
    // SQLite's interface requires every layer's file record to begin with a sqlite3_file header,
    // so the start of the buffer can be used as one.
    sqlite3_file* get() { return reinterpret_cast<sqlite3_file*>(m_memory.data()); }
    // After xClose this reads null again, which is how SQLite recognises a closed record.
    const sqlite3_io_methods* methods() { return get()->pMethods; }

private:
    // The record dies with the VfsFile, so each test closes any file it opened before returning.
    std::vector<char> m_memory;
};

// A file that cannot be opened yields an empty array, so a comparison against expected content
// still fails.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The layer logs this debug line on every open for writing. ignoreMessage also fails the test if
// the line never appears, so each writable open expects it.
const char* const kJournalNote = "Info: custom SQLite VFS write requires a memory journal for writing.";
} // namespace

class TestSQLiteQFileVfs : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    sqlite3_vfs* m_vfs = nullptr;

    // The name is passed as UTF-8 because the layer reads names that way, whatever the local codec
    // is. The function returns xOpen's result code unchanged.
    int open(VfsFile& file, const QString& path, int flags, int* outFlags = nullptr)
    {
        // The array must outlive the xOpen call, which only receives a pointer into it.
        const QByteArray name = path.toUtf8();
        return m_vfs->xOpen(m_vfs, name.constData(), file.get(), flags, outFlags);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(registerSQLiteQFileVFS());
        m_vfs = sqlite3_vfs_find(kSQLiteQFileVFSName);
        QVERIFY(m_vfs);
        // A null name asks for the default layer, which must still be SQLite's own.
        QVERIFY(sqlite3_vfs_find(nullptr) != m_vfs); // not made the default
        // Version 1 tables end before xCurrentTimeInt64, so vfsAnswers calls
        // sqliteQFileVfsCurrentTimeInt64 as a free function.
        QCOMPARE(m_vfs->iVersion, 1);
        QCOMPARE(m_vfs->mxPathname, 512);
    }

    void openCreatesOrFails()
    {
        const QString path = m_dir.filePath("created.db");
        VfsFile created(m_vfs);
        int outFlags = 0;
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_DB;
        QTest::ignoreMessage(QtDebugMsg, kJournalNote);
        QCOMPARE(open(created, path, flags, &outFlags), SQLITE_OK);
        // The granted flags echo the requested ones unchanged.
        QCOMPARE(outFlags, flags);
        QVERIFY(QFile::exists(path));
        // Closing resets pMethods to null, so a second close would find no methods to call.
        QCOMPARE(created.methods()->xClose(created.get()), SQLITE_OK);
        QVERIFY(!created.methods());

        VfsFile missing(m_vfs);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Error opening "));
        // Read-only opening of a missing file fails with the access error and must not create the
        // file.
        QCOMPARE(open(missing, m_dir.filePath("missing.db"), SQLITE_OPEN_READONLY), SQLITE_IOERR_ACCESS);
        QVERIFY(!QFile::exists(m_dir.filePath("missing.db")));
        QTest::ignoreMessage(QtWarningMsg, "SQLiteQFileVFS Exception: SQLite database NULL");
        sqlite3_int64 size = -1;
        // The failed open still leaves a method table. Operations on that record therefore log and
        // return an error, and xClose succeeds.
        QCOMPARE(missing.methods()->xFileSize(missing.get(), &size), SQLITE_IOERR_ACCESS);
        QCOMPARE(missing.methods()->xClose(missing.get()), SQLITE_OK);

        VfsFile unnamed(m_vfs);
        // SQLite passes a null name for temporary files; the layer refuses them with plain
        // SQLITE_IOERR.
        QCOMPARE(m_vfs->xOpen(m_vfs, nullptr, unnamed.get(), SQLITE_OPEN_READONLY, nullptr), SQLITE_IOERR);
        QCOMPARE(unnamed.methods()->xClose(unnamed.get()), SQLITE_OK);
    }

    void namesAreUtf8()
    {
        // A non-UTF-8 local encoding, as on Windows: names must still be read as UTF-8.
        QTextCodec* previous = QTextCodec::codecForLocale();
        // Under Latin-1, reading a name through the local codec would turn each multi-byte UTF-8
        // sequence into several wrong characters.
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
        // Restores the codec even when a failed QCOMPARE returns early from the slot.
        const auto restore = qScopeGuard([previous] { QTextCodec::setCodecForLocale(previous); });
        const QString path = m_dir.filePath(QString::fromUtf8("Zoë ✓ камера.db"));
        VfsFile file(m_vfs);
        QTest::ignoreMessage(QtDebugMsg, kJournalNote);
        QCOMPARE(open(file, path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE), SQLITE_OK);
        QCOMPARE(file.methods()->xClose(file.get()), SQLITE_OK);
        QVERIFY(QFile::exists(path));
        QCOMPARE(m_vfs->xDelete(m_vfs, path.toUtf8().constData(), 0), SQLITE_OK);
        QVERIFY(!QFile::exists(path));
        // Deleting a file that is already gone reports the access error.
        QCOMPARE(m_vfs->xDelete(m_vfs, path.toUtf8().constData(), 0), SQLITE_IOERR_ACCESS);
    }

    void shortReadsAreZeroFilled_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<int>("available");
        // The file holds 140 bytes, so reading 100 bytes at offset 100 finds 40 real bytes and
        // needs 60 bytes of zero fill.
        QTest::newRow("40 of 100 left") << qint64(100) << 40;
        QTest::newRow("at the end") << qint64(140) << 0;
        QTest::newRow("past the end") << qint64(500) << 0;
    }
    void shortReadsAreZeroFilled()
    {
        QFETCH(qint64, offset);
        QFETCH(int, available);
        const QString path = m_dir.filePath("short.bin");
        QByteArray content(140, '\0');
        // The bytes run from 1 to 140, so no real byte is zero and file data can be told apart
        // from zero fill.
        for (int i = 0; i < content.size(); ++i)
            content[i] = char(i + 1);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();

        VfsFile file(m_vfs);
        QCOMPARE(open(file, path, SQLITE_OPEN_READONLY), SQLITE_OK);
        // Pre-filled with 0x7f, so any byte the read leaves untouched would show.
        QByteArray buffer(100, '\x7f');
        QCOMPARE(file.methods()->xRead(file.get(), buffer.data(), 100, offset), SQLITE_IOERR_SHORT_READ);
        // At offset 500, mid() returns an empty array, so all 100 bytes must be zero.
        QCOMPARE(buffer, content.mid(int(offset), available) + QByteArray(100 - available, '\0'));
        // A later in-range read still succeeds, so the short read left the file usable.
        QCOMPARE(file.methods()->xRead(file.get(), buffer.data(), 20, 10), SQLITE_OK);
        QCOMPARE(buffer.left(20), content.mid(10, 20));
        file.methods()->xClose(file.get());
    }

    void failedReadTouchesNothingOutsideTheBuffer()
    {
        // Reading address 0 of a process's own memory fails with an I/O error.
        if (!QFile(QStringLiteral("/proc/self/mem")).open(QIODevice::ReadOnly))
            QSKIP("no /proc/self/mem here");
        VfsFile file(m_vfs);
        QCOMPARE(open(file, "/proc/self/mem", SQLITE_OPEN_READONLY), SQLITE_OK);
        // Sixteen bytes are read into the middle of the array; the first and last bytes are the
        // guards.
        QByteArray guarded(18, '\x55'); // one guard byte on each side of 16 bytes
        const int rc = file.methods()->xRead(file.get(), guarded.data() + 1, 16, 0);
        // Only a hard error counts; a short-read code would mean the failure was treated as the
        // end of the file.
        QVERIFY(rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ);
        QCOMPARE(guarded.at(0), '\x55');
        QCOMPARE(guarded.at(17), '\x55');
        file.methods()->xClose(file.get());
    }

    void writeTruncateSyncAndSize()
    {
        const QString path = m_dir.filePath("write.bin");
        VfsFile file(m_vfs);
        QTest::ignoreMessage(QtDebugMsg, kJournalNote);
        QCOMPARE(open(file, path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE), SQLITE_OK);
        const sqlite3_io_methods* m = file.methods();
        QCOMPARE(m->xWrite(file.get(), "abcdef", 6, 0), SQLITE_OK);
        // Writing at offset 10 leaves a gap at bytes 6 to 9, and the size becomes 10 + 2 = 12.
        QCOMPARE(m->xWrite(file.get(), "XY", 2, 10), SQLITE_OK); // seeks past the end
        QCOMPARE(m->xSync(file.get(), SQLITE_SYNC_NORMAL), SQLITE_OK);
        sqlite3_int64 size = 0;
        QCOMPARE(m->xFileSize(file.get(), &size), SQLITE_OK);
        QCOMPARE(size, sqlite3_int64(12));
        QCOMPARE(m->xTruncate(file.get(), 4), SQLITE_OK);
        QCOMPARE(m->xSync(file.get(), 0), SQLITE_OK);
        // Truncating to 4 keeps only "abcd", and readFile sees it on disk after the sync.
        QCOMPARE(readFile(path), QByteArray("abcd"));

        // Starts at 1, so the call must actively write 0.
        int reserved = 1;
        QCOMPARE(m->xCheckReservedLock(file.get(), &reserved), SQLITE_OK);
        QCOMPARE(reserved, 0);
        QCOMPARE(m->xLock(file.get(), SQLITE_LOCK_EXCLUSIVE), SQLITE_OK);
        QCOMPARE(m->xUnlock(file.get(), SQLITE_LOCK_NONE), SQLITE_OK);
        // The arbitrary 12345 stands for any unknown control. SQLITE_NOTFOUND tells SQLite the
        // control was not handled.
        for (int op : {SQLITE_FCNTL_LOCKSTATE, SQLITE_FCNTL_SIZE_HINT, SQLITE_FCNTL_PRAGMA, 12345})
            QCOMPARE(m->xFileControl(file.get(), op, nullptr), SQLITE_NOTFOUND);
        QCOMPARE(m->xSectorSize(file.get()), 0);
        QCOMPARE(m->xDeviceCharacteristics(file.get()), 0);
        // Neither shared memory nor memory-mapped reads are offered.
        QVERIFY(!m->xShmMap && !m->xFetch);
        m->xClose(file.get());
    }

    void closedFileOperationsFail()
    {
        // A record whose open failed has no QFile: every file operation refuses.
        VfsFile file(m_vfs);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Error opening "));
        // The directory "nope" does not exist, so the open fails and the record keeps no QFile.
        QCOMPARE(open(file, m_dir.filePath("nope/x.db"), SQLITE_OPEN_READONLY), SQLITE_IOERR_ACCESS);
        const sqlite3_io_methods* m = file.methods();
        char buffer[4] = {};
        const char* closed = "SQLiteQFileVFS Exception: SQLite database file already closed";
        QTest::ignoreMessage(QtWarningMsg, closed);
        QCOMPARE(m->xRead(file.get(), buffer, 4, 0), SQLITE_IOERR_ACCESS);
        QTest::ignoreMessage(QtWarningMsg, closed);
        QCOMPARE(m->xWrite(file.get(), buffer, 4, 0), SQLITE_IOERR_ACCESS);
        QTest::ignoreMessage(QtWarningMsg, closed);
        QCOMPARE(m->xTruncate(file.get(), 0), SQLITE_IOERR_ACCESS);
        QTest::ignoreMessage(QtWarningMsg, closed);
        QCOMPARE(m->xSync(file.get(), 0), SQLITE_IOERR_ACCESS);
        QCOMPARE(m->xClose(file.get()), SQLITE_OK);
    }

    void vfsAnswers()
    {
        // Starts at 1, so the check sees the layer write 0, even though the file exists.
        int exists = 1;
        const QString present = m_dir.filePath("present");
        QFile f(present);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QCOMPARE(m_vfs->xAccess(m_vfs, present.toUtf8().constData(), SQLITE_ACCESS_EXISTS, &exists), SQLITE_OK);
        QCOMPARE(exists, 0);

        double julian = 0;
        QCOMPARE(m_vfs->xCurrentTime(m_vfs, &julian), SQLITE_OK);
        // The layer reports today's Julian day number with no fraction of the day.
        QCOMPARE(julian, double(QDate::currentDate().toJulianDay()));
        sqlite3_int64 ms = 0;
        QCOMPARE(sqliteQFileVfsCurrentTimeInt64(m_vfs, &ms), SQLITE_OK);
        // Milliseconds are the day number times 86400000; day 2460000 gives 212544000000000.
        QCOMPARE(ms, QDate::currentDate().toJulianDay() * 86400000LL);
        char random[8] = {};
        // xRandomness fills none of the 8 bytes, and xSleep reports the 10 microseconds it was
        // asked for.
        QCOMPARE(m_vfs->xRandomness(m_vfs, 8, random), 0);
        QCOMPARE(m_vfs->xSleep(m_vfs, 10), 10);
        QVERIFY(!m_vfs->xDlOpen(m_vfs, "x"));
    }

    void fullPathnameStaysInItsBuffer()
    {
        // Pre-filled with '#', so any byte written past the allowed size shows.
        char out[16];
        std::memset(out, '#', sizeof out);
        // Eight characters plus the terminator exactly fill the 9 allowed bytes.
        QCOMPARE(m_vfs->xFullPathname(m_vfs, "short.db", 9, out), SQLITE_OK);
        QCOMPARE(QByteArray(out), QByteArray("short.db"));

        std::memset(out, '#', sizeof out);
        // Ten characters and a terminator do not fit into 8 bytes: refused, nothing written past 8.
        QCOMPARE(m_vfs->xFullPathname(m_vfs, "0123456789", 8, out), SQLITE_CANTOPEN);
        QCOMPARE(QByteArray(out + 8, 8), QByteArray(8, '#'));
    }

    void connectionThroughTheLayer()
    {
        const QString path = m_dir.filePath(QString::fromUtf8("via ✓ qfile.db"));
        sqlite3* db = nullptr;
        // Every open for writing notes the journal requirement; SQLite may open more than once.
        QTest::ignoreMessage(QtDebugMsg, kJournalNote);
        // The layer's name as the last argument routes every file this connection opens through
        // it.
        QCOMPARE(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                 kSQLiteQFileVFSName),
                 SQLITE_OK);
        // Memory journal mode matches the requirement the layer notes on writable opens.
        QCOMPARE(sqlite3_exec(db,
                              "PRAGMA journal_mode=MEMORY; CREATE TABLE t (a TEXT);"
                              "INSERT INTO t VALUES ('one'), ('two');",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(db);

        // The file is an ordinary database: SQLite's own layer reads it back.
        QCOMPARE(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        QCOMPARE(sqlite3_prepare_v2(db, "SELECT group_concat(a) FROM t", -1, &stmt, nullptr), SQLITE_OK);
        QCOMPARE(sqlite3_step(stmt), SQLITE_ROW);
        // The rows come back in insertion order, so the concatenation reads "one,two".
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))), QByteArray("one,two"));
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
};

KX_TEST_MAIN(TestSQLiteQFileVfs)
#include "test_sqliteqfilevfs.moc"
