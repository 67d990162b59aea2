/*
 * Checks MenuInfoItem, a menu entry whose properties change through update_ methods, the
 * MenuInfoItemList model that holds entries, and the classes QmlProperty and QmlPropertyNew. Each
 * entry owns a sub-menu list from construction, which lets menus nest, and the ownership slot
 * follows that tree through deletion and replacement. The list slot checks that addItem fills an
 * entry before its row appears and that item changes reach the model as dataChanged. QmlProperty
 * and QmlPropertyNew are expected to carry their own class names and nothing beyond QObject's
 * methods or properties.
 */
#include "kxtest.h"
#include "models/menuinfoitem.h"
#include "models/qmlproperty.h"
#include "models/qmlpropertynew.h"

#include <QAbstractItemModelTester>
#include <QPointer>

class TestMenuInfoItem : public QObject
{
    Q_OBJECT

private slots:
    void newEntryDefaults()
    {
        // A new entry is hidden, of type MT_Icon and scaled 1.0, and it owns an empty sub-menu
        // list parented to itself.
        MenuInfoItem entry;
        QVERIFY(!entry.visible());
        QCOMPARE(entry.menuItemType(), MenuInfoItem::MT_Icon);
        QCOMPARE(entry.widthScale(), 1.0);
        QVERIFY(entry.subMenus());
        QCOMPARE(entry.subMenus()->parent(), &entry);
        QVERIFY(entry.subMenus()->isEmpty());

        // Values it already has are not stored or announced again.
        QSignalSpy any(&entry, &MenuInfoItem::widthScaleChanged);
        // Each update_ returns false for the value already held; only widthScale 0.5 is a change,
        // so the spy sees one signal.
        QVERIFY(!entry.update_widthScale(1.0));
        QVERIFY(!entry.update_icon(QString()));
        QVERIFY(!entry.update_title(QString()));
        QVERIFY(!entry.update_menuItemType(MenuInfoItem::MT_Icon));
        QVERIFY(entry.update_widthScale(0.5));
        QCOMPARE(any.count(), 1);
        QVERIFY(!entry.setProperty("title", "x")); // read-only to the outside
    }

    // addItem sets title, icon, visibility and type before inserting the row, so a rowsInserted
    // handler already reads the final values. Roles are numbered from 258 in the expected order,
    // from subMenus to section.
    void addItemFillsBeforeAppending()
    {
        MenuInfoItemList list;
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QString seenTitle, seenIcon;
        bool seenVisible = false;
        int seenType = -1;
        connect(&list, &QAbstractItemModel::rowsInserted, this, [&](const QModelIndex&, int row) {
            MenuInfoItem* e = list.itemAt(row);
            seenTitle = e->title();
            seenIcon = e->icon();
            seenVisible = e->visible();
            seenType = e->menuItemType();
        });
        MenuInfoItem* entry = list.addItem("Save", "fa-save", true, MenuInfoItem::MT_Button);
        QCOMPARE(list.get(0), entry);
        QCOMPARE(entry->parent(), &list);
        QCOMPARE(seenTitle, QString("Save"));
        QCOMPARE(seenIcon, QString("fa-save"));
        QVERIFY(seenVisible);
        QCOMPARE(seenType, int(MenuInfoItem::MT_Button));

        const QHash<int, QByteArray> roles = list.roleNames();
        const QList<QByteArray> expected{"subMenus", "visible", "title", "icon", "menuItemType", "checked",
                                         "widthScale", "section"};
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(roles.value(258 + i), expected.at(i));
        QCOMPARE(list.data(list.index(0), list.roleForName("title")).toString(), QString("Save"));

        QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
        // A check change becomes one dataChanged carrying only the checked role.
        entry->update_checked(true);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(2).value<QVector<int>>(), QVector<int>{list.roleForName("checked")});
    }

    // trigger emits triggered on every call, with no change check, whether it is called directly
    // or by name.
    void triggerAnnouncesEachCall()
    {
        MenuInfoItem entry;
        QSignalSpy spy(&entry, &MenuInfoItem::triggered);
        entry.trigger();
        QVERIFY(QMetaObject::invokeMethod(&entry, "trigger"));
        QCOMPARE(spy.count(), 2);
    }

    void subMenuOwnership()
    {
        auto* entry = new MenuInfoItem;
        // Each entry is a child of the sub-menu list that holds it, and each list a child of its
        // entry, so deleting the top entry frees the whole tree and both guarded pointers become
        // null.
        QPointer<MenuInfoItem> child = entry->subMenus()->addItem("Child", QString(), true, MenuInfoItem::MT_Icon);
        QPointer<MenuInfoItem> grandChild = child->subMenus()->addItem("Deeper", QString(), true, MenuInfoItem::MT_Icon);
        delete entry;
        QVERIFY(!child);
        QVERIFY(!grandChild);

        // Replacing the sub-menu neither frees the old list nor adopts the new one.
        MenuInfoItem other;
        QPointer<MenuInfoItemList> old = other.subMenus();
        MenuInfoItemList replacement;
        QSignalSpy spy(&other, &MenuInfoItem::subMenusChanged);
        // update_subMenus swaps the pointer and announces once; a second call with the same list
        // changes nothing.
        QVERIFY(other.update_subMenus(&replacement));
        QVERIFY(!other.update_subMenus(&replacement));
        QCOMPARE(spy.count(), 1);
        QVERIFY(old);
        QCOMPARE(old->parent(), &other);
        QCOMPARE(replacement.parent(), nullptr);

        // A sub-menu list that its owner destroys leaves no dangling reference behind.
        auto* shortLived = new MenuInfoItemList;
        QVERIFY(other.update_subMenus(shortLived));
        delete shortLived;
        // Deleting the list resets the entry's pointer to null.
        QVERIFY(!other.subMenus());
    }

    void recordClassesAreKnownByName()
    {
        QmlProperty a;
        QmlPropertyNew b;
        QCOMPARE(a.metaObject()->className(), "QmlProperty");
        QCOMPARE(b.metaObject()->className(), "QmlPropertyNew");
        QCOMPARE(a.metaObject()->methodCount(), QObject::staticMetaObject.methodCount());
        QCOMPARE(b.metaObject()->propertyCount(), QObject::staticMetaObject.propertyCount());
    }
};

KX_TEST_MAIN(TestMenuInfoItem)
#include "test_menuinfoitem.moc"
