#pragma once

#include <QEvent>
#include <QString>
#include <QVariant>

// Posted to the application object when a new local file has appeared (kind 1: a finished
// media download, with the media's thumbnail as data). Watch it with an event filter on the
// application object.
class NewFileEvent : public QEvent
{
public:
    NewFileEvent(int kind, QString filePath, int value, QVariant data);

    int kind() const { return m_kind; }
    QString filePath() const { return m_filePath; }
    int value() const { return m_value; }
    QVariant data() const { return m_data; }

    // Registered once per process on first use.
    static QEvent::Type eventType();

private:
    int m_kind;
    QString m_filePath;
    int m_value;
    QVariant m_data;
};
