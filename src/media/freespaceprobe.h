#pragma once

#include <QString>

// The free space of one folder's file system, asked for again and again during one download:
// the folder is looked up once (kept open), each ask is then one statvfs call, where
// QStorageInfo would read the mount table again every time.
class FreeSpaceProbe
{
public:
    FreeSpaceProbe() = default;
    ~FreeSpaceProbe();
    FreeSpaceProbe(const FreeSpaceProbe&) = delete;
    FreeSpaceProbe& operator=(const FreeSpaceProbe&) = delete;

    // Bytes free for this user in folder's file system; -1 when the system cannot tell. The
    // folder is the one of the first call after reset().
    qint64 available(const QString& folder);
    // Forgets the folder (a new download begins).
    void reset();

private:
    QString m_folder;
    int m_fd = -1;
};
