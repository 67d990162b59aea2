/*
 * Builds SQL texts for SQLite tables and runs them through one shared statement object, binding
 * values by position and turning every caught SQLiteException into log warnings plus a stored
 * message. Each executing method first checks isUsable, then prepares, binds, steps and frees;
 * each catch frees the query before logging, so the shared statement starts clean for the next
 * call. The static builders only produce text. insertRow, updateRows and deleteRows pair a builder
 * with executeStatement, passing the values in the same order as the builder's "?" marks.
 * s_lastFailure is shared by all instances and read back through lastFailure.
 */
#include "storage/abstractdatabasemanager.h"

#include "storage/sqlitewrapper.h"
#include "storage/storagelog.h"

#include <QSet>

namespace {
// Source reference written with every caught error, as the program's logs have always named it.
const char* const kSourceReference = "../kadrix/storage/abstractdatabasemanager.cpp";

// Turns each name into "name=?", so {a, b} gives {"a=?", "b=?"}; callers join with ", " for a SET
// list or " AND " for a WHERE list, and the order of the marks fixes the bind order.
QStringList joinedWithMarks(const QStringList& names)
{
    QStringList parts;
    parts.reserve(names.size());
    for (const QString& name : names)
        parts.append(name + QStringLiteral("=?"));
    return parts;
}

// A sortOrder of 1 appends " DESC " to the name; any other value leaves the plain name, which
// SQLite sorts ascending. For example a(0), b(1) gives "a, b DESC ".
QString orderedColumnList(const QList<DatabaseColumn>& columns)
{
    QStringList parts;
    for (const DatabaseColumn& column : columns)
        parts.append(column.sortOrder == 1 ? column.name + QStringLiteral(" DESC ") : column.name);
    return parts.join(QStringLiteral(", "));
}
} // namespace

// Only stores the two pointers, and either may be null; isUsable then refuses every executing
// call.
AbstractDatabaseManager::AbstractDatabaseManager(SQLiteDatabase* database, SQLiteStatement* statement,
                                                 QObject* parent)
    : QObject(parent)
    , database(database)
    , statement(statement)
{
}

AbstractDatabaseManager::~AbstractDatabaseManager() = default;

// One message for all managers. Every caught error and every isUsable refusal overwrites it, and a
// success never clears it, so it names the latest failure rather than the outcome of the last
// call.
QString AbstractDatabaseManager::s_lastFailure;

QString AbstractDatabaseManager::lastFailure()
{
    return s_lastFailure;
}

void AbstractDatabaseManager::logException(const SQLiteException& error, const char* sourceFile, int line)
{
    // Stored before logging, so a caller that got a false result can read the plain message
    // through lastFailure (DatabaseManager does so after a failed item save).
    s_lastFailure = error.message();
    qCWarning(lcStorage).noquote() << "Exception Occured: " << error.fullDescription();
    qCWarning(lcStorage) << "SQLite result code: " << error.resultCode();
    qCWarning(lcStorage) << sourceFile << "," << line;
}

// Both pointers must be set and the connection must be open; any miss logs a warning and sets
// s_lastFailure, so lastFailure explains the false result.
bool AbstractDatabaseManager::isUsable() const
{
    if (database && statement && database->isOpen())
        return true;
    qCWarning(lcStorage) << "Database operation without an open database";
    s_lastFailure = QStringLiteral("the database is not open");
    return false;
}

// Converts the QVariant with Qt's conversion for the type, so a value that does not convert binds
// that conversion's default: the text "abc" with CT_Int binds 0.
void AbstractDatabaseManager::bindColumn(SQLiteStatement* statement, int position, const DatabaseColumn& column)
{
    switch (column.type) {
    case CT_Text:
        statement->bindString(position, column.value.toString());
        break;
    case CT_Int:
        statement->bindInt(position, column.value.toInt());
        break;
    case CT_Int64:
        statement->bindInt64(position, column.value.toLongLong());
        break;
    case CT_Blob:
        statement->bindBlob(position, column.value.toByteArray());
        break;
    case CT_Double:
        statement->bindDouble(position, column.value.toDouble());
        break;
    default:
        break; // unknown type: the parameter stays NULL
    }
}

// For texts without parameters, such as schema changes and BEGIN, COMMIT or ROLLBACK. On an
// exception the query is freed before logging, so the shared statement is not left holding a
// half-run text for the next operation.
bool AbstractDatabaseManager::runDirectly(const QString& sqlText)
{
    if (!isUsable())
        return false;
    try {
        statement->sqlExecute(sqlText);
        return true;
    } catch (const SQLiteException& error) {
        statement->freeQuery();
        logException(error, kSourceReference, __LINE__);
    }
    return false;
}

// A fetched row from sqlite_master means the table exists. An error is logged and reads as false,
// the same as a missing table.
bool AbstractDatabaseManager::tableExists(const QString& tableName)
{
    if (!isUsable())
        return false;
    try {
        // The name is bound, so no name can change what the query does.
        statement->sql(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name=?;"));
        statement->bindString(1, tableName);
        const bool found = statement->fetchRow();
        statement->freeQuery();
        return found;
    } catch (const SQLiteException& error) {
        statement->freeQuery();
        logException(error, kSourceReference, __LINE__);
    }
    return false;
}

// Each column becomes "name TYPE", in list order. For example, id as a CT_Int64 primary key gives
// "id INTEGER PRIMARY KEY AUTOINCREMENT". runDirectly's result is dropped, so a failure shows only
// in the log and in lastFailure.
void AbstractDatabaseManager::createTable(const QString& tableName, const QList<DatabaseColumn>& columns)
{
    QStringList parts;
    for (const DatabaseColumn& column : columns)
        parts.append(column.name + QLatin1Char(' ') + getColumnTypeString(column));
    runDirectly(QStringLiteral("CREATE TABLE ") + tableName + QStringLiteral(" (") + parts.join(QStringLiteral(", "))
                + QStringLiteral(")"));
}

// With unique set, SQLite refuses a second row with the same indexed values, so a write that
// replaces a value must delete the old row first.
void AbstractDatabaseManager::createIndex(const QString& tableName, const QList<DatabaseColumn>& indexColumns,
                                          const QString& indexName, bool unique)
{
    const QString head = unique ? QStringLiteral("CREATE UNIQUE INDEX ") : QStringLiteral("CREATE INDEX ");
    runDirectly(head + indexName + QStringLiteral(" ON ") + tableName + QStringLiteral("(")
                + orderedColumnList(indexColumns) + QStringLiteral(")"));
}

// The new column is added at the end of the table; no default is given, so existing rows read NULL
// in it.
void AbstractDatabaseManager::addColumn(const QString& tableName, const DatabaseColumn& column)
{
    runDirectly(QStringLiteral("ALTER TABLE ") + tableName + QStringLiteral(" ADD COLUMN ") + column.name
                + QLatin1Char(' ') + getColumnTypeString(column));
}

void AbstractDatabaseManager::updateTableColumns(const QString& tableName, const QList<DatabaseColumn>& columns)
{
    if (!isUsable())
        return;
    QSet<QString> existing;
    try {
        statement->sql(QStringLiteral("PRAGMA table_info(") + tableName + QStringLiteral(");"));
        while (statement->fetchRow())
            existing.insert(statement->getColumnString(QStringLiteral("name")));
        statement->freeQuery();
    } catch (const SQLiteException& error) {
        statement->freeQuery();
        logException(error, kSourceReference, __LINE__);
        return;
    }
    for (const DatabaseColumn& column : columns) {
        if (existing.contains(column.name))
            continue;
        qCDebug(lcStorage) << "Missing key: " << column.name << " in table " << tableName;
        addColumn(tableName, column);
    }
}

void AbstractDatabaseManager::renameTable(const QString& oldName, const QString& newName)
{
    runDirectly(QStringLiteral("ALTER TABLE ") + oldName + QStringLiteral(" RENAME TO ") + newName);
}

// Values bind in list order from position 1, so the list must follow the order of the "?" marks in
// the text. Parameters left without a value stay NULL.
bool AbstractDatabaseManager::executeStatement(const QString& sqlText, const QList<DatabaseColumn>& values)
{
    if (!isUsable())
        return false;
    try {
        statement->sql(sqlText);
        int position = 1;
        for (const DatabaseColumn& column : values)
            bindColumn(statement, position++, column);
        statement->executeAndFree();
        return true;
    } catch (const SQLiteException& error) {
        statement->freeQuery();
        logException(error, kSourceReference, __LINE__);
    }
    return false;
}

// The column names and the bound values come from the same list, so their orders match: columns
// {key, data} give "INSERT INTO t (key, data) VALUES(?,?)" with key bound at 1 and data at 2.
qint64 AbstractDatabaseManager::insertRow(const QString& tableName, const QList<DatabaseColumn>& columns)
{
    if (!executeStatement(getInsertStatement(tableName, getColumnNames(columns)), columns))
        return -1;
    return database->lastInsertRowId();
}

// The values bind as columns first and keys after, which matches the SET marks followed by the
// WHERE marks. Columns {v} and keys {k} give "UPDATE t SET v=? WHERE k=?" with v at 1 and k at 2.
bool AbstractDatabaseManager::updateRows(const QString& tableName, const QList<DatabaseColumn>& columns,
                                         const QList<DatabaseColumn>& keyColumns)
{
    if (keyColumns.isEmpty()) {
        qCWarning(lcStorage) << "Refusing an update of every row of" << tableName << "(no key columns)";
        return false;
    }
    return executeStatement(getUpdateStatement(tableName, getColumnNames(columns), getColumnNames(keyColumns)),
                            columns + keyColumns);
}

// Keys bind in the order of the AND-joined marks: keys {k} give "DELETE FROM t WHERE k=?".
bool AbstractDatabaseManager::deleteRows(const QString& tableName, const QList<DatabaseColumn>& keyColumns)
{
    // Without keys the text ends in "WHERE ", which SQLite rejects: nothing is deleted.
    return executeStatement(QStringLiteral("DELETE FROM ") + tableName + QStringLiteral(" WHERE ")
                                + joinedWithMarks(getColumnNames(keyColumns)).join(QStringLiteral(" AND ")),
                            keyColumns);
}

// The column is stored under its name with an empty value; callers copy the description and fill
// values into the copy.
void AbstractDatabaseManager::addColumnDefinition(DatabaseTableDescription& description, const QString& columnName,
                                                  DatabaseColumnType type, bool primaryKey)
{
    DatabaseColumn column;
    column.name = columnName;
    column.type = type;
    column.primaryKey = primaryKey;
    description.insert(columnName, column);
}

// CT_Int and CT_Int64 both become INTEGER, and an integer primary key gets AUTOINCREMENT. That
// column aliases SQLite's rowid, so its value is the id that lastInsertRowId returns. Any other
// type gives an empty string, and the column is then written without a type.
QString AbstractDatabaseManager::getColumnTypeString(const DatabaseColumn& column)
{
    switch (column.type) {
    case CT_Text:
        return column.primaryKey ? QStringLiteral("TEXT PRIMARY KEY") : QStringLiteral("TEXT");
    case CT_Int:
    case CT_Int64:
        return column.primaryKey ? QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT") : QStringLiteral("INTEGER");
    case CT_Blob:
        return column.primaryKey ? QStringLiteral("BLOB PRIMARY KEY") : QStringLiteral("BLOB");
    case CT_Double:
        return column.primaryKey ? QStringLiteral("NUMERIC PRIMARY KEY") : QStringLiteral("NUMERIC");
    default:
        return QString();
    }
}

// Keeps the columns' order, which the builders and the bound value lists both rely on.
QStringList AbstractDatabaseManager::getColumnNames(const QList<DatabaseColumn>& columns)
{
    QStringList names;
    names.reserve(columns.size());
    for (const DatabaseColumn& column : columns)
        names.append(column.name);
    return names;
}

// One mark per name, so three names give "VALUES(?,?,?)".
QString AbstractDatabaseManager::getInsertStatement(const QString& tableName, const QStringList& columnNames)
{
    QStringList marks;
    for (int i = 0; i < columnNames.size(); ++i)
        marks.append(QStringLiteral("?"));
    return QStringLiteral("INSERT INTO ") + tableName + QStringLiteral(" (") + columnNames.join(QStringLiteral(", "))
        + QStringLiteral(")") + QStringLiteral(" VALUES(") + marks.join(QLatin1Char(',')) + QStringLiteral(")");
}

// Without key names no WHERE clause is added and the text would change every row; updateRows
// refuses that case before it calls here.
QString AbstractDatabaseManager::getUpdateStatement(const QString& tableName, const QStringList& columnNames,
                                                    const QStringList& keyColumnNames)
{
    QString text = QStringLiteral("UPDATE ") + tableName + QStringLiteral(" SET ")
        + joinedWithMarks(columnNames).join(QStringLiteral(", "));
    if (!keyColumnNames.isEmpty())
        text += QStringLiteral(" WHERE ") + joinedWithMarks(keyColumnNames).join(QStringLiteral(" AND "));
    return text;
}

// The clauses are added in SQL's order: WHERE with AND-joined marks, then ORDER BY, then LIMIT
// only for a positive limit, so -1 or 0 means no limit. Table t, names {v}, conditions {k} and
// limit 5 give "SELECT v FROM t  WHERE k=? LIMIT 5"; SQLite ignores the doubled space.
QString AbstractDatabaseManager::getSelectStatement(const QString& tableName, const QStringList& columnNames,
                                                    const QStringList& conditionColumnNames,
                                                    const QList<DatabaseColumn>& orderColumns, int limit)
{
    QString text = QStringLiteral("SELECT ") + columnNames.join(QStringLiteral(", ")) + QStringLiteral(" FROM ")
        + tableName + QLatin1Char(' ');
    if (!conditionColumnNames.isEmpty())
        text += QStringLiteral(" WHERE ") + joinedWithMarks(conditionColumnNames).join(QStringLiteral(" AND "));
    if (!orderColumns.isEmpty())
        text += QStringLiteral(" ORDER BY ") + orderedColumnList(orderColumns);
    if (limit > 0)
        text += QStringLiteral(" LIMIT ") + QString::number(limit);
    return text;
}
