#include "cameras/abstractcamera.h"

#include "cameras/cameralistmodel.h"
#include "cameras/cameralog.h"
#include "media/mediadownloadmanager.h"

AbstractCamera::AbstractCamera(const QString& name, CameraModel::ModelId modelId, QObject* parent)
    : AbstractDatabaseStorageItem(AbstractDatabaseStorageItem::ST_Camera, parent)
    , m_constructedModelId(modelId)
{
    m_name = name;
    m_connectionState = CS_Disconnected;
    m_connectedTarget = CT_ShowControls;
    m_requiresPairing = false;
    m_hasMediaBrowser = false;
    m_hasLivePreview = false;
    m_hasTagMoment = false;
    m_hasPowerOff = false;
    m_silentMode = false;
    m_autoConnect = false;
    m_isTemporaryCamera = false;
    m_defaultTimeout = 2000;
    m_recordingDuration = 0;
    m_remainingRecordingDuration = 0;
    m_batteryLevel = 0;
    m_photosCaptured = 0;
    m_videosCaptured = 0;
    m_remainingPhotos = 0;
    m_recordingState = RS_Idle;
    m_cameraModes = new KeyValueItemList(this);
    m_currentCameraModeIndex = -1;
    m_mediaItems = new MediaItemModel(this);
    m_model = CameraModelList::instance()->findByModelId(modelId);

    connect(this, &AbstractCamera::cameraOptionsFinished, this, &AbstractCamera::saveAfterOptions);
}

AbstractCamera::~AbstractCamera()
{
    // Leave the camera table while the camera part of the object is still whole: views and
    // slots that react to the removed row may still read the camera.
    CameraListModel::forgetCamera(this);
}

bool AbstractCamera::update_connectionState(const AbstractCamera::ConnectionState& connectionState)
{
    if (m_connectionState == connectionState)
        return false;
    m_connectionState = connectionState;
    if (connectionState == CS_Connecting && !m_connectionLossReason.isEmpty()) {
        m_connectionLossReason.clear();
        emit connectionLossReasonChanged(m_connectionLossReason);
    }
    if (connectionState == CS_Disconnected) {
        // However the connection ended (the user, a script, a lost link), nothing of the
        // preview may go on: no keep-alive, no stream fetched from a camera that is gone.
        // Every driver answers a stop while disconnected without sending anything.
        stopLivePreview(CommandCallback());
    }
    emit connectionStateChanged(m_connectionState);
    return true;
}

void AbstractCamera::setConnectionLossReason(const QString& reason)
{
    if (reason.isEmpty() || reason == m_connectionLossReason)
        return;
    qCWarning(lcCameras).noquote() << "Camera" << m_name << ":" << reason;
    m_connectionLossReason = reason;
    emit connectionLossReasonChanged(m_connectionLossReason);
    emit loggerMessage(reason, QVariant());
}

bool AbstractCamera::update_model(CameraModel* model)
{
    if (m_model == model)
        return false;
    m_model = model;
    emit modelChanged(m_model);
    return true;
}

bool AbstractCamera::update_cameraModes(KeyValueItemList* cameraModes)
{
    if (m_cameraModes == cameraModes)
        return false;
    m_cameraModes = cameraModes;
    emit cameraModesChanged(m_cameraModes);
    return true;
}

bool AbstractCamera::update_mediaItems(MediaItemModel* mediaItems)
{
    if (m_mediaItems == mediaItems)
        return false;
    m_mediaItems = mediaItems;
    emit mediaItemsChanged(m_mediaItems);
    return true;
}

void AbstractCamera::loadFromMap(const QVariantMap& map)
{
    if (map.contains(QStringLiteral("name")))
        update_name(map.value(QStringLiteral("name")).toString());
    if (map.contains(QStringLiteral("autoConnect")))
        update_autoConnect(map.value(QStringLiteral("autoConnect")).toBool());
    if (map.contains(QStringLiteral("CT_target"))) {
        bool ok = false;
        const int target = map.value(QStringLiteral("CT_target")).toInt(&ok);
        // A damaged row must not put a value outside the enumeration into the camera.
        if (ok && target >= CT_DoNothing && target < CT_LAST_ENTRY)
            update_connectedTarget(static_cast<ConnectedTarget>(target));
        else
            qCWarning(lcCameras) << "Camera" << m_name << ": ignoring stored post-connect action"
                                 << map.value(QStringLiteral("CT_target"));
    }
}

QVariantMap AbstractCamera::saveToMap()
{
    QVariantMap map;
    map.insert(QStringLiteral("name"), m_name);
    // The constructed id, not the entry's: a camera without catalogue entry must come back
    // as the same driver class.
    map.insert(QStringLiteral("modelId"), m_model ? static_cast<int>(m_model->modelId())
                                                  : static_cast<int>(m_constructedModelId));
    map.insert(QStringLiteral("autoConnect"), m_autoConnect);
    map.insert(QStringLiteral("CT_target"), static_cast<int>(m_connectedTarget));
    return map;
}

AbstractDatabaseStorageItem* AbstractCamera::createFromMap(const QVariant& data)
{
    const QVariantMap map = data.toMap();
    if (!map.contains(QStringLiteral("modelId")))
        return nullptr;
    bool ok = false;
    const int modelId = map.value(QStringLiteral("modelId")).toInt(&ok);
    if (!ok || modelId < 0 || modelId >= CameraModel::kModelIdCount) {
        qCWarning(lcCameras) << "Stored camera has an unknown model id" << map.value(QStringLiteral("modelId"));
        return nullptr;
    }
    Factory factory = installedFactory();
    if (!factory) {
        qCWarning(lcCameras) << "No camera factory in this program: stored camera of model" << modelId
                             << "not rebuilt";
        return nullptr;
    }
    return factory(QString(), static_cast<CameraModel::ModelId>(modelId), nullptr);
}

AbstractCamera::Factory& AbstractCamera::installedFactory()
{
    static Factory factory = nullptr;
    return factory;
}

void AbstractCamera::installFactory(Factory factory)
{
    installedFactory() = factory;
}

AbstractCamera* AbstractCamera::createThroughFactory(const QString& name, CameraModel::ModelId modelId, QObject* parent)
{
    const Factory factory = installedFactory();
    return factory ? factory(name, modelId, parent) : nullptr;
}

void AbstractCamera::initialize()
{
}

QString AbstractCamera::getConnectionStateString(ConnectionState state) const
{
    switch (state) {
    case CS_Disconnecting:
        return tr("Disconnecting");
    case CS_Disconnected:
        return tr("Disconnected");
    case CS_Connecting:
        return tr("Connecting");
    case CS_Connected:
        return tr("Connected");
    }
    return QString();
}

QString AbstractCamera::getConnectedTargetString(ConnectedTarget target) const
{
    switch (target) {
    case CT_DoNothing:
        return tr("Do nothing");
    case CT_ShowControls:
        return tr("Show controls");
    case CT_ShowSettings:
        return tr("Show settings");
    case CT_ShowMediaBrowser:
        return tr("Show media browser");
    case CT_ShowLivePreview:
        return tr("Show live preview");
    case CT_LAST_ENTRY:
        break;
    }
    return QString();
}

AbstractLiveStreamDecoder* AbstractCamera::getLiveStreamDecoder() const
{
    return m_liveStreamDecoder.data();
}

void AbstractCamera::setLiveStreamDecoder(AbstractLiveStreamDecoder* decoder)
{
    m_liveStreamDecoder = decoder;
}

void AbstractCamera::setPreviewRestarter(QObject* owner, const PreviewRestarter& restarter)
{
    m_previewRestarterOwner = owner;
    m_previewRestarter = restarter;
}

void AbstractCamera::clearPreviewRestarter(const QObject* owner)
{
    if (m_previewRestarterOwner.data() != owner)
        return;
    m_previewRestarterOwner.clear();
    m_previewRestarter = nullptr;
}

void AbstractCamera::reportPreviewFailure(const QLoggingCategory& category, const QString& message, bool streamLost,
                                          const QString& title, const QString& startFailureText, const char* what)
{
    // Copied first: the window may give its hand back while it takes the failure.
    const PreviewRestarter restarter = m_previewRestarterOwner ? m_previewRestarter : PreviewRestarter();
    bool lost = streamLost;
    const PreviewFailureAnswer taken = restarter ? restarter(message, lost) : PFA_Tell;
    if (taken == PFA_Restarting) {
        qCInfo(category).noquote() << "Camera" << name() << ": preview interrupted, starting it again:" << message;
        return;
    }
    if (taken == PFA_Told) {
        qCInfo(category).noquote() << "Camera" << name() << ": the given-up preview reported its end again:" << message;
        return;
    }
    qCWarning(category).noquote() << "Camera" << name() << ":" << what << message;
    emit showMessageDialog(title, AbstractLiveStreamDecoder::previewFailureText(lost, startFailureText));
}

void AbstractCamera::answer(const CommandCallback& callback, AppConstants::CommandResult result,
                            const QString& message, const QByteArray& data)
{
    if (callback)
        callback(result, message, data);
}

QString AbstractCamera::notConnectedText()
{
    return tr("The camera is not connected.");
}

bool AbstractCamera::refuseUnlessConnected(const CommandCallback& callback)
{
    if (m_connectionState == CS_Connected)
        return false;
    answer(callback, AppConstants::CommandResult_Error, notConnectedText());
    return true;
}

bool AbstractCamera::refuseWhileDisconnected(const CommandCallback& callback)
{
    if (m_connectionState != CS_Disconnected && m_connectionState != CS_Disconnecting)
        return false;
    answer(callback, AppConstants::CommandResult_Error, notConnectedText());
    return true;
}

void AbstractCamera::failDownload(MediaDownloadItem* item, const QString& reason)
{
    if (!item || item->isEnded())
        return;
    qCWarning(lcCameras) << "Camera" << m_name << ": download not possible:" << reason;
    item->setErrorText(reason);
    item->update_downloadStatus(MediaDownloadItem::DS_Failed);
}

QString AbstractCamera::getConnectionErrorString()
{
    return tr("Error while connecting to the camera. Make sure that the camera is correctly setup and connected.");
}

void AbstractCamera::startPairing()
{
}

MediaDownloadItem* AbstractCamera::downloadMediaItem(MediaItem* media, const CommandCallback& callback,
                                                     bool deleteFromCameraAfterDownload, QString targetPath)
{
    if (!media) {
        answer(callback, AppConstants::CommandResult_Error, tr("No media item given."));
        return nullptr;
    }
    auto* item = new MediaDownloadItem(media, nullptr);
    item->update_deleteMediaFromCameraAfterDownload(deleteFromCameraAfterDownload);
    item->update_targetPath(targetPath);
    // One answer when the entry ends (a cancel too: a waiting script must learn of it). It is
    // tied to the entry, not the camera: a camera removed mid-download still answers.
    item->answerWhenEnded(nullptr, callback);
    item->update_ptrCamera(this);
    MediaDownloadManager::instance()->append(item);
    startMediaDownload(item);
    return item;
}
