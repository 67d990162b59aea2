#pragma once

#include "cameras/abstractipcamera.h"
#include "cameras/capturecallorder.h"
#include "media/abstractdownloader.h"
#include "media/httpdownloader.h"

#include <QHash>
#include <QJsonObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

class GenericField;
class GenericFieldList;
class QAuthenticator;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class RicohThetaSMediaManager;

// The reply of one OSC request: the reply object and an error text, empty on success. The
// object is empty when the error comes from the transport. Called exactly once per request.
using OscReplyCallback = std::function<void(const QJsonObject& reply, const QString& errorText)>;

// Driver of the Ricoh Theta S, SC and V. They speak the Open Spherical Camera interface: JSON
// commands POSTed to /osc/commands/execute, a state document at /osc/state and an information
// document at /osc/info, all on the camera's HTTP port. The S and SC need a session (started
// on connect); the V needs none, but in Wifi client mode it asks for Digest authentication.
//
// Every request goes through the camera's own network access manager, so that one place
// answers the camera's authentication challenges: commands, state polls, thumbnails and
// downloads. Everything runs on the GUI thread; requests may overlap, and a caller that needs
// an order sends its next request from the previous one's callback.
class RicohThetaSCamera : public AbstractIPCamera
{
    Q_OBJECT
    // The Wifi client mode's login, stored with the camera ("authusername", "authpwd").
    KX_READONLY_PROPERTY(QString, authUsername)
    KX_READONLY_PROPERTY(QString, authPassword)

public:
    // Values of the capture modes (the value of each cameraModes row).
    enum CaptureMode {
        CM_Photo = 0,
        CM_Video = 1,
        CM_Timelapse = 2,
        CM_SelfTimer = 3,
    };
    Q_ENUM(CaptureMode)

    // Wait for the first reply byte of a request. Once bytes flow the downloader's stall
    // limit applies instead.
    static constexpr int kDefaultRequestTimeoutMs = 2000;
    // Largest reply taken from the camera: the listing of a full card is a few megabytes; a
    // peer that sends more (an endless body) is cut off before it fills the memory.
    static constexpr qint64 kDefaultMaxReplyBytes = 64 * 1024 * 1024;
    // Largest state reply taken by the status poll: a camera's is well under a kilobyte, and
    // the poll runs every second, so a peer sending more is cut off early.
    static constexpr qint64 kMaxStateReplyBytes = 1024 * 1024;
    // Seconds the self-timer waits before the picture until the camera has reported a delay
    // of its own while Self-timer was chosen (the user's, set on the settings page).
    static constexpr int kSelfTimerDelaySeconds = 10;
    static constexpr int kSettingsPageWidth = 800;
    static constexpr int kSettingsPageHeight = 600;
    // Frame rates of the live preview's pictures (the view repaints at that rate).
    static constexpr int kThetaVPreviewFrameRate = 8;
    static constexpr int kThetaSPreviewFrameRate = 10;

    RicohThetaSCamera(const QString& name, CameraModel::ModelId modelId, QObject* parent = nullptr);
    ~RicohThetaSCamera() override;

    // Adds "authusername" and "authpwd"; an absent key leaves the property as it is.
    void loadFromMap(const QVariantMap& map) override;
    QVariantMap saveToMap() override;

    void sendRawCommand(QString path, int timeoutMs, const CommandCallback& callback,
                        QVariantMap headers = QVariantMap()) override;
    // "name:value" sets one camera option.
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
    void populateCameraOptions(GenericFieldList* fields) override;
    QString getLiveStreamUrl() override;

    // The OSC command layer.
    void sendOscRequest(const QVariantMap& body, const QString& path, const OscReplyCallback& callback);
    void executeCommand(const QVariantMap& body, const OscReplyCallback& callback);
    void queryCommandStatus(const QVariantMap& body, const OscReplyCallback& callback);
    void queryState(const QVariantMap& body, const OscReplyCallback& callback);
    // Values keep their types: a string goes as a JSON string, a number as a JSON number.
    void setCameraOptions(const QVariantMap& options, const OscReplyCallback& callback);
    void getCameraOptions(const QVariantList& optionNames, const OscReplyCallback& callback);
    void requestCameraInfo(const OscReplyCallback& callback);
    // The error text of a request whose reply had no body.
    static QString emptyReplyText();

    // The settings page (filled by getSettingValues' replies).
    void updateSettingsPage(const QJsonObject& reply, const QString& errorText);
    void showCameraInfo(const QJsonObject& reply, const QString& errorText);
    // The reply of the access-point listing (Wifi client set-up): the form with the saved
    // networks, or (on an error) only a debug line.
    void showAccessPointForm(const QJsonObject& reply, const QString& errorText);
    void addIntSelectionField(int value, const QString& optionName, int minimum, int maximum, int stepSize);
    // The label of an option on the page; an unknown name is its own label.
    static QString optionLabel(const QString& optionName);
    // Text of a choice value as the page shows it.
    static QString optionValueLabel(const QString& optionName, const QVariant& value);

    RicohThetaSMediaManager* mediaManager() const { return m_mediaManager; }
    QNetworkAccessManager* networkManager() const { return m_networkManager; }
    GenericFieldList* settingsFields() const { return m_settingsFields; }
    QStringList requestedOptionNames() const;
    QStringList supportOptionNames() const;
    // The highest of the failure counts of the polled requests and the session.
    int connectionFailureCount() const;

    // Not stored: tests shorten the wait for a silent camera or a slow error page and lower
    // the reply limit.
    int requestTimeout() const { return m_requestTimeout; }
    void setRequestTimeout(int milliseconds);
    int errorPageTimeout() const { return m_errorPageTimeout; }
    void setErrorPageTimeout(int milliseconds);
    int replyTimeFloor() const { return m_replyTimeFloor; }
    void setReplyTimeFloor(int milliseconds);
    qint64 maxReplyBytes() const { return m_maxReplyBytes; }
    void setMaxReplyBytes(qint64 bytes) { m_maxReplyBytes = bytes; }

public slots:
    void showSettings() override;
    void connectToCamera() override;
    void disconnectFromCamera() override;
    void requestStatusUpdate() override;
    void startMediaDownload(MediaDownloadItem* item) override;
    QString getConnectionErrorString() override;

protected slots:
    void getSettingValues();
    // The Theta V's Wifi client set-up and login forms (settings page buttons).
    void showWifiSetting();
    void showWifiCredentials();

private:
    struct PendingAnswer;

    void initOptionNames();
    QString oscUrl(const QString& path, bool withPort = true) const;
    QNetworkRequest oscRequest(const QString& path) const;
    // A downloader on the camera's network access manager with its time-out and reply limit.
    HttpDownloader* createOscDownloader();
    // Whether the downloader's last reply went over its limit (and was cut off there); logs it.
    bool replyCutOffAtLimit(HttpDownloader* downloader) const;
    void handleOscReply(HttpDownloader* downloader, QIODevice* device,
                        AbstractDownloader::DownloadResult result, const QString& errorMessage,
                        const OscReplyCallback& callback);
    void onAuthenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator);
    // The Wifi client login for a request to url: false (nothing offered) when url is not
    // the camera's.
    bool offerLogin(const QUrl& url, QString* user, QString* password);
    HttpDownloader::DigestLogin digestLogin();
    bool isCameraAddress(const QUrl& url) const;
    void onStatusReply(QIODevice* device, AbstractDownloader::DownloadResult result, QString errorMessage);
    // What failed: each is counted on its own and cleared only by its own success, so that
    // good state polls do not hide options reads or sessions that never work.
    enum FailureSource { StateFailures, OptionsFailures, SessionFailures, FailureSourceCount };
    // One more failure of source; past the tolerance the camera is given up.
    void countFailure(FailureSource source, const QString& cause);
    // Starts a session and sets the second interface level with it (S and SC); done gets an
    // error text, empty when the camera took both, and whether the camera refused (its error
    // object) rather than not answering or answering without a session.
    void startSession(const std::function<void(const QString& errorText, bool refused)>& done);
    bool usesSession() const;
    // The S or SC lost its session (it restarted): a new one is started as at connect, once
    // however many requests find it gone; then runs with its error text (empty on success).
    void renewSession(const std::function<void(const QString& errorText)>& then);
    bool sessionGone(const QJsonObject& state) const;
    // Like executeCommand, but when an S or SC refuses the command for a lost session, a new
    // session is started and then renewed runs instead of the command being sent again
    // (without it the refusal is answered). A command asked for while a new session is being
    // started waits for it.
    void executeCommandOnce(const QVariantMap& body, const OscReplyCallback& callback,
                            const std::function<void()>& renewed);
    // The command that starts (or stops) a capture in the mode at modeIndex.
    QVariantMap captureCommand(int modeIndex, bool start) const;
    // Record: reads the camera's capture mode and delay, sets the chosen mode where they do not
    // fit, and captures; a capture refused for a lost session goes through it again if mayRetry.
    // Every step goes only on the connection it began on (generation, m_connectionGeneration).
    void captureInChosenMode(int modeIndex, int generation, const CommandCallback& done, bool mayRetry);
    void sendCapture(int modeIndex, int generation, const CommandCallback& done, bool mayRetry);
    // changeCameraMode's requests, sent at once, on the connection of generation only.
    void setChosenMode(int modeIndex, int generation, const CommandCallback& done);
    // Refuses with the words of a lost connection unless the camera is connected by the
    // connection of generation: one that ended and was made again is another camera session.
    bool refuseUnlessConnection(int generation, const CommandCallback& done);
    bool checkModeIndex(int modeIndex, const CommandCallback& callback);
    // Whether the camera's options (captureMode, exposureDelay) are those the capture mode (a
    // CaptureMode) records with.
    static bool captureModeFits(int mode, const QJsonObject& options);
    // Keeps the delay options report while Self-timer is the chosen mode: the one a Self-timer
    // is set with again after a restart put the camera's back to 0.
    void noteSelfTimerDelay(const QJsonObject& options);
    // The exposureDelay the capture mode (a CaptureMode) is set with.
    int exposureDelayFor(int mode) const;
    // A callback that answers once, and that the camera answers with an error if it is
    // destroyed before the reply came.
    CommandCallback trackAnswer(const CommandCallback& callback);
    // Answers callback from an OSC reply: an error text fails the operation.
    static void answerFromReply(const CommandCallback& callback, const QJsonObject& reply, const QString& errorText);
    void rememberOptionTypes(const QJsonObject& options);
    // Empties the media list and forgets its items' keys.
    void clearMediaList();
    QVariant typedOptionValue(const QString& optionName, const QString& text) const;

    // Settings page parts.
    void updateChoiceField(const QString& optionName, const QJsonObject& options);
    void onChoiceChanged(const QString& optionName);
    void onNumberChanged(const QString& optionName);
    void onCameraTimeChanged(const QDateTime& dateTime);
    void appendPageButtons();
    void logSettingError(const QString& what, const QJsonObject& reply, const QString& errorText) const;
    // Like logSettingError, with every password in the reply blanked.
    void logFormError(const QString& what, const QJsonObject& reply, const QString& errorText) const;

    QNetworkAccessManager* m_networkManager = nullptr;
    // The camera's last answered Digest challenge, shared by its command requests.
    std::shared_ptr<DigestClient::Session> m_digestSession = std::make_shared<DigestClient::Session>();
    HttpDownloader* m_statusDownloader = nullptr;
    int m_failureCounts[FailureSourceCount] = {};
    // The session of an S or SC: whether this connection started one at the second interface
    // level (and so renews it when it is lost), its id, and the renewal under way with the
    // requests that wait for it.
    bool m_hasSession = false;
    QString m_sessionId;
    int m_sessionGeneration = 0;
    int m_polledSessionGeneration = 0; // of the session the running state poll was sent in
    bool m_renewingSession = false;
    QList<std::function<void(const QString&)>> m_sessionWaiters;
    RicohThetaSMediaManager* m_mediaManager = nullptr;
    GenericFieldList* m_settingsFields = nullptr;
    QStringList m_selectableOptionNames;
    QVariantList m_requestedOptionNames;
    QVariantList m_supportOptionNames;
    QHash<QString, QPointer<GenericField>> m_optionFields;
    QVariantHash m_optionValues;
    // Whether the camera reported an option as a number (true) or as text (false).
    QHash<QString, bool> m_optionIsNumeric;
    QString m_clientModeHelpText;
    int m_requestTimeout = kDefaultRequestTimeoutMs;
    // How long an error page may take after its head (HttpDownloader::errorPageTimeout).
    int m_errorPageTimeout = HttpDownloader::kDefaultErrorPageTimeoutMs;
    int m_replyTimeFloor = HttpDownloader::kCommandReplyFloorMs;
    qint64 m_maxReplyBytes = kDefaultMaxReplyBytes;
    // Changes with every refresh and disconnection: a listing that arrives after either is stale.
    int m_listingGeneration = 0;
    // Changes with every disconnection: option replies of an earlier connection are stale.
    int m_connectionGeneration = 0;
    // The delay the camera last reported while Self-timer was chosen; 0 while none was. Kept
    // across connections, like the chosen mode.
    int m_selfTimerDelay = 0;
    QList<std::shared_ptr<PendingAnswer>> m_pendingAnswers;
    // Record, Stop, mode changes, the user's commands and the page's capture mode, each sent
    // once the one asked before it is answered.
    CaptureCallOrder m_captureOrder;
};
