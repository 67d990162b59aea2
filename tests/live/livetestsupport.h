#pragma once

// Fixtures shared by the live-preview tests: a decoder the test feeds by hand and the
// generated media folder. Web servers come from tests/fakes (FakeHttpServer).

#include "fakes/fakehttpserver.h"
#include "live/abstractlivestreamdecoder.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QtTest>

// A decoder without a source: the test plays producer through acquireFrame/queueFrame.
class ManualDecoder : public AbstractLiveStreamDecoder
{
    Q_OBJECT
public:
    using AbstractLiveStreamDecoder::AbstractLiveStreamDecoder;

    // Queues a picture of one colour.
    void push(const QSize& size, QColor colour, int frameRate = 30, double pts = 0.0)
    {
        VideoFramePtr frame = acquireFrame();
        if (frame->image.size() != size)
            frame->image = QImage(size, QImage::Format_RGB888);
        frame->image.fill(colour);
        frame->frameRate = frameRate;
        frame->pts = pts;
        queueFrame(frame);
    }

    // Queues a picture as it is (any size and pixel format).
    void push(const QImage& image, int frameRate = 30, double pts = 0.0)
    {
        VideoFramePtr frame = acquireFrame();
        frame->image = image;
        frame->frameRate = frameRate;
        frame->pts = pts;
        queueFrame(frame);
    }

public slots:
    void startDecoding() override { update_decodingState(DS_Decoding); }
    void stopDecoding() override { update_decodingState(DS_Idle); }

protected:
    void run() override {}
};

namespace livetest {

// The folder the fixture step generated (KX_LIVE_MEDIA), with a file name appended.
inline QString media(const QString& name)
{
    return QDir(qEnvironmentVariable("KX_LIVE_MEDIA")).filePath(name);
}

// Requests that asked for a byte range (a seek of the decoder).
inline int rangeRequests(const FakeHttpServer& server)
{
    int count = 0;
    for (const FakeHttpServer::Request& request : server.requests())
        count += request.header("Range").isEmpty() ? 0 : 1;
    return count;
}

} // namespace livetest
