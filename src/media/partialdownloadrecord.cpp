#include "media/partialdownloadrecord.h"

#include "media/medialog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QScopeGuard>
#include <QTemporaryFile>

#include <algorithm>

#if defined(Q_OS_LINUX)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

namespace {

constexpr char kPartialSuffix[] = ".part";
// Marks a line of this form; lines of an older form (no birth time) never name a file to remove.
constexpr char kLineTag[] = "kx3";
// The form before the expected size was noted: read as of an unknown size.
constexpr char kSizelessLineTag[] = "kx2";

// What tells a file apart from every other: device and inode, and when the file was made.
// Device and inode numbers are given to the next file once a file is deleted; its birth time
// is not, so without a birth time no leftover can be proven to be the program's.
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 birthSeconds = 0;
    quint32 birthNanoseconds = 0;
    bool birthKnown = false;
    bool operator==(const FileIdentity& other) const
    {
        return device == other.device && inode == other.inode && birthKnown && other.birthKnown
               && birthSeconds == other.birthSeconds && birthNanoseconds == other.birthNanoseconds;
    }
    QByteArray text() const
    {
        return QByteArray::number(device) + ' ' + QByteArray::number(inode) + ' ' + QByteArray::number(birthSeconds)
               + '.' + QByteArray::number(birthNanoseconds);
    }
};

#if defined(Q_OS_LINUX) && defined(STATX_BTIME)
// The identity of a plain file: of the file a path names itself (a symbolic link is not
// followed), or of an open file (empty path); false for anything else.
bool statIdentity(int folder, const char* path, int flags, FileIdentity* identity)
{
    struct statx info;
    if (::statx(folder, path, flags, STATX_TYPE | STATX_INO | STATX_BTIME, &info) != 0
        || !(info.stx_mask & STATX_TYPE) || !S_ISREG(info.stx_mode) || !(info.stx_mask & STATX_INO))
        return false;
    identity->device = quint64(makedev(info.stx_dev_major, info.stx_dev_minor));
    identity->inode = quint64(info.stx_ino);
    identity->birthKnown = (info.stx_mask & STATX_BTIME) != 0;
    identity->birthSeconds = identity->birthKnown ? qint64(info.stx_btime.tv_sec) : 0;
    identity->birthNanoseconds = identity->birthKnown ? quint32(info.stx_btime.tv_nsec) : 0;
    return true;
}
#endif

bool plainFileIdentity(const QString& path, FileIdentity* identity)
{
#if defined(Q_OS_LINUX) && defined(STATX_BTIME)
    return statIdentity(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW, identity);
#else
    Q_UNUSED(path)
    Q_UNUSED(identity)
    return false;
#endif
}

bool openFileIdentity(QFile* file, FileIdentity* identity)
{
#if defined(Q_OS_LINUX) && defined(STATX_BTIME)
    return file->handle() >= 0 && statIdentity(file->handle(), "", AT_EMPTY_PATH, identity);
#else
    Q_UNUSED(file)
    Q_UNUSED(identity)
    return false;
#endif
}

// "kx3 <device> <inode> <birth seconds>.<nanoseconds> <expected size> <canonical path>", or
// "kx2 <device> <inode> <birth seconds>.<nanoseconds> <canonical path>" (size 0: unknown)
bool parseLine(const QByteArray& line, FileIdentity* identity, qint64* expectedSize, QString* path)
{
    const QList<QByteArray> fields = line.split(' ');
    const bool sized = fields.value(0) == kLineTag;
    const int pathField = sized ? 5 : 4;
    if (fields.size() <= pathField || (!sized && fields.at(0) != kSizelessLineTag))
        return false;
    const QList<QByteArray> birth = fields.at(3).split('.');
    if (birth.size() != 2)
        return false;
    bool ok[5] = {true, true, true, true, true};
    identity->device = fields.at(1).toULongLong(&ok[0]);
    identity->inode = fields.at(2).toULongLong(&ok[1]);
    identity->birthSeconds = birth.at(0).toLongLong(&ok[2]);
    identity->birthNanoseconds = birth.at(1).toUInt(&ok[3]);
    identity->birthKnown = true;
    *expectedSize = sized ? fields.at(4).toLongLong(&ok[4]) : 0;
    int pathStart = 0;
    for (int field = 0; field < pathField; ++field)
        pathStart += fields.at(field).size() + 1;
    *path = QString::fromUtf8(line.mid(pathStart));
    return *expectedSize >= 0 && std::all_of(std::begin(ok), std::end(ok), [](bool fieldOk) { return fieldOk; });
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
    m_restFrom = -1;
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
    // The program's own folder holds no download of it: nothing there is removed.
    const QString ownFolder = QFileInfo(path).absoluteDir().canonicalPath();
    QStringList removed;
    QStringList whole;
    int kept = 0;
    // This run's lines, then what earlier records left unread, within one bound.
    QFile record(path);
    QFile rest(restPath(path));
    QList<QByteArray> lines;
    qint64 unreadFrom = -1;
    qint64 restUnreadFrom = rest.exists() ? 0 : -1;
    qint64 budget = kMaxRecordBytes;
    if (record.open(QIODevice::ReadOnly))
        lines = readLines(&record, &budget, &unreadFrom);
    if (unreadFrom < 0 && restUnreadFrom == 0 && budget > 0 && rest.open(QIODevice::ReadOnly))
        lines += readLines(&rest, &budget, &restUnreadFrom);
    {
        for (const QByteArray& line : qAsConst(lines)) {
            QString filePath;
            switch (handleLeftover(line, ownFolder, &filePath)) {
            case Leftover::Removed:
                removed.append(filePath);
                break;
            case Leftover::KeptWhole:
                whole.append(filePath);
                break;
            case Leftover::NotOwn:
                ++kept;
                break;
            }
        }
    }
    keepUnread(&record, unreadFrom, &rest, restUnreadFrom);
    if (!removed.isEmpty())
        qCInfo(lcMedia).noquote() << "removed partial downloads of an earlier run:" << removed.join(QLatin1String(", "));
    if (!whole.isEmpty()) {
        qCWarning(lcMedia).noquote()
            << "kept downloads of an earlier run that hold all their bytes under their partial names (after a power "
               "loss not all may have reached the disk):"
            << whole.join(QLatin1String(", "));
    }
    if (kept > 0)
        qCInfo(lcMedia).noquote() << "left" << kept << "entries of the record of partial downloads alone: no file of this program";
    if (unreadFrom >= 0 || restUnreadFrom >= 0)
        qCInfo(lcMedia).noquote() << "the record of partial downloads is longer than is read at one start: the rest waits for the next";
    m_lock = std::move(lock);
    m_path = path;
    save();
    return removed;
}

QString PartialDownloadRecord::restPath(const QString& path)
{
    return path + QLatin1String(".rest");
}

void PartialDownloadRecord::keepUnread(QFile* record, qint64 unreadFrom, QFile* rest, qint64 restUnreadFrom)
{
    m_restFrom = -1;
    const QString restName = rest->fileName();
    if (unreadFrom < 0) {
        if (restUnreadFrom < 0)
            QFile::remove(restName); // read whole, or none
        else if (restUnreadFrom > 0) {
            // Once per start: what this one read goes; a failed write leaves lines that name
            // files this start removed already, which the next one passes over.
            QSaveFile kept(restName);
            if (!kept.open(QIODevice::WriteOnly) || !rest->seek(restUnreadFrom) || !copyRest(rest, &kept)) {
                kept.cancelWriting();
            }
            kept.commit();
        }
        return;
    }
    // The record's own tail joins the rest in the file of its own, which this run's
    // bookkeeping never writes again: the record holds only this run's lines.
    QSaveFile kept(restName);
    bool written = kept.open(QIODevice::WriteOnly) && record->seek(unreadFrom) && copyRest(record, &kept);
    if (written && restUnreadFrom >= 0) {
        if (!rest->isOpen())
            rest->open(QIODevice::ReadOnly);
        written = rest->isOpen() && rest->seek(restUnreadFrom) && copyRest(rest, &kept);
    }
    if (!written)
        kept.cancelWriting();
    if (!kept.commit()) {
        // The unread lines stay where they are, after this run's lines in the record.
        m_restFrom = unreadFrom;
    }
}

QList<QByteArray> PartialDownloadRecord::readLines(QFile* file, qint64* budget, qint64* unreadFrom)
{
    QList<QByteArray> lines;
    qint64 total = 0;
    qint64 lineStart = 0;
    bool skipping = false; // inside a line longer than the bound
    const qint64 bound = *budget;
    auto spend = qScopeGuard([&] { *budget = qMax<qint64>(0, bound - total); });
    while (total < bound && !file->atEnd()) {
        const QByteArray piece = file->readLine(qMin(kMaxLineBytes, bound - total) + 1);
        if (piece.isEmpty())
            break;
        total += piece.size();
        const bool ended = piece.endsWith('\n');
        const bool whole = !skipping && (ended || file->atEnd());
        skipping = !ended && !file->atEnd();
        if (ended)
            lineStart = file->pos();
        if (whole)
            lines.append(ended ? piece.chopped(1) : piece);
    }
    *unreadFrom = -1;
    if (file->atEnd())
        return lines;
    if (file->pos() - lineStart < kMaxLineBytes) {
        // The bound fell at a line's start or inside a line that may be short: from its start.
        *unreadFrom = lineStart;
        return lines;
    }
    // Inside a line too long to be one: what remains of it is no line either.
    while (!file->atEnd()) {
        const QByteArray chunk = file->read(64 * 1024);
        const int end = chunk.indexOf('\n');
        if (chunk.isEmpty())
            break;
        if (end >= 0) {
            *unreadFrom = file->pos() - chunk.size() + end + 1;
            break;
        }
    }
    return lines;
}

bool PartialDownloadRecord::copyRest(QIODevice* from, QIODevice* to)
{
    while (!from->atEnd()) {
        const QByteArray chunk = from->read(64 * 1024);
        if (chunk.isEmpty() || to->write(chunk) != chunk.size())
            return chunk.isEmpty() && from->atEnd();
    }
    return true;
}

PartialDownloadRecord::Leftover PartialDownloadRecord::handleLeftover(const QByteArray& line, const QString& ownFolder,
                                                                      QString* filePath)
{
    FileIdentity recorded;
    qint64 expectedSize = 0;
    QString path;
    if (!parseLine(line, &recorded, &expectedSize, &path))
        return Leftover::NotOwn;
    const QFileInfo info(path);
    // Only what this program named: an absolute "<name>.part", reached without a link or a
    // "..", outside the program's own folder, and still the very file it created there.
    if (!QDir::isAbsolutePath(path) || !path.endsWith(QLatin1String(kPartialSuffix))
        || info.fileName() == QLatin1String(kPartialSuffix) || info.canonicalFilePath() != path
        || info.absolutePath() == ownFolder)
        return Leftover::NotOwn;
    FileIdentity current;
    if (!plainFileIdentity(path, &current) || !(current == recorded))
        return Leftover::NotOwn;
    *filePath = path;
    // Every byte arrived, only the rename was missing: the user decides, not this start.
    if (expectedSize > 0 && info.size() == expectedSize)
        return Leftover::KeptWhole;
    if (!QFile::remove(path))
        return Leftover::NotOwn;
    return Leftover::Removed;
}

bool PartialDownloadRecord::canRecordIn(const QString& folder)
{
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral("probe-XXXXXX.part")));
    FileIdentity identity;
    return probe.open() && openFileIdentity(&probe, &identity) && identity.birthKnown;
}

QByteArray PartialDownloadRecord::Entry::line() const
{
    return QByteArray(kLineTag) + ' ' + identity + ' ' + QByteArray::number(expectedSize) + ' ' + canonicalPath;
}

void PartialDownloadRecord::add(QFile* file, qint64 expectedSize)
{
    if (!isKept() || !file)
        return;
    const QString canonical = QFileInfo(file->fileName()).canonicalFilePath();
    FileIdentity created;
    FileIdentity atPath;
    // A path that one line cannot hold, a file that is no longer at its path, or one whose
    // file system does not tell when it was made, cannot be told apart from someone else's
    // later: it is not recorded (and so never removed).
    if (canonical.isEmpty() || canonical.contains(QLatin1Char('\n')) || canonical.contains(QLatin1Char('\r'))
        || !openFileIdentity(file, &created) || !plainFileIdentity(canonical, &atPath) || !(created == atPath)) {
        qCInfo(lcMedia).noquote() << "partial download not recorded:" << file->fileName();
        return;
    }
    m_entries.append({file->fileName(), created.text(), canonical.toUtf8(), qMax<qint64>(expectedSize, 0)});
    save();
}

void PartialDownloadRecord::expect(const QString& path, qint64 expectedSize)
{
    bool changed = false;
    for (Entry& entry : m_entries) {
        if (entry.addedPath == path && expectedSize > 0 && entry.expectedSize != expectedSize) {
            entry.expectedSize = expectedSize;
            changed = true;
        }
    }
    if (changed)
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

void PartialDownloadRecord::save()
{
    if (!isKept())
        return;
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcMedia).noquote() << "cannot keep the record of partial downloads:" << file.errorString();
        return;
    }
    // This run's lines first, so that what an earlier record left unread cannot push them past
    // what the next start reads; that rest follows, taken from the record as it stands.
    qint64 ownBytes = 0;
    for (const Entry& entry : m_entries) {
        const QByteArray line = entry.line();
        file.write(line + '\n');
        ownBytes += line.size() + 1;
    }
    if (m_restFrom >= 0) {
        QFile current(m_path);
        if (!current.open(QIODevice::ReadOnly) || !current.seek(m_restFrom) || !copyRest(&current, &file)) {
            // A rest cut short could end in half a line: the record stays as it was.
            file.cancelWriting();
        }
    }
    if (!file.commit()) {
        qCWarning(lcMedia).noquote() << "cannot keep the record of partial downloads:" << file.errorString();
        return;
    }
    if (m_restFrom >= 0)
        m_restFrom = ownBytes;
}
