/*
 * Owns the program's single SQLite connection and everything kept in it: app settings with the
 * schema version, sandbox values, PNG thumbnails, and the stored items handled by
 * DatabaseStorageItemHandler. createInstance first checks a waiting import file and swaps it in,
 * then opens the database, creating any missing tables and setting the version row; a file that
 * fails to open leaves no instance and puts the reason in lastError. Each operation takes the
 * non-recursive m_mutex, and each write first asks mayWriteLocked, which refuses on a read-only
 * file, on held writes or on a closed connection. Thumbnails wait in memory and are written in one
 * transaction when the batch is full, when its age timer fires, or when the database is closed,
 * vacuumed or destroyed.
 */
#include "storage/databasemanager.h"

#include "storage/abstractdatabasestorageitem.h"
#include "storage/databaseimport.h"
#include "storage/databasestorageitemhandler.h"
#include "storage/sqlitesynchook.h"
#include "storage/sqlitewrapper.h"
#include "storage/storagelog.h"
#include "storage/storedmap.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <sqlite3.h>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

#include <limits>
#include <utility>

namespace {
const char* const kSourceReference = "../kadrix/storage/databasemanager.cpp";
const QString kAppSettingsTable = QStringLiteral("APP_SETTINGS");
const QString kSandboxTable = QStringLiteral("SANDBOXING");
const QString kThumbnailTable = QStringLiteral("thumbnails");
const QString kVersionKey = QStringLiteral("db_version");
const QString kImportFileName = QStringLiteral("maindb_import.sqlite");

const QString kRejectedSuffix = QStringLiteral(".rejected");

// A QPointer, so it reads as null once the manager has been deleted by any path, and
// createInstance can then make a new one.
QPointer<DatabaseManager> s_instance;
QString s_lastError;
QString s_importMessage;

// The file holds Wifi passwords: only its owner may read it. A missing file is created
// with that mode from the start, so it is never readable by others, not even briefly. An
// existing file only loses the rights of others: a file its owner made read-only stays so.
void restrictToOwner(const QString& path)
{
#ifdef Q_OS_UNIX
    // O_EXCL makes this create the file only when none exists, with mode 0600 from its first
    // moment. On an existing file the call fails and changes nothing, which leaves the work to the
    // permission pass below.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
#endif
    // Only a file: a folder in the way must keep its mode (open refuses it anyway).
    const QFileInfo info(path);
    if (!info.isFile())
        return;
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const QFileDevice::Permissions current = info.permissions();
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // Masking with ownerOnly keeps only the owner's read and write bits: 0664 becomes 0600 and a
    // read-only 0444 becomes 0400, so the owner's write right is never added.
    if (current & others)
        QFile::setPermissions(path, current & ownerOnly);
}

// A file the user has made read-only (no write right for its owner, or none for us). Root
// may write any file, so the owner's write bit counts, not only what access() says.
bool isReadOnlyFile(const QString& path)
{
    const QFileInfo info(path);
    // False for a missing file, so a new database is opened for writing and created.
    return info.isFile() && (!info.isWritable() || !(info.permissions() & QFileDevice::WriteOwner));
}

// A free name beside the import file, so that a refused import is kept but not retried.
QString rejectedName(const QString& importPath)
{
    // The first free name is taken: maindb_import.sqlite.rejected, then .rejected.1. A free name
    // lets QFile::rename succeed.
    const QString base = importPath + kRejectedSuffix;
    QString candidate = base;
    for (int n = 1; QFile::exists(candidate); ++n)
        candidate = base + QLatin1Char('.') + QString::number(n);
    return candidate;
}

// The leading decimal integer of a text, as C's atoi reads it: leading white space,
// optional sign; 0 when the text does not start with a number.
int leadingInteger(const QString& text)
{
    // Accumulates in qint64 and clamps as soon as the value passes int's range, so a long run of
    // digits cannot overflow: "  42abc" gives 42, "-7" gives -7 and "99999999999" gives INT_MAX.
    // Only ASCII digits count, because subtracting '0' from another script's digit would not give
    // its value.
    int i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    qint64 value = 0;
    for (; i < text.size() && text.at(i).isDigit() && text.at(i).unicode() < 128; ++i) {
        value = value * 10 + (text.at(i).unicode() - '0');
        if (value > std::numeric_limits<int>::max())
            return negative ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
    }
    return static_cast<int>(negative ? -value : value);
}
} // namespace

// --- instance ------------------------------------------------------------------------------

bool DatabaseManager::createInstance(const QString& directory, const QString& fileName)
{
    // While an instance exists, a second call changes nothing and reports success, even for a
    // different path.
    if (s_instance)
        return true;
    // Cleared so that importMessage only ever describes this start's import.
    s_importMessage.clear();
    // Concatenation, not successive arg(): a folder called "%1" must stay "%1".
    const QString databasePath = directory + QDir::separator() + fileName;
    const QString importPath = getImportFilePath(directory);

    DatabaseManager* manager = nullptr;
    if (QFile::exists(importPath)) {
        // A file that SQLite opens is not yet a database of this program: it replaces the
        // old one only when its tables, version row and stored rows have been read.
        const QString problem = checkDatabaseFile(importPath);
        if (!problem.isEmpty()) {
            rejectImport(importPath, problem);
        } else {
            // The old database is kept aside until the imported file has opened.
            QString aside;
            // imported is false when either rename failed. The manager below then opens whatever
            // lies at databasePath: the old database put back, or none at all.
            const bool imported = applyDatabaseImport(databasePath, importPath, DatabaseFileRename(), &aside);
            manager = new DatabaseManager(databasePath);
            // Only an applied import is undone. When the import did not apply and the open failed
            // too, aside is empty and the check further down reports the failure.
            if (imported && !manager->isOpen()) {
                const QString reason = manager->openError();
                delete manager;
                manager = nullptr;
                qCWarning(lcStorage) << "The import file" << importPath
                                     << "cannot be opened as a database; the previous database is kept";
                // The import is rejected only after both moves back succeeded, so the file renamed
                // aside is the import and the old database is in its place again.
                if (revertDatabaseImport(databasePath, importPath, aside))
                    rejectImport(importPath, reason);
            } else if (!aside.isEmpty() && !QFile::remove(aside)) {
                qCWarning(lcStorage) << "Error deleting " << aside;
            }
        }
    }
    // Reached when there was no import, when the import was rejected, or after a revert; the
    // manager opens whatever now lies at databasePath.
    if (!manager)
        manager = new DatabaseManager(databasePath);
    // A manager that did not open is deleted rather than kept; s_instance stays null and lastError
    // carries the reason.
    if (!manager->isOpen()) {
        s_lastError = manager->openError();
        delete manager;
        return false;
    }
    s_lastError.clear();
    s_instance = manager;
    return true;
}

void DatabaseManager::rejectImport(const QString& importPath, const QString& problem)
{
    // Renaming keeps the file for the user but moves it off importPath, so the next start does not
    // check it again. s_importMessage tells the user which of the two outcomes happened.
    const QString keptAs = rejectedName(importPath);
    qCWarning(lcStorage).noquote() << "The import file" << importPath << "is not used:" << problem;
    if (QFile::rename(importPath, keptAs)) {
        s_importMessage = tr("The file \"%1\" was not imported: %2.\nThe previous database stays in use. "
                             "The file was kept as \"%3\".")
                              .arg(QDir::toNativeSeparators(importPath), problem, QDir::toNativeSeparators(keptAs));
    } else {
        qCWarning(lcStorage) << "Error while renaming " << importPath << " to " << keptAs;
        s_importMessage = tr("The file \"%1\" was not imported: %2.\nThe previous database stays in use. "
                             "The file could not be renamed and is tried again at the next start.")
                              .arg(QDir::toNativeSeparators(importPath), problem);
    }
}

QString DatabaseManager::importMessage()
{
    return s_importMessage;
}

// Opens the file read-only in a connection of its own and returns the first problem as a
// translated phrase, or an empty string when every check passed. The checks are integrity, each
// required table and column, a version from 1 to kSchemaVersion, and every stored row readable by
// StoredMap. Any SQLite error ends the check with that error's message.
QString DatabaseManager::checkDatabaseFile(const QString& path)
{
    SQLiteDatabase database;
    try {
        database.open(path, SQLITE_OPEN_READONLY);
        SQLiteStatement statement(&database);

        // Also reads every page: a damaged file fails here, not after it replaced the old one.
        statement.sql(QStringLiteral("PRAGMA quick_check;"));
        // quick_check returns a single row "ok" when it finds nothing wrong; any other first row,
        // or no row at all, counts as damage.
        const QString check = statement.fetchRow() ? statement.getColumnString(0) : QString();
        statement.freeQuery();
        if (check != QLatin1String("ok"))
            return tr("the file is damaged");

        const QList<QPair<QString, DatabaseTableDescription>> tables = {
            {kAppSettingsTable, appSettingsDescription()},
            {kSandboxTable, sandboxDescription()},
            {kThumbnailTable, thumbnailDescription()},
            {DatabaseStorageItemHandler::kTableName, DatabaseStorageItemHandler::tableDescription()},
        };
        for (const auto& table : tables) {
            // The name is one of the fixed names above, never outside input.
            statement.sql(QStringLiteral("PRAGMA table_info(%1);").arg(table.first));
            QSet<QString> present;
            while (statement.fetchRow())
                present.insert(statement.getColumnString(QStringLiteral("name")));
            statement.freeQuery();
            // table_info returns no rows for a missing table, which is how a missing table shows
            // up here.
            if (present.isEmpty())
                return tr("it has no table %1").arg(table.first);
            // Extra columns are allowed; only the described ones must be present.
            for (const QString& column : table.second.keys()) {
                if (!present.contains(column))
                    return tr("its table %1 has no column %2").arg(table.first, column);
            }
        }

        statement.sql(getSelectStatement(kAppSettingsTable, {QStringLiteral("app_value")}, {QStringLiteral("app_key")},
                                         {}, -1));
        statement.bindString(1, kVersionKey);
        const bool hasVersion = statement.fetchRow();
        // Read as atoi would read it, so "3" and " 3x" both give 3, and a text with no number
        // gives 0, which fails the range test below.
        const int version = hasVersion ? leadingInteger(statement.getColumnString(0)) : 0;
        statement.freeQuery();
        if (!hasVersion)
            return tr("it has no version entry");
        if (version < 1 || version > kSchemaVersion)
            return tr("its version %1 is not supported").arg(version);

        statement.sql(QStringLiteral("SELECT storage_id, storage_data FROM STORAGE_ENTRIES;"));
        // A single unreadable row refuses the whole file, and the message names that row's
        // storage_id.
        while (statement.fetchRow()) {
            QVariantMap map;
            QString error;
            if (!StoredMap::read(statement.getColumnBlob(1), &map, &error))
                return tr("its stored row %1 cannot be read (%2)").arg(statement.getColumnInt64(0)).arg(error);
        }
        statement.freeQuery();
    } catch (const SQLiteException& error) {
        return tr("it cannot be read as a database (%1)").arg(error.message());
    }
    return QString();
}

DatabaseManager* DatabaseManager::instance()
{
    return s_instance.data();
}

void DatabaseManager::destroyInstance()
{
    // Deleting a null pointer does nothing, so a call without an instance has no effect; the
    // QPointer goes null by itself.
    delete s_instance.data();
}

QString DatabaseManager::lastError()
{
    return s_lastError;
}

QString DatabaseManager::getImportFilePath(const QString& directory)
{
    // With an empty directory the bare file name is returned, which is then relative to the
    // working directory.
    if (directory.isEmpty())
        return kImportFileName;
    return directory + QDir::separator() + kImportFileName;
}

// --- connection ----------------------------------------------------------------------------

DatabaseManager::DatabaseManager(const QString& path, QObject* parent)
    : AbstractDatabaseManager(nullptr, nullptr, parent)
    , m_appSettingsColumns(appSettingsDescription())
    , m_sandboxColumns(sandboxDescription())
    , m_thumbnailColumns(thumbnailDescription())
{
    // The timer is a child of this object and so lives in its thread; storeThumbnail starts it
    // from other threads only through a queued call.
    m_thumbnailTimer = new QTimer(this);
    m_thumbnailTimer->setSingleShot(true);
    connect(m_thumbnailTimer, &QTimer::timeout, this, &DatabaseManager::flushThumbnails);
    // A failed open is not thrown: the object is left with null pointers and openError set, which
    // createInstance detects through isOpen.
    openDatabase(path);
}

DatabaseTableDescription DatabaseManager::appSettingsDescription()
{
    DatabaseTableDescription columns;
    // As a CT_Int64 primary key this becomes INTEGER PRIMARY KEY AUTOINCREMENT, so inserts leave
    // it out and SQLite assigns the id.
    addColumnDefinition(columns, QStringLiteral("id"), CT_Int64, true);
    addColumnDefinition(columns, QStringLiteral("app_key"), CT_Text, false);
    addColumnDefinition(columns, QStringLiteral("app_value"), CT_Text, false);
    return columns;
}

DatabaseTableDescription DatabaseManager::sandboxDescription()
{
    DatabaseTableDescription columns;
    addColumnDefinition(columns, QStringLiteral("sandbox_key"), CT_Text, true);
    addColumnDefinition(columns, QStringLiteral("sandbox_value"), CT_Blob, false);
    return columns;
}

DatabaseTableDescription DatabaseManager::thumbnailDescription()
{
    DatabaseTableDescription columns;
    // Holds the uint key widened to 64 bits, so every uint value fits.
    addColumnDefinition(columns, QStringLiteral("thumb_key"), CT_Int64, true);
    addColumnDefinition(columns, QStringLiteral("thumb_data"), CT_Blob, false);
    addColumnDefinition(columns, QStringLiteral("thumb_type"), CT_Int, false);
    return columns;
}

DatabaseManager::~DatabaseManager()
{
    // Waiting thumbnails are written while the handler and the connection still exist; the handler
    // is deleted before the connection it uses.
    flushThumbnails();
    delete m_handler.data();
    releaseConnection();
}

void DatabaseManager::releaseConnection()
{
    // Statements are finalized before the connection closes.
    delete statement;
    // Leaves both pointers null, so isUsable refuses every later call instead of using a closed
    // connection.
    statement = nullptr;
    if (database)
        database->close();
    delete database;
    database = nullptr;
}

bool DatabaseManager::isOpen() const
{
    // The handler is required too: a connection that opened but whose setup threw has no handler
    // and counts as not open.
    return database && database->isOpen() && m_handler;
}

QString DatabaseManager::openError() const
{
    return m_openError;
}

QString DatabaseManager::getDatabasePath() const
{
    return m_path;
}

bool DatabaseManager::openDatabase(const QString& path)
{
    // The current connection is closed under its own lock before the new open takes the lock,
    // because the mutex is not recursive. On failure the handler and connection are removed, so no
    // half-built state remains.
    closeDatabase();
    QMutexLocker locker(&m_mutex);
    m_openError.clear();
    if (!openLocked(path)) {
        delete m_handler.data();
        releaseConnection();
        return false;
    }
    return true;
}

bool DatabaseManager::openLocked(const QString& path)
{
    m_path = path;
    // Each open starts with writes allowed; held writes belong to one connection's session.
    m_writesHeld = false;
    // A file the user made read-only is opened so: nothing in this session writes to it,
    // and its mode is left as the user set it.
    m_readOnly = isReadOnlyFile(path);
    // Permissions are narrowed before SQLite opens or creates the file, so a new file is
    // owner-only from the moment it exists.
    if (!m_readOnly)
        restrictToOwner(path);
    database = new SQLiteDatabase;
    try {
        database->open(path, m_readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE),
                       sqliteSyncHookVfsName());
        statement = new SQLiteStatement(database);
        // SQLite reads the file lazily: read the schema now so that a file that is not a
        // database (or is damaged at its start) is refused here, before anything uses it.
        statement->sql(QStringLiteral("SELECT count(*) FROM sqlite_master;"));
        statement->fetchRow();
        statement->freeQuery();
    } catch (const SQLiteException& error) {
        logException(error, kSourceReference, __LINE__);
        m_openError = tr("Cannot open the database file %1: %2").arg(QDir::toNativeSeparators(path), error.message());
        return false;
    }

    if (m_readOnly) {
        // No table is created and no version row repaired: whatever is there is read.
        m_handler = new DatabaseStorageItemHandler(database, statement, this, false);
        qCWarning(lcStorage) << "The database file" << path << "is read-only: nothing is stored in this session";
        return true;
    }

    try {
        // Starts at the current version, so a newly created settings table, whose row gets the
        // current number, needs no update below.
        int version = kSchemaVersion;
        if (!tableExists(kAppSettingsTable)) {
            createTable(kAppSettingsTable, m_appSettingsColumns.values());
            // A copy without id, so the insert leaves the id to AUTOINCREMENT.
            DatabaseTableDescription row = m_appSettingsColumns;
            row.remove(QStringLiteral("id"));
            row[QStringLiteral("app_key")].value = kVersionKey;
            row[QStringLiteral("app_value")].value = QString::number(kSchemaVersion);
            insertRow(kAppSettingsTable, row.values());
        } else {
            statement->sql(getSelectStatement(kAppSettingsTable, {QStringLiteral("app_value")},
                                              {QStringLiteral("app_key")}, {}, -1));
            statement->bindString(1, kVersionKey);
            // Without a version row, version stays at kSchemaVersion and no row is added.
            if (statement->fetchRow())
                version = leadingInteger(statement->getColumnString(0));
            statement->freeQuery();
        }

        if (!tableExists(kSandboxTable)) {
            createTable(kSandboxTable, m_sandboxColumns.values());
            createIndex(kSandboxTable, {m_sandboxColumns.value(QStringLiteral("sandbox_key"))},
                        QStringLiteral("index_sandbox"), true);
        }
        if (!tableExists(kThumbnailTable)) {
            createTable(kThumbnailTable, m_thumbnailColumns.values());
            createIndex(kThumbnailTable, {m_thumbnailColumns.value(QStringLiteral("thumb_key"))},
                        QStringLiteral("index_thumbnails"), true);
        }

        m_handler = new DatabaseStorageItemHandler(database, statement, this);

        // Any other number, older or newer or 0 from an unreadable text, is overwritten with the
        // current one; only the row whose app_key is db_version changes.
        if (version != kSchemaVersion) {
            DatabaseColumn value = m_appSettingsColumns.value(QStringLiteral("app_value"));
            value.value = QString::number(kSchemaVersion);
            DatabaseColumn key = m_appSettingsColumns.value(QStringLiteral("app_key"));
            key.value = kVersionKey;
            updateRows(kAppSettingsTable, {value}, {key});
        }
    } catch (const SQLiteException& error) {
        statement->freeQuery();
        logException(error, kSourceReference, __LINE__);
        m_openError = tr("Cannot read the database file %1: %2").arg(QDir::toNativeSeparators(path), error.message());
        return false;
    }
    return true;
}

void DatabaseManager::closeDatabase()
{
    QMutexLocker locker(&m_mutex);
    // Waiting thumbnails are written while the connection still exists; after this, every
    // operation finds isUsable false.
    flushThumbnailsLocked();
    delete m_handler.data();
    releaseConnection();
}

void DatabaseManager::vacuum()
{
    QMutexLocker locker(&m_mutex);
    // Flushed first, so the waiting thumbnails are part of the rebuilt file.
    flushThumbnailsLocked();
    if (!mayWriteLocked())
        return;
    try {
        statement->sqlExecute(QStringLiteral("VACUUM;"));
    } catch (const SQLiteException& error) {
        statement->freeQuery();
        logException(error, kSourceReference, __LINE__);
    }
}

// --- stored items --------------------------------------------------------------------------

bool DatabaseManager::isReadOnly() const
{
    return m_readOnly;
}

bool DatabaseManager::writesHeld() const
{
    return m_writesHeld;
}

void DatabaseManager::holdWrites()
{
    QMutexLocker locker(&m_mutex);
    holdWritesLocked();
}

void DatabaseManager::holdWritesLocked()
{
    // Held only once, and never on a read-only file, which refuses writes by itself.
    if (m_writesHeld || m_readOnly || !isUsable())
        return;
    m_writesHeld = true;
    // SQLite itself then refuses every change on this connection, whatever code asks.
    try {
        statement->sqlExecute(QStringLiteral("PRAGMA query_only = ON;"));
    } catch (const SQLiteException& error) {
        statement->freeQuery();
        logException(error, kSourceReference, __LINE__);
    }
    qCWarning(lcStorage) << "Stored items could not all be read from" << m_path
                         << ": nothing is written to the database until the user allows it";
}

void DatabaseManager::allowWrites()
{
    QMutexLocker locker(&m_mutex);
    if (!m_writesHeld || !isUsable())
        return;
    try {
        statement->sqlExecute(QStringLiteral("PRAGMA query_only = OFF;"));
        m_writesHeld = false;
    } catch (const SQLiteException& error) {
        statement->freeQuery();
        logException(error, kSourceReference, __LINE__);
    }
}

QString DatabaseManager::lastWriteError() const
{
    return m_lastWriteError;
}

bool DatabaseManager::mayWriteLocked()
{
    // Checked in this order, so the message names the most lasting cause: a read-only file, then
    // held writes, then a closed connection. The message stays in m_lastWriteError for
    // lastWriteError.
    if (m_readOnly)
        m_lastWriteError = tr("the database file is read-only");
    else if (m_writesHeld)
        m_lastWriteError = tr("changes to the database are held because stored items could not all be read");
    else if (!m_handler || !isUsable())
        m_lastWriteError = tr("the database is not open");
    else
        return true;
    return false;
}

bool DatabaseManager::saveItem(AbstractDatabaseStorageItem* item)
{
    QMutexLocker locker(&m_mutex);
    if (!mayWriteLocked()) {
        qCWarning(lcStorage).noquote() << "DB: item not stored:" << m_lastWriteError;
        return false;
    }
    if (m_handler->saveItem(item))
        return true;
    // A failure inside the handler is explained by the base layer's last caught SQLite message.
    m_lastWriteError = lastFailure();
    return false;
}

bool DatabaseManager::deleteItem(AbstractDatabaseStorageItem* item)
{
    QMutexLocker locker(&m_mutex);
    if (!mayWriteLocked()) {
        qCWarning(lcStorage).noquote() << "DB: item not deleted:" << m_lastWriteError;
        return false;
    }
    if (m_handler->deleteItem(item))
        return true;
    m_lastWriteError = lastFailure();
    return false;
}

QList<AbstractDatabaseStorageItem*> DatabaseManager::loadItems(AbstractDatabaseStorageItem* prototype, bool* ok)
{
    // ok stays false for a missing prototype, a closed database, a read error or any skipped row.
    if (ok)
        *ok = false;
    if (!prototype)
        return {};
    QList<DatabaseStorageItemHandler::StoredRow> rows;
    bool readOk = false;
    {
        QMutexLocker locker(&m_mutex);
        // Without a handler the empty list comes back and writes are not held.
        if (!m_handler)
            return {};
        rows = m_handler->readRows(prototype->storageType(), &readOk);
    }
    // Built outside the lock: the prototype's code (a camera factory, say) may use the
    // database itself, which would otherwise wait forever on this non-recursive mutex.
    int skipped = 0;
    const QList<AbstractDatabaseStorageItem*> items = DatabaseStorageItemHandler::buildItems(prototype, rows, &skipped);
    // holdWrites takes the lock afresh, which would block forever inside the locked block above.
    // Writes stay held for the session unless allowWrites is called.
    if (!readOk || skipped > 0) {
        // Writing now could overwrite what a repair could still rescue.
        holdWrites();
    }
    if (ok)
        *ok = readOk && skipped == 0;
    return items;
}

// --- thumbnails ----------------------------------------------------------------------------

void DatabaseManager::storeThumbnail(uint key, const QImage& image, int type)
{
    // Encoded outside the lock: PNG compression is the slow part.
    QByteArray bytes;
    // A null image stores an empty byte array, and loadThumbnail later warns that such a row does
    // not decode.
    if (!image.isNull()) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadWrite);
        image.save(&buffer, "PNG");
    }

    QMutexLocker locker(&m_mutex);
    if (!mayWriteLocked())
        return;
    // A second store of the same key before a flush replaces the waiting entry, so only the latest
    // image is written.
    m_waitingThumbnails.insert(key, WaitingThumbnail{bytes, image, type});
    // With a batch size of 3, the third waiting key writes all three at once. Below that, only the
    // first waiting entry starts the timer, so later stores do not push the flush further away.
    // From another thread the start is queued, since a QTimer may only be started in its own
    // thread.
    if (m_waitingThumbnails.size() >= m_thumbnailBatchSize) {
        flushThumbnailsLocked();
    } else if (m_waitingThumbnails.size() == 1) {
        // The age counts from the oldest waiting thumbnail; the timer is this object's.
        if (QThread::currentThread() == thread())
            m_thumbnailTimer->start(m_thumbnailBatchAgeMs);
        else
            QMetaObject::invokeMethod(m_thumbnailTimer, "start", Qt::QueuedConnection, Q_ARG(int, m_thumbnailBatchAgeMs));
    }
}

void DatabaseManager::setThumbnailBatchLimits(int count, int ageMs)
{
    QMutexLocker locker(&m_mutex);
    // A count of 0 becomes 1, so each store writes at once; a negative age becomes 0, and the
    // timer then fires at the next pass of the event loop.
    m_thumbnailBatchSize = qMax(1, count);
    m_thumbnailBatchAgeMs = qMax(0, ageMs);
}

int DatabaseManager::waitingThumbnailCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_waitingThumbnails.size();
}

void DatabaseManager::flushThumbnails()
{
    QMutexLocker locker(&m_mutex);
    flushThumbnailsLocked();
}

void DatabaseManager::flushThumbnailsLocked()
{
    // From another thread the timer cannot be stopped; it may fire later, find nothing waiting and
    // return.
    if (QThread::currentThread() == thread())
        m_thumbnailTimer->stop();
    if (m_waitingThumbnails.isEmpty())
        return;
    // Emptied before the write check, so thumbnails refused below are dropped rather than kept for
    // a later flush.
    const QHash<uint, WaitingThumbnail> waiting = std::exchange(m_waitingThumbnails, {});
    // Writes held or refused since they were stored: they stay unwritten, as a store now would.
    if (!mayWriteLocked())
        return;
    // One transaction: the journal, the folder and the file are synced once for all of them.
    if (!runDirectly(QStringLiteral("BEGIN;")))
        return;
    for (auto it = waiting.cbegin(); it != waiting.cend(); ++it) {
        // Deleted first, because the unique index on thumb_key refuses a second row for the same
        // key.
        deleteThumbnailLocked(it.key());
        DatabaseTableDescription row = m_thumbnailColumns;
        row[QStringLiteral("thumb_key")].value = static_cast<qlonglong>(it.key());
        row[QStringLiteral("thumb_data")].value = it.value().bytes;
        row[QStringLiteral("thumb_type")].value = it.value().type;
        insertRow(kThumbnailTable, row.values());
    }
    // Failed inserts inside the transaction are only logged and the others still commit; only a
    // failed COMMIT rolls back the whole batch.
    if (!runDirectly(QStringLiteral("COMMIT;"))) {
        qCWarning(lcStorage) << "DB:" << waiting.size() << "thumbnails not stored";
        runDirectly(QStringLiteral("ROLLBACK;"));
    }
}

QImage DatabaseManager::loadThumbnail(uint key)
{
    QImage image;
    QMutexLocker locker(&m_mutex);
    // A waiting thumbnail is answered from memory, so a read right after a store sees it before
    // the flush.
    const auto waiting = m_waitingThumbnails.constFind(key);
    if (waiting != m_waitingThumbnails.cend()) {
        // Read as the written row would be: an empty blob does not decode.
        if (waiting->image.isNull())
            qCWarning(lcStorage) << "Error loading image data for key " << key;
        return waiting->image;
    }
    if (!isUsable())
        return image;
    try {
        statement->sql(getSelectStatement(kThumbnailTable, {QStringLiteral("thumb_data"), QStringLiteral("thumb_type")},
                                          {QStringLiteral("thumb_key")}, {}, -1));
        statement->bindInt64(1, static_cast<qint64>(key));
        // Counts database queries, not images.
        ++m_thumbnailQueries;
        if (statement->fetchRow()) {
            const QByteArray bytes = statement->getColumnBlob(0);
            // A blob that does not decode yields a null image with a warning; a missing row also
            // yields a null image, without a warning.
            if (!image.loadFromData(bytes)) {
                qCWarning(lcStorage) << "Error loading image data for key " << key;
                image = QImage();
            }
        }
        statement->freeQuery();
    } catch (const SQLiteException& error) {
        statement->freeQuery();
        logException(error, kSourceReference, __LINE__);
    }
    return image;
}

QHash<uint, QImage> DatabaseManager::loadThumbnails(const QList<uint>& requested)
{
    QHash<uint, QImage> images;
    QList<QPair<uint, QByteArray>> found;
    {
        QMutexLocker locker(&m_mutex);
        // Those still waiting to be written are answered from memory, the rest queried.
        QList<uint> keys;
        // A waiting entry with a null image is left out, just as an empty stored blob is left out
        // below. Waiting images are returned even when the connection is closed.
        for (const uint key : requested) {
            const auto waiting = m_waitingThumbnails.constFind(key);
            if (waiting == m_waitingThumbnails.cend())
                keys.append(key);
            else if (!waiting->image.isNull())
                images.insert(key, waiting->image);
        }
        if (!isUsable())
            return images;
        // The keys are fetched in chunks of kThumbnailKeysPerQuery marks: with a chunk size of 2
        // and 5 keys, the queries have 2, 2 and 1 marks.
        for (int start = 0; start < keys.size(); start += kThumbnailKeysPerQuery) {
            const int count = qMin(kThumbnailKeysPerQuery, keys.size() - start);
            QStringList marks;
            for (int i = 0; i < count; ++i)
                marks << QStringLiteral("?");
            try {
                statement->sql(QStringLiteral("SELECT thumb_key, thumb_data FROM %1 WHERE thumb_key IN (%2);")
                                   .arg(kThumbnailTable, marks.join(QLatin1Char(','))));
                for (int i = 0; i < count; ++i)
                    statement->bindInt64(i + 1, static_cast<qint64>(keys.at(start + i)));
                ++m_thumbnailQueries;
                while (statement->fetchRow())
                    found.append(qMakePair(uint(statement->getColumnInt64(0)), statement->getColumnBlob(1)));
                statement->freeQuery();
            } catch (const SQLiteException& error) {
                // A failed chunk is logged and the remaining chunks still run, so the result can
                // be partial.
                statement->freeQuery();
                logException(error, kSourceReference, __LINE__);
            }
        }
    }
    // Decoded outside the lock, as storeThumbnail encodes.
    for (const auto& row : qAsConst(found)) {
        QImage image;
        // Keys without a row are simply absent from the hash. An empty blob is skipped without a
        // warning; only non-empty data that fails to decode is reported.
        if (image.loadFromData(row.second))
            images.insert(row.first, image);
        else if (!row.second.isEmpty())
            qCWarning(lcStorage) << "Error loading image data for key " << row.first;
    }
    return images;
}

void DatabaseManager::deleteThumbnail(uint key)
{
    QMutexLocker locker(&m_mutex);
    // The waiting copy is removed even when writes are refused, so a later flush does not write
    // it.
    m_waitingThumbnails.remove(key);
    if (mayWriteLocked())
        deleteThumbnailLocked(key);
}

void DatabaseManager::deleteThumbnailLocked(uint key)
{
    DatabaseColumn column = m_thumbnailColumns.value(QStringLiteral("thumb_key"));
    column.value = static_cast<qlonglong>(key);
    deleteRows(kThumbnailTable, {column});
}

void DatabaseManager::deleteThumbnails(int type)
{
    QMutexLocker locker(&m_mutex);
    // Waiting thumbnails of the type go first, then the stored rows. The type is an int written as
    // a number, so the text needs no parameter.
    for (auto it = m_waitingThumbnails.begin(); it != m_waitingThumbnails.end();) {
        if (it.value().type == type)
            it = m_waitingThumbnails.erase(it);
        else
            ++it;
    }
    if (!mayWriteLocked())
        return;
    try {
        statement->sqlExecute(QStringLiteral("DELETE FROM thumbnails WHERE thumb_type=") + QString::number(type)
                              + QLatin1Char(';'));
    } catch (const SQLiteException& error) {
        statement->freeQuery();
        logException(error, kSourceReference, __LINE__);
    }
}

// --- values --------------------------------------------------------------------------------

QByteArray DatabaseManager::readSandboxValue(const QString& key)
{
    QByteArray value;
    QMutexLocker locker(&m_mutex);
    // Reads also work while writes are held or the file is read-only. A missing key and an error
    // both give an empty array.
    if (!isUsable())
        return value;
    try {
        statement->sql(getSelectStatement(kSandboxTable, {QStringLiteral("sandbox_value")},
                                          {QStringLiteral("sandbox_key")}, {}, -1));
        statement->bindString(1, key);
        if (statement->fetchRow())
            value = statement->getColumnBlob(0);
        statement->freeQuery();
    } catch (const SQLiteException& error) {
        statement->freeQuery();
        logException(error, kSourceReference, __LINE__);
    }
    return value;
}

void DatabaseManager::writeSandboxValue(const QString& key, const QByteArray& value)
{
    QMutexLocker locker(&m_mutex);
    if (!mayWriteLocked())
        return;
    // Replaces a value by a delete followed by an insert, run as two separate statements, because
    // sandbox_key is the primary key and is also under a unique index.
    deleteSandboxValueLocked(key);
    DatabaseTableDescription row = m_sandboxColumns;
    row[QStringLiteral("sandbox_key")].value = key;
    row[QStringLiteral("sandbox_value")].value = value;
    insertRow(kSandboxTable, row.values());
}

void DatabaseManager::deleteSandboxValue(const QString& key)
{
    QMutexLocker locker(&m_mutex);
    // A missing key deletes nothing and is not an error.
    if (mayWriteLocked())
        deleteSandboxValueLocked(key);
}

void DatabaseManager::deleteSandboxValueLocked(const QString& key)
{
    DatabaseColumn column = m_sandboxColumns.value(QStringLiteral("sandbox_key"));
    column.value = key;
    deleteRows(kSandboxTable, {column});
}
