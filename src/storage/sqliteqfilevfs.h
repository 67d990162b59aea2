#pragma once

#include <sqlite3.h>

// "SQLiteQFileVFS": an SQLite file layer that does all file access through QFile, so any
// path QFile can open (a Qt resource, say) serves as a database path. It does no locking,
// no shared memory and no memory mapping: writing through it needs an in-memory journal
// (PRAGMA journal_mode=MEMORY), and only one connection may use a file at a time.

// The name under which the layer is registered; pass it to sqlite3_open_v2.
extern const char* const kSQLiteQFileVFSName;

// Registers the layer (not as SQLite's default). true when SQLite accepted it.
bool registerSQLiteQFileVFS();

// The 64-bit form of the current time (milliseconds of the current Julian day, without the
// time of day). The version-1 record does not list it; it is here for callers that want it.
int sqliteQFileVfsCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out);
