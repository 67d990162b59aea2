#pragma once

#include "fields/genericfield.h"
#include "fields/requestobjects.h"
#include "fields/requestsignals.h"

#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QSize>

class AbstractCamera;
class CameraListModel;
class CommandServerDialog;
class DatabaseManager;
class DownloadManagerDialog;
class FieldEditDialog;
class PartialDownloadRecord;
class QCloseEvent;
class QDialog;
class SettingsDialog;
class SortedCameraListModel;
class Ui_MainWindow;

// The program's main window: the table of the user's cameras with its buttons, the menus and
// the tool bar, and the one place where the request signals of every component become
// dialogs. One instance lives for the whole run; it parents the application-wide objects.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // How long the exit waits for running scripts to end before it goes on without them.
    static constexpr int kExitScriptWaitMs = 3000;
    // After the window has gone: deletes the script processors whose threads ended meanwhile;
    // when a script thread still runs, ends the process at once with exitCode (the last step of
    // the program, after everything was stored and released).
    static void endProcessIfScriptsRun(int exitCode);

    // The program's version as a number: 107 is shown as "1.0.7".
    static constexpr int kVersionNumber = 107;
    static QString versionText();
    // The application icon, in every size the installed icon theme has.
    static QIcon applicationIcon();

    // The widget a request's dialog belongs to; the main window when none is found.
    static QWidget* findParentWidget(QObject* request);
    // Shows a field list as a dialog, without blocking.
    static FieldEditDialog* createFieldEditDialog(const QString& title, GenericFieldList* fields, bool cancelable,
                                                  bool modal, const QSize& dialogSize);

    // The camera of the table's current row, or null.
    AbstractCamera* currentCamera() const;
    // Connects a camera, switching the PC to its Wifi network first when it asks for that.
    void connectCamera(AbstractCamera* camera);
    void addCamera();

    // Passes a window's six request signals on as the main window's own.
    template <class T>
    void relayDialogRequests(T* dialog)
    {
        connect(dialog, &T::showMessageDialog, this, &MainWindow::showMessageDialog);
        connect(dialog, &T::showQuestionDialog, this, &MainWindow::showQuestionDialog);
        connect(dialog, &T::showProgressDialog, this, &MainWindow::showProgressDialog);
        connect(dialog, &T::showListSelectionDialog, this, &MainWindow::showListSelectionDialog);
        connect(dialog, &T::showTextInputDialog, this, &MainWindow::showTextInputDialog);
        connect(dialog, &T::showFieldEditDialog, this, &MainWindow::showFieldEditDialog);
    }

signals:
    KX_REQUEST_SIGNALS
    void windowAboutToClose();

public slots:
    void show();
    // A request from outside to end (a logout, a shutdown, Ctrl+C in a terminal): ends as
    // "Exit" does, without the questions nobody may be there to answer. Unsaved scripts are
    // left unsaved (the log names them); a finished file still being written is waited for.
    void endOnSignal(int signal);

private slots:
    void updateButtonStates();
    void setupDialogs();
    void handleNewCamera(AbstractCamera* camera);
    void showDownloadManager();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void openDatabase();
    void loadStoredCameras();
    // Tells the user when the database is read-only or its writes are held.
    void reportDatabaseState(DatabaseManager* database);
    void setIcons();
    void wireForm();

    void askRemoveCamera();
    void showContextMenu(const QPoint& pos);

    void showLivePreviewDialog();
    void showMediaBrowserDialog();
    void showSettingsDialog();
    void showScriptExecutorDialog();
    void showPortScanner();
    void showCommandServerDialog();
    void showAboutBox();
    void openWebPage(const QString& address);
    void exitApplication();
    // Quits (or, closeWindow, closes the window) now, or once the finished files still being
    // written to the disk are there, with a box that says so meanwhile.
    void endOnceFilesAreWritten(bool closeWindow);
    // Asks every script editor window to close, each with its own question about unsaved
    // work; false as soon as one stays open (the user cancelled), so that the program stays.
    bool closeWindowsWithWork();

    // Windows that work on one camera; they are closed before that camera goes.
    void trackCameraDialog(AbstractCamera* camera, QDialog* dialog);
    void closeCameraDialogs(AbstractCamera* camera);
    // Stops every script and waits at most kExitScriptWaitMs for them to end.
    void endScripts();
    // Emits windowAboutToClose once, whichever way the window goes.
    void announceClose();
    // Closes the camera windows and deletes the listed cameras in list order, then the
    // unlisted ones without owner, so that no camera's worker thread outlives the window.
    void releaseCameras();

    Ui_MainWindow* ui;
    SortedCameraListModel* sortedCameraList = nullptr;
    QPointer<DownloadManagerDialog> downloadManagerDialog;
    // Made on first use and kept: its server runs on while the dialog is hidden.
    QPointer<CommandServerDialog> commandServerDialog;
    QPointer<SettingsDialog> settingsDialog;
    QList<QPointer<AbstractCamera>> autoConnectCameras;

    struct CameraDialog
    {
        QPointer<AbstractCamera> camera;
        QPointer<QDialog> dialog;
    };
    QList<CameraDialog> m_cameraDialogs;
    // Every camera handed to handleNewCamera, listed or not yet (a new camera whose options
    // page is still open is not listed, and nobody else owns it).
    QList<QPointer<AbstractCamera>> m_knownCameras;
    QPointer<CameraListModel> m_cameraList;
    // The partial downloads being written, for the clean-up of the next start; a child.
    PartialDownloadRecord* m_partialDownloadRecord = nullptr;
    bool m_closeAnnounced = false;
    // While the end waits for a file's sync: the box that says so, and how the end goes.
    QPointer<ProgressObject> m_endWaitBox;
    bool m_quitAfterSync = false;
    bool m_endingOnSignal = false;
};
