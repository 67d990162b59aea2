#include "cameras/ricoh/ricohthetaslivestreamdecoder.h"

#include "cameras/ricoh/ricohlog.h"
#include "common/helpers.h"

#include <QBuffer>
#include <QImageReader>
#include <QNetworkReply>

#include <algorithm>
#include <utility>

namespace {

// At most one line a second about dropped pictures or trimmed bytes: a broken stream must
// not flood the log.
constexpr qint64 kLogIntervalMs = 1000;

} // namespace

RicohThetaSLiveStreamDecoder::RicohThetaSLiveStreamDecoder(QObject* parent)
    : AbstractLiveStreamDecoder(parent)
    , m_startMarker(QByteArray::fromHex("ffd8"))
    , m_endMarker(QByteArray::fromHex("ffd9"))
{
    m_clock.start();
}

RicohThetaSLiveStreamDecoder::~RicohThetaSLiveStreamDecoder()
{
    releaseReply();
    {
        std::lock_guard<std::mutex> lock(m_threadState.mutex);
        m_threadState.askToStop();
    }
    // The thread waits only on the buffer or decodes one bounded picture: it ends promptly.
    joinThread();
}

void RicohThetaSLiveStreamDecoder::joinThread()
{
    wait();
    // The thread's last step is leaving the buffer mutex; taking it here makes its end visible
    // to thread checkers too, which do not see inside QThread::wait().
    std::lock_guard<std::mutex> lock(m_threadState.mutex);
    m_threadState.exiting = false;
}

bool RicohThetaSLiveStreamDecoder::update_targetFrameRate(int targetFrameRate)
{
    if (m_targetFrameRate.exchange(targetFrameRate) == targetFrameRate)
        return false;
    emit targetFrameRateChanged(targetFrameRate);
    return true;
}

void RicohThetaSLiveStreamDecoder::startDecoding()
{
    qCWarning(lcRicoh) << "Unsupported: the Theta's live preview starts with the camera's stream (setReply)";
}

void RicohThetaSLiveStreamDecoder::setReply(QNetworkReply* reply)
{
    if (!reply) {
        qCWarning(lcRicoh) << "Live preview: no stream to decode";
        return;
    }
    if (m_streamReply != reply) {
        // A second stream would interleave its pictures with the first one's in the buffer,
        // and the first one's bytes would pile up unread in its reply. What an ended stream
        // left in the buffer goes too.
        releaseReply();
        std::lock_guard<std::mutex> lock(m_threadState.mutex);
        clearBufferLocked();
    }
    update_decodingState(DS_Decoding);
    m_framesAtStart = deliveredFrameCount();
    {
        std::lock_guard<std::mutex> lock(m_threadState.mutex);
        m_cutAtStart = m_picturesCut;
    }

    {
        // A thread that was asked to stop may still be on its way out: it is let end first.
        std::unique_lock<std::mutex> lock(m_threadState.mutex);
        m_threadState.start(lock, {}, QThread::LowPriority);
    }

    m_streamReply = reply;
    m_bytesWithoutPicture = 0;
    m_lastStreamByte = 0;
    // Bytes the GUI thread does not take stay in the socket, not in the reply's memory. The
    // limit reaches the network thread only once the request runs there; set before (as here,
    // right after the request was made) it is lost on the way. So it is set again once the
    // request has been started, before the stream can pile up in the reply while this thread
    // is busy, and once more with the reply's headers, whatever delayed the start.
    const auto limitReadBuffer = [reply] { reply->setReadBufferSize(kReadChunkBytes); };
    limitReadBuffer();
    QMetaObject::invokeMethod(reply, limitReadBuffer, Qt::QueuedConnection);
    connect(reply, &QNetworkReply::metaDataChanged, this, limitReadBuffer);
    connect(reply, &QIODevice::readyRead, this, [this, reply] { readReply(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onReplyFinished(reply); });
    if (reply->bytesAvailable() > 0)
        readReply(reply);
    if (reply->isFinished())
        QMetaObject::invokeMethod(this, [this, reply] { onReplyFinished(reply); }, Qt::QueuedConnection);
}

void RicohThetaSLiveStreamDecoder::readReply(QNetworkReply* reply)
{
    if (!m_streamReply || m_streamReply != reply)
        return;
    // In chunks: the buffer's trim applies before each one, so one large read cannot grow it.
    while (reply->bytesAvailable() > 0) {
        const QByteArray chunk = reply->read(kReadChunkBytes);
        if (chunk.isEmpty())
            break;
        const int start = chunk.lastIndexOf(QByteArray("\xff\xd8", 2));
        if (start >= 0)
            m_bytesWithoutPicture = chunk.size() - start;
        else if (m_lastStreamByte == '\xff' && chunk.at(0) == '\xd8')
            m_bytesWithoutPicture = chunk.size() + 1;
        else
            m_bytesWithoutPicture += chunk.size();
        m_lastStreamByte = chunk.at(chunk.size() - 1);
        if (m_bytesWithoutPicture > kMaxBytesWithoutPicture) {
            failStream(tr("%1 MiB of the stream held no picture.").arg(kMaxBytesWithoutPicture / (1024 * 1024)));
            return;
        }
        appendStreamData(chunk);
    }
}

void RicohThetaSLiveStreamDecoder::appendStreamData(const QByteArray& data)
{
    bool trimmed = false;
    {
        std::lock_guard<std::mutex> lock(m_threadState.mutex);
        if (m_streamBuffer.size() >= kBufferTrimThreshold) {
            removeBufferFrontLocked(kBufferTrimBytes);
            trimmed = true;
        }
        // Copied, not shared: the two threads never hold one implicitly shared block.
        m_streamBuffer.append(data.constData(), data.size());
        const qint64 end = m_bufferStart + m_streamBuffer.size();
        const qint64 now = clockMs();
        if (!m_arrivals.empty() && m_arrivals.back().ms == now)
            m_arrivals.back().end = end;
        else
            m_arrivals.push_back({end, now});
        m_threadState.restart = true;
    }
    m_threadState.wake.notify_one();

    if (trimmed) {
        ++m_trimsSinceLog;
        const qint64 now = m_clock.elapsed();
        if (m_lastTrimLogMs < 0 || now - m_lastTrimLogMs >= kLogIntervalMs) {
            qCWarning(lcRicoh).noquote() << QStringLiteral(
                                                "Live preview: %1 MiB of the stream held no complete picture and "
                                                "were dropped (%2 time(s) since the last report)")
                                                .arg(kBufferTrimBytes / (1024 * 1024))
                                                .arg(m_trimsSinceLog);
            m_lastTrimLogMs = now;
            m_trimsSinceLog = 0;
        }
    }
}

int RicohThetaSLiveStreamDecoder::bufferedBytes() const
{
    std::lock_guard<std::mutex> lock(m_threadState.mutex);
    return m_streamBuffer.size();
}

int RicohThetaSLiveStreamDecoder::bufferCapacity() const
{
    std::lock_guard<std::mutex> lock(m_threadState.mutex);
    return m_streamBuffer.capacity();
}

void RicohThetaSLiveStreamDecoder::onReplyFinished(QNetworkReply* reply)
{
    if (!m_streamReply || m_streamReply != reply)
        return;
    const QNetworkReply::NetworkError error = reply->error();
    // A stream that ends by itself is a failure too: the camera refused the preview (it
    // records, it is in another mode) or stopped it, and the view would wait forever.
    const bool failed = error != QNetworkReply::OperationCanceledError;
    // The network layer's text quotes the camera's reason phrase.
    const QString reason =
        error == QNetworkReply::NoError ? tr("The camera ended the stream.") : shownPeerText(reply->errorString());
    // No HTTP answer at all (connection refused or closed, the host unreachable): the camera is
    // gone, which the user hears as a lost stream, not as the camera's conditions for a preview.
    const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    bool streamLost = deliveredFrameCount() > m_framesAtStart || !answered;
    disconnect(reply, nullptr, this, nullptr);
    reply->deleteLater();
    m_streamReply.clear();
    {
        // The pictures that arrived whole are still shown; only a cut-off last one goes.
        std::lock_guard<std::mutex> lock(m_threadState.mutex);
        streamLost = streamLost || streamBroughtPictureLocked();
        const int lastEnd = m_streamBuffer.lastIndexOf(QByteArray("\xff\xd9", 2));
        m_streamBuffer.truncate(lastEnd < 0 ? 0 : lastEnd + 2);
        // The cut-off bytes' times go with them; the last whole picture keeps its own.
        const qint64 end = m_bufferStart + m_streamBuffer.size();
        qint64 lastMs = -1;
        while (!m_arrivals.empty() && m_arrivals.back().end > end) {
            lastMs = m_arrivals.back().ms;
            m_arrivals.pop_back();
        }
        if (lastMs >= 0 && (m_arrivals.empty() || m_arrivals.back().end < end))
            m_arrivals.push_back({end, lastMs});
        m_threadState.restart = true;
    }
    m_threadState.wake.notify_one();
    if (failed)
        qCWarning(lcRicoh).noquote() << "Live preview ended:" << reason;
    // Last, and nothing of this decoder is touched after them: whoever hears of the end may
    // stop the preview, which deletes the decoder. The thread keeps waiting for data until it
    // is stopped or a new stream comes.
    QPointer<RicohThetaSLiveStreamDecoder> self(this);
    update_decodingState(DS_Idle);
    if (failed && self)
        emit fileProcessingError(tr("Decoding error: %1").arg(reason), streamLost);
}

void RicohThetaSLiveStreamDecoder::failStream(const QString& reason)
{
    qCWarning(lcRicoh).noquote() << "Live preview ended:" << reason;
    // Reported here: the end handler stays quiet about a stream this side ended.
    releaseReply();
    bool streamLost = deliveredFrameCount() > m_framesAtStart;
    {
        std::lock_guard<std::mutex> lock(m_threadState.mutex);
        streamLost = streamLost || streamBroughtPictureLocked();
        clearBufferLocked();
        m_threadState.restart = true;
    }
    m_threadState.wake.notify_one();
    // Last, as in the end handler.
    QPointer<RicohThetaSLiveStreamDecoder> self(this);
    update_decodingState(DS_Idle);
    if (self)
        emit fileProcessingError(tr("Decoding error: %1").arg(reason), streamLost);
}

void RicohThetaSLiveStreamDecoder::releaseReply()
{
    QNetworkReply* reply = m_streamReply.data();
    m_streamReply.clear();
    if (!reply)
        return;
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
}

void RicohThetaSLiveStreamDecoder::stopDecoding()
{
    if (QNetworkReply* reply = m_streamReply.data()) {
        // The end handler runs from abort(); a cancelled stream reports nothing.
        reply->abort();
        if (m_streamReply == reply) {
            // A reply that did not report its end: released all the same.
            releaseReply();
            std::lock_guard<std::mutex> lock(m_threadState.mutex);
            clearBufferLocked();
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_threadState.mutex);
        m_threadState.askToStop();
    }
    update_decodingState(DS_Idle);
}

bool RicohThetaSLiveStreamDecoder::streamBroughtPictureLocked() const
{
    if (m_picturesCut > m_cutAtStart)
        return true;
    const int start = m_startMarker.indexIn(m_streamBuffer);
    return start >= 0 && m_endMarker.indexIn(m_streamBuffer, start + 2) >= 0;
}

qint64 RicohThetaSLiveStreamDecoder::arrivalMsLocked(int endOffset) const
{
    const qint64 position = m_bufferStart + endOffset;
    const auto it = std::lower_bound(m_arrivals.begin(), m_arrivals.end(), position,
                                     [](const Arrival& arrival, qint64 pos) { return arrival.end < pos; });
    return it != m_arrivals.end() ? it->ms : (m_arrivals.empty() ? 0 : m_arrivals.back().ms);
}

void RicohThetaSLiveStreamDecoder::removeBufferFrontLocked(int bytes)
{
    m_streamBuffer.remove(0, bytes);
    m_bufferStart += bytes;
    while (!m_arrivals.empty() && m_arrivals.front().end <= m_bufferStart)
        m_arrivals.pop_front();
}

void RicohThetaSLiveStreamDecoder::clearBufferLocked()
{
    removeBufferFrontLocked(m_streamBuffer.size());
    m_arrivals.clear();
}

bool RicohThetaSLiveStreamDecoder::cutPicture(QByteArray* picture, int* skipped)
{
    *skipped = 0;
    int start = m_startMarker.indexIn(m_streamBuffer);
    if (start < 0)
        return false;
    int end = m_endMarker.indexIn(m_streamBuffer, start + 2);
    if (end < 0)
        return false;
    // Behind: the newest complete picture, found by the same rule as the first, is taken when
    // it arrived more than kCatchUpMs after the first one, or when the pictures waiting are
    // more than kCatchUpMs of the stream: those of a backlog that waited outside the buffer
    // (the reader was held up) arrive together, and only their number tells their age.
    const qint64 firstMs = arrivalMsLocked(end + 2);
    const int frameRate = qMax(1, m_targetFrameRate.load());
    int newestStart = start;
    int newestEnd = end;
    int complete = 1;
    for (;;) {
        const int nextStart = m_startMarker.indexIn(m_streamBuffer, newestEnd + 2);
        const int nextEnd = nextStart < 0 ? -1 : m_endMarker.indexIn(m_streamBuffer, nextStart + 2);
        if (nextEnd < 0)
            break;
        newestStart = nextStart;
        newestEnd = nextEnd;
        ++complete;
    }
    const bool arrivedApart = arrivalMsLocked(newestEnd + 2) - firstMs > kCatchUpMs;
    const bool manyWaiting = qint64(complete - 1) * 1000 > kCatchUpMs * frameRate;
    if (complete > 1 && (arrivedApart || manyWaiting)) {
        start = newestStart;
        end = newestEnd;
        *skipped = complete - 1;
    }
    const int pictureEnd = end + 2;
    *picture = QByteArray(m_streamBuffer.constData() + start, pictureEnd - start); // a copy of its own
    // Whatever came before the picture (part headers, junk, the rest of a cut picture, the
    // skipped pictures) goes too.
    removeBufferFrontLocked(pictureEnd);
    // Removing keeps the storage: after a burst (a stall of this program) the buffer would go
    // on holding megabytes for the few bytes of the next picture's start.
    if (m_streamBuffer.capacity() > kReadChunkBytes && m_streamBuffer.size() < m_streamBuffer.capacity() / 4)
        m_streamBuffer.squeeze();
    m_picturesCut += quint64(*skipped) + 1;
    return true;
}

void RicohThetaSLiveStreamDecoder::run()
{
    std::unique_lock<std::mutex> lock(m_threadState.mutex);
    while (!m_threadState.stop) {
        m_threadState.restart = false;
        QByteArray picture;
        int skipped = 0;
        if (cutPicture(&picture, &skipped)) {
            lock.unlock();
            if (skipped > 0)
                logSkippedPictures(skipped);
            if (m_decodeHook)
                m_decodeHook();
            decodeAndQueue(picture);
            lock.lock();
            // The buffer may hold further complete pictures, also behind one that did not
            // decode: look again at once.
            continue;
        }
        if (!m_threadState.restart && !m_threadState.stop)
            m_threadState.wake.wait(lock);
    }
    m_threadState.exiting = true;
}

bool RicohThetaSLiveStreamDecoder::decodeAndQueue(const QByteArray& picture)
{
    QBuffer device;
    device.setData(picture);
    device.open(QIODevice::ReadOnly);
    // The format is recognised from the data.
    QImageReader reader(&device);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) {
        logDroppedPicture(QStringLiteral("not a readable picture (%1 bytes)").arg(picture.size()));
        return false;
    }
    if (qint64(size.width()) * size.height() > kMaxPicturePixels) {
        logDroppedPicture(QStringLiteral("it claims %1x%2 pixels").arg(size.width()).arg(size.height()));
        return false;
    }
    // Decoded straight into a spent record's picture: one of the same size is written in
    // place, without allocating and touching megabytes of fresh memory for every picture. One
    // still shared (a snapshot holds it) is left to its holder.
    VideoFramePtr frame = m_spareFrame ? std::exchange(m_spareFrame, VideoFramePtr()) : acquireFrame();
    // The reader writes into a picture of its size and format; given one of memory of its own,
    // the picture's memory goes back to the system with it (see allocatePicture).
    const QImage::Format format = reader.imageFormat();
    if (!frame->image.isDetached() || frame->image.size() != size || frame->image.format() != format)
        frame->image = allocatePicture(size.width(), size.height(), format);
    if (!reader.read(&frame->image) || frame->image.isNull()) {
        logDroppedPicture(QStringLiteral("it does not decode (%1)").arg(reader.errorString()));
        m_spareFrame = frame;
        return false;
    }
    frame->frameRate = m_targetFrameRate.load();
    frame->pts = 0.0;
    queueFrame(frame);
    return true;
}

void RicohThetaSLiveStreamDecoder::logSkippedPictures(int skipped)
{
    m_droppedPictures.fetch_add(quint64(skipped));
    m_skipsSinceLog += quint64(skipped);
    const qint64 now = m_clock.elapsed();
    if (m_lastSkipLogMs >= 0 && now - m_lastSkipLogMs < kLogIntervalMs)
        return;
    qCDebug(lcRicoh).noquote() << QStringLiteral("Live preview: behind the stream, %1 picture(s) skipped since the last report")
                                      .arg(m_skipsSinceLog);
    m_lastSkipLogMs = now;
    m_skipsSinceLog = 0;
}

void RicohThetaSLiveStreamDecoder::logDroppedPicture(const QString& reason)
{
    m_droppedPictures.fetch_add(1);
    ++m_dropsSinceLog;
    const qint64 now = m_clock.elapsed();
    if (m_lastDropLogMs >= 0 && now - m_lastDropLogMs < kLogIntervalMs)
        return;
    qCWarning(lcRicoh).noquote() << QStringLiteral("Live preview: picture dropped, %1 (%2 dropped since the last report)")
                                        .arg(reason, QString::number(m_dropsSinceLog));
    m_lastDropLogMs = now;
    m_dropsSinceLog = 0;
}
