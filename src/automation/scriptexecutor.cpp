#include "automation/scriptexecutor.h"

#include "automation/scriptexecutoritem.h"
#include "automation/scriptexecutorlog.h"
#include "cameras/abstractcamera.h"
#include "common/helpers.h"
#include "fields/requestobjects.h"

namespace {

// A week has seven days: from any day, the eighth round of the planning has seen each
// weekday once after the first, whose time of day may already be past the window.
constexpr int kMaxPlanningRounds = 8;

// The local moment of a date and a time of day. A time that a clock change skips (02:30 on
// the night the clocks go forward from 02:00 to 03:00) is taken with the offset in force
// before the change, which names the moment just after the gap (03:30).
QDateTime localMoment(const QDate& date, const QTime& time)
{
    const QDateTime moment(date, time, Qt::LocalTime);
    if (moment.isValid())
        return moment;
    const int offsetBefore = QDateTime(date.addDays(-1), time, Qt::LocalTime).offsetFromUtc();
    return QDateTime(date, time, Qt::OffsetFromUTC, offsetBefore).toLocalTime();
}

// A time of day that is always valid: an invalid one counts as midnight.
QTime validTime(const QTime& time)
{
    return QTime::fromMSecsSinceStartOfDay(time.isValid() ? time.msecsSinceStartOfDay() : 0);
}

bool dayAllowed(const ScriptExecutorItem* item, int dayOfWeek)
{
    switch (dayOfWeek) {
    case 1:
        return item->monday();
    case 2:
        return item->tuesday();
    case 3:
        return item->wednesday();
    case 4:
        return item->thursday();
    case 5:
        return item->friday();
    case 6:
        return item->saturday();
    case 7:
        return item->sunday();
    default:
        return false;
    }
}

bool anyDayAllowed(const ScriptExecutorItem* item)
{
    for (int day = 1; day <= 7; ++day) {
        if (dayAllowed(item, day))
            return true;
    }
    return false;
}

} // namespace

ScriptExecutor::ScriptExecutor(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<ScriptExecutor::ExecutorState>("ExecutorState");
    qRegisterMetaType<ScriptExecutor::ExecutorState>("ScriptExecutor::ExecutorState");
    m_state = ES_Stopped;
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ScriptExecutor::onTimeout);
}

ScriptExecutor::~ScriptExecutor()
{
    m_timer.stop();
    if (m_processor) {
        // What the processor still reports while it ends must not reach a half-destroyed
        // executor.
        disconnect(m_processor, nullptr, this, nullptr);
        // Without waiting for a script busy in a call that cannot be interrupted.
        ScriptProcessor::deleteWhenEnded(m_processor);
    }
}

void ScriptExecutor::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

QDateTime ScriptExecutor::currentDateTime() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

void ScriptExecutor::start(ScriptExecutorItem* script)
{
    if (m_state == ES_Running) {
        qCWarning(lcScriptExecutor) << "The script executor runs already; stop it before starting it again";
        return;
    }
    if (!script) {
        qCWarning(lcScriptExecutor) << "No schedule to execute";
        return;
    }
    update_state(ES_Running);
    emit newLogOutput(QStringLiteral("\nStarted."));

    const QTime dailyStart = validTime(script->dailyStartTime());
    if (!script->dailyEndTime().isValid()
        || script->dailyEndTime().msecsSinceStartOfDay() <= dailyStart.msecsSinceStartOfDay()) {
        refuse(tr("The daily end time must be greater than the daily start time."));
        return;
    }
    if (script->interval() && script->intervalMs() <= 0) {
        refuse(tr("The interval must be greater than 0 seconds."));
        return;
    }
    if (script->interval() && script->intervalMs() > kMaxIntervalMs) {
        refuse(tr("The interval must not be longer than 596 hours, 31 minutes and 23 seconds."));
        return;
    }
    if (!script->startDateTime().isValid() || !script->endDateTime().isValid()) {
        refuse(tr("The start and the stop date must be valid dates."));
        return;
    }

    // The corrected dates are written into the schedule, so that its editor shows them.
    if (script->endDateTime() < script->startDateTime())
        script->set_endDateTime(script->startDateTime().addDays(1));
    if (script->endDateTime() < currentDateTime())
        script->set_endDateTime(currentDateTime().addDays(10));

    m_item = script;
    // Read once: later changes of the file do not reach the runs of this start.
    m_scriptText = readTextFile(script->scriptFile());
    if (m_scriptText.isEmpty()) {
        refuse(tr("Could not read script file '%1'.").arg(script->scriptFile()));
        return;
    }
    m_lastRun = QDateTime();
    scheduleNextRun();
}

void ScriptExecutor::refuse(const QString& message)
{
    emit newLogOutput(message);
    stop();
}

void ScriptExecutor::stop()
{
    m_item = nullptr;
    m_timer.stop();
    m_nextRun = QDateTime();
    // The processor's own state, not its thread: the thread may still be returning after the
    // run has been reported as ended, and a stop then must not wait for a second report.
    if (m_processor && m_processor->scriptState() == ScriptProcessor::ST_Running) {
        m_processor->stopScriptExecution();
        return;
    }
    update_state(ES_Stopped);
}

void ScriptExecutor::finish()
{
    m_item = nullptr;
    m_timer.stop();
    m_nextRun = QDateTime();
    update_state(ES_Stopped);
}

QDateTime ScriptExecutor::firstAllowedMoment(QDateTime from) const
{
    const QTime dailyStart = validTime(m_item->dailyStartTime());
    const QTime dailyEnd = validTime(m_item->dailyEndTime());
    QDateTime next = from.toLocalTime();
    int rounds = 0;
    while (!(dayAllowed(m_item, next.date().dayOfWeek()) && next.time() < dailyEnd)) {
        if (++rounds > kMaxPlanningRounds)
            return QDateTime();
        next = localMoment(next.date().addDays(1), dailyStart);
    }
    if (next.time() < dailyStart)
        next = localMoment(next.date(), dailyStart);
    return next;
}

void ScriptExecutor::scheduleNextRun()
{
    if (!m_item) {
        finish();
        return;
    }
    const QDateTime now = currentDateTime();
    if (!anyDayAllowed(m_item)) {
        emit newLogOutput(tr("At least one weekday must be selected."));
        stop();
        return;
    }

    QDateTime next;
    if (m_lastRun.isValid() && m_item->interval()) {
        next = now.addMSecs(m_item->intervalMs());
    } else {
        next = now;
        if (next < m_item->startDateTime())
            next = m_item->startDateTime();
    }
    next = firstAllowedMoment(next);
    if (!next.isValid() || next >= m_item->endDateTime()) {
        stop();
        return;
    }
    m_lastRun = now;
    m_nextRun = next;
    armTimer();
}

void ScriptExecutor::armTimer()
{
    const qint64 remaining = currentDateTime().msecsTo(m_nextRun);
    m_timer.start(int(qBound<qint64>(0, remaining, kMaxWaitStepMs)));
}

void ScriptExecutor::onTimeout()
{
    if (m_state != ES_Running || !m_nextRun.isValid())
        return;
    if (!m_item) {
        // The schedule was deleted while the executor waited for it.
        finish();
        return;
    }
    const QDateTime now = currentDateTime();
    if (now < m_nextRun) {
        // A step of a longer wait, or the wall clock was set back: the run is still ahead.
        armTimer();
        return;
    }
    if (m_nextRun.msecsTo(now) > kLateToleranceMs) {
        // The wall clock moved ahead (or the machine slept) past the planned moment: run now
        // if this moment is still inside the schedule, otherwise at its next allowed moment.
        const QDateTime next = firstAllowedMoment(now);
        if (!next.isValid() || next >= m_item->endDateTime()) {
            qCInfo(lcScriptExecutor) << "The run planned for" << m_nextRun << "is due after the end of the schedule";
            stop();
            return;
        }
        if (now < next) {
            qCInfo(lcScriptExecutor) << "The run planned for" << m_nextRun << "is due outside the schedule now;"
                                     << "planned again for" << next;
            m_nextRun = next;
            armTimer();
            return;
        }
    }
    m_nextRun = QDateTime();
    executeScript();
}

void ScriptExecutor::createProcessor()
{
    auto* processor = new ScriptProcessor(this);
    m_processor = processor;
    connect(processor, &ScriptProcessor::showMessageDialog, this, &ScriptExecutor::showMessageDialog);
    connect(processor, &ScriptProcessor::showQuestionDialog, this, &ScriptExecutor::showQuestionDialog);
    connect(processor, &ScriptProcessor::showProgressDialog, this, &ScriptExecutor::showProgressDialog);
    connect(processor, &ScriptProcessor::showListSelectionDialog, this, &ScriptExecutor::showListSelectionDialog);
    connect(processor, &ScriptProcessor::showTextInputDialog, this, &ScriptExecutor::showTextInputDialog);
    connect(processor, &ScriptProcessor::newCameraCreated, this, &ScriptExecutor::newCameraCreated);
    connect(processor, &ScriptProcessor::scriptStateChanged, this, &ScriptExecutor::onScriptStateChanged);
    connect(processor, &ScriptProcessor::logOutput, this, [this](const QString& text, bool newLine) {
        emit newLogOutput(newLine ? QStringLiteral("\n") + text : text);
    });
}

void ScriptExecutor::executeScript()
{
    if (!m_processor)
        createProcessor();
    if (m_processor->executeScript(m_scriptText))
        return;
    if (m_processor->scriptState() == ScriptProcessor::ST_Running)
        return; // a run still in progress reports its end as usual
    // The processor has logged the syntax error. The text was read once at the start, so
    // every further run would fail the same way: the execution ends here, in both modes.
    emit newLogOutput(QStringLiteral("\n") + tr("The script was not run: the execution stops."));
    stop();
}

void ScriptExecutor::onScriptStateChanged(ScriptProcessor::ScriptState scriptState)
{
    if (scriptState != ScriptProcessor::ST_Idle)
        return;
    if (m_item && m_item->interval() && m_item->endDateTime() >= currentDateTime())
        scheduleNextRun();
    else
        finish();
}
