/*
 * Unit tests for the helper widgets behind the fields: the command details dialog, the date-time
 * widget, the text input and combo box that each carry a button, the parent-widget lookup, the
 * guarded main window reference and the shared icon font. Each slot builds its own widgets; signal
 * spies check that values are announced only on button presses or real changes. The lookup tests
 * register a main window and unregister or delete it before returning, so no later slot sees a
 * stale one.
 */
#include "kxtest.h"

#include "fields/comboboxwithbuttonwidget.h"
#include "fields/commandinfodialog.h"
#include "fields/datetimewidget.h"
#include "fields/iconfont.h"
#include "fields/parentwidget.h"
#include "fields/textinputwithbuttonwidget.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>

namespace {
// Pixels of the glyph colour in an icon drawn at `size`.
int pixelsOfColour(const QIcon& icon, const QColor& colour, int size = 32)
{
    // Converting to ARGB32 makes pixelColor read alike whatever format the pixmap had; a pixel
    // counts when alpha is above 200 and each channel is within 39 of the colour.
    const QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 200 && qAbs(c.red() - colour.red()) < 40 && qAbs(c.green() - colour.green()) < 40
                && qAbs(c.blue() - colour.blue()) < 40)
                ++count;
        }
    }
    return count;
}
} // namespace

class TestFieldWidgets : public QObject
{
    Q_OBJECT
private slots:
    // Each row gives keys and values inserted in that order and the exact text expected once
    // trimmed; a key with an empty value is shown with empty quotes.
    void commandInfoListsPayload_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QVariantList>("values");
        QTest::addColumn<QString>("shown");
        QTest::newRow("two entries in key order")
            << QStringList{"mode", "state"} << QVariantList{1, "on"} << "mode: \"1\"\nstate: \"on\"";
        QTest::newRow("empty map") << QStringList{} << QVariantList{} << "";
        QTest::newRow("key without value") << QStringList{"k"} << QVariantList{QVariant()} << "k: \"\"";
        // Camera-supplied text is shown as it is, never taken as markup.
        QTest::newRow("markup is escaped")
            << QStringList{"<i>x</i>"} << QVariantList{"<b>y</b> & <img src=z>"}
            << "<i>x</i>: \"<b>y</b> & <img src=z>\"";
    }

    void commandInfoListsPayload()
    {
        QFETCH(QStringList, keys);
        QFETCH(QVariantList, values);
        QFETCH(QString, shown);
        QOrderedVariantMap info;
        // keys and values in each row have the same length, since values is indexed by the
        // position in keys.
        for (int i = 0; i < keys.size(); ++i)
            info.insert(keys.at(i), values.at(i));
        CommandInfoDialog dialog;
        dialog.setCommandInfo(info);
        // trimmed() drops leading and trailing whitespace, so a final newline in the dialog's text
        // does not matter.
        QCOMPARE(dialog.text().trimmed(), shown);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Command details"));
        QVERIFY(dialog.findChild<QTextEdit*>(QStringLiteral("textEdit"))->isReadOnly());
    }

    // The QPointer becomes null if the dialog is deleted, so it still holding the dialog after
    // deferred deletes are flushed shows that Close only hid it.
    void commandInfoCloseOnlyHides()
    {
        QPointer<CommandInfoDialog> dialog = new CommandInfoDialog;
        dialog->show();
        auto* box = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        box->button(QDialogButtonBox::Close)->click();
        QVERIFY(!dialog->isVisible());
        // Processes any pending deleteLater requests now instead of waiting for an event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(dialog);
        // The test owns the dialog and deletes it itself.
        delete dialog;
    }

    void dateTimeWidgetStoresOnSetAndNow()
    {
        DateTimeWidget widget;
        auto* editor = widget.findChild<QDateTimeEdit*>(QStringLiteral("edtDate"));
        auto* set = widget.findChild<QPushButton*>(QStringLiteral("btnSetDate"));
        auto* now = widget.findChild<QPushButton*>(QStringLiteral("btnNow"));
        QVERIFY(editor && set && now);
        QVERIFY(editor->calendarPopup());
        QSignalSpy spy(&widget, &DateTimeWidget::dateTimeChanged);

        const QDateTime value(QDate(2020, 5, 17), QTime(10, 30));
        // set_dateTime returns true and emits only when the stored value changes; the repeat
        // returns false.
        QVERIFY(widget.set_dateTime(value));
        QVERIFY(!widget.set_dateTime(value));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(editor->dateTime(), value); // the editor shows what is stored

        const QDateTime edited(QDate(2021, 1, 2), QTime(3, 4));
        editor->setDateTime(edited);
        QCOMPARE(spy.count(), 1); // editing alone stores nothing
        // Pressing Set copies the editor's value into the widget and emits once.
        set->click();
        QCOMPARE(spy.count(), 2);
        QCOMPARE(widget.dateTime(), edited);

        // One second of slack on each side covers the clock being read between the two calls.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        now->click();
        QCOMPARE(spy.count(), 3);
        QVERIFY(widget.dateTime() >= before);
        QVERIFY(widget.dateTime() <= QDateTime::currentDateTime().addSecs(1));
    }

    // textChanged is emitted on each press of the apply button, not on typing, on Return or on
    // release.
    void applyButtonAnnouncesEveryPress()
    {
        TextInputWithButtonWidget widget;
        QSignalSpy spy(&widget, &TextInputWithButtonWidget::textChanged);
        widget.lineEdit()->setText(QStringLiteral("abc"));
        QTest::keyClick(widget.lineEdit(), Qt::Key_Return);
        QCOMPARE(spy.count(), 0); // typing and Return announce nothing
        auto* apply = widget.findChild<QPushButton*>(QStringLiteral("btnApply"));
        QCOMPARE(apply->text(), QStringLiteral("Apply"));
        QTest::mousePress(apply, Qt::LeftButton);
        QTest::mouseRelease(apply, Qt::LeftButton);
        // The second press has already emitted before its release, so the count is 2 here.
        QTest::mousePress(apply, Qt::LeftButton);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("abc"));
        QTest::mouseRelease(apply, Qt::LeftButton);

        // Renaming the button keeps the text typed in the line edit.
        widget.setButtonText(QStringLiteral("Go"));
        QCOMPARE(apply->text(), QStringLiteral("Go"));
        QCOMPARE(widget.lineEdit()->text(), QStringLiteral("abc"));
    }

    void comboButtonAnnouncesPress()
    {
        ComboBoxWithButtonWidget widget;
        auto* button = widget.findChild<QPushButton*>(QStringLiteral("pushButton"));
        // The button starts with the text "PushButton" until setButtonText is called.
        QCOMPARE(button->text(), QStringLiteral("PushButton"));
        widget.comboBox()->addItems({QStringLiteral("a"), QStringLiteral("b")});
        widget.comboBox()->setCurrentIndex(1);
        QSignalSpy spy(&widget, &ComboBoxWithButtonWidget::buttonPressed);
        // buttonPressed is emitted on the mouse press itself.
        QTest::mousePress(button, Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
        QTest::mouseRelease(button, Qt::LeftButton);
        widget.setButtonText(QStringLiteral("Refresh"));
        QCOMPARE(button->text(), QStringLiteral("Refresh"));
        // Renaming the button leaves the combo box selection at index 1.
        QCOMPARE(widget.comboBox()->currentIndex(), 1);
    }

    void findParentWidgetLooksFiveUp_data()
    {
        // With n plain objects in between, the dialog is the request's (n + 1)th ancestor; the
        // lookup reaches the fifth and no further, and otherwise falls back to the registered main
        // window.
        QTest::addColumn<int>("objectsBetween"); // plain objects between the request and the widget
        QTest::addColumn<bool>("getsOwnWidget");
        QTest::newRow("widget is the parent") << 0 << true;
        QTest::newRow("widget is the fifth ancestor") << 4 << true;
        QTest::newRow("widget is the sixth ancestor") << 5 << false;
    }

    void findParentWidgetLooksFiveUp()
    {
        QFETCH(int, objectsBetween);
        QFETCH(bool, getsOwnWidget);
        QWidget mainWindow;
        setMainWindowWidget(&mainWindow);
        QDialog owner;
        QObject* parent = &owner;
        // Each new object is a child of the previous one, so the chain is deleted with the dialog.
        for (int i = 0; i < objectsBetween; ++i)
            parent = new QObject(parent);
        QObject request(parent);
        // With 4 objects the chain is request, four plain objects, dialog, so the dialog is the
        // fifth ancestor and is returned; with 5 it is the sixth and the main window is returned.
        QCOMPARE(findParentWidget(&request), getsOwnWidget ? static_cast<QWidget*>(&owner) : &mainWindow);
        QCOMPARE(findParentWidget(nullptr), &mainWindow);
        QObject orphan;
        QCOMPARE(findParentWidget(&orphan), &mainWindow);
        // Unregisters before mainWindow goes out of scope at the end of the slot.
        setMainWindowWidget(nullptr);
    }

    void mainWindowReferenceIsGuarded()
    {
        auto* window = new QWidget;
        setMainWindowWidget(window);
        QCOMPARE(mainWindowWidget(), window);
        // Once the registered widget is deleted the reference reads as null, and so does the
        // fallback of findParentWidget.
        delete window;
        QVERIFY(!mainWindowWidget());
        QVERIFY(!findParentWidget(nullptr));
    }

    // The first call creates the font object with the given parent; later calls return that object
    // whatever parent they pass; after it is deleted the next call creates a new one.
    void iconFontIsShared()
    {
        QObject owner;
        QPointer<QtAwesome> first = getQtAwesome(&owner);
        QVERIFY(first);
        QCOMPARE(first->parent(), &owner);
        QVERIFY(first->isLoaded());
        QCOMPARE(first->fontName(), QStringLiteral("FontAwesome"));
        QObject other;
        QCOMPARE(getQtAwesome(&other), first.data());
        QCOMPARE(first->parent(), &owner); // later callers' parent is ignored
        // Deleting the shared object lets the next call build a fresh one, here with no parent.
        delete first.data();
        QtAwesome* second = getQtAwesome(nullptr);
        QVERIFY(second && second->isLoaded());
        QVERIFY(!second->parent());
    }

    void iconIsDrawnInTheRequestedColour()
    {
        QtAwesome* awesome = getQtAwesome(nullptr);
        const QColor red(Qt::red);
        // The "color" option sets the colour the glyph is drawn in.
        const QIcon circle = awesome->icon(0xf111, {{QStringLiteral("color"), red}});
        QVERIFY(!circle.isNull());
        const QImage image = circle.pixmap(32, 32).toImage();
        // At 32 by 32 the centre pixel (16, 16) must be exactly the requested red.
        QCOMPARE(image.pixelColor(16, 16), red); // a filled circle, not an outlined box
        QVERIFY(pixelsOfColour(circle, red) > 200);
        // A red icon has no pixels of the dark grey the later checks expect when no colour is
        // given.
        QCOMPARE(pixelsOfColour(circle, QColor(50, 50, 50)), 0);
        // Default colour without options; another glyph gives another picture.
        const QIcon plus = awesome->icon(0xf067);
        QVERIFY(pixelsOfColour(plus, QColor(50, 50, 50)) > 20);
        // Different glyphs give different counts of grey pixels, a cheap check that they are
        // different pictures.
        QVERIFY(pixelsOfColour(plus, QColor(50, 50, 50)) != pixelsOfColour(awesome->icon(0xf111), QColor(50, 50, 50)));
    }
};

KX_TEST_MAIN(TestFieldWidgets)
#include "test_fieldwidgets.moc"
