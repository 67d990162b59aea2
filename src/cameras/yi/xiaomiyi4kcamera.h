#pragma once

// Driver of the Xiaomi Yi, Yi 4K and Yi 4K+ (see README.md beside this file for the protocol).

#include "cameras/abstractipcamera.h"
#include "cameras/yi/yicommandchannel.h"

#include <QHash>
#include <QJsonObject>
#include <QPair>
#include <QPointer>
#include <QScopedPointer>
#include <QSet>
#include <QSharedPointer>
#include <QTimer>
#include <QVector>

#include <functional>
#include <set>

class GenericField;
class GenericFieldList;
class XiaomiYi4kMediaManager;

class XiaomiYi4kCamera : public AbstractIPCamera
{
    Q_OBJECT
    // The camera's HTTP port for files and thumbnails; left out of the addresses while it is 80.
    // Not stored.
    KX_READONLY_PROPERTY(int, cameraPort)
    // TCP port of the command channel. Not stored.
    KX_READONLY_PROPERTY(int, cameraCommandPort)

public:
    // Handler of a reply matched to its request.
    using ReplyHandler = YiCommandChannel::ReplyHandler;
    // Called instead when the request gets no usable reply (refused, dropped, timed out).
    using FailureHandler = YiCommandChannel::FailureHandler;
    using QueuedCommand = YiCommandChannel::Command;

    static constexpr int kDefaultCommandPort = 7878;
    static constexpr int kDefaultMediaPort = 80;
    static constexpr int kDefaultTimeoutMs = 2000;
    // Default of connectionFailureCountTolerance. Reads of an unfinished message do not count
    // against it: the reply time-out and the size bound end such a message.
    static constexpr int kParseFailureTolerance = 20;
    // Work of one slice of the received stream; the event loop runs between slices.
    static constexpr int kMaxMessagesPerSlice = YiCommandChannel::kMaxMessagesPerSlice;
    static constexpr qint64 kMaxBytesPerSlice = YiCommandChannel::kMaxBytesPerSlice;
    static constexpr qint64 kReadChunkBytes = YiCommandChannel::kReadChunkBytes;
    // What Qt may buffer for the command socket.
    static constexpr qint64 kSocketBufferBytes = YiCommandChannel::kSocketBufferBytes;
    // Longest message kept while its bytes arrive; a longer one is dropped.
    static constexpr int kDefaultMaxMessageBytes = YiCommandChannel::kDefaultMaxMessageBytes;
    // Longest wait for the reply to one request, also while the camera sends other messages.
    // Well above the connection time-out, which ends a camera that sends nothing at all.
    static constexpr int kDefaultReplyTimeoutMs = YiCommandChannel::kDefaultReplyTimeoutMs;
    // A change of the video standard restarts the camera's Wifi; reconnect after this pause.
    static constexpr int kReconnectDelayMs = 1500;
    // The battery is read at the first status reply and then at every 30th.
    static constexpr int kBatteryPollPeriod = 30;
    // Settings described (one request and one field each) per session; real cameras report
    // about a hundred.
    static constexpr int kMaxSettingKeys = 1000;
    // A mode change is answered once a status reply shows the new mode; the camera gets this
    // many status replies, this far apart, to show it.
    static constexpr int kModeConfirmPolls = 5;
    static constexpr int kModeConfirmDelayMs = 200;
    static constexpr const char* kDefaultIp = "192.168.42.1";
    static constexpr const char* kDefaultWifiPassword = "5831902746";

    XiaomiYi4kCamera(const QString& name, CameraModel::ModelId modelId, QObject* parent = nullptr);
    ~XiaomiYi4kCamera() override;

    // --- command channel ---
    // Queues one request; `params` holds "msg_id" and "token" and the request's own members.
    // Exactly one of the two handlers is called, unless the camera is destroyed first (then
    // only failure handlers run). A camera that is not connected fails the request at once.
    void queueCommand(int msgId, QVariantMap params, ReplyHandler callback, FailureHandler failure = FailureHandler());
    // {"msg_id": msgId, "token": current session token}
    QVariantMap baseParams(int msgId) const;
    // As queueCommand, but ahead of every request waiting (behind only the one in flight).
    // A Stop's requests (`forStop`) go ahead of the others put ahead too, a mode change's later
    // steps among them, in the order the Stops asked for them.
    void queueCommandAhead(int msgId, QVariantMap params, ReplyHandler callback, FailureHandler failure = FailureHandler(),
                           bool forStop = false);

    int sessionToken() const { return m_channel.token(); }
    // Consecutive reads that ended inside an unfinished message.
    int parseFailureCount() const { return m_channel.parseFailureCount(); }
    // Messages taken from the stream since the camera was made.
    quint64 receivedMessageCount() const { return m_channel.receivedMessageCount(); }
    void setMaxMessageBytes(int bytes) { m_channel.setMaxMessageBytes(bytes); }
    int pendingCommandCount() const { return m_channel.pendingCommandCount(); }
    bool hasPendingCommand(int msgId) const { return m_channel.hasPendingCommand(msgId); }
    void setReplyTimeout(int milliseconds) { m_channel.setReplyTimeout(milliseconds); }
    int replyTimeout() const { return m_channel.replyTimeout(); }
    // Failures the camera's present silence has counted against its failure tolerance.
    int silenceCount() const { return m_channel.silenceCount(); }
    // Replaces the clock of the channel's deadlines and of its count of silences.
    void setClock(YiCommandChannel::Clock clock) { m_channel.setClock(std::move(clock)); }

    // --- AbstractCamera ---
    void sendRawCommand(QString path, int timeoutMs, const CommandCallback& callback,
                        QVariantMap headers = QVariantMap()) override;
    void sendCameraCommand(QString command, const CommandCallback& callback) override;
    void changeCameraMode(int index, const CommandCallback& callback) override;
    void startRecording(const CommandCallback& callback) override;
    void stopRecording(const CommandCallback& callback) override;
    void tagMoment(const CommandCallback& callback) override;
    void powerOffCamera(const CommandCallback& callback) override;
    bool startLivePreview(const CommandCallback& callback, bool withDecoder) override;
    void stopLivePreview(const CommandCallback& callback) override;
    void refreshMediaItems(const CommandCallback& callback, bool loadThumbnails) override;
    void deleteMediaItem(MediaItem* item, const CommandCallback& callback) override;
    QString getLiveStreamUrl() override;
    QString getConnectionErrorString() override;

    KeyValueItem* findCameraModeByValue(const QString& value) const;
    bool isModeChangePending() const { return m_modeChangePending; }
    XiaomiYi4kMediaManager* mediaManager() const { return m_mediaManager; }

    // --- settings page ---
    static void initSettingKeySets();
    static QString getSettingLabel(const QString& key);
    static bool isSecretSettingKey(const QString& key);
    static const QSet<QString>& ignoredKeys() { return ignoredSettingKeys; }
    static const QSet<QString>& infoKeys() { return infoSettingKeys; }
    static const QSet<QString>& videoKeys() { return videoSettingKeys; }
    static const QSet<QString>& photoKeys() { return photoSettingKeys; }
    static const QSet<QString>& generalKeys() { return generalSettingKeys; }

    void processCameraSettings(const QJsonObject& reply);
    void handleSettingsInitialization(const QString& key, bool readOnly, const QStringList& options);
    GenericFieldList* settingsFieldList() const { return m_settingsFields; }
    GenericField* settingField(const QString& key) const { return m_settingFieldsByKey.value(key); }
    int pendingSettingsFieldCount() const { return m_pendingSettingsFields.size(); }
    // (label, current value) of the read-only and information-only settings.
    QHash<QString, QPair<QString, QVariant>> infoSettings() const { return m_infoSettings; }
    // The text the "Info" button shows.
    QString infoText() const;

public slots:
    void showSettings() override;
    void connectToCamera() override;
    void disconnectFromCamera() override;
    void requestStatusUpdate() override;
    void startMediaDownload(MediaDownloadItem* item) override;

protected slots:
    // Wires the command channel to the driver (called once by the constructor).
    void initCommandSocket();
    // Both hand over to the command channel, which owns the socket.
    void processNextCommand();
    void socketDataAvailable();

protected:
    void handleCommand257(const QJsonObject& reply);

private:
    // session
    void openSession();
    // A message that answers no request: a late session reply still opens the session.
    void unmatchedMessage(const QJsonObject& message);
    // A failure handler for the steps of connecting: ends the attempt with the reason.
    FailureHandler connectingStepFailed();
    // Asks for the settings list while connecting; a reply without it ends the attempt with
    // missingText, a usable one goes to handler.
    void queueConnectingListRequest(const QString& missingText, ReplyHandler handler);
    // Ends the connection (or the attempt) with the reason for the user.
    void giveUpConnection(const QString& reason);
    void settingDescribed(quint64 generation);
    void readInitialStatus();
    void completeConnection();
    void sessionExpired();
    void sessionReopened(const QJsonObject& reply);
    void sessionReopenFailed(const QString& reason);
    void disconnectWithReason(const QString& reason);
    // The camera closed the connection.
    void channelLost(const QString& reason);
    void resetSessionState();

    // driver
    void handleStatusReply(const QJsonObject& reply);
    // The values of a status reply, without the poll's follow-up reads; true when it told the
    // recording state.
    bool applyStatus(const QJsonObject& reply);
    bool applyStatusValue(const QString& key, const QString& value);
    void deriveCurrentMode();
    // The camera's "system_mode" as its last status gave it; empty while not known.
    QString systemMode() const;
    // Whether "Record" takes photos: by the current mode, or, for a mode the driver does not
    // know, by the system mode. False when neither is known.
    bool recordsPhotos(bool* photo) const;
    // Starts or stops a capture of the kind the camera is set to; `sentMsgId` learns the
    // request sent (unchanged when none is). A stop goes ahead of every request waiting
    // (queueCommandAhead's `forStop`).
    void queueCapture(bool start, const CommandCallback& callback, int* sentMsgId = nullptr);
    // A Record's start, once no mode change runs; `sentMsgId` as for queueCapture.
    void startRecordingInMode(const CommandCallback& callback, const QSharedPointer<int>& sentMsgId);
    // The Record numbered `record` was answered; `startedVideo` when the camera took its 513.
    void recordAnswered(quint64 record, bool startedVideo);
    // A Stop with no Record before it still to be answered: the status decides what to stop.
    void stopByStatus(const CommandCallback& callback);
    // A status read (msg_id 3) was answered (`status`) or failed (null, with the reason).
    void statusReadEnded(const QJsonObject* status, const QString& reason);
    void stopAfterStatus(const QJsonObject* status, const QString& reason, quint64 generation,
                         const CommandCallback& callback);
    // A mode change failed part-way: what it set is put back, and the camera's mode read.
    void modeChangeFailed(const QString& reason, bool systemSet, const QString& previousSystem, quint64 generation,
                          const CommandCallback& done);
    void readBackMode(const QString& reason, bool undoFailed, quint64 generation, const CommandCallback& done);
    // While a mode change runs, keeps `run` for after it and returns true.
    bool waitForModeChange(std::function<void()> run, const CommandCallback& callback);
    void modeChangeEnded();
    // Asks for the status until it shows mode `index` (at most `pollsLeft` times), then answers.
    void confirmCameraMode(int index, int pollsLeft, const QByteArray& data, const CommandCallback& callback);
    void modeConfirmTimerExpired();
    // Answers a mode change that waits to look at the status again with an error.
    void dropModeConfirmation(const QString& reason);
    void sendSetting(const QString& key, const QString& value, ReplyHandler onReply, FailureHandler onFailure,
                     bool ahead = false);
    // A handler pair that answers `callback` (Ok with the indented reply, or Error with the reason;
    // with `refusalFails` a reply with a non-zero "rval" is an Error too). `forStop`: a Stop's
    // request, ahead of every request waiting (queueCommandAhead).
    void queueAnswered(int msgId, const QVariantMap& params, const CommandCallback& callback, bool replyAsData = true,
                       bool refusalFails = true, bool forStop = false);

    // settings page
    void addFixedSettingsFields();
    void clearSettingsPage();
    void showInfoDialog();

    // media
    struct MediaWalk;
    void refreshMediaItemsInternal(const QSharedPointer<MediaWalk>& walk, const QString& param);
    void finishMediaWalk(QSharedPointer<MediaWalk> walk, AppConstants::CommandResult result, const QString& message);
    // A folder's listing was read (read) or cut short; the walk goes on, ends or fails.
    void folderListed(const QWeakPointer<MediaWalk>& weak, bool read);

    XiaomiYi4kMediaManager* m_mediaManager = nullptr;
    QVector<int> m_modeIsPhoto;
    bool m_modeChangePending = false;
    struct ModeConfirmation {
        int index;
        int pollsLeft;
        QByteArray data;
        CommandCallback callback;
    };
    QScopedPointer<ModeConfirmation> m_modeConfirmation;
    // From a mode change's start to its answer; requests asked meanwhile wait for it.
    bool m_modeChangeRunning = false;
    struct DeferredCall {
        std::function<void()> run;
        CommandCallback callback;
    };
    QList<DeferredCall> m_afterModeChange;
    // Records asked and not yet answered, by the number given when asked. A Stop asked after
    // one waits for its answer: it must not find the camera idle and answer done just before
    // the Record starts what nothing then stops.
    quint64 m_recordsAsked = 0;
    std::set<quint64> m_recordsOpen;
    struct StopAfterRecord {
        quint64 after; // the last Record asked before the Stop
        CommandCallback callback;
    };
    QList<StopAfterRecord> m_stopsAfterRecord;
    // Stops waiting for the next status read to end.
    using StatusWaiter = std::function<void(const QJsonObject* status, const QString& reason)>;
    QList<StatusWaiter> m_stopStatusWaiters;
    QTimer m_modeConfirmTimer;
    int m_statusPollCount = 0;
    int m_settingsToDescribe = 0; // descriptions of this connection not answered yet

    // The command port: socket, queue, framing and deadlines.
    YiCommandChannel m_channel{this};
    // Set when a session was reopened after it expired; cleared by the next answered request.
    // A second expiry before that gives up instead of reopening again.
    bool m_sessionReopened = false;
    bool m_destroying = false;

    // settings page
    GenericFieldList* m_settingsFields = nullptr;
    QList<GenericField*> m_pendingSettingsFields;
    QHash<QString, GenericField*> m_settingFieldsByKey;
    QHash<QString, QPair<QString, QVariant>> m_infoSettings;
    bool m_fixedFieldsAdded = false;

    // media
    QSharedPointer<MediaWalk> m_mediaWalk;

    static QSet<QString> ignoredSettingKeys;
    static QSet<QString> infoSettingKeys;
    static QSet<QString> videoSettingKeys;
    static QSet<QString> photoSettingKeys;
    static QSet<QString> generalSettingKeys;
};

// Page order: sections descending (Video, Photo, Misc, General), labels ascending within one.
bool settingsFieldLessThan(GenericField* a, GenericField* b);
