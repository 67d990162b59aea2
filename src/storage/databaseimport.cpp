/*
 * Swaps an import file into the database's path with two renames, keeping the old database under a
 * free aside name until the swap has either succeeded or been undone. applyDatabaseImport moves
 * the old file aside and then moves the import in; if the second move fails, it tries to put the
 * old file back. revertDatabaseImport runs the same moves in reverse. Both get their rename
 * through orDefault, so a test can inject failures while normal use gets QFile::rename.
 */
#include "storage/databaseimport.h"

#include "storage/storagelog.h"

#include <QFile>

namespace {
// Where the old database waits while the import takes its place; numbered when taken.
QString asideName(const QString& databasePath)
{
    // Tries the plain name, then .1, .2 and so on until no file has it: with db.before-import and
    // db.before-import.1 present it returns db.before-import.2. QFile::rename refuses an existing
    // target, so the name must be free.
    const QString base = databasePath + QStringLiteral(".before-import");
    QString candidate = base;
    for (int n = 1; QFile::exists(candidate); ++n)
        candidate = base + QLatin1Char('.') + QString::number(n);
    return candidate;
}

DatabaseFileRename orDefault(const DatabaseFileRename& rename)
{
    if (rename)
        return rename;
    return [](const QString& from, const QString& to) { return QFile::rename(from, to); };
}
} // namespace

bool applyDatabaseImport(const QString& databasePath, const QString& importPath, const DatabaseFileRename& rename,
                         QString* asidePath)
{
    const DatabaseFileRename doRename = orDefault(rename);
    if (asidePath)
        asidePath->clear();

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
        // Only when an old database was moved aside; with no old database, aside stays empty and
        // there is nothing to put back.
        if (!aside.isEmpty() && !doRename(aside, databasePath))
            qCWarning(lcStorage) << "Error while restoring " << aside << " to " << databasePath;
        return false; // the import file stays for the next start
    }

    if (asidePath)
        *asidePath = aside;
    else if (!aside.isEmpty() && !QFile::remove(aside))
        qCWarning(lcStorage) << "Error deleting " << aside;
    return true;
}

bool revertDatabaseImport(const QString& databasePath, const QString& importPath, const QString& asidePath,
                          const DatabaseFileRename& rename)
{
    const DatabaseFileRename doRename = orDefault(rename);
    if (!doRename(databasePath, importPath)) {
        // The old database cannot take its place back, but it stays whole beside it.
        qCWarning(lcStorage) << "Error while renaming " << databasePath << " to " << importPath;
        if (!asidePath.isEmpty())
            qCWarning(lcStorage) << "The previous database stays in " << asidePath;
        return false;
    }
    if (!asidePath.isEmpty() && !doRename(asidePath, databasePath)) {
        qCWarning(lcStorage) << "Error while restoring " << asidePath << " to " << databasePath;
        return false;
    }
    return true;
}
