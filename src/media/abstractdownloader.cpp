/*
 * Shared helpers for downloaders: one empties a finished transfer's device into a byte array and
 * releases the device, the other turns a full-disk write failure into a message naming the folder.
 */
#include "abstractdownloader.h"

#include <QDir>
#include <QFileDevice>
#include <QFileInfo>
#include <QIODevice>

AbstractDownloader::AbstractDownloader(QObject* parent)
    : QObject(parent)
{
    // Registered so the result can pass through queued signal connections.
    qRegisterMetaType<AbstractDownloader::DownloadResult>("AbstractDownloader::DownloadResult");
}

AbstractDownloader::~AbstractDownloader() = default;

QByteArray AbstractDownloader::takeBody(QIODevice* device)
{
    QByteArray body;
    if (!device)
        return body;
    if (device->isOpen()) {
        // The transfer leaves the position at the end; reading from zero returns the whole body.
        device->seek(0);
        body = device->readAll();
        device->close();
    }
    // Released whether or not it was open.
    device->deleteLater();
    return body;
}

QString AbstractDownloader::diskFullText(const QIODevice* device, const QString& folder)
{
    // Qt tells a write that found no space (ENOSPC) from other write failures.
    const auto* file = qobject_cast<const QFileDevice*>(device);
    if (!file || file->error() != QFileDevice::ResourceError)
        return QString();
    const QString where = folder.isEmpty() ? QFileInfo(file->fileName()).absolutePath() : folder;
    return tr("The disk of %1 is full: the file could not be written.").arg(QDir::toNativeSeparators(where));
}
