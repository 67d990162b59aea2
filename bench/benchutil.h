#pragma once

// Small helpers shared by the benchmark programs: child processes timed with their own CPU
// use, readings of /proc, medians and percentiles, the event loop run for a while or until
// something holds, and a server run in a child process. Linux only, like the benchmarks.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>
#include <QTimer>
#ifdef QT_NETWORK_LIB
#include <QUdpSocket>
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench {

inline double secondsOf(const timeval& t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

inline double nowSeconds()
{
    using namespace std::chrono;
    return duration_cast<duration<double>>(steady_clock::now().time_since_epoch()).count();
}

// CPU seconds (user and system) this process has used so far, all its threads together.
inline double ownCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
}

// A field in KiB of a /proc file of "Key:   value kB" lines; 0 when unreadable.
inline qint64 procFieldKiB(const QString& path, const char* key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).simplified().split(' ').value(0).toLongLong();
    }
    return 0;
}

// A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); 0 when unreadable.
inline qint64 statusKiB(const char* key, pid_t pid = 0)
{
    return procFieldKiB(pid ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"), key);
}

// Starts the peak-memory reading (VmHWM) afresh from the current resident size.
inline void resetPeakMemory()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}

// CPU seconds another running process has used so far (its threads together).
inline double processCpuSeconds(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = file.readAll();
    // The command name may hold spaces; the fields after it are counted from its ')'.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    const double ticks = double(sysconf(_SC_CLK_TCK));
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / ticks; // utime, stime
}

struct ChildRun
{
    bool ok = false;           // started and exited with status 0
    double wallSeconds = 0;    // from the start to its end, process start-up included
    double cpuSeconds = 0;     // user and system time of the child (and its own children)
    QByteArray output;         // its standard output, when captured
};

// Starts program (looked up in PATH) with args; its standard output goes to `outputFd`
// (-1: /dev/null), its standard error stays with ours. Returns the pid, or -1.
inline pid_t startChild(const QString& program, const QStringList& args, int outputFd = -1)
{
    std::vector<QByteArray> storage;
    storage.push_back(program.toLocal8Bit());
    for (const QString& arg : args)
        storage.push_back(arg.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = outputFd >= 0 ? outputFd : open("/dev/null", O_WRONLY);
        dup2(out, STDOUT_FILENO);
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, STDIN_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Waits for a child started by startChild and fills in its CPU time and exit status.
inline void finishChild(pid_t pid, ChildRun* run)
{
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return;
    run->cpuSeconds = secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
    run->ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs a program to its end, timed as a whole process; captures its standard output.
inline ChildRun runChild(const QString& program, const QStringList& args)
{
    ChildRun run;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return run;
    const double start = nowSeconds();
    const pid_t pid = startChild(program, args, pipeFds[1]);
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        return run;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        run.output.append(buffer, int(n));
    }
    close(pipeFds[0]);
    finishChild(pid, &run);
    run.wallSeconds = nowSeconds() - start;
    return run;
}

template <typename T>
T median(std::vector<T> values)
{
    if (values.empty())
        return T();
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The value below which `fraction` of the samples lie (nearest rank).
template <typename T>
T percentile(std::vector<T> values, double fraction)
{
    if (values.empty())
        return T();
    std::sort(values.begin(), values.end());
    const size_t rank = size_t(std::max(0.0, fraction * double(values.size()) - 1e-9));
    return values[std::min(rank, values.size() - 1)];
}

// Settings and data kept under `path` instead of the user's home.
inline void useHome(const QString& path)
{
    qputenv("HOME", path.toUtf8());
    qputenv("XDG_CONFIG_HOME", (path + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (path + "/.local/share").toUtf8());
}

// Runs the event loop for the given time.
inline void runEventsFor(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until the condition holds or time is up; whether it holds.
inline bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < timeoutMs)
        runEventsFor(0.01);
    return condition();
}

// A UDP port on 127.0.0.1 that nothing is bound to just now (for programs that link Qt Network).
#ifdef QT_NETWORK_LIB
inline quint16 freeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress(QHostAddress::LocalHost), 0);
    return probe.localPort();
}
#endif

// The server side of a benchmark's server child: tells the parent its port, then runs until
// the parent closes its standard input (the benchmark ended) or the lifetime runs out.
inline int serveUntilParentEnds(QCoreApplication& app, int port, int lifetimeMs)
{
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&app] {
        char c;
        if (read(STDIN_FILENO, &c, 1) <= 0)
            app.quit();
    });
    std::printf("port %d\n", port);
    std::fflush(stdout);
    QTimer::singleShot(lifetimeMs, &app, &QCoreApplication::quit);
    return app.exec();
}

// Starts this program again with `args` as a server child (see serveUntilParentEnds) and returns the
// port it serves on; 0 when it did not start.
inline quint16 startServerChild(QProcess* server, const QStringList& args)
{
    server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server->start(QCoreApplication::applicationFilePath(), args);
    if (!server->waitForStarted() || !server->waitForReadyRead(30000))
        return 0;
    return quint16(server->readLine().mid(5).trimmed().toUInt());
}

// Ends a server child: its input closes, and it is killed if it does not end by itself.
inline void stopServerChild(QProcess* server)
{
    server->closeWriteChannel();
    if (!server->waitForFinished(10000))
        server->kill();
}

} // namespace bench
