/*
 * Checks the Translator's texts through Qt's meta-object system. Each sourceTexts row reads one
 * property by name. The other tests read the property list, the order of signals and slots, change
 * notification and the shared instance. FakeTranslation is installed in the application around
 * retranslate, so a test sees which texts change and which comment the minute text is looked up
 * with.
 */
#include "kxtest.h"
#include "common/translator.h"

#include <QTranslator>

namespace {

// Translates two texts; records the comment that the lookup of "Min." carried.
class FakeTranslation : public QTranslator
{
public:
    // Mutable because translate is const; it is written only when "Min." is looked up.
    mutable QByteArray minuteComment;
    QString translate(const char* context, const char* sourceText, const char* disambiguation, int) const override
    {
        // A null result leaves the lookup to other translators and then to the source text, so
        // every text outside these two stays as written.
        if (qstrcmp(context, "Translator") != 0)
            return QString();
        if (qstrcmp(sourceText, "Min.") == 0)
            minuteComment = disambiguation;
        if (qstrcmp(sourceText, "Ok") == 0)
            return QStringLiteral("Einverstanden");
        if (qstrcmp(sourceText, "Cancel") == 0)
            return QStringLiteral("Abbrechen");
        return QString();
    }
    bool isEmpty() const override { return false; }
};

QStringList textPropertyNames(const QObject& object)
{
    QStringList names;
    const QMetaObject* mo = object.metaObject();
    // Starting at propertyOffset skips QObject's own properties such as objectName, so only
    // Translator's texts are listed.
    for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i)
        names << mo->property(i).name();
    return names;
}

} // namespace

class TestTranslator : public QObject
{
    Q_OBJECT
private slots:
    void sourceTexts_data()
    {
        QTest::addColumn<QString>("property");
        QTest::addColumn<QString>("text");
        QTest::newRow("first") << "strError" << "Error";
        QTest::newRow("commented") << "strMore" << "More";
        QTest::newRow("placeholder delete") << "strErrorDeletingFile" << "Error while deleting file '%1'.";
        QTest::newRow("placeholder copy") << "strErrorCopyingFile" << "Error while saving file to '%1'.";
        QTest::newRow("asc") << "strAscending" << "asc.";
        QTest::newRow("desc") << "strDescending" << "desc.";
        QTest::newRow("hour") << "strHour" << "Hour";
        QTest::newRow("minute") << "strMinute" << "Min.";
        QTest::newRow("second") << "strSecond" << "Sec.";
        QTest::newRow("millisecond") << "strMillisecond" << "Ms.";
        QTest::newRow("unload") << "strUnload" << "Remove from map";
        QTest::newRow("port scanner info") << "strPortScannerInfo"
                                           << "The port scanner searches for devices in the Wifi network. It can help with finding connected cameras.";
        // The misspelt source text is expected exactly as it stands.
        QTest::newRow("spelling kept") << "strDeleteItemQuestion" << "Do you realy want to remove the item?";
        QTest::newRow("last") << "strShowOnStart" << "Show on start";
    }
    void sourceTexts()
    {
        QFETCH(QString, property);
        QFETCH(QString, text);
        Translator translator;
        // An unknown name gives an invalid QVariant whose string is empty, so a wrong property
        // name fails the compare.
        QCOMPARE(translator.property(property.toLatin1()).toString(), text);
    }

    void everyTextIsSetAndReadOnly()
    {
        Translator translator;
        const QStringList names = textPropertyNames(translator);
        // Guards the loop below, which would pass with no checks if the list came back empty.
        QVERIFY(names.contains("strOk"));
        for (const QString& name : names) {
            const QMetaProperty property = translator.metaObject()->property(
                translator.metaObject()->indexOfProperty(name.toLatin1()));
            QVERIFY2(!property.read(&translator).toString().isEmpty(), qPrintable(name));
            QVERIFY2(!property.isWritable(), qPrintable(name));
            QVERIFY2(property.hasNotifySignal(), qPrintable(name));
        }
    }

    void signalsPrecedeSlots()
    {
        // Change signals first, then update slots, both in property order.
        const QMetaObject& mo = Translator::staticMetaObject;
        const int firstSignal = mo.indexOfSignal("strErrorChanged(QString)");
        const int lastSignal = mo.indexOfSignal("strShowOnStartChanged(QString)");
        const int firstSlot = mo.indexOfSlot("update_strError(QString)");
        // methodOffset is the index of Translator's first own method, so a change signal must come
        // before any other declared method.
        QCOMPARE(firstSignal, mo.methodOffset());
        QVERIFY(firstSignal < lastSignal);
        // The first update slot comes right after the last signal, so nothing sits between the two
        // groups.
        QCOMPARE(firstSlot, lastSignal + 1);
    }

    void updateOnlyOnChange()
    {
        Translator translator;
        QSignalSpy spy(&translator, &Translator::strOkChanged);
        // Passing the current value reports no change and emits nothing.
        QVERIFY(!translator.update_strOk(translator.strOk()));
        QCOMPARE(spy.count(), 0);
        QString seen;
        // The handler reads the getter, which shows that the new value is stored before the signal
        // is emitted.
        connect(&translator, &Translator::strOkChanged, this, [&] { seen = translator.strOk(); });
        QVERIFY(translator.update_strOk("Okay"));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QString("Okay"));
        QCOMPARE(seen, QString("Okay"));
    }

    void retranslateSpreadsOnlyChanges()
    {
        Translator translator;
        QSignalSpy okSpy(&translator, &Translator::strOkChanged);
        QSignalSpy closeSpy(&translator, &Translator::strCloseChanged);
        // With no translator installed, every text equals its source text, so nothing changes.
        translator.retranslate();
        QCOMPARE(okSpy.count(), 0);

        FakeTranslation fake;
        QCoreApplication::installTranslator(&fake);
        translator.retranslate();
        // The second pass gives the same translations, so okSpy must stay at one emission.
        translator.retranslate();
        // Removed before the checks; the translated texts stay until the next retranslate.
        QCoreApplication::removeTranslator(&fake);

        QCOMPARE(translator.strOk(), QString("Einverstanden"));
        QCOMPARE(translator.strCancel(), QString("Abbrechen"));
        QCOMPARE(okSpy.count(), 1);
        // "Close" gets no translation and keeps its text, so its signal never fires.
        QCOMPARE(closeSpy.count(), 0);
        QCOMPARE(fake.minuteComment, QByteArray("short form"));
    }

    void instanceIsSharedAndRebuilt()
    {
        QObject firstParent;
        QObject otherParent;
        Translator* first = Translator::instance(&firstParent);
        QCOMPARE(first->parent(), &firstParent);
        // A later call with another parent returns the existing object and does not reparent it.
        QCOMPARE(Translator::instance(&otherParent), first);
        QCOMPARE(first->parent(), &firstParent);
        QCOMPARE(Translator::instance(), first);

        delete first;
        // After the delete, a new instance is made; the missing parent below shows that it is not
        // the old one.
        Translator* second = Translator::instance();
        QVERIFY(second);
        QCOMPARE(second->parent(), nullptr);
        QCOMPARE(second->strOk(), QString("Ok"));
        delete second;
    }
};

KX_TEST_MAIN(TestTranslator)
#include "test_translator.moc"
