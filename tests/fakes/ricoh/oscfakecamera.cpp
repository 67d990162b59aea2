/*
 * Emulates a camera's OSC HTTP interface on a local FakeHttpServer for tests, with option tables,
 * info and session rules that differ by model. Each routed request passes through handle, which
 * records it, enforces optional digest login and can send stale challenges. It then goes to
 * answerOrFault, which may swap the normal answer for an injected fault looked up by path or by
 * command name. Normal answers come from handlePath, which dispatches to
 * handleCommand/commandReply or handleFile, and these share the options, state, file list, session
 * id and the counters that tests read back. Files added with addFile become routes immediately,
 * and the live preview streams generated JPEG parts until its limits are reached.
 */
#include "oscfakecamera.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <chrono>

namespace {

// Returns an empty array when the capture file cannot be opened, so callers cannot tell a missing
// file from an empty one.
QByteArray readCapture(const QString& name)
{
    QFile file(QStringLiteral(KX_RICOH_CAPTURES_DIR "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonArray numbers(std::initializer_list<double> values)
{
    QJsonArray array;
    for (double value : values)
        array.append(value);
    return array;
}

QJsonArray texts(std::initializer_list<const char*> values)
{
    QJsonArray array;
    for (const char* value : values)
        array.append(QString::fromLatin1(value));
    return array;
}

// The "_codec" key is only added when a codec is passed, so image formats carry just type, width
// and height.
QJsonObject format(const char* type, int width, int height, const char* codec = nullptr)
{
    QJsonObject object{{"type", QString::fromLatin1(type)}, {"width", width}, {"height", height}};
    if (codec)
        object.insert(QStringLiteral("_codec"), QString::fromLatin1(codec));
    return object;
}

// Lower-case hex MD5 is the form both digest hashing and the nonces below need, so all three are
// built through this one helper.
QByteArray md5Hex(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

} // namespace

// Each route is registered with the server before start, and file routes are added later by
// addFile as files appear.
OscFakeCamera::OscFakeCamera(Model model, QObject* parent, int lifetimeMs)
    : QObject(parent)
    , m_model(model)
    , m_server(nullptr, lifetimeMs)
{
    initDefaults();
    route("GET", QStringLiteral("/osc/info"));
    route("POST", QStringLiteral("/osc/state"));
    route("POST", QStringLiteral("/osc/commands/execute"));
    route("POST", QStringLiteral("/osc/commands/status"));
}

// Every reply, fault replies included, gets the camera's current m_persistence setting stamped on
// it after handle has built it.
void OscFakeCamera::route(const QByteArray& method, const QString& path)
{
    m_server.setHandler(method, path, [this](const FakeHttpServer::Request& request) {
        Reply reply = handle(request);
        reply.persistence = m_persistence;
        return reply;
    });
}

bool OscFakeCamera::start()
{
    return m_server.start();
}

QString OscFakeCamera::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.port());
}

// Both m_options and m_defaultOptions get the same table, so reset and restart can bring values
// back from the defaults later.
void OscFakeCamera::initDefaults()
{
    const bool isV = m_model == ThetaV;
    QJsonObject o;
    o.insert("captureMode", "image");
    // The supported modes and several keys differ by model: ThetaV lacks the HDMI and channel
    // keys, while the other models lack stitching, network and record-time keys.
    o.insert("captureModeSupport", isV ? texts({"image", "video", "interval"}) : texts({"image", "_video", "_liveStreaming"}));
    o.insert("exposureCompensation", 0.0);
    o.insert("exposureCompensationSupport", numbers({-2.0, -1.7, -1.3, -1.0, -0.7, -0.3, 0.0, 0.3, 0.7, 1.0, 1.3, 1.7, 2.0}));
    o.insert("exposureProgram", 2);
    o.insert("exposureProgramSupport", numbers({1, 2, 4, 9}));
    o.insert("fileFormat", format("jpeg", 5376, 2688));
    o.insert("fileFormatSupport", QJsonArray{format("jpeg", 5376, 2688), format("jpeg", 2048, 1024),
                                             isV ? format("mp4", 3840, 1920, "H.264/MPEG-4 AVC")
                                                 : format("mp4", 1920, 1080)});
    o.insert("_filter", "off");
    o.insert("_filterSupport", texts({"off", "DR Comp", "Noise Reduction", "hdr"}));
    if (!isV) {
        o.insert("_HDMIreso", "L");
        o.insert("_HDMIresoSupport", texts({"L", "M", "S"}));
        o.insert("_wlanChannel", 0);
    }
    o.insert("iso", 0);
    o.insert("isoSupport", numbers({0, 100, 125, 160, 200, 250, 320, 400, 500, 640, 800, 1000, 1250, 1600}));
    o.insert("shutterSpeed", 0);
    o.insert("shutterSpeedSupport", numbers({0, 0.00015625, 0.0002, 0.004, 0.5, 1, 60}));
    o.insert("whiteBalance", "auto");
    o.insert("whiteBalanceSupport", texts({"auto", "daylight", "shade", "cloudy-daylight", "incandescent"}));
    o.insert("exposureDelay", 0);
    o.insert("exposureDelaySupport", numbers({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    o.insert("previewFormat", QJsonObject{{"width", 1024}, {"height", 512}, {"framerate", 8}});
    o.insert("previewFormatSupport", QJsonArray{QJsonObject{{"width", 1024}, {"height", 512}, {"framerate", 8}},
                                                QJsonObject{{"width", 1920}, {"height", 960}, {"framerate", 8}}});
    if (isV) {
        o.insert("videoStitching", "ondevice");
        o.insert("videoStitchingSupport", texts({"none", "ondevice"}));
        o.insert("_wlanFrequency", 2.4);
        o.insert("_wlanFrequencySupport", numbers({2.4, 5}));
        o.insert("_networkType", "AP");
        o.insert("_networkTypeSupport", texts({"AP", "CL"}));
        o.insert("_maxRecordableTime", 1500);
    }
    o.insert("offDelay", 600);
    o.insert("offDelaySupport", numbers({600, 1200, 1800, 65535}));
    o.insert("sleepDelay", 180);
    o.insert("sleepDelaySupport", numbers({60, 180, 300, 65535}));
    o.insert("_shutterVolume", 100);
    o.insert("_shutterVolumeSupport", numbers({0, 100}));
    o.insert("captureInterval", 8);
    o.insert("captureIntervalSupport", QJsonObject{{"minInterval", 8}, {"maxInterval", 3600}});
    o.insert("captureNumber", 0);
    o.insert("captureNumberSupport", QJsonObject{{"minNumber", 2}, {"maxNumber", 9999}});
    o.insert("_colorTemperature", 5000);
    o.insert("_colorTemperatureSupport", QJsonObject{{"minTemperature", 2500}, {"maxTemperature", 10000}, {"stepSize", 100}});
    o.insert("_latestEnabledExposureDelayTime", 0);
    // Space figures are doubles because they exceed the int range a QJsonValue built from int
    // would hold.
    o.insert("remainingSpace", 7516192768.0);
    o.insert("totalSpace", 8589934592.0);
    o.insert("remainingPictures", 1830);
    o.insert("remainingVideoSeconds", 2400);
    o.insert("dateTimeZone", "2018:07:26 14:05:09+02:00");
    // clientVersion selects the API level that the state, command and listing code below check;
    // below 2 means session-based commands on models other than ThetaV.
    o.insert("clientVersion", isV ? 2 : 1);
    m_options = o;
    m_defaultOptions = o;

    // Only _captureStatus is changed later, by capture commands and restart; the other state
    // fields stay as set here.
    m_state = QJsonObject{{"batteryLevel", 0.67},      {"_batteryState", "disconnect"}, {"storageUri", "SD"},
                          {"_captureStatus", "idle"}, {"_recordedTime", 0},            {"_recordableTime", 0},
                          {"_latestFileUrl", ""}};

    switch (m_model) {
    case ThetaS:
        // If the capture file is missing, m_info stays empty and /osc/info answers with an empty
        // body.
        m_info = readCapture(QStringLiteral("theta_s_info_fw01.90.json"));
        break;
    case ThetaSC:
        m_info = QJsonDocument(QJsonObject{{"manufacturer", "RICOH"},
                                           {"model", "RICOH THETA SC"},
                                           {"serialNumber", "00112233"},
                                           {"firmwareVersion", "01.51"},
                                           {"_wlanMacAddress", "00:45:78:bc:45:67"},
                                           {"_bluetoothMacAddress", "00:45:78:bc:45:68"}})
                     .toJson();
        break;
    case ThetaV:
        m_info = QJsonDocument(QJsonObject{{"manufacturer", "RICOH"},
                                           {"model", "RICOH THETA V"},
                                           {"serialNumber", "00105377"},
                                           {"firmwareVersion", "2.50.1"},
                                           {"_wlanMacAddress", "58:38:79:2b:ad:c5"},
                                           {"_bluetoothMacAddress", "6c:21:a2:47:d9:05"}})
                     .toJson();
        break;
    }
}

// Adding the same name twice keeps two entries and routes the path again; lookups by name then
// find the first entry.
void OscFakeCamera::addFile(const QString& name, const QByteArray& content, const QString& dateTimeZone)
{
    m_files.append(File{name, content, dateTimeZone});
    route("GET", QStringLiteral("/files/100RICOH/") + name);
}

QString OscFakeCamera::fileUrl(const QString& name) const
{
    return baseUrl() + QStringLiteral("/files/100RICOH/") + name;
}

QStringList OscFakeCamera::fileNames() const
{
    QStringList names;
    for (const File& f : m_files)
        names.append(f.name);
    return names;
}

bool OscFakeCamera::hasFile(const QString& name) const
{
    return std::any_of(m_files.cbegin(), m_files.cend(), [&name](const File& f) { return f.name == name; });
}

// A fixed 32x16 solid image; every file's "type=thumb" request gets these same bytes.
QByteArray OscFakeCamera::thumbnailJpeg()
{
    QImage image(32, 16, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

// Successive indices give different pictures, so a consumer can tell frames apart.
QByteArray OscFakeCamera::previewJpeg(int index, const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(20, 30, 60));
    QPainter painter(&image);
    // A bar that moves a quarter of its width per picture, and a shade that changes with it.
    const int barWidth = qMax(8, size.width() / 8);
    // Example at width 1024: barWidth is 128, and index 5 gives 5*128/4 = 160, taken modulo 896,
    // so x is 160. The qMax guard keeps the modulo defined when the bar is as wide as the picture.
    const int x = (index * barWidth / 4) % qMax(1, size.width() - barWidth);
    painter.fillRect(QRect(x, 0, barWidth, size.height()), QColor(230, 200, 40));
    // A strip of one eighth of the height along the bottom whose red part cycles with the index,
    // e.g. index 7 gives a red value of 259 % 256 = 3.
    painter.fillRect(QRect(0, size.height() - size.height() / 8, size.width(), size.height() / 8),
                     QColor((index * 37) % 256, 90, 160));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 80);
    return bytes;
}

// Each reply counts as an open stream until its closed callback runs.
OscFakeCamera::Reply OscFakeCamera::livePreviewReply()
{
    Reply reply;
    reply.contentType = "multipart/x-mixed-replace; boundary=\"" + previewBoundary() + "\"";
    reply.streamIntervalMs = m_livePreview.intervalMs;
    ++m_openLiveStreams;
    // The stream and close callbacks may outlive the camera; through the guarded pointer they then
    // yield empty data and skip the counter.
    QPointer<OscFakeCamera> self(this);
    reply.stream = [self](int index) { return self ? self->livePreviewPart(index) : QByteArray(); };
    reply.closed = [self] {
        if (self)
            --self->m_openLiveStreams;
    };
    return reply;
}

// Null results end the stream, either past a positive picture limit or, with stallAfter set, a
// silent non-null empty result after the stall index.
QByteArray OscFakeCamera::livePreviewPart(int index)
{
    const LivePreview& p = m_livePreview;
    if (p.pictures > 0 && index >= p.pictures)
        return QByteArray();
    if (p.stallAfter >= 0 && index > p.stallAfter)
        return QByteArray(""); // silent, the connection stays open
    QByteArray picture = previewJpeg(index, p.size);
    // Inserts a JPEG comment segment (marker FF FE) right after the two-byte start-of-image
    // marker. Its big-endian length counts itself, e.g. a 14-byte comment gives 16, written as
    // 0x00 0x10.
    if (p.stampSentTime) {
        const qint64 ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
        const QByteArray comment = "kx-sent: " + QByteArray::number(ms);
        const int length = comment.size() + 2;
        picture = picture.left(2) + QByteArray::fromHex("fffe") + char(length >> 8) + char(length & 0xFF) + comment
                  + picture.mid(2);
    }
    // Each part carries its own boundary line, type and exact length, followed by the picture and
    // a CRLF.
    const QByteArray part = "--" + previewBoundary() + "\r\nContent-type: image/jpeg\r\nContent-Length: "
                            + QByteArray::number(picture.size()) + "\r\n\r\n" + picture + "\r\n";
    // At the stall index, the part is cut by half the picture's size, so the reader gets a
    // truncated picture, and it is not counted as sent.
    if (p.stallAfter >= 0 && index == p.stallAfter)
        return part.left(part.size() - picture.size() / 2);
    ++m_sentPreviewPictures;
    return part;
}

// Simulates a camera reboot: requests recorded so far count as before it, selected options return
// to their start values and the session ends.
void OscFakeCamera::restart()
{
    m_requestsBeforeRestart = m_requests.size();
    m_options.insert(QStringLiteral("captureMode"), QStringLiteral("image"));
    m_options.insert(QStringLiteral("exposureDelay"), 0);
    m_options.insert(QStringLiteral("clientVersion"), m_defaultOptions.value(QLatin1String("clientVersion")));
    m_state.insert(QStringLiteral("_captureStatus"), QStringLiteral("idle"));
    m_sessionId.clear();
    // With digest login on, each restart bumps m_restarts so the nonce changes, and credentials
    // built on the old nonce fail checkDigest.
    if (!m_digestUser.isEmpty())
        m_nonce = md5Hex(QByteArray::number(m_server.port()) + "kx-restart-" + QByteArray::number(++m_restarts));
}

// The nonce depends only on the port, so it stays the same until a restart or a stale challenge
// replaces it.
void OscFakeCamera::requireDigest(const QString& user, const QString& password)
{
    m_digestUser = user;
    m_digestPassword = password;
    m_nonce = md5Hex(QByteArray::number(m_server.port()) + "kx-nonce");
}

// Only execute requests that passed the login check are counted, and an empty name selects all of
// them in arrival order.
QList<QJsonObject> OscFakeCamera::commands(const QString& name) const
{
    QList<QJsonObject> result;
    for (const Request& r : m_requests) {
        if (!r.target.startsWith("/osc/commands/execute") || !r.authorized)
            continue;
        if (name.isEmpty() || r.json.value(QLatin1String("name")).toString() == name)
            result.append(r.json);
    }
    return result;
}

QStringList OscFakeCamera::commandNames() const
{
    QStringList names;
    for (const QJsonObject& c : commands())
        names.append(c.value(QLatin1String("name")).toString());
    return names;
}

// Matches the exact target or the target with a query string, so "/osc/info" does not also match
// "/osc/infox".
int OscFakeCamera::hits(const QByteArray& path) const
{
    return int(std::count_if(m_requests.cbegin(), m_requests.cend(), [&path](const Request& r) {
        return r.target == path || r.target.startsWith(path + "?");
    }));
}

// A times of 0 disables the fault, a positive value counts down on each use, and a negative value
// is never decremented, so it fires on every request.
bool OscFakeCamera::takeFault(const QString& target, Fault* fault)
{
    auto it = m_faults.find(target);
    if (it == m_faults.end() || it->kind == NoFault || it->times == 0)
        return false;
    *fault = *it;
    if (it->times > 0)
        --it->times;
    return true;
}

OscFakeCamera::Reply OscFakeCamera::json(const QJsonObject& object, int status)
{
    Reply reply;
    reply.status = status;
    reply.contentType = "application/json;charset=utf-8";
    reply.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return reply;
}

OscFakeCamera::Reply OscFakeCamera::oscError(const QString& commandName, int status, const QString& code,
                                             const QString& message)
{
    QJsonObject object{{"state", "error"}, {"error", QJsonObject{{"code", code}, {"message", message}}}};
    if (!commandName.isEmpty())
        object.insert(QStringLiteral("name"), commandName);
    return json(object, status);
}

// Builds the fault's reply; Late and NoFault fall through to an empty JSON-typed reply, though
// answerOrFault never sends Late here.
OscFakeCamera::Reply OscFakeCamera::faultReply(const Fault& fault, const QString& commandName)
{
    Reply reply;
    reply.contentType = "application/json;charset=utf-8";
    switch (fault.kind) {
    case NoFault:
    case Late:
        break;
    case HttpError: {
        Reply error = oscError(commandName, fault.status, fault.code, fault.message);
        // Extra headers are only applied for HttpError; other kinds ignore fault.headers.
        error.headers += fault.headers;
        return error;
    }
    case ErrorObject:
        return oscError(commandName, 200, fault.code, fault.message);
    case ErrorWithoutText:
        return json(QJsonObject{{"name", commandName}, {"state", "error"}, {"error", QJsonObject{{"code", fault.code}}}});
    case EmptyBody:
        reply.body.clear();
        return reply;
    case NoContent:
        reply.status = 204;
        reply.announceLength = false;
        return reply;
    case HugeChunk:
        // The whole response is written raw, with a chunk size line far larger than the short body
        // that follows before the terminating chunk.
        reply.raw = true;
        reply.rawReply = "HTTP/1.1 200 OK\r\nContent-Type: application/json;charset=utf-8\r\n"
                         "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                         "10000000000000000\r\n{\"results\": {\"entries\": []}}\r\n0\r\n\r\n";
        return reply;
    case InvalidJson:
        // Cut off after "state" so the body is not valid JSON.
        reply.body = "{\"name\": \"" + commandName.toUtf8() + "\", \"state\": ";
        return reply;
    case NotAnObject:
        reply.body = "[]";
        return reply;
    case DoneWithoutResults:
        return json(QJsonObject{{"name", commandName}, {"state", "done"}});
    case DoneWithResults:
        return json(QJsonObject{{"name", commandName}, {"state", "done"}, {"results", fault.results}});
    case NoAnswer:
        reply.silent = true;
        return reply;
    case Redirect:
        // A status of 400 is turned into 307, and any other status is used as given, together with
        // the fault's location.
        reply.status = fault.status == 400 ? 307 : fault.status;
        reply.location = fault.location;
        return reply;
    case Trickling:
        break; // answered in answerOrFault
    case TricklingError: {
        // The head at once, then the page: no length, a byte at a time, closed after the last.
        const QByteArray page = oscError(commandName, fault.status, fault.code, fault.message).body;
        reply.status = fault.status;
        // One byte each second, and streamMaxChunks equals the page size, so streaming stops after
        // the last byte.
        reply.streamIntervalMs = 1000;
        reply.streamMaxChunks = page.size();
        reply.stream = [page](int index) { return page.mid(index, 1); };
        return reply;
    }
    case EndlessBody: {
        constexpr int kChunkBytes = 256 * 1024;
        reply.contentType = "application/json;charset=utf-8";
        reply.headers.append(qMakePair(QByteArray("Transfer-Encoding"), QByteArray("chunked")));
        reply.streamIntervalMs = 1;
        // Example: 1 GiB of endlessMaxBytes gives 4096 chunks of 256 KiB, and the count never
        // exceeds 1 << 20.
        reply.streamMaxChunks = int(qMin<qint64>(fault.endlessMaxBytes / kChunkBytes, 1 << 20));
        const QByteArray data(kChunkBytes, '[');
        // Every chunk is a valid chunked-encoding piece: a hex size line, 256 KiB of '[' and a
        // CRLF, with no final zero chunk.
        const QByteArray chunk = QByteArray::number(kChunkBytes, 16) + "\r\n" + data + "\r\n";
        // The counter grows by the whole framed chunk, size line and CRLFs included, for each
        // chunk streamed.
        reply.stream = [this, chunk](int) {
            m_endlessBytesSent += chunk.size();
            return chunk;
        };
        reply.closed = [this] { ++m_endlessRepliesClosed; };
        return reply;
    }
    }
    return reply;
}

OscFakeCamera::Reply OscFakeCamera::handle(const FakeHttpServer::Request& incoming)
{
    Request request;
    request.method = incoming.method;
    request.target = incoming.target;
    request.head = incoming.head;
    request.body = incoming.body;
    request.json = QJsonDocument::fromJson(incoming.body).object();
    // Any Authorization header counts as an attempt, whether or not login is required or the
    // answer is right.
    const bool carriesAnswer = !incoming.header("Authorization").isEmpty();
    if (carriesAnswer)
        ++m_authorizedAttempts;
    // While stale challenges remain, credentials are refused even if correct. A positive count
    // runs down, and a negative one refuses every attempt that carries credentials.
    if (!m_digestUser.isEmpty() && m_staleChallenges != 0 && carriesAnswer) {
        if (m_staleChallenges > 0)
            --m_staleChallenges;
        request.authorized = false;
        m_requests.append(request);
        // A fresh nonce per stale challenge, numbered by m_staleCount, so the old one no longer
        // passes checkDigest.
        m_nonce = md5Hex(QByteArray::number(m_server.port()) + "kx-stale-" + QByteArray::number(++m_staleCount));
        Reply reply = digestChallenge();
        // Relies on digestChallenge appending WWW-Authenticate as the last header.
        reply.headers.last().second += ", stale=true";
        return reply;
    }
    // Requests without credentials go through checkDigest too; it returns false for them, and they
    // also get the challenge, but do not count as failed logins.
    if (!m_digestUser.isEmpty() && !checkDigest(request)) {
        request.authorized = false;
        m_requests.append(request);
        return digestChallenge();
    }
    m_requests.append(request);

    const QString path = incoming.path;
    // The first fault lookup is keyed by path, with no command name; handleCommand makes a second
    // lookup keyed by the command name.
    return answerOrFault(path, QString(), [this, path, request] { return handlePath(path, request); });
}

OscFakeCamera::Reply OscFakeCamera::answerOrFault(const QString& target, const QString& commandName,
                                                  const std::function<Reply()>& answer)
{
    Fault fault;
    if (!takeFault(target, &fault))
        return answer();
    // Trickling still sends the normal answer, only slowly.
    if (fault.kind == Trickling) {
        // The head at once, then the answer a byte at a time.
        Reply reply = answer();
        const QByteArray body = reply.body;
        if (fault.chunked) {
            reply.headers.append(qMakePair(QByteArray("Transfer-Encoding"), QByteArray("chunked")));
            // Example: a 3-byte body streams as three "1\r\n<byte>\r\n" chunks and then
            // "0\r\n\r\n" at index 3, which is why the chunk limit is the size plus one.
            reply.stream = [body](int index) {
                return index < body.size() ? "1\r\n" + body.mid(index, 1) + "\r\n" : QByteArray("0\r\n\r\n");
            };
            reply.streamIntervalMs = fault.delayMs;
            reply.streamMaxChunks = body.size() + 1;
        } else {
            // Without chunking the body keeps its length and is written one byte per delayMs.
            reply.chunkBytes = 1;
            reply.chunkIntervalMs = fault.delayMs;
        }
        return reply;
    }
    // Late keeps the normal answer, and every other fault replaces it; both get the fault's
    // first-byte delay.
    Reply reply = fault.kind == Late ? answer() : faultReply(fault, commandName);
    reply.firstByteDelayMs = fault.delayMs;
    return reply;
}

OscFakeCamera::Reply OscFakeCamera::handlePath(const QString& path, const Request& request)
{
    if (path == QLatin1String("/osc/info")) {
        Reply reply;
        reply.contentType = "application/json;charset=utf-8";
        reply.body = m_info;
        return reply;
    }
    if (path == QLatin1String("/osc/state")) {
        // The driver reads the options after each state reply: while one of them has not come,
        // a request of the driver is still on its way.
        if (m_restartAtQuietPoll && m_statesAwaitingRead == 0) {
            m_restartAtQuietPoll = false;
            restart();
            m_requestsBeforeRestart = m_requests.size() - 1; // this poll comes after the restart
        }
        ++m_statesAwaitingRead;
        QJsonObject state = m_state;
        // Models other than ThetaV report the API level, and at level 1 they also report the open
        // session.
        if (m_model != ThetaV) {
            const int level = m_options.value(QLatin1String("clientVersion")).toInt();
            state.insert(QStringLiteral("_apiVersion"), level);
            if (level < 2 && !m_sessionId.isEmpty())
                state.insert(QStringLiteral("sessionId"), m_sessionId);
        }
        // The fingerprint changes with each captured file, so a client polling state can see that
        // a capture finished.
        return json(QJsonObject{{"fingerprint", QStringLiteral("FIG_%1").arg(m_pictureCounter)}, {"state", state}});
    }
    if (path == QLatin1String("/osc/commands/execute"))
        return handleCommand(request);
    if (path == QLatin1String("/osc/commands/status"))
        return json(QJsonObject{{"name", "camera.takePicture"}, {"state", "done"}});
    return handleFile(request);
}

OscFakeCamera::Reply OscFakeCamera::handleCommand(const Request& request)
{
    const QString name = request.json.value(QLatin1String("name")).toString();
    // Pairs off one state reply; the floor at 0 keeps stray getOptions calls from driving the
    // count negative.
    if (name == QLatin1String("camera.getOptions"))
        m_statesAwaitingRead = qMax(0, m_statesAwaitingRead - 1);
    // One-shot: the restart runs before the command is answered, and since the request is already
    // recorded, it counts as before the restart. At level 1 the cleared session then makes this
    // command fail with invalidSessionId.
    if (!m_restartAtCommand.isEmpty() && name == m_restartAtCommand) {
        m_restartAtCommand.clear();
        restart();
    }
    const QJsonObject parameters = request.json.value(QLatin1String("parameters")).toObject();
    return answerOrFault(name, name, [this, name, parameters] { return commandReply(name, parameters); });
}

OscFakeCamera::Reply OscFakeCamera::commandReply(const QString& name, const QJsonObject& parameters)
{
    const QJsonObject done{{"name", name}, {"state", "done"}};

    static const QStringList secondLevel{"camera.listFiles", "camera.delete", "camera.startCapture",
                                         "camera.stopCapture", "camera.getLivePreview"};
    // At level 1, five commands are unknown, and every command except startSession must name the
    // current, non-empty session.
    if (m_model != ThetaV && m_options.value(QLatin1String("clientVersion")).toInt() < 2) {
        if (secondLevel.contains(name))
            return oscError(name, 400, QStringLiteral("unknownCommand"), QStringLiteral("Command executed is unknown."));
        // At the first level every command but startSession names the session.
        if (name != QLatin1String("camera.startSession")) {
            if (!parameters.contains(QLatin1String("sessionId")))
                return oscError(name, 400, QStringLiteral("missingParameter"),
                                QStringLiteral("Any required parameter is not specified."));
            if (parameters.value(QLatin1String("sessionId")).toString() != m_sessionId || m_sessionId.isEmpty())
                return oscError(name, 400, QStringLiteral("invalidSessionId"), QStringLiteral("Session id is invalid."));
        }
    }
    if (name == QLatin1String("camera.startSession")) {
        // Example: the third session gives "SID_0003".
        m_sessionId = QStringLiteral("SID_%1").arg(++m_sessions, 4, 10, QLatin1Char('0'));
        return json(QJsonObject{{"name", name}, {"state", "done"},
                                {"results", QJsonObject{{"sessionId", m_sessionId}, {"timeout", 180}}}});
    }
    if (name == QLatin1String("camera.setOptions")) {
        const QJsonObject options = parameters.value(QLatin1String("options")).toObject();
        // Like the cameras, a value of the wrong JSON type is refused.
        for (auto it = options.constBegin(); it != options.constEnd(); ++it) {
            if (m_options.contains(it.key()) && !m_options.value(it.key()).isObject()
                && m_options.value(it.key()).type() != it.value().type())
                return oscError(name, 400, QStringLiteral("invalidParameterValue"),
                                QStringLiteral("Wrong type of %1.").arg(it.key()));
        }
        for (auto it = options.constBegin(); it != options.constEnd(); ++it) {
            // The client-mode login is no option the camera reports; it takes effect with
            // the next request.
            if (it.key() == QLatin1String("_username")) {
                m_clientUsername = it.value().toString();
                // When login is required, the client credentials immediately replace the digest
                // credentials, so the next request must use them.
                if (!m_digestUser.isEmpty())
                    m_digestUser = m_clientUsername;
            } else if (it.key() == QLatin1String("_password")) {
                m_clientPassword = it.value().toString();
                if (!m_digestUser.isEmpty())
                    m_digestPassword = m_clientPassword;
            } else {
                m_options.insert(it.key(), it.value());
            }
        }
        return json(done);
    }
    if (name == QLatin1String("camera.getOptions")) {
        QJsonObject options;
        for (const QJsonValue& optionName : parameters.value(QLatin1String("optionNames")).toArray()) {
            if (m_options.contains(optionName.toString()))
                options.insert(optionName.toString(), m_options.value(optionName.toString()));
        }
        return json(QJsonObject{{"name", name}, {"state", "done"}, {"results", QJsonObject{{"options", options}}}});
    }
    if (name == QLatin1String("camera.takePicture")) {
        // The exposure delay in force is recorded per picture.
        m_pictureDelays.append(m_options.value(QLatin1String("exposureDelay")).toInt());
        addCapturedFile(false);
        // The id is the new picture counter, matching the number in the file name addCapturedFile
        // just made.
        return json(QJsonObject{{"name", name}, {"state", "inProgress"}, {"id", QString::number(m_pictureCounter)},
                                {"progress", QJsonObject{{"completion", 0}}}});
    }
    if (name == QLatin1String("camera.startCapture")) {
        m_state.insert(QStringLiteral("_captureStatus"), QStringLiteral("shooting"));
        return json(done);
    }
    if (name == QLatin1String("camera.stopCapture")) {
        // In image mode a capture is one of stills at intervals.
        if (m_state.value(QLatin1String("_captureStatus")).toString() != QLatin1String("idle"))
            addCapturedFile(m_options.value(QLatin1String("captureMode")).toString().endsWith(QLatin1String("video")));
        m_state.insert(QStringLiteral("_captureStatus"), QStringLiteral("idle"));
        return json(done);
    }
    if (name == QLatin1String("camera._stopSelfTimer"))
        return json(done);
    if (name == QLatin1String("camera.listFiles")) {
        // A preset raw listing body replaces the generated one for every listFiles call.
        if (!m_listingReply.isNull()) {
            Reply reply;
            reply.contentType = "application/json;charset=utf-8";
            reply.body = m_listingReply;
            return reply;
        }
        return json(listing(parameters));
    }
    if (name == QLatin1String("camera.delete")) {
        const QJsonArray urls = parameters.value(QLatin1String("fileUrls")).toArray();
        // Files are removed one by one, so URLs before the first unknown one stay deleted when the
        // error is returned.
        for (const QJsonValue& url : urls) {
            auto it = std::find_if(m_files.begin(), m_files.end(),
                                   [this, &url](const File& f) { return fileUrl(f.name) == url.toString(); });
            if (it == m_files.end())
                return oscError(name, 400, QStringLiteral("invalidParameterValue"), QStringLiteral("No such file."));
            m_files.erase(it);
        }
        return json(done);
    }
    if (name == QLatin1String("camera.getLivePreview"))
        return livePreviewReply();
    if (name == QLatin1String("camera._listAccessPoints"))
        return json(QJsonObject{{"name", name}, {"state", "done"}, {"results", QJsonObject{{"accessPoints", m_accessPoints}}}});
    if (name == QLatin1String("camera._setAccessPoint")) {
        const QString ssid = parameters.value(QLatin1String("ssid")).toString();
        if (ssid.isEmpty())
            return oscError(name, 400, QStringLiteral("missingParameter"), QStringLiteral("Any required parameter is not specified."));
        // The whole parameters object is stored, so any extra keys are kept and returned by
        // _listAccessPoints.
        const QJsonObject entry = parameters;
        for (int i = 0; i < m_accessPoints.size(); ++i) {
            if (m_accessPoints.at(i).toObject().value(QLatin1String("ssid")).toString() == ssid) {
                m_accessPoints.replace(i, entry);
                return json(done);
            }
        }
        m_accessPoints.append(entry);
        return json(done);
    }
    if (name == QLatin1String("camera._deleteAccessPoint")) {
        const QString ssid = parameters.value(QLatin1String("ssid")).toString();
        for (int i = 0; i < m_accessPoints.size(); ++i) {
            if (m_accessPoints.at(i).toObject().value(QLatin1String("ssid")).toString() == ssid) {
                m_accessPoints.removeAt(i);
                return json(done);
            }
        }
        return oscError(name, 400, QStringLiteral("invalidParameterValue"), QStringLiteral("No such access point."));
    }
    // Only options are reset; state, session, files and access points are kept.
    if (name == QLatin1String("camera.reset")) {
        m_options = m_defaultOptions;
        return json(done);
    }
    return oscError(name, 400, QStringLiteral("unknownCommand"), QStringLiteral("Unknown command."));
}

QJsonObject OscFakeCamera::listing(const QJsonObject& parameters) const
{
    QList<File> files = m_files;
    // Descending string order puts the newest first, since the date strings compare in time order;
    // equal dates keep insertion order.
    std::stable_sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.dateTimeZone > b.dateTimeZone; });
    // Without entryCount all files are listed; a count larger than the list is fine, and
    // totalEntries still reports every file.
    const int count = parameters.value(QLatin1String("entryCount")).toInt(int(files.size()));
    const bool zoned = m_options.value(QLatin1String("clientVersion")).toInt() >= 2;
    QJsonArray entries;
    for (const File& f : files.mid(0, count)) {
        QJsonObject entry{{"name", f.name}, {"fileUrl", fileUrl(f.name)}, {"size", f.content.size()}};
        if (zoned)
            entry.insert(QStringLiteral("dateTimeZone"), f.dateTimeZone);
        else
            entry.insert(QStringLiteral("dateTime"), f.dateTimeZone.left(19));
        entries.append(entry);
    }
    return QJsonObject{{"name", "camera.listFiles"},
                       {"state", "done"},
                       {"results", QJsonObject{{"entries", entries}, {"totalEntries", int(m_files.size())}}}};
}

void OscFakeCamera::addCapturedFile(bool video)
{
    ++m_pictureCounter;
    // Example: counter 3 gives "R0010003.JPG", and counter 123 gives "R00100123.JPG" because the
    // width is only a minimum.
    const QString name = QStringLiteral("R00100%1.%2").arg(m_pictureCounter, 2, 10, QLatin1Char('0')).arg(video ? "MP4" : "JPG");
    // Sizes differ per file (1000 plus the counter). The minute field is the counter modulo 60, so
    // later files sort as newer until it wraps.
    addFile(name, QByteArray(1000 + m_pictureCounter, 'x'),
            QStringLiteral("2018:07:26 15:%1:00+02:00").arg(m_pictureCounter % 60, 2, 10, QLatin1Char('0')));
}

OscFakeCamera::Reply OscFakeCamera::handleFile(const Request& request)
{
    const QUrl url(QString::fromUtf8(request.target));
    // Only the last path segment is compared with file names, and the query is ignored except for
    // "type".
    const QString name = url.path().section(QLatin1Char('/'), -1);
    auto it = std::find_if(m_files.cbegin(), m_files.cend(), [&name](const File& f) { return f.name == name; });
    if (it == m_files.cend())
        return oscError(QString(), 404, QStringLiteral("invalidParameterValue"), QStringLiteral("No such file."));
    Reply reply;
    if (QUrlQuery(url).queryItemValue(QStringLiteral("type")) == QLatin1String("thumb")) {
        reply.body = thumbnailJpeg();
        reply.contentType = "image/jpeg";
    } else {
        reply.body = it->content;
        reply.contentType = "application/octet-stream";
    }
    return reply;
}

bool OscFakeCamera::checkDigest(const Request& request)
{
    QByteArray authorization;
    // The last Authorization line in the head wins; 14 is the length of "authorization:".
    for (const QByteArray& line : request.head.split('\n')) {
        if (line.toLower().startsWith("authorization:"))
            authorization = line.mid(14).trimmed();
    }
    // A missing header is not a failed login, while any scheme other than Digest is.
    if (authorization.isEmpty())
        return false;
    if (!authorization.startsWith("Digest ")) {
        ++m_failedLogins;
        return false;
    }
    QHash<QString, QString> fields;
    static const QRegularExpression pair(QStringLiteral("(\\w+)=(?:\"([^\"]*)\"|([^,\\s]*))"));
    auto matches = pair.globalMatch(QString::fromLatin1(authorization.mid(7)));
    // Values may be quoted or bare, keys are lower-cased, and at most 32 pairs are read.
    for (int i = 0; matches.hasNext() && i < 32; ++i) {
        const QRegularExpressionMatch m = matches.next();
        fields.insert(m.captured(1).toLower(), m.captured(2).isNull() ? m.captured(3) : m.captured(2));
    }
    const QByteArray uri = fields.value(QStringLiteral("uri")).toUtf8();
    const QByteArray ha1 = md5Hex(m_digestUser.toUtf8() + ':' + digestRealm().toUtf8() + ':' + m_digestPassword.toUtf8());
    const QByteArray ha2 = md5Hex(request.method + ':' + uri);
    const QByteArray nonce = fields.value(QStringLiteral("nonce")).toUtf8();
    QByteArray expected;
    // Standard HTTP digest: with qop, the response hashes HA1, nonce, nc, cnonce, qop and HA2;
    // without it, only HA1, nonce and HA2.
    if (fields.contains(QStringLiteral("qop")))
        expected = md5Hex(ha1 + ':' + nonce + ':' + fields.value(QStringLiteral("nc")).toUtf8() + ':'
                          + fields.value(QStringLiteral("cnonce")).toUtf8() + ':' + fields.value(QStringLiteral("qop")).toUtf8()
                          + ':' + ha2);
    else
        expected = md5Hex(ha1 + ':' + nonce + ':' + ha2);
    // The nonce must be the current one and the uri must equal the request target exactly, query
    // included.
    const bool ok = fields.value(QStringLiteral("username")) == m_digestUser && nonce == m_nonce
                    && uri == request.target && fields.value(QStringLiteral("response")).toUtf8() == expected;
    if (!ok)
        ++m_failedLogins;
    return ok;
}

OscFakeCamera::Reply OscFakeCamera::digestChallenge()
{
    ++m_challenges;
    Reply reply = oscError(QString(), 401, QStringLiteral("unauthorized"), QStringLiteral("Authentication required."));
    // This header must stay the last one appended, because handle adds ", stale=true" to the last
    // header.
    reply.headers.append({"WWW-Authenticate", "Digest realm=\"" + digestRealm().toUtf8() + "\", nonce=\"" + m_nonce
                                                   + "\", qop=\"auth\", algorithm=MD5"});
    return reply;
}
