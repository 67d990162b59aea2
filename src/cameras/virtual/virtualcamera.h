#pragma once

#include "cameras/abstractcamera.h"

// A camera without hardware: connects after a visible delay, records in state only, offers
// one mode and previews a demonstration video. Lets the whole program be used without a camera.
class VirtualCamera : public AbstractCamera
{
    Q_OBJECT
public:
    // The visible delay of the simulated connection.
    static constexpr int kConnectDelayMs = 1000;
    // Pause after each picture packet so the demonstration video plays at about its own
    // speed: one frame interval of the shipped 25 fps video (its sound is not read). A shorter
    // pause lets the decoder run ahead and the viewer show the clip several times too fast.
    static constexpr unsigned long kPreviewSleepMs = 40;

    VirtualCamera(const QString& name, CameraModel::ModelId modelId, QObject* parent = nullptr);
    ~VirtualCamera() override;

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

    // The simulated connection's delay; kConnectDelayMs unless set (tests take a short one).
    void setConnectDelayMs(int ms) { m_connectDelayMs = ms; }

    // The one setting of the settings page; not stored.
    bool dummySetting() const { return m_dummySetting; }

public slots:
    void showSettings() override;
    void connectToCamera() override;
    void disconnectFromCamera() override;
    void requestStatusUpdate() override;
    void startMediaDownload(MediaDownloadItem* item) override;

private:
    bool m_dummySetting = false;
    // Tells the pending connect delay whether it still belongs to the current attempt.
    int m_connectAttempt = 0;
    int m_connectDelayMs = kConnectDelayMs;
};
