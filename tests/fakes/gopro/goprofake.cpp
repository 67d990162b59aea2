#include "goprofake.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSet>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

namespace {
// Longest request head read; longer ones are cut off.
constexpr int kMaxHeadBytes = 16 * 1024;
// An external tool (ffmpeg, openssl) that has not finished by then has hung.
constexpr int kToolTimeoutMs = 60000;
const QString kFrontCardMark = QStringLiteral("FRNT");

// Hands accepted connections to a function instead of queueing them.
class DescriptorServer : public QTcpServer
{
public:
    std::function<void(qintptr)> onConnection;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        if (onConnection)
            onConnection(descriptor);
    }
};

bool runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(kToolTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        qWarning("%s did not finish", qPrintable(program));
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(program), process.readAll().constData());
        return false;
    }
    return true;
}

QString fileKey(const QString& directory, const QString& name)
{
    return directory + QLatin1Char('/') + name;
}

} // namespace

struct GoProFake::Connection {
    QPointer<QTcpSocket> socket;
    QByteArray head;
    bool done = false;
    QTimer* drip = nullptr;
    QByteArray pending;
};

GoProFake::GoProFake(QObject* parent, int lifetimeMs)
    : QObject(parent)
    , m_definition(smallDefinition())
{
    settings = {{"2", 9}, {"3", 5}, {"10", 0}, {"17", 0}, {"68", 0}, {"69", 0}, {"70", 0}};
    m_lifetime.setSingleShot(true);
    m_lifetime.setInterval(lifetimeMs);
    connect(&m_lifetime, &QTimer::timeout, this, [this] {
        m_control.close();
        m_media.close();
        m_wakeOnLan.close();
        m_keepAlive.close();
        stopStream();
        if (m_pairing)
            m_pairing->close();
        if (m_pairingElsewhere)
            m_pairingElsewhere->close();
        for (Connection* c : qAsConst(m_connections)) {
            if (c->socket)
                c->socket->abort();
        }
    });
    connect(&m_control, &QTcpServer::newConnection, this, &GoProFake::acceptControl);
    connect(&m_media, &QTcpServer::newConnection, this, &GoProFake::acceptMedia);
    connect(&m_wakeOnLan, &QUdpSocket::readyRead, this, [this] {
        while (m_wakeOnLan.hasPendingDatagrams()) {
            QByteArray datagram(int(m_wakeOnLan.pendingDatagramSize()), '\0');
            m_wakeOnLan.readDatagram(datagram.data(), datagram.size());
            m_wakeOnLanPackets.append(datagram);
            emit wakeOnLanReceived(datagram);
        }
    });

    connect(&m_keepAlive, &QUdpSocket::readyRead, this, [this] {
        while (m_keepAlive.hasPendingDatagrams()) {
            QByteArray datagram(int(m_keepAlive.pendingDatagramSize()), '\0');
            m_keepAlive.readDatagram(datagram.data(), datagram.size());
            m_keepAliveDatagrams.append({m_clock.elapsed(), datagram});
        }
    });

    QImage thumbnail(32, 18, QImage::Format_RGB32);
    thumbnail.fill(Qt::darkCyan);
    QBuffer buffer(&m_thumbnail);
    buffer.open(QIODevice::WriteOnly);
    thumbnail.save(&buffer, "PNG");
}

GoProFake::~GoProFake()
{
    stopStream();
    m_control.close();
    m_media.close();
    for (Connection* c : qAsConst(m_connections)) {
        if (c->socket) {
            c->socket->disconnect(this);
            c->socket->abort();
        }
        delete c;
    }
}

bool GoProFake::start()
{
    if (!m_control.listen(QHostAddress::LocalHost, 0) || !m_media.listen(QHostAddress::LocalHost, 0)
        || !m_wakeOnLan.bind(QHostAddress(QHostAddress::LocalHost), 0)
        || !m_keepAlive.bind(QHostAddress(QHostAddress::LocalHost), 0))
        return false;
    m_controlPort = m_control.serverPort();
    m_clock.start();
    m_lifetime.start();
    prepareStream();
    return true;
}

void GoProFake::setListening(bool listening)
{
    if (listening && !m_control.isListening() && m_lifetime.isActive())
        m_control.listen(QHostAddress::LocalHost, m_controlPort);
    else if (!listening)
        m_control.close();
}

void GoProFake::setFault(Fault fault, int count, const QString& path)
{
    m_fault = fault;
    m_faultCount = count;
    m_faultPath = path;
    setListening(fault != Refuse);
}

bool GoProFake::takeFault(const QString& path, Fault* fault)
{
    *fault = NoFault;
    if (m_fault == NoFault || m_faultCount == 0)
        return false;
    if (!m_faultPath.isEmpty() && m_faultPath != path)
        return false;
    *fault = m_fault;
    if (m_faultCount > 0 && --m_faultCount == 0)
        setFault(NoFault);
    return true;
}

QByteArray GoProFake::smallDefinition()
{
    static const char definition[] = R"json({
 "version": 2.0,
 "schema_version": 2,
 "info": {"model_number": 13, "model_name": "HERO4 Test", "firmware_version": "HD4.02.05.00.00",
          "serial_number": "C3131000000000", "board_type": "0x05", "ap_mac": "d4d919a0b1c2",
          "ap_ssid": "FAKEGOPRO", "ap_has_default_credentials": "0", "git_sha1": "0123abcd"},
 "modes": [
  {"value": 0, "display_name": "Video", "path_segment": "video", "settings": [
   {"id": 68, "display_name": "Video Sub Mode", "path_segment": "sub_mode", "options": [
     {"display_name": "Video", "value": 0}, {"display_name": "Time Lapse Video", "value": 1},
     {"display_name": "Looping", "value": 3}]},
   {"id": 2, "display_name": "Resolution", "options": [
     {"display_name": "4K", "value": 1}, {"display_name": "1080", "value": 9}, {"display_name": "720", "value": 12}]},
   {"id": 3, "display_name": "Frames Per Second", "options": [
     {"display_name": "120", "value": 1}, {"display_name": "60", "value": 5}, {"display_name": "30", "value": 8}]},
   {"id": 10, "display_name": "Protune", "options": [
     {"display_name": "ON", "value": 1}, {"display_name": "OFF", "value": 0}]}]},
  {"value": 1, "display_name": "Photo", "settings": [
   {"id": 69, "display_name": "Photo Sub Mode", "options": [
     {"display_name": "Single", "value": 0}, {"display_name": "Continuous", "value": 1}]},
   {"id": 17, "display_name": "Megapixels", "options": [
     {"display_name": "12MP Wide", "value": 0}, {"display_name": "7MP Wide", "value": 1}]},
   {"id": 2, "display_name": "Resolution (photo)", "options": [{"display_name": "other", "value": 99}]}]},
  {"value": 2, "display_name": "Multi-Shot", "settings": [
   {"id": 70, "display_name": "Multi-Shot Sub Mode", "options": [{"display_name": "Burst", "value": 0}]}]}
 ],
 "commands": [
  {"key": "GPCAMERA_SHUTTER", "display_name": "Start or stop capture", "url": "/command/shutter", "widget_type": "button"},
  {"key": "GPCAMERA_SUBMODE", "display_name": "Set Mode and Sub-Mode", "url": "/command/sub_mode", "widget_type": "button"},
  {"key": "GPCAMERA_TAG_MOMENT", "display_name": "HiLight Tag", "url": "/command/storage/tag_moment", "widget_type": "button"},
  {"key": "GPCAMERA_POWER_ID", "display_name": "Power Off", "url": "/command/system/sleep", "widget_type": "button"},
  {"key": "GPCAMERA_LOCATE_ID", "display_name": "Locate", "url": "/command/system/locate", "widget_type": "toggle"},
  {"key": "GPCAMERA_SET_DATE_AND_TIME_ID", "display_name": "Date and Time", "url": "/command/setup/date_time", "widget_type": "button"},
  {"key": "GPCAMERA_BATTERY_LEVEL_ID", "display_name": "Battery", "url": "camera_battery", "widget_type": "readonly"},
  {"key": "GPCAMERA_INFO_VERSION_ID", "display_name": "Camera Version", "url": "camera_version", "widget_type": "readonly"},
  {"key": "GPCAMERA_SDCARD_CAPACITY_ID", "display_name": "SD Card", "url": "sd_card", "widget_type": "button"},
  {"key": "GPCAMERA_DELETE_ALL_FILES_ID", "display_name": "Delete All Files", "url": "/command/storage/delete/all", "widget_type": "button"},
  {"key": "GPCAMERA_VIDEO_PROTUNE_RESET_TO_DEFAULT", "display_name": "Reset Video Protune", "url": "/command/video/protune/reset", "widget_type": "button"}
 ],
 "display_hints": [
  {"key": "GPCAMERA_GROUP_SETUP", "display_name": "Setup", "settings": [],
   "commands": [{"command_key": "GPCAMERA_SET_DATE_AND_TIME_ID"}]},
  {"key": "GPCAMERA_GROUP_VIDEO", "display_name": "Video Settings", "settings": [
    {"setting_id": 2, "widget_type": "select"}, {"setting_id": 3, "widget_type": "select"},
    {"setting_id": 10, "widget_type": "toggle"}],
   "commands": [{"command_key": "GPCAMERA_VIDEO_PROTUNE_RESET_TO_DEFAULT"}]},
  {"key": "GPCAMERA_GROUP_PHOTO", "display_name": "Photo Settings", "settings": [{"setting_id": 17, "widget_type": "select"}],
   "commands": []},
  {"key": "GPCAMERA_GROUP_DELETE_ID", "display_name": "Delete", "settings": [],
   "commands": [{"command_key": "GPCAMERA_DELETE_ALL_FILES_ID"}]},
  {"key": "GPCAMERA_GROUP_CAMERA_INFO", "display_name": "Camera Info", "settings": [],
   "commands": [{"command_key": "GPCAMERA_INFO_VERSION_ID"}, {"command_key": "GPCAMERA_LOCATE_ID"}]},
  {"key": "GPCAMERA_GROUP_CAMERA_STATUS", "display_name": "Camera Status", "settings": [],
   "commands": [{"command_key": "GPCAMERA_BATTERY_LEVEL_ID"}, {"command_key": "GPCAMERA_SDCARD_CAPACITY_ID"}]}
 ],
 "filters": [
  {"activated_by": [{"setting_id": 2, "setting_value": 1}], "blacklist": {"setting_id": 3, "values": [1]}}
 ],
 "services": {
  "live_stream_start": {"version": 1, "url": "/gp/gpControl/execute?p1=gpStream&c1=restart"},
  "live_stream_stop": {"version": 1, "url": "/gp/gpControl/execute?p1=gpStream&c1=stop"},
  "media_list": {"version": 1, "url": "/gp/gpMediaList"}
 }
})json";
    return QByteArray(definition);
}

void GoProFake::addFile(const QString& directory, const QString& name, const QByteArray& content, qint64 modified)
{
    m_files.append({directory, name, content, modified});
}

void GoProFake::addPhotoGroup(const QString& directory, int group, int first, int last, bool goproNaming,
                              const QList<QByteArray>& memberContents, qint64 modified)
{
    m_groups.append({directory, group, first, last, goproNaming, modified});
    for (int index = first; index <= last; ++index) {
        const QString name = goproNaming ? QString::asprintf("GP%02d%04d.JPG", group, index)
                                         : QString::asprintf("G%03d%04d.JPG", group, index);
        addFile(directory, name, memberContents.value((index - first) % qMax(1, memberContents.size())), modified);
    }
}

bool GoProFake::hasFile(const QString& directory, const QString& name) const
{
    for (const MediaFile& file : m_files) {
        if (file.directory == directory && file.name == name)
            return true;
    }
    return false;
}

QByteArray GoProFake::mediaListing() const
{
    if (!m_listingOverride.isEmpty())
        return m_listingOverride;
    return QJsonDocument(QJsonObject{{"id", "1"}, {"media", mediaFolders(-1)}}).toJson(QJsonDocument::Compact);
}

QByteArray GoProFake::mediaListingEx() const
{
    if (!m_listingExOverride.isEmpty())
        return m_listingExOverride;
    // One element per card; the camera lists the front card second.
    const QJsonArray cards{QJsonObject{{"id", "1"}, {"media", mediaFolders(0)}},
                           QJsonObject{{"id", "2"}, {"media", mediaFolders(1)}}};
    return QJsonDocument(cards).toJson(QJsonDocument::Compact);
}

QJsonArray GoProFake::mediaFolders(int card) const
{
    const auto onCard = [card](const QString& directory) {
        return card < 0 || directory.contains(kFrontCardMark) == (card == 1);
    };
    // The camera's own form: numbers as strings, one entry per photo group.
    QMap<QString, QJsonArray> folders;
    QSet<QString> grouped;
    for (const Group& g : m_groups) {
        if (!onCard(g.directory))
            continue;
        qint64 total = 0;
        QString firstName;
        for (int index = g.first; index <= g.last; ++index) {
            const QString name = g.goproNaming ? QString::asprintf("GP%02d%04d.JPG", g.group, index)
                                               : QString::asprintf("G%03d%04d.JPG", g.group, index);
            if (firstName.isEmpty())
                firstName = name;
            grouped.insert(g.directory + QLatin1Char('/') + name);
            for (const MediaFile& file : m_files) {
                if (file.directory == g.directory && file.name == name)
                    total += file.content.size();
            }
        }
        folders[g.directory].append(QJsonObject{{"n", firstName},
                                                {"b", QString::number(g.first)},
                                                {"l", QString::number(g.last)},
                                                {"g", QString::number(g.group)},
                                                {"t", "b"},
                                                {"s", QString::number(total)},
                                                {"mod", QString::number(g.modified)}});
    }
    for (const MediaFile& file : m_files) {
        if (!onCard(file.directory) || grouped.contains(file.directory + QLatin1Char('/') + file.name))
            continue;
        // RAW companions are on the card but not in the listing.
        if (file.name.endsWith(QLatin1String(".GPR")))
            continue;
        QJsonObject entry{{"n", file.name},
                          {"s", QString::number(file.content.size())},
                          {"mod", QString::number(file.modified)}};
        if (file.name.endsWith(QLatin1String(".MP4")))
            entry.insert("ls", "-1");
        folders[file.directory].append(entry);
    }
    QJsonArray media;
    for (auto it = folders.cbegin(); it != folders.cend(); ++it)
        media.append(QJsonObject{{"d", it.key()}, {"fs", it.value()}});
    return media;
}

void GoProFake::setFileBehaviour(const QString& directory, const QString& name, FileBehaviour behaviour)
{
    m_fileBehaviours.insert(fileKey(directory, name), behaviour);
}

QStringList GoProFake::commands() const
{
    QStringList result;
    for (const QByteArray& line : m_requestLines) {
        const QList<QByteArray> parts = line.split(' ');
        const QString target = QString::fromUtf8(parts.value(1));
        if (target != QLatin1String("/gp/gpControl") && target != QLatin1String("/gp/gpControl/status"))
            result.append(target);
    }
    return result;
}

void GoProFake::acceptControl()
{
    while (QTcpSocket* socket = m_control.nextPendingConnection()) {
        auto* c = new Connection;
        c->socket = socket;
        m_connections.append(c);
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, c] { readRequest(c, false); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void GoProFake::acceptMedia()
{
    while (QTcpSocket* socket = m_media.nextPendingConnection()) {
        auto* c = new Connection;
        c->socket = socket;
        m_connections.append(c);
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, c] { readRequest(c, true); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void GoProFake::readRequest(Connection* c, bool media)
{
    if (!c->socket)
        return;
    const QByteArray data = c->socket->readAll();
    if (c->done)
        return; // one request per connection
    c->head += data.left(kMaxHeadBytes - c->head.size());
    const int end = c->head.indexOf("\r\n\r\n");
    if (end < 0 && c->head.size() < kMaxHeadBytes)
        return;
    c->done = true;
    const QByteArray line = c->head.left(c->head.indexOf("\r\n"));
    const QString target = QString::fromUtf8(line.split(' ').value(1));
    if (media) {
        m_mediaRequests.append(c->head);
        answerMedia(c, target);
    } else {
        m_requestLines.append(line);
        m_requestHeads.append(c->head);
        m_events.append(QStringLiteral("http ") + target);
        answerControl(c, target);
    }
}

// The request path with every escape decoded, as the camera's file system sees it.
static QString decodedPath(const QString& target)
{
    return QUrl::fromPercentEncoding(target.section(QLatin1Char('?'), 0, 0).toUtf8());
}

void GoProFake::answerControl(Connection* c, const QString& target)
{
    const QUrl url(target);
    const QString path = decodedPath(target);
    m_hits[path] += 1;
    QMap<QString, QString> query;
    for (const auto& item : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
        query.insert(item.first, item.second);

    Fault fault = NoFault;
    takeFault(path, &fault);
    if (fault == NoAnswer)
        return;
    if (fault == EmptyReply) {
        c->socket->disconnectFromHost();
        return;
    }

    QByteArray body;
    int status = 200;
    if (path == QLatin1String("/gp/gpControl/status") && !statusOverride.isEmpty()) {
        body = statusOverride;
    } else if (path == QLatin1String("/gp/gpControl")) {
        body = m_definition;
    } else if (path == QLatin1String("/gp/gpControl/status")) {
        body = statusReply();
    } else if (path == QLatin1String("/gp/gpMediaList")) {
        body = mediaListing();
    } else if (path == QLatin1String("/gp/gpMediaListEx")) {
        body = mediaListingEx();
    } else if (fault == HttpError) {
        status = 500; // refused: the command is not carried out
        body = "{}";
    } else if (path.startsWith(QLatin1String("/gp/gpControl/"))) {
        if (path == QLatin1String("/gp/gpControl/command/storage/delete")) {
            const QString p = query.value("p");
            const int slash = p.indexOf(QLatin1Char('/'));
            const QString directory = p.left(slash);
            const QString name = p.mid(slash + 1);
            if (!hasFile(directory, name)) {
                status = 404;
            } else {
                for (int i = m_files.size() - 1; i >= 0; --i) {
                    if (m_files.at(i).directory == directory && m_files.at(i).name == name)
                        m_files.removeAt(i);
                }
            }
        } else {
            applyCommand(path, query);
        }
        body = status == 200 ? QByteArrayLiteral("{}") : QByteArrayLiteral("{\"error\":\"not found\"}");
        emit commandReceived(target);
    } else {
        status = 404;
        body = "{}";
    }

    if (fault == BadJson)
        body = "{\"status\": {\"10\": 1, ";
    else if (fault == TextBeforeJson)
        body.prepend("garbage before the object\r\n");
    else if (fault == HttpError)
        status = 500;
    else if (fault == RepeatedKey && body.startsWith("{\""))
        body = body.left(body.indexOf(':') + 1) + "{\"0\": [1]}, " + body.mid(1);
    QByteArray head = "HTTP/1.0 " + QByteArray::number(status)
                      + (status == 200 ? " OK" : status == 404 ? " Not Found" : " Internal Server Error") + "\r\n";
    head += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    send(c, head + body, fault);
}

void GoProFake::applyCommand(const QString& path, const QMap<QString, QString>& query)
{
    const QString command = path.mid(QStringLiteral("/gp/gpControl").size());
    if (command == QLatin1String("/command/shutter")) {
        const bool start = query.value("p") == QLatin1String("1");
        if (mode != 0) {
            if (start)
                ++photosCaptured; // a photo mode takes a picture
        } else if (start && !recording) {
            recording = true;
        } else if (!start && recording) {
            recording = false;
            ++videosCaptured;
        }
    } else if (command == QLatin1String("/command/sub_mode")) {
        mode = query.value("mode").toInt();
        subMode = query.value("sub_mode").toInt();
    } else if (command.startsWith(QLatin1String("/setting/"))) {
        const QStringList parts = command.mid(9).split(QLatin1Char('/'));
        if (parts.size() == 2)
            settings.insert(parts.at(0), parts.at(1).toInt());
    } else if (command == QLatin1String("/command/system/locate")) {
        locate = query.value("p") == QLatin1String("1");
    } else if (command == QLatin1String("/execute") && query.value("p1") == QLatin1String("gpStream")) {
        if (query.value("c1") == QLatin1String("restart"))
            startStream();
        else if (query.value("c1") == QLatin1String("stop")) {
            stopStream();
            prepareStream();
        }
    } else if (command == QLatin1String("/command/system/sleep")) {
        // The camera answers first and announces its shutdown a little later.
        QTimer::singleShot(kShutdownDelayMs, this, [this] { shutdownPending = true; });
    }
}

QByteArray GoProFake::statusReply() const
{
    auto number = [this](int v) { return numbersAsStrings ? QJsonValue(QString::number(v)) : QJsonValue(v); };
    QJsonObject status{{"1", number(1)},
                       {"2", number(battery)},
                       {"8", number(0)},
                       {"10", number(recording ? 1 : 0)},
                       {"13", number(recordingSeconds)},
                       {"30", "FAKEGOPRO"},
                       {"34", number(remainingPhotos)},
                       {"35", number(remainingVideoSeconds)},
                       {"38", number(photosCaptured)},
                       {"39", number(videosCaptured)},
                       {"40", "%12%07%1A%09%05%03"},
                       {"43", number(mode)},
                       {"44", number(subMode)},
                       {"45", number(locate ? 1 : 0)},
                       {"46", number(0)},
                       {"47", number(0)},
                       {"48", number(0)},
                       {"49", number(0)}};
    QJsonObject settingValues;
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        settingValues.insert(it.key(), number(it.value()));
    QJsonObject root{{"status", status}, {"settings", settingValues}};
    if (shutdownPending)
        root.insert("state", QJsonObject{{"shutdown_pending", 1}});
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

void GoProFake::answerMedia(Connection* c, const QString& target)
{
    const QUrl url(target);
    const QString path = decodedPath(target);
    m_hits[path] += 1;
    if (path == QLatin1String("/gp/gpMediaMetadata")) {
        const QString p = QUrlQuery(url).queryItemValue("p", QUrl::FullyDecoded);
        const int slash = p.indexOf(QLatin1Char('/'));
        if (hasFile(p.left(slash), p.mid(slash + 1)))
            reply(c, 200, m_thumbnail, "image/png");
        else
            reply(c, 404, "not found", "text/plain");
        return;
    }
    // The front card's folders are served under a path of their own.
    for (const QString& prefix : {QStringLiteral("/videos/DCIM/"), QStringLiteral("/videos2/DCIM/")}) {
        if (!path.startsWith(prefix))
            continue;
        const bool frontPath = prefix.startsWith(QLatin1String("/videos2"));
        const QString rest = path.mid(prefix.size());
        const int slash = rest.indexOf(QLatin1Char('/'));
        const QString directory = rest.left(slash);
        const QString name = rest.mid(slash + 1);
        if (directory.contains(kFrontCardMark) != frontPath)
            break;
        for (const MediaFile& file : qAsConst(m_files)) {
            if (file.directory != directory || file.name != name)
                continue;
            switch (m_fileBehaviours.value(fileKey(directory, name), ServeFile)) {
            case ServeFile:
                reply(c, 200, file.content, "application/octet-stream");
                return;
            case MissingFile:
                break;
            case SlowFile: {
                QPointer<QTcpSocket> socket(c->socket);
                const QByteArray content = file.content;
                QTimer::singleShot(kSlowAnswerMs, this, [this, c, socket, content] {
                    if (socket)
                        reply(c, 200, content, "application/octet-stream");
                });
                return;
            }
            case DropFile:
                c->socket->abort();
                return;
            }
            break;
        }
        break;
    }
    // An error page long enough to pass for a small file.
    const QByteArray page = "<html><body>" + QByteArray(2000, '-') + " not found</body></html>";
    reply(c, 404, page, "text/html");
}

void GoProFake::reply(Connection* c, int status, const QByteArray& body, const QByteArray& contentType)
{
    QByteArray head = "HTTP/1.0 " + QByteArray::number(status) + (status == 200 ? " OK" : " Not Found") + "\r\n";
    head += "Content-Type: " + contentType + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    send(c, head + body, NoFault);
}

void GoProFake::send(Connection* c, const QByteArray& bytes, Fault fault)
{
    if (!c->socket)
        return;
    if (fault != SlowDrip) {
        c->socket->write(bytes);
        c->socket->disconnectFromHost();
        return;
    }
    // One byte per interval: the whole reply never arrives within a request's time-out. The
    // drip ends with the bytes or the connection.
    c->pending = bytes;
    c->drip = new QTimer(c->socket);
    connect(c->drip, &QTimer::timeout, this, [c] {
        if (!c->socket || c->pending.isEmpty()) {
            if (c->socket)
                c->socket->disconnectFromHost();
            c->drip->stop();
            return;
        }
        c->socket->write(c->pending.left(1));
        c->pending.remove(0, 1);
    });
    c->drip->start(kDripIntervalMs);
}

// ---- Live preview ------------------------------------------------------------------------

void GoProFake::setPreviewStream(const QString& tsFile, quint16 port, int maxSeconds)
{
    stopStream();
    m_streamFile = tsFile;
    m_streamPort = port;
    m_streamSeconds = maxSeconds;
    prepareStream();
}

void GoProFake::prepareStream()
{
    if (m_streamFile.isEmpty() || m_streamer || !m_lifetime.isActive())
        return;
    // Sends what it reads at the stream's own pace, bounded in time, in packets of the size
    // cameras send, each sound frame on its own as a live encoder sends it. It looks at the
    // start of its input only briefly: a camera's encoder has nothing to examine first.
    auto* streamer = new QProcess(this);
    streamer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(streamer, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), streamer, &QObject::deleteLater);
    m_streamer = streamer;
    m_streamFed = false;
    streamer->start(QStringLiteral("ffmpeg"),
                    {"-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-fpsprobesize", "0", "-probesize", "400000",
                     "-f", "mpegts", "-i", "pipe:0", "-map", "0",
                     "-t", QString::number(m_streamSeconds), "-c", "copy", "-pes_payload_size", "0", "-f", "mpegts",
                     QStringLiteral("udp://127.0.0.1:%1?pkt_size=1316").arg(m_streamPort)});
}

void GoProFake::startStream()
{
    ++m_streamStarts;
    if (isStreaming())
        return;
    prepareStream();
    QFile file(m_streamFile);
    if (!m_streamer || !file.open(QIODevice::ReadOnly))
        return;
    m_streamFed = true;
    m_streamer->write(file.readAll());
    m_streamer->closeWriteChannel();
}

void GoProFake::stopStream()
{
    if (m_streamer) {
        QProcess* streamer = m_streamer;
        m_streamer = nullptr;
        streamer->disconnect(this);
        if (streamer->state() != QProcess::NotRunning) {
            streamer->kill();
            streamer->waitForFinished(kToolTimeoutMs);
        }
        streamer->deleteLater();
    }
    m_streamFed = false;
}

bool GoProFake::makeTestStream(const QString& path, const QSize& size, int fps, int seconds, bool withSound,
                               const QSize& secondPicture)
{
    const auto pattern = [fps, seconds](const QSize& picture) {
        return QStringLiteral("testsrc2=size=%1x%2:rate=%3:duration=%4")
            .arg(picture.width())
            .arg(picture.height())
            .arg(fps)
            .arg(seconds);
    };
    QStringList arguments{"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i", pattern(size)};
    QStringList maps{"-map", "0:v"};
    if (secondPicture.isValid()) {
        arguments << "-f" << "lavfi" << "-i" << pattern(secondPicture);
        maps << "-map" << "1:v";
    }
    if (withSound) {
        arguments << "-f" << "lavfi" << "-i" << QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds);
        maps << "-map" << QStringLiteral("%1:a").arg(secondPicture.isValid() ? 2 : 1);
    }
    // A key frame every second, as the cameras send; no B-frames, so pictures leave in order.
    arguments << maps << "-c:v" << "libx264" << "-preset" << "veryfast" << "-pix_fmt" << "yuv420p" << "-bf" << "0"
              << "-g" << QString::number(fps) << "-keyint_min" << QString::number(fps) << "-sc_threshold" << "0";
    // Sound in packets of one frame each, as a live encoder sends it (grouped sound would
    // hold back the pictures around it when the stream is sent again).
    if (withSound)
        arguments << "-c:a" << "aac" << "-pes_payload_size" << "0";
    arguments << "-f" << "mpegts" << path;
    return runTool(QStringLiteral("ffmpeg"), arguments);
}

// ---- Pairing -----------------------------------------------------------------------------

bool GoProFake::makeCertificate(const QString& folder, bool expired, QString* certificatePath, QString* keyPath)
{
    const QString name = expired ? QStringLiteral("expired") : QStringLiteral("camera");
    *certificatePath = QDir(folder).filePath(name + QStringLiteral(".crt"));
    *keyPath = QDir(folder).filePath(name + QStringLiteral(".key"));
    // The camera's certificate is its own: self-signed, for a name the PC does not use.
    const QStringList common{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                             "-keyout", *keyPath, "-subj", "/CN=GoPro Camera"};
    if (!expired)
        return runTool(QStringLiteral("openssl"), QStringList{"req", "-x509", "-days", "2", "-out", *certificatePath} + common);
    const QString request = QDir(folder).filePath(name + QStringLiteral(".csr"));
    return runTool(QStringLiteral("openssl"), QStringList{"req", "-new", "-out", request} + common)
           && runTool(QStringLiteral("openssl"), {"x509", "-req", "-in", request, "-signkey", *keyPath, "-days", "-1",
                                                  "-out", *certificatePath});
}

bool GoProFake::startPairingService(const QString& certificatePath, const QString& keyPath)
{
    QFile certificate(certificatePath);
    QFile key(keyPath);
    if (!certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
        return false;
    m_certificate = QSslCertificate(certificate.readAll());
    m_key = QSslKey(key.readAll(), QSsl::Ec);
    if (m_certificate.isNull() || m_key.isNull())
        return false;
    auto* pairing = new DescriptorServer;
    pairing->setParent(this);
    pairing->onConnection = [this](qintptr descriptor) { acceptPairing(descriptor); };
    auto* elsewhere = new DescriptorServer;
    elsewhere->setParent(this);
    elsewhere->onConnection = [this](qintptr descriptor) { acceptPairing(descriptor); };
    m_pairing = pairing;
    m_pairingElsewhere = elsewhere;
    return m_pairing->listen(QHostAddress::LocalHost, 0) && m_pairingElsewhere->listen(QHostAddress("127.0.0.2"), 0);
}

quint16 GoProFake::pairingPort() const
{
    return m_pairing ? m_pairing->serverPort() : 0;
}

void GoProFake::acceptPairing(qintptr descriptor)
{
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(m_certificate);
    socket->setPrivateKey(m_key);
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QSslSocket::readyRead, this, [this, socket] {
        if (socket->property("answered").toBool()) {
            socket->readAll();
            return;
        }
        QByteArray head = socket->property("head").toByteArray();
        head += socket->readAll().left(kMaxHeadBytes);
        if (!head.contains("\r\n\r\n") && head.size() < kMaxHeadBytes) {
            socket->setProperty("head", head);
            return;
        }
        socket->setProperty("answered", true);
        const QString target = QString::fromUtf8(head.left(head.indexOf("\r\n")).split(' ').value(1));
        m_pairingRequests.append(target);
        m_events.append(QStringLiteral("https ") + target);
        answerPairing(socket, target);
    });
    socket->startServerEncryption();
}

void GoProFake::answerPairing(QSslSocket* socket, const QString& target)
{
    const QUrl url(target);
    const QUrlQuery query(url);
    int status = 200;
    QByteArray body = "{}";
    QByteArray extra;
    const bool elsewhere = socket->localAddress() == QHostAddress("127.0.0.2");
    if (url.path() != QLatin1String("/gpPair")) {
        status = 404;
    } else if (query.queryItemValue("c") == QLatin1String("start")) {
        const QByteArray password = QJsonDocument(QJsonObject{{"password", pairingPassword}}).toJson(QJsonDocument::Compact);
        switch (elsewhere ? PairingPassword : pairingReply) {
        case PairingPassword:
            body = password;
            break;
        case PairingTextBeforeJson:
            body = "pairing started\r\n" + password;
            break;
        case PairingNotJson:
            body = "<html><body>pairing</body></html>";
            break;
        case PairingNoPassword:
            body = "{\"status\":\"ok\"}";
            break;
        case PairingRedirectElsewhere:
            status = 302;
            extra = "Location: https://127.0.0.2:" + QByteArray::number(m_pairingElsewhere->serverPort())
                    + target.toUtf8() + "\r\n";
            body.clear();
            break;
        }
    }
    const QByteArray reason = status == 200 ? " OK" : status == 302 ? " Found" : " Not Found";
    socket->write("HTTP/1.1 " + QByteArray::number(status) + reason + "\r\nContent-Type: application/json\r\n" + extra
                  + "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
}
