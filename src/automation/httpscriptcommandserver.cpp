#include "automation/httpscriptcommandserver.h"

#include "automation/commandserverlog.h"
#include "automation/commandform.h"
#include "cameras/abstractcamera.h"
#include "cameras/cameralistmodel.h"
#include "common/helpers.h"
#include "live/abstractlivestreamdecoder.h"
#include "scripting/scriptprocessor.h"

#include <QBuffer>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QThreadPool>

using qhttp::server::QHttpRequest;
using qhttp::server::QHttpResponse;
using qhttp::server::QHttpServer;

namespace {

// Encodes snapshots off the GUI thread; a few at a time are enough for a preview.
constexpr int kEncoderThreads = 2;

const QString kKeyScript = QStringLiteral("script");
const QString kKeyWait = QStringLiteral("wait");
// Query keys are compared in lower case.
const QString kKeySnapshot = QStringLiteral("getlivestreampreview");

QThreadPool* encoderPool(QObject* server)
{
    return server->findChild<QThreadPool*>(QStringLiteral("snapshotEncoder"), Qt::FindDirectChildrenOnly);
}

// The host part of an absolute target, for the log: the rest may hold a whole script.
QString targetHost(const QByteArray& target)
{
    const QUrl url = QUrl::fromEncoded(target);
    if (url.isValid() && !url.host().isEmpty())
        return url.scheme() + QStringLiteral("://") + url.authority();
    const int authority = target.indexOf("//");
    const int from = authority >= 0 ? authority + 2 : 0;
    int end = target.size();
    for (char stop : {'/', '?', '#'}) {
        const int at = target.indexOf(stop, from);
        if (at >= 0)
            end = qMin(end, at);
    }
    return QString::fromLatin1(target.left(qMin(end, 200)));
}

} // namespace

// --- server -------------------------------------------------------------------------------

HttpScriptCommandServer::HttpScriptCommandServer(QObject* parent)
    : QObject(parent)
    , m_httpServer(new QHttpServer(this))
    , m_heldRefusals(new QTimer(this))
{
    m_clock.start();
    m_heldRefusals->setSingleShot(true);
    m_heldRefusals->setInterval(int(LogLimiter::kWindowMs));
    connect(m_heldRefusals, &QTimer::timeout, this, &HttpScriptCommandServer::logHeldRefusals);
    m_serverState = ServerState_Idle;
    m_logScriptOutput = true;
    m_listenOnAllInterfaces = false;
    // Under both names: the property's signal uses the short one.
    qRegisterMetaType<HttpScriptCommandServer::ServerState>("ServerState");
    qRegisterMetaType<HttpScriptCommandServer::ServerState>("HttpScriptCommandServer::ServerState");
    update_localIpAddress(getLocalIPv4Address());

    auto* encoder = new QThreadPool(this);
    encoder->setObjectName(QStringLiteral("snapshotEncoder"));
    encoder->setMaxThreadCount(kEncoderThreads);

    connect(m_httpServer, &QHttpServer::requestRefused, this,
            [this](int statusCode, const QString& reason, const QHostAddress& peer) {
                logRefusal(peer, statusCode, reason);
            });
}

HttpScriptCommandServer::~HttpScriptCommandServer()
{
    stopServer();
    // Snapshots being encoded post their answers here: they end first.
    if (QThreadPool* encoder = encoderPool(this))
        encoder->waitForDone();
    // The requests with their handlers and waiting scripts, then the scripts that nobody
    // waits for: each script is stopped, and one busy in a call that cannot be interrupted
    // ends later without the server waiting for it.
    const QList<HttpScriptCommandClientHandler*> waiting = m_httpServer->findChildren<HttpScriptCommandClientHandler*>();
    for (HttpScriptCommandClientHandler* handler : waiting)
        handler->answerProgramEnding();
    delete m_httpServer;
    m_httpServer = nullptr;
    const QList<ScriptProcessor*> processors = findChildren<ScriptProcessor*>(QString(), Qt::FindDirectChildrenOnly);
    for (ScriptProcessor* processor : processors)
        ScriptProcessor::deleteWhenEnded(processor);
}

void HttpScriptCommandServer::startServer(int port)
{
    qCDebug(lcCommandServer, "Starting command server on port %d...", port);
    const QHostAddress address = m_listenOnAllInterfaces ? QHostAddress(QHostAddress::Any)
                                                          : QHostAddress(QHostAddress::LocalHost);
    const bool inRange = port >= 0 && port <= 65535;
    const bool listening = inRange
                           && m_httpServer->listen(address, quint16(port),
                                                   [this](QHttpRequest* request, QHttpResponse* response) {
                                                       handleIncoming(request, response);
                                                   });
    if (listening) {
        update_serverState(ServerState_Running);
        emit newScriptOutput(QStringLiteral("\n\nServer is listening on port %1.").arg(m_httpServer->serverPort()));
        return;
    }
    update_serverState(ServerState_Error);
    update_serverState(ServerState_Idle);
    // The system's reason (say, the port is taken) tells the user what to change.
    const QString reason = inRange ? m_httpServer->errorString() : QString();
    emit newScriptOutput(reason.isEmpty() ? QStringLiteral("\n\nFailed to start server on port %1.").arg(port)
                                          : QStringLiteral("\n\nFailed to start server on port %1. %2.").arg(QString::number(port), reason));
}

void HttpScriptCommandServer::stopServer()
{
    if (m_httpServer)
        m_httpServer->stopListening();
    stopAllScripts();
    update_serverState(ServerState_Idle);
}

void HttpScriptCommandServer::stopAllScripts()
{
    const QSet<ScriptProcessor*> processors = m_runningScripts;
    for (ScriptProcessor* processor : processors)
        processor->stopScriptExecution();
}

quint16 HttpScriptCommandServer::serverPort() const
{
    return m_httpServer && m_httpServer->isListening() ? m_httpServer->serverPort() : quint16(0);
}

QString HttpScriptCommandServer::clientAddress() const
{
    if (m_listenOnAllInterfaces) {
        const QString address = getLocalIPv4Address();
        if (!address.isEmpty())
            return address;
    }
    return QHostAddress(QHostAddress::LocalHost).toString();
}

void HttpScriptCommandServer::setLimits(const qhttp::server::QHttpLimits& limits)
{
    m_httpServer->setLimits(limits);
}

QImage HttpScriptCommandServer::liveStreamPicture(AbstractCamera* camera)
{
    if (!camera)
        return QImage();
    AbstractLiveStreamDecoder* decoder = camera->getLiveStreamDecoder();
    return decoder ? decoder->latestPicture() : QImage();
}

void HttpScriptCommandServer::handleIncoming(QHttpRequest* request, QHttpResponse* response)
{
    if (refuseForeignRequest(request, response))
        return;
    auto* handler = new HttpScriptCommandClientHandler(request, response, this);
    connect(handler, &HttpScriptCommandClientHandler::newCameraCreated, this, &HttpScriptCommandServer::newCameraCreated);
    if (m_logScriptOutput)
        connect(handler, &HttpScriptCommandClientHandler::scriptOutputChanged, this, &HttpScriptCommandServer::newScriptOutput);
}

bool HttpScriptCommandServer::refuseForeignRequest(QHttpRequest* request, QHttpResponse* response)
{
    // Browsers send Origin with cross-site requests; other programs have no reason to.
    QString reason;
    QByteArray text;
    if (request->headers().contains("origin")) {
        reason = QStringLiteral("it came from a web page (Origin %1)").arg(QString::fromLatin1(request->header("origin").left(200)));
        text = QByteArrayLiteral("Forbidden: requests from web pages are not accepted.\n");
    } else if (request->headers().contains("sec-fetch-site") && request->header("sec-fetch-site").trimmed().toLower() != "none") {
        // Browsers name where a request comes from; "none" is the user's own typing or bookmark.
        reason = QStringLiteral("it came from a web page (Sec-Fetch-Site %1)")
                     .arg(QString::fromLatin1(request->header("sec-fetch-site").left(200)));
        text = QByteArrayLiteral("Forbidden: requests from web pages are not accepted.\n");
    } else if (request->headers().contains("referer") && !isOwnOrigin(request->header("referer"), request)) {
        // An image or a script tag sends neither Origin nor (in older browsers) Sec-Fetch-Site,
        // but the page's address; this server shows no pages, so only its own address is fine.
        reason = QStringLiteral("it came from a web page (Referer %1)").arg(QString::fromLatin1(request->header("referer").left(200)));
        text = QByteArrayLiteral("Forbidden: requests from web pages are not accepted.\n");
    } else if (!request->headers().contains("host")) {
        // HTTP/1.0 lets it out; without it the server cannot tell which name the client used.
        reason = QStringLiteral("it names no host (no Host header)");
        text = QByteArrayLiteral("Forbidden: the request names no host.\n");
    } else if (!isOwnHost(request->header("host"), request->localAddress())) {
        // A web page whose name was pointed at this machine (DNS rebinding) still sends its own name.
        reason = QStringLiteral("it was addressed to another host (%1)").arg(QString::fromLatin1(request->header("host").left(200)));
        text = QByteArrayLiteral("Forbidden: the request is addressed to another host.\n");
    } else if (!request->target().startsWith('/') && !isOwnTarget(request)) {
        // An absolute target names the host instead of the Host header, and wins over it.
        reason = QStringLiteral("it was addressed to another host (%1)").arg(targetHost(request->target()));
        text = QByteArrayLiteral("Forbidden: the request is addressed to another host.\n");
    } else if (request->header("user-agent").trimmed().toLower().startsWith("mozilla/")
               && request->header("sec-fetch-site").trimmed().toLower() != "none") {
        // Every browser sends such a User-Agent, also old ones that send none of the marks
        // above (an image or a link with no referrer, a form without Origin); the programs
        // that call the server do not, unless told to. An address the user typed is fine.
        reason = QStringLiteral("it came from a web browser (User-Agent %1)")
                     .arg(QString::fromLatin1(request->header("user-agent").left(200)));
        text = QByteArrayLiteral("Forbidden: requests from web browsers are not accepted. A program that sends a "
                                 "browser's User-Agent (\"Mozilla/...\") must send another one.\n");
    } else {
        return false;
    }
    logRefusal(request->remoteAddress(), 403, reason);
    response->setStatusCode(403);
    response->addHeader("Content-Type", "text/plain; charset=utf-8");
    response->end(text);
    return true;
}

bool HttpScriptCommandServer::isOwnHost(const QByteArray& hostHeader, const QHostAddress& connectedTo) const
{
    QString host = QString::fromLatin1(hostHeader).trimmed().toLower();
    if (host.startsWith(QLatin1Char('['))) {
        const int close = host.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        host = host.mid(1, close - 1);
    } else {
        const int colon = host.lastIndexOf(QLatin1Char(':'));
        if (colon >= 0)
            host = host.left(colon);
    }
    if (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    if (host.isEmpty())
        return false;
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost")))
        return true;

    QHostAddress address;
    if (address.setAddress(host)) {
        if (address.isLoopback() || address.isEqual(connectedTo, QHostAddress::TolerantConversion))
            return true;
        const QList<QHostAddress> own = QNetworkInterface::allAddresses();
        for (const QHostAddress& candidate : own) {
            if (address.isEqual(candidate, QHostAddress::TolerantConversion))
                return true;
        }
        return false;
    }
    // The machine's own name, bare or with its domain.
    const QString localName = QHostInfo::localHostName().toLower();
    if (localName.isEmpty())
        return false;
    if (host == localName)
        return true;
    const QString domain = QHostInfo::localDomainName().toLower();
    return !domain.isEmpty() && host == localName + QLatin1Char('.') + domain;
}

bool HttpScriptCommandServer::isOwnTarget(const QHttpRequest* request) const
{
    const QUrl url = QUrl::fromEncoded(request->target(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("http") || url.host().isEmpty())
        return false;
    const QString host = url.host().contains(QLatin1Char(':')) ? QLatin1Char('[') + url.host() + QLatin1Char(']') : url.host();
    return isOwnHost(host.toLatin1(), request->localAddress());
}

bool HttpScriptCommandServer::isOwnOrigin(const QByteArray& referer, const QHttpRequest* request) const
{
    const QUrl url = QUrl::fromEncoded(referer.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty())
        return false;
    if (url.port(80) != int(serverPort()))
        return false;
    const QString host = url.host().contains(QLatin1Char(':')) ? QLatin1Char('[') + url.host() + QLatin1Char(']') : url.host();
    return isOwnHost(host.toLatin1(), request->localAddress());
}

void HttpScriptCommandServer::logRefusal(const QHostAddress& peer, int statusCode, const QString& reason)
{
    // A flood of refusals (clients that hold connections, a page that keeps trying) would
    // flood the log and the dialog: a few lines a second, and the count of the rest.
    int held = 0;
    if (!m_refusalLog.allow(m_logClock ? m_logClock() : m_clock.elapsed(), &held)) {
        if (!m_heldRefusals->isActive())
            m_heldRefusals->start();
        return;
    }
    const QString note = held > 0 ? QLatin1Char(' ') + LogLimiter::heldNote(held) : QString();
    qCWarning(lcCommandServer).noquote() << "Command server refused a request of" << peer.toString() << "with" << statusCode
                                      << ":" << reason + note;
    // Reasons may end with a full stop of their own: one is enough.
    QString sentence = reason;
    if (!sentence.endsWith(QLatin1Char('.')))
        sentence += QLatin1Char('.');
    emit newScriptOutput(QStringLiteral("\nRefused a request from %1 (%2 %3): %4")
                             .arg(peer.toString(), QString::number(statusCode),
                                  QString::fromLatin1(QHttpServer::reasonPhrase(statusCode)), sentence + note));
}

void HttpScriptCommandServer::logHeldRefusals()
{
    const int held = m_refusalLog.takeHeld();
    if (held <= 0)
        return;
    qCWarning(lcCommandServer).noquote() << "Command server:" << LogLimiter::heldNote(held);
    emit newScriptOutput(QStringLiteral("\nRefused requests: %1").arg(LogLimiter::heldNote(held)));
}

ScriptProcessor* HttpScriptCommandServer::createProcessor(QObject* parent)
{
    if (m_runningScripts.size() >= m_maxRunningScripts)
        return nullptr;
    auto* processor = new ScriptProcessor(parent);
    m_runningScripts.insert(processor);
    // A stopped script counts until its thread has ended: one busy in a long call still runs.
    connect(processor, &QThread::finished, this, [this, processor] { m_runningScripts.remove(processor); });
    connect(processor, &QObject::destroyed, this, [this, processor] { m_runningScripts.remove(processor); });
    return processor;
}

// --- one request --------------------------------------------------------------------------

HttpScriptCommandClientHandler::HttpScriptCommandClientHandler(QHttpRequest* request, QHttpResponse* response,
                                                               HttpScriptCommandServer* server)
    : QObject(request)
    , m_request(request)
    , m_response(response)
    , m_server(server)
{
    connect(request, &QHttpRequest::data, request, [this](const QByteArray& chunk) { m_body.append(chunk); },
            Qt::DirectConnection);
    connect(request, &QHttpRequest::end, request, [this] { handleRequest(); }, Qt::DirectConnection);
}

HttpScriptCommandClientHandler::~HttpScriptCommandClientHandler()
{
    // The waiting script goes with its request without the GUI thread waiting for it.
    const QList<ScriptProcessor*> processors = findChildren<ScriptProcessor*>(QString(), Qt::FindDirectChildrenOnly);
    for (ScriptProcessor* processor : processors)
        ScriptProcessor::deleteWhenEnded(processor);
}

void HttpScriptCommandClientHandler::handleRequest()
{
    if (!m_request || !m_server)
        return;
    QHash<QString, QString> fields = CommandForm::queryFields(m_request->url());

    if (fields.contains(kKeySnapshot)) {
        answerSnapshot(fields.value(kKeySnapshot));
        return;
    }

    // What follows a zero byte in the body is not read.
    QByteArray body = m_body;
    const int zero = body.indexOf('\0');
    if (zero >= 0)
        body.truncate(zero);
    const QList<CommandForm::Field> formFields = CommandForm::multipartFields(m_request->header("content-type"), body);
    for (const CommandForm::Field& field : formFields)
        fields.insert(field.first, field.second);

    if (fields.isEmpty() || !fields.contains(kKeyScript)) {
        replyResults({tr("Error. The 'script' field containing script code is missing.")});
        return;
    }
    const QString script = fields.value(kKeyScript);
    const bool wait = !fields.contains(kKeyWait) || fields.value(kKeyWait) == QLatin1String("true");

    HttpScriptCommandServer* server = m_server;
    if (wait) {
        ScriptProcessor* processor = server->createProcessor(this);
        if (!processor) {
            replyRefused(503, QStringLiteral("Too many scripts are running."));
            return;
        }
        connect(processor, &ScriptProcessor::newCameraCreated, this, &HttpScriptCommandClientHandler::newCameraCreated);
        connect(processor, &ScriptProcessor::logOutput, this, [this](const QString& text, bool newLine) {
            keepResult(text);
            emit scriptOutputChanged(newLine ? QStringLiteral("\n") + text : text);
        });
        // Each waiting request is answered when its own script ends.
        connect(processor, &ScriptProcessor::scriptFinished, this, [this] { replyResults(answerLines()); });
        // Nobody waits for the answer any more: the script ends too.
        connect(m_request.data(), &QHttpRequest::disconnected, processor, &ScriptProcessor::stopScriptExecution);
        if (!processor->executeScript(script)) {
            // Failed the syntax check: no run follows; the two lines are the answer.
            replyResults(m_results);
        }
        return;
    }

    // Not waiting: the processor belongs to the server, so that it outlives this request; it
    // deletes itself when its script ends, unless the server went first: the server's end hands
    // it over (deleteWhenEnded), which drops this self-deletion, so that it has one deleter.
    ScriptProcessor* processor = server->createProcessor(server);
    if (!processor) {
        replyRefused(503, QStringLiteral("Too many scripts are running."));
        return;
    }
    connect(processor, &ScriptProcessor::newCameraCreated, server, &HttpScriptCommandServer::newCameraCreated);
    connect(processor, &ScriptProcessor::scriptFinished, processor, &QObject::deleteLater);
    // Only the hand-over's own lines are kept: they tell of a syntax error.
    const QMetaObject::Connection handOver = connect(processor, &ScriptProcessor::logOutput, this,
                                                     [this](const QString& text, bool) { m_results.append(text); });
    const bool started = processor->executeScript(script);
    disconnect(handOver);
    if (!started) {
        processor->deleteLater();
        replyResults(m_results);
        return;
    }
    replyResults({tr("Running script without waiting for the result...")});
}

void HttpScriptCommandClientHandler::answerProgramEnding()
{
    // Only a request that waits for its script: the others were answered already.
    if (!m_response || m_response->isEnded() || findChildren<ScriptProcessor*>(QString(), Qt::FindDirectChildrenOnly).isEmpty())
        return;
    QStringList lines = answerLines();
    lines.append(tr("Error. The program is ending."));
    replyResults(lines);
}

void HttpScriptCommandClientHandler::keepResult(const QString& line)
{
    const int bound = m_server ? m_server->maxAnswerChars() : HttpScriptCommandServer::kDefaultMaxAnswerChars;
    if (m_omittedLines == 0 && m_resultChars + line.size() <= bound) {
        m_results.append(line);
        m_resultChars += line.size();
        return;
    }
    ++m_omittedLines;
}

QStringList HttpScriptCommandClientHandler::answerLines() const
{
    if (m_omittedLines == 0)
        return m_results;
    QStringList lines = m_results;
    const int bound = m_server ? m_server->maxAnswerChars() : HttpScriptCommandServer::kDefaultMaxAnswerChars;
    lines.append(tr("%1 more lines were left out: the answer keeps at most %2 characters.")
                     .arg(QString::number(m_omittedLines), QString::number(bound)));
    return lines;
}

void HttpScriptCommandClientHandler::answerSnapshot(const QString& cameraName)
{
    AbstractCamera* camera = CameraListModel::instance()->findByName(cameraName);
    if (!camera) {
        replyText(QStringLiteral("No connected camera with the name '%1' found.").arg(cameraName));
        return;
    }
    const QImage picture = HttpScriptCommandServer::liveStreamPicture(camera);
    if (picture.isNull()) {
        replyText(QStringLiteral("No live preview image is available for the selected camera."));
        return;
    }
    QThreadPool* encoder = encoderPool(m_server);
    if (!encoder) {
        replyText(QStringLiteral("No live preview image is available for the selected camera."));
        return;
    }
    // Encoded on a worker; the answer comes back through the server, which waits for its
    // workers before it goes. The handler may be gone by then (its client left).
    QPointer<HttpScriptCommandClientHandler> self(this);
    HttpScriptCommandServer* target = m_server;
    encoder->start([self, target, picture] {
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        const bool saved = picture.save(&buffer, "JPG");
        buffer.close();
        QMetaObject::invokeMethod(
            target,
            [self, jpeg, saved] {
                if (!self)
                    return;
                if (saved && !jpeg.isEmpty())
                    self->replyJpeg(jpeg);
                else
                    self->replyText(QStringLiteral("No live preview image is available for the selected camera."));
            },
            Qt::QueuedConnection);
    });
}

void HttpScriptCommandClientHandler::replyJpeg(const QByteArray& jpeg)
{
    if (!m_response)
        return;
    m_response->setStatusCode(200);
    m_response->addHeader("content-length", QByteArray::number(jpeg.size()));
    m_response->addHeader("content-type", "image/jpeg");
    m_response->end(jpeg);
}

void HttpScriptCommandClientHandler::replyText(const QString& message)
{
    if (!m_response)
        return;
    const QByteArray body = message.toUtf8();
    m_response->setStatusCode(200);
    m_response->addHeader("content-length", QByteArray::number(body.size()));
    // Named, so that a browser shows the text (which may hold a camera name from the URL) as
    // text and never guesses it to be a page.
    m_response->addHeader("content-type", "text/plain; charset=utf-8");
    m_response->addHeader("X-Content-Type-Options", "nosniff");
    m_response->end(body);
}

void HttpScriptCommandClientHandler::replyResults(const QStringList& results)
{
    if (!m_response || m_response->isEnded())
        return;
    QJsonObject object;
    object.insert(QStringLiteral("result"), QJsonArray::fromStringList(results));
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Indented);
    m_response->setStatusCode(200);
    m_response->addHeader("content-length", QByteArray::number(json.size()));
    m_response->addHeader("Content-Type", "application/json");
    m_response->end(json);
}

void HttpScriptCommandClientHandler::replyRefused(int statusCode, const QString& text)
{
    if (m_server && m_request)
        m_server->logRefusal(m_request->remoteAddress(), statusCode, text);
    if (!m_response)
        return;
    m_response->setStatusCode(statusCode);
    m_response->addHeader("Content-Type", "text/plain; charset=utf-8");
    m_response->end(text.toUtf8() + '\n');
}
