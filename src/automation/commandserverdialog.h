#pragma once

#include "cameras/abstractcamera.h"

#include <QDialog>

class HttpScriptCommandServer;
class Ui_CommandServerDialog;

// Starts and stops the HTTP command server on a chosen port, shows the address other programs
// use and the server's log. It owns the server; closing the dialog only hides it, the server
// runs on until the dialog is destroyed (with the main window); the scripts it started are
// cancelled when the dialog is closed, stopped or destroyed.
class CommandServerDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CommandServerDialog(QWidget* parent = nullptr);
    // Stops the server.
    ~CommandServerDialog() override;

    HttpScriptCommandServer* server() const { return m_server; }

signals:
    void newCameraCreated(AbstractCamera* camera);

protected:
    // Closing the dialog (Close, the window's close button, Escape) cancels the server's
    // scripts; the server itself keeps listening.
    void done(int result) override;

private:
    void serverStateChanged(int state);
    void appendLog(const QString& text);

    HttpScriptCommandServer* m_server;
    Ui_CommandServerDialog* ui;
};
