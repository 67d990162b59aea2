// The script executor dialog, offscreen: its form and defaults, the two-way binding of every
// schedule widget, the schedule kept across dialogs, Start and Stop with the settings locked
// while running, saving, loading and removing templates, and the script file picker.

#include "automationtestsupport.h"

#include "automation/scriptexecutordialog.h"
#include "fields/fieldtypes.h"
#include "fields/genericfield.h"
#include "fields/requestobjects.h"
#include "storage/sqlitewrapper.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>

#include <sqlite3.h>

using namespace automationtest;

namespace {

// Drives ScriptExecutorDialog only through its named child widgets and the signals it emits. The
// helpers below find a widget by object name, press buttons with real mouse events, and write or
// read a schedule widget through whichever of four widget classes it turns out to be. Requests
// subscribes to the dialog's text-input and field-edit signals and keeps the emitted objects, so a
// test can answer them in place of a shown dialog. Before each test, init resets the settings and
// templates. Each test then checks the widgets, the schedule item, the shared template model,
// QSettings and the database against one another.
template <class T = QWidget>
T* widget(QWidget* dialog, const char* name)
{
    return dialog->findChild<T*>(QString::fromLatin1(name));
}

// A missing or disabled button fails the test and returns before the click, but only from this
// helper. The caller carries on, so later checks can report follow-on failures.
void press(QWidget* dialog, const char* name)
{
    QPushButton* button = widget<QPushButton>(dialog, name);
    QVERIFY2(button, name);
    QVERIFY2(button->isEnabled(), name);
    QTest::mousePress(button, Qt::LeftButton);
    QTest::mouseRelease(button, Qt::LeftButton);
}

// Returns the whole log as plain text, so expected strings include the leading newlines the
// executor writes.
QString logText(QWidget* dialog)
{
    return widget<QPlainTextEdit>(dialog, "edtLogOutput")->toPlainText();
}

// QWidget::isEnabled is also false when any parent is disabled, so this reports what the user can
// actually use.
bool enabled(QWidget* dialog, const char* name)
{
    return widget(dialog, name)->isEnabled();
}

// Writes a value into a schedule widget as the user would, or reads what it shows.
void setWidgetValue(QWidget* w, const QVariant& value)
{
    // QTimeEdit derives from QDateTimeEdit, so it must be tried first. Otherwise a time edit would
    // get setDateTime with a QVariant holding only a QTime, which converts to an invalid
    // date-time. Widgets of any other class are left untouched without a failure.
    if (auto* box = qobject_cast<QCheckBox*>(w))
        box->setChecked(value.toBool());
    else if (auto* spin = qobject_cast<QSpinBox*>(w))
        spin->setValue(value.toInt());
    else if (auto* time = qobject_cast<QTimeEdit*>(w))
        time->setTime(value.toTime());
    else if (auto* dateTime = qobject_cast<QDateTimeEdit*>(w))
        dateTime->setDateTime(value.toDateTime());
}

// Checked in the same order as setWidgetValue for the same reason. Any other widget class yields
// an invalid QVariant, so the caller's comparison then fails instead of passing by accident.
QVariant widgetValue(QWidget* w)
{
    if (auto* box = qobject_cast<QCheckBox*>(w))
        return box->isChecked();
    if (auto* spin = qobject_cast<QSpinBox*>(w))
        return spin->value();
    if (auto* time = qobject_cast<QTimeEdit*>(w))
        return time->time();
    if (auto* dateTime = qobject_cast<QDateTimeEdit*>(w))
        return dateTime->dateTime();
    return QVariant();
}

// The requests a dialog emits, kept for the test to answer.
struct Requests : QObject
{
    // The connections use this object as context, so they end when a Requests goes out of scope,
    // even if the dialog lives on.
    explicit Requests(ScriptExecutorDialog* dialog)
    {
        // Requests are appended in emission order; saveTemplate relies on the newest being last.
        connect(dialog, &ScriptExecutorDialog::showTextInputDialog, this, [this](TextInputObject* info) { textInputs.append(info); });
        connect(dialog, &ScriptExecutorDialog::showFieldEditDialog, this,
                [this](const QString& title, GenericFieldList* fields, bool cancelable, bool modal, const QSize& size) {
                    fieldTitle = title;
                    fieldLists.append(fields);
                    this->cancelable = cancelable;
                    this->modal = modal;
                    this->size = size;
                });
    }
    // QPointer lets a test see, through isNull, when the dialog has deleted a request it answered,
    // instead of holding a dangling pointer.
    QList<QPointer<TextInputObject>> textInputs;
    QList<QPointer<GenericFieldList>> fieldLists;
    // These five fields hold only the most recent field-edit request; each new emission overwrites
    // them.
    QString fieldTitle;
    bool cancelable = false;
    bool modal = false;
    QSize size;
};

// Emits the request's own finished signal, as the text dialog would on the user's answer. result
// chooses between confirming and cancelling, and text is the name as if typed.
void answerTextInput(TextInputObject* request, QuestionObject::Result result, const QString& text)
{
    emit request->finished(result, text);
}

} // namespace

// m_folder and m_script are set once in initTestCase and shared by all tests. Settings and
// templates are reset before every test function and every data row, so no test sees another's
// schedule or templates.
class TestScriptExecutorDialog : public QObject
{
    Q_OBJECT

private:
    QString m_folder;
    QString m_script;

    // The shared model the dialog fills; its count is what the dialog has listed, independent of
    // the database.
    ScriptExecutorItemModel* templates() { return ScriptExecutorItemModel::instance(); }

    // Saves the dialog's schedule as a template under `name`.
    void saveTemplate(ScriptExecutorDialog* dialog, Requests& requests, const QString& name)
    {
        // Exactly one new text-input request must follow the press. The answer then goes to that
        // newest request, not to one left over from earlier in the test.
        const int before = requests.textInputs.size();
        press(dialog, "btnSaveAsTemplate");
        QCOMPARE(requests.textInputs.size(), before + 1);
        answerTextInput(requests.textInputs.last(), QuestionObject::R_Ok, name);
    }

    // Returns nullptr unless the press produced exactly one new field list, so every caller
    // verifies the result before using it.
    GenericFieldList* openTemplateSelection(ScriptExecutorDialog* dialog, Requests& requests)
    {
        const int before = requests.fieldLists.size();
        press(dialog, "btnLoadTemplate");
        if (requests.fieldLists.size() != before + 1)
            return nullptr;
        return requests.fieldLists.last();
    }

private slots:
    void initTestCase()
    {
        m_folder = kxtest::homePath() + QStringLiteral("/executordialog");
        QDir().mkpath(m_folder);
        // The script logs the single line checked in startRunsTheScriptOnce. An empty result means
        // the file could not be written, which fails here.
        m_script = writeFile(m_folder + "/hello.cjs", "logMessage(\"hello\");");
        QVERIFY(!m_script.isEmpty());
        // A lock held elsewhere fails a write soon, not after the program's patient default.
        QVERIFY(!DatabaseManager::instance());
        SQLiteDatabase::setBusyTimeout(50);
    }

    void init()
    {
        // init runs before each test function and before each data row of a data-driven test.
        resetSettings();
        resetTemplates(m_folder);
    }

    void opensWithDefaults()
    {
        ScriptExecutorDialog dialog;
        QCOMPARE(dialog.objectName(), QString("ScriptExecutorDialog"));
        QCOMPARE(dialog.windowTitle(), QString("Script executor"));
        // The size is compared exactly, so any change to the form's default geometry fails here.
        QCOMPARE(dialog.size(), QSize(697, 528));
        for (const char* day : {"cbxMon", "cbxTue", "cbxWed", "cbxThu", "cbxFri", "cbxSat", "cbxSun"})
            QVERIFY2(widget<QCheckBox>(&dialog, day)->isChecked(), day);
        QVERIFY(!widget<QCheckBox>(&dialog, "cbxIntervalMode")->isChecked());
        QVERIFY(!enabled(&dialog, "groupBoxInterval"));
        QCOMPARE(widget<QSpinBox>(&dialog, "edtIntervalHour")->value(), 0);
        // The default interval is therefore 0 h 5 min 0 s, with interval mode off and its group
        // disabled.
        QCOMPARE(widget<QSpinBox>(&dialog, "edtIntervalMinute")->value(), 5);
        QCOMPARE(widget<QSpinBox>(&dialog, "edtIntervalSecond")->value(), 0);
        QCOMPARE(widget<QSpinBox>(&dialog, "edtIntervalHour")->maximum(), 99);
        // Start when the settings were loaded, end 30 days later.
        const ScriptExecutorItemHelper stored = GlobalSettings::instance()->scriptExecutorSettings();
        QCOMPARE(widget<QDateTimeEdit>(&dialog, "edtStartDate")->dateTime(), stored.startDateTime);
        QCOMPARE(widget<QDateTimeEdit>(&dialog, "edtEndDate")->dateTime(), stored.startDateTime.addDays(30));
        QVERIFY(widget<QDateTimeEdit>(&dialog, "edtStartDate")->calendarPopup());
        QCOMPARE(widget<QTimeEdit>(&dialog, "edtDailyStart")->time(), QTime(0, 0));
        QCOMPARE(widget<QTimeEdit>(&dialog, "edtDailyEnd")->time(), QTime(23, 59, 59));
        QCOMPARE(widget<QTimeEdit>(&dialog, "edtDailyEnd")->displayFormat(), QString("HH:mm:ss"));
        QCOMPARE(widget<QLabel>(&dialog, "lblScriptName")->text(), QString("-"));
        // The whole schedule equals the stored settings, so every default checked above comes from
        // the settings as reset by init.
        QVERIFY(dialog.scheduleItem()->helperData() == stored);
        // No templates yet; both run buttons enabled until the executor first reports.
        QVERIFY(!enabled(&dialog, "btnLoadTemplate"));
        QVERIFY(enabled(&dialog, "btnStart"));
        QVERIFY(enabled(&dialog, "btnStop"));
        QVERIFY(enabled(&dialog, "btnSaveAsTemplate"));
        QCOMPARE(widget<QDialogButtonBox>(&dialog, "buttonBox")->standardButtons(), QDialogButtonBox::Close);
        // The executor exists from construction and starts stopped.
        QVERIFY(dialog.scriptExecutor());
        QCOMPARE(dialog.scriptExecutor()->state(), ScriptExecutor::ES_Stopped);
        // Stop on a stopped executor does nothing.
        press(&dialog, "btnStop");
        QCOMPARE(dialog.scriptExecutor()->state(), ScriptExecutor::ES_Stopped);
    }

    // Each row gives two values. The first differs from the dialog's default, so writing it is a
    // real change that emits a signal. The second differs from the first. For example, minutes go
    // 5 (default) → 0 → 59, and hours go 0 → 7 → 99, the maximum checked in opensWithDefaults.
    void everyFieldIsBoundBothWays_data()
    {
        QTest::addColumn<QString>("widgetName");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QVariant>("first");
        QTest::addColumn<QVariant>("second");
        const QDateTime a(QDate(2025, 2, 3), QTime(4, 5, 6));
        const QDateTime b(QDate(2025, 8, 9), QTime(10, 11, 12));
        QTest::newRow("Monday") << "cbxMon" << "monday" << QVariant(false) << QVariant(true);
        QTest::newRow("Tuesday") << "cbxTue" << "tuesday" << QVariant(false) << QVariant(true);
        QTest::newRow("Wednesday") << "cbxWed" << "wednesday" << QVariant(false) << QVariant(true);
        QTest::newRow("Thursday") << "cbxThu" << "thursday" << QVariant(false) << QVariant(true);
        QTest::newRow("Friday") << "cbxFri" << "friday" << QVariant(false) << QVariant(true);
        QTest::newRow("Saturday") << "cbxSat" << "saturday" << QVariant(false) << QVariant(true);
        QTest::newRow("Sunday") << "cbxSun" << "sunday" << QVariant(false) << QVariant(true);
        QTest::newRow("interval mode") << "cbxIntervalMode" << "interval" << QVariant(true) << QVariant(false);
        QTest::newRow("start") << "edtStartDate" << "startDateTime" << QVariant(a) << QVariant(a.addDays(-3));
        QTest::newRow("end") << "edtEndDate" << "endDateTime" << QVariant(b) << QVariant(b.addDays(1));
        QTest::newRow("hours") << "edtIntervalHour" << "intervalHour" << QVariant(7) << QVariant(99);
        QTest::newRow("minutes") << "edtIntervalMinute" << "intervalMinute" << QVariant(0) << QVariant(59);
        QTest::newRow("seconds") << "edtIntervalSecond" << "intervalSecond" << QVariant(30) << QVariant(1);
        QTest::newRow("daily start") << "edtDailyStart" << "dailyStartTime" << QVariant(QTime(7, 30, 15)) << QVariant(QTime(1, 0));
        QTest::newRow("daily end") << "edtDailyEnd" << "dailyEndTime" << QVariant(QTime(19, 45)) << QVariant(QTime(20, 0, 1));
    }

    void everyFieldIsBoundBothWays()
    {
        QFETCH(QString, widgetName);
        QFETCH(QString, property);
        QFETCH(QVariant, first);
        QFETCH(QVariant, second);
        ScriptExecutorDialog dialog;
        ScriptExecutorItem* item = dialog.scheduleItem();
        // Fetched as a plain QWidget; setWidgetValue and widgetValue pick the concrete class at
        // runtime.
        QWidget* w = widget(&dialog, widgetName.toLatin1().constData());
        QVERIFY(w);

        // The user's change reaches the schedule...
        setWidgetValue(w, first);
        // QVariant equality also needs the types to match: bool, int, QTime or QDateTime as in the
        // data row. A misspelt property name yields an invalid QVariant and fails here.
        QCOMPARE(item->property(property.toLatin1().constData()), first);
        // ... and a change of the schedule reaches the widget.
        QVERIFY(item->setProperty(property.toLatin1().constData(), second));
        QCOMPARE(widgetValue(w), second);
        QCOMPARE(item->property(property.toLatin1().constData()), second);
    }

    void scriptFileAndIntervalGroupFollowTheSchedule()
    {
        ScriptExecutorDialog dialog;
        ScriptExecutorItem* item = dialog.scheduleItem();
        item->update_scriptFile("/scripts/a.cjs");
        // The label shows the path exactly as set, with no shortening.
        QCOMPARE(widget<QLabel>(&dialog, "lblScriptName")->text(), QString("/scripts/a.cjs"));
        item->set_interval(true);
        QVERIFY(enabled(&dialog, "groupBoxInterval"));
        widget<QCheckBox>(&dialog, "cbxIntervalMode")->setChecked(false);
        // Unchecking the box both disables the group and clears the schedule's interval flag.
        QVERIFY(!enabled(&dialog, "groupBoxInterval"));
        QVERIFY(!item->interval());
    }

    void scheduleIsKeptAcrossDialogs()
    {
        {
            // The dialog is destroyed at the end of this scope, which is when the stored schedule
            // is checked below.
            ScriptExecutorDialog dialog;
            widget<QCheckBox>(&dialog, "cbxWed")->setChecked(false);
            widget<QCheckBox>(&dialog, "cbxIntervalMode")->setChecked(true);
            widget<QSpinBox>(&dialog, "edtIntervalHour")->setValue(2);
            widget<QSpinBox>(&dialog, "edtIntervalSecond")->setValue(45);
            widget<QTimeEdit>(&dialog, "edtDailyStart")->setTime(QTime(6, 0));
            widget<QDateTimeEdit>(&dialog, "edtStartDate")->setDateTime(QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5)));
            dialog.scheduleItem()->update_scriptFile(m_script);
        }
        // Stored on the way out, in the settings file too.
        QVERIFY(QSettings().contains("scriptExecutorSettings"));
        // Re-reading from the settings store means the next dialog sees what was written to disk,
        // not only what was held in memory.
        GlobalSettings::instance()->loadSettings();

        ScriptExecutorDialog dialog;
        QVERIFY(!widget<QCheckBox>(&dialog, "cbxWed")->isChecked());
        QVERIFY(widget<QCheckBox>(&dialog, "cbxIntervalMode")->isChecked());
        QVERIFY(enabled(&dialog, "groupBoxInterval"));
        QCOMPARE(widget<QSpinBox>(&dialog, "edtIntervalHour")->value(), 2);
        // Minutes were never touched, so the default 5 survives the round trip.
        QCOMPARE(widget<QSpinBox>(&dialog, "edtIntervalMinute")->value(), 5);
        QCOMPARE(widget<QSpinBox>(&dialog, "edtIntervalSecond")->value(), 45);
        QCOMPARE(widget<QTimeEdit>(&dialog, "edtDailyStart")->time(), QTime(6, 0));
        QCOMPARE(widget<QDateTimeEdit>(&dialog, "edtStartDate")->dateTime(), QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5)));
        // The end followed the start a year ahead.
        QCOMPARE(widget<QDateTimeEdit>(&dialog, "edtEndDate")->dateTime(), QDateTime(QDate(2031, 1, 2), QTime(3, 4, 5)));
        QCOMPARE(widget<QLabel>(&dialog, "lblScriptName")->text(), m_script);
    }

    void refusedStartShowsTheReason()
    {
        ScriptExecutorDialog dialog;
        widget<QPlainTextEdit>(&dialog, "edtLogOutput")->setPlainText("old lines");
        // An end of 00:00 equals the default daily start of 00:00, so it is not greater and Start
        // is refused.
        widget<QTimeEdit>(&dialog, "edtDailyEnd")->setTime(QTime(0, 0));
        press(&dialog, "btnStart");
        // The start replaced the earlier "old lines". The reason is appended right after
        // "Started." with no line break between them.
        QCOMPARE(logText(&dialog), QString("\nStarted.The daily end time must be greater than the daily start time."));
        QCOMPARE(dialog.scriptExecutor()->state(), ScriptExecutor::ES_Stopped);
        QVERIFY(enabled(&dialog, "groupBoxSettings"));
        QVERIFY(enabled(&dialog, "btnStart"));
        // Stop is now disabled, unlike right after opening, because the executor has reported that
        // it stopped.
        QVERIFY(!enabled(&dialog, "btnStop"));
        // Enabled once the executor has stopped, even without templates: the selection is
        // then empty and confirming it changes nothing.
        QVERIFY(enabled(&dialog, "btnLoadTemplate"));
        // Created only now, so the only request captured is the one from the template selection.
        Requests requests(&dialog);
        const ScriptExecutorItemHelper before = dialog.scheduleItem()->helperData();
        GenericFieldList* fields = openTemplateSelection(&dialog, requests);
        QVERIFY(fields);
        QCOMPARE(fields->count(), 1);
        auto* combo = qobject_cast<ComboBoxField*>(fields->itemAt(0));
        QVERIFY(combo);
        // No template exists, so the combo box has no rows and there is nothing to copy.
        QCOMPARE(combo->rows()->count(), 0);
        QSignalSpy finished(fields, &GenericFieldList::editingFinished);
        // Emitting save stands for the user confirming the selection.
        emit fields->save();
        QCOMPARE(finished.count(), 1);
        QVERIFY(dialog.scheduleItem()->helperData() == before);
        // The dialog deletes the field list later rather than at once, so QTRY keeps processing
        // events until the QPointer clears.
        QTRY_VERIFY(requests.fieldLists.last().isNull());
    }

    void logLinesGoToTheEnd()
    {
        // Also after the user has clicked somewhere into the log.
        ScriptExecutorDialog dialog;
        auto* log = widget<QPlainTextEdit>(&dialog, "edtLogOutput");
        emit dialog.scriptExecutor()->newLogOutput("\nfirst");
        // Moving the cursor to the start would put inserted text at the front if output went in at
        // the cursor. The expected order below shows it is appended at the end.
        log->moveCursor(QTextCursor::Start);
        emit dialog.scriptExecutor()->newLogOutput("\nsecond");
        QCOMPARE(log->toPlainText(), QString("\nfirst\nsecond"));
    }

    void startRunsTheScriptOnce()
    {
        ScriptExecutorDialog dialog;
        dialog.scheduleItem()->update_scriptFile(m_script);
        widget<QPlainTextEdit>(&dialog, "edtLogOutput")->setPlainText("old lines");
        press(&dialog, "btnStart");
        // Waits up to 30 s for the run to finish and the executor to report stopped again.
        // Interval mode is off by default, so the script runs once.
        QTRY_COMPARE_WITH_TIMEOUT(dialog.scriptExecutor()->state(), ScriptExecutor::ES_Stopped, 30000);
        // The log was cleared on start. "hello" is the line the script itself logs between the
        // executor's own messages.
        QCOMPARE(logText(&dialog), QString("\nStarted.\nRunning script...\nhello\nScript finished."));
        QVERIFY(enabled(&dialog, "groupBoxSettings"));
        QVERIFY(enabled(&dialog, "btnStart"));
        QVERIFY(!enabled(&dialog, "btnStop"));
    }

    void settingsLockedWhileRunning()
    {
        ScriptExecutorDialog dialog;
        Requests requests(&dialog);
        dialog.scheduleItem()->update_scriptFile(m_script);
        // The first run is a day ahead: the executor waits.
        widget<QDateTimeEdit>(&dialog, "edtStartDate")->setDateTime(QDateTime::currentDateTime().addDays(1));
        press(&dialog, "btnStart");
        // Checked right after the press with no event processing, so the executor enters the
        // running state synchronously.
        QCOMPARE(dialog.scriptExecutor()->state(), ScriptExecutor::ES_Running);
        QVERIFY(dialog.scriptExecutor()->isWaiting());
        QCOMPARE(logText(&dialog), QString("\nStarted."));
        QVERIFY(!enabled(&dialog, "groupBoxSettings"));
        QVERIFY(!enabled(&dialog, "btnStart"));
        QVERIFY(!enabled(&dialog, "btnLoadTemplate"));
        QVERIFY(enabled(&dialog, "btnStop"));
        // Saving stays possible while running; only the settings and loading are locked.
        QVERIFY(enabled(&dialog, "btnSaveAsTemplate"));

        // A template saved meanwhile does not unlock loading into the running schedule.
        saveTemplate(&dialog, requests, "While running");
        QCOMPARE(templates()->count(), 1);
        QVERIFY(!enabled(&dialog, "btnLoadTemplate"));

        press(&dialog, "btnStop");
        QCOMPARE(dialog.scriptExecutor()->state(), ScriptExecutor::ES_Stopped);
        QVERIFY(enabled(&dialog, "groupBoxSettings"));
        QVERIFY(enabled(&dialog, "btnStart"));
        // Loading becomes available again now that a template exists and the executor has stopped.
        QVERIFY(enabled(&dialog, "btnLoadTemplate"));
        QVERIFY(!enabled(&dialog, "btnStop"));
    }

    void templatesSavedLoadedAndRemoved()
    {
        ScriptExecutorDialog dialog;
        Requests requests(&dialog);
        ScriptExecutorItem* item = dialog.scheduleItem();
        QVERIFY(!enabled(&dialog, "btnLoadTemplate"));

        // Save: the name is asked for, preset with the schedule's own.
        item->set_name("Preset");
        item->update_scriptFile(m_script);
        widget<QSpinBox>(&dialog, "edtIntervalHour")->setValue(3);
        press(&dialog, "btnSaveAsTemplate");
        QCOMPARE(requests.textInputs.size(), 1);
        QPointer<TextInputObject> request = requests.textInputs.first();
        QCOMPARE(request->title(), QString("Save as template"));
        QCOMPARE(request->message(), QString("Template name"));
        // The name field is preset with the schedule's current name, "Preset".
        QCOMPARE(request->inputText(), QString("Preset"));
        answerTextInput(request, QuestionObject::R_Ok, "Morning");
        // The dialog deletes the answered request later; QTRY processes events until it is gone.
        QTRY_VERIFY(request.isNull());
        QCOMPARE(item->name(), QString("Morning"));
        QCOMPARE(templates()->count(), 1);
        ScriptExecutorItem* saved = templates()->itemAt(0);
        // The template is a separate object with equal data, so later edits to the dialog's
        // schedule leave it unchanged.
        QVERIFY(saved != item);
        QVERIFY(saved->helperData() == item->helperData());
        // A non-negative row id shows the template was written to the database, not only listed.
        QVERIFY(saved->dbRowId() >= 0);
        QVERIFY(enabled(&dialog, "btnLoadTemplate"));

        // The same name again is a second template; a cancelled request adds nothing.
        saveTemplate(&dialog, requests, "Morning");
        QCOMPARE(templates()->count(), 2);
        press(&dialog, "btnSaveAsTemplate");
        answerTextInput(requests.textInputs.last(), QuestionObject::R_Cancel, "Ignored");
        QCOMPARE(templates()->count(), 2);
        // Cancelling also leaves the schedule's name as it was.
        QCOMPARE(item->name(), QString("Morning"));
        item->set_name("Evening");
        widget<QSpinBox>(&dialog, "edtIntervalHour")->setValue(9);
        saveTemplate(&dialog, requests, "Evening");
        QCOMPARE(templates()->count(), 3);

        // Load: the names sorted, the first selected; confirming copies that template.
        widget<QCheckBox>(&dialog, "cbxMon")->setChecked(false);
        GenericFieldList* fields = openTemplateSelection(&dialog, requests);
        QVERIFY(fields);
        QCOMPARE(requests.fieldTitle, QString("Select template"));
        QVERIFY(requests.cancelable);
        QVERIFY(requests.modal);
        // An invalid size means the dialog asked for no particular size.
        QVERIFY(!requests.size.isValid());
        QCOMPARE(fields->count(), 2);
        auto* combo = qobject_cast<ComboBoxField*>(fields->itemAt(0));
        QVERIFY(combo);
        QCOMPARE(combo->label(), QString("Template"));
        QCOMPARE(combo->currentIndex(), 0);
        QStringList labels;
        for (KeyValueItem* row : combo->rows()->items())
            labels.append(row->label());
        // The three saves in order were Morning (hour 3), Morning (hour 3) and Evening (hour 9).
        // Sorted by name, the duplicate names stay as two rows.
        QCOMPARE(labels, (QStringList{"Evening", "Morning", "Morning"}));
        auto* remove = qobject_cast<ButtonField*>(fields->itemAt(1));
        QVERIFY(remove);
        QCOMPARE(remove->label(), QString("Remove template"));
        // Row 1 is the first "Morning". Both Morning templates have hour 3, so loading either
        // gives 3, not Evening's 9.
        combo->set_currentIndex(1);
        QSignalSpy finished(fields, &GenericFieldList::editingFinished);
        emit fields->save();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(item->name(), QString("Morning"));
        QCOMPARE(widget<QSpinBox>(&dialog, "edtIntervalHour")->value(), 3);
        QVERIFY(widget<QCheckBox>(&dialog, "cbxMon")->isChecked());
        QCOMPARE(widget<QLabel>(&dialog, "lblScriptName")->text(), m_script);

        // Remove: the chosen template goes from the list and the database; the selection closes.
        fields = openTemplateSelection(&dialog, requests);
        QVERIFY(fields);
        combo = qobject_cast<ComboBoxField*>(fields->itemAt(0));
        QSignalSpy closed(fields, &GenericFieldList::editingFinished);
        combo->set_currentIndex(0);
        emit qobject_cast<ButtonField*>(fields->itemAt(1))->clicked();
        // Removing closes the selection at once, which editingFinished reports exactly once.
        QCOMPARE(closed.count(), 1);
        QCOMPARE(templates()->count(), 2);
        for (ScriptExecutorItem* left : templates()->items())
            QCOMPARE(left->name(), QString("Morning"));
        // The probe only tells loadItems which kind of rows to load. The list's size stays valid
        // after its elements are deleted.
        ScriptExecutorItem probe;
        const QList<AbstractDatabaseStorageItem*> stored = DatabaseManager::instance()->loadItems(&probe);
        qDeleteAll(stored);
        QCOMPARE(stored.size(), 2);

        // The last two go the same way; then loading is disabled.
        for (int i = 0; i < 2; ++i) {
            fields = openTemplateSelection(&dialog, requests);
            QVERIFY(fields);
            emit qobject_cast<ButtonField*>(fields->itemAt(1))->clicked();
        }
        QCOMPARE(templates()->count(), 0);
        QVERIFY(!enabled(&dialog, "btnLoadTemplate"));
    }

    void filePicker()
    {
        ScriptExecutorDialog dialog;
        GlobalSettings* settings = GlobalSettings::instance();
        // The picker is expected to open in this folder, and cancelling must leave it unchanged.
        const QString lastPath = settings->lastScriptPath();

        // Cancelled: nothing changes.
        bool answered = false;
        // The handler is registered before the press because the picker blocks inside the press
        // until it is closed. Any other modal window is closed so the test cannot hang.
        whenModal(
            [](QWidget* modal) {
                if (auto* chooser = qobject_cast<QFileDialog*>(modal))
                    chooser->reject();
                else
                    modal->close();
            },
            &answered);
        press(&dialog, "btnSelectScript");
        QVERIFY(answered);
        // Cancelling leaves the script file empty and the label at its "-" placeholder.
        QCOMPARE(dialog.scheduleItem()->scriptFile(), QString());
        QCOMPARE(widget<QLabel>(&dialog, "lblScriptName")->text(), QString("-"));
        QCOMPARE(settings->lastScriptPath(), lastPath);

        // Chosen: the schedule names the file, and its folder is remembered at once.
        QString caption;
        QString filter;
        QString folder;
        whenModal(
            [this, &caption, &filter, &folder](QWidget* modal) {
                auto* chooser = qobject_cast<QFileDialog*>(modal);
                if (!chooser) {
                    modal->close();
                    return;
                }
                caption = chooser->windowTitle();
                filter = chooser->nameFilters().join(";;");
                folder = chooser->directory().absolutePath();
                // Typed as the user would: the whole path in the file name line.
                auto* name = chooser->findChild<QLineEdit*>("fileNameEdit");
                if (!name) {
                    chooser->reject();
                    return;
                }
                name->setText(m_script);
                // accept is a slot of QFileDialog; invoking it takes the typed path as the user's
                // choice.
                QMetaObject::invokeMethod(chooser, "accept");
            },
            &answered);
        press(&dialog, "btnSelectScript");
        QVERIFY(answered);
        QCOMPARE(caption, QString("Open script"));
        QCOMPARE(filter, QString("Scripts (*.cjs);;All files (*.*)"));
        // The picker opened in the remembered folder.
        QCOMPARE(folder, QDir(lastPath).absolutePath());
        QCOMPARE(dialog.scheduleItem()->scriptFile(), m_script);
        QCOMPARE(widget<QLabel>(&dialog, "lblScriptName")->text(), m_script);
        // The folder of the chosen file is remembered in memory and in QSettings at once, without
        // closing the dialog.
        QCOMPARE(settings->lastScriptPath(), m_folder);
        QCOMPARE(QSettings().value("lastScriptPath").toString(), m_folder);
    }

    // Every way of closing the dialog closes it (the main window then deletes it), which ends
    // the running schedule and leaves it stored for the next session.
    void everyWayOfClosing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Close button") << "button";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("window close") << "close";
    }
    void everyWayOfClosing()
    {
        QFETCH(QString, how);
        // A QPointer, because the dialog deletes itself through deleteLater and the test must see
        // that happen.
        QPointer<ScriptExecutorDialog> dialog = new ScriptExecutorDialog;
        // As the main window does.
        connect(dialog, &QDialog::accepted, dialog, &QObject::deleteLater);
        connect(dialog, &QDialog::rejected, dialog, &QObject::deleteLater);
        dialog->show();
        // Waiting until the window is exposed ensures the Escape key and close reach a visible
        // window.
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        dialog->scheduleItem()->update_scriptFile(m_script);
        // Tomorrow at 08:00 keeps the executor waiting, so closing meets a running schedule rather
        // than a finished one.
        const QDateTime start = QDateTime(QDate::currentDate().addDays(1), QTime(8, 0));
        widget<QDateTimeEdit>(dialog, "edtStartDate")->setDateTime(start);
        press(dialog, "btnStart");
        QCOMPARE(dialog->scriptExecutor()->state(), ScriptExecutor::ES_Running);
        // Tracked separately to show that closing the dialog also destroys its executor.
        QPointer<ScriptExecutor> executor = dialog->scriptExecutor();

        if (how == "button") {
            QPushButton* close = widget<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Close);
            QVERIFY(close);
            QTest::mouseClick(close, Qt::LeftButton);
        } else if (how == "escape") {
            QTest::keyClick(dialog, Qt::Key_Escape);
        } else {
            dialog->close();
        }
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), kModalWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(executor.isNull(), kModalWaitMs);

        // Re-read from the settings store, so the check proves the schedule reached the file.
        GlobalSettings::instance()->loadSettings();
        const ScriptExecutorItemHelper stored = GlobalSettings::instance()->scriptExecutorSettings();
        QCOMPARE(stored.startDateTime, start);
        QCOMPARE(stored.scriptFile, m_script);
    }

    // The schedule is in the settings file as soon as it changes and when it is started, not
    // only when the dialog goes: a session that ends without closing it keeps the schedule.
    void scheduleIsStoredWhenChangedAndStarted()
    {
        // Each call opens a fresh QSettings, so it reads what is on disk at that moment.
        const auto storedSchedule = [] {
            QSettings store;
            return store.value("scriptExecutorSettings").value<ScriptExecutorItemHelper>();
        };
        ScriptExecutorDialog dialog;
        widget<QSpinBox>(&dialog, "edtIntervalSecond")->setValue(33);
        // QTRY processes events while polling, so the change only needs to be stored by some later
        // turn of the event loop, not within the setValue call.
        QTRY_COMPARE_WITH_TIMEOUT(storedSchedule().intervalSecond, 33, kModalWaitMs);
        widget<QCheckBox>(&dialog, "cbxFri")->setChecked(false);
        QTRY_VERIFY_WITH_TIMEOUT(!storedSchedule().friday, kModalWaitMs);

        // Started: stored at once, before any event is handled.
        dialog.scheduleItem()->set_intervalMinute(17);
        dialog.scheduleItem()->update_scriptFile(m_script);
        widget<QDateTimeEdit>(&dialog, "edtStartDate")->setDateTime(QDateTime::currentDateTime().addDays(1));
        press(&dialog, "btnStart");
        // No event has been processed since the press, so the start itself stored the schedule.
        QCOMPARE(storedSchedule().intervalMinute, 17);
        QCOMPARE(storedSchedule().scriptFile, m_script);
        // Stopped so no waiting executor is left behind when the dialog goes.
        press(&dialog, "btnStop");
    }

    // Two dialogs: the schedule last edited is kept, whichever dialog closes last; a dialog
    // that was only looked at stores nothing over it.
    void twoDialogsKeepTheScheduleLastEdited()
    {
        auto* first = new ScriptExecutorDialog;
        auto* second = new ScriptExecutorDialog;
        // The second dialog is edited first, so the first dialog's 7 is the last edit. Deleting
        // the second dialog last must not bring back its 4.
        widget<QSpinBox>(second, "edtIntervalHour")->setValue(4);
        widget<QSpinBox>(first, "edtIntervalHour")->setValue(7);
        QTRY_COMPARE_WITH_TIMEOUT(QSettings().value("scriptExecutorSettings").value<ScriptExecutorItemHelper>().intervalHour,
                                  7, kModalWaitMs);
        delete first;
        delete second;
        GlobalSettings::instance()->loadSettings();
        QCOMPARE(GlobalSettings::instance()->scriptExecutorSettings().intervalHour, 7);

        // A third dialog shows it; opened and closed without a change, it stores nothing, also
        // when another dialog changed the schedule meanwhile.
        auto* looker = new ScriptExecutorDialog;
        // The new dialog reads the schedule stored by the first one.
        QCOMPARE(widget<QSpinBox>(looker, "edtIntervalHour")->value(), 7);
        {
            ScriptExecutorDialog editor;
            // The editor stores 9 and is destroyed before the looker, whose unchanged 7 must not
            // overwrite it on deletion.
            widget<QSpinBox>(&editor, "edtIntervalHour")->setValue(9);
        }
        delete looker;
        GlobalSettings::instance()->loadSettings();
        QCOMPARE(GlobalSettings::instance()->scriptExecutorSettings().intervalHour, 9);
    }

    // Two dialogs, closed first then second: a dialog whose edits the other one stored over
    // tells the user when it closes; one whose schedule is the stored one, or that was only
    // looked at, says nothing.
    void twoDialogsTellWhenAScheduleIsNotKept_data()
    {
        // Each character names the dialog to edit, '1' for the first and '2' for the second. Hours
        // count up from 11, so in "12" the first dialog stores 11, then the second stores 12, and
        // the first dialog's edit is the one lost.
        QTest::addColumn<QString>("edits"); // the dialogs edited, in this order
        QTest::addColumn<bool>("firstTells");
        QTest::addColumn<bool>("secondTells");
        QTest::newRow("first then second edited") << "12" << true << false;
        QTest::newRow("second then first edited") << "21" << false << true;
        QTest::newRow("only first edited") << "1" << false << false;
        QTest::newRow("only second edited") << "2" << false << false;
        QTest::newRow("none edited") << "" << false << false;
    }
    void twoDialogsTellWhenAScheduleIsNotKept()
    {
        QFETCH(QString, edits);
        QFETCH(bool, firstTells);
        QFETCH(bool, secondTells);
        ScriptExecutorDialog first;
        ScriptExecutorDialog second;
        QStringList firstMessages;
        QStringList secondMessages;
        connect(&first, &ScriptExecutorDialog::showMessageDialog, this,
                [&firstMessages](const QString&, const QString& text) { firstMessages.append(text); });
        connect(&second, &ScriptExecutorDialog::showMessageDialog, this,
                [&secondMessages](const QString&, const QString& text) { secondMessages.append(text); });
        int hour = 10;
        for (const QChar which : edits) {
            ++hour;
            widget<QSpinBox>(which == '1' ? &first : &second, "edtIntervalHour")->setValue(hour);
            // Each edit must be stored before the next one, so the order of the edits is settled.
            QTRY_COMPARE_WITH_TIMEOUT(
                QSettings().value("scriptExecutorSettings").value<ScriptExecutorItemHelper>().intervalHour, hour,
                kModalWaitMs);
        }

        // Rejecting closes the dialog as the Close button would. The message, if any, is emitted
        // before reject returns.
        first.reject();
        QCOMPARE(firstMessages.size(), firstTells ? 1 : 0);
        if (firstTells)
            QVERIFY2(firstMessages.at(0).contains("Save it as a template"), qPrintable(firstMessages.at(0)));
        second.reject();
        QCOMPARE(secondMessages.size(), secondTells ? 1 : 0);
        // Closing the second dialog adds nothing to the first dialog's messages.
        QCOMPARE(firstMessages.size(), firstTells ? 1 : 0);
    }

    // Another program holds the database's write lock: the template is not stored, the user
    // is told why, and it is not listed as if it were saved.
    void templateThatCannotBeStoredIsNotListed()
    {
        ScriptExecutorDialog dialog;
        Requests requests(&dialog);
        QList<QStringList> messages;
        connect(&dialog, &ScriptExecutorDialog::showMessageDialog, this,
                [&messages](const QString& title, const QString& text) { messages.append({title, text}); });
        sqlite3* other = nullptr;
        // A second, independent SQLite connection to the same database file.
        QCOMPARE(sqlite3_open_v2(DatabaseManager::instance()->getDatabasePath().toUtf8().constData(), &other,
                                 SQLITE_OPEN_READWRITE, nullptr),
                 SQLITE_OK);
        // BEGIN IMMEDIATE takes the write lock at once. The dialog's save then waits only the 50
        // ms busy timeout from initTestCase before it fails.
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
        saveTemplate(&dialog, requests, "Locked out");
        // Committing releases the lock before the checks, so they run without it.
        QCOMPARE(sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close_v2(other);

        QCOMPARE(templates()->count(), 0);
        QVERIFY(!enabled(&dialog, "btnLoadTemplate"));
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.at(0).at(0), QString("Error"));
        QVERIFY2(messages.at(0).at(1).contains("Locked out") && messages.at(0).at(1).contains("locked"),
                 qPrintable(messages.at(0).at(1)));
        // A model constructed now also counts no template.
        QCOMPARE(ScriptExecutorItemModel().count(), 0);

        // With the lock gone the same save goes through.
        saveTemplate(&dialog, requests, "Locked out");
        QCOMPARE(templates()->count(), 1);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(ScriptExecutorItemModel().count(), 1);
    }

    // The start date edited one field at a time passes through starts after the end: the end
    // follows each of them, not only the first, and comes back once the start is before it.
    void startEditedFieldByFieldKeepsTheEnd()
    {
        ScriptExecutorDialog dialog;
        auto* start = widget<QDateTimeEdit>(&dialog, "edtStartDate");
        auto* end = widget<QDateTimeEdit>(&dialog, "edtEndDate");
        // The end is set 30 days after the start, so it is before any start moved past it.
        start->setDateTime(QDateTime(QDate(2030, 3, 10), QTime(8, 0)));
        end->setDateTime(QDateTime(QDate(2030, 4, 9), QTime(8, 0)));
        start->setFocus();
        // With focus and the year section current, the arrow keys step the year.
        start->setCurrentSection(QDateTimeEdit::YearSection);
        QTest::keyClick(start, Qt::Key_Up);
        // 2031-03-10 is after the end of 2030-04-09, so the end follows the start by
        // ScriptExecutorItem::kEndFollowsStartDays.
        QCOMPARE(start->date(), QDate(2031, 3, 10));
        QCOMPARE(end->date(), QDate(2031, 3, 10).addDays(ScriptExecutorItem::kEndFollowsStartDays));
        // A year too far: corrected.
        QTest::keyClick(start, Qt::Key_Down);
        QCOMPARE(start->date(), QDate(2030, 3, 10));
        // Once the start is back before it, the end returns to the exact value set earlier, in
        // both the widget and the schedule.
        QCOMPARE(end->dateTime(), QDateTime(QDate(2030, 4, 9), QTime(8, 0)));
        QCOMPARE(dialog.scheduleItem()->endDateTime(), QDateTime(QDate(2030, 4, 9), QTime(8, 0)));
        // Then the month: past the end, which follows this start, not the earlier one.
        start->setCurrentSection(QDateTimeEdit::MonthSection);
        QTest::keyClick(start, Qt::Key_Up);
        QTest::keyClick(start, Qt::Key_Up);
        // The first Up gives 2030-04-10, already a day past the end, and the second gives
        // 2030-05-10. The end must follow this latest start, not the 04-10 one.
        QCOMPARE(start->date(), QDate(2030, 5, 10));
        QCOMPARE(end->date(), QDate(2030, 5, 10).addDays(ScriptExecutorItem::kEndFollowsStartDays));
        QTest::keyClick(start, Qt::Key_Down);
        QTest::keyClick(start, Qt::Key_Down);
        // Two steps down lead back to 2030-03-10, before the original end, which is restored to
        // 2030-04-09.
        QCOMPARE(end->date(), QDate(2030, 4, 9));
    }

    void closingEndsARunningSchedule()
    {
        auto* dialog = new ScriptExecutorDialog;
        // The script waits for 60 s, so it is still running when the dialog is deleted.
        dialog->scheduleItem()->update_scriptFile(writeFile(m_folder + "/long.cjs", "waitMilliseconds(60000);"));
        press(dialog, "btnStart");
        // Running starts asynchronously, so this polls until the processor exists and reports that
        // its script is running.
        QTRY_VERIFY(dialog->scriptExecutor()->processor()
                    && dialog->scriptExecutor()->processor()->scriptState() == ScriptProcessor::ST_Running);
        QPointer<ScriptProcessor> processor = dialog->scriptExecutor()->processor();
        delete dialog;
        // The stopped script's processor goes once its thread has ended.
        QTRY_VERIFY(processor.isNull());
        QCOMPARE(ScriptProcessor::runningScriptThreads(), 0);
    }
};

KX_TEST_MAIN(TestScriptExecutorDialog)
#include "test_scriptexecutordialog.moc"
