// Throughput and latency of the command server: keep-alive clients send "wait=true" requests of
// a script that logs one line, one request at a time each, from 1, 10 and 50 clients at once;
// then the same clients against a bare responder on the same HTTP layer (no script), in the
// same run. The clients run on a thread of their own; the servers on the main (GUI) thread.
// Prints requests/s and the 50th/99th percentile latency per case (requests/s: median of the
// rounds; percentiles: over every request of the case), the resident memory after each case,
// and last "ratio: <script requests/s at 10 clients / bare requests/s at 10 clients>". A last
// case runs a logging loop as one waiting request beside 10 clients of short scripts and prints
// the resident memory over time and the others' p99. Two more cases print the resident memory
// over time: a script nobody waits for that logs lines of 4 Mi characters, and three such
// scripts that each keep taking memory until the bound for all running scripts together
// stops them.
//
// Usage: command_server [requests per round] [rounds]

#include "automation/http/qhttpserver.h"
#include "automation/httpscriptcommandserver.h"
#include "benchutil.h"
#include "rawhttpclient.h"
#include "scripting/scriptprocessor.h"

#include <QApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

double percentile(std::vector<qint64> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(fraction * double(values.size())));
    return double(values[index]) / 1e6; // ms
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

const QByteArray kExpectedLine = "bench line";

// One round: clients each send their requests one after the other over a kept connection.
// Lives on the client thread.
class LoadRound : public QObject
{
    Q_OBJECT
public:
    quint16 port = 0;
    int clients = 1;
    int total = 0;
    QByteArray request;

    std::vector<qint64> latenciesNs;
    qint64 elapsedNs = 0;
    int errors = 0;

public slots:
    void start()
    {
        m_clock.start();
        latenciesNs.reserve(size_t(total));
        for (int c = 0; c < clients; ++c) {
            auto* client = new RawHttpClient(this);
            m_sentAt.push_back(0);
            const size_t index = m_sentAt.size() - 1;
            connect(client, &RawHttpClient::connected, this, [this, client, index] { sendNext(client, index); });
            connect(client, &RawHttpClient::replyReceived, this, [this, client, index] {
                latenciesNs.push_back(m_clock.nsecsElapsed() - m_sentAt[index]);
                const HttpReply& reply = client->replies.last();
                if (reply.status != 200 || !reply.body.contains(kExpectedLine))
                    ++errors;
                client->replies.clear();
                ++m_answered;
                if (m_answered == total) {
                    elapsedNs = m_clock.nsecsElapsed();
                    // Later: this runs inside a client's own reading.
                    for (RawHttpClient* each : findChildren<RawHttpClient*>())
                        each->deleteLater();
                    emit finished();
                    return;
                }
                sendNext(client, index);
            });
            client->startConnecting(port);
        }
    }

signals:
    void finished();

private:
    void sendNext(RawHttpClient* client, size_t index)
    {
        if (m_sent >= total)
            return;
        ++m_sent;
        m_sentAt[index] = m_clock.nsecsElapsed();
        client->send(request);
    }

    QElapsedTimer m_clock;
    std::vector<qint64> m_sentAt;
    int m_sent = 0;
    int m_answered = 0;
};

struct CaseResult
{
    double requestsPerSecond = 0;
    double p50 = 0;
    double p99 = 0;
    int errors = 0;
};

CaseResult runCase(QThread* clientThread, quint16 port, const QByteArray& request, int clients, int requests, int rounds)
{
    CaseResult result;
    QList<double> rates;
    std::vector<qint64> latencies;
    for (int round = 0; round < rounds; ++round) {
        auto* load = new LoadRound;
        load->port = port;
        load->clients = clients;
        load->total = requests;
        load->request = request;
        load->moveToThread(clientThread);
        QEventLoop loop;
        QObject::connect(load, &LoadRound::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        QTimer::singleShot(600000, &loop, &QEventLoop::quit);
        QMetaObject::invokeMethod(load, "start", Qt::QueuedConnection);
        loop.exec();
        // The round has ended on its thread; its results are read here.
        QMetaObject::invokeMethod(load, [] {}, Qt::BlockingQueuedConnection);
        if (load->elapsedNs == 0) {
            std::fprintf(stderr, "a round did not end in time\n");
            result.errors += requests;
        } else {
            rates.append(requests * 1e9 / double(load->elapsedNs));
            latencies.insert(latencies.end(), load->latenciesNs.begin(), load->latenciesNs.end());
            result.errors += load->errors;
        }
        QMetaObject::invokeMethod(load, [load] { delete load; }, Qt::BlockingQueuedConnection);
        // Let the servers release what the round left (requests, processors deleted later).
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    result.requestsPerSecond = rates.isEmpty() ? 0 : median(rates);
    result.p50 = percentile(latencies, 0.50);
    result.p99 = percentile(latencies, 0.99);
    return result;
}

void spin(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

template <class Predicate>
bool waitUntil(Predicate predicate, int timeoutMs)
{
    const double until = bench::nowSeconds() + timeoutMs / 1000.0;
    while (!predicate() && bench::nowSeconds() < until)
        spin(20);
    return predicate();
}

// Sends a script with wait=false and waits for the server's answer.
bool sendNotWaiting(RawHttpClient& client, quint16 port, const QString& script)
{
    if (!client.connectTo(port))
        return false;
    client.send("GET /?script=" + QUrl::toPercentEncoding(script) + "&wait=false HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return client.waitForReplies(1, 30000) && client.replies.last().status == 200;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int requests = argc > 1 ? qMax(50, atoi(argv[1])) : 2000;
    const int rounds = argc > 2 ? qMax(1, atoi(argv[2])) : 3;

    // The command server with every limit well above what the clients ask.
    HttpScriptCommandServer server;
    server.set_logScriptOutput(false);
    server.startServer(0);
    if (server.serverState() != HttpScriptCommandServer::ServerState_Running) {
        std::fprintf(stderr, "the command server did not start\n");
        return 1;
    }
    // A bare responder on the same HTTP layer: the same kind of answer, no script.
    QJsonObject bareObject;
    bareObject.insert(QStringLiteral("result"),
                      QJsonArray{QStringLiteral("Running script..."), QString::fromLatin1(kExpectedLine),
                                 QStringLiteral("Script finished.")});
    const QByteArray bareBody = QJsonDocument(bareObject).toJson(QJsonDocument::Indented);
    qhttp::server::QHttpServer bare;
    bare.listen(QHostAddress::LocalHost, 0,
                [bareBody](qhttp::server::QHttpRequest* request, qhttp::server::QHttpResponse* response) {
                    QObject::connect(request, &qhttp::server::QHttpRequest::end, response, [response, bareBody] {
                        response->addHeader("Content-Type", "application/json");
                        response->end(bareBody);
                    });
                });

    const QByteArray scriptRequest = "GET /?script=" + QUrl::toPercentEncoding("logMessage('" + kExpectedLine + "')")
                                     + "&wait=true HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

    QThread clientThread;
    clientThread.start();

    std::printf("command_server: %d wait=true requests per round, %d rounds per case, keep-alive clients\n", requests,
                rounds);
    std::printf("memory before: %ld KiB resident\n", long(bench::statusKiB("VmRSS")));
    // Warm-up: the first engines and threads.
    runCase(&clientThread, server.serverPort(), scriptRequest, 10, 200, 1);

    double scriptAt10 = 0;
    double bareAt10 = 0;
    int errors = 0;
    const int clientCounts[] = {1, 10, 50};
    for (const char* kind : {"script", "bare"}) {
        const bool script = qstrcmp(kind, "script") == 0;
        for (int clients : clientCounts) {
            const CaseResult result =
                runCase(&clientThread, script ? server.serverPort() : bare.serverPort(), scriptRequest, clients, requests, rounds);
            errors += result.errors;
            std::printf("%-6s %2d clients: %8.0f requests/s, p50 %7.3f ms, p99 %7.3f ms, %ld KiB resident\n", kind,
                        clients, result.requestsPerSecond, result.p50, result.p99, long(bench::statusKiB("VmRSS")));
            if (clients == 10)
                (script ? scriptAt10 : bareAt10) = result.requestsPerSecond;
        }
    }
    // One client runs a logging loop as a waiting request while the others send short
    // scripts: the loop's lines go to a log pane like the dialog's; memory stays flat and the
    // others are still answered.
    {
        server.set_logScriptOutput(true);
        QPlainTextEdit pane;
        pane.setMaximumBlockCount(ScriptProcessor::kMaxLogPaneLines);
        long lines = 0;
        const QMetaObject::Connection toPane =
            QObject::connect(&server, &HttpScriptCommandServer::newScriptOutput, &pane, [&pane, &lines](const QString& text) {
                pane.insertPlainText(text);
                ++lines;
            });
        RawHttpClient looping;
        if (!looping.connectTo(server.serverPort())) {
            std::fprintf(stderr, "the logging client did not connect\n");
            return 1;
        }
        looping.send("GET /?script=" + QUrl::toPercentEncoding("while (true) logMessage('loop line')")
                     + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        const double started = bench::nowSeconds();
        std::printf("logging loop with 10 clients of short scripts beside it:\n");
        for (int round = 0; round < 5; ++round) {
            const CaseResult result = runCase(&clientThread, server.serverPort(), scriptRequest, 10, qMax(50, requests / 4), 1);
            errors += result.errors;
            std::printf("  %5.1f s: %8.0f requests/s, p99 %8.3f ms, %ld KiB resident, %ld loop lines shown\n",
                        bench::nowSeconds() - started, result.requestsPerSecond, result.p99,
                        long(bench::statusKiB("VmRSS")), lines);
        }
        looping.close();
        QObject::disconnect(toPane);
        server.set_logScriptOutput(false);
    }

    // Lines of 4 Mi characters from a script nobody waits for: they are cut before they are
    // queued, and the queue is bounded in characters, so the memory stays flat.
    {
        RawHttpClient client;
        const QString script = QStringLiteral("var s = new Array(4194305).join('x'); for (var i = 0; i < 2000; i++) logMessage(s + i);");
        if (!sendNotWaiting(client, server.serverPort(), script)) {
            std::fprintf(stderr, "the long-line script was not taken\n");
            return 1;
        }
        bench::resetPeakMemory();
        std::printf("long log lines (4 Mi characters each), not waited for:\n");
        const double started = bench::nowSeconds();
        for (int round = 0; round < 6; ++round) {
            spin(5000);
            std::printf("  %5.1f s: %ld KiB resident, peak %ld KiB\n", bench::nowSeconds() - started,
                        long(bench::statusKiB("VmRSS")), long(bench::statusKiB("VmHWM")));
        }
        server.stopAllScripts();
        waitUntil([&] { return server.runningScriptCount() == 0; }, 60000);
    }
    // Three scripts nobody waits for, each taking 4 MB at a time towards 800 MB: the bound
    // holds for them together, and all three are stopped.
    {
        bench::resetPeakMemory();
        const long before = long(bench::statusKiB("VmRSS"));
        const QString script = QStringLiteral(
            "var kept = []; for (var i = 0; i < 200; i++) kept.push(new Array(2000001).join('x')); waitMilliseconds(600000);");
        RawHttpClient clients[3];
        for (RawHttpClient& client : clients) {
            if (!sendNotWaiting(client, server.serverPort(), script)) {
                std::fprintf(stderr, "a memory script was not taken\n");
                return 1;
            }
        }
        std::printf("three scripts taking memory (bound %lld MiB for all together), from %ld KiB resident:\n",
                    ScriptProcessor::kDefaultMaxMemoryGrowthBytes / (1024 * 1024), before);
        const double started = bench::nowSeconds();
        while (server.runningScriptCount() > 0 && bench::nowSeconds() - started < 900) {
            spin(5000);
            std::printf("  %5.1f s: %ld KiB resident, %d scripts running\n", bench::nowSeconds() - started,
                        long(bench::statusKiB("VmRSS")), server.runningScriptCount());
        }
        std::printf("  peak %ld KiB: %ld KiB above the start\n", long(bench::statusKiB("VmHWM")),
                    long(bench::statusKiB("VmHWM")) - before);
        if (server.runningScriptCount() > 0) {
            std::fprintf(stderr, "the memory scripts were not stopped\n");
            ++errors;
            server.stopAllScripts();
        }
    }

    clientThread.quit();
    clientThread.wait();
    // The servers see the last clients go.
    QEventLoop settle;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &settle, [&] {
        if (server.httpServer()->connectionCount() + bare.connectionCount() == 0 && server.runningScriptCount() == 0)
            settle.quit();
    });
    poll.start(10);
    QTimer::singleShot(5000, &settle, &QEventLoop::quit);
    settle.exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::printf("left after the runs: %d requests, %d scripts, %d connections\n",
                server.httpServer()->requestCount() + bare.requestCount(), server.runningScriptCount(),
                server.httpServer()->connectionCount() + bare.connectionCount());
    std::printf("memory after: %ld KiB resident, peak %ld KiB\n", long(bench::statusKiB("VmRSS")), long(bench::statusKiB("VmHWM")));
    if (errors > 0) {
        std::fprintf(stderr, "%d answers were wrong or missing\n", errors);
        return 1;
    }
    std::printf("ratio: %.4f\n", bareAt10 > 0 ? scriptAt10 / bareAt10 : 0.0);
    return 0;
}

#include "command_server.moc"
