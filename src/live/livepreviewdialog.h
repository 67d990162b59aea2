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


    QPointer<AbstractCamera> m_camera;
    QQuickWidget* m_quickWidget = nullptr;
    bool m_previewStopped = false;
    // The camera's disconnect stopped the preview: it starts again when the camera is back.
    bool m_resumeOnConnect = false;
    QString m_previewMessage;
};
