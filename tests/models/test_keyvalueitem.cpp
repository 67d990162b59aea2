/*
 * Checks KeyValueItem, the KeyValueItemList model that holds such items, and
 * SortedKeyValueItemList, a sorted and filtered view over a list set as its source model. Each
 * slot builds its own list and view, so no state carries from one slot to the next. viewLabels
 * reads the view row by row through get, and most checks compare the order it returns. Several
 * slots attach QAbstractItemModelTester, which fails the test on any inconsistent model signal.
 * The slots cover change-only setters, creation order, searching label and value, sort type and
 * direction, and a source destroyed before its view.
 */
#include "kxtest.h"
#include "models/keyvalueitem.h"

#include <QAbstractItemModelTester>
#include <QPointer>

// Reads rows through get rather than data, so the order checked is the one get exposes to callers.
static QStringList viewLabels(const SortedKeyValueItemList& view)
{
    QStringList out;
    for (int r = 0; r < view.rowCount(); ++r)
        out << view.get(r)->label();
    return out;
}

class TestKeyValueItem : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Registers the argument types of the layout-change signals, so that QSignalSpy and the
        // model tester can record those signals.
        qRegisterMetaType<QList<QPersistentModelIndex>>();
        qRegisterMetaType<QAbstractItemModel::LayoutChangeHint>();
    }

    // Each setter returns whether it stored a change: update_value(5) on a value of 5 is refused,
    // the string "5x" is accepted, and a second set_checked(true) is refused. Only real changes
    // emit, so the spies count one value change and two check changes, true and then false through
    // the property system.
    void itemSlotsStoreOnlyChanges()
    {
        KeyValueItem item("a", 5);
        QSignalSpy valueSpy(&item, &KeyValueItem::valueChanged);
        QSignalSpy checkedSpy(&item, &KeyValueItem::checkedChanged);
        QVERIFY(!item.checked());
        QVERIFY(!item.update_value(QVariant(5)));
        QVERIFY(item.update_value(QVariant(QString("5x"))));
        QVERIFY(item.set_checked(true));
        QVERIFY(!item.set_checked(true));
        QVERIFY(item.setProperty("checked", false));
        QCOMPARE(valueSpy.count(), 1);
        QCOMPARE(checkedSpy.count(), 2);
        // label and value are read-only to the outside.
        QVERIFY(!item.setProperty("label", "b"));
        // The refused write leaves the label as the constructor set it.
        QCOMPARE(item.label(), QString("a"));
    }

    // insertionOrder comes from creation, not from appending: a, b and c get consecutive numbers
    // even though they go into two lists. Sorting by ST_Order ascending therefore shows a ("z")
    // before b ("y"), although b was appended first.
    void insertionOrderFollowsCreation()
    {
        KeyValueItemList first, second;
        auto* a = new KeyValueItem("z");
        auto* b = new KeyValueItem("y");
        auto* c = new KeyValueItem("x");
        QCOMPARE(b->insertionOrder(), a->insertionOrder() + 1);
        QCOMPARE(c->insertionOrder(), a->insertionOrder() + 2);
        second.append(c);
        first.append(b);
        first.append(a); // appended after b, created before it
        SortedKeyValueItemList view;
        // The sort is chosen before any source exists; setting the source applies it.
        view.sortBy(SortedKeyValueItemList::ST_Order, true);
        view.setSourceModel(&first);
        QCOMPARE(viewLabels(view), (QStringList{"z", "y"}));
    }

    void listBasics()
    {
        KeyValueItemList list;
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(list.getLabels(), QStringList());
        // One item is made per string, the duplicate "b" included, with the string as both label
        // and value and the list as parent.
        list.appendStringList({"b", "a", "b"});
        QCOMPARE(list.count(), 3);
        QCOMPARE(list.getLabels(), (QStringList{"b", "a", "b"}));
        for (KeyValueItem* item : list.items()) {
            QCOMPARE(item->value(), QVariant(item->label()));
            QCOMPARE(item->parent(), &list);
        }
        QCOMPARE(list.data(list.index(1), Qt::DisplayRole), QVariant(QString("a")));
        // Row 3 lies past the last row of three, so the lookup yields an invalid value.
        QVERIFY(!list.data(list.index(0).sibling(3, 0), Qt::DisplayRole).isValid());
        QCOMPARE(list.data(list.index(1), list.roleForName("value")), QVariant(QString("a")));
        // The role numbers are pinned: label at 258 and insertionOrder at 261.
        QCOMPARE(list.roleNames().value(258), QByteArray("label"));
        QCOMPARE(list.roleNames().value(261), QByteArray("insertionOrder"));

        // A check mark set on an item reaches the row of the list.
        QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
        // Checking the third item gives one dataChanged for row 2 that carries only the checked
        // role.
        list.itemAt(2)->set_checked(true);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 2);
        QCOMPARE(changed.at(0).at(2).value<QVector<int>>(), QVector<int>{list.roleForName("checked")});
    }

    // Name sorting keeps equal labels in source order: the two "b" items come out as source rows 0
    // and then 2, after "a".
    void sortByNameIsStable()
    {
        KeyValueItemList list;
        list.appendStringList({"b", "a", "b"});
        SortedKeyValueItemList view;
        QAbstractItemModelTester tester(&view, QAbstractItemModelTester::FailureReportingMode::QtTest);
        view.setSourceModel(&list);
        QCOMPARE(viewLabels(view), (QStringList{"a", "b", "b"}));
        QCOMPARE(view.get(1), list.itemAt(0));
        QCOMPARE(view.get(2), list.itemAt(2));
    }

    void search_data()
    {
        // Each row gives a pattern, one item's label and value, and whether the view keeps that
        // item. Matching ignores case and also tests the value as text, so the value 5 matches "5"
        // and "ON" matches "on"; an empty pattern keeps everything.
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("empty pattern") << "" << "x" << QVariant() << true;
        QTest::newRow("label, any case") << "ABC" << "xabcx" << QVariant() << true;
        QTest::newRow("value as text") << "5" << "five" << QVariant(5) << true;
        QTest::newRow("value text any case") << "on" << "x" << QVariant("ON") << true;
        QTest::newRow("neither") << "zz" << "five" << QVariant(5) << false;
    }
    void search()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, label);
        QFETCH(QVariant, value);
        QFETCH(bool, accepted);
        KeyValueItemList list;
        list.append(new KeyValueItem(label, value));
        SortedKeyValueItemList view;
        view.setSourceModel(&list);
        view.set_searchPattern(pattern);
        // The list holds a single item, so the view has one row when the item passes and none when
        // it does not.
        QCOMPARE(view.rowCount(), accepted ? 1 : 0);
    }

    void sortTypeAndDirection()
    {
        KeyValueItemList list;
        // The values 1, 30 and 4 tell numeric order from textual order.
        list.append(new KeyValueItem("b", 1));
        list.append(new KeyValueItem("c", 30));
        list.append(new KeyValueItem("a", 4));
        SortedKeyValueItemList view;
        QAbstractItemModelTester tester(&view, QAbstractItemModelTester::FailureReportingMode::QtTest);
        view.setSourceModel(&list);
        QSignalSpy typeSpy(&view, &SortedKeyValueItemList::sortTypeChanged);
        QSignalSpy dirSpy(&view, &SortedKeyValueItemList::sortAscendingChanged);

        // Defaults before any setter: sorted by name, ascending.
        QCOMPARE(view.sortType(), SortedKeyValueItemList::ST_Name);
        QVERIFY(view.sortAscending());
        QCOMPARE(viewLabels(view), (QStringList{"a", "b", "c"}));

        // The setter returns true when the direction changes and re-sorts at once.
        QVERIFY(view.set_sortAscending(false));
        QCOMPARE(viewLabels(view), (QStringList{"c", "b", "a"}));

        QVERIFY(view.set_sortType(SortedKeyValueItemList::ST_Value)); // numeric, not textual
        // Still descending: 30, 4, 1 gives c, a, b, whereas a textual order of "4", "30", "1"
        // would give a, c, b.
        QCOMPARE(viewLabels(view), (QStringList{"c", "a", "b"}));

        QVERIFY(view.setProperty("sortType", SortedKeyValueItemList::ST_Order));
        // Descending still holds: b, c and a were created in that order, so the view shows a, c,
        // b.
        QCOMPARE(viewLabels(view), (QStringList{"a", "c", "b"}));
        // Two type changes so far, ST_Value and then ST_Order, and the second signal carries the
        // new type.
        QCOMPARE(typeSpy.count(), 2);
        QCOMPARE(typeSpy.at(1).at(0).value<SortedKeyValueItemList::SortType>(), SortedKeyValueItemList::ST_Order);

        // sortBy re-sorts at once but announces nothing.
        view.sortBy(SortedKeyValueItemList::ST_Name, false);
        QCOMPARE(viewLabels(view), (QStringList{"c", "b", "a"}));
        view.sortBy(SortedKeyValueItemList::ST_Value, true);
        // Ascending by value, 1, 4, 30, gives b, a, c.
        QCOMPARE(viewLabels(view), (QStringList{"b", "a", "c"}));
        // The spy counts are still those of the earlier setters, yet sortType reports the type
        // that sortBy set.
        QCOMPARE(typeSpy.count(), 2);
        QCOMPARE(dirSpy.count(), 1);
        QCOMPARE(view.sortType(), SortedKeyValueItemList::ST_Value);
    }

    // Setting the same pattern again returns false and emits no pattern, layout or reset signal; a
    // new pattern, "tw", then filters as usual.
    void unchangedPatternDoesNotRefilter()
    {
        KeyValueItemList list;
        list.appendStringList({"one", "two"});
        SortedKeyValueItemList view;
        view.setSourceModel(&list);
        QVERIFY(view.set_searchPattern("o"));
        QSignalSpy patternSpy(&view, &SortedKeyValueItemList::searchPatternChanged);
        QSignalSpy layoutSpy(&view, &QAbstractItemModel::layoutChanged);
        QSignalSpy resetSpy(&view, &QAbstractItemModel::modelReset);
        QVERIFY(!view.set_searchPattern("o"));
        QCOMPARE(patternSpy.count() + layoutSpy.count() + resetSpy.count(), 0);
        QVERIFY(view.set_searchPattern("tw"));
        QCOMPARE(viewLabels(view), QStringList{"two"});
    }

    void viewFollowsItemChanges()
    {
        KeyValueItemList list;
        list.append(new KeyValueItem("b", "one"));
        list.append(new KeyValueItem("c", "two"));
        SortedKeyValueItemList view;
        QAbstractItemModelTester tester(&view, QAbstractItemModelTester::FailureReportingMode::QtTest);
        view.setSourceModel(&list);
        // Both values, "one" and "two", contain "o", so both rows pass at first.
        view.set_searchPattern("o");

        // A changed label moves its row; a changed value lets it pass the search or not.
        list.itemAt(1)->update_label("a");
        // Relabelling c as "a" moves it first; then b's value "x" fails the search, and "zero"
        // lets it pass again.
        QCOMPARE(viewLabels(view), (QStringList{"a", "b"}));
        list.itemAt(0)->update_value("x");
        QCOMPARE(viewLabels(view), QStringList{"a"});
        list.itemAt(0)->update_value("zero");
        QCOMPARE(viewLabels(view), (QStringList{"a", "b"}));
        list.append(new KeyValueItem("0", "so"));
        // The new item's value "so" matches, and its label "0" sorts before the letters.
        QCOMPARE(viewLabels(view), (QStringList{"0", "a", "b"}));
        // Source row 0 is item b, so only "0" and "a" remain.
        list.remove(0);
        QCOMPARE(viewLabels(view), (QStringList{"0", "a"}));
    }

    // get returns null for any row it cannot resolve: no source, row -1, row equal to rowCount, or
    // a row the search removed. It can also be invoked by name, and view row 1 maps to source row
    // 0, "b".
    void getOutsideTheView()
    {
        SortedKeyValueItemList view;
        QCOMPARE(view.get(0), nullptr); // no source yet
        QCOMPARE(view.rowCount(), 0);
        KeyValueItemList list;
        list.appendStringList({"b", "a"});
        view.setSourceModel(&list);
        QCOMPARE(viewLabels(view), (QStringList{"a", "b"})); // sorted as soon as the source is set
        QCOMPARE(view.get(-1), nullptr);
        QCOMPARE(view.get(view.rowCount()), nullptr);
        KeyValueItem* byName = nullptr;
        QVERIFY(QMetaObject::invokeMethod(&view, "get", Q_RETURN_ARG(KeyValueItem*, byName), Q_ARG(int, 1)));
        QCOMPARE(byName, list.itemAt(0));
        view.set_searchPattern("nothing");
        QCOMPARE(view.get(0), nullptr);
    }

    // After the list goes out of scope the view shows no rows and get returns null, and setting a
    // pattern or re-sorting still runs without a source.
    void sourceDestroyedBeforeView()
    {
        SortedKeyValueItemList view;
        {
            KeyValueItemList list;
            list.appendStringList({"a"});
            view.setSourceModel(&list);
            QCOMPARE(view.rowCount(), 1);
        }
        QCOMPARE(view.rowCount(), 0);
        QCOMPARE(view.get(0), nullptr);
        view.set_searchPattern("x");
        view.applySorting();
    }
};

KX_TEST_MAIN(TestKeyValueItem)
#include "test_keyvalueitem.moc"
