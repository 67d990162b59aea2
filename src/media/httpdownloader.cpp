#include "httpdownloader.h"

#include "common/redact.h"
#include "media/cameraaddress.h"
#include "media/medialog.h"
#include "media/peerlink.h"

#include <QCoreApplication>
#include <QFileDevice>
#include <QRandomGenerator>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

QPointer<QNetworkAccessManager>& sharedManagerPointer()
{
    static QPointer<QNetworkAccessManager> manager;
    return manager;
}

// Most reply bytes held in memory before the network side pauses (see wireReply): streaming a
// large file costs this much, whatever its size. The network thread holds as much again of its
// own, so a transfer's buffers come to about twice this. 2 MiB is 50 ms of a fast Wifi link
// (the kernel's socket buffer bridges longer pauses of the GUI thread); a larger buffer only
// speeds up local links far faster than any camera's, at twice its size in memory.
constexpr qint64 kReplyBufferBytes = 2 * 1024 * 1024;

// How long a transfer that has received bytes may be quiet before it asks whether its
// connection is still there, and how often it asks again. Qt's HTTP layer can drop a
// connection without a word to the reply that waits on it (a peer that closes in the middle
// of a chunk's size line): without this such a transfer would wait out the stall time-out.
constexpr int kPeerCheckMs = 400;
// Checks in a row that found no connection before the transfer ends: a request that Qt sends
// again is without one only for a moment.
constexpr int kPeerGoneChecks = 2;

// A chunked POST reply is read without a limit only up to this size: beyond it, memory
// comes first. Qt may call such a body complete when its connection ends inside a chunk's size
// line, so a chunked body that was read with the limit no longer counts as proven complete.
constexpr qint64 kChunkedUnlimitedBytes = 256 * 1024;

// Size of one copy step from the reply into the device; keeps the copy free of per-chunk
// allocations without holding much memory.
constexpr qint64 kCopyChunkBytes = 256 * 1024;

// A request body the network layer reads from the start again for every resend (it rewinds
// with seek(0)), bounded in the authentication challenges it is sent again for. Qt rewinds it
// twice for a challenge, with nothing read in between (when it takes the challenge, and again
// when it sends the request once more), and once for a resend after a lost connection (a
// kept-alive connection that the server closed after its reply): only challenges count, so a
// camera that closes every connection still gets the login it asked for. Not a QBuffer: the
// network layer reads those by their bytes and never asks them.
class ResendBoundBody : public QIODevice
{
public:
    ResendBoundBody(const QByteArray& body, int resends, std::function<void()> refused, QObject* parent)
        : QIODevice(parent)
        , m_body(body)
        , m_resends(resends)
        , m_refused(std::move(refused))
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_body.size(); }

    bool seek(qint64 position) override
    {
        if (position < 0 || position > m_body.size())
            return false;
        if (position == 0) {
            if (m_rewound) {
                // Rewound again before a byte was read: the request goes out once more for a challenge.
                if (m_resends <= 0) {
                    if (m_refused)
                        m_refused();
                    return false;
                }
                --m_resends;
                m_rewound = false;
            } else {
                m_rewound = true;
            }
        }
        m_offset = position;
        return QIODevice::seek(position);
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 n = qMin(maxSize, qint64(m_body.size()) - m_offset);
        if (n <= 0)
            return 0;
        std::memcpy(data, m_body.constData() + m_offset, size_t(n));
        m_offset += n;
        m_rewound = false;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const QByteArray m_body;
    qint64 m_offset = 0;
    int m_resends;
    bool m_rewound = false; // rewound, and nothing read since
    std::function<void()> m_refused;
};

// A decimal number of a header, refusing signs, blanks inside and overflow.
bool parseCount(const QByteArray& text, qint64* value)
{
    const QByteArray t = text.trimmed();
    if (t.isEmpty() || t.size() > 18)
        return false;
    qint64 v = 0;
    for (char c : t) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    *value = v;
    return true;
}

// A 416's "bytes */length": true when it is absent or names `length`.
bool endMatches(const QByteArray& contentRange, qint64 length)
{
    const QByteArray v = contentRange.trimmed().toLower();
    if (v.isEmpty())
        return true;
    if (!v.startsWith("bytes */"))
        return false;
    qint64 total = -1;
    return parseCount(v.mid(8), &total) && total == length;
}

// Redirects followed (on either transport) before the transfer fails, as many as Qt follows.
constexpr int kMaxRedirects = 50;

// Lets redirected() count the redirects, as the own connection does, before Qt's own bound
// (which ends a loop over TLS without an error) is reached.
void followRedirectsHere(QNetworkRequest* request)
{
    request->setMaximumRedirectsAllowed(kMaxRedirects + 2);
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

QString otherErrorText(const QString& reason)
{
    return HttpDownloader::tr("Other error. Message:'%1'.").arg(reason);
}

QString closedText()
{
    return HttpDownloader::tr("The connection was closed before the transfer was complete.");
}

QString damagedText()
{
    return HttpDownloader::tr("The camera sent a damaged reply.");
}

// The end of a request whose reply has a status that answers it with neither the file nor
// the answer (a redirect that was not followed included), alike on both transports. A
// challenge that nobody answered keeps the network layer's words for it.
QString statusErrorText(int status)
{
    if (status == 401)
        return otherErrorText(QCoreApplication::translate("QHttp", "Host requires authentication"));
    return HttpDownloader::tr("The camera refused the request (HTTP status %1).").arg(status);
}

// The HTTP status that a reply of the network layer failed by (an error status, or a redirect
// without a target); 0 where it failed otherwise (after a redirect, the status can still be
// the redirect's).
int failingStatus(const QNetworkReply* reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const int error = reply->error();
    const bool errorStatus = status >= 400
                             && ((error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
                                 || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError)
                                 || error == QNetworkReply::ProtocolInvalidOperationError);
    const bool unfollowed = status >= 300 && status < 400
                            && (isRedirect(status) ? error == QNetworkReply::ProtocolUnknownError
                                                   : error == QNetworkReply::ProtocolFailure);
    return errorStatus || unfollowed ? status : 0;
}

bool isWebAddress(const QUrl& url)
{
    return url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0
           || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// Longer than any file a camera's card can hold: the largest cards hold 128 TB.
constexpr qint64 kLargestFileBytes = qint64(1) << 50;

QString damagedLengthText(const QString& length)
{
    return HttpDownloader::tr("The camera sent a damaged reply: its length is given as %1.").arg(length);
}

// Whether a WWW-Authenticate value (its lines joined) offers the Basic scheme.
bool offersBasic(const QByteArray& wwwAuthenticate)
{
    const QByteArray lower = wwwAuthenticate.toLower();
    for (int from = lower.indexOf("basic"); from >= 0; from = lower.indexOf("basic", from + 5)) {
        const int end = from + 5;
        const bool wordStart = from == 0 || lower.at(from - 1) == ' ' || lower.at(from - 1) == ',';
        const bool wordEnd = end == lower.size() || lower.at(end) == ' ' || lower.at(end) == ',';
        if (wordStart && wordEnd)
            return true;
    }
    return false;
}

} // namespace

QString HttpDownloader::closedConnectionText()
{
    return closedText();
}

QString HttpDownloader::damagedReplyText()
{
    return damagedText();
}

bool HttpDownloader::replyFrame(const HttpWire::Head& head, HttpWire::Frame* frame, QString* damage)
{
    return frameOf(readHead(head.status, head.reason, head.headers), frame, damage);
}

QByteArray HttpDownloader::ReplyHead::field(const QByteArray& name) const
{
    for (const auto& f : fields) {
        if (f.first.compare(name, Qt::CaseInsensitive) == 0)
            return f.second;
    }
    return QByteArray();
}

bool HttpDownloader::ReplyHead::has(const QByteArray& name) const
{
    return std::any_of(fields.cbegin(), fields.cend(),
                       [&name](const auto& f) { return f.first.compare(name, Qt::CaseInsensitive) == 0; });
}

HttpDownloader::ReplyHead HttpDownloader::readHead(int status, const QByteArray& reason, const HttpWire::Headers& lines)
{
    ReplyHead head;
    head.status = status;
    head.reason = reason;
    for (const auto& line : lines) {
        bool joined = false;
        for (auto& f : head.fields) {
            if (f.first.compare(line.first, Qt::CaseInsensitive) == 0) {
                f.second += ", " + line.second;
                joined = true;
                break;
            }
        }
        if (!joined)
            head.fields.append(line);
    }
    return head;
}

HttpDownloader::ReplyHead HttpDownloader::readHead(QNetworkReply* reply)
{
    HttpWire::Headers lines;
    for (const QNetworkReply::RawHeaderPair& pair : reply->rawHeaderPairs())
        lines.append(qMakePair(pair.first, pair.second));
    return readHead(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                    reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray(), lines);
}

bool HttpDownloader::frameOf(const ReplyHead& head, HttpWire::Frame* frame, QString* damage)
{
    *frame = HttpWire::Frame();
    if (head.status == 204 || head.status == 304) {
        frame->framing = HttpWire::Framing::Length;
        frame->length = 0;
        return true;
    }
    // The last transfer coding frames the body; a length beside it counts for nothing.
    const QList<QByteArray> codings = head.field("Transfer-Encoding").split(',');
    if (codings.last().trimmed().toLower() == "chunked") {
        frame->framing = HttpWire::Framing::Chunked;
        return true;
    }
    if (head.has("Transfer-Encoding") || !head.has("Content-Length")) {
        frame->framing = HttpWire::Framing::Unframed;
        return true;
    }
    qint64 length = -1;
    for (const QByteArray& value : head.field("Content-Length").split(',')) {
        qint64 one = -1;
        if (!parseCount(value, &one) || (length >= 0 && one != length)) {
            *damage = damagedLengthText(QString::fromLatin1(head.field("Content-Length").left(200)));
            return false;
        }
        length = one;
    }
    frame->framing = HttpWire::Framing::Length;
    frame->length = length;
    return true;
}

HttpDownloader::Verdict HttpDownloader::judgeBody(const BodyEnd& end)
{
    Verdict v;
    if (end.framing != Framing::Unframed && end.mark == EndMark::None) {
        v.text = closedText();
    } else if (end.announced >= 0 && end.received != end.announced) {
        v.text = tr("Incomplete download: %1 of %2 bytes received.").arg(end.received).arg(end.announced);
    } else if (end.announced < 0 && end.listed > 0 && end.received != end.listed) {
        // The listing is exact: a body that ended short of it was cut.
        v.text = tr("Incomplete download: %1 of %2 bytes received.").arg(end.received).arg(end.listed);
    } else if (end.announced >= 0 || end.listed > 0 || end.mark == EndMark::Framed) {
        v.kind = Verdict::Complete;
    } else if (!end.askable) {
        // Only a closed connection (or the network layer's word) ends it; a cut looks the same.
        v.kind = Verdict::Unverified;
    } else if (!end.probed) {
        v.kind = Verdict::AskServer;
    } else if (end.probeStatus == 416 && endMatches(end.probeRange, end.received)) {
        v.kind = Verdict::Complete;
    } else if (end.probeStatus == 206) {
        // The server holds bytes past the end: the connection ended inside the file.
        v.text = closedText();
    } else {
        v.text = tr("The download could not be confirmed as complete: the server did not answer whether "
                    "the file ends after %1 bytes.")
                     .arg(end.received);
    }
    return v;
}

QString HttpDownloader::staleChallengeText() const
{
    return tr("Authentication failed: the server asked for the request again after its login had been answered.");
}

bool HttpDownloader::settleChallenge(QNetworkReply* reply)
{
    if (reply->error() != QNetworkReply::AuthenticationRequiredError || !m_failText.isEmpty() || m_timedOut
        || m_sslRefused)
        return false;
    if (m_digest.refusedAsStale(reply))
        m_failText = staleChallengeText();
    return false;
}

void HttpDownloader::askForIdentityEncoding(QNetworkRequest* request)
{
    if (!request->hasRawHeader("Accept-Encoding"))
        request->setRawHeader("Accept-Encoding", "identity");
}

HttpDownloader::HttpDownloader(QObject* parent, QNetworkAccessManager* manager)
    : AbstractDownloader(parent)
    , m_manager(manager ? manager : sharedNetworkAccessManager())
{
    m_timeout = kDefaultTimeoutMs;
    m_timer.setSingleShot(false);
    connect(&m_timer, &QTimer::timeout, this, &HttpDownloader::timeoutTimerTimeout);
    m_totalTimer.setSingleShot(true);
    connect(&m_totalTimer, &QTimer::timeout, this, [this] {
        failTransfer(tr("The transfer is too slow: %1 bytes were not received within %2 s.")
                         .arg(m_boundSize)
                         .arg(m_clock.elapsed() / 1000));
    });
    m_peerTimer.setInterval(kPeerCheckMs);
    connect(&m_peerTimer, &QTimer::timeout, this, &HttpDownloader::checkPeerLink);
}

HttpDownloader::~HttpDownloader()
{
    releaseWire();
    if (m_reply) {
        QNetworkReply* reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        // The transfer ends unreported: a memory buffer of its own was never handed to a
        // receiver, so it goes here.
        if (m_memoryDevice && m_device == m_memoryDevice.data())
            delete m_memoryDevice.data();
    }
    // Also when the network access manager went first and took the reply with it.
    delete m_unreportedBuffer.data();
}

QNetworkAccessManager* HttpDownloader::sharedNetworkAccessManager(QObject* parent)
{
    QPointer<QNetworkAccessManager>& manager = sharedManagerPointer();
    if (!manager)
        manager = new QNetworkAccessManager(parent);
    return manager;
}

void HttpDownloader::releaseSharedNetworkAccessManager()
{
    QPointer<QNetworkAccessManager>& manager = sharedManagerPointer();
    if (manager)
        manager->deleteLater();
    manager = nullptr;
}

QByteArray HttpDownloader::memoryBuffer() const
{
    return m_memoryDevice ? m_memoryDevice->data() : QByteArray();
}

bool HttpDownloader::isBusy()
{
    return m_phase != Phase::Idle;
}

bool HttpDownloader::parseContentRange(const QByteArray& value, qint64* first, qint64* last, qint64* total)
{
    const QByteArray v = value.trimmed();
    if (!v.toLower().startsWith("bytes "))
        return false;
    const QByteArray spec = v.mid(6).trimmed();
    const int slash = spec.indexOf('/');
    const int dash = spec.indexOf('-');
    if (slash < 0 || dash < 0 || dash > slash)
        return false;
    qint64 a = 0;
    qint64 b = 0;
    qint64 t = -1;
    if (!parseCount(spec.left(dash), &a) || !parseCount(spec.mid(dash + 1, slash - dash - 1), &b) || b < a)
        return false;
    const QByteArray totalText = spec.mid(slash + 1).trimmed();
    if (totalText != "*" && (!parseCount(totalText, &t) || t <= b))
        return false;
    *first = a;
    *last = b;
    *total = t;
    return true;
}

void HttpDownloader::resetTransfer()
{
    releaseWire();
    m_phase = Phase::Idle;
    m_redirects = 0;
    m_visited.clear();
    m_bodyOffset = 0;
    m_bodyWritten = 0;
    m_replyLength = -1;
    m_announced = -1;
    m_boundSize = -1;
    m_framing = Framing::Unframed;
    m_mark = EndMark::None;
    m_errorStatus = 0;
    m_identityAsked = true;
    m_requestHeaders.clear();
    m_rangeRequested = false;
    m_endProbe = false;
    m_probed = false;
    m_probeStatus = 0;
    m_probeRange.clear();
    m_followRedirects = false;
    m_timedOut = false;
    m_sslRefused = false;
    m_verified = false;
    m_redirectRefused = false;
    m_tooLarge = false;
    m_digest.reset();
    m_addressLoginAnswered = false;
    m_failText.clear();
    m_totalTimer.stop();
    m_peerTimer.stop();
    m_peerGoneChecks = 0;
    m_clock.start();
}

bool HttpDownloader::prepareDevice(bool resume)
{
    if (!m_device) {
        // The receiver of downloadFinished owns this device: it reads and releases it.
        m_memoryDevice = new QBuffer();
        m_unreportedBuffer = m_memoryDevice;
        m_device = m_memoryDevice.data();
    }
    if (m_device->isOpen() && m_device->isWritable())
        return true;
    QIODevice::OpenMode mode = QIODevice::ReadWrite;
    mode |= resume ? QIODevice::Append : QIODevice::Truncate;
    if (m_device->isOpen())
        m_device->close();
    if (!m_device->open(mode)) {
        m_unreportedBuffer = nullptr;
        m_expectedSize = -1;
        m_writeCheck = nullptr;
        m_lengthCheck = nullptr;
        emit downloadFinished(m_device, DownloadResult_Error, tr("Error while opening device for writing."));
        return false;
    }
    return true;
}

void HttpDownloader::startDownload(QString url, bool resume, QIODevice* device, QByteArray body,
                                   QNetworkAccessManager::Operation op)
{
    resetTransfer();
    if (!m_manager) {
        m_expectedSize = -1;
        m_writeCheck = nullptr;
        m_lengthCheck = nullptr;
        emit downloadFinished(device, DownloadResult_Error, tr("Other error. Message:'%1'.").arg("No network access manager."));
        return;
    }
    m_url = url;
    m_device = device;
    if (!prepareDevice(resume))
        return;
    m_followRedirects = true;
    // A file on the server can be asked for by range; a reply in memory may be a command's,
    // which must not run twice.
    m_endProbe = op != QNetworkAccessManager::PostOperation && m_device != m_memoryDevice.data()
                 && qobject_cast<QFileDevice*>(m_device.data()) != nullptr;
    armTotalBound(m_expectedSize);
    // A GET goes over a connection of its own (over TLS for https), which reads every reply
    // itself (a damaged body the network layer would take for a whole one included), and
    // answers a challenge with the login of the address. A file's is closed the moment it ends
    // whatever the server still sends, and read only as fast as the file is written.
    if (op != QNetworkAccessManager::PostOperation) {
        if (!refuseUnknownScheme(QUrl(url))) {
            const bool resumed = resume && op == QNetworkAccessManager::GetOperation && m_device->size() > 0;
            m_phase = resumed ? Phase::Resume : Phase::Head;
            sendOnWire(QUrl(url), resumed ? "HEAD" : "GET", QByteArray(), QByteArray());
        }
        return;
    }
    QNetworkRequest request{QUrl(url)};
    askForIdentityEncoding(&request);
    request.setAttribute(QNetworkRequest::HttpPipeliningAllowedAttribute, true);
    // Each redirect is checked against the first URL's host and port (redirected()).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    followRedirectsHere(&request);
    wireReply(m_manager->post(request, body));
}

bool HttpDownloader::refuseUnknownScheme(const QUrl& url)
{
    if (isWebAddress(url))
        return false;
    // In the network layer's words, as such an address was answered before.
    finishWith(DownloadResult_Error,
               otherErrorText(QCoreApplication::translate("QNetworkReply", "Protocol \"%1\" is unknown").arg(url.scheme())));
    return true;
}

void HttpDownloader::startRequest(QNetworkRequest request, QIODevice* device, QByteArray body,
                                  QNetworkAccessManager::Operation op)
{
    resetTransfer();
    if (!m_manager) {
        m_expectedSize = -1;
        m_writeCheck = nullptr;
        m_lengthCheck = nullptr;
        emit downloadFinished(device, DownloadResult_Error, tr("Other error. Message:'%1'.").arg("No network access manager."));
        return;
    }
    m_url = request.url().toString();
    m_device = device;
    askForIdentityEncoding(&request);
    m_identityAsked = request.rawHeader("Accept-Encoding").trimmed().compare("identity", Qt::CaseInsensitive) == 0;
    if (!prepareDevice(false))
        return;
    // A request that follows redirects follows them only to its own host and port.
    const QVariant policy = request.attribute(QNetworkRequest::RedirectPolicyAttribute);
    if (policy.isValid() && policy.toInt() != QNetworkRequest::ManualRedirectPolicy) {
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
        followRedirectsHere(&request);
        m_followRedirects = true;
    }
    armTotalBound(m_expectedSize);
    // A GET goes over a connection of its own, as startDownload's does, with the caller's
    // header lines.
    const QUrl address = request.url();
    if (op != QNetworkAccessManager::PostOperation) {
        if (refuseUnknownScheme(address))
            return;
        m_requestHeaders.clear();
        for (const QByteArray& name : request.rawHeaderList()) {
            static const QList<QByteArray> ownLines{"host", "connection", "content-length", "user-agent"};
            if (!ownLines.contains(name.toLower()))
                m_requestHeaders.append(qMakePair(name, request.rawHeader(name)));
        }
        m_phase = Phase::Head;
        sendOnWire(address, "GET", QByteArray(), QByteArray());
        return;
    }
    if (op == QNetworkAccessManager::PostOperation && m_bodyResendLimit >= 0) {
        QPointer<HttpDownloader> self(this);
        QIODevice* bounded = createResendBoundBody(body, m_bodyResendLimit, [self] {
            if (self)
                self->m_failText = self->staleChallengeText();
        });
        QNetworkReply* reply = m_manager->post(request, bounded);
        bounded->setParent(reply);
        wireReply(reply);
        return;
    }
    wireReply(m_manager->post(request, body));
}

QIODevice* HttpDownloader::createResendBoundBody(const QByteArray& body, int resends, std::function<void()> refused,
                                                 QObject* parent)
{
    return new ResendBoundBody(body, resends, std::move(refused), parent);
}

void HttpDownloader::wireReply(QNetworkReply* reply)
{
    m_phase = Phase::Head;
    m_timer.start(m_timeout);
    m_peerTimer.stop();
    m_reply = reply;
    // Once the head has come, only a stall ends the transfer (a redirect's head is not the reply's).
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (m_reply == reply && !isRedirect(status))
            m_timer.start(m_stallTimeout);
    });
    // The read limit waits for the headers: Qt ends a chunked body whose connection it closed
    // in the middle of a size line as complete when the reply has a read limit, and the end of
    // a chunked body is not seen here. Such a body starts without a limit (readyRead sets one
    // once it grows); the connection check then ends a cut one as failed. A body of announced
    // length is held to its length here, so its limit is safe. Set right after the request was
    // made, the limit would also be lost for a POST, which Qt starts on its network thread only
    // later.
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply] {
        if (!reply->rawHeader("Transfer-Encoding").toLower().contains("chunked"))
            reply->setReadBufferSize(kReplyBufferBytes);
    });
    applySslRules(reply);
    connect(reply, &QNetworkReply::finished, this, &HttpDownloader::networkReplyFinished);
    connect(reply, &QNetworkReply::readyRead, this, &HttpDownloader::readyRead);
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this](qint64 received, qint64 total) { emit downloadProgress(received, total); });
    if (m_followRedirects)
        connect(reply, &QNetworkReply::redirected, this, &HttpDownloader::redirected);
}

void HttpDownloader::redirected(const QUrl& target)
{
    QNetworkReply* reply = m_reply;
    if (!reply || sender() != reply)
        return;
    const QUrl origin(m_url);
    const QUrl resolved = origin.resolved(target);
    const QString refusal = CameraAddress::refusal(resolved, origin);
    if (refusal.isEmpty() && !followRedirect(resolved)) {
        failTransfer(m_failText);
        return;
    }
    if (refusal.isEmpty()) {
        emit reply->redirectAllowed();
        return;
    }
    // The reason the end reports, unless an earlier one is already set.
    m_redirectRefused = m_failText.isEmpty();
    // The refusal names only scheme, host and port: the target's path or query may carry a secret.
    failTransfer(tr("Redirect to %1").arg(refusal));
}

bool HttpDownloader::followRedirect(const QUrl& target)
{
    // A loop ends at its first turn, on either transport alike: the network layer's own
    // handling of one ends it, over TLS, as a reply without content.
    const QString key = target.adjusted(QUrl::RemoveFragment).toString();
    if (m_visited.isEmpty())
        m_visited.insert(QUrl(m_url).adjusted(QUrl::RemoveFragment).toString());
    if (m_visited.contains(key)) {
        if (m_failText.isEmpty())
            m_failText = tr("The camera's redirects go round in a loop.");
        return false;
    }
    if (++m_redirects > kMaxRedirects) {
        if (m_failText.isEmpty())
            m_failText = otherErrorText(QStringLiteral("Too many redirects"));
        return false;
    }
    m_visited.insert(key);
    return true;
}

void HttpDownloader::armTotalBound(qint64 size)
{
    if (size <= 0 || size <= m_boundSize)
        return;
    m_boundSize = size;
    // Twice the inactivity bound for a slow start, then the size at the slowest rate allowed;
    // a stall still ends by its own, shorter bound.
    // Divided first: a size near the largest number would overflow when multiplied.
    const qint64 slack = 2 * qint64(m_stallTimeout);
    const qint64 whole = size / m_minimumRate;
    if (whole > (std::numeric_limits<qint64>::max() - slack) / 1000 - 1000)
        return;
    const qint64 allowedMs = slack + whole * 1000 + (size % m_minimumRate) * 1000 / m_minimumRate;
    const qint64 remainingMs = allowedMs - m_clock.elapsed();
    // QTimer takes an int: a bound beyond about 24 days is no bound worth arming.
    if (remainingMs > std::numeric_limits<int>::max())
        return;
    m_totalTimer.start(int(qMax<qint64>(0, remainingMs)));
}

void HttpDownloader::applySslRules(QNetworkReply* reply)
{
    if (m_ignoreSSLErrors && !m_sslErrorPolicy)
        reply->ignoreSslErrors();
    // Handled as the signal is emitted: ignoring errors counts only before it returns.
    connect(reply, &QNetworkReply::sslErrors, this, [this, reply](const QList<QSslError>& errors) {
        for (const QSslError& error : errors)
            qCDebug(lcMedia).noquote() << mediaLogOwner(m_logName) << "SSL error:" << error.errorString();
        if (!m_sslErrorPolicy)
            return;
        if (m_sslErrorPolicy(reply->url(), errors)) {
            reply->ignoreSslErrors();
        } else {
            // Qt keeps an earlier "ignore" for the rest of the reply (a redirect's new host):
            // only ending the reply is sure to refuse the connection.
            m_sslRefused = true;
            reply->abort();
        }
    });
}

void HttpDownloader::failTransfer(const QString& text)
{
    if (m_wire) {
        qCDebug(lcMedia).noquote() << mediaLogOwner(m_logName) << "transfer ended:" << text;
        endWithFailure(text);
        return;
    }
    if (!m_reply)
        return;
    if (m_failText.isEmpty())
        m_failText = text;
    qCDebug(lcMedia).noquote() << mediaLogOwner(m_logName) << "transfer ended:" << text;
    // Reports the end at once (finished() comes from within abort()); touch nothing after it.
    m_reply->abort();
}

bool HttpDownloader::startOver()
{
    // The whole body comes again: the append mode of the resume must not keep the old bytes,
    // so the device starts over empty.
    m_bodyOffset = 0;
    m_device->close();
    return m_device->open(QIODevice::ReadWrite | QIODevice::Truncate);
}

bool HttpDownloader::checkReplyHead(QNetworkReply* reply)
{
    if (m_phase == Phase::Body)
        return true;
    const ReplyHead head = readHead(reply);
    return checkHead(head);
}

bool HttpDownloader::checkHead(const ReplyHead& head)
{
    m_phase = Phase::Body;
    if (!m_device) {
        m_failText = tr("Error while writing to device.");
        return false;
    }
    const int status = head.status;
    if (status >= 300) {
        qCDebug(lcMedia).noquote() << mediaLogOwner(m_logName) << "the server answered" << status
                                   << QString::fromLatin1(head.reason.left(200));
    }
    if (m_followRedirects && status >= 300 && status < 400) {
        // A redirect that was not followed (no target, or one too many): its body is not the reply.
        m_failText = isRedirect(status) && head.has("Location") ? otherErrorText(QStringLiteral("Too many redirects"))
                                                                 : statusErrorText(status);
        return false;
    }
    // The own connection reads past interim heads; a final status below 200 answers nothing.
    if (status < 200) {
        m_failText = damagedText();
        return false;
    }
    if (m_endProbe && (status == 204 || status == 205)) {
        m_failText = tr("The camera sent no content for %1.").arg(redactAddress(QUrl(m_url)));
        return false;
    }
    qint64 first = 0;
    qint64 last = 0;
    qint64 total = -1;
    const bool hasRange = parseContentRange(head.field("Content-Range"), &first, &last, &total);

    if (m_rangeRequested) {
        if (status == 206) {
            // Appending is right only where the server continues: at the bytes already held.
            if (!hasRange || first != m_bodyOffset) {
                m_failText = tr("The server resumed the file at the wrong place (%1 instead of byte %2).")
                                 .arg(hasRange ? QString::number(first) : QStringLiteral("?"))
                                 .arg(m_bodyOffset);
                return false;
            }
        } else if (status >= 200 && status < 300) {
            // The whole file comes again.
            if (!startOver()) {
                m_failText = tr("Error while opening device for writing.");
                return false;
            }
        }
    }

    // An error status ends the transfer. A file's error page is not written (the own
    // connection does not read it); a reply in memory keeps it for its caller (a camera's error
    // object in it says more), without holding the file's size against it, and fails at its end.
    if (status >= 400 && m_endProbe) {
        if (m_failText.isEmpty())
            m_failText = statusErrorText(status);
        return false;
    }
    QString damage;
    if (!frameOf(head, &m_wireFrame, &damage)) {
        m_failText = status >= 400 ? statusErrorText(status) : damage;
        return false;
    }
    if (status >= 400) {
        m_errorStatus = status;
        m_framing = m_wireFrame.framing == HttpWire::Framing::Chunked ? Framing::Chunked : Framing::Unframed;
        return true;
    }
    // The body must come as the camera stores it: a transfer coding other than chunked was not
    // asked for, and a content coding only where the request named one itself. Transparent
    // decompression would make the written size differ from a Content-Length too.
    const QByteArray encoding = head.field("Content-Encoding").trimmed().toLower();
    const bool encoded = !encoding.isEmpty() && encoding != "identity";
    QByteArrayList codings;
    for (const QByteArray& coding : head.field("Transfer-Encoding").split(',')) {
        const QByteArray name = coding.trimmed().toLower();
        if (!name.isEmpty() && name != "chunked" && name != "identity")
            codings.append(name);
    }
    if (codings.isEmpty() && encoded && m_identityAsked)
        codings.append(encoding);
    if (!codings.isEmpty()) {
        m_failText = tr("The camera sent the file encoded (%1) instead of as it is stored.")
                         .arg(QString::fromLatin1(codings.join(", ").left(100)));
        return false;
    }
    m_framing = m_wireFrame.framing == HttpWire::Framing::Chunked ? Framing::Chunked
                : m_wireFrame.framing == HttpWire::Framing::Length && !encoded ? Framing::Length
                                                                                : Framing::Unframed;
    const qint64 length = m_framing == Framing::Length ? m_wireFrame.length : -1;
    m_replyLength = length;
    if (status == 206 && hasRange)
        m_announced = total >= 0 ? total : last + 1;
    else if (length >= 0)
        m_announced = m_bodyOffset + length;

    // A length past what any camera's card holds is damage, whatever else would be held
    // against it (the listing, the free space, the memory bound): one reply, one verdict.
    if (m_announced > kLargestFileBytes) {
        m_failText = damagedLengthText(QString::number(m_announced));
        return false;
    }
    // An exact listing and the server's own length must agree: a server that announces more
    // than the file has would fill the disk with it.
    if (m_expectedSize > 0 && m_announced >= 0 && m_announced != m_expectedSize) {
        m_failText = tr("The server announces %1 bytes for a file of %2 bytes.").arg(m_announced).arg(m_expectedSize);
        return false;
    }
    if (m_device == m_memoryDevice.data() && m_announced > m_memoryLimit) {
        m_tooLarge = true;
        m_failText = tr("The reply is larger than the limit of %1 bytes.").arg(m_memoryLimit);
        return false;
    }
    if (m_lengthCheck && m_announced > m_bodyOffset) {
        m_failText = m_lengthCheck(m_announced - m_bodyOffset);
        if (!m_failText.isEmpty())
            return false;
    }
    armTotalBound(m_announced);
    return true;
}

bool HttpDownloader::writeAvailable(QNetworkReply* reply)
{
    if (!m_device) {
        m_failText = tr("Error while writing to device.");
        return false;
    }
    // Held by the object, not on the stack: a quarter of a small thread stack is too much.
    if (m_copyBuffer.size() != kCopyChunkBytes)
        m_copyBuffer.resize(kCopyChunkBytes);
    char* buffer = m_copyBuffer.data();
    while (reply->bytesAvailable() > 0) {
        const qint64 n = reply->read(buffer, kCopyChunkBytes);
        if (n <= 0)
            break;
        if (!writeBody(buffer, n))
            return false;
    }
    return true;
}

bool HttpDownloader::writeBody(const char* data, qint64 n)
{
    if (!m_device) {
        m_failText = tr("Error while writing to device.");
        return false;
    }
    if (m_errorStatus == 0 && m_expectedSize > 0 && m_bodyOffset + m_bodyWritten + n > m_expectedSize) {
        m_failText = tr("The file is larger than its listed size of %1 bytes.").arg(m_expectedSize);
        return false;
    }
    if (m_device == m_memoryDevice.data() && m_device->size() + n > m_memoryLimit) {
        m_tooLarge = true;
        m_failText = tr("The reply is larger than the limit of %1 bytes.").arg(m_memoryLimit);
        return false;
    }
    if (m_writeCheck) {
        const QString refusal = m_writeCheck(n);
        if (!refusal.isEmpty()) {
            m_failText = refusal;
            return false;
        }
    }
    // The rest of a short write goes in another: only a write that takes nothing says why (a full disk).
    qint64 written = 0;
    for (qint64 step = 0; written < n; written += step) {
        step = m_device->write(data + written, n - written);
        if (step <= 0)
            break;
    }
    if (written != n) {
        qCWarning(lcMedia).noquote() << mediaLogOwner(m_logName) << "writing the download failed:"
                                     << m_device->errorString();
        m_failText = diskFullText(m_device);
        if (m_failText.isEmpty())
            m_failText = tr("Error while writing to device.");
        return false;
    }
    m_bodyWritten += n;
    return true;
}

void HttpDownloader::readyRead()
{
    QNetworkReply* reply = m_reply;
    if (!reply || sender() != reply)
        return;
    // Bytes flow: from now on the timer bounds the gap to the next bytes.
    m_timer.start(m_stallTimeout);
    m_peerTimer.start();
    m_peerGoneChecks = 0;
    if (!checkReplyHead(reply) || !writeAvailable(reply)) {
        // The reason is recorded; the abort reports it.
        reply->abort();
        return;
    }
    if (m_framing == Framing::Chunked && reply->readBufferSize() == 0 && m_bodyWritten >= kChunkedUnlimitedBytes) {
        // Without a limit the network thread reads on while this thread is held up: an endless
        // body would pile up in memory before the size checks here could see it.
        reply->setReadBufferSize(kReplyBufferBytes);
    }
}

void HttpDownloader::checkPeerLink()
{
    QNetworkReply* reply = m_reply;
    if (!reply) {
        m_peerTimer.stop();
        return;
    }
    const QUrl url = reply->url();
    const int port = url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
    const PeerLink link = m_peerCheck ? m_peerCheck(url.host(), quint16(port)) : tcpLinkTo(url.host(), quint16(port));
    if (link == PeerLink::Unknown) {
        m_peerTimer.stop(); // the stall time-out is all there is
        return;
    }
    m_peerGoneChecks = link == PeerLink::Gone ? m_peerGoneChecks + 1 : 0;
    if (m_peerGoneChecks >= kPeerGoneChecks)
        failTransfer(tr("The connection was closed before the transfer was complete."));
}

void HttpDownloader::timeoutTimerTimeout()
{
    m_timer.stop();
    if (m_reply) {
        qCDebug(lcMedia).noquote() << mediaLogOwner(m_logName) << "time-out of the transfer";
        m_timedOut = true;
        m_reply->abort();
    } else if (m_wire) {
        qCDebug(lcMedia).noquote() << mediaLogOwner(m_logName) << "time-out of the transfer";
        releaseWire();
        if (m_phase == Phase::EndCheck) {
            // No answer to the question for the bytes after the end.
            concludeBody();
            return;
        }
        finishWith(DownloadResult_Error, tr("Connection timeout."));
    }
}

void HttpDownloader::finishWith(DownloadResult result, const QString& text)
{
    const QString message = text; // text may be m_failText, cleared below
    QIODevice* device = m_device;
    releaseWire();
    m_phase = Phase::Idle;
    m_timer.stop();
    m_totalTimer.stop();
    m_peerTimer.stop();
    m_timedOut = false;
    m_sslRefused = false;
    m_failText.clear();
    m_expectedSize = -1;
    m_writeCheck = nullptr;
    m_lengthCheck = nullptr;
    if (result != DownloadResult_Ok)
        m_verified = false;
    m_unreportedBuffer = nullptr;
    emit downloadFinished(device, result, message);
}

void HttpDownloader::networkReplyFinished()
{
    QNetworkReply* reply = m_reply;
    if (!reply) {
        qCWarning(lcMedia).noquote() << mediaLogOwner(m_logName) << "reply is NULL.";
        return;
    }
    if (sender() && sender() != reply)
        return; // a reply of an earlier transfer; its end has been reported already
    const QNetworkReply::NetworkError error = reply->error();
    if (settleChallenge(reply))
        return;
    // Qt's error texts repeat the address, login and query included.
    const QString errorText = redactSecrets(reply->errorString());
    const int status = failingStatus(reply);
    m_timer.stop();
    m_totalTimer.stop();
    bool ok = m_failText.isEmpty();
    if (error == QNetworkReply::NoError && ok)
        ok = checkReplyHead(reply) && writeAvailable(reply);
    reply->deleteLater();
    m_reply = nullptr;

    if (m_sslRefused) {
        finishWith(DownloadResult_Error, tr("The server's certificate was not accepted."));
    } else if (m_timedOut) {
        finishWith(DownloadResult_Error, tr("Connection timeout."));
    } else if (!ok) {
        finishWith(DownloadResult_Error, m_failText);
    } else if (error == QNetworkReply::OperationCanceledError) {
        finishWith(DownloadResult_Canceled, tr("Download canceled."));
    } else if (status != 0) {
        // An error status (or a redirect without a target): in this program's words, as the own
        // connection gives them.
        finishWith(DownloadResult_Error, statusErrorText(status));
    } else if (error == QNetworkReply::RemoteHostClosedError) {
        finishWith(DownloadResult_Error, closedText());
    } else if (error == QNetworkReply::ProtocolFailure) {
        qCDebug(lcMedia).noquote() << mediaLogOwner(m_logName) << "damaged reply:" << errorText;
        finishWith(DownloadResult_Error, damagedText());
    } else if (error != QNetworkReply::NoError) {
        finishWith(DownloadResult_Error, otherErrorText(errorText));
    } else {
        // Qt's end of a chunked body is its word only: it calls a body cut in a size line
        // complete when the body is read with a limit (a file, or past the first bytes).
        const bool chunkedProof = m_bodyWritten < kChunkedUnlimitedBytes;
        m_mark = m_framing == Framing::Unframed                       ? EndMark::None
                 : m_framing == Framing::Chunked && !chunkedProof ? EndMark::Claimed
                                                                    : EndMark::Framed;
        concludeBody();
    }
}

HttpDownloader::BodyEnd HttpDownloader::bodyEnd() const
{
    BodyEnd end;
    end.framing = m_framing;
    end.mark = m_mark;
    end.received = m_bodyOffset + m_bodyWritten;
    end.announced = m_announced;
    end.listed = m_expectedSize > 0 ? m_expectedSize : -1;
    end.askable = m_endProbe;
    end.probed = m_probed;
    end.probeStatus = m_probeStatus;
    end.probeRange = m_probeRange;
    return end;
}

void HttpDownloader::concludeBody()
{
    const Verdict verdict = judgeBody(bodyEnd());
    switch (verdict.kind) {
    case Verdict::Complete:
        m_verified = true;
        finishWith(DownloadResult_Ok, QString());
        break;
    case Verdict::Unverified:
        finishWith(DownloadResult_Ok, QString());
        break;
    case Verdict::AskServer:
        startEndProbe();
        break;
    case Verdict::Failed:
        finishWith(DownloadResult_Error, verdict.text);
        break;
    }
}

void HttpDownloader::startEndProbe()
{
    const qint64 end = m_bodyOffset + m_bodyWritten;
    m_phase = Phase::EndCheck;
    m_probed = true;
    m_probeStatus = 0;
    m_probeRange.clear();
    // A login the body needed is asked for and answered again for this request.
    m_digest.reset();
    m_addressLoginAnswered = false;
    const QByteArray range = "bytes=" + QByteArray::number(end) + "-";
    qCDebug(lcMedia).noquote() << mediaLogOwner(m_logName) << "asking whether the file ends after" << end << "bytes";
    sendOnWire(m_wireUrl, "GET", range, QByteArray());
}

void HttpDownloader::resumeFrom(bool rangesAccepted, qint64 fullLength)
{
    if (!m_device) {
        finishWith(DownloadResult_Error, tr("Error while opening device for writing."));
        return;
    }
    const qint64 held = m_device->size();
    if (rangesAccepted && fullLength > 0 && held == fullLength) {
        // Nothing is missing.
        m_announced = fullLength;
        m_bodyOffset = held;
        m_verified = true;
        finishWith(DownloadResult_Ok, QString());
        return;
    }
    const bool resumeAtEnd = rangesAccepted && held > 0 && (fullLength == 0 || held < fullLength);
    if (resumeAtEnd) {
        m_device->seek(held);
        m_bodyOffset = held;
    } else if (!startOver()) {
        finishWith(DownloadResult_Error, tr("Error while opening device for writing."));
        return;
    }

    QByteArray range;
    if (resumeAtEnd) {
        // The last byte's index is the length minus one; open-ended when the length is unknown.
        range = "bytes=" + QByteArray::number(held) + "-";
        if (fullLength > 0)
            range += QByteArray::number(fullLength - 1);
        m_rangeRequested = true;
    }
    // The GET is a request of its own: it may answer a challenge of its own.
    m_digest.reset();
    m_addressLoginAnswered = false;
    armTotalBound(fullLength);
    m_phase = Phase::Head;
    sendOnWire(QUrl(m_url), "GET", range, QByteArray());
}

void HttpDownloader::cancelDownload()
{
    if (m_reply) {
        m_reply->abort();
    } else if (m_wire) {
        releaseWire();
        finishWith(DownloadResult_Canceled, tr("Download canceled."));
    }
}


void HttpDownloader::sendOnWire(const QUrl& url, const QByteArray& method, const QByteArray& range,
                                const QByteArray& authorization)
{
    releaseWire();
    m_wireUrl = url;
    m_wireMethod = method;
    m_wireRange = range;
    HttpWire::Handlers handlers;
    handlers.head = [this](const HttpWire::Head& head, HttpWire::Frame* frame) { return onWireHead(head, frame); };
    handlers.body = [this](const char* data, qint64 size) { return onWireBody(data, size); };
    handlers.end = [this](HttpWire::End end, const QString& text) { onWireEnd(end, text); };
    handlers.tlsErrors = [this](const QList<QSslError>& errors) { return acceptTlsErrors(errors); };
    handlers.activity = [this] {
        if (m_phase == Phase::Body)
            m_timer.start(m_stallTimeout);
    };
    m_wire = new HttpWire(std::move(handlers));
    HttpWire::Headers headers = m_requestHeaders;
    if (headers.isEmpty())
        headers.append(qMakePair(QByteArray("Accept-Encoding"), QByteArray("identity")));
    if (!range.isEmpty())
        headers.append({"Range", range});
    if (!authorization.isEmpty())
        headers.append({"Authorization", authorization});
    m_timer.start(m_timeout);
    m_wire->start(url, method, headers);
}

void HttpDownloader::releaseWire()
{
    HttpWire* wire = m_wire;
    m_wire = nullptr;
    if (wire)
        wire->dispose();
}

void HttpDownloader::endWithFailure(const QString& text)
{
    if (m_failText.isEmpty())
        m_failText = text;
    releaseWire();
    finishWith(DownloadResult_Error, m_failText);
}

DigestClient::Answer HttpDownloader::answerWithAddressLogin(const QByteArray& wwwAuthenticate,
                                                           QByteArray* authorization)
{
    // The login stands in the first address; redirects stay on its host and port.
    const QUrl address(m_url);
    if (m_addressLoginAnswered || address.userInfo().isEmpty())
        return DigestClient::Answer::None;
    const QString user = address.userName(QUrl::FullyDecoded);
    const QString password = address.password(QUrl::FullyDecoded);
    // Digest where the camera offers it, as the network layer chose it; Basic otherwise.
    const QByteArray digest = DigestClient::challenge(wwwAuthenticate);
    if (!digest.isEmpty()) {
        QByteArray target = m_wireUrl.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
        if (!target.startsWith('/'))
            target.prepend('/');
        QByteArray cnonce(16, Qt::Uninitialized);
        QRandomGenerator::system()->generate(cnonce.begin(), cnonce.end());
        const QByteArray value = DigestClient::authorization(digest, m_wireMethod, target, user, password, cnonce.toHex());
        if (!value.isEmpty()) {
            *authorization = value;
            m_addressLoginAnswered = true;
            return DigestClient::Answer::Answered;
        }
    }
    if (!offersBasic(wwwAuthenticate))
        return digest.isEmpty() ? DigestClient::Answer::None : DigestClient::Answer::Unsupported;
    const QByteArray login = user.toLatin1() + ':' + password.toLatin1();
    *authorization = "Basic " + login.toBase64();
    m_addressLoginAnswered = true;
    return DigestClient::Answer::Answered;
}

bool HttpDownloader::onWireHead(const HttpWire::Head& wireHead, HttpWire::Frame* frame)
{
    const ReplyHead head = readHead(wireHead.status, wireHead.reason, wireHead.headers);
    const int status = head.status;
    if (status == 401) {
        // Every challenge line counts: a Basic one may stand before the Digest one.
        const QByteArray challenge = head.field("WWW-Authenticate");
        QByteArray authorization;
        DigestClient::Answer answer = m_digest.answer(m_wireUrl, m_wireMethod, status, challenge, &authorization);
        if (answer != DigestClient::Answer::Answered && !m_digest.answered())
            answer = answerWithAddressLogin(challenge, &authorization);
        if (answer == DigestClient::Answer::Answered) {
            qCDebug(lcMedia).noquote() << mediaLogOwner(m_logName) << "answering the server's login request";
            sendOnWire(m_wireUrl, m_wireMethod, m_wireRange, authorization);
            return false;
        }
        if (answer == DigestClient::Answer::Unsupported)
            qCDebug(lcMedia).noquote() << mediaLogOwner(m_logName)
                                       << "login request not answered: unsupported Digest challenge";
        if (m_digest.refusedAsStale(status, challenge)
            || (m_addressLoginAnswered && DigestClient::isStale(DigestClient::challenge(challenge)))) {
            // Its body is no content, as the network layer's path does not read it either.
            endWithFailure(staleChallengeText());
            return false;
        }
    } else if (isRedirect(status) && head.has("Location") && m_followRedirects) {
        return wireRedirect(head.field("Location"));
    }

    switch (m_phase) {
    case Phase::EndCheck:
        // The status is the answer: nothing of the body is read.
        releaseWire();
        if (!m_failText.isEmpty()) {
            finishWith(DownloadResult_Error, m_failText);
            return false;
        }
        m_probeStatus = status == 401 ? 0 : status;
        m_probeRange = head.field("Content-Range");
        concludeBody();
        return false;
    case Phase::Resume: {
        if (status >= 300) {
            endWithFailure(statusErrorText(status));
            return false;
        }
        const QByteArray rangesHeader = head.field("Accept-Ranges");
        const QString ranges = QString::fromLatin1(rangesHeader.constData()); // up to the first zero byte
        const bool rangesAccepted = head.has("Accept-Ranges")
                                    && ranges.compare(QLatin1String("bytes"), Qt::CaseInsensitive) == 0;
        qint64 fullLength = 0;
        if (!parseCount(head.field("Content-Length"), &fullLength))
            fullLength = 0;
        releaseWire();
        m_timer.stop();
        resumeFrom(rangesAccepted, fullLength);
        return false;
    }
    default:
        break;
    }
    if (!checkHead(head)) {
        endWithFailure(m_failText);
        return false;
    }
    *frame = m_wireFrame;
    // From here on only a stall of the peer ends the transfer.
    m_timer.start(m_stallTimeout);
    return true;
}

bool HttpDownloader::onWireBody(const char* data, qint64 size)
{
    if (!writeBody(data, size)) {
        endWithFailure(m_failText);
        return false;
    }
    emit downloadProgress(m_bodyWritten, m_replyLength);
    return true;
}

void HttpDownloader::onWireEnd(HttpWire::End end, const QString& errorText)
{
    releaseWire();
    m_timer.stop();
    if (m_phase == Phase::EndCheck) {
        // No answer to the question.
        concludeBody();
        return;
    }
    if (m_errorStatus != 0) {
        // The error page in memory ended: the status is the answer, unless a refused login is.
        finishWith(DownloadResult_Error, m_failText.isEmpty() ? statusErrorText(m_errorStatus) : m_failText);
        return;
    }
    if (end == HttpWire::End::Damaged) {
        qCDebug(lcMedia).noquote() << mediaLogOwner(m_logName) << "damaged reply:" << errorText;
        finishWith(DownloadResult_Error, damagedText());
        return;
    }
    if (end == HttpWire::End::Failed) {
        finishWith(DownloadResult_Error, m_sslRefused ? tr("The server's certificate was not accepted.")
                                                      : otherErrorText(redactSecrets(errorText)));
        return;
    }
    if (m_phase != Phase::Body) {
        finishWith(DownloadResult_Error, closedText());
        return;
    }
    m_mark = end == HttpWire::End::Complete ? EndMark::Framed : EndMark::None;
    concludeBody();
}

bool HttpDownloader::wireRedirect(const QByteArray& location)
{
    const QUrl target = m_wireUrl.resolved(QUrl::fromEncoded(location.trimmed()));
    const QString refusal = CameraAddress::refusal(target, QUrl(m_url));
    if (!refusal.isEmpty()) {
        m_redirectRefused = m_failText.isEmpty();
        // The refusal names only scheme, host and port: the target's path or query may carry a secret.
        endWithFailure(tr("Redirect to %1").arg(refusal));
        return false;
    }
    if (!followRedirect(target)) {
        endWithFailure(m_failText);
        return false;
    }
    sendOnWire(target, m_wireMethod, m_wireRange, QByteArray());
    return false;
}

bool HttpDownloader::acceptTlsErrors(const QList<QSslError>& errors)
{
    for (const QSslError& error : errors)
        qCDebug(lcMedia).noquote() << mediaLogOwner(m_logName) << "SSL error:" << error.errorString();
    if (!m_sslErrorPolicy)
        return m_ignoreSSLErrors;
    // Asked again for every connection: an acceptance before a redirect does not count after it.
    if (m_sslErrorPolicy(m_wireUrl, errors))
        return true;
    m_sslRefused = true;
    return false;
}
