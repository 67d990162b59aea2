#include "sgvideoview.h"

#include "cameras/abstractcamera.h"
#include "livelog.h"

#include <QQuickWindow>
#include <QRunnable>
#include <QSGSimpleTextureNode>
#include <QSGTexture>
#include <QThread>

namespace {

// Frees a texture on the render thread, where it was made.
class TextureCleanup : public QRunnable
{
public:
    explicit TextureCleanup(QSGTexture* texture)
        : m_texture(texture)
    {
    }
    void run() override { delete m_texture; }

private:
    QSGTexture* m_texture;
};

} // namespace

SGVideoView::SGVideoView(QQuickItem* parent)
    : QQuickItem(parent)
{
    setFlag(QQuickItem::ItemHasContents);
    m_timer.setInterval(repaintIntervalMs(m_frameRate));

    connect(this, &SGVideoView::videoActiveChanged, this, [this](bool active) {
        if (active)
            m_timer.start(repaintIntervalMs(m_frameRate));
        else
            m_timer.stop();
    });
    connect(this, &SGVideoView::cameraChanged, this, [this](AbstractCamera* camera) {
        m_camera = camera;
        connectToDecoder();
    });
    connect(&m_timer, &QTimer::timeout, this, [this] { update(); });
    connect(this, &SGVideoView::frameRateChanged, this,
            [this](int frameRate) { m_timer.setInterval(repaintIntervalMs(frameRate)); });
}

SGVideoView::~SGVideoView()
{
    m_timer.stop();
    QSGTexture* texture = m_currentTexture;
    m_currentTexture = nullptr;
    if (texture) {
        if (window())
            window()->scheduleRenderJob(new TextureCleanup(texture), QQuickWindow::BeforeSynchronizingStage);
        else
            texture->deleteLater();
    }
}

void SGVideoView::releaseResources()
{
    // The item leaves its window: its texture goes with the window's render thread.
    if (m_currentTexture && window())
        window()->scheduleRenderJob(new TextureCleanup(m_currentTexture), QQuickWindow::BeforeSynchronizingStage);
    m_currentTexture = nullptr;
}

int SGVideoView::repaintIntervalMs(int frameRate)
{
    if (frameRate <= 0)
        frameRate = kDefaultFrameRate;
    return std::max(1, 1000 / frameRate);
}

QRectF SGVideoView::pictureRect(const QSize& imageSize, const QSizeF& itemSize)
{
    const int w = int(itemSize.width());
    const int h = int(itemSize.height());
    const QSize scaled = imageSize.scaled(w, h, Qt::KeepAspectRatio);
    return QRectF((itemSize.width() - scaled.width()) * 0.5, (itemSize.height() - scaled.height()) * 0.5,
                  scaled.width(), scaled.height());
}

bool SGVideoView::set_videoActive(bool videoActive)
{
    if (m_videoActive == videoActive)
        return false;
    m_videoActive = videoActive;
    emit videoActiveChanged(videoActive);
    return true;
}

bool SGVideoView::set_frameRate(int frameRate)
{
    if (m_frameRate == frameRate)
        return false;
    m_frameRate = frameRate;
    emit frameRateChanged(frameRate);
    return true;
}

bool SGVideoView::set_camera(AbstractCamera* camera)
{
    if (m_camera == camera)
        return false;
    emit cameraChanged(camera);
    return true;
}

bool SGVideoView::update_decoding(bool decoding)
{
    if (m_decoding == decoding)
        return false;
    m_decoding = decoding;
    emit decodingChanged(decoding);
    return true;
}

void SGVideoView::connectToDecoder()
{
    if (!m_camera)
        return;
    AbstractLiveStreamDecoder* decoder = m_camera->getLiveStreamDecoder();
    if (!decoder || decoder == m_decoder)
        return;
    if (m_decoder)
        disconnect(m_decoder, nullptr, this, nullptr);
    connect(decoder, &AbstractLiveStreamDecoder::decodingStateChanged, this,
            [this](AbstractLiveStreamDecoder::DecodingState state) {
                update_decoding(state == AbstractLiveStreamDecoder::DS_Decoding);
            });
    m_decoder = decoder;
    update_decoding(decoder->decodingState() == AbstractLiveStreamDecoder::DS_Decoding);
}

void SGVideoView::runOnItemThread(std::function<void()> work)
{
    if (QThread::currentThread() == thread())
        work();
    else
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void SGVideoView::disposeTexture(QSGTexture* texture)
{
    // Called from updatePaintNode, on the thread that owns the textures.
    delete texture;
}

QSGNode* SGVideoView::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* /*data*/)
{
    auto* node = static_cast<QSGSimpleTextureNode*>(oldNode);
    if (!node)
        node = new QSGSimpleTextureNode();

    if (!m_decoder)
        runOnItemThread([this] { connectToDecoder(); });

    VideoFramePtr next = m_currentFrame;
    if (m_camera && m_decoder) {
        next = m_decoder->takeFrame(m_currentFrame);
        if (next && next != m_currentFrame && next->frameRate != m_frameRate) {
            const int rate = next->frameRate;
            runOnItemThread([this, rate] { set_frameRate(rate); });
        }
    }

    QQuickWindow* win = window();
    if (!win)
        return node;

    if (next) {
        const bool isNew = next != m_currentFrame;
        // The same picture keeps its texture: uploading it again on every repaint gains nothing.
        if (isNew || !m_currentTexture || !oldNode) {
            QSGTexture* texture = win->createTextureFromImage(next->image);
            texture->setFiltering(QSGTexture::Linear);
            node->setTexture(texture);
            disposeTexture(m_currentTexture);
            m_currentTexture = texture;
        }
        node->setRect(pictureRect(next->image.size(), boundingRect().size()));
        m_currentFrame = next;
        if (isNew) {
            ++m_shownFrames;
            const double pts = next->pts;
            runOnItemThread([this, pts] { emit frameShown(pts); });
        }
    } else if (!m_currentTexture || !oldNode) {
        // Nothing has arrived yet: an empty texture keeps the node valid; its rectangle stays empty.
        QSGTexture* texture = win->createTextureFromImage(QImage(1, 1, QImage::Format_RGB888));
        node->setTexture(texture);
        disposeTexture(m_currentTexture);
        m_currentTexture = texture;
    }
    return node;
}
