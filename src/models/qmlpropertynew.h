#pragma once

#include <QObject>

// Registered with the meta-object system and nothing more.
class QmlPropertyNew : public QObject
{
    Q_OBJECT
public:
    explicit QmlPropertyNew(QObject* parent = nullptr)
        : QObject(parent)
    {
    }
};
