#pragma once

#include <QString>
#include <functional>

// Moves a waiting import file into the place of the database file without ever losing
// either: the old database is first moved aside, and put back when the import cannot take
// its place. Returns true when the import file now is the database file.
// The rename operation is replaceable so that failures can be exercised; by default it is
// QFile::rename (which refuses to overwrite).
using DatabaseFileRename = std::function<bool(const QString& from, const QString& to)>;

bool applyDatabaseImport(const QString& databasePath, const QString& importPath,
                         const DatabaseFileRename& rename = DatabaseFileRename());
