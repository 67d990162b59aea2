#include "kxtest.h"

#include "fakes/fakehttpserver.h"
#include "media/cameraaddress.h"
#include "media/httpdownloader.h"
#include "media/httpwire.h"
#include "media/socketdownloader.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QProcess>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>
#include <QRegularExpression>

#if defined(Q_OS_LINUX)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#endif

using Result = AbstractDownloader::DownloadResult;

namespace {

const QByteArray kBody = "0123456789abcdefghijklmnopqrstuvwxyz";

// One finished report of an HttpDownloader, with the device's content read at that moment.
struct HttpOutcome {
    int reports = 0;
    Result result = AbstractDownloader::DownloadResult_Ok;
    QString text;
    QByteArray content;
    bool busyInHandler = true;
    QIODevice* callerDevice = nullptr; // a device the test gave; others are the downloader's
};

void watch(HttpDownloader& d, HttpOutcome& out)
{
    QObject::connect(&d, &AbstractDownloader::downloadFinished, &d,
                     [&d, &out](QIODevice* device, Result result, const QString& text) {
                         ++out.reports;
                         out.result = result;
                         out.text = text;
                         out.busyInHandler = d.isBusy();
                         if (device && device->isOpen()) {
                             device->seek(0);
                             out.content = device->readAll();
                         }
                         // The receiver owns the downloader's memory buffer.
                         if (device && device != out.callerDevice)
                             device->deleteLater();
                     });
}

// A fake server and a downloader that goes through a manager of the server's own, its end
// watched; start() the server before use.
struct HttpRig
{
    FakeHttpServer server;
    HttpDownloader d{nullptr, new QNetworkAccessManager(&server)};
    HttpOutcome out;

    HttpRig() { watch(d, out); }
    // A GET of path into device (nullptr: the downloader's own buffer), which the outcome
    // treats as the caller's.
    void get(const QString& path, QIODevice* device = nullptr)
    {
        if (device)
            out.callerDevice = device;
        d.startDownload(server.url(path), false, device, {}, QNetworkAccessManager::GetOperation);
    }
};

// A device that takes `room` bytes and then refuses every write (a full disk).
class FullDevice : public QIODevice
{
public:
    explicit FullDevice(qint64 room) : m_room(room) {}
    QByteArray data;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* bytes, qint64 length) override
    {
        const qint64 n = qMin(length, m_room - data.size());
        if (n <= 0) {
            setErrorString("No space left on device");
            return -1;
        }
        data.append(bytes, int(n));
        return n;
    }

private:
    qint64 m_room;
};

// A file that counts the bytes handed to it; on /dev/full, optionally with a first write
// that stops short without a word, as a write to a disk that fills up does.
class CountingFile : public QFile
{
public:
    explicit CountingFile(const QString& name, bool shortFirstWrite = false)
        : QFile(name)
        , m_shortFirstWrite(shortFirstWrite)
    {
    }
    qint64 handed = 0;

protected:
    qint64 writeData(const char* bytes, qint64 length) override
    {
        handed += length;
        if (m_shortFirstWrite && length > 1) {
            m_shortFirstWrite = false;
            return length / 2;
        }
        return QFile::writeData(bytes, length);
    }

private:
    bool m_shortFirstWrite;
};

FakeHttpServer::Reply rawReply(const QByteArray& bytes)
{
    FakeHttpServer::Reply r;
    r.raw = true;
    r.rawReply = bytes;
    return r;
}

// A port on 127.0.0.1 where nothing listens (taken and released at once).
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

#if defined(Q_OS_LINUX)
// A socket listening on 127.0.0.1 at a port the system picks; -1 when that fails.
int listenOnLoopback(int backlog, quint16* port)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0
        || ::listen(listener, backlog) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0)
            ::close(listener);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return listener;
}

// A peer on a thread of its own on 127.0.0.1 that answers one request with `first`, waits for
// release(), then sends `last` and closes at once. The last bytes and the close leave in one
// segment (TCP_CORK), so the client finds the close already there when it reads them.
// The wait is what a camera's latency gives anyway: Qt reports a cut chunked body as complete
// when the reply and the close land while it is still sending the request (a read it queued
// then meets the socket it closed itself), which only a peer on the same machine can do.
// Every wait is bounded.
class ClosingPeer
{
public:
    ClosingPeer(const QByteArray& first, const QByteArray& last)
    {
        m_listener = listenOnLoopback(1, &m_port);
        if (m_listener < 0)
            return;
        m_thread = std::thread([this, first, last] { serve(first, last); });
    }
    ~ClosingPeer()
    {
        release();
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }
    quint16 port() const { return m_port; }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_wake.notify_all();
    }
    // Blocks the calling thread until the last bytes and the close went out (at most 10 s).
    bool waitClosed()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_wake.wait_for(lock, std::chrono::seconds(10), [this] { return m_closed; });
    }

private:
    static bool waitReadable(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 10000) == 1;
    }
    static bool writeAll(int fd, const QByteArray& bytes)
    {
        return ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }
    void serve(const QByteArray& first, const QByteArray& last)
    {
        if (!waitReadable(m_listener))
            return;
        const int c = ::accept(m_listener, nullptr, nullptr);
        if (c < 0)
            return;
        QByteArray request;
        char buffer[4096];
        // The whole request, a body of announced length included, as a server reads it.
        auto complete = [&request] {
            const int end = request.indexOf("\r\n\r\n");
            if (end < 0)
                return false;
            const QRegularExpressionMatch m =
                QRegularExpression("content-length:\\s*(\\d+)", QRegularExpression::CaseInsensitiveOption)
                    .match(QString::fromLatin1(request.left(end)));
            return !m.hasMatch() || request.size() - end - 4 >= m.captured(1).toInt();
        };
        while (!complete() && request.size() < 65536 && waitReadable(c)) {
            const ssize_t n = ::read(c, buffer, sizeof buffer);
            if (n <= 0)
                break;
            request.append(buffer, int(n));
        }
        bool sent = writeAll(c, first);
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait_for(lock, std::chrono::seconds(10), [this] { return m_released; });
        }
        const int on = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
        if (sent && writeAll(c, last))
            ::shutdown(c, SHUT_WR);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closed = true;
            m_wake.notify_all();
        }
        // Reads what else comes until the client closes, so that the close is an orderly one.
        for (int i = 0; i < 1000 && waitReadable(c) && ::read(c, buffer, sizeof buffer) > 0; ++i) {
        }
        ::close(c);
    }

    int m_listener = -1;
    quint16 m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_released = false;
    bool m_closed = false;
    std::thread m_thread;
};

// A peer on threads of its own on 127.0.0.1, each connection served on its own: a request
// for /next gets kBody, a range request gets `answerHead` and then an endless chunked body
// written as fast as the socket takes it, any other request the unframed body "hello". It
// notes when a write of the endless body fails because the client closed (EPIPE or a reset).
// The flood stops after 10 s; every wait is bounded.
class FloodPeer
{
public:
    explicit FloodPeer(const QByteArray& answerHead)
        : m_answerHead(answerHead)
    {
        m_listener = listenOnLoopback(8, &m_port);
        if (m_listener < 0)
            return;
        m_acceptor = std::thread([this] { acceptLoop(); });
    }
    ~FloodPeer()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        if (m_acceptor.joinable())
            m_acceptor.join();
        for (std::thread& t : m_connections)
            t.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }
    quint16 port() const { return m_port; }
    bool writeFailed()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_writeFailed;
    }

private:
    bool stopped()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stop;
    }
    void acceptLoop()
    {
        for (int i = 0; i < 8 && !stopped();) {
            pollfd p{m_listener, POLLIN, 0};
            if (::poll(&p, 1, 100) != 1)
                continue;
            const int c = ::accept(m_listener, nullptr, nullptr);
            if (c < 0)
                continue;
            ++i;
            m_connections.emplace_back([this, c] { serve(c); });
        }
    }
    void serve(int c)
    {
        QByteArray request;
        char buffer[4096];
        for (int i = 0; i < 100 && !request.contains("\r\n\r\n"); ++i) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 5000) != 1)
                break;
            const ssize_t n = ::read(c, buffer, sizeof buffer);
            if (n <= 0)
                break;
            request.append(buffer, int(n));
        }
        if (request.startsWith("GET /next ")) {
            send(c, "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(kBody.size()) + "\r\n\r\n" + kBody);
        } else if (!request.toLower().contains("\r\nrange:")) {
            send(c, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello");
        } else if (send(c, m_answerHead)) {
            const timeval bound{0, 200000};
            ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
            const QByteArray piece = (QByteArray::number(64 * 1024, 16) + "\r\n" + QByteArray(64 * 1024, 'e') + "\r\n").repeated(4);
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < 10000 && !stopped()) {
                const ssize_t n = ::send(c, piece.constData(), size_t(piece.size()), MSG_NOSIGNAL);
                if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_writeFailed = true;
                    break;
                }
            }
        }
        ::shutdown(c, SHUT_WR);
        for (int i = 0; i < 100; ++i) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 100) != 1 || ::read(c, buffer, sizeof buffer) <= 0)
                break;
        }
        ::close(c);
    }
    static bool send(int c, const QByteArray& bytes)
    {
        return ::send(c, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }

    QByteArray m_answerHead;
    int m_listener = -1;
    quint16 m_port = 0;
    std::mutex m_mutex;
    bool m_stop = false;
    bool m_writeFailed = false;
    std::thread m_acceptor;
    std::vector<std::thread> m_connections;
};
#endif

// A file's content: bytes that differ from their neighbours, so that a shifted or repeated
// piece shows.
QByteArray fileBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

// The chunked encoding of body: chunks of the given sizes in turn, then the last chunk.
QByteArray chunked(const QByteArray& body, const QList<int>& sizes)
{
    QByteArray encoded;
    int at = 0;
    for (int i = 0; at < body.size(); ++i) {
        const int n = qMin(sizes.at(i % sizes.size()), body.size() - at);
        encoded += QByteArray::number(n, 16) + "\r\n" + body.mid(at, n) + "\r\n";
        at += n;
    }
    return encoded + "0\r\n\r\n";
}

// bytes as the pieces a server writes one at a time.
QByteArrayList piecesOf(const QByteArray& bytes, int size)
{
    QByteArrayList pieces;
    for (int at = 0; at < bytes.size(); at += size)
        pieces.append(bytes.mid(at, size));
    return pieces;
}

// The server of a file that sends `pieces` (with `header` lines) for the file and answers a
// range of it as a web server does: the rest of the file, or 416 past its end; or, where it
// ignores ranges, the whole file again.
void serveFile(FakeHttpServer& server, const QString& path, const QByteArray& file, const QByteArray& header,
               const QByteArrayList& pieces, int intervalMs, bool rangesServed = true)
{
    server.setHandler(path, [=](const FakeHttpServer::Request& r) {
        FakeHttpServer::Reply reply;
        if (!r.header("Range").isEmpty()) {
            if (rangesServed) {
                reply.body = file;
                reply.acceptRanges = true;
            } else {
                // The whole file again, with a 200, even past its end.
                reply.stream = [file](int index) { return index == 0 ? file : QByteArray(); };
            }
            return reply;
        }
        for (const QByteArray& line : header.split('\n')) {
            const int colon = line.indexOf(':');
            if (colon > 0)
                reply.headers.append(qMakePair(line.left(colon), line.mid(colon + 1).trimmed()));
        }
        reply.streamIntervalMs = intervalMs;
        reply.stream = [pieces](int index) { return index < pieces.size() ? pieces.at(index) : QByteArray(); };
        return reply;
    });
}

// A self-signed certificate and key for a TLS test server, made once per run with the openssl
// tool in the test's own home; null when that fails.
bool tlsIdentity(QSslCertificate* certificate, QSslKey* key)
{
    static QSslCertificate madeCertificate;
    static QSslKey madeKey;
    if (madeCertificate.isNull()) {
        const QString certificatePath = kxtest::homePath() + "/tls.crt";
        const QString keyPath = kxtest::homePath() + "/tls.key";
        QProcess openssl;
        openssl.start("openssl", {"req", "-x509", "-days", "2", "-newkey", "ec", "-pkeyopt",
                                  "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", keyPath, "-out",
                                  certificatePath, "-subj", "/CN=127.0.0.1"});
        if (!openssl.waitForFinished(20000) || openssl.exitCode() != 0)
            return false;
        QFile certificateFile(certificatePath);
        QFile keyFile(keyPath);
        if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
            return false;
        madeCertificate = QSslCertificate(certificateFile.readAll());
        madeKey = QSslKey(keyFile.readAll(), QSsl::Ec);
    }
    *certificate = madeCertificate;
    *key = madeKey;
    return !madeCertificate.isNull() && !madeKey.isNull();
}

// A server that speaks TLS with the test's certificate; false when none could be made.
bool startTls(FakeHttpServer& server)
{
    QSslCertificate certificate;
    QSslKey key;
    if (!tlsIdentity(&certificate, &key))
        return false;
    server.useTls(certificate, key);
    return server.start();
}

// Runs one more transfer on d to its end and checks it ended well: a late second report of an
// earlier transfer, already on its way, would have come before it.
bool nextTransferEndsAlone(SocketDownloader& d, FakeHttpServer& server, QSignalSpy& reports)
{
    server.setFile("/next", kBody);
    const int before = reports.count();
    d.startDownload(5000, "/next", "127.0.0.1", server.port(), {});
    if (!QTest::qWaitFor([&] { return reports.count() > before; }, KX_TRY_TIMEOUT_MS))
        return false;
    return reports.count() == before + 1 && reports.last().at(0).toByteArray().endsWith(kBody)
        && reports.last().at(1).value<Result>() == AbstractDownloader::DownloadResult_Ok;
}

// A 401 with these WWW-Authenticate lines.
FakeHttpServer::Reply challengeReply(const QByteArrayList& lines)
{
    FakeHttpServer::Reply login = FakeHttpServer::status(401);
    for (const QByteArray& line : lines)
        login.headers.append(qMakePair(QByteArray("WWW-Authenticate"), line));
    return login;
}

// A 200 with kBody.
FakeHttpServer::Reply bodyReply()
{
    FakeHttpServer::Reply ok;
    ok.body = kBody;
    return ok;
}

// The Authorization lines of the requests a server saw, in order ("" for a request without).
QByteArrayList authorizationsOf(const FakeHttpServer& server)
{
    QByteArrayList lines;
    for (const FakeHttpServer::Request& r : server.requests())
        lines.append(r.header("Authorization"));
    return lines;
}

const QByteArray kDigestMd5 = R"(Digest realm="cam", nonce="5e1f", qop="auth")";
const QByteArray kBasic = R"(Basic realm="cam")";
const QString kLoginRefused = "The camera refused the login (HTTP status 401).";
const QString kStaleLogin =
    "Authentication failed: the server asked for the request again after its login had been answered.";

} // namespace

class TestDownloaders : public QObject
{
    Q_OBJECT
private slots:
    void httpGetIntoMemoryAndRestartFromHandler();
    void sameReplyOnEitherPath_data();
    void sameReplyOnEitherPath();
    void ownConnectionEdges_data();
    void ownConnectionEdges();
    void ownConnectionReadBufferIsBounded();
    void postCutAfterItsFirstByteIsNotSentAgain_data();
    void postCutAfterItsFirstByteIsNotSentAgain();
    void otherSchemesAreRefused();
    void interimStatusIsNoAnswerInMemory_data();
    void interimStatusIsNoAnswerInMemory();
    void httpFailures_data();
    void httpFailures();
    void httpStallAfterFirstBytesEndsOnlyByInactivityBound();
    void httpPeerCloseEndsTheTransfer_data();
    void httpPeerCloseEndsTheTransfer();
    void httpFileCutInASizeLineWhileUnreadFails_data();
    void httpFileCutInASizeLineWhileUnreadFails();
    void httpFileEndIsProven_data();
    void httpFileEndIsProven();
    void bodyVerdicts_data();
    void bodyVerdicts();
    void httpFileTransferEndsItsConnection_data();
    void httpFileTransferEndsItsConnection();
    void httpEndQuestionFloodedEndsItsConnection_data();
    void httpEndQuestionFloodedEndsItsConnection();
    void httpMemoryBodyIsAskedForOnce_data();
    void httpMemoryBodyIsAskedForOnce();
    void httpFileEndProbeAnswers_data();
    void httpFileEndProbeAnswers();
    void httpCancelMidBody();
    void httpCancelWhenIdleDoesNothing();
    void httpDeletedMidTransferReleasesItsBuffer();
    void httpOpenDeviceIsUsedUnchanged();
    void httpDeviceThatCannotOpen();
    void httpOperations();
    void httpResume_data();
    void httpResume();
    void httpRedirectIsFollowed();
    void postRedirectByStatus_data();
    void postRedirectByStatus();
    void addressLoginAnswersOncePerRequest_data();
    void addressLoginAnswersOncePerRequest();
    void loginAnswersTheOfferedScheme_data();
    void loginAnswersTheOfferedScheme();
    void loginAskedForWithoutALogin_data();
    void loginAskedForWithoutALogin();
    void loginAnsweredPerRequest_data();
    void errorStatusInMemoryAnswersItsStatus_data();
    void errorStatusInMemoryAnswersItsStatus();
    void loginAnsweredPerRequest();
    void cameraAddresses_data();
    void cameraAddresses();
    void redirectTargets_data();
    void redirectTargets();
    void httpRedirectsStayOnTheFirstHostAndPort_data();
    void httpRedirectsStayOnTheFirstHostAndPort();
    void httpFailedWriteIsAnError_data();
    void httpFailedWriteIsAnError();
    void fullDiskIsNamed_data();
    void fullDiskIsNamed();
    void lengthPastAnyCardIsDamage_data();
    void lengthPastAnyCardIsDamage();
    void announcedLengthIsCheckedAtTheHead_data();
    void announcedLengthIsCheckedAtTheHead();
    void httpBodyCompleteness_data();
    void httpBodyCompleteness();
    void httpResumeAppendsOnlyWhereTheServerContinues_data();
    void httpResumeAppendsOnlyWhereTheServerContinues();
    void httpMemoryBodyIsCapped_data();
    void httpMemoryBodyIsCapped();
    void httpTotalTimeIsBoundedWhereTheSizeIsKnown_data();
    void httpTotalTimeIsBoundedWhereTheSizeIsKnown();
    void contentRangeParsing_data();
    void contentRangeParsing();

    void socketRawRequestBytes_data();
    void socketRawRequestBytes();
    void socketReplyAndReuse();
    void socketFailuresReportOnceAsError_data();
    void socketFailuresReportOnceAsError();
    void socketCancelMidReply();
    void socketRefusesLineBreaks_data();
    void socketRefusesLineBreaks();
    void socketReplySizeIsCapped();
    void socketTimeOutCountsThePeerNotAStallOfThisProgram();
    void httpTimeOutCountsFromTheWrittenRequest_data();
    void httpTimeOutCountsFromTheWrittenRequest();
};

void TestDownloaders::httpGetIntoMemoryAndRestartFromHandler()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    server.setFile("/a", kBody);
    server.setFile("/empty", QByteArray());
    HttpDownloader d(nullptr, new QNetworkAccessManager(&server));
    QList<HttpOutcome> outcomes;
    // The handler starts the next transfer on the same object: it must be accepted.
    connect(&d, &AbstractDownloader::downloadFinished, this,
            [&](QIODevice* device, Result result, const QString& text) {
                HttpOutcome out;
                out.result = result;
                out.text = text;
                out.busyInHandler = d.isBusy();
                device->seek(0);
                out.content = device->readAll();
                delete device;
                outcomes.append(out);
                if (outcomes.size() == 1)
                    d.startDownload(server.url("/empty"), false, nullptr, {}, QNetworkAccessManager::GetOperation);
            });
    d.startDownload(server.url("/a"), false, nullptr, {}, QNetworkAccessManager::GetOperation);
    QTRY_COMPARE(outcomes.size(), 2);
    QCOMPARE(outcomes.at(0).result, AbstractDownloader::DownloadResult_Ok);
    QCOMPARE(outcomes.at(0).text, QString());
    QCOMPARE(outcomes.at(0).content, kBody);
    QVERIFY(!outcomes.at(0).busyInHandler);
    // The second transfer starts from an empty memory buffer; its empty reply ends Ok.
    QCOMPARE(outcomes.at(1).result, AbstractDownloader::DownloadResult_Ok);
    QCOMPARE(outcomes.at(1).content, QByteArray());
    QVERIFY(!d.isBusy());
    // A transfer started now runs to its end: a second report of an earlier one, already on
    // its way, would have come before it.
    d.startDownload(server.url("/a"), false, nullptr, {}, QNetworkAccessManager::GetOperation);
    QTRY_COMPARE(outcomes.size(), 3);
    QCOMPARE(outcomes.at(2).content, kBody);
}

void TestDownloaders::sameReplyOnEitherPath_data()
{
    QTest::addColumn<QByteArray>("reply");   // the reply's bytes; "login": a challenge first; "loop": a redirect to itself
    QTest::addColumn<QString>("fileText");   // a file's end ("" ok); %URL% stands for the file's address
    QTest::addColumn<QByteArray>("bytes");   // what an ok end keeps; a failed file keeps at most its beginning
    QTest::addColumn<QString>("memoryText"); // the same URL read into memory
    const QString damaged = "The camera sent a damaged reply.";
    const QByteArray hello = "hello";
    const QString gzip = "The camera sent the file encoded (gzip) instead of as it is stored.";
    auto row = [](const char* name, const QByteArray& reply, const QString& fileText, const QByteArray& bytes,
                  const QString& memoryText) {
        QTest::newRow(name) << reply << fileText << bytes << memoryText;
    };
    row("chunked with a length",
        "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "", hello,
        "");
    row("a length twice, equal", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello", "", hello,
        "");
    const QString twoLengths = "The camera sent a damaged reply: its length is given as 5, 6.";
    row("a length twice, differing", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello",
        twoLengths, "", twoLengths);
    row("Basic then Digest", "login", "", hello, "");
    row("gzip with a length", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 5\r\n\r\nhello", gzip, "",
        gzip);
    row("deflate with a length", "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nContent-Length: 5\r\n\r\nhello",
        "The camera sent the file encoded (deflate) instead of as it is stored.", "",
        "The camera sent the file encoded (deflate) instead of as it is stored.");
    // The request asked for the body as stored; a transfer coding other than chunked is no file.
    row("gzip, chunked transfer coding",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", gzip, "", gzip);
    row("gzip transfer coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nhello", gzip, "", gzip);
    // No file, but an empty answer may be a command's whole answer.
    row("204", "HTTP/1.1 204 No Content\r\n\r\n", "The camera sent no content for %URL%.", "", "");
    row("205", "HTTP/1.1 205 Reset Content\r\n\r\n", "The camera sent no content for %URL%.", "", "");
    // An interim head goes before the reply proper.
    row("103 before the reply",
        "HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "",
        hello, "");
    // Taken as the network layer takes it: the name without the blank.
    row("a blank before a colon",
        "HTTP/1.1 200 OK\r\nContent-Type : video/mp4\r\nTransfer-Encoding : chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
        "", hello, "");
    const QString noTarget = "The camera refused the request (HTTP status 300).";
    row("300 without Location", "HTTP/1.1 300 Multiple Choices\r\nContent-Length: 5\r\n\r\nhello", noTarget, "",
        noTarget);
    const QString moved = "The camera refused the request (HTTP status 301).";
    row("301 without Location", "HTTP/1.1 301 Moved Permanently\r\nContent-Length: 5\r\n\r\nhello", moved, "", moved);
    const QString missing = "The camera refused the request (HTTP status 404).";
    row("404", "HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n\r\nhello", missing, "", missing);
    const QString loop = "The camera's redirects go round in a loop.";
    row("redirect loop", "loop", loop, "", loop);
    const QString endless = "Other error. Message:'Too many redirects'.";
    row("endless redirects", "onwards", endless, "", endless);
    const QString hugeLength = "The camera sent a damaged reply: its length is given as 10000000000000000.";
    row("a length of 10^16", "huge", hugeLength, "", hugeLength);
    row("junk after a cut chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel\r\nzz\r\n", damaged,
        "hel\r\n", damaged);
    row("endless trailers", "trailers", damaged, hello, damaged);
    row("chunk size past 64 bits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\nhello",
        damaged, "", damaged);
    // Heads are held to 64 KiB on every path.
    row("head past 64 KiB", "HTTP/1.1 200 OK\r\nX-Pad: " + QByteArray(70 * 1024, 'p') + "\r\nContent-Length: 5\r\n\r\nhello",
        damaged, "", damaged);
}

// Every reply of a GET is judged alike whatever carries it: a file or a reply in memory, over
// http or https, from an address with a login in it or without.
void TestDownloaders::sameReplyOnEitherPath()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, fileText);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, memoryText);
    auto serve = [reply](FakeHttpServer& server) {
        server.setHandler("/f", [reply](const FakeHttpServer::Request& r) {
            if (!r.header("Range").isEmpty()) {
                // The end question of a chunked file: nothing follows its five bytes.
                FakeHttpServer::Reply end = FakeHttpServer::status(416);
                end.headers.append(qMakePair(QByteArray("Content-Range"), QByteArray("bytes */5")));
                return end;
            }
            if (reply == "trailers") {
                FakeHttpServer::Reply endless;
                endless.headers.append(qMakePair(QByteArray("Transfer-Encoding"), QByteArray("chunked")));
                endless.stream = [](int index) {
                    return index == 0 ? QByteArray("5\r\nhello\r\n0\r\n") : "X-Pad: " + QByteArray(1024, 'p') + "\r\n";
                };
                endless.streamIntervalMs = 1;
                endless.streamMaxChunks = 1000;
                return endless;
            }
            if (reply == "huge") {
                FakeHttpServer::Reply huge;
                huge.announceLength = false;
                huge.headers.append(qMakePair(QByteArray("Content-Length"), QByteArray("10000000000000000")));
                huge.body = QByteArray(4096, 'h');
                huge.stallAfter = 5;
                return huge;
            }
            if (reply == "loop" || reply == "onwards") {
                FakeHttpServer::Reply again = FakeHttpServer::status(302);
                again.location = reply == "loop" ? "/f?2" : "/f?" + QByteArray::number(r.query.toString().toInt() + 1);
                return again;
            }
            if (reply == "login") {
                if (r.header("Authorization").isEmpty()) {
                    FakeHttpServer::Reply login = FakeHttpServer::status(401);
                    login.headers.append(qMakePair(QByteArray("WWW-Authenticate"), QByteArray(R"(Basic realm="cam")")));
                    login.headers.append(qMakePair(QByteArray("WWW-Authenticate"),
                                                   QByteArray(R"(Digest realm="cam", nonce="5e1f", qop="auth")")));
                    return login;
                }
                FakeHttpServer::Reply ok;
                ok.body = "hello";
                return ok;
            }
            return rawReply(reply);
        });
    };
    auto login = [](HttpDownloader& d) {
        d.setDigestLogin([](const QUrl&, QString* user, QString* password) {
            *user = "u";
            *password = "p";
            return true;
        });
    };
    struct Path {
        const char* name;
        bool tls;
        bool file;
        bool callersRequest = false; // startRequest, which follows redirects where the request asks
        bool addressLogin = false;   // "u:p@" in the address instead of a login given to the downloader
    };
    for (const Path& path : {Path{"own connection", false, true}, Path{"https file", true, true},
                             Path{"memory", false, false}, Path{"memory, the caller's request", false, false, true},
                             Path{"memory, from an address with a login", false, false, false, true},
                             Path{"memory over https", true, false}}) {
        HttpRig rig;
        QVERIFY(path.tls ? startTls(rig.server) : rig.server.start());
        serve(rig.server);
        if (!path.addressLogin)
            login(rig.d);
        rig.d.set_ignoreSSLErrors(true);
        rig.d.setStallTimeout(1000);
        QFile target(kxtest::homePath() + "/same-reply.bin");
        if (path.callersRequest) {
            QNetworkRequest request(QUrl(rig.server.url("/f")));
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
            rig.d.startRequest(request, nullptr, {}, QNetworkAccessManager::GetOperation);
        } else if (path.addressLogin) {
            rig.d.startDownload(rig.server.url("/f").replace("://", "://u:p@"), false, nullptr, {},
                                QNetworkAccessManager::GetOperation);
        } else {
            rig.get("/f", path.file ? &target : nullptr);
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.out.reports, 1, 60000);
        const QString text = path.file ? fileText : memoryText;
        const QString expected = QString(text).replace("%URL%", rig.server.url("/f"));
        QVERIFY2(rig.out.text == expected, qPrintable(QString("%1: %2").arg(path.name, rig.out.text)));
        QCOMPARE(rig.out.result == AbstractDownloader::DownloadResult_Ok, expected.isEmpty());
        if (expected.isEmpty())
            QVERIFY2(rig.out.content == bytes, path.name);
        else if (path.file)
            QVERIFY2(bytes.startsWith(rig.out.content), qPrintable(QString("%1: %2").arg(path.name, rig.out.content.toHex())));
        // Bounded by the redirects followed, not by the time they take on a busy machine.
        if (reply == "loop" || reply == "onwards")
            QVERIFY2(rig.server.requests().size() <= 51, path.name);
    }
}

void TestDownloaders::ownConnectionEdges_data()
{
    QTest::addColumn<QString>("edge");
    QTest::addColumn<bool>("file");
    QTest::addColumn<QString>("text"); // the end's text; empty: ok with the bytes "hello"
    QTest::addColumn<int>("requests"); // requests the server saw at most
    QTest::addColumn<int>("pieces");   // pieces of an endless answer served at most; 0: not counted
    const QString unproven = "The download could not be confirmed as complete: the server did not answer whether "
                             "the file ends after 5 bytes.";
    const QString cut = "The connection was closed before the transfer was complete.";
    const QString damaged = "The camera sent a damaged reply.";
    QTest::newRow("head in time, body after the reply time-out, file") << "late body" << true << QString() << 2 << 0;
    QTest::newRow("head in time, body after the reply time-out, memory") << "late body" << false << QString() << 1 << 0;
    QTest::newRow("head dripped past the time-out") << "dripped head" << true << "Connection timeout." << 1 << 0;
    QTest::newRow("close before the head") << "cut head" << true << cut << 1 << 0;
    QTest::newRow("end question never answered") << "silent end" << true << unproven << 2 << 0;
    QTest::newRow("end question redirected, then 416") << "redirected end" << true << QString() << 3 << 0;
    QTest::newRow("100 Continue before the reply") << "continue" << true << QString() << 1 << 0;
    QTest::newRow("https file, end question answered 416") << "tls 416" << true << QString() << 2 << 0;
    QTest::newRow("https file, end question answered with an endless 206") << "tls 206" << true << cut << 2 << 0;
    // The answer is dropped at its head, not read until a time-out.
    QTest::newRow("https file, end question answered with a slow endless 206") << "tls slow 206" << true << cut << 2
                                                                               << 9;
    // The head from its status line to its blank line is held to 64 KiB exactly, wherever the
    // reads that bring it end.
    QTest::newRow("head of 64 KiB") << "head 65536" << true << QString() << 1 << 0;
    QTest::newRow("head of 64 KiB and a byte") << "head 65537" << true << damaged << 1 << 0;
    QTest::newRow("head of 64 KiB and a byte, memory") << "head 65537" << false << damaged << 1 << 0;
    QTest::newRow("head of 100 KiB") << "head 102400" << true << damaged << 1 << 0;
    // Dripped in 60 KiB pieces: the blank line comes in the read that passes the bound.
    QTest::newRow("head of 65 KiB, its end in the read that crosses 64 KiB") << "dripped head 66560" << true << damaged
                                                                             << 1 << 0;
}

// What the own connection (and an https file) meets at the edges of a reply's time and framing.
void TestDownloaders::ownConnectionEdges()
{
    QFETCH(QString, edge);
    QFETCH(bool, file);
    QFETCH(QString, text);
    QFETCH(int, requests);
    QFETCH(int, pieces);
    HttpRig rig;
    QVERIFY(edge.startsWith("tls") ? startTls(rig.server) : rig.server.start());
    rig.d.set_ignoreSSLErrors(true);
    rig.d.set_timeout(edge == "dripped head" || edge == "late body" ? 300 : 2000);
    rig.d.setStallTimeout(edge == "silent end" ? 60000 : 5000);
    int served = 0;
    rig.server.setHandler("/f", [edge, &served](const FakeHttpServer::Request& r) {
        FakeHttpServer::Reply reply;
        reply.body = "hello";
        const bool endQuestion = !r.header("Range").isEmpty();
        if (endQuestion) {
            if (edge == "silent end")
                reply.silent = true;
            if (edge == "redirected end") {
                reply = FakeHttpServer::status(302);
                reply.location = "/g";
            }
            if (edge == "tls 206" || edge == "tls slow 206") {
                const bool slow = edge == "tls slow 206";
                reply.status = 206;
                reply.headers.append(qMakePair(QByteArray("Content-Range"), QByteArray("bytes 5-99999999/100000000")));
                reply.stream = [slow, &served](int) {
                    ++served;
                    return QByteArray(slow ? 1024 : 16 * 1024, 'x');
                };
                reply.streamIntervalMs = slow ? 100 : 1;
            }
            return reply; // past the end of "hello": 416
        }
        if (edge.startsWith("dripped head ")) {
            // The fake's own head lines, then the padding that makes the head this long.
            const QByteArray own = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: application/octet-stream\r\n"
                                   "Connection: close\r\nX-Pad: \r\n\r\n";
            reply.headers.append(qMakePair(QByteArray("X-Pad"), QByteArray(edge.mid(13).toInt() - own.size(), 'p')));
            reply.dripHead = true;
            reply.chunkBytes = 60 * 1024;
            reply.chunkIntervalMs = 50;
            return reply;
        }
        if (edge.startsWith("head ")) {
            QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Pad: \r\n\r\n";
            head.insert(head.indexOf("X-Pad: ") + 7, QByteArray(edge.mid(5).toInt() - head.size(), 'p'));
            return rawReply(head + "hello");
        }
        reply.announceLength = false;
        if (edge == "late body") {
            // The head at once; the body only after the reply time-out, then the close.
            reply.stream = [](int index) { return index == 0 ? QByteArray("") : index == 1 ? QByteArray("hello") : QByteArray(); };
            reply.streamIntervalMs = 600;
        } else if (edge == "dripped head") {
            reply.announceLength = true;
            reply.dripHead = true;
            reply.chunkBytes = 4;
            reply.chunkIntervalMs = 100;
        } else if (edge == "cut head") {
            return rawReply("HTTP/1.1 200 OK\r\nContent-Le");
        } else if (edge == "continue") {
            return rawReply("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
        }
        return reply;
    });
    rig.server.setHandler("/g", [](const FakeHttpServer::Request&) {
        FakeHttpServer::Reply reply;
        reply.body = "hello";
        return reply;
    });
    QFile target(kxtest::homePath() + "/edge.bin");
    rig.get("/f", file ? &target : nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(rig.out.reports, 1, 15000);
    QVERIFY2(rig.out.text == text, qPrintable(rig.out.text));
    if (text.isEmpty())
        QCOMPARE(rig.out.content, QByteArray("hello"));
    QVERIFY2(rig.server.requests().size() <= requests, qPrintable(QString::number(rig.server.requests().size())));
    if (pieces > 0)
        QVERIFY2(served <= pieces, qPrintable(QString::number(served)));
    if (edge == "redirected end") {
        // The question keeps its range through the redirect.
        QCOMPARE(rig.server.requests().last().path, QString("/g"));
        QCOMPARE(rig.server.requests().last().header("Range"), QByteArray("bytes=5-"));
    }
}

// A GET is read by the own connection only: an address of another scheme is no web request.
void TestDownloaders::otherSchemesAreRefused()
{
    HttpRig rig;
    rig.d.startDownload("file:///etc/hostname", false, nullptr, {}, QNetworkAccessManager::GetOperation);
    QCOMPARE(rig.out.reports, 1);
    QCOMPARE(rig.out.result, AbstractDownloader::DownloadResult_Error);
    QCOMPARE(rig.out.text, QString("Other error. Message:'Protocol \"file\" is unknown'."));
    QVERIFY(!rig.d.isBusy());
}

void TestDownloaders::interimStatusIsNoAnswerInMemory_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("addressLogin");
    QTest::addColumn<bool>("post"); // a command's POST, read by the same rules as a GET
    QTest::newRow("https") << true << false << false;
    QTest::newRow("a login in the address") << false << true << false;
    QTest::newRow("a POST") << false << false << true;
    QTest::newRow("a POST over https") << true << false << true;
}

// A 103 goes before the reply proper: the reply after it is the answer, never an empty one.
void TestDownloaders::interimStatusIsNoAnswerInMemory()
{
    QFETCH(bool, tls);
    QFETCH(bool, addressLogin);
    QFETCH(bool, post);
    HttpRig rig;
    QVERIFY(tls ? startTls(rig.server) : rig.server.start());
    rig.d.set_ignoreSSLErrors(true);
    rig.server.setRoute("/f", rawReply("HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n"
                                       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"));
    QString url = rig.server.url("/f");
    if (addressLogin)
        url.replace("://", "://u:p@");
    if (post) {
        QNetworkRequest request{QUrl(url)};
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        rig.d.startRequest(request, nullptr, "{\"name\":\"x\"}", QNetworkAccessManager::PostOperation);
    } else {
        rig.d.startDownload(url, false, nullptr, {}, QNetworkAccessManager::GetOperation);
    }
    QTRY_COMPARE(rig.out.reports, 1);
    QVERIFY2(rig.out.result == AbstractDownloader::DownloadResult_Ok, qPrintable(rig.out.text));
    QCOMPARE(rig.out.content, QByteArray("hello"));
    if (post) {
        const FakeHttpServer::Request sent = rig.server.requests().value(0);
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.body, QByteArray("{\"name\":\"x\"}"));
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/json"));
    }
}

// The own connection holds at most its read buffer of a reply in this process.
void TestDownloaders::ownConnectionReadBufferIsBounded()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    server.setFile("/f", kBody);
    bool ended = false;
    HttpWire::Handlers handlers;
    handlers.head = [](const HttpWire::Head&, HttpWire::Frame* frame) {
        frame->framing = HttpWire::Framing::Unframed;
        return true;
    };
    handlers.body = [](const char*, qint64) { return true; };
    handlers.end = [&ended](HttpWire::End, const QString&) { ended = true; };
    auto* wire = new HttpWire(handlers);
    wire->start(QUrl(server.url("/f")), "GET", {});
    auto* socket = wire->findChild<QTcpSocket*>();
    QVERIFY(socket);
    QCOMPARE(socket->readBufferSize(), HttpWire::kReadBufferBytes);
    QTRY_VERIFY(ended);
    wire->dispose();
}

void TestDownloaders::postCutAfterItsFirstByteIsNotSentAgain_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("cut after its first byte") << QByteArray("H");
    QTest::newRow("cut in its head") << QByteArray("HTTP/1.1 200 OK\r\nContent-Le");
    QTest::newRow("cut in its body") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nhel");
}

// A command whose reply began may have been carried out: it fails instead of going again.
void TestDownloaders::postCutAfterItsFirstByteIsNotSentAgain()
{
    QFETCH(QByteArray, reply);
    HttpRig rig;
    QVERIFY(rig.server.start());
    rig.server.setRoute("/c", rawReply(reply));
    rig.d.startDownload(rig.server.url("/c"), false, nullptr, "{}", QNetworkAccessManager::PostOperation);
    QTRY_COMPARE(rig.out.reports, 1);
    QCOMPARE(rig.out.result, AbstractDownloader::DownloadResult_Error);
    QVERIFY2(!rig.out.text.startsWith("Other error"), qPrintable(rig.out.text));
    QCOMPARE(rig.server.hits("/c"), 1);
}

void TestDownloaders::httpFailures_data()
{
    QTest::addColumn<FakeHttpServer::Route>("route");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("timeoutMs"); // the wait for the reply's head
    QTest::addColumn<QString>("textStart");

    // Far longer than a starved machine takes to answer where the answer is what counts.
    FakeHttpServer::Route missing;
    missing.status = 404;
    QTest::newRow("404") << missing << false << 10000 << "The camera refused the request (HTTP status 404).";
    QTest::newRow("refused connection") << FakeHttpServer::Route() << true << 10000 << "Other error. Message:'";
    FakeHttpServer::Route late;
    late.body = kBody;
    late.firstByteDelayMs = 3000;
    QTest::newRow("no first byte in time") << late << false << 300 << "Connection timeout.";
}

void TestDownloaders::httpFailures()
{
    QFETCH(FakeHttpServer::Route, route);
    QFETCH(bool, refused);
    QFETCH(int, timeoutMs);
    QFETCH(QString, textStart);
    HttpRig rig;
    QVERIFY(rig.server.start());
    rig.server.setRoute("/f", route);
    rig.d.set_timeout(timeoutMs);
    const QString url = refused ? QString("http://127.0.0.1:%1/f").arg(closedPort()) : rig.server.url("/f");
    rig.d.startDownload(url, false, nullptr, {}, QNetworkAccessManager::GetOperation);
    QTRY_COMPARE_WITH_TIMEOUT(rig.out.reports, 1, 20000);
    QCOMPARE(rig.out.result, AbstractDownloader::DownloadResult_Error);
    QVERIFY2(rig.out.text.startsWith(textStart), qPrintable(rig.out.text));
    QVERIFY(!rig.d.isBusy());
    // A transfer started now runs to its end: a second report of the failed one, already on
    // its way, would have come before it.
    rig.server.setFile("/next", kBody);
    rig.d.set_timeout(10000);
    rig.get("/next");
    QTRY_COMPARE_WITH_TIMEOUT(rig.out.reports, 2, 15000);
    QCOMPARE(rig.out.result, AbstractDownloader::DownloadResult_Ok);
    QCOMPARE(rig.out.content, kBody);
}

void TestDownloaders::httpStallAfterFirstBytesEndsOnlyByInactivityBound()
{
    HttpRig rig;
    QVERIFY(rig.server.start());
    FakeHttpServer::Route route;
    route.body = kBody;
    route.stallAfter = 10;
    rig.server.setRoute("/stall", route);
    // The first bytes come well within the first-byte time-out even on a busy machine, and the
    // inactivity bound is far beyond it.
    rig.d.set_timeout(1000);
    rig.d.setStallTimeout(3000);
    QElapsedTimer clock;
    clock.start();
    rig.get("/stall");
    QTRY_COMPARE_WITH_TIMEOUT(rig.out.reports, 1, 20000);
    // The first-byte time-out (1 s) did not end it; the inactivity bound did.
    QVERIFY2(clock.elapsed() >= 2500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(rig.out.result, AbstractDownloader::DownloadResult_Error);
    QCOMPARE(rig.out.text, QString("Connection timeout."));
    QCOMPARE(rig.out.content, kBody.left(10));
}

void TestDownloaders::httpPeerCloseEndsTheTransfer_data()
{
    QTest::addColumn<QByteArray>("last");
    QTest::addColumn<bool>("post");
    QTest::addColumn<QByteArray>("received");
    // Qt's network layer closes such a connection without a word to the reply.
    QTest::newRow("closed in a chunk's size line") << QByteArray("12") << false << QByteArray("hello");
    QTest::newRow("closed after a broken size line") << QByteArray("\0\0\xff\xd8zz", 6) << false << QByteArray("hello");
    QTest::newRow("closed in a chunk's size line, POST") << QByteArray("12") << true << QByteArray("hello");
    QTest::newRow("closed in a chunk") << QByteArray("50\r\nhel") << false << QByteArray("hellohel");
}

// A peer that closes mid-body ends the transfer as failed long before the stall time-out.
void TestDownloaders::httpPeerCloseEndsTheTransfer()
{
#if defined(Q_OS_LINUX)
    QFETCH(QByteArray, last);
    QFETCH(bool, post);
    QFETCH(QByteArray, received);
    ClosingPeer peer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", last);
    QVERIFY(peer.port() != 0);
    QNetworkAccessManager manager;
    HttpDownloader d(nullptr, &manager);
    HttpOutcome out;
    QBuffer body;
    body.open(QIODevice::ReadWrite);
    out.callerDevice = &body;
    watch(d, out);
    d.setStallTimeout(60000);
    d.startDownload(QStringLiteral("http://127.0.0.1:%1/x").arg(peer.port()), false, &body,
                    post ? QByteArray("{}") : QByteArray(),
                    post ? QNetworkAccessManager::PostOperation : QNetworkAccessManager::GetOperation);
    QTRY_VERIFY_WITH_TIMEOUT(body.size() >= 5 || out.reports > 0, 15000);
    peer.release();
    QTRY_COMPARE_WITH_TIMEOUT(out.reports, 1, 15000);
    QCOMPARE(out.result, AbstractDownloader::DownloadResult_Error);
    QCOMPARE(out.content, received);
    QVERIFY2(!out.text.startsWith("Other error."), qPrintable(out.text));
#else
    QSKIP("The peer closes with TCP_CORK, which only Linux has.");
#endif
}

// The cut of the size line arrives while the program has not read what came before it (its
// GUI thread is held up), so the network layer meets the closed connection only later: it then
// takes the cut for the body's end.
void TestDownloaders::httpFileCutInASizeLineWhileUnreadFails_data()
{
    QTest::addColumn<bool>("listed");
    QTest::newRow("size not listed") << false;
    QTest::newRow("size listed") << true;
}

void TestDownloaders::httpFileCutInASizeLineWhileUnreadFails()
{
#if defined(Q_OS_LINUX)
    QFETCH(bool, listed);
    const QByteArray file = fileBytes(64 * 64 * 1024);
    const QByteArray encoded = chunked(file, {64 * 1024});
    const int chunkBytes = 5 + 2 + 64 * 1024 + 2;
    const QByteArray head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // First past the size where a chunked body used to be read without a limit, then far
    // more than the read limit, and the next size line cut short.
    ClosingPeer peer(head + encoded.left(5 * chunkBytes), encoded.mid(5 * chunkBytes, 55 * chunkBytes) + "10000");
    QVERIFY(peer.port() != 0);
    QNetworkAccessManager manager;
    HttpDownloader d(nullptr, &manager);
    HttpOutcome out;
    QFile target(kxtest::homePath() + "/held.bin");
    out.callerDevice = &target;
    watch(d, out);
    d.setStallTimeout(60000);
    if (listed)
        d.setExpectedSize(file.size());
    d.startDownload(QStringLiteral("http://127.0.0.1:%1/f").arg(peer.port()), false, &target, {},
                    QNetworkAccessManager::GetOperation);
    QTRY_VERIFY_WITH_TIMEOUT(target.size() >= 5 * 64 * 1024 || out.reports > 0, 15000);
    QCOMPARE(out.reports, 0);
    peer.release();
    // This thread held up until the rest and the close have gone out.
    QVERIFY(peer.waitClosed());
    QTRY_COMPARE_WITH_TIMEOUT(out.reports, 1, 15000);
    QVERIFY2(out.result != AbstractDownloader::DownloadResult_Ok, qPrintable(out.text));
    QVERIFY(!d.lastTransferVerified());
    QVERIFY(file.startsWith(out.content));
#else
    QSKIP("The peer closes with TCP_CORK, which only Linux has.");
#endif
}

void TestDownloaders::httpFileEndIsProven_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArrayList>("pieces");
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("listed"); // the caller gives the file's size
    QTest::addColumn<bool>("rangesServed"); // false: a range is answered with the whole file (200)
    QTest::addColumn<bool>("ok");

    // Past the first 256 KiB, where Qt's own end of a chunked body was once taken as proof.
    const QByteArray file = fileBytes(6 * 64 * 1024);
    const QByteArray encoded = chunked(file, {64 * 1024});
    const int chunkBytes = 5 + 2 + 64 * 1024 + 2; // "10000\r\n", the data, "\r\n"
    const QByteArray fiveChunks = encoded.left(5 * chunkBytes);
    const QByteArray te = "Transfer-Encoding: chunked";
    const QByteArray small = fileBytes(2000);
    QList<int> tiny;
    for (int n = 1; n <= 8; ++n)
        tiny.append(n);
    QByteArrayList tinyPieces;
    const QByteArray tinyEncoded = chunked(small, tiny);
    for (int at = 0, n = 1; at < tinyEncoded.size(); at += n, n = n % 8 + 1)
        tinyPieces.append(tinyEncoded.mid(at, n));
    // A pause of 1.2 s (empty pieces send nothing), longer than two checks of the connection.
    QByteArrayList paused = piecesOf(chunked(fileBytes(200 * 1024), {64 * 1024}), 16 * 1024);
    for (int i = 0; i < 24; ++i)
        paused.insert(paused.size() / 2, QByteArray(""));
    const QByteArray large = fileBytes(3 * 1024 * 1024 + 17);

    struct Row {
        const char* name;
        QByteArray header;
        QByteArrayList pieces;
        int intervalMs;
        QByteArray file;
        bool ok;
    };
    const QList<Row> rows{
        {"cut in a chunk's size line", te, piecesOf(fiveChunks + "10000", 64 * 1024), 1, file, false},
        {"cut in a chunk", te, piecesOf(fiveChunks + "10000\r\n" + file.mid(5 * 65536, 100), 64 * 1024), 1, file,
         false},
        {"cut at a chunk boundary", te, piecesOf(fiveChunks, 64 * 1024), 1, file, false},
        {"short Content-Length", "Content-Length: " + QByteArray::number(file.size()),
         piecesOf(file.left(300 * 1024), 64 * 1024), 1, file, false},
        {"unframed body closed early", QByteArray(), piecesOf(file.left(300 * 1024), 64 * 1024), 1, file, false},
        {"chunked, 1-8 byte chunks and pieces", te, tinyPieces, 1, small, true},
        {"chunked, with a pause", te, paused, 50, fileBytes(200 * 1024), true},
        {"chunked, closed right after its last chunk", te, {chunked(small, {512})}, 1, small, true},
        {"large chunked body", te, piecesOf(chunked(large, {64 * 1024}), 256 * 1024), 1, large, true},
        {"unframed body", QByteArray(), piecesOf(file, 64 * 1024), 1, file, true},
        {"announced length", "Content-Length: " + QByteArray::number(file.size()), piecesOf(file, 64 * 1024), 1,
         file, true},
    };
    for (const Row& row : rows) {
        for (const bool listed : {false, true}) {
            QTest::newRow(qPrintable(QString::fromLatin1(row.name) + (listed ? ", size listed" : "")))
                << row.header << row.pieces << row.intervalMs << row.file << listed << true << row.ok;
        }
        // A chunked body proves its end by its framing, whatever the server does with ranges.
        if (row.header == te) {
            QTest::newRow(qPrintable(QString::fromLatin1(row.name) + ", server ignores ranges"))
                << row.header << row.pieces << row.intervalMs << row.file << false << false << row.ok;
        }
    }
    // A body that only its connection ends cannot be proven by a server that ignores ranges.
    QTest::newRow("unframed body, server ignores ranges")
        << QByteArray() << piecesOf(file, 64 * 1024) << 1 << file << false << false << false;
    QTest::newRow("unframed body, server ignores ranges, size listed")
        << QByteArray() << piecesOf(file, 64 * 1024) << 1 << file << true << false << true;
}

// A file is complete when its length is known and reached, or when its server says nothing
// follows; no cut file ends as a success, and whole ones arrive byte for byte.
void TestDownloaders::httpFileEndIsProven()
{
    QFETCH(QByteArray, header);
    QFETCH(QByteArrayList, pieces);
    QFETCH(int, intervalMs);
    QFETCH(QByteArray, file);
    QFETCH(bool, listed);
    QFETCH(bool, rangesServed);
    QFETCH(bool, ok);
    HttpRig rig;
    QVERIFY(rig.server.start());
    serveFile(rig.server, "/f", file, header, pieces, intervalMs, rangesServed);
    rig.d.setStallTimeout(60000);
    if (listed)
        rig.d.setExpectedSize(file.size());
    QFile target(kxtest::homePath() + "/end-proof.bin");
    rig.get("/f", &target);
    QTRY_COMPARE_WITH_TIMEOUT(rig.out.reports, 1, 30000);
    QVERIFY2((rig.out.result == AbstractDownloader::DownloadResult_Ok) == ok, qPrintable(rig.out.text));
    QCOMPARE(rig.d.lastTransferVerified(), ok);
    if (ok)
        QVERIFY(rig.out.content == file);
    else
        QVERIFY(file.startsWith(rig.out.content));
    // A cut says so in this program's words, not the network layer's.
    QVERIFY2(!rig.out.text.startsWith("Other error."), qPrintable(rig.out.text));
}

void TestDownloaders::bodyVerdicts_data()
{
    using F = HttpDownloader::Framing;
    using M = HttpDownloader::EndMark;
    using V = HttpDownloader::Verdict;
    QTest::addColumn<int>("framing");
    QTest::addColumn<int>("mark");
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("announced");
    QTest::addColumn<qint64>("listed");
    QTest::addColumn<bool>("askable");
    QTest::addColumn<int>("probeStatus"); // -1: not asked
    QTest::addColumn<QByteArray>("probeRange");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    const QString cut = "The connection was closed before the transfer was complete.";
    const QString unproven = "The download could not be confirmed as complete: the server did not answer whether "
                             "the file ends after 5 bytes.";
    const QString short5of9 = "Incomplete download: 5 of 9 bytes received.";
    const QByteArray none;
    auto row = [&](const char* name, F f, M m, qint64 received, qint64 announced, qint64 listed, bool askable,
                   int probe, const QByteArray& range, V::Kind kind, const QString& text) {
        QTest::newRow(name) << int(f) << int(m) << received << announced << listed << askable << probe << range
                            << int(kind) << text;
    };
    row("length reached", F::Length, M::Framed, 9, 9, -1, true, -1, none, V::Complete, "");
    row("length, closed early", F::Length, M::None, 5, 9, -1, true, -1, none, V::Failed, cut);
    row("length, ended short", F::Length, M::Framed, 5, 9, -1, true, -1, none, V::Failed, short5of9);
    row("last chunk came", F::Chunked, M::Framed, 5, -1, -1, true, -1, none, V::Complete, "");
    row("last chunk came, short of the listing", F::Chunked, M::Framed, 5, -1, 9, true, -1, none, V::Failed,
        short5of9);
    row("chunked, closed before the last chunk", F::Chunked, M::None, 5, -1, -1, true, -1, none, V::Failed, cut);
    row("chunked, closed before the last chunk, size listed", F::Chunked, M::None, 9, -1, 9, true, -1, none,
        V::Failed, cut);
    row("chunked, the network layer's word, in memory", F::Chunked, M::Claimed, 5, -1, -1, false, -1, none,
        V::Unverified, "");
    row("chunked, the network layer's word, a file", F::Chunked, M::Claimed, 5, -1, -1, true, -1, none,
        V::AskServer, "");
    row("unframed, in memory", F::Unframed, M::None, 5, -1, -1, false, -1, none, V::Unverified, "");
    row("unframed, listed size reached", F::Unframed, M::None, 9, -1, 9, true, -1, none, V::Complete, "");
    row("unframed, short of the listing", F::Unframed, M::None, 5, -1, 9, true, -1, none, V::Failed, short5of9);
    row("unframed file, not asked yet", F::Unframed, M::None, 5, -1, -1, true, -1, none, V::AskServer, "");
    row("unframed file, 416 at its end", F::Unframed, M::None, 5, -1, -1, true, 416, "bytes */5", V::Complete, "");
    row("unframed file, 416 without a length", F::Unframed, M::None, 5, -1, -1, true, 416, none, V::Complete, "");
    row("unframed file, 416 elsewhere", F::Unframed, M::None, 5, -1, -1, true, 416, "bytes */9", V::Failed,
        unproven);
    row("unframed file, 206", F::Unframed, M::None, 5, -1, -1, true, 206, "bytes 5-8/9", V::Failed, cut);
    row("unframed file, 200", F::Unframed, M::None, 5, -1, -1, true, 200, none, V::Failed, unproven);
    row("unframed file, no answer", F::Unframed, M::None, 5, -1, -1, true, 0, none, V::Failed, unproven);
}

// The one place that decides whether a body that ended is the whole file.
void TestDownloaders::bodyVerdicts()
{
    QFETCH(int, framing);
    QFETCH(int, mark);
    QFETCH(qint64, received);
    QFETCH(qint64, announced);
    QFETCH(qint64, listed);
    QFETCH(bool, askable);
    QFETCH(int, probeStatus);
    QFETCH(QByteArray, probeRange);
    QFETCH(int, kind);
    QFETCH(QString, text);
    HttpDownloader::BodyEnd end;
    end.framing = HttpDownloader::Framing(framing);
    end.mark = HttpDownloader::EndMark(mark);
    end.received = received;
    end.announced = announced;
    end.listed = listed;
    end.askable = askable;
    end.probed = probeStatus >= 0;
    end.probeStatus = qMax(0, probeStatus);
    end.probeRange = probeRange;
    const HttpDownloader::Verdict verdict = HttpDownloader::judgeBody(end);
    QCOMPARE(int(verdict.kind), kind);
    QCOMPARE(verdict.text, text);
}

void TestDownloaders::httpFileTransferEndsItsConnection_data()
{
    QTest::addColumn<int>("probeStatus");   // 0: no end question; the body is a fast tiny-chunk one
    QTest::addColumn<int>("pieceBytes");    // of the answer's endless body
    QTest::addColumn<int>("intervalMs");    // between its pieces
    QTest::addColumn<QString>("text");      // empty: the download is complete
    QTest::addColumn<int>("maxPieces");     // of the answer's body served at most; 0: any number
    const QString cut = "The connection was closed before the transfer was complete.";
    const QString unproven = "The download could not be confirmed as complete: the server did not answer whether "
                             "the file ends after 5 bytes.";
    QTest::newRow("1-8 byte chunks at full speed") << 0 << 0 << 0 << QString() << 0;
    QTest::newRow("end question answered 200 with an endless body") << 200 << 256 * 1024 << 1 << unproven << 0;
    QTest::newRow("end question answered 416 with an endless body") << 416 << 256 * 1024 << 1 << QString() << 0;
    QTest::newRow("end question answered 404 with an endless body") << 404 << 256 * 1024 << 1 << unproven << 0;
    QTest::newRow("end question answered 206, its body keeps coming") << 206 << 1024 << 50 << cut << 10;
}

// A file transfer that ends closes its connection whatever the server still sends, and the next
// request to the same server goes through.
void TestDownloaders::httpFileTransferEndsItsConnection()
{
    QFETCH(int, probeStatus);
    QFETCH(int, pieceBytes);
    QFETCH(int, intervalMs);
    QFETCH(QString, text);
    QFETCH(int, maxPieces);
    HttpRig rig;
    QVERIFY(rig.server.start());
    const QByteArray tinyFile = fileBytes(1024 * 1024);
    QList<int> tiny;
    for (int n = 1; n <= 8; ++n)
        tiny.append(n);
    const QByteArrayList tinyPieces = piecesOf(chunked(tinyFile, tiny), 64 * 1024);
    const QByteArray endlessPiece =
        pieceBytes > 0 ? QByteArray::number(pieceBytes, 16) + "\r\n" + QByteArray(pieceBytes, 'e') + "\r\n" : QByteArray();
    int served = 0;
    bool closed = false;
    rig.server.setHandler("/f", [&](const FakeHttpServer::Request& r) {
        FakeHttpServer::Reply reply;
        reply.closed = [&closed] { closed = true; };
        if (probeStatus == 0) {
            // A server that ignores ranges; no end question is asked of a chunked body.
            reply.headers.append(qMakePair(QByteArray("Transfer-Encoding"), QByteArray("chunked")));
            reply.streamIntervalMs = 1;
            reply.stream = [tinyPieces](int i) { return i < tinyPieces.size() ? tinyPieces.at(i) : QByteArray(); };
            return reply;
        }
        if (r.header("Range").isEmpty()) {
            reply.body = "hello";
            reply.announceLength = false;
            reply.closed = nullptr;
            return reply;
        }
        reply.status = probeStatus;
        reply.headers.append(qMakePair(QByteArray("Transfer-Encoding"), QByteArray("chunked")));
        if (probeStatus == 416)
            reply.headers.append(qMakePair(QByteArray("Content-Range"), QByteArray("bytes */5")));
        reply.streamIntervalMs = intervalMs;
        reply.stream = [&served, endlessPiece](int) {
            ++served;
            return endlessPiece;
        };
        return reply;
    });
    QFile target(kxtest::homePath() + "/own-connection.bin");
    rig.get("/f", &target);
    QTRY_COMPARE_WITH_TIMEOUT(rig.out.reports, 1, 20000);
    QCOMPARE(rig.out.text, text);
    QCOMPARE(rig.out.result == AbstractDownloader::DownloadResult_Ok, text.isEmpty());
    QVERIFY(rig.out.content == (probeStatus == 0 ? tinyFile : QByteArray("hello")));
    // The server finds the connection closed (its writes fail) soon after the end.
    QTRY_VERIFY(closed);
    if (maxPieces > 0)
        QVERIFY2(served < maxPieces, qPrintable(QString::number(served)));
    // The next request to the same server gets its answer.
    rig.server.setFile("/next", kBody);
    rig.get("/next");
    QTRY_COMPARE(rig.out.reports, 2);
    QCOMPARE(rig.out.result, AbstractDownloader::DownloadResult_Ok);
    QCOMPARE(rig.out.content, kBody);
}

void TestDownloaders::httpEndQuestionFloodedEndsItsConnection_data()
{
    QTest::addColumn<QByteArray>("answerHead");
    QTest::addColumn<QString>("text"); // empty: the download is complete
    const QString unproven = "The download could not be confirmed as complete: the server did not answer whether "
                             "the file ends after 5 bytes.";
    const QByteArray te = "Transfer-Encoding: chunked\r\n";
    QTest::newRow("200") << "HTTP/1.1 200 OK\r\n" + te + "\r\n" << unproven;
    QTest::newRow("416 bytes */5") << "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */5\r\n" + te + "\r\n"
                                   << QString();
    QTest::newRow("404") << "HTTP/1.1 404 Not Found\r\n" + te + "\r\n" << unproven;
}

// The end question of an unframed file answered with an endless body at full loopback speed,
// from a peer that does not wait for this program: the download ends as the answer says, the
// connection is closed (the peer's writes fail) and the next request to the peer gets its answer.
void TestDownloaders::httpEndQuestionFloodedEndsItsConnection()
{
#if defined(Q_OS_LINUX)
    QFETCH(QByteArray, answerHead);
    QFETCH(QString, text);
    FloodPeer peer(answerHead);
    QVERIFY(peer.port() != 0);
    QNetworkAccessManager manager;
    HttpDownloader d(nullptr, &manager);
    HttpOutcome out;
    QFile target(kxtest::homePath() + "/flooded.bin");
    out.callerDevice = &target;
    watch(d, out);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(peer.port());
    d.startDownload(base + "/f", false, &target, {}, QNetworkAccessManager::GetOperation);
    QTRY_COMPARE_WITH_TIMEOUT(out.reports, 1, 15000);
    QCOMPARE(out.text, text);
    QCOMPARE(out.result == AbstractDownloader::DownloadResult_Ok, text.isEmpty());
    QCOMPARE(out.content, QByteArray("hello"));
    QTRY_VERIFY(peer.writeFailed());
    out.callerDevice = nullptr;
    d.startDownload(base + "/next", false, nullptr, {}, QNetworkAccessManager::GetOperation);
    QTRY_COMPARE(out.reports, 2);
    QCOMPARE(out.result, AbstractDownloader::DownloadResult_Ok);
    QCOMPARE(out.content, kBody);
#else
    QSKIP("The flooding peer uses POSIX sockets.");
#endif
}

void TestDownloaders::httpMemoryBodyIsAskedForOnce_data()
{
    QTest::addColumn<QByteArray>("framing"); // "chunked", "unframed" or "length"
    QTest::addColumn<int>("rangeStatus");    // what the server answers to a range
    QTest::addColumn<bool>("post");
    for (const char* framing : {"chunked", "unframed", "length"}) {
        for (const int status : {200, 206, 416}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, ranges answered %2").arg(QString::fromLatin1(framing)).arg(status)))
                << QByteArray(framing) << status << false;
        }
    }
    QTest::newRow("unframed POST, ranges answered 416") << QByteArray("unframed") << 416 << true;
}

// A reply kept in memory (a command's, a thumbnail) may not be asked for twice: a command must
// not run again, and nothing is asked of its end.
void TestDownloaders::httpMemoryBodyIsAskedForOnce()
{
    QFETCH(QByteArray, framing);
    QFETCH(int, rangeStatus);
    QFETCH(bool, post);
    HttpRig rig;
    QVERIFY(rig.server.start());
    rig.server.setHandler("/cmd", [&](const FakeHttpServer::Request& r) {
        FakeHttpServer::Reply reply;
        if (!r.header("Range").isEmpty()) {
            reply = FakeHttpServer::status(rangeStatus);
            if (rangeStatus == 416)
                reply.headers.append(qMakePair(QByteArray("Content-Range"), QByteArray("bytes */36")));
            return reply;
        }
        if (framing == "chunked") {
            reply.headers.append(qMakePair(QByteArray("Transfer-Encoding"), QByteArray("chunked")));
            reply.stream = [](int i) { return i == 0 ? chunked(kBody, {7}) : QByteArray(); };
        } else {
            reply.body = kBody;
            reply.announceLength = framing == "length";
        }
        return reply;
    });
    rig.d.startDownload(rig.server.url("/cmd"), false, nullptr, post ? QByteArray("{}") : QByteArray(),
                        post ? QNetworkAccessManager::PostOperation : QNetworkAccessManager::GetOperation);
    QTRY_COMPARE(rig.out.reports, 1);
    QCOMPARE(rig.out.result, AbstractDownloader::DownloadResult_Ok);
    QCOMPARE(rig.out.content, kBody);
    // A request sent now arrives after any that the first transfer would still have sent.
    rig.server.setFile("/next", kBody);
    rig.get("/next");
    QTRY_COMPARE(rig.out.reports, 2);
    QCOMPARE(rig.server.hits("/cmd"), 1);
}

void TestDownloaders::httpFileEndProbeAnswers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<bool>("challenge"); // asked for a Digest login first
    QTest::addColumn<QString>("text");   // empty: the download is complete
    const QString cut = "The connection was closed before the transfer was complete.";
    const QString unproven = "The download could not be confirmed as complete: the server did not answer whether "
                             "the file ends after 5 bytes.";
    QTest::newRow("416, nothing after the end") << 416 << QByteArray("bytes */5") << false << QString();
    QTest::newRow("416 without a length") << 416 << QByteArray() << false << QString();
    QTest::newRow("416 after a Digest login") << 416 << QByteArray("bytes */5") << true << QString();
    QTest::newRow("416 naming another length") << 416 << QByteArray("bytes */9") << false << unproven;
    QTest::newRow("206, more follows") << 206 << QByteArray("bytes 5-8/9") << false << cut;
    QTest::newRow("200, ranges not served") << 200 << QByteArray() << false << unproven;
    QTest::newRow("404") << 404 << QByteArray() << false << unproven;
    QTest::newRow("no answer") << 0 << QByteArray() << false << unproven;
}

// What the server answers to the question for the bytes after a file's unframed body.
void TestDownloaders::httpFileEndProbeAnswers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, contentRange);
    QFETCH(bool, challenge);
    QFETCH(QString, text);
    HttpRig rig;
    QVERIFY(rig.server.start());
    rig.server.setHandler("/f", [&](const FakeHttpServer::Request& r) {
        if (challenge && r.header("Authorization").isEmpty()) {
            FakeHttpServer::Reply login = FakeHttpServer::status(401);
            login.headers.append(qMakePair(QByteArray("WWW-Authenticate"),
                                           QByteArray(R"(Digest realm="cam", nonce="5e1f", qop="auth")")));
            return login;
        }
        if (r.header("Range").isEmpty()) {
            FakeHttpServer::Reply body;
            body.body = "hello";
            body.announceLength = false;
            return body;
        }
        if (status == 0)
            return rawReply(QByteArray());
        FakeHttpServer::Reply answer = FakeHttpServer::status(status);
        answer.generatedSize = status == 200 ? 64 * 1024 * 1024 : -1; // never read
        if (!contentRange.isEmpty())
            answer.headers.append(qMakePair(QByteArray("Content-Range"), contentRange));
        return answer;
    });
    if (challenge) {
        rig.d.setDigestLogin([](const QUrl&, QString* user, QString* password) {
            *user = "u";
            *password = "p";
            return true;
        });
    }
    QFile target(kxtest::homePath() + "/probe.bin");
    rig.get("/f", &target);
    QTRY_COMPARE_WITH_TIMEOUT(rig.out.reports, 1, 15000);
    QCOMPARE(rig.out.text, text);
    QCOMPARE(rig.out.result == AbstractDownloader::DownloadResult_Ok, text.isEmpty());
    QCOMPARE(rig.d.lastTransferVerified(), text.isEmpty());
    QCOMPARE(rig.out.content, QByteArray("hello"));
    QByteArrayList ranges;
    for (const FakeHttpServer::Request& r : rig.server.requests())
        ranges.append(r.header("Range"));
    QVERIFY2(ranges.last() == "bytes=5-", ranges.join(", ").constData());
    QVERIFY(!rig.d.isBusy());
}

void TestDownloaders::httpCancelMidBody()
{
    HttpRig rig;
    QVERIFY(rig.server.start());
    FakeHttpServer::Route route;
    route.body = QByteArray(20000, 'x');
    route.chunkBytes = 100;
    route.chunkIntervalMs = 20;
    rig.server.setRoute("/slow", route);
    connect(&rig.d, &AbstractDownloader::downloadProgress, this, [&rig](qlonglong received, qlonglong) {
        if (received >= 300)
            rig.d.cancelDownload();
    });
    rig.get("/slow");
    QTRY_COMPARE_WITH_TIMEOUT(rig.out.reports, 1, 10000);
    QCOMPARE(rig.out.result, AbstractDownloader::DownloadResult_Canceled);
    QCOMPARE(rig.out.text, QString("Download canceled."));
    QVERIFY(rig.out.content.size() >= 300 && rig.out.content.size() < 20000);
}

void TestDownloaders::httpCancelWhenIdleDoesNothing()
{
    HttpDownloader d(nullptr, new QNetworkAccessManager(this));
    QSignalSpy spy(&d, &AbstractDownloader::downloadFinished);
    d.cancelDownload();
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 0);
    QVERIFY(!d.isBusy());
}

void TestDownloaders::httpDeletedMidTransferReleasesItsBuffer()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    FakeHttpServer::Route route;
    route.body = QByteArray(20000, 'x');
    route.chunkBytes = 100;
    route.chunkIntervalMs = 20;
    server.setRoute("/slow", route);
    auto* d = new HttpDownloader(nullptr, new QNetworkAccessManager(&server));
    QSignalSpy finished(d, &AbstractDownloader::downloadFinished);
    QSignalSpy progress(d, &AbstractDownloader::downloadProgress);
    d->startDownload(server.url("/slow"), false, nullptr, {}, QNetworkAccessManager::GetOperation);
    QTRY_VERIFY(!progress.isEmpty());
    // The buffer the running transfer writes into was never handed to anyone.
    QPointer<QIODevice> buffer = d->outputDevice();
    QVERIFY(buffer);
    delete d;
    QVERIFY(buffer.isNull());
    QCOMPARE(finished.count(), 0);
}

void TestDownloaders::httpOpenDeviceIsUsedUnchanged()
{
    HttpRig rig;
    QVERIFY(rig.server.start());
    rig.server.setFile("/a", kBody);
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    buffer.write("head:");
    rig.get("/a", &buffer);
    QTRY_COMPARE(rig.out.reports, 1);
    QCOMPARE(rig.out.result, AbstractDownloader::DownloadResult_Ok);
    QCOMPARE(buffer.data(), QByteArray("head:") + kBody);
}

void TestDownloaders::httpDeviceThatCannotOpen()
{
    HttpRig rig;
    QVERIFY(rig.server.start());
    QFile file(kxtest::homePath() + "/no/such/folder/file.bin");
    rig.get("/a", &file);
    // Reported from within the start call; nothing is sent.
    QCOMPARE(rig.out.reports, 1);
    QCOMPARE(rig.out.result, AbstractDownloader::DownloadResult_Error);
    QCOMPARE(rig.out.text, QString("Error while opening device for writing."));
    QVERIFY(!rig.d.isBusy());
    // A transfer started now reaches the server: a connection of the refused one would have
    // been made before it.
    rig.server.setFile("/next", kBody);
    rig.get("/next");
    QTRY_COMPARE(rig.out.reports, 2);
    QCOMPARE(rig.out.result, AbstractDownloader::DownloadResult_Ok);
    QCOMPARE(rig.server.connectionCount(), 1);
    QCOMPARE(rig.server.hits("/a"), 0);
}

void TestDownloaders::httpOperations()
{
    HttpRig rig;
    QVERIFY(rig.server.start());
    rig.server.setFile("/a", kBody);
    rig.d.startDownload(rig.server.url("/a"), false, nullptr, "payload", QNetworkAccessManager::PutOperation);
    QTRY_COMPARE(rig.out.reports, 1);
    rig.d.startDownload(rig.server.url("/a"), false, nullptr, "payload", QNetworkAccessManager::PostOperation);
    QTRY_COMPARE(rig.out.reports, 2);
    QCOMPARE(rig.out.content, kBody);
    QCOMPARE(rig.server.requests().size(), 2);
    QVERIFY(rig.server.requests().at(0).head.startsWith("GET /a HTTP/1.1\r\n"));
    QVERIFY(rig.server.requests().at(1).head.startsWith("POST /a HTTP/1.1\r\n"));
    QVERIFY(rig.server.requests().at(1).head.contains("Content-Length: 7\r\n"));
    QCOMPARE(rig.server.requests().at(1).body, QByteArray("payload"));
    // Bodies come as stored: no compressed reply to unpack (sizes and ranges stay true).
    for (const auto& request : rig.server.requests())
        QVERIFY2(request.head.contains("Accept-Encoding: identity\r\n"), request.head.constData());
}

void TestDownloaders::httpResume_data()
{
    QTest::addColumn<bool>("acceptRanges");
    QTest::addColumn<QByteArray>("held");
    QTest::addColumn<QByteArray>("rangeHeader");
    QTest::newRow("ranges accepted: the rest is appended")
        << true << kBody.left(4) << QByteArray("Range: bytes=4-35\r\n");
    QTest::newRow("no ranges: the whole body replaces what was held")
        << false << QByteArray("garbage-garbage-garbage-garbage-garbage-garbage") << QByteArray();
    // Longer than the server's file: not a finished download but another file's bytes.
    QTest::newRow("ranges accepted, held file longer than the server's: the whole body replaces it")
        << true << kBody + QByteArray("-and-more") << QByteArray();
}

void TestDownloaders::httpResume()
{
    QFETCH(bool, acceptRanges);
    QFETCH(QByteArray, held);
    QFETCH(QByteArray, rangeHeader);
    HttpRig rig;
    QVERIFY(rig.server.start());
    FakeHttpServer::Route route;
    route.body = kBody;
    route.acceptRanges = acceptRanges;
    rig.server.setRoute("/r", route);
    QFile file(kxtest::homePath() + "/resume.bin");
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(held);
    file.close();

    rig.out.callerDevice = &file;
    rig.d.startDownload(rig.server.url("/r"), true, &file, {}, QNetworkAccessManager::GetOperation);
    QTRY_COMPARE(rig.out.reports, 1);
    QCOMPARE(rig.out.result, AbstractDownloader::DownloadResult_Ok);
    file.close();
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), kBody);
    QCOMPARE(rig.server.requests().size(), 2);
    QVERIFY(rig.server.requests().at(0).head.startsWith("HEAD /r "));
    QVERIFY(rig.server.requests().at(1).head.startsWith("GET /r "));
    QVERIFY(rig.server.requests().at(1).head.contains("Accept-Encoding: identity\r\n"));
    if (rangeHeader.isEmpty())
        QVERIFY(!rig.server.requests().at(1).head.contains("Range:"));
    else
        QVERIFY2(rig.server.requests().at(1).head.contains(rangeHeader), rig.server.requests().at(1).head.constData());
}

// A redirected download runs twice on one downloader, into memory and into a file: what the
// first one followed does not count against the second.
void TestDownloaders::httpRedirectIsFollowed()
{
    HttpRig rig;
    QVERIFY(rig.server.start());
    FakeHttpServer::Route redirect;
    redirect.status = 302;
    redirect.location = rig.server.url("/target").toUtf8();
    rig.server.setRoute("/old", redirect);
    rig.server.setFile("/target", kBody);
    rig.get("/old");
    QTRY_COMPARE(rig.out.reports, 1);
    QCOMPARE(rig.out.result, AbstractDownloader::DownloadResult_Ok);
    QCOMPARE(rig.out.content, kBody);
    QFile file(kxtest::homePath() + "/redirected-twice.bin");
    rig.get("/old", &file);
    QTRY_COMPARE(rig.out.reports, 2);
    QVERIFY2(rig.out.result == AbstractDownloader::DownloadResult_Ok, qPrintable(rig.out.text));
    QCOMPARE(rig.out.content, kBody);
    QCOMPARE(rig.server.hits("/target"), 2);
}

void TestDownloaders::postRedirectByStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("postAgain"); // the same POST with its body; otherwise a GET without it
    for (const int status : {301, 302, 303})
        QTest::newRow(qPrintable(QString::number(status))) << status << false;
    for (const int status : {307, 308})
        QTest::newRow(qPrintable(QString::number(status))) << status << true;
}

// A POST redirected goes on as browsers go on: a GET without the body after 301, 302 and 303,
// the same POST with its body after 307 and 308; a command is never sent twice where the server
// did not ask for it. Both ways of starting a request that follows redirects.
void TestDownloaders::postRedirectByStatus()
{
    QFETCH(int, status);
    QFETCH(bool, postAgain);
    const QByteArray body = R"({"name":"camera.takePicture"})";
    for (const bool ownRequest : {false, true}) {
        HttpRig rig;
        QVERIFY(rig.server.start());
        FakeHttpServer::Route moved;
        moved.status = status;
        moved.location = rig.server.url("/to").toUtf8();
        rig.server.setRoute("/from", moved);
        rig.server.setRoute("/to", FakeHttpServer::json("{}"));
        if (ownRequest) {
            QNetworkRequest request{QUrl(rig.server.url("/from"))};
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
            rig.d.startRequest(request, nullptr, body, QNetworkAccessManager::PostOperation);
        } else {
            rig.d.startDownload(rig.server.url("/from"), false, nullptr, body, QNetworkAccessManager::PostOperation);
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.out.reports, 1, 10000);
        QVERIFY2(rig.out.result == AbstractDownloader::DownloadResult_Ok, qPrintable(rig.out.text));
        const QList<FakeHttpServer::Request> requests = rig.server.requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).method, QByteArray("POST"));
        QCOMPARE(requests.at(0).body, body);
        QCOMPARE(requests.at(1).path, QString("/to"));
        QCOMPARE(requests.at(1).method, QByteArray(postAgain ? "POST" : "GET"));
        QCOMPARE(requests.at(1).body, postAgain ? body : QByteArray());
        QCOMPARE(requests.at(1).header("Content-Length").isEmpty(), !postAgain);
    }
}

void TestDownloaders::addressLoginAnswersOncePerRequest_data()
{
    QTest::addColumn<QByteArrayList>("challenge"); // the lines of the 401 before the login
    QTest::addColumn<QByteArray>("after");         // "ok", "refused" (the same 401 again), "stale"
    QTest::addColumn<QString>("text");             // the end's words; empty: ok with kBody
    QTest::addColumn<QByteArray>("scheme");        // the scheme of the one Authorization line
    QTest::newRow("Digest only") << QByteArrayList{kDigestMd5} << QByteArray("ok") << QString() << QByteArray("Digest");
    QTest::newRow("Basic only") << QByteArrayList{kBasic} << QByteArray("ok") << QString() << QByteArray("Basic");
    QTest::newRow("Basic, then Digest") << QByteArrayList{kBasic, kDigestMd5} << QByteArray("ok") << QString()
                                        << QByteArray("Digest");
    QTest::newRow("Digest, the login refused") << QByteArrayList{kDigestMd5} << QByteArray("refused") << kLoginRefused
                                               << QByteArray("Digest");
    QTest::newRow("Basic, the login refused") << QByteArrayList{kBasic} << QByteArray("refused") << kLoginRefused
                                              << QByteArray("Basic");
    QTest::newRow("Digest, a stale challenge after the login")
        << QByteArrayList{kDigestMd5} << QByteArray("stale") << kStaleLogin << QByteArray("Digest");
}

// A login written in the address answers the challenge of a request once, in the scheme the
// server offers; a second challenge to the same request ends it in this program's words.
void TestDownloaders::addressLoginAnswersOncePerRequest()
{
    QFETCH(QByteArrayList, challenge);
    QFETCH(QByteArray, after);
    QFETCH(QString, text);
    QFETCH(QByteArray, scheme);
    for (const bool tls : {false, true}) {
        for (const bool file : {false, true}) {
            const QString path = QString("%1 %2").arg(tls ? "https" : "http", file ? "file" : "memory");
            HttpRig rig;
            QVERIFY(tls ? startTls(rig.server) : rig.server.start());
            rig.d.set_ignoreSSLErrors(true);
            rig.server.setHandler("/a", [challenge, after](const FakeHttpServer::Request& r) {
                if (r.header("Authorization").isEmpty() || after == "refused")
                    return challengeReply(challenge);
                if (after == "stale")
                    return challengeReply({R"(Digest realm="cam", nonce="6f2a", qop="auth", stale=true)"});
                return bodyReply();
            });
            QFile target(kxtest::homePath() + "/login.bin");
            if (file)
                rig.out.callerDevice = &target;
            rig.d.startDownload(rig.server.url("/a").replace("://", "://u:secret@"), false, file ? &target : nullptr, {},
                                QNetworkAccessManager::GetOperation);
            QTRY_COMPARE_WITH_TIMEOUT(rig.out.reports, 1, 10000);
            QVERIFY2(rig.out.text == text, qPrintable(path + ": " + rig.out.text));
            if (text.isEmpty())
                QCOMPARE(rig.out.content, kBody);
            const QByteArrayList lines = authorizationsOf(rig.server);
            QVERIFY2(lines.size() == 2, qPrintable(path));
            QVERIFY(lines.at(0).isEmpty());
            QVERIFY2(lines.at(1).startsWith(scheme + ' '), lines.at(1).constData());
        }
    }
}

void TestDownloaders::loginAnswersTheOfferedScheme_data()
{
    QTest::addColumn<QByteArrayList>("challenge");
    QTest::addColumn<QByteArray>("answer"); // the start of the Authorization line; empty: none sent
    QTest::addColumn<QString>("text");      // the end's words when none is sent
    const QString unanswerable = "The camera asks for a login this program cannot answer (%1).";
    const QString noScheme = "The camera asks for a login but names no scheme for it (HTTP status 401).";
    QTest::newRow("Digest, the word basic in its realm, SHA-256")
        << QByteArrayList{R"(Digest realm="my basic cam", nonce="5e1f", qop="auth", algorithm=SHA-256)"} << QByteArray()
        << unanswerable.arg("Digest algorithm=SHA-256, qop=auth");
    QTest::newRow("Digest, a realm with basic between commas, SHA-256")
        << QByteArrayList{R"(Digest realm="a,basic,b", nonce="5e1f", algorithm=SHA-256)"} << QByteArray()
        << unanswerable.arg("Digest algorithm=SHA-256");
    // The escaped quote does not end the realm: what follows it is no Basic challenge.
    QTest::newRow("Digest, an escaped quote and basic in its realm, SHA-256")
        << QByteArrayList{R"(Digest realm="a\", basic b", nonce="5e1f", algorithm=SHA-256)"} << QByteArray()
        << unanswerable.arg("Digest algorithm=SHA-256");
    QTest::newRow("Digest, body integrity only")
        << QByteArrayList{R"(Digest realm="cam", nonce="5e1f", qop="auth-int")"} << QByteArray()
        << unanswerable.arg("Digest qop=auth-int");
    QTest::newRow("Digest without a nonce") << QByteArrayList{R"(Digest realm="cam", qop="auth")"} << QByteArray()
                                            << unanswerable.arg("Digest qop=auth");
    // The camera's words are cut short and their control characters shown as "?".
    QTest::newRow("Digest, a long algorithm with a control character")
        << QByteArrayList{"Digest realm=\"cam\", nonce=\"5e1f\", algorithm=\"SHA\x01" + QByteArray(200, 'x') + '"'}
        << QByteArray() << unanswerable.arg("Digest algorithm=SHA?" + QString(59, 'x') + "...");
    QTest::newRow("another scheme, a realm with basic between commas")
        << QByteArrayList{R"(Bearer realm="a,basic,b", scope="x")"} << QByteArray() << unanswerable.arg("Bearer");
    QTest::newRow("Negotiate") << QByteArrayList{"Negotiate"} << QByteArray() << unanswerable.arg("Negotiate");
    QTest::newRow("NTLM") << QByteArrayList{"NTLM"} << QByteArray() << unanswerable.arg("NTLM");
    QTest::newRow("Negotiate and NTLM, NTLM again") << QByteArrayList{"Negotiate", "NTLM", "ntlm abc="}
                                                    << QByteArray() << unanswerable.arg("Negotiate, NTLM");
    QTest::newRow("an unknown scheme") << QByteArrayList{R"(X-Cam-Token realm="cam")"} << QByteArray()
                                       << unanswerable.arg("X-Cam-Token");
    QTest::newRow("an empty challenge") << QByteArrayList{""} << QByteArray() << noScheme;
    QTest::newRow("no challenge") << QByteArrayList{} << QByteArray() << noScheme;
    QTest::newRow("SHA-256, then MD5 in a second line")
        << QByteArrayList{R"(Digest realm="cam", nonce="5e1f", qop="auth", algorithm=SHA-256)",
                          R"(Digest realm="cam", nonce="5e1f", qop="auth", algorithm=MD5)"}
        << QByteArray("Digest username=\"u\", realm=\"cam\", nonce=\"5e1f\"") << QString();
    QTest::newRow("SHA-256, then MD5 in one line")
        << QByteArrayList{R"(Digest realm="cam", nonce="5e1f", algorithm=SHA-256, Digest realm="cam", nonce="5e1f", algorithm=MD5)"}
        << QByteArray("Digest username=\"u\"") << QString();
    QTest::newRow("SHA-256, then Basic") << QByteArrayList{R"(Digest realm="cam", nonce="5e1f", algorithm=SHA-256)", kBasic}
                                         << "Basic " + QByteArray("u:secret").toBase64() << QString();
}

// The password goes readable (Basic) only to a challenge whose scheme is Basic; of several
// Digest challenges the first one this side can compute is answered. A login asked for in a
// way this side cannot answer is told apart from a refusal.
void TestDownloaders::loginAnswersTheOfferedScheme()
{
    QFETCH(QByteArrayList, challenge);
    QFETCH(QByteArray, answer);
    QFETCH(QString, text);
    HttpRig rig;
    QVERIFY(rig.server.start());
    rig.server.setHandler("/a", [challenge](const FakeHttpServer::Request& r) {
        if (r.header("Authorization").isEmpty())
            return challengeReply(challenge);
        return bodyReply();
    });
    rig.d.startDownload(rig.server.url("/a").replace("://", "://u:secret@"), false, nullptr, {},
                        QNetworkAccessManager::GetOperation);
    QTRY_COMPARE_WITH_TIMEOUT(rig.out.reports, 1, 10000);
    const QByteArrayList lines = authorizationsOf(rig.server);
    if (answer.isEmpty()) {
        QCOMPARE(lines, QByteArrayList{QByteArray()});
        QCOMPARE(rig.out.text, text);
        return;
    }
    QVERIFY2(rig.out.result == AbstractDownloader::DownloadResult_Ok, qPrintable(rig.out.text));
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(1).startsWith(answer), lines.at(1).constData());
    if (answer.startsWith("Digest"))
        QVERIFY2(!lines.at(1).contains("SHA-256"), lines.at(1).constData());
}

void TestDownloaders::loginAskedForWithoutALogin_data()
{
    QTest::addColumn<QByteArrayList>("challenge");
    QTest::addColumn<QString>("text");
    const QString asks = "The camera asks for a login (HTTP status 401).";
    QTest::newRow("Digest") << QByteArrayList{kDigestMd5} << asks;
    QTest::newRow("Basic") << QByteArrayList{kBasic} << asks;
    QTest::newRow("Negotiate, then Basic") << QByteArrayList{"Negotiate", kBasic} << asks;
    QTest::newRow("Negotiate") << QByteArrayList{"Negotiate"}
                               << "The camera asks for a login this program cannot answer (Negotiate).";
    QTest::newRow("Bearer") << QByteArrayList{R"(Bearer realm="cam")"}
                            << "The camera asks for a login this program cannot answer (Bearer).";
    QTest::newRow("no challenge") << QByteArrayList{}
                                  << "The camera asks for a login but names no scheme for it (HTTP status 401).";
}

// A 401 to a request that carries no login says what the camera asked for, into memory or
// into a file alike.
void TestDownloaders::loginAskedForWithoutALogin()
{
    QFETCH(QByteArrayList, challenge);
    QFETCH(QString, text);
    for (const bool file : {false, true}) {
        HttpRig rig;
        QVERIFY(rig.server.start());
        rig.server.setHandler("/a", [challenge](const FakeHttpServer::Request&) { return challengeReply(challenge); });
        QFile target(kxtest::homePath() + "/login.bin");
        rig.get("/a", file ? &target : nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(rig.out.reports, 1, 10000);
        QVERIFY2(rig.out.text == text, qPrintable(QString(file ? "file: " : "memory: ") + rig.out.text));
        QCOMPARE(authorizationsOf(rig.server), QByteArrayList{QByteArray()});
    }
}

void TestDownloaders::loginAnsweredPerRequest_data()
{
    QTest::addColumn<QByteArray>("challenge");
    QTest::addColumn<int>("redirects"); // requests redirected within the camera after their login
    QTest::addColumn<bool>("asksTwice"); // the last one refuses its login with the same challenge
    QTest::addColumn<QString>("text");
    for (const QByteArray& scheme : {QByteArray("Basic"), QByteArray("Digest")}) {
        const QByteArray challenge = scheme == "Basic" ? kBasic : kDigestMd5;
        QTest::newRow(scheme + ", no redirect") << challenge << 0 << false << QString();
        QTest::newRow(scheme + ", a redirect within the camera that asks again") << challenge << 1 << false << QString();
        QTest::newRow(scheme + ", two redirects that ask again") << challenge << 2 << false << QString();
        QTest::newRow(scheme + ", a redirect that asks again twice") << challenge << 1 << true << kLoginRefused;
    }
}

// Each request of a transfer, a redirect's included, answers a challenge of its own with the
// login (the address's, or the one the caller gives) of the same host and port.
void TestDownloaders::loginAnsweredPerRequest()
{
    QFETCH(QByteArray, challenge);
    QFETCH(int, redirects);
    QFETCH(bool, asksTwice);
    QFETCH(QString, text);
    for (int variant = 0; variant < 8; ++variant) {
        const bool callersLogin = variant & 1;
        const bool file = variant & 2;
        const bool tls = variant & 4;
        const QString path = QString("%1, %2, %3")
                                 .arg(callersLogin ? "the caller's login" : "the address's login",
                                      file ? "file" : "memory", tls ? "https" : "http");
        HttpRig rig;
        QVERIFY(tls ? startTls(rig.server) : rig.server.start());
        rig.d.set_ignoreSSLErrors(true);
        rig.server.setHandler("/a", [challenge, redirects, asksTwice](const FakeHttpServer::Request& r) {
            const int step = r.query.queryItemValue("step").toInt();
            if (r.header("Authorization").isEmpty() || (asksTwice && step == redirects))
                return challengeReply({challenge});
            if (step < redirects) {
                FakeHttpServer::Reply onwards = FakeHttpServer::status(step % 2 ? 307 : 302);
                onwards.location = "/a?step=" + QByteArray::number(step + 1);
                return onwards;
            }
            return bodyReply();
        });
        QString url = rig.server.url("/a");
        if (callersLogin) {
            rig.d.setDigestLogin([](const QUrl&, QString* user, QString* password) {
                *user = "u";
                *password = "secret";
                return true;
            });
        } else {
            url.replace("://", "://u:secret@");
        }
        QFile target(kxtest::homePath() + "/per-request.bin");
        if (file)
            rig.out.callerDevice = &target;
        rig.d.startDownload(url, false, file ? &target : nullptr, {}, QNetworkAccessManager::GetOperation);
        QTRY_COMPARE_WITH_TIMEOUT(rig.out.reports, 1, 10000);
        QVERIFY2(rig.out.text == text, qPrintable(path + ": " + rig.out.text));
        if (text.isEmpty())
            QCOMPARE(rig.out.content, kBody);
        // Asked, then answered, for every request: one Authorization line each.
        const QByteArrayList lines = authorizationsOf(rig.server);
        QVERIFY2(lines.size() == 2 * (redirects + 1), qPrintable(path));
        for (int i = 0; i < 2 * (redirects + 1); ++i)
            QVERIFY2(lines.at(i).isEmpty() == (i % 2 == 0), qPrintable(path + QString(" request %1").arg(i)));
    }
}

void TestDownloaders::errorStatusInMemoryAnswersItsStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("page");
    for (const int status : {404, 500, 401}) {
        for (const char* path : {"plain", "a login in the address", "https"})
            QTest::newRow(qPrintable(QString("%1, %2").arg(status).arg(path))) << status << QString(path) << "endless";
        // The page's bound counts from its head, whatever comes meanwhile: a page faster than
        // the bound does not restart it, and a long wait for the head does not lengthen it.
        for (const char* page : {"a page that stops coming", "a page at one byte a second", "a page at a byte every 100 ms",
                                 "a page at one byte a second with a long request time-out"})
            QTest::newRow(qPrintable(QString("%1, %2").arg(status).arg(page))) << status << "plain" << QString(page);
    }
}

// An error status read into memory (the downloader's buffer, or a caller's as a script's
// request gives) is answered by its status at once, with an endless page: the page is read no
// further than its first bytes, as a file's is not read on. A page slow in coming is read no
// longer than its bound from the head.
void TestDownloaders::errorStatusInMemoryAnswersItsStatus()
{
    QFETCH(int, status);
    QFETCH(QString, path);
    QFETCH(QString, page);
    const bool endless = page == "endless";
    const bool stops = page == "a page that stops coming";
    const int byteIntervalMs = page == "a page at a byte every 100 ms" ? 100 : 1000;
    const QByteArray slowPage = "<html>error page" + QByteArray(80, '.') + "</html>";
    for (const bool callersBuffer : {false, true}) {
        HttpRig rig;
        QVERIFY(path == "https" ? startTls(rig.server) : rig.server.start());
        rig.d.set_ignoreSSLErrors(true);
        rig.d.setMemoryLimit(16 * 1024 * 1024);
        if (!endless)
            rig.d.setErrorPageTimeout(300);
        if (page.endsWith("with a long request time-out"))
            rig.d.set_timeout(120000);
        int served = 0;
        rig.server.setHandler("/e", [&](const FakeHttpServer::Request&) {
            FakeHttpServer::Reply reply;
            reply.status = status;
            if (status == 401)
                reply.headers.append(qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Bearer realm=\"cam\"")));
            if (endless) {
                reply.stream = [&served](int) {
                    ++served;
                    return QByteArray(16 * 1024, 'e');
                };
                reply.streamIntervalMs = 1;
                reply.streamMaxChunks = 3000;
            } else {
                // Its head and first bytes at once; then nothing more, or a byte a second.
                reply.stream = [&served, stops, slowPage](int index) {
                    if (stops && index > 0)
                        return QByteArray("");
                    ++served;
                    return index == 0 ? slowPage.left(9) : slowPage.mid(8 + index, 1);
                };
                reply.streamIntervalMs = byteIntervalMs;
                // A page that stops never ends: its connection stays open.
                reply.streamMaxChunks = stops ? FakeHttpServer::kDefaultLifetimeMs : slowPage.size() - 8;
            }
            return reply;
        });
        QString url = rig.server.url("/e");
        if (path == "a login in the address")
            url.replace("://", "://u:p@");
        QBuffer buffer;
        if (callersBuffer)
            rig.out.callerDevice = &buffer;
        rig.d.startDownload(url, false, callersBuffer ? &buffer : nullptr, {}, QNetworkAccessManager::GetOperation);
        QTRY_COMPARE_WITH_TIMEOUT(rig.out.reports, 1, 20000);
        // A 401 names the login it asks for instead.
        QCOMPARE(rig.out.text, status == 401
                                   ? QString("The camera asks for a login this program cannot answer (Bearer).")
                                   : QString("The camera refused the request (HTTP status %1).").arg(status));
        QVERIFY2(rig.out.content.size() <= 64 * 1024, qPrintable(QString::number(rig.out.content.size())));
        if (endless) {
            // What the peer's and this side's socket buffers hold at most, far below the memory bound.
            QVERIFY2(served <= 512, qPrintable(QString::number(served)));
        } else {
            // Answered before the page ended, with what had come of it.
            QVERIFY2(served < slowPage.size() - 8, qPrintable(QString::number(served)));
            QVERIFY2(slowPage.startsWith(rig.out.content), rig.out.content.constData());
        }
    }
}

void TestDownloaders::cameraAddresses_data()
{
    // The camera: "host" at ports 80 and 8080.
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("refusal"); // how the refusal starts; empty: allowed
    QTest::newRow("default port") << "192.168.1.1" << "http://192.168.1.1/files/a.jpg" << "";
    QTest::newRow("media port") << "192.168.1.1" << "http://192.168.1.1:8080/videos/a.mp4" << "";
    QTest::newRow("https on a camera port") << "192.168.1.1" << "https://192.168.1.1:8080/x" << "";
    QTest::newRow("host in capitals") << "camera.local" << "http://CAMERA.local/x" << "";
    QTest::newRow("login in the camera's address") << "user:pw@192.168.1.1" << "http://192.168.1.1/x" << "";
    QTest::newRow("IPv6") << "::1" << "http://[::1]:8080/x" << "";
    QTest::newRow("other port") << "192.168.1.1" << "http://192.168.1.1:2000/?script=x" << "192.168.1.1:2000 refused";
    QTest::newRow("https default port") << "192.168.1.1" << "https://192.168.1.1/x" << "192.168.1.1:443 refused";
    QTest::newRow("other host") << "192.168.1.1" << "http://127.0.0.1/x" << "127.0.0.1:80 refused";
    QTest::newRow("login and other host") << "192.168.1.1" << "http://192.168.1.1@127.0.0.1:8080/x"
                                          << "127.0.0.1:8080 refused";
    QTest::newRow("local file") << "192.168.1.1" << "file:///etc/passwd" << "file address refused";
    QTest::newRow("other scheme") << "192.168.1.1" << "ftp://192.168.1.1/x" << "ftp address refused";
    QTest::newRow("relative") << "192.168.1.1" << "/files/a.jpg" << "A relative address refused";
    QTest::newRow("no camera address") << "" << "http://192.168.1.1/x" << "192.168.1.1:80 refused";
}

void TestDownloaders::cameraAddresses()
{
    QFETCH(QString, host);
    QFETCH(QString, url);
    QFETCH(QString, refusal);
    const QString text = CameraAddress::refusal(QUrl(url), host, {80, 8080});
    if (refusal.isEmpty())
        QVERIFY2(text.isEmpty(), qPrintable(text));
    else
        QVERIFY2(text.startsWith(refusal), qPrintable(text));
    // The text names no path or query: they may carry a secret.
    QVERIFY(!text.contains("script") && !text.contains("passwd") && !text.contains("files"));
    QCOMPARE(CameraAddress::commandPath("@127.0.0.1:43987/steal"), QString("/@127.0.0.1:43987/steal"));
    QCOMPARE(CameraAddress::commandPath("/camera/SH"), QString("/camera/SH"));
}

void TestDownloaders::redirectTargets_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("refusal"); // how the refusal starts; empty: allowed
    QTest::newRow("same host and port") << "https://192.168.1.1:8443/a" << "https://192.168.1.1:8443/b" << "";
    QTest::newRow("http up to https on the same port") << "http://192.168.1.1:8080/a" << "https://192.168.1.1:8080/b" << "";
    QTest::newRow("https down to http on the same host and port")
        << "https://192.168.1.1:8443/a" << "http://192.168.1.1:8443/b" << "192.168.1.1:8443 refused";
    QTest::newRow("other port") << "http://192.168.1.1:8080/a" << "http://192.168.1.1:2000/b" << "192.168.1.1:2000 refused";
}

void TestDownloaders::redirectTargets()
{
    QFETCH(QString, origin);
    QFETCH(QString, target);
    QFETCH(QString, refusal);
    const QString text = CameraAddress::refusal(QUrl(target), QUrl(origin));
    if (refusal.isEmpty())
        QVERIFY2(text.isEmpty(), qPrintable(text));
    else
        QVERIFY2(text.startsWith(refusal), qPrintable(text));
}

void TestDownloaders::httpRedirectsStayOnTheFirstHostAndPort_data()
{
    QTest::addColumn<QString>("target"); // PORT: this server's port, OTHER: the other server's
    QTest::addColumn<bool>("followed");
    QTest::addColumn<bool>("intoFile"); // a file goes over a connection of its own
    for (const bool intoFile : {false, true}) {
        const QString file = intoFile ? QStringLiteral(", into a file") : QString();
        QTest::newRow(qPrintable("same host and port" + file)) << "http://127.0.0.1:PORT/target" << true << intoFile;
        QTest::newRow(qPrintable("relative" + file)) << "/target" << true << intoFile;
        QTest::newRow(qPrintable("other port" + file)) << "http://127.0.0.1:OTHER/target" << false << intoFile;
        QTest::newRow(qPrintable("other host name" + file)) << "http://localhost:PORT/target" << false << intoFile;
    }
}

void TestDownloaders::httpRedirectsStayOnTheFirstHostAndPort()
{
    QFETCH(QString, target);
    QFETCH(bool, followed);
    QFETCH(bool, intoFile);
    HttpRig rig;
    FakeHttpServer other;
    QVERIFY(rig.server.start());
    QVERIFY(other.start());
    FakeHttpServer::Route redirect;
    redirect.status = 302;
    redirect.location = QString(target)
                            .replace("PORT", QString::number(rig.server.port()))
                            .replace("OTHER", QString::number(other.port()))
                            .toUtf8();
    rig.server.setRoute("/old", redirect);
    rig.server.setFile("/target", kBody);
    other.setFile("/target", kBody);
    QFile file(kxtest::homePath() + "/redirected.bin");
    rig.get("/old", intoFile ? &file : nullptr);
    QTRY_COMPARE(rig.out.reports, 1);
    QCOMPARE(rig.out.result == AbstractDownloader::DownloadResult_Ok, followed);
    QCOMPARE(rig.out.content, followed ? kBody : QByteArray());
    QCOMPARE(rig.server.hits("/target"), followed ? 1 : 0);
    QCOMPARE(other.connectionCount(), 0);
    if (!followed)
        QVERIFY2(rig.out.text.startsWith("Redirect to "), qPrintable(rig.out.text));
    QCOMPARE(rig.d.lastTransferRedirectRefused(), !followed);
    // The next transfer starts without the mark.
    rig.out = HttpOutcome();
    rig.get("/target");
    QTRY_COMPARE(rig.out.reports, 1);
    QCOMPARE(rig.out.result, AbstractDownloader::DownloadResult_Ok);
    QVERIFY(!rig.d.lastTransferRedirectRefused());
}

void TestDownloaders::httpFailedWriteIsAnError_data()
{
    QTest::addColumn<qint64>("room");
    QTest::addColumn<int>("chunkIntervalMs");
    QTest::newRow("first write fails") << qint64(0) << 0;
    QTest::newRow("a later write fails") << qint64(1000) << 0;
    QTest::newRow("a later write of a slow body fails") << qint64(1000) << 10;
}

void TestDownloaders::httpFailedWriteIsAnError()
{
    QFETCH(qint64, room);
    QFETCH(int, chunkIntervalMs);
    HttpRig rig;
    QVERIFY(rig.server.start());
    FakeHttpServer::Route route;
    route.body = QByteArray(5000, 'w');
    route.chunkBytes = 500;
    route.chunkIntervalMs = chunkIntervalMs;
    rig.server.setRoute("/w", route);
    FullDevice device(room);
    QVERIFY(device.open(QIODevice::WriteOnly));
    rig.get("/w", &device);
    QTRY_COMPARE(rig.out.reports, 1);
    QCOMPARE(rig.out.result, AbstractDownloader::DownloadResult_Error);
    QCOMPARE(rig.out.text, QString("Error while writing to device."));
    QVERIFY(device.data.size() <= room);
    QVERIFY(!rig.d.lastTransferVerified());
}

void TestDownloaders::fullDiskIsNamed_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("shortFirstWrite");
    for (const bool tls : {false, true}) {
        const QString path = tls ? "https file" : "own connection";
        QTest::newRow(qPrintable(path + ", the first write fails")) << tls << false;
        // Only the write after a short one tells why the disk took no more.
        QTest::newRow(qPrintable(path + ", a short write first")) << tls << true;
    }
}

// A write that finds no space on the file's disk (ENOSPC) says so, in the disk's words.
void TestDownloaders::fullDiskIsNamed()
{
#if !defined(Q_OS_LINUX)
    QSKIP("needs /dev/full");
#else
    QFETCH(bool, tls);
    QFETCH(bool, shortFirstWrite);
    HttpRig rig;
    QVERIFY(tls ? startTls(rig.server) : rig.server.start());
    FakeHttpServer::Route route;
    route.body = QByteArray(100000, 'f');
    rig.server.setRoute("/f", route);
    rig.d.set_ignoreSSLErrors(true);
    CountingFile full("/dev/full", shortFirstWrite);
    QVERIFY(full.open(QIODevice::WriteOnly));
    rig.get("/f", &full);
    QTRY_COMPARE_WITH_TIMEOUT(rig.out.reports, 1, 10000);
    QCOMPARE(rig.out.result, AbstractDownloader::DownloadResult_Error);
    QCOMPARE(rig.out.text, QString("The disk of /dev is full: the file could not be written."));
    QVERIFY(!rig.d.lastTransferVerified());
#endif
}

void TestDownloaders::lengthPastAnyCardIsDamage_data()
{
    QTest::addColumn<bool>("file");
    QTest::addColumn<qint64>("listed"); // the caller's exact size; -1 none
    QTest::addColumn<bool>("roomCheck"); // the caller holds the length against the free space
    QTest::newRow("memory") << false << qint64(-1) << false;
    QTest::newRow("file") << true << qint64(-1) << false;
    QTest::newRow("file of a listed size") << true << qint64(16384) << false;
    QTest::newRow("file held against the free space") << true << qint64(-1) << true;
    QTest::newRow("file of a listed size, held against the free space") << true << qint64(16384) << true;
}

// A length of 10^16 bytes is the same damage wherever the reply goes, and nothing is written.
void TestDownloaders::lengthPastAnyCardIsDamage()
{
    QFETCH(bool, file);
    QFETCH(qint64, listed);
    QFETCH(bool, roomCheck);
    HttpRig rig;
    QVERIFY(rig.server.start());
    rig.server.setRoute("/f", rawReply("HTTP/1.1 200 OK\r\nContent-Length: 10000000000000000\r\n\r\n"
                                       + QByteArray(16384, 'h')));
    rig.d.setExpectedSize(listed);
    if (roomCheck)
        rig.d.setLengthCheck([](qint64) { return QString("No room."); });
    CountingFile target(kxtest::homePath() + "/huge.bin");
    QVERIFY(target.open(QIODevice::ReadWrite | QIODevice::Truncate));
    rig.get("/f", file ? &target : nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(rig.out.reports, 1, 10000);
    QCOMPARE(rig.out.text, QString("The camera sent a damaged reply: its length is given as 10000000000000000."));
    QCOMPARE(target.handed, qint64(0));
}

void TestDownloaders::announcedLengthIsCheckedAtTheHead_data()
{
    // The check lets up to 100000 bytes through; the server sends size bytes.
    QTest::addColumn<bool>("tls");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("announced");
    QTest::addColumn<bool>("refused");
    for (const bool tls : {false, true}) {
        const QString path = tls ? "https file" : "own connection";
        QTest::newRow(qPrintable(path + ", length above the room")) << tls << qint64(200000) << true << true;
        QTest::newRow(qPrintable(path + ", length within the room")) << tls << qint64(100000) << true << false;
        // Nothing to hold against the room: only the checks while writing apply.
        QTest::newRow(qPrintable(path + ", no length")) << tls << qint64(150000) << false << false;
    }
}

// A length the reply's head announces is put to the caller's check when the head arrives: a
// refused one ends the transfer before its first byte reaches the file.
void TestDownloaders::announcedLengthIsCheckedAtTheHead()
{
    QFETCH(bool, tls);
    QFETCH(qint64, size);
    QFETCH(bool, announced);
    QFETCH(bool, refused);
    HttpRig rig;
    QVERIFY(tls ? startTls(rig.server) : rig.server.start());
    FakeHttpServer::Route route;
    route.generatedSize = size;
    route.announceLength = announced;
    if (!announced)
        route.httpVersion = "HTTP/1.0";
    rig.server.setHandler("GET", "/f", [route, size](const FakeHttpServer::Request& r) {
        // The end question of an unannounced body: nothing follows it.
        if (r.header("Range").isEmpty())
            return route;
        FakeHttpServer::Reply end = FakeHttpServer::status(416);
        end.headers.append(qMakePair(QByteArray("Content-Range"), "bytes */" + QByteArray::number(size)));
        return end;
    });
    rig.d.set_ignoreSSLErrors(true);
    QList<qint64> asked;
    rig.d.setLengthCheck([&asked](qint64 bytes) {
        asked << bytes;
        return bytes > 100000 ? QString("No room for %1 bytes.").arg(bytes) : QString();
    });
    CountingFile file(kxtest::homePath() + "/announced-length.bin");
    QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
    rig.get("/f", &file);
    QTRY_COMPARE_WITH_TIMEOUT(rig.out.reports, 1, 10000);
    QCOMPARE(asked, announced ? QList<qint64>{size} : QList<qint64>());
    if (refused) {
        QCOMPARE(rig.out.result, AbstractDownloader::DownloadResult_Error);
        QCOMPARE(rig.out.text, QString("No room for %1 bytes.").arg(size));
        QCOMPARE(file.handed, qint64(0));
        QCOMPARE(file.size(), qint64(0));
    } else {
        QVERIFY2(rig.out.result == AbstractDownloader::DownloadResult_Ok, qPrintable(rig.out.text));
        QCOMPARE(file.size(), size);
    }
    // Asked of one transfer only.
    rig.out = HttpOutcome();
    rig.get("/f", &file);
    QTRY_COMPARE_WITH_TIMEOUT(rig.out.reports, 1, 10000);
    QCOMPARE(asked.size(), announced ? 1 : 0);
}

void TestDownloaders::httpBodyCompleteness_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("verified");
    QTest::newRow("announced length delivered")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello") << true << true;
    QTest::newRow("announced length cut short")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 50\r\nConnection: close\r\n\r\nhello") << false << false;
    QTest::newRow("chunked body ended properly")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n5\r\nhello\r\n0\r\n\r\n")
        << true << true;
    QTest::newRow("chunked body cut in a chunk")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n50\r\nhello") << false
        << false;
    QTest::newRow("chunked body without its last chunk")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n5\r\nhello\r\n") << false
        << false;
    // Past the size the network layer used to read without a limit: the last chunk is seen all the same.
    const QByteArray large(300 * 1024, 'x');
    QTest::newRow("large chunked body ended properly")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n")
               + QByteArray::number(large.size(), 16) + "\r\n" + large + "\r\n0\r\n\r\n"
        << true << true;
    // The connection's end is the only end mark: a success that proves nothing.
    QTest::newRow("no length, closed") << QByteArray("HTTP/1.0 200 OK\r\n\r\nhello") << true << false;
    QTest::newRow("empty body announced") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n") << true << true;
}

// A reply read into memory, of a GET and of a POST alike.
void TestDownloaders::httpBodyCompleteness()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, ok);
    QFETCH(bool, verified);
    for (const bool post : {false, true}) {
        HttpRig rig;
        QVERIFY(rig.server.start());
        // Answered after a camera's latency: a reply and close that land while Qt still sends the
        // request meet a race inside Qt that ends a cut chunked body as complete (only a peer on
        // the same machine answers that fast).
        FakeHttpServer::Reply answer = rawReply(reply);
        answer.firstByteDelayMs = 20;
        rig.server.setRoute("/c", answer);
        if (post)
            rig.d.startDownload(rig.server.url("/c"), false, nullptr, "{}", QNetworkAccessManager::PostOperation);
        else
            rig.get("/c");
        QTRY_COMPARE(rig.out.reports, 1);
        QCOMPARE(rig.out.result == AbstractDownloader::DownloadResult_Ok, ok);
        QCOMPARE(rig.d.lastTransferVerified(), verified);
    }
}

void TestDownloaders::httpResumeAppendsOnlyWhereTheServerContinues_data()
{
    QTest::addColumn<QByteArray>("getReply");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("file");
    const QByteArray rest = kBody.mid(4);
    QTest::newRow("206 from the bytes held")
        << "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4-35/36\r\nContent-Length: 32\r\n\r\n" + rest << true
        << kBody;
    QTest::newRow("206 from elsewhere")
        << "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-35/36\r\nContent-Length: 36\r\n\r\n" + kBody << false
        << kBody.left(4);
    QTest::newRow("206 without a range")
        << "HTTP/1.1 206 Partial Content\r\nContent-Length: 32\r\n\r\n" + rest << false << kBody.left(4);
    QTest::newRow("206 that stops before the end")
        << "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4-9/36\r\nContent-Length: 6\r\n\r\n" + rest.left(6)
        << false << kBody.left(10);
    QTest::newRow("200 starts the file over")
        << "HTTP/1.1 200 OK\r\nContent-Length: 36\r\n\r\n" + kBody << true << kBody;
}

void TestDownloaders::httpResumeAppendsOnlyWhereTheServerContinues()
{
    QFETCH(QByteArray, getReply);
    QFETCH(bool, ok);
    QFETCH(QByteArray, file);
    HttpRig rig;
    QVERIFY(rig.server.start());
    rig.server.setRoute("HEAD", "/r", rawReply("HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: 36\r\n\r\n"));
    rig.server.setRoute("GET", "/r", rawReply(getReply));
    QFile held(kxtest::homePath() + "/resume-check.bin");
    QVERIFY(held.open(QIODevice::WriteOnly | QIODevice::Truncate));
    held.write(kBody.left(4));
    held.close();

    rig.out.callerDevice = &held;
    rig.d.startDownload(rig.server.url("/r"), true, &held, {}, QNetworkAccessManager::GetOperation);
    QTRY_COMPARE(rig.out.reports, 1);
    QCOMPARE(rig.out.result == AbstractDownloader::DownloadResult_Ok, ok);
    held.close();
    QVERIFY(held.open(QIODevice::ReadOnly));
    QCOMPARE(held.readAll(), file);
    QCOMPARE(rig.server.requests().size(), 2);
    QVERIFY(rig.server.requests().at(1).head.contains("Range: bytes=4-35\r\n"));
}

void TestDownloaders::httpMemoryBodyIsCapped_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("announced");
    QTest::addColumn<bool>("ok");
    QTest::newRow("at the cap") << qint64(1000) << true << true;
    QTest::newRow("announced past the cap") << qint64(5000) << true << false;
    QTest::newRow("unannounced past the cap") << qint64(200000) << false << false;
}

void TestDownloaders::httpMemoryBodyIsCapped()
{
    QFETCH(qint64, size);
    QFETCH(bool, announced);
    QFETCH(bool, ok);
    HttpRig rig;
    QVERIFY(rig.server.start());
    FakeHttpServer::Route route;
    route.generatedSize = size;
    route.announceLength = announced;
    rig.server.setRoute("/m", route);
    rig.d.setMemoryLimit(1000);
    rig.get("/m");
    QTRY_COMPARE(rig.out.reports, 1);
    QCOMPARE(rig.out.result == AbstractDownloader::DownloadResult_Ok, ok);
    QVERIFY(rig.out.content.size() <= 1000);
    if (!ok)
        QCOMPARE(rig.out.text, QString("The reply is larger than the limit of 1000 bytes."));
}

void TestDownloaders::httpTotalTimeIsBoundedWhereTheSizeIsKnown_data()
{
    QTest::addColumn<bool>("announced");
    QTest::addColumn<qint64>("expectedSize");
    QTest::addColumn<int>("pieceBytes"); // sent every 20 ms
    QTest::addColumn<qint64>("minimumRate");
    QTest::addColumn<int>("stallMs");
    QTest::addColumn<bool>("ok");
    // 10 bytes every 20 ms: 6 s for the whole body, never silent for as long as the stall bound
    // (a busy machine's sender may run late, never early); it would be due within 2 x 1 s + 30 ms.
    QTest::newRow("size announced by the server") << true << qint64(-1) << 10 << qint64(100000) << 1000 << false;
    QTest::newRow("size known to the caller") << false << qint64(3000) << 10 << qint64(100000) << 1000 << false;
    // 2000 bytes a second, four times the minimum: 1.5 s of the 2 x 1 s + 6 s it may take.
    QTest::newRow("keeps the minimum rate") << true << qint64(-1) << 40 << qint64(500) << 1000 << true;
}

void TestDownloaders::httpTotalTimeIsBoundedWhereTheSizeIsKnown()
{
    QFETCH(bool, announced);
    QFETCH(qint64, expectedSize);
    QFETCH(int, pieceBytes);
    QFETCH(qint64, minimumRate);
    QFETCH(int, stallMs);
    QFETCH(bool, ok);
    HttpRig rig;
    QVERIFY(rig.server.start());
    FakeHttpServer::Route route;
    route.body = QByteArray(3000, 'd');
    route.announceLength = announced;
    route.chunkBytes = pieceBytes;
    route.chunkIntervalMs = 20;
    rig.server.setRoute("/drip", route);
    rig.d.setStallTimeout(stallMs);
    rig.d.setMinimumRate(minimumRate);
    rig.d.setExpectedSize(expectedSize);
    rig.get("/drip");
    QTRY_COMPARE_WITH_TIMEOUT(rig.out.reports, 1, 15000);
    if (ok) {
        QVERIFY2(rig.out.result == AbstractDownloader::DownloadResult_Ok, qPrintable(rig.out.text));
        QCOMPARE(rig.out.content, route.body);
        return;
    }
    QCOMPARE(rig.out.result, AbstractDownloader::DownloadResult_Error);
    QVERIFY2(rig.out.text.startsWith("The transfer is too slow: 3000 bytes"), qPrintable(rig.out.text));
    QVERIFY(rig.out.content.size() < 3000);
}

void TestDownloaders::contentRangeParsing_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("last");
    QTest::addColumn<qint64>("total");
    QTest::newRow("full") << QByteArray("bytes 4-35/36") << true << qint64(4) << qint64(35) << qint64(36);
    QTest::newRow("unknown total") << QByteArray("Bytes 0-9/*") << true << qint64(0) << qint64(9) << qint64(-1);
    QTest::newRow("blanks around") << QByteArray("  bytes 1-2/3 ") << true << qint64(1) << qint64(2) << qint64(3);
    QTest::newRow("unsatisfied") << QByteArray("bytes */36") << false << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("inverted") << QByteArray("bytes 9-4/36") << false << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("past the total") << QByteArray("bytes 0-36/36") << false << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("negative") << QByteArray("bytes -1-4/36") << false << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("overflowing") << QByteArray("bytes 0-99999999999999999999/*") << false << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("other unit") << QByteArray("items 0-1/2") << false << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("empty") << QByteArray() << false << qint64(0) << qint64(0) << qint64(0);
}

void TestDownloaders::contentRangeParsing()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, ok);
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    QFETCH(qint64, total);
    qint64 a = 0, b = 0, t = 0;
    QCOMPARE(HttpDownloader::parseContentRange(value, &a, &b, &t), ok);
    if (ok) {
        QCOMPARE(a, first);
        QCOMPARE(b, last);
        QCOMPARE(t, total);
    }
}

// --- hand-written HTTP/1.0 requests ------------------------------------------------------------

void TestDownloaders::socketRawRequestBytes_data()
{
    QTest::addColumn<QVariantMap>("headers");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("no headers") << QVariantMap() << QByteArray("GET /gp/x?p=1 HTTP/1.0\r\n\r\n");
    QVariantMap headers;
    headers.insert("b-last", 2);
    headers.insert("Accept", "*/*");
    headers.insert("a-lower", "x y");
    QTest::newRow("headers in ascending name order")
        << headers << QByteArray("GET /gp/x?p=1 HTTP/1.0\r\nAccept: */*\r\na-lower: x y\r\nb-last: 2\r\n\r\n");
}

void TestDownloaders::socketRawRequestBytes()
{
    QFETCH(QVariantMap, headers);
    QFETCH(QByteArray, expected);
    FakeHttpServer server;
    QVERIFY(server.start());
    FakeHttpServer::Route route;
    route.raw = true;
    server.setDefaultRoute(route);
    SocketDownloader d;
    QSignalSpy spy(&d, &SocketDownloader::downloadFinished);
    d.startDownload(2000, "/gp/x?p=1", "127.0.0.1", server.port(), headers);
    QVERIFY(d.isBusy());
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(server.requests().value(0).head, expected);
    // Closed without a reply: an empty, successful report.
    QCOMPARE(spy.at(0).at(0).toByteArray(), QByteArray());
    QCOMPARE(spy.at(0).at(1).value<Result>(), AbstractDownloader::DownloadResult_Ok);
    QVERIFY(!d.isBusy());
}

void TestDownloaders::socketReplyAndReuse()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    FakeHttpServer::Route one;
    one.raw = true;
    one.rawReply = "HTTP/1.0 200 OK\r\n\r\n{\"a\":1}";
    server.setRoute("/one", one);
    FakeHttpServer::Route two = one;
    two.rawReply = "HTTP/1.0 200 OK\r\n\r\n2";
    server.setRoute("/two", two);
    SocketDownloader d;
    QSignalSpy spy(&d, &SocketDownloader::downloadFinished);
    bool busyInHandler = false;
    connect(&d, &SocketDownloader::downloadFinished, this, [&] { busyInHandler = d.isBusy(); });
    d.startDownload(2000, "/one", "127.0.0.1", server.port(), {});
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toByteArray(), one.rawReply);
    QVERIFY(busyInHandler);
    d.startDownload(2000, "/two", "127.0.0.1", server.port(), {});
    QTRY_COMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toByteArray(), two.rawReply);
    QCOMPARE(spy.at(1).at(1).value<Result>(), AbstractDownloader::DownloadResult_Ok);
}

void TestDownloaders::socketFailuresReportOnceAsError_data()
{
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("partial");
    QTest::newRow("refused connection") << true << false;
    QTest::newRow("time-out without a reply") << false << false;
    QTest::newRow("time-out in the middle of a reply") << false << true;
}

void TestDownloaders::socketFailuresReportOnceAsError()
{
    QFETCH(bool, refused);
    QFETCH(bool, partial);
    FakeHttpServer server;
    QVERIFY(server.start());
    FakeHttpServer::Route route;
    route.silent = !partial;
    route.body = kBody;
    route.stallAfter = 5;
    server.setDefaultRoute(route);
    SocketDownloader d;
    QSignalSpy spy(&d, &SocketDownloader::downloadFinished);
    const quint16 port = refused ? closedPort() : server.port();
    // A refused connection is reported at once: its time-out is far beyond the wait below, so
    // only the refusal itself can end the download within it.
    d.startDownload(refused ? 3600000 : 300, "/x", "127.0.0.1", port, {});
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 60000);
    QCOMPARE(spy.at(0).at(1).value<Result>(), AbstractDownloader::DownloadResult_Error);
    if (partial)
        QVERIFY(spy.at(0).at(0).toByteArray().startsWith("HTTP/1.1 200"));
    QVERIFY(!d.isBusy());
    QVERIFY(nextTransferEndsAlone(d, server, spy));
}

void TestDownloaders::socketCancelMidReply()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    FakeHttpServer::Route route;
    route.body = kBody;
    route.stallAfter = 5;
    server.setDefaultRoute(route);
    SocketDownloader d;
    QSignalSpy spy(&d, &SocketDownloader::downloadFinished);
    d.cancelDownload(); // idle: nothing
    QCOMPARE(spy.count(), 0);
    // The fake writes the reply head and the first bytes in one turn, which arrive as one
    // read: once the socket has had data, the downloader holds all the server will send.
    auto* socket = d.findChild<QTcpSocket*>();
    QVERIFY(socket);
    QSignalSpy arrived(socket, &QTcpSocket::readyRead);
    d.startDownload(5000, "/x", "127.0.0.1", server.port(), {});
    QVERIFY(arrived.wait(KX_TRY_TIMEOUT_MS));
    d.cancelDownload();
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(1).value<Result>(), AbstractDownloader::DownloadResult_Error);
    QVERIFY(spy.at(0).at(0).toByteArray().endsWith(kBody.left(5)));
    QVERIFY(nextTransferEndsAlone(d, server, spy));
}

void TestDownloaders::socketRefusesLineBreaks_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QVariantMap>("headers");
    QTest::newRow("path") << "/a HTTP/1.0\r\nX-Injected: 1" << QVariantMap();
    QTest::newRow("header value") << "/a" << QVariantMap{{"Host", "cam\nX: 1"}};
    QTest::newRow("header name") << "/a" << QVariantMap{{"X\r", "1"}};
}

void TestDownloaders::socketRefusesLineBreaks()
{
    QFETCH(QString, path);
    QFETCH(QVariantMap, headers);
    FakeHttpServer server;
    QVERIFY(server.start());
    SocketDownloader d;
    QSignalSpy spy(&d, &SocketDownloader::downloadFinished);
    d.startDownload(2000, path, "127.0.0.1", server.port(), headers);
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(1).value<Result>(), AbstractDownloader::DownloadResult_Error);
    // The refused request never connected: the next transfer's connection is the first.
    QVERIFY(nextTransferEndsAlone(d, server, spy));
    QCOMPARE(server.connectionCount(), 1);
}

void TestDownloaders::socketReplySizeIsCapped()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    FakeHttpServer::Route route;
    route.raw = true;
    route.rawReply = QByteArray(200000, 'z');
    server.setDefaultRoute(route);
    SocketDownloader d;
    d.setMaxReplySize(1000);
    QSignalSpy spy(&d, &SocketDownloader::downloadFinished);
    d.startDownload(5000, "/big", "127.0.0.1", server.port(), {});
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(1).value<Result>(), AbstractDownloader::DownloadResult_Error);
    QVERIFY(spy.at(0).at(0).toByteArray().size() <= 1000);
    d.setMaxReplySize(SocketDownloader::kDefaultMaxReplyBytes);
    QVERIFY(nextTransferEndsAlone(d, server, spy));
}

// The GUI thread was held up past the time-out while the connection was made in the
// background (a loaded machine opening a preview): the request still goes out whole and is
// answered, rather than a connection closed with nothing sent on it.
void TestDownloaders::socketTimeOutCountsThePeerNotAStallOfThisProgram()
{
    FakeHttpServer server;
    QVERIFY(server.start());
    FakeHttpServer::Route route;
    route.raw = true;
    route.rawReply = "HTTP/1.0 200 OK\r\n\r\n{}";
    server.setDefaultRoute(route);
    SocketDownloader d;
    QSignalSpy spy(&d, &SocketDownloader::downloadFinished);
    constexpr int kTimeoutMs = 200;
    d.startDownload(kTimeoutMs, "/gp/gpControl/execute?p1=gpStream&c1=restart", "127.0.0.1", server.port(), {});
    // The stall itself: the event loop does not run for well beyond the time-out.
    QElapsedTimer stall;
    stall.start();
    while (stall.elapsed() < 3 * kTimeoutMs)
        QThread::yieldCurrentThread();
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(server.requests().value(0).head, QByteArray("GET /gp/gpControl/execute?p1=gpStream&c1=restart HTTP/1.0\r\n\r\n"));
    QCOMPARE(spy.at(0).at(1).value<Result>(), AbstractDownloader::DownloadResult_Ok);
    QCOMPARE(spy.at(0).at(0).toByteArray(), route.rawReply);

    // A peer that stays silent is still given up at its time-out.
    FakeHttpServer::Route silent;
    silent.silent = true;
    server.setDefaultRoute(silent);
    d.startDownload(kTimeoutMs, "/x", "127.0.0.1", server.port(), {});
    QTRY_COMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(1).value<Result>(), AbstractDownloader::DownloadResult_Error);
}

void TestDownloaders::httpTimeOutCountsFromTheWrittenRequest_data()
{
    QTest::addColumn<QString>("stall"); // where this program is held up past the time-out
    QTest::addColumn<bool>("ok");
    QTest::newRow("connected, the signal not handled yet") << "connect" << true;
    QTest::newRow("an answer waiting unread") << "answer" << true;
    QTest::newRow("the peer silent") << "silent" << false;
}

// The wait for a camera's answer counts from its request on the connection: a program held up
// past the time-out, with the connection made in the background or the answer waiting in its
// socket, sends the request whole and reads the answer. A peer that stays silent is still given
// up at the time-out.
void TestDownloaders::httpTimeOutCountsFromTheWrittenRequest()
{
    QFETCH(QString, stall);
    QFETCH(bool, ok);
    constexpr int kTimeoutMs = 200;
    const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QPointer<QTcpSocket> peer;
    QByteArray request;
    const auto busy = [] {
        QElapsedTimer held;
        held.start();
        while (held.elapsed() < 3 * kTimeoutMs)
            QThread::yieldCurrentThread();
    };
    const auto serve = [&] {
        peer = server.nextPendingConnection();
        QObject::connect(peer.data(), &QTcpSocket::readyRead, peer.data(), [&] {
            request += peer->readAll();
            if (!request.endsWith("\r\n\r\n") || stall == "silent")
                return;
            peer->write(answer);
            peer->flush();
            if (stall == "answer")
                busy(); // the answer comes while the program is held up
        });
    };
    HttpDownloader d;
    HttpOutcome out;
    watch(d, out);
    d.set_timeout(kTimeoutMs);
    d.startDownload(QString("http://127.0.0.1:%1/osc/state").arg(server.serverPort()), false, nullptr, {},
                    QNetworkAccessManager::PostOperation);
    if (stall == "connect") {
        // Only the listening socket is looked at: the connection is made, unseen by the downloader.
        QVERIFY(server.waitForNewConnection(KX_TRY_TIMEOUT_MS));
        serve();
        busy();
    } else {
        QObject::connect(&server, &QTcpServer::newConnection, &server, serve);
    }
    QTRY_COMPARE_WITH_TIMEOUT(out.reports, 1, 10000);
    QVERIFY(request.startsWith("POST /osc/state HTTP/1.1\r\n"));
    if (ok) {
        QVERIFY2(out.result == AbstractDownloader::DownloadResult_Ok, qPrintable(out.text));
        QCOMPARE(out.content, QByteArray("{}"));
    } else {
        QCOMPARE(out.result, AbstractDownloader::DownloadResult_Error);
        QCOMPARE(out.text, QString("Connection timeout."));
    }
}

KX_TEST_MAIN(TestDownloaders)
#include "test_downloaders.moc"
