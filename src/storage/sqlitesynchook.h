#pragma once

#include <functional>

// A thin SQLite file layer over the default one that calls a hook before every disk sync of
// a file it opened (the database, its journal, their folder), on the thread that syncs. It
// lets a test count the syncs a change costs, and a benchmark make each sync as slow as a
// USB stick's. Without a hook nothing uses it.

// The hook for connections opened from now on; an empty one goes back to SQLite's own layer.
void setSQLiteSyncHook(std::function<void()> hook);
// The layer's name for sqlite3_open_v2 while a hook is set, else null (SQLite's default).
const char* sqliteSyncHookVfsName();
