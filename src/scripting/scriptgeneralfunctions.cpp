// The general functions of the script language: the log, waiting, dialogs (through the
// request signals), Wifi, HTTP and external programs.
#include "scripting/scriptprocessor.h"

#include "cameras/wifimanager.h"
#include "common/redact.h"
#include "fields/requestobjects.h"
#include "media/httpdownloader.h"
#include "scripting/scriptinglog.h"
#include "scripting/scriptprocessor_p.h"

#include <QBuffer>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QMetaMethod>
#include <QProcess>
#include <QScriptContext>
#include <QScriptEngine>
#include <QTimer>
#include <QUrl>

#include <limits>

namespace {

// How often a script that waits for an external program looks for a stop request.
constexpr int kProcessPollMs = 50;
// A program killed at its time-out is given this long to be reaped.
constexpr int kProcessReapMs = 1000;

// A memory buffer that refuses to grow beyond a limit: the downloader then stops the
// transfer as a failed write, and the handler reports the limit.
class LimitedBuffer : public QBuffer
{
public:
    LimitedBuffer(qint64 limit, QObject* parent)
        : QBuffer(parent)
        , m_limit(limit)
    {
    }
    bool overflowed() const { return m_overflowed; }

protected:
    qint64 writeData(const char* data, qint64 length) override
    {
        if (m_limit >= 0 && pos() + length > m_limit) {
            m_overflowed = true;
            return -1;
        }
        return QBuffer::writeData(data, length);
    }

private:
    qint64 m_limit;
    bool m_overflowed = false;
};

// A download error may name the address; its login and secret parameters are not repeated
// in the script log. Only the address is masked: a short password's letters also occur in
// the program's own words, which stay as they are.
QString withoutPassword(const QString& message)
{
    return redactSecrets(message);
}

// Text up to the first zero byte.
QByteArray untilZero(QByteArray bytes)
{
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return bytes;
}

} // namespace

QScriptValue ScriptProcessor::js_logMessage(QScriptContext* context, QScriptEngine* engine)
{
    ScriptProcessor* processor = processorOf(engine);
    const QScriptValue opening = processor->openCall(context, engine, "logMessage", 1);
    if (opening.isValid())
        return opening;
    const QString text = context->argument(0).toString();
    const bool includeDate = context->argumentCount() > 1 && context->argument(1).toBool();
    const QString line = includeDate
                             ? QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) + QStringLiteral(": ") + text
                             : text;
    processor->logLine(line);
    return createResultObject(engine, false, QString(), false);
}

QScriptValue ScriptProcessor::js_waitMilliseconds(QScriptContext* context, QScriptEngine* engine)
{
    ScriptProcessor* processor = processorOf(engine);
    const QScriptValue opening = processor->openCall(context, engine, "waitMilliseconds", 1);
    if (opening.isValid())
        return opening;
    // An unsigned 32-bit count: negative numbers wrap around, and the largest means no limit.
    const quint32 milliseconds = context->argument(0).toUInt32();
    const qint64 limit = milliseconds == std::numeric_limits<quint32>::max() ? -1 : qint64(milliseconds);
    if (processor->m_bridge->sleepUnlessCancelled(limit))
        return processor->abortRun(engine);
    return createResultObject(engine, false, QString(), false);
}

QScriptValue ScriptProcessor::js_showMessageDialog(QScriptContext* context, QScriptEngine* engine)
{
    ScriptProcessor* processor = processorOf(engine);
    const QScriptValue opening = processor->openCall(context, engine, "showMessageDialog", 2);
    if (opening.isValid())
        return opening;
    // Handed to the GUI thread; the script does not wait for the dialog.
    processor->deliver({Delivery::D_MessageDialog, context->argument(1).toString(), context->argument(0).toString(),
                        true, QVariant(), nullptr});
    return createResultObject(engine, false, QString(), false);
}

QScriptValue ScriptProcessor::js_showQuestionDialog(QScriptContext* context, QScriptEngine* engine)
{
    ScriptProcessor* processor = processorOf(engine);
    const QScriptValue opening = processor->openCall(context, engine, "showQuestionDialog", 2);
    if (opening.isValid())
        return opening;
    const QString title = context->argument(0).toString();
    const QString message = context->argument(1).toString();
    PendingCallResult declined;
    declined.data = false;
    return processor->dialogCall(
        engine, QMetaMethod::fromSignal(&ScriptProcessor::showQuestionDialog),
        tr("There is no window to show the question '%1'.").arg(title), declined,
        [processor, title, message](const CallPtr& call) {
            auto* question = new QuestionObject(title, message, processor);
            connect(question, &QuestionObject::finished, processor, [call, question](QuestionObject::Result result) {
                call->answerOk(result == QuestionObject::R_Ok);
                question->deleteLater();
            });
            emit processor->showQuestionDialog(question);
        },
        [](const QVariant& answer) { return QScriptValue(answer.toBool()); });
}

QScriptValue ScriptProcessor::js_showProgressDialog(QScriptContext* context, QScriptEngine* engine)
{
    ScriptProcessor* processor = processorOf(engine);
    const QScriptValue opening = processor->openCall(context, engine, "showProgressDialog", 2);
    if (opening.isValid())
        return opening;
    const QString title = context->argument(0).toString();
    const QString message = context->argument(1).toString();
    return processor->dialogCall(
        engine, QMetaMethod(), QString(), PendingCallResult(),
        [processor, title, message](const CallPtr& call) {
            processor->closeProgress();
            auto* progress = new ProgressObject(title, message, processor);
            connect(progress, qOverload<>(&ProgressObject::finished), progress, &QObject::deleteLater);
            processor->m_currentProgress = progress;
            emit processor->showProgressDialog(progress);
            call->answerOk();
        },
        [](const QVariant&) { return QScriptValue(true); });
}

QScriptValue ScriptProcessor::js_hideProgressDialog(QScriptContext* /*context*/, QScriptEngine* engine)
{
    ScriptProcessor* processor = processorOf(engine);
    return processor->dialogCall(
        engine, QMetaMethod(), QString(), PendingCallResult(),
        [processor](const CallPtr& call) {
            processor->closeProgress();
            call->answerOk();
        },
        [](const QVariant&) { return QScriptValue(true); });
}

QScriptValue ScriptProcessor::dialogCall(QScriptEngine* engine, const QMetaMethod& signal, const QString& refusal,
                                         const PendingCallResult& fallback, const Step& show,
                                         const std::function<QScriptValue(const QVariant&)>& toValue)
{
    const bool asking = signal.isValid();
    if (asking)
        takeCallId();
    PendingCallResult answer;
    const WaitOutcome outcome = m_bridge->call(
        stepDelay(),
        [this, asking, signal, refusal, fallback, show](const CallPtr& call) {
            if (asking) {
                call->setFallback(fallback);
                if (!isSignalConnected(signal)) {
                    emit logOutput(refusal, true);
                    return;
                }
            }
            show(call);
        },
        &answer);
    if (outcome != WaitOutcome::Answered)
        return abortRun(engine);
    return toValue(answer.data);
}

void ScriptProcessor::closeProgress()
{
    if (!m_currentProgress)
        return;
    ProgressObject* progress = m_currentProgress;
    m_currentProgress = nullptr;
    emit progress->finished();
}

QScriptValue ScriptProcessor::js_showListSelectionDialog(QScriptContext* context, QScriptEngine* engine)
{
    ScriptProcessor* processor = processorOf(engine);
    const QScriptValue opening = processor->openCall(context, engine, "showListSelectionDialog", 3);
    if (opening.isValid())
        return opening;
    const QString title = context->argument(0).toString();
    const QStringList choices = context->argument(1).toVariant().toStringList();
    const int selectedIndex = context->argument(2).toInt32();
    PendingCallResult none;
    none.data = -1;
    return processor->dialogCall(
        engine, QMetaMethod::fromSignal(&ScriptProcessor::showListSelectionDialog),
        tr("There is no window to show the selection '%1'.").arg(title), none,
        [processor, title, choices, selectedIndex](const CallPtr& call) {
            auto* selection = new ListSelectionObject(title, ListSelectionObject::SM_SingleSelection, processor);
            for (const QString& choice : choices)
                selection->rows()->append(new KeyValueItem(choice, choice));
            selection->update_selectedIndex(selectedIndex);
            connect(selection, &ListSelectionObject::finishedSingle, processor, [call, selection](KeyValueItem* item) {
                call->answerOk(item ? selection->rows()->indexOf(item) : -1);
                selection->deleteLater();
            });
            emit processor->showListSelectionDialog(selection);
        },
        [](const QVariant& answer) { return QScriptValue(answer.toInt()); });
}

QScriptValue ScriptProcessor::js_showTextInputDialog(QScriptContext* context, QScriptEngine* engine)
{
    ScriptProcessor* processor = processorOf(engine);
    const QScriptValue opening = processor->openCall(context, engine, "showTextInputDialog", 3);
    if (opening.isValid())
        return opening;
    const QString title = context->argument(0).toString();
    const QString message = context->argument(1).toString();
    const QString text = context->argument(2).toString();
    PendingCallResult cancelled;
    cancelled.result = AppConstants::CommandResult_Error;
    cancelled.data = QString();
    return processor->dialogCall(
        engine, QMetaMethod::fromSignal(&ScriptProcessor::showTextInputDialog),
        tr("There is no window to show the text input '%1'.").arg(title), cancelled,
        [processor, title, message, text](const CallPtr& call) {
            auto* input = new TextInputObject(title, message, processor);
            input->update_inputText(text);
            connect(input, qOverload<QuestionObject::Result, const QString&>(&TextInputObject::finished), processor,
                    [call, input](QuestionObject::Result result, const QString& entered) {
                        if (result == QuestionObject::R_Ok)
                            call->answerOk(entered);
                        else
                            call->answerError(QString());
                        input->deleteLater();
                    });
            emit processor->showTextInputDialog(input);
        },
        [](const QVariant& answer) { return QScriptValue(answer.toString()); });
}

// --- Wifi -------------------------------------------------------------------------------

QScriptValue ScriptProcessor::openWifiCall(QScriptEngine* engine)
{
    if (isCancelled())
        return abortRun(engine);
    if (!wifiSupported())
        return createResultObject(engine, true, wifiNotSupportedText(), false);
    return QScriptValue();
}

QScriptValue ScriptProcessor::js_listWifiNetworks(QScriptContext* /*context*/, QScriptEngine* engine)
{
    ScriptProcessor* processor = processorOf(engine);
    const QScriptValue opening = processor->openWifiCall(engine);
    if (opening.isValid())
        return opening;
    processor->takeCallId();
    PendingCallResult answer;
    const WaitOutcome outcome = processor->m_bridge->call(
        processor->stepDelay(),
        [processor](const CallPtr& call) {
            WifiManager* manager = processor->createWifiManager(call);
            if (!manager)
                return;
            connect(manager, &WifiManager::wifiRefreshFinished, processor,
                    [call](const QList<WifiNetworkInfo>& networks, bool /*canceled*/) {
                        QStringList ssids;
                        for (const WifiNetworkInfo& network : networks)
                            ssids.append(network.ssid());
                        call->answerOk(ssids);
                    });
            manager->refreshNetworks(false);
        },
        &answer);
    const QScriptValue failed = processor->failedAnswer(engine, outcome, answer);
    if (failed.isValid())
        return failed;
    return scriptStringArray(engine, answer.data.toStringList());
}

QScriptValue ScriptProcessor::js_getConnectedWifiNetworkSSID(QScriptContext* /*context*/, QScriptEngine* engine)
{
    ScriptProcessor* processor = processorOf(engine);
    const QScriptValue opening = processor->openWifiCall(engine);
    if (opening.isValid())
        return opening;
    processor->takeCallId();
    PendingCallResult answer;
    const WaitOutcome outcome = processor->m_bridge->call(
        processor->stepDelay(),
        [processor](const CallPtr& call) {
            WifiManager* manager = processor->createWifiManager(call);
            if (!manager)
                return;
            manager->getConnectedNetworkSSID([call](const QString& ssid) { call->answerOk(ssid); });
        },
        &answer);
    const QScriptValue failed = processor->failedAnswer(engine, outcome, answer);
    if (failed.isValid())
        return failed;
    return QScriptValue(answer.data.toString());
}

QScriptValue ScriptProcessor::js_connectToWifiNetwork(QScriptContext* context, QScriptEngine* engine)
{
    ScriptProcessor* processor = processorOf(engine);
    const QScriptValue opening = processor->openWifiCall(engine);
    if (opening.isValid())
        return opening;
    if (context->argumentCount() < 1)
        return missingArgument(engine, "connectToWifiNetwork");
    const QVariantMap parameters = context->argument(0).toVariant().toMap();
    const QString ssid = parameters.value(QStringLiteral("ssid")).toString();
    processor->takeCallId();
    PendingCallResult answer;
    const WaitOutcome outcome = processor->m_bridge->call(
        processor->stepDelay(),
        [processor, parameters, ssid](const CallPtr& call) {
            WifiManager* manager = processor->createWifiManager(call);
            if (!manager)
                return;
            connect(manager, &WifiManager::networkConnectionStateChanged, processor,
                    [call, manager, ssid](WifiManager::NetworkConnectionState state) {
                        if (state == WifiManager::NCS_Connected) {
                            manager->finishNetworkConnect();
                            call->answerOk(ssid);
                        } else if (state == WifiManager::NCS_Error) {
                            manager->finishNetworkConnect();
                            call->answerError(ssid);
                        }
                    });
            manager->connectToNetwork(WifiNetworkInfo(parameters), false);
        },
        &answer);
    if (outcome != WaitOutcome::Answered)
        return processor->abortRun(engine);
    return createResultObject(engine, answer.result == AppConstants::CommandResult_Error, answer.data.toString(), true);
}

// --- HTTP and external programs ---------------------------------------------------------

QScriptValue ScriptProcessor::js_sendHttpGetRequest(QScriptContext* context, QScriptEngine* engine)
{
    ScriptProcessor* processor = processorOf(engine);
    const QScriptValue opening = processor->openCall(context, engine, "sendHttpGetRequest", 1);
    if (opening.isValid())
        return opening;
    const QString url = context->argument(0).toString();
    processor->takeCallId();
    PendingCallResult answer;
    const WaitOutcome outcome = processor->m_bridge->call(
        processor->stepDelay(),
        [processor, url](const CallPtr& call) {
            const int timeoutMs = processor->m_httpTimeoutMs;
            const qint64 maxBytes = processor->m_httpMaxBytes;
            auto* downloader = new HttpDownloader(processor, HttpDownloader::sharedNetworkAccessManager());
            call->own(downloader);
            auto* buffer = new LimitedBuffer(maxBytes, downloader);
            call->setFallbackError(tr("The HTTP request ended without an answer."));

            // The downloader bounds the wait for the first bytes and every stall; this bounds
            // the whole transfer, so a reply that trickles in cannot hold the script.
            auto timedOut = std::make_shared<bool>(false);
            auto* deadline = new QTimer(downloader);
            deadline->setSingleShot(true);
            connect(deadline, &QTimer::timeout, downloader, [downloader, timedOut] {
                *timedOut = true;
                downloader->cancelDownload();
            });
            connect(downloader, &AbstractDownloader::downloadFinished, processor,
                    [call, buffer, timedOut, timeoutMs, maxBytes, url](QIODevice*, AbstractDownloader::DownloadResult result,
                                                                       const QString& errorMessage) {
                        if (buffer->overflowed())
                            call->answerError(tr("The reply is larger than %1 bytes.").arg(maxBytes));
                        else if (*timedOut)
                            call->answerError(tr("The HTTP request did not end within %1 ms.").arg(timeoutMs));
                        else if (result != AbstractDownloader::DownloadResult_Ok)
                            call->answerError(withoutPassword(errorMessage));
                        else
                            call->answerOk(QString::fromUtf8(untilZero(buffer->data())));
                    });
            deadline->start(timeoutMs);
            downloader->startDownload(url, false, buffer, QByteArray(), QNetworkAccessManager::GetOperation);
        },
        &answer);
    return processor->commandAnswer(engine, outcome, answer, answer.data.toString());
}

QScriptValue ScriptProcessor::js_startExternalProcess(QScriptContext* context, QScriptEngine* engine)
{
    ScriptProcessor* processor = processorOf(engine);
    const QScriptValue opening = processor->openCall(context, engine, "startExternalProcess", 1);
    if (opening.isValid())
        return opening;
    const int count = context->argumentCount();
    const QString program = context->argument(0).toString();
    QStringList arguments;
    if (count > 1) {
        const QScriptValue list = context->argument(1);
        const int length = list.property(QStringLiteral("length")).toInt32();
        for (int i = 0; i < length; ++i)
            arguments.append(list.property(quint32(i)).toString());
    }
    const bool waitUntilFinished = count > 2 && context->argument(2).toBool();
    const int timeout = count > 3 ? context->argument(3).toInt32() : 10000;

    // The program and its arguments go to the system as a list: no shell reads them.
    if (!waitUntilFinished) {
        const bool started = QProcess::startDetached(program, arguments);
        return createResultObject(engine, !started, QString(), false);
    }

    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    const QDeadlineTimer deadline =
        timeout < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeout, Qt::PreciseTimer);
    process.start(QIODevice::ReadWrite);
    bool started = process.waitForStarted(timeout < 0 ? -1 : int(deadline.remainingTime()));
    bool finished = false;
    bool cancelled = false;
    if (started) {
        process.closeWriteChannel(); // nothing is written to it: a reader of its input ends
        // Waits in slices, so that a stop of the script ends the program at once.
        while (!finished && !deadline.hasExpired()) {
            if (processor->isCancelled()) {
                cancelled = true;
                break;
            }
            const qint64 left = deadline.remainingTime();
            const int slice = left < 0 ? kProcessPollMs : int(qMin<qint64>(left, kProcessPollMs));
            finished = process.waitForFinished(slice) || process.state() == QProcess::NotRunning;
        }
        if (!finished) {
            process.kill();
            process.waitForFinished(kProcessReapMs);
        }
    }
    if (cancelled)
        return processor->abortRun(engine);

    if (!started) {
        processor->logLine(tr("The program '%1' could not be started: %2").arg(program, process.errorString()));
    } else if (!finished) {
        processor->logLine(tr("The program '%1' did not end within %2 ms and was stopped.").arg(program, QString::number(timeout)));
    }
    const QString output = QString::fromLocal8Bit(untilZero(process.readAllStandardOutput()));
    return createResultObject(engine, !started || !finished, output, true);
}
