#include "hero3fake.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace {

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

QByteArray reason(int code)
{
    switch (code) {
    case 200:
        return "OK";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 410:
        return "Gone";
    default:
        return "Error";
    }
}

QByteArray text(const QByteArray& bytes)
{
    return char(bytes.size()) + bytes;
}

} // namespace

GoProHero3Fake::GoProHero3Fake(QObject* parent, int lifetimeMs)
    : QObject(parent)
    , status(kLongRecordBytes, '\0')
{
    setStatusByte(19, 3); // full battery
    m_lifetime.setSingleShot(true);
    m_lifetime.setInterval(lifetimeMs);
    connect(&m_lifetime, &QTimer::timeout, this, [this] {
        for (QTcpServer* server : {m_commandServer, m_mediaServer}) {
            if (!server)
                continue;
            server->close();
            for (QTcpSocket* socket : server->findChildren<QTcpSocket*>())
                socket->abort();
        }
    });
}

GoProHero3Fake::~GoProHero3Fake() = default;

bool GoProHero3Fake::start()
{
    m_commandServer = new QTcpServer(this);
    m_mediaServer = new QTcpServer(this);
    if (!m_commandServer->listen(QHostAddress::LocalHost, 0) || !m_mediaServer->listen(QHostAddress::LocalHost, 0))
        return false;
    connect(m_commandServer, &QTcpServer::newConnection, this, [this] { accept(m_commandServer, false); });
    connect(m_mediaServer, &QTcpServer::newConnection, this, [this] { accept(m_mediaServer, true); });
    m_lifetime.start();
    return true;
}

quint16 GoProHero3Fake::commandPort() const
{
    return m_commandServer ? m_commandServer->serverPort() : 0;
}

quint16 GoProHero3Fake::mediaPort() const
{
    return m_mediaServer ? m_mediaServer->serverPort() : 0;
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

void GoProHero3Fake::clearFaults()
{
    m_statusCodes.clear();
    m_silent.clear();
    m_stalls.clear();
    unreachable = false;
}

void GoProHero3Fake::accept(QTcpServer* server, bool mediaPort)
{
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        socket->setParent(server);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (++m_connections > kMaxConnections) {
            socket->abort();
            continue;
        }
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, mediaPort] { readRequest(socket, mediaPort); });
    }
}

void GoProHero3Fake::readRequest(QTcpSocket* socket, bool mediaPort)
{
    if (socket->property("answered").toBool()) {
        socket->readAll();
        return;
    }
    QByteArray head = socket->property("head").toByteArray() + socket->read(kMaxHeadBytes);
    const int end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() >= kMaxHeadBytes)
            socket->abort();
        else
            socket->setProperty("head", head);
        return;
    }
    socket->setProperty("answered", true);

    const QByteArray target = head.left(head.indexOf("\r\n")).split(' ').value(1);
    const int mark = target.indexOf('?');
    const QString path = QString::fromUtf8(QByteArray::fromPercentEncoding(mark < 0 ? target : target.left(mark)));
    const QByteArray query = mark < 0 ? QByteArray() : target.mid(mark + 1);
    QByteArray parameter;
    bool hasPassword = false;
    QString givenPassword;
    for (const QByteArray& pair : query.split('&')) {
        if (pair.startsWith("t=")) {
            hasPassword = true;
            givenPassword = QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(2)));
        } else if (pair.startsWith("p=")) {
            parameter = QByteArray::fromPercentEncoding(pair.mid(2));
        }
    }

    if (mediaPort) {
        m_mediaPaths.append(path);
        send(socket, path, mediaReply(path, query));
        return;
    }
    m_commandPaths.append(path);
    if (hasPassword)
        m_passwordsSeen.append(givenPassword);
    if (unreachable)
        return;
    const bool open = path == QLatin1String("/bacpac/sd") || path == QLatin1String("/bacpac/cv");
    if (!open && givenPassword != password) {
        Reply refused;
        refused.code = 403;
        refused.body = "wrong password";
        send(socket, path, refused);
        return;
    }
    m_lastParameters.insert(path, parameter);
    send(socket, path, commandReply(path, parameter));
}

GoProHero3Fake::Reply GoProHero3Fake::commandReply(const QString& path, const QByteArray& parameter)
{
    Reply reply;
    const int value = parameter.isEmpty() ? 0 : quint8(parameter.at(0));
    const QByteArray ok(1, '\0');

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
        reply.body = ok;
    } else if (path == QLatin1String("/bacpac/SH")) {
        setStatusByte(29, value);
        reply.body = ok;
    } else if (path == QLatin1String("/bacpac/WI")) {
        reply.body = ok;
    } else if (path == QLatin1String("/camera/CM")) {
        setStatusByte(1, value);
        reply.body = ok;
    } else if (path == QLatin1String("/camera/PV")) {
        preview = value;
        reply.body = ok;
    } else if (path == QLatin1String("/camera/LL")) {
        locate = value;
        reply.body = ok;
    } else if (path == QLatin1String("/camera/LW")) {
        lowLight = value;
        reply.body = ok;
    } else if (byteSettings().contains(path)) {
        setStatusByte(byteSettings().value(path), value);
        reply.body = ok;
    } else if (path == QLatin1String("/camera/UP") || path == QLatin1String("/camera/VM")) {
        const int bit = path.endsWith(QLatin1String("UP")) ? 0x04 : 0x20;
        setStatusByte(18, value ? (statusByte(18) | bit) : (statusByte(18) & ~bit));
        reply.body = ok;
    } else if (path == QLatin1String("/camera/PT")) {
        setStatusByte(30, value ? (statusByte(30) | 0x02) : (statusByte(30) & ~0x02));
        reply.body = ok;
    } else if (path == QLatin1String("/camera/TM")) {
        lastDateTime = parameter;
        reply.body = ok;
    } else if (path == QLatin1String("/camera/DF")) {
        // A length byte, then "<directory>/<name>".
        const QByteArray filePath = parameter.mid(1);
        const bool lengthOk = !parameter.isEmpty() && quint8(parameter.at(0)) == filePath.size();
        reply.code = 404;
        for (int i = 0; lengthOk && i < files.size(); ++i) {
            if ((files.at(i).directory + "/" + files.at(i).name).toUtf8() == filePath) {
                files.removeAt(i);
                reply.code = 200;
                reply.body = ok;
                break;
            }
        }
    } else if (path == QLatin1String("/camera/DL")) {
        if (!files.isEmpty())
            files.removeLast();
        reply.body = ok;
    } else if (path == QLatin1String("/camera/DA")) {
        files.clear();
        reply.body = ok;
    } else {
        reply.code = 404;
    }
    return reply;
}

GoProHero3Fake::Reply GoProHero3Fake::mediaReply(const QString& path, const QByteArray& query)
{
    Reply reply;
    reply.code = 404;
    const QString kFiles = QStringLiteral("/videos/DCIM/");
    if (path == QLatin1String("/gp/gpMediaList")) {
        reply.code = 200;
        reply.contentType = "application/json";
        reply.body = mediaListing();
    } else if (path.startsWith(kFiles) || path == QLatin1String("/gp/gpMediaMetadata")) {
        const bool metadata = !path.startsWith(kFiles);
        const QString wanted = metadata ? QString::fromUtf8(QByteArray::fromPercentEncoding(query.mid(2)))
                                        : path.mid(kFiles.size());
        for (const File& file : qAsConst(files)) {
            if (file.directory + QLatin1Char('/') + file.name == wanted) {
                reply.code = 200;
                reply.contentType = metadata ? "image/jpeg" : "application/octet-stream";
                reply.body = metadata ? thumbnail() : file.content;
                break;
            }
        }
    } else if (path.startsWith(QLatin1String("/live/")) && !liveFolder.isEmpty() && !path.contains(QLatin1String(".."))) {
        QFile file(QDir(liveFolder).filePath(path.mid(6)));
        if (file.open(QIODevice::ReadOnly)) {
            reply.code = 200;
            reply.contentType = path.endsWith(QLatin1String(".m3u8")) ? "application/vnd.apple.mpegurl" : "video/mp2t";
            reply.body = file.readAll();
        }
    }
    return reply;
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

QByteArray GoProHero3Fake::thumbnail() const
{
    QImage image(16, 12, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

void GoProHero3Fake::send(QTcpSocket* socket, const QString& path, const Reply& planned)
{
    if (m_silent.contains(path))
        return;
    Reply reply = planned;
    if (m_statusCodes.contains(path)) {
        reply.code = m_statusCodes.value(path);
        reply.body = "refused";
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.code) + " " + reason(reply.code) + "\r\n";
    head += "Content-Type: " + reply.contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (m_stalls.contains(path)) {
        // The head and the first bytes, then silence on an open connection.
        socket->write(head + reply.body.left(m_stalls.value(path)));
        emit requestHandled(path);
        return;
    }
    socket->write(head + reply.body);
    socket->disconnectFromHost();
    emit requestHandled(path);
}
