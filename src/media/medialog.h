#pragma once

#include <QLoggingCategory>

#include <QString>

// Diagnostics of the media area: listings, thumbnails, downloads.
Q_DECLARE_LOGGING_CATEGORY(lcMedia)

// Media log lines start by naming the camera they concern ("Camera <name>:"); a downloader
// used without a camera says "Media:". Write them with noquote(): qCDebug(lcMedia).noquote()
// << mediaLogOwner(name) << ...
inline QString mediaLogOwner(const QString& cameraName)
{
    return cameraName.isEmpty() ? QStringLiteral("Media:") : QStringLiteral("Camera %1:").arg(cameraName);
}
