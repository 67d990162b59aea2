#include "cameras/gopro/goprohero3camera.h"

#include "cameras/gopro/gopromediamanager.h"
#include "cameras/gopro/goprohero3log.h"
#include "cameras/gopro/goprohero3protocol.h"
#include "cameras/gopro/goprohero3records.h"
#include "cameras/gopro/goprohero3settings.h"
#include "common/redact.h"
#include "fields/genericfield.h"
#include "live/ffmpegstreamdecoder.h"
#include "media/cameraaddress.h"
#include "media/httpdownloader.h"

#include <QIODevice>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

using namespace Hero3Protocol;

namespace {

const QSize kSettingsPageSize(800, 600);

// The characters of a text parameter that would change what the address says.
QString escapeUrlDelimiters(QString text)
{
    text.replace(QLatin1Char('%'), QLatin1String("%25"));
    text.replace(QLatin1Char('&'), QLatin1String("%26"));
    text.replace(QLatin1Char('#'), QLatin1String("%23"));
    return text;
}

} // namespace

GoProHero3Camera::GoProHero3Camera(const QString& name, CameraModel::ModelId modelId, QObject* parent)
    : AbstractIPCamera(name, modelId, parent)
{
    Q_INIT_RESOURCE(goprohero3);
    qRegisterMetaType<SettingsListItem*>("SettingsListItem*");

    update_requiresPairing(false);
    update_ip(QString::fromLatin1(kDefaultIp));
    update_updateInterval(kPollIntervalMs);
    update_hasLivePreview(true);
    update_hasMediaBrowser(true);
    update_hasPowerOff(true);
    update_defaultTimeout(kCommandTimeoutMs);
    update_cameraPort(kDefaultCameraPort);

    m_mediaManager = new GoProMediaManager(this, this);
    m_mediaManager->update_cameraPort(kDefaultCameraPort);
    // The media server's port is one value for the driver and its media manager.
    connect(this, &GoProHero3Camera::cameraPortChanged, m_mediaManager, &AbstractMediaManager::update_cameraPort);

    cameraModes()->append(new KeyValueItem(QStringLiteral("Video"), 0));
    cameraModes()->append(new KeyValueItem(QStringLiteral("Photo"), 1));
    cameraModes()->append(new KeyValueItem(QStringLiteral("Burst"), 2));
    update_currentCameraModeIndex(0);

    m_settingsFields = new GenericFieldList(this);
    connect(m_settingsFields, &GenericFieldList::save, m_settingsFields, &GenericFieldList::editingFinished);
    connect(m_settingsFields, &GenericFieldList::cancel, m_settingsFields, &GenericFieldList::editingFinished);

    m_statusDownloader = new HttpDownloader(this);
    // A status reply that trickles fails its poll.
    m_statusDownloader->setReplyTimeFloor(HttpDownloader::kCommandReplyFloorMs);
    connect(m_statusDownloader.data(), &AbstractDownloader::downloadFinished, this,
            &GoProHero3Camera::statusDownloadFinished);
    // Status requests wait as long as commands do (the downloader's own default is the same
    // 2000 ms). A reply that stops half-way counts as a failure as soon as a silent one would.
    const auto applyTimeout = [this](int milliseconds) {
        if (m_statusDownloader) {
            m_statusDownloader->set_timeout(milliseconds);
            m_statusDownloader->setStallTimeout(milliseconds);
        }
    };
    applyTimeout(defaultTimeout());
    connect(this, &AbstractCamera::defaultTimeoutChanged, this, applyTimeout);
}

GoProHero3Camera::~GoProHero3Camera()
{
    m_captureOrder.close(tr("The camera was removed."));
    // The decoder has no parent: stop and release it with the camera.
    delete getLiveStreamDecoder();
    // After the decoder: a start answered here has none to start.
    m_streamCommands.close(tr("The camera was removed."));
}

// ---- addresses and request forms ----

QString GoProHero3Camera::baseAddress() const
{
    return httpAddress(ip(), port());
}

QString GoProHero3Camera::mediaAddress() const
{
    return httpAddress(ip(), m_cameraPort);
}

QString GoProHero3Camera::redacted(const QString& text) const
{
    return redactSecrets(text, {m_password});
}

// The password as it goes into a query: a password with "&", "#" or blanks must not end it.
static QString queryPassword(const QString& password)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(password));
}

void GoProHero3Camera::sendValueCommand(const QString& path, int value, const CommandCallback& callback)
{
    sendRequest(baseAddress() + path + QStringLiteral("?t=") + queryPassword(m_password) + QStringLiteral("&p=")
                    + Hero3Settings::percentByte(value),
                defaultTimeout(), callback);
}

void GoProHero3Camera::sendCommand(const QString& path, const QString& parameter, const CommandCallback& callback)
{
    sendRequest(baseAddress() + path + QStringLiteral("?t=") + queryPassword(m_password) + QStringLiteral("&p=")
                    + parameter,
                defaultTimeout(), callback);
}

void GoProHero3Camera::sendPlainCommand(const QString& path, const CommandCallback& callback)
{
    QString filled = path;
    filled.replace(QStringLiteral("{t}"), queryPassword(m_password));
    sendRequest(baseAddress() + filled, defaultTimeout(), callback);
}

void GoProHero3Camera::sendRawCommand(QString url, int timeoutMs, const CommandCallback& callback, QVariantMap)
{
    if (refuseUnlessConnected(callback))
        return;
    sendRequest(url, timeoutMs, callback);
}

void GoProHero3Camera::sendRequest(const QString& url, int timeoutMs, const CommandCallback& callback)
{
    // Connecting sends its own requests; a camera that is not there takes none.
    if (refuseWhileDisconnected(callback))
        return;
    // Every request carries the password: it goes to the camera's command or media port only.
    const QString refusal = CameraAddress::refusal(QUrl::fromEncoded(url.toUtf8()), ip(), {port(), m_cameraPort});
    if (!refusal.isEmpty()) {
        qCWarning(lcGoProHero3).noquote() << "Camera" << name() << ":" << refusal;
        answer(callback, AppConstants::CommandResult_Error, refusal);
        return;
    }
    auto* downloader = new HttpDownloader(this);
    downloader->set_timeout(timeoutMs);
    // A reply that stops half-way fails within the same bound as one that never starts; one
    // that trickles within its own.
    downloader->setStallTimeout(timeoutMs);
    downloader->setReplyTimeFloor(HttpDownloader::kCommandReplyFloorMs);
    connect(downloader, &AbstractDownloader::downloadFinished, this,
            [this, downloader, callback](QIODevice* device, AbstractDownloader::DownloadResult result, QString error) {
                const QByteArray data = AbstractDownloader::takeBody(device);
                downloader->deleteLater();
                const QString message = redacted(error);
                if (!message.isEmpty())
                    qCDebug(lcGoProHero3).noquote() << "Camera" << name() << ":" << message;
                answer(callback,
                       result == AbstractDownloader::DownloadResult_Ok ? AppConstants::CommandResult_Ok
                                                                       : AppConstants::CommandResult_Error,
                       message, data);
            });
    downloader->startRequest(QNetworkRequest(QUrl::fromEncoded(url.toUtf8())), nullptr, QByteArray(),
                             QNetworkAccessManager::GetOperation);
}

void GoProHero3Camera::sendCameraCommand(QString command, const CommandCallback& callback)
{
    // Before the camera handed out its password, a command would go with an empty one.
    if (refuseUnlessConnected(callback))
        return;
    // A command of the user's may switch the mode: it goes once a Record or Stop asked before
    // it is answered, so that the capture happens in the mode it was asked in.
    m_captureOrder.call(callback, [this, command](const CommandCallback& done) {
        if (refuseUnlessConnected(done))
            return;
        // A path on the camera, whatever the text: "@host:port/..." must not become the
        // request's login and host, which would hand the password to that host.
        QString path = CameraAddress::commandPath(command);
        path.replace(QStringLiteral("{t}"), queryPassword(m_password));
        sendRequest(baseAddress() + path, defaultTimeout(), done);
    });
}

// ---- command vocabulary ----

void GoProHero3Camera::sendWifiCommand(int value, const CommandCallback& callback)
{
    sendValueCommand(kWifi, value, callback);
}

void GoProHero3Camera::sendSettingValue(const QString& path, int value, const CommandCallback& callback)
{
    sendValueCommand(path, value, callback);
}

void GoProHero3Camera::setLocateCamera(bool on, const CommandCallback& callback)
{
    sendValueCommand(kLocate, on ? 1 : 0, callback);
}

void GoProHero3Camera::setVideoStandardNtsc(bool ntsc, const CommandCallback& callback)
{
    sendValueCommand(kVideoStandard, ntsc ? 0 : 1, callback);
}

void GoProHero3Camera::setTimeLapseText(const QString& text, const CommandCallback& callback)
{
    sendCommand(kTimeLapse, text, callback);
}

void GoProHero3Camera::setCameraName(const QString& name, const CommandCallback& callback)
{
    sendCommand(kCameraName, cameraNameParameter(name), callback);
}

void GoProHero3Camera::setCameraDateTime(const QDateTime& dateTime, const CommandCallback& callback)
{
    const QString parameter = dateTimeParameter(dateTime);
    if (parameter.isEmpty()) {
        const QString message = tr("The camera cannot hold the date %1.").arg(dateTime.toString(Qt::ISODate));
        qCWarning(lcGoProHero3).noquote() << "Camera" << name() << ":" << message;
        answer(callback, AppConstants::CommandResult_Error, message);
        return;
    }
    sendCommand(kDateTime, parameter, callback);
}

QString GoProHero3Camera::deleteParameter(const QString& filePath)
{
    // The length byte counts the path's own bytes; the path itself is percent-encoded so that
    // "&", "#", "%" or blanks in a name do not end or change the query.
    const QByteArray bytes = filePath.toUtf8();
    return QStringLiteral("%") + QStringLiteral("%1").arg(bytes.size(), 2, 16, QLatin1Char('0'))
           + QString::fromLatin1(QUrl::toPercentEncoding(filePath, QByteArrayLiteral("/")));
}

QString GoProHero3Camera::dateTimeParameter(const QDateTime& dateTime)
{
    const QDateTime local = dateTime.toLocalTime();
    const QDate date = local.date();
    const QTime time = local.time();
    // One byte holds the year from 2000.
    if (!local.isValid() || date.year() < 2000 || date.year() > 2000 + 255)
        return QString();
    return QString::asprintf("%%%02x%%%02x%%%02x%%%02x%%%02x%%%02x", date.year() - 2000, date.month(), date.day(),
                             time.hour(), time.minute(), time.second());
}

QString GoProHero3Camera::cameraNameParameter(const QString& name)
{
    const QString cut = name.left(31);
    QString parameter = QStringLiteral("%") + QStringLiteral("%1").arg(cut.length(), 2, 16, QLatin1Char('0'))
                        + escapeUrlDelimiters(cut);
    parameter.replace(QLatin1Char(' '), QLatin1String("%20"));
    return parameter;
}

// ---- camera operations ----

bool GoProHero3Camera::refuseModeIndex(int modeIndex, const CommandCallback& callback)
{
    if (refuseUnlessConnected(callback))
        return true;
    if (modeIndex >= 0 && modeIndex < cameraModes()->count())
        return false;
    const QString message = QStringLiteral("Illegal camera mode index: %1").arg(modeIndex);
    qCWarning(lcGoProHero3).noquote() << "Camera" << name() << ":" << message;
    answer(callback, AppConstants::CommandResult_Error, message);
    return true;
}

void GoProHero3Camera::changeCameraMode(int modeIndex, const CommandCallback& callback)
{
    if (refuseModeIndex(modeIndex, callback))
        return;
    // After a Record or Stop asked before it is answered: switched first, the camera would
    // take that capture in the new mode.
    m_captureOrder.call(
        callback,
        [this, modeIndex](const CommandCallback& done) {
            if (!refuseModeIndex(modeIndex, done))
                sendValueCommand(kMode, modeIndex, done);
        },
        CaptureCallOrder::Kind::ModeChange);
}

void GoProHero3Camera::startRecording(const CommandCallback& callback)
{
    sendShutter(1, callback);
}

void GoProHero3Camera::stopRecording(const CommandCallback& callback)
{
    sendShutter(0, callback);
}

void GoProHero3Camera::sendShutter(int value, const CommandCallback& callback)
{
    // Each request has its own connection, which the camera may serve after a later one: a
    // shutter request goes once the one asked before it is answered.
    m_captureOrder.call(
        callback,
        [this, value](const CommandCallback& done) {
            if (refuseUnlessConnected(done))
                return;
            sendValueCommand(kShutter, value, done);
        },
        value == 1 ? CaptureCallOrder::Kind::Record : CaptureCallOrder::Kind::Other);
}

void GoProHero3Camera::tagMoment(const CommandCallback& callback)
{
    if (refuseUnlessConnected(callback))
        return;
    const QString modelName = model() ? model()->name() : name();
    answer(callback, AppConstants::CommandResult_Error, tr("%1 camera does not support tagging").arg(modelName));
}

void GoProHero3Camera::powerOffCamera(const CommandCallback& callback)
{
    if (refuseUnlessConnected(callback))
        return;
    sendValueCommand(kPower, 0, callback);
    disconnectFromCamera();
}

bool GoProHero3Camera::startLivePreview(const CommandCallback& callback, bool createDecoder)
{
    if (refuseUnlessConnected(callback))
        return false;
    if (!getLiveStreamDecoder() && createDecoder) {
        auto* decoder = new FFMPEGLiveStreamDecoder(nullptr);
        decoder->setSourceUrl(getLiveStreamUrl());
        setLiveStreamDecoder(decoder);
        connect(decoder, &AbstractLiveStreamDecoder::fileProcessingError, this,
                [this](const QString& message, bool streamLost) {
                    reportPreviewFailure(lcGoProHero3(), redacted(message), streamLost, tr("Error"),
                                         tr("Error while starting preview. Eventually the firewall "
                                            "blocks the video data."));
                });
    }
    const QPointer<GoProHero3Camera> self(this);
    // A stop asked meanwhile ends this decoder; a decoder made after it waits for its own
    // start's answer, not for this one, which comes while that stop is still on its way.
    const QPointer<AbstractLiveStreamDecoder> decoder = createDecoder ? getLiveStreamDecoder() : nullptr;
    sendPreviewCommand(2, [self, callback, decoder](AppConstants::CommandResult result, const QString& message,
                                                    const QByteArray& data) {
        // The camera may start its stream a moment after it answers; the decoder waits for it.
        if (self && decoder && decoder == self->getLiveStreamDecoder()
            && decoder->decodingState() != AbstractLiveStreamDecoder::DS_Decoding)
            decoder->startDecoding();
        answer(callback, result, message, data);
    });
    return true;
}

void GoProHero3Camera::stopLivePreview(const CommandCallback& callback)
{
    if (AbstractLiveStreamDecoder* decoder = getLiveStreamDecoder()) {
        decoder->stopDecoding();
        delete decoder; // its destructor joins its threads
        setLiveStreamDecoder(nullptr);
    }
    // Without a connection there is no stream on the camera to stop.
    if (connectionState() != CS_Connected) {
        answer(callback, AppConstants::CommandResult_Ok);
        return;
    }
    sendPreviewCommand(0, callback);
}

void GoProHero3Camera::sendPreviewCommand(int value, const CommandCallback& callback)
{
    // Each request goes on a connection of its own: a start sent beside the stop before it
    // could be carried out first, and the camera would end up not streaming.
    m_streamCommands.call(callback, [this, value](const CommandCallback& done) { sendValueCommand(kPreview, value, done); });
}

QString GoProHero3Camera::getLiveStreamUrl()
{
    return mediaAddress() + kLivePlaylist;
}

void GoProHero3Camera::refreshMediaItems(const CommandCallback& callback, bool loadThumbnails)
{
    if (refuseUnlessConnected(callback))
        return;
    // A listing still being read is superseded: its caller learns it was not completed.
    m_mediaManager->abandonListing();
    // The list stays as it is until a listing replaces it: a failed request or a reply that is
    // no listing says nothing of the card and must not show as an empty one.
    sendRequest(mediaAddress() + kMediaList, kMediaListTimeoutMs,
                [this, callback, loadThumbnails](AppConstants::CommandResult result, const QString& message,
                                                 const QByteArray& data) {
                    if (result != AppConstants::CommandResult_Ok) {
                        answer(callback, AppConstants::CommandResult_Error, message, data);
                        return;
                    }
                    const int brace = data.indexOf('{');
                    const QByteArray listing = brace >= 0 ? data.mid(brace) : data;
                    // A cut reply fails in the downloader; what reaches here came whole.
                    const QString fault = m_mediaManager->listingFault(data, listing, false);
                    if (!fault.isEmpty()) {
                        qCWarning(lcGoProHero3).noquote() << "Camera" << name() << ": media listing not read:" << fault;
                        answer(callback, AppConstants::CommandResult_Error, fault, data);
                        return;
                    }
                    m_mediaManager->reset();
                    // Read in steps, so that the program answers while a large card is listed;
                    // the list changes once, when the listing is whole.
                    m_mediaManager->stageListing(m_mediaManager->listingSteps(listing, loadThumbnails),
                                                 [callback, data](bool whole) {
                                                     if (whole)
                                                         answer(callback, AppConstants::CommandResult_Ok, QString(), data);
                                                     else
                                                         answer(callback, AppConstants::CommandResult_Error,
                                                                AbstractMediaManager::listingCutShortText(), data);
                                                 });
                });
}

void GoProHero3Camera::deleteMediaItem(MediaItem* item, const CommandCallback& callback)
{
    if (refuseUnlessConnected(callback))
        return;
    auto* file = qobject_cast<AbstractFileDirMediaItem*>(item);
    if (!file) {
        answer(callback, AppConstants::CommandResult_Error, tr("This is not a file on the camera."));
        return;
    }
    const QString path = file->directory() + QLatin1Char('/') + file->filename();
    const uint key = file->getKey();
    sendCommand(kDeleteFile, deleteParameter(path),
                [this, key, callback](AppConstants::CommandResult result, const QString& message, const QByteArray& data) {
                    if (result == AppConstants::CommandResult_Ok) {
                        m_mediaManager->removeMediaItem(key);
                        // By key: the caller may hold a copy of the listed item.
                        if (MediaItem* listed = mediaItems()->getByKey(key))
                            mediaItems()->remove(listed);
                    }
                    answer(callback, result, message, data);
                });
}

void GoProHero3Camera::startMediaDownload(MediaDownloadItem* item)
{
    m_mediaManager->startMediaDownload(item);
}

void GoProHero3Camera::showSettings()
{
    emit showFieldEditDialog(tr("Camera settings") + QStringLiteral(": ") + name(), m_settingsFields, false, false,
                             kSettingsPageSize);
}

QString GoProHero3Camera::getConnectionErrorString()
{
    return AbstractIPCamera::getConnectionErrorString() + QStringLiteral(" ")
           + tr("The default Wifi password is 'vandelwik' if you have not changed it.");
}

// ---- connection ----

void GoProHero3Camera::connectToCamera()
{
    const int attempt = ++m_connectAttempt;
    // A new attempt starts clean also from a running connection: its polls wait for it.
    stopStatusTimer();
    if (m_statusDownloader)
        m_statusDownloader->cancelDownload();
    update_connectionState(CS_Connecting);
    m_connectionFailureCount = 0;
    // Power-on needs the password, so it follows the password's reply.
    requestPassword(attempt);
}

void GoProHero3Camera::requestPassword(int attempt)
{
    sendPlainCommand(kPassword, [this, attempt](AppConstants::CommandResult result, const QString& message,
                                                const QByteArray& data) { passwordReplied(attempt, result, message, data); });
}

void GoProHero3Camera::passwordReplied(int attempt, AppConstants::CommandResult result, const QString& message,
                                       const QByteArray& data)
{
    if (attempt != m_connectAttempt || connectionState() != CS_Connecting)
        return; // a reply of an earlier attempt
    if (result != AppConstants::CommandResult_Ok) {
        // The transfer's words tell a module that did not answer from one that refused the
        // request or asks for a login.
        setConnectionLossReason(message.isEmpty()
                                    ? tr("The camera's Wifi module did not answer.")
                                    : tr("The camera's Wifi module did not hand out the password: %1").arg(message));
        disconnectFromCamera();
        return;
    }
    const Hero3PasswordRecord record = Hero3Records::decodePassword(data);
    if (!record.hasPassword) {
        // The Wifi module has nothing to hand out yet: ask again at the poll interval, within
        // the failure tolerance, instead of waiting in "Connecting" for ever.
        qCInfo(lcGoProHero3).noquote() << "Camera" << name() << ": the Wifi module gave no password";
        if (countConnectionFailure(tr("The camera's Wifi module gave no password (is the SD card busy?).")))
            return;
        QTimer::singleShot(updateInterval(), this, [this, attempt] {
            if (attempt == m_connectAttempt && connectionState() == CS_Connecting)
                requestPassword(attempt);
        });
        return;
    }
    m_password = record.password;
    sendValueCommand(kPower, 1, CommandCallback());
    getBackPackInfo();
}

void GoProHero3Camera::getBackPackInfo()
{
    const int attempt = m_connectAttempt;
    sendPlainCommand(kBackpackInfo, [this, attempt](AppConstants::CommandResult result, const QString&, const QByteArray& data) {
        if (attempt != m_connectAttempt || connectionState() != CS_Connecting)
            return;
        if (result != AppConstants::CommandResult_Ok) {
            setConnectionLossReason(tr("The camera's Wifi module did not tell its model."));
            update_connectionState(CS_Disconnected);
            return;
        }
        const Hero3BackpackInfo info = Hero3Records::decodeBackpackInfo(data);
        m_modelCode = info.modelCode;
        for (int i = 0; i < 4; ++i)
            m_versionParts[i] = info.versionParts[i];
        m_statusStage = Stage_Idle;
        startStatusTimer();
        update_connectionState(CS_Connected);
    });
}

void GoProHero3Camera::disconnectFromCamera()
{
    if (connectionState() == CS_Disconnected)
        return; // nothing runs: no timer, no transfer, no page
    ++m_connectAttempt;
    update_connectionState(CS_Disconnecting);
    stopStatusTimer();
    emit stopAll();
    if (m_statusDownloader)
        m_statusDownloader->cancelDownload();
    clearSettings();
    update_currentCameraModeIndex(-1);
    m_mediaManager->reset();
    mediaItems()->clear();
    update_connectionState(CS_Disconnected);
}

bool GoProHero3Camera::countConnectionFailure(const QString& detail)
{
    ++m_connectionFailureCount;
    qCDebug(lcGoProHero3).noquote() << "Camera" << name() << ": Connection failure count:" << m_connectionFailureCount;
    if (m_connectionFailureCount <= connectionFailureCountTolerance())
        return false;
    setConnectionLossReason(connectionFailedText(m_connectionFailureCount, detail));
    disconnectFromCamera();
    return true;
}
