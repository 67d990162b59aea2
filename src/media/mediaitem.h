#pragma once

#include "common/property.h"

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QString>

// A date reduced to integers that order as QDateTime's operator< orders the dates: an invalid
// date before every valid one and equal to another invalid one, valid dates by their instant.
// Sorts by date compare it without reading the date objects.
struct MediaDateKey
{
    qint64 msecs = 0; // since the epoch, UTC; 0 when not valid
    bool valid = false;

    static MediaDateKey of(const QDateTime& when)
    {
        return when.isValid() ? MediaDateKey{when.toMSecsSinceEpoch(), true} : MediaDateKey{};
    }
    bool operator<(const MediaDateKey& other) const
    {
        if (valid != other.valid)
            return other.valid;
        return valid && msecs < other.msecs;
    }
};

// One file on a camera's memory card as the program lists it.
class MediaItem : public QObject
{
    Q_OBJECT
public:
    enum MediaType {
        MT_Photo = 0,
        MT_Video = 1,
        MT_Unkown = 2,
    };
    Q_ENUM(MediaType)

private:
    KX_READONLY_PROPERTY(QString, readableName)
    KX_READONLY_PROPERTY(MediaItem::MediaType, mediaType)
    KX_READONLY_PROPERTY(qlonglong, fileSize)
    // Written out rather than by KX_READONLY_PROPERTY: the setter keeps dateKey as well.
    Q_PROPERTY(QDateTime dateTime READ dateTime NOTIFY dateTimeChanged)
    KX_READONLY_PROPERTY(QImage, icon)
    KX_READONLY_PROPERTY(int, duration)
    KX_READONLY_PROPERTY(bool, supportsUrlCopy)
    KX_WRITABLE_PROPERTY(bool, checked)
    // The listed fileSize is the file's exact size (false: absent or an estimate, such as a
    // burst member listed at its share of the burst). Only an exact size is held against the
    // downloaded file; drivers set it where their camera's listing is exact.
    KX_READONLY_PROPERTY(bool, fileSizeExact)
    // No thumbnail will come for this listing: its fetch failed or what came is no picture
    // the program takes. The list then shows that, not the busy image.
    KX_READONLY_PROPERTY(bool, thumbnailFailed)

public:
    MediaItem(QString readableName, MediaItem::MediaType mediaType, qlonglong fileSize, QDateTime dateTime,
              QObject* parent = nullptr);

    const QDateTime& dateTime() const { return m_dateTime; }
    // dateTime as sorts compare it (worked out when the date is set, not per comparison).
    const MediaDateKey& dateKey() const { return m_dateKey; }

    // Copies this item's state into target through its setters and returns target.
    virtual MediaItem* clone(MediaItem* target);
    // Same value in every run for the same file: it keys the thumbnail cache.
    virtual uint getKey();
    Q_INVOKABLE virtual QString getUrl() = 0;
    Q_INVOKABLE virtual QString getReadablename(bool full);
    Q_INVOKABLE virtual QString getInformationText();

public slots:
    // Stores the date and its key, then announces the date; true when the date changed.
    bool update_dateTime(const QDateTime& value);

signals:
    void dateTimeChanged(const QDateTime& dateTime);

protected:
    static uint combineKey(const QStringList& parts);

private:
    QDateTime m_dateTime;
    MediaDateKey m_dateKey;
};

// A media item addressed by camera address, port, directory and file name.
class AbstractFileDirMediaItem : public MediaItem
{
    Q_OBJECT
    // Written out rather than by KX_READONLY_PROPERTY: the setter derives the readable name
    // and the type itself, where a connection of the item to itself would cost an allocation
    // per item of a long listing.
    Q_PROPERTY(QString filename READ filename NOTIFY filenameChanged)
    KX_READONLY_PROPERTY(QString, directory)
    KX_READONLY_PROPERTY(QString, ip)
    KX_READONLY_PROPERTY(int, port)
public:
    AbstractFileDirMediaItem(qlonglong fileSize, QDateTime dateTime, QObject* parent = nullptr);

    const QString& filename() const { return m_filename; }

    MediaItem* clone(MediaItem* target) override;
    uint getKey() override;
    QString getReadablename(bool full) override;
    // Derives the media type from the file name's ending; other endings keep the type.
    virtual void updateMediaType();

public slots:
    // Stores the name, derives the readable name and the type from it, then announces the
    // name; true when the name changed.
    bool update_filename(const QString& value);

signals:
    void filenameChanged(const QString& filename);

private:
    void deriveNameAndType();

    QString m_filename;
};
