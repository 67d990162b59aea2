#pragma once

#include "cameras/abstractcamera.h"

#include "live/abstractlivestreamdecoder.h"

#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QTimer>

#include <atomic>
#include <functional>

// QML video item (type "SGVideoView" of "com.morvapps" 1.0): shows the pictures of a
// camera's live stream decoder, one per repaint in decoding order, scaled to fit and centred.
// While more than one picture waits at a repaint, one of them is skipped (the view fell behind),
// and so is every waiting picture that waited too long for it (the view is slower than its stream).
// Repaints every 1000 / frameRate ms while videoActive; adopts each picture's frame rate.
class SGVideoView : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(bool videoActive READ videoActive WRITE set_videoActive NOTIFY videoActiveChanged)
    Q_PROPERTY(int frameRate READ frameRate WRITE set_frameRate NOTIFY frameRateChanged)
    Q_PROPERTY(AbstractCamera* camera READ camera WRITE set_camera NOTIFY cameraChanged)
    Q_PROPERTY(bool decoding READ decoding NOTIFY decodingChanged)

public:
    // Frames per second assumed until a picture tells the stream's own rate.
    static constexpr int kDefaultFrameRate = 30;

    explicit SGVideoView(QQuickItem* parent = nullptr);
    ~SGVideoView() override;

    bool videoActive() const { return m_videoActive; }
    int frameRate() const { return m_frameRate; }
    AbstractCamera* camera() const { return m_camera; }
    bool decoding() const { return m_decoding; }

    // The repaint interval for a frame rate (at least 1 ms; a rate of 0 or less counts as the default).
    static int repaintIntervalMs(int frameRate);
    // Where a picture of `imageSize` goes inside an item of `itemSize`: scaled to fit, centred.
    static QRectF pictureRect(const QSize& imageSize, const QSizeF& itemSize);

    int repaintInterval() const { return m_timer.interval(); }
    bool isRepainting() const { return m_timer.isActive(); }
    // The picture on screen (null before the first one).
    VideoFramePtr currentFrame() const { return m_currentFrame; }
    // Pictures taken from the decoder since the item was made.
    quint64 shownFrameCount() const { return m_shownFrames; }
    // How often texture storage was made for a picture since the item was made. Drawn with
    // OpenGL, the item writes every picture into one texture and makes storage again only when
    // the picture's size or pixel format changes; other back ends make a texture per picture.
    quint64 textureStorageCount() const { return m_textureStorage.load(); }

public slots:
    bool set_videoActive(bool videoActive);
    bool set_frameRate(int frameRate);
    bool set_camera(AbstractCamera* camera);
    bool update_decoding(bool decoding);

signals:
    void videoActiveChanged(bool videoActive);
    void frameRateChanged(int frameRate);
    void cameraChanged(AbstractCamera* camera);
    void decodingChanged(bool decoding);
    // A new picture was put on screen (its time stamp); for tests and diagnostics.
    void frameShown(double pts);

protected:
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;

private:
    void connectToDecoder();
    // updatePaintNode may run on the render thread (GUI thread blocked): property changes,
    // timers and signals are applied on the item's own thread.
    void runOnItemThread(std::function<void()> work);

    bool m_videoActive = false;
    int m_frameRate = kDefaultFrameRate;
    bool m_decoding = false;
    QTimer m_timer;
    VideoFramePtr m_currentFrame;
    QPointer<AbstractCamera> m_camera;
    QPointer<AbstractLiveStreamDecoder> m_decoder;
    quint64 m_shownFrames = 0;
    // Counted on the thread that renders, read by tests on the item's thread.
    std::atomic<quint64> m_textureStorage{0};
};
