#pragma once

#include "common/property.h"
#include "common/timeouttimer.h"
#include "media/abstractdownloader.h"
#include "media/digestclient.h"
#include "media/httpwire.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSet>
#include <QSslError>
#include <QTimer>

#include <functional>

// HTTP transfers: GET or POST of one URL, streamed into a device given by the caller or into a
// memory buffer, optionally resumed into a partly written device. Where the size is known
// (announced by the server or given by the caller), the total time is bounded as well, so a
// drip of a few bytes a second cannot keep a transfer alive for days.
//
// Two time-outs guard a transfer: `timeout` bounds the wait from the request to the reply's
// head; once the head has come, only the stall time-out (far longer) ends it, for a gap between
// bytes. Every request goes over a connection of its own (HttpWire, over TLS for https), which
// reads every byte of the reply itself, so a request is never written to a kept-alive
// connection that its server closed meanwhile; a POST differs from a GET only by its body. A
// request challenged for a login answers one challenge with the login the caller gives or the
// one written in the address (see DigestClient); a redirect's request is a request of its own.
// A file's connection is read only as fast as the file is written and closed the moment its
// transfer ends. A reply is judged by the same rules on every path: its head, read once with
// repeated fields joined (checkHead, which also decides the framing), its body bytes
// (writeBody) and its end (concludeBody). A final status below 200, a body in a coding that
// was not asked for and an error status fail every request alike (the first bytes of an error
// page in memory, as far as they come within errorPageTimeout() of its head, are kept for its
// caller).
//
// A body is complete when it has the length its server announced or its caller listed, or when
// its last chunk came; a cut one fails. A file whose body only the closed connection ends
// (no length, not chunked) is complete only when its server, asked for the bytes after its end,
// answers that there are none (416); any other answer fails the transfer (judgeBody). Redirects
// (of startDownload, and of startRequest where the request follows them) stay on the first URL's
// host and port. A body kept in memory (no device given) is capped at memoryLimit().
class HttpDownloader : public AbstractDownloader
{
    Q_OBJECT
    KX_WRITABLE_PROPERTY(bool, ignoreSSLErrors)
    KX_WRITABLE_PROPERTY(int, timeout)
public:
    // Wait for the next body bytes once the transfer runs; long enough for a slow camera's
    // card to deliver its next chunk, short enough that a dead link ends within a minute.
    static constexpr int kDefaultStallTimeoutMs = 30000;
    static constexpr int kDefaultTimeoutMs = 2000;
    // A camera sends its error page with its head; one that trickles holds up nothing longer.
    static constexpr int kDefaultErrorPageTimeoutMs = 2000;
    // The reply-time floor the drivers give their command, poll and listing replies: far
    // above what a camera's answer takes, short enough that a trickling one ends its poll.
    static constexpr int kCommandReplyFloorMs = 10000;
    // Largest body kept in memory: far above any command reply or thumbnail, far below what
    // strains the memory; files go to a device of the caller's.
    static constexpr qint64 kDefaultMemoryLimitBytes = 64 * 1024 * 1024;
    // Slowest transfer rate the total-time bound allows (bytes per second) on top of the
    // stall time-out: a camera on a weak link still delivers many times this.
    static constexpr qint64 kDefaultMinimumRate = 32 * 1024;
    // How often one request's wait may start again because this program was held up.
    static constexpr int kMaxLateRestarts = 3;

    // A null manager means the process-wide shared one.
    explicit HttpDownloader(QObject* parent = nullptr, QNetworkAccessManager* manager = nullptr);
    ~HttpDownloader() override;

    void startDownload(QString url, bool resume, QIODevice* device, QByteArray body,
                       QNetworkAccessManager::Operation op) override;
    // For callers that build the request themselves; never resumes, adds no attribute.
    void startRequest(QNetworkRequest request, QIODevice* device, QByteArray body,
                      QNetworkAccessManager::Operation op);
    bool isBusy() override;

    int stallTimeout() const { return m_stallTimeout; }
    void setStallTimeout(int milliseconds) { m_stallTimeout = milliseconds; }
    // How long an error page read into memory may take from its head; then its status is the
    // answer with what came of the page.
    int errorPageTimeout() const { return m_errorPageTimeout; }
    void setErrorPageTimeout(int milliseconds) { m_errorPageTimeout = milliseconds; }
    qint64 memoryLimit() const { return m_memoryLimit; }
    void setMemoryLimit(qint64 bytes) { m_memoryLimit = bytes; }
    // For how many answered authentication challenges a POST's body may be sent again within
    // one transfer; -1: no bound. Past the bound the transfer ends as failed instead.
    int bodyResendLimit() const { return m_bodyResendLimit; }
    void setBodyResendLimit(int times) { m_bodyResendLimit = times; }
    // Where set, a request challenged for HTTP authentication is answered here, once per
    // request, with the login this gives for the address that challenged (false: none is
    // offered; a login in the address is offered then); see DigestClient. A second challenge
    // ends the request: a "stale" one with the same text as a POST past its resend bound, any
    // other as the login refused.
    using DigestLogin = DigestClient::Login;
    void setDigestLogin(DigestLogin login) { m_digest.setLogin(std::move(login)); }
    // Shared by the downloaders of one camera: a request carries the login of the camera's
    // last answered Digest challenge from the start (see DigestClient::Session).
    void setDigestSession(std::shared_ptr<DigestClient::Session> session) { m_digest.setSession(std::move(session)); }
    // A POST body that the network layer may send again for `resends` authentication
    // challenges, for a request sent there (the live preview's endless one); the rewind for the
    // next one fails, which ends its request with QNetworkReply::ContentReSendError, and calls
    // refused first.
    static QIODevice* createResendBoundBody(const QByteArray& body, int resends, std::function<void()> refused,
                                            QObject* parent = nullptr);
    // A reply that trickles (a command's, a poll's, a listing's) fails once it has taken,
    // from its head, this floor plus its bytes at minimumRate() (its announced length, or the
    // bytes so far where none is announced): a camera that sends a byte now and then is not
    // answering. 0, the default: a reply that has started is read as long as bytes keep coming
    // (the stall time-out), as a file is.
    int replyTimeFloor() const { return m_replyTimeFloor; }
    void setReplyTimeFloor(int milliseconds) { m_replyTimeFloor = qMax(0, milliseconds); }
    qint64 minimumRate() const { return m_minimumRate; }
    void setMinimumRate(qint64 bytesPerSecond) { m_minimumRate = qMax<qint64>(1, bytesPerSecond); }

    bool lastTransferVerified() const override { return m_verified; }
    qint64 announcedSize() const override { return m_announced; }
    // Whether the last transfer failed because it was redirected away from its first host and
    // port (or from https to http); kept until the next transfer starts.
    bool lastTransferRedirectRefused() const { return m_redirectRefused; }
    // Whether the last transfer failed because its body (kept in memory) passed memoryLimit();
    // reading stopped there. Kept until the next transfer starts.
    bool lastTransferTooLarge() const { return m_tooLarge; }

    // What the end of a body says of it. Framing: how the reply marks its end.
    enum class Framing { Length, Chunked, Unframed };
    enum class EndMark {
        None,    // the connection ended: an unframed body's only end, a cut for the others
        Claimed, // the network layer calls the body complete, which proves nothing here
        Framed,  // its own framing ended it: all of its length, or its last chunk
    };
    struct BodyEnd {
        Framing framing = Framing::Unframed;
        EndMark mark = EndMark::None;
        qint64 received = 0;   // the file's bytes held (a resume's earlier ones included)
        qint64 announced = -1; // the file's length as its server announced it; -1 unknown
        qint64 listed = -1;    // the caller's exact size; -1 unknown
        bool askable = false;  // a file whose server can be asked for the bytes after the end
        bool probed = false;   // it was asked
        int probeStatus = 0;   // the answer's status; 0 none
        QByteArray probeRange; // the answer's Content-Range
    };
    struct Verdict {
        enum Kind {
            Complete,   // proven complete
            Unverified, // taken as complete; nothing tells it from a cut one (a reply in memory)
            AskServer,  // ask the server for the bytes after the end, then judge again
            Failed,     // text says why
        };
        Kind kind = Failed;
        QString text;
    };
    static Verdict judgeBody(const BodyEnd& end);

    // "bytes first-last/total" of a Content-Range header; total is -1 when given as "*".
    // False for anything else (other units, missing or inverted bounds, overflowing numbers).
    static bool parseContentRange(const QByteArray& value, qint64* first, qint64* last, qint64* total);

    // The words of a transfer whose connection ended before its body did, and of a reply that
    // could not be read, for callers that find the same in a reply they read themselves.
    static QString closedConnectionText();
    static QString damagedReplyText();
    // How the body after a reply head is framed, by the rules this downloader reads its own
    // connection's replies with, for callers that read a reply's bytes themselves (see
    // HttpWire::read); false, with the words in damage, for a head it takes as damaged.
    static bool replyFrame(const HttpWire::Head& head, HttpWire::Frame* frame, QString* damage);

    // Asks for the body as stored unless the request names an encoding itself. Cameras send
    // their files as they are; a compressed body would break ranges and sizes, and Qt 5's own
    // decompression leaks its state on some malformed compressed replies.
    static void askForIdentityEncoding(QNetworkRequest* request);

    // Decides on the TLS errors of a request from the URL it reached and the errors: true
    // passes them over, false ends the request as failed (also after a redirect, for which an
    // earlier acceptance must not count). When set, it replaces ignoreSSLErrors, which passes
    // over every error.
    using SslErrorPolicy = std::function<bool(const QUrl& url, const QList<QSslError>& errors)>;
    void setSslErrorPolicy(SslErrorPolicy policy) { m_sslErrorPolicy = std::move(policy); }

    QIODevice* outputDevice() const { return m_device; }
    QByteArray memoryBuffer() const;

    // The process-wide manager, created with parent when there is none (never made or destroyed).
    static QNetworkAccessManager* sharedNetworkAccessManager(QObject* parent = nullptr);
    static void releaseSharedNetworkAccessManager();

public slots:
    void cancelDownload() override;

private slots:
    void timeoutTimerTimeout();

private:
    // The phase of the running transfer.
    enum class Phase {
        Idle,
        Resume,   // a resume's HEAD: how much of the file the server holds
        Head,     // waiting for the reply's head
        Body,     // the head was taken; the body flows
        EndCheck, // asking the server whether the file ends where its body ended
    };
    // A reply's head as the connection got it, read once: one field per name, the values
    // of repeated lines joined as HTTP joins them (in order, with ", ").
    struct ReplyHead {
        int status = 0;
        QByteArray reason;
        HttpWire::Headers fields;
        QByteArray field(const QByteArray& name) const;
        bool has(const QByteArray& name) const;
    };
    static ReplyHead readHead(int status, const QByteArray& reason, const HttpWire::Headers& lines);
    // How the body after a head is framed: the last chunk ends a chunked body whatever length
    // stands beside it; repeated lengths count when they agree. False (damage says why) for a
    // head whose lengths disagree or are no numbers.
    static bool frameOf(const ReplyHead& head, HttpWire::Frame* frame, QString* damage);

    void resetTransfer();
    // The transfer over a connection of its own: one request, its phase given by m_phase.
    void sendOnWire(const QUrl& url, const QByteArray& method, const QByteArray& range,
                    const QByteArray& authorization);
    void releaseWire();
    bool onWireHead(const HttpWire::Head& head, HttpWire::Frame* frame);
    bool onWireBody(const char* data, qint64 size);
    void onWireEnd(HttpWire::End end, const QString& errorText);
    bool wireRedirect(int status, const QByteArray& location);
    // Whether the own connection goes on despite a server's certificate errors.
    bool acceptTlsErrors(const QList<QSslError>& errors);
    // Ends a GET of an address that is neither http nor https at once; false for a web address.
    bool refuseUnknownScheme(const QUrl& url);
    void endWithFailure(const QString& text);
    // Judges the body that ended and acts on the verdict.
    void concludeBody();
    BodyEnd bodyEnd() const;
    void resumeFrom(bool rangesAccepted, qint64 fullLength);
    bool checkHead(const ReplyHead& head);
    bool writeBody(const char* data, qint64 size);
    bool prepareDevice(bool resume);
    // Asks for the bytes after a body whose end nothing else proved; the answer's head decides.
    void startEndProbe();
    bool startOver();
    void armTotalBound(qint64 size);
    // The reply-time bound (replyTimeFloor) for the bytes known now; false when it has passed.
    bool armReplyBound();
    // Counts a redirect to target; false (m_failText says why) for one too many or a loop.
    bool followRedirect(const QUrl& target);
    void failTransfer(const QString& text);
    void finishWith(DownloadResult result, const QString& text);
    QString staleChallengeText() const;
    QString replyTooSlowText() const;

    QPointer<QNetworkAccessManager> m_manager;
    QPointer<QIODevice> m_device;
    QPointer<QBuffer> m_memoryDevice;
    // The running transfer's memory buffer until downloadFinished hands it over; released with
    // the downloader when the transfer never ends (its manager or owner went first).
    QPointer<QBuffer> m_unreportedBuffer;
    // The wait for the reply (from the request written to its connection), then for its body's
    // next bytes. A time-out handled late, or one the connection shows was this program's (see
    // HttpWire::catchUp), gives the peer its time again, a few times per request at most.
    TimeoutTimer m_timer;
    int m_catchUps = 0; // time-outs of the running request caught up with
    QTimer m_totalTimer; // the total-time bound, armed once a size is known
    QTimer m_replyBoundTimer; // the reply-time bound, from the head
    QElapsedTimer m_headClock; // since the reply's head came
    int m_replyTimeFloor = 0;
    QElapsedTimer m_clock; // since the transfer's request was sent
    QString m_url;
    SslErrorPolicy m_sslErrorPolicy;
    DigestClient m_digest;
    int m_stallTimeout = kDefaultStallTimeoutMs;
    int m_errorPageTimeout = kDefaultErrorPageTimeoutMs;
    qint64 m_memoryLimit = kDefaultMemoryLimitBytes;
    qint64 m_minimumRate = kDefaultMinimumRate;
    int m_bodyResendLimit = -1;

    // The running transfer.
    Phase m_phase = Phase::Idle;
    HttpWire* m_wire = nullptr;  // its connection of its own; disposed of, never deleted here
    QUrl m_wireUrl;              // the URL of the wire's request (the last redirect's target)
    HttpWire::Headers m_requestHeaders; // startRequest's caller's header lines; empty: identity asked
    QByteArray m_wireMethod;
    QByteArray m_wireBody;       // a POST's body
    int m_bodyResends = 0;       // times a POST's body went again for a challenge
    QByteArray m_wireRange;
    int m_redirects = 0;
    QSet<QString> m_visited; // the URLs this transfer's redirects reached, its first included
    qint64 m_bodyOffset = 0;   // bytes of the file the device held before this body (a resume)
    qint64 m_bodyWritten = 0;  // bytes of this body written to the device
    qint64 m_replyLength = -1; // this reply's Content-Length, for the progress
    qint64 m_announced = -1;   // the whole file's length as the server announced it; -1 unknown
    qint64 m_boundSize = -1;   // the size the total-time bound was armed for
    Framing m_framing = Framing::Unframed;
    HttpWire::Frame m_wireFrame; // how the own connection frames the body, as checkHead decided
    EndMark m_mark = EndMark::None;
    int m_errorStatus = 0;      // the HTTP error status the server answered with; 0 none
    bool m_identityAsked = true; // the request asked for the body as stored (Accept-Encoding)
    bool m_rangeRequested = false;
    bool m_endProbe = false;    // a GET into a file: a body that only its connection ends is
                                // proven by asking for more; read with a limit from the first byte
    bool m_probed = false;      // that question was asked
    int m_probeStatus = 0;      // the status that question got; 0 none yet
    QByteArray m_probeRange;    // the Content-Range of that answer
    bool m_followRedirects = false; // startDownload's own redirect check applies
    bool m_sslRefused = false;
    bool m_verified = false;
    bool m_redirectRefused = false;
    bool m_tooLarge = false;
    QString m_failText; // why the transfer was ended by this side, other than a time-out
};
