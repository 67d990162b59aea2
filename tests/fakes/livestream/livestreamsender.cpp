/*
 * Reads the kept streams' packets of a media file into memory, then replays them in real time
 * through an FFmpeg muxer whose custom write callback hands each flushed chunk to a UDP socket or
 * to interleaved frames on one RTSP client connection. readFile keeps the picture stream (and
 * audio for UDP), shifts due times to start at zero and sorts them; openMuxer builds an mpegts or
 * rtp muxer with one output stream per kept stream and, for RTP, the SDP that DESCRIBE returns. A
 * precise pace timer drives sendDue, which writes every packet whose due time plus the current
 * loop offset has passed and wraps into the next loop. For RTSP, sending starts on PLAY, and
 * m_playing gates writeOut so nothing reaches the client before PLAY or after TEARDOWN, freeze or
 * end.
 */
#include "livestreamsender.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtDebug>

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace {

// An MPEG transport stream goes in datagrams of seven of its packets, as cameras send it.
constexpr int kDatagramBytes = 7 * 188;
// RTP packets stay below a network's usual frame.
constexpr int kRtpPacketBytes = 1400;
// Period of the pace timer; each tick sends everything that has fallen due, so packets leave in
// small bursts up to this late rather than on one timer per packet.
constexpr int kPaceMs = 5;
// Packets sent in one go at most (a sender that was held up catches up over a few goes).
constexpr int kBurstLimit = 500;
// Cap on buffered, not yet parsed RTSP input; onRtspData aborts the client once m_request grows
// past it, for example when a request head never ends.
constexpr int kMaxRequestBytes = 64 * 1024;

} // namespace

// One packet of the file kept for replay; the AVPacket is an owned clone, freed in the destructor.
struct LiveStreamSender::Packet {
    AVPacket* packet = nullptr;
    int output = 0;    // the muxer's stream
    double due = 0.0;  // seconds from the file's first packet
};

// The lifetime timer starts here rather than in start(), so end() fires lifetimeMs after
// construction even if start() is never called; the pace timer is only connected here and is
// started by beginSending.
LiveStreamSender::LiveStreamSender(Transport transport, QObject* parent, int lifetimeMs)
    : QObject(parent)
    , m_transport(transport)
{
    m_lifetime.setSingleShot(true);
    connect(&m_lifetime, &QTimer::timeout, this, &LiveStreamSender::end);
    m_lifetime.start(lifetimeMs);
    m_pace.setTimerType(Qt::PreciseTimer);
    connect(&m_pace, &QTimer::timeout, this, &LiveStreamSender::sendDue);
}

// Stops both timers and output: the server stops accepting and the current client is dropped,
// while the muxer and the loaded packets stay until destruction.
void LiveStreamSender::end()
{
    m_lifetime.stop();
    m_pace.stop();
    m_playing = false;
    if (m_server)
        m_server->close();
    if (m_client)
        m_client->abort();
}

// The muxer goes first, then the cloned packets and finally the input context they came from.
LiveStreamSender::~LiveStreamSender()
{
    closeMuxer();
    for (Packet* packet : qAsConst(m_packets)) {
        av_packet_free(&packet->packet);
        delete packet;
    }
    avformat_close_input(&m_input);
}

// readFile must run first, because openMuxer copies the codec parameters of the streams it chose.
// UDP starts pacing at once; RTSP only listens and waits for a PLAY.
bool LiveStreamSender::start(const QString& mediaFile, quint16 udpPort)
{
    if (!readFile(mediaFile))
        return false;
    if (m_transport == Transport::Udp) {
        m_udp = new QUdpSocket(this);
        m_udpPort = udpPort;
    }
    if (!openMuxer())
        return false;
    if (m_transport == Transport::Udp) {
        beginSending();
        return true;
    }
    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            // One reader at a time: a new connection replaces the last one.
            if (m_client)
                m_client->abort();
            m_client = socket;
            m_request.clear();
            connect(socket, &QTcpSocket::readyRead, this, &LiveStreamSender::onRtspData);
            // The socket deletes itself once disconnected; m_client is a QPointer, so it then
            // reads null and writeOut and onRtspData stop using it.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    // Port 0 lets the system pick a free loopback port, which url() reads back through
    // serverPort().
    return m_server->listen(QHostAddress::LocalHost, 0);
}

QString LiveStreamSender::url() const
{
    // For RTSP the port reads 0 until a server exists.
    if (m_transport == Transport::Udp)
        return QStringLiteral("udp://127.0.0.1:%1").arg(m_udpPort);
    return QStringLiteral("rtsp://127.0.0.1:%1/live").arg(m_server ? m_server->serverPort() : 0);
}

// Loads the whole file as cloned packets of the kept streams. Output stream numbers follow the
// order of m_sourceStreams, and outputOf maps each file stream to its output stream or to -1.
bool LiveStreamSender::readFile(const QString& mediaFile)
{
    if (avformat_open_input(&m_input, mediaFile.toLocal8Bit().constData(), nullptr, nullptr) < 0
        || avformat_find_stream_info(m_input, nullptr) < 0) {
        qWarning() << "LiveStreamSender: cannot read" << mediaFile;
        return false;
    }
    const int video = av_find_best_stream(m_input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // A file without a picture stream is refused, here without a warning.
    if (video < 0)
        return false;
    // RTP carries one stream per session: the picture alone.
    QVector<int> outputOf(int(m_input->nb_streams), -1);
    for (int i = 0; i < int(m_input->nb_streams); ++i) {
        const AVMediaType type = m_input->streams[i]->codecpar->codec_type;
        if (i == video || (m_transport == Transport::Udp && type == AVMEDIA_TYPE_AUDIO)) {
            outputOf[i] = m_sourceStreams.size();
            m_sourceStreams << i;
        }
    }

    AVPacket* packet = av_packet_alloc();
    // origin starts huge so that the first kept packet's time replaces it in std::min.
    double origin = 1e300;
    double last = 0.0;
    while (av_read_frame(m_input, packet) >= 0) {
        const int output = outputOf.value(packet->stream_index, -1);
        // The due time prefers dts, the order in which a decoder needs the packets, and falls back
        // to pts; a packet with neither is dropped.
        const int64_t time = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        if (output < 0 || time == AV_NOPTS_VALUE) {
            av_packet_unref(packet);
            continue;
        }
        auto* record = new Packet;
        record->packet = av_packet_clone(packet);
        record->output = output;
        record->due = double(time) * av_q2d(m_input->streams[packet->stream_index]->time_base);
        origin = std::min(origin, record->due);
        last = std::max(last, record->due);
        m_packets << record;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (m_packets.isEmpty())
        return false;
    m_originSeconds = origin;
    for (Packet* record : qAsConst(m_packets))
        record->due -= origin;
    // stable_sort keeps the file's order among packets due at the same instant, such as audio and
    // video sharing a timestamp.
    std::stable_sort(m_packets.begin(), m_packets.end(), [](const Packet* a, const Packet* b) { return a->due < b->due; });
    const AVRational rate = m_input->streams[video]->avg_frame_rate;
    // A round lasts from the first to the last due time plus one frame, so the next round's first
    // packet does not land on this round's last one. For example, due times of 0 to 9.96 s at 25
    // frames per second give 9.96 + 0.04 = 10 s. Without a usable average frame rate, 0.04 s is
    // added.
    m_loopSeconds = last - origin + (rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 0.04);
    return true;
}

// RTSP uses the rtp muxer and UDP the mpegts muxer; the output streams mirror m_sourceStreams one
// to one, so record->output indexes both m_sourceStreams and the muxer's streams.
bool LiveStreamSender::openMuxer()
{
    const bool rtp = m_transport == Transport::Rtsp;
    if (avformat_alloc_output_context2(&m_muxer, nullptr, rtp ? "rtp" : "mpegts", nullptr) < 0)
        return false;
    for (int source : qAsConst(m_sourceStreams)) {
        AVStream* stream = avformat_new_stream(m_muxer, nullptr);
        avcodec_parameters_copy(stream->codecpar, m_input->streams[source]->codecpar);
        // The input container's codec tag need not suit the output muxer, so it is cleared and the
        // muxer chooses its own.
        stream->codecpar->codec_tag = 0;
        stream->time_base = m_input->streams[source]->time_base;
    }
    // The RTP buffer gets headroom above max_packet_size; the mpegts buffer is exactly seven
    // transport packets, so each full flush is one datagram.
    const int bufferBytes = rtp ? kRtpPacketBytes + 100 : kDatagramBytes;
    auto* buffer = static_cast<unsigned char*>(av_malloc(bufferBytes));
    // Write-only I/O context with writePacket as its sink and this as its opaque pointer; it has
    // no read or seek callback.
    m_muxer->pb = avio_alloc_context(buffer, bufferBytes, 1, this, nullptr, &LiveStreamSender::writePacket, nullptr);
    // Each flush is one datagram or one RTP packet.
    m_muxer->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    if (rtp) {
        m_muxer->pb->max_packet_size = kRtpPacketBytes;
        // The rtp muxer and av_sdp_create read a destination from url; the packets themselves
        // still leave through writePacket.
        m_muxer->url = av_strdup("rtp://127.0.0.1");
        // Sender reports would come on the picture's channel; the reader needs none.
        av_opt_set(m_muxer->priv_data, "rtpflags", "skip_rtcp", 0);
    }
    if (avformat_write_header(m_muxer, nullptr) < 0) {
        qWarning() << "LiveStreamSender: cannot pack the stream";
        return false;
    }
    // closeMuxer writes a trailer only once this is set.
    m_headerWritten = true;
    if (rtp) {
        char sdp[4096] = {};
        // The SDP of this one muxer becomes the DESCRIBE body; if creation fails, the zeroed
        // buffer leaves it empty.
        av_sdp_create(&m_muxer, 1, sdp, sizeof sdp);
        m_sdp = QByteArray(sdp);
    }
    return true;
}

void LiveStreamSender::closeMuxer()
{
    if (!m_muxer)
        return;
    // Clearing m_playing and m_udpPort makes writeOut drop whatever the trailer flushes, for both
    // transports.
    if (m_headerWritten) {
        // Frees what the muxer holds; nothing more is sent.
        m_playing = false;
        m_udpPort = 0;
        av_write_trailer(m_muxer);
    }
    // The pb is custom rather than opened by avio_open, so its buffer (read back from pb, since
    // avio may have replaced it) and the context itself are freed by hand.
    if (m_muxer->pb) {
        av_freep(&m_muxer->pb->buffer);
        avio_context_free(&m_muxer->pb);
    }
    avformat_free_context(m_muxer);
    m_muxer = nullptr;
}

// If the pace timer is still running, the clock keeps its origin, so a reader that plays later
// gets packets from the current position, not from the file's start.
void LiveStreamSender::beginSending()
{
    m_playing = true;
    if (m_pace.isActive())
        return; // a later reader joins the running stream
    // m_clock restarts at zero; answerRtsp sets m_clockOffsetSeconds afterwards so that stream
    // time resumes at the current loop.
    m_clock.start();
    m_pace.start(kPaceMs);
}

// Sends, oldest first, every packet due by now on the stream clock, at most kBurstLimit per tick;
// packets of loop n are due at due + n * m_loopSeconds. For example, with a 10 s loop and now at
// 12.3 s, loop 1 packets with due up to 2.3 s go out.
void LiveStreamSender::sendDue()
{
    const double now = m_clock.elapsed() / 1000.0 + m_clockOffsetSeconds;
    AVPacket* out = av_packet_alloc();
    for (int sent = 0; sent < kBurstLimit; ++sent) {
        // m_next indexes m_packets, which readFile leaves non-empty, and wraps before reaching its
        // size.
        const Packet* record = m_packets.at(m_next);
        const double loopStart = m_loop * m_loopSeconds;
        if (record->due + loopStart > now)
            break;
        const AVStream* source = m_input->streams[m_sourceStreams.at(record->output)];
        AVStream* target = m_muxer->streams[record->output];
        av_packet_ref(out, record->packet);
        // Each round of the file goes on from where the last one ended; the first begins at 0.
        const int64_t shift = std::llround((loopStart - m_originSeconds) / av_q2d(source->time_base));
        if (out->pts != AV_NOPTS_VALUE)
            out->pts += shift;
        if (out->dts != AV_NOPTS_VALUE)
            out->dts += shift;
        // Rescaled to the muxer's own time base, which avformat_write_header may have set
        // differently from the input's.
        av_packet_rescale_ts(out, source->time_base, target->time_base);
        out->stream_index = record->output;
        // A byte position in the input file means nothing in the output, so it is cleared.
        out->pos = -1;
        const bool picture = target->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        const double pts = out->pts != AV_NOPTS_VALUE ? double(out->pts) * av_q2d(target->time_base) : -1.0;
        // Only pictures the muxer accepted are counted; a failed write leaves the counters
        // unchanged.
        if (av_write_frame(m_muxer, out) >= 0 && picture && pts >= 0.0) {
            if (m_firstPictureSeconds < 0.0)
                m_firstPictureSeconds = pts;
            // RTSP readers count time from the first RTP packet, so picture time is taken relative
            // to the first picture sent, while the transport stream keeps its absolute timestamps.
            const double seen = m_transport == Transport::Rtsp ? pts - m_firstPictureSeconds : pts;
            m_newestPictureSeconds = std::max(m_newestPictureSeconds, seen);
            ++m_picturesSent;
        }
        av_packet_unref(out);
        // After the last packet the index wraps and the loop count rises, which moves every due
        // time of the next round one loop length later.
        if (++m_next == m_packets.size()) {
            m_next = 0;
            ++m_loop;
        }
    }
    av_packet_free(&out);
}

// avio write callback: it reports every byte as written whatever writeOut did, so a missing or
// quiet reader never shows up as an error in the muxer.
int LiveStreamSender::writePacket(void* opaque, uint8_t* data, int size)
{
    static_cast<LiveStreamSender*>(opaque)->writeOut(data, size);
    return size;
}

void LiveStreamSender::writeOut(const uint8_t* data, int size)
{
    if (m_transport == Transport::Udp) {
        // Port 0, as set by closeMuxer, silences UDP output.
        if (m_udpPort)
            m_udp->writeDatagram(reinterpret_cast<const char*>(data), size, QHostAddress::LocalHost, m_udpPort);
        return;
    }
    // RTSP output is dropped when there is no client, before PLAY, after TEARDOWN, freeze or end,
    // and for packets too long for the 16-bit length field.
    if (!m_client || !m_playing || size > 0xffff)
        return;
    // Interleaved on the RTSP connection: '$', channel 0 (RTP), length, packet.
    QByteArray frame;
    frame.reserve(size + 4);
    // The length is big-endian: a size of 1300 (0x0514) writes the bytes 0x05 and 0x14.
    frame.append('$').append(char(0)).append(char(size >> 8)).append(char(size & 0xff));
    frame.append(reinterpret_cast<const char*>(data), size);
    m_client->write(frame);
}

// Stopping the pace timer makes the next beginSending restart m_clock, and m_frozen sends the next
// PLAY down the delayed path even with no play delay, so that PLAY restarts the file at the next
// round.
void LiveStreamSender::freeze()
{
    m_pace.stop();
    m_playing = false;
    m_frozen = true;
}

// Appends the client's bytes and consumes complete items in order: interleaved frames starting
// with '$', or requests ending in a blank line plus their Content-Length body. An incomplete item
// stays in m_request until the next readyRead, and at most 100 items are handled per call.
void LiveStreamSender::onRtspData()
{
    if (!m_client)
        return;
    m_request += m_client->readAll();
    if (m_request.size() > kMaxRequestBytes) {
        m_client->abort();
        return;
    }
    for (int bounded = 0; bounded < 100 && !m_request.isEmpty(); ++bounded) {
        if (m_request.startsWith('$')) {
            // The reader's own RTCP reports on the connection: skipped.
            if (m_request.size() < 4)
                return;
            // The length is big-endian in bytes 2 and 3, the same layout writeOut uses.
            const int length = (quint8(m_request.at(2)) << 8) | quint8(m_request.at(3));
            if (m_request.size() < 4 + length)
                return;
            m_request.remove(0, 4 + length);
            continue;
        }
        const int end = m_request.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        QByteArray head = m_request.left(end + 4);
        int body = 0;
        for (const QByteArray& line : head.split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                body = line.mid(15).trimmed().toInt();
        }
        if (m_request.size() < end + 4 + body)
            return;
        // The request is removed before it is answered, so it is never answered twice; its body is
        // not used.
        m_request.remove(0, end + 4 + body);
        answerRtsp(head);
        // m_client is a QPointer; once the connection is gone, the rest of the buffer is left
        // alone.
        if (!m_client)
            return;
    }
}

// Takes the method from the request line and the CSeq and Transport headers without regard to
// case, replies echoing the CSeq, and for PLAY starts, continues or restarts the sending.
void LiveStreamSender::answerRtsp(const QByteArray& request)
{
    const QList<QByteArray> lines = request.split('\n');
    const QByteArray method = lines.value(0).split(' ').value(0);
    QByteArray cseq;
    QByteArray transport;
    for (const QByteArray& line : lines) {
        const QByteArray lower = line.toLower();
        if (lower.startsWith("cseq:"))
            cseq = line.mid(5).trimmed();
        else if (lower.startsWith("transport:"))
            transport = line.mid(10).trimmed();
    }
    QByteArray status = "200 OK";
    QByteArray headers;
    QByteArray body;
    if (method == "OPTIONS") {
        headers = "Public: OPTIONS, DESCRIBE, SETUP, PLAY, GET_PARAMETER, TEARDOWN\r\n";
    } else if (method == "DESCRIBE") {
        body = m_sdp;
        headers = "Content-Base: " + url().toUtf8() + "/\r\nContent-Type: application/sdp\r\n";
    } else if (method == "SETUP") {
        // Only interleaved TCP is accepted; the reply fixes channels 0-1, matching channel 0,
        // which writeOut uses for RTP.
        if (transport.contains("TCP")) {
            headers = "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: 4711;timeout=60\r\n";
        } else {
            status = "461 Unsupported Transport";
        }
    } else if (method == "PLAY") {
        headers = "Session: 4711\r\n";
    } else if (method == "TEARDOWN") {
        // TEARDOWN only gates output: the pace timer keeps running, so a later PLAY joins the
        // running stream.
        m_playing = false;
    } else if (method != "GET_PARAMETER") {
        status = "405 Method Not Allowed";
    }
    QByteArray reply = "RTSP/1.0 " + status + "\r\nCSeq: " + cseq + "\r\n" + headers;
    if (!body.isEmpty())
        reply += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    reply += "\r\n" + body;
    m_client->write(reply);
    if (method != "PLAY")
        return;
    // An immediate play continues a stream that is already pacing; only a delay or a freeze
    // restarts the file for this reader.
    if (m_playDelayMs == 0 && !m_frozen) {
        beginSending();
        return;
    }
    // The stream goes quiet until it starts again from its beginning for this reader.
    m_pace.stop();
    m_playing = false;
    // m_plays numbers each delayed PLAY; a callback from an older PLAY sees a newer number and
    // does nothing, so only the latest PLAY resumes sending.
    const int play = ++m_plays;
    // With a negative delay nothing is scheduled, so the stream stays quiet.
    if (m_playDelayMs >= 0) {
        QTimer::singleShot(m_playDelayMs, this, [this, play] {
            if (play != m_plays || !m_client)
                return;
            m_frozen = false;
            // The file's next round, at once: its timestamps go on from the last ones.
            m_next = 0;
            ++m_loop;
            beginSending();
            // Set after beginSending restarted m_clock at zero, so sendDue's now starts at loop
            // times loop length, exactly when the new round's first packet is due; for example,
            // loop 3 of a 10 s file starts at 30 s.
            m_clockOffsetSeconds = m_loop * m_loopSeconds;
        });
    }
}
