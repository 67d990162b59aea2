#include "fields/requestdialogs.h"

#include "fields/parentwidget.h"
#include "fields/requestobjects.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCloseEvent>
#include <QInputDialog>
#include <QKeyEvent>
#include <QWindow>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>

#include <cmath>
#include <functional>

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

// Return, Enter and Escape answer a modal window when they come up, not when they go down. A
// window that closes on the press is gone before the key's release: a program that sent the
// key to the window (automation, assistive tools) then finds no window for the release and
// leaves the key down, and its repeats answer every later window the moment it opens. Keys
// typed on the keyboard act as before, a moment later.
//
// A key sent to one window acts on that window or on nothing. The X connection hands a key to
// the window that has the keyboard focus, whichever window the sender named: a Return sent to
// a box that another box covers would answer the covering one, unread. While a modal window
// is up, a key named for another window of the program is dropped.
class ModalKeyRule : public QObject, public QAbstractNativeEventFilter
{
public:
    explicit ModalKeyRule(QObject* parent)
        : QObject(parent)
    {
        // On the application: the key goes to the window's focused button first.
        qApp->installEventFilter(this);
        qApp->installNativeEventFilter(this);
    }
    ~ModalKeyRule() override
    {
        // Deleted with the application, which is then no longer there to be asked.
        if (QCoreApplication* app = QCoreApplication::instance()) {
            app->removeEventFilter(this);
            app->removeNativeEventFilter(this);
        }
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, long*) override
    {
        if (eventType != "xcb_generic_event_t" || !message)
            return false;
        // The X protocol's key press and release (xcb_key_press_event_t): the window the
        // event was sent to follows the code, time and root window.
        struct KeyOnTheWire
        {
            quint8 responseType;
            quint8 detail;
            quint16 sequence;
            quint32 time;
            quint32 root;
            quint32 event;
        };
        const auto* key = static_cast<const KeyOnTheWire*>(message);
        const int type = key->responseType & 0x7f; // the top bit marks a sent event
        if (type != kXKeyPress && type != kXKeyRelease)
            return false;
        return !actsOnModal(WId(key->event));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || m_replaying)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        QWidget* modal = QApplication::activeModalWidget();
        if (!widget || !modal || (widget != modal && !modal->isAncestorOf(widget)))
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
                m_pressedIn = modal;
            }
            return true;
        }
        // A release without its press in this window belongs to a key pressed before it opened.
        if (key->isAutoRepeat() || key->key() != m_key || m_pressedIn != modal)
            return false;
        m_key = 0;
        m_pressedIn = nullptr;
        QKeyEvent press(QEvent::KeyPress, key->key(), m_modifiers, m_text);
        QPointer<QWidget> receiver(widget);
        m_replaying = true;
        QCoreApplication::sendEvent(m_target ? m_target.data() : modal, &press);
        m_replaying = false;
        return !receiver;
    }

private:
    static constexpr int kXKeyPress = 2;
    static constexpr int kXKeyRelease = 3;

    // Whether a key sent to the window `id` may act: always while no modal window is up (the
    // toolkit's own rules apply), else only when it was sent to the modal window or to a
    // window of its own (a list that drops down from it). Windows not of this program are
    // left to the toolkit, which ignores them.
    static bool actsOnModal(WId id)
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || QApplication::activePopupWidget())
            return true;
        QWidget* addressed = QWidget::find(id);
        if (!addressed) {
            const QWindowList windows = QGuiApplication::allWindows();
            for (QWindow* window : windows) {
                if (window->handle() && window->winId() == id)
                    return false;
            }
            return true;
        }
        for (QWidget* w = addressed; w; w = w->parentWidget()) {
            if (w == modal)
                return true;
        }
        return false;
    }

    QPointer<QWidget> m_target;
    QPointer<QWidget> m_pressedIn;
    int m_key = 0;
    Qt::KeyboardModifiers m_modifiers;
    QString m_text;
    bool m_replaying = false;
};

// Runs a dialog until it is answered and deletes it; the answer, or -1 when the dialog went
// with its parent meanwhile. `readBack` sees the answered dialog before it goes.
int execDialog(QDialog* created, const std::function<void(QDialog*)>& readBack = {})
{
    installModalKeyRule();
    // Guarded: the parent (say a camera's media browser) may be deleted while the dialog
    // waits, and takes the dialog with it.
    QPointer<QDialog> dialog(created);
    const int answer = dialog->exec();
    if (!dialog)
        return -1;
    if (readBack)
        readBack(dialog);
    delete dialog.data();
    return answer;
}
} // namespace

void installModalKeyRule()
{
    static QPointer<ModalKeyRule> rule;
    if (!rule && qApp)
        rule = new ModalKeyRule(qApp);
}

int execModalDialog(QDialog* dialog)
{
    return dialog ? execDialog(dialog) : -1;
}

void execMessageDialog(QWidget* parent, const QString& title, const QString& message)
{
    execDialog(new QMessageBox(QMessageBox::Information, title, message, QMessageBox::Ok, parent));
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
    const int answer = execDialog(box);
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
    // The toolkit's getText, run under the modal key rule.
    auto* dialog = new QInputDialog(findParentWidget(info));
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setWindowTitle(info->title());
    dialog->setLabelText(info->message());
    dialog->setTextEchoMode(QLineEdit::Normal);
    dialog->setTextValue(info->inputText());
    QString text;
    const int answer = execDialog(dialog, [&text](QDialog* d) { text = static_cast<QInputDialog*>(d)->textValue(); });
    if (!guard)
        return;
    const bool ok = answer == QDialog::Accepted;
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
    // The toolkit's getItem (not editable), run under the modal key rule.
    auto* dialog = new QInputDialog(findParentWidget(info), Qt::Dialog);
    dialog->setWindowTitle(info->title());
    dialog->setLabelText(info->message());
    dialog->setComboBoxItems(labels);
    dialog->setTextValue(labels.value(info->selectedIndex()));
    dialog->setComboBoxEditable(false);
    dialog->setInputMethodHints(Qt::ImhNone);
    QString chosen;
    const int answer = execDialog(dialog, [&chosen](QDialog* d) { chosen = static_cast<QInputDialog*>(d)->textValue(); });
    if (!guard)
        return;
    KeyValueItem* result = nullptr;
    // The rows may have changed while the dialog was open: look the label up again.
    if (answer == QDialog::Accepted && !chosen.isEmpty() && guard->rows()) {
        const QStringList current = guard->rows()->getLabels();
        result = guard->rows()->itemAt(current.indexOf(chosen));
    }
    emit guard->finishedSingle(result);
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
