#pragma once

#include "storage/abstractdatabasemanager.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QPointer>

#include <atomic>

class QTimer;
class AbstractDatabaseStorageItem;
class DatabaseStorageItemHandler;

// The program's single database object: the connection to "main.db", its tables
// APP_SETTINGS (schema version), SANDBOXING (byte values under text keys) and thumbnails
// (PNG thumbnails by 32-bit key), and the stored-item handler that owns STORAGE_ENTRIES.
// Every database call runs under one non-recursive mutex. Errors are logged and the call
// returns a neutral result; only a file that cannot be opened is reported to the caller of
// createInstance (and by isOpen/openError for a manager built directly).
class DatabaseManager : public AbstractDatabaseManager
{
    Q_OBJECT
public:
    // Applies a waiting import file, then opens directory/fileName. Returns true when the
    // instance exists and its database is open (also when it existed already: the
    // arguments are then ignored). On false, instance() stays null and lastError() says why.
    static bool createInstance(const QString& directory, const QString& fileName);
    // The instance, or null while none exists; never creates one.
    static DatabaseManager* instance();
    static void destroyInstance();
    // Why the last createInstance failed, for the user; empty after a success.
    static QString lastError();
    static QString getImportFilePath(const QString& directory);
    // For the user, after createInstance: why a waiting import file was not used (it is then
    // kept beside it with the suffix ".rejected"); empty when there was none or it was used.
    static QString importMessage();
    // Empty when the file is a database of this program that can replace "main.db": its four
    // tables with their described columns, a supported version row, and stored rows that all
    // read; otherwise the reason, for the user. The file is opened read-only.
    static QString checkDatabaseFile(const QString& path);

    explicit DatabaseManager(const QString& path, QObject* parent = nullptr);
    ~DatabaseManager() override;

    // Closes any open database, then opens the file (created, readable by the user only,
    // when missing) and creates missing tables. A file without write permission is opened
    // read-only instead, as it is (isReadOnly()). false when the file cannot be opened or
    // is not a database; nothing is open afterwards and openError() says why.
    bool openDatabase(const QString& path);
    void closeDatabase();
    bool isOpen() const;
    QString openError() const;
    QString getDatabasePath() const;
    void vacuum();

    // Writes are refused (saveItem and deleteItem return false, the other writes do nothing)
    // while the file is read-only, for the whole session, or while they are held: loadItems
    // holds them when stored rows could not all be read, so that nothing overwrites what a
    // repair could still rescue, until the user allows them with allowWrites().
    bool isReadOnly() const;
    bool writesHeld() const;
    void holdWrites();
    void allowWrites();
    // Why the last saveItem or deleteItem failed, for the user.
    QString lastWriteError() const;

    // Forwarded to the stored-item handler under the lock; see DatabaseStorageItemHandler.
    // loadItems holds the lock while it reads the rows and releases it before the prototype
    // builds the objects, so that code may use the database.
    bool saveItem(AbstractDatabaseStorageItem* item);
    bool deleteItem(AbstractDatabaseStorageItem* item);
    QList<AbstractDatabaseStorageItem*> loadItems(AbstractDatabaseStorageItem* prototype, bool* ok = nullptr);

    // Replaces the key's thumbnail; a null image stores an empty blob. The thumbnail waits
    // to be written with others in one transaction (one set of disk syncs for many): when
    // thumbnailBatchSize() wait, when the oldest has waited thumbnailBatchAgeMs() (a timer
    // of this object's thread), on flushThumbnails() and before the database closes. The
    // look-ups find a waiting thumbnail; deleteThumbnail(s) drop the waiting ones they name.
    void storeThumbnail(uint key, const QImage& image, int type);
    // A commit holds the calling (window's) thread for its disk syncs, a few tenths of a
    // second on a slow disk: at a camera's ten thumbnails a second a batch a second held it a
    // tenth of the time and slowed the fetches behind it. What waits is only cache, and the
    // look-ups find it.
    static constexpr int kThumbnailBatchSize = 64;
    static constexpr int kThumbnailBatchAgeMs = 5000;
    int thumbnailBatchSize() const { return m_thumbnailBatchSize; }
    int thumbnailBatchAgeMs() const { return m_thumbnailBatchAgeMs; }
    void setThumbnailBatchLimits(int count, int ageMs);
    void flushThumbnails();
    int waitingThumbnailCount() const;
    // Null when nothing (decodable) is stored under the key.
    QImage loadThumbnail(uint key);
    // The decodable thumbnails stored under keys, by key; a few queries for any number of keys.
    QHash<uint, QImage> loadThumbnails(const QList<uint>& keys);
    static constexpr int kThumbnailKeysPerQuery = 500;
    // Queries of the thumbnail table made so far (loadThumbnail, loadThumbnails).
    int thumbnailQueryCount() const { return m_thumbnailQueries; }
    void deleteThumbnail(uint key);
    void deleteThumbnails(int type);

    QByteArray readSandboxValue(const QString& key);
    void writeSandboxValue(const QString& key, const QByteArray& value);
    void deleteSandboxValue(const QString& key);

    static constexpr int kSchemaVersion = 1;

private:
    static DatabaseTableDescription appSettingsDescription();
    static DatabaseTableDescription sandboxDescription();
    static DatabaseTableDescription thumbnailDescription();
    static void rejectImport(const QString& importPath, const QString& problem);
    bool mayWriteLocked();
    void holdWritesLocked();
    bool openLocked(const QString& path);
    void releaseConnection();
    void deleteThumbnailLocked(uint key);
    void flushThumbnailsLocked();
    void deleteSandboxValueLocked(const QString& key);

    mutable QMutex m_mutex;
    DatabaseTableDescription m_appSettingsColumns;
    DatabaseTableDescription m_sandboxColumns;
    DatabaseTableDescription m_thumbnailColumns;
    QPointer<DatabaseStorageItemHandler> m_handler;
    QString m_path;
    QString m_openError;
    QString m_lastWriteError;
    bool m_readOnly = false;
    bool m_writesHeld = false;
    std::atomic<int> m_thumbnailQueries{0};
    // Stored thumbnails not yet written, by key: the encoded bytes to write, the picture
    // for look-ups.
    struct WaitingThumbnail
    {
        QByteArray bytes;
        QImage image;
        int type = 0;
    };
    QHash<uint, WaitingThumbnail> m_waitingThumbnails;
    QTimer* m_thumbnailTimer = nullptr;
    int m_thumbnailBatchSize = kThumbnailBatchSize;
    int m_thumbnailBatchAgeMs = kThumbnailBatchAgeMs;
};
