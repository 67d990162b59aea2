#include "kxtest.h"
#include "common/orderedmap.h"

class TestOrderedMap : public QObject
{
    Q_OBJECT
private slots:
    void reinsertMovesKeyToEnd()
    {
        QOrderedVariantMap m;
        m.insert("a", 1);
        m.insert("b", 2);
        m.insert("a", 3);
        QCOMPARE(m.keys(), (QList<QString>{"b", "a"}));
        QCOMPARE(m.value("a").toInt(), 3);
    }
    void subscriptKeepsOrderAndAppendsMissing()
    {
        QOrderedVariantMap m;
        m.insert("a", 1);
        m.insert("b", 2);
        m["a"] = 5;
        QCOMPARE(m.keys(), (QList<QString>{"a", "b"}));
        const QVariant unused = m["c"];
        QVERIFY(!unused.isValid());
        QCOMPARE(m.keys(), (QList<QString>{"a", "b", "c"}));
        QCOMPARE(m.values().size(), 3);
    }
    void removeThenInsertAppends()
    {
        QOrderedVariantMap m;
        m.insert("a", 1);
        m.insert("b", 2);
        m.remove("zz");
        QCOMPARE(m.keys().size(), 2);
        m.remove("a");
        QCOMPARE(m.keys(), (QList<QString>{"b"}));
        m.insert("a", 1);
        QCOMPARE(m.keys(), (QList<QString>{"b", "a"}));
    }
    void equalityIsOrderSensitive()
    {
        QOrderedVariantMap x, y, z;
        QVERIFY(x == y);
        QVERIFY(x.values().isEmpty());
        x.insert("a", 1); x.insert("b", 2);
        y.insert("b", 2); y.insert("a", 1);
        QVERIFY(x != y);
        z.insert("a", 1); z.insert("b", 3);
        QVERIFY(x != z);
        z["b"] = 2;
        QVERIFY(x == z);
    }
    void copiesAreIndependent()
    {
        QOrderedVariantMap a;
        a.insert("k", 1);
        QOrderedVariantMap b = a;
        b["k"] = 2;
        b.insert("n", 3);
        QCOMPARE(a.value("k").toInt(), 1);
        QCOMPARE(a.keys().size(), 1);
        a.remove("k");
        QCOMPARE(b.value("k").toInt(), 2);
    }
};

KX_TEST_MAIN(TestOrderedMap)
#include "test_orderedmap.moc"
