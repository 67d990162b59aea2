#include "storage/databasemanager.h"

#include "storage/abstractdatabasestorageitem.h"
#include "storage/databaseimport.h"
#include "storage/databasestorageitemhandler.h"
#include "storage/sqlitewrapper.h"
#include "storage/storagelog.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <sqlite3.h>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

#include <limits>

namespace {
const char* const kSourceReference = "../kadrix/storage/databasemanager.cpp";
const QString kAppSettingsTable = QStringLiteral("APP_SETTINGS");
const QString kSandboxTable = QStringLiteral("SANDBOXING");
const QString kThumbnailTable = QStringLiteral("thumbnails");
const QString kVersionKey = QStringLiteral("db_version");
const QString kImportFileName = QStringLiteral("maindb_import.sqlite");

QPointer<DatabaseManager> s_instance;
QString s_lastError;

// The file holds Wifi passwords: only its owner may read it. A missing file is created
// with that mode from the start, so it is never readable by others, not even briefly.
void restrictToOwner(const QString& path)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
#endif
    // Only a file: a folder in the way must keep its mode (open refuses it anyway).
    if (QFileInfo(path).isFile())
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// The leading decimal integer of a text, as C's atoi reads it: leading white space,
// optional sign; 0 when the text does not start with a number.
int leadingInteger(const QString& text)
{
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
    if (s_instance)
        return true;
    // Concatenation, not successive arg(): a folder called "%1" must stay "%1".
    const QString databasePath = directory + QDir::separator() + fileName;
    const QString importPath = getImportFilePath(directory);
    // The old database is kept aside until the imported file has proved to open: an import
    // that is no database (or is damaged) must not cost the user the cameras and scripts.
    QString aside;
    const bool imported = applyDatabaseImport(databasePath, importPath, DatabaseFileRename(), &aside);

    auto* manager = new DatabaseManager(databasePath);
    if (imported && !manager->isOpen()) {
        delete manager;
        qCWarning(lcStorage) << "The import file" << importPath
                             << "cannot be opened as a database; the previous database is kept";
        revertDatabaseImport(databasePath, importPath, aside);
        manager = new DatabaseManager(databasePath);
    } else if (!aside.isEmpty() && !QFile::remove(aside)) {
        qCWarning(lcStorage) << "Error deleting " << aside;
    }
    if (!manager->isOpen()) {
        s_lastError = manager->openError();
        delete manager;
        return false;
    }
    s_lastError.clear();
    s_instance = manager;
    return true;
}

DatabaseManager* DatabaseManager::instance()
{
    return s_instance.data();
}

void DatabaseManager::destroyInstance()
{
    delete s_instance.data();
}

QString DatabaseManager::lastError()
{
    return s_lastError;
}

QString DatabaseManager::getImportFilePath(const QString& directory)
{
    if (directory.isEmpty())
        return kImportFileName;
    return directory + QDir::separator() + kImportFileName;
}

// --- connection ----------------------------------------------------------------------------

DatabaseManager::DatabaseManager(const QString& path, QObject* parent)
    : AbstractDatabaseManager(nullptr, nullptr, parent)
{
    addColumnDefinition(m_appSettingsColumns, QStringLiteral("id"), CT_Int64, true);
    addColumnDefinition(m_appSettingsColumns, QStringLiteral("app_key"), CT_Text, false);
    addColumnDefinition(m_appSettingsColumns, QStringLiteral("app_value"), CT_Text, false);

    addColumnDefinition(m_sandboxColumns, QStringLiteral("sandbox_key"), CT_Text, true);
    addColumnDefinition(m_sandboxColumns, QStringLiteral("sandbox_value"), CT_Blob, false);

    addColumnDefinition(m_thumbnailColumns, QStringLiteral("thumb_key"), CT_Int64, true);
    addColumnDefinition(m_thumbnailColumns, QStringLiteral("thumb_data"), CT_Blob, false);
    addColumnDefinition(m_thumbnailColumns, QStringLiteral("thumb_type"), CT_Int, false);

    openDatabase(path);
}

DatabaseManager::~DatabaseManager()
{
    delete m_handler.data();
    releaseConnection();
}

void DatabaseManager::releaseConnection()
{
    // Statements are finalized before the connection closes.
    delete statement;
    statement = nullptr;
    if (database)
        database->close();
    delete database;
    database = nullptr;
}

bool DatabaseManager::isOpen() const
{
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
    restrictToOwner(path);
    database = new SQLiteDatabase;
    try {
        database->open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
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

    try {
        int version = kSchemaVersion;
        if (!tableExists(kAppSettingsTable)) {
            createTable(kAppSettingsTable, m_appSettingsColumns.values());
            DatabaseTableDescription row = m_appSettingsColumns;
            row.remove(QStringLiteral("id"));
            row[QStringLiteral("app_key")].value = kVersionKey;
            row[QStringLiteral("app_value")].value = QString::number(kSchemaVersion);
            insertRow(kAppSettingsTable, row.values());
        } else {
            statement->sql(getSelectStatement(kAppSettingsTable, {QStringLiteral("app_value")},
                                              {QStringLiteral("app_key")}, {}, -1));
            statement->bindString(1, kVersionKey);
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
    delete m_handler.data();
    releaseConnection();
}

void DatabaseManager::vacuum()
{
    QMutexLocker locker(&m_mutex);
    if (!isUsable())
        return;
    try {
        statement->sqlExecute(QStringLiteral("VACUUM;"));
    } catch (const SQLiteException& error) {
        statement->freeQuery();
        logException(error, kSourceReference, __LINE__);
    }
}

// --- stored items --------------------------------------------------------------------------

bool DatabaseManager::saveItem(AbstractDatabaseStorageItem* item)
{
    QMutexLocker locker(&m_mutex);
    return m_handler ? m_handler->saveItem(item) : false;
}

bool DatabaseManager::deleteItem(AbstractDatabaseStorageItem* item)
{
    QMutexLocker locker(&m_mutex);
    return m_handler ? m_handler->deleteItem(item) : false;
}

QList<AbstractDatabaseStorageItem*> DatabaseManager::loadItems(AbstractDatabaseStorageItem* prototype, bool* ok)
{
    if (ok)
        *ok = false;
    if (!prototype)
        return {};
    QList<DatabaseStorageItemHandler::StoredRow> rows;
    {
        QMutexLocker locker(&m_mutex);
        if (!m_handler)
            return {};
        rows = m_handler->readRows(prototype->storageType(), ok);
    }
    // Built outside the lock: the prototype's code (a camera factory, say) may use the
    // database itself, which would otherwise wait forever on this non-recursive mutex.
    return DatabaseStorageItemHandler::buildItems(prototype, rows);
}

// --- thumbnails ----------------------------------------------------------------------------

void DatabaseManager::storeThumbnail(uint key, const QImage& image, int type)
{
    // Encoded outside the lock: PNG compression is the slow part.
    QByteArray bytes;
    if (!image.isNull()) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadWrite);
        image.save(&buffer, "PNG");
    }

    QMutexLocker locker(&m_mutex);
    if (!isUsable())
        return;
    deleteThumbnailLocked(key);
    DatabaseTableDescription row = m_thumbnailColumns;
    row[QStringLiteral("thumb_key")].value = static_cast<qlonglong>(key);
    row[QStringLiteral("thumb_data")].value = bytes;
    row[QStringLiteral("thumb_type")].value = type;
    insertRow(kThumbnailTable, row.values());
}

QImage DatabaseManager::loadThumbnail(uint key)
{
    QImage image;
    QMutexLocker locker(&m_mutex);
    if (!isUsable())
        return image;
    try {
        statement->sql(getSelectStatement(kThumbnailTable, {QStringLiteral("thumb_data"), QStringLiteral("thumb_type")},
                                          {QStringLiteral("thumb_key")}, {}, -1));
        statement->bindInt64(1, static_cast<qint64>(key));
        if (statement->fetchRow()) {
            const QByteArray bytes = statement->getColumnBlob(0);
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

void DatabaseManager::deleteThumbnail(uint key)
{
    QMutexLocker locker(&m_mutex);
    if (isUsable())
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
    if (!isUsable())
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
    if (!isUsable())
        return;
    deleteSandboxValueLocked(key);
    DatabaseTableDescription row = m_sandboxColumns;
    row[QStringLiteral("sandbox_key")].value = key;
    row[QStringLiteral("sandbox_value")].value = value;
    insertRow(kSandboxTable, row.values());
}

void DatabaseManager::deleteSandboxValue(const QString& key)
{
    QMutexLocker locker(&m_mutex);
    if (isUsable())
        deleteSandboxValueLocked(key);
}

void DatabaseManager::deleteSandboxValueLocked(const QString& key)
{
    DatabaseColumn column = m_sandboxColumns.value(QStringLiteral("sandbox_key"));
    column.value = key;
    deleteRows(kSandboxTable, {column});
}
