#include "media/freespaceprobe.h"

#include <QFile>
#include <QStorageInfo>

#include <limits>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

FreeSpaceProbe::~FreeSpaceProbe()
{
    reset();
}

void FreeSpaceProbe::reset()
{
#if defined(Q_OS_UNIX)
    if (m_fd >= 0)
        ::close(m_fd);
#endif
    m_fd = -1;
    m_folder.clear();
}

qint64 FreeSpaceProbe::available(const QString& folder)
{
#if defined(Q_OS_UNIX)
    if (m_fd < 0 || folder != m_folder) {
        reset();
        m_folder = folder;
        m_fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_fd < 0)
            return -1;
    }
    struct statvfs figures {};
    if (::fstatvfs(m_fd, &figures) != 0)
        return -1;
    const unsigned long long bytes = static_cast<unsigned long long>(figures.f_bavail) * figures.f_frsize;
    return bytes > static_cast<unsigned long long>(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                                      : qint64(bytes);
#else
    const QStorageInfo storage(folder);
    return storage.isValid() && storage.isReady() ? storage.bytesAvailable() : -1;
#endif
}
