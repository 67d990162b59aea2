/*
 * Keeps program items in the STORAGE_ENTRIES table, one row each: a 64-bit id, an integer type and
 * the item's map written by StoredMap. saveItem writes the map, checks that the bytes read back,
 * then inserts the row when the item has no id yet, or updates it by id; deleteItem removes it by
 * id. loadItems runs in two steps: readRows fetches the id and bytes of every row of the
 * prototype's type, then buildItems makes objects through the prototype and counts the rows it
 * cannot read. The constructor creates or extends the table only when asked to look after the
 * schema.
 */
#include "storage/databasestorageitemhandler.h"

#include "storage/abstractdatabasestorageitem.h"
#include "storage/sqlitewrapper.h"
#include "storage/storagelog.h"
#include "storage/storedmap.h"

namespace {
// Passed with __LINE__ to logException, so that a logged SQL error names where it came from.
const char* const kSourceReference = "../kadrix/storage/databasestorageitemhandler.cpp";
const QString kIdColumn = QStringLiteral("storage_id");
const QString kTypeColumn = QStringLiteral("storage_type");
const QString kDataColumn = QStringLiteral("storage_data");
} // namespace

const QString DatabaseStorageItemHandler::kTableName = QStringLiteral("STORAGE_ENTRIES");

DatabaseStorageItemHandler::DatabaseStorageItemHandler(SQLiteDatabase* database, SQLiteStatement* statement,
                                                       QObject* parent, bool upkeepSchema)
    : AbstractDatabaseManager(database, statement, parent)
    , m_columns(tableDescription())
{
    // Without upkeepSchema the schema is left as found, and readRows copes with a missing table.
    if (!upkeepSchema)
        return;
    if (!tableExists(kTableName)) {
        createTable(kTableName, m_columns.values());
        // The index is made only together with a new table; it serves readRows, which filters by
        // storage_type.
        createIndex(kTableName, {m_columns.value(kTypeColumn)}, QStringLiteral("index_storage_type"), false);
    }
    updateTableColumns(kTableName, m_columns.values());
}

DatabaseTableDescription DatabaseStorageItemHandler::tableDescription()
{
    DatabaseTableDescription columns;
    // Only storage_id gets the true flag; saveItem removes this column before inserting and takes
    // the id from insertRow's result.
    addColumnDefinition(columns, kIdColumn, CT_Int64, true);
    addColumnDefinition(columns, kTypeColumn, CT_Int, false);
    addColumnDefinition(columns, kDataColumn, CT_Blob, false);
    return columns;
}

QByteArray DatabaseStorageItemHandler::mapToBytes(const QVariantMap& map)
{
    return StoredMap::write(map);
}

QVariantMap DatabaseStorageItemHandler::bytesToMap(const QByteArray& bytes)
{
    QVariantMap map;
    StoredMap::read(bytes, &map);
    return map;
}

bool DatabaseStorageItemHandler::saveItem(AbstractDatabaseStorageItem* item)
{
    if (!item)
        return false;
    // Works on a copy, so m_columns never holds one item's values into the next call.
    DatabaseTableDescription columns = m_columns;
    columns[kIdColumn].value = item->dbRowId();
    columns[kTypeColumn].value = static_cast<int>(item->storageType());
    const QByteArray data = mapToBytes(item->saveToMap());
    // A row that could not be read back would be skipped at every start: refuse it now,
    // while the caller can still tell the user.
    QVariantMap check;
    QString error;
    if (!StoredMap::read(data, &check, &error)) {
        qCWarning(lcStorage).noquote() << "DB: item not stored, its data cannot be read back:" << error;
        s_lastFailure = QStringLiteral("the data cannot be stored (%1)").arg(error);
        return false;
    }
    columns[kDataColumn].value = data;

    // Example: a new item with id 0 is inserted without the id column; if insertRow returns 17,
    // the item takes 17. Saving it again updates type and data in the row with storage_id 17. A
    // result of 0 or less leaves the item's id unchanged.
    if (item->dbRowId() < 1) {
        columns.remove(kIdColumn);
        const qint64 newId = insertRow(kTableName, columns.values());
        if (newId < 1)
            return false; // the item stays unsaved rather than adopting another row's id
        item->update_dbRowId(newId);
        return true;
    }
    return updateRows(kTableName, {columns.value(kTypeColumn), columns.value(kDataColumn)},
                      {columns.value(kIdColumn)});
}

bool DatabaseStorageItemHandler::deleteItem(AbstractDatabaseStorageItem* item)
{
    if (!item)
        return false;
    DatabaseColumn key = m_columns.value(kIdColumn);
    key.value = item->dbRowId();
    return deleteRows(kTableName, {key});
}

QList<AbstractDatabaseStorageItem*> DatabaseStorageItemHandler::loadItems(AbstractDatabaseStorageItem* prototype,
                                                                          bool* ok)
{
    if (!prototype) {
        if (ok)
            *ok = false;
        return {};
    }
    bool readOk = false;
    int skipped = 0;
    // Example: ten rows with one unreadable give nine items and ok false. A row whose object the
    // prototype fails to create is left out but does not make ok false.
    const QList<AbstractDatabaseStorageItem*> items =
        buildItems(prototype, readRows(prototype->storageType(), &readOk), &skipped);
    if (ok)
        *ok = readOk && skipped == 0;
    return items;
}

QList<DatabaseStorageItemHandler::StoredRow> DatabaseStorageItemHandler::readRows(int storageType, bool* ok)
{
    QList<StoredRow> rows;
    if (ok)
        *ok = false;
    if (!isUsable())
        return rows;
    DatabaseTableDescription selected = m_columns;
    // The type is the WHERE filter, bound below, so it is not selected; the rows give only id and
    // data.
    selected.remove(kTypeColumn);
    const QString text = getSelectStatement(kTableName, getColumnNames(selected.values()), {kTypeColumn}, {}, -1);
    try {
        // A read-only file may lack the table: then nothing is stored, which is no read error.
        statement->sql(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?;"));
        statement->bindString(1, kTableName);
        const bool hasTable = statement->fetchRow() && statement->getColumnInt(0) > 0;
        statement->freeQuery();
        if (!hasTable) {
            if (ok)
                *ok = true;
            return rows;
        }
        statement->sql(text);
        statement->bindInt(1, storageType);
        while (statement->fetchRow())
            rows.append({statement->getColumnInt64(0), statement->getColumnBlob(1)});
        statement->freeQuery();
        if (ok)
            *ok = true;
    } catch (const SQLiteException& error) {
        statement->freeQuery();
        logException(error, kSourceReference, __LINE__);
    }
    return rows;
}

QList<AbstractDatabaseStorageItem*> DatabaseStorageItemHandler::buildItems(AbstractDatabaseStorageItem* prototype,
                                                                           const QList<StoredRow>& rows, int* skipped)
{
    QList<AbstractDatabaseStorageItem*> result;
    if (skipped)
        *skipped = 0;
    if (!prototype)
        return result;
    for (const StoredRow& row : rows) {
        QVariantMap map;
        QString error;
        // Only a row whose bytes cannot be read counts as skipped; a null object below does not.
        if (!StoredMap::read(row.data, &map, &error)) {
            // Left in the table untouched: it may still be rescued from a copy of the file.
            qCWarning(lcStorage).noquote() << QStringLiteral("DB: stored row %1 skipped, its data cannot be read: %2")
                                                  .arg(row.id)
                                                  .arg(error);
            if (skipped)
                ++*skipped;
            continue;
        }
        AbstractDatabaseStorageItem* item = prototype->createFromMap(QVariant(map));
        if (!item) {
            qCWarning(lcStorage) << "DB: storage object is NULL";
            continue;
        }
        // The row id is set before loadFromMap, so the loaded item already carries its id.
        item->initialize();
        item->update_dbRowId(row.id);
        item->loadFromMap(map);
        result.append(item);
    }
    return result;
}
