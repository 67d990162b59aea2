#pragma once

// A GoPro Hero 2 / Hero 3 camera for tests, on the shared fake HTTP server: the Wifi module's
// and the camera's web server (commands, password, byte-record status) on one port and the
// media server (listing, files, thumbnails, live playlist) on another, both on 127.0.0.1 at
// ports picked by the system.
//
// It keeps state like the camera: each command changes the byte that its status record
// reports. Every request but "/bacpac/sd" and "/bacpac/cv" must carry the password
// ("t=") or is answered 403. Faults can be set per path: a status code, silence, a reply
// that stalls after some bytes. Both servers stop by themselves after their lifetime.

#include "fakes/fakehttpserver.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QObject>
#include <QSet>
#include <QStringList>

class GoProHero3Fake : public QObject
{
    Q_OBJECT
public:
    // Length of the camera status records.
    static constexpr int kShortRecordBytes = 31; // "/camera/se"
    static constexpr int kLongRecordBytes = 52;  // "/camera/sx"

    struct File {
        QString directory;
        QString name;
        QByteArray content;
        qint64 modified = 0; // seconds since 1970 UTC
    };

    explicit GoProHero3Fake(QObject* parent = nullptr, int lifetimeMs = FakeHttpServer::kDefaultLifetimeMs);
    ~GoProHero3Fake() override;

    bool start();
    quint16 commandPort() const { return m_commandServer.port(); }
    quint16 mediaPort() const { return m_mediaServer.port(); }
    // The command port's server, e.g. to hold a request (FakeHttpServer::holdNext).
    FakeHttpServer& commandServer() { return m_commandServer; }

    // --- the camera's state ---
    QString password = QStringLiteral("Kx-pa55-word");
    int modelCode = 3;         // Hero 3 Black
    bool cameraOn = false;     // "/bacpac/PW" switches it
    int passwordFirstByte = 0; // "/bacpac/sd": anything but 0 withholds the password
    QByteArray firmware = "HD3.03.03.00";
    QByteArray storedName = "%20My%20Camera%20";
    int versionParts[4] = {1, 2, 3, 4};
    // The camera status record ("/camera/sx"; "/camera/se" is its first 31 bytes).
    QByteArray status;
    int preview = 0;
    int locate = 0;
    int lowLight = 0;
    QByteArray lastDateTime; // the six bytes of the last "/camera/TM"
    QList<File> files;
    // Serves the live playlist and its segments under "/live/" from this folder.
    void setLiveFolder(const QString& folder);

    void setStatusByte(int offset, int value);
    void setStatusWord(int offset, int value);
    int statusByte(int offset) const;

    // --- faults ---
    void setStatusCode(const QString& path, int code) { m_statusCodes.insert(path, code); }
    void setSilent(const QString& path, bool silent);
    // Sends the head and this many body bytes, then nothing more (the connection stays open).
    void setStall(const QString& path, int bytes) { m_stalls.insert(path, bytes); }
    // Every request on the command port goes unanswered (the camera is out of reach).
    bool unreachable = false;
    // The next `times` requests of path (-1: all) get this reply instead of the camera's own
    // (on either port, after the password check).
    void setReply(const QString& path, const FakeHttpServer::Reply& reply, int times = -1);
    int repliesLeft(const QString& path) const { return m_replies.value(path).second; }

    // --- what was asked ---
    // Paths (without query) in arrival order, command port and media port apart (the live
    // folder's files are counted by hits() only).
    QStringList commandPaths() const { return m_commandPaths; }
    QStringList mediaPaths() const { return m_mediaPaths; }
    int hits(const QString& path) const { return m_commandServer.hits(path) + m_mediaServer.hits(path); }
    // The decoded "p" parameter of the last request of a path.
    QByteArray lastParameter(const QString& path) const { return m_lastParameters.value(path); }
    // The decoded "t" values received, in arrival order.
    QStringList passwordsSeen() const { return m_passwordsSeen; }
    // Every request on the command port as it came.
    QList<FakeHttpServer::Request> commandRequests() const { return m_commandServer.requests(); }

private:
    using Reply = FakeHttpServer::Reply;
    using Request = FakeHttpServer::Request;

    Reply command(const Request& request);
    Reply commandReply(const QString& path, const QByteArray& parameter);
    Reply media(const Request& request);
    Reply withFaults(const QString& path, Reply reply) const;
    // The reply set for path, when one is left.
    bool takeReply(const QString& path, Reply* reply);
    QByteArray mediaListing() const;

    FakeHttpServer m_commandServer;
    FakeHttpServer m_mediaServer;
    QHash<QString, int> m_statusCodes;
    QSet<QString> m_silent;
    QHash<QString, int> m_stalls;
    QHash<QString, QPair<Reply, int>> m_replies;
    QStringList m_commandPaths;
    QStringList m_mediaPaths;
    QStringList m_passwordsSeen;
    QHash<QString, QByteArray> m_lastParameters;
};

// A Hero 2/3 driver aimed at the fake: its command and media ports, a fast status poll and a
// short default time-out. A template, so that the fake's library needs no driver.
template <class Camera>
Camera* aimAtFake(Camera* camera, const GoProHero3Fake& fake, int defaultTimeoutMs = 1000)
{
    camera->update_ip(QStringLiteral("127.0.0.1"));
    camera->update_port(fake.commandPort());
    camera->update_cameraPort(fake.mediaPort());
    camera->update_updateInterval(20);
    camera->update_defaultTimeout(defaultTimeoutMs);
    return camera;
}
