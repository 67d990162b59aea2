#include "fields/requestdialogs.h"

#include "fields/parentwidget.h"
#include "fields/requestobjects.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCloseEvent>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QWindow>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QScreen>
#include <QTimer>

#include <climits>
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

// Return, Enter and Escape act on any window of the program when they come up, not when they go
// down. A window that closes on the press is gone before the key's release: a program that sent
// the key to the window (automation, assistive tools) then finds no window for the release and
// leaves the key down, and its repeats act on every window that takes the keyboard next. So the
// press is held and acts at its release in the same window; a release whose press came before
// the window opened, or went to another window, does nothing, a key whose window lost the
// keyboard while it was down does nothing, and a repeat of a key held down acts on no window.
// Keys typed on the keyboard act as before, a moment later; a key typed while
// one of these is still held lets the held one act first, so that keys act in the order typed.
//
// A key sent to one window acts on that window or on nothing. The X connection hands a key to
// the window that has the keyboard focus, whichever window the sender named: a Return sent to
// a box that another box covers would answer the covering one, unread, and an Escape sent to
// one window would close the one in front. While a modal window is up, a key named for another
// window of the program is dropped; otherwise a key another program sent to one of the
// program's windows is dropped when another of them has the focus.
class KeyReleaseRule : public QObject, public QAbstractNativeEventFilter
{
public:
    explicit KeyReleaseRule(QObject* parent)
        : QObject(parent)
    {
        // On the application: the key goes to the window's focused button first.
        qApp->installEventFilter(this);
        qApp->installNativeEventFilter(this);
        m_releaseWait.setSingleShot(true);
        m_releaseWait.setInterval(kRepeatWaitMs);
        connect(&m_releaseWait, &QTimer::timeout, this, [this] {
            if (m_key)
                actHeldKey();
        });
    }
    ~KeyReleaseRule() override
    {
        // Deleted with the application, which is then no longer there to be asked.
        if (QCoreApplication* app = QCoreApplication::instance()) {
            app->removeEventFilter(this);
            app->removeNativeEventFilter(this);
        }
    }

    // Whether a key is held: pressed, or let go and waiting for the repeat wait to end.
    bool holdsKey() const { return m_key != 0; }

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
        const int type = key->responseType & 0x7f;
        if (type != kXKeyPress && type != kXKeyRelease)
            return false;
        const bool sentByAProgram = (key->responseType & 0x80) != 0;
        return !mayAct(WId(key->event), sentByAProgram);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::Hide || type == QEvent::WindowDeactivate) {
            // Shown again, the window did not see the press. Left for another program, it
            // does not see the release either (that goes to the program with the keyboard),
            // and the user comes back to it with the key long up. A key already let go in it
            // still acts.
            if (m_key && watched == m_pressedIn.data() && (type == QEvent::Hide || !m_releaseWait.isActive()))
                forget();
            return false;
        }
        if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || m_replaying)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const bool acting = actsOnRelease(key->key());
        if (type == QEvent::KeyPress) {
            if (key->isAutoRepeat() || repeatsLastRelease(key)) {
                if (!acting)
                    return false;
                if (key->key() == m_key)
                    m_releaseWait.stop(); // still down: the release was its repeat's
                key->accept(); // answered here: not handed on to the parents
                return true;
            }
            // Typed while a held key is still down: the held key acts first. A key whose
            // window the held one closed goes nowhere.
            if (m_key && !actHeldKeyBefore(widget))
                return true;
            if (!acting)
                return false;
            m_key = key->key();
            m_modifiers = key->modifiers();
            m_text = key->text();
            m_scanCode = key->nativeScanCode();
            m_virtualKey = key->nativeVirtualKey();
            m_nativeModifiers = key->nativeModifiers();
            m_target = widget;
            m_pressedIn = widget->window();
            key->accept();
            return true;
        }
        if (!acting)
            return false;
        m_lastReleasedKey = key->key();
        m_lastReleaseTime = key->timestamp();
        if (key->isAutoRepeat() || key->key() != m_key)
            return false;
        // A release without its press in this window belongs to a key pressed elsewhere.
        if (m_pressedIn != widget->window()) {
            forget();
            return false;
        }
        if (key->timestamp() != 0) {
            // The X server repeats a held key as a release and a press of one time, and the
            // toolkit marks them as a repeat only when it has read both; read one at a time,
            // the release looks like the key's own. The key acts once no press followed.
            m_releaseWait.start();
            return false;
        }
        QPointer<QWidget> receiver(widget);
        actHeldKey();
        return !receiver;
    }

private:
    static constexpr int kXKeyPress = 2;
    static constexpr int kXKeyRelease = 3;

    // Long enough for the press of a repeat to come after its release, short beside a
    // keystroke (a key typed meanwhile lets the held one act first anyway).
    static constexpr int kRepeatWaitMs = 50;

    static bool actsOnRelease(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape; }

    // A press with the time of the same key's last release: the server's repeat of a key
    // held down, even when the toolkit did not see it as one.
    bool repeatsLastRelease(const QKeyEvent* key) const
    {
        return key->timestamp() != 0 && key->key() == m_lastReleasedKey && key->timestamp() == m_lastReleaseTime;
    }

    void forget()
    {
        m_releaseWait.stop();
        m_key = 0;
        m_target = nullptr;
        m_pressedIn = nullptr;
    }

    // The held press, handed to where it was pressed.
    void actHeldKey()
    {
        QPointer<QWidget> target = m_target ? m_target : m_pressedIn;
        QKeyEvent press(QEvent::KeyPress, m_key, m_modifiers, m_scanCode, m_virtualKey, m_nativeModifiers, m_text);
        forget();
        if (!target || !target->isVisible())
            return;
        m_replaying = true;
        QCoreApplication::sendEvent(target, &press);
        m_replaying = false;
    }

    // Acts the held key ahead of a key pressed in `next` (when both are in one window; one
    // that went to another window is dropped); whether `next` still takes keys.
    bool actHeldKeyBefore(QWidget* next)
    {
        if (m_pressedIn != next->window()) {
            forget();
            return true;
        }
        QPointer<QWidget> guard(next);
        actHeldKey();
        return guard && guard->isVisible();
    }

    // The program's window with the X id `id`, as its top-level window, or null for a window
    // of another program.
    static QWindow* topLevelOf(WId id)
    {
        if (QWidget* widget = QWidget::find(id))
            return widget->window()->windowHandle();
        const QWindowList windows = QGuiApplication::allWindows();
        for (QWindow* window : windows) {
            if (window->handle() && window->winId() == id) {
                while (window->parent())
                    window = window->parent();
                return window;
            }
        }
        return nullptr;
    }

    // Whether a key addressed to the window `id` may act. While a modal window is up, only
    // when it was addressed to the modal window or to a window of its own (a list that drops
    // down from it). Otherwise a key that a program sent to one of our windows acts only while
    // that window has the focus, where the toolkit hands it; keys from the keyboard go to the
    // focus anyway. Windows of other programs are left to the toolkit, which ignores them.
    static bool mayAct(WId id, bool sentByAProgram)
    {
        if (QApplication::activePopupWidget())
            return true;
        if (QWidget* modal = QApplication::activeModalWidget()) {
            QWidget* addressed = QWidget::find(id);
            if (!addressed)
                return !topLevelOf(id);
            for (QWidget* w = addressed; w; w = w->parentWidget()) {
                if (w == modal)
                    return true;
            }
            return false;
        }
        if (!sentByAProgram)
            return true;
        QWindow* addressed = topLevelOf(id);
        QWindow* focus = QGuiApplication::focusWindow();
        if (!addressed || !focus)
            return true;
        while (focus->parent())
            focus = focus->parent();
        return addressed == focus;
    }

    QPointer<QWidget> m_target;
    QPointer<QWidget> m_pressedIn;
    int m_key = 0;
    Qt::KeyboardModifiers m_modifiers;
    QString m_text;
    quint32 m_scanCode = 0;
    quint32 m_virtualKey = 0;
    quint32 m_nativeModifiers = 0;
    bool m_replaying = false;
    QTimer m_releaseWait; // from the held key's release to its action
    int m_lastReleasedKey = 0;
    ulong m_lastReleaseTime = 0;
};

// Runs a dialog until it is answered and deletes it; the answer, or -1 when the dialog went
// with its parent meanwhile. `readBack` sees the answered dialog before it goes.
int execDialog(QDialog* created, const std::function<void(QDialog*)>& readBack = {})
{
    installKeyReleaseRule();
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
// The available area of the screen a window over parent opens on.
QRect availableArea(const QWidget* parent)
{
    QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// The longest start of text, in whole characters, that wraps within a third of the screen's
// height at the narrowest width a window gives its text; the whole text when it fits.
QString fittingStart(const QString& text, const QFont& font, const QRect& screen)
{
    if (screen.isEmpty())
        return text;
    const QFontMetrics metrics(font);
    const int width = qMax(100, qMin(screen.width() / 2, 500) - 100);
    const int budget = screen.height() / 3;
    const auto fits = [&](int length) {
        const QRect needed = metrics.boundingRect(QRect(0, 0, width, INT_MAX), Qt::TextWordWrap | Qt::TextWrapAnywhere,
                                                  text.left(length));
        return needed.height() <= budget;
    };
    if (fits(text.size()))
        return text;
    int low = 0;
    int high = text.size();
    while (low < high) {
        const int middle = low + (high - low + 1) / 2;
        if (fits(middle))
            low = middle;
        else
            high = middle - 1;
    }
    if (low > 0 && text.at(low - 1).isHighSurrogate())
        --low;
    return text.left(low);
}

// A dialog's label as it fits the screen: the start of the text that fits, wrapped, with a
// break allowed inside a word too long for a line (a label wraps at word ends only). `setText`
// is the dialog's own setter, which sizes the dialog for the text.
template <typename Dialog>
void setFittedLabel(Dialog* dialog, const QString& text, void (Dialog::*setText)(const QString&))
{
    const QString start = fittingStart(text, dialog->font(), availableArea(dialog->parentWidget()));
    constexpr int kLongestUnbrokenRun = 40;
    QString shown;
    int run = 0;
    for (const QChar c : start) {
        if (run >= kLongestUnbrokenRun && !c.isLowSurrogate()) {
            shown += QChar(0x200B); // zero-width space: a line may break here
            run = 0;
        }
        shown += c;
        run = c.isSpace() ? 0 : run + 1;
    }
    if (start.size() < text.size())
        shown += QStringLiteral("...");
    // Wrapped before the text is set, so that the dialog is sized for the wrapped text.
    if (auto* label = dialog->template findChild<QLabel*>())
        label->setWordWrap(true);
    (dialog->*setText)(shown);
    if (auto* label = dialog->template findChild<QLabel*>())
        label->setWordWrap(true);
}

// A message box that stays on its screen whatever its text. The toolkit's box grows with its
// text without bound (a camera's or a script's long text made it taller than the screen, its
// buttons out of reach): the text shown is what fits a third of the screen's height, the
// whole text goes into the box's details, which scroll; and the box is kept within the
// screen, whose size the toolkit's own fitting does not respect on small screens either.
class ScreenBoundMessageBox : public QMessageBox
{
public:
    ScreenBoundMessageBox(Icon icon, const QString& title, const QString& text, StandardButtons buttons,
                          QWidget* parent)
        : QMessageBox(icon, title, QString(), buttons, parent)
    {
        const QString shown = fittingStart(text, font(), available());
        setText(shown.size() == text.size() ? text : shown + QStringLiteral("..."));
        if (shown.size() < text.size())
            setDetailedText(text);
    }

    bool event(QEvent* e) override
    {
        const bool result = QMessageBox::event(e);
        if (e->type() == QEvent::LayoutRequest)
            keepOnScreen();
        return result;
    }

protected:
    void showEvent(QShowEvent* e) override
    {
        QMessageBox::showEvent(e);
        keepOnScreen();
    }
    // The toolkit sizes the box anew when its details open or close.
    void resizeEvent(QResizeEvent* e) override
    {
        QMessageBox::resizeEvent(e);
        keepOnScreen();
    }

private:
    QRect available() const { return availableArea(parentWidget()); }

    void keepOnScreen()
    {
        const QRect screen = available();
        if (screen.isEmpty() || m_fitting)
            return;
        m_fitting = true;
        const QSize frame = frameGeometry().size() - size();
        const QSize bound = screen.size() - frame;
        if (width() > bound.width() || height() > bound.height()) {
            const int w = qMin(width(), bound.width());
            int h = layout() && layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(w) : height();
            setFixedSize(w, qMin(h, bound.height()));
        }
        const QRect placed = frameGeometry();
        if (!screen.contains(placed)) {
            move(qBound(screen.left(), placed.left(), qMax(screen.left(), screen.right() + 1 - placed.width())),
                 qBound(screen.top(), placed.top(), qMax(screen.top(), screen.bottom() + 1 - placed.height())));
        }
        m_fitting = false;
    }

    bool m_fitting = false;
};

} // namespace

namespace {
QPointer<KeyReleaseRule> keyReleaseRule;
} // namespace

void installKeyReleaseRule()
{
    if (!keyReleaseRule && qApp)
        keyReleaseRule = new KeyReleaseRule(qApp);
}

bool keyReleaseRuleHoldsKey()
{
    return keyReleaseRule && keyReleaseRule->holdsKey();
}

int execModalDialog(QDialog* dialog)
{
    return dialog ? execDialog(dialog) : -1;
}

void execMessageDialog(QWidget* parent, const QString& title, const QString& message)
{
    execDialog(new ScreenBoundMessageBox(QMessageBox::Information, title, message, QMessageBox::Ok, parent));
}

void execQuestionDialog(QuestionObject* info)
{
    if (!info)
        return;
    QPointer<QuestionObject> guard(info);
    const QMessageBox::StandardButtons buttons = info->questionType() == QuestionObject::QT_YesNo
        ? (QMessageBox::Yes | QMessageBox::No)
        : (QMessageBox::Ok | QMessageBox::Cancel);
    auto* box = new ScreenBoundMessageBox(QMessageBox::Warning, info->title(), info->message(), buttons,
                                          findParentWidget(info));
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
    // The toolkit's getText, run under the key release rule.
    auto* dialog = new QInputDialog(findParentWidget(info));
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setWindowTitle(info->title());
    setFittedLabel(dialog, info->message(), &QInputDialog::setLabelText);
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
    // The toolkit's getItem (not editable), run under the key release rule.
    auto* dialog = new QInputDialog(findParentWidget(info), Qt::Dialog);
    dialog->setWindowTitle(info->title());
    setFittedLabel(dialog, info->message(), &QInputDialog::setLabelText);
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
    setFittedLabel<QProgressDialog>(dialog, info->message(), &QProgressDialog::setLabelText);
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
