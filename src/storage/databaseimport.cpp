#include "storage/databaseimport.h"

#include "storage/storagelog.h"

#include <QFile>

namespace {
// Where the old database waits while the import takes its place; numbered when taken.
QString asideName(const QString& databasePath)
{
    const QString base = databasePath + QStringLiteral(".before-import");
    QString candidate = base;
    for (int n = 1; QFile::exists(candidate); ++n)
        candidate = base + QLatin1Char('.') + QString::number(n);
    return candidate;
}
} // namespace

bool applyDatabaseImport(const QString& databasePath, const QString& importPath, const DatabaseFileRename& rename)
{
    const DatabaseFileRename doRename =
        rename ? rename : [](const QString& from, const QString& to) { return QFile::rename(from, to); };

    if (!QFile::exists(importPath))
        return false;

    QString aside;
    if (QFile::exists(databasePath)) {
        aside = asideName(databasePath);
        if (!doRename(databasePath, aside)) {
            qCWarning(lcStorage) << "Error while deleting old database file " << databasePath;
            return false; // both files stay; the old database is opened
        }
    }

    if (!doRename(importPath, databasePath)) {
        qCWarning(lcStorage) << "Error while renaming " << importPath << " to " << databasePath;
        if (!aside.isEmpty() && !doRename(aside, databasePath))
            qCWarning(lcStorage) << "Error while restoring " << aside << " to " << databasePath;
        return false; // the import file stays for the next start
    }

    if (!aside.isEmpty() && !QFile::remove(aside))
        qCWarning(lcStorage) << "Error deleting " << aside;
    return true;
}
