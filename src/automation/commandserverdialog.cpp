#include "automation/commandserverdialog.h"

#include "automation/commandserverlog.h"
#include "automation/httpscriptcommandserver.h"
#include "common/globalsettings.h"
#include "common/weblinks.h"
#include "scripting/scriptprocessor.h"
#include "ui_commandserverdialog.h"

#include <QDesktopServices>
#include <QScrollBar>
#include <QUrl>

CommandServerDialog::CommandServerDialog(QWidget* parent)
    : QDialog(parent)
    , m_server(new HttpScriptCommandServer(this))
    , ui(new Ui_CommandServerDialog)
{
    connect(m_server, &HttpScriptCommandServer::newCameraCreated, this, &CommandServerDialog::newCameraCreated);

    ui->setupUi(this);
    GlobalSettings* settings = GlobalSettings::instance();
    ui->edtPort->setValue(settings->commandServerPort());
    connect(ui->edtPort, qOverload<int>(&QSpinBox::valueChanged), settings, &GlobalSettings::set_commandServerPort);
    ui->chkAllInterfaces->setChecked(settings->commandServerAllInterfaces());
    connect(ui->chkAllInterfaces, &QCheckBox::toggled, settings, &GlobalSettings::set_commandServerAllInterfaces);
    ui->lblInterfacesWarning->setStyleSheet(QStringLiteral("color: #b00000;"));
    // The warning speaks of the ticked choice only; its room is kept, so the form does not
    // jump when it comes and goes.
    QSizePolicy warningPolicy = ui->lblInterfacesWarning->sizePolicy();
    warningPolicy.setRetainSizeWhenHidden(true);
    ui->lblInterfacesWarning->setSizePolicy(warningPolicy);
    ui->lblInterfacesWarning->setVisible(ui->chkAllInterfaces->isChecked());
    connect(ui->chkAllInterfaces, &QCheckBox::toggled, ui->lblInterfacesWarning, &QWidget::setVisible);
    ui->edtLogOutput->setMaximumBlockCount(ScriptProcessor::kMaxLogPaneLines);

    ui->btnStop->setEnabled(false);
    connect(ui->btnStart, &QPushButton::pressed, this, [this] {
        m_server->set_listenOnAllInterfaces(ui->chkAllInterfaces->isChecked());
        m_server->startServer(ui->edtPort->value());
    });
    connect(ui->btnStop, &QPushButton::pressed, m_server, &HttpScriptCommandServer::stopServer);
    connect(m_server, &HttpScriptCommandServer::serverStateChanged, this,
            [this](HttpScriptCommandServer::ServerState state) { serverStateChanged(state); });
    connect(m_server, &HttpScriptCommandServer::newScriptOutput, this, &CommandServerDialog::appendLog);
    connect(ui->btnHelp, &QPushButton::pressed, this, [] {
        const QUrl url(WebLinks::commandServerHelpUrl());
        if (!QDesktopServices::openUrl(url))
            qCWarning(lcCommandServer) << "Could not open" << url.toString();
    });
}

CommandServerDialog::~CommandServerDialog()
{
    m_server->stopServer();
    // The server and its scripts go while the form they report to still exists.
    delete m_server;
    m_server = nullptr;
    delete ui;
}

void CommandServerDialog::done(int result)
{
    m_server->stopAllScripts();
    QDialog::done(result);
}

void CommandServerDialog::serverStateChanged(int state)
{
    const bool running = state == HttpScriptCommandServer::ServerState_Running;
    ui->btnStop->setEnabled(running);
    ui->btnStart->setEnabled(!running);
    ui->edtPort->setEnabled(!running);
    ui->chkAllInterfaces->setEnabled(!running);
    if (running) {
        // The address clients use: 127.0.0.1 unless the server listens on every interface.
        ui->edtServerAddress->setText(
            QStringLiteral("http://%1:%2").arg(m_server->clientAddress(), QString::number(ui->edtPort->value())));
    }
}

void CommandServerDialog::appendLog(const QString& text)
{
    ui->edtLogOutput->insertPlainText(text);
    ScriptProcessor::trimLogPane(ui->edtLogOutput->document());
    ui->edtLogOutput->ensureCursorVisible();
}
