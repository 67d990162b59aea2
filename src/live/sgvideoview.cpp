#include "sgvideoview.h"

#include "cameras/abstractcamera.h"
#include "livelog.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSGSimpleTextureNode>
#include <QSGTexture>
#include <QSysInfo>
#include <QThread>

#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif

namespace {

// One OpenGL texture for the whole stream, each picture written into it in place. Making a
// texture per picture would allocate, clear and map fresh storage 25 or 30 times a second and
// convert every picture to the scene graph's preferred format on the way.
class StreamTexture : public QSGTexture
{
public:
    ~StreamTexture() override
    {
        // Deleted with its node by the scene graph, which has its context current then. Without
        // one, the name goes when the context goes.
        if (m_id)
            if (QOpenGLContext* context = QOpenGLContext::currentContext())
                context->functions()->glDeleteTextures(1, &m_id);
    }

    int textureId() const override { return int(m_id); }
    QSize textureSize() const override { return m_size; }
    bool hasAlphaChannel() const override { return false; }
    bool hasMipmaps() const override { return false; }

    void bind() override
    {
        QOpenGLContext::currentContext()->functions()->glBindTexture(GL_TEXTURE_2D, m_id);
        // A new texture still has OpenGL's default filter, which expects mipmaps.
        updateBindOptions(m_newTexture);
        m_newTexture = false;
    }

    // Writes the picture into the texture; the scene graph's context must be current. Returns
    // whether storage was made for it (first picture, new size or format); -1 when it failed.
    int upload(const QImage& image)
    {
        QOpenGLContext* context = QOpenGLContext::currentContext();
        if (!context || image.isNull())
            return -1;
        QOpenGLFunctions* gl = context->functions();

        // The decoders' formats are read by OpenGL as they are; anything else is converted once.
        QImage converted;
        const QImage* source = &image;
        GLenum format = GL_RGBA;
        GLenum internalFormat = GL_RGBA;
        int bytesPerPixel = 4;
        const bool littleEndian = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
        switch (image.format()) {
        case QImage::Format_RGB888:
            format = internalFormat = GL_RGB;
            bytesPerPixel = 3;
            break;
        case QImage::Format_RGBX8888:
        case QImage::Format_RGBA8888:
            break;
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied:
            // Blue, green, red, alpha in memory; OpenGL ES has no such upload format.
            if (littleEndian && !context->isOpenGLES()) {
                format = GL_BGRA;
                break;
            }
            Q_FALLTHROUGH();
        default:
            converted = image.convertToFormat(QImage::Format_RGBX8888);
            source = &converted;
            break;
        }
        // OpenGL reads rows padded to 4 bytes, as QImage lays them out unless it wraps
        // memory of someone else's.
        if (source->bytesPerLine() != ((source->width() * bytesPerPixel + 3) & ~3)) {
            converted = source->copy();
            source = &converted;
        }

        const bool newTexture = !m_id;
        if (newTexture) {
            gl->glGenTextures(1, &m_id);
            m_newTexture = true;
        }
        gl->glBindTexture(GL_TEXTURE_2D, m_id);
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        const bool newStorage = newTexture || source->size() != m_size || format != m_format;
        if (newStorage) {
            gl->glTexImage2D(GL_TEXTURE_2D, 0, GLint(internalFormat), source->width(), source->height(), 0, format,
                             GL_UNSIGNED_BYTE, source->constBits());
            m_size = source->size();
            m_format = format;
        } else {
            gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, m_size.width(), m_size.height(), format, GL_UNSIGNED_BYTE,
                                source->constBits());
        }
        gl->glBindTexture(GL_TEXTURE_2D, 0);
        return newStorage ? 1 : 0;
    }

private:
    GLuint m_id = 0;
    QSize m_size;
    GLenum m_format = 0;
    bool m_newTexture = false;
};

// The video item's node. It owns its texture, so the texture goes with the node on the thread
// that renders, whenever the scene graph lets the node go (item deleted, hidden from its
// window, window closed).
class VideoNode : public QSGSimpleTextureNode
{
public:
    explicit VideoNode(QQuickWindow* window)
        : m_window(window)
        // In place only where the scene graph itself draws with OpenGL (not through its
        // hardware interface layer, not the software back end).
        , m_inPlace(window->rendererInterface()->graphicsApi() == QSGRendererInterface::OpenGL
                    && QOpenGLContext::currentContext())
    {
        setFiltering(QSGTexture::Linear);
    }

    ~VideoNode() override { delete m_texture; }

    // Puts the picture on the node; returns whether texture storage was made for it.
    bool showPicture(const QImage& image)
    {
        if (m_inPlace) {
            if (!m_texture) {
                m_texture = new StreamTexture;
                setTexture(m_texture);
            }
            const int made = static_cast<StreamTexture*>(m_texture)->upload(image);
            if (made < 0)
                qCWarning(lcLive) << "A picture could not be written into the video texture.";
            return made > 0;
        }
        QSGTexture* texture = m_window->createTextureFromImage(image);
        if (!texture)
            return false;
        setTexture(texture);
        delete m_texture;
        m_texture = texture;
        return true;
    }

    bool hasPicture() const { return m_texture != nullptr; }

private:
    QQuickWindow* m_window;
    const bool m_inPlace;
    QSGTexture* m_texture = nullptr;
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
    // The node and its texture are the scene graph's: it deletes them on its own thread.
    m_timer.stop();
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

QSGNode* SGVideoView::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* /*data*/)
{
    if (!m_decoder)
        runOnItemThread([this] { connectToDecoder(); });

    VideoFramePtr next = m_currentFrame;
    if (m_camera && m_decoder) {
        // A view behind its stream (after a stall) catches up instead of staying behind.
        next = m_decoder->takeFrameCatchingUp(m_currentFrame);
        if (next && next != m_currentFrame && next->frameRate != m_frameRate) {
            const int rate = next->frameRate;
            runOnItemThread([this, rate] { set_frameRate(rate); });
        }
    }

    QQuickWindow* win = window();
    if (!win) {
        m_currentFrame = next;
        return oldNode;
    }
    auto* node = static_cast<VideoNode*>(oldNode);
    const bool newNode = !node;
    if (newNode)
        node = new VideoNode(win);

    if (next) {
        const bool isNew = next != m_currentFrame;
        // The same picture stays in its texture: writing it again on every repaint gains nothing.
        // The picture is written here, during synchronisation, so the texture keeps no reference
        // to the record, which the decoder may refill as soon as the next picture replaces it.
        if (isNew || newNode) {
            if (node->showPicture(next->image))
                m_textureStorage.fetch_add(1, std::memory_order_relaxed);
        }
        node->setRect(pictureRect(next->image.size(), boundingRect().size()));
        m_currentFrame = next;
        if (isNew) {
            ++m_shownFrames;
            const double pts = next->pts;
            runOnItemThread([this, pts] { emit frameShown(pts); });
        }
    } else if (!node->hasPicture()) {
        // Nothing has arrived yet: a one-pixel texture keeps the node valid; its rectangle stays empty.
        QImage placeholder(1, 1, QImage::Format_RGB888);
        placeholder.fill(Qt::black);
        if (node->showPicture(placeholder))
            m_textureStorage.fetch_add(1, std::memory_order_relaxed);
    }
    return node;
}
