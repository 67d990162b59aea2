#pragma once

// Fixtures shared by the live-preview tests: a decoder the test feeds by hand, the generated
// media folder and two tiny local servers.

#include "live/abstractlivestreamdecoder.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

// A decoder without a source: the test plays producer through acquireFrame/queueFrame.
class ManualDecoder : public AbstractLiveStreamDecoder
{
    Q_OBJECT
public:
    using AbstractLiveStreamDecoder::AbstractLiveStreamDecoder;

    // Queues a picture of one colour.
    void push(const QSize& size, QColor colour, int frameRate = 30, double pts = 0.0)
    {
        VideoFramePtr frame = acquireFrame();
        if (frame->image.size() != size)
            frame->image = QImage(size, QImage::Format_RGB888);
        frame->image.fill(colour);
        frame->frameRate = frameRate;
        frame->pts = pts;
        queueFrame(frame);
    }

public slots:
    void startDecoding() override { update_decodingState(DS_Decoding); }
    void stopDecoding() override { update_decodingState(DS_Idle); }

protected:
    void run() override {}
};

namespace livetest {

// The folder the fixture step generated (KX_LIVE_MEDIA), with a file name appended.
inline QString media(const QString& name)
{
    return QDir(qEnvironmentVariable("KX_LIVE_MEDIA")).filePath(name);
}

// Serves the files of one folder over HTTP/1.0 on 127.0.0.1 (a free port); one request per
// connection. Requests outside the folder get 404. Like a real web server it answers
// "Range: bytes=N-" with the rest of the file (206), unless told to ignore ranges.
class FileServer : public QTcpServer
{
public:
    // Longest request head it reads before giving up on a connection.
    static constexpr int kMaxHeadBytes = 16 * 1024;

    explicit FileServer(const QString& root, bool honourRanges = true)
        : m_root(root)
        , m_honourRanges(honourRanges)
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        listen(QHostAddress::LocalHost, 0);
    }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1/%2").arg(serverPort()).arg(path); }
    int requests = 0;
    int rangeRequests = 0;
    QStringList paths;

private:
    void answer(QTcpSocket* socket)
    {
        if (socket->property("answered").toBool())
            return;
        QByteArray head = socket->property("head").toByteArray() + socket->readAll();
        if (!head.contains("\r\n\r\n")) {
            if (head.size() > kMaxHeadBytes)
                socket->abort();
            else
                socket->setProperty("head", head);
            return;
        }
        socket->setProperty("answered", true);
        ++requests;
        const QList<QByteArray> lines = head.left(head.indexOf("\r\n\r\n")).split('\n');
        const QString path = QString::fromUtf8(lines.value(0).split(' ').value(1)).mid(1);
        paths << path;
        qint64 from = 0;
        for (const QByteArray& line : lines) {
            const QByteArray trimmed = line.trimmed();
            if (m_honourRanges && trimmed.toLower().startsWith("range: bytes=")) {
                from = trimmed.mid(int(qstrlen("range: bytes="))).split('-').value(0).toLongLong();
                ++rangeRequests;
            }
        }
        QFile file(QDir(m_root).filePath(path));
        const bool inside = !path.contains(QStringLiteral("..")) && file.open(QIODevice::ReadOnly);
        const QByteArray all = inside ? file.readAll() : QByteArray();
        QByteArray reply;
        QByteArray body;
        if (!inside) {
            reply = "HTTP/1.0 404 Not Found\r\n";
        } else if (from > 0 && from < all.size()) {
            body = all.mid(int(from));
            reply = "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(from) + "-"
                    + QByteArray::number(all.size() - 1) + "/" + QByteArray::number(all.size()) + "\r\n";
        } else {
            body = all;
            reply = "HTTP/1.0 200 OK\r\n";
        }
        if (m_honourRanges && inside)
            reply += "Accept-Ranges: bytes\r\n";
        reply += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
        socket->write(reply + body);
        socket->disconnectFromHost();
    }
    QString m_root;
    bool m_honourRanges = true;
};

// Accepts connections on 127.0.0.1 and never answers: an opening that hangs.
class SilentServer : public QTcpServer
{
public:
    SilentServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                socket->setParent(this);
                ++accepted;
            }
        });
        listen(QHostAddress::LocalHost, 0);
    }
    int accepted = 0;
};

} // namespace livetest
