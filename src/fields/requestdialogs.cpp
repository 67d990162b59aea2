#include "fields/requestdialogs.h"

#include "fields/parentwidget.h"
#include "fields/requestobjects.h"

#include <QInputDialog>
#include <QLoggingCategory>
#include <QCloseEvent>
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
} // namespace

void execQuestionDialog(QuestionObject* info)
{
    if (!info)
        return;
    QPointer<QuestionObject> guard(info);
    const QMessageBox::StandardButtons buttons = info->questionType() == QuestionObject::QT_YesNo
        ? (QMessageBox::Yes | QMessageBox::No)
        : (QMessageBox::Ok | QMessageBox::Cancel);
    // On the heap and guarded: the parent (say a camera's media browser) may be deleted while
    // the box waits, and takes the box with it.
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Warning, info->title(), info->message(), buttons,
                                                findParentWidget(info));
    const bool yesNo = info->questionType() == QuestionObject::QT_YesNo;
    if (info->defaultAnswer() == QuestionObject::R_Cancel)
        box->setDefaultButton(yesNo ? QMessageBox::No : QMessageBox::Cancel);
    else
        box->setDefaultButton(yesNo ? QMessageBox::Yes : QMessageBox::Ok);
    const int answer = box->exec();
    delete box.data();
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
