// The schedule as an observable, storable object: its change signals, the end that follows
// the start, the interval in milliseconds, its stored map, templates kept in the database
// across a restart, and the sorted, filtered template view. (The record's stream form and
// its stored line in the settings are checked with the settings, tests/common.)

#include "kxtest.h"
#include "samplerecord.h"

#include "automation/scriptexecutoritem.h"
#include "common/globalsettings.h"
#include "storage/databasemanager.h"

#include <functional>

namespace {

// Exercises the schedule item, its template model and the sorted view, with every slot sharing one
// database file that initTestCase opens under the test home folder. Slots that need no storage, or
// test its absence, destroy the shared DatabaseManager instance and open it again before they
// return, so later slots find it open. kSignalOrder is the order in which setHelperData must emit
// the change signals. SignalRecorder connects them in a different order and logs each name when it
// is emitted, so the comparison checks emission order, not connection order.
const QList<QByteArray> kSignalOrder{"intervalChanged",     "mondayChanged",         "tuesdayChanged",
                                     "wednesdayChanged",    "thursdayChanged",       "fridayChanged",
                                     "saturdayChanged",     "sundayChanged",         "startDateTimeChanged",
                                     "endDateTimeChanged",  "intervalHourChanged",   "intervalMinuteChanged",
                                     "intervalSecondChanged", "nameChanged",         "scriptFileChanged",
                                     "dailyStartTimeChanged", "dailyEndTimeChanged"};

// Records the names of the item's change signals in the order they are emitted.
struct SignalRecorder : QObject
{
    // Connects all 17 change signals, one lambda each; the order of the connections does not
    // matter, because each lambda appends only when its signal fires.
    explicit SignalRecorder(ScriptExecutorItem* item)
    {
// #signal turns the macro argument into a string, so the recorded name is spelled exactly as the
// signal, matching the entries of kSignalOrder.
#define KX_RECORD(signal) connect(item, &ScriptExecutorItem::signal, this, [this] { emitted.append(#signal); });
        KX_RECORD(nameChanged)
        KX_RECORD(intervalChanged)
        KX_RECORD(mondayChanged)
        KX_RECORD(tuesdayChanged)
        KX_RECORD(wednesdayChanged)
        KX_RECORD(thursdayChanged)
        KX_RECORD(fridayChanged)
        KX_RECORD(saturdayChanged)
        KX_RECORD(sundayChanged)
        KX_RECORD(startDateTimeChanged)
        KX_RECORD(endDateTimeChanged)
        KX_RECORD(intervalHourChanged)
        KX_RECORD(intervalMinuteChanged)
        KX_RECORD(intervalSecondChanged)
        KX_RECORD(scriptFileChanged)
        KX_RECORD(dailyStartTimeChanged)
        KX_RECORD(dailyEndTimeChanged)
#undef KX_RECORD
    }
    QList<QByteArray> emitted;
};

} // namespace

class TestScriptExecutorItem : public QObject
{
    Q_OBJECT

private:
    // The folder holding main.db; it is set once in initTestCase and reused by every reopen, so
    // reopening reads the same file.
    QString m_dbFolder;

    // A failed QVERIFY here returns only from this helper; the failure is recorded, but the
    // calling slot goes on.
    void openDatabase() { QVERIFY(DatabaseManager::createInstance(m_dbFolder, QStringLiteral("main.db"))); }
    // Destroying and creating the instance again simulates a restart: models built afterwards must
    // read their templates back from the file.
    void reopenDatabase()
    {
        DatabaseManager::destroyInstance();
        openDatabase();
    }

private slots:
    void initTestCase()
    {
        m_dbFolder = kxtest::homePath() + QStringLiteral("/templates");
        QDir().mkpath(m_dbFolder);
        openDatabase();
    }

    void defaultsAndSignals()
    {
        // Taken before construction, so the default start must fall between this moment and a
        // later "now".
        const QDateTime before = QDateTime::currentDateTime();
        ScriptExecutorItem item;
        QCOMPARE(item.storageType(), AbstractDatabaseStorageItem::ST_ScriptExecutorTemplate);
        QCOMPARE(item.dbRowId(), qlonglong(-1));
        QVERIFY(item.startDateTime() >= before && item.startDateTime() <= QDateTime::currentDateTime());
        // The default end is 30 days after the start. Moving the start later, checked below, sets
        // 365 days instead.
        QCOMPARE(item.endDateTime(), item.startDateTime().addDays(30));
        // The default interval is 5 minutes: 5 * 60 * 1000 = 300000 ms.
        QCOMPARE(item.intervalMs(), qint64(5 * 60 * 1000));

        // Properties in the record's order, each notifying.
        QList<QByteArray> properties;
        const QMetaObject* mo = item.metaObject();
        // propertyOffset skips inherited properties such as objectName, so only the item's own 17
        // are collected, in declaration order.
        for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i) {
            QVERIFY(mo->property(i).hasNotifySignal());
            properties.append(mo->property(i).name());
        }
        QCOMPARE(properties, (QList<QByteArray>{"name", "interval", "monday", "tuesday", "wednesday", "thursday",
                                                 "friday", "saturday", "sunday", "startDateTime", "endDateTime",
                                                 "intervalHour", "intervalMinute", "intervalSecond", "scriptFile",
                                                 "dailyStartTime", "dailyEndTime"}));
        // scriptFile cannot be written as a property; the dialog test sets it with
        // update_scriptFile.
        QVERIFY(!mo->property(mo->indexOfProperty("scriptFile")).isWritable());

        // A setter signals and answers true only for a change.
        QSignalSpy names(&item, &ScriptExecutorItem::nameChanged);
        QVERIFY(item.set_name("x"));
        // The same value again returns false and emits nothing, so the spy ends with one signal
        // carrying the new name.
        QVERIFY(!item.set_name("x"));
        QCOMPARE(names.count(), 1);
        QCOMPARE(names.at(0).at(0).toString(), QString("x"));
    }

    void setHelperDataSignalsEverything()
    {
        ScriptExecutorItem item;
        const ScriptExecutorItemHelper record = sampleRecord();
        {
            // The inner scope destroys this recorder and its connections, so the second recorder
            // sees only the second call.
            SignalRecorder recorder(&item);
            item.setHelperData(record);
            QCOMPARE(recorder.emitted, kSignalOrder);
        }
        QVERIFY(item.helperData() == record);

        // The same record again: every signal but the script file's.
        SignalRecorder recorder(&item);
        // The same record again yields 16 names: the scriptFileChanged signal is left out and
        // every other signal still fires.
        item.setHelperData(record);
        QList<QByteArray> expected = kSignalOrder;
        expected.removeAll("scriptFileChanged");
        QCOMPARE(recorder.emitted, expected);
    }

    void endFollowsStart()
    {
        ScriptExecutorItem item;
        const QDateTime end = item.endDateTime();
        QSignalSpy ends(&item, &ScriptExecutorItem::endDateTimeChanged);
        QVERIFY(item.set_startDateTime(end));
        QCOMPARE(item.endDateTime(), end); // equal: left alone
        QCOMPARE(ends.count(), 0);
        const QDateTime later = end.addSecs(1);
        // One second past the current end makes the start pass the end, so the end is reset to the
        // start plus 365 days, with one signal.
        QVERIFY(item.set_startDateTime(later));
        QCOMPARE(item.endDateTime(), later.addDays(365));
        QCOMPARE(ends.count(), 1);
        // Moving the end before the start is the user's to do; the rule acts on the start only.
        QVERIFY(item.set_endDateTime(later.addDays(-1)));
        QCOMPARE(item.endDateTime(), later.addDays(-1));
    }

    void intervalMs_data()
    {
        QTest::addColumn<int>("hours");
        QTest::addColumn<int>("minutes");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<qint64>("expected");
        // 1 h and 1 s: 3600000 + 1000 = 3601000 ms.
        QTest::newRow("1 h 0 min 1 s") << 1 << 0 << 1 << qint64(3601000);
        QTest::newRow("default") << 0 << 5 << 0 << qint64(300000);
        // (356400 + 5940 + 99) s = 362439 s, so 362439000 ms.
        QTest::newRow("form maximum") << 99 << 99 << 99 << qint64((99 * 3600 + 99 * 60 + 99) * 1000LL);
        // 596 * 3600 + 31 * 60 + 23 = 2147483 s, so 2147483000 ms, just under the 32-bit maximum
        // of 2147483647.
        QTest::newRow("largest in 32 bits") << 596 << 31 << 23 << qint64(2147483000);
        // Beyond 32 bits: the true value, not a wrapped one (the executor refuses it).
        QTest::newRow("beyond 32 bits") << 596 << 31 << 24 << qint64(2147484000LL);
        // 2000000000 h * 3600000 = 7.2e15 ms, which fits only because the product is formed in 64
        // bits.
        QTest::newRow("far beyond") << 2000000000 << 0 << 0 << qint64(2000000000LL * 3600000LL);
    }

    void intervalMs()
    {
        QFETCH(int, hours);
        QFETCH(int, minutes);
        QFETCH(int, seconds);
        QFETCH(qint64, expected);
        ScriptExecutorItem item;
        item.set_intervalHour(hours);
        item.set_intervalMinute(minutes);
        item.set_intervalSecond(seconds);
        QCOMPARE(item.intervalMs(), expected);
    }

    void storedMap()
    {
        ScriptExecutorItem item(sampleRecord());
        const QVariantMap map = item.saveToMap();
        // QVariantMap::keys returns the keys in ascending order, so this list is sorted
        // alphabetically, not by property.
        QCOMPARE(map.keys(), (QStringList{"dailyend", "dailystart", "enddate", "fri", "int", "inth", "intm", "ints", "mon",
                                          "name", "sat", "scriptfile", "startdate", "sun", "thu", "tue", "wed"}));
        // The key "int" holds a bool; the hour, minute and second counts sit under inth, intm and
        // ints as ints.
        QCOMPARE(map.value("int").type(), QVariant::Bool);
        QCOMPARE(map.value("inth").type(), QVariant::Int);
        QCOMPARE(map.value("startdate").type(), QVariant::DateTime);
        QCOMPARE(map.value("dailystart").type(), QVariant::Time);
        QCOMPARE(map.value("scriptfile").toString(), QString("/scripts/timelapse.cjs"));
        QCOMPARE(map.value("ints").toInt(), 45);

        // The created item has no parent and is owned by the unique_ptr; it has to be filled by
        // loadFromMap afterwards.
        std::unique_ptr<AbstractDatabaseStorageItem> created(item.createFromMap(map));
        auto* copy = qobject_cast<ScriptExecutorItem*>(created.get());
        QVERIFY(copy);
        QVERIFY(!copy->parent());
        QCOMPARE(copy->name(), QString()); // createFromMap ignores the map
        copy->loadFromMap(map);
        QVERIFY(copy->helperData() == item.helperData());

        // Missing keys keep what is there; values that do not convert are skipped.
        ScriptExecutorItem partial;
        const ScriptExecutorItemHelper before = partial.helperData();
        // The text under inth, the text under startdate and the int under dailyend all fail to
        // convert and are skipped, so only the name changes.
        partial.loadFromMap({{"inth", "not a number"}, {"startdate", "not a date"}, {"dailyend", 17}, {"name", "N"}});
        ScriptExecutorItemHelper expected = before;
        expected.name = "N";
        QVERIFY(partial.helperData() == expected);
    }

    void storedStartAheadMovesTheEnd()
    {
        // A template whose start is 40 days ahead and which has no end loads with the end a
        // year after that start.
        const QDateTime start = QDateTime::currentDateTime().addDays(40);
        ScriptExecutorItem item;
        QSignalSpy ends(&item, &ScriptExecutorItem::endDateTimeChanged);
        // The map has no enddate key, so the end comes from the rule that follows the start: 40
        // days ahead plus 365.
        item.loadFromMap({{"startdate", start}});
        QCOMPARE(item.startDateTime(), start);
        QCOMPARE(item.endDateTime(), start.addDays(365));
        QCOMPARE(ends.count(), 1);
    }

    void templatesSurviveARestart()
    {
        {
            ScriptExecutorItemModel model;
            // The model starts empty because no earlier slot stored a template.
            QCOMPARE(model.count(), 0);
            auto* kept = new ScriptExecutorItem(sampleRecord());
            auto* dropped = new ScriptExecutorItem(sampleRecord());
            dropped->set_name("Dropped");
            // countChanged fires for each new listing only: kept and dropped give 2, and adding
            // kept again gives none.
            QSignalSpy counts(&model, &ScriptExecutorItemModel::countChanged);
            model.addItem(kept);
            const qlonglong row = kept->dbRowId();
            QVERIFY(row >= 0);
            model.addItem(kept); // stored again under the same row, listed once
            QCOMPARE(kept->dbRowId(), row);
            model.addItem(dropped);
            QCOMPARE(model.count(), 2);
            QCOMPARE(counts.count(), 2);
            // Adding a template makes the model its parent.
            QCOMPARE(kept->parent(), &model);
            kept->set_intervalSecond(7);
            // Adding again after the change rewrites the stored row, which is why the reload below
            // expects intervalSecond 7.
            model.addItem(kept);
            // The display role returns the stored name as plain text; the %1 is not replaced.
            QCOMPARE(model.data(model.index(0), Qt::DisplayRole).toString(), QString("Morning %1 run"));
            model.removeItem(dropped);
            QCOMPARE(model.count(), 1);
        }
        // After the reopen, a fresh model sees only what reached the file: kept, with its second
        // store.
        reopenDatabase();

        ScriptExecutorItemModel model;
        QCOMPARE(model.count(), 1);
        ScriptExecutorItem* loaded = model.itemAt(0);
        ScriptExecutorItemHelper expected = sampleRecord();
        expected.intervalSecond = 7;
        QVERIFY(loaded->helperData() == expected);
        QVERIFY(loaded->dbRowId() >= 0);
        QCOMPARE(loaded->parent(), &model);
        // Removing the loaded template also deletes its row, so after the next reopen a new model
        // lists nothing.
        model.removeItem(loaded);
        QCOMPARE(model.count(), 0);

        reopenDatabase();
        QCOMPARE(ScriptExecutorItemModel().count(), 0);
    }

    // Without a database nothing is stored, so nothing is listed as if it were: the caller
    // learns why and keeps the item.
    void withoutDatabaseNothingIsListed()
    {
        // With no instance, addItem fails and returns error text, and leaves the item without a
        // row id or a parent; the caller still owns it.
        DatabaseManager::destroyInstance();
        ScriptExecutorItemModel model;
        QCOMPARE(model.count(), 0);
        ScriptExecutorItem item;
        QString error;
        QVERIFY(!model.addItem(&item, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(model.count(), 0);
        QCOMPARE(item.dbRowId(), qlonglong(-1));
        QVERIFY(!item.parent());
        openDatabase();
    }

    void instanceIsSharedUntilDestroyed()
    {
        QObject owner;
        // The first call creates the model under the given parent; later calls return the same
        // object and ignore their argument.
        ScriptExecutorItemModel* model = ScriptExecutorItemModel::instance(&owner);
        QCOMPARE(model->parent(), &owner);
        QObject other;
        QCOMPARE(ScriptExecutorItemModel::instance(&other), model);
        delete model;
        // After the shared model is deleted, the next call builds a new one under the parent
        // passed this time.
        ScriptExecutorItemModel* fresh = ScriptExecutorItemModel::instance(&other);
        QVERIFY(fresh);
        QCOMPARE(fresh->parent(), &other);
        delete fresh;
    }

    void sortedView_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("ascending");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("locale-aware ascending") << QStringList{"b", "A"} << QString() << true << QStringList{"A", "b"};
        // The pattern matches in any case, so "a" keeps "A" and drops "b".
        QTest::newRow("pattern in any case") << QStringList{"b", "A"} << "a" << true << QStringList{"A"};
        QTest::newRow("descending") << QStringList{"b", "A", "c"} << QString() << false << QStringList{"c", "b", "A"};
        // The pattern may match anywhere in the name: "Run" matches "Morning run" and "RUNNER",
        // but not "Evening".
        QTest::newRow("part of the name") << QStringList{"Morning run", "Evening", "RUNNER"} << "Run" << true
                                          << QStringList{"Morning run", "RUNNER"};
        // Equal names are both kept; the view does not drop duplicates.
        QTest::newRow("same names kept") << QStringList{"x", "x"} << QString() << true << QStringList{"x", "x"};
    }

    void sortedView()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, pattern);
        QFETCH(bool, ascending);
        QFETCH(QStringList, expected);
        // With no database, append only lists the items and does not store them.
        DatabaseManager::destroyInstance(); // a view test needs no storage
        ScriptExecutorItemModel model;
        for (const QString& name : names) {
            auto* item = new ScriptExecutorItem;
            item->set_name(name);
            model.append(item);
        }
        SortedScriptExecutorItemModel view;
        view.setSourceModel(&model);
        // Checks the defaults, name order ascending, before the row's settings are applied.
        QCOMPARE(view.sortType(), SortedScriptExecutorItemModel::ST_Name);
        QVERIFY(view.sortAscending());
        view.set_searchPattern(pattern);
        view.set_sortAscending(ascending);
        QCOMPARE(view.getNames(), expected);
        QCOMPARE(view.rowCount(), expected.size());
        QCOMPARE(view.get(0)->name(), expected.first());
        // get returns null past either end of the view, both at the row count and at -1.
        QVERIFY(!view.get(expected.size()));
        QVERIFY(!view.get(-1));
        // Restores the shared database for the slots that follow.
        openDatabase();
    }
};

KX_TEST_MAIN(TestScriptExecutorItem)
#include "test_scriptexecutoritem.moc"
