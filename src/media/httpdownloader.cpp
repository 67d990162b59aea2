#include "httpdownloader.h"

#include "common/helpers.h"
#include "common/redact.h"
#include "media/cameraaddress.h"
#include "media/medialog.h"

#include <QCoreApplication>
#include <QFileDevice>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

QPointer<QNetworkAccessManager>& sharedManagerPointer()
{
    static QPointer<QNetworkAccessManager> manager;
    return manager;
}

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

// Redirects followed before the transfer fails, as many as Qt follows.
constexpr int kMaxRedirects = 50;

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
// the answer (a redirect that was not followed and a challenge that nobody answered included).
QString statusErrorText(int status)
{
    return HttpDownloader::tr("The camera refused the request (HTTP status %1).").arg(status);
}

QString loginRefusedText(int status)
{
    return HttpDownloader::tr("The camera refused the login (HTTP status %1).").arg(status);
}

// The camera's challenge named as it sent it, bounded: it is the camera's text.
QString unanswerableLoginText(const QByteArray& challenge)
{
    return HttpDownloader::tr("The camera asks for a login this program cannot answer (%1).")
        .arg(shownPeerText(QString::fromLatin1(challenge), kShownLoginTextLength));
}

// A 401 whose challenge got no answer, named by what the camera asked for: no scheme at all, a
// login (Basic or Digest) where none was given, or only schemes this program cannot answer.
QString unansweredLoginText(const QByteArray& challenge)
{
    const QByteArray named = DigestClient::schemes(challenge);
    if (named.isEmpty())
        return HttpDownloader::tr("The camera asks for a login but names no scheme for it (HTTP status 401).");
    if (DigestClient::offers(challenge, "Digest") || DigestClient::offers(challenge, "Basic"))
        return HttpDownloader::tr("The camera asks for a login (HTTP status 401).");
    return unanswerableLoginText(named);
}

bool isWebAddress(const QUrl& url)
{
    return url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0
           || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// Most of an error page read (kept for a caller that reads a camera's error object in it):
// an error status is the answer, and a page past this is not read on, as a file's is not.
constexpr qint64 kErrorPageBytes = 64 * 1024;

// Longer than any file a camera's card can hold: the largest cards hold 128 TB.
constexpr qint64 kLargestFileBytes = qint64(1) << 50;

QString damagedLengthText(const QString& length)
{
    return HttpDownloader::tr("The camera sent a damaged reply: its length is given as %1.").arg(length);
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
            *damage = damagedLengthText(shownPeerText(QString::fromLatin1(head.field("Content-Length"))));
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
        // Only a closed connection ends it; a cut looks the same.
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
    m_timer.setLateRestartLimit(kMaxLateRestarts);
    connect(&m_timer, &TimeoutTimer::timeout, this, &HttpDownloader::timeoutTimerTimeout);
    m_replyBoundTimer.setSingleShot(true);
    connect(&m_replyBoundTimer, &QTimer::timeout, this, [this] {
        if (!armReplyBound())
            failTransfer(replyTooSlowText());
    });
    m_totalTimer.setSingleShot(true);
    connect(&m_totalTimer, &QTimer::timeout, this, [this] {
        failTransfer(tr("The transfer is too slow: %1 bytes were not received within %2 s.")
                         .arg(m_boundSize)
                         .arg(m_clock.elapsed() / 1000));
    });
}

HttpDownloader::~HttpDownloader()
{
    releaseWire();
    // The transfer ends unreported: a memory buffer of its own was never handed to a receiver,
    // so it goes here.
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
    m_sslRefused = false;
    m_verified = false;
    m_redirectRefused = false;
    m_tooLarge = false;
    m_digest.reset();
    m_digest.setAddressLogin(QUrl());
    m_failText.clear();
    m_totalTimer.stop();
    m_replyBoundTimer.stop();
    m_wireBody.clear();
    m_bodyResends = 0;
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
    m_url = url;
    m_device = device;
    m_digest.setAddressLogin(QUrl(url));
    if (!prepareDevice(resume))
        return;
    m_followRedirects = true;
    // A file on the server can be asked for by range; a reply in memory may be a command's,
    // which must not run twice.
    m_endProbe = op != QNetworkAccessManager::PostOperation && m_device != m_memoryDevice.data()
                 && qobject_cast<QFileDevice*>(m_device.data()) != nullptr;
    armTotalBound(m_expectedSize);
    if (refuseUnknownScheme(QUrl(url)))
        return;
    // Every request goes over a connection of its own (over TLS for https), which reads every
    // reply itself and answers a challenge with the login of the address. A file's is closed
    // the moment it ends whatever the server still sends, and read only as fast as the file
    // is written.
    if (op == QNetworkAccessManager::PostOperation) {
        m_phase = Phase::Head;
        m_wireBody = body;
        sendOnWire(QUrl(url), "POST", QByteArray(), QByteArray());
        return;
    }
    const bool resumed = resume && op == QNetworkAccessManager::GetOperation && m_device->size() > 0;
    m_phase = resumed ? Phase::Resume : Phase::Head;
    sendOnWire(QUrl(url), resumed ? "HEAD" : "GET", QByteArray(), QByteArray());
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
    m_url = request.url().toString();
    m_device = device;
    m_digest.setAddressLogin(request.url());
    askForIdentityEncoding(&request);
    m_identityAsked = request.rawHeader("Accept-Encoding").trimmed().compare("identity", Qt::CaseInsensitive) == 0;
    if (!prepareDevice(false))
        return;
    // A request that follows redirects follows them only to its own host and port.
    const QVariant policy = request.attribute(QNetworkRequest::RedirectPolicyAttribute);
    m_followRedirects = policy.isValid() && policy.toInt() != QNetworkRequest::ManualRedirectPolicy;
    armTotalBound(m_expectedSize);
    const QUrl address = request.url();
    if (refuseUnknownScheme(address))
        return;
    // Over a connection of its own, as startDownload's requests go, with the caller's header
    // lines; a POST carries its body (a body only there: the rest of the request is a GET's).
    m_requestHeaders.clear();
    for (const QByteArray& name : request.rawHeaderList()) {
        static const QList<QByteArray> ownLines{"host", "connection", "content-length", "user-agent"};
        if (!ownLines.contains(name.toLower()))
            m_requestHeaders.append(qMakePair(name, request.rawHeader(name)));
    }
    m_phase = Phase::Head;
    const bool post = op == QNetworkAccessManager::PostOperation;
    if (post)
        m_wireBody = body;
    sendOnWire(address, post ? "POST" : "GET", QByteArray(), QByteArray());
}

QIODevice* HttpDownloader::createResendBoundBody(const QByteArray& body, int resends, std::function<void()> refused,
                                                 QObject* parent)
{
    return new ResendBoundBody(body, resends, std::move(refused), parent);
}

bool HttpDownloader::followRedirect(const QUrl& target)
{
    // A loop ends at its first turn, with words of its own.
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

bool HttpDownloader::armReplyBound()
{
    const qint64 bytes = qMax(m_replyLength, m_bodyWritten);
    // Divided first, as for the total bound: no overflow for any length.
    const qint64 allowedMs = m_replyTimeFloor + (bytes / m_minimumRate) * 1000 + (bytes % m_minimumRate) * 1000 / m_minimumRate;
    const qint64 remainingMs = allowedMs - m_headClock.elapsed();
    if (remainingMs <= 0)
        return false;
    m_replyBoundTimer.start(int(qMin<qint64>(remainingMs, std::numeric_limits<int>::max())));
    return true;
}

QString HttpDownloader::replyTooSlowText() const
{
    return tr("The camera's reply came too slowly: %1 bytes in %2 s.")
        .arg(m_bodyWritten)
        .arg(m_headClock.elapsed() / 1000.0, 0, 'f', 1);
}

void HttpDownloader::failTransfer(const QString& text)
{
    if (!m_wire)
        return;
    qCDebug(lcMedia).noquote() << mediaLogOwner(m_logName) << "transfer ended:" << text;
    endWithFailure(text);
}

bool HttpDownloader::startOver()
{
    // The whole body comes again: the append mode of the resume must not keep the old bytes,
    // so the device starts over empty.
    m_bodyOffset = 0;
    m_device->close();
    return m_device->open(QIODevice::ReadWrite | QIODevice::Truncate);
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
                                   << shownPeerText(QString::fromLatin1(head.reason));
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

    // An error status ends the transfer. An error page is no answer for a caller's device (a
    // file, a script's buffer): it is not read. A reply in the downloader's own memory keeps its
    // first kErrorPageBytes for its caller (a camera's error object in it says more), without
    // holding the file's size against it, and fails with the status at its end or, for a page
    // that is long or slow in coming, at that size or after errorPageTimeout from the head.
    if (status >= 400 && m_device != m_memoryDevice.data()) {
        if (m_failText.isEmpty())
            m_failText = statusErrorText(status);
        return false;
    }
    QString damage;
    if (!frameOf(head, &m_wireFrame, &damage)) {
        if (status < 400)
            m_failText = damage;
        else if (m_failText.isEmpty())
            m_failText = statusErrorText(status);
        return false;
    }
    if (status >= 400 && m_wireFrame.framing == HttpWire::Framing::Length && m_wireFrame.length > kErrorPageBytes) {
        if (m_failText.isEmpty())
            m_failText = statusErrorText(status);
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
                         .arg(shownPeerText(QString::fromLatin1(codings.join(", ")), 100));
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

bool HttpDownloader::writeBody(const char* data, qint64 n)
{
    if (!m_device) {
        m_failText = tr("Error while writing to device.");
        return false;
    }
    if (m_errorStatus != 0 && m_bodyWritten + n > kErrorPageBytes) {
        if (m_failText.isEmpty())
            m_failText = statusErrorText(m_errorStatus);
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

void HttpDownloader::timeoutTimerTimeout()
{
    const bool beforeHead = m_phase == Phase::Head || m_phase == Phase::Resume || m_phase == Phase::EndCheck;
    if (m_wire && beforeHead && m_catchUps < kMaxLateRestarts && m_wire->catchUp()) {
        // The request had not left, or its answer waited unread: the time went to this program.
        ++m_catchUps;
        if (m_wire && !m_timer.isActive())
            m_timer.start(m_timeout);
        return;
    }
    m_timer.stop();
    if (m_wire) {
        qCDebug(lcMedia).noquote() << mediaLogOwner(m_logName) << "time-out of the transfer";
        releaseWire();
        if (m_phase == Phase::EndCheck) {
            // No answer to the question for the bytes after the end.
            concludeBody();
            return;
        }
        if (m_errorStatus != 0) {
            // The error page did not come in time: the status is the answer.
            finishWith(DownloadResult_Error, m_failText.isEmpty() ? statusErrorText(m_errorStatus) : m_failText);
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
    m_replyBoundTimer.stop();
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
    armTotalBound(fullLength);
    m_phase = Phase::Head;
    sendOnWire(QUrl(m_url), "GET", range, QByteArray());
}

void HttpDownloader::cancelDownload()
{
    if (m_wire) {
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
        if (m_phase == Phase::Body && m_errorStatus == 0)
            m_timer.start(m_stallTimeout);
    };
    handlers.written = [this] {
        // The wait for the answer counts from here, not from the connection's start.
        if (m_phase != Phase::Body)
            m_timer.start(m_timeout);
    };
    m_catchUps = 0;
    m_wire = new HttpWire(std::move(handlers));
    HttpWire::Headers headers = m_requestHeaders;
    if (headers.isEmpty())
        headers.append(qMakePair(QByteArray("Accept-Encoding"), QByteArray("identity")));
    if (!range.isEmpty())
        headers.append({"Range", range});
    // A request of its own carries the login its server asked for last, where one is known.
    const QByteArray login = authorization.isEmpty() ? m_digest.preemptive(url, method) : authorization;
    if (!login.isEmpty())
        headers.append({"Authorization", login});
    m_timer.start(m_timeout);
    m_wire->start(url, method, headers, method == "POST" ? m_wireBody : QByteArray());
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

bool HttpDownloader::onWireHead(const HttpWire::Head& wireHead, HttpWire::Frame* frame)
{
    const ReplyHead head = readHead(wireHead.status, wireHead.reason, wireHead.headers);
    const int status = head.status;
    if (status == 401) {
        // Every challenge line counts: a Basic one may stand before the Digest one.
        const QByteArray challenge = head.field("WWW-Authenticate");
        const bool answeredBefore = m_digest.answered();
        QByteArray authorization;
        const DigestClient::Answer answer = m_digest.answer(m_wireUrl, m_wireMethod, status, challenge, &authorization);
        if (answer == DigestClient::Answer::Answered && m_wireMethod == "POST" && m_bodyResendLimit >= 0
            && m_bodyResends++ >= m_bodyResendLimit) {
            // The body went out as often as its caller allows.
            endWithFailure(staleChallengeText());
            return false;
        }
        if (answer == DigestClient::Answer::Answered) {
            qCDebug(lcMedia).noquote() << mediaLogOwner(m_logName) << "answering the server's login request";
            sendOnWire(m_wireUrl, m_wireMethod, m_wireRange, authorization);
            return false;
        }
        if (answer == DigestClient::Answer::Unsupported) {
            qCDebug(lcMedia).noquote() << mediaLogOwner(m_logName)
                                       << "login request not answered: unsupported Digest challenge";
            // Not the plain refusal: no login the user could give would be answered.
            if (m_failText.isEmpty())
                m_failText = unanswerableLoginText(DigestClient::describeChallenge(challenge));
        }
        // The end check takes a refused question as no answer; other requests end with words
        // for what the camera asked.
        if (answer == DigestClient::Answer::None && !answeredBefore && m_failText.isEmpty()
            && m_phase != Phase::EndCheck)
            m_failText = unansweredLoginText(challenge);
        if (m_digest.refusedAsStale(status, challenge)) {
            m_digest.loginRefused();
            endWithFailure(staleChallengeText());
            return false;
        }
        if (answeredBefore) {
            // The login this request carried was refused: that is the end's word, whatever the
            // page after it (kept in memory for its caller, as an error page is) says.
            m_failText = loginRefusedText(status);
            m_digest.loginRefused();
        }
    } else if (isRedirect(status) && head.has("Location") && m_followRedirects) {
        return wireRedirect(status, head.field("Location"));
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
    // From here on only a stall of the peer ends the transfer; an error page in memory has a
    // short while of its own from the head, whatever comes meanwhile: the status answers.
    m_timer.start(m_errorStatus != 0 ? m_errorPageTimeout : m_stallTimeout);
    if (m_errorStatus == 0 && m_replyTimeFloor > 0) {
        m_headClock.start();
        armReplyBound();
    }
    return true;
}

bool HttpDownloader::onWireBody(const char* data, qint64 size)
{
    if (!writeBody(data, size)) {
        endWithFailure(m_failText);
        return false;
    }
    if (m_replyBoundTimer.isActive() && !armReplyBound()) {
        // Judged as the bytes come as well: a loaded machine's timer may come late.
        endWithFailure(replyTooSlowText());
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

bool HttpDownloader::wireRedirect(int status, const QByteArray& location)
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
    // The redirected request is one of its own: it may answer a challenge of its own, with
    // the login of the same host and port.
    m_digest.reset();
    if (m_wireMethod == "POST" && status != 307 && status != 308) {
        // As browsers (and the network layer) go on after a POST's 301, 302 or 303: a GET
        // without the body.
        m_wireMethod = "GET";
        m_wireBody.clear();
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
