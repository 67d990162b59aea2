#pragma once

#include "cameras/abstractcamera.h"
#include "fields/requestsignals.h"

#include <QDialog>
#include <QPointer>
#include <QSize>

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
    // gives up (and the camera tells the user); each start waits twice as long for its first
    // picture as the one before. Pictures shown since the last start make it count afresh.
    static constexpr int kMaxRestarts = 2;
    // The preview's starts again since pictures were last shown.
    int restartCount() const { return m_restarts; }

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
    bool takePreviewFailure();
    void restartPreview();


    QPointer<AbstractCamera> m_camera;
    QQuickWidget* m_quickWidget = nullptr;
    bool m_previewStopped = false;
    // The camera's disconnect stopped the preview: it starts again when the camera is back.
    bool m_resumeOnConnect = false;
    QString m_previewMessage;
    int m_restarts = 0;
    // The view's shown pictures when the preview last started.
    quint64 m_shownAtStart = 0;
    // The first-picture bound of the first start (the decoder's own).
    int m_firstPictureBoundMs = 0;
};
