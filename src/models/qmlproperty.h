#pragma once

#include <QObject>

// Registered with the meta-object system and nothing more.
class QmlProperty : public QObject
{
    Q_OBJECT
public:
    explicit QmlProperty(QObject* parent = nullptr)
        : QObject(parent)
    {
    }
};
