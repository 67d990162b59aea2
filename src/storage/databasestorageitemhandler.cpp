#include "storage/databasestorageitemhandler.h"

#include "storage/abstractdatabasestorageitem.h"
#include "storage/sqlitewrapper.h"
#include "storage/storagelog.h"

#include <QDataStream>

namespace {
const char* const kSourceReference = "../kadrix/storage/databasestorageitemhandler.cpp";
const QString kIdColumn = QStringLiteral("storage_id");
const QString kTypeColumn = QStringLiteral("storage_type");
const QString kDataColumn = QStringLiteral("storage_data");
// Stored rows were written by Qt 5.6-era streams; newer Qt defaults to a later version.
constexpr int kRowStreamVersion = QDataStream::Qt_5_6;
} // namespace

const QString DatabaseStorageItemHandler::kTableName = QStringLiteral("STORAGE_ENTRIES");

DatabaseStorageItemHandler::DatabaseStorageItemHandler(SQLiteDatabase* database, SQLiteStatement* statement,
                                                       QObject* parent)
    : AbstractDatabaseManager(database, statement, parent)
{
    addColumnDefinition(m_columns, kIdColumn, CT_Int64, true);
    addColumnDefinition(m_columns, kTypeColumn, CT_Int, false);
    addColumnDefinition(m_columns, kDataColumn, CT_Blob, false);

    if (!tableExists(kTableName)) {
        createTable(kTableName, m_columns.values());
        createIndex(kTableName, {m_columns.value(kTypeColumn)}, QStringLiteral("index_storage_type"), false);
    }
    updateTableColumns(kTableName, m_columns.values());
}

QByteArray DatabaseStorageItemHandler::mapToBytes(const QVariantMap& map)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(kRowStreamVersion);
    stream << map;
    return bytes;
}

QVariantMap DatabaseStorageItemHandler::bytesToMap(const QByteArray& bytes)
{
    QVariantMap map;
    QDataStream stream(bytes);
    stream.setVersion(kRowStreamVersion);
    stream >> map;
    if (stream.status() != QDataStream::Ok)
        map.clear();
    return map;
}

bool DatabaseStorageItemHandler::saveItem(AbstractDatabaseStorageItem* item)
{
    if (!item)
        return false;
    DatabaseTableDescription columns = m_columns;
    columns[kIdColumn].value = item->dbRowId();
    columns[kTypeColumn].value = static_cast<int>(item->storageType());
    columns[kDataColumn].value = mapToBytes(item->saveToMap());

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
    return buildItems(prototype, readRows(prototype->storageType(), ok));
}

QList<DatabaseStorageItemHandler::StoredRow> DatabaseStorageItemHandler::readRows(int storageType, bool* ok)
{
    QList<StoredRow> rows;
    if (ok)
        *ok = false;
    if (!isUsable())
        return rows;

    DatabaseTableDescription selected = m_columns;
    selected.remove(kTypeColumn);
    const QString text = getSelectStatement(kTableName, getColumnNames(selected.values()), {kTypeColumn}, {}, -1);
    try {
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
                                                                           const QList<StoredRow>& rows)
{
    QList<AbstractDatabaseStorageItem*> result;
    if (!prototype)
        return result;
    for (const StoredRow& row : rows) {
        const QVariantMap map = bytesToMap(row.data);
        AbstractDatabaseStorageItem* item = prototype->createFromMap(QVariant(map));
        if (!item) {
            qCWarning(lcStorage) << "DB: storage object is NULL";
            continue;
        }
        item->initialize();
        item->update_dbRowId(row.id);
        item->loadFromMap(map);
        result.append(item);
    }
    return result;
}
