/*
 * Wraps SQLite's default file layer in a pass-through layer, "kx-sync-hook". Its only added
 * behaviour is calling the function in s_hook before each file sync and before a delete that asks
 * for a folder sync. registerLayer builds and registers the layer once, capturing the default
 * layer in s_base. layerOpen places the base layer's file right behind each HookedFile header and
 * picks the kMethods record that matches the base file's version; every other file and layer call
 * is forwarded unchanged. setSQLiteSyncHook installs or clears the hook under s_hookMutex, and
 * sqliteSyncHookVfsName returns the layer name only while a hook is set.
 */
#include "storage/sqlitesynchook.h"

#include <QMutex>
#include <QMutexLocker>
#include <QtGlobal>

#include <sqlite3.h>

#include <memory>

namespace syncHook {

QMutex s_hookMutex;
// Held through a shared_ptr so that a call already running keeps its function alive while another
// thread replaces or clears the hook.
std::shared_ptr<const std::function<void()>> s_hook;

// The default layer found at registration; every forwarded call goes to it.
sqlite3_vfs* s_base = nullptr;
sqlite3_vfs s_layer;

// The layer's file: its own header, the base layer's file right behind it.
struct HookedFile
{
    sqlite3_file header;
    sqlite3_file* base;
};

sqlite3_file* baseOf(sqlite3_file* file)
{
    return reinterpret_cast<HookedFile*>(file)->base;
}

void callHook()
{
    // The hook is copied under the lock and run after the lock is released. A slow hook therefore
    // never holds up setSQLiteSyncHook, and a hook cleared in the meantime still finishes this
    // call.
    std::shared_ptr<const std::function<void()>> hook;
    {
        QMutexLocker locker(&s_hookMutex);
        hook = s_hook;
    }
    // An empty std::function is skipped, because calling it would throw std::bad_function_call.
    if (hook && *hook)
        (*hook)();
}

int fileClose(sqlite3_file* f) { return baseOf(f)->pMethods->xClose(baseOf(f)); }
int fileRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return baseOf(f)->pMethods->xRead(baseOf(f), b, n, o); }
int fileWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o)
{
    return baseOf(f)->pMethods->xWrite(baseOf(f), b, n, o);
}
int fileTruncate(sqlite3_file* f, sqlite3_int64 s) { return baseOf(f)->pMethods->xTruncate(baseOf(f), s); }
int fileSync(sqlite3_file* f, int flags)
{
    // The hook runs before the base sync, so any delay it adds counts as part of the sync as
    // SQLite sees it.
    callHook();
    return baseOf(f)->pMethods->xSync(baseOf(f), flags);
}
int fileSize(sqlite3_file* f, sqlite3_int64* s) { return baseOf(f)->pMethods->xFileSize(baseOf(f), s); }
int fileLock(sqlite3_file* f, int l) { return baseOf(f)->pMethods->xLock(baseOf(f), l); }
int fileUnlock(sqlite3_file* f, int l) { return baseOf(f)->pMethods->xUnlock(baseOf(f), l); }
int fileCheckLock(sqlite3_file* f, int* r) { return baseOf(f)->pMethods->xCheckReservedLock(baseOf(f), r); }
int fileControl(sqlite3_file* f, int op, void* a) { return baseOf(f)->pMethods->xFileControl(baseOf(f), op, a); }
int fileSectorSize(sqlite3_file* f) { return baseOf(f)->pMethods->xSectorSize(baseOf(f)); }
int fileDeviceCharacteristics(sqlite3_file* f) { return baseOf(f)->pMethods->xDeviceCharacteristics(baseOf(f)); }
int fileShmMap(sqlite3_file* f, int r, int s, int e, void volatile** p)
{
    return baseOf(f)->pMethods->xShmMap(baseOf(f), r, s, e, p);
}
int fileShmLock(sqlite3_file* f, int o, int n, int fl) { return baseOf(f)->pMethods->xShmLock(baseOf(f), o, n, fl); }
void fileShmBarrier(sqlite3_file* f) { baseOf(f)->pMethods->xShmBarrier(baseOf(f)); }
int fileShmUnmap(sqlite3_file* f, int d) { return baseOf(f)->pMethods->xShmUnmap(baseOf(f), d); }
int fileFetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return baseOf(f)->pMethods->xFetch(baseOf(f), o, n, p); }
int fileUnfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return baseOf(f)->pMethods->xUnfetch(baseOf(f), o, p); }

// One record per version of the base layer's methods: a record never offers more than the
// base file has.
const sqlite3_io_methods kMethods[3] = {
    {1, fileClose, fileRead, fileWrite, fileTruncate, fileSync, fileSize, fileLock, fileUnlock, fileCheckLock,
     fileControl, fileSectorSize, fileDeviceCharacteristics, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {2, fileClose, fileRead, fileWrite, fileTruncate, fileSync, fileSize, fileLock, fileUnlock, fileCheckLock,
     fileControl, fileSectorSize, fileDeviceCharacteristics, fileShmMap, fileShmLock, fileShmBarrier, fileShmUnmap,
     nullptr, nullptr},
    {3, fileClose, fileRead, fileWrite, fileTruncate, fileSync, fileSize, fileLock, fileUnlock, fileCheckLock,
     fileControl, fileSectorSize, fileDeviceCharacteristics, fileShmMap, fileShmLock, fileShmBarrier, fileShmUnmap,
     fileFetch, fileUnfetch},
};

int layerOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
{
    auto* hooked = reinterpret_cast<HookedFile*>(file);
    // szOsFile reserves sizeof(HookedFile) plus the base layer's size, so the base file starts
    // right after the header. On a 64-bit build the header is 16 bytes, so a base needing 120
    // bytes gets a 136-byte block.
    hooked->base = reinterpret_cast<sqlite3_file*>(hooked + 1);
    // Cleared so that a base open which fails before setting its methods leaves nothing for close
    // to forward to.
    hooked->base->pMethods = nullptr;
    const int rc = s_base->xOpen(s_base, name, hooked->base, flags, outFlags);
    // SQLite closes a file whose methods are set, also after a failed open.
    const sqlite3_io_methods* methods = hooked->base->pMethods;
    // A base file with iVersion 2 gets kMethods[1], which offers shared memory but not fetch.
    // Versions above 3 are clamped to 3, and versions below 1 to 1.
    file->pMethods = methods ? &kMethods[qBound(1, methods->iVersion, 3) - 1] : nullptr;
    return rc;
}
// Deleting a file with syncDir set makes the base layer sync the folder, so the hook fires here
// just as it does for a file sync.
int layerDelete(sqlite3_vfs*, const char* name, int syncDir)
{
    if (syncDir)
        callHook(); // the folder's sync
    return s_base->xDelete(s_base, name, syncDir);
}
int layerAccess(sqlite3_vfs*, const char* name, int flags, int* out) { return s_base->xAccess(s_base, name, flags, out); }
int layerFullPathname(sqlite3_vfs*, const char* name, int n, char* out)
{
    return s_base->xFullPathname(s_base, name, n, out);
}
void* layerDlOpen(sqlite3_vfs*, const char* name) { return s_base->xDlOpen(s_base, name); }
void layerDlError(sqlite3_vfs*, int n, char* out) { s_base->xDlError(s_base, n, out); }
void (*layerDlSym(sqlite3_vfs*, void* h, const char* s))(void) { return s_base->xDlSym(s_base, h, s); }
void layerDlClose(sqlite3_vfs*, void* h) { s_base->xDlClose(s_base, h); }
int layerRandomness(sqlite3_vfs*, int n, char* out) { return s_base->xRandomness(s_base, n, out); }
int layerSleep(sqlite3_vfs*, int us) { return s_base->xSleep(s_base, us); }
int layerCurrentTime(sqlite3_vfs*, double* t) { return s_base->xCurrentTime(s_base, t); }
int layerGetLastError(sqlite3_vfs*, int n, char* out) { return s_base->xGetLastError(s_base, n, out); }
int layerCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* t) { return s_base->xCurrentTimeInt64(s_base, t); }

const char* registerLayer()
{
    // The function-local static runs the lambda once, even when threads race. A failed
    // registration is cached as null and never retried.
    static const char* const name = []() -> const char* {
        // Initializes SQLite so that sqlite3_vfs_find can return the default layer before any
        // connection is opened.
        sqlite3_initialize();
        s_base = sqlite3_vfs_find(nullptr);
        if (!s_base)
            return nullptr;
        s_layer = sqlite3_vfs();
        s_layer.iVersion = 2;
        s_layer.szOsFile = int(sizeof(HookedFile)) + s_base->szOsFile;
        s_layer.mxPathname = s_base->mxPathname;
        s_layer.zName = "kx-sync-hook";
        s_layer.xOpen = layerOpen;
        s_layer.xDelete = layerDelete;
        s_layer.xAccess = layerAccess;
        s_layer.xFullPathname = layerFullPathname;
        s_layer.xDlOpen = layerDlOpen;
        s_layer.xDlError = layerDlError;
        s_layer.xDlSym = layerDlSym;
        s_layer.xDlClose = layerDlClose;
        s_layer.xRandomness = layerRandomness;
        s_layer.xSleep = layerSleep;
        s_layer.xCurrentTime = layerCurrentTime;
        s_layer.xGetLastError = layerGetLastError;
        // Offered only when the base layer has it; otherwise the record drops to version 1 and
        // SQLite does not look for this member.
        s_layer.xCurrentTimeInt64 = s_base->iVersion >= 2 && s_base->xCurrentTimeInt64 ? layerCurrentTimeInt64 : nullptr;
        if (!s_layer.xCurrentTimeInt64)
            s_layer.iVersion = 1;
        return sqlite3_vfs_register(&s_layer, 0) == SQLITE_OK ? s_layer.zName : nullptr;
    }();
    return name;
}

} // namespace syncHook

void setSQLiteSyncHook(std::function<void()> hook)
{
    // The layer is registered before the hook is published, so once sqliteSyncHookVfsName sees a
    // hook, registration has already been tried.
    if (hook)
        syncHook::registerLayer();
    QMutexLocker locker(&syncHook::s_hookMutex);
    // An empty function clears the pointer to null instead of storing an empty function; null is
    // what sqliteSyncHookVfsName tests for.
    syncHook::s_hook = hook ? std::make_shared<const std::function<void()>>(std::move(hook)) : nullptr;
}

const char* sqliteSyncHookVfsName()
{
    {
        QMutexLocker locker(&syncHook::s_hookMutex);
        if (!syncHook::s_hook)
            return nullptr;
    }
    // Returns the cached name, which is null if registration failed.
    return syncHook::registerLayer();
}
