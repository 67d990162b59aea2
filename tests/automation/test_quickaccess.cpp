// Quick-access entries: stored and loaded through the database, listed, and shown in the
// sorted, filtered view.

#include "kxtest.h"

#include "automation/quickaccessitem.h"
#include "storage/databasemanager.h"

namespace {

QStringList namesShown(const SortedQuickAccessItemList& view)
{
    // Rows are read through get() in the view's own order, so the list shows the sorting and
    // filtering as a user would see them.
    QStringList names;
    for (int row = 0; row < view.rowCount(); ++row)
        names.append(view.get(row)->name());
    return names;
}

// The item starts with no parent. Where it is handed to a QuickAccessItemList, the list becomes
// its parent and so its owner, as the parent check after loading asserts. Elsewhere a unique_ptr
// holds it.
QuickAccessItem* entry(const QString& name, const QString& script, int order)
{
    auto* item = new QuickAccessItem(order);
    item->update_name(name);
    item->update_script(script);
    return item;
}

} // namespace

class TestQuickAccess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString folder = kxtest::homePath() + QStringLiteral("/quickaccess");
        QDir().mkpath(folder);
        // The reopening further down uses the same folder and file name, so it reads back the rows
        // written here.
        QVERIFY(DatabaseManager::createInstance(folder, QStringLiteral("main.db")));
    }

    void storedAndLoadedInTheirOrder()
    {
        // The three entries are saved in the order 2, 1, 0, and "Gone" is then deleted. Only its
        // row should disappear.
        DatabaseManager* database = DatabaseManager::instance();
        {
            // Saved in another order than their positions.
            std::unique_ptr<QuickAccessItem> second(entry("Timelapse", "/scripts/timelapse.cjs", 2));
            std::unique_ptr<QuickAccessItem> first(entry("Record", "/scripts/record.cjs", 1));
            std::unique_ptr<QuickAccessItem> gone(entry("Gone", "/scripts/gone.cjs", 0));
            QCOMPARE(second->storageType(), AbstractDatabaseStorageItem::ST_QuickAccessItem);
            // The stored map holds exactly these three keys, with the order kept as a number.
            QCOMPARE(second->saveToMap(), (QVariantMap{{"name", "Timelapse"}, {"script", "/scripts/timelapse.cjs"}, {"order", 2}}));
            QVERIFY(database->saveItem(second.get()));
            QVERIFY(database->saveItem(first.get()));
            QVERIFY(database->saveItem(gone.get()));
            // "Gone" is deleted after it was saved, so a real row is removed rather than a missing
            // one skipped. This is why the load finds 2 entries.
            QVERIFY(database->deleteItem(gone.get()));
        }
        // Closing and re-creating the instance makes the items below come from the database file,
        // not from objects still in memory.
        DatabaseManager::destroyInstance();
        QVERIFY(DatabaseManager::createInstance(kxtest::homePath() + QStringLiteral("/quickaccess"),
                                                QStringLiteral("main.db")));

        // The prototype only tells loadItems which kind of item to create; its order of 0 is not
        // passed on.
        QuickAccessItem prototype(0);
        QuickAccessItemList list;
        for (AbstractDatabaseStorageItem* stored : DatabaseManager::instance()->loadItems(&prototype))
            list.append(qobject_cast<QuickAccessItem*>(stored));
        QCOMPARE(list.count(), 2);
        // The list keeps the rows in the order they were loaded, so "Timelapse", saved first,
        // comes first even though its order is 2.
        QCOMPARE(list.itemAt(0)->name(), QString("Timelapse")); // row order
        QCOMPARE(list.itemAt(0)->script(), QString("/scripts/timelapse.cjs"));
        QCOMPARE(list.itemAt(0)->order(), 2);
        // A loaded item carries the id of its database row.
        QVERIFY(list.itemAt(0)->dbRowId() >= 0);
        QCOMPARE(list.itemAt(0)->parent(), &list);

        SortedQuickAccessItemList view;
        view.setSourceModel(&list);
        // With no setting, the view sorts by the order field ascending, so "Record" (1) comes
        // before "Timelapse" (2).
        QCOMPARE(view.sortType(), SortedQuickAccessItemList::ST_Order);
        QCOMPARE(namesShown(view), (QStringList{"Record", "Timelapse"}));
    }

    void rowWithoutOrder()
    {
        QuickAccessItem prototype(5);
        // createFromMap only builds the object: its order is -1, not the prototype's 5, and the
        // name in the map is not applied.
        std::unique_ptr<AbstractDatabaseStorageItem> created(prototype.createFromMap(QVariantMap{{"name", "x"}}));
        auto* item = qobject_cast<QuickAccessItem*>(created.get());
        QVERIFY(item);
        QCOMPARE(item->order(), -1);
        QVERIFY(item->name().isEmpty()); // the map is read by loadFromMap, not here
        // The spy shows that loading a map without "order" leaves the order alone and emits
        // nothing.
        QSignalSpy orders(item, &QuickAccessItem::orderChanged);
        item->loadFromMap({{"name", "x"}, {"script", "/a.cjs"}});
        QCOMPARE(item->name(), QString("x"));
        QCOMPARE(item->script(), QString("/a.cjs"));
        QCOMPARE(item->order(), -1);
        QCOMPARE(orders.count(), 0);
        // A text that is not a number leaves the order at -1 instead of turning it into 0.
        item->loadFromMap({{"order", "not a number"}});
        QCOMPARE(item->order(), -1);
    }

    void sortedView_data()
    {
        QTest::addColumn<int>("sortType");
        QTest::addColumn<bool>("ascending");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("expected");
        // The orders are Alpha 3, charlie 1, bravo 2, so ascending gives charlie, bravo, Alpha,
        // and descending gives the reverse.
        QTest::newRow("by order") << int(SortedQuickAccessItemList::ST_Order) << true << QString()
                                  << QStringList{"charlie", "bravo", "Alpha"};
        QTest::newRow("by order, descending") << int(SortedQuickAccessItemList::ST_Order) << false << QString()
                                              << QStringList{"Alpha", "bravo", "charlie"};
        QTest::newRow("by name") << int(SortedQuickAccessItemList::ST_Name) << true << QString()
                                 << QStringList{"Alpha", "bravo", "charlie"};
        // The pattern matches names only, in any letter case (every script path holds "brav").
        QTest::newRow("pattern") << int(SortedQuickAccessItemList::ST_Order) << true << "BRAV" << QStringList{"bravo"};
    }

    void sortedView()
    {
        QFETCH(int, sortType);
        QFETCH(bool, ascending);
        QFETCH(QString, pattern);
        QFETCH(QStringList, expected);
        QuickAccessItemList list;
        list.append(entry("Alpha", "/brav/1.cjs", 3));
        list.append(entry("charlie", "/brav/2.cjs", 1));
        list.append(entry("bravo", "/brav/3.cjs", 2));
        SortedQuickAccessItemList view;
        view.setSourceModel(&list);
        view.set_sortType(SortedQuickAccessItemList::SortType(sortType));
        view.set_sortAscending(ascending);
        view.set_searchPattern(pattern);
        QCOMPARE(namesShown(view), expected);
        // A row past the last one shown gives a null item.
        QVERIFY(!view.get(expected.size()));

        // A changed order moves the entry.
        if (sortType == SortedQuickAccessItemList::ST_Order && ascending && pattern.isEmpty()) {
            // Alpha goes from order 3 to 0, so it moves ahead of charlie (1) once the view sorts
            // again.
            list.itemAt(0)->update_order(0);
            view.applySorting();
            QCOMPARE(namesShown(view), (QStringList{"Alpha", "charlie", "bravo"}));
        }
    }
};

KX_TEST_MAIN(TestQuickAccess)
#include "test_quickaccess.moc"
