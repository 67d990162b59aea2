#pragma once

#include "cameras/cameramodel.h"
#include "common/appconstants.h"
#include "common/property.h"
#include "fields/requestsignals.h"
#include "live/abstractlivestreamdecoder.h"
#include "media/mediaitemmodel.h"
#include "models/keyvalueitem.h"
#include "storage/abstractdatabasestorageitem.h"

#include <QPointer>
#include <QSize>
#include <QVariant>
#include <QVariantMap>

class GenericFieldList;
class ListSelectionObject;
class MediaDownloadItem;
class MediaItem;
class MenuInfoItemList;
class ProgressObject;
class QuestionObject;
class TextInputObject;

// The one interface through which the program sees a camera. Every driver derives from it
// (directly or through AbstractIPCamera). All members run on the GUI thread.
//
// Every operation that takes a CommandCallback calls it exactly once when it ends, with
// CommandResult_Ok or CommandResult_Error (plus a reason); an operation a camera cannot do
// answers CommandResult_Error rather than staying silent, since scripts wait for the answer.
// A camera never opens a window: it emits the request signals below and its owner relays them.
class AbstractCamera : public AbstractDatabaseStorageItem
{
    Q_OBJECT
public:
    enum ConnectionState {
        CS_Disconnecting = 0,
        CS_Disconnected = 1,
        CS_Connecting = 2,
        CS_Connected = 3,
    };
    Q_ENUM(ConnectionState)

    enum RecordingState {
        RS_Idle = 0,
        RS_Video = 1,
        RS_Photo = 2,
    };
    Q_ENUM(RecordingState)

    enum ConnectedTarget {
        CT_DoNothing = 0,
        CT_ShowControls = 1,
        CT_ShowSettings = 2,
        CT_ShowMediaBrowser = 3,
        CT_ShowLivePreview = 4,
        CT_LAST_ENTRY = 5,
    };
    Q_ENUM(ConnectedTarget)

    KX_READONLY_PROPERTY(QString, name)
    // Pointer properties are spelled out: the macro's const reference does not fit pointers.
    Q_PROPERTY(CameraModel* model READ model NOTIFY modelChanged)
    KX_READONLY_PROPERTY(AbstractCamera::ConnectionState, connectionState)
    KX_READONLY_PROPERTY(AbstractCamera::ConnectedTarget, connectedTarget)
    KX_READONLY_PROPERTY(bool, requiresPairing)
    KX_READONLY_PROPERTY(bool, hasMediaBrowser)
    KX_READONLY_PROPERTY(bool, hasLivePreview)
    KX_READONLY_PROPERTY(bool, hasTagMoment)
    KX_READONLY_PROPERTY(bool, hasPowerOff)
    KX_READONLY_PROPERTY(bool, silentMode)
    KX_READONLY_PROPERTY(bool, autoConnect)
    KX_READONLY_PROPERTY(bool, isTemporaryCamera)
    KX_READONLY_PROPERTY(int, defaultTimeout)
    KX_READONLY_PROPERTY(int, recordingDuration)
    KX_READONLY_PROPERTY(int, remainingRecordingDuration)
    KX_READONLY_PROPERTY(float, batteryLevel)
    KX_READONLY_PROPERTY(int, photosCaptured)
    KX_READONLY_PROPERTY(int, videosCaptured)
    KX_READONLY_PROPERTY(int, remainingPhotos)
    KX_READONLY_PROPERTY(AbstractCamera::RecordingState, recordingState)
    Q_PROPERTY(KeyValueItemList* cameraModes READ cameraModes NOTIFY cameraModesChanged)
    KX_READONLY_PROPERTY(int, currentCameraModeIndex)
    Q_PROPERTY(MediaItemModel* mediaItems READ mediaItems NOTIFY mediaItemsChanged)

public:
    CameraModel* model() const { return m_model.data(); }
    KeyValueItemList* cameraModes() const { return m_cameraModes; }
    MediaItemModel* mediaItems() const { return m_mediaItems; }

public slots:
    bool update_model(CameraModel* model);
    bool update_cameraModes(KeyValueItemList* cameraModes);
    bool update_mediaItems(MediaItemModel* mediaItems);

signals:
    void modelChanged(CameraModel* model);
    void cameraModesChanged(KeyValueItemList* cameraModes);
    void mediaItemsChanged(MediaItemModel* mediaItems);

public:
    AbstractCamera(const QString& name, CameraModel::ModelId modelId, QObject* parent = nullptr);
    ~AbstractCamera() override;

    // Stored map: "name", "modelId", "autoConnect", "CT_target". Overrides call the base
    // first and then read or add their own keys.
    void loadFromMap(const QVariantMap& map) override;
    QVariantMap saveToMap() override;
    // Recreates the right driver through the factory from a stored map's "modelId".
    AbstractDatabaseStorageItem* createFromMap(const QVariant& data) override;
    void initialize() override;

    // GET of a path on the camera; calls back with the reply body. Drivers without such
    // access answer CommandResult_Error.
    virtual void sendRawCommand(QString path, int timeoutMs, const CommandCallback& callback,
                                QVariantMap headers = QVariantMap()) = 0;
    // A command in the driver's own command language (scripts' custom camera commands).
    virtual void sendCameraCommand(QString command, const CommandCallback& callback) = 0;
    // Switches to the mode at that position of cameraModes.
    virtual void changeCameraMode(int modeIndex, const CommandCallback& callback) = 0;
    virtual void startRecording(const CommandCallback& callback) = 0;
    virtual void stopRecording(const CommandCallback& callback) = 0;
    virtual void tagMoment(const CommandCallback& callback) = 0;
    virtual void powerOffCamera(const CommandCallback& callback) = 0;
    // Starts the live stream; with createDecoder, creates a decoder on getLiveStreamUrl() when
    // none is alive. Returns true when the preview can be shown.
    virtual bool startLivePreview(const CommandCallback& callback, bool createDecoder) = 0;
    // Stops the stream and the decoder; getLiveStreamDecoder() is null afterwards.
    virtual void stopLivePreview(const CommandCallback& callback) = 0;
    // Lists the media of the card into mediaItems.
    virtual void refreshMediaItems(const CommandCallback& callback, bool loadThumbnails) = 0;
    virtual void deleteMediaItem(MediaItem* item, const CommandCallback& callback) = 0;
    // Queues a download of the item in the application's download queue and starts it.
    // The callback answers once when the entry ends (finished: ok; failed or canceled: error).
    virtual MediaDownloadItem* downloadMediaItem(MediaItem* media, const CommandCallback& callback,
                                                 bool deleteFromCameraAfterDownload, QString targetPath);

    // The text of a state, translated; empty for a value outside the enumeration.
    Q_INVOKABLE QString getConnectionStateString(ConnectionState state) const;
    Q_INVOKABLE QString getConnectedTargetString(ConnectedTarget target) const;

    // The current live stream decoder, or null when none is alive.
    AbstractLiveStreamDecoder* getLiveStreamDecoder() const;

    // The camera factory: a new camera of the driver class that serves the model id, or null
    // when no driver serves it (the caller checks). The caller owns the result. Defined in the
    // factory library (kx_camerafactory), which links every driver.
    static AbstractCamera* createCamera(QString name, CameraModel::ModelId modelId, QObject* parent = nullptr);
    // The camera core knows no driver: the factory library installs createCamera here when the
    // program starts, and createFromMap rebuilds stored cameras through it.
    using Factory = AbstractCamera* (*)(QString name, CameraModel::ModelId modelId, QObject* parent);
    static void installFactory(Factory factory);

    // The model id given at construction; also for the placeholder model without an entry.
    CameraModel::ModelId constructedModelId() const { return m_constructedModelId; }

public slots:
    virtual void addNewCameraUI();
    virtual void showCameraOptionsUI();
    virtual void startPairing();
    virtual void showSettings() = 0;
    // Starts connecting: CS_Connecting, then CS_Connected or back to CS_Disconnected.
    virtual void connectToCamera() = 0;
    // Ends the connection in CS_Disconnected.
    virtual void disconnectFromCamera() = 0;
    virtual void showCameraControls();
    // Polls the camera's status once.
    virtual void requestStatusUpdate() = 0;
    // Starts transferring a queued item (drivers hand it to their media manager). A camera
    // that cannot download ends the item as failed with the reason (failDownload), so that
    // the queue and a waiting caller learn of it.
    virtual void startMediaDownload(MediaDownloadItem* item) = 0;
    virtual QString getConnectionErrorString();

public:
    virtual void populateCameraOptions(GenericFieldList* fields);
    virtual void populateCameraControls(GenericFieldList* fields);
    // The URL the stream decoder opens; empty where the driver has none.
    virtual QString getLiveStreamUrl() = 0;

signals:
    void cameraOptionsFinished(bool canceled);
    KX_REQUEST_SIGNALS
    void showMediaManager();
    void showLivePreview();
    // Drivers emit it when they disconnect: pending requests abort.
    void stopAll();
    void loggerMessage(QString message, QVariant pars = QVariant());
    // Declared for a page-based front end; not emitted by this program.
    void showFieldEditPage(QString title, GenericFieldList* fields, MenuInfoItemList* bottomMenus,
                           MenuInfoItemList* topMenus, bool cancelable, bool modal, QSize dialogSize);
    void requestCurrentSubViewClose(int windowId);

protected:
    // Drivers keep the decoder they create here; it is a guarded pointer.
    void setLiveStreamDecoder(AbstractLiveStreamDecoder* decoder);
    // Calls a callback when it is set (callers may pass an empty std::function).
    static void answer(const CommandCallback& callback, AppConstants::CommandResult result,
                       const QString& message = QString(), const QByteArray& data = QByteArray());
    // Ends a queued download entry as failed with the reason (null items are ignored).
    void failDownload(MediaDownloadItem* item, const QString& reason);

private:
    static Factory& installedFactory();
    GenericFieldList* openPage(const QString& pageName, bool optionsPage, bool cancelable, bool modal,
                               const QSize& size);
    void saveAfterOptions(bool canceled);

    // Guarded: the catalogue goes with the main window, cameras may outlive it.
    QPointer<CameraModel> m_model;
    KeyValueItemList* m_cameraModes = nullptr;
    MediaItemModel* m_mediaItems = nullptr;
    CameraModel::ModelId m_constructedModelId;
    QPointer<AbstractLiveStreamDecoder> m_liveStreamDecoder;
};
