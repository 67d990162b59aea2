#include "livepreviewdialog.h"

#include "cameras/abstractcamera.h"
#include "ffmpegstreamdecoder.h"
#include "livelog.h"
#include "sgvideoview.h"

#include <QCloseEvent>
#include <QMetaMethod>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWidget>
#include <QVBoxLayout>

#include <mutex>

// Resources of a static library must be pulled in by name; outside any namespace.
static void initLiveResources()
{
    Q_INIT_RESOURCE(live);
}

namespace {

const char* const kScene = "qrc:/desktop/LivePreview.qml";

QList<QPointer<LivePreviewDialog>>& openDialogs()
{
    static QList<QPointer<LivePreviewDialog>> dialogs;
    return dialogs;
}

} // namespace

void LivePreviewDialog::registerQmlTypes()
{
    static std::once_flag registered;
    std::call_once(registered, [] {
        initLiveResources();
        qmlRegisterType<SGVideoView>("com.morvapps", 1, 0, "SGVideoView");
        qmlRegisterUncreatableType<AbstractCamera>("com.morvapps", 1, 0, "AbstractCamera", QString());
    });
}

LivePreviewDialog::LivePreviewDialog(AbstractCamera* camera, QWidget* parent)
    : QDialog(parent)
    , m_camera(camera)
{
    setWindowFlags(windowFlags() | Qt::Window);
    registerQmlTypes();

    setObjectName(QStringLiteral("LivePreviewDialog"));
    resize(797, 422);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    m_quickWidget = new QQuickWidget(this);
    m_quickWidget->setObjectName(QStringLiteral("quickWidget"));
    m_quickWidget->setResizeMode(QQuickWidget::SizeRootObjectToView);
    layout->addWidget(m_quickWidget);

    setWindowTitle(tr("Live preview") + QStringLiteral(": ") + (camera ? camera->name() : QString()));

    m_quickWidget->rootContext()->setContextProperty(QStringLiteral("globalCamera"), camera);
    m_quickWidget->rootContext()->setContextProperty(QStringLiteral("previewMessage"), QString());
    m_quickWidget->setSource(QUrl(QString::fromLatin1(kScene)));
    for (const QQmlError& error : m_quickWidget->errors())
        qCWarning(lcLive) << "Live preview scene:" << error.toString();

    if (QQuickItem* root = m_quickWidget->rootObject()) {
        const QMetaObject* meta = root->metaObject();
        const int signalIndex = meta->indexOfSignal("doubleClicked()");
        const int slotIndex = metaObject()->indexOfSlot("handleDoubleClick()");
        if (signalIndex >= 0 && slotIndex >= 0)
            connect(root, meta->method(signalIndex), this, metaObject()->method(slotIndex));
    }

    openDialogs().append(this);
    if (camera) {
        qCDebug(lcLive) << "Live preview opened for camera" << camera->name();
        connect(camera, &AbstractCamera::connectionStateChanged, this, &LivePreviewDialog::handleConnectionState);
        camera->setPreviewRestarter(this, [this](const QString&) { return takePreviewFailure(); });
    }
}

namespace {
const CommandCallback kIgnoreAnswer = [](AppConstants::CommandResult, const QString&, const QByteArray&) {};
} // namespace

bool LivePreviewDialog::takePreviewFailure()
{
    // A camera that is not connected stopped its preview with its connection: the window
    // streams again once it is back.
    if (m_previewStopped || !m_camera || m_camera->connectionState() != AbstractCamera::CS_Connected)
        return false;
    const SGVideoView* view = videoView();
    const quint64 shown = view ? view->shownFrameCount() : 0;
    if (shown > m_shownAtStart)
        m_restarts = 0;
    if (m_restarts >= kMaxRestarts) {
        // Given up: the camera tells the user, the window says so over its last picture, and
        // the user's next request for the preview starts it again.
        m_resumeOnConnect = true;
        showPreviewMessage(tr("The live preview has stopped."));
        return false;
    }
    ++m_restarts;
    // Not inside the driver's report: the restart replaces the decoder that failed.
    QMetaObject::invokeMethod(this, &LivePreviewDialog::restartPreview, Qt::QueuedConnection);
    return true;
}

void LivePreviewDialog::restartPreview()
{
    if (m_previewStopped || !m_camera || m_camera->connectionState() != AbstractCamera::CS_Connected)
        return;
    qCDebug(lcLive) << "Live preview started again for camera" << m_camera->name() << "attempt" << m_restarts;
    m_camera->stopLivePreview(kIgnoreAnswer);
    if (!m_camera->startLivePreview(kIgnoreAnswer, true)) {
        m_resumeOnConnect = true;
        showPreviewMessage(tr("The live preview has stopped."));
        return;
    }
    const SGVideoView* view = videoView();
    m_shownAtStart = view ? view->shownFrameCount() : 0;
    // A stream that starts slowly (a busy camera or PC) gets more time at each start.
    if (auto* decoder = qobject_cast<FFMPEGLiveStreamDecoder*>(m_camera->getLiveStreamDecoder())) {
        if (m_firstPictureBoundMs <= 0)
            m_firstPictureBoundMs = decoder->firstPictureTimeout();
        if (m_firstPictureBoundMs > 0)
            decoder->setFirstPictureTimeout(m_firstPictureBoundMs << m_restarts);
    }
}

void LivePreviewDialog::handleConnectionState(AbstractCamera::ConnectionState state)
{
    if (m_previewStopped)
        return;
    if (state == AbstractCamera::CS_Disconnected) {
        // The camera stops its preview itself when it disconnects; the window says why the
        // picture stopped, and streams again when the camera is back.
        m_resumeOnConnect = true;
        showPreviewMessage(tr("The camera was disconnected."));
        return;
    }
    if (state != AbstractCamera::CS_Connected || !m_resumeOnConnect)
        return;
    // Once the driver has finished its own work on the new connection, not inside its state
    // change.
    QMetaObject::invokeMethod(this, [this] {
        if (m_camera && m_camera->connectionState() == AbstractCamera::CS_Connected)
            resumePreview();
    }, Qt::QueuedConnection);
}

bool LivePreviewDialog::resumePreview()
{
    if (m_previewStopped || !m_camera || !m_resumeOnConnect)
        return false;
    // A preview given up while connected still has its failed decoder: it starts afresh.
    if (m_camera->getLiveStreamDecoder() && m_camera->connectionState() == AbstractCamera::CS_Connected)
        m_camera->stopLivePreview(kIgnoreAnswer);
    if (!m_camera->startLivePreview(kIgnoreAnswer, true))
        return false;
    qCDebug(lcLive) << "Live preview resumed for camera" << m_camera->name();
    m_resumeOnConnect = false;
    m_restarts = 0;
    const SGVideoView* view = videoView();
    m_shownAtStart = view ? view->shownFrameCount() : 0;
    showPreviewMessage(QString());
    return true;
}

void LivePreviewDialog::showPreviewMessage(const QString& message)
{
    m_previewMessage = message;
    m_quickWidget->rootContext()->setContextProperty(QStringLiteral("previewMessage"), message);
}

LivePreviewDialog::~LivePreviewDialog()
{
    if (m_camera)
        m_camera->clearPreviewRestarter(this);
    openDialogs().removeAll(QPointer<LivePreviewDialog>(this));
    openDialogs().removeAll(QPointer<LivePreviewDialog>());
}

LivePreviewDialog* LivePreviewDialog::forCamera(const AbstractCamera* camera)
{
    if (!camera)
        return nullptr;
    for (const QPointer<LivePreviewDialog>& dialog : openDialogs()) {
        if (dialog && dialog->m_camera == camera)
            return dialog;
    }
    return nullptr;
}

SGVideoView* LivePreviewDialog::videoView() const
{
    QQuickItem* root = m_quickWidget->rootObject();
    return root ? root->findChild<SGVideoView*>() : nullptr;
}

void LivePreviewDialog::handleDoubleClick()
{
    if (isFullScreen())
        showNormal();
    else
        showFullScreen();
}

void LivePreviewDialog::closeEvent(QCloseEvent* event)
{
    stopPreview();
    QDialog::closeEvent(event);
}

void LivePreviewDialog::done(int result)
{
    // Escape and the window's buttons end here without a close event: stop the preview too.
    stopPreview();
    QDialog::done(result);
}

void LivePreviewDialog::stopPreview()
{
    if (m_previewStopped)
        return;
    m_previewStopped = true;
    // Once this dialog goes away another one may be opened for the camera.
    openDialogs().removeAll(QPointer<LivePreviewDialog>(this));
    if (m_camera) {
        m_camera->clearPreviewRestarter(this);
        qCDebug(lcLive) << "Live preview closed for camera" << m_camera->name();
        m_camera->stopLivePreview([](AppConstants::CommandResult, const QString&, const QByteArray&) {});
    }
}
