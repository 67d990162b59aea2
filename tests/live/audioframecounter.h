#pragma once

// Counts the sound frames the decode thread decodes, through the probe a measurement attaches
// (FFMPEGAVDecoder::setProbe). Declared before the decoder, so that it outlives the thread.

#include "live/decoderprobe.h"

#include <atomic>

struct AudioFrameCounter : DecoderProbe
{
    std::atomic<quint64> frames{0};
    void audioFrameDecoded() override { ++frames; }
};
