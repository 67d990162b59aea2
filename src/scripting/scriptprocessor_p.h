#pragma once

// Internals of ScriptProcessor shared by its source files; not for other areas.

#include "scripting/scriptprocessor.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QScriptEngine>
#include <QScriptEngineAgent>
#include <QStringList>

#include <memory>

// The engine knows its processor, so that natives never depend on a global a script can
// overwrite.
class ScriptEngine : public QScriptEngine
{
public:
    explicit ScriptEngine(ScriptProcessor* processor)
        : m_processor(processor)
    {
    }
    ScriptProcessor* processor() const { return m_processor; }

private:
    ScriptProcessor* m_processor;
};

// Looks for a stop before every statement. The engine's own check for an abort comes only
// after a number of loop turns that it adapts to their speed, so a loop whose every turn is
// one slow built-in call (a join of millions of elements) would see a stop only after minutes.
class ScriptAgent : public QScriptEngineAgent
{
public:
    ScriptAgent(QScriptEngine* engine, ScriptProcessor* processor)
        : QScriptEngineAgent(engine)
        , m_processor(processor)
    {
    }
    void positionChange(qint64, int lineNumber, int) override
    {
        m_line = lineNumber;
        if (m_processor->m_attention.load(std::memory_order_relaxed))
            m_processor->abortIfCancelled();
    }
    // The line of the last statement begun: the line of a throw whose value is not an error
    // object (the engine reports none for it while an agent is attached).
    int lastLine() const { return m_line; }
    void resetLine() { m_line = 0; }

private:
    ScriptProcessor* m_processor;
    int m_line = 0;
};

// What a script sees as `thisReference`: only the log line, nothing that could start, stop
// or reconfigure the processor.
class ScriptReference : public QObject
{
    Q_OBJECT
public:
    explicit ScriptReference(ScriptProcessor* processor)
        : m_processor(processor)
    {
    }

public slots:
    void logText(QString text, bool newLine) { m_processor->logText(text, newLine); }

private:
    ScriptProcessor* m_processor;
};

// A script array of texts.
QScriptValue scriptStringArray(QScriptEngine* engine, const QStringList& strings);

// Fixed texts of the script functions (not translated).
namespace ScriptTexts {
inline QString missingArgument(const char* function)
{
    return QStringLiteral("Missing argument in function '%1'.").arg(QLatin1String(function));
}
} // namespace ScriptTexts
