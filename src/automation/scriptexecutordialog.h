#pragma once

#include "automation/scriptexecutor.h"
#include "automation/scriptexecutoritem.h"
#include "fields/requestsignals.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>

class AbstractCamera;
class GlobalSettings;
class Ui_ScriptExecutorDialog;

// The window in which the user edits a schedule, picks its script file, starts and stops
// the scheduled execution, watches its log, and saves, loads and removes schedule templates.
// Every schedule widget is bound both ways to the dialog's own schedule item; the schedule
// last edited (or started) in any executor dialog is stored in the settings as soon as it
// changes and restored from there when a dialog opens. A dialog whose edits another dialog
// stored over says so when it closes, so that the user can keep them as a template.
// While the executor runs, the schedule cannot be changed. A running schedule ends with the
// dialog.
class ScriptExecutorDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ScriptExecutorDialog(QWidget* parent = nullptr);
    ~ScriptExecutorDialog() override;

    // The schedule being edited and the executor that runs it.
    ScriptExecutorItem* scheduleItem() { return &item; }
    ScriptExecutor* scriptExecutor() const { return executor; }

    // Every way of closing (Close button, Escape, the window's close) ends here.
    void done(int result) override;

signals:
    KX_REQUEST_SIGNALS
    void newCameraCreated(AbstractCamera* camera);

private slots:
    // Stores the schedule once control returns to the event loop.
    void scheduleStore();

private:
    void storeSchedule();
    void bindExecutor();
    void bindWidgetsToItem();
    void bindItemToWidgets();
    void applyExecutorState(ScriptExecutor::ExecutorState state);
    void updateLoadTemplateButton();
    void appendLog(const QString& text);

    void selectScript();
    void saveAsTemplate();
    void selectTemplate();

    Ui_ScriptExecutorDialog* ui;
    ScriptExecutorItem item;
    QPointer<GlobalSettings> settings;
    QPointer<ScriptExecutor> executor;
    QTimer storeTimer;
    // This dialog has stored its schedule at least once.
    bool stored = false;
};
