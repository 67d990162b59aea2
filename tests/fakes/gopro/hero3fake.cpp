#include "hero3fake.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

namespace {

// The paths the camera's web server knows; any other gets 404.
const QStringList& commandVocabulary()
{
    static const QStringList paths{
        "/bacpac/sd", "/bacpac/cv", "/bacpac/se", "/bacpac/PW", "/bacpac/SH", "/bacpac/WI", "/camera/se",
        "/camera/sx", "/camera/cv", "/camera/CM", "/camera/PV", "/camera/LL", "/camera/LW", "/camera/DM",
        "/camera/EX", "/camera/TI", "/camera/FV", "/camera/PR", "/camera/VR", "/camera/BS", "/camera/LB",
        "/camera/BU", "/camera/CS", "/camera/WB", "/camera/PN", "/camera/LO", "/camera/VV", "/camera/FS",
        "/camera/UP", "/camera/VM", "/camera/PT", "/camera/TM", "/camera/DF", "/camera/DL", "/camera/DA",
    };
    return paths;
}

// Status record bytes that a value command sets directly.
const QHash<QString, int>& byteSettings()
{
    static const QHash<QString, int> map{
        {"/camera/DM", 3},  {"/camera/EX", 4},  {"/camera/TI", 5},  {"/camera/FV", 7},  {"/camera/PR", 8},
        {"/camera/VR", 9},  {"/camera/BS", 16}, {"/camera/LB", 17}, {"/camera/BU", 32}, {"/camera/CS", 33},
        {"/camera/WB", 34}, {"/camera/PN", 36}, {"/camera/LO", 37}, {"/camera/VV", 50}, {"/camera/FS", 51},
    };
    return map;
}

QByteArray text(const QByteArray& bytes)
{
    return char(bytes.size()) + bytes;
}

// The raw value of a query item, percent escapes decoded to bytes (the parameter is binary).
QByteArray queryValue(const QByteArray& target, const QByteArray& key, bool* present = nullptr)
{
    const int mark = target.indexOf('?');
    if (present)
        *present = false;
    if (mark < 0)
        return QByteArray();
    for (const QByteArray& pair : target.mid(mark + 1).split('&')) {
        if (pair.startsWith(key + "=")) {
            if (present)
                *present = true;
            return QByteArray::fromPercentEncoding(pair.mid(key.size() + 1));
        }
    }
    return QByteArray();
}

QByteArray thumbnail()
{
    QImage image(16, 12, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

} // namespace

GoProHero3Fake::GoProHero3Fake(QObject* parent, int lifetimeMs)
    : QObject(parent)
    , status(kLongRecordBytes, '\0')
    , m_commandServer(nullptr, lifetimeMs)
    , m_mediaServer(nullptr, lifetimeMs)
{
    setStatusByte(19, 3); // full battery
    for (const QString& path : commandVocabulary())
        m_commandServer.setHandler(path, [this](const Request& request) { return command(request); });
    for (const QString& path : {QStringLiteral("/gp/gpMediaList"), QStringLiteral("/gp/gpMediaMetadata")})
        m_mediaServer.setHandler(path, [this](const Request& request) { return media(request); });
}

GoProHero3Fake::~GoProHero3Fake() = default;

bool GoProHero3Fake::start()
{
    return m_commandServer.start() && m_mediaServer.start();
}

void GoProHero3Fake::setLiveFolder(const QString& folder)
{
    m_mediaServer.serveFolder(folder, true, QStringLiteral("/live/"));
}

void GoProHero3Fake::setStatusByte(int offset, int value)
{
    if (offset >= 0 && offset < status.size())
        status[offset] = char(value & 0xff);
}

void GoProHero3Fake::setStatusWord(int offset, int value)
{
    setStatusByte(offset, value >> 8);
    setStatusByte(offset + 1, value);
}

int GoProHero3Fake::statusByte(int offset) const
{
    return offset >= 0 && offset < status.size() ? quint8(status.at(offset)) : 0;
}

void GoProHero3Fake::setSilent(const QString& path, bool silent)
{
    if (silent)
        m_silent.insert(path);
    else
        m_silent.remove(path);
}

void GoProHero3Fake::setReply(const QString& path, const FakeHttpServer::Reply& reply, int times)
{
    m_replies.insert(path, qMakePair(reply, times));
}

bool GoProHero3Fake::takeReply(const QString& path, Reply* reply)
{
    auto it = m_replies.find(path);
    if (it == m_replies.end() || it->second == 0)
        return false;
    if (it->second > 0)
        --it->second;
    *reply = it->first;
    return true;
}

GoProHero3Fake::Reply GoProHero3Fake::withFaults(const QString& path, Reply reply) const
{
    if (m_statusCodes.contains(path))
        reply = FakeHttpServer::status(m_statusCodes.value(path), "refused");
    reply.silent = m_silent.contains(path);
    if (m_stalls.contains(path))
        reply.stallAfter = m_stalls.value(path);
    return reply;
}

GoProHero3Fake::Reply GoProHero3Fake::command(const Request& request)
{
    const QString& path = request.path;
    m_commandPaths.append(path);
    bool hasPassword = false;
    const QString given = QString::fromUtf8(queryValue(request.target, "t", &hasPassword));
    if (hasPassword)
        m_passwordsSeen.append(given);
    if (unreachable) {
        Reply silent;
        silent.silent = true;
        return silent;
    }
    const bool open = path == QLatin1String("/bacpac/sd") || path == QLatin1String("/bacpac/cv");
    if (!open && given != password)
        return withFaults(path, FakeHttpServer::status(403, "wrong password"));
    const QByteArray parameter = queryValue(request.target, "p");
    m_lastParameters.insert(path, parameter);
    Reply replaced;
    if (takeReply(path, &replaced))
        return replaced;
    return withFaults(path, commandReply(path, parameter));
}

GoProHero3Fake::Reply GoProHero3Fake::commandReply(const QString& path, const QByteArray& parameter)
{
    Reply reply;
    const int value = parameter.isEmpty() ? 0 : quint8(parameter.at(0));
    reply.body = QByteArray(1, '\0'); // what the camera answers to a command

    if (path == QLatin1String("/bacpac/sd")) {
        reply.body = char(passwordFirstByte) + text(password.toLatin1());
    } else if (path == QLatin1String("/bacpac/cv")) {
        QByteArray record(18, '\0');
        record[2] = char(modelCode);
        record.replace(3, 2, "HD");
        record[8] = char(versionParts[3]);
        record[9] = char(versionParts[0]);
        record[10] = char(versionParts[1]);
        record[11] = char(versionParts[2]);
        record.replace(12, 6, "\xd8\x96\x85\x01\x02\x03");
        reply.body = record + text("KX-HERO3");
    } else if (path == QLatin1String("/bacpac/se")) {
        QByteArray record(16, '\0');
        record[9] = cameraOn ? 1 : 0;
        record[12] = char(modelCode);
        reply.body = record;
    } else if (path == QLatin1String("/camera/se")) {
        reply.body = status.left(kShortRecordBytes);
    } else if (path == QLatin1String("/camera/sx")) {
        reply.body = status;
    } else if (path == QLatin1String("/camera/cv")) {
        reply.body = QByteArray(3, '\0') + text(firmware) + text(storedName);
    } else if (path == QLatin1String("/bacpac/PW")) {
        cameraOn = value != 0;
    } else if (path == QLatin1String("/bacpac/SH")) {
        setStatusByte(29, value);
    } else if (path == QLatin1String("/camera/CM")) {
        setStatusByte(1, value);
    } else if (path == QLatin1String("/camera/PV")) {
        preview = value;
    } else if (path == QLatin1String("/camera/LL")) {
        locate = value;
    } else if (path == QLatin1String("/camera/LW")) {
        lowLight = value;
    } else if (byteSettings().contains(path)) {
        setStatusByte(byteSettings().value(path), value);
    } else if (path == QLatin1String("/camera/UP") || path == QLatin1String("/camera/VM")) {
        const int bit = path.endsWith(QLatin1String("UP")) ? 0x04 : 0x20;
        setStatusByte(18, value ? (statusByte(18) | bit) : (statusByte(18) & ~bit));
    } else if (path == QLatin1String("/camera/PT")) {
        setStatusByte(30, value ? (statusByte(30) | 0x02) : (statusByte(30) & ~0x02));
    } else if (path == QLatin1String("/camera/TM")) {
        lastDateTime = parameter;
    } else if (path == QLatin1String("/camera/DF")) {
        // A length byte, then "<directory>/<name>".
        const QByteArray filePath = parameter.mid(1);
        const bool lengthOk = !parameter.isEmpty() && quint8(parameter.at(0)) == filePath.size();
        for (int i = 0; lengthOk && i < files.size(); ++i) {
            if ((files.at(i).directory + "/" + files.at(i).name).toUtf8() == filePath) {
                files.removeAt(i);
                return reply;
            }
        }
        return FakeHttpServer::status(404);
    } else if (path == QLatin1String("/camera/DL")) {
        if (!files.isEmpty())
            files.removeLast();
    } else if (path == QLatin1String("/camera/DA")) {
        files.clear();
    }
    return reply;
}

GoProHero3Fake::Reply GoProHero3Fake::media(const Request& request)
{
    m_mediaPaths.append(request.path);
    Reply replaced;
    if (takeReply(request.path, &replaced))
        return replaced;
    if (request.path == QLatin1String("/gp/gpMediaList")) {
        // The files of this listing can be fetched until the next one.
        for (const File& file : qAsConst(files)) {
            Reply content;
            content.body = file.content;
            content.acceptRanges = true;
            m_mediaServer.setRoute(QStringLiteral("/videos/DCIM/%1/%2").arg(file.directory, file.name), content);
        }
        return FakeHttpServer::json(mediaListing());
    }
    // "/gp/gpMediaMetadata?p=<directory>/<name>"
    const QString wanted = QString::fromUtf8(queryValue(request.target, "p"));
    for (const File& file : qAsConst(files)) {
        if (file.directory + QLatin1Char('/') + file.name == wanted) {
            Reply picture;
            picture.contentType = "image/jpeg";
            picture.body = thumbnail();
            return picture;
        }
    }
    return FakeHttpServer::status(404);
}

QByteArray GoProHero3Fake::mediaListing() const
{
    // Numbers as strings of digits, as the camera writes them.
    QMap<QString, QJsonArray> byDirectory;
    QStringList order;
    for (const File& file : files) {
        if (!byDirectory.contains(file.directory))
            order << file.directory;
        byDirectory[file.directory].append(QJsonObject{{"n", file.name},
                                                       {"s", QString::number(file.content.size())},
                                                       {"mod", QString::number(file.modified)}});
    }
    QJsonArray media;
    for (const QString& directory : order)
        media.append(QJsonObject{{"d", directory}, {"fs", byDirectory.value(directory)}});
    return QJsonDocument(QJsonObject{{"id", "1234567890"}, {"media", media}}).toJson(QJsonDocument::Compact);
}
