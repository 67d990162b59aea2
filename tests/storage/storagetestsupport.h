#pragma once

// Helpers of the storage tests: a stored item double and direct SQLite access to check
// what really landed in a file.

#include "storage/abstractdatabasestorageitem.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <sqlite3.h>

// A stored item whose state is a plain map. createFromMap refuses maps holding "reject".
class TestItem : public AbstractDatabaseStorageItem
{
    Q_OBJECT
public:
    explicit TestItem(StorageType type = ST_Camera, QObject* parent = nullptr)
        : AbstractDatabaseStorageItem(type, parent)
    {
    }

    void loadFromMap(const QVariantMap& map) override
    {
        state = map;
        idWhenLoaded = dbRowId();
    }
    QVariantMap saveToMap() override
    {
        ++saveCalls;
        return state;
    }
    AbstractDatabaseStorageItem* createFromMap(const QVariant& map) override
    {
        createdFrom.append(map.toMap());
        if (map.toMap().contains(QStringLiteral("reject")))
            return nullptr;
        return new TestItem(storageType());
    }
    void initialize() override { idWhenInitialized = dbRowId(); }

    QVariantMap state;
    QList<QVariantMap> createdFrom;
    int saveCalls = 0;
    qlonglong idWhenInitialized = -2;
    qlonglong idWhenLoaded = -2;
};

// Opens a file with SQLite directly, for checks and for preparing fixtures.
class RawDb
{
public:
    explicit RawDb(const QString& path) { sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr); }
    ~RawDb() { sqlite3_close_v2(m_db); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    bool exec(const QString& sql)
    {
        return sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    // Every row of a query, each as a list of values (NULL as an invalid QVariant).
    QList<QVariantList> rows(const QString& sql)
    {
        QList<QVariantList> result;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK)
            return result;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            QVariantList row;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                switch (sqlite3_column_type(stmt, c)) {
                case SQLITE_INTEGER:
                    row.append(static_cast<qlonglong>(sqlite3_column_int64(stmt, c)));
                    break;
                case SQLITE_FLOAT:
                    row.append(sqlite3_column_double(stmt, c));
                    break;
                case SQLITE_TEXT:
                    row.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c))));
                    break;
                case SQLITE_BLOB:
                    row.append(QByteArray(static_cast<const char*>(sqlite3_column_blob(stmt, c)),
                                          sqlite3_column_bytes(stmt, c)));
                    break;
                default:
                    row.append(QVariant());
                }
            }
            result.append(row);
        }
        sqlite3_finalize(stmt);
        return result;
    }

    QVariant value(const QString& sql)
    {
        const QList<QVariantList> r = rows(sql);
        return r.isEmpty() || r.first().isEmpty() ? QVariant() : r.first().first();
    }

    sqlite3* handle() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};
