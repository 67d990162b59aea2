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
                                     bool replyAsData, bool refusalFails, bool forStop)
{
    ReplyHandler onReply = [callback, replyAsData, refusalFails](const QJsonObject& reply) {
        const QString refused = refusalFails ? YiCommandChannel::refusalOf(reply) : QString();
        if (!refused.isEmpty()) {
            // The camera did not do it (a photo while a video records, a value it does
            // not take): that is no success.
            answer(callback, AppConstants::CommandResult_Error, refused);
            return;
        }
        answer(callback, AppConstants::CommandResult_Ok, QString(), replyAsData ? indented(reply) : QByteArray());
    };
    FailureHandler onFailure = [callback](const QString& reason) {
        answer(callback, AppConstants::CommandResult_Error, reason);
    };
    if (forStop)
        queueCommandAhead(msgId, params, std::move(onReply), std::move(onFailure), true);
    else
        queueCommand(msgId, params, std::move(onReply), std::move(onFailure));
}

void XiaomiYi4kCamera::sendSetting(const QString& key, const QString& value, ReplyHandler onReply,
                                   FailureHandler onFailure, bool ahead)
{
    QVariantMap params = baseParams(YiMsg::SetSetting);
    params.insert(QStringLiteral("type"), key);
    params.insert(QStringLiteral("param"), value);
    if (ahead)
        queueCommandAhead(YiMsg::SetSetting, params, std::move(onReply), std::move(onFailure));
    else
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
    applyStatus(reply);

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
    } else if (recordingState() == RS_Video && !hasPendingCommand(YiMsg::StopVideo)) {
        // (A video being stopped has no recording time to read.)
        queueCommand(YiMsg::RecordingTime, baseParams(YiMsg::RecordingTime), [this](const QJsonObject& time) {
            if (time.contains(QStringLiteral("param")))
                update_recordingDuration(int(time.value(QStringLiteral("param")).toDouble(0)));
        });
    }
    ++m_statusPollCount;
}

bool XiaomiYi4kCamera::applyStatus(const QJsonObject& reply)
{
    const QJsonArray entries = reply.value(QStringLiteral("param")).toArray();
    bool toldRecording = false;
    for (const QJsonValue& entry : entries) {
        const QJsonObject object = entry.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            toldRecording = applyStatusValue(it.key(), valueText(it.value())) || toldRecording;
        deriveCurrentMode();
    }
    return toldRecording;
}

bool XiaomiYi4kCamera::applyStatusValue(const QString& key, const QString& value)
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
        else
            return false;
        return true;
    }
    return false;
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
    if (waitForModeChange([this, index, callback] { changeCameraMode(index, callback); }, callback))
        return;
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
    const QString previousSystem = systemMode();
    const bool systemChange = previousSystem != systemValue;
    const quint64 generation = m_channel.generation();

    m_modeChangeRunning = true;
    m_modeChangePending = true;
    // Whatever ends the change lets the requests asked meanwhile go on, in their order.
    const CommandCallback done = [this, callback](AppConstants::CommandResult result, const QString& message,
                                                  const QByteArray& data) {
        m_modeChangePending = false;
        answer(callback, result, message, data);
        modeChangeEnded();
    };
    // The system mode set already is put back when the mode's own setting fails: the camera
    // must not be left half-switched, recording the other kind.
    auto sendMode = [this, index, modeKey, modeValue, done, generation, previousSystem](bool systemSet) {
        sendSetting(
            modeKey, modeValue,
            [this, index, done, generation, systemSet, previousSystem](const QJsonObject& reply) {
                const QString refused = YiCommandChannel::refusalOf(reply);
                if (!refused.isEmpty()) {
                    modeChangeFailed(refused, systemSet, previousSystem, generation, done);
                    return;
                }
                m_modeChangePending = false;
                // The caller is answered once a status reply has shown the new mode: a
                // "Record" that follows at once must shoot in it, not in the old one.
                confirmCameraMode(index, kModeConfirmPolls, indented(reply), done);
            },
            [this, done, generation, systemSet, previousSystem](const QString& reason) {
                modeChangeFailed(reason, systemSet, previousSystem, generation, done);
            },
            systemSet); // the change's second step goes before what was asked meanwhile
    };
    if (systemChange) {
        sendSetting(
            QStringLiteral("system_mode"), systemValue,
            [this, sendMode, done, generation](const QJsonObject& reply) {
                const QString refused = YiCommandChannel::refusalOf(reply);
                if (refused.isEmpty())
                    sendMode(true);
                else
                    modeChangeFailed(refused, false, QString(), generation, done);
            },
            [this, done, generation](const QString& reason) {
                modeChangeFailed(reason, false, QString(), generation, done);
            });
    } else
        sendMode(false);
}

void XiaomiYi4kCamera::modeChangeFailed(const QString& reason, bool systemSet, const QString& previousSystem,
                                        quint64 generation, const CommandCallback& done)
{
    if (m_destroying || generation != m_channel.generation() || connectionState() != CS_Connected) {
        answer(done, AppConstants::CommandResult_Error, reason);
        return;
    }
    if (!systemSet || previousSystem.isEmpty()) {
        // Nothing to put back, or a system mode that was not known: the status tells.
        readBackMode(reason, systemSet, generation, done);
        return;
    }
    sendSetting(
        QStringLiteral("system_mode"), previousSystem,
        [this, reason, generation, done](const QJsonObject& reply) {
            readBackMode(reason, !YiCommandChannel::refusalOf(reply).isEmpty(), generation, done);
        },
        [this, reason, generation, done](const QString&) { readBackMode(reason, true, generation, done); }, true);
}

void XiaomiYi4kCamera::readBackMode(const QString& reason, bool undoFailed, quint64 generation,
                                    const CommandCallback& done)
{
    if (m_destroying || generation != m_channel.generation() || connectionState() != CS_Connected) {
        answer(done, AppConstants::CommandResult_Error, reason);
        return;
    }
    // The mode answered after a failed change is the camera's, read from it now.
    queueCommandAhead(
        YiMsg::AllSettings, baseParams(YiMsg::AllSettings),
        [this, reason, undoFailed, done](const QJsonObject& status) {
            m_modeChangePending = false;
            if (YiCommandChannel::refusalOf(status).isEmpty())
                applyStatus(status);
            if (!undoFailed) {
                answer(done, AppConstants::CommandResult_Error, reason);
                return;
            }
            const int now = currentCameraModeIndex();
            const QString words = now >= 0 && now < cameraModes()->count()
                ? tr("The camera is now in the mode \"%1\".").arg(cameraModes()->itemAt(now)->label())
                : tr("The camera's mode is not known.");
            answer(done, AppConstants::CommandResult_Error, reason + QLatin1Char(' ') + words);
        },
        [this, reason, undoFailed, done](const QString&) {
            m_modeChangePending = false;
            if (!undoFailed) {
                answer(done, AppConstants::CommandResult_Error, reason);
                return;
            }
            // Neither put back nor read: the mode the driver knew is no longer the camera's.
            update_currentCameraModeIndex(-1);
            answer(done, AppConstants::CommandResult_Error,
                   reason + QLatin1Char(' ') + tr("The camera's mode is not known."));
        });
}

bool XiaomiYi4kCamera::waitForModeChange(std::function<void()> run, const CommandCallback& callback)
{
    if (!m_modeChangeRunning)
        return false;
    // Asked during a mode change, a request goes after it and is decided by the mode it leaves
    // (a "Record" must not shoot between the change's two settings, nor in the old mode).
    m_afterModeChange.append(DeferredCall{std::move(run), callback});
    return true;
}

void XiaomiYi4kCamera::modeChangeEnded()
{
    m_modeChangeRunning = false;
    while (!m_modeChangeRunning && !m_afterModeChange.isEmpty()) {
        const DeferredCall next = m_afterModeChange.takeFirst();
        if (m_destroying)
            answer(next.callback, AppConstants::CommandResult_Error, tr("The camera was removed."));
        else
            next.run();
    }
}

void XiaomiYi4kCamera::confirmCameraMode(int index, int pollsLeft, const QByteArray& data,
                                         const CommandCallback& callback)
{
    queueCommandAhead(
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

void XiaomiYi4kCamera::queueCapture(bool start, const CommandCallback& callback, int* sentMsgId)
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
    if (sentMsgId)
        *sentMsgId = msgId;
    queueAnswered(msgId, baseParams(msgId), callback, start, true, !start);
}

void XiaomiYi4kCamera::startRecording(const CommandCallback& callback)
{
    if (refuseUnlessConnected(callback))
        return;
    // Numbered when asked: a Stop asked from now on goes after this Record, also while the
    // Record waits for a mode change to end.
    const quint64 record = ++m_recordsAsked;
    m_recordsOpen.insert(record);
    const auto sent = QSharedPointer<int>::create(0);
    startRecordingInMode(
        [this, record, sent, callback](AppConstants::CommandResult result, const QString& message,
                                       const QByteArray& data) {
            answer(callback, result, message, data);
            recordAnswered(record, result == AppConstants::CommandResult_Ok && *sent == YiMsg::StartVideo);
        },
        sent);
}

void XiaomiYi4kCamera::startRecordingInMode(const CommandCallback& callback, const QSharedPointer<int>& sentMsgId)
{
    if (refuseUnlessConnected(callback))
        return;
    if (waitForModeChange([this, callback, sentMsgId] { startRecordingInMode(callback, sentMsgId); }, callback))
        return;
    queueCapture(true, callback, sentMsgId.data());
}

void XiaomiYi4kCamera::recordAnswered(quint64 record, bool startedVideo)
{
    m_recordsOpen.erase(record);
    bool stopSent = false;
    while (!m_stopsAfterRecord.isEmpty()) {
        if (!m_recordsOpen.empty() && *m_recordsOpen.begin() <= m_stopsAfterRecord.first().after)
            return; // a Record asked before the next Stop is still to be answered
        const StopAfterRecord next = m_stopsAfterRecord.takeFirst();
        if (m_destroying) {
            answer(next.callback, AppConstants::CommandResult_Error, tr("The camera was removed."));
            continue;
        }
        if (refuseUnlessConnected(next.callback))
            continue;
        if (startedVideo && next.after == record && !stopSent) {
            // The camera has just taken this Record's 513: it records a video, whatever a
            // status read would show yet.
            stopSent = true;
            queueAnswered(YiMsg::StopVideo, baseParams(YiMsg::StopVideo), next.callback, false, true, true);
        } else {
            stopByStatus(next.callback);
        }
    }
}

void XiaomiYi4kCamera::stopRecording(const CommandCallback& callback)
{
    if (refuseUnlessConnected(callback))
        return;
    if (!m_recordsOpen.empty()) {
        // Stopping first would find nothing to stop, and the Record would then start what
        // nothing stops: the Stop goes once the Records asked before it are answered.
        m_stopsAfterRecord.append(StopAfterRecord{m_recordsAsked, callback});
        return;
    }
    stopByStatus(callback);
}

void XiaomiYi4kCamera::stopByStatus(const CommandCallback& callback)
{
    // The camera may record something else than its mode says (a video started at the camera,
    // a photo refused while a loop video records): its status is read first, and the stop
    // ends what it shows. Both go ahead of what waits in the queue (the poll's reads and a
    // mode change's later steps among them): a camera that answers slowly must not record on
    // behind them. A Stop needs no mode: it does not wait for a mode change that runs, and the
    // change's status read in flight serves it as any other.
    const bool readComing = !m_stopStatusWaiters.isEmpty();
    m_stopStatusWaiters.append([this, callback, generation = m_channel.generation()](const QJsonObject* status,
                                                                                   const QString& reason) {
        stopAfterStatus(status, reason, generation, callback);
    });
    // A status read already written serves (its reply is the freshest there is); otherwise
    // one of its own goes to the front.
    if (readComing || m_channel.hasWrittenCommand(YiMsg::AllSettings))
        return;
    queueCommandAhead(
        YiMsg::AllSettings, baseParams(YiMsg::AllSettings),
        [this](const QJsonObject& status) {
            // Served already by another read, it still brings the values in.
            if (YiCommandChannel::refusalOf(status).isEmpty())
                applyStatus(status);
        },
        FailureHandler(), true);
}

void XiaomiYi4kCamera::statusReadEnded(const QJsonObject* status, const QString& reason)
{
    if (m_stopStatusWaiters.isEmpty())
        return;
    const QList<StatusWaiter> waiters = std::move(m_stopStatusWaiters);
    m_stopStatusWaiters.clear();
    for (const StatusWaiter& waiter : waiters)
        waiter(status, reason);
}

void XiaomiYi4kCamera::stopAfterStatus(const QJsonObject* status, const QString& reason, quint64 generation,
                                       const CommandCallback& callback)
{
    if (m_destroying || generation != m_channel.generation() || connectionState() != CS_Connected) {
        answer(callback, AppConstants::CommandResult_Error, reason.isEmpty() ? notConnectedText() : reason);
        return;
    }
    // Only the status's values: the poll's follow-up reads (the recording time) are not for
    // the stop to wait behind.
    const bool told = status && YiCommandChannel::refusalOf(*status).isEmpty() && applyStatus(*status);
    if (told && recordingState() == RS_Idle) {
        // The camera records nothing: there is nothing to stop, and a stop would be refused.
        answer(callback, AppConstants::CommandResult_Ok);
        return;
    }
    // Without a fresh status the state known so far decides.
    queueCapture(false, callback);
}

void XiaomiYi4kCamera::sendCameraCommand(QString command, const CommandCallback& callback)
{
    if (refuseUnlessConnected(callback))
        return;
    // "key:value", split at the first ":" only: values hold colons ("1920x1080 60P 16:9").
    const int colon = command.indexOf(QLatin1Char(':'));
    const QString key = colon < 0 ? QString() : command.left(colon).trimmed();
    if (key.isEmpty()) {
        answer(callback, AppConstants::CommandResult_Error, QStringLiteral("Unsupported command"));
        return;
    }
    if (waitForModeChange([this, command, callback] { sendCameraCommand(command, callback); }, callback))
        return;
    QVariantMap params = baseParams(YiMsg::SetSetting);
    params.insert(QStringLiteral("type"), key);
    params.insert(QStringLiteral("param"), command.mid(colon + 1).trimmed());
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
