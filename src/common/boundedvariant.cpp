#include "common/boundedvariant.h"

#include <QDataStream>
#include <QDateTime>
#include <QMetaType>
#include <QStringList>
#include <QTimeZone>

namespace {

// Built-in types whose stream form is flat: reading them cannot recurse, and the texts and
// byte arrays among them grow only as far as the bytes that are really there.
bool isFlatType(int type)
{
    switch (type) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::QChar:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime:
    case QMetaType::QUrl:
    case QMetaType::QUuid:
    case QMetaType::QPoint:
    case QMetaType::QPointF:
    case QMetaType::QSize:
    case QMetaType::QSizeF:
    case QMetaType::QRect:
    case QMetaType::QRectF:
    case QMetaType::QLine:
    case QMetaType::QLineF:
    // Kept by earlier versions in some rows; their stream forms are flat as well.
    case QMetaType::QFont:
    case QMetaType::QColor:
        return true;
    default:
        return false;
    }
}

class BoundedReader
{
public:
    BoundedReader(QDataStream& stream, const QList<QByteArray>& userTypes)
        : m_stream(stream)
        , m_userTypes(userTypes)
    {
    }

    bool readMap(QVariantMap* map)
    {
        quint32 count = 0;
        m_stream >> count;
        if (!streamOk() || !enter())
            return false;
        // No reserve: the count is only a claim, the entries must really be there.
        for (quint32 i = 0; i < count; ++i) {
            QString key;
            QVariant value;
            m_stream >> key;
            if (!streamOk() || !countEntry() || !readVariant(&value))
                return false;
            // Qt's reader keeps duplicate keys as extra entries, of which value() finds the
            // last one read; keeping only that one reads the same.
            map->insert(key, value);
        }
        leave();
        return true;
    }

    bool readVariant(QVariant* value)
    {
        quint32 type = 0;
        m_stream >> type;
        // Streams before Qt 4.2 (QSettings writes its variants at 4.0) carry no null flag.
        if (m_stream.version() >= QDataStream::Qt_4_2) {
            qint8 isNull = 0;
            m_stream >> isNull;
        }
        if (!streamOk() || !countEntry())
            return false;
        type = currentTypeId(type);

        switch (type) {
        case QMetaType::UnknownType:
            *value = QVariant();
            return true;
        case QMetaType::QVariantMap: {
            QVariantMap map;
            if (!readMap(&map))
                return false;
            *value = map;
            return true;
        }
        case QMetaType::QVariantHash: {
            QVariantMap map;
            if (!readMap(&map))
                return false;
            QVariantHash hash;
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                hash.insert(it.key(), it.value());
            *value = hash;
            return true;
        }
        case QMetaType::QVariantList: {
            QVariantList list;
            if (!readList(&list))
                return false;
            *value = list;
            return true;
        }
        case QMetaType::QStringList: {
            QStringList list;
            if (!readStringList(&list))
                return false;
            *value = list;
            return true;
        }
        case QMetaType::User:
            return readUserType(value);
        default:
            if (!isFlatType(int(type)))
                return fail(QStringLiteral("unsupported value type %1").arg(type));
            return loadFlat(int(type), value);
        }
    }

    QString error() const { return m_error; }

private:
    // Type numbers of streams before Qt 5, as QVariant's own reader maps them.
    quint32 currentTypeId(quint32 type) const
    {
        if (m_stream.version() >= QDataStream::Qt_5_0)
            return type;
        if (type == 127) // Qt 4's user type
            return QMetaType::User;
        if (type >= 128 && type != quint32(QMetaType::User))
            return type - 97; // Qt 4's second range of core types
        // Qt 4's painting types from 75 on moved too; none of them is read here anyway.
        return type;
    }

    bool readList(QVariantList* list)
    {
        quint32 count = 0;
        m_stream >> count;
        if (!streamOk() || !enter())
            return false;
        for (quint32 i = 0; i < count; ++i) {
            QVariant value;
            if (!readVariant(&value))
                return false;
            list->append(value);
        }
        leave();
        return true;
    }

    bool readStringList(QStringList* list)
    {
        quint32 count = 0;
        m_stream >> count;
        if (!streamOk() || !enter())
            return false;
        for (quint32 i = 0; i < count; ++i) {
            QString text;
            m_stream >> text;
            if (!streamOk() || !countEntry())
                return false;
            list->append(text);
        }
        leave();
        return true;
    }

    bool readUserType(QVariant* value)
    {
        QByteArray name;
        m_stream >> name;
        if (!streamOk())
            return false;
        // The name without its terminating NUL, as Qt writes it.
        if (name.endsWith('\0'))
            name.chop(1);
        if (!m_userTypes.contains(name))
            return fail(QStringLiteral("unsupported value type \"%1\"").arg(QString::fromLatin1(name.left(64))));
        const int type = QMetaType::type(name.constData());
        if (type == QMetaType::UnknownType)
            return fail(QStringLiteral("value type \"%1\" is not registered").arg(QString::fromLatin1(name)));
        return loadFlat(type, value);
    }

    bool loadFlat(int type, QVariant* value)
    {
        QVariant loaded(type, nullptr);
        if (!QMetaType::load(m_stream, type, loaded.data()) || !streamOk())
            return fail(QStringLiteral("damaged value of type %1").arg(type));
        // Qt reads a date-time in a time zone it does not know without complaint, but writing
        // it again dereferences the missing zone: the next save would crash the program.
        if (type == QMetaType::QDateTime) {
            const QDateTime dateTime = loaded.toDateTime();
            if (dateTime.timeSpec() == Qt::TimeZone && !dateTime.timeZone().isValid())
                return fail(QStringLiteral("date-time in an unknown time zone"));
        }
        *value = loaded;
        return true;
    }

    bool enter()
    {
        if (++m_depth > BoundedVariant::kMaxDepth)
            return fail(QStringLiteral("nested deeper than %1 levels").arg(BoundedVariant::kMaxDepth));
        return true;
    }
    void leave() { --m_depth; }

    bool countEntry()
    {
        if (++m_entries > BoundedVariant::kMaxEntries)
            return fail(QStringLiteral("more than %1 entries").arg(BoundedVariant::kMaxEntries));
        return true;
    }

    bool streamOk()
    {
        if (m_stream.status() == QDataStream::Ok)
            return true;
        return fail(m_stream.status() == QDataStream::ReadPastEnd ? QStringLiteral("ends too early")
                                                                   : QStringLiteral("damaged data"));
    }

    bool fail(const QString& reason)
    {
        if (m_error.isEmpty())
            m_error = reason;
        return false;
    }

    QDataStream& m_stream;
    const QList<QByteArray>& m_userTypes;
    int m_depth = 0;
    int m_entries = 0;
    QString m_error;
};

} // namespace

namespace BoundedVariant {

bool readVariant(QDataStream& stream, QVariant* value, QString* error, const QList<QByteArray>& userTypes)
{
    BoundedReader reader(stream, userTypes);
    QVariant result;
    if (!reader.readVariant(&result)) {
        if (error)
            *error = reader.error();
        *value = QVariant();
        return false;
    }
    *value = result;
    return true;
}

bool readMap(QDataStream& stream, QVariantMap* map, QString* error)
{
    const QList<QByteArray> noUserTypes;
    BoundedReader reader(stream, noUserTypes);
    QVariantMap result;
    if (!reader.readMap(&result)) {
        if (error)
            *error = reader.error();
        map->clear();
        return false;
    }
    *map = result;
    return true;
}

} // namespace BoundedVariant
