#pragma once

// Helpers for driving the main window in tests: answering modal boxes that block inside a
// handler, fresh storage between tests, and access to the form's widgets by object name.

#include "cameras/abstractcamera.h"
#include "cameras/cameralistmodel.h"
#include "common/globalsettings.h"
#include "desktop/mainwindow.h"
#include "fields/fieldeditdialog.h"
#include "storage/databasemanager.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <functional>
#include <memory>

namespace desktoptest {

// Long enough for a loaded machine; a passing test never waits this long.
constexpr int kModalWaitMs = 10000;
constexpr int kPollMs = 10;

// Calls `answer` with the first modal widget that is not `skip` once one is active. Meant to
// be armed right before the call that blocks in a modal box. Stops by itself after
// kModalWaitMs; `answered` (when given) tells whether it ran.
inline void whenModal(std::function<void(QWidget*)> answer, bool* answered = nullptr, QWidget* skip = nullptr)
{
    auto* timer = new QTimer(qApp);
    QElapsedTimer clock; // a copy travels with the timer's slot and goes with it
    clock.start();
    if (answered)
        *answered = false;
    timer->setInterval(kPollMs);
    // Guarded: a skipped box that has gone must not hide a new one made at its address.
    QPointer<QWidget> skipped(skip);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, clock, answer, answered, skipped] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal != skipped.data() && modal->isVisible()) {
            timer->stop();
            timer->deleteLater();
            if (answered)
                *answered = true;
            answer(modal);
            return;
        }
        if (clock.elapsed() > kModalWaitMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

// Clicks a standard button of the next message box.
inline void whenMessageBox(QMessageBox::StandardButton button, QString* text = nullptr, bool* answered = nullptr)
{
    whenModal(
        [button, text](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box) {
                modal->close();
                return;
            }
            if (text)
                *text = box->windowTitle() + QLatin1Char('\n') + box->text();
            if (QAbstractButton* b = box->button(button))
                b->click();
            else
                box->reject();
        },
        answered);
}

// Presses Enter in the next message box, where the user's keyboard focus is.
inline void whenEnterInMessageBox(QString* text = nullptr)
{
    whenModal([text](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) {
            modal->close();
            return;
        }
        if (text)
            *text = box->windowTitle() + QLatin1Char('\n') + box->text();
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused && box->isAncestorOf(focused) ? focused : box, Qt::Key_Return);
    });
}

// Chooses `value` in the next item or text input dialog and accepts it (or rejects it when
// `accept` is false).
inline void whenInputDialog(const QString& value, bool accept, QStringList* items = nullptr)
{
    whenModal([value, accept, items](QWidget* modal) {
        auto* dialog = qobject_cast<QInputDialog*>(modal);
        if (!dialog) {
            modal->close();
            return;
        }
        if (items)
            *items = dialog->comboBoxItems();
        if (!accept) {
            dialog->reject();
            return;
        }
        dialog->setTextValue(value);
        dialog->accept();
    });
}

// Sends a key to a window as another program does on X (xdotool key --window): the press at
// once, the release a moment later, each addressed to that window. The program's X connection
// shows each key to the native event filters, then hands it to the window that has the
// keyboard focus, whichever window was addressed. A release whose window has gone or closed
// meanwhile is lost, so the key stays down at the X server, which repeats it into the window
// that takes the keyboard next.
class WindowKeySender
{
public:
    void send(QWidget* addressed, Qt::Key key)
    {
        // The window manager has given the keyboard to the top modal window (should it not
        // come, the key goes where the focus is, as on X).
        (void)QTest::qWaitFor(
            [] {
                QWidget* modal = QApplication::activeModalWidget();
                return !modal || QGuiApplication::focusWindow() == modal->windowHandle();
            },
            kModalWaitMs);
        QPointer<QWindow> window = addressed->windowHandle();
        deliver(window, QEvent::KeyPress, key, nextTime());
        QTimer::singleShot(kPollMs, qApp, [this, window, key] {
            if (window && window->isVisible())
                deliver(window, QEvent::KeyRelease, key, nextTime());
            else
                m_held = key;
            m_releaseDone = true;
        });
    }
    bool releaseDone() const { return m_releaseDone; }
    // The server's repeat of a key left down, reaching a box that has just opened.
    void repeatInto(QWidget* box)
    {
        if (m_held == Qt::Key_unknown)
            return;
        const ulong time = nextTime();
        deliver(box->windowHandle(), QEvent::KeyRelease, m_held, time);
        deliver(box->windowHandle(), QEvent::KeyPress, m_held, time);
    }
    // A key another program sends to `addressed` while another window has the focus: a press
    // and a release marked as sent (XSendEvent), as xdotool sends to a window in the back.
    static void sendAside(QWidget* addressed, Qt::Key key)
    {
        QPointer<QWindow> window = addressed->windowHandle();
        deliver(window, QEvent::KeyPress, key, nextTime(), false, true);
        if (window)
            deliver(window, QEvent::KeyRelease, key, nextTime(), false, true);
    }
    // A key held down in `window` (pressed there when `pressedInIt`, else since before it
    // opened): the server's repeats, each a release and a press of one time, marked as repeats
    // when `marked` (the toolkit marks them only when it read both at once). Whether the window
    // stayed open through the repeats; the key's release comes last.
    static bool holdInto(QWidget* window, Qt::Key key, int repeats, bool pressedInIt, bool marked)
    {
        QPointer<QWidget> guard(window);
        if (pressedInIt)
            deliver(guard->windowHandle(), QEvent::KeyPress, key, nextTime());
        for (int i = 0; i < repeats && guard; ++i) {
            const ulong time = nextTime();
            deliver(guard->windowHandle(), QEvent::KeyRelease, key, time, marked);
            if (guard)
                deliver(guard->windowHandle(), QEvent::KeyPress, key, time, marked);
        }
        QCoreApplication::processEvents();
        const bool stayed = guard && guard->isVisible();
        if (guard)
            deliver(guard->windowHandle(), QEvent::KeyRelease, key, nextTime());
        return stayed;
    }

private:
    // The X server's time of a key event, in milliseconds: later for each.
    static ulong nextTime()
    {
        static ulong time = 1000;
        return time += 5;
    }

    static void deliver(QWindow* addressed, QEvent::Type type, Qt::Key key, ulong time, bool autoRepeat = false,
                        bool sent = false)
    {
        // The X protocol's key event as it reaches the program (xcb_key_press_event_t).
        struct
        {
            quint8 responseType;
            quint8 detail;
            quint16 sequence;
            quint32 time;
            quint32 root;
            quint32 event;
            quint32 child;
            qint16 rootX, rootY, eventX, eventY;
            quint16 state;
            quint8 sameScreen;
            quint8 pad;
        } native{};
        native.responseType = quint8((type == QEvent::KeyPress ? 2 : 3) | (sent ? 0x80 : 0));
        native.time = quint32(time);
        native.event = quint32(addressed->winId());
        long result = 0;
        if (QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", &native, &result))
            return;
        // The toolkit hands it to the focus window, which passes it to its focused widget.
        QWindow* target = QGuiApplication::focusWindow() ? QGuiApplication::focusWindow() : addressed;
        const char ascii = QTest::keyToAscii(key);
        QKeyEvent event(type, key, Qt::NoModifier, ascii ? QString(QChar::fromLatin1(ascii)) : QString(), autoRepeat);
        event.setTimestamp(time);
        QCoreApplication::sendEvent(target, &event);
    }

    Qt::Key m_held = Qt::Key_unknown;
    bool m_releaseDone = false;
};

inline FieldEditDialog* openFieldDialog(QWidget* window, const QString& titlePart = QString())
{
    const QList<FieldEditDialog*> dialogs = window->findChildren<FieldEditDialog*>();
    for (FieldEditDialog* dialog : dialogs) {
        if (dialog->isVisible() && dialog->windowTitle().contains(titlePart))
            return dialog;
    }
    return nullptr;
}

inline QPushButton* button(QWidget* window, const char* name)
{
    return window->findChild<QPushButton*>(QLatin1String(name));
}

inline QTableView* table(QWidget* window)
{
    return window->findChild<QTableView*>(QStringLiteral("tblCameras"));
}

inline void selectRow(QWidget* window, int row)
{
    QTableView* view = table(window);
    view->setCurrentIndex(view->model()->index(row, 0));
    view->selectRow(row);
}

inline QString databaseFile()
{
    return QDir(GlobalSettings::instance()->mainDatabasePath()).filePath(QStringLiteral("main.db"));
}

// Removes every stored row: each test starts without cameras.
inline void wipeStorage()
{
    DatabaseManager::destroyInstance();
    QFile::remove(databaseFile());
}

} // namespace desktoptest
