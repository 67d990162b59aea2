// The frame hand-off between a decoder thread and the viewer: queue bound, pool bound and the
// consumer's rules, plus a concurrent run (meant to be run under ThreadSanitizer too).

#include "kxtest.h"
#include "livetestsupport.h"

#include <atomic>
#include <cerrno>
#include <thread>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#include <unistd.h>
#endif

class LiveFrameQueueTest : public QObject
{
    Q_OBJECT

private slots:
    void producerWithEmptyPoolMakesDefaultRecord()
    {
        ManualDecoder decoder;
        const VideoFramePtr frame = decoder.acquireFrame();
        QVERIFY(frame);
        QVERIFY(frame->image.isNull());
        QCOMPARE(frame->frameRate, 30);
        QCOMPARE(frame->pts, 0.0);
    }

    void queueKeepsNewestTwentyFive()
    {
        ManualDecoder decoder;
        for (int i = 0; i < 30; ++i)
            decoder.push(QSize(4, 4), Qt::black, 30, i);
        QCOMPARE(decoder.queuedFrameCount(), AbstractLiveStreamDecoder::kFrameQueueLimit);
        QCOMPARE(decoder.deliveredFrameCount(), quint64(30));
        // The five oldest went; the consumer sees the rest in order, and dropped records
        // were released rather than pooled.
        QCOMPARE(decoder.pooledFrameCount(), 0);
        VideoFramePtr current;
        for (int expected = 5; expected < 30; ++expected) {
            current = decoder.takeFrame(current);
            QCOMPARE(current->pts, double(expected));
        }
    }

    void consumerRules()
    {
        ManualDecoder decoder;
        // Before the first picture there is nothing to show.
        QVERIFY(!decoder.takeFrame(VideoFramePtr()));

        decoder.push(QSize(4, 4), Qt::red, 30, 1);
        const VideoFramePtr first = decoder.takeFrame(VideoFramePtr());
        QCOMPARE(first->pts, 1.0);
        // An empty queue keeps the current picture, and does not pool it.
        QCOMPARE(decoder.takeFrame(first), first);
        QCOMPARE(decoder.pooledFrameCount(), 0);

        // A new picture sends the spent one to the pool, where the producer finds it again.
        decoder.push(QSize(4, 4), Qt::green, 30, 2);
        const VideoFramePtr second = decoder.takeFrame(first);
        QCOMPARE(second->pts, 2.0);
        QCOMPARE(decoder.pooledFrameCount(), 1);
        QCOMPARE(decoder.acquireFrame(), first);

        // The record taken while it is already current is not pooled.
        decoder.queueFrame(second);
        QCOMPARE(decoder.takeFrame(second), second);
        QCOMPARE(decoder.pooledFrameCount(), 0);
    }

    // A catching-up take: while more than one picture waits, the oldest goes unshown and
    // released (not pooled: a backlog's memory must not stay in the pool), the next is taken;
    // only the spent current record is pooled.
    void catchingUpTakeSkipsOneWaitingPictureWithoutPoolingIt()
    {
        ManualDecoder decoder;
        decoder.push(QSize(4, 4), Qt::red, 30, 0);
        VideoFramePtr current = decoder.takeFrameCatchingUp(VideoFramePtr());
        QCOMPARE(current->pts, 0.0);
        QList<QWeakPointer<VideoFrame>> backlog;
        for (int i = 1; i <= 4; ++i) {
            VideoFramePtr frame = decoder.acquireFrame();
            frame->image = QImage(4, 4, QImage::Format_RGB888);
            frame->pts = i;
            decoder.queueFrame(frame);
            backlog.append(frame.toWeakRef());
        }

        const VideoFramePtr spent = current;
        current = decoder.takeFrameCatchingUp(current);
        QCOMPARE(current->pts, 2.0);
        QVERIFY(backlog.at(0).isNull());
        QCOMPARE(decoder.pooledFrameCount(), 1);
        QCOMPARE(decoder.acquireFrame(), spent);
        current = decoder.takeFrameCatchingUp(current); // 3 and 4 wait: 3 goes
        QCOMPARE(current->pts, 4.0);
        QVERIFY(backlog.at(2).isNull());
        QCOMPARE(decoder.queuedFrameCount(), 0);
        // An empty queue keeps the current picture; one waiting picture is simply taken.
        QCOMPARE(decoder.takeFrameCatchingUp(current), current);
        decoder.push(QSize(4, 4), Qt::blue, 30, 5);
        QCOMPARE(decoder.takeFrameCatchingUp(current)->pts, 5.0);
    }

    // A view that cannot show every picture shows fewer, not older ones: the catching-up take
    // lets go of every waiting picture queued more than kStalePictureMs ago while a newer one
    // waits, then skips as before. The newest is shown however old it is.
    void catchingUpTakeLetsStalePicturesGo_data()
    {
        QTest::addColumn<QList<qint64>>("queuedAt"); // ms; pictures 1, 2, 3, ... in this order
        QTest::addColumn<qint64>("now");
        QTest::addColumn<double>("shown");
        QTest::addColumn<int>("left");
        QTest::newRow("all fresh: one skipped") << QList<qint64>{0, 50, 100} << qint64(150) << 2.0 << 1;
        QTest::newRow("two stale go") << QList<qint64>{0, 100, 500, 550} << qint64(600) << 4.0 << 0;
        QTest::newRow("at the bound it stays") << QList<qint64>{0, 100, 200} << qint64(200) << 2.0 << 1;
        QTest::newRow("all stale: the newest") << QList<qint64>{0, 10, 20} << qint64(5000) << 3.0 << 0;
        QTest::newRow("a full queue of 8 fps")
            << [] { QList<qint64> times; for (int i = 0; i < 25; ++i) times << i * 125; return times; }()
            << qint64(24 * 125) << 25.0 << 0;
    }
    void catchingUpTakeLetsStalePicturesGo()
    {
        QFETCH(QList<qint64>, queuedAt);
        QFETCH(qint64, now);
        QFETCH(double, shown);
        QFETCH(int, left);
        ManualDecoder decoder;
        qint64 clock = 0;
        decoder.setClock([&clock] { return clock; });
        for (int i = 0; i < queuedAt.size(); ++i) {
            clock = queuedAt.at(i);
            decoder.push(QSize(4, 4), Qt::black, 8, i + 1);
        }
        clock = now;
        const VideoFramePtr taken = decoder.takeFrameCatchingUp(VideoFramePtr());
        QCOMPARE(taken->pts, shown);
        QCOMPARE(taken->queuedAtMs, queuedAt.at(int(shown) - 1));
        QCOMPARE(decoder.queuedFrameCount(), left);
        // Nothing that went unshown was pooled.
        QCOMPARE(decoder.pooledFrameCount(), 0);
    }

    // Decoders that go together give the heap's free memory back once, after the event that
    // deleted them (not within it, where more may still go).
    void decodersThatGoGiveTheHeapBackOnce()
    {
        QCoreApplication::sendPostedEvents();
        const int before = AbstractLiveStreamDecoder::heapTrimCount();
        {
            ManualDecoder first;
            ManualDecoder second;
            first.push(QSize(64, 64), Qt::red);
        }
        QCOMPARE(AbstractLiveStreamDecoder::heapTrimCount(), before);
        QTRY_COMPARE(AbstractLiveStreamDecoder::heapTrimCount(), before + 1);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(AbstractLiveStreamDecoder::heapTrimCount(), before + 1);
    }

    // A producer's blank picture: QImage's own row layout (the texture upload relies on it),
    // written in place without a copy, and its memory handed back to the system, not kept by
    // the heap, once the last image sharing it goes.
    void allocatedPictureIsGivenBackWhenReleased_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QImage::Format>("format");
        QTest::addColumn<int>("bytesPerLine");
        QTest::newRow("rgb888, padded rows") << QSize(1001, 3) << QImage::Format_RGB888 << 3004;
        QTest::newRow("rgb32 1920x960") << QSize(1920, 960) << QImage::Format_RGB32 << 7680;
        QTest::newRow("grey, padded rows") << QSize(5, 2) << QImage::Format_Grayscale8 << 8;
    }

    void allocatedPictureIsGivenBackWhenReleased()
    {
        QFETCH(QSize, size);
        QFETCH(QImage::Format, format);
        QFETCH(int, bytesPerLine);
        QImage picture = AbstractLiveStreamDecoder::allocatePicture(size.width(), size.height(), format);
        QCOMPARE(picture.size(), size);
        QCOMPARE(picture.format(), format);
        QCOMPARE(int(picture.bytesPerLine()), bytesPerLine);
        const uchar* memory = picture.constBits();
        QCOMPARE(static_cast<const uchar*>(picture.bits()), memory);
        picture.fill(Qt::white);
        QImage shared = picture;
        picture = QImage();
        QCOMPARE(shared.pixelColor(size.width() - 1, size.height() - 1), QColor(Qt::white));

#ifdef Q_OS_LINUX
        const long page = sysconf(_SC_PAGESIZE);
        void* start = reinterpret_cast<void*>(quintptr(memory) & ~quintptr(page - 1));
        unsigned char resident = 0;
        QCOMPARE(mincore(start, 1, &resident), 0);
        shared = QImage();
        // No mapping there any more: the pages went back with the picture.
        QCOMPARE(mincore(start, 1, &resident), -1);
        QCOMPARE(errno, ENOMEM);
#endif
    }

    void allocatedPictureOfNoSizeIsNull()
    {
        QVERIFY(AbstractLiveStreamDecoder::allocatePicture(0, 10, QImage::Format_RGB888).isNull());
        QVERIFY(AbstractLiveStreamDecoder::allocatePicture(10, -1, QImage::Format_RGB888).isNull());
        QVERIFY(AbstractLiveStreamDecoder::allocatePicture(10, 10, QImage::Format_Invalid).isNull());
        QVERIFY(AbstractLiveStreamDecoder::allocatePicture(1 << 30, 1 << 30, QImage::Format_RGB32).isNull());
    }

    void poolHoldsAtMostTen()
    {
        ManualDecoder decoder;
        for (int i = 0; i < 12; ++i)
            decoder.queueFrame(VideoFramePtr::create());
        VideoFramePtr current;
        for (int i = 0; i < 12; ++i)
            current = decoder.takeFrame(current);
        // Eleven records were given back; the last one was released.
        QCOMPARE(decoder.pooledFrameCount(), AbstractLiveStreamDecoder::kFramePoolLimit);
    }

    void pooledImageIsRefilledWithoutTouchingShownPixels()
    {
        ManualDecoder decoder;
        decoder.push(QSize(8, 8), Qt::red);
        VideoFramePtr shown = decoder.takeFrame(VideoFramePtr());
        const QImage onScreen = shown->image; // what a texture would still hold
        decoder.push(QSize(8, 8), Qt::green);
        shown = decoder.takeFrame(shown);
        decoder.push(QSize(8, 8), Qt::blue); // refills the pooled red record
        QCOMPARE(onScreen.pixelColor(0, 0), QColor(Qt::red));
    }

    void latestPictureIsASnapshotThatTakesNothing()
    {
        ManualDecoder decoder;
        QVERIFY(decoder.latestPicture().isNull());
        decoder.push(QSize(8, 8), Qt::red, 30, 1);
        decoder.push(QSize(8, 8), Qt::green, 30, 2);
        const QImage snapshot = decoder.latestPicture();
        QCOMPARE(snapshot.pixelColor(0, 0), QColor(Qt::green));
        // Nothing was taken: the viewer still gets both pictures in order.
        QCOMPARE(decoder.queuedFrameCount(), 2);
        VideoFramePtr shown = decoder.takeFrame(VideoFramePtr());
        QCOMPARE(shown->pts, 1.0);
        shown = decoder.takeFrame(shown);
        QCOMPARE(shown->pts, 2.0);
        // Shown pictures stay the latest until a newer one comes.
        QCOMPARE(decoder.latestPicture().pixelColor(0, 0), QColor(Qt::green));
        // The producer refills the pooled red record in place; the snapshot keeps its pixels.
        decoder.push(QSize(8, 8), Qt::blue, 30, 3);
        QCOMPARE(snapshot.pixelColor(0, 0), QColor(Qt::green));
        QCOMPARE(decoder.latestPicture().pixelColor(0, 0), QColor(Qt::blue));
    }

    void concurrentProducerAndConsumer()
    {
        ManualDecoder decoder;
        constexpr int kPictures = 3000;
        std::atomic<bool> done{false};
        std::atomic<bool> queueOverflowed{false};
        std::thread producer([&] {
            for (int i = 0; i < kPictures; ++i) {
                VideoFramePtr frame = decoder.acquireFrame();
                if (frame->image.size() != QSize(16, 16))
                    frame->image = QImage(16, 16, QImage::Format_RGB888);
                frame->image.fill(QColor::fromHsv(i % 360, 255, 255));
                frame->pts = i;
                decoder.queueFrame(frame);
                if (decoder.queuedFrameCount() > AbstractLiveStreamDecoder::kFrameQueueLimit)
                    queueOverflowed = true;
            }
            done = true;
        });

        // A snapshot reader (the command server) beside the viewer.
        std::atomic<int> snapshots{0};
        std::atomic<bool> badSnapshot{false};
        std::thread reader([&] {
            while (!done) {
                const QImage picture = decoder.latestPicture();
                if (picture.isNull())
                    continue;
                if (picture.size() != QSize(16, 16))
                    badSnapshot = true;
                (void)picture.pixel(15, 15);
                ++snapshots;
            }
        });

        VideoFramePtr current;
        double lastPts = -1;
        int taken = 0;
        while (!done || decoder.queuedFrameCount() > 0) {
            VideoFramePtr next = decoder.takeFrame(current);
            if (next && next != current) {
                QVERIFY(next->pts > lastPts); // decoding order survives drops
                lastPts = next->pts;
                (void)next->image.pixel(0, 0);
                ++taken;
            }
            current = next;
            QVERIFY(decoder.pooledFrameCount() <= AbstractLiveStreamDecoder::kFramePoolLimit);
        }
        producer.join();
        reader.join();
        QVERIFY(!badSnapshot);
        QVERIFY(!queueOverflowed);
        QVERIFY(taken > 0);
        QCOMPARE(lastPts, double(kPictures - 1));
    }
};

KX_TEST_MAIN(LiveFrameQueueTest)
#include "test_live_framequeue.moc"
