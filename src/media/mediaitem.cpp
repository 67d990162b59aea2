/*
 * Implements the list entries for the files on a camera's card. MediaItem holds the name, type,
 * size and date, and recomputes the date's sort key whenever the date is stored.
 * AbstractFileDirMediaItem adds file name, directory, address and port, and derives the readable
 * name and the type from the file name. getKey hashes a fixed set of fields into one number, and
 * clone copies state into another item through its setters, so the target announces each value
 * that changes.
 */
#include "mediaitem.h"

#include "media/medialog.h"

#include <QStringList>

namespace {
// Added in every step of the key combination (the golden-ratio constant).
constexpr uint kKeyMixConstant = 0x9E3779B9u;
constexpr double kBytesPerMegabyte = 1048576.0;
} // namespace

// Members are assigned directly, so no change signals fire here, and the date key has to be
// computed here because update_dateTime is not used.
MediaItem::MediaItem(QString readableName, MediaItem::MediaType mediaType, qlonglong fileSize, QDateTime dateTime,
                     QObject* parent)
    : QObject(parent)
{
    m_readableName = readableName;
    m_mediaType = mediaType;
    m_fileSize = fileSize;
    m_dateTime = dateTime;
    m_dateKey = MediaDateKey::of(m_dateTime);
    m_duration = 0;
    m_supportsUrlCopy = true;
    m_checked = false;
}

bool MediaItem::update_dateTime(const QDateTime& value)
{
    if (m_dateTime == value)
        return false;
    m_dateTime = value;
    // The key is stored before the signal, so anyone told of the new date already finds the
    // matching key.
    m_dateKey = MediaDateKey::of(m_dateTime);
    emit dateTimeChanged(m_dateTime);
    return true;
}

uint MediaItem::combineKey(const QStringList& parts)
{
    uint h = 0;
    // Each part's hash is mixed with shifted copies of the running value, so the order of the
    // parts counts. Different files can still collide on one key.
    for (const QString& part : parts)
        h ^= qHash(part, 0) + kKeyMixConstant + (h << 6) + (h >> 2);
    return h;
}

uint MediaItem::getKey()
{
    return combineKey({m_readableName, QString::number(m_dateTime.toMSecsSinceEpoch()), QString::number(m_fileSize),
                       QString::number(int(m_mediaType))});
}

QString MediaItem::getReadablename(bool)
{
    return m_readableName;
}

QString MediaItem::getInformationText()
{
    QString text;
    text += tr("Name") + ": " + getReadablename(false) + "\n";
    text += tr("Date") + ": " + m_dateTime.toString(Qt::TextDate) + "\n";
    // Integer division: a file of 1,572,864 bytes (1.5 MB) shows as "1MB", and anything under 1 MB
    // shows as "0MB".
    text += tr("Size") + ": " + QString::number(m_fileSize / 1048576) + "MB" + "\n";
    if (m_mediaType == MT_Video) {
        // The duration is in seconds: 3725 gives 1 h, 2 min, 5 s, shown as "01:02:05.000". The
        // fraction is always "000".
        const int hours = m_duration / 3600;
        const int minutes = (m_duration / 60) % 60;
        const int seconds = m_duration % 60;
        text += tr("Duration") + ": "
                + QString("%1:%2:%3.%4")
                      .arg(hours, 2, 10, QLatin1Char('0'))
                      .arg(minutes, 2, 10, QLatin1Char('0'))
                      .arg(seconds, 2, 10, QLatin1Char('0'))
                      .arg("000");
    }
    return text;
}

MediaItem* MediaItem::clone(MediaItem* target)
{
    // A null target is only warned about and comes back as null.
    if (!target) {
        qCWarning(lcMedia) << "MediaItem::clone is NULL";
        return target;
    }
    target->update_dateTime(m_dateTime);
    target->update_fileSize(m_fileSize);
    target->update_mediaType(m_mediaType);
    target->update_readableName(m_readableName);
    target->update_duration(m_duration);
    target->update_icon(m_icon);
    target->update_fileSizeExact(m_fileSizeExact);
    return target;
}

AbstractFileDirMediaItem::AbstractFileDirMediaItem(qlonglong fileSize, QDateTime dateTime, QObject* parent)
    : MediaItem(QString(), MT_Unkown, fileSize, dateTime, parent)
{
    m_port = 80;
}

bool AbstractFileDirMediaItem::update_filename(const QString& value)
{
    if (m_filename == value)
        return false;
    m_filename = value;
    // Those told of the new name find the name and type derived from it already.
    deriveNameAndType();
    emit filenameChanged(m_filename);
    return true;
}

MediaItem* AbstractFileDirMediaItem::clone(MediaItem* target)
{
    if (!target) {
        qCWarning(lcMedia) << "FileDirMediaItem::clone is NULL";
        return target;
    }
    // The base state is copied first. The file fields are copied only when the target is a file
    // item; any other target gets the base state alone.
    MediaItem::clone(target);
    auto* fileTarget = qobject_cast<AbstractFileDirMediaItem*>(target);
    if (!fileTarget)
        return target;
    // When the name differs, update_filename re-derives the target's readable name and type,
    // replacing the ones the base clone just copied.
    fileTarget->update_filename(m_filename);
    fileTarget->update_directory(m_directory);
    fileTarget->update_ip(m_ip);
    fileTarget->update_port(m_port);
    return target;
}

uint AbstractFileDirMediaItem::getKey()
{
    // Directory and file name are both in the key, so the same name in two folders gives two keys.
    return combineKey({m_filename, m_directory, QString::number(dateTime().toMSecsSinceEpoch()),
                       QString::number(fileSize()), QString::number(int(mediaType()))});
}

QString AbstractFileDirMediaItem::getReadablename(bool full)
{
    return full ? readableName() : m_filename;
}

void AbstractFileDirMediaItem::updateMediaType()
{
    const QString name = m_filename;
    auto endsWith = [&name](const char* suffix) { return name.endsWith(QLatin1String(suffix), Qt::CaseInsensitive); };
    // The test ignores case, so "IMG.JPG" counts as a photo. Any other ending leaves the type as
    // it was, which is MT_Unkown from the constructor.
    if (endsWith(".jpg") || endsWith(".gpr"))
        update_mediaType(MT_Photo);
    else if (endsWith(".mp4") || endsWith(".lrv") || endsWith(".thm"))
        update_mediaType(MT_Video);
}

void AbstractFileDirMediaItem::deriveNameAndType()
{
    updateMediaType();
    // A size of zero or less gives the bare name. A file of 5,242,880 bytes named "clip.mp4"
    // becomes "clip.mp4 (5.00 MB)".
    if (fileSize() <= 0)
        update_readableName(m_filename);
    else
        update_readableName(m_filename + QLatin1String(" (") + QString::number(fileSize() / kBytesPerMegabyte, 'f', 2)
                            + QLatin1String(" MB)"));
}
