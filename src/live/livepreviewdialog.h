#pragma once

#include "cameras/abstractcamera.h"
#include "fields/requestsignals.h"

#include <QDialog>
#include <QPointer>
#include <QSize>
#include <QTimer>
#include <QtGlobal>

class GenericFieldList;
class ListSelectionObject;
class ProgressObject;
class QQuickWidget;
class QuestionObject;
class SGVideoView;
class TextInputObject;

// The live-preview window of one camera: a QML scene whose video item shows the camera's
// decoder. Closing it in any way (window button, Escape, accept/reject) asks the camera to
// stop its preview, once.
//
// One dialog per camera: the opener asks forCamera() first and raises that dialog instead of
// starting a second preview.
// The preview window's time: the clock its starts and pictures are timed by, the wait before a
// restart, and the looks of its picture watch. The window's own reads the steady clock and runs
// Qt timers; a test gives one whose clock and waits it drives.
class PreviewTime : public QObject
{
    Q_OBJECT

public:
    explicit PreviewTime(QObject* parent = nullptr);

    // Milliseconds of a steady clock.
    virtual qint64 nowMs() const;
    // Ends any wait set before, then emits waitEnded once after `milliseconds`.
    virtual void startWait(int milliseconds);
    virtual void stopWait();
    virtual bool isWaiting() const;
    // Emits look every `intervalMs` until stopLooks.
    virtual void startLooks(int intervalMs);
    virtual void stopLooks();

signals:
    void waitEnded();
    void look();

private:
    QTimer m_waitTimer;
    QTimer m_lookTimer;
};

class LivePreviewDialog : public QDialog
{
    Q_OBJECT

public:
    LivePreviewDialog(AbstractCamera* camera, QWidget* parent = nullptr);
    ~LivePreviewDialog() override;

    // The open preview dialog of this camera, or null.
    static LivePreviewDialog* forCamera(const AbstractCamera* camera);

    AbstractCamera* camera() const { return m_camera; }
    QQuickWidget* quickWidget() const { return m_quickWidget; }
    // The scene's video item (null when the scene failed to load).
    SGVideoView* videoView() const;
    // The text shown over the picture when the preview ended without the user; empty while
    // it runs.
    QString previewMessage() const { return m_previewMessage; }
    // Starts the camera's preview again in this window after it ended with the camera's
    // connection; true when the camera streams again (the text goes). The window does it by
    // itself once its camera is connected again; the opener calls it when the user asks for
    // the preview of a camera whose window is still open.
    bool resumePreview();

    // Times a failed preview of a connected camera is started again by the window before it
    // gives up (and the camera tells the user). Each start waits twice as long for its first
    // picture as the one before, and the next start comes no sooner than that wait after it,
    // also when the start failed at once (a camera that refuses the connection); after a
    // healthy stretch it comes at once.
    static constexpr int kMaxRestarts = 2;
    // A start that has streamed pictures for this long was healthy: a failure after it counts
    // afresh. A stream that fails soon after each start is thus given up, one that streams for
    // minutes between cuts is started again every time.
    static constexpr int kHealthyStreamMs = 10000;
    // How often the window looks at its preview's pictures: a running stream that brings none
    // for the first-picture bound (its packets stopped, the camera still Connected) is ended
    // as lost, and so started again or given up.
    static constexpr int kWatchIntervalMs = 200;
    // The most one gap between two looks adds to a stream's silence. A busy PC's event loop
    // looks late, every second or two, and its gaps count in full, so that a stall is told at
    // its bound however few the looks; a longer gap is this program held up (a stopped
    // process, a suspended PC), not the stream's silence, and counts as this only.
    static constexpr int kLateLookCapMs = 5000;
    // The preview's starts again since it last streamed for the healthy span.
    int restartCount() const { return m_restarts; }
    // For tests: the healthy span in milliseconds.
    void setHealthyStreamSpan(int milliseconds) { m_healthySpanMs = milliseconds; }
    // For tests: the window's time (it takes the object), right after construction; its clock
    // may differ from the steady clock, the current start is timed on it from here on.
    void setPreviewTime(PreviewTime* time);
    PreviewTime* previewTime() const { return m_time; }

    // Registers the QML types of "com.morvapps" 1.0 (SGVideoView, AbstractCamera); once per process.
    static void registerQmlTypes();

public slots:
    void done(int result) override;

signals:
    KX_REQUEST_SIGNALS

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void handleDoubleClick();

private:
    void stopPreview();
    void showPreviewMessage(const QString& message);
    void handleConnectionState(AbstractCamera::ConnectionState state);
    AbstractCamera::PreviewFailureAnswer takePreviewFailure(bool& streamLost);
    void restartPreview();
    // A start of the preview (the window's first, a restart, a resume): its time, its
    // first-picture bound, and the pictures watched from now on are its own.
    void beginStart();
    // Notes the pictures the camera's decoder delivered since the last look; true when new ones
    // came.
    bool samplePictures(qint64 now);
    // Ends a running stream that brought no picture for the first-picture bound.
    void watchStream();
    // The first-picture bound of the first start (the decoder's own, or the default).
    int firstPictureBound();

    QPointer<AbstractCamera> m_camera;
    QQuickWidget* m_quickWidget = nullptr;
    bool m_previewStopped = false;
    // The camera's disconnect stopped the preview: it starts again when the camera is back.
    bool m_resumeOnConnect = false;
    QString m_previewMessage;
    int m_restarts = 0;
    int m_healthySpanMs = kHealthyStreamMs;
    // The failures since the count last started afresh include a stream that had run.
    bool m_runLost = false;
    // The first-picture bound of the first start (the decoder's own).
    int m_firstPictureBoundMs = 0;
    // Given up while the camera stayed connected: a later report of that end is not told again.
    bool m_givenUp = false;
    PreviewTime* m_time = nullptr;
    // The current start: when it began (steady clock, ms) and its first-picture bound.
    qint64 m_startedAtMs = 0;
    int m_startBoundMs = 0;
    // The decoder watched, its pictures seen, and when the current start's first and latest
    // pictures were seen (-1: none yet).
    QPointer<AbstractLiveStreamDecoder> m_watchedDecoder;
    quint64 m_picturesSeen = 0;
    qint64 m_firstPictureAtMs = -1;
    qint64 m_lastPictureAtMs = -1;
    // Time without a new picture, counted from the watch's own looks (-1: none yet), so that a
    // stall of this whole program is not taken for one of the stream.
    qint64 m_lastWatchAtMs = -1;
    qint64 m_silentMs = 0;
};
