// The replies of the status poll: the camera's definition while connecting (settings model,
// settings page and mode list), its status afterwards (recording state, mode, battery, counters
// and setting values).
#include "cameras/gopro/goprohero4camera.h"

#include "cameras/gopro/goprolog.h"
#include "cameras/gopro/goprorequests.h"
#include "common/jsonreader.h"
#include "fields/genericfield.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>

#include <algorithm>
#include <limits>

namespace {

int intOf(const QVariant& value)
{
    return int(qBound<qint64>(std::numeric_limits<int>::min(), GoProRequests::replyNumber(value),
                              std::numeric_limits<int>::max()));
}

} // namespace

void GoProHero4Camera::processStatusReply(const QByteArray& reply)
{
    // The definition, read once when connecting, may be larger; a status may not.
    if (connectionState() != CS_Connecting && reply.size() > kMaxStatusReplyBytes) {
        qCWarning(lcGoPro) << "Camera" << name() << ": status reply of" << reply.size() << "bytes not read (limit"
                           << kMaxStatusReplyBytes << "bytes)";
        countFailedReply();
        emit statusReplyProcessed();
        return;
    }
    const QByteArray json = GoProRequests::jsonPart(reply);
    QJsonParseError error;
    const QJsonDocument document = readJson(json, &error);
    if (json.isEmpty() || error.error != QJsonParseError::NoError || !document.isObject()) {
        countFailedReply();
        emit statusReplyProcessed();
        return;
    }
    m_connectionFailureCount = 0;
    const QVariantMap root = document.object().toVariantMap();
    if (connectionState() == CS_Connecting)
        processDefinition(root);
    else
        processStatus(root);
    emit statusReplyProcessed();
}

void GoProHero4Camera::processDefinition(const QVariantMap& root)
{
    // 1. Records, command table and page from scratch.
    m_settingFieldsById.clear();
    m_settingsFields->clear();
    m_commandUrls.clear();
    m_definition = GoProCameraDefinition::fromMap(root, &m_commandUrls);

    // 2. Mode list: the sub-mode table rows whose sub_mode a camera mode offers.
    QMap<int, QSet<int>> offered;
    for (const QVariant& modeValue : root.value(QStringLiteral("modes")).toList()) {
        const QVariantMap mode = modeValue.toMap();
        QSet<int>& values = offered[intOf(mode.value(QStringLiteral("value")))];
        for (const QVariant& settingValue : mode.value(QStringLiteral("settings")).toList()) {
            const QVariantMap setting = settingValue.toMap();
            if (!GoProConstants::subModeSettingIds().contains(QString::number(intOf(setting.value(QStringLiteral("id"))))))
                continue;
            for (const QVariant& option : setting.value(QStringLiteral("options")).toList())
                values.insert(intOf(option.toMap().value(QStringLiteral("value"))));
        }
    }
    m_cameraModeEntries.clear();
    for (const GoProModeEntry& row : GoProConstants::subModeTable()) {
        const int subMode = GoProConstants::subModeValueOf(row);
        if (!GoProConstants::isModeListRow(row.index) || subMode < 0)
            continue;
        const auto modeOffers = offered.constFind(GoProConstants::modeValueOfType(row.modeType));
        if (modeOffers != offered.cend() && modeOffers.value().contains(subMode))
            m_cameraModeEntries.append(row);
    }

    // 3. Page order.
    QVector<SettingSectionPtr> sorted;
    for (const auto& section : qAsConst(m_definition.sections)) {
        section.first->order = GoProConstants::sectionOrder(section.first->key);
        sorted.append(section.first);
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const SettingSectionPtr& a, const SettingSectionPtr& b) { return a->order < b->order; });

    // 4. The settings page, by widget type.
    for (const SettingSectionPtr& section : qAsConst(sorted)) {
        for (const auto& entry : qAsConst(m_definition.sections)) {
            if (entry.first != section)
                continue;
            appendSectionFields(section, entry.second);
        }
    }

    // 5. The model takes the definition. A MAC that is not 12 hex digits (cameras may send
    // "redacted") leaves the stored one in place: zeros would wake nothing.
    const QString mac = isValidMacText(m_definition.apMac) ? m_definition.apMac : macAddress();
    m_settingsModel->setDefinition(m_definition, m_commandUrls, mac);
    m_settingsModel->sortedSections = sorted;

    // 6. Store the camera again with the MAC it reported.
    emit cameraOptionsFinished(false);

    // 7. Mode selector.
    for (const GoProModeEntry& row : qAsConst(m_cameraModeEntries)) {
        cameraModes()->append(new KeyValueItem(
            row.name, GoProConstants::modeGroupName(row.modeType) + QStringLiteral(": ") + row.name));
    }

    // 8. Connected.
    qCDebug(lcGoPro) << "Camera" << name() << ": definition of" << m_definition.modelName << "read,"
                     << m_definition.settings.size() << "settings," << m_cameraModeEntries.size() << "modes";
    update_connectionState(CS_Connected);
}

void GoProHero4Camera::processStatus(const QVariantMap& root)
{
    GoProCameraNewImpl& model = *m_settingsModel;

    // 1. A camera that is shutting down ends the connection; polling it on would only count
    // failures.
    if (intOf(root.value(QStringLiteral("state")).toMap().value(QStringLiteral("shutdown_pending"))) == 1) {
        setConnectionLossReason(tr("The camera is shutting down."));
        disconnectFromCamera();
        return;
    }

    // 2. The preview flags are always on.
    if (!model.isValueActive(GoProConstants::VALUE_PREVIEW_AVAILABLE))
        model.setValue(GoProConstants::VALUE_PREVIEW_AVAILABLE, 1);
    if (!model.isValueActive(GoProConstants::VALUE_PREVIEW_ACTIVE))
        model.setValue(GoProConstants::VALUE_PREVIEW_ACTIVE, 1);

    // 3. Status values, in ascending key-text order (QVariantMap's order).
    QMap<QString, int> local;
    auto enter = [&local](const QString& key, int value) {
        if (!local.contains(key))
            local.insert(key, value);
    };
    bool modeChanged = false;
    const QVariantMap status = root.value(QStringLiteral("status")).toMap();
    for (auto it = status.cbegin(); it != status.cend(); ++it) {
        const QString& id = it.key();
        const qint64 v = GoProRequests::replyNumber(it.value());
        if (id == GoProConstants::STATUS_BUSY) {
            model.busy = v > 0;
        } else if (id == GoProConstants::STATUS_RECORDING) {
            model.recording = v > 0;
            if (model.recording) {
                update_recordingState(model.currentCameraModeValue == GoProConstants::modeValueOfType(1) ? RS_Video
                                                                                                          : RS_Photo);
            } else {
                update_recordingState(RS_Idle);
            }
        } else if (id == GoProConstants::STATUS_RECORDING_DURATION) {
            if (v != model.recordingDuration) {
                model.recordingDuration = v;
                update_recordingDuration(int(v));
            }
        } else if (id == GoProConstants::STATUS_BATTERY_LEVEL) {
            if (v != model.statusBatteryLevel) {
                model.statusBatteryLevel = int(v);
                model.updateValue(GoProConstants::GPCAMERA_BATTERY_LEVEL_ID, int(v));
                enter(GoProConstants::GPCAMERA_BATTERY_LEVEL_ID, int(v));
            }
        } else if (id == GoProConstants::STATUS_REMAINING_PHOTOS) {
            if (v != model.remainingPhotos) {
                model.remainingPhotos = v;
                update_remainingPhotos(int(v));
            }
        } else if (id == GoProConstants::STATUS_REMAINING_VIDEO_SECONDS) {
            const qint64 minutes = v / 60;
            if (minutes != model.remainingVideoMinutes) {
                model.remainingVideoMinutes = minutes;
                update_remainingRecordingDuration(int(v));
            }
        } else if (id == GoProConstants::STATUS_PHOTOS_CAPTURED) {
            if (v != model.photosCaptured) {
                model.photosCaptured = v;
                update_photosCaptured(int(v));
            }
        } else if (id == GoProConstants::STATUS_VIDEOS_CAPTURED) {
            if (v != model.videosCaptured) {
                model.videosCaptured = v;
                update_videosCaptured(int(v));
            }
        } else if (id == GoProConstants::STATUS_MODE) {
            if (v != model.currentCameraModeValue) {
                model.currentCameraModeValue = int(v);
                model.currentMode = GoProConstants::findModeEntry(int(v), GoProConstants::subModeValueOf(model.currentMode));
                modeChanged = true;
            }
        } else if (id == GoProConstants::STATUS_SUB_MODE) {
            const GoProModeEntry entry = GoProConstants::findModeEntry(model.currentCameraModeValue, int(v));
            if (entry.index != model.currentMode.index) {
                model.currentMode = entry;
                modeChanged = true;
            }
        } else if (id == GoProConstants::STATUS_LOCATE) {
            if ((v > 0) != model.locate) {
                model.locate = v > 0;
                enter(GoProConstants::GPCAMERA_LOCATE_ID, model.locate ? 1 : 0);
            }
        } else if (id == GoProConstants::STATUS_VIDEO_PROTUNE_DEFAULT) {
            if ((v > 0) != model.videoProtuneDefault) {
                model.videoProtuneDefault = v > 0;
                enter(GoProConstants::GPCAMERA_VIDEO_PROTUNE_RESET_TO_DEFAULT, model.videoProtuneDefault ? 1 : 0);
            }
        } else if (id == GoProConstants::STATUS_PHOTO_PROTUNE_DEFAULT) {
            if ((v > 0) != model.photoProtuneDefault) {
                model.photoProtuneDefault = v > 0;
                enter(GoProConstants::GPCAMERA_PHOTO_PROTUNE_RESET_TO_DEFAULT, model.photoProtuneDefault ? 1 : 0);
            }
        } else if (id == GoProConstants::STATUS_MULTISHOT_PROTUNE_DEFAULT) {
            if ((v > 0) != model.multishotProtuneDefault) {
                model.multishotProtuneDefault = v > 0;
                enter(GoProConstants::GPCAMERA_MULTISHOT_PROTUNE_RESET_TO_DEFAULT,
                      model.multishotProtuneDefault ? 1 : 0);
            }
        } else if (id == GoProConstants::STATUS_49) {
            if (v != model.status49)
                model.status49 = v;
        }
    }

    // 4. Setting values.
    const QVariantMap settings = root.value(QStringLiteral("settings")).toMap();
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        enter(it.key(), intOf(it.value()));

    // 5. Apply them.
    if (model.applyValues(local)) {
        updateSelectionLists();
    } else if (modeChanged) {
        model.applyFilters();
        updateSelectionLists();
    }

    // 6. The mode selector follows the current mode.
    if (modeChanged || currentCameraModeIndex() < 0) {
        for (int i = 0; i < m_cameraModeEntries.size(); ++i) {
            if (m_cameraModeEntries.at(i) == model.currentMode) {
                update_currentCameraModeIndex(i);
                break;
            }
        }
    }

    // 7. Shown states.
    updateWidgetVisibility();
}
