#pragma once

#include "media/mediaitem.h"

// A file on a Yi camera's memory card, below its DCIM folder; fetched over the camera's HTTP
// server. The port appears in the address only when it is not the standard 80.
class XiaomiYi4kMediaItem : public AbstractFileDirMediaItem
{
    Q_OBJECT
public:
    XiaomiYi4kMediaItem(qlonglong fileSize, QDateTime dateTime, QObject* parent = nullptr);

    MediaItem* clone(MediaItem* target) override;
    QString getUrl() override;

    // "http://<ip>[:<port>]/DCIM<path>" for a file part below the item's folder; the path's
    // segments are percent-encoded, `query` (without "?") is appended as it is.
    QString addressOf(const QString& filePart, const QString& query = QString()) const;

    // Whether a name from the camera's listing is one plain path segment (no "/" or "\\",
    // not "." or "..", no control characters): such names cannot leave the DCIM folder.
    static bool isSafeName(const QString& name);
    // Whether every segment of a folder path below DCIM ("" or "/A/B") is safe.
    static bool isSafeFolder(const QString& folder);
};
