/*
 * Checks QQmlObjectListModel, a list model of QObject items whose roles come from the item class's
 * properties, against small item classes each shaped to show one rule. ChangeLog turns every model
 * signal into a short line such as "ins 0-1", "dat 1-1 [259]" or "count", so a slot can compare
 * the exact sequence an edit emits. The slots cover role numbering, calls that must be ignored,
 * signal order for inserts, removes and moves, ownership and deferred deletion of removed items,
 * reset-style replacement, the forwarding of property changes to the current row, data and
 * setData, and lookup by row or by uid property.
 */
#include "kxtest.h"
#include "common/property.h"
#include "models/qqmlobjectlistmodel.h"

#include <QAbstractItemModelTester>
#include <QPointer>

#include <functional>

// Element classes shaped to show each rule of the model.
class Plain : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
};

// The two KX_WRITABLE_PROPERTY properties become roles 258 and 259 and report their changes;
// quiet, role 260, can be written but announces nothing, and readOnly cannot be written.
class Element : public QObject
{
    Q_OBJECT
    KX_WRITABLE_PROPERTY(QString, name)
    KX_WRITABLE_PROPERTY(int, size)
    Q_PROPERTY(int quiet READ quiet WRITE setQuiet) // no change signal
    Q_PROPERTY(int readOnly READ readOnly)
public:
    explicit Element(const QString& n = QString(), QObject* parent = nullptr)
        : QObject(parent)
    {
        // Assigned directly rather than through set_name, so construction emits no change.
        m_name = n;
    }
    int quiet() const { return m_quiet; }
    void setQuiet(int v) { m_quiet = v; }
    int readOnly() const { return 7; }

private:
    int m_quiet = 0;
};

// Adds a property that ElementList's roles, taken from Element, do not include.
class SubElement : public Element
{
    Q_OBJECT
    KX_WRITABLE_PROPERTY(int, extra)
public:
    using Element::Element;
};

// Declares a property named "index", which the model refuses as a role name; the roles after it
// keep their numbers, so 259 stays unused.
class Reserved : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int first READ first CONSTANT)
    Q_PROPERTY(int index READ first CONSTANT)
    Q_PROPERTY(int after READ first CONSTANT)
public:
    int first() const { return 1; }
};

// Both properties share one NOTIFY signal, so firing it cannot tell them apart.
class SharedSignal : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int a READ a NOTIFY changed)
    Q_PROPERTY(int b READ b NOTIFY changed)
public:
    int a() const { return 0; }
    int b() const { return 0; }
    void fire() { emit changed(); }
signals:
    void changed();
};

class ElementList : public QQmlObjectListModel<Element>
{
    Q_OBJECT
public:
    using QQmlObjectListModel<Element>::QQmlObjectListModel;
};

// Records every signal through which a model announces a change, in order.
class ChangeLog : public QObject
{
public:
    // Logs inserts and removes as first-last rows, moves as source start and destination row, and
    // data changes as rows and role list; count is logged only when the model is a
    // QQmlObjectListModelBase.
    explicit ChangeLog(QAbstractItemModel* m)
    {
        connect(m, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex&, int a, int b) { log << QString("ins %1-%2").arg(a).arg(b); });
        connect(m, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex&, int a, int b) { log << QString("rem %1-%2").arg(a).arg(b); });
        connect(m, &QAbstractItemModel::rowsMoved, this, [this](const QModelIndex&, int a, int, const QModelIndex&, int d) {
            log << QString("mov %1>%2").arg(a).arg(d);
        });
        connect(m, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& tl, const QModelIndex& br, const QVector<int>& roles) {
                    QStringList r;
                    for (int role : roles)
                        r << QString::number(role);
                    log << QString("dat %1-%2 [%3]").arg(tl.row()).arg(br.row()).arg(r.join(','));
                });
        connect(m, &QAbstractItemModel::modelReset, this, [this] { log << "reset"; });
        connect(m, &QAbstractItemModel::layoutChanged, this, [this] { log << "layout"; });
        if (auto* list = qobject_cast<QQmlObjectListModelBase*>(m))
            connect(list, &QQmlObjectListModelBase::countChanged, this, [this] { log << "count"; });
    }
    QStringList log;
};

// Reads names in list order straight from items, bypassing the model's data.
static QStringList names(const ElementList& list)
{
    QStringList out;
    for (Element* e : list.items())
        out << e->name();
    return out;
}

// Runs pending deleteLater calls at once, since the slots have no running event loop; removed
// owned items are destroyed only then.
static void flushDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class TestObjectListModel : public QObject
{
    Q_OBJECT

private slots:
    void roleTable()
    {
        // A class without properties of its own gets only qtObject at 256 and objectName at 257.
        QQmlObjectListModel<Plain> bare;
        QHash<int, QByteArray> expected{{256, "qtObject"}, {257, "objectName"}};
        QCOMPARE(bare.roleNames(), expected);

        // Naming a display property adds Qt::DisplayRole, 0, on top of those.
        QQmlObjectListModel<Plain> withDisplay(nullptr, "objectName");
        expected.insert(0, "display");
        QCOMPARE(withDisplay.roleNames(), expected);

        ElementList list;
        // Element's own properties follow from 258 in declaration order, and "display" is not a
        // name roleForName knows.
        QCOMPARE(list.roleForName("name"), 258);
        QCOMPARE(list.roleForName("size"), 259);
        QCOMPARE(list.roleForName("quiet"), 260);
        QCOMPARE(list.roleForName("nothing"), -1);
        QCOMPARE(list.roleForName("display"), -1);
    }

    void reservedNameKeepsNumbering()
    {
        // The model warns about the "index" property and skips it.
        QTest::ignoreMessage(QtWarningMsg, "Can't have \"index\" as a role name in QQmlObjectListModel<Reserved>");
        QQmlObjectListModel<Reserved> model;
        const auto roles = model.roleNames();
        QCOMPARE(roles.value(258), QByteArray("first"));
        QVERIFY(!roles.contains(259));
        QCOMPARE(roles.value(260), QByteArray("after"));
        QCOMPARE(model.roleForName("index"), -1);
    }

    // Calls that must change nothing and emit nothing.
    void ignoredCalls_data()
    {
        // Each row names one call on a list holding a and b (empty for "clear empty"): a null, a
        // Plain of the wrong class, an index out of range, an item already listed, or a move to
        // the same row. Ranges are strict: on two rows, insert at 3 and move to 2 both fall
        // outside.
        QTest::addColumn<QString>("call");
        for (const char* c : {"append null", "append other class", "prepend null", "insert other class",
                              "insert -1", "insert past end", "append twice", "prepend listed",
                              "insert listed", "move same", "move -1", "move past end", "remove -1",
                              "remove n", "remove unlisted", "remove null", "remove other class",
                              "clear empty"})
            QTest::newRow(c) << QString(c);
    }
    void ignoredCalls()
    {
        QFETCH(QString, call);
        ElementList list;
        Element a("a"), b("b"), loose("loose");
        Plain other;
        if (call != "clear empty") {
            list.append(&a);
            list.append(&b);
        }
        // Created after the setup appends, so only the call under test is recorded.
        ChangeLog log(&list);
        const QHash<QString, std::function<void()>> calls{
            {"append null", [&] { list.append(static_cast<QObject*>(nullptr)); }},
            {"append other class", [&] { list.append(&other); }},
            {"prepend null", [&] { list.prepend(nullptr); }},
            {"insert other class", [&] { list.insert(0, &other); }},
            {"insert -1", [&] { list.insert(-1, &loose); }},
            {"insert past end", [&] { list.insert(3, &loose); }},
            {"append twice", [&] { list.append(&a); }},
            {"prepend listed", [&] { list.prepend(&b); }},
            {"insert listed", [&] { list.insert(1, &a); }},
            {"move same", [&] { list.move(1, 1); }},
            {"move -1", [&] { list.move(-1, 0); }},
            {"move past end", [&] { list.move(0, 2); }},
            {"remove -1", [&] { list.remove(-1); }},
            {"remove n", [&] { list.remove(2); }},
            {"remove unlisted", [&] { list.remove(&loose); }},
            {"remove null", [&] { list.remove(static_cast<Element*>(nullptr)); }},
            {"remove other class", [&] { list.remove(&other); }},
            {"clear empty", [&] { list.clear(); }},
        };
        QVERIFY(calls.contains(call));
        const QStringList before = names(list);
        calls.value(call)();
        QCOMPARE(log.log, QStringList());
        QCOMPARE(names(list), before);
        // An item refused a second listing still reports its changes exactly once.
        if (call == "append twice") {
            a.set_size(4);
            // a sits at row 0 and size is role 259; a single line shows the refused append made no
            // second connection.
            QCOMPARE(log.log, QStringList{"dat 0-0 [259]"});
        }
    }

    // Each single edit logs its row bracket and then count. b prepended at 0 pushes a to 1, c goes
    // in at 1, and d at 3, the end; clearing two rows is one removal of rows 0-1.
    void changesEmitOneBracketThenCount()
    {
        ElementList list;
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        ChangeLog log(&list);
        Element a("a"), b("b"), c("c"), d("d");
        list.append(&a);
        list.prepend(&b);
        list.insert(1, &c);
        list.insert(3, &d);
        QCOMPARE(names(list), (QStringList{"b", "c", "a", "d"}));
        list.remove(&c);
        list.remove(0);
        QCOMPARE(names(list), (QStringList{"a", "d"}));
        list.clear();
        QCOMPARE(log.log, (QStringList{"ins 0-0", "count", "ins 0-0", "count", "ins 1-1", "count", "ins 3-3",
                                       "count", "rem 1-1", "count", "rem 0-0", "count", "rem 0-1", "count"}));
        QCOMPARE(list.count(), 0);
        QVERIFY(list.isEmpty());
    }

    // A batch is one insertion; what a single append refuses, the batch leaves out.
    void batchAppendIsOneInsertion_data()
    {
        QTest::addColumn<bool>("withListed");
        QTest::addColumn<QStringList>("batch"); // "-" stands for a null item
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QStringList>("log");
        // With a already listed, the batch b, null, a, c, b adds only b and c, as one insertion at
        // rows 1-2; nulls, repeats within the batch and listed items are dropped.
        QTest::newRow("into empty") << false << QStringList{"b", "c"} << QStringList{"b", "c"}
                                    << QStringList{"ins 0-1", "count"};
        QTest::newRow("nulls, repeats and listed left out")
            << true << QStringList{"b", "-", "a", "c", "b"} << QStringList{"a", "b", "c"}
            << QStringList{"ins 1-2", "count"};
        // When nothing is new, no signal is sent at all, not even count.
        QTest::newRow("nothing new") << true << QStringList{"a", "-"} << QStringList{"a"} << QStringList();
        QTest::newRow("empty") << false << QStringList() << QStringList() << QStringList();
    }
    void batchAppendIsOneInsertion()
    {
        QFETCH(bool, withListed);
        QFETCH(QStringList, batch);
        QFETCH(QStringList, after);
        QFETCH(QStringList, log);
        ElementList list;
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        Element a("a"), b("b"), c("c");
        const QHash<QString, Element*> byName{{"a", &a}, {"b", &b}, {"c", &c}};
        if (withListed)
            list.append(&a);
        QList<Element*> items;
        for (const QString& name : batch)
            items.append(byName.value(name, nullptr));
        ChangeLog changes(&list);
        list.append(items);
        QCOMPARE(changes.log, log);
        QCOMPARE(names(list), after);
        // Items listed by a batch report their changes once and leave the list when deleted.
        if (after.contains("c")) {
            changes.log.clear();
            c.set_size(3);
            // c's row comes from after, for example 2 when after is a, b, c.
            QCOMPARE(changes.log, QStringList{QString("dat %1-%1 [259]").arg(after.indexOf("c"))});
            // d goes in as a one-item batch, so its deletion tests the connections the batch path
            // makes.
            auto* d = new Element("d");
            list.append(QList<Element*>{d});
            QCOMPARE(names(list), after + QStringList{"d"});
            delete d;
            QCOMPARE(names(list), after);
        }
    }

    void moveTakesLargerToSmaller_data()
    {
        QTest::addColumn<int>("idx");
        QTest::addColumn<int>("pos");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QStringList>("log");
        // A move is reported as the row at the larger index going to the smaller one: moving 0 to
        // 2 and 2 to 0 both log "mov 2>0" and give C, A, B, while 1 to 2 logs "mov 2>1". A move to
        // the same row logs nothing.
        QTest::newRow("0 to 2") << 0 << 2 << QStringList{"C", "A", "B"} << QStringList{"mov 2>0"};
        QTest::newRow("2 to 0") << 2 << 0 << QStringList{"C", "A", "B"} << QStringList{"mov 2>0"};
        QTest::newRow("1 to 2") << 1 << 2 << QStringList{"A", "C", "B"} << QStringList{"mov 2>1"};
        QTest::newRow("1 to 1") << 1 << 1 << QStringList{"A", "B", "C"} << QStringList();
    }
    void moveTakesLargerToSmaller()
    {
        QFETCH(int, idx);
        QFETCH(int, pos);
        QFETCH(QStringList, after);
        QFETCH(QStringList, log);
        ElementList list;
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (const char* n : {"A", "B", "C"})
            list.append(new Element(n));
        ChangeLog changes(&list);
        list.move(idx, pos);
        QCOMPARE(names(list), after);
        QCOMPARE(changes.log, log);
        QCOMPARE(list.count(), 3);
    }

    // count lags inside rowsInserted handlers: there count() still reads 0 while rowCount and
    // isEmpty already see the new row, and countChanged follows the handler.
    void countLagsInsideRowHandlers()
    {
        ElementList list;
        int countSeen = -1, rowsSeen = -1;
        bool emptySeen = true;
        QStringList order;
        connect(&list, &QAbstractItemModel::rowsInserted, this, [&] {
            countSeen = list.count();
            rowsSeen = list.rowCount();
            emptySeen = list.isEmpty();
            order << "rows";
        });
        connect(&list, &QQmlObjectListModelBase::countChanged, this, [&] { order << "count"; });
        list.append(new Element("a"));
        QCOMPARE(countSeen, 0);
        QCOMPARE(rowsSeen, 1);
        QCOMPARE(emptySeen, false);
        QCOMPARE(order, (QStringList{"rows", "count"}));
        QCOMPARE(list.size(), 1);
    }

    // The list adopts only parentless items; an item with an owner keeps that owner. Removing an
    // adopted item schedules its deletion instead of deleting it, and the foreign item survives
    // its removal.
    void ownershipAndDeferredDeletion()
    {
        ElementList list;
        QPointer<Element> adopted = new Element("adopted");
        QObject owner;
        QPointer<Element> foreign = new Element("foreign", &owner);
        list.append(adopted);
        list.append(foreign);
        QCOMPARE(adopted->parent(), &list);
        QCOMPARE(foreign->parent(), &owner);

        list.remove(adopted.data());
        list.remove(foreign.data());
        QVERIFY(adopted); // deletion waits for the event loop
        QCOMPARE(adopted->parent(), &list);
        flushDeferredDeletes();
        QVERIFY(!adopted);
        QVERIFY(foreign);
        QCOMPARE(foreign->parent(), &owner);

        // clear() releases owned items the same way and leaves the others.
        QPointer<Element> owned2 = new Element("owned2");
        list.append(owned2);
        list.append(foreign);
        list.clear();
        flushDeferredDeletes();
        QVERIFY(!owned2);
        QVERIFY(foreign);
    }

    // Appending an item again before its pending deletion runs cancels that deletion and keeps its
    // change connection.
    void readdedItemSurvivesPendingDeletion()
    {
        ElementList first, second;
        QPointer<Element> item = new Element("x");
        first.append(item);
        first.remove(0);
        first.append(item); // back before the event loop ran the deletion
        flushDeferredDeletes();
        QVERIFY(item);
        QCOMPARE(first.get(0), item.data());
        item->set_size(3); // still connected
        QSignalSpy changed(&first, &QAbstractItemModel::dataChanged);
        item->set_size(4);
        QCOMPARE(changed.count(), 1);

        // Removed again, it goes as usual.
        first.remove(0);
        flushDeferredDeletes();
        QVERIFY(!item);

        // Given up by one list and taken by another: the new list owns it now.
        QPointer<Element> moved = new Element("m");
        first.append(moved);
        first.remove(0);
        second.append(moved);
        flushDeferredDeletes();
        QVERIFY(moved);
        QCOMPARE(moved->parent(), &second);
        second.remove(0);
        flushDeferredDeletes();
        QVERIFY(!moved);
    }

    void objectAtAddressOfDeletedRemovedItemKeepsItsParent()
    {
        // A removed item deleted before the event loop ran its deletion; the allocator then
        // tends to hand its address to the next object of that size. The new object is no
        // removed item of a list: listing it must not take it from its owner.
        ElementList list;
        QObject owner;
        auto* removed = new Element("removed");
        list.append(removed);
        list.remove(0);
        delete removed;
        QPointer<Element> next = new Element("next", &owner);
        list.append(next);
        // The item was not adopted, so its removal schedules no deletion and it survives the
        // flush.
        QCOMPARE(next->parent(), &owner);
        list.remove(0);
        flushDeferredDeletes();
        QVERIFY(next);
    }

    // A replacement is one reset: items listed again stay as they were; the dropped ones the
    // list owns go in steps over later turns, the others stay with their owner, unhooked; a
    // dropped item listed again before its turn stays, with the list that lists it.
    void replaceAllIsOneResetAndDeletesLater()
    {
        ElementList list, other;
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QObject owner;
        QPointer<Element> kept = new Element("kept");
        QPointer<Element> foreign = new Element("foreign", &owner);
        QPointer<Element> back = new Element("back");
        QPointer<Element> taken = new Element("taken");
        // kept stays listed, foreign has another owner, back is listed again by this list and
        // taken by another list before the deletions run.
        QList<Element*> listed{kept, foreign, back, taken};
        QList<QPointer<Element>> dropped;
        // One more than kDeletionsPerTurn dropped items makes the deletions span at least two
        // turns.
        for (int i = 0; i < ElementList::kDeletionsPerTurn + 1; ++i) {
            dropped << new Element(QString::number(i));
            listed << dropped.last();
        }
        list.append(listed);
        ChangeLog log(&list);
        auto* fresh = new Element("fresh");
        // The null and the repeated fresh are left out, leaving fresh and kept after one reset and
        // then count.
        list.replaceAll({fresh, kept, nullptr, fresh});
        QCOMPARE(log.log, (QStringList{"reset", "count"}));
        QCOMPARE(names(list), (QStringList{"fresh", "kept"}));
        QCOMPARE(fresh->parent(), &list);
        QCOMPARE(foreign->parent(), &owner);

        list.append(back);
        other.append(taken);
        log.log.clear();
        // The unhooked foreign item reports nothing; kept, at row 1, reports role 259.
        foreign->set_size(1);
        kept->set_size(1);
        QCOMPARE(log.log, QStringList{"dat 1-1 [259]"});
        QVERIFY(dropped.first()); // not in the turn of the replacement
        // One event-loop turn deletes the first dropped item but not the last, which QTRY_VERIFY
        // waits for by spinning the loop.
        QCoreApplication::processEvents();
        QVERIFY(!dropped.first());
        QVERIFY(dropped.last()); // a turn's worth at most
        QTRY_VERIFY(!dropped.last());
        flushDeferredDeletes();
        QVERIFY(kept && foreign && back && taken);
        QCOMPARE(taken->parent(), &other);
        QCOMPARE(names(list), (QStringList{"fresh", "kept", "back"}));
        QCOMPARE(names(other), QStringList{"taken"});
    }

    // Deleting a listed item yields an ordinary removal of its row, followed by count.
    void itemDeletedWhileListedLeavesTheList()
    {
        ElementList list;
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        auto* a = new Element("a");
        auto* b = new Element("b");
        list.append(a);
        list.append(b);
        ChangeLog log(&list);
        delete a;
        QCOMPARE(log.log, (QStringList{"rem 0-0", "count"}));
        QCOMPARE(names(list), QStringList{"b"});
    }

    // Each change becomes dataChanged on the item's row with only that property's role; after
    // removal the item's changes no longer reach the list.
    void propertyChangesReachTheRow()
    {
        ElementList list;
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        Element a("a");
        SubElement b("b");
        list.append(&a);
        list.append(&b);
        ChangeLog log(&list);

        b.set_name("bb");
        a.set_size(2);
        a.set_size(2); // unchanged: setter stays silent
        a.setQuiet(5); // no change signal: nothing to report
        b.set_extra(1); // the subclass's own property is not a role
        QCOMPARE(log.log, (QStringList{"dat 1-1 [258]", "dat 0-0 [259]"}));

        log.log.clear();
        list.remove(&a);
        a.set_size(9);
        QCOMPARE(log.log, (QStringList{"rem 0-0", "count"}));
    }

    // After each kind of edit, a change of a listed item reaches the item's present row with
    // its role, and an item that left the list is heard no more. A first change before the
    // edit makes the list number its rows, so that numbering must follow the edit.
    void changesReachTheRowAfterEdits_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QString>("gone"); // an item no longer listed, or empty
        QTest::newRow("replaceAll") << "replaceAll" << QStringList{"D", "B", "E", "A"} << "C";
        QTest::newRow("insert") << "insert" << QStringList{"E", "A", "B", "C", "D"} << "";
        QTest::newRow("remove") << "remove" << QStringList{"B", "C", "D"} << "A";
        QTest::newRow("move") << "move" << QStringList{"D", "A", "B", "C"} << "";
        QTest::newRow("append") << "append" << QStringList{"A", "B", "C", "D", "E"} << "";
        QTest::newRow("deleted") << "deleted" << QStringList{"A", "C", "D"} << "";
    }
    void changesReachTheRowAfterEdits()
    {
        QFETCH(QString, edit);
        QFETCH(QStringList, after);
        QFETCH(QString, gone);
        ElementList list;
        QHash<QString, QPointer<Element>> byName;
        for (const char* n : {"A", "B", "C", "D", "E"})
            byName.insert(n, new Element(n));
        for (const char* n : {"A", "B", "C", "D"})
            list.append(byName.value(n).data());
        // The edits move rows in every direction: replaceAll reorders and drops C, insert and move
        // shift every row, remove takes row 0, and append adds E while refusing A again.
        byName.value("D")->set_size(1);
        Element* e = byName.value("E");
        if (edit == "replaceAll")
            list.replaceAll({byName.value("D"), byName.value("B"), e, byName.value("A")});
        else if (edit == "insert")
            list.insert(0, e);
        else if (edit == "remove")
            list.remove(0);
        else if (edit == "move")
            list.move(0, 3);
        else if (edit == "append")
            list.append(QList<Element*>{e, byName.value("A")});
        else if (edit == "deleted")
            delete byName.value("B").data();
        QCOMPARE(names(list), after);

        ChangeLog log(&list);
        QStringList expected;
        // Working from the last row up, each size change must log the item's present row with role
        // 259, and indexOf confirms that row first.
        for (int row = after.size() - 1; row >= 0; --row) {
            Element* item = byName.value(after.at(row));
            QCOMPARE(list.indexOf(item), row);
            item->set_size(100 + row);
            expected << QString("dat %1-%1 [259]").arg(row);
        }
        // Renaming the first row's item logs role 258 at row 0.
        byName.value(after.first())->set_name("renamed");
        expected << "dat 0-0 [258]";
        if (!gone.isEmpty()) {
            QVERIFY(byName.value(gone)); // its deletion waits for the event loop
            byName.value(gone)->set_size(7);
            QCOMPARE(list.indexOf(byName.value(gone)), -1);
        }
        QCOMPARE(log.log, expected);
        // These edits leave E unlisted and without a parent, so it is freed here; a listed E
        // belongs to the list.
        if (edit != "append" && edit != "insert" && edit != "replaceAll")
            delete e;
    }

    void sharedChangeSignalReportsLaterRole()
    {
        QQmlObjectListModel<SharedSignal> model;
        SharedSignal s;
        model.append(&s);
        QSignalSpy spy(&model, &QAbstractItemModel::dataChanged);
        s.fire();
        QCOMPARE(spy.count(), 1);
        // The shared signal yields a single dataChanged carrying 259, b's role, and not a's 258.
        QCOMPARE(spy.at(0).at(2).value<QVector<int>>(), QVector<int>{259});
    }

    void dataAndSetData()
    {
        ElementList list;
        Element a("a");
        list.append(&a);
        const QModelIndex idx = list.index(0);

        // Role 256 returns the item itself and 258 its name; DisplayRole is empty without a
        // display property, and a row out of range or an unknown role gives an invalid value.
        QCOMPARE(list.data(idx, 256).value<QObject*>(), static_cast<QObject*>(&a));
        QCOMPARE(list.data(idx, 258).toString(), QString("a"));
        QVERIFY(!list.data(idx, Qt::DisplayRole).isValid());
        QVERIFY(!list.data(list.index(0).sibling(1, 0), 258).isValid());
        QVERIFY(!list.data(idx, 999).isValid());

        // setData refuses the qtObject role, a read-only property and unknown roles, and the item
        // stays listed.
        QVERIFY(!list.setData(idx, QVariant::fromValue<QObject*>(nullptr), 256));
        QCOMPARE(list.get(0), &a);
        QVERIFY(!list.setData(idx, 1, list.roleForName("readOnly")));
        QVERIFY(!list.setData(idx, 1, 999));

        QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
        // A writable role is written through the item's setter.
        QVERIFY(list.setData(idx, "z", 258));
        QCOMPARE(a.name(), QString("z"));
        QCOMPARE(changed.count(), 1); // through the setter's signal
    }

    void displayPropertyAddsDisplayRole()
    {
        // Naming "name" as the display property makes DisplayRole mirror it: a change of name
        // lists both 258 and 0, and setData on DisplayRole writes the name.
        QQmlObjectListModel<Element> model(nullptr, "name");
        Element a("a");
        model.append(&a);
        QCOMPARE(model.data(model.index(0), Qt::DisplayRole).toString(), QString("a"));
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        a.set_name("b");
        QCOMPARE(changed.at(0).at(2).value<QVector<int>>(), (QVector<int>{258, 0}));
        QVERIFY(model.setData(model.index(0), "c", Qt::DisplayRole));
        QCOMPARE(a.name(), QString("c"));
    }

    void lookups()
    {
        ElementList list;
        // getFirst and getLast return null on an empty list, and get by row returns null out of
        // range.
        QCOMPARE(list.getFirst(), nullptr);
        QCOMPARE(list.getLast(), nullptr);
        Element a("a"), b("b");
        list.append(&a);
        list.append(&b);
        QCOMPARE(list.getFirst(), &a);
        QCOMPARE(list.getLast(), &b);
        QCOMPARE(list.get(-1), nullptr);
        QCOMPARE(list.get(2), nullptr);
        QCOMPARE(list.itemAt(1), &b);
        QCOMPARE(list.indexOf(&b), 1);
        Plain other;
        QCOMPARE(list.indexOf(&other), -1);
        QVERIFY(!list.contains(&other));
        // Without a uid property, a lookup by string finds nothing.
        QCOMPARE(list.get(QString("a")), nullptr); // no uid property

        // toVarArray wraps each item as a QVariant of type Element*.
        const QVariantList vars = list.toVarArray();
        QCOMPARE(vars.size(), 2);
        QCOMPARE(QByteArray(vars.at(0).typeName()), QByteArray("Element*"));
        QCOMPARE(vars.at(1).value<Element*>(), &b);
    }

    void uidIndexFollowsChanges()
    {
        // The third constructor argument names the uid property; the lookup follows name changes
        // and removals, so an old key finds nothing.
        QQmlObjectListModel<Element> model(nullptr, QByteArray(), "name");
        Element a("a"), b("b");
        model.append(&a);
        model.append(&b);
        QCOMPARE(model.get(QString("a")), &a);
        a.set_name("c");
        QCOMPARE(model.get(QString("a")), nullptr);
        QCOMPARE(model.get(QString("c")), &a);
        model.remove(&a);
        QCOMPARE(model.get(QString("c")), nullptr);
        QCOMPARE(model.get(QString("b")), &b);
    }

    // append, get, remove and the count property work through the meta-object system on a plain
    // QObject pointer.
    void usableByName()
    {
        ElementList list;
        QObject* asObject = &list;
        auto* item = new Element("n");
        QVERIFY(QMetaObject::invokeMethod(asObject, "append", Q_ARG(QObject*, item)));
        QCOMPARE(asObject->property("count").toInt(), 1);
        QObject* got = nullptr;
        QVERIFY(QMetaObject::invokeMethod(asObject, "get", Q_RETURN_ARG(QObject*, got), Q_ARG(int, 0)));
        QCOMPARE(got, item);
        QVERIFY(QMetaObject::invokeMethod(asObject, "remove", Q_ARG(int, 0)));
        QCOMPARE(asObject->property("count").toInt(), 0);
    }
};

KX_TEST_MAIN(TestObjectListModel)
#include "test_objectlistmodel.moc"
