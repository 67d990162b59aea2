/*
 * Implements the QFile-based SQLite file layer. registerSQLiteQFileVFS fills a version-1
 * sqlite3_vfs with the vfs* functions. SQLite then hands vfsOpen a block of szOsFile bytes, which
 * vfsOpen turns into a QFileVfsFile holding a heap QFile and its own copy of kMethods. After that,
 * SQLite drives the file through the file* functions, which reach the QFile through that record
 * and seek to each offset before reading or writing; fileClose frees both the QFile and the method
 * copy. Locking, file controls and extension loading are stubs that report success or absence, and
 * the time comes from the current date alone.
 */
#include "storage/sqliteqfilevfs.h"

#include "storage/storagelog.h"

#include <QDate>
#include <QFile>
#include <QThread>

#include <cstring>

const char* const kSQLiteQFileVFSName = "SQLiteQFileVFS";

namespace {

// Longest path SQLite may hand to the layer (its buffers hold this plus one byte).
constexpr int kMaxPathLength = 512;

// The block SQLite allocates for each open file. base must stay first, because SQLite passes its
// address as the sqlite3_file* that asFile casts back.
struct QFileVfsFile
{
    sqlite3_file base; // pMethods: this file's own copy of the method record
    QFile* file;
};

QFileVfsFile* asFile(sqlite3_file* file)
{
    return reinterpret_cast<QFileVfsFile*>(file);
}

// SQLite hands names over in UTF-8.
QString decodeName(const char* name)
{
    return QString::fromUtf8(name);
}

// The record's QFile while it is open, else null. Every operation that calls this turns null into
// SQLITE_IOERR_ACCESS.
QFile* openFile(sqlite3_file* file)
{
    QFile* qfile = asFile(file)->file;
    if (!qfile || !qfile->isOpen()) {
        qCWarning(lcStorage) << "SQLiteQFileVFS Exception: SQLite database file already closed";
        return nullptr;
    }
    return qfile;
}

// --- file operations -------------------------------------------------------------------------

int fileClose(sqlite3_file* file)
{
    QFileVfsFile* record = asFile(file);
    if (record->file) {
        if (record->file->isOpen())
            record->file->close();
        delete record->file;
    }
    // Frees the per-file method copy that vfsOpen made. Clearing both pointers means a second
    // close frees nothing again.
    delete record->base.pMethods;
    record->file = nullptr;
    record->base.pMethods = nullptr;
    return SQLITE_OK;
}

int fileRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset)
{
    QFile* qfile = openFile(file);
    if (!qfile)
        return SQLITE_IOERR_ACCESS;
    if (qfile->pos() != offset && !qfile->seek(offset))
        qCWarning(lcStorage) << "SQLite database: error seeking " << offset << " for reading";
    const qint64 count = qfile->read(static_cast<char*>(buffer), amount);
    if (count < 0)
        return SQLITE_IOERR_READ; // the device failed: nothing was read, nothing is filled
    // With amount 4096 and only 100 bytes left in the file, count is 100: bytes 100 to 4095 of the
    // buffer are zeroed and SQLite gets SQLITE_IOERR_SHORT_READ, which it treats as reading past
    // the end.
    if (count >= amount)
        return SQLITE_OK;
    // SQLite requires the unread tail of a short read to be zero.
    std::memset(static_cast<char*>(buffer) + count, 0, static_cast<size_t>(amount - count));
    return SQLITE_IOERR_SHORT_READ;
}

int fileWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset)
{
    QFile* qfile = openFile(file);
    if (!qfile)
        return SQLITE_IOERR_ACCESS;
    // A write at the wrong offset would land over other pages, so unlike a read a failed seek ends
    // the write.
    if (qfile->pos() != offset && !qfile->seek(offset)) {
        qCWarning(lcStorage) << "SQLite database: error seeking " << offset << " for writing";
        return SQLITE_IOERR_ACCESS;
    }
    const qint64 written = qfile->write(static_cast<const char*>(buffer), amount);
    if (written == amount)
        return SQLITE_OK;
    qCWarning(lcStorage) << "SQLite database: error writing data. Written " << written << " of " << amount;
    return SQLITE_IOERR;
}

int fileTruncate(sqlite3_file* file, sqlite3_int64 size)
{
    QFile* qfile = openFile(file);
    if (!qfile)
        return SQLITE_IOERR_ACCESS;
    if (!qfile->resize(size)) {
        qCWarning(lcStorage) << "SQLite VFS: error resizing file";
        return SQLITE_IOERR_ACCESS;
    }
    return SQLITE_OK;
}

int fileSync(sqlite3_file* file, int /*flags*/)
{
    QFile* qfile = openFile(file);
    if (!qfile)
        return SQLITE_IOERR_ACCESS;
    if (!qfile->flush()) {
        qCWarning(lcStorage) << "SQLite VFS: error flushing file";
        return SQLITE_IOERR_ACCESS;
    }
    return SQLITE_OK;
}

int fileSize(sqlite3_file* file, sqlite3_int64* size)
{
    QFile* qfile = asFile(file)->file;
    if (!qfile) {
        qCWarning(lcStorage) << "SQLiteQFileVFS Exception: SQLite database NULL";
        return SQLITE_IOERR_ACCESS;
    }
    *size = qfile->size();
    return SQLITE_OK;
}

// Every lock level SQLite asks for is granted at once and nothing is recorded, so fileUnlock has
// nothing to undo.
int fileLock(sqlite3_file*, int)
{
    return SQLITE_OK;
}

int fileUnlock(sqlite3_file*, int)
{
    return SQLITE_OK;
}

int fileCheckReservedLock(sqlite3_file*, int* result)
{
    *result = 0;
    return SQLITE_OK;
}

// SQLITE_NOTFOUND tells SQLite the opcode is not handled, so it keeps its own behaviour for each
// file control.
int fileControl(sqlite3_file*, int, void*)
{
    return SQLITE_NOTFOUND;
}

int fileSectorSize(sqlite3_file*)
{
    return 0;
}

int fileDeviceCharacteristics(sqlite3_file*)
{
    return 0;
}

// With iVersion 1, SQLite uses only the members up to xDeviceCharacteristics, so the null
// shared-memory and fetch entries are never called.
const sqlite3_io_methods kMethods = {
    1, // iVersion
    fileClose,
    fileRead,
    fileWrite,
    fileTruncate,
    fileSync,
    fileSize,
    fileLock,
    fileUnlock,
    fileCheckReservedLock,
    fileControl,
    fileSectorSize,
    fileDeviceCharacteristics,
    nullptr, // xShmMap
    nullptr, // xShmLock
    nullptr, // xShmBarrier
    nullptr, // xShmUnmap
    nullptr, // xFetch
    nullptr, // xUnfetch
};

// --- VFS operations --------------------------------------------------------------------------

int vfsOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
{
    QFileVfsFile* record = asFile(file);
    // First, before anything can fail, so that xClose always finds a ready record.
    record->base.pMethods = new sqlite3_io_methods(kMethods);
    record->file = nullptr;

    if (!name)
        return SQLITE_IOERR; // unnamed temporary files are not supported

    const bool readOnly = flags & SQLITE_OPEN_READONLY;
    if (!readOnly)
        qCDebug(lcStorage) << "Info: custom SQLite VFS write requires a memory journal for writing.";

    auto* qfile = new QFile(decodeName(name));
    if (!qfile->open(readOnly ? QIODevice::ReadOnly : QIODevice::ReadWrite)) {
        qCWarning(lcStorage) << "Error opening " << decodeName(name);
        delete qfile;
        return SQLITE_IOERR_ACCESS;
    }
    // The flags come back exactly as given, so SQLite sees the file opened as it asked.
    if (outFlags)
        *outFlags = flags;
    record->file = qfile;
    return SQLITE_OK;
}

int vfsDelete(sqlite3_vfs*, const char* name, int /*syncDirectory*/)
{
    return QFile::remove(decodeName(name)) ? SQLITE_OK : SQLITE_IOERR_ACCESS;
}

// Every name is reported as absent, so SQLite finds no journal or WAL file beside the database.
int vfsAccess(sqlite3_vfs*, const char*, int, int* result)
{
    *result = 0;
    return SQLITE_OK;
}

int vfsFullPathname(sqlite3_vfs*, const char* name, int outSize, char* out)
{
    // Copied unchanged, but never past the caller's buffer: a name that does not fit is
    // refused rather than cut, since a cut name would name another file.
    const size_t length = std::strlen(name);
    // SQLite's buffers here are kMaxPathLength plus one bytes, that is 513: a 512-character name
    // fits with its terminator, while a 513-character name returns SQLITE_CANTOPEN.
    if (outSize <= 0 || length >= static_cast<size_t>(outSize))
        return SQLITE_CANTOPEN;
    std::memcpy(out, name, length + 1);
    return SQLITE_OK;
}

void* vfsDlOpen(sqlite3_vfs*, const char*)
{
    return nullptr;
}

void vfsDlError(sqlite3_vfs*, int, char*)
{
}

void (*vfsDlSym(sqlite3_vfs*, void*, const char*))(void)
{
    return nullptr;
}

void vfsDlClose(sqlite3_vfs*, void*)
{
}

int vfsRandomness(sqlite3_vfs*, int, char*)
{
    return 0;
}

int vfsSleep(sqlite3_vfs*, int microseconds)
{
    // A negative request sleeps for zero time, yet the value as requested is returned as the time
    // slept.
    QThread::usleep(static_cast<unsigned long>(microseconds > 0 ? microseconds : 0));
    return microseconds;
}

// Only the day number is used, so the result is a whole Julian day with no fraction for the time
// of day.
int vfsCurrentTime(sqlite3_vfs*, double* out)
{
    *out = static_cast<double>(QDate::currentDate().toJulianDay());
    return SQLITE_OK;
}

int vfsGetLastError(sqlite3_vfs*, int, char*)
{
    return 0;
}

} // namespace

// Day number 2 gives 2 × 86400000 = 172800000. As in vfsCurrentTime, no time of day is added.
int sqliteQFileVfsCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out)
{
    // Milliseconds per day.
    constexpr sqlite3_int64 kMsPerDay = 86400000;
    *out = QDate::currentDate().toJulianDay() * kMsPerDay;
    return SQLITE_OK;
}

bool registerSQLiteQFileVFS()
{
    // Lives for the rest of the process: SQLite keeps the pointer.
    auto* vfs = new sqlite3_vfs;
    std::memset(vfs, 0, sizeof(sqlite3_vfs));
    vfs->iVersion = 1;
    // SQLite allocates this many bytes for each open file and passes them to vfsOpen as its
    // sqlite3_file.
    vfs->szOsFile = sizeof(QFileVfsFile);
    vfs->mxPathname = kMaxPathLength;
    vfs->pNext = nullptr;
    vfs->zName = kSQLiteQFileVFSName;
    vfs->pAppData = nullptr;
    vfs->xOpen = vfsOpen;
    vfs->xDelete = vfsDelete;
    vfs->xAccess = vfsAccess;
    vfs->xFullPathname = vfsFullPathname;
    vfs->xDlOpen = vfsDlOpen;
    vfs->xDlError = vfsDlError;
    vfs->xDlSym = vfsDlSym;
    vfs->xDlClose = vfsDlClose;
    vfs->xRandomness = vfsRandomness;
    vfs->xSleep = vfsSleep;
    vfs->xCurrentTime = vfsCurrentTime;
    vfs->xGetLastError = vfsGetLastError;
    // makeDflt 0 leaves SQLite's default layer in place, so only connections that name this layer
    // use it. Each call allocates and registers a new record.
    return sqlite3_vfs_register(vfs, 0) == SQLITE_OK;
}
