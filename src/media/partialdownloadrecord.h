#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QFile;
class QIODevice;
class QLockFile;

// The partial files this program is writing, kept in a small file beside the database, so
// that the next start can remove what a run that ended mid-download left behind, and only
// that. Each line holds the device, inode and birth time of the file as it was created, the
// size its download expects (0: unknown) and its canonical path
// ("kx3 <device> <inode> <seconds>.<nanoseconds> <size> <path>"; lines of the earlier "kx2"
// form, without the size, are read as of an unknown size). A file is removed only while it is
// still that very file at that very path (device and inode numbers go to the next file once
// one is deleted; its birth time does not), and never in the record's own folder. A file that
// already holds every byte its download expects is left under its partial name instead: its
// bytes may all be there, though after a power loss not all may have reached the disk. Where
// the file system does not tell a file's birth time, nothing is recorded. Lines
// of any other form (an older record, a hand-written line) are dropped without touching their
// file; lines past what one start reads stay for the next, in a file of their own (restPath)
// that the record's saves do not copy again. The record is locked while it is
// kept, so that a second instance of the program neither takes it nor removes what the first
// is writing.
//
// The main window owns the one record of the program and hands it to the download queue,
// whose media managers record the files they write in it.
class PartialDownloadRecord : public QObject
{
    Q_OBJECT
public:
    // The record's file name, in the database's folder.
    static constexpr const char* kFileName = "partial-downloads.txt";
    // What is read of a record at most: it holds one short line per running download.
    static constexpr qint64 kMaxLineBytes = 8 * 1024;
    static constexpr qint64 kMaxRecordBytes = 256 * 1024;

    explicit PartialDownloadRecord(QObject* parent = nullptr);
    ~PartialDownloadRecord() override; // unlocks; the lines stay for the next start

    // Takes the record at path and removes the partial files it lists that are still the
    // ones an earlier run created, except those that hold every byte their download expected.
    // Nothing is removed or recorded when another running instance keeps the record. Returns
    // the removed paths.
    QStringList take(const QString& path);
    bool isKept() const { return m_lock != nullptr; }
    QString path() const { return m_path; }

    // Whether files made in folder can be recorded: its file system tells their birth time.
    static bool canRecordIn(const QString& folder);
    // Where the lines an earlier start did not read wait, apart from the record that this
    // run's downloads rewrite: read after the record, written only at a start.
    static QString restPath(const QString& path);

    // Records a partial file this program has just created and holds open; expectedSize: the
    // bytes its download will have, 0 when not known (yet).
    void add(QFile* file, qint64 expectedSize = 0);
    // Notes the size a recorded file's download expects, once known; path as the file was added.
    void expect(const QString& path, qint64 expectedSize);
    // Forgets a partial file (finished, removed or renamed); path as the file was added.
    void forget(const QString& path);

private:
    struct Entry
    {
        QString addedPath; // as the manager names the file
        QByteArray identity;
        QByteArray canonicalPath;
        qint64 expectedSize = 0;
        QByteArray line() const;
    };
    void save();
    // The file's lines, bounded per line and in total (budget, less what was read); unreadFrom:
    // where the lines not read begin, or -1.
    static QList<QByteArray> readLines(QFile* file, qint64* budget, qint64* unreadFrom);
    // Puts the lines this start did not read (of the record from unreadFrom, of the rest file
    // from restUnreadFrom; -1: none) in the rest file, or leaves them where they are.
    void keepUnread(QFile* record, qint64 unreadFrom, QFile* rest, qint64 restUnreadFrom);
    static bool copyRest(QIODevice* from, QIODevice* to);
    // What take does with the file a line names.
    enum class Leftover { NotOwn, Removed, KeptWhole };
    // Removes the file a line names when it is still the one the line describes, unless it
    // holds every byte its download expected.
    static Leftover handleLeftover(const QByteArray& line, const QString& ownFolder, QString* path);

    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
    QList<Entry> m_entries;
    // Where, in the record as it stands, the lines of an earlier record that this start did not
    // read begin, when they could not be put in the rest file (they stay for the next start);
    // -1: none.
    qint64 m_restFrom = -1;
};
