#pragma once

// A sound sink for tests on machines without a sound device: always usable, at the output's
// fixed rate, it plays nothing and keeps what the decoder writes in its device's ring buffer
// (sized by the test) so the test can read it back.

#include "live/audiooutput.h"

class TestAudioSink : public AudioOutputInterface
{
    Q_OBJECT
public:
    explicit TestAudioSink(int ringBytes, QObject* parent = nullptr)
        : AudioOutputInterface(parent)
    {
        device()->resizeBuffer(ringBytes);
    }

    int bufferedBytes() const override { return device()->bufferedBytes(); }
    int sampleRate() const override { return 44100; }

    // Everything written so far, oldest first; the ring is emptied.
    QByteArray takeAll()
    {
        QByteArray bytes(device()->bufferedBytes(), Qt::Uninitialized);
        bytes.resize(int(device()->read(bytes.data(), bytes.size())));
        return bytes;
    }

    int starts = 0;

public slots:
    void start() override
    {
        ++starts;
        emit stateChanged(ST_Playing, ET_NoError);
    }
    void stop() override {}
    void pause() override {}
    void reset() override { device()->reset(); }
};
