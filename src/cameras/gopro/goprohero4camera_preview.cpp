// The live preview of the gpControl cameras: the camera is asked to stream, the stream arrives
// as an MPEG transport stream over UDP on the PC's previewPort, and a keep-alive datagram to
// the camera every 2.5 s keeps it streaming.
#include "cameras/gopro/goprohero4camera.h"

#include "cameras/gopro/goprolog.h"
#include "live/ffmpegstreamdecoder.h"

#include <QHostAddress>

// The camera's own keep-alive text: 17 bytes ending with a line feed, no terminating zero.
const QByteArray GoProHero4Camera::kPreviewKeepAliveDatagram = QByteArrayLiteral("_GPHD_:0:0:2:0.0\n");

QString GoProHero4Camera::getLiveStreamUrl()
{
    return QStringLiteral("udp://%1:%2?fifo_size=10000").arg(ip(), QString::number(m_previewPort));
}

FFMPEGLiveStreamDecoder* GoProHero4Camera::createLiveStreamDecoder()
{
    auto* decoder = new FFMPEGLiveStreamDecoder(nullptr);
    decoder->setLiveSource(true);
    return decoder;
}

bool GoProHero4Camera::startLivePreview(const CommandCallback& callback, bool createDecoder)
{
    // A keep-alive to a camera that is not there would go on until the preview is closed.
    if (refuseUnlessConnected(callback))
        return false;
    QString path = m_settingsModel->serviceUrl(GoProConstants::SERVICE_LIVE_STREAM_START);
    if (path.isEmpty())
        path = QStringLiteral("/gp/gpControl/execute?p1=gpStream&c1=restart");
    // A definition that lists the service without an address: nothing to ask the camera.
    if (!isServicePath(path)) {
        answer(callback, AppConstants::CommandResult_Error, tr("The camera does not offer a live preview."));
        return false;
    }
    if (!getLiveStreamDecoder() && createDecoder) {
        FFMPEGLiveStreamDecoder* decoder = createLiveStreamDecoder();
        decoder->setSourceUrl(getLiveStreamUrl());
        setLiveStreamDecoder(decoder);
        const QPointer<AbstractLiveStreamDecoder> failed(decoder);
        connect(decoder, &AbstractLiveStreamDecoder::fileProcessingError, this, [this, failed](const QString& message, bool streamLost) {
            // The decoder has given up its stream (its port taken, nothing arriving): keeping
            // the camera streaming to nobody helps nothing. A start answered later does not
            // start the keep-alive again; the next start does. A report that arrives after its
            // decoder was replaced leaves the new preview alone.
            if (failed && failed == getLiveStreamDecoder()) {
                m_previewKeepAliveTimer.stop();
                ++m_previewSession;
            }
            reportPreviewFailure(lcGoPro(), message, streamLost, m_errorTitle,
                                 tr("Error while starting preview. Eventually the firewall blocks the video data."));
        });
    }
    if (m_previewKeepAliveTimer.isActive()) {
        answer(callback, AppConstants::CommandResult_Error, QStringLiteral("Preview is already active"));
        return false;
    }

    const CommandCallback done = callback;
    QPointer<GoProHero4Camera> self(this);
    const quint64 session = m_previewSession;
    sendStreamCommand(path, [self, done, session, createDecoder](AppConstants::CommandResult result,
                                                                 const QString& message, const QByteArray& data) {
        // Whatever the answer: some cameras stream without confirming. A stop that came first
        // is not undone.
        if (self && self->m_previewSession == session) {
            self->m_previewKeepAliveTimer.start(self->m_previewKeepAliveIntervalMs);
            // Only now: the start may have waited behind a stop, and a decoder started with the
            // request would spend its open and read time-outs before the camera was even asked
            // to stream.
            AbstractLiveStreamDecoder* decoder = createDecoder ? self->getLiveStreamDecoder() : nullptr;
            if (decoder && !decoder->isRunning())
                decoder->startDecoding();
        }
        answer(done, result, message, data);
    });
    return true;
}

void GoProHero4Camera::stopLivePreview(const CommandCallback& callback)
{
    if (AbstractLiveStreamDecoder* decoder = getLiveStreamDecoder()) {
        decoder->stopDecoding();
        setLiveStreamDecoder(nullptr);
        delete decoder; // joins its threads; a stop ends their network waits at once
    }
    m_previewKeepAliveTimer.stop();
    ++m_previewSession;
    // A camera that is gone or lists no stop address has no stream to stop: the local stop
    // is all there is.
    const QString path = m_settingsModel->serviceUrl(GoProConstants::SERVICE_LIVE_STREAM_STOP);
    if (connectionState() != CS_Connected || !isServicePath(path)) {
        answer(callback, AppConstants::CommandResult_Ok);
        return;
    }
    sendStreamCommand(path, callback);
}

void GoProHero4Camera::sendStreamCommand(const QString& path, const CommandCallback& callback)
{
    // Each request goes on a connection of its own and the camera may serve those in any
    // order: a start sent beside the stop before it could be carried out first, and the camera
    // would end up not streaming.
    m_streamCommands.call(callback, [this, path](const CommandCallback& done) {
        sendRawCommand(path, defaultTimeout(), done, QVariantMap());
    });
}

bool GoProHero4Camera::isServicePath(const QString& path)
{
    return !path.trimmed().isEmpty() && path != GoProConstants::SERVICE_NOT_SUPPORTED;
}

void GoProHero4Camera::sendPreviewKeepAlivePacket()
{
    const QHostAddress address(ip());
    if (address.isNull())
        return; // not a numeric address: nothing to send to, and nothing is reported
    m_previewSocket.writeDatagram(kPreviewKeepAliveDatagram, address, quint16(m_previewKeepAlivePort));
}
