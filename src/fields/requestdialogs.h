#pragma once

class ListSelectionObject;
class QDialog;
class ProgressObject;
class QProgressDialog;
class QString;
class QuestionObject;
class QWidget;
class TextInputObject;

// The desktop renderers of the user-request objects. The main window connects its request
// signals to these; each answers through the request's own signals and never deletes it.
// A request deleted while its dialog is open gets no answer.

// The rule every window of the program follows: Return, Enter and Escape act when they come
// up (the press alone does nothing, a release whose press came before the window opened or went
// to another window does nothing, nor does one whose window lost the keyboard before it came up;
// a repeat of a key held down does nothing; a key pressed while one of them is held lets the
// held one act first). While a modal window is up a key sent to
// another window of the program acts on nothing, and a key another program sends to a window
// without the focus acts on nothing. Installed once on the application; every call after the
// first does nothing. The renderers below install it themselves.
void installKeyReleaseRule();

// Whether the rule holds a key that has yet to act or be forgotten (pressed and not yet let
// go, or let go and waiting to be sure no repeat follows). Once it holds none, every key it
// was handed has done what it does.
bool keyReleaseRuleHoldsKey();

// Runs dialog modally under that rule and deletes it; its exec() answer, or -1 when the dialog
// went with its parent meanwhile.
int execModalDialog(QDialog* dialog);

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
