#pragma once

#include "common/property.h"
#include "scripting/scriptprocessor.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class AbstractCamera;
class ListSelectionObject;
class ProgressObject;
class QuestionObject;
class ScriptExecutorItem;
class TextInputObject;

// Runs one script file on one schedule: checks the schedule, reads the script once, plans
// each run from the weekdays, the date range, the daily window and the interval, waits for
// it, hands the text to a script processor and, when the run has ended, plans the next one
// (interval mode) or stops. The executor lives on the GUI thread; the script runs on the
// processor's thread, and the processor reports back on the GUI thread.
//
// The planning is in wall-clock (local) time. The wait itself runs in steps of at most
// kMaxWaitStepMs, and each time the timer fires the plan is checked against the wall clock
// again: a wait of any length is carried out (nothing fires early because it did not fit
// the timer), and a clock that was changed meanwhile (daylight saving, by hand, a machine
// that slept) neither makes a run happen twice nor lets it be skipped.
//
// The item must stay alive while the executor runs; the executor does not own it (it holds
// it by a guarded pointer and stops when it disappears).
class ScriptExecutor : public QObject
{
    Q_OBJECT
public:
    enum ExecutorState {
        ES_Running = 0,
        ES_Stopped = 1,
    };
    Q_ENUM(ExecutorState)

private:
    KX_READONLY_PROPERTY(ScriptExecutor::ExecutorState, state)

public:
    // The source of the current local date-time; tests set one of their own.
    using Clock = std::function<QDateTime()>;

    // The longest single wait of the timer: the wall clock is looked at again at least this
    // often while a run is due later.
    static constexpr int kMaxWaitStepMs = 60 * 1000;
    // A timer that fires this much after the planned moment is late (the wall clock moved
    // ahead or the machine slept): the moment is checked against the schedule again.
    static constexpr qint64 kLateToleranceMs = 2000;
    // The longest interval: the timer's 32-bit range, about 596 hours.
    static constexpr qint64 kMaxIntervalMs = 2147483647;

    explicit ScriptExecutor(QObject* parent = nullptr);
    // Deletes the processor, which stops a running script and waits for its thread.
    ~ScriptExecutor() override;

    void setClock(Clock clock);
    QDateTime currentDateTime() const;

    // The moment of the next run while one is planned; invalid otherwise.
    QDateTime nextRun() const { return m_nextRun; }
    // Whether the executor waits for a planned run, and the timer's current step.
    bool isWaiting() const { return m_timer.isActive(); }
    int waitStepMs() const { return m_timer.interval(); }
    // The processor of the runs; null before the first run.
    ScriptProcessor* processor() const { return m_processor; }

public slots:
    // Begins executing the schedule. Ignored while the executor is already running.
    void start(ScriptExecutorItem* script);
    // Stops waiting and, when a script runs, asks it to stop: the state turns to ES_Stopped
    // once the processor reports that the script has ended.
    void stop();

signals:
    void newLogOutput(QString text);
    void newCameraCreated(AbstractCamera* camera);
    void showMessageDialog(QString title, QString message);
    void showQuestionDialog(QuestionObject* info);
    void showProgressDialog(ProgressObject* info);
    void showListSelectionDialog(ListSelectionObject* info);
    void showTextInputDialog(TextInputObject* info);

private slots:
    // The timer's target: runs the script when the planned moment has come.
    void onTimeout();
    // Hands the script text to the processor.
    void executeScript();
    // Plans the next run, or stops.
    void scheduleNextRun();
    void onScriptStateChanged(ScriptProcessor::ScriptState scriptState);

private:
    // Reports a refused schedule (no line break added) and stops.
    void refuse(const QString& message);
    // The first moment at or after `from` on an allowed weekday inside the daily window.
    QDateTime firstAllowedMoment(QDateTime from) const;
    // Waits for m_nextRun: the remaining time, in steps of at most kMaxWaitStepMs.
    void armTimer();
    // Ends the execution: no item, no timer, ES_Stopped.
    void finish();
    void createProcessor();

    QTimer m_timer;
    QString m_scriptText;
    QPointer<ScriptExecutorItem> m_item;
    QPointer<ScriptProcessor> m_processor;
    // The moment of the last successful planning; invalid after start, so that the first
    // planning ignores the interval.
    QDateTime m_lastRun;
    QDateTime m_nextRun;
    Clock m_clock;
};
