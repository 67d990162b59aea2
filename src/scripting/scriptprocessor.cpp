// The processor itself: engine set-up, hand-over, the run loop, cancellation, and the
// helpers with which natives post steps to the GUI thread through the call bridge.
#include "scripting/scriptprocessor.h"

#include "cameras/abstractcamera.h"
#include "cameras/cameralistmodel.h"
#include "cameras/wifimanager.h"
#include "fields/requestobjects.h"
#include "scripting/scriptinglog.h"
#include "scripting/scriptprocessor_p.h"
#include "scripting/scriptwatchdog.h"

#include <QEvent>
#include <QFile>
#include <QMetaObject>
#include <QScriptContext>
#include <QScriptEngine>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <climits>
#include <limits>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

namespace {

const QString kGlobalCancelProcessing = QStringLiteral("cancelProcessing");
const QString kGlobalThisReference = QStringLiteral("thisReference");

// The Wifi backend chosen with setWifiBackend; read by the script thread (supported) and
// the GUI thread (create).
struct WifiBackendChoice
{
    std::mutex mutex;
    bool custom = false;
    ScriptProcessor::WifiBackend backend;
};

WifiBackendChoice& wifiBackendChoice()
{
    static WifiBackendChoice choice;
    return choice;
}

} // namespace

// --- construction and destruction -------------------------------------------------------

ScriptProcessor::ScriptProcessor(QObject* parent)
    : QThread(parent)
    , m_engine(new ScriptEngine(this))
    , m_reference(new ScriptReference(this))
    , m_agent(new ScriptAgent(m_engine, this))
    , m_bridge(new ScriptCallBridge)
    , m_resultMutex(m_bridge->mutex())
    , m_resultCondition(m_bridge->condition())
{
    // Steps go through the one queue of deliveries, in order with the log lines before them.
    m_bridge->setDispatch([this](std::function<void()> task) {
        deliver({Delivery::D_Call, QString(), QString(), true, QVariant(), std::move(task)});
    });
    // Stop marks of the processor guarded by the bridge's own mutex.
    m_bridge->setCancelCheck([this] { return cancelledLocked(); });

    qRegisterMetaType<ScriptProcessor::ScriptState>("ScriptState");
    qRegisterMetaType<ScriptProcessor::ScriptState>("ScriptProcessor::ScriptState");
    // Receivers on other threads, spies and queued relays of newCameraCreated.
    qRegisterMetaType<AbstractCamera*>("AbstractCamera*");

    // A program that never calls a native still sees a stop request this often; the agent
    // sees it at the next statement, also when each turn of a loop is one slow built-in call.
    m_engine->setProcessEventsInterval(kAbortPollMs);
    m_engine->setAgent(m_agent);

    QScriptValue global = m_engine->globalObject();
    const QScriptEngine::QObjectWrapOptions wrapOptions =
        QScriptEngine::ExcludeChildObjects | QScriptEngine::ExcludeSuperClassMethods
        | QScriptEngine::ExcludeSuperClassProperties | QScriptEngine::ExcludeDeleteLater;
    global.setProperty(kGlobalThisReference,
                       m_engine->newQObject(m_reference, QScriptEngine::QtOwnership, wrapOptions),
                       QScriptValue::KeepExistingFlags);

    struct Native
    {
        const char* name;
        QScriptEngine::FunctionSignature function;
    };
    static const Native natives[] = {
        {"logMessage", &ScriptProcessor::js_logMessage},
        {"waitMilliseconds", &ScriptProcessor::js_waitMilliseconds},
        {"getCameraModels", &ScriptProcessor::js_getCameraModels},
        {"getCameraNames", &ScriptProcessor::js_getCameraNames},
        {"getConnectedCameras", &ScriptProcessor::js_getConnectedCameras},
        {"waitForCameraConnected", &ScriptProcessor::js_waitForCameraConnected},
        {"connectToCamera", &ScriptProcessor::js_connectToCamera},
        {"disconnectFromCamera", &ScriptProcessor::js_disconnectFromCamera},
        {"sendCustomCameraCommand", &ScriptProcessor::js_sendCustomCameraCommand},
        {"getCameraInformation", &ScriptProcessor::js_getCameraInformation},
        {"connectToCameraModel", &ScriptProcessor::js_connectToCameraModel},
        {"connectToCameraWithName", &ScriptProcessor::js_connectToCameraWithName},
        {"waitForCameraRecordingState", &ScriptProcessor::js_waitForCameraRecordingState},
        {"changeCameraMode", &ScriptProcessor::js_changeCameraMode},
        {"getCurrentCameraMode", &ScriptProcessor::js_getCurrentCameraMode},
        {"startRecording", &ScriptProcessor::js_startRecording},
        {"stopRecording", &ScriptProcessor::js_stopRecording},
        {"tagMoment", &ScriptProcessor::js_tagMoment},
        {"powerOffCamera", &ScriptProcessor::js_powerOffCamera},
        {"startLiveVideostream", &ScriptProcessor::js_startLiveVideostream},
        {"stopLiveVideostream", &ScriptProcessor::js_stopLiveVideostream},
        {"getMediaList", &ScriptProcessor::js_getMediaList},
        {"downloadMedia", &ScriptProcessor::js_downloadMedia},
        {"deleteMedia", &ScriptProcessor::js_deleteMedia},
        {"sendHttpGetRequest", &ScriptProcessor::js_sendHttpGetRequest},
        {"startExternalProcess", &ScriptProcessor::js_startExternalProcess},
        {"listWifiNetworks", &ScriptProcessor::js_listWifiNetworks},
        {"connectToWifiNetwork", &ScriptProcessor::js_connectToWifiNetwork},
        {"getConnectedWifiNetworkSSID", &ScriptProcessor::js_getConnectedWifiNetworkSSID},
        {"showMessageDialog", &ScriptProcessor::js_showMessageDialog},
        {"showQuestionDialog", &ScriptProcessor::js_showQuestionDialog},
        {"showProgressDialog", &ScriptProcessor::js_showProgressDialog},
        {"hideProgressDialog", &ScriptProcessor::js_hideProgressDialog},
        {"showListSelectionDialog", &ScriptProcessor::js_showListSelectionDialog},
        {"showTextInputDialog", &ScriptProcessor::js_showTextInputDialog},
    };
    for (const Native& native : natives) {
        global.setProperty(QLatin1String(native.name), m_engine->newFunction(native.function, 0),
                           QScriptValue::KeepExistingFlags);
    }
}

ScriptProcessor::~ScriptProcessor()
{
    shutDown();
    wait();
    // Deleted by another hand than the watchdog's (a deletion the processor arranged for
    // itself, an owner's): the watchdog's list must not keep it for a second deletion.
    ScriptWatchdog::instance().forget(this);
    {
        // The run's last hand-over: everything it did is complete before the engine goes.
        std::lock_guard<std::mutex> lock(m_scriptMutex);
    }
    {
        // What the ended run still queued is not delivered by an object that is going.
        std::lock_guard<std::mutex> lock(m_resultMutex);
        m_deliveries.clear();
        m_queuedLogLines = 0;
        m_queuedLogChars = 0;
    }

    // Request objects, Wifi managers and downloaders of steps go now, while everything their
    // handlers reach still exists.
    QList<QPointer<QObject>> helpers;
    for (QObject* child : children())
        helpers.append(child);
    for (const QPointer<QObject>& helper : qAsConst(helpers))
        delete helper.data();

    delete m_engine;
    delete m_reference;
}

void ScriptProcessor::shutDown()
{
    {
        std::lock_guard<std::mutex> lock(m_scriptMutex);
        m_destroying = true;
    }
    {
        std::lock_guard<std::mutex> lock(m_resultMutex);
        m_shutdown = true;
        m_bridge->releaseWaitersLocked();
    }
    m_attention.store(true);
    m_bridge->abandonCalls();
}

void ScriptProcessor::deleteWhenEnded(ScriptProcessor* processor)
{
    if (!processor)
        return;
    processor->shutDown();
    // The owner's destruction must not take it along, nor its end of the script: the processor
    // has one deleter from now on (a deletion it posted for itself earlier waits for the thread's
    // end, see event(), and leaves nothing for a second deletion, see the destructor).
    processor->setParent(nullptr);
    QObject::disconnect(processor, &ScriptProcessor::scriptFinished, processor, &QObject::deleteLater);
    if (!ScriptWatchdog::instance().adopt(processor))
        delete processor; // its thread has left the script, or never entered one
}

void ScriptProcessor::deleteIfAdopted()
{
    ScriptWatchdog::instance().deleteAdopted(this);
}

bool ScriptProcessor::event(QEvent* event)
{
    if (event->type() == QEvent::DeferredDelete && ScriptWatchdog::instance().isAdoptedAndRunning(this))
        return true;
    return QThread::event(event);
}

bool ScriptProcessor::deleteEndedProcessors()
{
    ScriptWatchdog& watchdog = ScriptWatchdog::instance();
    watchdog.deleteEndedAdopted();
    return watchdog.runningThreads() == 0;
}

// --- properties and plain slots ---------------------------------------------------------

bool ScriptProcessor::update_scriptState(ScriptProcessor::ScriptState scriptState)
{
    if (m_scriptState == scriptState)
        return false;
    m_scriptState = scriptState;
    emit scriptStateChanged(m_scriptState);
    return true;
}

void ScriptProcessor::logText(QString text, bool newLine)
{
    deliver({Delivery::D_Log, text, QString(), newLine, QVariant(), nullptr});
}

void ScriptProcessor::showMessageDialogWrapper(QString title, QString message)
{
    emit showMessageDialog(title, message);
}

void ScriptProcessor::showQuestionDialogWrapper(QuestionObject* info)
{
    emit showQuestionDialog(info);
}

void ScriptProcessor::showProgressDialogWrapper(ProgressObject* info)
{
    emit showProgressDialog(info);
}

void ScriptProcessor::showListSelectionDialogWrapper(ListSelectionObject* info)
{
    emit showListSelectionDialog(info);
}

void ScriptProcessor::showTextInputDialogWrapper(TextInputObject* info)
{
    emit showTextInputDialog(info);
}

void ScriptProcessor::setHttpLimits(int timeoutMs, qint64 maxBytes)
{
    m_httpTimeoutMs = timeoutMs;
    m_httpMaxBytes = maxBytes;
}

void ScriptProcessor::setWifiTimeout(int timeoutMs)
{
    m_wifiTimeoutMs = timeoutMs;
}

void ScriptProcessor::setWifiBackend(const WifiBackend& backend)
{
    WifiBackendChoice& choice = wifiBackendChoice();
    std::lock_guard<std::mutex> lock(choice.mutex);
    choice.custom = true;
    choice.backend = backend;
}

void ScriptProcessor::resetWifiBackend()
{
    WifiBackendChoice& choice = wifiBackendChoice();
    std::lock_guard<std::mutex> lock(choice.mutex);
    choice.custom = false;
    choice.backend = WifiBackend();
}

QString ScriptProcessor::wifiNotSupportedText()
{
    return QStringLiteral("Wifi functions are not supported on this platform.");
}

bool ScriptProcessor::wifiSupported() const
{
    WifiBackendChoice& choice = wifiBackendChoice();
    std::lock_guard<std::mutex> lock(choice.mutex);
    return choice.custom ? choice.backend.supported : WifiManager::isSupported();
}

WifiManager* ScriptProcessor::createWifiManager(const CallPtr& call)
{
    WifiManager* manager = nullptr;
    {
        WifiBackendChoice& choice = wifiBackendChoice();
        std::lock_guard<std::mutex> lock(choice.mutex);
        if (!choice.custom)
            manager = WifiManager::createWifiManager(this);
        else if (choice.backend.supported && choice.backend.create)
            manager = choice.backend.create(this);
    }
    if (!manager) {
        call->answerError(wifiNotSupportedText());
        return nullptr;
    }
    call->own(manager);
    call->setFallbackError(tr("The Wifi manager ended without an answer."));
    call->setDeadline(m_wifiTimeoutMs, tr("The Wifi manager did not answer within %1 seconds.").arg(m_wifiTimeoutMs / 1000.0));
    // Its messages go to the script log, not to a dialog.
    connect(manager, &WifiManager::showMessageDialog, this, [this](const QString& title, const QString& message) {
        emit logOutput(QStringLiteral("%1: %2").arg(title, message), true);
    });
    return manager;
}

// --- hand-over, run, cancellation -------------------------------------------------------

bool ScriptProcessor::executeScript(QString script)
{
    // What an ended run still has queued comes before this hand-over's lines.
    deliverQueued();
    emit logOutput(tr("Running script..."), true);

    const QScriptSyntaxCheckResult check = QScriptEngine::checkSyntax(script);
    if (check.state() == QScriptSyntaxCheckResult::Error) {
        // The check names no message for some errors (an expression left out, a stray
        // bracket); the engine itself says "Parse error" for them when it evaluates the text,
        // and the text is not evaluated here, on the GUI thread, to find that out.
        QString message = check.errorMessage();
        if (message.trimmed().isEmpty())
            message = QStringLiteral("Parse error");
        emit logOutput(tr("Syntax error in line %1: %2").arg(QString::number(check.errorLineNumber()), message), true);
        return false;
    }

    bool startThread = false;
    bool refused = false;
    {
        std::lock_guard<std::mutex> lock(m_scriptMutex);
        if (m_destroying)
            return false;
        if (m_runActive && m_hasQueued) {
            refused = true;
        } else {
            m_scriptText = script;
            m_queuedText = script;
            m_queuedGeneration = ++m_handOverGeneration;
            m_hasQueued = true;
            if (!m_runActive) {
                m_runActive = true;
                startThread = true;
            }
        }
    }
    if (refused) {
        qCWarning(lcScripting) << "A script is already waiting to run; the new one is not taken";
        emit logOutput(tr("A script is already waiting to run; this one is not run."), true);
        return false;
    }
    if (startThread) {
        // A run that has just decided to end has nothing left to do but return: this is short.
        wait();
        start(QThread::LowPriority);
    }
    update_scriptState(ST_Running);
    return true;
}

void ScriptProcessor::stopScriptExecution()
{
    quint64 generation = 0;
    bool active = false;
    {
        std::lock_guard<std::mutex> lock(m_scriptMutex);
        generation = m_handOverGeneration;
        active = m_runActive;
    }
    {
        // Waiting natives return at once; a program busy without natives sees it within
        // kAbortPollMs (run's poll timer).
        std::lock_guard<std::mutex> lock(m_resultMutex);
        m_cancelledGeneration = qMax(m_cancelledGeneration, generation);
        m_bridge->releaseWaitersLocked();
    }
    m_attention.store(true);
    m_bridge->abandonCalls();
    if (!active)
        update_scriptState(ST_Idle);
}

void ScriptProcessor::run()
{
    ScriptWatchdog& watchdog = ScriptWatchdog::instance();
    watchdog.threadStarted(this);
    // Looks for a stop while the program runs without calling natives: the engine
    // processes this thread's events every kAbortPollMs. The agent looks before every
    // statement as soon as there is reason to; the memory is watched by the watchdog.
    QTimer abortPoll;
    abortPoll.setInterval(kAbortPollMs);
    QObject::connect(&abortPoll, &QTimer::timeout, [this] {
        if (m_engine->isEvaluating())
            abortIfCancelled();
    });
    abortPoll.start();

    for (;;) {
        QString text;
        quint64 generation = 0;
        {
            std::lock_guard<std::mutex> lock(m_scriptMutex);
            text = m_queuedText;
            generation = m_queuedGeneration;
            m_queuedText.clear();
            m_hasQueued = false;
        }
        bool cancelled = false;
        // Cleared before the stop is looked for: a stop that comes later raises it again.
        m_attention.store(false);
        {
            std::lock_guard<std::mutex> lock(m_resultMutex);
            m_runningGeneration = generation;
            m_memoryStopLimit = 0;
            m_bridge->clearTicketsLocked();
            cancelled = cancelledLocked();
        }

        QVariant value;
        if (!cancelled) {
            m_engine->globalObject().setProperty(kGlobalCancelProcessing, false, QScriptValue::KeepExistingFlags);
            m_agent->resetLine();
            watchdog.evaluationStarted(this, processMemoryBytes(), m_memoryGrowthLimit.load());
            const QScriptValue result = m_engine->evaluate(text, QString(), 1);
            watchdog.evaluationEnded(this);
            value = result.toVariant();
            if (m_engine->hasUncaughtException() && !isCancelled()) {
                // A misspelt name or a throw ends the run: say what and where, or it looks
                // like a success.
                int line = m_engine->uncaughtExceptionLineNumber();
                if (line <= 0)
                    line = m_agent->lastLine();
                logLine(tr("Uncaught exception in line %1: %2").arg(QString::number(line), result.toString()));
            }
        }

        qint64 memoryStop = 0;
        {
            std::lock_guard<std::mutex> lock(m_resultMutex);
            m_runningGeneration = 0;
            memoryStop = m_memoryStopLimit;
            m_bridge->clearTicketsLocked();
        }
        if (memoryStop > 0)
            logLine(tr("The script was stopped: the running scripts used more than %1 MB of memory.")
                        .arg(memoryStop / (1024 * 1024)));
        bool more = false;
        {
            // The end is decided with the hand-over's lock: a text handed over before
            // this runs next, one handed over after it starts the thread anew.
            std::lock_guard<std::mutex> lock(m_scriptMutex);
            more = m_hasQueued;
            if (!more)
                m_runActive = false;
        }
        logLine(tr("Script finished."));
        if (!more)
            deliver({Delivery::D_RunEnded, QString(), QString(), true, QVariant(), nullptr});
        deliver({Delivery::D_Finished, QString(), QString(), true, value, nullptr});
        if (!more) {
            watchdog.threadEnded(this);
            return;
        }
    }
}

void ScriptProcessor::abortIfCancelled()
{
    if (isCancelled())
        abortRun(m_engine);
}

void ScriptProcessor::stopForMemory(qint64 limit)
{
    {
        std::lock_guard<std::mutex> lock(m_resultMutex);
        if (m_runningGeneration == 0 || cancelledLocked())
            return;
        m_memoryStopLimit = limit;
        cancelRunningLocked();
    }
    m_attention.store(true);
}

bool ScriptProcessor::stopEveryScript(int timeoutMs)
{
    ScriptWatchdog& watchdog = ScriptWatchdog::instance();
    // A processor stays alive while its thread runs: it is deleted on this thread only, by its
    // owner (the destructor waits for the thread) or by the watchdog once the thread ended.
    const QList<ScriptProcessor*> processors = watchdog.runningProcessors();
    for (ScriptProcessor* processor : processors)
        processor->stopScriptExecution();
    return watchdog.waitForThreads(timeoutMs);
}

int ScriptProcessor::runningScriptThreads()
{
    return ScriptWatchdog::instance().runningThreads();
}

void ScriptProcessor::finishRunState()
{
    {
        std::lock_guard<std::mutex> lock(m_scriptMutex);
        if (m_runActive)
            return; // a new text was handed over meanwhile: still running
    }
    update_scriptState(ST_Idle);
}

// --- waiting (script thread) ------------------------------------------------------------

ScriptProcessor* ScriptProcessor::processorOf(QScriptEngine* engine)
{
    return static_cast<ScriptEngine*>(engine)->processor();
}

bool ScriptProcessor::cancelledLocked() const
{
    return m_shutdown || (m_runningGeneration != 0 && m_runningGeneration <= m_cancelledGeneration);
}

void ScriptProcessor::cancelRunningLocked()
{
    m_cancelledGeneration = qMax(m_cancelledGeneration, m_runningGeneration);
    m_bridge->releaseWaitersLocked();
}

namespace {
std::atomic<ScriptProcessor::MemoryProbe> memoryProbe{nullptr};
}

void ScriptProcessor::setMemoryProbe(MemoryProbe probe)
{
    memoryProbe.store(probe);
}

qint64 ScriptProcessor::processMemoryBytes()
{
    if (const MemoryProbe probe = memoryProbe.load())
        return probe();
#ifdef Q_OS_LINUX
    // The second field is the resident set in pages.
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().simplified().split(' ');
    bool ok = false;
    const qint64 pages = fields.value(1).toLongLong(&ok);
    const long pageSize = sysconf(_SC_PAGESIZE);
    return ok && pageSize > 0 ? pages * pageSize : -1;
#else
    return -1;
#endif
}

bool ScriptProcessor::isCancelled()
{
    std::lock_guard<std::mutex> lock(m_resultMutex);
    return cancelledLocked();
}

QScriptValue ScriptProcessor::abortRun(QScriptEngine* engine)
{
    engine->globalObject().setProperty(kGlobalCancelProcessing, true, QScriptValue::KeepExistingFlags);
    engine->abortEvaluation();
    return engine->undefinedValue();
}

void ScriptProcessor::deliver(Delivery delivery)
{
    const bool scriptThread = QThread::currentThread() == this;
    if (delivery.kind == Delivery::D_Log) {
        // The engine does not count the text of a long string it built for the script (a
        // joined or concatenated one) when it decides to collect: told of it, it collects such
        // strings before they pile up to gigabytes.
        if (scriptThread && delivery.text.size() > kMaxLogLineChars)
            m_engine->reportAdditionalMemoryCost(int(qMin<qint64>(qint64(delivery.text.size()) * 2, INT_MAX)));
        delivery.text = boundedLogLine(delivery.text);
    }
    if (!scriptThread) {
        deliverNow(delivery);
        return;
    }
    std::unique_lock<std::mutex> lock(m_resultMutex);
    if (delivery.kind == Delivery::D_Log) {
        // Backpressure while the program runs: wait until the GUI thread has taken the lines
        // queued so far. Not after the run: the GUI thread may then wait for this thread.
        while ((m_queuedLogLines >= kMaxQueuedLogLines || m_queuedLogChars >= kMaxQueuedLogChars)
               && m_runningGeneration != 0 && !cancelledLocked()) {
            m_waitingForLogDelivery = true;
            m_resultCondition.wait(lock);
        }
        m_waitingForLogDelivery = false;
        ++m_queuedLogLines;
        m_queuedLogChars += delivery.text.size();
    }
    m_deliveries.append(std::move(delivery));
    if (!m_deliveryPosted) {
        // Posted under the lock, and the receiver takes the lock first: the queue and the
        // posted call itself are handed over in one ordered step.
        m_deliveryPosted = true;
        QMetaObject::invokeMethod(this, "deliverQueued", Qt::QueuedConnection);
    }
}

int ScriptProcessor::queuedLogLines()
{
    std::lock_guard<std::mutex> lock(m_resultMutex);
    return m_queuedLogLines;
}

qint64 ScriptProcessor::queuedLogChars()
{
    std::lock_guard<std::mutex> lock(m_resultMutex);
    return m_queuedLogChars;
}

QString ScriptProcessor::boundedLogLine(const QString& text)
{
    if (text.size() <= kMaxLogLineChars)
        return text;
    return text.left(kMaxLogLineChars)
           + tr(" [%1 more characters left out]").arg(QString::number(text.size() - kMaxLogLineChars));
}

void ScriptProcessor::trimLogPane(QTextDocument* document, int maxChars)
{
    const int excess = document->characterCount() - maxChars;
    if (excess <= 0)
        return;
    // Whole lines up to the one that holds the excess; inside the last line only when it is
    // the excess itself.
    const QTextBlock block = document->findBlock(excess);
    int cut = block.position();
    if (cut < excess)
        cut = block.next().isValid() ? block.next().position() : excess;
    QTextCursor cursor(document);
    cursor.setPosition(0);
    cursor.setPosition(cut, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

bool ScriptProcessor::waitsForLogDelivery()
{
    std::lock_guard<std::mutex> lock(m_resultMutex);
    return m_waitingForLogDelivery;
}

void ScriptProcessor::deliverQueued()
{
    QList<Delivery> batch;
    {
        std::lock_guard<std::mutex> lock(m_resultMutex);
        batch.swap(m_deliveries);
        m_deliveryPosted = false;
        if (m_waitingForLogDelivery)
            m_resultCondition.notify_all();
        m_queuedLogLines = 0;
        m_queuedLogChars = 0;
    }
    QPointer<ScriptProcessor> self(this);
    for (const Delivery& delivery : qAsConst(batch)) {
        deliverNow(delivery);
        if (!self)
            return; // a receiver deleted the processor
    }
}

void ScriptProcessor::deliverNow(const Delivery& delivery)
{
    switch (delivery.kind) {
    case Delivery::D_Log:
        emit logOutput(delivery.text, delivery.newLine);
        break;
    case Delivery::D_MessageDialog:
        emit showMessageDialog(delivery.title, delivery.text);
        break;
    case Delivery::D_Finished:
        emit scriptFinished(delivery.value);
        break;
    case Delivery::D_RunEnded:
        finishRunState();
        break;
    case Delivery::D_Call:
        delivery.task();
        break;
    }
}

// --- camera helpers ---------------------------------------------------------------------

QString ScriptProcessor::cameraNotFoundText(const QString& name)
{
    return QStringLiteral("The camera '%1' was not found.").arg(name);
}

void ScriptCall::answerCameraMissing(const QString& name)
{
    PendingCallResult result;
    result.result = AppConstants::CommandResult_Error;
    result.data = ScriptProcessor::cameraNotFoundText(name);
    result.cameraMissing = true;
    answer(result);
}

QScriptValue ScriptProcessor::missingArgument(QScriptEngine* engine, const char* function)
{
    return createResultObject(engine, true, ScriptTexts::missingArgument(function), true);
}

QScriptValue ScriptProcessor::cameraNotFound(QScriptEngine* engine, const QString& name)
{
    return createResultObject(engine, true, cameraNotFoundText(name), true);
}

ScriptProcessor::CameraLookup ScriptProcessor::lookupCamera(const QString& name, const CameraReader& reader)
{
    CameraLookup lookup;
    PendingCallResult answer;
    lookup.outcome = m_bridge->call(
        0,
        [name, reader](const CallPtr& call) {
            AbstractCamera* camera = CameraListModel::instance()->findByName(name);
            if (!camera) {
                call->answerCameraMissing(name);
                return;
            }
            PendingCallResult found;
            found.object = camera;
            if (reader)
                found.data = reader(camera);
            call->answer(found);
        },
        &answer);
    lookup.found = lookup.outcome == WaitOutcome::Answered && !answer.cameraMissing;
    lookup.camera = answer.object;
    lookup.data = answer.data;
    return lookup;
}

AbstractCamera* ScriptProcessor::claimCamera(const CallPtr& call, const QPointer<QObject>& reference,
                                             const QString& name)
{
    auto* camera = qobject_cast<AbstractCamera*>(reference.data());
    if (!camera || !CameraListModel::instance()->contains(camera)) {
        call->answerCameraMissing(name);
        return nullptr;
    }
    watchCamera(call, camera, name);
    return camera;
}

void ScriptProcessor::watchCamera(const CallPtr& call, AbstractCamera* camera, const QString& name)
{
    std::weak_ptr<ScriptCall> weak = call;
    CameraListModel* list = CameraListModel::instance();
    QPointer<AbstractCamera> guard(camera);
    call->watch(connect(camera, &QObject::destroyed, this, [weak, name] {
        if (auto c = weak.lock())
            c->answerCameraMissing(name);
    }));
    call->watch(connect(list, &QAbstractItemModel::rowsRemoved, this, [weak, guard, list, name] {
        if (guard && list->contains(guard))
            return;
        if (auto c = weak.lock())
            c->answerCameraMissing(name);
    }));
}

QScriptValue ScriptProcessor::openCall(QScriptContext* context, QScriptEngine* engine, const char* function,
                                       int requiredArguments)
{
    if (isCancelled())
        return abortRun(engine);
    if (context->argumentCount() < requiredArguments)
        return missingArgument(engine, function);
    return QScriptValue();
}

ScriptProcessor::NamedCamera ScriptProcessor::openCameraCall(QScriptContext* context, QScriptEngine* engine,
                                                             const char* function, int requiredArguments,
                                                             const CameraReader& reader)
{
    NamedCamera target;
    target.answer = openCall(context, engine, function, requiredArguments);
    if (target.answer.isValid())
        return target;
    target.name = context->argument(0).toString();
    target.lookup = lookupCamera(target.name, reader);
    if (target.lookup.outcome != WaitOutcome::Answered)
        target.answer = abortRun(engine);
    else if (!target.lookup.found)
        target.answer = cameraNotFound(engine, target.name);
    return target;
}

ScriptProcessor::WaitOutcome ScriptProcessor::postToCamera(int delayMs, const NamedCamera& target,
                                                           const CameraStep& step, PendingCallResult* answer)
{
    const QPointer<QObject> reference = target.lookup.camera;
    const QString name = target.name;
    return m_bridge->call(
        delayMs,
        [this, reference, name, step](const CallPtr& call) {
            if (AbstractCamera* camera = claimCamera(call, reference, name))
                step(camera, call);
        },
        answer);
}

QScriptValue ScriptProcessor::failedAnswer(QScriptEngine* engine, WaitOutcome outcome, const PendingCallResult& answer)
{
    if (outcome != WaitOutcome::Answered)
        return abortRun(engine);
    if (answer.result == AppConstants::CommandResult_Error)
        return createResultObject(engine, true, answer.data.toString(), true);
    return QScriptValue();
}

QScriptValue ScriptProcessor::commandAnswer(QScriptEngine* engine, WaitOutcome outcome, const PendingCallResult& answer,
                                            const QString& okMessage)
{
    const QScriptValue failed = failedAnswer(engine, outcome, answer);
    if (failed.isValid())
        return failed;
    return createResultObject(engine, false, okMessage, false);
}

QScriptValue ScriptProcessor::cameraStepFailed(QScriptEngine* engine, WaitOutcome outcome,
                                               const PendingCallResult& answer, const QString& name)
{
    if (outcome != WaitOutcome::Answered)
        return abortRun(engine);
    if (answer.cameraMissing)
        return cameraNotFound(engine, name);
    return QScriptValue();
}

QScriptValue ScriptProcessor::readStringList(QScriptEngine* engine, const std::function<QStringList()>& read)
{
    PendingCallResult answer;
    const WaitOutcome outcome = m_bridge->call(
        0, [read](const CallPtr& call) { call->answerOk(read()); }, &answer);
    if (outcome != WaitOutcome::Answered)
        return abortRun(engine);
    return scriptStringArray(engine, answer.data.toStringList());
}

QScriptValue ScriptProcessor::runCameraCommand(QScriptContext* context, QScriptEngine* engine, const char* function,
                                               int requiredArguments,
                                               const std::function<CameraOperation(QScriptContext* context)>& makeOperation)
{
    ScriptProcessor* processor = processorOf(engine);
    const NamedCamera target = processor->openCameraCall(context, engine, function, requiredArguments);
    if (target.answer.isValid())
        return target.answer;

    processor->takeCallId();
    const CameraOperation operation = makeOperation(context);
    const QString name = target.name;
    PendingCallResult answer;
    const WaitOutcome outcome = processor->postToCamera(
        processor->stepDelay(), target,
        [name, operation](AbstractCamera* camera, const CallPtr& call) {
            call->setFallbackError(QStringLiteral("The camera '%1' ended the command without an answer.").arg(name));
            operation(camera, call->commandCallback());
        },
        &answer);
    return processor->commandAnswer(engine, outcome, answer, QString());
}

QScriptValue scriptStringArray(QScriptEngine* engine, const QStringList& strings)
{
    QScriptValue array = engine->newArray(uint(strings.size()));
    for (int i = 0; i < strings.size(); ++i)
        array.setProperty(quint32(i), strings.at(i));
    return array;
}

// --- result objects ---------------------------------------------------------------------

QScriptValue ScriptProcessor::createResultObject(QScriptEngine* engine, bool error, const QString& message, bool log)
{
    ScriptProcessor* processor = processorOf(engine);
    if (log)
        processor->logLine(message);
    QScriptValue result = engine->newObject();
    result.setProperty(QStringLiteral("ok"), !error, QScriptValue::KeepExistingFlags);
    result.setProperty(QStringLiteral("message"), message, QScriptValue::KeepExistingFlags);
    result.setProperty(QStringLiteral("callId"), processor->takeCallId(), QScriptValue::KeepExistingFlags);
    return result;
}
