#include "livepreviewdialog.h"

#include "cameras/abstractcamera.h"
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
    const CommandCallback ignoreAnswer = [](AppConstants::CommandResult, const QString&, const QByteArray&) {};
    if (!m_camera->startLivePreview(ignoreAnswer, true))
        return false;
    qCDebug(lcLive) << "Live preview resumed for camera" << m_camera->name();
    m_resumeOnConnect = false;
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
        qCDebug(lcLive) << "Live preview closed for camera" << m_camera->name();
        m_camera->stopLivePreview([](AppConstants::CommandResult, const QString&, const QByteArray&) {});
    }
}
