#pragma once

class ListSelectionObject;
class ProgressObject;
class QProgressDialog;
class QString;
class QuestionObject;
class QWidget;
class TextInputObject;

// The desktop renderers of the user-request objects. The main window connects its request
// signals to these; each answers through the request's own signals and never deletes it.
// A request deleted while its dialog is open gets no answer.

// Modal information box with one Ok button over parent; returns when it is closed.
void execMessageDialog(QWidget* parent, const QString& title, const QString& message);

// Modal warning box (Ok/Cancel or Yes/No) over findParentWidget(info); emits finished(R_Ok)
// for Ok or Yes, finished(R_Cancel) for any other way of closing, before returning.
void execQuestionDialog(QuestionObject* info);

// Modal one-line input starting with inputText; finished(R_Ok, text) when accepted,
// finished(R_Cancel, "") otherwise, before returning.
void execTextInputDialog(TextInputObject* info);

// Single selection: modal item choice over the labels of rows, selectedIndex preselected;
// finishedSingle with the first row whose label was chosen, or null when cancelled or
// empty. Multi selection is refused with a logged warning and finished(true).
void execListSelectionDialog(ListSelectionObject* info);

// Modal, non-blocking progress window over the main window: busy bar when indeterminant,
// else 0..100 following progressChanged (whole part); a cancel button only when cancelable
// (both read now). Cancel emits the request's cancel(); the request's finished() closes
// and deletes the window. Returns the window.
QProgressDialog* openProgressDialog(ProgressObject* info);
