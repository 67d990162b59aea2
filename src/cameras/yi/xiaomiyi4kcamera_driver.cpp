// Status, modes, recording, custom commands and live preview of the Yi driver.
#include "cameras/yi/xiaomiyi4kcamera.h"

#include "cameras/yi/xiaomiyi4kmediamanager.h"
#include "cameras/yi/yilog.h"
#include "fields/fieldtypes.h"
#include "fields/genericfield.h"
#include "live/ffmpegstreamdecoder.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

QByteArray indented(const QJsonObject& reply)
{
    return QJsonDocument(reply).toJson();
}

// A setting's value as the camera's status reply gives it, as text.
QString valueText(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toDouble());
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return QString();
}

} // namespace

void XiaomiYi4kCamera::queueAnswered(int msgId, const QVariantMap& params, const CommandCallback& callback,
                                     bool replyAsData, bool refusalFails)
{
    queueCommand(
        msgId, params,
        [callback, replyAsData, refusalFails](const QJsonObject& reply) {
            const QString refused = refusalFails ? YiCommandChannel::refusalOf(reply) : QString();
            if (!refused.isEmpty()) {
                // The camera did not do it (a photo while a video records, a value it does
                // not take): that is no success.
                answer(callback, AppConstants::CommandResult_Error, refused);
                return;
            }
            answer(callback, AppConstants::CommandResult_Ok, QString(), replyAsData ? indented(reply) : QByteArray());
        },
        [callback](const QString& reason) { answer(callback, AppConstants::CommandResult_Error, reason); });
}

void XiaomiYi4kCamera::sendSetting(const QString& key, const QString& value, ReplyHandler onReply,
                                   FailureHandler onFailure)
{
    QVariantMap params = baseParams(YiMsg::SetSetting);
    params.insert(QStringLiteral("type"), key);
    params.insert(QStringLiteral("param"), value);
    queueCommand(YiMsg::SetSetting, params, std::move(onReply), std::move(onFailure));
}

// --- status -------------------------------------------------------------------------------

void XiaomiYi4kCamera::requestStatusUpdate()
{
    if (hasPendingCommand(YiMsg::AllSettings))
        return;
    if (m_channel.token() < 0)
        return;
    queueCommand(YiMsg::AllSettings, baseParams(YiMsg::AllSettings),
                 [this](const QJsonObject& reply) { handleStatusReply(reply); });
}

void XiaomiYi4kCamera::handleStatusReply(const QJsonObject& reply)
{
    if (!reply.contains(QStringLiteral("param")))
        return;
    const QJsonArray entries = reply.value(QStringLiteral("param")).toArray();
    for (const QJsonValue& entry : entries) {
        const QJsonObject object = entry.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            applyStatusValue(it.key(), valueText(it.value()));
        deriveCurrentMode();
    }

    if (m_statusPollCount % kBatteryPollPeriod == 0 || batteryLevel() < 0) {
        const quint64 generation = m_channel.generation();
        queueCommand(
            YiMsg::Battery, baseParams(YiMsg::Battery),
            [this, generation](const QJsonObject& battery) {
                if (battery.contains(QStringLiteral("param")))
                    update_batteryLevel(float(valueText(battery.value(QStringLiteral("param"))).toInt()));
                if (generation == m_channel.generation() && connectionState() == CS_Connecting)
                    completeConnection();
            },
            [this, generation](const QString& reason) {
                // A camera that will not tell its battery is still usable.
                if (m_destroying || generation != m_channel.generation() || connectionState() != CS_Connecting)
                    return;
                qCWarning(lcYi).noquote() << "Camera" << name() << ": battery level not read:" << reason;
                completeConnection();
            });
        m_statusPollCount = 0;
    } else if (recordingState() == RS_Video) {
        queueCommand(YiMsg::RecordingTime, baseParams(YiMsg::RecordingTime), [this](const QJsonObject& time) {
            if (time.contains(QStringLiteral("param")))
                update_recordingDuration(int(time.value(QStringLiteral("param")).toDouble(0)));
        });
    }
    ++m_statusPollCount;
}

void XiaomiYi4kCamera::applyStatusValue(const QString& key, const QString& value)
{
    if (GenericField* field = m_settingFieldsByKey.value(key)) {
        // Following the camera must not send the value back to it.
        field->setDoNotSend(true);
        switch (field->fieldType()) {
        case GenericField::FT_Checkbox:
            if (auto* box = qobject_cast<CheckboxField*>(field))
                box->set_checked(value == QLatin1String("on"));
            break;
        case GenericField::FT_TextInput:
            if (auto* text = qobject_cast<TextInputField*>(field))
                text->set_text(value);
            break;
        case GenericField::FT_ComboBox:
            if (auto* combo = qobject_cast<ComboBoxField*>(field)) {
                KeyValueItemList* rows = combo->rows();
                for (int i = 0; rows && i < rows->count(); ++i) {
                    if (rows->itemAt(i)->value().toString() == value) {
                        combo->set_currentIndex(i);
                        break;
                    }
                }
            }
            break;
        default:
            break;
        }
        field->setDoNotSend(false);
    }
    auto info = m_infoSettings.find(key);
    if (info != m_infoSettings.end())
        info->second = value;

    if (key == QLatin1String("app_status")) {
        static const QSet<QString> idle = {"idle", "vf", "operation_done"};
        static const QSet<QString> video = {"record", "recording"};
        static const QSet<QString> photo = {"capture", "precise_cont_capturing", "burst_capturing", "precise_capturing"};
        if (idle.contains(value))
            update_recordingState(RS_Idle);
        else if (video.contains(value))
            update_recordingState(RS_Video);
        else if (photo.contains(value))
            update_recordingState(RS_Photo);
    }
}

void XiaomiYi4kCamera::deriveCurrentMode()
{
    auto* system = qobject_cast<ComboBoxField*>(m_settingFieldsByKey.value(QStringLiteral("system_mode")));
    if (!system || !system->currentItem())
        return;
    const QString modeKey = system->currentItem()->value().toString() == QLatin1String("record")
        ? QStringLiteral("rec_mode")
        : QStringLiteral("capture_mode");
    auto* modeField = qobject_cast<ComboBoxField*>(m_settingFieldsByKey.value(modeKey));
    if (!modeField || !modeField->currentItem())
        return;
    KeyValueItem* mode = findCameraModeByValue(modeField->currentItem()->value().toString());
    if (mode && !m_modeChangePending)
        update_currentCameraModeIndex(cameraModes()->items().indexOf(mode));
}

KeyValueItem* XiaomiYi4kCamera::findCameraModeByValue(const QString& value) const
{
    for (KeyValueItem* item : cameraModes()->items()) {
        if (item->value().toString() == value)
            return item;
    }
    return nullptr;
}

// --- modes and recording ------------------------------------------------------------------

void XiaomiYi4kCamera::changeCameraMode(int index, const CommandCallback& callback)
{
    if (refuseUnlessConnected(callback))
        return;
    if (index < 0 || index >= cameraModes()->count()) {
        const QString message = QStringLiteral("Illegal camera mode index: %1").arg(index);
        qCWarning(lcYi).noquote() << "Camera" << name() << ":" << message;
        answer(callback, AppConstants::CommandResult_Error, message);
        return;
    }
    auto* system = qobject_cast<ComboBoxField*>(m_settingFieldsByKey.value(QStringLiteral("system_mode")));
    if (!system) {
        // The settings have not been read yet; scripts still get their answer.
        const QString message = QStringLiteral("system_mode not set");
        qCWarning(lcYi).noquote() << "Camera" << name() << ":" << message;
        answer(callback, AppConstants::CommandResult_Error, message);
        return;
    }
    const bool photo = m_modeIsPhoto.value(index) == 1;
    const QString modeKey = photo ? QStringLiteral("capture_mode") : QStringLiteral("rec_mode");
    const QString systemValue = photo ? QStringLiteral("capture") : QStringLiteral("record");
    const QString modeValue = cameraModes()->itemAt(index)->value().toString();
    const bool systemChange = !system->currentItem() || system->currentItem()->value().toString() != systemValue;

    m_modeChangePending = true;
    FailureHandler fail = [this, callback](const QString& reason) {
        m_modeChangePending = false;
        answer(callback, AppConstants::CommandResult_Error, reason);
    };
    auto sendMode = [this, index, modeKey, modeValue, callback, fail]() {
        sendSetting(
            modeKey, modeValue,
            [this, index, callback, fail](const QJsonObject& reply) {
                const QString refused = YiCommandChannel::refusalOf(reply);
                if (!refused.isEmpty()) {
                    fail(refused);
                    return;
                }
                m_modeChangePending = false;
                // The caller is answered once a status reply has shown the new mode: a
                // "Record" that follows at once must shoot in it, not in the old one.
                confirmCameraMode(index, kModeConfirmPolls, indented(reply), callback);
            },
            fail);
    };
    if (systemChange) {
        sendSetting(
            QStringLiteral("system_mode"), systemValue,
            [sendMode, fail](const QJsonObject& reply) {
                const QString refused = YiCommandChannel::refusalOf(reply);
                if (refused.isEmpty())
                    sendMode();
                else
                    fail(refused);
            },
            fail);
    } else
        sendMode();
}

void XiaomiYi4kCamera::confirmCameraMode(int index, int pollsLeft, const QByteArray& data,
                                         const CommandCallback& callback)
{
    queueCommand(
        YiMsg::AllSettings, baseParams(YiMsg::AllSettings),
        [this, index, pollsLeft, data, callback](const QJsonObject& status) {
            handleStatusReply(status);
            if (currentCameraModeIndex() == index) {
                answer(callback, AppConstants::CommandResult_Ok, QString(), data);
                return;
            }
            if (pollsLeft <= 1) {
                const QString message = tr("The camera did not change to the mode \"%1\".")
                                            .arg(cameraModes()->itemAt(index)->label());
                qCWarning(lcYi).noquote() << "Camera" << name() << ":" << message;
                answer(callback, AppConstants::CommandResult_Error, message);
                return;
            }
            // The camera may take a moment to switch: look again a little later.
            dropModeConfirmation(tr("Another mode change followed."));
            m_modeConfirmation.reset(new ModeConfirmation{index, pollsLeft - 1, data, callback});
            m_modeConfirmTimer.start(kModeConfirmDelayMs);
        },
        [callback](const QString& reason) { answer(callback, AppConstants::CommandResult_Error, reason); });
}

void XiaomiYi4kCamera::modeConfirmTimerExpired()
{
    const QScopedPointer<ModeConfirmation> waiting(m_modeConfirmation.take());
    if (waiting)
        confirmCameraMode(waiting->index, waiting->pollsLeft, waiting->data, waiting->callback);
}

void XiaomiYi4kCamera::dropModeConfirmation(const QString& reason)
{
    m_modeConfirmTimer.stop();
    const QScopedPointer<ModeConfirmation> waiting(m_modeConfirmation.take());
    if (waiting)
        answer(waiting->callback, AppConstants::CommandResult_Error, reason);
}

QString XiaomiYi4kCamera::systemMode() const
{
    auto* system = qobject_cast<ComboBoxField*>(m_settingFieldsByKey.value(QStringLiteral("system_mode")));
    return system && system->currentItem() ? system->currentItem()->value().toString() : QString();
}

bool XiaomiYi4kCamera::recordsPhotos(bool* photo) const
{
    const int i = currentCameraModeIndex();
    if (i >= 0 && i < m_modeIsPhoto.size()) {
        *photo = m_modeIsPhoto.at(i) == 1;
        return true;
    }
    // The same split as deriveCurrentMode: "record" is video, the rest capture.
    const QString system = systemMode();
    if (system.isEmpty())
        return false;
    *photo = system != QLatin1String("record");
    return true;
}

void XiaomiYi4kCamera::queueCapture(bool start, const CommandCallback& callback)
{
    if (refuseUnlessConnected(callback))
        return;
    bool photo = false;
    if (!start && recordingState() == RS_Video) {
        photo = false; // a stop ends what the camera records, whatever the mode says
    } else if (!start && recordingState() == RS_Photo) {
        photo = true;
    } else if (!recordsPhotos(&photo)) {
        // A photo in a video mode (or the reverse) is not what the user asked for.
        answer(callback, AppConstants::CommandResult_Error, tr("The camera's mode is not known."));
        return;
    }
    const int msgId = start ? (photo ? YiMsg::StartPhoto : YiMsg::StartVideo)
                            : (photo ? YiMsg::StopPhoto : YiMsg::StopVideo);
    queueAnswered(msgId, baseParams(msgId), callback, start);
}

void XiaomiYi4kCamera::startRecording(const CommandCallback& callback)
{
    queueCapture(true, callback);
}

void XiaomiYi4kCamera::stopRecording(const CommandCallback& callback)
{
    if (refuseUnlessConnected(callback))
        return;
    // The camera may record something else than its mode says (a video started at the camera,
    // a photo refused while a loop video records): its status is read first, and the stop
    // ends what it shows.
    const quint64 generation = m_channel.generation();
    queueCommand(
        YiMsg::AllSettings, baseParams(YiMsg::AllSettings),
        [this, callback](const QJsonObject& status) {
            handleStatusReply(status);
            queueCapture(false, callback);
        },
        [this, callback, generation](const QString& reason) {
            if (m_destroying || generation != m_channel.generation() || connectionState() != CS_Connected) {
                answer(callback, AppConstants::CommandResult_Error, reason);
                return;
            }
            // Still connected: the state known so far decides.
            queueCapture(false, callback);
        });
}

void XiaomiYi4kCamera::sendCameraCommand(QString command, const CommandCallback& callback)
{
    if (refuseUnlessConnected(callback))
        return;
    const QStringList parts = command.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    if (parts.size() != 2) {
        answer(callback, AppConstants::CommandResult_Error, QStringLiteral("Unsupported command"));
        return;
    }
    QVariantMap params = baseParams(YiMsg::SetSetting);
    params.insert(QStringLiteral("type"), parts.at(0).trimmed());
    params.insert(QStringLiteral("param"), parts.at(1).trimmed());
    queueAnswered(YiMsg::SetSetting, params, callback, true);
}

void XiaomiYi4kCamera::sendRawCommand(QString path, int /*timeoutMs*/, const CommandCallback& callback,
                                      QVariantMap /*headers*/)
{
    if (refuseUnlessConnected(callback))
        return;
    const QString message = QStringLiteral("sendRawCommand is not supported by %1 (%2)").arg(name(), path);
    qCWarning(lcYi).noquote() << message;
    answer(callback, AppConstants::CommandResult_Error, message);
}

void XiaomiYi4kCamera::tagMoment(const CommandCallback& callback)
{
    if (refuseUnlessConnected(callback))
        return;
    answer(callback, AppConstants::CommandResult_Error, QStringLiteral("Tagging is not supported by this camera model"));
}

void XiaomiYi4kCamera::powerOffCamera(const CommandCallback& callback)
{
    if (refuseUnlessConnected(callback))
        return;
    answer(callback, AppConstants::CommandResult_Error, QStringLiteral("Power off is not supported by this camera model"));
}

// --- live preview -------------------------------------------------------------------------

bool XiaomiYi4kCamera::startLivePreview(const CommandCallback& callback, bool withDecoder)
{
    if (refuseUnlessConnected(callback))
        return false;
    if (!getLiveStreamDecoder() && withDecoder) {
        auto* decoder = new FFMPEGLiveStreamDecoder(nullptr);
        decoder->setUseTimeout(false);
        decoder->setSourceUrl(getLiveStreamUrl());
        setLiveStreamDecoder(decoder);
        connect(decoder, &AbstractLiveStreamDecoder::fileProcessingError, this, [this](const QString& message, bool streamLost) {
            reportPreviewFailure(lcYi(), message, streamLost, tr("Error"),
                                 tr("Error while starting preview. Eventually the firewall blocks the video data."));
        });
    }
    QVariantMap params = baseParams(YiMsg::StartViewfinder);
    params.insert(QStringLiteral("param"), QStringLiteral("none_force"));
    queueCommand(
        YiMsg::StartViewfinder, params,
        [this, callback, withDecoder](const QJsonObject& reply) {
            if (withDecoder) {
                if (AbstractLiveStreamDecoder* decoder = getLiveStreamDecoder())
                    decoder->startDecoding();
            }
            answer(callback, AppConstants::CommandResult_Ok, QString(), indented(reply));
        },
        [callback](const QString& reason) { answer(callback, AppConstants::CommandResult_Error, reason); });
    return true;
}

void XiaomiYi4kCamera::stopLivePreview(const CommandCallback& callback)
{
    if (AbstractLiveStreamDecoder* decoder = getLiveStreamDecoder()) {
        decoder->stopDecoding();
        setLiveStreamDecoder(nullptr);
        delete decoder; // its destructor joins its threads; the stop flag ends a blocked read
    }
    if (connectionState() == CS_Disconnected || connectionState() == CS_Disconnecting) {
        // The camera's stream ended with the connection: nothing left to stop.
        answer(callback, AppConstants::CommandResult_Ok);
        return;
    }
    // A camera still connecting has no session to send the stop in.
    if (refuseUnlessConnected(callback))
        return;
    // The stream is stopped on this side already; whatever the camera answers, it is ended.
    queueAnswered(YiMsg::StopViewfinder, baseParams(YiMsg::StopViewfinder), callback, true, false);
}

QString XiaomiYi4kCamera::getLiveStreamUrl()
{
    return QStringLiteral("rtsp://%1/live").arg(ip());
}

QString XiaomiYi4kCamera::getConnectionErrorString()
{
    return AbstractIPCamera::getConnectionErrorString() + QStringLiteral(" ")
        + tr("The default Wifi password is '5831902746' if you have not changed it.");
}

void XiaomiYi4kCamera::startMediaDownload(MediaDownloadItem* item)
{
    m_mediaManager->startMediaDownload(item);
}
