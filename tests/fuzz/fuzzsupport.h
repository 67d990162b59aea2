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

#include <cstdlib>
#include <functional>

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

} // namespace kxfuzz
