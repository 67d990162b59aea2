/*
 * AudioBufferDevice presents an AudioRingBuffer as a sequential QIODevice. The decoder pushes
 * bytes through writeSamples, and QAudioOutput pulls them through readData, each under the
 * device's mutex. AudioOutputInterface owns one such device, sized from the global audio-buffer
 * setting, and resizes it whenever that setting changes. QtAudioOutput runs Qt's QAudioOutput on
 * the default device with that device as its pull source, and turns the platform's state changes
 * into StateType/ErrorType signals. It marks itself unusable when there is no device or the device
 * cannot be opened. Underrun padding is switched off by the first underrun and back on when
 * playback becomes active.
 */
#include "audiooutput.h"

#include "common/globalsettings.h"
#include "livelog.h"

#include <QAudioDeviceInfo>
#include <QAudioOutput>
#include <algorithm>
#include <limits>
#include <cstring>

// ---------------------------------------------------------------- AudioBufferDevice

AudioBufferDevice::AudioBufferDevice(int sizeBytes, bool fillOnUnderrun, QObject* parent)
    : QIODevice(parent)
    , m_ring(std::make_unique<AudioRingBuffer>(sizeBytes))
    , m_fillOnUnderrun(fillOnUnderrun)
{
}

AudioBufferDevice::~AudioBufferDevice() = default;

qint64 AudioBufferDevice::bytesAvailable() const
{
    // The ring's fill is what a reader can actually get; the base-class term adds anything
    // QIODevice itself still holds.
    return m_ring->fill() + QIODevice::bytesAvailable();
}

bool AudioBufferDevice::reset()
{
    // Empties the ring only; the ring's own reset also wakes a writer blocked in waitForFreeSpace.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_ring->reset();
    return true;
}

qint64 AudioBufferDevice::readData(char* data, qint64 maxLength)
{
    if (maxLength <= 0)
        return 0;
    // The ring counts in int, so a 64-bit request is cut down; a request for 3 000 000 000 bytes
    // reads at most INT_MAX.
    const int wanted = int(std::min<qint64>(maxLength, std::numeric_limits<int>::max()));
    std::unique_lock<std::mutex> lock(m_mutex);
    const int got = m_ring->read(data, wanted);
    // With padding off, a short read returns just what was stored, which may be 0 bytes.
    if (!m_fillOnUnderrun || got >= wanted)
        return got;

    // Pad a short read with its last byte so the output keeps playing one full block.
    const char padding = got > 0 ? data[got - 1] : 0;
    // Example: wanted 4096 and got 1000 gives 3096 copies of data[999], and 4096 is returned; with
    // got 0 the block is all zero bytes.
    std::memset(data + got, padding, size_t(wanted - got));
    // The lock is released before emitting: a slot run directly that calls setFillOnUnderrun would
    // lock the non-recursive m_mutex a second time.
    lock.unlock();
    emit bufferUnderrun();
    return wanted;
}

qint64 AudioBufferDevice::writeData(const char* data, qint64 length)
{
    // A negative length becomes 0 and a length past INT_MAX is cut; bytes that do not fit in the
    // ring are dropped, and the return value counts only those stored.
    return writeSamples(data, int(std::min<qint64>(std::max<qint64>(length, 0), std::numeric_limits<int>::max())));
}

int AudioBufferDevice::writeSamples(const char* data, int length)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_ring->write(data, length);
}

void AudioBufferDevice::setFillOnUnderrun(bool fillOnUnderrun)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_fillOnUnderrun = fillOnUnderrun;
}

bool AudioBufferDevice::fillOnUnderrun() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_fillOnUnderrun;
}

void AudioBufferDevice::resizeBuffer(int bytes)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_ring->resize(bytes);
}

int AudioBufferDevice::capacity() const
{
    // Not under m_mutex; the ring locks its own mutex for this read.
    return m_ring->capacity();
}

int AudioBufferDevice::bufferedBytes() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_ring->fill();
}

void AudioBufferDevice::waitForFreeSpace(int bytes)
{
    // m_mutex is not held here: if it were held while blocked, readData could not take it to free
    // the space being waited for.
    m_ring->waitForFreeSpace(bytes);
}

// ---------------------------------------------------------------- AudioOutputInterface

int AudioOutputInterface::ringBufferBytes(int audioBufferMS)
{
    // Truncates. Example: 500 ms gives 0.5 × 176400 = 88200 bytes, and 1 ms gives 176 bytes (176.4
    // cut).
    return int(audioBufferMS / 1000.0 * kBytesPerSecond);
}

AudioOutputInterface::AudioOutputInterface(QObject* parent)
    : QObject(parent)
{
    // Registering the enums lets stateChanged travel through queued connections between threads.
    qRegisterMetaType<AudioOutputInterface::ErrorType>("AudioOutputInterface::ErrorType");
    qRegisterMetaType<AudioOutputInterface::StateType>("AudioOutputInterface::StateType");

    GlobalSettings* settings = GlobalSettings::instance();
    // The ring starts at the current setting with padding on; the device is a QObject child of the
    // interface and is deleted with it.
    m_device = new AudioBufferDevice(ringBufferBytes(settings->audioBufferMS()), true, this);
    // Unbuffered: QIODevice's own read buffer would hide bytes from the ring's accounting.
    m_device->open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    // Later changes resize the ring, which keeps the oldest buffered bytes that still fit.
    connect(settings, &GlobalSettings::audioBufferMSChanged, this, &AudioOutputInterface::handleAudioBufferMSChanged);
}

AudioOutputInterface::~AudioOutputInterface() = default;

void AudioOutputInterface::handleAudioBufferMSChanged(int audioBufferMS)
{
    m_device->resizeBuffer(ringBufferBytes(audioBufferMS));
}

// ---------------------------------------------------------------- QtAudioOutput

int QtAudioOutput::platformBufferBytes(int audioBufferMS, int sampleRate)
{
    // Gives bytes for the platform buffer: 500 ms at 44100 gives 22050 bytes, against 88200 for
    // the ring at the same setting.
    return int(audioBufferMS / 1000.0 * sampleRate);
}

QtAudioOutput::QtAudioOutput(QObject* parent)
    : AudioOutputInterface(parent)
{
    // The requested format matches kBytesPerSecond: 44100 frames × 2 channels × 2 bytes.
    m_format.setSampleRate(44100);
    m_format.setChannelCount(2);
    m_format.setSampleSize(16);
    m_format.setCodec(QStringLiteral("audio/pcm"));
    m_format.setByteOrder(QAudioFormat::LittleEndian);
    m_format.setSampleType(QAudioFormat::SignedInt);

    const QAudioDeviceInfo info = QAudioDeviceInfo::defaultOutputDevice();
    if (info.isNull()) {
        // A machine without sound: the picture plays on, and nothing retries a device that
        // is not there.
        static std::atomic<bool> reported{false};
        // exchange lets only the first output in the process log the missing device.
        if (!reported.exchange(true))
            qCInfo(lcLive) << "No audio output device: the live preview plays without sound.";
        setUsable(false);
        // Even without an output, the first underrun switches padding off, so later reads return
        // only what is stored.
        connect(device(), &AudioBufferDevice::bufferUnderrun, this, [this] { device()->setFillOnUnderrun(false); });
        return;
    }

    if (!info.isFormatSupported(m_format)) {
        qCWarning(lcLive) << "Default format not supported - trying to use nearest";
        // The nearest format may differ in rate; sampleRate() then reports the output's rate.
        m_format = info.nearestFormat(m_format);
        qCDebug(lcLive) << "Nearest format: " << m_format;
    }

    m_output = new QAudioOutput(info, m_format, this);
    connect(m_output, &QAudioOutput::stateChanged, this, &QtAudioOutput::handleStateChanged);
    // After an underrun, reads come back short instead of padded; handleStateChanged turns padding
    // back on once the output is Active.
    connect(device(), &AudioBufferDevice::bufferUnderrun, this, [this] { device()->setFillOnUnderrun(false); });
}

QtAudioOutput::~QtAudioOutput()
{
    if (m_output) {
        // The output must not pull from the device while both are being destroyed.
        disconnect(m_output, nullptr, this, nullptr);
        // The connection is cut first, so the state change caused by stop does not reach
        // handleStateChanged during destruction.
        m_output->stop();
    }
}

int QtAudioOutput::bufferedBytes() const
{
    // Bytes in the platform buffer are its size minus its free room; the result is 0 without an
    // output.
    return m_output ? m_output->bufferSize() - m_output->bytesFree() : 0;
}

int QtAudioOutput::sampleRate() const
{
    // Without a device, the requested format's rate is reported.
    return m_output ? m_output->format().sampleRate() : m_format.sampleRate();
}

void QtAudioOutput::start()
{
    // A missing or failed device makes start a no-op.
    if (!m_output || !isUsable())
        return;
    // A suspended output resumes with its data intact instead of starting again.
    if (m_output->state() == QAudio::SuspendedState) {
        m_output->resume();
        return;
    }
    // The buffer size is applied only when the output is not active, before start takes effect.
    if (m_output->state() != QAudio::ActiveState)
        m_output->setBufferSize(platformBufferBytes(GlobalSettings::instance()->audioBufferMS(), sampleRate()));
    // Pull mode: the output reads device() whenever it needs data.
    m_output->start(device());
}

void QtAudioOutput::stop()
{
    if (!m_output)
        return;
    m_output->stop();
    // reset after stop discards what the platform still held.
    m_output->reset();
}

void QtAudioOutput::pause()
{
    if (m_output)
        m_output->suspend();
}

void QtAudioOutput::reset()
{
    if (m_output)
        m_output->reset();
}

void QtAudioOutput::handleStateChanged(QAudio::State state)
{
    qCDebug(lcLive) << "QAudioOutput state: " << state;
    if (state == QAudio::ActiveState) {
        // Padding comes back on here, after the underrun handler turned it off.
        device()->setFillOnUnderrun(true);
        emit stateChanged(ST_Playing, ET_NoError);
        return;
    }

    // m_output is a QPointer and may already be null.
    const QAudio::Error error = m_output ? m_output->error() : QAudio::NoError;
    if (error != QAudio::NoError) {
        qCDebug(lcLive) << "QAudioOutput error: " << error;
        if (error == QAudio::UnderrunError) {
            // An underrun is reported as Stopped with ET_Underrun instead of a plain stop.
            emit stateChanged(ST_Stopped, ET_Underrun);
            return;
        }
        if (error == QAudio::OpenError || error == QAudio::FatalError) {
            // A device that cannot be opened will not open on the next try either: keep the
            // preview silent instead of restarting it for every block of sound.
            if (isUsable())
                qCWarning(lcLive) << "The audio output failed (" << error << "); the live preview plays without sound.";
            // The warning above tests isUsable before this line, so it is logged once per output.
            setUsable(false);
        }
    }

    // Suspended maps to Paused; any other state, including one after an open or fatal error, maps
    // to Stopped.
    if (state == QAudio::SuspendedState)
        emit stateChanged(ST_Paused, ET_NoError);
    else
        emit stateChanged(ST_Stopped, ET_NoError);
}
