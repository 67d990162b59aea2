/*
 * Tests the field model layer: the base field's defaults, update setters and change signals, the
 * field list as an item model with roles, and the sorted, filtered view over it. It also covers
 * the typed fields: time parts and their signals, text input modes, combo box row lists that may
 * be owned elsewhere, and number inputs that store values unchecked. The update_ setters return
 * true only when the value changed and then emit their signal. insertionOrder is a counter shared
 * by every field made in the process, so initTestCase checks it before any other slot has made a
 * field.
 */
#include "kxtest.h"

#include "fields/fieldtypes.h"
#include "fields/genericfield.h"

#include <QAbstractItemModelTester>

#include <cmath>
#include <limits>

namespace {
// Reads the labels through get(i), so they come in the view's sorted and filtered order.
QStringList viewLabels(const SortedGenericFieldList& view)
{
    QStringList labels;
    for (int i = 0; i < view.rowCount(); ++i)
        labels << view.get(i)->label();
    return labels;
}

// Takes the first argument of each recorded emission as an int, in emission order.
QList<int> ints(const QSignalSpy& spy)
{
    QList<int> values;
    for (const QList<QVariant>& args : spy)
        values << args.at(0).toInt();
    return values;
}
} // namespace

class TestGenericFields : public QObject
{
    Q_OBJECT
private slots:
    // Runs first: nothing has made a field yet in this process.
    void initTestCase()
    {
        // Each field gets the next number at construction: 0, 1, 2 and 3 for these four.
        GenericField first(QStringLiteral("first"), GenericField::FT_Generic);
        CheckboxField second(QStringLiteral("second"), false);
        ComboBoxField third(QStringLiteral("third")); // its rows list makes no field
        TimeField fourth(QStringLiteral("fourth"), 0);
        QCOMPARE(first.insertionOrder(), 0);
        QCOMPARE(second.insertionOrder(), 1);
        QCOMPARE(third.insertionOrder(), 2);
        QCOMPARE(fourth.insertionOrder(), 3);
    }

    void defaultsAndRoles()
    {
        GenericField field(QStringLiteral("Mode"), GenericField::FT_Generic);
        QVERIFY(field.enabled());
        QVERIFY(field.visible());
        QVERIFY(!field.readonly());
        QVERIFY(!field.doNotSend());
        QVERIFY(field.section().isEmpty());
        QVERIFY(field.payload().isEmpty());
        // The base field's own search match is false even for its own label; the view matches
        // labels and sections itself.
        QVERIFY(!field.matchesSearchPattern(QStringLiteral("Mode")));

        // Roles follow the base class's properties in declaration order.
        GenericFieldList list;
        const QHash<int, QByteArray> roles = list.roleNames();
        const QList<QByteArray> expected{"fieldType", "label", "enabled", "visible", "insertionOrder",
                                         "readonly", "section", "payload", "doNotSend"};
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(roles.value(Qt::UserRole + 2 + i), expected.at(i));
        QVERIFY(!roles.contains(Qt::DisplayRole));
        const QMetaObject* mo = field.metaObject();
        // label cannot be set through the property system, and insertionOrder has no change
        // signal.
        QVERIFY(!mo->property(mo->indexOfProperty("label")).isWritable());
        QVERIFY(!mo->property(mo->indexOfProperty("insertionOrder")).hasNotifySignal());
    }

    // Payload comparison depends on key order: the same entries in another order count as a
    // change, and the new order is kept.
    void payloadComparesKeyOrder()
    {
        GenericField field(QStringLiteral("f"), GenericField::FT_Generic);
        QOrderedVariantMap ab;
        ab.insert(QStringLiteral("a"), 1);
        ab.insert(QStringLiteral("b"), 2);
        QOrderedVariantMap ba;
        ba.insert(QStringLiteral("b"), 2);
        ba.insert(QStringLiteral("a"), 1);
        QSignalSpy spy(&field, &GenericField::payloadChanged);
        QVERIFY(field.update_payload(ab));
        QVERIFY(!field.update_payload(ab));
        QCOMPARE(spy.count(), 1);
        QVERIFY(field.update_payload(ba));
        QCOMPARE(spy.count(), 2);
        QCOMPARE(field.payload().keys(), (QList<QString>{QStringLiteral("b"), QStringLiteral("a")}));
    }

    // Owners raise the marker around their own changes without any signal.
    void doNotSendQuietSetter()
    {
        GenericFieldList list;
        auto* field = new CheckboxField(QStringLiteral("c"), false);
        list.append(field);
        QSignalSpy flagSpy(field, &GenericField::doNotSendChanged);
        QSignalSpy rowSpy(&list, &QAbstractItemModel::dataChanged);
        bool sawFlag = false;
        // The handler records the flag's value at the moment checkedChanged fires, showing that it
        // is raised during the change.
        connect(field, &CheckboxField::checkedChanged, this, [&]() { sawFlag = field->doNotSend(); });
        field->setDoNotSend(true);
        field->set_checked(true);
        field->setDoNotSend(false);
        QVERIFY(sawFlag);
        QVERIFY(!field->doNotSend());
        QCOMPARE(flagSpy.count(), 0);
        QCOMPARE(rowSpy.count(), 0); // checked is no role of the base, the flag went silently
        // The update_ setter for the flag does emit its signal.
        QVERIFY(field->update_doNotSend(true));
        QCOMPARE(flagSpy.count(), 1);
    }

    // The view starts sorted by insertion order ascending, so fields appended as gamma, Alpha,
    // beta still show in creation order beta, Alpha, gamma.
    void sortedViewOrder()
    {
        GenericFieldList list;
        auto* a = new GenericField(QStringLiteral("beta"), GenericField::FT_Generic);
        auto* b = new GenericField(QStringLiteral("Alpha"), GenericField::FT_Generic);
        auto* c = new GenericField(QStringLiteral("gamma"), GenericField::FT_Generic);
        list.append(c);
        list.append(b);
        list.append(a);
        SortedGenericFieldList view;
        view.setSourceModel(&list);
        QCOMPARE(viewLabels(view), (QStringList{"beta", "Alpha", "gamma"})); // creation order
        // The set_ setters of the view return true when the setting changes and re-sort at once.
        QVERIFY(view.set_sortAscending(false));
        QCOMPARE(viewLabels(view), (QStringList{"gamma", "Alpha", "beta"}));
        QVERIFY(view.set_sortType(SortedGenericFieldList::ST_Name));
        QCOMPARE(viewLabels(view), (QStringList{"gamma", "beta", "Alpha"}));
        // sortBy sets the sort type and the direction in one call.
        view.sortBy(SortedGenericFieldList::ST_Name, true);
        QCOMPARE(viewLabels(view), (QStringList{"Alpha", "beta", "gamma"}));
        // Rows outside the view, negative or past the end, give a null field.
        QVERIFY(!view.get(-1));
        QVERIFY(!view.get(3));
    }

    void sortedViewFilter_data()
    {
        // A pattern matches a visible field when its label or section contains the pattern
        // regardless of case, or when the field's own matchesSearchPattern accepts it; an empty
        // pattern shows every visible field.
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("empty shows every visible field") << QString() << QStringList{"Resolution", "Frame rate", "Custom"};
        QTest::newRow("capitals match small letters") << "RESO" << QStringList{"Resolution"};
        QTest::newRow("section only") << "video" << QStringList{"Resolution", "Frame rate"};
        QTest::newRow("found by the field itself") << "magic" << QStringList{"Custom"};
        QTest::newRow("invisible never shows") << "Hidden" << QStringList{};
        QTest::newRow("nothing") << "xyz" << QStringList{};
    }

    void sortedViewFilter()
    {
        QFETCH(QString, pattern);
        QFETCH(QStringList, shown);
        // Matches only the exact text "magic", which is in neither its label nor its section, so
        // its row proves the view asks the field itself.
        class Findable : public GenericField
        {
        public:
            Findable() : GenericField(QStringLiteral("Custom"), FT_Generic) {}
            bool matchesSearchPattern(const QString& p) const override { return p == QLatin1String("magic"); }
        };
        GenericFieldList list;
        auto* res = new GenericField(QStringLiteral("Resolution"), GenericField::FT_Generic);
        res->update_section(QStringLiteral("Video"));
        auto* fps = new GenericField(QStringLiteral("Frame rate"), GenericField::FT_Generic);
        fps->update_section(QStringLiteral("Video"));
        auto* hidden = new GenericField(QStringLiteral("Hidden"), GenericField::FT_Generic);
        // Hidden fields are left out even when the pattern equals their label.
        hidden->update_visible(false);
        list.append(res);
        list.append(fps);
        list.append(hidden);
        list.append(new Findable);
        SortedGenericFieldList view;
        view.setSourceModel(&list);
        view.set_searchPattern(pattern);
        QCOMPARE(viewLabels(view), shown);
    }

    void hidingAShownFieldRefilters()
    {
        GenericFieldList list;
        auto* field = new GenericField(QStringLiteral("x"), GenericField::FT_Generic);
        list.append(field);
        SortedGenericFieldList view;
        view.setSourceModel(&list);
        QCOMPARE(view.rowCount(), 1);
        // Changing visibility refilters the view without touching its pattern.
        field->update_visible(false);
        QCOMPARE(view.rowCount(), 0);
        field->update_visible(true);
        QCOMPARE(view.rowCount(), 1);
    }

    void timeFieldParts_data()
    {
        // Expected parts match C++ integer division, which truncates toward zero: 3725 is 1 h, 2
        // min, 5 s, and -3725 gives -1, -2, -5.
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("hours");
        QTest::addColumn<int>("minutes");
        QTest::addColumn<int>("seconds");
        QTest::newRow("3725") << 3725 << 1 << 2 << 5;
        QTest::newRow("7199") << 7199 << 1 << 59 << 59;
        QTest::newRow("negative truncates toward zero") << -3725 << -1 << -2 << -5;
        QTest::newRow("zero") << 0 << 0 << 0 << 0;
    }

    void timeFieldParts()
    {
        QFETCH(int, total);
        QFETCH(int, hours);
        QFETCH(int, minutes);
        QFETCH(int, seconds);
        TimeField built(QStringLiteral("t"), total);
        QCOMPARE(built.hours(), hours);
        QCOMPARE(built.minutes(), minutes);
        QCOMPARE(built.seconds(), seconds);
    }

    void timeFieldSignals()
    {
        TimeField field(QStringLiteral("t"), 0);
        QSignalSpy spy(&field, &TimeField::timeChanged);
        field.setSeconds(7199);
        // 7199 emits after each part is set: 3600 for one hour, 3600 + 59 * 60 = 7140 with the
        // minutes, 7199 with the seconds, then the total once more.
        QCOMPARE(ints(spy), (QList<int>{3600, 7140, 7199, 7199})); // running totals, then the total
        spy.clear();
        // Setting the same total again emits only the final total.
        field.setSeconds(7199);
        QCOMPARE(ints(spy), QList<int>{7199});
        spy.clear();
        QVERIFY(field.set_minutes(75)); // not normalised
        // From 1 h 59 min 59 s, 75 minutes give 3600 + 4500 + 59 = 8159.
        QCOMPARE(ints(spy), QList<int>{3600 + 75 * 60 + 59});

        // The 900 milliseconds do not round the seconds up: seconds stays 30.
        field.setTime(QTime(10, 20, 30, 900));
        QCOMPARE(field.hours(), 10);
        QCOMPARE(field.minutes(), 20);
        QCOMPARE(field.seconds(), 30);
        // A null QTime leaves parts that sum to zero.
        field.setTime(QTime());
        QCOMPARE(field.hours() + field.minutes() + field.seconds(), 0);
    }

    void textInputModes()
    {
        TextInputField field(QStringLiteral("t"), QStringLiteral("abc"));
        QCOMPARE(field.fieldType(), GenericField::FT_TextInput);
        QSignalSpy typeSpy(&field, &GenericField::fieldTypeChanged);
        // Switching multiline changes the field type between FT_TextArea and FT_TextInput and
        // emits only when the type changes.
        field.setMultiline(true);
        field.setMultiline(true);
        QCOMPARE(typeSpy.count(), 1);
        QCOMPARE(field.fieldType(), GenericField::FT_TextArea);
        field.setMultiline(false);
        QCOMPARE(typeSpy.count(), 2);
        QCOMPARE(field.fieldType(), GenericField::FT_TextInput);

        QSignalSpy textSpy(&field, &TextInputField::textChanged);
        // Clearing already empty text emits nothing, so two calls give one emission with an empty
        // string.
        field.clearText();
        field.clearText();
        QCOMPARE(textSpy.count(), 1);
        QCOMPARE(textSpy.at(0).at(0).toString(), QString());
    }

    void comboRowsAndCurrentItem()
    {
        QPointer<KeyValueItemList> ownRows;
        KeyValueItemList foreign;
        {
            ComboBoxField field(QStringLiteral("c"));
            // The QPointer goes null when the list is destroyed, which is checked after the
            // field's scope ends.
            ownRows = field.rows();
            QVERIFY(ownRows && ownRows->parent() == &field);
            QVERIFY(!field.currentItem());
            field.rows()->appendStringList({QStringLiteral("a"), QStringLiteral("b")});
            field.set_currentIndex(1);
            QCOMPARE(field.currentItem()->label(), QStringLiteral("b"));
            // Index 2 with two rows gives no current item.
            field.set_currentIndex(2);
            QVERIFY(!field.currentItem());

            QSignalSpy rowsSpy(&field, &ComboBoxField::rowsChanged);
            // Handing in the list already held reports no change.
            QVERIFY(!field.update_rows(field.rows()));
            QVERIFY(field.update_rows(&foreign));
            QCOMPARE(rowsSpy.count(), 1);
            QVERIFY(!foreign.parent()); // not adopted
        }
        QVERIFY(!ownRows); // the field's first list went with it

        // A new combo box button field has no selection (-1), shows the "label" role and has no
        // model.
        ComboboxButtonField button(QStringLiteral("b"), QStringLiteral("Go"));
        QCOMPARE(button.fieldType(), GenericField::FT_ComboBoxButton);
        QCOMPARE(button.currentIndex(), -1);
        QCOMPARE(button.textRole(), QStringLiteral("label"));
        QCOMPARE(button.buttonText(), QStringLiteral("Go"));
        QVERIFY(!button.ptrModel());
    }

    // A list handed in by its owner (a camera's modes) may be destroyed before the field:
    // the field then holds no list rather than a dangling one.
    void shownListOwnedElsewhereMayGo()
    {
        ComboboxButtonField field(QStringLiteral("Mode"), QStringLiteral("Go"));
        auto* modes = new KeyValueItemList;
        modes->appendStringList({QStringLiteral("Video"), QStringLiteral("Photo")});
        auto* model = new QObject;
        // Any QObject is accepted as the model.
        QVERIFY(field.update_rows(modes));
        QVERIFY(field.update_ptrModel(model));
        field.set_currentIndex(1);
        QCOMPARE(field.currentItem()->label(), QStringLiteral("Photo"));
        delete modes;
        delete model;
        // Deleting a list or model owned elsewhere empties the field's references rather than
        // leaving them dangling.
        QVERIFY(!field.rows());
        QVERIFY(!field.currentItem());
        QVERIFY(!field.ptrModel());
        // Another list can be handed in afterwards.
        KeyValueItemList other;
        QVERIFY(field.update_rows(&other));
        QCOMPARE(field.rows(), &other);
    }

    // The list and its view stay consistent models through every kind of change.
    void fieldListAndViewAreSoundModels()
    {
        GenericFieldList list;
        SortedGenericFieldList view;
        view.setSourceModel(&list);
        // In QtTest mode the testers turn any inconsistent model signal or state during the steps
        // below into a test failure.
        QAbstractItemModelTester listTester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester viewTester(&view, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(view.set_sortType(SortedGenericFieldList::ST_Name));

        auto* a = new TextInputField(QStringLiteral("b-name"), QString());
        auto* b = new CheckboxField(QStringLiteral("a-check"), false);
        auto* c = new GenericField(QStringLiteral("c-plain"), GenericField::FT_Generic);
        list.append(a);
        list.prepend(b);
        // Here the list holds a-check, c-plain, b-name.
        list.insert(1, c);
        list.move(0, 2);
        a->update_label(QStringLiteral("z-name")); // moves within the view
        b->update_visible(false);                  // leaves the view
        view.set_searchPattern(QStringLiteral("NAME"));
        // Only z-name contains "NAME" ignoring case; a-check is hidden and c-plain does not match.
        QCOMPARE(view.rowCount(), 1);
        QCOMPARE(view.get(0), a);
        view.set_searchPattern(QString());
        // With the pattern cleared, the view shows the two visible fields, c-plain and z-name.
        QCOMPARE(view.rowCount(), 2);
        list.remove(c);
        delete a; // deleted by someone else while listed
        QCOMPARE(list.rowCount(), 1);
        // With c removed and a deleted, only the hidden a-check remains, so the view is empty.
        QCOMPARE(view.rowCount(), 0);
        list.clear();
        QCOMPARE(list.count(), 0);
    }

    // Setters store what they are given: no clamping, NaN always counts as a change.
    void settersDoNotCheckValues()
    {
        IntInputField number(QStringLiteral("n"), 5);
        // The default maximum is 100, yet 150 is stored as given.
        QCOMPARE(number.maximum(), 100);
        QVERIFY(number.set_value(150));
        QCOMPARE(number.value(), 150);

        DoubleInputField real(QStringLiteral("d"), 1.0);
        QCOMPARE(real.decimals(), 3);
        // Three decimals go with a devisor of 1000.
        QCOMPARE(real.devisor(), 1000);
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QVERIFY(real.set_value(nan));
        // NaN never compares equal to itself, so setting it again still counts as a change.
        QVERIFY(real.set_value(nan));
        QVERIFY(std::isnan(real.value()));
    }
};

KX_TEST_MAIN(TestGenericFields)
#include "test_genericfields.moc"
