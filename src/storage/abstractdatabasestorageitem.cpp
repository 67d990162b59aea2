/*
 * Sets up a stored object as not yet saved, with its type.
 */
#include "storage/abstractdatabasestorageitem.h"

AbstractDatabaseStorageItem::AbstractDatabaseStorageItem(StorageType storageType, QObject* parent)
    : QObject(parent)
{
    m_dbRowId = -1;
    m_storageType = storageType;
}
