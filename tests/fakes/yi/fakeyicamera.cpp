/*
 * Fakes a Yi action camera for driver tests: a TCP command port that trades compact JSON objects
 * written back to back, plus a FakeHttpServer media port that serves photos, generated video
 * bodies and thumbnails. onReadyRead cuts each request from the stream, records it and passes it
 * to handle, at once or after replyDelayMs. handle checks the session token and any refusal, gets
 * the reply and its notifications from replyTo, and sends them through deliver and write. deliver
 * applies fault rules per msg_id, and write prepends any reply held back by a Join fault. restart
 * drops the single client and bumps token, so old tokens get rval -4.
 */
#include "fakes/yi/fakeyicamera.h"

#include "fakes/fakehttpserver.h"

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QPainter>
#include <QTcpSocket>

namespace {

// Prefix of the paths in listing (1282) and delete (1281) requests. Folders are stored relative to
// it, e.g. "/100MEDIA".
const char* const kRoot = "/tmp/fuse_d/DCIM";
// A listing param must end with this, e.g. "/tmp/fuse_d/DCIM/100MEDIA -D -S" lists "/100MEDIA".
const char* const kListSuffix = " -D -S";
const char* const kDateFormat = "yyyy-MM-dd hh:mm:ss";

// A small picture, as the camera's thumbnails and photos are JPEG files.
QByteArray smallJpeg(const QColor& color)
{
    // 32x24 keeps every served file tiny. The colour tells photos (dark cyan) from video
    // thumbnails (dark red).
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

// The settings in the order msg_id 3 lists them. The option list is what msg_id 9 reports, and the
// last flag makes msg_id 9 say "readonly" instead of "settable"; set requests do not check it.
QList<FakeYiCamera::Setting> defaultSettings()
{
    using S = FakeYiCamera::Setting;
    return {
        S{"camera_clock", "2018-07-01 12:00:00", {}, false},
        S{"app_status", "idle", {}, true},
        S{"sw_version", "YDXJv22_1.3.0", {}, true},
        S{"hw_version", "YDXJ_v22", {}, true},
        S{"serial_number", "Z22L0000000", {}, true},
        S{"sd_card_status", "insert", {}, true},
        S{"video_standard", "off", {"off", "on"}, false},
        S{"video_resolution", "3840x2160 30P 16:9", {"3840x2160 30P 16:9", "2560x1920 30P 4:3", "1920x1080 60P 16:9"}, false},
        S{"video_quality", "S.Fine", {"S.Fine", "Fine", "Normal"}, false},
        S{"rec_mode", "record", {"record", "record_timelapse", "record_loop", "record_photo", "record_slow_motion"}, false},
        S{"capture_mode", "precise quality", {"precise quality", "precise quality cont.", "burst quality", "precise self quality"}, false},
        S{"photo_size", "12MP (4000x3000 4:3) fov:w", {"12MP (4000x3000 4:3) fov:w", "8MP (3264x2448 4:3) fov:w"}, false},
        S{"system_mode", "record", {"capture", "record"}, false},
        S{"preview_status", "on", {"on", "off"}, false},
        S{"buzzer_volume", "low", {"high", "low", "mute"}, false},
        S{"wifi_ssid", "YDXJ_0000000", {}, false},
        S{"wifi_password", "1234567890", {}, false},
        S{"restore_factory_settings", "on", {"on"}, false},
        S{"stamp_enable", "on", {"on", "off"}, false},
        S{"bt_button_mode", "record", {"record", "capture"}, false},
    };
}

} // namespace

FakeYiCamera::FakeYiCamera(QObject* parent, int lifetimeMs)
    : QObject(parent)
{
    settings = defaultSettings();
    m_media = new FakeHttpServer(this, lifetimeMs);
    // The lifetime closes only the command port and its client; the media server gets the same
    // lifetimeMs in its own constructor.
    m_lifetime.setSingleShot(true);
    connect(&m_lifetime, &QTimer::timeout, this, [this] {
        dropClient();
        m_server.close();
    });
    m_lifetime.start(lifetimeMs);
    connect(&m_server, &QTcpServer::newConnection, this, &FakeYiCamera::onNewConnection);
}

FakeYiCamera::~FakeYiCamera()
{
    if (m_client)
        m_client->abort();
}

bool FakeYiCamera::start()
{
    // Port 0 lets the system pick a free port. The media server starts only when the command port
    // is listening, because && stops at the first failure.
    return m_server.listen(QHostAddress::LocalHost, 0) && m_media->start();
}

quint16 FakeYiCamera::commandPort() const
{
    return m_server.serverPort();
}

quint16 FakeYiCamera::mediaPort() const
{
    return m_media->port();
}

QString FakeYiCamera::setting(const QString& key) const
{
    for (const Setting& s : settings) {
        if (s.key == key)
            return s.value;
    }
    return QString();
}

// Changes a known setting in place. An unknown key is appended as settable with no options, so a
// set request for a new type adds it to later listings.
void FakeYiCamera::setSetting(const QString& key, const QString& value)
{
    for (Setting& s : settings) {
        if (s.key == key) {
            s.value = value;
            return;
        }
    }
    settings.append(Setting{key, value, {}, false});
}

// Folders keep the order they were first added. m_files[folder] creates an empty file list, so a
// new folder lists as empty, not as missing.
void FakeYiCamera::addFolder(const QString& folder)
{
    if (!m_folders.contains(folder))
        m_folders.append(folder);
    m_files[folder];
}

// A .jpg is served as a real small JPEG, whose size replaces the given one so that listing and
// download agree. Any other file gets a route that generates `size` bytes, plus a .THM thumbnail
// named after the part before the first dot: "YDXJ0001.MP4" in "/100MEDIA" gives
// "/DCIM/100MEDIA/YDXJ0001.THM".
void FakeYiCamera::addFile(const QString& folder, const QString& name, qint64 size, const QDateTime& date)
{
    addFolder(folder);
    const QString base = QStringLiteral("/DCIM") + folder + QLatin1Char('/');
    File file{name, size, date};
    if (name.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive)) {
        // A photo is its own thumbnail ("?type=thumb" on the same path).
        const QByteArray photo = smallJpeg(Qt::darkCyan);
        file.size = photo.size();
        m_media->setFile(base + name, photo);
    } else {
        FakeHttpServer::Reply route;
        route.generatedSize = size;
        m_media->setRoute(base + name, route);
        m_media->setFile(base + name.section(QLatin1Char('.'), 0, 0) + QStringLiteral(".THM"), smallJpeg(Qt::darkRed));
    }
    m_files[folder].append(file);
}

// The raw listing replaces the computed one for this folder in 1282 replies; everyListingAdds is
// still appended after it.
void FakeYiCamera::setRawListing(const QString& folder, const QJsonArray& listing)
{
    addFolder(folder);
    m_rawListings.insert(folder, listing);
}

QStringList FakeYiCamera::files(const QString& folder) const
{
    QStringList names;
    for (const File& file : m_files.value(folder))
        names.append(file.name);
    return names;
}

// The msg_id of each request in arrival order, or 0 for a request without one.
QList<int> FakeYiCamera::requestIds() const
{
    QList<int> ids;
    for (const QJsonObject& request : m_requests)
        ids.append(request.value(QStringLiteral("msg_id")).toInt());
    return ids;
}

int FakeYiCamera::requestCount(int msgId) const
{
    return requestIds().count(msgId);
}

// "type:param" of each set request (msg_id 2), including those in ignoredSets.
QStringList FakeYiCamera::setRequests() const
{
    QStringList sets;
    for (const QJsonObject& request : m_requests) {
        if (request.value(QStringLiteral("msg_id")).toInt() == 2)
            sets.append(request.value(QStringLiteral("type")).toString() + QLatin1Char(':')
                        + request.value(QStringLiteral("param")).toString());
    }
    return sets;
}

// Takes every pending connection, so when several arrive together only the last stays as the
// client. The buffer and any held reply are cleared, so nothing left from the old client reaches
// the new one.
void FakeYiCamera::onNewConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        ++m_connectionCount;
        // One client at a time, like the camera: a new connection replaces the old one.
        if (m_client)
            m_client->abort();
        m_client = socket;
        m_buffer.clear();
        m_heldReply.clear();
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, &FakeYiCamera::onReadyRead);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        emit clientConnected();
    }
}

void FakeYiCamera::dropClient()
{
    if (m_client)
        m_client->abort();
}

// Bumping token makes every request that carries the old token get rval -4, until the driver
// fetches the new one with msg_id 257.
void FakeYiCamera::restart()
{
    dropClient();
    m_heldReply.clear();
    ++token;
}

void FakeYiCamera::onReadyRead()
{
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    // Bytes from a client that has been replaced are ignored.
    if (!socket || socket != m_client)
        return;
    m_buffer += socket->readAll();
    // Requests are compact objects written back to back: cut at the first "}" after which
    // the text parses. Each pass removes bytes, so the loop ends.
    while (!m_buffer.isEmpty()) {
        // Anything before the first "{" is dropped. With no "{" at all, the whole buffer goes.
        const int start = m_buffer.indexOf('{');
        if (start < 0) {
            m_buffer.clear();
            return;
        }
        m_buffer.remove(0, start);
        int end = -1;
        // Tries each "}" in turn until the text up to it parses as an object. For
        // {"a":{"b":1},"c":2}, the first "}" gives text that fails to parse, and the second cuts
        // the whole request.
        for (int i = m_buffer.indexOf('}'); i >= 0; i = m_buffer.indexOf('}', i + 1)) {
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(m_buffer.left(i + 1), &error);
            if (error.error == QJsonParseError::NoError && document.isObject()) {
                end = i + 1;
                break;
            }
        }
        // No whole object yet, so it waits for more bytes. A buffer past kMaxRequestBytes is
        // dropped so that text which never parses cannot grow it without bound.
        if (end < 0) {
            if (m_buffer.size() > kMaxRequestBytes)
                m_buffer.clear();
            return;
        }
        const QJsonObject request = QJsonDocument::fromJson(m_buffer.left(end)).object();
        // The exact bytes are kept as well as the parsed object.
        m_rawRequests.append(m_buffer.left(end));
        m_buffer.remove(0, end);
        m_requests.append(request);
        emit requestReceived(request);
        // Any later requests already in the buffer are cut and handled or scheduled in this same
        // pass, without waiting for this delay.
        if (replyDelayMs > 0)
            QTimer::singleShot(replyDelayMs, this, [this, request] { handle(request); });
        else
            handle(request);
    }
}

// msg_id 257 is exempt from the token check because it is how a client gets the token. A wrong
// token yields rval -4 without running replyTo, but it still goes through deliver, so faults apply
// to it. A refused request skips replyTo, so no setting or capture changes. Notifications before
// the reply are written first and those after it last, both through write and never through
// deliver.
void FakeYiCamera::handle(const QJsonObject& request)
{
    const int id = request.value(QStringLiteral("msg_id")).toInt();
    QList<QJsonObject> before;
    QList<QJsonObject> after;
    QJsonObject reply;
    if (id != 257 && request.value(QStringLiteral("token")).toInt() != token) {
        reply = QJsonObject{{"rval", -4}, {"msg_id", id}};
    } else if (refusesNext(id)) {
        // A refused request changes nothing at the camera.
        deliver(id, QByteArray());
        return;
    } else {
        reply = replyTo(request, &before, &after);
    }
    for (const QJsonObject& note : qAsConst(before))
        write(compact(note));
    if (!reply.isEmpty())
        deliver(id, compact(reply));
    for (const QJsonObject& note : qAsConst(after))
        write(compact(note));
}

// Starts from an rval 0 reply echoing msg_id and fills it in per request type. Unknown ids get
// rval -25. before and after collect msg_id 7 notifications.
QJsonObject FakeYiCamera::replyTo(const QJsonObject& request, QList<QJsonObject>* before, QList<QJsonObject>* after)
{
    const int id = request.value(QStringLiteral("msg_id")).toInt();
    const QString param = request.value(QStringLiteral("param")).toString();
    QJsonObject reply{{"rval", 0}, {"msg_id", id}};
    auto note = [](const QString& type, const QJsonValue& value = QJsonValue()) {
        QJsonObject object{{"msg_id", 7}, {"type", type}};
        if (!value.isNull())
            object.insert(QStringLiteral("param"), value);
        return object;
    };

    // Both 513 and 769 record a capture kind taken from system_mode, e.g. system_mode "capture"
    // records "photo" even for 513.
    if (id == 513 || id == 769) {
        // The camera shoots by its system mode, whichever request asked.
        captures.append(setting(QStringLiteral("system_mode")) == QLatin1String("record") ? QStringLiteral("video")
                                                                                         : QStringLiteral("photo"));
    }
    switch (id) {
    case 257:
        reply.insert(QStringLiteral("param"), token);
        break;
    // Each setting becomes a one-member object, e.g. {"video_standard":"off"}, listed in settings
    // order.
    case 3: {
        QJsonArray list;
        for (const Setting& s : qAsConst(settings))
            list.append(QJsonObject{{s.key, s.value}});
        reply.insert(QStringLiteral("param"), list);
        break;
    }
    // An unknown key still gets rval 0 with param echoed, but no permission or options.
    case 9: {
        reply.insert(QStringLiteral("param"), param);
        for (const Setting& s : qAsConst(settings)) {
            if (s.key != param)
                continue;
            reply.insert(QStringLiteral("permission"), s.readOnly ? QStringLiteral("readonly") : QStringLiteral("settable"));
            reply.insert(QStringLiteral("options"), QJsonArray::fromStringList(s.options));
        }
        break;
    }
    // The reply is rval 0 even when the type is in ignoredSets and the value is left unchanged.
    case 2: {
        const QString type = request.value(QStringLiteral("type")).toString();
        if (!ignoredSets.contains(type))
            setSetting(type, param);
        if (echoSetType)
            reply.insert(QStringLiteral("type"), type);
        if (notifySettingChanges)
            after->append(note(QStringLiteral("setting_changed"), type));
        break;
    }
    case 13:
        reply.insert(QStringLiteral("type"), QStringLiteral("battery"));
        reply.insert(QStringLiteral("param"), battery);
        break;
    case 515:
        reply.insert(QStringLiteral("param"), recordingSeconds);
        break;
    case 513:
        setSetting(QStringLiteral("app_status"), QStringLiteral("record"));
        if (notifyAroundRecording)
            before->append(note(QStringLiteral("start_video_record")));
        break;
    case 514:
        setSetting(QStringLiteral("app_status"), QStringLiteral("idle"));
        if (notifyAroundRecording)
            before->append(note(QStringLiteral("video_record_complete"), QStringLiteral("/tmp/fuse_d/DCIM/100MEDIA/YDXJ0009.MP4")));
        break;
    // Only capture_mode "precise quality cont." moves app_status to precise_cont_capturing, which
    // stays until 770 sets idle.
    case 769:
        // A photo timelapse goes on until it is stopped.
        if (setting(QStringLiteral("capture_mode")) == QLatin1String("precise quality cont."))
            setSetting(QStringLiteral("app_status"), QStringLiteral("precise_cont_capturing"));
        if (notifyAroundRecording)
            before->append(note(QStringLiteral("photo_taken"), QStringLiteral("/tmp/fuse_d/DCIM/100MEDIA/YDXJ0010.jpg")));
        break;
    case 770:
        setSetting(QStringLiteral("app_status"), QStringLiteral("idle"));
        break;
    case 259:
    case 260:
        break;
    // "/tmp/fuse_d/DCIM/100MEDIA/ -D -S" loses the root, the suffix and the trailing slash,
    // leaving "/100MEDIA". "/tmp/fuse_d/DCIM -D -S" leaves "", the root itself. Any other param
    // gets rval -25.
    case 1282: {
        QString folder = param;
        if (folder.startsWith(QLatin1String(kRoot)) && folder.endsWith(QLatin1String(kListSuffix))) {
            folder = folder.mid(int(qstrlen(kRoot)));
            folder.chop(int(qstrlen(kListSuffix)));
            if (folder.endsWith(QLatin1Char('/')))
                folder.chop(1);
            reply.insert(QStringLiteral("listing"), listingOf(folder));
        } else {
            reply = QJsonObject{{"rval", -25}, {"msg_id", id}};
        }
        break;
    }
    // "/tmp/fuse_d/DCIM/100MEDIA/YDXJ0001.MP4" gives folder "/100MEDIA" and name "YDXJ0001.MP4".
    // Only the first match leaves the listing, and the media server keeps serving the file. The
    // reply is rval 0 even when nothing matched.
    case 1281: {
        const QString path = param.mid(int(qstrlen(kRoot)));
        const QString folder = path.section(QLatin1Char('/'), 0, -2);
        const QString name = path.section(QLatin1Char('/'), -1);
        QList<File>& list = m_files[folder];
        for (int i = 0; i < list.size(); ++i) {
            if (list.at(i).name == name) {
                list.removeAt(i);
                break;
            }
        }
        break;
    }
    default:
        reply = QJsonObject{{"rval", -25}, {"msg_id", id}};
        break;
    }
    return reply;
}

// The folder's raw listing if one was set, otherwise the computed one, then every element of
// everyListingAdds.
QJsonArray FakeYiCamera::listingOf(const QString& folder) const
{
    QJsonArray listing = m_rawListings.contains(folder) ? m_rawListings.value(folder) : ownListingOf(folder);
    for (const QJsonValue& element : everyListingAdds)
        listing.append(element);
    return listing;
}

// Lists direct sub-folders first: for folder "", "/100MEDIA" lists as "100MEDIA/", while
// "/100MEDIA/SUB" appears only under "/100MEDIA". Each file then lists as "<size> bytes|<date>",
// and a non-jpg is followed by its .THM with the same value.
QJsonArray FakeYiCamera::ownListingOf(const QString& folder) const
{
    QJsonArray listing;
    // Sub-folders first, as the camera lists them.
    for (const QString& other : m_folders) {
        if (other != folder && other.startsWith(folder + QLatin1Char('/'))
            && !other.mid(folder.size() + 1).contains(QLatin1Char('/')))
            listing.append(QJsonObject{{other.mid(folder.size() + 1) + QLatin1Char('/'), "0 bytes|2018-07-01 00:00:00"}});
    }
    for (const File& file : m_files.value(folder)) {
        const QString value = QStringLiteral("%1 bytes|%2").arg(file.size).arg(file.date.toString(QLatin1String(kDateFormat)));
        listing.append(QJsonObject{{file.name, value}});
        if (!file.name.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive))
            listing.append(QJsonObject{{file.name.section(QLatin1Char('.'), 0, 0) + QStringLiteral(".THM"), value}});
    }
    return listing;
}

// True only when a Rval fault for this id has no skips left. handle then bypasses replyTo, and
// deliver uses up the rule.
bool FakeYiCamera::refusesNext(int msgId) const
{
    const auto it = m_faults.constFind(msgId);
    return it != m_faults.constEnd() && it->skip == 0 && it->kind == Fault::Rval;
}

// The replies a rule skips pass through unchanged. The rule is copied before its count drops,
// because reaching 0 or below erases it, so times 1 (or less) applies once. Join holds the reply
// until the next write, Garbage puts raw bytes before it, and Late writes it after delayMs to the
// client of that moment, if that client is still connected.
void FakeYiCamera::deliver(int msgId, const QByteArray& reply)
{
    auto it = m_faults.find(msgId);
    if (it == m_faults.end()) {
        write(reply);
        return;
    }
    if (it->skip > 0) {
        --it->skip;
        write(reply);
        return;
    }
    const FaultRule rule = it.value();
    if (--it->times <= 0)
        m_faults.erase(it);
    switch (rule.kind) {
    case Fault::NoReply:
        return;
    case Fault::Rval:
        write(compact(QJsonObject{{"rval", rule.rval}, {"msg_id", msgId}}));
        return;
    case Fault::Raw:
        write(rule.raw);
        return;
    case Fault::Garbage:
        write(rule.raw + reply);
        return;
    case Fault::Join:
        m_heldReply += reply;
        return;
    case Fault::Late: {
        QPointer<QTcpSocket> client = m_client;
        QTimer::singleShot(rule.delayMs, this, [client, reply] {
            if (client) {
                client->write(reply);
                client->flush();
            }
        });
        return;
    }
    case Fault::Split: {
        // Pieces are bounded to 1..size and rounded up: 10 bytes in 3 pieces gives a step of 4, so
        // 4, 4 and 2 bytes go at 0, d and 2d ms.
        const int pieces = qBound(1, rule.pieces, reply.size());
        const int step = (reply.size() + pieces - 1) / pieces;
        for (int i = 0; i < pieces; ++i) {
            const QByteArray piece = reply.mid(i * step, step);
            QPointer<QTcpSocket> client = m_client;
            QTimer::singleShot(i * rule.pieceDelayMs, this, [client, piece] {
                if (client) {
                    client->write(piece);
                    client->flush();
                }
            });
        }
        return;
    }
    }
}

// Sends any Join-held bytes first, then clears them. With no client nothing is sent, and the held
// bytes stay.
void FakeYiCamera::write(const QByteArray& bytes)
{
    if (!m_client)
        return;
    m_client->write(m_heldReply + bytes);
    m_heldReply.clear();
    m_client->flush();
}

// Writes straight to the client, past the held reply and all fault rules.
void FakeYiCamera::sendRaw(const QByteArray& bytes)
{
    if (m_client) {
        m_client->write(bytes);
        m_client->flush();
    }
}

// An unsolicited notification shaped like replyTo's; param is left out when it is null.
void FakeYiCamera::sendNotification(const QString& type, const QJsonValue& param)
{
    QJsonObject object{{"msg_id", 7}, {"type", type}};
    if (!param.isNull())
        object.insert(QStringLiteral("param"), param);
    sendRaw(compact(object));
}

// Compact JSON with no whitespace or trailing newline, the form onReadyRead's cutting reads back.
QByteArray FakeYiCamera::compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}
