/*
 * Edits one schedule in a form and runs it with a ScriptExecutor that the dialog deletes itself.
 * Widgets write into the item through their change signals, and the item writes back into the
 * widgets through its own, so loading the settings or a template only has to set the item. Each
 * change of an item property that has a notify signal restarts a zero-interval timer, which writes
 * the item into the global settings once control returns to the event loop; closing and
 * destruction write a change that is still waiting at once. The executor's dialog, camera and log
 * signals are passed on, and its state locks or frees the form.
 */
#include "automation/scriptexecutordialog.h"

#include "cameras/abstractcamera.h"
#include "common/globalsettings.h"
#include "fields/fieldtypes.h"
#include "fields/genericfield.h"
#include "fields/requestobjects.h"
#include "scripting/scriptprocessor.h"
#include "ui_scriptexecutordialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QFileInfo>
#include <QTextCursor>

ScriptExecutorDialog::ScriptExecutorDialog(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui_ScriptExecutorDialog)
{
    ui->setupUi(this);
    // The log pane keeps at most kMaxLogPaneLines blocks; beyond that, the oldest blocks are
    // removed first.
    ui->edtLogOutput->setMaximumBlockCount(ScriptProcessor::kMaxLogPaneLines);
    // This may be null; every later use checks it.
    settings = GlobalSettings::instance();
    executor = new ScriptExecutor(this);

    bindExecutor();
    bindWidgetsToItem();

    // The log is cleared before start writes its "Started." line. The item itself is handed over,
    // so end dates that start corrects reach the widgets through the item's signals and are stored
    // afterwards.
    connect(ui->btnStart, &QPushButton::pressed, this, [this] {
        ui->edtLogOutput->clear();
        // The started schedule is the one the next session offers.
        storeSchedule();
        if (executor)
            executor->start(&item);
    });
    connect(ui->btnStop, &QPushButton::pressed, this, [this] {
        if (executor)
            executor->stop();
    });
    // The load button follows the template count: it is checked now and again on each count
    // change.
    ScriptExecutorItemModel* templates = ScriptExecutorItemModel::instance();
    connect(templates, &ScriptExecutorItemModel::countChanged, this, &ScriptExecutorDialog::updateLoadTemplateButton);
    updateLoadTemplateButton();
    connect(ui->btnLoadTemplate, &QPushButton::pressed, this, &ScriptExecutorDialog::selectTemplate);
    connect(ui->btnSaveAsTemplate, &QPushButton::pressed, this, &ScriptExecutorDialog::saveAsTemplate);
    connect(ui->btnSelectScript, &QPushButton::pressed, this, &ScriptExecutorDialog::selectScript);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    bindItemToWidgets();

    // The stored schedule reaches every widget through the item's change signals.
    if (settings)
        item.setHelperData(settings->scriptExecutorSettings());

    // From now on every change is stored soon after it is made, not only when the dialog goes:
    // an ended session (logout, shutdown) keeps the schedule. One event-loop turn gathers the
    // many signals of a loaded template into one write.
    storeTimer.setSingleShot(true);
    // start() on an active timer restarts it, so every signal emitted within one turn leads to a
    // single write.
    storeTimer.setInterval(0);
    connect(&storeTimer, &QTimer::timeout, this, &ScriptExecutorDialog::storeSchedule);
    // connect with a QMetaMethod needs the slot as a meta method; if scheduleStore() were not a
    // slot, the lookup would give an invalid method and every connect below would fail.
    const QMetaMethod scheduleStore = metaObject()->method(metaObject()->indexOfSlot("scheduleStore()"));
    const QMetaObject* itemMeta = &ScriptExecutorItem::staticMetaObject;
    // propertyOffset skips the properties of the base classes, so only those declared in
    // ScriptExecutorItem itself trigger a store.
    for (int i = itemMeta->propertyOffset(); i < itemMeta->propertyCount(); ++i) {
        const QMetaProperty property = itemMeta->property(i);
        // A property without a notify signal never triggers a store.
        if (property.hasNotifySignal())
            connect(&item, property.notifySignal(), this, scheduleStore);
    }
}

ScriptExecutorDialog::~ScriptExecutorDialog()
{
    // Only a change made in this dialog and not yet written is stored here: a dialog that was
    // merely open must not overwrite the schedule that another dialog stored meanwhile.
    if (storeTimer.isActive())
        storeSchedule();
    else if (settings)
        settings->saveSettings();
    if (executor) {
        // Its destructor stops a running script while the schedule item still exists; what it
        // reports on the way must not reach the form, which goes next.
        disconnect(executor, nullptr, this, nullptr);
        // The executor is deleted here, not left to the QObject parent, whose cleanup would run
        // only after ui has been deleted.
        delete executor;
    }
    delete ui;
    ui = nullptr;
}

void ScriptExecutorDialog::done(int result)
{
    // A change still waiting is the latest one: it is stored, and nothing is lost.
    if (storeTimer.isActive())
        storeSchedule();
    // Only a dialog that stored its own schedule has edits to lose; one merely looked at
    // does not.
    if (stored && settings && settings->scriptExecutorSettings() != item.helperData())
        emit showMessageDialog(tr("Script executor"),
                               tr("The schedule of this window is not kept as the last schedule: another Script "
                                  "executor window changed it later. Save it as a template to keep it."));
    QDialog::done(result);
}

void ScriptExecutorDialog::bindExecutor()
{
    connect(executor, &ScriptExecutor::showMessageDialog, this, &ScriptExecutorDialog::showMessageDialog);
    connect(executor, &ScriptExecutor::showQuestionDialog, this, &ScriptExecutorDialog::showQuestionDialog);
    connect(executor, &ScriptExecutor::showProgressDialog, this, &ScriptExecutorDialog::showProgressDialog);
    connect(executor, &ScriptExecutor::showListSelectionDialog, this, &ScriptExecutorDialog::showListSelectionDialog);
    connect(executor, &ScriptExecutor::showTextInputDialog, this, &ScriptExecutorDialog::showTextInputDialog);
    connect(executor, &ScriptExecutor::newCameraCreated, this, &ScriptExecutorDialog::newCameraCreated);
    connect(executor, &ScriptExecutor::newLogOutput, this, &ScriptExecutorDialog::appendLog);
    // There is no call for the initial ES_Stopped state, so the buttons start as the form file
    // sets them.
    connect(executor, &ScriptExecutor::stateChanged, this, &ScriptExecutorDialog::applyExecutorState);
}

void ScriptExecutorDialog::bindWidgetsToItem()
{
    // toggled also fires when the item sets a checkbox, so each item change comes back to the item
    // once through these connections.
    connect(ui->cbxMon, &QCheckBox::toggled, &item, &ScriptExecutorItem::set_monday);
    connect(ui->cbxTue, &QCheckBox::toggled, &item, &ScriptExecutorItem::set_tuesday);
    connect(ui->cbxWed, &QCheckBox::toggled, &item, &ScriptExecutorItem::set_wednesday);
    connect(ui->cbxThu, &QCheckBox::toggled, &item, &ScriptExecutorItem::set_thursday);
    connect(ui->cbxFri, &QCheckBox::toggled, &item, &ScriptExecutorItem::set_friday);
    connect(ui->cbxSat, &QCheckBox::toggled, &item, &ScriptExecutorItem::set_saturday);
    connect(ui->cbxSun, &QCheckBox::toggled, &item, &ScriptExecutorItem::set_sunday);
    connect(ui->cbxIntervalMode, &QCheckBox::toggled, &item, &ScriptExecutorItem::set_interval);
    connect(ui->edtStartDate, &QDateTimeEdit::dateTimeChanged, &item, &ScriptExecutorItem::set_startDateTime);
    connect(ui->edtEndDate, &QDateTimeEdit::dateTimeChanged, &item, &ScriptExecutorItem::set_endDateTime);
    // qOverload selects the int version of valueChanged.
    connect(ui->edtIntervalHour, qOverload<int>(&QSpinBox::valueChanged), &item, &ScriptExecutorItem::set_intervalHour);
    connect(ui->edtIntervalMinute, qOverload<int>(&QSpinBox::valueChanged), &item,
            &ScriptExecutorItem::set_intervalMinute);
    connect(ui->edtIntervalSecond, qOverload<int>(&QSpinBox::valueChanged), &item,
            &ScriptExecutorItem::set_intervalSecond);
    connect(ui->edtDailyStart, &QTimeEdit::timeChanged, &item, &ScriptExecutorItem::set_dailyStartTime);
    connect(ui->edtDailyEnd, &QTimeEdit::timeChanged, &item, &ScriptExecutorItem::set_dailyEndTime);
    // setChecked emits toggled when the state changes, so a loaded schedule in interval mode also
    // enables the interval group.
    connect(ui->cbxIntervalMode, &QCheckBox::toggled, ui->groupBoxInterval, &QWidget::setEnabled);
}

void ScriptExecutorDialog::bindItemToWidgets()
{
    connect(&item, &ScriptExecutorItem::intervalChanged, ui->cbxIntervalMode, &QCheckBox::setChecked);
    connect(&item, &ScriptExecutorItem::mondayChanged, ui->cbxMon, &QCheckBox::setChecked);
    connect(&item, &ScriptExecutorItem::tuesdayChanged, ui->cbxTue, &QCheckBox::setChecked);
    connect(&item, &ScriptExecutorItem::wednesdayChanged, ui->cbxWed, &QCheckBox::setChecked);
    connect(&item, &ScriptExecutorItem::thursdayChanged, ui->cbxThu, &QCheckBox::setChecked);
    connect(&item, &ScriptExecutorItem::fridayChanged, ui->cbxFri, &QCheckBox::setChecked);
    connect(&item, &ScriptExecutorItem::saturdayChanged, ui->cbxSat, &QCheckBox::setChecked);
    connect(&item, &ScriptExecutorItem::sundayChanged, ui->cbxSun, &QCheckBox::setChecked);
    connect(&item, &ScriptExecutorItem::startDateTimeChanged, ui->edtStartDate, &QDateTimeEdit::setDateTime);
    connect(&item, &ScriptExecutorItem::endDateTimeChanged, ui->edtEndDate, &QDateTimeEdit::setDateTime);
    connect(&item, &ScriptExecutorItem::intervalHourChanged, ui->edtIntervalHour, &QSpinBox::setValue);
    connect(&item, &ScriptExecutorItem::intervalMinuteChanged, ui->edtIntervalMinute, &QSpinBox::setValue);
    connect(&item, &ScriptExecutorItem::intervalSecondChanged, ui->edtIntervalSecond, &QSpinBox::setValue);
    connect(&item, &ScriptExecutorItem::dailyStartTimeChanged, ui->edtDailyStart, &QTimeEdit::setTime);
    connect(&item, &ScriptExecutorItem::dailyEndTimeChanged, ui->edtDailyEnd, &QTimeEdit::setTime);
    // The label shows the path exactly as it was set, with its folders.
    connect(&item, &ScriptExecutorItem::scriptFileChanged, ui->lblScriptName, &QLabel::setText);
}

void ScriptExecutorDialog::scheduleStore()
{
    storeTimer.start();
}

void ScriptExecutorDialog::storeSchedule()
{
    // Stopping the timer means that a direct call from start, done or the destructor writes once,
    // and no second write follows from a store that was still waiting.
    storeTimer.stop();
    if (!settings)
        return;
    settings->set_scriptExecutorSettings(item.helperData());
    settings->saveSettings();
    // Only a window that has written its schedule compares it with the settings when it closes.
    stored = true;
}

void ScriptExecutorDialog::applyExecutorState(ScriptExecutor::ExecutorState state)
{
    const bool stopped = state == ScriptExecutor::ES_Stopped;
    // While the schedule runs, its settings, the start button and template loading are locked;
    // Stop is free only in ES_Running.
    ui->groupBoxSettings->setEnabled(stopped);
    ui->btnStart->setEnabled(stopped);
    ui->btnLoadTemplate->setEnabled(stopped);
    ui->btnStop->setEnabled(state == ScriptExecutor::ES_Running);
}

void ScriptExecutorDialog::updateLoadTemplateButton()
{
    // A template saved while the schedule runs must not unlock loading into the running
    // schedule.
    const bool running = executor && executor->state() == ScriptExecutor::ES_Running;
    // Loading also needs at least one template.
    ui->btnLoadTemplate->setEnabled(!ScriptExecutorItemModel::instance()->isEmpty() && !running);
}

void ScriptExecutorDialog::appendLog(const QString& text)
{
    // At the end, also when the user has clicked somewhere into the log meanwhile.
    ui->edtLogOutput->moveCursor(QTextCursor::End);
    ui->edtLogOutput->insertPlainText(text);
    ScriptProcessor::trimLogPane(ui->edtLogOutput->document());
    // Scrolls the pane so that the text just added is visible.
    ui->edtLogOutput->ensureCursorVisible();
}

void ScriptExecutorDialog::selectScript()
{
    // The file dialog opens in the folder of the last chosen script, or in the default folder when
    // there are no settings.
    const QString startFolder = settings ? settings->lastScriptPath() : QString();
    const QString path = QFileDialog::getOpenFileName(this, tr("Open script"), startFolder,
                                                      QStringLiteral("Scripts (*.cjs);;All files (*.*)"));
    // An empty path means the file dialog was cancelled.
    if (path.isEmpty())
        return;
    if (settings) {
        // The folder is kept, not the file, for the next file dialog.
        settings->update_lastScriptPath(QFileInfo(path).absolutePath());
        settings->saveSettings();
    }
    // The label follows through scriptFileChanged.
    item.update_scriptFile(path);
}

void ScriptExecutorDialog::saveAsTemplate()
{
    // The dialog is the parent until the answer deletes the request.
    auto* request = new TextInputObject(tr("Save as template"), tr("Template name"), this);
    request->update_inputText(item.name());
    connect(request, qOverload<QuestionObject::Result, const QString&>(&TextInputObject::finished), this,
            [this, request](QuestionObject::Result result, const QString& text) {
                if (result == QuestionObject::R_Ok) {
                    // The name is set on the current schedule as well, not only on the template.
                    item.set_name(text);
                    auto* stored = new ScriptExecutorItem(item.helperData());
                    QString error;
                    // On refusal, the copy is deleted here and the reason that addItem put into
                    // error is shown.
                    if (!ScriptExecutorItemModel::instance()->addItem(stored, &error)) {
                        delete stored;
                        emit showMessageDialog(tr("Error"),
                                               tr("The template \"%1\" could not be saved: %2").arg(text, error));
                    }
                }
                // deleteLater, because this code runs inside the request's own finished signal.
                request->deleteLater();
            });
    emit showTextInputDialog(request);
}

void ScriptExecutorDialog::selectTemplate()
{
    auto* fields = new GenericFieldList(this);
    auto* combo = new ComboBoxField(tr("Template"));
    // A child of fields, so it goes when fields does.
    auto* view = new SortedScriptExecutorItemModel(fields);
    view->setSourceModel(ScriptExecutorItemModel::instance());
    // The combo lists the names in the view's sorted order, so the combo index is a row of the
    // view; both get calls below rely on this.
    combo->rows()->appendStringList(view->getNames());
    combo->set_currentIndex(0);
    fields->append(combo);

    // The remove button is added only when there is a template to remove.
    if (view->rowCount() > 0) {
        auto* remove = new ButtonField(tr("Remove template"));
        connect(remove, &ButtonField::clicked, this, [fields, combo, view] {
            ScriptExecutorItem* chosen = view->get(combo->currentIndex());
            if (!chosen)
                return;
            ScriptExecutorItemModel::instance()->removeItem(chosen);
            // The combo's rows are a copy of the names taken when the list was built and do not
            // follow the removal, so the edit ends through cancel.
            emit fields->cancel();
        });
        fields->append(remove);
    }

    connect(fields, &GenericFieldList::save, this, [this, fields, combo, view] {
        // With no templates, or an index outside the view, get gives null and the schedule stays
        // as it is. Otherwise setting every property fills the widgets and leads to one store.
        if (ScriptExecutorItem* chosen = view->get(combo->currentIndex()))
            item.setHelperData(chosen->helperData());
        emit fields->editingFinished();
        fields->deleteLater();
    });
    connect(fields, &GenericFieldList::cancel, this, [fields] {
        emit fields->editingFinished();
        fields->deleteLater();
    });
    emit showFieldEditDialog(tr("Select template"), fields, true, true, QSize());
}
