#pragma once

#include "common/orderedmap.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariant>

class SQLiteDatabase;
class SQLiteException;
class SQLiteStatement;

// Column types of a table description. The numbers are not stored anywhere.
enum DatabaseColumnType {
    CT_Text = 0,
    CT_Int = 1,
    CT_Int64 = 2,
    CT_Blob = 3,
    CT_Double = 4,
};

// One column of a table description and, at the same time, one value bound into a
// statement. A type outside DatabaseColumnType is written without a type and never bound
// (its parameter stays NULL but still takes its position).
struct DatabaseColumn
{
    QString name;
    QVariant value;
    int type = CT_Text;
    bool primaryKey = false;
    int sortOrder = 0; // 1 = descending in an index or ORDER BY list
};

using DatabaseTableDescription = OrderedMap<DatabaseColumn>;

// Base of the classes that keep data in SQLite: table descriptions, SQL text builders,
// execution with values bound by position, and schema upkeep. It neither opens nor closes
// a database and owns neither pointer. No operation lets an SQLite error out as an
// exception: errors are logged and a neutral result comes back.
// Table and column names go into the texts unchanged: callers pass fixed names only;
// values always travel as "?" parameters.
class AbstractDatabaseManager : public QObject
{
    Q_OBJECT
public:
    AbstractDatabaseManager(SQLiteDatabase* database, SQLiteStatement* statement, QObject* parent = nullptr);
    ~AbstractDatabaseManager() override;

    // Executing operations; they need both pointers set.
    bool tableExists(const QString& tableName);
    void createTable(const QString& tableName, const QList<DatabaseColumn>& columns);
    void createIndex(const QString& tableName, const QList<DatabaseColumn>& indexColumns, const QString& indexName,
                     bool unique);
    void addColumn(const QString& tableName, const DatabaseColumn& column);
    void updateTableColumns(const QString& tableName, const QList<DatabaseColumn>& columns);
    void renameTable(const QString& oldName, const QString& newName);
    // Prepares, binds the values by position from 1, runs once and frees. Returns false
    // (after logging) when any step failed.
    bool executeStatement(const QString& sqlText, const QList<DatabaseColumn>& values);
    // The new row's id, or -1 when the insert failed: SQLite's last insert id would then
    // still name an older row, which a caller must never adopt.
    qint64 insertRow(const QString& tableName, const QList<DatabaseColumn>& columns);
    // Refuses (false, nothing changed) without key columns instead of changing every row.
    bool updateRows(const QString& tableName, const QList<DatabaseColumn>& columns,
                    const QList<DatabaseColumn>& keyColumns);
    bool deleteRows(const QString& tableName, const QList<DatabaseColumn>& keyColumns);

    // Builders; they touch neither the connection nor the statement.
    static void addColumnDefinition(DatabaseTableDescription& description, const QString& columnName,
                                    DatabaseColumnType type, bool primaryKey);
    static QString getColumnTypeString(const DatabaseColumn& column);
    static QStringList getColumnNames(const QList<DatabaseColumn>& columns);
    static QString getInsertStatement(const QString& tableName, const QStringList& columnNames);
    static QString getUpdateStatement(const QString& tableName, const QStringList& columnNames,
                                      const QStringList& keyColumnNames);
    static QString getSelectStatement(const QString& tableName, const QStringList& columnNames,
                                      const QStringList& conditionColumnNames,
                                      const QList<DatabaseColumn>& orderColumns, int limit);

    // SQLite's message for the last error that an operation of this layer caught (or the
    // reason a stored-item write was refused), for telling the user why a change was not
    // stored. Every database call runs on the GUI thread under DatabaseManager's lock.
    static QString lastFailure();

protected:
    // Writes the three warnings of a caught error; sourceFile names the handler's file.
    static void logException(const SQLiteException& error, const char* sourceFile, int line);
    // Binds one value at position according to the column's type.
    static void bindColumn(SQLiteStatement* statement, int position, const DatabaseColumn& column);
    // Runs a text with no values: prepare, one step, free. false after logging an error.
    bool runDirectly(const QString& sqlText);
    bool isUsable() const;

    SQLiteDatabase* database;
    SQLiteStatement* statement;
    static QString s_lastFailure;
};
