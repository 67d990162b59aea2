#pragma once

#include "common/property.h"

#include <QObject>
#include <QVariant>
#include <QVariantMap>

// Base of every object kept between runs (cameras, script functions, schedule templates,
// quick-access entries). Its state travels to storage as one QVariantMap; a prototype of
// the same type rebuilds objects from stored maps.
class AbstractDatabaseStorageItem : public QObject
{
    Q_OBJECT
public:
    // Stored in the storage_type column: the numbers must never change.
    enum StorageType {
        ST_Camera = 0,
        ST_ScriptFunction = 1,
        ST_ScriptExecutorTemplate = 2,
        ST_QuickAccessItem = 3,
    };
    Q_ENUM(StorageType)

private:
    // The row id (storage_id); -1 until the first save.
    KX_READONLY_PROPERTY(qlonglong, dbRowId)
    KX_READONLY_PROPERTY(StorageType, storageType)

public:
    AbstractDatabaseStorageItem(StorageType storageType, QObject* parent = nullptr);

    // Takes over the state in the map.
    virtual void loadFromMap(const QVariantMap& map) = 0;
    // The object's whole stored state.
    virtual QVariantMap saveToMap() = 0;
    // Called on a prototype with a QVariant holding one row's map: a new, parentless object
    // of the right class for it, or null when the row cannot become an object.
    virtual AbstractDatabaseStorageItem* createFromMap(const QVariant& map) = 0;
    // Called on each object that createFromMap just made, before its id and state are set.
    virtual void initialize() = 0;
};
