// Any bytes as a web server's whole reply (status line, headers, body, chunks), served from
// 127.0.0.1 to the downloaders: HttpDownloader into memory (under a small cap), into a file
// being resumed, either of them also answering Digest challenges itself, and SocketDownloader.
// Each transfer reports its end exactly once, never keeps more than its cap, and nothing
// crashes or leaks. The first input byte picks the variant; the rest is the reply.

#include "fuzzsupport.h"
#include "replyserver.h"

#include "media/httpdownloader.h"
#include "media/socketdownloader.h"

#include <QBuffer>
#include <QNetworkAccessManager>

namespace {

// Small bounds keep every input to a few milliseconds.
constexpr int kTimeoutMs = 300;
constexpr qint64 kMemoryLimit = 4096;
// Far beyond any transfer here (the time-outs end each one well before).
constexpr int kRunBoundMs = 5000;

// A transfer that never reported its end is a crash.
void runUntil(const std::function<bool()>& done)
{
    kxfuzz::requireWithin(done, kRunBoundMs);
}

void runHttp(QNetworkAccessManager* manager, const QString& url, bool resume, bool digest)
{
    HttpDownloader d(nullptr, manager);
    if (digest) {
        d.setDigestLogin([](const QUrl&, QString* user, QString* password) {
            *user = QStringLiteral("user");
            *password = QStringLiteral("secret");
            return true;
        });
    }
    d.set_timeout(kTimeoutMs);
    d.setStallTimeout(kTimeoutMs);
    d.setMemoryLimit(kMemoryLimit);
    QBuffer file; // a partly downloaded file
    QIODevice* device = nullptr;
    if (resume) {
        file.open(QIODevice::ReadWrite);
        file.write("held");
        device = &file;
    }
    int reports = 0;
    qint64 kept = 0;
    QObject::connect(&d, &AbstractDownloader::downloadFinished, &d,
                     [&](QIODevice* out, AbstractDownloader::DownloadResult, const QString&) {
                         ++reports;
                         if (out && out != &file) {
                             kept = out->size();
                             out->deleteLater();
                         }
                     });
    d.startDownload(url, resume, device, QByteArray(), QNetworkAccessManager::GetOperation);
    runUntil([&] { return reports > 0 && !d.isBusy(); });
    if (reports != 1 || kept > kMemoryLimit)
        std::abort();
}

void runSocket(quint16 port)
{
    SocketDownloader d;
    int reports = 0;
    QObject::connect(&d, &SocketDownloader::downloadFinished, &d,
                     [&](const QByteArray&, AbstractDownloader::DownloadResult) { ++reports; });
    d.startDownload(kTimeoutMs, QStringLiteral("/f"), QStringLiteral("127.0.0.1"), port, QVariantMap());
    runUntil([&] { return reports > 0 && !d.isBusy(); });
    if (reports != 1)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static kxfuzz::ReplyServer* server = new kxfuzz::ReplyServer;
    static QNetworkAccessManager* manager = new QNetworkAccessManager;
    if (size == 0)
        return 0;
    const uint8_t variant = data[0];
    server->reply = QByteArray(reinterpret_cast<const char*>(data) + 1, int(size - 1));
    const QString url = QStringLiteral("http://127.0.0.1:%1/f").arg(server->serverPort());

    // Each of the range and Digest helpers on every header line, whatever the transfer made of
    // them; an answer never carries a line break of the challenge into the request.
    for (const QByteArray& line : server->reply.split('\n')) {
        const QByteArray value = line.mid(line.indexOf(':') + 1);
        qint64 first = 0, last = 0, total = 0;
        if (HttpDownloader::parseContentRange(value, &first, &last, &total)
            && (first < 0 || last < first || (total >= 0 && total <= last)))
            std::abort();
        const QByteArray challenge = DigestClient::challenge(value);
        DigestClient::isStale(challenge);
        const QByteArray answer = DigestClient::authorization(challenge, "GET", "/f", "user", "secret", "c0ffee");
        if (answer.contains('\r') || answer.contains('\n'))
            std::abort();
    }
    // Variants 3 and 4 (and every sixth after them) answer Digest challenges; the others keep
    // the meaning the seeds were written for.
    const bool digest = (variant / 3) % 2 == 1;
    switch (variant % 3) {
    case 0:
        runHttp(manager, url, false, digest);
        break;
    case 1:
        runHttp(manager, url, true, digest);
        break;
    default:
        runSocket(server->serverPort());
        break;
    }
    // Replies and buffers scheduled for deletion go before the next input.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
