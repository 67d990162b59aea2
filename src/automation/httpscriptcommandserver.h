#pragma once

#include "automation/http/qhttpserver.h"
#include "cameras/abstractcamera.h"
#include "common/loglimiter.h"
#include "common/property.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class ScriptProcessor;

// Lets other programs run scripts over HTTP: a request carries a script in its URL query or
// in a multipart form field "script"; the server runs it on a new script processor and answers
// with the script's log lines as JSON ({"result": [...]}), after the script has ended or, with
// a "wait" other than "true", at once. A query key "getLiveStreamPreview" asks for a JPEG of a
// camera's current live-preview picture instead.
//
// Scripts can start programs and delete media, so the server is careful about who asks:
// it listens on 127.0.0.1 unless told to listen on every interface, and it refuses (403)
// requests that a web page could have sent: those with an Origin header, a Sec-Fetch-Site other
// than "none", a Referer of another origin, those whose Host or absolute target is not this
// machine (DNS rebinding) or that name no host at all, and those with a browser's User-Agent
// ("Mozilla/...", which every browser sends, also old ones that send none of the other marks)
// unless the browser says the user typed the address (Sec-Fetch-Site "none"). Programs send
// none of these unless told to. A waiting request whose client has gone cancels its script;
// stopServer cancels every script the server started. Sizes, connections (in all and per
// address), slow or idle connections, running scripts and the text of an answer are limited
// (413/431, 503, 408, 503, a last line); refusals are logged, a limited number per second.
//
// Everything runs on the GUI thread; only the scripts run on their processors' threads and
// the JPEG encoding on a worker. No request waits in a nested event loop: each waiting request
// is answered when its own script ends.
class HttpScriptCommandServer : public QObject
{
    Q_OBJECT
public:
    enum ServerState {
        ServerState_Idle = 0,
        ServerState_Running = 1,
        ServerState_Error = 2,
    };
    Q_ENUM(ServerState)

private:
    KX_READONLY_PROPERTY(ServerState, serverState)
    KX_READONLY_PROPERTY(QString, localIpAddress)
    KX_WRITABLE_PROPERTY(bool, logScriptOutput)
    // Listen on every network interface instead of 127.0.0.1 only; read at startServer.
    KX_WRITABLE_PROPERTY(bool, listenOnAllInterfaces)

public:
    // Scripts running at once for the server's requests (waiting or not); more are refused
    // with 503. Each runs a thread of its own.
    static constexpr int kDefaultMaxRunningScripts = 64;
    // Characters of log text a waiting request's answer keeps; the lines after them are only
    // counted, so a logging loop cannot fill the memory before its answer goes.
    static constexpr int kDefaultMaxAnswerChars = 1024 * 1024;

    explicit HttpScriptCommandServer(QObject* parent = nullptr);
    // Stops the server; scripts still running are cancelled and their threads joined.
    ~HttpScriptCommandServer() override;

    // Listens on the port (0: a free one, see serverPort()).
    Q_INVOKABLE void startServer(int port);
    // Stops listening and cancels every script the server started (stopAllScripts).
    Q_INVOKABLE void stopServer();
    // Cancels every script the server started, waiting or not; each keeps its slot until its
    // thread has ended.
    void stopAllScripts();

    // The port listened on while running.
    quint16 serverPort() const;
    // The address clients use: 127.0.0.1, or this machine's network address when listening on
    // every interface.
    QString clientAddress() const;

    void setLimits(const qhttp::server::QHttpLimits& limits);
    qhttp::server::QHttpServer* httpServer() const { return m_httpServer; }

    // Scripts of the server's requests whose threads have not ended.
    int runningScriptCount() const { return m_runningScripts.size(); }
    void setMaxRunningScripts(int count) { m_maxRunningScripts = count; }
    void setMaxAnswerChars(int count) { m_maxAnswerChars = count; }
    int maxAnswerChars() const { return m_maxAnswerChars; }

    // The camera's current live-preview picture; a null image when it has none. GUI thread;
    // it does not wait for the decoder.
    static QImage liveStreamPicture(AbstractCamera* camera);

    // Milliseconds on a clock that never goes back: the refusal log's rate limit runs on it.
    using Clock = std::function<qint64()>;
    void setLogClock(Clock clock) { m_logClock = std::move(clock); }

signals:
    void newCameraCreated(AbstractCamera* camera);
    // A line for the server's log: script output and the server's own messages, each with the
    // line breaks it needs.
    void newScriptOutput(QString text);

private:
    friend class HttpScriptCommandClientHandler;
    void handleIncoming(qhttp::server::QHttpRequest* request, qhttp::server::QHttpResponse* response);
    // Refuses what a web page could have sent; true when refused.
    bool refuseForeignRequest(qhttp::server::QHttpRequest* request, qhttp::server::QHttpResponse* response);
    bool isOwnHost(const QByteArray& hostHeader, const QHostAddress& connectedTo) const;
    // Whether an absolute request target ("http://host:port/...") names this machine.
    bool isOwnTarget(const qhttp::server::QHttpRequest* request) const;
    // Whether a Referer names this server itself (scheme, host and port).
    bool isOwnOrigin(const QByteArray& referer, const qhttp::server::QHttpRequest* request) const;
    void logRefusal(const QHostAddress& peer, int statusCode, const QString& reason);
    // Tells how many refusal lines were held back when no further line came to tell it.
    void logHeldRefusals();
    // A new processor for a request, counted until it is destroyed; null when too many run.
    ScriptProcessor* createProcessor(QObject* parent);

    qhttp::server::QHttpServer* m_httpServer;
    // The processors counted against the limit, until their threads have ended.
    QSet<ScriptProcessor*> m_runningScripts;
    LogLimiter m_refusalLog;
    QElapsedTimer m_clock;
    Clock m_logClock;
    QTimer* m_heldRefusals;
    int m_maxRunningScripts = kDefaultMaxRunningScripts;
    int m_maxAnswerChars = kDefaultMaxAnswerChars;
};

// One HTTP request: collects its body, then runs the script or answers the snapshot request.
// A child of its request object: it goes when the HTTP layer deletes the request, which the
// layer does only after the response has ended, also when the client has left meanwhile.
class HttpScriptCommandClientHandler : public QObject
{
    Q_OBJECT
public:
    HttpScriptCommandClientHandler(qhttp::server::QHttpRequest* request, qhttp::server::QHttpResponse* response,
                                   HttpScriptCommandServer* server);
    ~HttpScriptCommandClientHandler() override;

    // The program ends before the request's script: the client gets the lines so far and an
    // error line instead of a closed connection.
    void answerProgramEnding();

public slots:
    void handleRequest();

signals:
    void scriptOutputChanged(QString text);
    void newCameraCreated(AbstractCamera* camera);

private:
    void answerSnapshot(const QString& cameraName);
    void replyJpeg(const QByteArray& jpeg);
    void replyText(const QString& message);
    void replyResults(const QStringList& results);
    void replyRefused(int statusCode, const QString& text);

    QPointer<qhttp::server::QHttpRequest> m_request;
    QPointer<qhttp::server::QHttpResponse> m_response;
    QPointer<HttpScriptCommandServer> m_server;
    QByteArray m_body;
    // Appends a line to m_results while they hold less than the server's bound; counts it
    // as left out otherwise.
    void keepResult(const QString& line);
    // m_results, with a last line telling how many lines were left out.
    QStringList answerLines() const;

    QStringList m_results;
    qint64 m_resultChars = 0;
    qint64 m_omittedLines = 0;
};
