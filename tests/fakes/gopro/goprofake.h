#pragma once

// A gpControl GoPro on 127.0.0.1 for the driver's tests, on the shared fake HTTP server. Like
// the camera it answers one HTTP/1.0 request per connection and closes the connection after
// its reply:
//  - control port (the camera's 8080): "/gp/gpControl" answers the definition,
//    "/gp/gpControl/status" a status that follows the commands received (shutter, mode and
//    sub-mode, settings, locate), "/gp/gpMediaList" the listing of its card, and the commands
//    under "/gp/gpControl/" (the URLs of the small definition and of a Hero 4 Black's);
//  - media port (the camera's 80): files under "/videos/DCIM/" and thumbnails
//    "/gp/gpMediaMetadata?p=<folder>/<file>";
//  - a UDP receiver that records the Wake-on-LAN datagrams;
//  - live preview: a UDP receiver that records the keep-alive datagrams (the camera's 8554),
//    and while the camera streams (from its "live_stream_start" request to its
//    "live_stream_stop" request) an MPEG transport stream sent by the ffmpeg CLI to the
//    preview port of the PC;
//  - pairing: the HTTPS pairing service ("/gpPair?c=start|finish") with a self-signed
//    certificate made at test time (makeCertificate), whose start answer can be broken;
//  - the Fusion's two cards: "/gp/gpMediaListEx" (back card first, front card second), front
//    card folders ("...FRNT") served under "/videos2/DCIM/", and files that answer with a 404
//    and an error page, slowly, by dropping the connection, in chunks, or without a length
//    and without an end.
// Fault modes break the control port's replies: bad JSON, text before the JSON, an empty
// reply, a reply cut short, a refused connection, no answer at all, a slow drip, an HTTP error
// status; others give a reply in another shape: lengths that disagree, an interim 103 first,
// a connection kept open (whole, or in small pieces), a chunked body.
// Everything is bounded: the fake stops by itself after its lifetime.

#include "fakes/fakehttpserver.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QSize>
#include <QStringList>
#include <QTimer>
#include <QUdpSocket>

#include <memory>

class GoProFake : public QObject
{
    Q_OBJECT
public:
    enum Fault {
        NoFault,
        BadJson,        // "{" followed by rubbish
        TextBeforeJson, // readable: noise, then the reply's JSON
        EmptyReply,     // the connection closes without a byte
        Refuse,         // nothing listens on the control port
        NoAnswer,       // accepted, never answered, never closed
        SlowDrip,       // the reply one byte at a time, slower than any time-out
        HttpError,      // "500 Internal Server Error" with a JSON body
        RepeatedKey,    // the reply's JSON with its first key named twice, an object first
        CutReply,       // the head with the whole length, half the body, then the close
        EmptyBody,      // a 200 whose body is empty
        NoContent,      // a 204 without a body
        LengthTwice,    // two Content-Length lines that disagree (the body's length, and one more)
        EarlyHints,     // a "103 Early Hints" head before the reply
        KeptAlive,      // "Connection: keep-alive" with the body's length; the connection stays open
        Chunked,        // the body in chunks, its first one ending inside the JSON
        KeptAliveInPieces, // KeptAlive's reply, head and body in 64-byte pieces 10 ms apart
        StatusLineOnly, // "HTTP/1.1 403 Forbidden" and its line end, then the close
        HeadCutInField, // "HTTP/1.1 500 Internal Server Error" cut inside its next field, then the close
        EmptyObject,    // a 200 whose body is "{}"
        ErrorPageDrip,  // a 404 head at once, then its page a byte a second
        EndlessErrorPage, // a 503 head, then a page that goes on (up to 48 MiB)
    };
    Q_ENUM(Fault)

    struct MediaFile {
        QString directory;
        QString name;
        QByteArray content;
        qint64 modified = 0; // seconds since 1970
    };

    static constexpr int kDefaultLifetimeMs = 120000;
    static constexpr int kDripIntervalMs = 250;
    static constexpr int kShutdownDelayMs = 150;
    // A "slow" file answers after this; the companion check gives up after one second.
    static constexpr int kSlowAnswerMs = 3000;

    enum FileBehaviour {
        ServeFile,    // the file
        MissingFile,  // 404 with an error page longer than a small file
        SlowFile,     // the file, but only after kSlowAnswerMs
        DropFile,     // the connection is dropped without a reply
        HintedFile,   // the file after a "103 Early Hints" head
        ChunkedFile,  // the file in chunks of kFileChunkBytes, without a length
        EndlessFile,  // without a length, kFileChunkBytes every kEndlessIntervalMs, never ending
    };
    static constexpr int kFileChunkBytes = 400;
    static constexpr int kEndlessIntervalMs = 20;
    Q_ENUM(FileBehaviour)

    enum PairingReply {
        PairingPassword,         // {"password": pairingPassword}
        PairingTextBeforeJson,   // noise, then that object
        PairingNotJson,          // an HTML page
        PairingNoPassword,       // valid JSON without "password"
        PairingRedirectElsewhere // a redirect to the same service on another address (127.0.0.2)
    };
    Q_ENUM(PairingReply)

    struct Datagram {
        qint64 atMs = 0; // since the fake started
        QByteArray bytes;
    };

    explicit GoProFake(QObject* parent = nullptr, int lifetimeMs = kDefaultLifetimeMs);
    ~GoProFake() override;

    bool start();
    quint16 controlPort() const { return m_controlPort; }
    quint16 mediaPort() const { return m_media.port(); }
    quint16 wakeOnLanPort() const { return m_wakeOnLan.localPort(); }
    // The control port's server, e.g. to hold a request (FakeHttpServer::holdNext).
    FakeHttpServer& controlServer() { return m_control; }

    // The reply of "/gp/gpControl". Starts as smallDefinition().
    void setDefinition(const QByteArray& json) { m_definition = json; }
    // A small hand-made definition: video mode 0 (sub-modes 0, 1, 3), photo mode 1 (0, 1),
    // multishot mode 2 (0); settings "2" (resolution, select), "3" (frame rate, select),
    // "10" (protune, toggle), "17" (photo resolution), "68"-"70"; a black list that removes
    // frame rate 120 while resolution is 4K; commands shutter, sub-mode, tag, power, locate,
    // date, battery, version, SD card, delete all, protune reset; services media and preview.
    static QByteArray smallDefinition();

    // Applies to the next `count` requests on the control port (-1: until changed). When
    // `path` is given, only requests of that path are affected.
    void setFault(Fault fault, int count = -1, const QString& path = QString());

    // Camera state behind the status reply.
    QMap<QString, int> settings; // setting id -> value, reported under "settings"
    int mode = 0;
    int subMode = 0;
    bool recording = false;
    int battery = 3;
    int recordingSeconds = 0;
    int remainingPhotos = 1234;
    int remainingVideoSeconds = 3599;
    int photosCaptured = 0;
    int videosCaptured = 0;
    bool locate = false;
    bool shutdownPending = false;
    // Report every status number as a string, as some firmware does.
    bool numbersAsStrings = false;
    // When set, the status reply's body instead of the generated one (a captured reply).
    QByteArray statusOverride;

    void addFile(const QString& directory, const QString& name, const QByteArray& content, qint64 modified = 1500000000);
    // A group of numbered photos G<group><index>.JPG (or GP... when goproNaming), indexes
    // first..last, listed as one entry with the total size; members take the contents in turn.
    void addPhotoGroup(const QString& directory, int group, int first, int last, bool goproNaming,
                       const QList<QByteArray>& memberContents, qint64 modified = 1500000000);
    bool hasFile(const QString& directory, const QString& name) const;
    // Replaces the generated listing with this reply body (empty: generated again).
    void setMediaListing(const QByteArray& json) { m_listingOverride = json; }
    QByteArray mediaListing() const;

    // Request lines ("GET <target> HTTP/1.0") received on the control port, in order.
    QList<QByteArray> requestLines() const { return m_requestLines; }
    // Forgets what was received (requests, datagrams, events) and its servers' records; the
    // hit and stream-start counts stay.
    void forgetRecords();
    // The targets of those requests that are neither definition nor status polls.
    QStringList commands() const;
    // Request heads received on the media port.
    QList<QByteArray> mediaRequests() const { return m_mediaRequests; }
    int hits(const QString& path) const { return m_hits.value(path); }
    // How many connections that carried an EndlessFile of this path have closed.
    int endlessClosed(const QString& path) const { return m_endlessClosed.value(path); }
    QList<QByteArray> wakeOnLanPackets() const { return m_wakeOnLanPackets; }
    // Request heads received on the control port, in order (request line and headers).
    QList<QByteArray> requestHeads() const { return m_requestHeads; }
    // "http <target>" for the control port and "https <target>" for the pairing service, in
    // the order they arrived.
    QStringList events() const { return m_events; }

    // ---- Live preview ----
    quint16 keepAlivePort() const { return m_keepAlive.localPort(); }
    QList<Datagram> keepAliveDatagrams() const { return m_keepAliveDatagrams; }
    // Milliseconds since the fake started, on the clock of the datagrams' times.
    qint64 elapsedMs() const { return m_clock.elapsed(); }
    // The stream to send while the camera streams: this file, once, for at most maxSeconds,
    // to 127.0.0.1:port. Like a camera whose encoder runs, the sender is started beforehand
    // and waits for the file, which it gets when the camera is asked to stream. Without a file
    // the camera only answers the requests.
    void setPreviewStream(const QString& tsFile, quint16 port, int maxSeconds = 30);
    bool isStreaming() const { return m_streamFed && m_streamer && m_streamer->state() != QProcess::NotRunning; }
    int streamStarts() const { return m_streamStarts; }
    // The order in which the camera carries out a preview stop and start that reach it on two
    // connections close together: as they arrive, or the one named first ahead of the other.
    // The other one is held until its partner has been carried out, at most holdMs, then
    // carried out alone; its reply comes after that.
    enum class StreamOrder { AsReceived, StopFirst, RestartFirst };
    void setStreamOrder(StreamOrder order, int holdMs = kStreamHoldMs);
    static constexpr int kStreamHoldMs = 300;
    // The preview commands carried out, in order: "restart" or "stop".
    QStringList streamCommandsServed() const { return m_streamCommandsServed; }
    // Preview starts answered without streaming (an encoder still busy), counted down.
    int streamStartsIgnored = 0;
    // The stream stops sending while the camera still counts it as started; the next start
    // sends it again.
    void freezeStream();
    // An H.264 transport stream made with the ffmpeg CLI: a moving test pattern with a key
    // frame every second, optionally with sound and a second picture stream of another size
    // (as the Fusion's two lenses). False when ffmpeg failed.
    static bool makeTestStream(const QString& path, const QSize& size, int fps, int seconds, bool withSound = false,
                               const QSize& secondPicture = QSize());

    // ---- Pairing ----
    // A self-signed certificate and its key made with the openssl CLI in folder; `expired`
    // makes one whose validity has ended. False when openssl failed.
    static bool makeCertificate(const QString& folder, bool expired, QString* certificatePath, QString* keyPath);
    // Listens on 127.0.0.1 (and, for redirects, on 127.0.0.2) with that certificate.
    bool startPairingService(const QString& certificatePath, const QString& keyPath);
    quint16 pairingPort() const;
    PairingReply pairingReply = PairingPassword;
    QString pairingPassword = QStringLiteral("pair-secret-7f3a");
    // Targets received by the pairing service, in order.
    QStringList pairingRequests() const { return m_pairingRequests; }

    // ---- Fusion ----
    // The extended listing: the back card's folders in the first element, the front card's
    // ("...FRNT") in the second. Replaced by setMediaListingEx when given.
    QByteArray mediaListingEx() const;
    void setMediaListingEx(const QByteArray& json) { m_listingExOverride = json; }
    void setFileBehaviour(const QString& directory, const QString& name, FileBehaviour behaviour);

signals:
    void commandReceived(const QString& target);
    void wakeOnLanReceived(const QByteArray& packet);

private:
    using Reply = FakeHttpServer::Reply;
    using Request = FakeHttpServer::Request;

    Reply answerControl(const Request& request);
    Reply answerMedia(const Request& request);
    Reply answerPairing(const Request& request, bool elsewhere);
    void applyCommand(const QString& path, const QMap<QString, QString>& query);
    QByteArray statusReply() const;
    bool takeFault(const QString& path, Fault* fault);
    void setListening(bool listening);
    void prepareStream();
    void startStream();
    void stopStream();
    // Carries out a preview command ("restart" or "stop") as the order says.
    void takeStreamCommand(const QString& command, Reply* reply);
    void serveStreamCommand(const QString& command);
    void serveHeldStreamCommand();
    // The listing's folders: every folder (card -1), the back card's (0) or the front card's (1).
    QJsonArray mediaFolders(int card) const;

    FakeHttpServer m_control;
    FakeHttpServer m_media;
    QUdpSocket m_wakeOnLan;
    quint16 m_controlPort = 0;
    QTimer m_lifetime;

    QByteArray m_definition;
    QByteArray m_listingOverride;
    QList<MediaFile> m_files;
    struct Group {
        QString directory;
        int group, first, last;
        bool goproNaming;
        qint64 modified;
    };
    QList<Group> m_groups;
    QByteArray m_thumbnail;

    Fault m_fault = NoFault;
    int m_faultCount = 0;
    QString m_faultPath;

    QList<QByteArray> m_requestLines;
    QList<QByteArray> m_mediaRequests;
    QHash<QString, int> m_hits;
    QHash<QString, int> m_endlessClosed;
    QList<QByteArray> m_wakeOnLanPackets;
    QList<QByteArray> m_requestHeads;
    QStringList m_events;

    QUdpSocket m_keepAlive;
    QElapsedTimer m_clock;
    QList<Datagram> m_keepAliveDatagrams;
    QString m_streamFile;
    quint16 m_streamPort = 0;
    int m_streamSeconds = 30;
    QPointer<QProcess> m_streamer;
    bool m_streamFed = false;
    int m_streamStarts = 0;
    StreamOrder m_streamOrder = StreamOrder::AsReceived;
    int m_streamHoldMs = kStreamHoldMs;
    QString m_heldStreamCommand;
    QTimer m_streamHold;
    QStringList m_streamCommandsServed;

    std::unique_ptr<FakeHttpServer> m_pairing;
    std::unique_ptr<FakeHttpServer> m_pairingElsewhere;
    QStringList m_pairingRequests;

    QByteArray m_listingExOverride;
    QHash<QString, FileBehaviour> m_fileBehaviours;
};
