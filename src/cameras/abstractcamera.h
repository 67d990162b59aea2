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

#include <functional>
#include <QVariant>
#include <QVariantMap>

class GenericFieldList;
class QLoggingCategory;
class ListSelectionObject;
class MediaDownloadItem;
class MediaItem;
class MenuInfoItemList;
class ProgressObject;
class QuestionObject;
class TextInputObject;

// The one interface through which the program sees a camera. Every driver derives from it
// (directly or through AbstractIPCamera) and lives in its own folder and library
// (src/cameras/<family>/, kx_<family>); the factory (kx_camerafactory) creates it by model id.
//
// The driver contract
//
// Threads: every member runs on the GUI thread, and so does every callback and signal a
// driver emits. A driver never blocks it (no waitFor*, no nested event loop, no sleep): it
// works with signals, timers and asynchronous replies. Scripts reach a camera by posting the
// call to the GUI thread and waiting there for the callback. Only a live stream decoder runs
// threads of its own; they touch nothing of the camera.
//
// Answers: every operation that takes a CommandCallback calls it exactly once, with
// CommandResult_Ok or CommandResult_Error plus a reason (the raw reply as data where there
// is one). An operation the camera cannot do answers CommandResult_Error ("not supported")
// rather than staying silent: scripts wait for the answer. The callback may run before the
// operation returns, and may be an empty std::function (use answer()).
//
// While disconnected: nothing changes state except connectToCamera. An operation that needs
// the camera answers CommandResult_Error, at once where the driver knows it has no
// connection, otherwise when its request fails or times out; it never stays silent. stopLivePreview
// answers Ok (there is nothing to stop); disconnectFromCamera leaves CS_Disconnected as it
// is; a download ends as failed (the media manager refuses it for every driver, see
// AbstractMediaManager::startMediaDownload); requestStatusUpdate does
// nothing unless the driver polls while connecting. A camera without hardware (the virtual
// camera) may answer as if connected. Whenever the state falls back to CS_Disconnected the
// base calls stopLivePreview, so a driver's stop must also work (and send nothing) then; a
// driver that lost or could not make the connection says why with setConnectionLossReason.
//
// Capability flags: the constructor sets, through the update_ slots and never later,
// requiresPairing, hasMediaBrowser, hasLivePreview, hasTagMoment, hasPowerOff (all false in
// the base) and defaultTimeout (2000 ms in the base); IP drivers also their protocol's port()
// and ip() defaults. The pages and the main window read the flags as soon as the camera
// exists. cameraModes may be filled in the constructor or on connect; its list is cleared on
// disconnect by drivers that fill it on connect.
//
// Hooks below, in the order of the interface: [required] hooks are pure; [optional] ones have
// a base behaviour that fits most drivers; [base] ones no driver overrides.
//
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
    // Spelled out: a change of state also stops an open preview (see update_connectionState).
    Q_PROPERTY(AbstractCamera::ConnectionState connectionState READ connectionState NOTIFY connectionStateChanged)
    // Why the last connection failed or was lost; empty after a user's disconnect and while
    // a new connection is being made.
    Q_PROPERTY(QString connectionLossReason READ connectionLossReason NOTIFY connectionLossReasonChanged)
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
    const AbstractCamera::ConnectionState& connectionState() const { return m_connectionState; }
    const QString& connectionLossReason() const { return m_connectionLossReason; }
    CameraModel* model() const { return m_model.data(); }
    KeyValueItemList* cameraModes() const { return m_cameraModes; }
    MediaItemModel* mediaItems() const { return m_mediaItems; }

public slots:
    // Sets the state and emits connectionStateChanged. Falling back to CS_Disconnected from any
    // other state also stops the live preview (stopLivePreview), whoever or whatever ended the
    // connection; CS_Connecting forgets the last connection loss reason.
    bool update_connectionState(const AbstractCamera::ConnectionState& connectionState);
    bool update_model(CameraModel* model);
    bool update_cameraModes(KeyValueItemList* cameraModes);
    bool update_mediaItems(MediaItemModel* mediaItems);

signals:
    void connectionStateChanged(const AbstractCamera::ConnectionState& connectionState);
    void connectionLossReasonChanged(const QString& connectionLossReason);
    void modelChanged(CameraModel* model);
    void cameraModesChanged(KeyValueItemList* cameraModes);
    void mediaItemsChanged(MediaItemModel* mediaItems);

public:
    AbstractCamera(const QString& name, CameraModel::ModelId modelId, QObject* parent = nullptr);
    ~AbstractCamera() override;

    // 1 [optional] Stored map: the base reads "name", "autoConnect", "CT_target". A driver
    //   with keys of its own calls the base first, then reads them.
    void loadFromMap(const QVariantMap& map) override;
    // 2 [optional] The base writes "name", "modelId", "autoConnect", "CT_target"; a driver
    //   starts from the base map and adds its own keys.
    QVariantMap saveToMap() override;
    // 3 [base] Recreates the right driver class through the installed factory from a stored
    //   map's "modelId"; null without "modelId" or without a driver for it.
    AbstractDatabaseStorageItem* createFromMap(const QVariant& data) override;
    // 4 [base] Does nothing.
    void initialize() override;

    // 5 [required] GET of a path on the camera; calls back with the reply body as data.
    //   A driver without such access answers CommandResult_Error.
    virtual void sendRawCommand(QString path, int timeoutMs, const CommandCallback& callback,
                                QVariantMap headers = QVariantMap()) = 0;
    // 6 [required] A command in the driver's own command language (scripts' custom camera
    //   commands); calls back with the reply.
    virtual void sendCameraCommand(QString command, const CommandCallback& callback) = 0;
    // 7 [required] Switches to the mode at that position of cameraModes. Only a user's or a
    //   script's choice calls it, never the driver's own refill of cameraModes.
    virtual void changeCameraMode(int modeIndex, const CommandCallback& callback) = 0;
    // 8 [required] Starts recording: a video, or a photo capture, by the current mode.
    virtual void startRecording(const CommandCallback& callback) = 0;
    // 9 [required] Stops recording.
    virtual void stopRecording(const CommandCallback& callback) = 0;
    // 10 [required] Tags a moment of the running recording, or answers CommandResult_Error
    //   (hasTagMoment false).
    virtual void tagMoment(const CommandCallback& callback) = 0;
    // 11 [required] Switches the camera off, or answers CommandResult_Error (hasPowerOff false).
    virtual void powerOffCamera(const CommandCallback& callback) = 0;
    // 12 [required] Starts the live stream; with createDecoder, creates a decoder on
    //   getLiveStreamUrl() when none is alive and keeps it with setLiveStreamDecoder.
    //   Returns true when the preview can be shown.
    virtual bool startLivePreview(const CommandCallback& callback, bool createDecoder) = 0;
    // 13 [required] Stops the stream and the decoder; getLiveStreamDecoder() is null
    //   afterwards. Answers Ok also when nothing ran.
    virtual void stopLivePreview(const CommandCallback& callback) = 0;
    // 14 [required] Lists the media of the card into mediaItems (through the driver's media
    //   manager), or answers CommandResult_Error (hasMediaBrowser false).
    virtual void refreshMediaItems(const CommandCallback& callback, bool loadThumbnails) = 0;
    // 15 [required] Deletes that file on the camera.
    virtual void deleteMediaItem(MediaItem* item, const CommandCallback& callback) = 0;
    // 16 [base] Queues a download of the item in the application's download queue and starts
    //   it through startMediaDownload. The callback answers once when the entry ends
    //   (finished: ok; failed or canceled: error).
    virtual MediaDownloadItem* downloadMediaItem(MediaItem* media, const CommandCallback& callback,
                                                 bool deleteFromCameraAfterDownload, QString targetPath);

    // "The camera is not connected.": the one answer of every operation refused for that.
    static QString notConnectedText();

    // The text of a state, translated; empty for a value outside the enumeration.
    Q_INVOKABLE QString getConnectionStateString(ConnectionState state) const;
    Q_INVOKABLE QString getConnectedTargetString(ConnectedTarget target) const;

    // The current live stream decoder, or null when none is alive.
    AbstractLiveStreamDecoder* getLiveStreamDecoder() const;

    // An open preview window that starts a failed preview again by itself: given the failure's
    // text, it answers PFA_Restarting when it does (the failure is then logged as such, and
    // nobody is bothered with a box for it), PFA_Told for a further report of a preview it has
    // already given up (the user was told of that end once), and PFA_Tell otherwise. When it
    // gives up it may set streamLost: the preview had run before the failures that end it, and
    // the box says the stream was lost. Held while `owner` lives; one per camera.
    enum PreviewFailureAnswer { PFA_Tell, PFA_Restarting, PFA_Told };
    using PreviewRestarter = std::function<PreviewFailureAnswer(const QString& message, bool& streamLost)>;
    void setPreviewRestarter(QObject* owner, const PreviewRestarter& restarter);
    void clearPreviewRestarter(const QObject* owner);

    // The camera factory: a new camera of the driver class that serves the model id, or null
    // when no driver serves it (the caller checks). The caller owns the result. Defined in the
    // factory library (kx_camerafactory), which links every driver.
    static AbstractCamera* createCamera(QString name, CameraModel::ModelId modelId, QObject* parent = nullptr);
    // The camera core knows no driver: the factory library installs createCamera here when the
    // program starts, and createFromMap rebuilds stored cameras through it.
    using Factory = AbstractCamera* (*)(QString name, CameraModel::ModelId modelId, QObject* parent);
    static void installFactory(Factory factory);
    // A new camera through the installed factory; null without one or without a driver for
    // the model. What the windows use, so that a build (or a test) without a driver is served.
    static AbstractCamera* createThroughFactory(const QString& name, CameraModel::ModelId modelId,
                                                QObject* parent = nullptr);

    // The model id given at construction; also for the placeholder model without an entry.
    CameraModel::ModelId constructedModelId() const { return m_constructedModelId; }

public slots:
    // 17 [base] The options page of a new camera.
    virtual void addNewCameraUI();
    // 18 [base] The options page of an existing camera.
    virtual void showCameraOptionsUI();
    // 19 [optional] Pairs the PC with the camera where requiresPairing is set; the base does
    //   nothing.
    virtual void startPairing();
    // 20 [required] Fills a GenericFieldList with the camera's own settings and emits
    //   showFieldEditDialog (a driver without settings may emit a page without fields or a
    //   message).
    virtual void showSettings() = 0;
    // 21 [required] Starts connecting: CS_Connecting, then CS_Connected or back to
    //   CS_Disconnected (with a message through showMessageDialog). A call in another state is
    //   ignored, unless the driver's protocol restarts the connection instead.
    virtual void connectToCamera() = 0;
    // 22 [required] Ends the connection in CS_Disconnected (through CS_Disconnecting where it
    //   needs time); network drivers also emit stopAll and stop the status timer.
    virtual void disconnectFromCamera() = 0;
    // 23 [base] The controls page.
    virtual void showCameraControls();
    // 24 [required] Polls the camera's status once and updates the status properties; IP
    //   cameras call it from their status timer.
    virtual void requestStatusUpdate() = 0;
    // 25 [required] Starts transferring a queued item (drivers hand it to their media
    //   manager). A camera that cannot download ends the item as failed with the reason
    //   (failDownload), so that the queue and a waiting caller learn of it.
    virtual void startMediaDownload(MediaDownloadItem* item) = 0;
    // 26 [optional] The text that explains a failed connection; a driver that overrides it
    //   returns the base text followed by hints of its own.
    virtual QString getConnectionErrorString();

public:
    // 27 [optional] The options page's fields: a driver calls the base (directly or through
    //   AbstractIPCamera) and appends its own.
    virtual void populateCameraOptions(GenericFieldList* fields);
    // 28 [optional] The controls page's fields: a driver calls the base.
    virtual void populateCameraControls(GenericFieldList* fields);
    // 29 [required] The URL the stream decoder opens; empty where the driver has none.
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
    // Answer callback with "The camera is not connected." (an error) and return true: the
    // first unless the camera is connected, the second while it is disconnected or
    // disconnecting (a connecting driver sends its own requests).
    bool refuseUnlessConnected(const CommandCallback& callback);
    bool refuseWhileDisconnected(const CommandCallback& callback);
    // A driver tells why its connection failed or was lost, on its way to CS_Disconnected
    // (before or after the state change). The reason is logged, sent as loggerMessage and
    // shown with the camera's status until the next connection attempt.
    void setConnectionLossReason(const QString& reason);
    // Drivers keep the decoder they create here; it is a guarded pointer.
    void setLiveStreamDecoder(AbstractLiveStreamDecoder* decoder);
    // The one way a driver tells of its decoder's failure (GUI thread): unless the preview
    // window starts the preview again, one line "<what> <message>" in `category` and one box
    // (title, and previewFailureText of streamLost and startFailureText), together.
    void reportPreviewFailure(const QLoggingCategory& category, const QString& message, bool streamLost,
                              const QString& title, const QString& startFailureText,
                              const char* what = "preview failed:");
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
    ConnectionState m_connectionState = CS_Disconnected;
    QString m_connectionLossReason;
    QPointer<AbstractLiveStreamDecoder> m_liveStreamDecoder;
    QPointer<QObject> m_previewRestarterOwner;
    PreviewRestarter m_previewRestarter;
};
