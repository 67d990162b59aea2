#pragma once

#include "common/appconstants.h"
#include "scripting/scriptcallbridge.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QScriptValue>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class AbstractCamera;
class QMetaMethod;
class ListSelectionObject;
class ProgressObject;
class QScriptContext;
class QScriptEngine;
class QTextDocument;
class QuestionObject;
class ScriptAgent;
class ScriptEngine;
class ScriptReference;
class TextInputObject;
class WifiManager;

// Runs a user's JavaScript program on a thread of its own, with the native functions of
// the script language bound into its engine.
//
// Threads: the processor object lives on the GUI thread (its slots, the steps it posts and
// every camera, request-object, Wifi or HTTP handler run there); the program and the natives
// run on the processor's thread. The engine is touched by the processor's thread only, apart
// from its construction and destruction. A native that needs the GUI thread posts a step
// through the call bridge (ScriptCallBridge) and waits on the result condition until the
// step's answer is stored under the step's ticket, or the run is cancelled; a cancelled run
// starts no further step and no further wait.
//
// Everything the script thread hands to the GUI thread (steps, log lines, the end of a run)
// goes through one queue under the result mutex and is delivered, in order, on the GUI
// thread: the signals are emitted there. The two threads share nothing else, so the locking
// is plain standard-library locking that thread checkers can follow.
//
// Every step gets exactly one answer: a completion handed to a camera, a dialog, Wifi or
// HTTP that is dropped without being called answers with an error, a camera that leaves the
// camera list answers "The camera '%1' was not found.", and answers that come after the
// native stopped waiting (or after the processor was destroyed) are dropped.
class ScriptProcessor : public QThread
{
    Q_OBJECT
    Q_PROPERTY(ScriptState scriptState READ scriptState NOTIFY scriptStateChanged)

public:
    enum ScriptState {
        ST_Idle = 0,
        ST_Running = 1,
    };
    Q_ENUM(ScriptState)

    // Every posted step runs this long after the native asked for it.
    static constexpr int kStepDelayMs = 10;
    // How often a running program looks for a stop request between native calls, and how
    // often the memory of the running scripts is read.
    static constexpr int kAbortPollMs = 50;
    // Log lines the script thread may queue before it waits for the GUI thread to take them:
    // a logging loop then runs at the pace the GUI can show, memory stays flat, and the
    // batches are small enough for other requests to get their turn in between. The queue
    // is bounded in characters as well, so that long lines cannot fill the memory either.
    static constexpr int kMaxQueuedLogLines = 100;
    static constexpr int kMaxQueuedLogChars = 1024 * 1024;
    // A log line longer than this is cut, with a note of how much was left out.
    static constexpr int kMaxLogLineChars = 64 * 1024;
    // Lines and characters a log pane of a script runner keeps; older lines go, so a long run
    // cannot fill the memory through the pane (trimLogPane).
    static constexpr int kMaxLogPaneLines = 10000;
    static constexpr int kMaxLogPaneChars = 1024 * 1024;
    // When the process memory has grown by more than this since the oldest running script
    // started, every running script is stopped before the program runs short (the engine
    // crashes rather than failing cleanly when it cannot allocate). The bound holds for all
    // running scripts together, whatever each of them does meanwhile.
    static constexpr qint64 kDefaultMaxMemoryGrowthBytes = qint64(1024) * 1024 * 1024;
    // sendHttpGetRequest: the whole request, and the largest reply kept as text.
    static constexpr int kDefaultHttpTimeoutMs = 30000;
    static constexpr qint64 kDefaultHttpMaxBytes = 16 * 1024 * 1024;
    // The Wifi functions: a manager that answers neither way within this time fails.
    static constexpr int kDefaultWifiTimeoutMs = 60000;

    explicit ScriptProcessor(QObject* parent = nullptr);
    // Cancels a running program and returns once the thread has ended. An owner that goes
    // while a script may still run hands the processor to deleteWhenEnded instead.
    ~ScriptProcessor() override;

    // For an owner that goes: stops the processor's program (and the one waiting), takes the
    // processor from its parent and deletes it at once when its thread does not run, or else
    // on the GUI thread once the thread has ended. Nothing waits here for a script busy in a
    // call that cannot be interrupted. Connections to the owner go with the owner. GUI thread.
    static void deleteWhenEnded(ScriptProcessor* processor);
    // Deletes the processors handed to deleteWhenEnded whose threads have ended, also when
    // no event loop runs any more (the program's end); true when no script thread runs.
    // GUI thread.
    static bool deleteEndedProcessors();

    ScriptState scriptState() const { return m_scriptState; }

    // Diagnostics (tests): log lines and their characters queued for the GUI thread, and
    // whether the script thread waits for them to be taken.
    int queuedLogLines();
    qint64 queuedLogChars();
    bool waitsForLogDelivery();

    // The line as the log takes it: cut to kMaxLogLineChars with a note of what was left out.
    static QString boundedLogLine(const QString& text);
    // Drops the oldest text of a log pane while it holds more than maxChars characters
    // (whole lines where it can). GUI thread.
    static void trimLogPane(QTextDocument* document, int maxChars = kMaxLogPaneChars);

    // Stops every running script of the process (also the texts waiting to run) and waits at
    // most timeoutMs for their threads to end; true when none runs any more. A script busy
    // inside one long native call (a single built-in that runs for minutes, a process it waits
    // for) cannot be interrupted there. GUI thread.
    static bool stopEveryScript(int timeoutMs);
    // Script threads of the process that have not ended yet.
    static int runningScriptThreads();

    // A new result object (ok, message, callId) for a native's answer; logs the message when
    // log is true. Script thread.
    static QScriptValue createResultObject(QScriptEngine* engine, bool error, const QString& message, bool log);

    // Limits of sendHttpGetRequest and the Wifi functions; GUI thread, read by later steps.
    void setHttpLimits(int timeoutMs, qint64 maxBytes);
    void setWifiTimeout(int timeoutMs);
    // The delay of posted steps (kStepDelayMs unless changed); any thread.
    void setStepDelay(int milliseconds) { m_stepDelayMs.store(milliseconds); }
    // The memory growth the running scripts may cause together before this processor's run is
    // stopped (kDefaultMaxMemoryGrowthBytes unless changed; 0 or less: no limit); any thread,
    // read when a run starts.
    void setMemoryGrowthLimit(qint64 bytes) { m_memoryGrowthLimit.store(bytes); }
    // The process's resident memory in bytes; -1 where it cannot be read.
    static qint64 processMemoryBytes();
    // Where processMemoryBytes reads from: the system unless a test gives its own figure;
    // nullptr goes back to the system. Any thread.
    using MemoryProbe = qint64 (*)();
    static void setMemoryProbe(MemoryProbe probe);

    // The Wifi manager that the Wifi functions use: by default the platform's own
    // (WifiManager::isSupported and WifiManager::createWifiManager). A platform integration or
    // a test chooses another variant, or none: the functions then answer that Wifi is not
    // supported. Set it while no script runs.
    struct WifiBackend
    {
        bool supported = true;
        WifiManager* (*create)(QObject* parent) = nullptr;
    };
    static void setWifiBackend(const WifiBackend& backend);
    static void resetWifiBackend();

signals:
    void scriptStateChanged(ScriptProcessor::ScriptState scriptState);
    void logOutput(QString text, bool newLine);
    void newCameraCreated(AbstractCamera* camera);
    void scriptFinished(QVariant result);
    void showMessageDialog(QString title, QString message);
    void showQuestionDialog(QuestionObject* info);
    void showProgressDialog(ProgressObject* info);
    void showListSelectionDialog(ListSelectionObject* info);
    void showTextInputDialog(TextInputObject* info);

public slots:
    bool update_scriptState(ScriptProcessor::ScriptState scriptState);
    // Checks the text and runs it. False when it was not taken: a syntax error (logged after
    // "Running script..."; the state stays as it was and no run follows), or a run in progress
    // that already has a text waiting. A text handed over while a run is in progress runs
    // when that run ends.
    bool executeScript(QString script);
    // Cancels the running program and the one waiting, if any.
    void stopScriptExecution();
    void logText(QString text, bool newLine);
    void showMessageDialogWrapper(QString title, QString message);
    void showQuestionDialogWrapper(QuestionObject* info);
    void showProgressDialogWrapper(ProgressObject* info);
    void showListSelectionDialogWrapper(ListSelectionObject* info);
    void showTextInputDialogWrapper(TextInputObject* info);

private slots:
    // Delivers what the script thread queued (GUI thread).
    void deliverQueued();
    // Deletes this processor once its owner handed it over and its thread ended (GUI thread).
    void deleteIfAdopted();

protected:
    void run() override;
    // A deletion posted for a processor that was handed over while its thread still runs
    // (one it arranged for itself at the end of an earlier run) is dropped: deleting it here
    // would wait on the GUI thread for a call no stop reaches. It goes once its thread ends.
    bool event(QEvent* event) override;

private:
    friend class ScriptCall;
    friend class ScriptAgent;
    friend class ScriptWatchdog;

    using WaitOutcome = ScriptCallBridge::Outcome;
    using CallPtr = ScriptCallBridge::CallPtr;
    using Step = ScriptCallBridge::Step;

    // One item the script thread hands to the GUI thread.
    struct Delivery
    {
        enum Kind {
            D_Log,
            D_MessageDialog,
            D_Finished,
            D_RunEnded,
            // A task of the call bridge (a step, an abandoned call).
            D_Call,
        };
        Kind kind = D_Log;
        QString text;
        QString title;
        bool newLine = true;
        QVariant value;
        std::function<void()> task;
    };

    // A camera looked up on the GUI thread by its name.
    struct CameraLookup
    {
        WaitOutcome outcome = WaitOutcome::Cancelled;
        bool found = false;
        QPointer<QObject> camera;
        QVariant data; // what the reader took from it
    };
    using CameraReader = std::function<QVariant(AbstractCamera* camera)>;
    // A camera operation that reports through the command callback.
    using CameraOperation = std::function<void(AbstractCamera* camera, const CommandCallback& callback)>;
    // A step on a camera found before, still listed under its name (GUI thread).
    using CameraStep = std::function<void(AbstractCamera* camera, const CallPtr& call)>;
    // The camera a native names in its first argument, as looked up on the GUI thread.
    // `answer` is valid when the native ends with it (a stop, a missing argument, no such
    // camera).
    struct NamedCamera
    {
        QString name;
        CameraLookup lookup;
        QScriptValue answer;
    };

    // --- script thread ------------------------------------------------------------------
    static ScriptProcessor* processorOf(QScriptEngine* engine);
    // Hands an item to the GUI thread; on the GUI thread itself it is delivered at once.
    void deliver(Delivery delivery);
    void deliverNow(const Delivery& delivery);
    void logLine(const QString& text) { deliver({Delivery::D_Log, text, QString(), true, QVariant(), nullptr}); }
    bool isCancelled();
    // Ends the evaluation when the run was cancelled; from the engine's agent and abort poll.
    void abortIfCancelled();
    // The memory bound was passed: the running program is cancelled (watchdog thread).
    void stopForMemory(qint64 limit);
    void cancelRunningLocked(); // m_resultMutex held
    // Ends every run for good: no further text runs, waiting natives return, open calls are
    // abandoned (GUI thread; the destructor and deleteWhenEnded).
    void shutDown();
    // The answers stored under open tickets (m_resultMutex held); the bridge keeps them.
    const QHash<int, PendingCallResult>& pendingResults() const { return m_bridge->pendingResultsLocked(); }
    bool cancelledLocked() const; // m_resultMutex held
    // Ends the evaluation from inside a native; returns the value the native gives back.
    QScriptValue abortRun(QScriptEngine* engine);
    int stepDelay() const { return m_stepDelayMs.load(); }
    CameraLookup lookupCamera(const QString& name, const CameraReader& reader = nullptr);
    // The opening of a native: a stop request ends the run, then too few arguments are
    // reported. Invalid when the native goes on.
    QScriptValue openCall(QScriptContext* context, QScriptEngine* engine, const char* function, int requiredArguments);
    // openCall, then the lookup of the camera named by the first argument (reader as above).
    NamedCamera openCameraCall(QScriptContext* context, QScriptEngine* engine, const char* function,
                               int requiredArguments, const CameraReader& reader = nullptr);
    // Runs step (through the call bridge) on the camera of target when it is still listed; otherwise the
    // call is answered as "not found".
    WaitOutcome postToCamera(int delayMs, const NamedCamera& target, const CameraStep& step, PendingCallResult* answer);
    // The native's answer when a step was not answered (the run ends) or answered with an
    // error (a logged error result); invalid when it answered ok.
    QScriptValue failedAnswer(QScriptEngine* engine, WaitOutcome outcome, const PendingCallResult& answer);
    // failedAnswer, or else an ok result carrying okMessage.
    QScriptValue commandAnswer(QScriptEngine* engine, WaitOutcome outcome, const PendingCallResult& answer,
                               const QString& okMessage);
    // The run ends when the step was not answered; a camera that left the list is reported.
    // Invalid otherwise.
    QScriptValue cameraStepFailed(QScriptEngine* engine, WaitOutcome outcome, const PendingCallResult& answer,
                                  const QString& name);
    // A list of texts read at once on the GUI thread, as a script array.
    QScriptValue readStringList(QScriptEngine* engine, const std::function<QStringList()>& read);
    // The pattern of the camera commands: argument check, lookup, a call number, the posted
    // operation, and the answer "ok" or the reported error.
    QScriptValue runCameraCommand(QScriptContext* context, QScriptEngine* engine, const char* function,
                                  int requiredArguments,
                                  const std::function<CameraOperation(QScriptContext* context)>& makeOperation);
    static QScriptValue missingArgument(QScriptEngine* engine, const char* function);
    static QScriptValue cameraNotFound(QScriptEngine* engine, const QString& name);
    static QString cameraNotFoundText(const QString& name);
    int takeCallId() { return m_callCounter++; }
    // Whether the Wifi functions can work here (the chosen Wifi backend).
    bool wifiSupported() const;
    static QString wifiNotSupportedText();
    // The opening of the Wifi natives: a stop request ends the run, then a Wifi backend that
    // cannot work here is reported (not logged). Invalid when the native goes on.
    QScriptValue openWifiCall(QScriptEngine* engine);

    // --- GUI thread ---------------------------------------------------------------------
    void finishRunState();
    // The camera of a lookup when it is still listed; otherwise answers the call with
    // "not found". A listed camera is watched: leaving the list answers the call that way.
    AbstractCamera* claimCamera(const CallPtr& call, const QPointer<QObject>& reference, const QString& name);
    void watchCamera(const CallPtr& call, AbstractCamera* camera, const QString& name);
    void closeProgress();
    // The dialog natives' one way to the GUI thread: runs show there and waits. An asking
    // dialog (a window signal given) takes a call id and answers fallback when no window
    // listens to signal (refusal is logged) or the dialog ends without an answer. The script
    // ends when cancelled meanwhile; otherwise toValue makes the script's value of the answer.
    QScriptValue dialogCall(QScriptEngine* engine, const QMetaMethod& signal, const QString& refusal,
                            const PendingCallResult& fallback, const Step& show,
                            const std::function<QScriptValue(const QVariant&)>& toValue);
    WifiManager* createWifiManager(const CallPtr& call);

    // --- natives (script thread) --------------------------------------------------------
    static QScriptValue js_logMessage(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue js_waitMilliseconds(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue js_getCameraModels(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue js_getCameraNames(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue js_getConnectedCameras(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue js_waitForCameraConnected(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue js_connectToCamera(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue js_disconnectFromCamera(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue js_sendCustomCameraCommand(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue js_getCameraInformation(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue js_connectToCameraModel(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue js_connectToCameraWithName(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue js_waitForCameraRecordingState(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue js_changeCameraMode(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue js_getCurrentCameraMode(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue js_startRecording(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue js_stopRecording(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue js_tagMoment(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue js_powerOffCamera(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue js_startLiveVideostream(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue js_stopLiveVideostream(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue js_getMediaList(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue js_downloadMedia(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue js_deleteMedia(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue js_sendHttpGetRequest(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue js_startExternalProcess(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue js_listWifiNetworks(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue js_connectToWifiNetwork(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue js_getConnectedWifiNetworkSSID(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue js_showMessageDialog(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue js_showQuestionDialog(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue js_showProgressDialog(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue js_hideProgressDialog(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue js_showListSelectionDialog(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue js_showTextInputDialog(QScriptContext* context, QScriptEngine* engine);

    // --- state --------------------------------------------------------------------------
    ScriptState m_scriptState = ST_Idle; // GUI thread

    // Guards the hand-over: the texts, whether a run is active.
    std::mutex m_scriptMutex;
    QString m_scriptText;
    QString m_queuedText;
    quint64 m_queuedGeneration = 0;
    bool m_hasQueued = false;
    bool m_runActive = false;
    bool m_destroying = false;
    quint64 m_handOverGeneration = 0;

    ScriptEngine* m_engine;
    ScriptReference* m_reference;
    // Owned by the engine.
    ScriptAgent* m_agent;
    // Set when the run may have to end (a stop, the memory bound); the engine's agent looks at
    // it before every statement, so that a program busy in built-in calls sees a stop too.
    std::atomic<bool> m_attention{false};

    // Posts the natives' steps to the GUI thread and hands their answers back; its tickets
    // and the answers stored under them (the pending results) are guarded by its mutex.
    const std::unique_ptr<ScriptCallBridge> m_bridge;
    // The bridge's mutex and condition: they also guard the cancellation marks and the
    // deliveries; the script thread waits under them.
    std::mutex& m_resultMutex;
    std::condition_variable& m_resultCondition;
    QList<Delivery> m_deliveries;
    int m_queuedLogLines = 0;
    qint64 m_queuedLogChars = 0;
    bool m_waitingForLogDelivery = false;
    // The bound that stopped the current run, 0 when none did.
    qint64 m_memoryStopLimit = 0;
    bool m_deliveryPosted = false;
    quint64 m_runningGeneration = 0;
    quint64 m_cancelledGeneration = 0;
    bool m_shutdown = false;

    int m_callCounter = 0; // script thread only
    std::atomic<int> m_stepDelayMs{kStepDelayMs};
    std::atomic<qint64> m_memoryGrowthLimit{kDefaultMaxMemoryGrowthBytes};

    // GUI thread only.
    QPointer<ProgressObject> m_currentProgress;
    int m_httpTimeoutMs = kDefaultHttpTimeoutMs;
    qint64 m_httpMaxBytes = kDefaultHttpMaxBytes;
    int m_wifiTimeoutMs = kDefaultWifiTimeoutMs;
};
