#pragma once

// A Ricoh Theta S, SC or V as far as the driver sees it: the Open Spherical Camera interface
// over HTTP on 127.0.0.1 (a port picked by the system). It answers /osc/info, /osc/state and
// the commands the driver sends (startSession, setOptions, getOptions with "<name>Support"
// lists, takePicture, startCapture, stopCapture, _stopSelfTimer, listFiles, delete, reset,
// the access-point commands _listAccessPoints, _setAccessPoint and _deleteAccessPoint),
// streams its live preview (getLivePreview) as JPEG pictures drawn at run time, serves files
// and thumbnails, and can ask for Digest authentication as a Theta V does in Wifi client mode
// (setOptions with "_username"/"_password" changes that login). Faults are set per command
// name or path.
//
// An S or SC starts at the first level of the interface: its state carries "_apiVersion" (and,
// within a session, "sessionId"), and the commands of the second level (listFiles, delete,
// startCapture, stopCapture, getLivePreview) are unknown to it until a session has set
// "clientVersion" 2, and the others but startSession need the session's id there
// (missingParameter without one). A restart ends the session and goes back to that level.
//
// It runs on the shared fake HTTP server (127.0.0.1, a free port, bounded sizes, a lifetime
// after which it stops by itself).

#include "fakes/fakehttpserver.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSize>

#include <functional>

class OscFakeCamera : public QObject
{
    Q_OBJECT
public:
    enum Model { ThetaS, ThetaSC, ThetaV };

    enum FaultKind {
        NoFault,
        HttpError,         // status (400/403) with an OSC error object in the body
        ErrorObject,       // 200 with {"error": {"code", "message"}}
        ErrorWithoutText,  // 200 with {"error": {"code"}}: no message
        EmptyBody,         // 200 without a body
        NoContent,         // 204
        HugeChunk,         // 200 with a chunked body whose first chunk size passes 64 bits
        InvalidJson,       // 200 with a body that is not JSON
        NotAnObject,       // 200 with JSON that is no object ([])
        DoneWithoutResults, // 200 with {"name", "state": "done"}: no results
        DoneWithResults,   // 200 with {"name", "state": "done", "results": results}
        NoAnswer,          // the request is read and never answered
        Redirect,          // status (307 unless set) to location
        EndlessBody,       // 200 with a chunked body that goes on up to endlessMaxBytes
        Late,              // the usual answer, after delayMs
        TricklingError,    // status with an OSC error object whose body comes a byte a second
        Trickling,         // the usual answer, a byte every delayMs (chunked, or with its length)
    };

    struct Fault {
        FaultKind kind = NoFault;
        int status = 400;
        QString code = QStringLiteral("invalidParameterValue");
        QString message = QStringLiteral("Parameter value is invalid.");
        int times = -1; // how many requests get it; -1: all
        int delayMs = 0; // the answer (faulty or not) waits this long
        QByteArray location; // of a Redirect
        qint64 endlessMaxBytes = 64 * 1024 * 1024; // of an EndlessBody
        QJsonObject results; // of a DoneWithResults
        QList<QPair<QByteArray, QByteArray>> headers; // added to an HttpError's head
        bool chunked = false; // of a Trickling answer: chunked instead of with its length
    };

    struct Request {
        QByteArray method;
        QByteArray target; // path and query as sent
        QByteArray head;   // the whole request head
        QByteArray body;
        QJsonObject json;  // the body as a JSON object (empty when it is none)
        bool authorized = true;
    };

    explicit OscFakeCamera(Model model, QObject* parent = nullptr,
                           int lifetimeMs = FakeHttpServer::kDefaultLifetimeMs);

    bool start();
    // Stops listening: later requests find no camera.
    void close() { m_server.close(); }
    // The camera was switched off and on: captureMode "image" without an exposureDelay, an S or
    // SC without a session at the first interface level, a new Digest nonce; files and other
    // options stay.
    void restart();
    // Restarts when the next command of this name arrives, before carrying it out.
    void restartAtCommand(const QString& name) { m_restartAtCommand = name; }
    // Restarts when a state poll comes and every earlier poll's options read has come: then
    // no request the driver sent before the restart is still on its way.
    void restartAtQuietStatePoll() { m_restartAtQuietPoll = true; }
    bool restartPending() const { return m_restartAtQuietPoll; }
    // Requests received before the last restart (an index into requests()).
    int requestsBeforeRestart() const { return m_requestsBeforeRestart; }
    // Session ids handed out by startSession, the first "SID_0001".
    QString sessionId() const { return m_sessionId; }
    quint16 port() const { return m_server.port(); }
    // Its server, e.g. to hold a request (FakeHttpServer::holdNext).
    FakeHttpServer& server() { return m_server; }
    QString baseUrl() const;

    // The option values and "<name>Support" lists getOptions reports and setOptions changes.
    QJsonObject& options() { return m_options; }
    // Members of the "state" object of /osc/state.
    QJsonObject& state() { return m_state; }
    // Replaces the /osc/info document.
    void setInfo(const QByteArray& document) { m_info = document; }
    // Serves this listFiles reply as it is (for captured replies) instead of the file list.
    void setListingReply(const QByteArray& reply) { m_listingReply = reply; }
    // A file on the card, newest first in listings when its date is newer.
    void addFile(const QString& name, const QByteArray& content, const QString& dateTimeZone);
    QString fileUrl(const QString& name) const;
    bool hasFile(const QString& name) const;
    // Names of the files on the card, in the order they were added.
    QStringList fileNames() const;
    int fileCount() const { return m_files.size(); }
    // The exposureDelay in effect at each takePicture, in order.
    QList<int> pictureDelays() const { return m_pictureDelays; }
    // A thumbnail answer for every file (a small JPEG).
    static QByteArray thumbnailJpeg();

    // Faults by command name ("camera.takePicture") or path ("/osc/state", "/osc/info").
    void setFault(const QString& target, const Fault& fault) { m_faults.insert(target, fault); }
    void clearFaults() { m_faults.clear(); }
    // The live preview: a multipart/x-mixed-replace body of JPEG pictures of this size, one
    // every intervalMs; each shows a bar that moves from picture to picture. After `pictures`
    // pictures the stream ends (0: it goes on until the fake's lifetime ends); with
    // stallAfter >= 0 it sends the first half of picture number stallAfter and then nothing.
    // With stampSentTime each picture carries the steady clock's milliseconds when it was
    // handed to the connection, as the JPEG comment "kx-sent: <ms>" (a reader's QImage::text).
    struct LivePreview {
        QSize size{320, 160};
        int intervalMs = 40;
        int pictures = 0;
        int stallAfter = -1;
        bool stampSentTime = false;
    };
    LivePreview& livePreview() { return m_livePreview; }
    static QByteArray previewBoundary() { return QByteArrayLiteral("---osclivepreview---"); }
    // A preview picture as the stream sends it.
    static QByteArray previewJpeg(int index, const QSize& size);
    // Preview streams whose connection is still open; pictures sent in all of them.
    int openLiveStreams() const { return m_openLiveStreams; }
    int sentPreviewPictures() const { return m_sentPreviewPictures; }

    // The access points the camera has saved ("accessPoints" of _listAccessPoints).
    QJsonArray& accessPoints() { return m_accessPoints; }
    // The Wifi client login last set with setOptions "_username"/"_password".
    QString clientUsername() const { return m_clientUsername; }
    QString clientPassword() const { return m_clientPassword; }

    // Body bytes sent in EndlessBody replies, and whether such a reply's connection closed.
    qint64 endlessBytesSent() const { return m_endlessBytesSent; }
    int endlessRepliesClosed() const { return m_endlessRepliesClosed; }

    // Whether a fault set for target still waits for requests to hit.
    bool faultPending(const QString& target) const { return m_faults.value(target).times != 0 && m_faults.contains(target); }

    // Every request must then carry a valid Digest answer for this login.
    void requireDigest(const QString& user, const QString& password);
    static QString digestRealm() { return QStringLiteral("RICOH THETA V"); }
    int challengeCount() const { return m_challenges; }
    int failedLoginCount() const { return m_failedLogins; }
    // With requireDigest: the next `times` requests that carry an answer (-1: all of them) are
    // challenged again with a new nonce marked stale, whatever they answered (a camera whose
    // nonce ran out, or, for all, a peer that makes the client log in forever).
    void setStaleChallenges(int times) { m_staleChallenges = times; }
    // Requests that carried an Authorization header, whatever became of them.
    int authorizedAttempts() const { return m_authorizedAttempts; }
    // What every reply says of its connection, and whether the camera keeps it open for the
    // next request (Close unless set: "Connection: close", closed after each reply).
    void setPersistence(FakeHttpServer::Reply::Persistence persistence) { m_persistence = persistence; }

    QList<Request> requests() const { return m_requests; }
    // Bodies of the commands received, in arrival order; only those of name when given.
    QList<QJsonObject> commands(const QString& name = QString()) const;
    QStringList commandNames() const;
    int hits(const QByteArray& path) const;
    void clearRecords() { m_requests.clear(); }
    // clearRecords, and the server's records and finished connections too.
    void forgetRecords()
    {
        clearRecords();
        m_requestsBeforeRestart = 0;
        m_server.forgetRecords();
    }

private:
    using Reply = FakeHttpServer::Reply;

    void route(const QByteArray& method, const QString& path);
    Reply handle(const FakeHttpServer::Request& incoming);
    // The answer to request, or the fault set for target when one is due.
    Reply answerOrFault(const QString& target, const QString& commandName, const std::function<Reply()>& answer);
    Reply handleCommand(const Request& request);
    Reply commandReply(const QString& name, const QJsonObject& parameters);
    Reply handlePath(const QString& path, const Request& request);
    Reply handleFile(const Request& request);
    bool checkDigest(const Request& request);
    Reply digestChallenge();
    bool takeFault(const QString& target, Fault* fault);
    Reply faultReply(const Fault& fault, const QString& commandName);
    void initDefaults();
    QJsonObject listing(const QJsonObject& parameters) const;
    void addCapturedFile(bool video);

    Reply livePreviewReply();
    QByteArray livePreviewPart(int index);

    static Reply json(const QJsonObject& object, int status = 200);
    static Reply oscError(const QString& commandName, int status, const QString& code, const QString& message);

    Model m_model;
    QJsonObject m_options;
    QJsonObject m_defaultOptions;
    QJsonObject m_state;
    QByteArray m_info;
    QByteArray m_listingReply;
    struct File {
        QString name;
        QByteArray content;
        QString dateTimeZone;
    };
    QList<File> m_files;
    QHash<QString, Fault> m_faults;
    QString m_digestUser;
    QString m_digestPassword;
    QByteArray m_nonce;
    QString m_sessionId;
    int m_sessions = 0;
    int m_restarts = 0;
    bool m_restartAtQuietPoll = false;
    QString m_restartAtCommand;
    QList<int> m_pictureDelays;
    int m_statesAwaitingRead = 0; // state polls answered whose options read has not come yet
    int m_requestsBeforeRestart = 0;
    int m_challenges = 0;
    int m_failedLogins = 0;
    int m_staleChallenges = 0;
    qint64 m_endlessBytesSent = 0;
    int m_endlessRepliesClosed = 0;
    int m_authorizedAttempts = 0;
    int m_staleCount = 0;
    int m_pictureCounter = 0;
    LivePreview m_livePreview;
    int m_openLiveStreams = 0;
    int m_sentPreviewPictures = 0;
    QJsonArray m_accessPoints;
    QString m_clientUsername;
    QString m_clientPassword;
    QList<Request> m_requests;
    FakeHttpServer::Reply::Persistence m_persistence = FakeHttpServer::Reply::Persistence::Close;
    FakeHttpServer m_server;
};

// A Theta driver aimed at the fake as the script tests use it: a short status poll lets scripts
// see the recording state; the request time-out is long enough for a loaded machine. A
// template, so that the fake's library needs no driver.
template <class Camera>
Camera* aimAtFake(Camera* camera, const OscFakeCamera& fake)
{
    camera->update_ip(QStringLiteral("127.0.0.1"));
    camera->update_port(fake.port());
    camera->update_updateInterval(20);
    camera->setRequestTimeout(15000);
    return camera;
}
