/*
 * Tests the SQL layer beneath stored items: the static text builders of AbstractDatabaseManager,
 * its schema upkeep, its binding and execution through one SQLiteStatement, and the exceptions the
 * SQLite wrapper throws. For each test, init opens a fresh file named after the test function,
 * wraps it in one statement and hands both to a manager; cleanup destroys them in reverse order.
 * Results are read back through a separate RawDb connection, not through the manager under test.
 * Failures that the manager catches and logs are announced in advance with expectLoggedError, so
 * that the logged warnings do not fail the run.
 */
#include "kxtest.h"
#include "storagetestsupport.h"

#include "storage/abstractdatabasemanager.h"
#include "storage/sqlitewrapper.h"

#include <memory>

namespace {
// Builds a column description in one call. The defaults give an unbound, non-key column with sort
// order 0, which the select and index builders write without DESC, as the "a" column of the ORDER
// BY row shows.
DatabaseColumn column(const QString& name, int type, const QVariant& value = QVariant(), bool primaryKey = false,
                      int sortOrder = 0)
{
    DatabaseColumn c;
    c.name = name;
    c.type = type;
    c.value = value;
    c.primaryKey = primaryKey;
    c.sortOrder = sortOrder;
    return c;
}

// A failure that the manager catches is logged as three warnings, matched here by their
// beginnings: the exception text, the SQLite result code, and the source file with a line number.
const QRegularExpression kExceptionWarning(QStringLiteral("^Exception Occured: "));
const QRegularExpression kResultCodeWarning(QStringLiteral("^SQLite result code: "));
const QRegularExpression kSourceWarning(QStringLiteral("^\\.\\./kadrix/storage/abstractdatabasemanager\\.cpp , \\d+$"));

// QTest::ignoreMessage consumes each entry once, so a test that hits two failures calls this
// twice.
void expectLoggedError()
{
    QTest::ignoreMessage(QtWarningMsg, kExceptionWarning);
    QTest::ignoreMessage(QtWarningMsg, kResultCodeWarning);
    QTest::ignoreMessage(QtWarningMsg, kSourceWarning);
}
} // namespace

class TestDatabaseLayer : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Each test's file sits in one temporary folder that lives as long as the test object.
    QString m_path;
    std::unique_ptr<SQLiteDatabase> m_db;
    std::unique_ptr<SQLiteStatement> m_statement;
    std::unique_ptr<AbstractDatabaseManager> m_manager;

private slots:
    // Every data row of a function maps to the same file name, so the file is removed to give each
    // row an empty database.
    void init()
    {
        m_path = m_dir.filePath(QStringLiteral("layer-%1.db").arg(QTest::currentTestFunction()));
        QFile::remove(m_path);
        m_db.reset(new SQLiteDatabase);
        m_db->open(m_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        m_statement.reset(new SQLiteStatement(m_db.get()));
        m_manager.reset(new AbstractDatabaseManager(m_db.get(), m_statement.get()));
    }

    // The manager goes first, then the statement, then the connection, so nothing is destroyed
    // while something that points to it still exists.
    void cleanup()
    {
        m_manager.reset();
        m_statement.reset();
        m_db.reset();
    }

    // --- text builders -------------------------------------------------------------------

    void columnTypeStrings_data()
    {
        // Only integer keys get AUTOINCREMENT; other types just add PRIMARY KEY, the double type
        // is written as NUMERIC, and type 9 matches no type and yields an empty string even as a
        // key.
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("primaryKey");
        QTest::addColumn<QString>("expected");
        QTest::newRow("text") << int(CT_Text) << false << "TEXT";
        QTest::newRow("text key") << int(CT_Text) << true << "TEXT PRIMARY KEY";
        QTest::newRow("int") << int(CT_Int) << false << "INTEGER";
        QTest::newRow("int key") << int(CT_Int) << true << "INTEGER PRIMARY KEY AUTOINCREMENT";
        QTest::newRow("int64 key") << int(CT_Int64) << true << "INTEGER PRIMARY KEY AUTOINCREMENT";
        QTest::newRow("blob") << int(CT_Blob) << false << "BLOB";
        QTest::newRow("blob key") << int(CT_Blob) << true << "BLOB PRIMARY KEY";
        QTest::newRow("double") << int(CT_Double) << false << "NUMERIC";
        QTest::newRow("double key") << int(CT_Double) << true << "NUMERIC PRIMARY KEY";
        QTest::newRow("unknown") << 9 << true << "";
    }
    void columnTypeStrings()
    {
        QFETCH(int, type);
        QFETCH(bool, primaryKey);
        QFETCH(QString, expected);
        QCOMPARE(AbstractDatabaseManager::getColumnTypeString(column("c", type, {}, primaryKey)), expected);
    }

    void statementTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QList<DatabaseColumn> order = {column("a", CT_Int), column("b", CT_Int, {}, false, 1)};
        // One "?" per column, with no spaces between them.
        QTest::newRow("insert") << AbstractDatabaseManager::getInsertStatement("STORAGE_ENTRIES", {"storage_type", "storage_data"})
                                << "INSERT INTO STORAGE_ENTRIES (storage_type, storage_data) VALUES(?,?)";
        // Set columns are joined by ", " and conditions by " AND "; an empty condition list drops
        // WHERE entirely.
        QTest::newRow("update") << AbstractDatabaseManager::getUpdateStatement("T", {"a", "b"}, {"k", "l"})
                                << "UPDATE T SET a=?, b=? WHERE k=? AND l=?";
        QTest::newRow("update without keys") << AbstractDatabaseManager::getUpdateStatement("T", {"a"}, {})
                                             << "UPDATE T SET a=?";
        // The expected texts keep the builder's spacing as it is: two spaces before WHERE, a
        // trailing space after the table when nothing follows, and two before LIMIT. Limits of -1
        // and 0 both leave LIMIT out.
        QTest::newRow("select with condition") << AbstractDatabaseManager::getSelectStatement("T", {"a", "b"}, {"k"}, {}, -1)
                                               << "SELECT a, b FROM T  WHERE k=?";
        QTest::newRow("select plain, limit 0") << AbstractDatabaseManager::getSelectStatement("T", {"a"}, {}, {}, 0)
                                               << "SELECT a FROM T ";
        QTest::newRow("select ordered, limit 5") << AbstractDatabaseManager::getSelectStatement("T", {"a"}, {"k", "l"}, order, 5)
                                                 << "SELECT a FROM T  WHERE k=? AND l=? ORDER BY a, b DESC  LIMIT 5";
    }
    void statementTexts()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(text, expected);
    }

    // Adding a name that is already present replaces the whole entry instead of merging: "a" loses
    // its key flag and moves behind "b", so the order follows the latest definition.
    void addColumnDefinitionReplacesAndMovesToEnd()
    {
        DatabaseTableDescription d;
        AbstractDatabaseManager::addColumnDefinition(d, "a", CT_Int, true);
        AbstractDatabaseManager::addColumnDefinition(d, "b", CT_Text, false);
        AbstractDatabaseManager::addColumnDefinition(d, "a", CT_Blob, false);
        QCOMPARE(d.keys(), QStringList({"b", "a"}));
        QCOMPARE(d.value("a").type, int(CT_Blob));
        QVERIFY(!d.value("a").primaryKey);
        QVERIFY(!d.value("a").value.isValid());
    }

    // --- schema upkeep ---------------------------------------------------------------------

    void createTableAndIndex()
    {
        // Column "odd" has type 7, which has no type text, so its definition is just the name and
        // a space.
        m_manager->createTable("T", {column("id", CT_Int64, {}, true), column("name", CT_Text), column("odd", 7)});
        // Sort order 1 gives DESC in the index too; the last argument makes it UNIQUE.
        m_manager->createIndex("T", {column("name", CT_Text, {}, false, 1)}, "index_t", true);
        RawDb raw(m_path);
        QCOMPARE(raw.value("SELECT sql FROM sqlite_master WHERE name='T'").toString(),
                 QString("CREATE TABLE T (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, odd )"));
        QCOMPARE(raw.value("SELECT sql FROM sqlite_master WHERE name='index_t'").toString(),
                 QString("CREATE UNIQUE INDEX index_t ON T(name DESC )"));
        QVERIFY(m_manager->tableExists("T"));

        // Creating again fails in SQLite: logged, and the caller goes on.
        expectLoggedError();
        // The first call fails because T exists, the second because a table with no columns is not
        // valid SQL; neither exception leaves the manager.
        m_manager->createTable("T", {column("x", CT_Int)});
        expectLoggedError();
        m_manager->createTable("Empty", {});
    }

    void tableExistsBindsTheName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("expected");
        // The name is bound as a parameter, so quotes in it are plain data and both odd names are
        // looked up literally.
        QTest::newRow("present") << "T" << true;
        QTest::newRow("missing") << "Nope" << false;
        QTest::newRow("quote") << "it's" << false;
        // Spliced into the text this would match every table.
        QTest::newRow("injection") << "x' OR '1'='1" << false;
    }
    void tableExistsBindsTheName()
    {
        QFETCH(QString, name);
        QFETCH(bool, expected);
        m_manager->createTable("T", {column("a", CT_Int)});
        QCOMPARE(m_manager->tableExists(name), expected);
    }

    void updateTableColumnsAddsOnlyMissing()
    {
        RawDb raw(m_path);
        QVERIFY(raw.exec("CREATE TABLE T (a INTEGER, b TEXT); INSERT INTO T VALUES (1, 'x');"));
        QTest::ignoreMessage(QtDebugMsg, "Missing key:  \"c\"  in table  \"T\"");
        // Only "c" is absent, so only "c" is added and the existing row gets NULL in it.
        m_manager->updateTableColumns("T", {column("a", CT_Int), column("b", CT_Text), column("c", CT_Blob)});
        QCOMPARE(raw.rows("SELECT a, b, c FROM T"), QList<QVariantList>({{1LL, "x", QVariant()}}));

        // A different letter case counts as missing and the ALTER fails as a duplicate.
        QTest::ignoreMessage(QtDebugMsg, "Missing key:  \"A\"  in table  \"T\"");
        expectLoggedError();
        m_manager->updateTableColumns("T", {column("A", CT_Int)});
    }

    // --- binding and execution -------------------------------------------------------------

    void invalidValuesBindAsEmptyNotNull()
    {
        RawDb raw(m_path);
        // Every value is an invalid QVariant. The known types bind an empty value of their own
        // kind (empty text, 0, a zero-length blob), while unknown type 42 binds NULL.
        QVERIFY(raw.exec("CREATE TABLE T (t TEXT, i INTEGER, l INTEGER, b BLOB, d NUMERIC, u)"));
        const QList<DatabaseColumn> columns = {column("t", CT_Text), column("i", CT_Int), column("l", CT_Int64),
                                               column("b", CT_Blob), column("d", CT_Double), column("u", 42)};
        QVERIFY(m_manager->insertRow("T", columns) > 0);
        QCOMPARE(raw.rows("SELECT typeof(t), t, typeof(i), i, l, typeof(b), length(b), d, typeof(u) FROM T"),
                 QList<QVariantList>({{"text", "", "integer", 0LL, 0LL, "blob", 0LL, 0LL, "null"}}));
    }

    void valuesRoundTripByType()
    {
        RawDb raw(m_path);
        QVERIFY(raw.exec("CREATE TABLE T (t TEXT, l INTEGER, b BLOB, d REAL)"));
        // The blob holds a zero byte and the text holds non-ASCII characters and quotes, so
        // cutting either short would show; 4294967295 does not fit a signed 32-bit int.
        const QByteArray blob("a\0b", 3);
        const QString text = QString::fromUtf8("Zoë ✓ 'quoted'");
        QVERIFY(m_manager->insertRow("T", {column("t", CT_Text, text), column("l", CT_Int64, 4294967295LL),
                                           column("b", CT_Blob, blob), column("d", CT_Double, 2.5)})
                > 0);
        QCOMPARE(raw.rows("SELECT t, l, b, d FROM T"), QList<QVariantList>({{text, 4294967295LL, blob, 2.5}}));
    }

    void failedInsertReturnsMinusOne()
    {
        RawDb raw(m_path);
        QVERIFY(raw.exec("CREATE TABLE T (k TEXT PRIMARY KEY)"));
        // The first row of an empty table gets row id 1.
        QCOMPARE(m_manager->insertRow("T", {column("k", CT_Text, "a")}), 1LL);
        // SQLite's last insert id still says 1 after this failure: it must not come back.
        expectLoggedError();
        QCOMPARE(m_manager->insertRow("T", {column("k", CT_Text, "a")}), -1LL);
    }

    void updateRowsWithoutKeysRefuses()
    {
        RawDb raw(m_path);
        QVERIFY(raw.exec("CREATE TABLE T (k INTEGER, v TEXT); INSERT INTO T VALUES (1,'a'), (2,'b');"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Refusing an update of every row"));
        // An empty key list is refused with a warning and no row changes; with k=2 only the second
        // row changes.
        QVERIFY(!m_manager->updateRows("T", {column("v", CT_Text, "z")}, {}));
        QVERIFY(m_manager->updateRows("T", {column("v", CT_Text, "z")}, {column("k", CT_Int, 2)}));
        QCOMPARE(raw.rows("SELECT k, v FROM T ORDER BY k"), QList<QVariantList>({{1LL, "a"}, {2LL, "z"}}));
    }

    void deleteRowsNeedsKeys()
    {
        RawDb raw(m_path);
        QVERIFY(raw.exec("CREATE TABLE T (k INTEGER, j INTEGER); INSERT INTO T VALUES (1,1), (1,2), (2,1);"));
        expectLoggedError();
        // Unlike updateRows, an empty key list here ends in a logged exception, and all three rows
        // stay.
        QVERIFY(!m_manager->deleteRows("T", {}));
        QCOMPARE(raw.value("SELECT count(*) FROM T").toInt(), 3);
        // Keys combine with AND: only (1,2) matches both.
        QVERIFY(m_manager->deleteRows("T", {column("k", CT_Int, 1), column("j", CT_Int, 2)}));
        QCOMPARE(raw.rows("SELECT k, j FROM T ORDER BY k, j"), QList<QVariantList>({{1LL, 1LL}, {2LL, 1LL}}));
    }

    void tooManyValuesFailBeforeRunning()
    {
        RawDb raw(m_path);
        QVERIFY(raw.exec("CREATE TABLE T (a INTEGER)"));
        expectLoggedError();
        // The second value has no "?" to go to, so binding fails before the statement is stepped
        // and nothing is inserted.
        QVERIFY(!m_manager->executeStatement("INSERT INTO T (a) VALUES (?)", {column("a", CT_Int, 1), column("b", CT_Int, 2)}));
        QCOMPARE(raw.value("SELECT count(*) FROM T").toInt(), 0);
        // The failed statement was freed: the next operation starts clean.
        QVERIFY(!m_statement->isPrepared());
        QVERIFY(m_manager->executeStatement("INSERT INTO T (a) VALUES (?)", {column("a", CT_Int, 3)}));
        QCOMPARE(raw.value("SELECT a FROM T").toInt(), 3);
    }

    void operationsWithoutConnectionAreRefused()
    {
        // With no connection, each call logs one warning and returns its failure value: false, or
        // -1 for an insert.
        AbstractDatabaseManager detached(nullptr, nullptr);
        QTest::ignoreMessage(QtWarningMsg, "Database operation without an open database");
        QVERIFY(!detached.tableExists("T"));
        QTest::ignoreMessage(QtWarningMsg, "Database operation without an open database");
        QCOMPARE(detached.insertRow("T", {column("a", CT_Int, 1)}), -1LL);
    }

    // --- the wrapper itself ----------------------------------------------------------------

    void exceptionCarriesDescriptionAndCode()
    {
        try {
            // sql() prepares at once, so the syntax error throws from this call with SQLite's code
            // and message; fullDescription puts the file and line first.
            m_statement->sql("SELEC nothing");
            QFAIL("no exception");
        } catch (const SQLiteException& error) {
            QCOMPARE(error.resultCode(), SQLITE_ERROR);
            QVERIFY(error.message().contains("syntax error"));
            QVERIFY(QRegularExpression("^file: .+\nline number: \\d+\nerror: .*syntax error").match(error.fullDescription()).hasMatch());
        }
        try {
            // The failed prepare left nothing prepared, so the bind is rejected with the wrapper's
            // own kOwnCheckFailed rather than an SQLite code.
            m_statement->bindInt(1, 1);
            QFAIL("no exception");
        } catch (const SQLiteException& error) {
            QCOMPARE(error.resultCode(), SQLiteException::kOwnCheckFailed);
        }
    }

    void fetchErrorIsNotTheEnd()
    {
        RawDb raw(m_path);
        QVERIFY(raw.exec("CREATE TABLE T (a INTEGER); INSERT INTO T VALUES (1), (2), (3);"));
        m_statement->sql("SELECT a FROM T");
        QVERIFY(m_statement->fetchRow());
        // Any outcome other than a row or the end (here an interrupt) must throw.
        sqlite3_progress_handler(m_db->handle(), 1, [](void*) { return 1; }, nullptr);
        // A progress handler that returns nonzero makes SQLite abort the running step with
        // SQLITE_INTERRUPT.
        bool threw = false;
        try {
            m_statement->fetchRow();
        } catch (const SQLiteException& error) {
            threw = true;
            QCOMPARE(error.resultCode(), SQLITE_INTERRUPT);
        }
        // The handler is removed and the query freed before the QVERIFY, because a failing QVERIFY
        // returns at once and would leave the connection interrupting every later call.
        sqlite3_progress_handler(m_db->handle(), 0, nullptr, nullptr);
        m_statement->freeQuery();
        QVERIFY(threw);
    }

    void openFailureThrows()
    {
        SQLiteDatabase db;
        bool threw = false;
        try {
            // The folder does not exist, so the open fails with SQLITE_CANTOPEN and the object
            // stays closed.
            db.open(m_dir.filePath("missing-folder/x.db"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        } catch (const SQLiteException& error) {
            threw = true;
            QCOMPARE(error.resultCode(), SQLITE_CANTOPEN);
        }
        QVERIFY(threw);
        QVERIFY(!db.isOpen());
    }
};

KX_TEST_MAIN(TestDatabaseLayer)
#include "test_databaselayer.moc"
