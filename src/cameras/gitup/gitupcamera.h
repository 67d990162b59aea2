#pragma once

#include "cameras/abstractipcamera.h"

// Placeholder for the Gitup Git2: an IP camera without a protocol. It keeps the IP camera's
// settings and pages and never connects; every operation answers that it is not supported.
class GitupGit2Camera : public AbstractIPCamera
{
    Q_OBJECT
public:
    GitupGit2Camera(const QString& name, CameraModel::ModelId modelId, QObject* parent = nullptr);

    void sendRawCommand(QString path, int timeoutMs, const CommandCallback& callback,
                        QVariantMap headers = QVariantMap()) override;
    void sendCameraCommand(QString command, const CommandCallback& callback) override;
    void changeCameraMode(int modeIndex, const CommandCallback& callback) override;
    void startRecording(const CommandCallback& callback) override;
    void stopRecording(const CommandCallback& callback) override;
    void tagMoment(const CommandCallback& callback) override;
    void powerOffCamera(const CommandCallback& callback) override;
    bool startLivePreview(const CommandCallback& callback, bool createDecoder) override;
    void stopLivePreview(const CommandCallback& callback) override;
    void refreshMediaItems(const CommandCallback& callback, bool loadThumbnails) override;
    void deleteMediaItem(MediaItem* item, const CommandCallback& callback) override;
    QString getLiveStreamUrl() override;

public slots:
    void showSettings() override;
    void connectToCamera() override;
    void disconnectFromCamera() override;
    void requestStatusUpdate() override;
    void startMediaDownload(MediaDownloadItem* item) override;

private:
    void refuse(const CommandCallback& callback);
};
