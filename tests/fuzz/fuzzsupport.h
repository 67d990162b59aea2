#pragma once

// Shared set-up of the fuzz targets: a private home for anything that touches settings or
// standard folders, a headless application object for the types that need one, and silence
// for the log lines that every refused input writes.

#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTimer>
#include <QtGlobal>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>

namespace kxfuzz {

// Where a target may write; a folder of the build (KX_FUZZ_WORK), else a temporary one.
inline QString workFolder()
{
    static const QString folder = [] {
        QString path = qEnvironmentVariable("KX_FUZZ_WORK");
        if (path.isEmpty())
            path = QDir::tempPath() + QStringLiteral("/kadrix-fuzz-%1").arg(QCoreApplication::applicationPid());
        path += QStringLiteral("/home");
        QDir().mkpath(path);
        return path;
    }();
    return folder;
}

inline void dropMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

inline void initialize(int* argc, char*** argv)
{
    const QByteArray home = workFolder().toUtf8();
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", home + "/.config");
    qputenv("XDG_DATA_HOME", home + "/.local/share");
    qputenv("XDG_CACHE_HOME", home + "/.cache");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    app.setOrganizationName(QStringLiteral("com.velmora"));
    if (qEnvironmentVariableIsEmpty("KX_FUZZ_VERBOSE"))
        qInstallMessageHandler(dropMessages);
}

// Runs events until done holds or boundMs have passed; returns whether done holds then.
inline bool runUntil(const std::function<bool()>& done, int boundMs)
{
    QEventLoop loop;
    QTimer bound;
    bound.setSingleShot(true);
    bound.start(boundMs);
    while (!done() && bound.isActive())
        loop.processEvents(QEventLoop::WaitForMoreEvents, 10);
    return done();
}

// As runUntil, for what must end within the bound: an input after which done never holds
// aborts, so that the run keeps it as a crash.
inline void requireWithin(const std::function<bool()>& done, int boundMs)
{
    if (!runUntil(done, boundMs))
        std::abort();
}

// One input of a target made of parts: its first byte picks the part (modulo their number) and
// the rest is that part's bytes; an empty input runs nothing. What the part left for deletion
// goes before the next input.
inline void runPart(const uint8_t* data, size_t size,
                    std::initializer_list<std::function<void(const QByteArray&)>> parts)
{
    if (size < 1)
        return;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, int(size - 1));
    parts.begin()[data[0] % parts.size()](bytes);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace kxfuzz
