/*
 * Fills its form from the global settings when it is built. The folder changes only through a
 * directory chooser started by the button. When the dialog is accepted, applySettings writes both
 * values and saves them.
 */
#include "desktop/settingsdialog.h"

#include "common/globalsettings.h"
#include "ui_settingsdialog.h"

#include <QFileDialog>

SettingsDialog::SettingsDialog(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui_SettingsDialog)
    , settings(GlobalSettings::instance())
{
    ui->setupUi(this);

    ui->edtTargetFolder->setText(settings->lastMediaExportPath());
    // Only the chooser may change the folder, so that it always names an existing one.
    ui->edtTargetFolder->setReadOnly(true);
    ui->edtScriptFontSize->setValue(settings->scriptFontSize());

    connect(this, &QDialog::accepted, this, &SettingsDialog::applySettings);
    connect(ui->btnSelectTargetFolder, &QPushButton::pressed, this, &SettingsDialog::selectTargetFolder);
}

SettingsDialog::~SettingsDialog()
{
    delete ui;
}

void SettingsDialog::selectTargetFolder()
{
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Select"), ui->edtTargetFolder->text(),
                                                             QFileDialog::ShowDirsOnly);
    // A cancelled chooser returns an empty string, which leaves the previous folder in place.
    if (!folder.isEmpty())
        ui->edtTargetFolder->setText(folder);
}

void SettingsDialog::applySettings()
{
    // The settings pointer is guarded: if the settings object is gone by the time of acceptance,
    // nothing is written.
    if (!settings)
        return;
    settings->update_lastMediaExportPath(ui->edtTargetFolder->text());
    settings->set_scriptFontSize(ui->edtScriptFontSize->value());
    // Saved after both values are set, so that a single save holds both.
    settings->saveSettings();
}
