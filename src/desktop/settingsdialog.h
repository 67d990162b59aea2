#pragma once

#include <QDialog>
#include <QPointer>

class GlobalSettings;
class Ui_SettingsDialog;

// Edits the download folder and the script editor's font size. The form is filled once,
// when the dialog is built; Save writes both values into the preferences and saves them.
class SettingsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SettingsDialog(QWidget* parent = nullptr);
    ~SettingsDialog() override;

private:
    void selectTargetFolder();
    void applySettings();

    Ui_SettingsDialog* ui;
    QPointer<GlobalSettings> settings;
};
