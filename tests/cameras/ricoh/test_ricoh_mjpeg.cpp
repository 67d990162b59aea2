// The Theta's motion-JPEG decoder on synthetic chunks: pictures cut at markers however the
// chunks fall, junk and multipart headers between them, the bounded buffer and frame queue,
// pictures that do not decode or claim a huge size, the end of a stream, and stopping.

#include "cameras/ricoh/ricohthetaslivestreamdecoder.h"
#include "chunkreply.h"
#include "kxtest.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <functional>

Q_DECLARE_METATYPE(QList<QByteArray>)

namespace {

constexpr int kWaitMs = 20000;

// A JPEG picture whose width tells which one it is: 32 + 8 * index pixels.
QByteArray picture(int index)
{
    QImage image(32 + 8 * index, 16, QImage::Format_RGB32);
    image.fill(QColor(40 + index * 10 % 200, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

int widthIndex(const VideoFramePtr& frame)
{
    return frame ? (frame->image.width() - 32) / 8 : -1;
}

// Bytes without any 0xFF, so they hold no marker.
QByteArray junk(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + 3) % 0xFF);
    return bytes;
}

QByteArray multipartPart(const QByteArray& jpeg)
{
    return "--osclivepreview\r\nContent-type: image/jpeg\r\nContent-Length: " + QByteArray::number(jpeg.size())
           + "\r\n\r\n" + jpeg + "\r\n";
}

// A JPEG whose frame header claims width x height (the data stays that of a small picture).
QByteArray claimingSize(int width, int height)
{
    QByteArray bytes = picture(0);
    const int sof = bytes.indexOf(QByteArray::fromHex("ffc0"));
    Q_ASSERT(sof > 0);
    bytes[sof + 5] = char(height >> 8);
    bytes[sof + 6] = char(height & 0xFF);
    bytes[sof + 7] = char(width >> 8);
    bytes[sof + 8] = char(width & 0xFF);
    return bytes;
}

// Takes every queued frame, oldest first, as the view does.
QList<int> takeAll(AbstractLiveStreamDecoder& decoder)
{
    QList<int> indexes;
    VideoFramePtr current;
    for (;;) {
        const VideoFramePtr next = decoder.takeFrame(current);
        if (!next || next == current)
            break;
        indexes.append(widthIndex(next));
        current = next;
    }
    return indexes;
}

// A preview picture of a camera's size with detail enough to be about as large as the camera's
// (tens of kilobytes at 640x320, a few hundred at 1920x960).
QByteArray detailedJpeg(const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    quint32 seed = 12345;
    for (int y = 0; y < size.height(); y += 16) {
        for (int x = 0; x < size.width(); x += 16) {
            seed = seed * 1103515245u + 12345u;
            const QRgb color = qRgb(int(seed >> 8) & 0xFF, int(seed >> 16) & 0xFF, int(seed >> 24) & 0xFF);
            for (int j = y; j < qMin(y + 16, size.height()); ++j) {
                for (int i = x; i < qMin(x + 16, size.width()); ++i)
                    image.setPixel(i, j, (i + 2 * j) % 23 == 0 ? qRgb(230, 230, 230) : color);
            }
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 70);
    return bytes;
}

// jpeg with its index in a comment right after the start of image; the decoded picture carries
// it as its text "kx-index".
QByteArray withIndex(const QByteArray& jpeg, int index)
{
    const QByteArray comment = "kx-index: " + QByteArray::number(index);
    const int length = comment.size() + 2;
    return jpeg.left(2) + QByteArray::fromHex("fffe") + char(length >> 8) + char(length & 0xFF) + comment + jpeg.mid(2);
}

int commentIndex(const VideoFramePtr& frame)
{
    bool ok = false;
    const int index = frame ? frame->image.text(QStringLiteral("kx-index")).toInt(&ok) : -1;
    return ok ? index : -1;
}

// A peer on its own thread (so that it keeps its pace while the GUI thread stalls) that answers
// the first request with an endless stream and counts what it got to send. Without an
// interval it sends `part(n)` as fast as the connection takes it (up to a cap), so the
// receiver's buffering shows in the count; with one, one part every `intervalMs`, as a camera
// sends its preview.
class StreamServer : public QThread
{
public:
    static constexpr qint64 kCapBytes = 512LL * 1024 * 1024;

    explicit StreamServer(std::function<QByteArray(int)> part, int intervalMs = 0)
        : m_part(std::move(part))
        , m_intervalMs(intervalMs)
    {
    }
    ~StreamServer() override
    {
        quit();
        wait();
        // Qt's join is invisible to the thread checker: this pairs with the end of run().
        (void)m_served.load(std::memory_order_acquire);
    }
    quint16 startServing()
    {
        start();
        while (m_port.load() == 0)
            QThread::yieldCurrentThread();
        return quint16(m_port.load());
    }
    qint64 sentBytes() const { return m_sent.load(); }
    int sentParts() const { return m_parts.load(); }

protected:
    void run() override
    {
        serve();
        m_served.store(true, std::memory_order_release);
    }

private:
    void serve()
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        QTcpSocket* peer = nullptr;
        QTimer pace;
        const auto sendPart = [&] {
            const QByteArray part = m_part(m_parts.load());
            peer->write(part);
            m_sent += part.size();
            ++m_parts;
        };
        // Keeps a little in the socket's own buffer, so the count follows what the connection took.
        const auto feed = [&] {
            while (peer && m_intervalMs == 0 && peer->bytesToWrite() < 128 * 1024 && m_sent.load() < kCapBytes)
                sendPart();
        };
        QObject::connect(&pace, &QTimer::timeout, [&] {
            if (!peer || m_sent.load() >= kCapBytes)
                return;
            sendPart();
        });
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            if (peer)
                return;
            peer = server.nextPendingConnection();
            QObject::connect(peer, &QTcpSocket::readyRead, [&] {
                if (!peer->readAll().contains("\r\n\r\n") || peer->property("answered").toBool())
                    return;
                peer->setProperty("answered", true);
                peer->write("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=\"---osclivepreview---\"\r\n\r\n");
                feed();
                if (m_intervalMs > 0)
                    pace.start(m_intervalMs);
            });
            QObject::connect(peer, &QTcpSocket::bytesWritten, feed);
            QObject::connect(peer, &QTcpSocket::disconnected, [&] {
                peer = nullptr;
                pace.stop();
            });
        });
        m_port.store(server.serverPort());
        exec();
    }

    const std::function<QByteArray(int)> m_part;
    const int m_intervalMs;
    std::atomic<int> m_port{0};
    std::atomic<qint64> m_sent{0};
    std::atomic<int> m_parts{0};
    std::atomic<bool> m_served{false};
};

// Asks for the preview as the driver does.
QNetworkReply* requestPreview(QNetworkAccessManager& network, quint16 port)
{
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/osc/commands/execute").arg(port)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    return network.post(request, QByteArray("{\"name\": \"camera.getLivePreview\"}"));
}

// A decoder reading the preview that a paced StreamServer sends at fps, asked for as the
// driver does.
struct PacedPreview {
    StreamServer server;
    QNetworkAccessManager network;
    RicohThetaSLiveStreamDecoder decoder;

    PacedPreview(std::function<QByteArray(int)> part, int fps)
        : server(std::move(part), 1000 / fps)
    {
        decoder.update_targetFrameRate(fps);
        decoder.setReply(requestPreview(network, server.startServing()));
    }
};

// A decoder fed through a ChunkReply on an injected clock, whose thread decodes a picture only
// when the test lets it (decodeOne): it keeps the pace the test sets, however fast or slow the
// machine is.
struct SteppedDecoder {
    std::atomic<qint64> now{1000};
    QSemaphore taken; // the thread took a picture and waits to decode it
    QSemaphore permits;
    std::atomic<bool> open{false};
    RicohThetaSLiveStreamDecoder decoder;
    ChunkReply* reply = new ChunkReply;

    explicit SteppedDecoder(int fps)
    {
        decoder.update_targetFrameRate(fps);
        decoder.setClock([this] { return now.load(); });
        decoder.setDecodeHook([this] {
            taken.release();
            if (!open.load())
                permits.acquire();
        });
        decoder.setReply(reply);
    }
    ~SteppedDecoder()
    {
        letGo();
        decoder.stopDecoding();
    }
    // From now on the thread decodes every picture it takes at once.
    void letGo()
    {
        open = true;
        permits.release(1 << 20);
    }
    // Waits for the thread to take a picture, lets it decode that one and waits until it is
    // queued; false when it took none.
    bool decodeOne()
    {
        const quint64 before = decoder.deliveredFrameCount();
        if (!taken.tryAcquire(1, kWaitMs))
            return false;
        permits.release();
        return QTest::qWaitFor([&] { return decoder.deliveredFrameCount() > before; }, kWaitMs);
    }
};

} // namespace

class TestRicohMjpeg : public QObject
{
    Q_OBJECT
private slots:
    void cutsPictures_data();
    void cutsPictures();
    void twoAndAHalfPicturesInOneChunk();
    void burstStorageIsGivenBack();
    void queueKeepsTheNewest();
    void bufferIsBounded();
    void streamWithoutPicturesEnds_data();
    void streamWithoutPicturesEnds();
    void junkStreamIsNotBufferedWhileTheGuiThreadStalls();
    void starvedGuiThreadShowsRecentPictures();
    void backToLiveAfterTheReaderWasHeld_data();
    void backToLiveAfterTheReaderWasHeld();
    void slowDecoderSkipsToTheNewestPicture_data();
    void slowDecoderSkipsToTheNewestPicture();
    void badPicturesAreDropped_data();
    void badPicturesAreDropped();
    void streamEnd_data();
    void streamEnd();
    void stopEndsRequestAndThreadMidPicture();
    void destructionEndsTheRequest();
    void secondReplyReplacesTheFirst();
    void startDecodingOnlyLogs();
};

void TestRicohMjpeg::cutsPictures_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<int>>("expected");

    const QByteArray a = picture(1);
    const QByteArray b = picture(2);
    const QByteArray c = picture(3);
    // Split inside the start marker (between FF and D8) and inside the end marker.
    QTest::newRow("markers split across chunks")
        << QList<QByteArray>{a.left(1), a.mid(1, 100), a.mid(101, a.size() - 102), a.right(1), b}
        << QList<int>{1, 2};
    QList<QByteArray> bytewise;
    for (char byte : b)
        bytewise.append(QByteArray(1, byte));
    QTest::newRow("one byte per chunk") << bytewise << QList<int>{2};
    QTest::newRow("junk before and between pictures")
        << QList<QByteArray>{junk(333) + a + junk(1000), junk(5) + b + junk(70000) + c} << QList<int>{1, 2, 3};
    QTest::newRow("multipart/x-mixed-replace parts")
        << QList<QByteArray>{multipartPart(a) + multipartPart(b).left(40), multipartPart(b).mid(40) + multipartPart(c)}
        << QList<int>{1, 2, 3};
    QTest::newRow("picture at the very start of the buffer") << QList<QByteArray>{a} << QList<int>{1};
    // The tail of a picture cut in two (its end marker) before the next start marker.
    QTest::newRow("end marker before the next start marker")
        << QList<QByteArray>{a.mid(a.size() / 2) + b, c} << QList<int>{2, 3};
}

void TestRicohMjpeg::cutsPictures()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<int>, expected);

    RicohThetaSLiveStreamDecoder decoder;
    QCOMPARE(decoder.targetFrameRate(), 8);
    auto* reply = new ChunkReply;
    decoder.setReply(reply);
    QCOMPARE(decoder.decodingState(), AbstractLiveStreamDecoder::DS_Decoding);
    for (const QByteArray& chunk : chunks)
        reply->push(chunk);
    QTRY_COMPARE_WITH_TIMEOUT(decoder.deliveredFrameCount(), quint64(expected.size()), kWaitMs);
    QCOMPARE(takeAll(decoder), expected);
    // Junk and headers never reach the image decoder.
    QCOMPARE(decoder.droppedPictureCount(), quint64(0));
    QVERIFY(decoder.latestPicture().width() == 32 + 8 * expected.last());
}

void TestRicohMjpeg::twoAndAHalfPicturesInOneChunk()
{
    RicohThetaSLiveStreamDecoder decoder;
    decoder.update_targetFrameRate(10);
    auto* reply = new ChunkReply;
    decoder.setReply(reply);
    const QByteArray third = picture(3);
    reply->push(picture(1) + picture(2) + third.left(third.size() / 2));
    QTRY_COMPARE_WITH_TIMEOUT(decoder.deliveredFrameCount(), quint64(2), kWaitMs);
    // The half picture waits in the buffer for its end marker.
    QTRY_COMPARE_WITH_TIMEOUT(decoder.bufferedBytes(), third.size() / 2, kWaitMs);
    QCOMPARE(decoder.deliveredFrameCount(), quint64(2));
    reply->push(third.mid(third.size() / 2));
    QTRY_COMPARE_WITH_TIMEOUT(decoder.deliveredFrameCount(), quint64(3), kWaitMs);

    QList<int> order;
    VideoFramePtr current;
    for (VideoFramePtr next; (next = decoder.takeFrame(current)) != current; current = next) {
        order.append(widthIndex(next));
        QCOMPARE(next->frameRate, 10);
        QCOMPARE(next->pts, 0.0);
    }
    QCOMPARE(order, (QList<int>{1, 2, 3}));
}

// A burst (this program stalled while the camera went on sending) grows the buffer to
// megabytes; once its pictures are cut, the few bytes left do not keep that storage.
void TestRicohMjpeg::burstStorageIsGivenBack()
{
    RicohThetaSLiveStreamDecoder decoder;
    auto* reply = new ChunkReply;
    decoder.setReply(reply);
    const QByteArray third = picture(3);
    reply->push(picture(1) + junk(3 * 1024 * 1024));
    // The second picture and the half of the third arrive together: the buffer never holds
    // the second alone, whose cut would empty it whether its storage is given back or not.
    reply->push(picture(2) + third.left(third.size() / 2));
    QTRY_COMPARE_WITH_TIMEOUT(decoder.deliveredFrameCount(), quint64(2), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(decoder.bufferedBytes(), third.size() / 2, kWaitMs);
    QVERIFY2(decoder.bufferCapacity() < RicohThetaSLiveStreamDecoder::kReadChunkBytes,
             qPrintable(QString::number(decoder.bufferCapacity())));
    QCOMPARE(takeAll(decoder), (QList<int>{1, 2}));
}

void TestRicohMjpeg::queueKeepsTheNewest()
{
    RicohThetaSLiveStreamDecoder decoder;
    auto* reply = new ChunkReply;
    decoder.setReply(reply);
    // One at a time, as a live stream brings them: all of them are decoded and queued.
    for (int i = 0; i < 26; ++i) {
        reply->push(picture(i));
        QTRY_COMPARE_WITH_TIMEOUT(decoder.deliveredFrameCount(), quint64(i + 1), kWaitMs);
    }
    QCOMPARE(decoder.queuedFrameCount(), 25);
    // The 26th picture pushed out the oldest; snapshots see the newest.
    const QList<int> taken = takeAll(decoder);
    QCOMPARE(taken.first(), 1);
    QCOMPARE(taken.last(), 25);
    QCOMPARE(decoder.latestPicture().width(), 32 + 8 * 25);
}

void TestRicohMjpeg::bufferIsBounded()
{
    const int mib = 1024 * 1024;
    RicohThetaSLiveStreamDecoder decoder;
    auto* reply = new ChunkReply;
    decoder.setReply(reply);

    // A picture that never ends: its start marker, then 4 MiB without an end marker.
    reply->push(QByteArray::fromHex("ffd8") + junk(4 * mib - 2));
    QCOMPARE(decoder.bufferedBytes(), 4 * mib);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Live preview: 2 MiB of the stream held no complete picture"));
    reply->push(junk(10));
    QCOMPARE(decoder.bufferedBytes(), 2 * mib + 10);

    // However much arrives at once, the buffer takes it in chunks and stays bounded.
    reply->push(junk(9 * mib));
    QVERIFY2(decoder.bufferedBytes() <= RicohThetaSLiveStreamDecoder::kBufferTrimThreshold
                                            + RicohThetaSLiveStreamDecoder::kReadChunkBytes,
             qPrintable(QString::number(decoder.bufferedBytes())));
    QCOMPARE(reply->unread(), qint64(0));

    // The start marker went with the first 2 MiB: the next picture is cut and decoded alone.
    reply->push(picture(4));
    QTRY_COMPARE_WITH_TIMEOUT(decoder.deliveredFrameCount(), quint64(1), kWaitMs);
    QCOMPARE(takeAll(decoder), QList<int>{4});
    QCOMPARE(decoder.droppedPictureCount(), quint64(0));
}

void TestRicohMjpeg::badPicturesAreDropped_data()
{
    QTest::addColumn<QByteArray>("bad");
    QTest::addColumn<QString>("logged");
    QTest::newRow("junk between markers") << QByteArray::fromHex("ffd8") + junk(5000) + QByteArray::fromHex("ffd9")
                                          << "not a readable picture";
    QTest::newRow("claims a huge size") << claimingSize(30000, 30000) << "it claims 30000x30000 pixels";
    QTest::newRow("claims more than the limit") << claimingSize(4097, 4096) << "it claims 4097x4096 pixels";
}

void TestRicohMjpeg::badPicturesAreDropped()
{
    QFETCH(QByteArray, bad);
    QFETCH(QString, logged);
    RicohThetaSLiveStreamDecoder decoder;
    auto* reply = new ChunkReply;
    decoder.setReply(reply);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("picture dropped, " + QRegularExpression::escape(logged)));
    // The good picture behind the bad one in the same chunk is not held back.
    reply->push(bad + picture(2));
    QTRY_COMPARE_WITH_TIMEOUT(decoder.deliveredFrameCount(), quint64(1), kWaitMs);
    QCOMPARE(decoder.droppedPictureCount(), quint64(1));
    QCOMPARE(takeAll(decoder), QList<int>{2});
    QCOMPARE(decoder.decodingState(), AbstractLiveStreamDecoder::DS_Decoding);
}

void TestRicohMjpeg::streamWithoutPicturesEnds_data()
{
    // Bytes pushed in 1 MiB pieces; a picture among them starts the count again.
    QTest::addColumn<int>("mibBefore");
    QTest::addColumn<int>("mibAfter");
    QTest::addColumn<bool>("ended");
    QTest::newRow("no picture at all") << 17 << 0 << true;
    QTest::newRow("no picture after the first") << 1 << 17 << true;
    QTest::newRow("a picture now and then") << 12 << 12 << false;
}

void TestRicohMjpeg::streamWithoutPicturesEnds()
{
    QFETCH(int, mibBefore);
    QFETCH(int, mibAfter);
    QFETCH(bool, ended);
    const int mib = 1024 * 1024;
    RicohThetaSLiveStreamDecoder decoder;
    QSignalSpy errors(&decoder, &AbstractLiveStreamDecoder::fileProcessingError);
    QPointer<ChunkReply> reply = new ChunkReply;
    decoder.setReply(reply);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Live preview: 2 MiB of the stream held no complete picture"));
    if (ended)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Live preview ended: 16 MiB of the stream held no picture"));
    for (int i = 0; i < mibBefore && reply && !reply->isFinished(); ++i)
        reply->push(junk(mib));
    if (reply && !reply->isFinished())
        reply->push(picture(1));
    for (int i = 0; i < mibAfter && reply && !reply->isFinished(); ++i)
        reply->push(junk(mib));
    if (!ended) {
        QCOMPARE(errors.count(), 0);
        QCOMPARE(reply->aborts(), 0);
        QCOMPARE(decoder.decodingState(), AbstractLiveStreamDecoder::DS_Decoding);
        decoder.stopDecoding();
        QVERIFY(decoder.wait(kWaitMs));
        return;
    }
    // Ended at the bound, not read for as long as the peer sends.
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), QString("Decoding error: 16 MiB of the stream held no picture."));
    QCOMPARE(decoder.decodingState(), AbstractLiveStreamDecoder::DS_Idle);
    QCOMPARE(decoder.bufferedBytes(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(reply.isNull(), kWaitMs);
    decoder.stopDecoding();
    QVERIFY(decoder.wait(kWaitMs));
}

// The stream's bytes wait in the connection, not in the reply's memory, while the GUI thread
// that reads them is busy: a stream of junk costs a bounded amount of memory however fast the
// peer sends, and ends at its bound once read.
void TestRicohMjpeg::junkStreamIsNotBufferedWhileTheGuiThreadStalls()
{
    constexpr qint64 kMib = 1024 * 1024;
    const QByteArray chunk = junk(64 * 1024);
    StreamServer server([&chunk](int) { return chunk; });
    const quint16 port = server.startServing();
    QNetworkAccessManager network;
    RicohThetaSLiveStreamDecoder decoder;
    QSignalSpy errors(&decoder, &AbstractLiveStreamDecoder::fileProcessingError);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Live preview: 2 MiB of the stream held no complete picture"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Live preview ended: 16 MiB of the stream held no picture"));
    decoder.setReply(requestPreview(network, port));
    // Let the request start, then keep the GUI thread busy as a stalled program would, until
    // the peer has sent far more than the bound or has long been held back.
    QTRY_VERIFY_WITH_TIMEOUT(server.sentBytes() > 0, kWaitMs);
    QElapsedTimer stall;
    stall.start();
    while (server.sentBytes() < 128 * kMib && stall.elapsed() < 1500)
        QThread::yieldCurrentThread();
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, kWaitMs);
    QCOMPARE(errors.at(0).at(0).toString(), QString("Decoding error: 16 MiB of the stream held no picture."));
    // The 16 MiB read, a reply buffer of one chunk and what the sockets hold.
    QVERIFY2(server.sentBytes() < 48 * kMib, qPrintable(QString::number(server.sentBytes() / kMib)));
    decoder.stopDecoding();
    QVERIFY(decoder.wait(kWaitMs));
}

// A program starved of CPU: its GUI thread, through which the stream's bytes come, is held
// 300 ms of every 400 while the Theta V sends 8 pictures a second, and the view repaints as
// the video item does. It shows fewer pictures, not older ones: the picture on screen stays
// within 2 s of the newest one sent (25 queued pictures would be 3 s behind).
void TestRicohMjpeg::starvedGuiThreadShowsRecentPictures()
{
    constexpr int kFps = 8;
    constexpr int kSettlePictures = 3 * kFps;
    constexpr int kWatchPictures = 15 * kFps;
    constexpr double kLagBoundSeconds = 2.0;
    PacedPreview preview([](int index) { return multipartPart(picture(index)); }, kFps);
    StreamServer& server = preview.server;
    RicohThetaSLiveStreamDecoder& decoder = preview.decoder;

    QTimer hog;
    QObject::connect(&hog, &QTimer::timeout, [] { QThread::msleep(300); });
    hog.start(400);
    VideoFramePtr shown;
    double worstLag = 0.0;
    int shownAfterSettling = 0;
    QTimer view;
    QObject::connect(&view, &QTimer::timeout, [&] {
        const VideoFramePtr previous = shown;
        shown = decoder.takeFrameCatchingUp(shown);
        const int sent = server.sentParts();
        if (!shown || sent < kSettlePictures)
            return;
        worstLag = qMax(worstLag, double(sent - 1 - widthIndex(shown)) / kFps);
        shownAfterSettling += shown != previous ? 1 : 0;
    });
    view.start(1000 / kFps);
    QTRY_VERIFY_WITH_TIMEOUT(server.sentParts() >= kWatchPictures, kWatchPictures * 1000 / kFps + kWaitMs);
    hog.stop();
    view.stop();
    qInfo("At most %.2f s behind, %d pictures shown after settling", worstLag, shownAfterSettling);
    QVERIFY2(worstLag <= kLagBoundSeconds, qPrintable(QStringLiteral("%1 s behind the newest picture sent").arg(worstLag)));
    // It did not get there by showing nothing.
    QVERIFY2(shownAfterSettling >= 10, qPrintable(QString::number(shownAfterSettling)));
    decoder.stopDecoding();
    QVERIFY(decoder.wait(kWaitMs));
}

void TestRicohMjpeg::backToLiveAfterTheReaderWasHeld_data()
{
    QTest::addColumn<int>("heldSeconds");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("fps");
    for (int held : {5, 20}) {
        QTest::addRow("held %d s, 640x320 at 10 fps", held) << held << QSize(640, 320) << 10;
        QTest::addRow("held %d s, 1920x960 at 8 fps", held) << held << QSize(1920, 960) << 8;
    }
}

// The GUI thread, which reads the stream, is held while the camera goes on sending (a PC busy
// with other work): the pictures of the hold all come at once when it reads again, with the
// camera's next ones right behind. The decoder here is no faster than the stream (it decodes one
// picture per picture sent), so it never works off a backlog by speed: it is back to live by
// skipping, however long the hold was. It shows at most the few pictures of the hold that fit
// the catch-up span, from the second picture on it stays within that span (plus the picture
// it decodes) of the newest one sent, and every picture it shows is newer than the last.
void TestRicohMjpeg::backToLiveAfterTheReaderWasHeld()
{
    QFETCH(int, heldSeconds);
    QFETCH(QSize, size);
    QFETCH(int, fps);
    // Pictures that arrive within the catch-up span are all decoded: that many may wait behind
    // the one being decoded.
    const int spanPictures = int(RicohThetaSLiveStreamDecoder::kCatchUpMs * fps / 1000);
    const QByteArray jpeg = detailedJpeg(size);
    SteppedDecoder stepped(fps);
    int sent = 0;
    const auto send = [&](int count) {
        QByteArray bytes;
        for (int i = 0; i < count; ++i)
            bytes += multipartPart(withIndex(jpeg, sent++));
        stepped.reply->push(bytes);
    };
    VideoFramePtr shown;
    // One picture interval: the camera's next picture arrives, the decoder decodes one picture
    // and the view repaints. The index of the picture shown, -1 when none was decoded.
    const auto interval = [&] {
        stepped.now += 1000 / fps;
        send(1);
        if (!stepped.decodeOne())
            return -1;
        shown = stepped.decoder.takeFrameCatchingUp(shown);
        return commentIndex(shown);
    };
    for (int i = 0; i < 2 * fps; ++i) {
        const int index = interval();
        QCOMPARE(index, sent - 1);
    }

    stepped.now += heldSeconds * 1000;
    const int firstHeld = sent;
    send(heldSeconds * fps);
    const int lastHeld = sent - 1;
    QList<int> shownAfter; // one per interval after the hold
    QStringList lags;
    for (int i = 0; i < 3 * fps; ++i) {
        shownAfter.append(interval());
        QVERIFY(shownAfter.last() >= 0);
        lags.append(QString::number(sent - 1 - shownAfter.last()));
    }
    qInfo("%d KiB a picture, %d in the burst; pictures behind the newest after it: %s", int(jpeg.size() / 1024),
          heldSeconds * fps, qPrintable(lags.join(' ')));
    const auto heldShown = std::count_if(shownAfter.begin(), shownAfter.end(),
                                         [&](int index) { return index >= firstHeld && index <= lastHeld; });
    QVERIFY2(heldShown <= spanPictures + 1, qPrintable(QStringLiteral("%1 of the hold's pictures shown").arg(heldShown)));
    for (int i = 1; i < shownAfter.size(); ++i) {
        QVERIFY2(shownAfter.at(i) > shownAfter.at(i - 1), qPrintable(lags.join(' ')));
        QVERIFY2(lags.at(i).toInt() <= spanPictures + 1, qPrintable(QStringLiteral("%1 after the hold: %2").arg(i).arg(lags.join(' '))));
    }
}

// The decoder is held on its first picture while more arrive (as on a PC too busy to decode
// them), each at its own time on an injected clock, with the first half of one more at the end.
// Once released it goes on with the newest complete picture when those waiting arrived more
// than the catch-up span apart or are more of them than the span holds at the frame rate (8),
// and with every one of them otherwise; the half picture is never decoded.
void TestRicohMjpeg::slowDecoderSkipsToTheNewestPicture_data()
{
    QTest::addColumn<int>("waiting");
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<int>("halfLateMs"); // how long after the last whole picture the half one came
    QTest::addColumn<QList<int>>("shown");

    // 3 s behind at 8 pictures a second: the 25 queued pictures alone would hold it there.
    QTest::newRow("3 s behind") << 24 << 125 << 0 << QList<int>{0, 24};
    QTest::newRow("just past the span") << 3 << 126 << 0 << QList<int>{0, 3};
    QTest::newRow("within the span") << 3 << 125 << 0 << QList<int>{0, 1, 2, 3};
    // One burst of the reply (the reader was held up, the camera went on sending): all of it
    // arrived now, and its number says how old it is.
    QTest::newRow("one burst") << 10 << 0 << 0 << QList<int>{0, 10};
    QTest::newRow("a burst of two pictures") << 2 << 0 << 0 << QList<int>{0, 1, 2};
    // The bytes of a picture not yet whole say nothing of how far behind the whole ones are.
    QTest::newRow("whole pictures together, a half one late") << 10 << 0 << 1000 << QList<int>{0, 10};
    QTest::newRow("two whole pictures together, a half one late") << 2 << 0 << 1000 << QList<int>{0, 1, 2};
}

void TestRicohMjpeg::slowDecoderSkipsToTheNewestPicture()
{
    QFETCH(int, waiting);
    QFETCH(int, intervalMs);
    QFETCH(int, halfLateMs);
    QFETCH(QList<int>, shown);

    SteppedDecoder stepped(RicohThetaSLiveStreamDecoder::kDefaultFrameRate);
    RicohThetaSLiveStreamDecoder& decoder = stepped.decoder;
    stepped.reply->push(multipartPart(picture(0)));
    QVERIFY(stepped.taken.tryAcquire(1, kWaitMs));
    for (int i = 1; i <= waiting; ++i) {
        stepped.now += intervalMs;
        stepped.reply->push(multipartPart(picture(i)));
    }
    const QByteArray next = multipartPart(picture(waiting + 1));
    const QByteArray half = next.left(next.size() / 2);
    stepped.now += halfLateMs;
    stepped.reply->push(half);
    stepped.letGo();

    // The newest complete picture is the last one decoded, whichever way.
    QTRY_COMPARE_WITH_TIMEOUT(decoder.latestPicture().width(), 32 + 8 * waiting, kWaitMs);
    // What follows the last complete picture's end marker waits: its part's line end, the half.
    QTRY_COMPARE_WITH_TIMEOUT(decoder.bufferedBytes(), 2 + half.size(), kWaitMs);
    QCOMPARE(takeAll(decoder), shown);
    // The skipped pictures count as dropped: every picture sent is queued or dropped.
    QCOMPARE(decoder.droppedPictureCount(), quint64(waiting + 1 - shown.size()));
    decoder.stopDecoding();
    QVERIFY(decoder.wait(kWaitMs));
}

void TestRicohMjpeg::streamEnd_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    // Whether the end comes after the decoder thread showed the whole picture, or overtakes it.
    QTest::addColumn<bool>("shownFirst");
    QTest::newRow("connection lost") << int(QNetworkReply::RemoteHostClosedError) << "Connection closed"
                                     << "Decoding error: Connection closed" << true;
    QTest::newRow("HTTP error") << int(QNetworkReply::ProtocolInvalidOperationError) << "Bad Request"
                                << "Decoding error: Bad Request" << true;
    QTest::newRow("the camera ends the stream") << int(QNetworkReply::NoError) << QString()
                                                << "Decoding error: The camera ended the stream." << true;
    QTest::newRow("connection lost before the picture was shown")
        << int(QNetworkReply::RemoteHostClosedError) << "Connection closed" << "Decoding error: Connection closed"
        << false;
    QTest::newRow("the camera ends the stream before the picture was shown")
        << int(QNetworkReply::NoError) << QString() << "Decoding error: The camera ended the stream." << false;
}

void TestRicohMjpeg::streamEnd()
{
    QFETCH(int, error);
    QFETCH(QString, text);
    QFETCH(QString, message);
    QFETCH(bool, shownFirst);
    RicohThetaSLiveStreamDecoder decoder;
    QSignalSpy errors(&decoder, &AbstractLiveStreamDecoder::fileProcessingError);
    QSignalSpy states(&decoder, &AbstractLiveStreamDecoder::decodingStateChanged);
    QPointer<ChunkReply> reply = new ChunkReply;
    decoder.setReply(reply);
    reply->push(picture(1) + picture(2).left(50));
    if (shownFirst)
        QTRY_COMPARE_WITH_TIMEOUT(decoder.deliveredFrameCount(), quint64(1), kWaitMs);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Live preview ended"));
    reply->end(QNetworkReply::NetworkError(error), text);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), message);
    // A whole picture had come: the preview lost its stream (not "could not start"), also where
    // the decoder thread had not shown it yet (a loaded machine).
    QCOMPARE(errors.at(0).at(1).toBool(), true);
    QCOMPARE(decoder.decodingState(), AbstractLiveStreamDecoder::DS_Idle);
    QCOMPARE(states.count(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(decoder.deliveredFrameCount(), quint64(1), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(decoder.bufferedBytes(), 0, kWaitMs);
    // The reply is released; the thread waits for a new stream until it is stopped.
    QTRY_VERIFY_WITH_TIMEOUT(reply.isNull(), kWaitMs);
    QVERIFY(decoder.isRunning());
    decoder.stopDecoding();
    QVERIFY(decoder.wait(kWaitMs));
    QCOMPARE(errors.count(), 1);
}

void TestRicohMjpeg::stopEndsRequestAndThreadMidPicture()
{
    RicohThetaSLiveStreamDecoder decoder;
    QSignalSpy errors(&decoder, &AbstractLiveStreamDecoder::fileProcessingError);
    QPointer<ChunkReply> reply = new ChunkReply;
    decoder.setReply(reply);
    // The camera stops sending in the middle of a picture.
    reply->push(picture(1) + picture(2).left(100));
    QTRY_COMPARE_WITH_TIMEOUT(decoder.deliveredFrameCount(), quint64(1), kWaitMs);

    decoder.stopDecoding();
    QCOMPARE(reply->aborts(), 1);
    QCOMPARE(decoder.decodingState(), AbstractLiveStreamDecoder::DS_Idle);
    QVERIFY(decoder.wait(kWaitMs));
    QVERIFY(decoder.isFinished());
    // A stream ended by the user is no error.
    QVERIFY(errors.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(reply.isNull(), kWaitMs);

    // A stopped decoder starts again with the next stream.
    auto* next = new ChunkReply;
    decoder.setReply(next);
    next->push(picture(3));
    QTRY_COMPARE_WITH_TIMEOUT(decoder.deliveredFrameCount(), quint64(2), kWaitMs);
}

void TestRicohMjpeg::destructionEndsTheRequest()
{
    QPointer<ChunkReply> reply = new ChunkReply;
    int aborts = 0;
    {
        RicohThetaSLiveStreamDecoder decoder;
        QSignalSpy errors(&decoder, &AbstractLiveStreamDecoder::fileProcessingError);
        decoder.setReply(reply);
        reply->push(picture(1).left(300));
        QTRY_COMPARE_WITH_TIMEOUT(decoder.bufferedBytes(), 300, kWaitMs);
        QVERIFY(decoder.isRunning());
        // Leaves without stopDecoding: the destructor ends the request and joins the thread.
        QObject::connect(reply.data(), &QNetworkReply::finished, [&aborts, &reply] { aborts = reply->aborts(); });
    }
    QCOMPARE(aborts, 1);
    QTRY_VERIFY_WITH_TIMEOUT(reply.isNull(), kWaitMs);
}

void TestRicohMjpeg::secondReplyReplacesTheFirst()
{
    RicohThetaSLiveStreamDecoder decoder;
    QSignalSpy errors(&decoder, &AbstractLiveStreamDecoder::fileProcessingError);
    QPointer<ChunkReply> first = new ChunkReply;
    decoder.setReply(first);
    first->push(picture(1).left(200));
    QTRY_COMPARE_WITH_TIMEOUT(decoder.bufferedBytes(), 200, kWaitMs);

    auto* second = new ChunkReply;
    decoder.setReply(second);
    QCOMPARE(first->aborts(), 1);
    QVERIFY(errors.isEmpty());
    // The first stream's half picture is gone; its further bytes are not read.
    QCOMPARE(decoder.bufferedBytes(), 0);
    second->push(picture(2));
    QTRY_COMPARE_WITH_TIMEOUT(decoder.deliveredFrameCount(), quint64(1), kWaitMs);
    QCOMPARE(takeAll(decoder), QList<int>{2});
    QCOMPARE(decoder.decodingState(), AbstractLiveStreamDecoder::DS_Decoding);
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), kWaitMs);
}

void TestRicohMjpeg::startDecodingOnlyLogs()
{
    RicohThetaSLiveStreamDecoder decoder;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Unsupported"));
    decoder.startDecoding();
    QVERIFY(!decoder.isRunning());
    QCOMPARE(decoder.decodingState(), AbstractLiveStreamDecoder::DS_Idle);
    // Stopping what never ran does nothing but keep the state idle.
    decoder.stopDecoding();
    QCOMPARE(decoder.decodingState(), AbstractLiveStreamDecoder::DS_Idle);
}

KX_TEST_MAIN(TestRicohMjpeg)
#include "test_ricoh_mjpeg.moc"
