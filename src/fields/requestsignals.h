#pragma once

#include <QSize>
#include <QString>

class GenericFieldList;
class ListSelectionObject;
class ProgressObject;
class QuestionObject;
class TextInputObject;

// The six request signals by which a component asks for a dialog. Owners relay them to their
// own signals of the same names, up to the main window, which alone renders them. Place the
// macro inside a `signals:` section; the order is the meta-object order callers rely on.
#define KX_REQUEST_SIGNALS                                                                         \
    void showMessageDialog(QString title, QString message);                                        \
    void showQuestionDialog(QuestionObject* info);                                                 \
    void showProgressDialog(ProgressObject* info);                                                 \
    void showListSelectionDialog(ListSelectionObject* info);                                       \
    void showTextInputDialog(TextInputObject* info);                                               \
    void showFieldEditDialog(QString title, GenericFieldList* fields, bool cancelable, bool modal, QSize dialogSize);
