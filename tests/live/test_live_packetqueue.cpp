// The packet queue between the demux and the decode thread on its own: its bounds (count and
// bytes, tighter for a live source), the live policy (the oldest packets up to the next video
// key frame go; without one, video waits for the next; a backlog goes up to the newest key
// frame), and the drain markers.

#include "kxtest.h"

#include "live/packetqueue.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

constexpr int kVideo = 0;
constexpr int kSound = 1;

// A packet of `bytes` bytes; kind V = video, K = video key frame, A = sound.
AVPacket* packetOf(QChar kind, int bytes = 10)
{
    AVPacket* packet = av_packet_alloc();
    if (av_new_packet(packet, bytes) != 0)
        qFatal("no memory for a test packet");
    packet->stream_index = kind == QLatin1Char('A') ? kSound : kVideo;
    if (kind == QLatin1Char('K'))
        packet->flags |= AV_PKT_FLAG_KEY;
    return packet;
}

// Queues packets by their kinds (see packetOf).
void fill(PacketQueue* queue, const QString& kinds, int bytes = 10)
{
    for (const QChar kind : kinds) {
        AVPacket* packet = packetOf(kind, bytes);
        queue->enqueue(packet);
        av_packet_free(&packet);
    }
}

QString kindsOf(PacketQueue* queue)
{
    QString kinds;
    while (!queue->isEmpty()) {
        AVPacket* packet = queue->dequeue();
        kinds += packet->stream_index == kSound ? 'A' : (packet->flags & AV_PKT_FLAG_KEY) ? 'K' : 'V';
        av_packet_free(&packet);
    }
    return kinds;
}

} // namespace

class LivePacketQueueTest : public QObject
{
    Q_OBJECT

private slots:
    // Packets move in without copying: the queue takes the data references over, keeps their
    // order and counts their bytes until they leave.
    void packetsPassInOrderWithTheirBytes()
    {
        PacketQueue queue;
        AVPacket* packet = packetOf('K', 100);
        const uint8_t* data = packet->data;
        const AVPacket* queued = queue.enqueue(packet);
        QVERIFY(!packet->data);
        QCOMPARE(packet->size, 0);
        av_packet_free(&packet);
        QCOMPARE(queued->data, data);
        fill(&queue, "AV", 30);
        QCOMPARE(queue.bytes(), qint64(160));
        AVPacket* first = queue.dequeue();
        QCOMPARE(first, queued);
        av_packet_free(&first);
        QCOMPARE(queue.bytes(), qint64(60));
        QCOMPARE(kindsOf(&queue), QString("AV"));
        QCOMPARE(queue.bytes(), qint64(0));
    }

    // The demux thread waits (or a live source drops) once the queue holds its bound of
    // packets or of bytes, whichever comes first.
    void queueIsFullAtItsBound_data()
    {
        QTest::addColumn<bool>("live");
        QTest::addColumn<int>("packetBytes");
        QTest::addColumn<int>("bound");
        QTest::newRow("by count") << false << 16 << PacketQueue::kPacketQueueLimit;
        QTest::newRow("live, by count") << true << 16 << PacketQueue::kLivePacketQueueLimit;
        const int big = 8 * 1024 * 1024;
        QTest::newRow("by bytes") << false << big << int(PacketQueue::kPacketQueueByteLimit / big);
        QTest::newRow("live, by bytes") << true << big << int(PacketQueue::kPacketQueueByteLimit / big);
    }
    void queueIsFullAtItsBound()
    {
        QFETCH(bool, live);
        QFETCH(int, packetBytes);
        QFETCH(int, bound);
        PacketQueue queue;
        queue.setDropWhenFull(live);
        fill(&queue, QString(bound - 1, 'V'), packetBytes);
        QVERIFY(!queue.isFull());
        fill(&queue, "V", packetBytes);
        QVERIFY(queue.isFull());
        queue.clear();
        QVERIFY(!queue.isFull());
        QCOMPARE(queue.bytes(), qint64(0));
    }

    // A live queue is also full once its pictures span more than a second of the stream
    // (what waits there is delay behind live), whatever their count; sound and pictures
    // without a timestamp do not count, and a queue that does not drop waits by count only.
    // The span is the picture stream's own, by decode time: sound far ahead or far behind
    // stretches nothing, and presentation times (later than decode times where pictures are
    // reordered) are not what counts.
    void liveQueueIsFullBeyondASecondOfPictures_data()
    {
        QTest::addColumn<bool>("live");
        QTest::addColumn<bool>("timed");
        QTest::addColumn<QString>("kinds");        // per picture; K replaces V every 25th
        QTest::addColumn<qint64>("soundSeconds");  // sound's timestamps
        QTest::addColumn<qint64>("firstShownLate"); // presentation delay of the first picture, in pictures
        QTest::addColumn<int>("picturesUntilFull"); // 0: not full after 40
        QTest::newRow("live") << true << true << "VA" << qint64(100) << qint64(0) << 27;
        QTest::newRow("live, sound first and far behind") << true << true << "AV" << qint64(-100) << qint64(0) << 27;
        QTest::newRow("live, pictures reordered") << true << true << "VA" << qint64(100) << qint64(5) << 27;
        QTest::newRow("live, no timestamps") << true << false << "VA" << qint64(100) << qint64(0) << 0;
        QTest::newRow("not live") << false << true << "VA" << qint64(100) << qint64(0) << 0;
    }
    void liveQueueIsFullBeyondASecondOfPictures()
    {
        QFETCH(bool, live);
        QFETCH(bool, timed);
        QFETCH(QString, kinds);
        QFETCH(qint64, soundSeconds);
        QFETCH(qint64, firstShownLate);
        QFETCH(int, picturesUntilFull);
        constexpr qint64 kTicksPerSecond = 90000;
        constexpr qint64 kPictureTicks = kTicksPerSecond / 25;
        PacketQueue queue;
        queue.setDropWhenFull(live);
        queue.setVideoSpanBound(kVideo, kTicksPerSecond);
        int full = 0;
        for (int i = 0; i < 40 && !full; ++i) {
            for (QChar kind : kinds) {
                if (kind == QLatin1Char('V') && i % 25 == 0)
                    kind = QLatin1Char('K');
                AVPacket* packet = packetOf(kind);
                if (!timed) {
                    packet->dts = packet->pts = AV_NOPTS_VALUE;
                } else if (kind == QLatin1Char('A')) {
                    packet->dts = packet->pts = soundSeconds * kTicksPerSecond + i * kPictureTicks;
                } else {
                    packet->dts = i * kPictureTicks;
                    packet->pts = packet->dts + (i == 0 ? firstShownLate : 1) * kPictureTicks;
                }
                queue.enqueue(packet);
                av_packet_free(&packet);
            }
            full = queue.isFull() ? i + 1 : 0;
        }
        QCOMPARE(full, picturesUntilFull);
        if (full) {
            QCOMPARE(queue.videoSpan(), 26 * kPictureTicks);
            // The oldest second goes up to the next key frame (a sound packet first goes on its
            // own, as the reader drops once per packet while full): the rest spans little again.
            for (int drops = 0; drops < 2 && queue.isFull(); ++drops)
                queue.dropUpToNextKeyFrame(kVideo);
            QVERIFY(!queue.isFull());
            QCOMPARE(queue.videoSpan(), kPictureTicks);
        }
    }

    // A live source's reader never waits for the decoder: a full queue loses its oldest
    // packets up to the next key frame of the picture, which stays first.
    void liveSourceDropsUpToNextKeyFrame_data()
    {
        // Queue, oldest first: V = video packet, K = video key frame, A = sound packet.
        QTest::addColumn<QString>("queue");
        QTest::addColumn<QString>("left");
        QTest::addColumn<bool>("noKeyFrameLeft");
        QTest::addColumn<bool>("pictureGap"); // pictures went: the codec starts afresh
        QTest::newRow("key frame later") << "VAVAKVA" << "KVA" << false << true;
        QTest::newRow("key frame first goes too") << "KVVKA" << "KA" << false << true;
        QTest::newRow("no key frame") << "VVAV" << "" << true << true;
        QTest::newRow("one packet") << "V" << "" << true << true;
        QTest::newRow("next is a key frame") << "AKV" << "KV" << false << false;
    }
    void liveSourceDropsUpToNextKeyFrame()
    {
        QFETCH(QString, queue);
        QFETCH(QString, left);
        QFETCH(bool, noKeyFrameLeft);
        QFETCH(bool, pictureGap);
        PacketQueue packets;
        packets.setDropWhenFull(true);
        fill(&packets, queue);
        QVERIFY(!packets.takePictureGap());
        const int dropped = packets.dropUpToNextKeyFrame(kVideo);
        QCOMPARE(dropped, queue.size() - left.size());
        QCOMPARE(packets.bytes(), qint64(left.size()) * 10);
        QCOMPARE(packets.waitsForKeyFrame(), noKeyFrameLeft);
        QCOMPARE(packets.takePictureGap(), pictureGap);
        QVERIFY(!packets.takePictureGap());
        QCOMPARE(kindsOf(&packets), left);
    }

    // A live decoder behind its stream by more than a quarter of a second resumes at the
    // newest key frame as soon as one waits behind the first packet: everything before it
    // goes, sound too. Checked after each packet, as the reader does. A backlog without a
    // newer key frame is decoded on, and so is a short one.
    void liveBacklogGoesUpToTheNewestKeyFrame_data()
    {
        // Arriving, oldest first: V = picture, K = key frame, A = sound (with the time of the
        // picture before it); pictures 40 ms apart.
        QTest::addColumn<QString>("arriving");
        QTest::addColumn<bool>("live");
        QTest::addColumn<bool>("timed");
        QTest::addColumn<QString>("left");
        QTest::newRow("behind, a newer key frame") << "KVVVVVVVVKVV" << true << true << "KVV";
        QTest::newRow("the newest of two") << "VVVKVVVKVV" << true << true << "KVV";
        QTest::newRow("sound goes too") << "VAVAVAVAVAVAVAKA" << true << true << "KA";
        QTest::newRow("a quarter second or less") << "VVVVVKV" << true << true << "VVVVVKV";
        QTest::newRow("no newer key frame") << "KVVVVVVVVVVV" << true << true << "KVVVVVVVVVVV";
        QTest::newRow("not live") << "KVVVVVVVVKVV" << false << true << "KVVVVVVVVKVV";
        QTest::newRow("no timestamps") << "KVVVVVVVVKVV" << true << false << "KVVVVVVVVKVV";
    }
    void liveBacklogGoesUpToTheNewestKeyFrame()
    {
        QFETCH(QString, arriving);
        QFETCH(bool, live);
        QFETCH(bool, timed);
        QFETCH(QString, left);
        constexpr qint64 kTicksPerSecond = 90000;
        constexpr qint64 kPictureTicks = kTicksPerSecond / 25;
        PacketQueue queue;
        queue.setDropWhenFull(live);
        queue.setVideoSpanBound(kVideo, kTicksPerSecond);
        int skipped = 0;
        qint64 time = 0;
        for (const QChar kind : arriving) {
            AVPacket* packet = packetOf(kind);
            if (kind != QLatin1Char('A'))
                time += kPictureTicks;
            if (timed)
                packet->dts = packet->pts = time;
            queue.enqueue(packet);
            av_packet_free(&packet);
            skipped += queue.skipToNewestKeyFrame(kVideo);
        }
        QCOMPARE(skipped, arriving.size() - left.size());
        QCOMPARE(queue.takePictureGap(), skipped > 0);
        QCOMPARE(queue.bytes(), qint64(left.size()) * 10);
        QVERIFY(!queue.waitsForKeyFrame());
        QCOMPARE(kindsOf(&queue), left);
    }

    // With no key frame left, video packets are skipped up to the next key frame (sound
    // passes); setting the policy again or clearing the queue ends the wait.
    void videoWaitsForTheNextKeyFrame_data()
    {
        QTest::addColumn<QString>("arriving");
        QTest::addColumn<QString>("admitted");
        QTest::newRow("until a key frame") << "VAVKVA" << "AKVA";
        QTest::newRow("sound only") << "AA" << "AA";
    }
    void videoWaitsForTheNextKeyFrame()
    {
        QFETCH(QString, arriving);
        QFETCH(QString, admitted);
        PacketQueue queue;
        queue.setDropWhenFull(true);
        fill(&queue, "VV");
        queue.dropUpToNextKeyFrame(kVideo);
        QVERIFY(queue.waitsForKeyFrame());
        QString taken;
        for (const QChar kind : arriving) {
            AVPacket* packet = packetOf(kind);
            if (queue.admits(packet, kVideo))
                taken += kind;
            av_packet_free(&packet);
        }
        QCOMPARE(taken, admitted);

        // Without a video stream nothing waits.
        PacketQueue soundOnly;
        fill(&soundOnly, "AA");
        soundOnly.dropUpToNextKeyFrame(-1);
        QVERIFY(!soundOnly.waitsForKeyFrame());
        for (PacketQueue* reset : {&queue, &soundOnly}) {
            fill(reset, "V");
            reset->dropUpToNextKeyFrame(kVideo);
        }
        queue.setDropWhenFull(true);
        soundOnly.clear();
        QVERIFY(!queue.waitsForKeyFrame());
        QVERIFY(!soundOnly.waitsForKeyFrame());
    }

    // A drain marker per stream (none for a missing one): no data, recognised as a marker,
    // never taken for a waiting picture.
    void drainMarkersFollowThePackets()
    {
        PacketQueue queue;
        fill(&queue, "A");
        queue.addDrainMarkers({kVideo, -1, kSound});
        QCOMPARE(queue.size(), 3);
        QVERIFY(!queue.holdsPicture(kVideo));
        const QList<int> streams{kSound, kVideo, kSound};
        const QList<bool> markers{false, true, true};
        for (int i = 0; i < streams.size(); ++i) {
            AVPacket* packet = queue.dequeue();
            QCOMPARE(packet->stream_index, streams.at(i));
            QCOMPARE(PacketQueue::isDrainMarker(packet), markers.at(i));
            av_packet_free(&packet);
        }
        fill(&queue, "V");
        QVERIFY(queue.holdsPicture(kVideo));
        QVERIFY(!queue.holdsPicture(kSound));
    }
};

KX_TEST_MAIN(LivePacketQueueTest)
#include "test_live_packetqueue.moc"
