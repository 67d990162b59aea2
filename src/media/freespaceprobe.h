#pragma once

#include <QString>

// The free space of a folder's file system, asked for again and again during a download: one
// statvfs call, where QStorageInfo would read the mount table every time. Nothing is kept open
// between asks: a finished download leaves its disk free to be unmounted.
class FreeSpaceProbe
{
public:
    // Bytes free for this user in folder's file system (not those the system keeps for
    // itself); -1 when the system cannot tell.
    static qint64 available(const QString& folder);
};
