#pragma once

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

// A map with text keys that remembers insertion order: a key list beside a hash.
// insert() of an existing key replaces its value and moves the key to the end;
// operator[] appends a missing key with V() and leaves existing keys in place.
// Both members are implicitly shared, so copies are cheap.
template <typename V>
class OrderedMap
{
public:
    void insert(const QString& key, const V& value)
    {
        m_keys.removeOne(key);
        m_hash.insert(key, value);
        m_keys.append(key);
    }

    V& operator[](const QString& key)
    {
        auto it = m_hash.find(key);
        if (it != m_hash.end())
            return it.value();
        insert(key, V());
        return m_hash[key];
    }

    V value(const QString& key) const { return m_hash.value(key, V()); }
    bool contains(const QString& key) const { return m_hash.contains(key); }

    void remove(const QString& key)
    {
        m_hash.remove(key);
        m_keys.removeOne(key);
    }

    QList<QString> keys() const { return m_keys; }

    QList<V> values() const
    {
        QList<V> result;
        result.reserve(m_keys.size());
        for (const QString& key : m_keys)
            result.append(m_hash.value(key, V()));
        return result;
    }

    int count() const { return m_keys.size(); }
    bool isEmpty() const { return m_keys.isEmpty(); }

    bool operator==(const OrderedMap& other) const
    {
        return m_keys == other.m_keys && values() == other.values();
    }
    bool operator!=(const OrderedMap& other) const { return !(*this == other); }

private:
    QList<QString> m_keys;
    QHash<QString, V> m_hash;
};

using QOrderedVariantMap = OrderedMap<QVariant>;
Q_DECLARE_METATYPE(QOrderedVariantMap)
