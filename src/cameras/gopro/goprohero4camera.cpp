#include "cameras/gopro/goprohero4camera.h"

#include "cameras/gopro/gopromediamanager.h"
#include "cameras/gopro/goprolog.h"
#include "cameras/gopro/goprorequests.h"
#include "fields/fieldtypes.h"
#include "fields/genericfield.h"
#include "media/httpdownloader.h"
#include "media/mediadownloadmanager.h"
#include "media/socketdownloader.h"

#include <QHostAddress>

const QString GoProHero4Camera::kDefaultIp = QStringLiteral("10.5.5.9");
// The cameras' factory Wifi password; a setting of each camera, shown and changed on its
// options page.
const QString GoProHero4Camera::kDefaultWifiPassword = QStringLiteral("vandelwik");

GoProHero4Camera::GoProHero4Camera(const QString& name, CameraModel::ModelId modelId, QObject* parent)
    : AbstractIPCamera(name, modelId, parent)
{
    m_cameraPort = kDefaultCameraPort;
    m_previewPort = kDefaultPreviewPort;
    m_wakeOnLanPort = kDefaultWakeOnLanPort;
    m_previewKeepAlivePort = kDefaultPreviewPort;
    m_pairingPort = kDefaultPairingPort;
    wifiParametersRef().setPassword(kDefaultWifiPassword);

    update_requiresPairing(true);
    update_ip(kDefaultIp);
    update_updateInterval(kDefaultUpdateIntervalMs);
    update_hasLivePreview(true);
    update_hasMediaBrowser(true);
    update_hasTagMoment(true);
    update_hasPowerOff(true);
    update_defaultTimeout(kDefaultTimeoutMs);

    m_connectionFailureCount = 0;
    m_settingsModel = new GoProCameraNewImpl(this);
    createStatusDownloader();

    m_pairingErrorMessage = tr("Error while pairing camera. Make sure that the camera is connected over Wifi "
                               "(the default Wifi password is '%1' if you have not changed it).")
                                .arg(kDefaultWifiPassword);
    m_errorTitle = tr("Error");

    m_settingsFields = new GenericFieldList(this);
    connect(m_settingsFields, &GenericFieldList::save, m_settingsFields, &GenericFieldList::editingFinished);
    connect(m_settingsFields, &GenericFieldList::cancel, m_settingsFields, &GenericFieldList::editingFinished);

    m_previewKeepAliveTimer.setSingleShot(false);
    connect(&m_previewKeepAliveTimer, &QTimer::timeout, this, &GoProHero4Camera::sendPreviewKeepAlivePacket);
}

GoProHero4Camera::~GoProHero4Camera()
{
    // Requests in flight are children and go with the camera; their answers must not reach
    // a half-destroyed driver.
    for (SocketDownloader* downloader : findChildren<SocketDownloader*>())
        downloader->disconnect(this);
    m_captureOrder.close(tr("The camera was removed."));
    delete getLiveStreamDecoder();
    // After the decoder: a start answered here has none to start.
    m_streamCommands.close(tr("The camera was removed."));
    delete m_settingsModel;
    m_settingsModel = nullptr;
}

// ---- Persistence ---------------------------------------------------------------------------

QString GoProHero4Camera::macAddress() const
{
    return m_settingsModel->apMac;
}

void GoProHero4Camera::setMacAddress(const QString& mac)
{
    m_settingsModel->apMac = mac;
}

void GoProHero4Camera::loadFromMap(const QVariantMap& map)
{
    AbstractIPCamera::loadFromMap(map);
    if (map.contains(QStringLiteral("mac")))
        setMacAddress(map.value(QStringLiteral("mac")).toString());
}

QVariantMap GoProHero4Camera::saveToMap()
{
    QVariantMap map = AbstractIPCamera::saveToMap();
    map.insert(QStringLiteral("mac"), macAddress());
    return map;
}

// ---- Transport -----------------------------------------------------------------------------

void GoProHero4Camera::sendRawCommand(QString path, int timeoutMs, const CommandCallback& callback, QVariantMap headers)
{
    if (refuseUnlessConnected(callback))
        return;
    sendRequest(path, timeoutMs, callback, headers);
}

void GoProHero4Camera::sendRequest(const QString& path, int timeoutMs, const CommandCallback& callback,
                                   const QVariantMap& headers)
{
    if (!GoProRequests::isSafeRequestText(path)) {
        qCWarning(lcGoPro) << "Camera" << name() << ": request with a control character refused";
        answer(callback, AppConstants::CommandResult_Error, tr("The request contains a line break and was not sent."));
        return;
    }
    auto* downloader = new SocketDownloader(this);
    downloader->setReplyEndCheck(&GoProRequests::replyEndCheck);
    const CommandCallback done = callback;
    connect(downloader, &SocketDownloader::downloadFinished, this,
            [this, downloader, done, path](const QByteArray& data, AbstractDownloader::DownloadResult result) {
                downloader->deleteLater();
                // Done only when the camera's reply says so: a reply whose head never ended
                // answers nothing, however its connection ended.
                const GoProRequests::RawReply reply = GoProRequests::readRawReply(data);
                const QString message = result == AbstractDownloader::DownloadResult_Ok
                                            ? GoProRequests::replyFault(reply, true)
                                            : downloader->errorText();
                const AppConstants::CommandResult outcome =
                    message.isEmpty() ? AppConstants::CommandResult_Ok : AppConstants::CommandResult_Error;
                // Without the query: it may carry a secret (a new Wifi password).
                if (outcome != AppConstants::CommandResult_Ok)
                    qCDebug(lcGoPro) << "Camera" << name() << ": request failed:"
                                     << path.section(QLatin1Char('?'), 0, 0) << reply.status;
                answer(done, outcome, message, data);
            });
    connect(this, &AbstractCamera::stopAll, downloader, &SocketDownloader::cancelDownload);
    downloader->startDownload(timeoutMs, path, ip(), quint16(m_cameraPort), headers);
}

QString GoProHero4Camera::settingCommandPath(const QString& path, int value)
{
    return QStringLiteral("%1/%2").arg(path, QString::number(value));
}

QString GoProHero4Camera::parameterCommandPath(const QString& command, const QString& parameter)
{
    return QStringLiteral("%1?p=%2").arg(command, parameter);
}

void GoProHero4Camera::sendSettingCommand(const QString& path, int value, const CommandCallback& callback)
{
    sendControlCommand(settingCommandPath(path, value), callback);
}

void GoProHero4Camera::sendParameterCommand(const QString& command, const QString& parameter,
                                            const CommandCallback& callback)
{
    sendControlCommand(parameterCommandPath(command, parameter), callback);
}

bool GoProHero4Camera::refuseCommandText(QString& command, const CommandCallback& callback)
{
    if (refuseUnlessConnected(callback))
        return true;
    if (command.startsWith(QLatin1Char('/')))
        command.remove(0, 1);
    if (command.isEmpty()) {
        answer(callback, AppConstants::CommandResult_Error, tr("No command given."));
        return true;
    }
    if (!GoProRequests::isSafeRequestText(command)) {
        answer(callback, AppConstants::CommandResult_Error, tr("The request contains a line break and was not sent."));
        return true;
    }
    return false;
}

void GoProHero4Camera::sendCameraCommand(QString command, const CommandCallback& callback)
{
    if (refuseCommandText(command, callback))
        return;
    // A command of the user's may switch the mode: it goes once a Record or Stop asked before
    // it is answered, so that the capture happens in the mode it was asked in.
    m_captureOrder.call(callback, [this, command](const CommandCallback& done) {
        if (!refuseUnlessConnected(done))
            sendControlCommand(command, done);
    });
}

void GoProHero4Camera::sendControlCommand(QString command, const CommandCallback& callback)
{
    if (refuseCommandText(command, callback))
        return;
    sendRequest(QStringLiteral("/gp/gpControl/%1").arg(GoProRequests::encodeCommandText(command)), defaultTimeout(),
                callback, QVariantMap());
}

QString GoProHero4Camera::commandUrl(const QString& key) const
{
    return m_settingsModel->commandUrl(key);
}

bool GoProHero4Camera::refuseMissingCommand(const QString& key, const CommandCallback& callback)
{
    if (refuseUnlessConnected(callback))
        return true;
    if (!commandUrl(key).isEmpty())
        return false;
    qCDebug(lcGoPro) << "Camera" << name() << ": no URL for" << key;
    answer(callback, AppConstants::CommandResult_Error, tr("The camera does not offer the command %1.").arg(key));
    return true;
}

// ---- Connection and status poll ------------------------------------------------------------

void GoProHero4Camera::createStatusDownloader()
{
    if (m_statusDownloader) {
        qCWarning(lcGoPro) << "Camera" << name() << ": the status socket is already initialized";
        return;
    }
    m_statusDownloader = new SocketDownloader(this);
    m_statusDownloader->setReplyEndCheck(&GoProRequests::replyEndCheck);
    connect(m_statusDownloader, &SocketDownloader::downloadFinished, this, &GoProHero4Camera::statusDownloadFinished);
}

void GoProHero4Camera::connectToCamera()
{
    if (connectionState() != CS_Disconnected)
        return;
    m_connectionFailureCount = 0;
    // The mode read on an earlier connection says nothing about the camera now: only a
    // status of this connection may let a mode change to that mode go unsent.
    m_modeKnownFromPoll = m_statusPollsStarted + 1;
    update_connectionState(CS_Connecting);
    // The camera's control port takes no login, and its requests go to the host alone: an
    // address with one would only end in "Host not found" after every retry.
    if (ip().contains(QLatin1Char('@'))) {
        setConnectionLossReason(loginInAddressText());
        disconnectFromCamera();
        // Whoever pressed Connect learns why; the Wifi hints of a failed connection do not apply.
        emit showMessageDialog(tr("Connection error"), loginInAddressText());
        return;
    }
    sendPowerOnPacket();
    startStatusTimer();
}

QString GoProHero4Camera::loginInAddressText()
{
    return tr("This camera takes no login: enter its address without \"user:password@\".");
}

bool GoProHero4Camera::isValidMacText(const QString& macText)
{
    if (macText.size() != 12)
        return false;
    for (const QChar c : macText) {
        const bool hex = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
                         || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!hex)
            return false;
    }
    return true;
}

QByteArray GoProHero4Camera::wakeOnLanPacket(const QString& macText)
{
    QByteArray mac(6, '\0');
    for (int i = 0; i < 6 && i * 2 < macText.size(); ++i) {
        bool ok = false;
        const int byte = macText.mid(i * 2, 2).toInt(&ok, 16);
        mac[i] = char(ok ? byte : 0);
    }
    QByteArray packet(6, char(0xFF));
    for (int i = 0; i < 16; ++i)
        packet += mac;
    return packet;
}

void GoProHero4Camera::sendPowerOnPacket()
{
    const QString mac = macAddress().isEmpty() ? QStringLiteral("000000000000") : macAddress();
    const QHostAddress address(ip());
    if (address.isNull()) {
        qCDebug(lcGoPro) << "Camera" << name() << ": no Wake-on-LAN packet, the address is not numeric:" << ip();
        return;
    }
    m_powerOnSocket.writeDatagram(wakeOnLanPacket(mac), address, quint16(m_wakeOnLanPort));
}

void GoProHero4Camera::requestStatusUpdate()
{
    if (!m_statusDownloader || m_statusDownloader->isBusy())
        return;
    const QString path = connectionState() == CS_Connecting ? QStringLiteral("/gp/gpControl")
                                                             : QStringLiteral("/gp/gpControl/status");
    m_statusPollInFlight = ++m_statusPollsStarted;
    m_statusDownloader->startDownload(defaultTimeout(), path, ip(), quint16(m_cameraPort), QVariantMap());
}

void GoProHero4Camera::statusDownloadFinished(const QByteArray& data, AbstractDownloader::DownloadResult result)
{
    if (connectionState() != CS_Connecting && connectionState() != CS_Connected)
        return;
    // A poll that was refused, never answered or never closed (its time-out ends it) counts as
    // a failed reply, like an unreadable one: a camera that does not answer is given up after
    // the tolerance instead of being polled for ever.
    if (result != AbstractDownloader::DownloadResult_Ok) {
        countFailedReply(m_statusDownloader ? m_statusDownloader->errorText() : QString());
        emit statusReplyProcessed();
        return;
    }
    // Read as a reply from any other camera is: its head parsed, its body as framed.
    const GoProRequests::RawReply reply = GoProRequests::readRawReply(data);
    const QString fault = GoProRequests::replyFault(reply, false);
    if (!fault.isEmpty()) {
        countFailedReply(fault);
        emit statusReplyProcessed();
        return;
    }
    processStatusReply(reply.body);
}

void GoProHero4Camera::countFailedReply(const QString& cause)
{
    ++m_connectionFailureCount;
    qCDebug(lcGoPro).noquote() << "Camera" << name() << ": Connection failure count:" << m_connectionFailureCount << cause;
    if (m_connectionFailureCount > connectionFailureCountTolerance()) {
        setConnectionLossReason(connectionFailedText(m_connectionFailureCount, cause));
        disconnectFromCamera();
    }
}

void GoProHero4Camera::disconnectFromCamera()
{
    if (connectionState() != CS_Disconnecting)
        update_connectionState(CS_Disconnecting);
    stopStatusTimer();
    emit stopAll();
    if (m_statusDownloader) {
        // Its cancel report belongs to the connection that is ending.
        m_statusDownloader->disconnect(this);
        m_statusDownloader->cancelDownload();
        m_statusDownloader->deleteLater();
        m_statusDownloader = nullptr;
    }
    createStatusDownloader();
    m_settingFieldsById.clear();
    m_settingsFields->clear();
    m_commandUrls.clear();
    // The model's copy of the command table goes too: nothing may be sent from it while
    // disconnected.
    m_settingsModel->commandUrls.clear();
    m_definition = GoProCameraDefinition();
    cameraModes()->clear();
    m_cameraModeEntries.clear();
    update_currentCameraModeIndex(-1);
    if (m_mediaManager)
        m_mediaManager->reset();
    mediaItems()->clear();
    if (connectionState() != CS_Disconnected)
        update_connectionState(CS_Disconnected);
}

QString GoProHero4Camera::getConnectionErrorString()
{
    return AbstractIPCamera::getConnectionErrorString() + QLatin1Char(' ')
           + tr("The default Wifi password is '%1' if you have not changed it.").arg(kDefaultWifiPassword);
}

void GoProHero4Camera::showSettings()
{
    emit showFieldEditDialog(tr("Camera settings") + QStringLiteral(": ") + name(), m_settingsFields, false, false,
                             QSize(800, 600));
}

// ---- Commands ------------------------------------------------------------------------------

void GoProHero4Camera::startRecording(const CommandCallback& callback)
{
    sendShutter(QStringLiteral("1"), callback);
}

void GoProHero4Camera::stopRecording(const CommandCallback& callback)
{
    sendShutter(QStringLiteral("0"), callback);
}

void GoProHero4Camera::sendShutter(const QString& value, const CommandCallback& callback)
{
    // Each request has its own connection, which the camera may serve after a later one: a
    // shutter request goes once the one asked before it is answered.
    m_captureOrder.call(
        callback,
        [this, value](const CommandCallback& done) {
            if (refuseMissingCommand(GoProConstants::GPCAMERA_SHUTTER, done))
                return;
            sendParameterCommand(commandUrl(GoProConstants::GPCAMERA_SHUTTER), value, done);
        },
        value == QLatin1String("1") ? CaptureCallOrder::Kind::Record : CaptureCallOrder::Kind::Other);
}

void GoProHero4Camera::tagMoment(const CommandCallback& callback)
{
    if (refuseMissingCommand(GoProConstants::GPCAMERA_TAG_MOMENT, callback))
        return;
    sendControlCommand(commandUrl(GoProConstants::GPCAMERA_TAG_MOMENT), callback);
}

void GoProHero4Camera::powerOffCamera(const CommandCallback& callback)
{
    if (refuseUnlessConnected(callback))
        return;
    powerOffAttempt(callback, 0);
}

void GoProHero4Camera::powerOffAttempt(const CommandCallback& callback, int attempt)
{
    if (recordingState() == RS_Video) {
        // The power command goes out only once a status shows that the recording ended.
        if (attempt >= kMaxPowerOffStopAttempts) {
            answer(callback, AppConstants::CommandResult_Error,
                   tr("The camera is still recording; it was not switched off."));
            return;
        }
        const CommandCallback done = callback;
        QPointer<GoProHero4Camera> self(this);
        stopRecording([self, done, attempt](AppConstants::CommandResult, const QString&, const QByteArray&) {
            if (!self)
                return;
            self->afterNextStatus([self, done, attempt] {
                if (self)
                    self->powerOffAttempt(done, attempt + 1);
            });
        });
        return;
    }
    if (refuseMissingCommand(GoProConstants::GPCAMERA_POWER_ID, callback))
        return;
    sendControlCommand(commandUrl(GoProConstants::GPCAMERA_POWER_ID), callback);
}

void GoProHero4Camera::afterNextStatus(std::function<void()> next)
{
    // The context object ends both ways of waking up once one of them has run.
    auto* context = new QObject(this);
    auto run = [context, next] {
        context->deleteLater();
        QObject::disconnect(context, nullptr, nullptr, nullptr);
        next();
    };
    connect(this, &GoProHero4Camera::statusReplyProcessed, context, run);
    auto* timer = new QTimer(context);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, context, run);
    timer->start(defaultTimeout() + updateInterval());
}

bool GoProHero4Camera::refuseModeIndex(int index, const CommandCallback& callback)
{
    if (refuseUnlessConnected(callback))
        return true;
    if (index >= 0 && index < m_cameraModeEntries.size())
        return false;
    const QString message = QStringLiteral("Illegal camera mode index: %1").arg(index);
    qCWarning(lcGoPro) << "Camera" << name() << ":" << message;
    answer(callback, AppConstants::CommandResult_Error, message);
    return true;
}

void GoProHero4Camera::changeCameraMode(int index, const CommandCallback& callback)
{
    if (refuseModeIndex(index, callback))
        return;
    // After a Record or Stop asked before it is answered: switched first, the camera would
    // take that capture in the new mode (a photo instead of a video).
    m_captureOrder.call(
        callback,
        [this, index](const CommandCallback& done) {
            if (!refuseModeIndex(index, done))
                sendModeChange(index, done);
        },
        CaptureCallOrder::Kind::ModeChange);
}

void GoProHero4Camera::sendModeChange(int index, const CommandCallback& callback)
{
    const GoProModeEntry& entry = m_cameraModeEntries.at(index);
    // The shortcut trusts the current mode only when no change was sent since the status it
    // comes from: a change back within one poll interval must reach the camera.
    const bool modeKnown = m_statusPollRead >= m_modeKnownFromPoll;
    if (modeKnown && entry == m_settingsModel->currentMode) {
        answer(callback, AppConstants::CommandResult_Ok);
        return;
    }
    if (refuseMissingCommand(GoProConstants::GPCAMERA_SUBMODE, callback))
        return;
    const QString path = QStringLiteral("%1?mode=%2&sub_mode=%3")
                             .arg(commandUrl(GoProConstants::GPCAMERA_SUBMODE),
                                  QString::number(GoProConstants::modeValueOfType(entry.modeType)),
                                  QString::number(GoProConstants::subModeValueOf(entry)));
    m_modeKnownFromPoll = m_statusPollsStarted + 1;
    const CommandCallback done = callback;
    QPointer<GoProHero4Camera> self(this);
    sendControlCommand(path, [self, done](AppConstants::CommandResult result, const QString& message,
                                          const QByteArray& data) {
        // A poll already on its way when the camera switched may still show the old mode.
        if (self)
            self->m_modeKnownFromPoll = self->m_statusPollsStarted + 1;
        answer(done, result, message, data);
    });
}

// ---- Media ---------------------------------------------------------------------------------

AbstractMediaManager* GoProHero4Camera::createMediaManager()
{
    return new GoProMediaManager(this, this);
}

AbstractMediaManager* GoProHero4Camera::getMediaManager()
{
    if (!m_mediaManager)
        m_mediaManager = createMediaManager();
    return m_mediaManager;
}

void GoProHero4Camera::refreshMediaItems(const CommandCallback& callback, bool loadThumbnails)
{
    listMedia(QStringLiteral("/gp/gpMediaList"), &GoProRequests::jsonPart, callback, loadThumbnails);
}

void GoProHero4Camera::listMedia(const QString& path, QByteArray (*jsonOf)(const QByteArray&),
                                 const CommandCallback& callback, bool loadThumbnails)
{
    if (refuseUnlessConnected(callback))
        return;
    // A listing still being read is superseded: its caller learns it was not completed.
    getMediaManager()->abandonListing();
    // The list stays as it is until a listing replaces it: a reply that is no listing says
    // nothing of the card and must not show as an empty one.
    const CommandCallback done = callback;
    QPointer<GoProHero4Camera> self(this);
    sendRawCommand(path, m_mediaListTimeoutMs,
                   [self, done, jsonOf, loadThumbnails](AppConstants::CommandResult result, const QString& message,
                                                        const QByteArray& data) {
                       if (!self)
                           return;
                       if (result != AppConstants::CommandResult_Ok) {
                           answer(done, AppConstants::CommandResult_Error, message, data);
                           return;
                       }
                       AbstractMediaManager* manager = self->getMediaManager();
                       auto* gopro = qobject_cast<GoProMediaManager*>(manager);
                       const GoProRequests::RawReply reply = GoProRequests::readRawReply(data);
                       const QByteArray listing = jsonOf(reply.body);
                       QString fault = GoProRequests::replyFault(reply, false);
                       if (fault.isEmpty() && gopro)
                           fault = gopro->listingFault(reply.body, listing, false);
                       if (!fault.isEmpty()) {
                           qCWarning(lcGoPro).noquote() << "Camera" << self->name() << ": media listing not read:" << fault;
                           answer(done, AppConstants::CommandResult_Error, fault, data);
                           return;
                       }
                       manager->reset();
                       if (!gopro) {
                           self->mediaItems()->clear();
                           manager->parseMediaList(listing, CommandCallback(), loadThumbnails);
                           answer(done, AppConstants::CommandResult_Ok, QString(), data);
                           return;
                       }
                       // Read in steps, so that the program answers while a large card is
                       // listed; the list changes once, when the listing is read. It is
                       // answered when it is whole (the Fusion looks for files it does not name).
                       QPointer<GoProMediaManager> reader(gopro);
                       gopro->stageListing(gopro->listingSteps(listing, loadThumbnails), [reader, done, data](bool read) {
                           const auto cutShort = [done, data] {
                               answer(done, AppConstants::CommandResult_Error,
                                      AbstractMediaManager::listingCutShortText(), data);
                           };
                           if (!read || !reader) {
                               cutShort();
                               return;
                           }
                           reader->whenListingComplete([done, data, cutShort](bool complete) {
                               if (complete)
                                   answer(done, AppConstants::CommandResult_Ok, QString(), data);
                               else
                                   cutShort();
                           });
                       });
                   },
                   QVariantMap());
}

void GoProHero4Camera::deleteMediaItem(MediaItem* item, const CommandCallback& callback)
{
    if (refuseUnlessConnected(callback))
        return;
    auto* file = qobject_cast<AbstractFileDirMediaItem*>(item);
    if (!file) {
        answer(callback, AppConstants::CommandResult_Error, tr("No media item given."));
        return;
    }
    const QString path = QStringLiteral("/gp/gpControl/command/storage/delete?p=%1/%2")
                             .arg(GoProRequests::encodeName(file->directory()), GoProRequests::encodeName(file->filename()));
    const uint key = file->getKey();
    QPointer<MediaItem> guard(item);
    const CommandCallback done = callback;
    QPointer<GoProHero4Camera> self(this);
    sendRawCommand(path, defaultTimeout(),
                   [self, done, key, guard](AppConstants::CommandResult result, const QString& message,
                                            const QByteArray& data) {
                       if (self && result == AppConstants::CommandResult_Ok) {
                           self->getMediaManager()->removeMediaItem(key);
                           if (guard)
                               self->mediaItems()->remove(guard.data());
                       }
                       answer(done, result, message, data);
                   },
                   QVariantMap());
}

void GoProHero4Camera::startMediaDownload(MediaDownloadItem* item)
{
    getMediaManager()->startMediaDownload(item);
}
