#pragma once

#include <QString>
#include <functional>

// Moves a waiting import file into the place of the database file without ever losing
// either: the old database is first moved aside, and put back when the import cannot take
// its place. Returns true when the import file now is the database file.
// The rename operation is replaceable so that failures can be exercised; by default it is
// QFile::rename (which refuses to overwrite).
using DatabaseFileRename = std::function<bool(const QString& from, const QString& to)>;

// With asidePath null the set-aside old database is deleted once the import is in place.
// With asidePath given it is kept and its path handed back (empty when there was no old
// database), so that the caller can first check that the import opens and otherwise undo it
// with revertDatabaseImport.
bool applyDatabaseImport(const QString& databasePath, const QString& importPath,
                         const DatabaseFileRename& rename = DatabaseFileRename(), QString* asidePath = nullptr);

// Undoes an applied import: the imported file goes back to the import path, the set-aside old
// database (if any) back to the database path. Whatever cannot be moved stays where it is,
// with a warning; nothing is deleted. True when both moves succeeded.
bool revertDatabaseImport(const QString& databasePath, const QString& importPath, const QString& asidePath,
                          const DatabaseFileRename& rename = DatabaseFileRename());
