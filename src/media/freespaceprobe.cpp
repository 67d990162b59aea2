/*
 * Gives the bytes free to this user in a folder's file system, or -1 when that cannot be read.
 */
#include "media/freespaceprobe.h"

#include <QFile>
#include <QStorageInfo>

#include <limits>

#if defined(Q_OS_UNIX)
#include <sys/statvfs.h>
#endif

qint64 FreeSpaceProbe::available(const QString& folder)
{
#if defined(Q_OS_UNIX)
    struct statvfs figures {};
    if (::statvfs(QFile::encodeName(folder).constData(), &figures) != 0)
        return -1;
    // The free blocks available to unprivileged users, in fragment-size units. The product is
    // clamped to the largest qint64.
    const unsigned long long bytes = static_cast<unsigned long long>(figures.f_bavail) * figures.f_frsize;
    return bytes > static_cast<unsigned long long>(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                                      : qint64(bytes);
#else
    // On other platforms QStorageInfo is used, and an invalid or unready volume gives -1.
    const QStorageInfo storage(folder);
    return storage.isValid() && storage.isReady() ? storage.bytesAvailable() : -1;
#endif
}
