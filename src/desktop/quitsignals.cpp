#include "desktop/quitsignals.h"

#include "desktop/desktoplog.h"

#include <QSocketNotifier>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

#if defined(Q_OS_UNIX)
constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};
// Where the handler writes; -1 while no object listens.
constexpr size_t kQuitSignalCount = sizeof(kQuitSignals) / sizeof(kQuitSignals[0]);
volatile sig_atomic_t g_writeEnd = -1;
// The signals the program was started with ignored (nohup, a service manager): they stay so.
bool g_ignoredAtStart[kQuitSignalCount] = {};
bool g_startReadOnce = false;

extern "C" void writeSignalToPipe(int signal)
{
    const int savedErrno = errno;
    const int fd = g_writeEnd;
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        // A full pipe already holds a request to end: one more changes nothing.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}
#endif

} // namespace

QuitSignals::QuitSignals(QObject* parent)
    : QObject(parent)
{
#if defined(Q_OS_UNIX)
    if (g_writeEnd >= 0) {
        qCWarning(lcDesktop) << "the signals that end the program are already handled";
        return;
    }
    int ends[2] = {-1, -1};
    if (::pipe(ends) != 0) {
        qCWarning(lcDesktop) << "no pipe for the signals that end the program:" << std::strerror(errno);
        return;
    }
    // Neither end goes to a child process; neither read nor write ever blocks.
    for (int end : ends) {
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
        ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
    }
    m_readEnd = ends[0];
    m_writeEnd = ends[1];
    m_notifier = new QSocketNotifier(m_readEnd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readPipe);
    g_writeEnd = m_writeEnd;
    if (!g_startReadOnce) {
        g_startReadOnce = true;
        for (size_t i = 0; i < kQuitSignalCount; ++i) {
            struct sigaction atStart = {};
            g_ignoredAtStart[i] = ::sigaction(kQuitSignals[i], nullptr, &atStart) == 0 && atStart.sa_handler == SIG_IGN;
        }
    }
    // Not reset when it runs (no SA_RESETHAND): a second signal while the end is under way
    // must not find the default action, which ends the process on the spot.
    struct sigaction action = {};
    action.sa_handler = writeSignalToPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < kQuitSignalCount; ++i) {
        if (!g_ignoredAtStart[i])
            ::sigaction(kQuitSignals[i], &action, nullptr);
    }
#endif
}

QuitSignals::~QuitSignals()
{
#if defined(Q_OS_UNIX)
    if (!m_notifier)
        return;
    // Ignored from now on, not put back to their default: once the end has begun (this goes
    // with the window, before the application), a further signal changes nothing, and the
    // program still ends with its own status.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (size_t i = 0; i < kQuitSignalCount; ++i) {
        if (!g_ignoredAtStart[i])
            ::sigaction(kQuitSignals[i], &ignore, nullptr);
    }
    g_writeEnd = -1;
    delete m_notifier;
    m_notifier = nullptr;
    ::close(m_readEnd);
    ::close(m_writeEnd);
#endif
}

QString QuitSignals::signalName(int signal)
{
#if defined(Q_OS_UNIX)
    switch (signal) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        break;
    }
#endif
    return QString::number(signal);
}

void QuitSignals::readPipe()
{
#if defined(Q_OS_UNIX)
    unsigned char bytes[64];
    ssize_t count = 0;
    while ((count = ::read(m_readEnd, bytes, sizeof(bytes))) > 0 || (count < 0 && errno == EINTR)) {
        for (ssize_t i = 0; i < count; ++i)
            emit received(bytes[i]);
    }
#endif
}
