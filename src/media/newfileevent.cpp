/*
 * Builds the event that announces a new local file, carrying its kind, path, value and data.
 */
#include "newfileevent.h"

NewFileEvent::NewFileEvent(int kind, QString filePath, int value, QVariant data)
    : QEvent(eventType())
    , m_kind(kind)
    , m_filePath(filePath)
    , m_value(value)
    , m_data(data)
{
}

QEvent::Type NewFileEvent::eventType()
{
    // Being a static local, the type is registered only on the first call, and every later event
    // reuses it.
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}
