#pragma once

// What the media browser benchmarks share: a camera's thumbnail server and a meter of the
// longest time the program did not answer.

#include "benchutil.h"

#include "fakes/fakehttpserver.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>

namespace bench {

// Serves the same small picture at every path after delayMs (and listing, when given, at
// "/list") until the parent ends.
inline int serveThumbnails(QCoreApplication& app, int delayMs = 0, const QByteArray& listing = QByteArray())
{
    QImage image(160, 90, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    FakeHttpServer::Reply picture;
    QBuffer buffer(&picture.body);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    picture.firstByteDelayMs = delayMs;
    FakeHttpServer server(nullptr, 24 * 3600 * 1000);
    server.setDefaultRoute(picture);
    if (!listing.isEmpty()) {
        FakeHttpServer::Reply list;
        list.body = listing;
        list.contentType = "application/json";
        server.setRoute("/list", list);
    }
    if (!server.start())
        return 1;
    return serveUntilParentEnds(app, server.port(), 24 * 3600 * 1000);
}

// The longest gap between the ticks of a 1 ms timer: since start(), or since the last take.
class StallMeter : public QObject
{
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = qMax(m_longest, now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_longest = 0;
        m_timer.start();
    }
    // The gap still open counts as well; the meter goes on.
    double takeMs()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const double longest = qMax(m_longest, now - m_last) / 1e6;
        m_longest = 0;
        m_last = now;
        return longest;
    }
    double longestMs()
    {
        m_timer.stop();
        return m_longest / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

} // namespace bench
