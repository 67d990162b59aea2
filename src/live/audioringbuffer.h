#pragma once


#include <condition_variable>
#include <mutex>
#include <vector>

// Byte ring buffer between the decoder thread (writer) and the audio device (reader).
// Writes beyond the free space are dropped: for live sound a late byte is worse than a lost one.
class AudioRingBuffer
{
public:
    explicit AudioRingBuffer(int capacity);
    virtual ~AudioRingBuffer();

    AudioRingBuffer(const AudioRingBuffer&) = delete;
    AudioRingBuffer& operator=(const AudioRingBuffer&) = delete;

    void reset();
    int read(char* destination, int length);
    int write(const char* source, int length);
    // Keeps the oldest stored bytes that fit; a smaller capacity keeps the larger allocation.
    void resize(int newCapacity);

    int capacity() const;
    int fill() const;
    int freeSpace() const;

    // Blocks until `bytes` are free; returns at once when that can never happen.
    void waitForFreeSpace(int bytes);

    // Zero-copy reading: the next contiguous readable run (at most `maximum` bytes) and consume().
    const char* readPointer(int maximum, int* length);
    const char* readPointerUnlocked(int maximum, int* length) const;
    void consume(int bytes);
    // For a caller that already serialises every access itself; never call it while the
    // buffer's own lock is held (waking a writer takes the wait lock).
    void consumeUnlocked(int bytes);

private:
    void wakeWaiter();
    void advanceReadPos(int bytes);

    std::vector<char> m_buffer;
    int m_capacity = 0;
    int m_readPos = 0;
    int m_writePos = 0;
    int m_fill = 0;
    bool m_alive = true;
    mutable std::mutex m_mutex;

    std::mutex m_waitMutex;
    std::condition_variable m_spaceFreed;
};
