// Status polling of the GoPro Hero 2 / Hero 3 driver: one request at a time on the status
// downloader, chained "/bacpac/se" -> "/camera/se" or "/camera/sx" -> "/camera/cv".
#include "cameras/gopro/goprohero3camera.h"

#include "cameras/gopro/goprohero3log.h"
#include "cameras/gopro/goprohero3protocol.h"
#include "cameras/gopro/goprohero3records.h"
#include "media/httpdownloader.h"

#include <QIODevice>

using namespace Hero3Protocol;

void GoProHero3Camera::requestStatusUpdate()
{
    if (connectionState() != CS_Connected || !m_statusDownloader || m_statusDownloader->isBusy()
        || m_statusStage != Stage_Idle)
        return;
    m_statusStage = Stage_BackpackStatus;
    sendStatusRequest(kBackpackStatus);
}

void GoProHero3Camera::sendStatusRequest(const QString& path)
{
    const QString url = baseAddress() + path + QStringLiteral("?t=")
                        + QString::fromLatin1(QUrl::toPercentEncoding(m_password));
    m_statusDownloader->startDownload(url, false, nullptr, QByteArray(), QNetworkAccessManager::GetOperation);
}

void GoProHero3Camera::statusDownloadFinished(QIODevice* device, AbstractDownloader::DownloadResult result,
                                              QString errorMessage)
{
    QByteArray reply;
    if (device) {
        if (result == AbstractDownloader::DownloadResult_Ok) {
            device->seek(0);
            reply = device->readAll();
        }
        device->close();
        device->deleteLater();
    }
    if (!errorMessage.isEmpty())
        qCDebug(lcGoProHero3).noquote() << "Camera" << name() << ":" << redacted(errorMessage);

    if (result == AbstractDownloader::DownloadResult_Canceled)
        return; // a disconnect or a new connection stopped it
    // A reply that crossed a disconnect changes nothing and asks for nothing more.
    if (connectionState() != CS_Connected) {
        m_statusStage = Stage_Idle;
        return;
    }
    if (result != AbstractDownloader::DownloadResult_Ok) {
        m_statusStage = Stage_Idle;
        countConnectionFailure(redacted(errorMessage));
        return;
    }

    // An empty or short record (a 204, a 200 without a body, a reply cut at a record's
    // length) is no status: read as one, it would show a recording camera as stopped and an
    // empty battery. It is a failed poll; the last known state stays.
    const QString fault = recordFault(reply);
    if (!fault.isEmpty()) {
        m_statusStage = Stage_Idle;
        qCDebug(lcGoProHero3).noquote() << "Camera" << name() << ":" << fault;
        countConnectionFailure(fault);
        return;
    }

    switch (m_statusStage) {
    case Stage_BackpackStatus:
        handleBackpackStatus(reply);
        break;
    case Stage_CameraStatus:
        handleCameraStatus(reply);
        break;
    case Stage_CameraInfo:
        handleCameraInfo(reply);
        break;
    default:
        break;
    }
}

QString GoProHero3Camera::recordFault(const QByteArray& reply) const
{
    int needed = 0;
    switch (m_statusStage) {
    case Stage_BackpackStatus:
        needed = Hero3Records::kBackpackStatusBytes;
        break;
    case Stage_CameraStatus:
        needed = m_modelCode >= 2 ? Hero3Records::kExtendedCameraStatusBytes : Hero3Records::kCameraStatusBytes;
        break;
    default:
        return QString(); // the camera information is texts that end where the reply ends
    }
    if (reply.isEmpty())
        return tr("The camera's status reply was empty.");
    if (reply.size() < needed)
        return tr("The camera's status reply was too short (%1 of %2 bytes).").arg(reply.size()).arg(needed);
    return QString();
}

void GoProHero3Camera::handleBackpackStatus(const QByteArray& reply)
{
    const Hero3BackpackStatus status = Hero3Records::decodeBackpackStatus(reply);
    m_modelCode = status.modelCode;
    if (!status.cameraStateAvailable) {
        // A whole poll: the camera answers.
        m_connectionFailureCount = 0;
        m_statusStage = Stage_Idle;
        return;
    }
    m_statusStage = Stage_CameraStatus;
    sendStatusRequest(m_modelCode <= 1 ? kCameraStatus : kCameraStatusEx);
}

void GoProHero3Camera::handleCameraStatus(const QByteArray& reply)
{
    const Hero3CameraStatus status = Hero3Records::decodeCameraStatus(reply, m_modelCode >= 2);
    // A readable status: the failures counted so far were passing ones.
    m_connectionFailureCount = 0;

    // The mode of the previous reply tells what is being recorded.
    if (status.recording)
        update_recordingState(m_cameraMode == 0 ? RS_Video : RS_Photo);
    else
        update_recordingState(RS_Idle);
    m_cameraMode = status.cameraMode;

    update_batteryLevel(status.batteryLevel());
    update_remainingPhotos(status.remainingPhotos);
    update_photosCaptured(status.photosCaptured);
    update_videosCaptured(status.videosCaptured);
    m_remainingVideoSeconds = status.remainingVideoSeconds;
    // In seconds, as every driver reports it.
    update_remainingRecordingDuration(status.remainingVideoSeconds);
    if (status.cameraMode < cameraModes()->count())
        update_currentCameraModeIndex(status.cameraMode);

    if (!m_settingsPageBuilt) {
        m_settingsPageBuilt = true;
        loadJsonMasterSettings(m_modelCode);
        loadJsonAppValues(m_modelCode);
    }
    for (auto it = status.settingValues.constBegin(); it != status.settingValues.constEnd(); ++it)
        m_currentValues.insert(it.key(), it.value());
    applyCurrentSettingValues();

    if (m_firmware.isEmpty()) {
        m_statusStage = Stage_CameraInfo;
        sendStatusRequest(kCameraInfo);
    } else {
        m_statusStage = Stage_Idle;
    }
}

void GoProHero3Camera::handleCameraInfo(const QByteArray& reply)
{
    const Hero3CameraInfo info = Hero3Records::decodeCameraInfo(reply);
    m_firmware = info.firmware;
    m_cameraName = info.name;
    m_statusStage = Stage_Idle;
}

QString GoProHero3Camera::informationText() const
{
    QString text;
    text += QStringLiteral("Photos: %1\n").arg(photosCaptured());
    text += QStringLiteral("Videos: %1\n").arg(videosCaptured());
    text += QStringLiteral("Remaining photos: %1\n").arg(remainingPhotos());
    text += QStringLiteral("Remaining video time: ")
            + QString::asprintf("%02d:%02d", m_remainingVideoSeconds / 60, m_remainingVideoSeconds % 60)
            + QLatin1Char('\n');
    text += QStringLiteral("Camera name: %1\n").arg(m_cameraName);
    text += QStringLiteral("Version: %1.%2.%3.%4\n")
                .arg(m_versionParts[0])
                .arg(m_versionParts[1])
                .arg(m_versionParts[2])
                .arg(m_versionParts[3]);
    return text;
}

void GoProHero3Camera::showCameraInformation()
{
    emit showMessageDialog(tr("SD card information"), informationText());
}
