#pragma once

#include <QtGlobal>

#include <utility>
#include <vector>

// A hash table from object addresses to small values, in one array (open addressing, linear
// probing, removal by shifting back): a long list's membership and row tables cost one
// allocation each instead of one per entry, and a look-up rarely leaves one cache line.
// Keys are object addresses: never null.
template <class V>
class AddressTable
{
public:
    AddressTable() = default;
    AddressTable(const AddressTable&) = default;
    AddressTable& operator=(const AddressTable&) = default;
    AddressTable(AddressTable&& other) noexcept { *this = std::move(other); }
    AddressTable& operator=(AddressTable&& other) noexcept
    {
        m_slots = std::move(other.m_slots);
        m_size = qExchange(other.m_size, 0);
        m_bits = qExchange(other.m_bits, 0);
        other.m_slots.clear();
        return *this;
    }

    int size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }

    void clear()
    {
        std::vector<Slot>().swap(m_slots);
        m_size = 0;
        m_bits = 0;
    }

    void reserve(int count)
    {
        const int bits = bitsFor(count);
        if (bits > m_bits)
            rehash(bits);
    }

    bool contains(const void* key) const { return findSlot(key) >= 0; }

    V value(const void* key, V fallback) const
    {
        const int slot = findSlot(key);
        return slot >= 0 ? m_slots[slot].value : fallback;
    }

    // Adds key with value; a key already there keeps its value. True when key was added.
    bool insert(const void* key, V value) { return put(key, value, false); }
    // Adds key or replaces its value.
    void set(const void* key, V value) { put(key, value, true); }

    bool remove(const void* key)
    {
        int hole = findSlot(key);
        if (hole < 0)
            return false;
        // Entries after the hole that would no longer be found from their home slot move back.
        const quint32 mask = quint32(m_slots.size()) - 1;
        for (quint32 next = (quint32(hole) + 1) & mask; m_slots[next].key; next = (next + 1) & mask) {
            const quint32 home = homeOf(m_slots[next].key);
            if (((next - home) & mask) >= ((next - quint32(hole)) & mask)) {
                m_slots[hole] = m_slots[next];
                hole = int(next);
            }
        }
        m_slots[hole].key = nullptr;
        --m_size;
        return true;
    }

    // Calls f(key, value&) for every entry, in no particular order.
    template <class F>
    void forEach(F f)
    {
        for (Slot& s : m_slots) {
            if (s.key)
                f(s.key, s.value);
        }
    }

private:
    struct Slot
    {
        const void* key = nullptr;
        V value{};
    };

    // At most half full, so that probes stay short.
    static int bitsFor(int count)
    {
        int bits = 4;
        while ((qint64(1) << bits) < 2 * qint64(count))
            ++bits;
        return bits;
    }

    quint32 homeOf(const void* key) const
    {
        // Fibonacci hashing: the high bits of the product mix all bits of the address.
        return quint32((quint64(quintptr(key)) * Q_UINT64_C(0x9E3779B97F4A7C15)) >> (64 - m_bits));
    }

    int findSlot(const void* key) const
    {
        if (m_size == 0 || !key)
            return -1;
        const quint32 mask = quint32(m_slots.size()) - 1;
        for (quint32 i = homeOf(key);; i = (i + 1) & mask) {
            const void* k = m_slots[i].key;
            if (k == key)
                return int(i);
            if (!k)
                return -1;
        }
    }

    bool put(const void* key, V value, bool replace)
    {
        Q_ASSERT(key);
        if (2 * (qint64(m_size) + 1) > qint64(m_slots.size()))
            rehash(bitsFor(m_size + 1));
        const quint32 mask = quint32(m_slots.size()) - 1;
        for (quint32 i = homeOf(key);; i = (i + 1) & mask) {
            Slot& s = m_slots[i];
            if (s.key == key) {
                if (replace)
                    s.value = value;
                return false;
            }
            if (!s.key) {
                s.key = key;
                s.value = value;
                ++m_size;
                return true;
            }
        }
    }

    void rehash(int bits)
    {
        std::vector<Slot> old;
        old.swap(m_slots);
        m_slots.resize(size_t(1) << bits);
        m_bits = bits;
        m_size = 0;
        for (const Slot& s : old) {
            if (s.key)
                put(s.key, s.value, true);
        }
    }

    std::vector<Slot> m_slots;
    int m_size = 0;
    int m_bits = 0;
};
