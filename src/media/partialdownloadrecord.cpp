#include "media/partialdownloadrecord.h"

#include "media/medialog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>

#include <algorithm>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#endif

namespace {

constexpr char kPartialSuffix[] = ".part";

struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};

#if defined(Q_OS_UNIX)
bool plainFileIdentity(int statResult, const struct stat& info, FileIdentity* identity)
{
    if (statResult != 0 || !S_ISREG(info.st_mode))
        return false;
    identity->device = quint64(info.st_dev);
    identity->inode = quint64(info.st_ino);
    return true;
}
#endif

// The identity of the file a path names itself (a symbolic link is not followed), or of an
// open file; false for anything but a plain file. Without a file identity from the system, no
// leftover can be proven to be the program's.
bool plainFileIdentity(const QString& path, FileIdentity* identity)
{
#if defined(Q_OS_UNIX)
    struct stat info;
    return plainFileIdentity(::lstat(QFile::encodeName(path).constData(), &info), info, identity);
#else
    Q_UNUSED(path)
    Q_UNUSED(identity)
    return false;
#endif
}

bool openFileIdentity(QFile* file, FileIdentity* identity)
{
#if defined(Q_OS_UNIX)
    struct stat info;
    return file->handle() >= 0 && plainFileIdentity(::fstat(file->handle(), &info), info, identity);
#else
    Q_UNUSED(file)
    Q_UNUSED(identity)
    return false;
#endif
}

} // namespace

PartialDownloadRecord::PartialDownloadRecord(QObject* parent)
    : QObject(parent)
{
}

PartialDownloadRecord::~PartialDownloadRecord() = default;

QStringList PartialDownloadRecord::take(const QString& path)
{
    m_lock.reset();
    m_path.clear();
    m_entries.clear();
    if (path.isEmpty())
        return {};
    auto lock = std::make_unique<QLockFile>(path + QLatin1String(".lock"));
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        // A lock that names no process (empty, or bytes that are no lock) was left by a run
        // that ended while writing it; a running instance holds its lock file open and locked,
        // which removing the stale one respects.
        qint64 pid = 0;
        QString host;
        QString application;
        if (lock->error() == QLockFile::LockFailedError && !lock->getLockInfo(&pid, &host, &application)
            && lock->removeStaleLockFile()) {
            qCInfo(lcMedia).noquote() << "removed an unreadable lock of the record of partial downloads";
        }
        if (!lock->tryLock(0)) {
            qCWarning(lcMedia).noquote() << "partial downloads not recorded: the record is in use";
            return {};
        }
    }
    QStringList removed;
    int kept = 0;
    for (const QByteArray& line : readLines(path)) {
        QString removedPath;
        if (removeOwnLeftover(line, &removedPath))
            removed.append(removedPath);
        else
            ++kept;
    }
    if (!removed.isEmpty())
        qCInfo(lcMedia).noquote() << "removed partial downloads of an earlier run:" << removed.join(QLatin1String(", "));
    if (kept > 0)
        qCInfo(lcMedia).noquote() << "left" << kept << "entries of the record of partial downloads alone: no file of this program";
    m_lock = std::move(lock);
    m_path = path;
    save();
    return removed;
}

QList<QByteArray> PartialDownloadRecord::readLines(const QString& path)
{
    QList<QByteArray> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    qint64 total = 0;
    bool skipping = false; // inside a line longer than the bound
    while (total < kMaxRecordBytes && !file.atEnd()) {
        const QByteArray piece = file.readLine(qMin(kMaxLineBytes, kMaxRecordBytes - total) + 1);
        if (piece.isEmpty())
            break;
        total += piece.size();
        const bool ended = piece.endsWith('\n');
        if (skipping || (!ended && !file.atEnd())) {
            skipping = !ended;
            continue;
        }
        lines.append(ended ? piece.chopped(1) : piece);
    }
    return lines;
}

bool PartialDownloadRecord::removeOwnLeftover(const QByteArray& line, QString* removedPath)
{
    // "<device> <inode> <canonical path>"
    const int first = line.indexOf(' ');
    const int second = first > 0 ? line.indexOf(' ', first + 1) : -1;
    if (second < 0)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    FileIdentity recorded;
    recorded.device = line.left(first).toULongLong(&deviceOk);
    recorded.inode = line.mid(first + 1, second - first - 1).toULongLong(&inodeOk);
    const QString path = QString::fromUtf8(line.mid(second + 1));
    const QFileInfo info(path);
    // Only what this program named: an absolute "<name>.part", reached without a link or a
    // "..", and still the file it created there.
    if (!deviceOk || !inodeOk || !QDir::isAbsolutePath(path) || !path.endsWith(QLatin1String(kPartialSuffix))
        || info.fileName() == QLatin1String(kPartialSuffix) || info.canonicalFilePath() != path)
        return false;
    FileIdentity current;
    if (!plainFileIdentity(path, &current) || !(current == recorded))
        return false;
    if (!QFile::remove(path))
        return false;
    *removedPath = path;
    return true;
}

void PartialDownloadRecord::add(QFile* file)
{
    if (!isKept() || !file)
        return;
    const QString canonical = QFileInfo(file->fileName()).canonicalFilePath();
    FileIdentity created;
    FileIdentity atPath;
    // A path that one line cannot hold, or a file that is no longer at its path, cannot be
    // told apart from someone else's later: it is not recorded (and so never removed).
    if (canonical.isEmpty() || canonical.contains(QLatin1Char('\n')) || canonical.contains(QLatin1Char('\r'))
        || !openFileIdentity(file, &created) || !plainFileIdentity(canonical, &atPath) || !(created == atPath)) {
        qCWarning(lcMedia).noquote() << "partial download not recorded:" << file->fileName();
        return;
    }
    const QByteArray line =
        QByteArray::number(created.device) + ' ' + QByteArray::number(created.inode) + ' ' + canonical.toUtf8();
    m_entries.append({file->fileName(), line});
    save();
}

void PartialDownloadRecord::forget(const QString& path)
{
    const int before = m_entries.size();
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [&path](const Entry& entry) { return entry.addedPath == path; }),
                    m_entries.end());
    if (m_entries.size() != before)
        save();
}

void PartialDownloadRecord::save() const
{
    if (!isKept())
        return;
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcMedia).noquote() << "cannot keep the record of partial downloads:" << file.errorString();
        return;
    }
    for (const Entry& entry : m_entries)
        file.write(entry.line + '\n');
    file.commit();
}
