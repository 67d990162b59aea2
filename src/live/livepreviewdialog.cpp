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

#include <algorithm>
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

PreviewTime::PreviewTime(QObject* parent)
    : QObject(parent)
{
    m_waitTimer.setSingleShot(true);
    // Never early: the spacing of the starts is what the restarts promise.
    m_waitTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_waitTimer, &QTimer::timeout, this, &PreviewTime::waitEnded);
    connect(&m_lookTimer, &QTimer::timeout, this, &PreviewTime::look);
}

qint64 PreviewTime::nowMs() const
{
    return AbstractLiveStreamDecoder::steadyClockMs();
}

void PreviewTime::startWait(int milliseconds)
{
    m_waitTimer.start(milliseconds);
}

void PreviewTime::stopWait()
{
    m_waitTimer.stop();
}

bool PreviewTime::isWaiting() const
{
    return m_waitTimer.isActive();
}

void PreviewTime::startLooks(int intervalMs)
{
    m_lookTimer.start(intervalMs);
}

void PreviewTime::stopLooks()
{
    m_lookTimer.stop();
}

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
        camera->setPreviewRestarter(this,
                                    [this](const QString&, bool& streamLost) { return takePreviewFailure(streamLost); });
    }

    setPreviewTime(new PreviewTime);
    if (camera) {
        // The preview was started by the opener just before.
        beginStart();
        m_time->startLooks(kWatchIntervalMs);
    }
}

void LivePreviewDialog::setPreviewTime(PreviewTime* time)
{
    if (!time || time == m_time)
        return;
    PreviewTime* previous = m_time;
    time->setParent(this);
    connect(time, &PreviewTime::waitEnded, this, &LivePreviewDialog::restartPreview);
    connect(time, &PreviewTime::look, this, &LivePreviewDialog::watchStream);
    m_time = time;
    if (!previous)
        return;
    // The current start keeps its age on the new clock; its pictures are watched afresh.
    const qint64 shift = time->nowMs() - previous->nowMs();
    m_startedAtMs += shift;
    m_firstPictureAtMs = -1;
    m_lastPictureAtMs = -1;
    m_lastWatchAtMs = -1;
    m_silentMs = 0;
    if (previous->isWaiting())
        time->startWait(int(std::max<qint64>(0, m_startedAtMs + m_startBoundMs - time->nowMs())));
    if (!m_previewStopped && m_camera)
        time->startLooks(kWatchIntervalMs);
    delete previous;
}

namespace {
const CommandCallback kIgnoreAnswer = [](AppConstants::CommandResult, const QString&, const QByteArray&) {};
} // namespace

int LivePreviewDialog::firstPictureBound()
{
    if (m_firstPictureBoundMs <= 0) {
        auto* decoder = qobject_cast<FFMPEGLiveStreamDecoder*>(m_camera ? m_camera->getLiveStreamDecoder() : nullptr);
        m_firstPictureBoundMs =
            decoder ? decoder->firstPictureTimeout() : FFMPEGLiveStreamDecoder::defaultFirstPictureTimeout();
    }
    // A decoder without a bound of its own still gets its starts spaced and its stalls seen.
    return m_firstPictureBoundMs > 0 ? m_firstPictureBoundMs : FFMPEGLiveStreamDecoder::kFirstPictureTimeoutMs;
}

void LivePreviewDialog::beginStart()
{
    m_startedAtMs = m_time->nowMs();
    m_startBoundMs = firstPictureBound() << m_restarts;
    m_watchedDecoder = m_camera ? m_camera->getLiveStreamDecoder() : nullptr;
    m_picturesSeen = m_watchedDecoder ? m_watchedDecoder->deliveredFrameCount() : 0;
    m_firstPictureAtMs = -1;
    m_lastPictureAtMs = -1;
    m_lastWatchAtMs = -1;
    m_silentMs = 0;
}

bool LivePreviewDialog::samplePictures(qint64 now)
{
    AbstractLiveStreamDecoder* decoder = m_camera ? m_camera->getLiveStreamDecoder() : nullptr;
    if (decoder != m_watchedDecoder.data()) {
        // A decoder the driver made by itself: its pictures are watched from here on.
        m_watchedDecoder = decoder;
        m_picturesSeen = decoder ? decoder->deliveredFrameCount() : 0;
        m_firstPictureAtMs = -1;
        m_lastPictureAtMs = -1;
        m_silentMs = 0;
        return false;
    }
    if (!decoder)
        return false;
    const quint64 delivered = decoder->deliveredFrameCount();
    if (delivered == m_picturesSeen)
        return false;
    m_picturesSeen = delivered;
    if (m_firstPictureAtMs < 0)
        m_firstPictureAtMs = now;
    m_lastPictureAtMs = now;
    m_silentMs = 0;
    return true;
}

void LivePreviewDialog::watchStream()
{
    const bool watching = !m_previewStopped && !m_resumeOnConnect && !m_time->isWaiting() && m_camera
                          && m_camera->connectionState() == AbstractCamera::CS_Connected;
    if (!watching) {
        m_lastWatchAtMs = -1;
        m_silentMs = 0;
        return;
    }
    const qint64 now = m_time->nowMs();
    // A late look counts its whole gap, up to the cap (this program held up for longer).
    const qint64 sinceLastLook =
        m_lastWatchAtMs < 0 ? 0 : std::clamp<qint64>(now - m_lastWatchAtMs, 0, kLateLookCapMs);
    m_lastWatchAtMs = now;
    // Before its first picture a start is the decoder's to judge (its own bound).
    if (samplePictures(now) || m_firstPictureAtMs < 0)
        return;
    m_silentMs += sinceLastLook;
    const int bound = firstPictureBound();
    if (m_silentMs < bound)
        return;
    AbstractLiveStreamDecoder* decoder = m_watchedDecoder.data();
    m_silentMs = 0;
    qCDebug(lcLive) << "Live preview of camera" << m_camera->name() << "brought no picture for" << bound << "ms";
    // The report reaches takePreviewFailure with this start's pictures still noted: a stall
    // after a healthy stretch counts afresh, as a stream that ends there does.
    if (decoder)
        decoder->failStalledStream(tr("No picture arrived from the stream for %1 s.").arg(bound / 1000.0));
    // Told once: the stalled decoder's pictures are watched afresh (it brings none now).
    if (decoder == m_watchedDecoder.data())
        m_firstPictureAtMs = -1;
}

AbstractCamera::PreviewFailureAnswer LivePreviewDialog::takePreviewFailure(bool& streamLost)
{
    // A camera that is not connected stopped its preview with its connection: the window
    // streams again once it is back.
    if (m_previewStopped || !m_camera || m_camera->connectionState() != AbstractCamera::CS_Connected)
        return AbstractCamera::PFA_Tell;
    // A second report of the failure already taken (a decoder that failed in two ways at once,
    // the watch and the reader reporting one end): its restart is on its way, or the user has
    // been told that the preview was given up.
    if (m_time->isWaiting())
        return AbstractCamera::PFA_Restarting;
    if (m_givenUp)
        return AbstractCamera::PFA_Told;
    const qint64 now = m_time->nowMs();
    samplePictures(now);
    const bool healthy = m_firstPictureAtMs >= 0 && m_lastPictureAtMs - m_firstPictureAtMs >= m_healthySpanMs;
    if (healthy) {
        m_restarts = 0;
        m_runLost = false;
    }
    m_runLost = m_runLost || streamLost;
    if (m_restarts >= kMaxRestarts) {
        // Given up: the camera tells the user (that the stream was lost, when it had run), the
        // window says so over its last picture, and the user's next request for the preview
        // starts it again.
        m_resumeOnConnect = true;
        m_givenUp = true;
        streamLost = m_runLost;
        showPreviewMessage(tr("The live preview has stopped."));
        return AbstractCamera::PFA_Tell;
    }
    ++m_restarts;
    // Not inside the driver's report: the restart replaces the decoder that failed. A start
    // that failed before its first-picture bound ran out (refused, or lost soon after it began)
    // waits that out first, so that the restarts are not all spent at once on a camera that is
    // going away.
    const qint64 wait = healthy ? 0 : std::max<qint64>(0, m_startedAtMs + m_startBoundMs - now);
    m_time->startWait(int(wait));
    return AbstractCamera::PFA_Restarting;
}

void LivePreviewDialog::restartPreview()
{
    if (m_previewStopped || !m_camera || m_camera->connectionState() != AbstractCamera::CS_Connected)
        return;
    qCDebug(lcLive) << "Live preview started again for camera" << m_camera->name() << "attempt" << m_restarts;
    const int bound = firstPictureBound();
    m_camera->stopLivePreview(kIgnoreAnswer);
    if (!m_camera->startLivePreview(kIgnoreAnswer, true)) {
        m_resumeOnConnect = true;
        showPreviewMessage(tr("The live preview has stopped."));
        return;
    }
    // A stream that starts slowly (a busy camera or PC) gets more time at each start.
    if (auto* decoder = qobject_cast<FFMPEGLiveStreamDecoder*>(m_camera->getLiveStreamDecoder())) {
        if (decoder->firstPictureTimeout() > 0)
            decoder->setFirstPictureTimeout(bound << m_restarts);
    }
    beginStart();
}

void LivePreviewDialog::handleConnectionState(AbstractCamera::ConnectionState state)
{
    if (m_previewStopped)
        return;
    if (state == AbstractCamera::CS_Disconnected) {
        // The camera stops its preview itself when it disconnects; the window says why the
        // picture stopped, and streams again when the camera is back.
        m_time->stopWait();
        m_resumeOnConnect = true;
        m_givenUp = false;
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
    m_time->stopWait();
    m_resumeOnConnect = false;
    m_givenUp = false;
    m_restarts = 0;
    m_runLost = false;
    beginStart();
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
    m_time->stopWait();
    m_time->stopLooks();
    // Once this dialog goes away another one may be opened for the camera.
    openDialogs().removeAll(QPointer<LivePreviewDialog>(this));
    if (m_camera) {
        m_camera->clearPreviewRestarter(this);
        qCDebug(lcLive) << "Live preview closed for camera" << m_camera->name();
        m_camera->stopLivePreview([](AppConstants::CommandResult, const QString&, const QByteArray&) {});
    }
}
