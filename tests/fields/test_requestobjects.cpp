/*
 * Tests the request objects (progress, file picker, question, text input and list selection) and
 * the functions that show each one as a Qt dialog. The dialog functions block in the dialog's own
 * event loop, so each test first arms whenModalShown, whose timer keeps firing inside that loop
 * and plays the user's part on the box. The test then checks the signals the request emits and
 * what the dialog showed. Progress windows are not blocking: the tests drive them by updating the
 * request and flushing deferred deletes so a QPointer can show that the window is gone.
 */
#include "kxtest.h"

#include "common/translator.h"
#include "fields/parentwidget.h"
#include "fields/requestdialogs.h"
#include "fields/requestobjects.h"

#include <QComboBox>
#include <QInputDialog>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <limits>

namespace {
// Runs `act` on the modal dialog a blocking call is about to open (polled, bounded).
void whenModalShown(std::function<void(QWidget*)> act)
{
    auto* timer = new QTimer;
    // The count lives on the heap because the lambda keeps copies of what it captures and is not
    // mutable; the shared int lets every tick see and raise the same count.
    auto tries = std::make_shared<int>(0);
    // 500 ticks times 10 ms gives the five-second bound; after that the timer stops and deletes
    // itself without acting.
    constexpr int kMaxTries = 500; // 10 ms apart: five seconds
    QObject::connect(timer, &QTimer::timeout, [timer, tries, act]() {
        QWidget* modal = QApplication::activeModalWidget();
        // Acting only once the widget is visible means clicks and key presses reach a window that
        // is actually on screen.
        if (modal && modal->isVisible()) {
            // The timer stops before act runs, so a later tick cannot act a second time while act
            // is closing the box or waiting in a nested loop.
            timer->stop();
            timer->deleteLater();
            act(modal);
        } else if (++*tries > kMaxTries) {
            timer->stop();
            timer->deleteLater();
        }
    });
    // The timer starts before the caller's blocking call, and its ticks are delivered by the event
    // loop of the dialog that call opens.
    timer->start(10);
}

// Two groups with two patterns each; the filter and suffix tests and the media list check below
// all expect exactly these four patterns in this order.
QList<FilePickerExtension> imagesAndVideos()
{
    return {{QStringLiteral("Images"), {QStringLiteral("*.png"), QStringLiteral("*.jpg")}},
            {QStringLiteral("Videos"), {QStringLiteral("*.mp4"), QStringLiteral("*.avi")}}};
}
} // namespace

class TestRequestObjects : public QObject
{
    Q_OBJECT
private slots:
    // Request dialogs take this widget as their parent; progressWindowFollowsRequest checks that
    // the progress window's parent is m_mainWindow.
    void initTestCase() { setMainWindowWidget(&m_mainWindow); }

    // A new progress request starts indeterminate and cancelable. A cancel while already cancelled
    // emits no change, so two cancels give one signal. Clearing the flag is a second change and
    // the next cancel a third, which makes three.
    void progressCancelIsRecordedOnce()
    {
        ProgressObject progress(QStringLiteral("t"), QStringLiteral("m"));
        QVERIFY(progress.indeterminant());
        QVERIFY(progress.cancelable());
        QSignalSpy spy(&progress, &ProgressObject::isCanceledChanged);
        // The request reacts to its own cancel signal by setting isCanceled.
        emit progress.cancel();
        emit progress.cancel();
        QCOMPARE(spy.count(), 1);
        QVERIFY(progress.isCanceled());
        progress.update_isCanceled(false);
        emit progress.cancel();
        QVERIFY(progress.isCanceled());
        QCOMPARE(spy.count(), 3);
    }

    // No groups give a null string. Each group becomes "name (patterns joined by spaces)", and
    // groups are joined with ";;".
    void filterString_data()
    {
        QTest::addColumn<QList<FilePickerExtension>>("extensions");
        QTest::addColumn<QString>("filter");
        QTest::newRow("none") << QList<FilePickerExtension>{} << QString();
        QTest::newRow("two") << imagesAndVideos() << "Images (*.png *.jpg);;Videos (*.mp4 *.avi)";
        QTest::newRow("one pattern") << QList<FilePickerExtension>{{"Scripts", {"*.cjs"}}} << "Scripts (*.cjs)";
    }

    void filterString()
    {
        QFETCH(QList<FilePickerExtension>, extensions);
        QFETCH(QString, filter);
        // create returns a raw pointer, which the unique_ptr owns here; the empty second argument
        // does not change the filter string.
        std::unique_ptr<FilePickerObject> picker(
            FilePickerObject::create(QStringLiteral("t"), QString(), extensions, FilePickerObject::FSM_Multi));
        QCOMPARE(picker->filterString(), filter);
    }

    // Only a leading "*" is dropped, so "*.tar.gz" keeps both dots as ".tar.gz" and a pattern
    // without a star such as "Makefile" stays whole. Passing true also drops the dot.
    void extensionSuffixes()
    {
        QCOMPARE(FilePickerObject::extensionSuffixes(imagesAndVideos(), false),
                 (QStringList{".png", ".jpg", ".mp4", ".avi"}));
        QCOMPARE(FilePickerObject::extensionSuffixes(imagesAndVideos(), true), (QStringList{"png", "jpg", "mp4", "avi"}));
        QCOMPARE(FilePickerObject::extensionSuffixes({{"x", {"Makefile", "*.tar.gz"}}}, false),
                 (QStringList{"Makefile", ".tar.gz"}));
    }

    void standardFilterLists()
    {
        Translator* strings = Translator::instance();
        // Passing true puts an "All files" group with "*.*" first; passing false gives the same
        // list without it, as the next comparison checks.
        const QList<FilePickerExtension> media = FilePickerObject::mediaExtensions(true);
        QCOMPARE(media.size(), 3);
        QCOMPARE(media.at(0), (FilePickerExtension{strings->strAllFiles(), {"*.*"}}));
        QCOMPARE(FilePickerObject::mediaExtensions(false), media.mid(1));
        QCOMPARE(FilePickerObject::extensionSuffixes(FilePickerObject::mediaExtensions(false), false),
                 (QStringList{".png", ".jpg", ".mp4", ".avi"}));

        // The combined list is All files, Scripts, Images, Videos; the Scripts group holds the
        // single "*.cjs" pattern.
        const QList<FilePickerExtension> all = FilePickerObject::scriptAndMediaExtensions(true);
        QStringList names;
        for (const FilePickerExtension& e : all)
            names << e.name;
        QCOMPARE(names, (QStringList{strings->strAllFiles(), strings->strScripts(), strings->strImages(),
                                     strings->strVideos()}));
        QCOMPARE(all.at(1).patterns, QStringList{"*.cjs"});
        QCOMPARE(FilePickerObject::scriptExtensions(false).size(), 1);
    }

    // A default picker selects single files of the generic type and marks only "zip" as
    // non-persistent. Each update_ call returns false and emits nothing when the value does not
    // change, so two equal extension updates give one signal.
    void filePickerDefaults()
    {
        FilePickerObject picker;
        QCOMPARE(picker.selectionMode(), FilePickerObject::FSM_Single);
        QCOMPARE(picker.fileType(), FilePickerObject::FT_Generic);
        QCOMPARE(picker.nonPersistentExtensions(), StringSet{QStringLiteral("zip")});
        QVERIFY(!picker.update_nonPersistentExtensions(StringSet{QStringLiteral("zip")}));
        QSignalSpy spy(&picker, &FilePickerObject::extensionsChanged);
        QVERIFY(picker.update_extensions(imagesAndVideos()));
        QVERIFY(!picker.update_extensions(imagesAndVideos()));
        QCOMPARE(spy.count(), 1);
        QSignalSpy answer(&picker, &FilePickerObject::pickingFinished);
        // Emitted with no argument, pickingFinished carries an empty string list.
        emit picker.pickingFinished();
        QCOMPARE(answer.at(0).at(0).toStringList(), QStringList());
    }

    void questionAnswers_data()
    {
        QTest::addColumn<int>("questionType");
        QTest::addColumn<int>("defaultAnswer");
        QTest::addColumn<int>("button"); // QMessageBox::StandardButton to click; 0 = Escape, -1 = Enter
        QTest::addColumn<int>("result");
        // Ok and Yes both answer R_Ok; Cancel, No and Escape all answer R_Cancel. With Enter, the
        // answer is whichever default the row sets.
        const int ok = QuestionObject::R_Ok;
        const int cancel = QuestionObject::R_Cancel;
        const int okCancel = QuestionObject::QT_OkCancel;
        const int yesNo = QuestionObject::QT_YesNo;
        QTest::newRow("ok") << okCancel << ok << int(QMessageBox::Ok) << ok;
        QTest::newRow("cancel") << okCancel << ok << int(QMessageBox::Cancel) << cancel;
        QTest::newRow("yes") << yesNo << ok << int(QMessageBox::Yes) << ok;
        QTest::newRow("no") << yesNo << ok << int(QMessageBox::No) << cancel;
        QTest::newRow("escape") << yesNo << ok << 0 << cancel;
        // Enter gives the default answer; a question that destroys something defaults to No.
        QTest::newRow("enter, Yes by default") << yesNo << ok << -1 << ok;
        QTest::newRow("enter, No by default") << yesNo << cancel << -1 << cancel;
        QTest::newRow("enter, Cancel by default") << okCancel << cancel << -1 << cancel;
        QTest::newRow("yes while No is the default") << yesNo << cancel << int(QMessageBox::Yes) << ok;
    }

    void questionAnswers()
    {
        QFETCH(int, questionType);
        QFETCH(int, defaultAnswer);
        QFETCH(int, button);
        QFETCH(int, result);
        QuestionObject question(QStringLiteral("Delete?"), QStringLiteral("Really delete?"));
        // The constructor's default answer is R_Ok; it is checked before the row overrides it.
        QCOMPARE(question.defaultAnswer(), QuestionObject::R_Ok);
        question.update_questionType(QuestionObject::QuestionType(questionType));
        question.update_defaultAnswer(QuestionObject::Result(defaultAnswer));
        QSignalSpy spy(&question, &QuestionObject::finished);
        QString shownText;
        whenModalShown([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            // The box shows the second constructor argument as its text, which the last check
            // compares.
            shownText = box->text();
            if (button == 0) {
                QTest::keyClick(box, Qt::Key_Escape);
            } else if (button == -1) {
                // Where the user's keyboard focus is, as a real key press goes.
                QWidget* focused = QApplication::focusWidget();
                QTest::keyClick(focused && box->isAncestorOf(focused) ? focused : box, Qt::Key_Return);
            } else {
                // The rows only name buttons of their question type, so the box always has the
                // button looked up here.
                box->button(QMessageBox::StandardButton(button))->click();
            }
        });
        execQuestionDialog(&question);
        QCOMPARE(spy.count(), 1); // answered before the call returns
        QCOMPARE(spy.at(0).at(0).toInt(), result);
        QCOMPARE(shownText, QStringLiteral("Really delete?"));
    }

    void questionOverAWindowThatGoes()
    {
        // A camera's window is deleted while a question over it waits (its camera was removed):
        // the box goes with the window, the request with it, and nothing is answered or crashes.
        auto* window = new QDialog(&m_mainWindow);
        window->show();
        // The question is a child of the window, so deleting the window deletes it too; the
        // QPointer turns null when that happens.
        QPointer<QuestionObject> question = new QuestionObject(QStringLiteral("Delete?"), QStringLiteral("Sure?"), window);
        QSignalSpy spy(question.data(), &QuestionObject::finished);
        whenModalShown([&](QWidget* modal) {
            // The box is parented to the window the question belongs to, not to the main window.
            QCOMPARE(modal->parentWidget(), window);
            // This deletion happens inside the box's event loop, while execQuestionDialog is still
            // waiting.
            delete window;
        });
        execQuestionDialog(question);
        // A null pointer proves the request went with its window, and the empty spy shows it was
        // never answered.
        QVERIFY(question.isNull());
        QCOMPARE(spy.count(), 0);
    }

    // The box opens on the request's current text. Accepting gives R_Ok and the typed text;
    // rejecting gives R_Cancel and an empty string, even though text was typed. The same request
    // is run twice.
    void textInputAnswers()
    {
        TextInputObject input(QStringLiteral("Name"), QStringLiteral("Enter a name"));
        input.update_inputText(QStringLiteral("start"));
        QSignalSpy spy(&input, &TextInputObject::finished);
        QString initial;
        whenModalShown([&](QWidget* modal) {
            auto* dialog = qobject_cast<QInputDialog*>(modal);
            initial = dialog->textValue();
            dialog->setTextValue(QStringLiteral("typed"));
            dialog->accept();
        });
        execTextInputDialog(&input);
        QCOMPARE(initial, QStringLiteral("start"));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), int(QuestionObject::R_Ok));
        QCOMPARE(spy.at(0).at(1).toString(), QStringLiteral("typed"));

        whenModalShown([](QWidget* modal) {
            auto* dialog = qobject_cast<QInputDialog*>(modal);
            dialog->setTextValue(QStringLiteral("typed then cancelled"));
            dialog->reject();
        });
        execTextInputDialog(&input);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1).at(0).toInt(), int(QuestionObject::R_Cancel));
        QCOMPARE(spy.at(1).at(1).toString(), QString());
    }

    // The preselected row follows selectedIndex, and -1 opens on row 0. An empty list opens the
    // combo box at -1. A label that appears twice maps to its first row, while an empty label or a
    // cancel gives a null answer.
    void listSelectionAnswers_data()
    {
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<int>("selectedIndex");
        QTest::addColumn<int>("preselected"); // row the dialog opens on
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<int>("answerRow"); // -1: null answer
        QTest::newRow("same label twice gives the first") << QStringList{"a", "b", "a"} << 1 << 1 << "a" << true << 0;
        QTest::newRow("plain choice") << QStringList{"a", "b"} << -1 << 0 << "b" << true << 1;
        QTest::newRow("empty label counts as cancel") << QStringList{"a", ""} << 1 << 1 << "" << true << -1;
        QTest::newRow("cancelled") << QStringList{"a", "b"} << 0 << 0 << "b" << false << -1;
        QTest::newRow("empty list") << QStringList{} << -1 << -1 << "" << true << -1;
    }

    void listSelectionAnswers()
    {
        QFETCH(QStringList, labels);
        QFETCH(int, selectedIndex);
        QFETCH(int, preselected);
        QFETCH(QString, choice);
        QFETCH(bool, accept);
        QFETCH(int, answerRow);
        ListSelectionObject request(QStringLiteral("Pick"), ListSelectionObject::SM_SingleSelection);
        request.rows()->appendStringList(labels);
        request.update_selectedIndex(selectedIndex);
        QSignalSpy single(&request, &ListSelectionObject::finishedSingle);
        QSignalSpy multi(&request, &ListSelectionObject::finished);
        // The value -2 differs from every index the combo box can report, including -1 for an
        // empty list.
        int openedOn = -2;
        whenModalShown([&](QWidget* modal) {
            auto* dialog = qobject_cast<QInputDialog*>(modal);
            // The list is shown through the input dialog's combo box, whose current index is the
            // row the dialog opened on.
            openedOn = dialog->findChild<QComboBox*>()->currentIndex();
            // Setting the text value picks the combo box entry with that text.
            dialog->setTextValue(choice);
            accept ? dialog->accept() : dialog->reject();
        });
        execListSelectionDialog(&request);
        QCOMPARE(openedOn, preselected);
        QCOMPARE(single.count(), 1);
        QCOMPARE(multi.count(), 0);
        auto* answer = single.at(0).at(0).value<KeyValueItem*>();
        // The answer is compared by identity with the row's own item, so a duplicate label must
        // give row 0 rather than row 2.
        QCOMPARE(answer, answerRow < 0 ? nullptr : request.rows()->itemAt(answerRow));
    }

    void multiSelectionIsRefused()
    {
        // Multi selection is not shown as a dialog. The request warns, emits finished with true as
        // its first argument, and emits no single answer.
        ListSelectionObject request(QStringLiteral("Pick"), ListSelectionObject::SM_MultiSelection);
        request.rows()->appendStringList({QStringLiteral("a")});
        QSignalSpy multi(&request, &ListSelectionObject::finished);
        QSignalSpy single(&request, &ListSelectionObject::finishedSingle);
        // The expected warning is consumed instead of printed, and the test fails if it is never
        // output.
        QTest::ignoreMessage(QtWarningMsg, "Multi selection is not supported");
        execListSelectionDialog(&request);
        QCOMPARE(multi.count(), 1);
        QCOMPARE(multi.at(0).at(0).toBool(), true);
        QCOMPARE(single.count(), 0);
    }

    void progressWindowFollowsRequest()
    {
        ProgressObject progress(QStringLiteral("Copy"), QStringLiteral("Copying"));
        progress.update_indeterminant(false);
        QSignalSpy cancelSpy(&progress, &ProgressObject::cancel);
        // A determinate request opens a modal window over the main window with a range of 0 to
        // 100.
        QPointer<QProgressDialog> dialog = openProgressDialog(&progress);
        QVERIFY(dialog && dialog->isVisible() && dialog->isModal());
        QCOMPARE(dialog->parentWidget(), &m_mainWindow);
        QCOMPARE(dialog->maximum(), 100);
        // The value is truncated, so 45.9 shows as 45.
        progress.update_progress(45.9);
        QCOMPARE(dialog->value(), 45);
        // Cancelability is read only when the window opens, so the cancel button is still shown
        // after this update.
        progress.update_cancelable(false); // read once, when the window opened
        auto* cancel = dialog->findChild<QPushButton*>();
        QVERIFY(cancel && cancel->isVisible());
        cancel->click();
        QCOMPARE(cancelSpy.count(), 1);
        QVERIFY(progress.isCanceled());

        emit progress.finished();
        // The window deletes itself with deleteLater once the work finishes; flushing deferred
        // deletes lets the QPointer go null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!dialog);
        // The window closing at the finish adds no second cancel.
        QCOMPARE(cancelSpy.count(), 1);
    }

    // Closing the window at the end of the work is no cancel.
    void finishedProgressIsNotCancelled()
    {
        ProgressObject progress(QStringLiteral("Busy"), QStringLiteral("Working"));
        progress.update_cancelable(false);
        QSignalSpy cancelSpy(&progress, &ProgressObject::cancel);
        QPointer<QProgressDialog> dialog = openProgressDialog(&progress);
        QCOMPARE(dialog->minimum(), 0);
        // An indeterminate request sets the range to 0 to 0, which Qt draws as a busy indicator.
        QCOMPARE(dialog->maximum(), 0); // busy indicator
        // A request that cannot be cancelled has either no cancel button or a hidden one.
        QVERIFY(!dialog->findChild<QPushButton*>() || !dialog->findChild<QPushButton*>()->isVisible());
        progress.update_progress(30); // ignored while indeterminate
        emit progress.finished();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!dialog);
        QCOMPARE(cancelSpy.count(), 0);
        QVERIFY(!progress.isCanceled());
    }

    // Work that cannot be cancelled keeps its window until it ends: Escape and the close
    // button neither hide it nor report a cancel.
    void nonCancelableWindowStaysUntilFinished()
    {
        ProgressObject progress(QStringLiteral("Busy"), QStringLiteral("Working"));
        progress.update_cancelable(false);
        QSignalSpy cancelSpy(&progress, &ProgressObject::cancel);
        QPointer<QProgressDialog> dialog = openProgressDialog(&progress);
        // Escape and close() are both refused here: the window stays visible, no cancel is
        // reported, and close() returns false.
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(dialog->isVisible());
        QVERIFY(!dialog->close());
        QVERIFY(dialog->isVisible());
        QCOMPARE(cancelSpy.count(), 0);
        QVERIFY(!progress.isCanceled());

        emit progress.finished();
        // finished hides the window at once; only the deletion waits for the event loop.
        QVERIFY(!dialog->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!dialog);
        QCOMPARE(cancelSpy.count(), 0);
    }

    // Cancelable is the constructor's default, so Escape cancels: one cancel signal and isCanceled
    // set.
    void cancelableWindowCancelsOnEscape()
    {
        ProgressObject progress(QStringLiteral("Copy"), QStringLiteral("Copying"));
        QSignalSpy cancelSpy(&progress, &ProgressObject::cancel);
        QPointer<QProgressDialog> dialog = openProgressDialog(&progress);
        QTest::keyClick(dialog, Qt::Key_Escape);
        QCOMPARE(cancelSpy.count(), 1);
        QVERIFY(progress.isCanceled());
        emit progress.finished();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!dialog);
    }

    // Values are truncated and clamped to 0 to 100, so -3 shows 0 and 250 shows 100. NaN and
    // infinity leave the bar at its earlier value of 10.
    void progressValueFromOddInput_data()
    {
        QTest::addColumn<double>("progress");
        QTest::addColumn<int>("shown");
        QTest::newRow("whole part") << 45.9 << 45;
        QTest::newRow("below zero") << -3.0 << 0;
        QTest::newRow("above full") << 250.0 << 100;
        QTest::newRow("not a number keeps the bar") << std::numeric_limits<double>::quiet_NaN() << 10;
        QTest::newRow("infinite keeps the bar") << std::numeric_limits<double>::infinity() << 10;
    }

    void progressValueFromOddInput()
    {
        QFETCH(double, progress);
        QFETCH(int, shown);
        ProgressObject request(QStringLiteral("Copy"), QStringLiteral("Copying"));
        request.update_indeterminant(false);
        request.update_progress(10);
        // The progress set before opening, 10, is applied when the window opens.
        QPointer<QProgressDialog> dialog = openProgressDialog(&request);
        QCOMPARE(dialog->value(), 10);
        request.update_progress(progress);
        QCOMPARE(dialog->value(), shown);
        emit request.finished();
        // Flushing deletes here leaves no window behind for the next data row.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void releasedProgressClosesWindow()
    {
        // Deleting the request while its window is open closes the window and deletes it once
        // deferred deletes run.
        auto* progress = new ProgressObject(QStringLiteral("Busy"), QStringLiteral("Working"));
        QPointer<QProgressDialog> dialog = openProgressDialog(progress);
        delete progress;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!dialog);
    }

private:
    // Parent for every request dialog in these tests; it is set as the main window in
    // initTestCase.
    QWidget m_mainWindow;
};

KX_TEST_MAIN(TestRequestObjects)
#include "test_requestobjects.moc"
