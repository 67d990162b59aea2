/*
 * Simulates a camera without hardware. Most commands first pass refuseUnlessConnected. Mode
 * changes and recording then only change state; the other commands answer with an error text.
 * Connecting is a delayed move from Connecting to Connected, guarded by an attempt counter. The
 * live preview runs a looping FFmpeg decoder on the demonstration video; the camera deletes that
 * decoder on stop or in its destructor. The settings page holds one checkbox kept in memory.
 */
#include "cameras/virtual/virtualcamera.h"

#include "cameras/cameralog.h"
#include "common/weblinks.h"
#include "fields/fieldtypes.h"
#include "fields/genericfield.h"
#include "live/ffmpegstreamdecoder.h"

#include <QTimer>

namespace {
const QSize kSettingsPageSize(800, 600);
}

VirtualCamera::VirtualCamera(const QString& name, CameraModel::ModelId modelId, QObject* parent)
    : AbstractCamera(name, modelId, parent)
{
    // Only live preview is advertised. Pairing, media browsing, tagging and power-off are reported
    // as absent, matching the commands below that refuse them.
    update_requiresPairing(false);
    update_hasLivePreview(true);
    update_hasMediaBrowser(false);
    update_hasTagMoment(false);
    update_hasPowerOff(false);
    // The single mode: changeCameraMode accepts only index 0, and a finished connect selects it.
    cameraModes()->append(new KeyValueItem(QStringLiteral("Video"), QStringLiteral("video")));
}

VirtualCamera::~VirtualCamera()
{
    // The decoder has no parent: stop and release it with the camera.
    delete getLiveStreamDecoder();
}

void VirtualCamera::sendRawCommand(QString path, int /*timeoutMs*/, const CommandCallback& callback,
                                   QVariantMap /*headers*/)
{
    if (refuseUnlessConnected(callback))
        return;
    qCDebug(lcCameras) << "Camera" << name() << ": raw command" << path;
    // Scripts wait for an answer: say plainly that there is nothing to send it to.
    answer(callback, AppConstants::CommandResult_Error, tr("The virtual camera does not accept raw commands."));
}

void VirtualCamera::sendCameraCommand(QString command, const CommandCallback& callback)
{
    if (refuseUnlessConnected(callback))
        return;
    qCDebug(lcCameras) << "Camera" << name() << ": camera command" << command;
    answer(callback, AppConstants::CommandResult_Error, tr("The virtual camera does not accept camera commands."));
}

void VirtualCamera::changeCameraMode(int modeIndex, const CommandCallback& callback)
{
    if (refuseUnlessConnected(callback))
        return;
    // Only the modes it lists exist; a script asking for another one learns so.
    if (modeIndex < 0 || modeIndex >= cameraModes()->count()) {
        // With the one listed mode, index 1 or -1 gets this error and the current index stays as
        // it was.
        answer(callback, AppConstants::CommandResult_Error, QStringLiteral("Illegal camera mode index: %1").arg(modeIndex));
        return;
    }
    update_currentCameraModeIndex(modeIndex);
    answer(callback, AppConstants::CommandResult_Ok);
}

void VirtualCamera::startRecording(const CommandCallback& callback)
{
    if (refuseUnlessConnected(callback))
        return;
    // Recording exists only as state; nothing is captured.
    update_recordingState(RS_Video);
    answer(callback, AppConstants::CommandResult_Ok);
}

void VirtualCamera::stopRecording(const CommandCallback& callback)
{
    if (refuseUnlessConnected(callback))
        return;
    // Answered Ok even when nothing was recording.
    update_recordingState(RS_Idle);
    answer(callback, AppConstants::CommandResult_Ok);
}

void VirtualCamera::tagMoment(const CommandCallback& callback)
{
    if (refuseUnlessConnected(callback))
        return;
    answer(callback, AppConstants::CommandResult_Error, tr("The virtual camera cannot tag moments."));
}

void VirtualCamera::powerOffCamera(const CommandCallback& callback)
{
    if (refuseUnlessConnected(callback))
        return;
    answer(callback, AppConstants::CommandResult_Error, tr("The virtual camera cannot be powered off."));
}

bool VirtualCamera::startLivePreview(const CommandCallback& callback, bool /*createDecoder*/)
{
    if (refuseUnlessConnected(callback))
        return false;
    // A decoder left from an earlier start is reused; a new one is built only when none is set.
    auto* decoder = qobject_cast<FFMPEGLiveStreamDecoder*>(getLiveStreamDecoder());
    if (!decoder) {
        // It has no parent, so the camera deletes it itself, in stopLivePreview or in its
        // destructor.
        decoder = new FFMPEGLiveStreamDecoder(nullptr);
        decoder->setUseTimeout(false);
        decoder->setSourceUrl(getLiveStreamUrl());
        // Paces playback at about the video's own speed; see kPreviewSleepMs.
        decoder->update_sleepTime(kPreviewSleepMs);
        decoder->update_disableAudio(true);
        decoder->setLoopPlayback(true);
        setLiveStreamDecoder(decoder);
        // The camera is the connection's context, so the handler ends when the camera or the
        // decoder is destroyed.
        connect(decoder, &AbstractLiveStreamDecoder::fileProcessingError, this, [this](const QString& message, bool streamLost) {
            reportPreviewFailure(lcCameras(), message, streamLost, tr("Error"),
                                 tr("Error while starting preview. Eventually the firewall blocks the video data."));
        });
    }
    // Called on every start, whether the decoder is new or reused.
    decoder->startDecoding();
    answer(callback, AppConstants::CommandResult_Ok);
    return true;
}

void VirtualCamera::stopLivePreview(const CommandCallback& callback)
{
    // Unlike the other commands this needs no connection; with no decoder it just answers Ok.
    if (AbstractLiveStreamDecoder* decoder = getLiveStreamDecoder()) {
        decoder->stopDecoding();
        delete decoder; // its destructor joins its threads
        // Clearing the pointer keeps the destructor from deleting the same decoder again.
        setLiveStreamDecoder(nullptr);
    }
    answer(callback, AppConstants::CommandResult_Ok);
}

void VirtualCamera::refreshMediaItems(const CommandCallback& callback, bool /*loadThumbnails*/)
{
    if (refuseUnlessConnected(callback))
        return;
    answer(callback, AppConstants::CommandResult_Error, tr("The virtual camera has no media."));
}

void VirtualCamera::deleteMediaItem(MediaItem* /*item*/, const CommandCallback& callback)
{
    if (refuseUnlessConnected(callback))
        return;
    answer(callback, AppConstants::CommandResult_Error, tr("The virtual camera has no media."));
}

QString VirtualCamera::getLiveStreamUrl()
{
    return WebLinks::demoVideoUrl();
}

void VirtualCamera::showSettings()
{
    auto* fields = new GenericFieldList(this);
    // The close handler can run for both save and cancel; the guard makes a second call a no-op
    // once the list is gone.
    QPointer<GenericFieldList> guard(fields);
    // Save and cancel end the same way, because the checkbox has already written its value.
    auto close = [guard] {
        if (guard) {
            emit guard->editingFinished();
            guard->deleteLater();
        }
    };
    connect(fields, &GenericFieldList::save, this, close);
    connect(fields, &GenericFieldList::cancel, this, close);

    auto* dummy = new CheckboxField(QStringLiteral("Dummy setting"), m_dummySetting, nullptr);
    // Each change lands at once in m_dummySetting, so a cancel keeps a change already made.
    connect(dummy, &CheckboxField::checkedChanged, this, [this](bool checked) { m_dummySetting = checked; });
    fields->append(dummy);

    emit showFieldEditDialog(tr("Camera settings") + QStringLiteral(": ") + name(), fields, false, false,
                             kSettingsPageSize);
}

void VirtualCamera::connectToCamera()
{
    // A call while Connecting or Connected is ignored.
    if (connectionState() != CS_Disconnected)
        return;
    update_connectionState(CS_Connecting);
    // Every attempt gets a new number, and disconnectFromCamera also raises it, so a timer from an
    // older attempt finds a different number and does nothing. Example: connect (1), disconnect
    // (2), connect (3): the first timer sees 1 != 3 and returns; only the third connects.
    const int attempt = ++m_connectAttempt;
    // Bound to the camera: a camera removed while connecting takes the timer with it.
    QTimer::singleShot(m_connectDelayMs, this, [this, attempt] {
        // A disconnect during the delay wins, also over a later attempt's state.
        if (attempt != m_connectAttempt || connectionState() != CS_Connecting)
            return;
        update_connectionState(CS_Connected);
        // A fresh connection starts in mode 0, the one listed mode.
        update_currentCameraModeIndex(0);
    });
}

void VirtualCamera::disconnectFromCamera()
{
    // Invalidates a pending connect timer, even if a later connect sets Connecting again before it
    // fires.
    ++m_connectAttempt;
    update_connectionState(CS_Disconnected);
}

// Nothing to poll; all state is kept locally.
void VirtualCamera::requestStatusUpdate()
{
}

void VirtualCamera::startMediaDownload(MediaDownloadItem* item)
{
    // There are no files to fetch; a queued entry must not stay pending for ever.
    failDownload(item, tr("The virtual camera has no media to download."));
}
