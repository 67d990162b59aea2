#include "fields/requestdialogs.h"

#include "fields/parentwidget.h"
#include "fields/requestobjects.h"

#include <QApplication>
#include <QCloseEvent>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>

#include <cmath>

Q_LOGGING_CATEGORY(lcRequestDialogs, "kadrix.fields.requests")

namespace {
constexpr int kPercentMaximum = 100;

// The window's value for a progress in percent: its whole-number part, kept within the
// bar's range. A camera's ratio can come out as NaN or infinite (a total of zero bytes);
// such a value leaves the bar as it is.
bool progressValue(double progress, int* value)
{
    if (!std::isfinite(progress))
        return false;
    *value = int(qBound(0.0, progress, double(kPercentMaximum)));
    return true;
}

// A progress window whose request may forbid cancelling. Without a cancel button the
// toolkit's window still hides on Escape (the work goes on unseen) and reports a cancel
// when its title-bar close button is used; neither may happen to work that cannot be
// cancelled, whose window goes only when the work has ended. Where cancelling is allowed,
// Escape always reports the cancel instead of only hiding the window.
class RequestProgressDialog : public QProgressDialog
{
public:
    RequestProgressDialog(bool cancelable, QWidget* parent)
        : QProgressDialog(parent)
        , m_cancelable(cancelable)
    {
    }

    void closeByRequest()
    {
        m_closingByRequest = true;
        close();
    }

protected:
    // Escape: a cancel where the request allows one (the toolkit's own reaction depends on
    // whether the window is active, and may just hide it), nothing otherwise.
    void reject() override
    {
        if (m_closingByRequest)
            QProgressDialog::reject();
        else if (m_cancelable)
            emit canceled();
    }

    void closeEvent(QCloseEvent* event) override
    {
        if (!m_cancelable && !m_closingByRequest) {
            event->ignore();
            return;
        }
        QProgressDialog::closeEvent(event);
    }

private:
    const bool m_cancelable;
    bool m_closingByRequest = false;
};

// Return, Enter and Escape answer a box when they come up, not when they go down. A box
// that closes on the press is gone before the key's release: a program that sent the key to
// the box's window (automation, assistive tools) then finds no window for the release and
// leaves the key down, and its repeats answer every later box the moment it opens. Keys
// typed on the keyboard act as before, a moment later.
class AnswerOnKeyRelease : public QObject
{
public:
    explicit AnswerOnKeyRelease(QWidget* box)
        : QObject(box)
        , m_box(box)
    {
        // On the application: the key goes to the box's focused button first.
        qApp->installEventFilter(this);
    }
    ~AnswerOnKeyRelease() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || m_replaying)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || (widget != m_box && !m_box->isAncestorOf(widget)))
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter && key->key() != Qt::Key_Escape)
            return false;
        if (type == QEvent::KeyPress) {
            // A repeat of a key held down since before is no answer.
            if (!key->isAutoRepeat()) {
                m_key = key->key();
                m_modifiers = key->modifiers();
                m_text = key->text();
                m_target = widget;
            }
            return true;
        }
        // A release without its press here belongs to a key pressed before the box opened.
        if (key->isAutoRepeat() || key->key() != m_key)
            return false;
        m_key = 0;
        QKeyEvent press(QEvent::KeyPress, key->key(), m_modifiers, m_text);
        QPointer<AnswerOnKeyRelease> self(this);
        m_replaying = true;
        QCoreApplication::sendEvent(m_target ? m_target.data() : m_box, &press);
        if (self)
            m_replaying = false;
        return false;
    }

private:
    QWidget* const m_box;
    QPointer<QWidget> m_target;
    int m_key = 0;
    Qt::KeyboardModifiers m_modifiers;
    QString m_text;
    bool m_replaying = false;
};

// Runs a box until it is answered and deletes it; the answer, or -1 when the box went with
// its parent meanwhile.
int execBox(QMessageBox* created)
{
    // Guarded: the parent (say a camera's media browser) may be deleted while the box waits,
    // and takes the box with it.
    QPointer<QMessageBox> box(created);
    new AnswerOnKeyRelease(box);
    const int answer = box->exec();
    if (!box)
        return -1;
    delete box.data();
    return answer;
}
} // namespace

void execMessageDialog(QWidget* parent, const QString& title, const QString& message)
{
    execBox(new QMessageBox(QMessageBox::Information, title, message, QMessageBox::Ok, parent));
}

void execQuestionDialog(QuestionObject* info)
{
    if (!info)
        return;
    QPointer<QuestionObject> guard(info);
    const QMessageBox::StandardButtons buttons = info->questionType() == QuestionObject::QT_YesNo
        ? (QMessageBox::Yes | QMessageBox::No)
        : (QMessageBox::Ok | QMessageBox::Cancel);
    auto* box = new QMessageBox(QMessageBox::Warning, info->title(), info->message(), buttons, findParentWidget(info));
    const bool yesNo = info->questionType() == QuestionObject::QT_YesNo;
    if (info->defaultAnswer() == QuestionObject::R_Cancel)
        box->setDefaultButton(yesNo ? QMessageBox::No : QMessageBox::Cancel);
    else
        box->setDefaultButton(yesNo ? QMessageBox::Yes : QMessageBox::Ok);
    const int answer = execBox(box);
    if (!guard)
        return;
    const bool accepted = answer == QMessageBox::Ok || answer == QMessageBox::Yes;
    emit guard->finished(accepted ? QuestionObject::R_Ok : QuestionObject::R_Cancel);
}

void execTextInputDialog(TextInputObject* info)
{
    if (!info)
        return;
    QPointer<TextInputObject> guard(info);
    bool ok = false;
    const QString text = QInputDialog::getText(findParentWidget(info), info->title(), info->message(),
                                               QLineEdit::Normal, info->inputText(), &ok);
    if (!guard)
        return;
    emit guard->finished(ok ? QuestionObject::R_Ok : QuestionObject::R_Cancel, ok ? text : QString());
}

void execListSelectionDialog(ListSelectionObject* info)
{
    if (!info)
        return;
    if (info->selectionMode() == ListSelectionObject::SM_MultiSelection) {
        qCWarning(lcRequestDialogs) << "Multi selection is not supported";
        emit info->finished(true);
        return;
    }
    QPointer<ListSelectionObject> guard(info);
    const QStringList labels = info->rows() ? info->rows()->getLabels() : QStringList();
    bool ok = false;
    const QString chosen = QInputDialog::getItem(findParentWidget(info), info->title(), info->message(), labels,
                                                 info->selectedIndex(), false, &ok, Qt::Dialog);
    if (!guard)
        return;
    KeyValueItem* answer = nullptr;
    // The rows may have changed while the dialog was open: look the label up again.
    if (ok && !chosen.isEmpty() && guard->rows()) {
        const QStringList current = guard->rows()->getLabels();
        answer = guard->rows()->itemAt(current.indexOf(chosen));
    }
    emit guard->finishedSingle(answer);
}

QProgressDialog* openProgressDialog(ProgressObject* info)
{
    if (!info)
        return nullptr;
    auto* dialog = new RequestProgressDialog(info->cancelable(), mainWindowWidget());
    dialog->setModal(true);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setWindowTitle(info->title());
    dialog->setLabelText(info->message());
    if (info->indeterminant())
        dialog->setRange(0, 0);
    else
        dialog->setRange(0, kPercentMaximum);
    if (!info->cancelable())
        dialog->setCancelButtonText(QString());

    QObject::connect(info, &ProgressObject::progressChanged, dialog,
                     [dialog](double progress) {
                         int value = 0;
                         if (progressValue(progress, &value))
                             dialog->setValue(value);
                     });
    QObject::connect(dialog, &QProgressDialog::canceled, info, &ProgressObject::cancel);
    QPointer<ProgressObject> guard(info);
    auto finish = [dialog, guard]() {
        // Closing a progress window reports a cancel; the work has ended, so cut that first.
        QObject::disconnect(dialog, &QProgressDialog::canceled, nullptr, nullptr);
        dialog->closeByRequest();
        if (QWidget* focusTarget = findParentWidget(guard.data()))
            focusTarget->setFocus(Qt::OtherFocusReason);
        dialog->deleteLater();
    };
    QObject::connect(info, &ProgressObject::finished, dialog, finish);
    // A request released without finished() must not leave a modal window behind.
    QObject::connect(info, &QObject::destroyed, dialog, finish);
    int initialValue = 0;
    if (!info->indeterminant() && progressValue(info->progress(), &initialValue))
        dialog->setValue(initialValue);
    dialog->show();
    return dialog;
}
