/*
 * Imitates a camera for tests. It runs a control HTTP server that serves a settings definition,
 * status, media listings and commands, and a media HTTP server that serves files. Two UDP sockets
 * record wake-up and keep-alive datagrams, an ffmpeg process sends a preview stream, and optional
 * TLS servers answer pairing. Both HTTP servers pass every request to answerControl or
 * answerMedia, which record it and build a reply from the fake's state (files, photo groups,
 * settings, mode, recording) and from the single fault set by setFault. start must succeed before
 * anything is served. A lifetime timer then closes the UDP sockets and stops the stream, while the
 * HTTP servers end on their own equal lifetime. Records keep growing until forgetRecords.
 */
#include "goprofake.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

namespace {
// An external tool (ffmpeg, openssl) that has not finished by then has hung.
constexpr int kToolTimeoutMs = 60000;
// A directory whose name contains this mark is on the second card. It is listed under card id 2
// and served under /videos2/DCIM.
const QString kFrontCardMark = QStringLiteral("FRNT");

bool runTool(const QString& program, const QStringList& arguments)
{
    // Runs a program to completion with its output merged. A timeout kills it, and an abnormal
    // exit or a non-zero code returns false with the output in the warning.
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
    // The key for per-file behaviours: the directory, a slash and the name.
    return directory + QLatin1Char('/') + name;
}

} // namespace

GoProFake::GoProFake(QObject* parent, int lifetimeMs)
    : QObject(parent)
    , m_control(nullptr, lifetimeMs)
    , m_media(nullptr, lifetimeMs)
    , m_definition(smallDefinition())
{
    // The initial setting values by id. They appear in the status reply and are changed by
    // /setting/ commands.
    settings = {{"2", 9}, {"3", 5}, {"10", 0}, {"17", 0}, {"68", 0}, {"69", 0}, {"70", 0}};
    m_lifetime.setSingleShot(true);
    m_lifetime.setInterval(lifetimeMs);
    // The HTTP servers end with their own lifetime of the same length.
    connect(&m_lifetime, &QTimer::timeout, this, [this] {
        m_wakeOnLan.close();
        m_keepAlive.close();
        stopStream();
    });
    m_control.setDefaultHandler([this](const Request& request) { return answerControl(request); });
    m_media.setDefaultHandler([this](const Request& request) { return answerMedia(request); });
    // Every datagram is kept and also signalled, so a test can check the content of each wake
    // request.
    connect(&m_wakeOnLan, &QUdpSocket::readyRead, this, [this] {
        while (m_wakeOnLan.hasPendingDatagrams()) {
            QByteArray datagram(int(m_wakeOnLan.pendingDatagramSize()), '\0');
            m_wakeOnLan.readDatagram(datagram.data(), datagram.size());
            m_wakeOnLanPackets.append(datagram);
            emit wakeOnLanReceived(datagram);
        }
    });

    m_streamHold.setSingleShot(true);
    // Serves a held stream command when the hold runs out and its partner never came.
    connect(&m_streamHold, &QTimer::timeout, this, &GoProFake::serveHeldStreamCommand);
    connect(&m_keepAlive, &QUdpSocket::readyRead, this, [this] {
        while (m_keepAlive.hasPendingDatagrams()) {
            QByteArray datagram(int(m_keepAlive.pendingDatagramSize()), '\0');
            m_keepAlive.readDatagram(datagram.data(), datagram.size());
            // Stored with the time since start, so a test can check the spacing between keep-alive
            // datagrams.
            m_keepAliveDatagrams.append({m_clock.elapsed(), datagram});
        }
    });

    // A small PNG that /gp/gpMediaMetadata returns for any existing file.
    QImage thumbnail(32, 18, QImage::Format_RGB32);
    thumbnail.fill(Qt::darkCyan);
    QBuffer buffer(&m_thumbnail);
    buffer.open(QIODevice::WriteOnly);
    thumbnail.save(&buffer, "PNG");
}

GoProFake::~GoProFake()
{
    stopStream();
}

bool GoProFake::start()
{
    // All four endpoints bind to free loopback ports. On any failure it returns false before the
    // lifetime starts.
    if (!m_control.start() || !m_media.start()
        || !m_wakeOnLan.bind(QHostAddress(QHostAddress::LocalHost), 0)
        || !m_keepAlive.bind(QHostAddress(QHostAddress::LocalHost), 0))
        return false;
    // Remembered so that setListening can reopen the control server on the same port.
    m_controlPort = m_control.serverPort();
    m_clock.start();
    m_lifetime.start();
    prepareStream();
    return true;
}

void GoProFake::setListening(bool listening)
{
    // Reopening happens only while the lifetime runs, so the camera does not come back after it
    // has ended.
    if (listening && !m_control.isListening() && m_lifetime.isActive())
        m_control.listen(QHostAddress::LocalHost, m_controlPort);
    else if (!listening)
        m_control.close();
}

void GoProFake::setFault(Fault fault, int count, const QString& path)
{
    // count is how many matching requests get the fault: a negative count keeps it until it is
    // replaced, and zero disables it. An empty path matches every control request. Refuse closes
    // the control server so that connections are refused.
    m_fault = fault;
    m_faultCount = count;
    m_faultPath = path;
    setListening(fault != Refuse);
}

bool GoProFake::takeFault(const QString& path, Fault* fault)
{
    *fault = NoFault;
    // For example, setFault(BadJson, 2, path) spoils the next two requests to that path. The
    // second one resets the fault and reopens listening.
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
    // The definition that m_definition starts from and /gp/gpControl serves.
    return QByteArray(definition);
}

void GoProFake::addFile(const QString& directory, const QString& name, const QByteArray& content, qint64 modified)
{
    // Duplicates are not checked. A delete command removes every entry with the same directory and
    // name.
    m_files.append({directory, name, content, modified});
}

void GoProFake::addPhotoGroup(const QString& directory, int group, int first, int last, bool goproNaming,
                              const QList<QByteArray>& memberContents, qint64 modified)
{
    m_groups.append({directory, group, first, last, goproNaming, modified});
    // Adds one file per index and records the group for listings. Contents cycle: with two
    // contents and indices 5 to 7, the files get the first, the second and the first again, and
    // with none they are empty. For example, group 3 index 12 is named GP030012.JPG or
    // G0030012.JPG.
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
    // An override set by a test replaces the generated listing byte for byte.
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
    // Card -1 lists every folder, card 0 the folders without the front-card mark and card 1 those
    // with it.
    const auto onCard = [card](const QString& directory) {
        return card < 0 || directory.contains(kFrontCardMark) == (card == 1);
    };
    // The camera's own form: numbers as strings, one entry per photo group.
    QMap<QString, QJsonArray> folders;
    QSet<QString> grouped;
    for (const Group& g : m_groups) {
        if (!onCard(g.directory))
            continue;
        // A group's size is the sum of its members' sizes, and its entry takes the first member's
        // name. Each member is marked so that it is not listed again on its own.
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
        // Only video entries carry the ls field.
        if (file.name.endsWith(QLatin1String(".MP4")))
            entry.insert("ls", "-1");
        folders[file.directory].append(entry);
    }
    QJsonArray media;
    // Folders come out sorted by name because the map orders its keys.
    for (auto it = folders.cbegin(); it != folders.cend(); ++it)
        media.append(QJsonObject{{"d", it.key()}, {"fs", it.value()}});
    return media;
}

void GoProFake::setFileBehaviour(const QString& directory, const QString& name, FileBehaviour behaviour)
{
    m_fileBehaviours.insert(fileKey(directory, name), behaviour);
}

void GoProFake::forgetRecords()
{
    // Clears the request and datagram records of this fake and of both servers. Files, settings
    // and the fault stay.
    m_requestLines.clear();
    m_requestHeads.clear();
    m_mediaRequests.clear();
    m_events.clear();
    m_keepAliveDatagrams.clear();
    m_wakeOnLanPackets.clear();
    m_control.forgetRecords();
    m_media.forgetRecords();
}

QStringList GoProFake::commands() const
{
    // Control request targets in the order received, leaving out the definition and status polls.
    QStringList result;
    for (const QByteArray& line : m_requestLines) {
        const QList<QByteArray> parts = line.split(' ');
        const QString target = QString::fromUtf8(parts.value(1));
        if (target != QLatin1String("/gp/gpControl") && target != QLatin1String("/gp/gpControl/status"))
            result.append(target);
    }
    return result;
}

// The request path with every escape decoded, as the camera's file system sees it.
static QString decodedPath(const QString& target)
{
    // Drops the query and decodes escapes, so a%20b.MP4 matches a file named a b.MP4.
    return QUrl::fromPercentEncoding(target.section(QLatin1Char('?'), 0, 0).toUtf8());
}

GoProFake::Reply GoProFake::answerControl(const Request& request)
{
    const QString target = QString::fromUtf8(request.target);
    // The request line is the head up to the first CRLF, for example GET /gp/gpControl/status
    // HTTP/1.1.
    m_requestLines.append(request.head.left(request.head.indexOf("\r\n")));
    m_requestHeads.append(request.head);
    m_events.append(QStringLiteral("http ") + target);
    const QUrl url(target);
    const QString path = decodedPath(target);
    m_hits[path] += 1;
    QMap<QString, QString> query;
    for (const auto& item : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
        query.insert(item.first, item.second);

    Fault fault = NoFault;
    // At most one fault applies to a request. It is taken first, so its count drops even on paths
    // where the fault changes nothing.
    takeFault(path, &fault);
    Reply reply = FakeHttpServer::json(QByteArray());
    reply.httpVersion = "HTTP/1.0";
    reply.contentType = "application/json";
    // NoAnswer keeps the connection open without sending a byte, while EmptyReply closes it with
    // nothing sent.
    if (fault == NoAnswer) {
        reply.silent = true;
        return reply;
    }
    if (fault == EmptyReply) {
        reply.raw = true; // nothing but the close
        return reply;
    }
    if (fault == ErrorPageDrip || fault == EndlessErrorPage) {
        // ErrorPageDrip sends the 313-byte page one byte a second. EndlessErrorPage sends 16 KiB
        // chunks every millisecond, up to 3000 of them.
        const bool drip = fault == ErrorPageDrip;
        reply.status = drip ? 404 : 503;
        const QByteArray page = QByteArray("<html>") + QByteArray(300, 'p') + "</html>";
        reply.stream = [drip, page](int index) { return drip ? page.mid(index, 1) : QByteArray(16 * 1024, 'e'); };
        reply.streamIntervalMs = drip ? 1000 : 1;
        reply.streamMaxChunks = drip ? page.size() : 3000;
        return reply;
    }
    // Heads cut short: a status line with no blank line after it, or a head that breaks off inside
    // a field name.
    if (fault == StatusLineOnly || fault == HeadCutInField) {
        reply.raw = true;
        reply.rawReply = fault == StatusLineOnly ? QByteArray("HTTP/1.1 403 Forbidden\r\n")
                                                 : QByteArray("HTTP/1.1 500 Internal Server Error\r\nContent-Ty");
        return reply;
    }

    QByteArray body;
    int status = 200;
    // The definition, status and listings are answered before the HttpError branch, so they are
    // still served, though the later step still turns their status into 500.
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
        // p holds directory/name. A missing file gives 404 with an error body; otherwise every
        // matching entry is removed.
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
        } else if (path == QLatin1String("/gp/gpControl/execute") && query.value("p1") == QLatin1String("gpStream")) {
            takeStreamCommand(query.value("c1"), &reply);
        } else {
            applyCommand(path, query);
        }
        // Commands answer with an empty object, and commandReceived is emitted even when a delete
        // found nothing.
        body = status == 200 ? QByteArrayLiteral("{}") : QByteArrayLiteral("{\"error\":\"not found\"}");
        emit commandReceived(target);
    } else {
        status = 404;
        body = "{}";
    }

    // Faults that spoil the body or status are applied after the normal reply is built, so they
    // work on any path. For RepeatedKey, a body {"a":1} becomes {"a":{"0": [1]}, "a":1}.
    if (fault == BadJson)
        body = "{\"status\": {\"10\": 1, ";
    else if (fault == TextBeforeJson)
        body.prepend("garbage before the object\r\n");
    else if (fault == HttpError)
        status = 500;
    else if (fault == RepeatedKey && body.startsWith("{\""))
        body = body.left(body.indexOf(':') + 1) + "{\"0\": [1]}, " + body.mid(1);
    else if (fault == EmptyBody)
        body.clear();
    else if (fault == EmptyObject)
        body = "{}";
    else if (fault == NoContent) {
        status = 204;
        body.clear();
    }
    reply.status = status;
    reply.body = body;
    // CutReply announces the full length but sends only the first half of the body before the raw
    // reply closes.
    if (fault == CutReply) {
        reply.raw = true;
        reply.rawReply = reply.httpVersion + ' ' + QByteArray::number(status) + " OK\r\nContent-Type: " + reply.contentType
                         + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body.left(body.size() / 2);
    }
    const QByteArray length = QByteArray::number(body.size());
    const QByteArray head = reply.httpVersion + ' ' + QByteArray::number(status) + " OK\r\nContent-Type: " + reply.contentType
                            + "\r\n";
    // These raw faults build the whole reply by hand: two different lengths, an interim 103 reply
    // before the real one, an explicit keep-alive, or the body in two chunks.
    if (fault == LengthTwice) {
        reply.raw = true;
        reply.rawReply = head + "Content-Length: " + length + "\r\nContent-Length: " + QByteArray::number(body.size() + 1)
                         + "\r\n\r\n" + body;
    } else if (fault == EarlyHints) {
        reply.raw = true;
        reply.rawReply = reply.httpVersion + " 103 Early Hints\r\nLink: </gp/gpControl>; rel=preload\r\n\r\n" + head
                         + "Content-Length: " + length + "\r\n\r\n" + body;
    } else if (fault == KeptAlive) {
        reply.raw = true;
        reply.persistence = Reply::Persistence::KeepAlive;
        reply.rawReply = head + "Connection: keep-alive\r\nContent-Length: " + length + "\r\n\r\n" + body;
    } else if (fault == Chunked) {
        reply.raw = true;
        const int half = body.size() / 2;
        const auto chunk = [](const QByteArray& bytes) { return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n"; };
        reply.rawReply = "HTTP/1.1 " + QByteArray::number(status) + " OK\r\nContent-Type: " + reply.contentType
                         + "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk(body.left(half)) + chunk(body.mid(half))
                         + "0\r\n\r\n";
    }
    if (fault == KeptAliveInPieces) {
        // The server's own head: its length and "Connection: keep-alive", sent in pieces.
        reply.persistence = Reply::Persistence::KeepAlive;
        reply.chunkBytes = 64;
        reply.chunkIntervalMs = 10;
        reply.dripHead = true;
    }
    if (fault == SlowDrip) {
        // One byte per interval, head included: the whole reply never arrives within a
        // request's time-out.
        reply.chunkBytes = 1;
        reply.chunkIntervalMs = kDripIntervalMs;
        reply.dripHead = true;
    }
    return reply;
}

void GoProFake::applyCommand(const QString& path, const QMap<QString, QString>& query)
{
    // Changes the fake's state the way the camera would. Unknown commands are answered but change
    // nothing.
    const QString command = path.mid(QStringLiteral("/gp/gpControl").size());
    if (command == QLatin1String("/command/shutter")) {
        const bool start = query.value("p") == QLatin1String("1");
        // In any mode other than 0, a start takes one photo. In mode 0, start and stop switch
        // recording, and a video is counted only when a recording stops, so repeated starts or
        // stops do nothing.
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
        // For example, /setting/2/9 sets setting 2 to 9. Any other number of parts is ignored.
        const QStringList parts = command.mid(9).split(QLatin1Char('/'));
        if (parts.size() == 2)
            settings.insert(parts.at(0), parts.at(1).toInt());
    } else if (command == QLatin1String("/command/system/locate")) {
        locate = query.value("p") == QLatin1String("1");
    } else if (command == QLatin1String("/command/system/sleep")) {
        // The camera answers first and announces its shutdown a little later.
        QTimer::singleShot(kShutdownDelayMs, this, [this] { shutdownPending = true; });
    }
}

QByteArray GoProFake::statusReply() const
{
    // numbersAsStrings switches every numeric field between JSON numbers and strings, so a client
    // can be tested against both forms.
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
    // The state object appears only once a sleep command's delay has passed.
    if (shutdownPending)
        root.insert("state", QJsonObject{{"shutdown_pending", 1}});
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

GoProFake::Reply GoProFake::answerMedia(const Request& request)
{
    m_mediaRequests.append(request.head);
    const QString target = QString::fromUtf8(request.target);
    const QUrl url(target);
    const QString path = decodedPath(target);
    m_hits[path] += 1;
    const auto answer = [](int status, const QByteArray& body, const QByteArray& contentType) {
        Reply reply = FakeHttpServer::status(status, body);
        reply.httpVersion = "HTTP/1.0";
        reply.contentType = contentType;
        return reply;
    };
    if (path == QLatin1String("/gp/gpMediaMetadata")) {
        // A thumbnail is asked for by directory/name, and every existing file gets the same PNG.
        const QString p = QUrlQuery(url).queryItemValue("p", QUrl::FullyDecoded);
        const int slash = p.indexOf(QLatin1Char('/'));
        if (hasFile(p.left(slash), p.mid(slash + 1)))
            return answer(200, m_thumbnail, "image/png");
        return answer(404, "not found", "text/plain");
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
        // A directory asked for under the wrong card's prefix is not found, for example a
        // front-card folder under /videos/DCIM.
        if (directory.contains(kFrontCardMark) != frontPath)
            break;
        for (const MediaFile& file : qAsConst(m_files)) {
            if (file.directory != directory || file.name != name)
                continue;
            Reply reply = answer(200, file.content, "application/octet-stream");
            // The behaviour set for the file decides how it is served. Files without one are
            // served whole.
            switch (m_fileBehaviours.value(fileKey(directory, name), ServeFile)) {
            case ServeFile:
                return reply;
            case MissingFile:
                // MissingFile falls through to the 404 page, as if the file were not there.
                break;
            case SlowFile:
                reply.firstByteDelayMs = kSlowAnswerMs;
                return reply;
            case DropFile:
                reply.raw = true; // closed without a byte
                return reply;
            case HintedFile:
                reply.raw = true;
                reply.rawReply = "HTTP/1.1 103 Early Hints\r\nLink: </gp/gpMediaList>; rel=preload\r\n\r\n"
                                 "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                                 + QByteArray::number(file.content.size()) + "\r\n\r\n" + file.content;
                return reply;
            case ChunkedFile:
                reply.raw = true;
                reply.rawReply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                 "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
                // Sends the content in pieces of kFileChunkBytes, each preceded by its length in
                // hex, and ends with a zero-length chunk.
                for (int at = 0; at < file.content.size(); at += kFileChunkBytes) {
                    const QByteArray chunk = file.content.mid(at, kFileChunkBytes);
                    reply.rawReply += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
                }
                reply.rawReply += "0\r\n\r\n";
                return reply;
            case EndlessFile: {
                // Never ends on its own. closed counts how often the connection to that path
                // ended, and the QPointer keeps a late close from touching a destroyed fake.
                reply.stream = [](int) { return QByteArray(kFileChunkBytes, 'r'); };
                reply.streamIntervalMs = kEndlessIntervalMs;
                QPointer<GoProFake> self(this);
                reply.closed = [self, path] {
                    if (self)
                        self->m_endlessClosed[path] += 1;
                };
                return reply;
            }
            }
            break;
        }
        break;
    }
    // An error page long enough to pass for a small file.
    return answer(404, "<html><body>" + QByteArray(2000, '-') + " not found</body></html>", "text/html");
}

// ---- Live preview ------------------------------------------------------------------------

void GoProFake::setPreviewStream(const QString& tsFile, quint16 port, int maxSeconds)
{
    // Any running streamer is stopped first, because prepareStream does nothing while one exists.
    stopStream();
    m_streamFile = tsFile;
    m_streamPort = port;
    m_streamSeconds = maxSeconds;
    prepareStream();
}

void GoProFake::prepareStream()
{
    // A streamer is prepared only when a file is set, none is running and the fake is alive. It
    // then waits on its input until startStream feeds it.
    if (m_streamFile.isEmpty() || m_streamer || !m_lifetime.isActive())
        return;
    // Sends what it reads at the stream's own pace, bounded in time, in packets of the size
    // cameras send, each sound frame on its own as a live encoder sends it. It looks at the
    // start of its input only briefly: a camera's encoder has nothing to examine first.
    auto* streamer = new QProcess(this);
    streamer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A finished streamer deletes itself.
    connect(streamer, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), streamer, &QObject::deleteLater);
    m_streamer = streamer;
    m_streamFed = false;
    // Reads MPEG-TS from stdin and copies it without re-encoding to UDP on the chosen loopback
    // port, with -t limiting it to the set number of seconds.
    streamer->start(QStringLiteral("ffmpeg"),
                    {"-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-fpsprobesize", "0", "-probesize", "400000",
                     "-f", "mpegts", "-i", "pipe:0", "-map", "0",
                     "-t", QString::number(m_streamSeconds), "-c", "copy", "-pes_payload_size", "0", "-f", "mpegts",
                     QStringLiteral("udp://127.0.0.1:%1?pkt_size=1316").arg(m_streamPort)});
}

void GoProFake::startStream()
{
    // Every call is counted, even when a stream is already running or nothing can be sent.
    ++m_streamStarts;
    if (isStreaming())
        return;
    prepareStream();
    auto file = std::make_shared<QFile>(m_streamFile);
    if (!m_streamer || !file->open(QIODevice::ReadOnly))
        return;
    m_streamFed = true;
    // Fed as the sender takes it: the file never sits whole in this process, whose memory a
    // benchmark reads.
    constexpr qint64 kFeedBytes = 256 * 1024;
    QProcess* streamer = m_streamer;
    // Keeps up to about 256 KiB queued to the process at a time, and each bytesWritten tops it up.
    // At the end of the file the write channel is closed so the process sees the end of its input.
    const auto feed = [streamer, file] {
        while (file->isOpen() && streamer->bytesToWrite() < kFeedBytes && !file->atEnd())
            streamer->write(file->read(kFeedBytes));
        if (file->isOpen() && file->atEnd()) {
            file->close();
            streamer->closeWriteChannel();
        }
    };
    connect(streamer, &QProcess::bytesWritten, streamer, feed);
    feed();
}

void GoProFake::setStreamOrder(StreamOrder order, int holdMs)
{
    m_streamOrder = order;
    m_streamHoldMs = holdMs;
}

void GoProFake::freezeStream()
{
    // Killing the sender stops the pictures without any stop command. A fresh streamer is left
    // waiting, so a later restart streams again.
    stopStream();
    prepareStream();
}

void GoProFake::takeStreamCommand(const QString& command, Reply* reply)
{
    const bool stop = command == QLatin1String("stop");
    // With an order set, one of the two commands counts as the second: stop under RestartFirst,
    // restart otherwise. For example, under RestartFirst a stop that arrives first is held, the
    // following restart is served, and then the held stop is served.
    const bool goesSecond = m_streamOrder != StreamOrder::AsReceived
                            && stop == (m_streamOrder == StreamOrder::RestartFirst);
    if (!goesSecond || !m_heldStreamCommand.isEmpty()) {
        serveStreamCommand(command);
        // Its partner was waiting for it.
        if (!m_heldStreamCommand.isEmpty() && m_heldStreamCommand != command)
            serveHeldStreamCommand();
        return;
    }
    m_heldStreamCommand = command;
    // The reply is delayed by the hold plus 50 ms, so it goes out after the held command has been
    // carried out either way.
    m_streamHold.start(m_streamHoldMs);
    // Answered once carried out, whenever that is within the hold.
    reply->firstByteDelayMs = m_streamHoldMs + 50;
}

void GoProFake::serveHeldStreamCommand()
{
    m_streamHold.stop();
    const QString command = m_heldStreamCommand;
    // Cleared before serving, so the held command is served at most once.
    m_heldStreamCommand.clear();
    if (!command.isEmpty())
        serveStreamCommand(command);
}

void GoProFake::serveStreamCommand(const QString& command)
{
    m_streamCommandsServed.append(command);
    if (command == QLatin1String("restart")) {
        // streamStartsIgnored swallows that many restart commands, which are counted as starts but
        // send nothing.
        if (streamStartsIgnored > 0) {
            --streamStartsIgnored;
            ++m_streamStarts;
            return;
        }
        startStream();
    } else if (command == QLatin1String("stop")) {
        stopStream();
        // A new streamer is made ready right away so the next restart can begin without waiting.
        prepareStream();
    }
}

void GoProFake::stopStream()
{
    if (m_streamer) {
        QProcess* streamer = m_streamer;
        m_streamer = nullptr;
        // Disconnected from this object first, and the kill is waited on, so the process has ended
        // before this returns.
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
    // Builds a synthetic MPEG-TS file from ffmpeg test sources: one or two test pictures, an
    // optional 440 Hz tone, and H.264 video with a key frame every fps frames.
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
        // Sound is the last input, so its index is 2 when a second picture is present and 1
        // otherwise.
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
    // The key is a P-256 EC key written unencrypted. A valid certificate lasts two days, while the
    // expired one is made by signing a request with -days -1.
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
    QFile certificateFile(certificatePath);
    QFile keyFile(keyPath);
    if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return false;
    const QSslCertificate certificate(certificateFile.readAll());
    const QSslKey key(keyFile.readAll(), QSsl::Ec);
    if (certificate.isNull() || key.isNull())
        return false;
    // Bounded by what is left of the camera's lifetime.
    const int lifetimeMs = m_lifetime.isActive() ? qMax(1, m_lifetime.remainingTime()) : m_lifetime.interval();
    m_pairing = std::make_unique<FakeHttpServer>(nullptr, lifetimeMs);
    m_pairingElsewhere = std::make_unique<FakeHttpServer>(nullptr, lifetimeMs);
    for (FakeHttpServer* server : {m_pairing.get(), m_pairingElsewhere.get()}) {
        const bool elsewhere = server == m_pairingElsewhere.get();
        server->useTls(certificate, key);
        server->setDefaultHandler(
            [this, elsewhere](const Request& request) { return answerPairing(request, elsewhere); });
    }
    return m_pairing->start() && m_pairingElsewhere->start(QHostAddress(QStringLiteral("127.0.0.2")));
}

quint16 GoProFake::pairingPort() const
{
    // 0 until the pairing service has started.
    return m_pairing ? m_pairing->port() : 0;
}

GoProFake::Reply GoProFake::answerPairing(const Request& request, bool elsewhere)
{
    const QString target = QString::fromUtf8(request.target);
    m_pairingRequests.append(target);
    m_events.append(QStringLiteral("https ") + target);
    const QUrl url(target);
    const QUrlQuery query(url);
    Reply reply = FakeHttpServer::json("{}");
    reply.httpVersion = "HTTP/1.1";
    reply.contentType = "application/json";
    // Only /gpPair is answered. Any other path gets 404, and a /gpPair request without c=start
    // gets an empty object.
    if (url.path() != QLatin1String("/gpPair")) {
        reply.status = 404;
    } else if (query.queryItemValue("c") == QLatin1String("start")) {
        const QByteArray password = QJsonDocument(QJsonObject{{"password", pairingPassword}}).toJson(QJsonDocument::Compact);
        switch (elsewhere ? PairingPassword : pairingReply) {
        case PairingPassword:
            reply.body = password;
            break;
        case PairingTextBeforeJson:
            reply.body = "pairing started\r\n" + password;
            break;
        case PairingNotJson:
            reply.body = "<html><body>pairing</body></html>";
            break;
        case PairingNoPassword:
            reply.body = "{\"status\":\"ok\"}";
            break;
        case PairingRedirectElsewhere:
            // Redirects to the same target on the second server, which answers with the password.
            reply.status = 302;
            reply.location = "https://127.0.0.2:" + QByteArray::number(m_pairingElsewhere->port()) + target.toUtf8();
            reply.body.clear();
            break;
        }
    }
    return reply;
}
