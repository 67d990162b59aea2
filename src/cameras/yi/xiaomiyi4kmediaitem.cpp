/*
 * Builds the HTTP address of a file below the camera card's DCIM folder, and checks the names in
 * the camera's listing so that each stays a single path segment.
 */
#include "cameras/yi/xiaomiyi4kmediaitem.h"

#include "cameras/abstractipcamera.h"

#include <QUrl>

XiaomiYi4kMediaItem::XiaomiYi4kMediaItem(qlonglong fileSize, QDateTime dateTime, QObject* parent)
    : AbstractFileDirMediaItem(fileSize, dateTime, parent)
{
}

MediaItem* XiaomiYi4kMediaItem::clone(MediaItem* target)
{
    // A null target gets a fresh item with size 0 and a null date; the base clone then fills it
    // from this item.
    if (!target)
        target = new XiaomiYi4kMediaItem(0, QDateTime(), nullptr);
    return AbstractFileDirMediaItem::clone(target);
}

QString XiaomiYi4kMediaItem::getUrl()
{
    return addressOf(filename());
}

QString XiaomiYi4kMediaItem::addressOf(const QString& filePart, const QString& query) const
{
    const QString folder = directory();
    // Joins folder and file with a "/" between them. For example, folder "100MEDIA" and file
    // "A.MP4" give "/100MEDIA/A.MP4" and then "/DCIM/100MEDIA/A.MP4".
    QString path;
    if (!folder.startsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    path += folder;
    if (!folder.endsWith(QLatin1Char('/')) && !filePart.startsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    path += filePart;

    // A name with "?", "#" or "%" must stay part of the path.
    QStringList segments = path.split(QLatin1Char('/'));
    // Each segment is encoded on its own, so the "/" separators survive while "a b#1.jpg" becomes
    // "a%20b%231.jpg".
    for (QString& segment : segments)
        segment = QString::fromLatin1(QUrl::toPercentEncoding(segment));

    return AbstractIPCamera::httpAddress(ip(), port(), QStringLiteral("/DCIM") + segments.join(QLatin1Char('/')), query);
}

bool XiaomiYi4kMediaItem::isSafeName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

bool XiaomiYi4kMediaItem::isSafeFolder(const QString& folder)
{
    if (folder.isEmpty())
        return true;
    if (!folder.startsWith(QLatin1Char('/')))
        return false;
    // "/A/B" splits into "A" and "B". Both "/" and "/A/" yield an empty segment, which isSafeName
    // rejects.
    const QStringList segments = folder.mid(1).split(QLatin1Char('/'));
    for (const QString& segment : segments) {
        if (!isSafeName(segment))
            return false;
    }
    return true;
}
