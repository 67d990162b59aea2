#pragma once

// Runs scripts on a processor and records, on the test's thread, what it reports. The
// processor emits from its own thread, so everything arrives here through queued
// connections (a QSignalSpy would record on the emitting thread).

#include "eventloopwait.h"
#include "kxtest.h"

#include "cameras/cameralistmodel.h"
#include "scripting/scriptprocessor.h"

#include <QCoreApplication>

#include <QEventLoop>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QVariantList>

class ScriptRecorder : public QObject
{
public:
    explicit ScriptRecorder(ScriptProcessor* processor)
        : processor(processor)
    {
        connect(processor, &ScriptProcessor::logOutput, this, [this](const QString& text, bool) { log.append(text); });
        connect(processor, &ScriptProcessor::scriptFinished, this, [this](const QVariant& result) { results.append(result); });
        connect(processor, &ScriptProcessor::scriptStateChanged, this,
                [this](ScriptProcessor::ScriptState state) { states.append(state); });
    }

    // Hands the script over and waits for its end; the run's result, or a marker text when
    // it was not taken or did not end in time.
    QVariant run(const QString& script, int timeoutMs = 30000)
    {
        const int before = results.size();
        if (!processor->executeScript(script))
            return QStringLiteral("<not taken>");
        if (!waitInEventLoop([&] { return results.size() > before; }, timeoutMs))
            return QStringLiteral("<no end>");
        return results.at(before);
    }

    // Starts the script without waiting for its end.
    bool start(const QString& script) { return processor->executeScript(script); }

    bool waitForLog(const QString& line, int timeoutMs = 10000)
    {
        return waitInEventLoop([&] { return log.contains(line); }, timeoutMs);
    }
    bool waitForResults(int count, int timeoutMs = 30000)
    {
        return waitInEventLoop([&] { return results.size() >= count; }, timeoutMs);
    }
    // Lines logged after the first "Running script..." of the last run, up to "Script finished.".
    QStringList lastRunLog() const
    {
        const int start = log.lastIndexOf(QStringLiteral("Running script..."));
        return start < 0 ? log : QStringList(log.mid(start + 1));
    }

    ScriptProcessor* processor;
    QStringList log;
    QVariantList results;
    QList<ScriptProcessor::ScriptState> states;
};

// The processor and its recorder a test makes in its init, and drops in its cleanup (the
// recorder first: it listens to the processor).
inline void makeScriptProcessor(ScriptProcessor*& processor, ScriptRecorder*& recorder)
{
    processor = new ScriptProcessor;
    recorder = new ScriptRecorder(processor);
}

inline void dropScriptProcessor(ScriptProcessor*& processor, ScriptRecorder*& recorder)
{
    delete recorder;
    recorder = nullptr;
    delete processor;
    processor = nullptr;
}

// Takes every camera out of the list, the ones the scripts created included; those the list
// releases are deleted before the next test.
inline void emptyCameraList()
{
    CameraListModel* list = CameraListModel::instance();
    for (AbstractCamera* camera : list->getCameras())
        list->removeCamera(camera);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
