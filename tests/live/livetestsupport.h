#pragma once

// Fixtures shared by the live-preview tests: a decoder the test feeds by hand, a minimal
// camera that hands it out, the generated media folder and two tiny local servers.

#include "cameras/abstractcamera.h"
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

// The least a camera must be to be previewed: it hands out the decoder it is given.
class PreviewTestCamera : public AbstractCamera
{
    Q_OBJECT
public:
    explicit PreviewTestCamera(const QString& name, QObject* parent = nullptr)
        : AbstractCamera(name, CameraModel::VirtualCamera, parent)
    {
    }

    void setDecoder(AbstractLiveStreamDecoder* decoder) { setLiveStreamDecoder(decoder); }
    int stopCalls = 0;

    void sendRawCommand(QString, int, const CommandCallback& cb, QVariantMap) override { answer(cb, AppConstants::CommandResult_Error); }
    void sendCameraCommand(QString, const CommandCallback& cb) override { answer(cb, AppConstants::CommandResult_Error); }
    void changeCameraMode(int, const CommandCallback& cb) override { answer(cb, AppConstants::CommandResult_Ok); }
    void startRecording(const CommandCallback& cb) override { answer(cb, AppConstants::CommandResult_Ok); }
    void stopRecording(const CommandCallback& cb) override { answer(cb, AppConstants::CommandResult_Ok); }
    void tagMoment(const CommandCallback& cb) override { answer(cb, AppConstants::CommandResult_Error); }
    void powerOffCamera(const CommandCallback& cb) override { answer(cb, AppConstants::CommandResult_Error); }
    bool startLivePreview(const CommandCallback& cb, bool) override
    {
        answer(cb, AppConstants::CommandResult_Ok);
        return true;
    }
    void stopLivePreview(const CommandCallback& cb) override
    {
        ++stopCalls;
        if (AbstractLiveStreamDecoder* decoder = getLiveStreamDecoder())
            decoder->stopDecoding();
        setLiveStreamDecoder(nullptr);
        answer(cb, AppConstants::CommandResult_Ok);
    }
    void refreshMediaItems(const CommandCallback& cb, bool) override { answer(cb, AppConstants::CommandResult_Error); }
    void deleteMediaItem(MediaItem*, const CommandCallback& cb) override { answer(cb, AppConstants::CommandResult_Error); }
    QString getLiveStreamUrl() override { return QString(); }

public slots:
    void showSettings() override {}
    void connectToCamera() override {}
    void disconnectFromCamera() override {}
    void requestStatusUpdate() override {}
    void startMediaDownload(MediaDownloadItem*) override {}
};

namespace livetest {

// The folder the fixture step generated (KX_LIVE_MEDIA), with a file name appended.
inline QString media(const QString& name)
{
    return QDir(qEnvironmentVariable("KX_LIVE_MEDIA")).filePath(name);
}

// Serves the files of one folder over HTTP/1.0 on 127.0.0.1 (a free port); one request per
// connection. Requests outside the folder get 404.
class FileServer : public QTcpServer
{
public:
    explicit FileServer(const QString& root)
        : m_root(root)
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

private:
    void answer(QTcpSocket* socket)
    {
        if (!socket->canReadLine() || socket->property("answered").toBool())
            return;
        socket->setProperty("answered", true);
        ++requests;
        const QList<QByteArray> requestLine = socket->readLine().split(' ');
        const QString path = requestLine.value(1).mid(1);
        QFile file(QDir(m_root).filePath(path));
        const bool inside = !path.contains(QStringLiteral("..")) && file.open(QIODevice::ReadOnly);
        const QByteArray body = inside ? file.readAll() : QByteArray();
        QByteArray head = inside ? "HTTP/1.0 200 OK\r\n" : "HTTP/1.0 404 Not Found\r\n";
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
        socket->write(head + body);
        socket->disconnectFromHost();
    }
    QString m_root;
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
