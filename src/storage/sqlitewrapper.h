#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

struct sqlite3;
struct sqlite3_stmt;

// A small RAII layer over the SQLite C interface: one connection, one reusable statement
// and an exception that carries SQLite's message and result code. Every failure throws
// SQLiteException; nothing here logs.

class SQLiteException : public std::exception
{
public:
    // Result code used for the layer's own checks (no connection, no statement...).
    static constexpr int kOwnCheckFailed = -1;

    SQLiteException(const char* file, int line, const QString& message, int resultCode);

    // "file: <source>\nline number: <line>\nerror: <message>"
    QString fullDescription() const { return m_description; }
    QString message() const { return m_message; }
    int resultCode() const { return m_resultCode; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QString m_description;
    QByteArray m_what;
    int m_resultCode;
};

class SQLiteDatabase
{
public:
    SQLiteDatabase() = default;
    ~SQLiteDatabase();
    SQLiteDatabase(const SQLiteDatabase&) = delete;
    SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

    // Opens (or creates, with SQLITE_OPEN_CREATE) the file; vfsName null takes SQLite's
    // default file layer. Throws when SQLite cannot open it; the object is then closed.
    // The connection waits up to busyTimeout() for a lock that another connection holds.
    void open(const QString& path, int flags, const char* vfsName = nullptr);

    // How long a connection opened from now on waits for a lock held elsewhere (a second
    // instance of the program, a backup tool) before a statement fails as busy.
    static int busyTimeout();
    static void setBusyTimeout(int milliseconds);
    static constexpr int kDefaultBusyTimeoutMs = 5000;
    // Closes the connection. Statements should be freed first; any that are not are
    // finalized by SQLite when they are freed later.
    void close();
    bool isOpen() const { return m_handle != nullptr; }
    sqlite3* handle() const { return m_handle; }
    qint64 lastInsertRowId() const;
    // Rows changed by the most recent INSERT, UPDATE or DELETE.
    int changes() const;

private:
    sqlite3* m_handle = nullptr;
};

class SQLiteStatement
{
public:
    explicit SQLiteStatement(SQLiteDatabase* database);
    ~SQLiteStatement();
    SQLiteStatement(const SQLiteStatement&) = delete;
    SQLiteStatement& operator=(const SQLiteStatement&) = delete;

    // Prepares the whole text; a statement still held is freed first.
    void sql(const QString& text);
    // Prepare, one step, free. ROW and DONE count as success.
    void sqlExecute(const QString& text);

    // Positions start at 1. SQLite copies texts and blobs.
    void bindString(int position, const QString& value);
    void bindInt(int position, int value);
    void bindInt64(int position, qint64 value);
    void bindDouble(int position, double value);
    void bindBlob(int position, const QByteArray& value);
    void bindNull(int position);

    // One step, then free. The statement is freed also when the step fails.
    void executeAndFree();
    // true for a row, false at the end; every other outcome (CORRUPT, IOERR, NOMEM,
    // BUSY...) throws so that a damaged file never reads as the end of the rows.
    bool fetchRow();

    int columnCount() const;
    bool isColumnNull(int column) const;
    QString getColumnString(int column) const;
    QString getColumnString(const QString& columnName) const;
    int getColumnInt(int column) const;
    qint64 getColumnInt64(int column) const;
    double getColumnDouble(int column) const;
    QByteArray getColumnBlob(int column) const;

    void freeQuery();
    bool isPrepared() const { return m_statement != nullptr; }

private:
    void checkPrepared(const char* file, int line) const;
    void checkColumn(int column, const char* file, int line) const;
    void checkBind(int rc, const char* file, int line);
    SQLiteException makeError(const char* file, int line, int rc) const;
    [[noreturn]] void throwError(const char* file, int line, int rc) const;

    SQLiteDatabase* m_database;
    sqlite3_stmt* m_statement = nullptr;
};
