/*
 * Wraps the SQLite C API in two classes that report each failure as a thrown SQLiteException
 * carrying source file, line, message and result code. SQLiteDatabase owns one connection handle,
 * opened with the process-wide busy timeout held in s_busyTimeoutMs. SQLiteStatement points at a
 * database and holds at most one prepared statement at a time. A caller prepares with sql() and
 * binds 1-based parameters, then either runs the statement once with executeAndFree() or steps
 * through rows with fetchRow() and reads 0-based columns through the getColumn methods. sql(),
 * executeAndFree(), freeQuery() and the destructor finalize the statement held.
 */
#include "storage/sqlitewrapper.h"

#include <sqlite3.h>

#include <atomic>

// Passes the caller's own file and line, so the exception points at the place where the check
// failed.
#define KX_SQLITE_THROW(message, code) throw SQLiteException(__FILE__, __LINE__, (message), (code))

// The description puts file, line and message on three lines, and m_what keeps that text as UTF-8
// bytes.
SQLiteException::SQLiteException(const char* file, int line, const QString& message, int resultCode)
    : m_message(message)
    , m_description(QStringLiteral("file: ") + QString::fromUtf8(file) + QStringLiteral("\nline number: ")
                    + QString::number(line) + QStringLiteral("\nerror: ") + message)
    , m_what(m_description.toUtf8())
    , m_resultCode(resultCode)
{
}

// ---------------------------------------------------------------------------------------

SQLiteDatabase::~SQLiteDatabase()
{
    close();
}

void SQLiteDatabase::open(const QString& path, int flags, const char* vfsName)
{
    // Any handle already open is closed first, so an open that then fails leaves the object
    // closed.
    close();
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &handle, flags, vfsName);
    if (rc != SQLITE_OK) {
        // SQLite hands back a handle even on failure, only to carry the message.
        const QString message = handle ? QString::fromUtf8(sqlite3_errmsg(handle))
                                       : QString::fromUtf8(sqlite3_errstr(rc));
        // Closing a null handle does nothing, so this line serves both branches.
        sqlite3_close_v2(handle);
        KX_SQLITE_THROW(message, rc);
    }
    // The timeout is read only here, so setBusyTimeout affects only connections opened after it.
    sqlite3_busy_timeout(handle, busyTimeout());
    m_handle = handle;
}

namespace {
// Shared by every connection and atomic, so setBusyTimeout may run on a different thread from
// open.
std::atomic<int> s_busyTimeoutMs{SQLiteDatabase::kDefaultBusyTimeoutMs};
}

int SQLiteDatabase::busyTimeout()
{
    return s_busyTimeoutMs.load();
}

void SQLiteDatabase::setBusyTimeout(int milliseconds)
{
    // A negative value is stored as 0; for example, -5 becomes 0, which turns off SQLite's busy
    // wait, so a locked database fails at once with SQLITE_BUSY.
    s_busyTimeoutMs.store(qMax(0, milliseconds));
}

void SQLiteDatabase::close()
{
    if (!m_handle)
        return;
    // close_v2 never leaves a half-closed handle behind, even if a statement is still held.
    sqlite3_close_v2(m_handle);
    m_handle = nullptr;
}

qint64 SQLiteDatabase::lastInsertRowId() const
{
    // Returns 0 while closed, the same value SQLite reports when no insert has been made.
    return m_handle ? sqlite3_last_insert_rowid(m_handle) : 0;
}

int SQLiteDatabase::changes() const
{
    // Rows changed by the most recent INSERT, UPDATE or DELETE on this connection; 0 while closed.
    return m_handle ? sqlite3_changes(m_handle) : 0;
}

// ---------------------------------------------------------------------------------------

SQLiteStatement::SQLiteStatement(SQLiteDatabase* database)
    : m_database(database)
{
}

SQLiteStatement::~SQLiteStatement()
{
    freeQuery();
}

SQLiteException SQLiteStatement::makeError(const char* file, int line, int rc) const
{
    sqlite3* handle = m_database ? m_database->handle() : nullptr;
    QString message = QString::fromUtf8(sqlite3_errstr(rc));
    // The connection's detailed message is used only when its stored error code equals rc;
    // otherwise it may describe an earlier error, and the generic text for rc is kept.
    if (handle && sqlite3_errcode(handle) == rc)
        message = QString::fromUtf8(sqlite3_errmsg(handle));
    return SQLiteException(file, line, message, rc);
}

void SQLiteStatement::throwError(const char* file, int line, int rc) const
{
    throw makeError(file, line, rc);
}

void SQLiteStatement::sql(const QString& text)
{
    // Any earlier statement is finalized first, so a failed prepare leaves no statement held.
    freeQuery();
    if (!m_database || !m_database->isOpen())
        KX_SQLITE_THROW(QStringLiteral("database is not open"), SQLiteException::kOwnCheckFailed);
    const QByteArray utf8 = text.toUtf8();
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v2(m_database->handle(), utf8.constData(), utf8.size(), &statement, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        throwError(__FILE__, __LINE__, rc);
    }
    if (!statement) // text holds no statement (only white space or a comment)
        KX_SQLITE_THROW(QStringLiteral("empty statement"), SQLiteException::kOwnCheckFailed);
    m_statement = statement;
}

void SQLiteStatement::sqlExecute(const QString& text)
{
    sql(text);
    executeAndFree();
}

void SQLiteStatement::checkPrepared(const char* file, int line) const
{
    if (!m_statement)
        throw SQLiteException(file, line, QStringLiteral("no prepared statement"), SQLiteException::kOwnCheckFailed);
}

void SQLiteStatement::checkBind(int rc, const char* file, int line)
{
    if (rc != SQLITE_OK)
        throwError(file, line, rc);
}

void SQLiteStatement::bindString(int position, const QString& value)
{
    checkPrepared(__FILE__, __LINE__);
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the local utf8 array may go out of scope
    // once the call returns.
    const QByteArray utf8 = value.toUtf8();
    // An empty QString still binds an empty text, never NULL.
    checkBind(sqlite3_bind_text(m_statement, position, utf8.constData() ? utf8.constData() : "", utf8.size(),
                                SQLITE_TRANSIENT),
              __FILE__, __LINE__);
}

void SQLiteStatement::bindInt(int position, int value)
{
    checkPrepared(__FILE__, __LINE__);
    // A position outside 1 to the statement's parameter count fails with SQLITE_RANGE, which
    // checkBind throws.
    checkBind(sqlite3_bind_int(m_statement, position, value), __FILE__, __LINE__);
}

void SQLiteStatement::bindInt64(int position, qint64 value)
{
    checkPrepared(__FILE__, __LINE__);
    checkBind(sqlite3_bind_int64(m_statement, position, value), __FILE__, __LINE__);
}

void SQLiteStatement::bindDouble(int position, double value)
{
    checkPrepared(__FILE__, __LINE__);
    checkBind(sqlite3_bind_double(m_statement, position, value), __FILE__, __LINE__);
}

void SQLiteStatement::bindBlob(int position, const QByteArray& value)
{
    checkPrepared(__FILE__, __LINE__);
    // A null pointer would bind NULL; an empty array binds a zero-length blob.
    const char* data = value.isEmpty() ? "" : value.constData();
    // SQLite copies the data, as in bindString, so value need not outlive the call.
    checkBind(sqlite3_bind_blob(m_statement, position, data, value.size(), SQLITE_TRANSIENT), __FILE__, __LINE__);
}

void SQLiteStatement::bindNull(int position)
{
    checkPrepared(__FILE__, __LINE__);
    checkBind(sqlite3_bind_null(m_statement, position), __FILE__, __LINE__);
}

void SQLiteStatement::executeAndFree()
{
    checkPrepared(__FILE__, __LINE__);
    // Only one step runs. A statement that returns rows yields SQLITE_ROW, which counts as
    // success, and its remaining rows are dropped by the finalize.
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
        freeQuery();
        return;
    }
    // Take the message before finalizing: finalize may reset the connection's error.
    const SQLiteException error = makeError(__FILE__, __LINE__, rc);
    freeQuery();
    throw error;
}

bool SQLiteStatement::fetchRow()
{
    checkPrepared(__FILE__, __LINE__);
    // On an error the statement stays prepared and held until sql() or freeQuery() replaces or
    // frees it; after SQLITE_DONE it is kept as well.
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throwError(__FILE__, __LINE__, rc);
}

int SQLiteStatement::columnCount() const
{
    // Returns 0 when no statement is prepared, instead of throwing.
    return m_statement ? sqlite3_column_count(m_statement) : 0;
}

void SQLiteStatement::checkColumn(int column, const char* file, int line) const
{
    checkPrepared(file, line);
    // Columns are 0-based: with three columns, index 3 throws with SQLITE_RANGE as the code.
    if (column < 0 || column >= sqlite3_column_count(m_statement))
        throw SQLiteException(file, line, QStringLiteral("column index %1 out of range").arg(column), SQLITE_RANGE);
}

bool SQLiteStatement::isColumnNull(int column) const
{
    checkColumn(column, __FILE__, __LINE__);
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

QString SQLiteStatement::getColumnString(int column) const
{
    checkColumn(column, __FILE__, __LINE__);
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    const int size = sqlite3_column_bytes(m_statement, column);
    // A NULL value gives a null QString.
    return text ? QString::fromUtf8(text, size) : QString();
}

QString SQLiteStatement::getColumnString(const QString& columnName) const
{
    checkPrepared(__FILE__, __LINE__);
    const int count = sqlite3_column_count(m_statement);
    for (int column = 0; column < count; ++column) {
        // The first column whose name matches exactly, case-sensitively, wins. The names are
        // scanned again on every call.
        if (columnName == QString::fromUtf8(sqlite3_column_name(m_statement, column)))
            return getColumnString(column);
    }
    KX_SQLITE_THROW(QStringLiteral("no column named ") + columnName, SQLiteException::kOwnCheckFailed);
}

int SQLiteStatement::getColumnInt(int column) const
{
    checkColumn(column, __FILE__, __LINE__);
    return sqlite3_column_int(m_statement, column);
}

qint64 SQLiteStatement::getColumnInt64(int column) const
{
    checkColumn(column, __FILE__, __LINE__);
    return sqlite3_column_int64(m_statement, column);
}

double SQLiteStatement::getColumnDouble(int column) const
{
    checkColumn(column, __FILE__, __LINE__);
    return sqlite3_column_double(m_statement, column);
}

QByteArray SQLiteStatement::getColumnBlob(int column) const
{
    checkColumn(column, __FILE__, __LINE__);
    const void* data = sqlite3_column_blob(m_statement, column);
    const int size = sqlite3_column_bytes(m_statement, column);
    // A NULL value and a zero-length blob both come back as an empty QByteArray.
    if (!data || size <= 0) {
        // A NULL pointer with a size means SQLite ran out of memory converting the value.
        if (sqlite3_column_type(m_statement, column) != SQLITE_NULL && size > 0)
            throwError(__FILE__, __LINE__, SQLITE_NOMEM);
        return QByteArray();
    }
    // The bytes are copied out, because SQLite's pointer stays valid only until the next step or
    // finalize.
    return QByteArray(static_cast<const char*>(data), size);
}

void SQLiteStatement::freeQuery()
{
    if (m_statement) {
        sqlite3_finalize(m_statement);
        // Nulling the pointer makes a later call, including the one from the destructor, skip the
        // finalize.
        m_statement = nullptr;
    }
}
