#include "kxtest.h"
#include "common/property.h"

class Sample : public QObject
{
    Q_OBJECT
    KX_WRITABLE_PROPERTY(QString, title)
    KX_READONLY_PROPERTY(int, count)
public:
    using QObject::QObject;
};

class TestProperty : public QObject
{
    Q_OBJECT
private slots:
    void storesOnlyOnChange()
    {
        Sample s;
        QSignalSpy spy(&s, &Sample::titleChanged);
        QVERIFY(s.set_title("a"));
        QVERIFY(!s.set_title("a"));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QString("a"));
        QVERIFY(s.update_count(3));
        QCOMPARE(s.property("count").toInt(), 3);
    }
    void metaObjectSeesIt()
    {
        Sample s;
        const QMetaObject* mo = s.metaObject();
        const QMetaProperty title = mo->property(mo->indexOfProperty("title"));
        QVERIFY(title.isWritable());
        QVERIFY(title.hasNotifySignal());
        QVERIFY(!mo->property(mo->indexOfProperty("count")).isWritable());
        QVERIFY(mo->indexOfSlot("update_count(int)") >= 0);
        QVERIFY(QMetaObject::invokeMethod(&s, "set_title", Q_ARG(QString, "b")));
        QCOMPARE(s.title(), QString("b"));
    }
};

KX_TEST_MAIN(TestProperty)
#include "test_property.moc"
