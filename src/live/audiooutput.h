#pragma once

#include "live/audioringbuffer.h"

#include <QAudio>
#include <QAudioFormat>
#include <QIODevice>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>

#include <QAudioOutput>

// Sequential device in front of the ring buffer: the decoder thread writes, the platform
// output pulls. Every access to the ring buffer through the device is serialised.
class AudioBufferDevice : public QIODevice
{
    Q_OBJECT

public:
    AudioBufferDevice(int sizeBytes, bool fillOnUnderrun, QObject* parent = nullptr);
    ~AudioBufferDevice() override;

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    qint64 bytesToWrite() const override { return 0; }
    bool reset() override;

    // The decoder thread's entry: writes without QIODevice's own (unsynchronised) bookkeeping.
    // Returns the bytes stored; the rest is dropped.
    int writeSamples(const char* data, int length);

    void setFillOnUnderrun(bool fillOnUnderrun);
    bool fillOnUnderrun() const;
    void resizeBuffer(int bytes);
    int capacity() const;
    int bufferedBytes() const;
    void waitForFreeSpace(int bytes);

signals:
    void bufferUnderrun();

protected:
    qint64 readData(char* data, qint64 maxLength) override;
    qint64 writeData(const char* data, qint64 length) override;

private:
    mutable std::mutex m_mutex;
    std::unique_ptr<AudioRingBuffer> m_ring;
    bool m_fillOnUnderrun = true;
};

// The sound sink of a live preview: fixed format 44100 Hz, stereo, signed 16-bit.
class AudioOutputInterface : public QObject
{
    Q_OBJECT

public:
    enum StateType {
        ST_Playing = 0,
        ST_Paused = 1,
        ST_Stopped = 2,
    };
    Q_ENUM(StateType)

    enum ErrorType {
        ET_NoError = 0,
        ET_Underrun = 3,
    };
    Q_ENUM(ErrorType)

    // One second of the fixed format: 44100 frames of 2 channels of 2 bytes.
    static constexpr int kBytesPerSecond = 176400;

    // Ring buffer bytes for a buffer length in milliseconds (truncated, as the setting promises).
    static int ringBufferBytes(int audioBufferMS);

    explicit AudioOutputInterface(QObject* parent = nullptr);
    ~AudioOutputInterface() override;

    AudioBufferDevice* device() const { return m_device; }

    // False when no sound can be played (no device, or it failed to open): producers then
    // skip writing and never ask for a start, so a missing device costs nothing.
    bool isUsable() const { return m_usable.load(); }

    virtual int bufferedBytes() const = 0;
    virtual int sampleRate() const = 0;

public slots:
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void pause() = 0;
    virtual void reset() = 0;

signals:
    void stateChanged(AudioOutputInterface::StateType state, AudioOutputInterface::ErrorType error);

protected:
    void setUsable(bool usable) { m_usable.store(usable); }

private:
    void handleAudioBufferMSChanged(int audioBufferMS);

    AudioBufferDevice* m_device = nullptr;
    std::atomic<bool> m_usable{true};
};

// The sink on Qt's QAudioOutput and the system's default output device.
class QtAudioOutput : public AudioOutputInterface
{
    Q_OBJECT

public:
    // The platform output's own buffer for a buffer length (a quarter of the ring's time span).
    static int platformBufferBytes(int audioBufferMS, int sampleRate);

    explicit QtAudioOutput(QObject* parent = nullptr);
    ~QtAudioOutput() override;

    int bufferedBytes() const override;
    int sampleRate() const override;

    // Null when the machine has no output device.
    QAudioOutput* platformOutput() const { return m_output; }

public slots:
    void start() override;
    void stop() override;
    void pause() override;
    void reset() override;

private:
    void handleStateChanged(QAudio::State state);

    QAudioFormat m_format;
    QPointer<QAudioOutput> m_output;
};

Q_DECLARE_METATYPE(AudioOutputInterface::StateType)
Q_DECLARE_METATYPE(AudioOutputInterface::ErrorType)
