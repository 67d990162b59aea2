/*
 * A byte ring for one writer and one reader. m_readPos, m_writePos and m_fill, all under m_mutex,
 * describe the stored bytes. Writes are clipped to the free space, and reads take whatever is
 * stored. Every operation that frees space (read, consume, reset, resize and destruction) wakes a
 * writer blocked in waitForFreeSpace through a second mutex and condition variable. readPointer
 * with consume lets a reader work without copying.
 */
#include "audioringbuffer.h"

#include "livelog.h"

#include <algorithm>
#include <cstring>

AudioRingBuffer::AudioRingBuffer(int capacity)
    : m_buffer(std::max(capacity, 0))
    , m_capacity(std::max(capacity, 0))
{
    reset();
}

AudioRingBuffer::~AudioRingBuffer()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // With m_alive false, a blocked waiter returns instead of waiting again.
        m_alive = false;
    }
    wakeWaiter();
}

void AudioRingBuffer::wakeWaiter()
{
    // The notify happens under m_waitMutex: a waiter holds that mutex from its check until it
    // waits, so no wake can fall between the two.
    std::unique_lock<std::mutex> lock(m_waitMutex);
    m_spaceFreed.notify_one();
}

void AudioRingBuffer::reset()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_readPos = 0;
        m_writePos = 0;
        m_fill = 0;
    }
    wakeWaiter();
}

int AudioRingBuffer::read(char* destination, int length)
{
    int total = 0;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The early return also keeps the modulo below from running with capacity 0, where the
        // fill is always 0.
        if (length <= 0 || m_fill == 0)
            return 0;
        // At most two pieces: up to the end of the storage, then from its start.
        while (length > 0 && m_fill > 0) {
            // Example: capacity 10, read position 8, fill 5 and length 5 give pieces of 2 and then
            // 3, ending at read position 3.
            const int piece = std::min({length, m_capacity - m_readPos, m_fill});
            std::memcpy(destination + total, m_buffer.data() + m_readPos, size_t(piece));
            m_fill -= piece;
            m_readPos = (m_readPos + piece) % m_capacity;
            total += piece;
            length -= piece;
        }
    }
    // The wake comes after m_mutex is released: a waiter takes m_mutex while it holds m_waitMutex,
    // so waking under m_mutex would take the two locks in the opposite order.
    wakeWaiter();
    return total;
}

int AudioRingBuffer::write(const char* source, int length)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Example: capacity 10, fill 7 and length 5 store 3 bytes; the other 2 are dropped.
    length = std::min(std::max(length, 0), m_capacity - m_fill);
    int written = 0;
    while (written < length) {
        const int piece = std::min(length - written, m_capacity - m_writePos);
        std::memcpy(m_buffer.data() + m_writePos, source + written, size_t(piece));
        m_writePos = (m_writePos + piece) % m_capacity;
        written += piece;
    }
    m_fill += length;
    return length;
}

void AudioRingBuffer::resize(int newCapacity)
{
    newCapacity = std::max(newCapacity, 0);
    int copied = 0;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The stored bytes are copied out oldest first, unwrapping any wrap at the end of storage.
        std::vector<char> stored(static_cast<size_t>(m_fill));
        copied = m_fill;
        for (int done = 0; done < copied;) {
            const int piece = std::min(copied - done, m_capacity - m_readPos);
            std::memcpy(stored.data() + done, m_buffer.data() + m_readPos, size_t(piece));
            m_readPos = (m_readPos + piece) % m_capacity;
            done += piece;
        }
        // Storage only grows; a smaller capacity uses the front of the old allocation.
        if (size_t(newCapacity) > m_buffer.size())
            m_buffer.assign(size_t(newCapacity), 0);
        const int keep = std::min(copied, newCapacity);
        if (keep > 0)
            std::memcpy(m_buffer.data(), stored.data(), size_t(keep));
        m_readPos = 0;
        // A full result wraps to 0. Example: 6 stored bytes resized to 4 keep 4, giving write
        // position 0 and fill 4.
        m_writePos = newCapacity > 0 ? keep % newCapacity : 0;
        m_fill = keep;
        m_capacity = newCapacity;
    }
    qCDebug(lcLive).nospace() << "bytes copied: " << copied << ", new size: " << newCapacity;
    wakeWaiter();
}

int AudioRingBuffer::capacity() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_capacity;
}

int AudioRingBuffer::fill() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_fill;
}

int AudioRingBuffer::freeSpace() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_capacity - m_fill;
}

void AudioRingBuffer::waitForFreeSpace(int bytes)
{
    std::unique_lock<std::mutex> waitLock(m_waitMutex);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Returns at once when the request can never be met or the ring is going away; for
            // example, waiting for 100 bytes in a 100-byte ring returns immediately.
            if (!m_alive || m_buffer.empty() || bytes >= m_capacity || m_capacity - m_fill >= bytes)
                return;
        }
        m_spaceFreed.wait(waitLock);
    }
}

const char* AudioRingBuffer::readPointer(int maximum, int* length)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return readPointerUnlocked(maximum, length);
}

const char* AudioRingBuffer::readPointerUnlocked(int maximum, int* length) const
{
    // The run stops at the end of storage; bytes past the wrap need a second call after consume.
    const int run = std::max(0, std::min({maximum, m_capacity - m_readPos, m_fill}));
    if (length)
        *length = run;
    return m_buffer.data() + m_readPos;
}

void AudioRingBuffer::consume(int bytes)
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        advanceReadPos(bytes);
    }
    wakeWaiter();
}

void AudioRingBuffer::consumeUnlocked(int bytes)
{
    advanceReadPos(bytes);
    // The positions change without m_mutex, but the wake still takes m_waitMutex.
    wakeWaiter();
}

void AudioRingBuffer::advanceReadPos(int bytes)
{
    // Consuming more than is stored consumes only what is stored: consume(50) with 20 stored
    // consumes 20.
    bytes = std::max(0, std::min(bytes, m_fill));
    if (m_capacity > 0)
        m_readPos = (m_readPos + bytes) % m_capacity;
    m_fill -= bytes;
}
