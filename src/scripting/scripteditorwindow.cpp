/*
 * Edits a script in a code editor, loads it from and saves it to disk, runs it through a script
 * processor, and manages a dock of reusable script functions. savedText holds the text as last
 * loaded or saved, and hasUnsavedChanges compares the editor against it. New, Open and Close first
 * pass through maybeSave, which releases the open scriptFile when it lets them go on. Every save
 * goes through writeScriptFile before a QFile is kept open on the result. Most dialogs are
 * requested through signals rather than shown here. The dock lists a sorted, searchable proxy over
 * the shared function catalogue, and only user functions can be edited, saved over or removed.
 */
#include "scripting/scripteditorwindow.h"

#include "cameras/abstractcamera.h"
#include "common/globalsettings.h"
#include "common/helpers.h"
#include "common/weblinks.h"
#include "fields/genericfield.h"
#include "fields/iconfont.h"
#include "fields/requestdialogs.h"
#include "fields/requestobjects.h"
#include "fields/webpage.h"
#include "scripting/jsedit.h"
#include "scripting/scriptfunction.h"
#include "scripting/scriptfunctionmodel.h"
#include "scripting/scriptinglog.h"
#include "scripting/scriptprocessor.h"
#include "ui_scripteditorwindow.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSaveFile>
#include <QScrollArea>
#include <QScrollBar>

namespace {

// FontAwesome 4.7 code points of the actions.
constexpr int kGlyphFile = 0xF15B;
constexpr int kGlyphFloppy = 0xF0C7;
constexpr int kGlyphFolder = 0xF07B;
constexpr int kGlyphTimes = 0xF00D;
constexpr int kGlyphPlay = 0xF04B;
constexpr int kGlyphStop = 0xF04D;
constexpr int kGlyphTrash = 0xF1F8;
constexpr int kGlyphInfo = 0xF129;

// Includes the dot: askFileName strips it with mid(1) for the dialog's default suffix, while
// saveScript appends it whole.
const char* const kScriptSuffix = ".cjs";
// Only marked for translation here, so each use passes it through tr() in this class's context.
// The ";;" separates the two filters the dialogs offer.
const char* const kScriptFilter = QT_TRANSLATE_NOOP("ScriptEditorWindow", "Scripts (*.cjs);;All files (*.*)");

} // namespace

ScriptEditorWindow::ScriptEditorWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui_ScriptEditorWindow)
{
    // Must come first: every later line reaches the widgets through ui.
    ui->setupUi(this);
    settings = GlobalSettings::instance();
    // Giving all four corners to the side dock areas lets left and right docks run the full window
    // height, with top and bottom docks fitting between them.
    setCorner(Qt::TopLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::TopRightCorner, Qt::RightDockWidgetArea);
    setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);

    // The preference sets the script's font; zooming with the wheel changes it only until
    // the preference changes again. The function code keeps its own size.
    connect(settings, &GlobalSettings::scriptFontSizeChanged, this, [this](int size) {
        QFont font = ui->edtCode->font();
        font.setPointSize(size);
        ui->edtCode->setFont(font);
    });
    // Emitting the signal once applies the current preference through the lambda above, so the
    // starting size and later changes take one path; any other receiver of the signal is reached
    // too.
    emit settings->scriptFontSizeChanged(settings->scriptFontSize());

    // The proxy is owned by the window, while its source is the shared catalogue instance that the
    // save and remove buttons change.
    functionModel = new SortedScriptFunctionModel(this);
    functionModel->setSourceModel(ScriptFunctionModel::instance(nullptr));
    ui->functionsListView->setModel(functionModel);

    QtAwesome* icons = getQtAwesome();
    // Pairs each action with its glyph so that one loop sets all nine icons.
    const struct {
        QAction* action;
        int glyph;
    } actions[] = {
        {ui->actionNew, kGlyphFile},          {ui->actionSave, kGlyphFloppy},
        {ui->actionSave_as, kGlyphFloppy},    {ui->actionOpen, kGlyphFolder},
        {ui->actionClose, kGlyphTimes},       {ui->actionRun_script, kGlyphPlay},
        {ui->actionStop_script, kGlyphStop},  {ui->actionClear_log_output, kGlyphTrash},
        {ui->actionExamples, kGlyphInfo},
    };
    for (const auto& entry : actions)
        entry.action->setIcon(icons->icon(entry.glyph));

    connect(ui->actionNew, &QAction::triggered, this, &ScriptEditorWindow::newScript);
    connect(ui->actionOpen, &QAction::triggered, this, &ScriptEditorWindow::openScript);
    // Save reuses the open file when there is one; Save as always asks for a name.
    connect(ui->actionSave, &QAction::triggered, this, [this] { saveScript(false); });
    connect(ui->actionSave_as, &QAction::triggered, this, [this] { saveScript(true); });
    connect(ui->actionClose, &QAction::triggered, this, &QWidget::close);
    // The desktop's own key for closing a document window (Ctrl+W on most).
    ui->actionClose->setShortcuts(QKeySequence::Close);
    connect(ui->actionRun_script, &QAction::triggered, this, &ScriptEditorWindow::runScript);
    connect(ui->actionStop_script, &QAction::triggered, this, &ScriptEditorWindow::stopScript);
    connect(ui->actionExamples, &QAction::triggered, this, &ScriptEditorWindow::openExamples);
    connect(ui->actionClear_log_output, &QAction::triggered, ui->edtLogOutput, &QTextEdit::clear);
    ui->edtLogOutput->document()->setMaximumBlockCount(ScriptProcessor::kMaxLogPaneLines);
    // Off until the processor reports a state; the state lambda in runScript then keeps Run and
    // Stop opposite.
    ui->actionStop_script->setEnabled(false);

    connect(ui->btnAddFunction, &QPushButton::clicked, this, &ScriptEditorWindow::addSelectedFunction);
    connect(ui->btnNewFunction, &QPushButton::clicked, this, &ScriptEditorWindow::newFunction);
    connect(ui->btnSaveFunction, &QPushButton::clicked, this, &ScriptEditorWindow::saveFunction);
    connect(ui->btnRemoveFunction, &QPushButton::clicked, this, &ScriptEditorWindow::removeFunction);
    connect(ui->functionsListView, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (functionModel)
            addFunctionToCode(functionModel->get(index.row()));
    });
    // Connected before the first row is selected below, so that selection already fills the detail
    // fields.
    connect(ui->functionsListView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current, const QModelIndex&) { showFunctionDetails(current); });
    connect(ui->edtFunctionSearch, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (functionModel)
            functionModel->set_searchPattern(text);
    });

    // Selects the first row so the details dock starts filled through showFunctionDetails.
    ui->functionsListView->setCurrentIndex(functionModel->index(0, 0));

    // The function details dock starts wide enough for its row of buttons: the scroll area
    // would otherwise cut "Remove" off and scroll sideways.
    QScrollArea* details = ui->functionDetailsScrollArea;
    const QMargins margins = ui->scrollAreaWidgetContents->layout()->contentsMargins();
    // Takes the larger of the contents' own hint and the button row plus the layout margins. For
    // example, hints of 180 and 200 with margins 9 and 9 give 218; a frame of 1 and a scroll bar
    // of 15 make the minimum 218 + 2 + 15 = 235.
    const int contentsWidth = qMax(ui->scrollAreaWidgetContents->minimumSizeHint().width(),
                                   ui->widget_2->minimumSizeHint().width() + margins.left() + margins.right());
    details->setMinimumWidth(contentsWidth + 2 * details->frameWidth()
                             + details->verticalScrollBar()->sizeHint().width());

    // Runs newScript through the action, so the window opens on the template with its title set.
    ui->actionNew->trigger();
}

ScriptEditorWindow::~ScriptEditorWindow()
{
    // The processor first, so that no signal of it reaches a window that is half gone. Its
    // script is stopped; one busy in a call that cannot be interrupted ends without the
    // window waiting for it.
    if (processor) {
        // Cut first so that nothing the processor emits while it ends reaches this window.
        disconnect(processor, nullptr, this, nullptr);
        ScriptProcessor::deleteWhenEnded(processor);
    }
    // ui goes before the file; the file is closed at once but deleted through the event loop.
    delete ui;
    ui = nullptr;
    if (scriptFile) {
        scriptFile->close();
        scriptFile->deleteLater();
        scriptFile = nullptr;
    }
}

// --- files ------------------------------------------------------------------------------

void ScriptEditorWindow::newScript()
{
    // A true result means the user cancelled or saving failed, so the current text and file stay.
    if (maybeSave())
        return;
    // Set twice: first from the template file, then from the editor so that it matches what the
    // editor holds.
    savedText = readTextFile(QString::fromLatin1(ScriptFunctionModel::kScriptTemplatePath));
    ui->edtCode->document()->setPlainText(savedText);
    // The template's CR LF line breaks read as single breaks in the editor: the text as the
    // editor holds it is the unchanged one.
    savedText = ui->edtCode->document()->toPlainText();
    updateWindowTitle();
}

void ScriptEditorWindow::openScript()
{
    // The name is asked before maybeSave, so cancelling the file dialog leaves the current script
    // untouched.
    const QString fileName = askFileName(false, tr("Open script"), settings->lastScriptPath(), tr(kScriptFilter));
    if (fileName.isEmpty())
        return;
    settings->update_lastScriptPath(QFileInfo(fileName).path());
    settings->saveSettings();

    if (maybeSave())
        return;

    auto* file = new QFile(fileName);
    // Opened for reading and writing and kept open as scriptFile until released.
    if (!file->open(QIODevice::ReadWrite)) {
        qCWarning(lcScripting) << "Cannot open script" << fileName << file->errorString();
        delete file;
        emit showMessageDialog(tr("Error"), tr("Error while opening file."));
        return;
    }
    scriptFile = file;
    const QByteArray bytes = file->readAll();
    const int nul = bytes.indexOf('\0');
    // Decoding stops at the first NUL byte: for 10 bytes with a NUL at index 6, only the first 6
    // are read as UTF-8.
    savedText = QString::fromUtf8(bytes.constData(), nul < 0 ? bytes.size() : nul);
    ui->edtCode->document()->setPlainText(savedText);
    updateWindowTitle();
}

// Returns true only when the text is on disk. A false result, from a cancel or a failure, makes
// maybeSave cancel the pending action.
bool ScriptEditorWindow::saveScript(bool saveAs)
{
    // Read once, so savedText is exactly the text that was written.
    const QString text = ui->edtCode->toPlainText();
    QString error;
    if (saveAs || !scriptFile) {
        QString fileName = askFileName(true, tr("Save"), settings->lastScriptPath(), tr(kScriptFilter));
        if (fileName.isEmpty())
            return false;
        // A name typed without an extension is a script: without one, Open's default filter
        // would not even show it.
        if (QFileInfo(fileName).suffix().isEmpty() && !QFileInfo(fileName).isDir())
            fileName += QLatin1String(kScriptSuffix);
        settings->update_lastScriptPath(QFileInfo(fileName).path());
        settings->saveSettings();

        // The new file is written whole before the window lets go of its old one: a name that
        // cannot be written leaves the window on its old file and no empty file behind.
        if (!writeScriptFile(fileName, text, &error)) {
            qCWarning(lcScripting) << "Cannot create script" << fileName << error;
            emit showMessageDialog(tr("Error"), tr("Error while creating file: %1").arg(error));
            return false;
        }
        // A fresh handle on the file just written becomes the script's file.
        auto* file = new QFile(fileName);
        if (!file->open(QIODevice::ReadWrite)) {
            error = file->errorString();
            qCWarning(lcScripting) << "Cannot open the saved script" << fileName << error;
            delete file;
            emit showMessageDialog(tr("Error"), tr("Error while creating file: %1").arg(error));
            return false;
        }
        // The old file is let go only after both steps have succeeded.
        releaseScriptFile();
        scriptFile = file;
        savedText = text;
        updateWindowTitle();
        return true;
    }

    if (!writeScriptFile(scriptFile->fileName(), text, &error)) {
        qCWarning(lcScripting) << "Cannot write script" << scriptFile->fileName() << error;
        emit showMessageDialog(tr("Error"), tr("Error while writing file: %1").arg(error));
        return false;
    }
    savedText = text;
    // The file was replaced by the one just written: keep that one open as the script's file.
    scriptFile->close();
    // A failed reopen is only logged: the text is already on disk, so the save still counts.
    if (!scriptFile->open(QIODevice::ReadWrite))
        qCWarning(lcScripting) << "Cannot reopen script" << scriptFile->fileName() << scriptFile->errorString();
    updateWindowTitle();
    return true;
}

// error must point to a string; it is written only when false is returned.
bool ScriptEditorWindow::writeScriptFile(const QString& path, const QString& text, QString* error)
{
    // Written beside the old file and put in its place only when complete: a full disk or a
    // failing device leaves the old script as it was rather than a truncated one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    const QByteArray bytes = text.toUtf8();
    // A short write or a failed flush cancels the file, so the commit below never puts a partial
    // file in the target's place.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    // The commit is the step that puts the new file in place; if it fails, the old file is left as
    // it was.
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

void ScriptEditorWindow::releaseScriptFile()
{
    if (!scriptFile)
        return;
    // Closed at once but deleted through the event loop, like in the destructor.
    scriptFile->close();
    scriptFile->deleteLater();
    scriptFile = nullptr;
}

bool ScriptEditorWindow::hasUnsavedChanges() const
{
    // Compares the whole text, so typing and then undoing back to the saved text counts as
    // unchanged.
    return ui->edtCode->toPlainText() != savedText;
}

QString ScriptEditorWindow::scriptFileName() const
{
    return scriptFile ? scriptFile->fileName() : QString();
}

bool ScriptEditorWindow::maybeSave()
{
    bool cancelled = false;
    if (hasUnsavedChanges()) {
        // Yes saves and cancels if the save fails or is cancelled, No discards the changes, and
        // any other answer cancels.
        const QMessageBox::StandardButton answer =
            askQuestion(tr("Question"), tr("Do you want to save the changes?"));
        if (answer == QMessageBox::Yes)
            cancelled = !saveScript(false);
        else
            cancelled = answer != QMessageBox::No;
    }
    // On going on, the file is released, so callers start from no open file.
    if (!cancelled)
        releaseScriptFile();
    return cancelled;
}

QMessageBox::StandardButton ScriptEditorWindow::askQuestion(const QString& title, const QString& text)
{
    // The toolkit's question box (Yes the default), under the program's key release rule.
    auto* box = new QMessageBox(QMessageBox::Question, title, text,
                                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    box->setDefaultButton(QMessageBox::Yes);
    const int answer = execModalDialog(box);
    // A negative dialog result is taken as Cancel; any other result is read as the button pressed.
    return answer < 0 ? QMessageBox::Cancel : QMessageBox::StandardButton(answer);
}

QString ScriptEditorWindow::askFileName(bool forSaving, const QString& caption, const QString& folder,
                                        const QString& filter)
{
    // Opening uses the static dialog; only saving needs the configured one below.
    if (!forSaving)
        return QFileDialog::getOpenFileName(this, caption, folder, filter);
    // The dialog adds the extension itself, so that it also asks before replacing the file
    // of that name.
    QFileDialog dialog(this, caption, folder, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QLatin1String(kScriptSuffix).mid(1));
    // A rejected dialog or no selection gives an empty name, which callers treat as a cancel.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

void ScriptEditorWindow::updateWindowTitle()
{
    QString title = tr("Script editor");
    // A script that has never been saved shows only the bare title.
    if (scriptFile)
        title += QStringLiteral(": ") + scriptFile->fileName();
    setWindowTitle(title);
}

void ScriptEditorWindow::closeEvent(QCloseEvent* event)
{
    // Refusing the event keeps the window open with its text.
    if (maybeSave()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
    // The window deletes itself once closed, which runs the destructor that stops the processor.
    deleteLater();
}

// --- running ----------------------------------------------------------------------------

void ScriptEditorWindow::runScript()
{
    // The processor is created on the first run and then kept, so its connections are made only
    // once.
    if (!processor) {
        processor = new ScriptProcessor(this);
        connect(processor, &ScriptProcessor::showMessageDialog, this, &ScriptEditorWindow::showMessageDialog);
        connect(processor, &ScriptProcessor::showQuestionDialog, this, &ScriptEditorWindow::showQuestionDialog);
        connect(processor, &ScriptProcessor::showProgressDialog, this, &ScriptEditorWindow::showProgressDialog);
        connect(processor, &ScriptProcessor::showListSelectionDialog, this,
                &ScriptEditorWindow::showListSelectionDialog);
        connect(processor, &ScriptProcessor::showTextInputDialog, this, &ScriptEditorWindow::showTextInputDialog);
        connect(processor, &ScriptProcessor::newCameraCreated, this, &ScriptEditorWindow::newCameraCreated);
        // Run is enabled in every state except running, and Stop only while running.
        connect(processor, &ScriptProcessor::scriptStateChanged, this, [this](ScriptProcessor::ScriptState state) {
            ui->actionRun_script->setEnabled(state != ScriptProcessor::ST_Running);
            ui->actionStop_script->setEnabled(state == ScriptProcessor::ST_Running);
        });
        connect(processor, &ScriptProcessor::logOutput, this, &ScriptEditorWindow::appendLog);
    }
    // Each run takes the editor's current text, unsaved edits included.
    processor->executeScript(ui->edtCode->toPlainText());
}

void ScriptEditorWindow::stopScript()
{
    if (processor)
        processor->stopScriptExecution();
}

void ScriptEditorWindow::appendLog(const QString& text, bool newLine)
{
    // The break goes before the text: appending "a" with newLine after "x" gives "x", then "a" on
    // a new line.
    if (newLine)
        ui->edtLogOutput->insertPlainText(QStringLiteral("\n"));
    ui->edtLogOutput->insertPlainText(text);
    // Trimmed after each insert, as well as capped by the block limit set in the constructor.
    ScriptProcessor::trimLogPane(ui->edtLogOutput->document());
    // Keeps the newest output in view.
    ui->edtLogOutput->ensureCursorVisible();
}

void ScriptEditorWindow::openExamples()
{
    // No browser: the user can still open the page by hand.
    const QString failure = openWebPage(WebLinks::exampleScriptsUrl());
    if (!failure.isEmpty())
        emit showMessageDialog(tr("Web page"), failure);
}

// --- functions dock ---------------------------------------------------------------------

ScriptFunction* ScriptEditorWindow::currentFunction() const
{
    if (!functionModel)
        return nullptr;
    // The row is counted in the sorted, filtered proxy, not in the catalogue.
    return functionModel->get(ui->functionsListView->currentIndex().row());
}

bool ScriptEditorWindow::hasSelectedFunction() const
{
    // Uses the selection, not the current index: newFunction clears the selection, so save, add
    // and remove then see no selected function.
    return ui->functionsListView->selectionModel()->hasSelection();
}

void ScriptEditorWindow::setFunctionFieldsEditable(bool editable)
{
    ui->edtFunctionName->setReadOnly(!editable);
    ui->edtFunctionCode->setReadOnly(!editable);
    ui->edtFunctionInfo->setReadOnly(!editable);
    ui->btnSaveFunction->setEnabled(editable);
    ui->btnRemoveFunction->setEnabled(editable);
}

void ScriptEditorWindow::showFunctionDetails(const QModelIndex& current)
{
    // An invalid index has row -1 and leaves the fields as they were.
    if (current.row() < 0 || !functionModel)
        return;
    ScriptFunction* function = functionModel->get(current.row());
    if (!function)
        return;
    ui->edtFunctionCode->setPlainText(function->exampleCode());
    ui->edtFunctionInfo->setHtml(function->info());
    ui->edtFunctionName->setText(function->name());
    // Built-in functions are shown read-only, with Save and Remove disabled.
    setFunctionFieldsEditable(function->functionType() == ScriptFunction::FT_User);
}

void ScriptEditorWindow::addFunctionToCode(ScriptFunction* function)
{
    if (!function)
        return;
    // A parameter page can be confirmed after this window has gone.
    QPointer<JSEdit> editor = ui->edtCode;
    // Captures only the editor, not this, so the callback never reaches a deleted window.
    GenericFieldList* page = function->requestCode([editor](const QString& code) {
        if (editor)
            editor->insertPlainText(code + QLatin1Char('\n'));
    });
    // Nothing is shown when requestCode returns no page.
    if (page)
        emit showFieldEditDialog(tr("Options"), page, true, true, QSize(-1, -1));
}

void ScriptEditorWindow::addSelectedFunction()
{
    if (hasSelectedFunction())
        addFunctionToCode(currentFunction());
}

void ScriptEditorWindow::newFunction()
{
    // With no selection, the next Save adds a new function instead of changing one.
    ui->functionsListView->clearSelection();
    ui->edtFunctionName->clear();
    ui->edtFunctionCode->clear();
    ui->edtFunctionInfo->clear();
    setFunctionFieldsEditable(true);
}

void ScriptEditorWindow::saveFunction()
{
    ScriptFunctionModel* catalogue = ScriptFunctionModel::instance(nullptr);
    if (!hasSelectedFunction()) {
        // A new function takes the info as plain text, while saving over an existing one stores it
        // as HTML.
        auto* function = new ScriptFunction(ui->edtFunctionName->text(), ui->edtFunctionCode->toPlainText(),
                                            ui->edtFunctionInfo->toPlainText(), QString(), ScriptFunction::FT_User,
                                            nullptr);
        catalogue->addFunction(function);
        // The row is found in the catalogue and then mapped into the proxy.
        const QModelIndex sourceIndex = catalogue->index(catalogue->indexOf(function), 0);
        QModelIndex viewIndex = functionModel->mapFromSource(sourceIndex);
        if (!viewIndex.isValid()) {
            // Hidden by the search: without showing it, a second Save would store it twice.
            ui->edtFunctionSearch->clear();
            viewIndex = functionModel->mapFromSource(sourceIndex);
        }
        // Selecting the new function makes later saves change it rather than add another one.
        ui->functionsListView->setCurrentIndex(viewIndex);
        return;
    }
    ScriptFunction* function = currentFunction();
    // Built-in functions are never changed, even if the fields were edited.
    if (!function || function->functionType() != ScriptFunction::FT_User)
        return;
    function->set_name(ui->edtFunctionName->text());
    function->set_code(ui->edtFunctionCode->toPlainText());
    // The code also becomes the example code, so the details show what was saved.
    function->set_exampleCode(ui->edtFunctionCode->toPlainText());
    function->set_info(ui->edtFunctionInfo->document()->toHtml());
    catalogue->addFunction(function);
}

void ScriptEditorWindow::removeFunction()
{
    if (!hasSelectedFunction())
        return;
    ScriptFunction* function = currentFunction();
    // Only user functions are removed; built-in ones stay in the catalogue.
    if (function && function->functionType() == ScriptFunction::FT_User)
        ScriptFunctionModel::instance(nullptr)->removeFunction(function);
}
