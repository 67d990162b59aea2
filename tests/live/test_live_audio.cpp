// The audio path of the live preview: ring buffer arithmetic, the device's underrun padding,
// buffer sizes from audioBufferMS, and a calm output on a machine without sound.

#include "kxtest.h"

#include "common/globalsettings.h"
#include "live/audiooutput.h"

#include <QAudioDeviceInfo>

namespace {

// Byte i holds (start + i) % 251, so sequence(n, k) equals bytes k to k+n of one long sequence;
// the tests use this to rebuild any stored span.
QByteArray sequence(int length, int start = 0)
{
    QByteArray bytes(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i)
        bytes[i] = char((start + i) % 251);
    return bytes;
}

// Asks for up to length bytes and shrinks the result to what read returned, so an empty ring gives
// an empty array.
QByteArray readAll(AudioRingBuffer& ring, int length)
{
    QByteArray out(length, 0);
    out.resize(ring.read(out.data(), length));
    return out;
}

} // namespace

class LiveAudioTest : public QObject
{
    Q_OBJECT

private slots:
    void writeBeyondFreeSpaceStoresWhatFits()
    {
        AudioRingBuffer ring(100);
        QCOMPARE(ring.write(sequence(60).constData(), 60), 60);
        // Only the 40 bytes of free space left in the 100-byte ring are taken, and the other 40
        // offered are dropped.
        QCOMPARE(ring.write(sequence(80, 60).constData(), 80), 40);
        QCOMPARE(ring.fill(), 100);
        QCOMPARE(ring.freeSpace(), 0);
        // A read larger than the fill returns just the 100 stored bytes, oldest first.
        QCOMPARE(readAll(ring, 200), sequence(100));
        QCOMPARE(readAll(ring, 10), QByteArray());
    }

    void readAndWriteWrapInOrder()
    {
        AudioRingBuffer ring(10);
        ring.write(sequence(8).constData(), 8);
        QCOMPARE(readAll(ring, 6), sequence(6));
        QCOMPARE(ring.write(sequence(6, 8).constData(), 6), 6); // wraps past the end
        // The 8 bytes left hold values 6 to 13, the wrapped part following in order.
        QCOMPARE(readAll(ring, 10), sequence(8, 6));

        // The zero-copy reader stops at the end of the storage.
        ring.reset();
        ring.write(sequence(7).constData(), 7);
        readAll(ring, 7);
        ring.write(sequence(5, 7).constData(), 5);
        int run = 0;
        // Reading 7 left the read position at 7, so the 5 new bytes sit at 7..9 and 0..1; the
        // contiguous run stops at 3 even though 100 were asked for.
        const char* at = ring.readPointer(100, &run);
        QCOMPARE(run, 3);
        QCOMPARE(QByteArray(at, run), sequence(3, 7));
        ring.consume(run);
        // The 2 bytes left, values 10 and 11, come from the start of the storage.
        QCOMPARE(readAll(ring, 10), sequence(2, 10));
    }

    void resizeKeepsOldestBytes_data()
    {
        QTest::addColumn<int>("newCapacity");
        QTest::addColumn<int>("kept");
        QTest::newRow("shrink") << 500 << 500;
        QTest::newRow("grow") << 2000 << 1000;
    }

    void resizeKeepsOldestBytes()
    {
        QFETCH(int, newCapacity);
        QFETCH(int, kept);
        AudioRingBuffer ring(1200);
        // Move the read position off zero first, so the stored bytes wrap.
        ring.write(sequence(700).constData(), 700);
        readAll(ring, 700);
        // These 1000 bytes occupy positions 700..1199 and 0..499, so resize must unwrap them.
        ring.write(sequence(1000, 1).constData(), 1000);

        ring.resize(newCapacity);
        QCOMPARE(ring.capacity(), newCapacity);
        // Shrinking to 500 keeps the oldest 500 and drops the rest; growing to 2000 keeps all
        // 1000.
        QCOMPARE(ring.fill(), kept);
        const int room = newCapacity - kept;
        // Room is 0 when shrinking and 1000 when growing; 5 bytes beyond it are always refused.
        QCOMPARE(ring.write(sequence(room + 5, 77).constData(), room + 5), room);
        QCOMPARE(readAll(ring, newCapacity), sequence(kept, 1) + sequence(room, 77));
    }

    void waitForFreeSpaceReturnsWhenItCanNeverBeMet()
    {
        AudioRingBuffer ring(100);
        ring.write(sequence(100).constData(), 100);
        ring.waitForFreeSpace(100); // never below the capacity: must not block
        // With no free space, asking for zero is met at once.
        ring.waitForFreeSpace(0);
        QCOMPARE(ring.fill(), 100);
    }

    void shortReadIsPaddedWhileFillOnUnderrun_data()
    {
        QTest::addColumn<bool>("fillOnUnderrun");
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("underruns");
        QTest::newRow("pad") << true << 4096 << 1;
        QTest::newRow("short") << false << 1000 << 0;
    }

    // 1000 bytes sit in an 8192-byte device and 4096 are read. With padding, the read is filled up
    // to 4096 by repeating the last stored byte and one underrun is signalled. Without padding,
    // only the 1000 come back and nothing is signalled. Either way the device is empty afterwards.
    void shortReadIsPaddedWhileFillOnUnderrun()
    {
        QFETCH(bool, fillOnUnderrun);
        QFETCH(int, expected);
        QFETCH(int, underruns);
        AudioBufferDevice device(8192, fillOnUnderrun);
        QVERIFY(device.open(QIODevice::ReadWrite | QIODevice::Unbuffered));
        QSignalSpy underrun(&device, &AudioBufferDevice::bufferUnderrun);
        const QByteArray stored = sequence(1000);
        QCOMPARE(device.write(stored), qint64(1000));
        QCOMPARE(device.bytesAvailable(), qint64(1000));

        const QByteArray got = device.read(4096);
        QCOMPARE(got.size(), expected);
        QCOMPARE(got.left(1000), stored);
        if (expected > 1000)
            QCOMPARE(got.mid(1000), QByteArray(expected - 1000, stored.at(999)));
        QCOMPARE(underrun.count(), underruns);
        QCOMPARE(device.bufferedBytes(), 0);
    }

    void bufferSizesFollowAudioBufferMS_data()
    {
        QTest::addColumn<int>("ms");
        QTest::addColumn<int>("ringBytes");
        QTest::addColumn<int>("platformBytes");
        QTest::newRow("default 500") << 500 << 88200 << 22050;
        QTest::newRow("100") << 100 << 17640 << 4410;
        QTest::newRow("1000") << 1000 << 176400 << 44100;
        QTest::newRow("333 truncates") << 333 << 58741 << 14685;
    }

    // The ring holds 176400 bytes per second of ms, and the platform buffer a quarter of that at
    // 44100 Hz. For 333 ms the ring gets 58741.2 bytes and the platform buffer 14685.3, both
    // truncated.
    void bufferSizesFollowAudioBufferMS()
    {
        QFETCH(int, ms);
        QFETCH(int, ringBytes);
        QFETCH(int, platformBytes);
        QCOMPARE(AudioOutputInterface::ringBufferBytes(ms), ringBytes);
        QCOMPARE(QtAudioOutput::platformBufferBytes(ms, 44100), platformBytes);

        // A live output resizes its ring at once and keeps what it holds.
        GlobalSettings* settings = GlobalSettings::instance();
        const int previous = settings->audioBufferMS();
        settings->set_audioBufferMS(250);
        // Created while the setting is 250 ms, the output sizes its ring from that value.
        QtAudioOutput output;
        QCOMPARE(output.device()->capacity(), AudioOutputInterface::ringBufferBytes(250));
        output.device()->writeSamples(sequence(4000).constData(), 4000);
        settings->set_audioBufferMS(ms);
        QCOMPARE(output.device()->capacity(), ringBytes);
        // The 4000 bytes survive every resize because each row's ring (17640 bytes or more) is
        // larger than that.
        QCOMPARE(output.device()->bufferedBytes(), 4000);
        settings->set_audioBufferMS(previous);
    }

    void withoutSoundDeviceStartIsCalm()
    {
        if (!QAudioDeviceInfo::defaultOutputDevice().isNull())
            QSKIP("This machine has a sound device.");
        // Runs only where no default output device exists.
        QtAudioOutput output;
        QSignalSpy states(&output, &AudioOutputInterface::stateChanged);
        QVERIFY(!output.isUsable());
        QCOMPARE(output.sampleRate(), 44100);
        for (int i = 0; i < 50; ++i)
            output.start();
        output.pause();
        output.stop();
        // Delivers any queued state signals before they are counted, so a late signal would still
        // show up.
        QCoreApplication::processEvents();
        QCOMPARE(states.count(), 0);
        QCOMPARE(output.bufferedBytes(), 0);
    }
};

KX_TEST_MAIN(LiveAudioTest)
#include "test_live_audio.moc"
