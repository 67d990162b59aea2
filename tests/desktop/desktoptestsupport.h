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
    QObject::connect(timer, &QTimer::timeout, timer, [timer, clock, answer, answered, skip] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal != skip && modal->isVisible()) {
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
