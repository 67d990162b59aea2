/*
 * Tests the dialog that createFieldEditDialog builds from a GenericFieldList, where each field
 * becomes a row of a three-column grid inside a scroll area: a label, an editor and, for fields
 * with a payload, a details button. The helpers at the top find widgets by grid position, and
 * AllTypesForm lays out one row per field type at fixed row numbers that the data tables depend
 * on. The tests check binding in both directions (field to widget and widget to field), section
 * headers, the save or cancel outcome, lifetimes when the list or its fields die before the
 * dialog, the choice of parent and size, and wheel handling. init registers the main window before
 * each test, and cleanup deletes every other top-level window so that dialogs from one test cannot
 * reach the next.
 */
#include "kxtest.h"

#include "fields/comboboxwithbuttonwidget.h"
#include "fields/commandinfodialog.h"
#include "fields/datetimewidget.h"
#include "fields/fieldeditdialog.h"
#include "fields/fieldtypes.h"
#include "fields/parentwidget.h"
#include "fields/textinputwithbuttonwidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTextEdit>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

namespace {

// Takes the first QScrollArea in the dialog and returns its content widget's layout as a grid, or
// null when there is no scroll area; cell and headers use the result directly, so they need a
// dialog that has one.
QGridLayout* gridOf(QDialog* dialog)
{
    auto* area = dialog->findChild<QScrollArea*>();
    return area ? qobject_cast<QGridLayout*>(area->widget()->layout()) : nullptr;
}

// itemAtPosition returns the item covering the position, so a header spanning all columns is found
// at any of them; an empty cell or a spacer item gives null, which the tests read as "nothing in
// that column".
QWidget* cell(QDialog* dialog, int row, int column)
{
    QLayoutItem* item = gridOf(dialog)->itemAtPosition(row, column);
    return item ? item->widget() : nullptr;
}

// qobject_cast yields null both for an empty cell and for a widget of another class, so a single
// QVERIFY on the pointer covers both cases.
template <class W>
W* cellAs(QDialog* dialog, int row, int column)
{
    return qobject_cast<W*>(cell(dialog, row, column));
}

// Section headers: the labels that span all three columns.
QStringList headers(QDialog* dialog)
{
    // Layout items are visited in the order they were added, so section order is kept; the cast
    // assumes that every full-width item is a QLabel.
    QGridLayout* grid = gridOf(dialog);
    QStringList texts;
    for (int i = 0; i < grid->count(); ++i) {
        int row, column, rowSpan, columnSpan;
        grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
        if (columnSpan == 3)
            texts << qobject_cast<QLabel*>(grid->itemAt(i)->widget())->text();
    }
    return texts;
}

void flushDeletes()
{
    // Destroys objects handed to deleteLater now instead of on a later event-loop pass, so tests
    // can check right away that QPointers went null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Gives a field a one-entry payload, which decides in these tests whether the row gets a details
// button in column 2, and whose text that button's dialog shows.
QOrderedVariantMap payload(const QString& key, const QVariant& value)
{
    QOrderedVariantMap map;
    map.insert(key, value);
    return map;
}

// A form of every field type, one row each, in FieldType order; the owner is the list's parent.
struct AllTypesForm
{
    // Fields are created without a parent and appended in the order that sets their grid row,
    // generic at row 0 through busy at row 13, and the fixed row numbers in the tests rely on this
    // order. The list is parented to owner, so the list and, through it, the fields end when owner
    // ends.
    explicit AllTypesForm(QObject* owner)
        : list(new GenericFieldList(owner))
    {
        generic = new GenericField(QStringLiteral("Mode"), GenericField::FT_Generic);
        info = new InfoTextField(QStringLiteral("Some information"));
        check = new CheckboxField(QStringLiteral("Enable"), true);
        line = new TextInputField(QStringLiteral("Name"), QStringLiteral("cam"));
        // The only field given a payload, so row 3 is the only row in this form with a details
        // button.
        line->set_placeholder(QStringLiteral("camera name"));
        line->update_payload(payload(QStringLiteral("cmd"), QStringLiteral("setname")));
        area = new TextInputField(QStringLiteral("Notes"), QStringLiteral("first"));
        area->setMultiline(true);
        number = new IntInputField(QStringLiteral("Count"), 25);
        // The value 25 lies above the maximum of 10, so initialValues can check that the editor
        // clamps while the field keeps its own value.
        number->update_maximum(10);
        number->update_appendix(QStringLiteral(" s"));
        real = new DoubleInputField(QStringLiteral("Ratio"), 0.5);
        combo = new ComboBoxField(QStringLiteral("Resolution"));
        // Rows are added but no current index is chosen, so both the field and its combo box start
        // at -1.
        combo->rows()->appendStringList({QStringLiteral("1080p"), QStringLiteral("4K")});
        comboButton = new ComboboxButtonField(QStringLiteral("Network"), QStringLiteral("Scan"));
        comboButton->rows()->appendStringList({QStringLiteral("net1"), QStringLiteral("net2")});
        // Starts the combo-with-button field at index 1 so the editor's initial index can be told
        // apart from the default.
        comboButton->set_currentIndex(1);
        button = new ButtonField(QStringLiteral("Record"));
        // Icon data is set so that initialValues can check that the button's icon is not null.
        button->update_iconData({{QStringLiteral("name"), 0xf111}, {QStringLiteral("color"), QColor(Qt::red)}});
        // This date is the baseline that widgetEditsReachFields expects to survive an uncommitted
        // edit.
        dateTime = new DateTimeField(QStringLiteral("Camera time"), QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5)));
        headerFooter = new HeaderFooterTextField(QStringLiteral("Progress"), QStringLiteral("0 of 3"));
        time = new TimeField(QStringLiteral("Interval"), 90);
        busy = new BusyIndicatorField(QStringLiteral("Working"));
        // The append order here is the row order: index in this list equals grid row.
        for (GenericField* f : QList<GenericField*>{generic, info, check, line, area, number, real, combo, comboButton,
                                                     button, dateTime, headerFooter, time, busy})
            list->append(f);
    }

    // Raw pointers only, and the struct never deletes anything; the list decides how long every
    // field lives.
    GenericFieldList* list;
    GenericField* generic;
    InfoTextField* info;
    CheckboxField* check;
    TextInputField* line;
    TextInputField* area;
    IntInputField* number;
    DoubleInputField* real;
    ComboBoxField* combo;
    ComboboxButtonField* comboButton;
    ButtonField* button;
    DateTimeField* dateTime;
    HeaderFooterTextField* headerFooter;
    TimeField* time;
    BusyIndicatorField* busy;
};

} // namespace

// Each private slot is a Qt Test case; m_mainWindow is the parent that dialogs for non-widget
// owners receive, as sizeAndParent checks.
class TestFieldEditDialog : public QObject
{
    Q_OBJECT
private slots:
    // Runs before every test function, so each test sees the main window registered through
    // setMainWindowWidget.
    void init() { setMainWindowWidget(&m_mainWindow); }

    void cleanup()
    {
        // Every window except the main window is handed to deleteLater and then flushed, so
        // leftover dialogs and CommandInfoDialogs cannot show up in a later test's findChild.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w != &m_mainWindow)
                w->deleteLater();
        }
        flushDeletes();
    }

    // The row is the field's grid row in AllTypesForm; an empty labelText means the field carries
    // its own text and column 0 holds no label; an empty editorClass means column 1 has no editor.
    void buildsEveryFieldType_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("labelText"); // empty: no label widget
        QTest::addColumn<int>("labelColumn");
        QTest::addColumn<QString>("editorClass"); // empty: no editor
        // The generic field's label sits in column 1 rather than 0, and this row has no editor.
        QTest::newRow("generic") << 0 << "Mode:" << 1 << "";
        QTest::newRow("info text") << 1 << "" << 0 << "QLabel";
        QTest::newRow("check box") << 2 << "" << 0 << "QCheckBox";
        QTest::newRow("line edit") << 3 << "Name:" << 0 << "QLineEdit";
        QTest::newRow("text area") << 4 << "Notes:" << 0 << "QTextEdit";
        QTest::newRow("spin box") << 5 << "Count:" << 0 << "QSpinBox";
        // Double, time and busy fields each get only a label row, with nothing in column 1.
        QTest::newRow("double has no editor") << 6 << "Ratio:" << 0 << "";
        QTest::newRow("combo box") << 7 << "Resolution:" << 0 << "QComboBox";
        QTest::newRow("combo with button") << 8 << "Network:" << 0 << "ComboBoxWithButtonWidget";
        QTest::newRow("button") << 9 << "" << 0 << "QPushButton";
        QTest::newRow("date-time") << 10 << "Camera time:" << 0 << "DateTimeWidget";
        QTest::newRow("header/footer") << 11 << "Progress:" << 0 << "QLabel";
        QTest::newRow("time has no editor") << 12 << "Interval:" << 0 << "";
        QTest::newRow("busy has no editor") << 13 << "Working:" << 0 << "";
    }

    void buildsEveryFieldType()
    {
        QFETCH(int, row);
        QFETCH(QString, labelText);
        QFETCH(int, labelColumn);
        QFETCH(QString, editorClass);
        QObject owner;
        AllTypesForm form(&owner);
        // The arguments are the title, the list, whether a Cancel button exists, whether the
        // dialog is modal (outcome checks both) and the size.
        FieldEditDialog* dialog = createFieldEditDialog(QStringLiteral("All"), form.list, true, false, QSize(600, 600));
        QVERIFY(dialog->isVisible());

        auto* label = cellAs<QLabel>(dialog, row, labelColumn);
        if (labelText.isEmpty()) {
            // Rows without their own label must leave column 0 empty whenever the field has an
            // editor.
            QVERIFY(!cell(dialog, row, 0) || editorClass.isEmpty());
        } else {
            QVERIFY(label);
            QCOMPARE(label->text(), labelText);
        }
        // At row 0 column 1 holds the generic label and not an editor, so the editor check skips
        // that row.
        QWidget* editor = row == 0 ? nullptr : cell(dialog, row, 1);
        if (editorClass.isEmpty()) {
            QVERIFY(!editor);
        } else {
            QVERIFY(editor);
            // Compares the exact class name, so an editor of a subclass would not match.
            QCOMPARE(QString::fromLatin1(editor->metaObject()->className()), editorClass);
            // Every editor must stretch across the row but keep its height fixed.
            QCOMPARE(editor->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
            QCOMPARE(editor->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        }
        // Only the line edit carries a payload.
        auto* details = cellAs<QPushButton>(dialog, row, 2);
        QCOMPARE(details != nullptr, row == 3);
    }

    // Building writes nothing into the fields; editors start from the fields' values.
    void initialValues()
    {
        QObject owner;
        AllTypesForm form(&owner);
        // The spies are connected before the dialog exists, so any write back made while the
        // dialog is built would be counted.
        QSignalSpy rowChanges(form.list, &QAbstractItemModel::dataChanged);
        QSignalSpy numberSpy(form.number, &IntInputField::valueChanged);
        QSignalSpy comboSpy(form.combo, &ComboBoxField::currentIndexChanged);
        QSignalSpy areaSpy(form.area, &TextInputField::textChanged);
        FieldEditDialog* dialog = createFieldEditDialog(QStringLiteral("All"), form.list, true, false, QSize(600, 600));
        // Adding all four counts means that a single signal from any of them fails the test.
        QCOMPARE(numberSpy.count() + comboSpy.count() + areaSpy.count() + rowChanges.count(), 0);

        QCOMPARE(cellAs<QCheckBox>(dialog, 2, 1)->isChecked(), true);
        QCOMPARE(cellAs<QCheckBox>(dialog, 2, 1)->text(), QStringLiteral("Enable"));
        QCOMPARE(cellAs<QLineEdit>(dialog, 3, 1)->text(), QStringLiteral("cam"));
        QCOMPARE(cellAs<QLineEdit>(dialog, 3, 1)->placeholderText(), QStringLiteral("camera name"));
        QCOMPARE(cellAs<QTextEdit>(dialog, 4, 1)->toPlainText(), QStringLiteral("first"));
        auto* spin = cellAs<QSpinBox>(dialog, 5, 1);
        QCOMPARE(spin->value(), 10); // range first, then the value
        QCOMPARE(spin->suffix(), QStringLiteral(" s"));
        // The clamp to 10 stays inside the editor: the field still holds 25, and numberSpy saw no
        // change.
        QCOMPARE(form.number->value(), 25);
        // With no current index on the field, the combo box also shows no selection even though it
        // holds both rows.
        QCOMPARE(cellAs<QComboBox>(dialog, 7, 1)->currentIndex(), -1);
        QCOMPARE(cellAs<QComboBox>(dialog, 7, 1)->count(), 2);
        QCOMPARE(cellAs<QComboBox>(dialog, 7, 1)->itemText(1), QStringLiteral("4K"));
        QCOMPARE(form.combo->currentIndex(), -1);
        auto* comboButton = cellAs<ComboBoxWithButtonWidget>(dialog, 8, 1);
        QCOMPARE(comboButton->comboBox()->currentIndex(), 1);
        QCOMPARE(comboButton->findChild<QPushButton*>()->text(), QStringLiteral("Scan"));
        auto* button = cellAs<QPushButton>(dialog, 9, 1);
        QCOMPARE(button->text(), QStringLiteral("Record"));
        QVERIFY(!button->icon().isNull());
        // The date-time editor starts from exactly the field's value.
        QCOMPARE(cellAs<DateTimeWidget>(dialog, 10, 1)->dateTime(), form.dateTime->dateTime());
        // The header/footer row shows the footer text in column 1.
        QCOMPARE(cellAs<QLabel>(dialog, 11, 1)->text(), QStringLiteral("0 of 3"));
    }

    void fieldChangesReachWidgets()
    {
        QObject owner;
        AllTypesForm form(&owner);
        FieldEditDialog* dialog = createFieldEditDialog(QStringLiteral("All"), form.list, true, false, QSize(600, 600));

        // Each check below runs right after the field update with no event processing in between,
        // so field changes must reach the widgets synchronously.
        form.generic->update_label(QStringLiteral("Title"));
        QCOMPARE(cellAs<QLabel>(dialog, 0, 1)->text(), QStringLiteral("Title")); // no colon after a change
        form.info->update_label(QStringLiteral("New info"));
        QCOMPARE(cellAs<QLabel>(dialog, 1, 1)->text(), QStringLiteral("New info"));
        form.check->set_checked(false);
        // Two updates in a row on the same field are both applied, the checked state and the text.
        form.check->update_label(QStringLiteral("On"));
        QCOMPARE(cellAs<QCheckBox>(dialog, 2, 1)->isChecked(), false);
        QCOMPARE(cellAs<QCheckBox>(dialog, 2, 1)->text(), QStringLiteral("On"));
        form.line->set_text(QStringLiteral("other"));
        // The read-only flag is mirrored as well as the text.
        form.line->update_readonly(true);
        QCOMPARE(cellAs<QLineEdit>(dialog, 3, 1)->text(), QStringLiteral("other"));
        QVERIFY(cellAs<QLineEdit>(dialog, 3, 1)->isReadOnly());
        form.area->update_readonly(true);
        QVERIFY(cellAs<QTextEdit>(dialog, 4, 1)->isReadOnly());
        form.number->set_value(7);
        QCOMPARE(cellAs<QSpinBox>(dialog, 5, 1)->value(), 7);
        form.combo->set_currentIndex(1);
        QCOMPARE(cellAs<QComboBox>(dialog, 7, 1)->currentIndex(), 1);
        form.comboButton->set_currentIndex(0);
        // Both the index and the button text of the combined widget follow the field.
        form.comboButton->update_buttonText(QStringLiteral("Rescan"));
        auto* comboButton = cellAs<ComboBoxWithButtonWidget>(dialog, 8, 1);
        QCOMPARE(comboButton->comboBox()->currentIndex(), 0);
        QCOMPARE(comboButton->findChild<QPushButton*>()->text(), QStringLiteral("Rescan"));
        form.button->update_label(QStringLiteral("Stop"));
        QCOMPARE(cellAs<QPushButton>(dialog, 9, 1)->text(), QStringLiteral("Stop"));
        const QDateTime later(QDate(2022, 2, 2), QTime(2, 2));
        form.dateTime->set_dateTime(later);
        QCOMPARE(cellAs<DateTimeWidget>(dialog, 10, 1)->dateTime(), later);
        // Changing the footer rewrites the label that showed "0 of 3".
        form.headerFooter->update_footer(QStringLiteral("2 of 3"));
        QCOMPARE(cellAs<QLabel>(dialog, 11, 1)->text(), QStringLiteral("2 of 3"));
    }

    void widgetEditsReachFields()
    {
        QObject owner;
        AllTypesForm form(&owner);
        FieldEditDialog* dialog = createFieldEditDialog(QStringLiteral("All"), form.list, true, false, QSize(600, 600));

        // The field started checked, so one click must leave it unchecked.
        cellAs<QCheckBox>(dialog, 2, 1)->click();
        QCOMPARE(form.check->checked(), false);

        auto* line = cellAs<QLineEdit>(dialog, 3, 1);
        line->setText(QStringLiteral("typed"));
        QCOMPARE(form.line->text(), QStringLiteral("cam")); // not on each keystroke
        // Emitted by hand, as QLineEdit does on Return or when it loses focus; only then is the
        // text written to the field.
        emit line->editingFinished();
        QCOMPARE(form.line->text(), QStringLiteral("typed"));

        // Unlike the line edit, the spin box and combo box write through as soon as their value
        // changes.
        cellAs<QSpinBox>(dialog, 5, 1)->setValue(3);
        QCOMPARE(form.number->value(), 3);
        cellAs<QComboBox>(dialog, 7, 1)->setCurrentIndex(0);
        QCOMPARE(form.combo->currentIndex(), 0);

        auto* comboButton = cellAs<ComboBoxWithButtonWidget>(dialog, 8, 1);
        comboButton->comboBox()->setCurrentIndex(0);
        QCOMPARE(form.comboButton->currentIndex(), 0);
        // The spy is connected after the index change, so only the click below is counted.
        QSignalSpy buttonClicked(form.comboButton, &ComboboxButtonField::buttonClicked);
        comboButton->findChild<QPushButton*>()->click();
        QCOMPARE(buttonClicked.count(), 1);

        QSignalSpy clicked(form.button, &ButtonField::clicked);
        cellAs<QPushButton>(dialog, 9, 1)->click();
        QCOMPARE(clicked.count(), 1);

        auto* dateTime = cellAs<DateTimeWidget>(dialog, 10, 1);
        const QDateTime edited(QDate(2019, 9, 9), QTime(9, 9));
        dateTime->findChild<QDateTimeEdit*>()->setDateTime(edited);
        // Setting the inner QDateTimeEdit alone leaves the field's date untouched.
        QCOMPARE(form.dateTime->dateTime(), QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5)));
        // The btnSetDate button is what writes the edited date into the field.
        dateTime->findChild<QPushButton*>(QStringLiteral("btnSetDate"))->click();
        QCOMPARE(form.dateTime->dateTime(), edited);
    }

    // With apply-button text set, the editor becomes a TextInputWithButtonWidget: editingFinished
    // no longer commits, only btnApply does, and the password flag gives Password echo mode.
    void applyButtonCommitsText()
    {
        QObject owner;
        auto* list = new GenericFieldList(&owner);
        auto* field = new TextInputField(QStringLiteral("Password"), QStringLiteral("old"));
        field->set_applyButtonText(QStringLiteral("Set"));
        field->set_isPassword(true);
        list->append(field);
        FieldEditDialog* dialog = createFieldEditDialog(QStringLiteral("P"), list, true, false, QSize(400, 200));
        auto* widget = cellAs<TextInputWithButtonWidget>(dialog, 0, 1);
        QVERIFY(widget);
        QCOMPARE(widget->lineEdit()->echoMode(), QLineEdit::Password);
        widget->lineEdit()->setText(QStringLiteral("new"));
        emit widget->lineEdit()->editingFinished();
        // editingFinished, which commits on a plain line edit, does nothing here.
        QCOMPARE(field->text(), QStringLiteral("old"));
        auto* apply = widget->findChild<QPushButton*>(QStringLiteral("btnApply"));
        QCOMPARE(apply->text(), QStringLiteral("Set"));
        apply->click();
        QCOMPARE(field->text(), QStringLiteral("new"));
    }

    // Typing into a text area writes HTML into the field without the field's echo
    // resetting the document (which would move the cursor to the start).
    void textAreaKeepsCursor()
    {
        QObject owner;
        auto* list = new GenericFieldList(&owner);
        auto* field = new TextInputField(QStringLiteral("Notes"), QString());
        field->setMultiline(true);
        list->append(field);
        FieldEditDialog* dialog = createFieldEditDialog(QStringLiteral("T"), list, true, false, QSize(400, 300));
        auto* edit = cellAs<QTextEdit>(dialog, 0, 1);
        QSignalSpy spy(field, &TextInputField::textChanged);
        // Real key events typed into the text area, one character at a time.
        QTest::keyClicks(edit, QStringLiteral("abc"));
        QCOMPARE(edit->toPlainText(), QStringLiteral("abc"));
        QCOMPARE(edit->textCursor().position(), 3);
        // At least one change per key typed; more are allowed.
        QVERIFY(spy.count() >= 3);
        // The field stores the document as HTML, matching toHtml exactly, and not the plain text.
        QCOMPARE(field->text(), edit->toHtml());
        QVERIFY(field->text().contains(QStringLiteral("<html>")));

        // The owner's own change still reaches the editor.
        field->set_text(QStringLiteral("replaced"));
        // A change made by the owner replaces the document; the cursor rule above covers only the
        // editor's own echo.
        QCOMPARE(edit->toPlainText(), QStringLiteral("replaced"));
        QCOMPARE(field->text(), edit->toHtml());
    }

    // With a payload the row has three widgets (label, line edit and details button); the field is
    // hidden before the dialog is built, and each later visible or enabled change must reach all
    // three.
    void visibleAndEnabledFollowTheField()
    {
        QObject owner;
        auto* list = new GenericFieldList(&owner);
        auto* field = new TextInputField(QStringLiteral("Name"), QString());
        field->update_payload(payload(QStringLiteral("k"), 1));
        field->update_visible(false);
        list->append(field);
        FieldEditDialog* dialog = createFieldEditDialog(QStringLiteral("V"), list, true, false, QSize(400, 300));
        const QList<QWidget*> widgets{cell(dialog, 0, 0), cell(dialog, 0, 1), cell(dialog, 0, 2)};
        for (QWidget* w : widgets)
            QVERIFY(w && !w->isVisible());
        field->update_visible(true);
        for (QWidget* w : widgets)
            QVERIFY(w->isVisible());
        field->update_enabled(false);
        for (QWidget* w : widgets)
            QVERIFY(!w->isEnabled());
        field->update_enabled(true);
        for (QWidget* w : widgets)
            QVERIFY(w->isEnabled());
    }

    // A header is added whenever the section differs from the current one; an empty section keeps
    // the current one. Headers take rows too: "A A B A" gives 3 headers plus 4 fields, rows 0 to
    // 6, so the last field is at row 6; "A '' A" gives 1 header plus 3 fields, rows 0 to 3.
    void sections_data()
    {
        QTest::addColumn<QStringList>("sections");
        QTest::addColumn<QStringList>("headers");
        QTest::addColumn<int>("lastFieldRow");
        QTest::newRow("A A B A") << QStringList{"A", "A", "B", "A"} << QStringList{"A", "B", "A"} << 6;
        QTest::newRow("empty keeps the current one") << QStringList{"A", "", "A"} << QStringList{"A"} << 3;
        QTest::newRow("none") << QStringList{"", ""} << QStringList{} << 1;
    }

    void sections()
    {
        QFETCH(QStringList, sections);
        QFETCH(QStringList, headers);
        QFETCH(int, lastFieldRow);
        QObject owner;
        auto* list = new GenericFieldList(&owner);
        GenericField* last = nullptr;
        for (const QString& s : sections) {
            // The label embeds the section name so each row's text can be told apart.
            last = new InfoTextField(QStringLiteral("text in ") + s);
            last->update_section(s);
            list->append(last);
        }
        last->update_visible(false); // a section header follows no field
        FieldEditDialog* dialog = createFieldEditDialog(QStringLiteral("S"), list, true, false, QSize(400, 300));
        QCOMPARE(::headers(dialog), headers);
        // The hidden last field still takes its row, and an info text label sits in column 1.
        QCOMPARE(cellAs<QLabel>(dialog, lastFieldRow, 1)->text(), last->label());
        if (!headers.isEmpty()) {
            // With any headers, row 0 is a header that spans the row, is shown and uses a bold
            // font.
            auto* header = cellAs<QLabel>(dialog, 0, 0);
            QVERIFY(header->isVisible());
            QVERIFY(header->font().bold());
        }
    }

    // Escape counts as a cancel even without a Cancel button, and closing the window always
    // cancels; only Ok saves.
    void outcome_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("cancelable");
        QTest::addColumn<int>("saves");
        QTest::addColumn<int>("cancels");
        QTest::newRow("ok") << "ok" << true << 1 << 0;
        QTest::newRow("cancel") << "cancel" << true << 0 << 1;
        QTest::newRow("escape") << "escape" << true << 0 << 1;
        QTest::newRow("escape when not cancelable") << "escape" << false << 0 << 1;
        QTest::newRow("close button") << "close" << false << 0 << 1;
    }

    void outcome()
    {
        QFETCH(QString, action);
        QFETCH(bool, cancelable);
        QFETCH(int, saves);
        QFETCH(int, cancels);
        QObject owner;
        auto* list = new GenericFieldList(&owner);
        list->append(new CheckboxField(QStringLiteral("c"), false));
        QSignalSpy saveSpy(list, &GenericFieldList::save);
        QSignalSpy cancelSpy(list, &GenericFieldList::cancel);
        // QPointer lets the test see that the dialog deleted itself.
        QPointer<FieldEditDialog> dialog
            = createFieldEditDialog(QStringLiteral("O"), list, cancelable, true, QSize(300, 200));
        QVERIFY(dialog->isModal());
        auto* box = dialog->findChild<QDialogButtonBox*>();
        // The Cancel button exists only for a cancelable dialog; Ok is always there.
        QCOMPARE(box->button(QDialogButtonBox::Cancel) != nullptr, cancelable);
        QVERIFY(box->button(QDialogButtonBox::Ok));
        if (action == QLatin1String("ok"))
            box->button(QDialogButtonBox::Ok)->click();
        else if (action == QLatin1String("cancel"))
            box->button(QDialogButtonBox::Cancel)->click();
        else if (action == QLatin1String("escape"))
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            dialog->close();
        QCOMPARE(saveSpy.count(), saves);
        QCOMPARE(cancelSpy.count(), cancels);
        QVERIFY(!dialog->isVisible());
        flushDeletes();
        // The dialog deletes itself, but the list stays alive with its owner.
        QVERIFY(!dialog); // the dialog deletes itself; the list stays with its owner
        QVERIFY(list->count() == 1);
    }

    // A name typed and the form left at once, without Return or Tab: the field has the
    // text before the owner hears of the outcome (and stores or drops it).
    void editInProgressReachesFieldFirst_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("escape") << "escape";
        QTest::newRow("close box") << "close";
        QTest::newRow("ok") << "ok";
    }

    void editInProgressReachesFieldFirst()
    {
        QFETCH(QString, action);
        QObject owner;
        auto* list = new GenericFieldList(&owner);
        auto* name = new TextInputField(QStringLiteral("Camera name"), QStringLiteral("Old"));
        list->append(name);
        QStringList seenByOwner;
        // Records the field's text at the moment the owner hears save or cancel, which shows
        // whether the edit arrived first.
        auto record = [&] { seenByOwner << name->text(); };
        connect(list, &GenericFieldList::save, &owner, record);
        connect(list, &GenericFieldList::cancel, &owner, record);
        FieldEditDialog* dialog = createFieldEditDialog(QStringLiteral("N"), list, false, true, QSize(300, 200));
        // The dialog must be active and the line edit focused so the typed keys land there, as in
        // real use.
        QApplication::setActiveWindow(dialog);
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        auto* edit = cellAs<QLineEdit>(dialog, 0, 1);
        edit->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(edit->hasFocus());
        // Selecting everything makes the typed "New" replace "Old" instead of adding to it.
        edit->selectAll();
        QTest::keyClicks(edit, QStringLiteral("New"));
        QCOMPARE(name->text(), QStringLiteral("Old")); // not on each key
        if (action == QLatin1String("escape"))
            QTest::keyClick(edit, Qt::Key_Escape);
        else if (action == QLatin1String("close"))
            dialog->close();
        else
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        // Exactly one outcome signal was seen, and the text had reached the field by then,
        // whichever way the form was left.
        QCOMPARE(seenByOwner, QStringList{QStringLiteral("New")});
    }

    // The owner ends the form itself (a background step finished): its handler runs as on
    // Ok, and its editingFinished closes the dialog.
    void ownerEndsTheEdit()
    {
        QObject owner;
        auto* list = new GenericFieldList(&owner);
        list->append(new CheckboxField(QStringLiteral("c"), false));
        int handled = 0;
        // The handler ends the edit from inside save, emitting editingFinished synchronously, and
        // then schedules the list's deletion.
        connect(list, &GenericFieldList::save, &owner, [&]() {
            ++handled;
            emit list->editingFinished();
            list->deleteLater();
        });
        // QSize(-1, -1) asks for a dialog fitted to its contents.
        QPointer<FieldEditDialog> dialog = createFieldEditDialog(QStringLiteral("E"), list, true, false, QSize(-1, -1));
        QVERIFY(dialog->isVisible());
        // save is emitted directly, without pressing Ok, as a background step would.
        emit list->save();
        // The dialog emits no second save of its own when it closes this way.
        QCOMPARE(handled, 1);
        QVERIFY(!dialog->isVisible());
        flushDeletes();
        QVERIFY(!dialog);
        // After the flush the list is gone, so owner has no children left.
        QVERIFY(owner.children().isEmpty());
    }

    // Removing the last field emits cancel exactly once, while earlier removals emit nothing; the
    // dialog stays open until the list emits editingFinished.
    void emptiedListCancelsButStaysOpen()
    {
        QObject owner;
        auto* list = new GenericFieldList(&owner);
        auto* a = new CheckboxField(QStringLiteral("a"), false);
        auto* b = new CheckboxField(QStringLiteral("b"), false);
        list->append(a);
        list->append(b);
        QSignalSpy cancelSpy(list, &GenericFieldList::cancel);
        QPointer<FieldEditDialog> dialog = createFieldEditDialog(QStringLiteral("E"), list, true, false, QSize(300, 200));
        list->remove(a);
        QCOMPARE(cancelSpy.count(), 0);
        list->remove(b);
        QCOMPARE(cancelSpy.count(), 1);
        flushDeletes(); // the removed fields go; their widgets lose their bindings
        QVERIFY(dialog && dialog->isVisible());
        cellAs<QCheckBox>(dialog, 0, 1)->click(); // nothing left to write into
        // editingFinished closes the dialog and schedules its deletion, which the flush below then
        // carries out.
        emit list->editingFinished();
        flushDeletes();
        QVERIFY(!dialog);
    }

    // The owner deletes the list (and with it the fields) while the dialog is open, with an
    // edit in progress. Nothing may reach the dead list or fields (run under AddressSanitizer).
    void listDeletedWhileOpen()
    {
        QObject owner;
        AllTypesForm form(&owner);
        int cancels = 0;
        // Counts cancel signals so the test can check that deleting the list emits none.
        connect(form.list, &GenericFieldList::cancel, &owner, [&]() { ++cancels; });
        QPointer<FieldEditDialog> dialog = createFieldEditDialog(QStringLiteral("D"), form.list, true, true, QSize(600, 600));
        QVERIFY(QTest::qWaitForWindowActive(dialog) || dialog->isVisible());
        auto* line = cellAs<QLineEdit>(dialog, 3, 1);
        line->setFocus();
        line->setText(QStringLiteral("unsaved"));
        // QPointers guard the widgets, which may be deleted together with the dialog.
        QPointer<QPushButton> details = cellAs<QPushButton>(dialog, 3, 2);
        QPointer<QCheckBox> check = cellAs<QCheckBox>(dialog, 2, 1);

        // Deleting the list hides the dialog at once, without a cancel signal.
        delete form.list;
        QCOMPARE(cancels, 0);
        QVERIFY(!dialog->isVisible());
        // Widgets still alive until the deferred deletion: using them reaches nothing.
        if (details)
            details->click();
        if (check)
            check->click();
        flushDeletes();
        QVERIFY(!dialog);
        // Clicking the details button after the list was deleted opened no CommandInfoDialog.
        QVERIFY(!m_mainWindow.findChild<CommandInfoDialog*>());
    }

    void payloadDetailsFollowTheField()
    {
        QObject owner;
        auto* list = new GenericFieldList(&owner);
        auto* field = new ButtonField(QStringLiteral("Power"));
        field->update_payload(payload(QStringLiteral("cmd"), QStringLiteral("off")));
        auto* other = new CheckboxField(QStringLiteral("keep"), false);
        list->append(field);
        list->append(other);
        FieldEditDialog* dialog = createFieldEditDialog(QStringLiteral("P"), list, true, false, QSize(400, 300));
        QPointer<QPushButton> details = cellAs<QPushButton>(dialog, 0, 2);
        // The details button is a narrow "+" button at most 40 pixels wide.
        QCOMPARE(details->text(), QStringLiteral("+"));
        QCOMPARE(details->maximumWidth(), 40);
        // The payload changes after the dialog is built, so the details dialog must read the
        // payload when it is clicked.
        field->update_payload(payload(QStringLiteral("cmd"), QStringLiteral("<b>now</b>")));
        details->click();
        // The details dialog is parented under the main window, shown, and not modal.
        QPointer<CommandInfoDialog> info = m_mainWindow.findChild<CommandInfoDialog*>();
        QVERIFY(info && info->isVisible() && !info->isModal());
        // The value is shown quoted after its key, with its markup kept as literal text.
        QCOMPARE(info->text().trimmed(), QStringLiteral("cmd: \"<b>now</b>\"")); // the payload of the moment

        delete field; // removed from the list as it goes
        flushDeletes();
        // The open details dialog closes together with its field.
        QVERIFY(!info);
        // The other field remains, so the edit dialog stays open.
        QVERIFY(dialog->isVisible());
        details->click(); // reaches nothing
        QVERIFY(!m_mainWindow.findChild<CommandInfoDialog*>());
    }

    void sizeAndParent()
    {
        QObject owner;
        auto* list = new GenericFieldList(&owner);
        list->append(new InfoTextField(QStringLiteral("x")));
        // A given size is applied exactly, and a list whose owner is not a widget gets the main
        // window as its parent.
        FieldEditDialog* fixed = createFieldEditDialog(QStringLiteral("Fixed"), list, true, false, QSize(600, 600));
        QCOMPARE(fixed->size(), QSize(600, 600));
        QCOMPARE(fixed->windowTitle(), QStringLiteral("Fixed"));
        QCOMPARE(fixed->parentWidget(), &m_mainWindow); // list of a non-widget owner

        FieldEditDialog* fitted = createFieldEditDialog(QStringLiteral("Fit"), list, true, false, QSize(-1, -1));
        QVERIFY(fitted->width() < 500 && fitted->height() < 300); // fitted to one short line

        // A list owned by something inside another dialog opens over that dialog's parent
        // widget: the lookup runs twice.
        QDialog host(&m_mainWindow);
        QObject inner(&host);
        auto* hosted = new GenericFieldList(&inner);
        // The host QDialog belongs to the main window, so the lookup passes over the host and
        // lands on the main window.
        FieldEditDialog* nested = createFieldEditDialog(QStringLiteral("N"), hosted, true, false, QSize(300, 200));
        QCOMPARE(nested->parentWidget(), &m_mainWindow);
        QWidget hostWindow;
        QDialog hostChild(&hostWindow);
        auto* direct = new GenericFieldList(&hostChild);
        // The list's owner is itself a QDialog, so the parent becomes that dialog's parent widget,
        // hostWindow.
        FieldEditDialog* overHost = createFieldEditDialog(QStringLiteral("H"), direct, true, false, QSize(300, 200));
        QCOMPARE(overHost->parentWidget(), &hostWindow);
        // Both dialogs are deleted here, while the stack objects they were built from are still
        // alive.
        delete overHost;
        delete nested;
    }

    // The wheel over a form scrolls it; a choice, number or date changes only in the editor
    // the user has clicked or tabbed into (every change of a camera's field is sent at once).
    void wheelChangesOnlyAFocusedEditor_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("spin box") << "spin";
        QTest::newRow("combo box") << "combo";
        QTest::newRow("date-time editor") << "dateTime";
    }

    void wheelChangesOnlyAFocusedEditor()
    {
        QFETCH(QString, kind);
        QObject owner;
        auto* list = new GenericFieldList(&owner);
        GenericField* target = nullptr;
        QByteArray property;
        if (kind == QLatin1String("spin")) {
            // The maximum of 65535 leaves room for one wheel step from 600 in either direction.
            target = new IntInputField(QStringLiteral("Power off delay"), 600);
            static_cast<IntInputField*>(target)->update_maximum(65535);
            property = "value";
        } else if (kind == QLatin1String("combo")) {
            auto* combo = new ComboBoxField(QStringLiteral("Resolution"));
            combo->rows()->appendStringList({QStringLiteral("720p"), QStringLiteral("1080p"), QStringLiteral("4K")});
            // Index 1 of three, so a wheel step in either direction changes the choice.
            combo->set_currentIndex(1);
            target = combo;
            property = "currentIndex";
        } else {
            target = new DateTimeField(QStringLiteral("Camera time"), QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5)));
            property = "dateTime";
        }
        list->append(target);
        // Enough rows below it for the form to scroll.
        for (int i = 0; i < 30; ++i)
            list->append(new CheckboxField(QStringLiteral("Option %1").arg(i), false));
        // Field and editor name their value alike; the field's change signal is what a
        // camera sends on.
        const QMetaObject* meta = target->metaObject();
        // Looks up the notify signal of the property that has the same name on the field and on
        // the editor.
        const QMetaMethod notify = meta->property(meta->indexOfProperty(property)).notifySignal();
        // The leading "2" is the code that Qt's SIGNAL() macro prefixes, which string-based
        // QSignalSpy expects.
        QSignalSpy fieldChanges(target, QByteArray("2" + notify.methodSignature()).constData());
        const QVariant fieldBefore = target->property(property);
        // Not cancelable and not modal; at 400 by 250 the 31 rows overflow, so the scroll area can
        // scroll.
        FieldEditDialog* dialog = createFieldEditDialog(QStringLiteral("W"), list, false, false, QSize(400, 250));
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QWidget* editor = cell(dialog, 0, 1);
        // DateTimeWidget wraps a QDateTimeEdit, and the wheel and the property are both taken from
        // that inner editor.
        if (auto* dateTime = qobject_cast<DateTimeWidget*>(editor))
            editor = dateTime->findChild<QDateTimeEdit*>();
        QVERIFY(editor);
        QScrollBar* scroll = dialog->findChild<QScrollArea*>()->verticalScrollBar();
        // The form can scroll and starts at the top.
        QVERIFY(scroll->maximum() > 0);
        QCOMPARE(scroll->value(), 0);
        const QVariant before = editor->property(property);

        auto turnWheelDown = [editor] {
            const QPointF inside(editor->width() / 2, editor->height() / 2);
            // An angle delta of -120 on y is one standard notch turned toward the user, which
            // scrolls down.
            QWheelEvent wheel(inside, editor->mapToGlobal(inside.toPoint()), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            // As from the window system: only such a wheel travels on to the parents and
            // may give the focus (as Qt::WheelFocus does).
            // (sendEvent would clear the mark; QTest's own key clicks go this way too).
            QSpontaneKeyEvent::setSpontaneous(&wheel);
            qApp->notify(editor, &wheel);
        };
        QVERIFY(!editor->hasFocus());
        // First pass, without focus: the value stays, the editor does not take focus, and no field
        // signal fires.
        turnWheelDown();
        QCOMPARE(editor->property(property), before);
        QVERIFY(!editor->hasFocus());
        QCOMPARE(fieldChanges.count(), 0);
        QCOMPARE(target->property(property), fieldBefore);
        // The form scrolled instead of the editor changing.
        QVERIFY(scroll->value() > 0); // the form scrolled instead
        QCoreApplication::processEvents(); // the scrolled form's paint requests
        // Saves a picture of the scrolled dialog to the test output path; the test fails if
        // writing it fails.
        QVERIFY(dialog->grab().save(kxtest::outputPath(QStringLiteral("wheel-%1.png").arg(kind))));

        QApplication::setActiveWindow(dialog);
        // Second pass, with the editor focused by Tab: now the wheel changes its value.
        editor->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(editor->hasFocus());
        const int scrolled = scroll->value();
        turnWheelDown();
        QVERIFY(editor->property(property) != before);
        // The focused editor consumes the wheel, so the form does not scroll.
        QCOMPARE(scroll->value(), scrolled);
        if (kind != QLatin1String("dateTime")) // a date is stored only by its Set button
            QVERIFY(fieldChanges.count() > 0);
    }

    void emptyListAndNullList()
    {
        QObject owner;
        auto* list = new GenericFieldList(&owner);
        QSignalSpy cancelSpy(list, &GenericFieldList::cancel);
        // A list with no fields still opens a shown dialog and emits no cancel, unlike a list
        // emptied while open.
        QPointer<FieldEditDialog> dialog = createFieldEditDialog(QStringLiteral("Empty"), list, true, false, QSize(300, 200));
        QVERIFY(dialog->isVisible());
        // The grid holds nothing but its spacer item.
        QCOMPARE(gridOf(dialog)->count(), 1); // only the spacer
        QCOMPARE(cancelSpy.count(), 0);

        // A null list must print a warning matching "No field list", and then no dialog is
        // returned.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("No field list"));
        QVERIFY(!createFieldEditDialog(QStringLiteral("None"), nullptr, true, false, QSize()));
    }

private:
    // A member, so it outlives every dialog parented to it during a test; cleanup skips it.
    QWidget m_mainWindow;
};

KX_TEST_MAIN(TestFieldEditDialog)
#include "test_fieldeditdialog.moc"
