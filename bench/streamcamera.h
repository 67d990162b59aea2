#pragma once

// A camera whose preview is an FFmpeg stream at a URL, opened as the drivers open theirs: live
// (as the GoPro marks its UDP stream) or not (as the Yi opens its RTSP stream, live by its
// protocol alone), without the open time-out. For the preview benchmarks.

#include "support/stubcamera.h"

#include "live/ffmpegavdecoder.h"
#include "live/ffmpegstreamdecoder.h"

namespace bench {

class StreamCamera : public StubCamera
{
public:
    StreamCamera(const QString& name, const QString& url, bool markedLive, DecoderProbe* probe = nullptr)
        : StubCamera(name, CameraModel::XiaomiYi_4k)
        , m_markedLive(markedLive)
        , m_probe(probe)
    {
        setLiveStreamUrl(url);
        answerAllOk();
    }
    ~StreamCamera() override { delete getLiveStreamDecoder(); }

    bool startLivePreview(const CommandCallback& callback, bool createDecoder) override
    {
        if (!getLiveStreamDecoder() && createDecoder) {
            auto* decoder = new FFMPEGLiveStreamDecoder(nullptr);
            decoder->setUseTimeout(false);
            decoder->setSourceUrl(liveStreamUrl());
            if (m_markedLive)
                decoder->setLiveSource(true);
            decoder->avDecoder()->setProbe(m_probe);
            setLiveStreamDecoder(decoder);
        }
        if (AbstractLiveStreamDecoder* decoder = getLiveStreamDecoder())
            decoder->startDecoding();
        return StubCamera::startLivePreview(callback, createDecoder);
    }

    int queuedPackets()
    {
        auto* decoder = qobject_cast<FFMPEGLiveStreamDecoder*>(getLiveStreamDecoder());
        return decoder ? decoder->avDecoder()->queuedPacketCount() : 0;
    }

private:
    const bool m_markedLive;
    DecoderProbe* const m_probe;
};

} // namespace bench
