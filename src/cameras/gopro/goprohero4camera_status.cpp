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
#include <QHash>
#include <QSet>

#include <algorithm>
#include <functional>
#include <limits>

namespace {

int intOf(const QVariant& value)
{
    return int(qBound<qint64>(std::numeric_limits<int>::min(), GoProRequests::replyNumber(value),
                              std::numeric_limits<int>::max()));
}

// One pass over a status reply: the camera and its model, the setting values the status enters
// (the first value of a key wins) and whether the mode changed.
struct StatusPass
{
    GoProHero4Camera& camera;
    GoProCameraNewImpl& model;
    QMap<QString, int> local;
    bool modeChanged = false;

    void enter(const QString& key, int value)
    {
        if (!local.contains(key))
            local.insert(key, value);
    }
};

using StatusUpdater = std::function<void(StatusPass&, qint64)>;

// One status value: its id and what its value updates.
struct StatusField
{
    QString id;
    StatusUpdater update;
};

// A number the camera shows: kept in the model's field, passed on to the camera's property
// when it changed.
StatusField counter(const QString& id, qint64 GoProCameraNewImpl::*field, bool (AbstractCamera::*updater)(const int&))
{
    return {id, [field, updater](StatusPass& pass, qint64 v) {
                if (v != pass.model.*field) {
                    pass.model.*field = v;
                    (pass.camera.*updater)(int(v));
                }
            }};
}

// A flag kept in the model's field that is also the value of a setting of the page.
StatusField flag(const QString& id, bool GoProCameraNewImpl::*field, const QString& settingId)
{
    return {id, [field, settingId](StatusPass& pass, qint64 v) {
                if ((v > 0) != pass.model.*field) {
                    pass.model.*field = v > 0;
                    pass.enter(settingId, pass.model.*field ? 1 : 0);
                }
            }};
}

// The status values the driver reads, by id; the others are ignored.
const QHash<QString, StatusUpdater>& statusFields()
{
    using C = GoProConstants;
    using Model = GoProCameraNewImpl;
    static const QHash<QString, StatusUpdater> table = [] {
        const StatusField fields[] = {
            {C::STATUS_BUSY, [](StatusPass& pass, qint64 v) { pass.model.busy = v > 0; }},
            {C::STATUS_RECORDING,
             [](StatusPass& pass, qint64 v) {
                 pass.model.recording = v > 0;
                 if (!pass.model.recording)
                     pass.camera.update_recordingState(AbstractCamera::RS_Idle);
                 else if (pass.model.currentCameraModeValue == C::modeValueOfType(1))
                     pass.camera.update_recordingState(AbstractCamera::RS_Video);
                 else
                     pass.camera.update_recordingState(AbstractCamera::RS_Photo);
             }},
            counter(C::STATUS_RECORDING_DURATION, &Model::recordingDuration, &AbstractCamera::update_recordingDuration),
            {C::STATUS_BATTERY_LEVEL,
             [](StatusPass& pass, qint64 v) {
                 if (v != pass.model.statusBatteryLevel) {
                     pass.model.statusBatteryLevel = int(v);
                     pass.model.updateValue(C::GPCAMERA_BATTERY_LEVEL_ID, int(v));
                     pass.enter(C::GPCAMERA_BATTERY_LEVEL_ID, int(v));
                 }
             }},
            counter(C::STATUS_REMAINING_PHOTOS, &Model::remainingPhotos, &AbstractCamera::update_remainingPhotos),
            // Seconds, compared by the minute.
            {C::STATUS_REMAINING_VIDEO_SECONDS,
             [](StatusPass& pass, qint64 v) {
                 const qint64 minutes = v / 60;
                 if (minutes != pass.model.remainingVideoMinutes) {
                     pass.model.remainingVideoMinutes = minutes;
                     pass.camera.update_remainingRecordingDuration(int(v));
                 }
             }},
            counter(C::STATUS_PHOTOS_CAPTURED, &Model::photosCaptured, &AbstractCamera::update_photosCaptured),
            counter(C::STATUS_VIDEOS_CAPTURED, &Model::videosCaptured, &AbstractCamera::update_videosCaptured),
            {C::STATUS_MODE,
             [](StatusPass& pass, qint64 v) {
                 if (v != pass.model.currentCameraModeValue) {
                     pass.model.currentCameraModeValue = int(v);
                     pass.model.currentMode = C::findModeEntry(int(v), C::subModeValueOf(pass.model.currentMode));
                     pass.modeChanged = true;
                 }
             }},
            {C::STATUS_SUB_MODE,
             [](StatusPass& pass, qint64 v) {
                 const GoProModeEntry entry = C::findModeEntry(pass.model.currentCameraModeValue, int(v));
                 if (entry.index != pass.model.currentMode.index) {
                     pass.model.currentMode = entry;
                     pass.modeChanged = true;
                 }
             }},
            flag(C::STATUS_LOCATE, &Model::locate, C::GPCAMERA_LOCATE_ID),
            flag(C::STATUS_VIDEO_PROTUNE_DEFAULT, &Model::videoProtuneDefault, C::GPCAMERA_VIDEO_PROTUNE_RESET_TO_DEFAULT),
            flag(C::STATUS_PHOTO_PROTUNE_DEFAULT, &Model::photoProtuneDefault, C::GPCAMERA_PHOTO_PROTUNE_RESET_TO_DEFAULT),
            flag(C::STATUS_MULTISHOT_PROTUNE_DEFAULT, &Model::multishotProtuneDefault,
                 C::GPCAMERA_MULTISHOT_PROTUNE_RESET_TO_DEFAULT),
            {C::STATUS_49, [](StatusPass& pass, qint64 v) { pass.model.status49 = v; }},
        };
        QHash<QString, StatusUpdater> byId;
        for (const StatusField& field : fields)
            byId.insert(field.id, field.update);
        return byId;
    }();
    return table;
}

} // namespace

void GoProHero4Camera::processStatusReply(const QByteArray& reply)
{
    // The definition, read once when connecting, may be larger; a status may not.
    if (connectionState() != CS_Connecting && reply.size() > kMaxStatusReplyBytes) {
        qCWarning(lcGoPro) << "Camera" << name() << ": status reply of" << reply.size() << "bytes not read (limit"
                           << kMaxStatusReplyBytes << "bytes)";
        countFailedReply(tr("The camera's status reply was larger than %1 bytes.").arg(kMaxStatusReplyBytes));
        emit statusReplyProcessed();
        return;
    }
    const QByteArray json = GoProRequests::jsonPart(reply);
    QJsonParseError error;
    const QJsonDocument document = readJson(json, &error);
    if (json.isEmpty() || error.error != QJsonParseError::NoError || !document.isObject()) {
        countFailedReply(json.isEmpty() ? tr("The camera's status reply was empty.")
                                        : tr("The camera's status reply could not be read."));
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
    m_statusPollRead = m_statusPollInFlight;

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
    StatusPass pass{*this, model, {}, false};
    const QHash<QString, StatusUpdater>& fields = statusFields();
    const QVariantMap status = root.value(QStringLiteral("status")).toMap();
    for (auto it = status.cbegin(); it != status.cend(); ++it) {
        const auto field = fields.constFind(it.key());
        if (field != fields.cend())
            field.value()(pass, GoProRequests::replyNumber(it.value()));
    }

    // 4. Setting values.
    const QVariantMap settings = root.value(QStringLiteral("settings")).toMap();
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        pass.enter(it.key(), intOf(it.value()));

    // 5. Apply them.
    const bool modeChanged = pass.modeChanged;
    if (model.applyValues(pass.local)) {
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
