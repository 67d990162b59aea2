#pragma once

// A camera's live stream for tests, sent in real time from a media file and over again from
// its start when the file ends, with continuing timestamps:
// - Udp: an MPEG transport stream (picture and sound) in datagrams to 127.0.0.1:<port>, from
//   start() on;
// - Rtsp: a server on 127.0.0.1 (a free port) that answers OPTIONS, DESCRIBE, SETUP (RTP over
//   its TCP connection only; other transports get 461, as cameras that only interleave do)
//   and PLAY, and then sends the file's picture stream as RTP packets on that connection.
// The sender never waits for its reader: what the reader does not take piles up in the
// sockets, as with a camera. It stops by itself after its lifetime.

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVector>

class QTcpServer;
class QTcpSocket;
class QUdpSocket;

extern "C" {
struct AVFormatContext;
struct AVPacket;
}

class LiveStreamSender : public QObject
{
    Q_OBJECT
public:
    enum class Transport { Udp, Rtsp };

    static constexpr int kDefaultLifetimeMs = 120000;

    explicit LiveStreamSender(Transport transport, QObject* parent = nullptr, int lifetimeMs = kDefaultLifetimeMs);
    ~LiveStreamSender() override;

    // Reads the file; UDP starts sending to `udpPort`, RTSP listens. False (with a warning)
    // when the file cannot be read or packed.
    bool start(const QString& mediaFile, quint16 udpPort = 0);
    // What a decoder opens.
    QString url() const;
    // RTSP: each PLAY sends the file from its start only this long after it (a camera slow to
    // start its stream); negative: a PLAY is answered and nothing is ever sent. Before start().
    void setPlayDelay(int milliseconds) { m_playDelayMs = milliseconds; }
    // RTSP: the stream stops on the session that plays (a camera whose encoder hangs) while its
    // connection stays open and answered; the next PLAY sends the file from its start again,
    // after the play delay.
    void freeze();
    // Ends the stream and the server now, as the lifetime's end does (a camera that stops
    // serving it).
    void end();

    // Stream time, in seconds, of the newest picture sent, on the time line the reader sees:
    // the transport stream's own timestamps; for RTSP, from the first picture sent (a reader
    // counts RTP time from the first packet it gets). Negative before the first one.
    double newestPictureSeconds() const { return m_newestPictureSeconds; }
    int picturesSent() const { return m_picturesSent; }

private:
    struct Packet;

    bool readFile(const QString& mediaFile);
    bool openMuxer();
    void closeMuxer();
    void beginSending();
    void sendDue();
    void onRtspData();
    void answerRtsp(const QByteArray& request);
    void writeOut(const uint8_t* data, int size);
    static int writePacket(void* opaque, uint8_t* data, int size);

    const Transport m_transport;
    QTimer m_lifetime;
    QTimer m_pace;
    QElapsedTimer m_clock;

    // The file's packets, oldest first, with the stream time (s) at which each is due.
    QVector<Packet*> m_packets;
    QVector<int> m_sourceStreams; // the file's stream of each output stream
    AVFormatContext* m_input = nullptr;
    double m_originSeconds = 0.0; // the file's first timestamp
    double m_loopSeconds = 0.0;
    int m_next = 0;
    int m_loop = 0;
    double m_clockOffsetSeconds = 0.0; // stream time at the clock's start

    AVFormatContext* m_muxer = nullptr;
    bool m_headerWritten = false;
    QByteArray m_sdp;
    double m_firstPictureSeconds = -1.0;
    double m_newestPictureSeconds = -1.0;
    int m_picturesSent = 0;

    QUdpSocket* m_udp = nullptr;
    quint16 m_udpPort = 0;
    QTcpServer* m_server = nullptr;
    QPointer<QTcpSocket> m_client;
    QByteArray m_request;
    bool m_playing = false;
    int m_playDelayMs = 0;
    bool m_frozen = false;
    int m_plays = 0;
};
