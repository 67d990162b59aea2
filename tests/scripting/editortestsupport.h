#pragma once

// Answers the script editor's own modal questions and file dialogs from a test: each helper is
// armed right before the call that blocks, finds the box once it is up and answers it.

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>

namespace editortest {

// Long enough for a loaded machine; a passing test never waits this long.
constexpr int kModalWaitMs = 10000;

// The answerers still waiting.
inline QList<QPointer<QTimer>>& armedAnswerers()
{
    static QList<QPointer<QTimer>> timers;
    return timers;
}

// Stops every answerer that is still waiting: call it after each test, so that an answer
// armed for a question that never came cannot answer the next test's boxes.
inline void disarmAll()
{
    for (const QPointer<QTimer>& timer : armedAnswerers())
        delete timer.data();
    armedAnswerers().clear();
}

// The event-loop level at which the next box's own loop runs, while an answer arms the answer
// to what follows it (0: one level below where the answer is armed).
inline int& nextBoxLevel()
{
    static int level = 0;
    return level;
}

// Calls answer with the first modal widget once one is up and its own event loop runs (a box
// answered while it is still being shown would be hidden before its loop starts, which then
// never ends); gives up after kModalWaitMs.
inline void whenModal(std::function<void(QWidget*)> answer)
{
    auto* timer = new QTimer(qApp);
    armedAnswerers().append(timer);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    const int boxLevel = nextBoxLevel() > 0 ? nextBoxLevel() : QThread::currentThread()->loopLevel() + 1;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, clock, answer, boxLevel] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible() && QThread::currentThread()->loopLevel() >= boxLevel) {
            timer->stop();
            timer->deleteLater();
            answer(modal);
            return;
        }
        if (clock->elapsed() > kModalWaitMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

// What a helper saw.
struct Answered
{
    int count = 0;
    QString text; // message box: title + "\n" + text; file dialog: caption + "\n" + folder
};

// Clicks a button of the next message box; then (when given) arms the answer to what follows.
inline void whenQuestion(QMessageBox::StandardButton button, Answered* seen = nullptr,
                         std::function<void()> then = nullptr)
{
    whenModal([button, seen, then](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) {
            modal->close();
            return;
        }
        if (seen) {
            ++seen->count;
            seen->text = box->windowTitle() + QLatin1Char('\n') + box->text();
        }
        if (then) {
            // What follows opens once this box has closed, at this box's level.
            nextBoxLevel() = QThread::currentThread()->loopLevel();
            then();
            nextBoxLevel() = 0;
        }
        if (QAbstractButton* b = box->button(button))
            b->click();
        else
            box->reject();
    });
}

// Chooses path in the next file dialog, or cancels it when path is empty.
inline void whenFileDialog(const QString& path, Answered* seen = nullptr)
{
    whenModal([path, seen](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog) {
            modal->close();
            return;
        }
        if (seen) {
            ++seen->count;
            seen->text = dialog->windowTitle() + QLatin1Char('\n') + dialog->directory().absolutePath();
        }
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        // The folder first: a bare name in the name field is read against the dialog's folder.
        const QFileInfo file(path);
        dialog->setDirectory(file.absolutePath());
        dialog->selectFile(file.fileName());
        // Through the base: the file dialog checks the chosen name in its own accept().
        static_cast<QDialog*>(dialog)->accept();
    });
}

} // namespace editortest
