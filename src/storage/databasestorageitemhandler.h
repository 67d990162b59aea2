#pragma once

#include "storage/abstractdatabasemanager.h"

class AbstractDatabaseStorageItem;

// Owns STORAGE_ENTRIES, the one table of every stored object: one row per object with its
// storage type and its map in QDataStream form. Works on the connection and statement of
// DatabaseManager, which serialises every call with its mutex; it takes no lock itself.
class DatabaseStorageItemHandler : public AbstractDatabaseManager
{
    Q_OBJECT
public:
    // upkeepSchema false (a read-only database) leaves the table as it is, even missing.
    DatabaseStorageItemHandler(SQLiteDatabase* database, SQLiteStatement* statement, QObject* parent = nullptr,
                               bool upkeepSchema = true);
    // The columns of STORAGE_ENTRIES: storage_id, storage_type, storage_data.
    static DatabaseTableDescription tableDescription();

    // Inserts the row of an unsaved item (dbRowId < 1) and gives the item its new id, or
    // rewrites the row of a stored one. false when the statement failed (lastFailure() says
    // why) or the item's map would not load again; a failed insert leaves dbRowId unchanged.
    bool saveItem(AbstractDatabaseStorageItem* item);
    // Deletes the item's row; dbRowId stays as it was.
    bool deleteItem(AbstractDatabaseStorageItem* item);
    // New, parentless objects for every row of the prototype's type, in the order of their
    // first save. An SQLite error (a damaged file, say) ends the read: it is logged, *ok
    // becomes false, and the objects completed before it are returned. A row whose data
    // cannot be read (damaged, or past the bounds of StoredMap) is skipped with a warning
    // and also makes *ok false; a row the prototype refuses does not.
    QList<AbstractDatabaseStorageItem*> loadItems(AbstractDatabaseStorageItem* prototype, bool* ok = nullptr);

    // loadItems in its two steps. readRows reads the stored rows of one type, in save order,
    // and frees the statement before returning (on an error: the rows read before it, *ok
    // false). buildItems rebuilds objects from rows through the prototype without touching
    // the database, so the prototype's code may itself call into the database; *skipped
    // counts the rows whose data could not be read.
    struct StoredRow
    {
        qint64 id;
        QByteArray data;
    };
    QList<StoredRow> readRows(int storageType, bool* ok = nullptr);
    static QList<AbstractDatabaseStorageItem*> buildItems(AbstractDatabaseStorageItem* prototype,
                                                          const QList<StoredRow>& rows, int* skipped = nullptr);

    // The row form of a map (see StoredMap). Bytes that do not decode give an empty map.
    static QByteArray mapToBytes(const QVariantMap& map);
    static QVariantMap bytesToMap(const QByteArray& bytes);

    static const QString kTableName;

private:
    DatabaseTableDescription m_columns;
};
