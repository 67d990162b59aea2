#pragma once

#include "fields/requestsignals.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QString>

class AbstractCamera;
class GlobalSettings;
class QCloseEvent;
class QFile;
class QModelIndex;
class ScriptFunction;
class ScriptProcessor;
class SortedScriptFunctionModel;
class Ui_ScriptEditorWindow;

// The window in which the user writes, opens, saves and runs scripts (".cjs" files, UTF-8):
// the script in a code editor, the log of the running script, the function catalogue with a
// search field and the details of the selected function, where the user also keeps snippets
// of their own.
//
// The window asks its own file and save questions; everything else it wants shown (a running
// script's dialogs, its own error messages, a function's parameter page) goes out through the
// request signals, which the main window renders. It deletes itself once a close is accepted.
class ScriptEditorWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit ScriptEditorWindow(QWidget* parent = nullptr);
    ~ScriptEditorWindow() override;

    // Inserts a catalogue function's code at the script's cursor, after its parameter page
    // when it has one.
    void addFunctionToCode(ScriptFunction* function);

    // Whether the script differs from what was last opened or saved.
    bool hasUnsavedChanges() const;
    // The file the script was opened from or saved to; empty for a new one.
    QString scriptFileName() const;

signals:
    KX_REQUEST_SIGNALS
    void newCameraCreated(AbstractCamera* camera);

protected:
    void closeEvent(QCloseEvent* event) override;

    // The window's own modal questions: the save question and the file dialogs (an empty
    // name means cancelled). Virtual so that a test can answer them without a modal loop.
    virtual QMessageBox::StandardButton askQuestion(const QString& title, const QString& text);
    virtual QString askFileName(bool forSaving, const QString& caption, const QString& folder,
                                const QString& filter);

private:
    void newScript();
    void openScript();
    void runScript();
    void stopScript();
    void openExamples();
    void appendLog(const QString& text, bool newLine);

    void showFunctionDetails(const QModelIndex& current);
    void addSelectedFunction();
    void newFunction();
    void saveFunction();
    void removeFunction();
    bool hasSelectedFunction() const;
    ScriptFunction* currentFunction() const;
    void setFunctionFieldsEditable(bool editable);

    void updateWindowTitle();
    // Writes the script to its file, asking for a name first when saveAs is true or the script
    // has none. True when the whole text was written.
    bool saveScript(bool saveAs);
    // Asked before the text is replaced or the window closes: true when the user cancelled.
    bool maybeSave();
    // Writes text to the file at path, replacing it only once everything is written.
    bool writeScriptFile(const QString& path, const QString& text, QString* error);
    void releaseScriptFile();

    Ui_ScriptEditorWindow* ui;
    QPointer<GlobalSettings> settings;
    QFile* scriptFile = nullptr;
    QString savedText;
    QPointer<SortedScriptFunctionModel> functionModel;
    QPointer<ScriptProcessor> processor;
};
