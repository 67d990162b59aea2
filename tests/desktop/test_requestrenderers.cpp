#include "kxtest.h"

#include "desktoptestsupport.h"

#include "automation/commandserverdialog.h"
#include "automation/scriptexecutordialog.h"
#include "cameras/ricoh/ricohthetascamera.h"
#include "cameras/virtual/virtualcamera.h"
#include "fields/fieldtypes.h"
#include "fields/requestdialogs.h"
#include "fields/requestobjects.h"
#include "desktop/settingsdialog.h"
#include "live/abstractlivestreamdecoder.h"
#include "media/downloadmanagerdialog.h"
#include "media/mediabrowserdialog.h"
#include "oscfakecamera.h"
#include "scripting/scripteditorwindow.h"

#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QScreen>
#include <QTextEdit>
#include <QWindow>

#include <memory>

using namespace desktoptest;

Q_DECLARE_METATYPE(KeyValueItem*)

namespace {

// Waits until every key handed to the program has done what it does: a Return, Enter or
// Escape let go acts only once no repeat followed it. Whether that came.
bool keysSettled()
{
    return QTest::qWaitFor([] { return !keyReleaseRuleHoldsKey(); }, kModalWaitMs);
}

// Another program takes the keyboard from `window` (no window of the program is active), and
// gives it back later.
void keyboardTakenFrom(QWidget* window)
{
    QApplication::setActiveWindow(nullptr);
    QApplication::setActiveWindow(window);
}

// Reports a failure from one of its own slots and then goes on with its own state, as a
// driver or a preview's decoder does while it handles a network reply.
class FailingSender : public QObject
{
    Q_OBJECT
public:
    void fail()
    {
        emit showMessageDialog(QStringLiteral("Error"), QStringLiteral("The stream was lost."));
        m_failures.append(QStringLiteral("stream lost"));
        returned = true;
    }
    bool returned = false;

signals:
    void showMessageDialog(QString title, QString message);

private:
    QStringList m_failures;
};

} // namespace

// Every request signal of the main window becomes its dialog, and the answer travels back
// through the request object. Modal boxes are answered by a timer that finds the active
// modal widget.
class TestRequestRenderers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        wipeStorage();
        qRegisterMetaType<QuestionObject::Result>();
        qRegisterMetaType<KeyValueItem*>();
        m_window = new MainWindow;
        m_window->show();
    }
    void cleanupTestCase()
    {
        delete m_camera.data();
        delete m_window;
        wipeStorage();
    }

    void message();
    void messageOutlivesItsSender_data();
    void messageOutlivesItsSender();
    void previewFailureAnsweredAfterTheCameraWent_data();
    void previewFailureAnsweredAfterTheCameraWent();
    void longTextFitsTheScreen_data();
    void longTextFitsTheScreen();
    void question_data();
    void question();
    void keySentToTheWindowAnswersOnRelease_data();
    void keySentToTheWindowAnswersOnRelease();
    void releaseWithoutItsPressAnswersNothing_data();
    void releaseWithoutItsPressAnswersNothing();
    void keySentToAWindowInTheBackActsOnNothing_data();
    void keySentToAWindowInTheBackActsOnNothing();
    void keysTypedWithRolloverActInOrder_data();
    void keysTypedWithRolloverActInOrder();
    void cameraRequestsAreRelayed();
    void progress_data();
    void progress();
    void textInput_data();
    void textInput();
    void listSelection_data();
    void listSelection();
    void listSelectionRefusesMultiSelection();
    void fieldDialog_data();
    void fieldDialog();
    void parentWidget();

private:
    QWidget* openWindow(const QString& kind);
    void keySentToAWindow(const QString& kind, Qt::Key key, const QString& expected, const QString& second);
    bool boxStaysOpen(bool question, const std::function<void(QWidget*)>& keys);

    MainWindow* m_window = nullptr;
    QPointer<VirtualCamera> m_camera; // the camera whose controls a test opens
};

// Opens a question box (else a message box), hands it `keys`, and tells whether it stayed
// open without an answer.
bool TestRequestRenderers::boxStaysOpen(bool question, const std::function<void(QWidget*)>& keys)
{
    QuestionObject request("Q", "Really?", m_window);
    QSignalSpy answers(&request, &QuestionObject::finished);
    bool stayed = false;
    bool shown = false;
    whenModal(
        [&](QWidget* modal) {
            QPointer<QWidget> box = modal;
            keys(modal);
            const bool settled = keysSettled();
            stayed = settled && box && box->isVisible() && answers.isEmpty();
            if (box)
                box->close();
        },
        &shown);
    if (question)
        emit m_window->showQuestionDialog(&request);
    else
        emit m_window->showMessageDialog("Title", "Some text");
    const bool answered = QTest::qWaitFor([&shown] { return shown; }, kModalWaitMs)
        && QTest::qWaitFor([] { return !QApplication::activeModalWidget(); }, kModalWaitMs);
    return answered && stayed;
}

// Opens one of the program's windows that are no modal boxes, as the main window does, and
// gives it the keyboard.
QWidget* TestRequestRenderers::openWindow(const QString& kind)
{
    QWidget* window = nullptr;
    if (kind == "command server") {
        m_window->findChild<QAction*>("actionCommand_server")->trigger();
        window = m_window->findChild<CommandServerDialog*>();
    } else if (kind == "executor") {
        m_window->findChild<QAction*>("actionScript_executor")->trigger();
        for (ScriptExecutorDialog* dialog : m_window->findChildren<ScriptExecutorDialog*>()) {
            if (dialog->isVisible())
                window = dialog;
        }
    } else if (kind == "media browser") {
        // Without a camera: nothing to load, so no error box comes up beside it.
        auto* browser = new MediaBrowserDialog(nullptr, m_window);
        connect(browser, &QDialog::finished, browser, &QObject::deleteLater);
        browser->show();
        window = browser;
    } else if (kind == "camera controls") {
        if (!m_camera) {
            m_camera = new VirtualCamera("Keys", CameraModel::VirtualCamera);
            QMetaObject::invokeMethod(m_window, "handleNewCamera", Q_ARG(AbstractCamera*, m_camera.data()));
        }
        m_camera->showCameraControls();
        window = openFieldDialog(m_window, "Camera controls");
    } else if (kind == "download manager") {
        m_window->findChild<QAction*>("actionDownload_manager")->trigger();
        window = m_window->findChild<DownloadManagerDialog*>();
    }
    if (!window)
        return nullptr;
    window->activateWindow();
    (void)QTest::qWaitFor([window] { return QGuiApplication::focusWindow() == window->windowHandle(); }, kModalWaitMs);
    return window;
}

void TestRequestRenderers::message()
{
    bool shown = false;
    QMessageBox::StandardButtons buttons;
    whenModal([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            shown = true;
            QMessageBox* shown = box;
            buttons = shown->standardButtons();
            QCOMPARE(shown->windowTitle(), QString("Title"));
            QCOMPARE(shown->text(), QString("Some text"));
            QCOMPARE(shown->parentWidget(), static_cast<QWidget*>(m_window));
            QCOMPARE(shown->icon(), QMessageBox::Information);
        }
        modal->close();
    });
    emit m_window->showMessageDialog("Title", "Some text");
    QTRY_VERIFY_WITH_TIMEOUT(shown, kModalWaitMs);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

void TestRequestRenderers::messageOutlivesItsSender_data()
{
    QTest::addColumn<bool>("deleteLater");
    QTest::newRow("deleted") << false;
    QTest::newRow("deleted later, as a removed camera") << true;
}

// The box waits for the user in an event loop of its own, where the sender can go (a camera
// disconnects or is removed, a preview's decoder with it). It opens once the sender's emit
// has returned, so that nothing returns into a deleted sender.
void TestRequestRenderers::messageOutlivesItsSender()
{
    QFETCH(bool, deleteLater);
    auto* sender = new FailingSender;
    QPointer<FailingSender> guard(sender);
    connect(sender, &FailingSender::showMessageDialog, m_window, &MainWindow::showMessageDialog);
    bool senderHadReturned = false;
    bool senderGoneMeanwhile = false;
    bool answered = false;
    whenModal(
        [&](QWidget* modal) {
            senderHadReturned = guard && guard->returned;
            if (deleteLater)
                guard->deleteLater();
            else
                delete guard.data();
            senderGoneMeanwhile = QTest::qWaitFor([&guard] { return guard.isNull(); }, kModalWaitMs);
            modal->close();
        },
        &answered);
    sender->fail();
    QTRY_VERIFY_WITH_TIMEOUT(answered, kModalWaitMs);
    QVERIFY(senderHadReturned);
    QVERIFY(senderGoneMeanwhile);
}

void TestRequestRenderers::previewFailureAnsweredAfterTheCameraWent_data()
{
    QTest::addColumn<bool>("removed"); // else disconnected
    QTest::newRow("camera disconnected") << false;
    QTest::newRow("camera removed") << true;
}

// A Theta whose preview stream ends tells the user; while the box waits, the camera
// disconnects (which deletes the preview's decoder) or is removed. Answering it afterwards
// returns into nothing that is gone.
void TestRequestRenderers::previewFailureAnsweredAfterTheCameraWent()
{
    QFETCH(bool, removed);
    OscFakeCamera fake(OscFakeCamera::ThetaV);
    QVERIFY(fake.start());
    fake.livePreview().pictures = 3; // then the camera ends the stream
    auto* camera = new RicohThetaSCamera("Theta", CameraModel::RicohThetaV);
    QPointer<RicohThetaSCamera> guard(camera);
    auto release = qScopeGuard([&guard] { delete guard.data(); });
    camera->update_ip("127.0.0.1");
    camera->update_port(fake.port());
    camera->update_updateInterval(50);
    camera->setRequestTimeout(kModalWaitMs); // a loaded machine's slow answer is no failure
    QVERIFY(QMetaObject::invokeMethod(m_window, "handleNewCamera", Q_ARG(AbstractCamera*, camera)));
    camera->connectToCamera();
    QTRY_COMPARE_WITH_TIMEOUT(camera->connectionState(), AbstractCamera::CS_Connected, kModalWaitMs);

    QPointer<AbstractLiveStreamDecoder> decoder;
    QString text;
    bool decoderGoneMeanwhile = false;
    bool answered = false;
    whenModal(
        [&](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal))
                text = box->text();
            if (removed)
                delete guard.data();
            else if (guard)
                guard->disconnectFromCamera();
            decoderGoneMeanwhile = decoder.isNull();
            modal->close();
        },
        &answered);
    QVERIFY(camera->startLivePreview(CommandCallback(), true));
    decoder = camera->getLiveStreamDecoder();
    QVERIFY(decoder);
    QTRY_VERIFY_WITH_TIMEOUT(answered, kModalWaitMs);
    QVERIFY(decoderGoneMeanwhile);
    QVERIFY2(text.contains("preview"), qPrintable(text));
    QCOMPARE(guard.isNull(), removed);
    if (!removed)
        QCOMPARE(guard->connectionState(), AbstractCamera::CS_Disconnected);
}

void TestRequestRenderers::longTextFitsTheScreen_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QStringList lines;
    for (int i = 0; i < 3000; ++i)
        lines.append(QString("line %1").arg(i));
    const QString words = QString("word ").repeated(12000);
    for (const char* kind : {"message", "question", "text input", "list selection", "progress"}) {
        const QString row = QString(kind) + ", ";
        QTest::newRow(qPrintable(row + "60,000 characters in one word")) << QString(kind) << QString(60000, 'm');
        QTest::newRow(qPrintable(row + "60,000 characters in words")) << QString(kind) << words;
        QTest::newRow(qPrintable(row + "3,000 lines")) << QString(kind) << lines.join('\n');
        QTest::newRow(qPrintable(row + "short")) << QString(kind) << QString("Some text");
    }
}

// However long its text, a window a request opens fits the screen with its buttons; a message
// or question box holds the whole text.
void TestRequestRenderers::longTextFitsTheScreen()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QRect screen;
    QRect box;
    QList<QRect> buttons;
    QString shown;
    QString details;
    const auto measure = [&](QWidget* window) {
        if (auto* messageBox = qobject_cast<QMessageBox*>(window)) {
            // With its details open, where the whole text is.
            for (QAbstractButton* button : messageBox->findChildren<QAbstractButton*>()) {
                if (button->text().contains("Details")) {
                    button->click();
                    (void)QTest::qWaitFor(
                        [messageBox] {
                            auto* edit = messageBox->findChild<QTextEdit*>();
                            return edit && edit->isVisible();
                        },
                        kModalWaitMs);
                }
            }
            shown = messageBox->text();
            details = messageBox->detailedText();
        }
        screen = window->screen()->availableGeometry();
        box = window->frameGeometry();
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
            if (button->isVisible())
                buttons.append(QRect(button->mapToGlobal(QPoint(0, 0)), button->size()));
        }
    };
    if (kind == "progress") {
        auto* request = new ProgressObject("Working", text, m_window);
        request->update_cancelable(true);
        auto release = qScopeGuard([request] { delete request; });
        emit m_window->showProgressDialog(request);
        QPointer<QProgressDialog> dialog = m_window->findChild<QProgressDialog*>();
        QVERIFY(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(dialog->isVisible(), kModalWaitMs);
        measure(dialog);
    } else {
        QuestionObject question("Q", text, m_window);
        TextInputObject input("Name", text, m_window);
        ListSelectionObject list("Pick", ListSelectionObject::SM_SingleSelection, m_window);
        list.update_message(text);
        list.rows()->append(new KeyValueItem("one", "one", nullptr));
        bool answered = false;
        whenModal(
            [&](QWidget* modal) {
                measure(modal);
                modal->close();
            },
            &answered);
        if (kind == "question")
            emit m_window->showQuestionDialog(&question);
        else if (kind == "text input")
            emit m_window->showTextInputDialog(&input);
        else if (kind == "list selection")
            emit m_window->showListSelectionDialog(&list);
        else
            emit m_window->showMessageDialog("Title", text);
        QTRY_VERIFY_WITH_TIMEOUT(answered, kModalWaitMs);
    }
    QVERIFY(!buttons.isEmpty());
    QVERIFY2(screen.contains(box), qPrintable(QString("box %1x%2 at %3,%4 on a screen of %5x%6")
                                                  .arg(box.width()).arg(box.height()).arg(box.x()).arg(box.y())
                                                  .arg(screen.width()).arg(screen.height())));
    for (const QRect& button : qAsConst(buttons))
        QVERIFY(box.contains(button));
    if (kind != "message" && kind != "question")
        return;
    if (details.isEmpty())
        QCOMPARE(shown, text);
    else
        QCOMPARE(details, text);
}

void TestRequestRenderers::question_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("click"); // a standard button, or 0 to close the box's window
    QTest::addColumn<int>("expectedButtons");
    QTest::addColumn<int>("expected");
    const int okCancel = QMessageBox::Ok | QMessageBox::Cancel;
    const int yesNo = QMessageBox::Yes | QMessageBox::No;
    QTest::newRow("ok") << int(QuestionObject::QT_OkCancel) << int(QMessageBox::Ok) << okCancel
                        << int(QuestionObject::R_Ok);
    QTest::newRow("cancel") << int(QuestionObject::QT_OkCancel) << int(QMessageBox::Cancel) << okCancel
                            << int(QuestionObject::R_Cancel);
    QTest::newRow("yes") << int(QuestionObject::QT_YesNo) << int(QMessageBox::Yes) << yesNo
                         << int(QuestionObject::R_Ok);
    QTest::newRow("no") << int(QuestionObject::QT_YesNo) << int(QMessageBox::No) << yesNo
                        << int(QuestionObject::R_Cancel);
    QTest::newRow("yes/no closed") << int(QuestionObject::QT_YesNo) << 0 << yesNo << int(QuestionObject::R_Cancel);
}

void TestRequestRenderers::question()
{
    QFETCH(int, type);
    QFETCH(int, click);
    QFETCH(int, expectedButtons);
    QFETCH(int, expected);
    QuestionObject request("Q", "Really?", m_window);
    request.update_questionType(QuestionObject::QuestionType(type));
    QSignalSpy answers(&request, &QuestionObject::finished);
    int buttons = 0;
    QString text;
    whenModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) {
            modal->close();
            return;
        }
        buttons = int(box->standardButtons());
        text = box->text();
        if (click)
            box->button(QMessageBox::StandardButton(click))->click();
        else
            box->close();
    });
    emit m_window->showQuestionDialog(&request);
    // The box blocks until answered: the answer is there when the emit returns.
    QCOMPARE(answers.count(), 1);
    QCOMPARE(answers.at(0).at(0).value<QuestionObject::Result>(), QuestionObject::Result(expected));
    QCOMPARE(buttons, expectedButtons);
    QCOMPARE(text, QString("Really?"));
}

void TestRequestRenderers::keySentToTheWindowAnswersOnRelease_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("expected"); // the first dialog's answer
    QTest::newRow("message, Return") << "message" << int(Qt::Key_Return) << "closed";
    QTest::newRow("message, Escape") << "message" << int(Qt::Key_Escape) << "closed";
    QTest::newRow("question, Return") << "question" << int(Qt::Key_Return) << "ok";
    QTest::newRow("question, Enter") << "question" << int(Qt::Key_Enter) << "ok";
    QTest::newRow("question, Escape") << "question" << int(Qt::Key_Escape) << "cancel";
    QTest::newRow("text input, Return") << "text" << int(Qt::Key_Return) << "ok: start";
    QTest::newRow("text input, Escape") << "text" << int(Qt::Key_Escape) << "cancel: ";
    QTest::newRow("item, Return") << "item" << int(Qt::Key_Return) << "b";
    QTest::newRow("item, Escape") << "item" << int(Qt::Key_Escape) << "none";
    // Yes saves: the second dialog is the file dialog that asks where.
    QTest::newRow("editor's save question, Return") << "editor" << int(Qt::Key_Return) << "save";
    QTest::newRow("editor's save question, Escape") << "editor" << int(Qt::Key_Escape) << "kept";
    // The program's other windows; the second window opens while the key may still be down.
    QTest::newRow("command server, Escape") << "command server" << int(Qt::Key_Escape) << "closed, media browser";
    QTest::newRow("executor, Escape") << "executor" << int(Qt::Key_Escape) << "closed, camera controls";
    QTest::newRow("media browser, Escape") << "media browser" << int(Qt::Key_Escape) << "closed, camera controls";
    QTest::newRow("camera controls, Escape") << "camera controls" << int(Qt::Key_Escape) << "closed, media browser";
    QTest::newRow("camera controls, Return") << "camera controls" << int(Qt::Key_Return) << "closed, media browser";
    QTest::newRow("download manager, Escape") << "download manager" << int(Qt::Key_Escape) << "closed, media browser";
    // A key held down: its repeats act nowhere. Held since before the window opened, only its
    // repeats and its release come, and the window stays; held in it, it acts at its release.
    QTest::newRow("media browser, Escape held") << "media browser" << int(Qt::Key_Escape) << "held";
    QTest::newRow("camera controls, Return held, repeats marked") << "camera controls" << int(Qt::Key_Return)
                                                                  << "held, marked";
    QTest::newRow("question, Return held") << "question" << int(Qt::Key_Return) << "held";
    QTest::newRow("command server, Escape held in it") << "command server" << int(Qt::Key_Escape) << "held in it";
}

// A window that is no modal box: it closes at the key's release and the window that opens next
// stays open. Held: a window that opens while the key is down stays open through the key's
// repeats and its release.
void TestRequestRenderers::keySentToAWindow(const QString& kind, Qt::Key key, const QString& expected,
                                            const QString& second)
{
    WindowKeySender sender;
    if (expected.startsWith("held")) {
        QPointer<QWidget> window = openWindow(kind);
        QVERIFY(window);
        const bool pressedInIt = expected == "held in it";
        const bool stayed = WindowKeySender::holdInto(window, key, 3, pressedInIt, expected == "held, marked");
        const bool settled = keysSettled();
        const bool stayedAfterRelease = window && window->isVisible();
        if (pressedInIt)
            QTRY_VERIFY_WITH_TIMEOUT(!window || !window->isVisible(), kModalWaitMs);
        else if (window)
            window->close();
        QVERIFY2(stayed, "a repeat closed the window");
        QVERIFY2(settled, "a key was left held");
        if (!pressedInIt)
            QVERIFY2(stayedAfterRelease, "the release of a key pressed before closed the window");
        return;
    }
    QPointer<QWidget> first = openWindow(kind);
    QVERIFY(first);
    sender.send(first, key);
    const bool openAfterPress = first && first->isVisible();
    QTRY_VERIFY_WITH_TIMEOUT(sender.releaseDone(), kModalWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!first || !first->isVisible(), kModalWaitMs);
    QPointer<QWidget> next = openWindow(second);
    QVERIFY(next);
    sender.repeatInto(next);
    const bool secondStayed = next && next->isVisible();
    if (next)
        next->close();
    QVERIFY2(openAfterPress, "the window closed at the key's press");
    QVERIFY2(secondStayed, "the second window closed by itself");
}

// A key that another program sends to a dialog's window answers the dialog when it comes up:
// the dialog is still there for the release, and the sender can lift the key. The next
// dialog then stays open until it is answered; no key left down answers it.
void TestRequestRenderers::keySentToTheWindowAnswersOnRelease()
{
    QFETCH(QString, kind);
    QFETCH(int, key);
    QFETCH(QString, expected);
    if (expected.startsWith("closed, ") || (expected.startsWith("held") && kind != "question")) {
        keySentToAWindow(kind, Qt::Key(key), expected, expected.mid(QStringLiteral("closed, ").size()));
        return;
    }
    if (expected == "held") {
        // A modal box that opens while the key is down.
        bool stayedThroughRepeats = false;
        QVERIFY(boxStaysOpen(true, [&](QWidget* box) {
            stayedThroughRepeats = WindowKeySender::holdInto(box, Qt::Key(key), 3, false, false);
        }));
        QVERIFY(stayedThroughRepeats);
        return;
    }
    QStringList answers;
    QPointer<ScriptEditorWindow> editor;
    auto closeEditor = qScopeGuard([&editor] { delete editor.data(); });
    if (kind == "editor") {
        editor = new ScriptEditorWindow(m_window);
        editor->show();
        auto* code = editor->findChild<QPlainTextEdit*>("edtCode");
        QVERIFY(code);
        code->setPlainText("changed();");
    }
    // Opens one dialog of the kind; returns when it has been answered, but for a message,
    // which opens from the event loop.
    auto open = [&] {
        if (kind == "message") {
            emit m_window->showMessageDialog("Title", "Some text");
        } else if (kind == "question") {
            QuestionObject request("Q", "Really?", m_window);
            connect(&request, &QuestionObject::finished, this, [&answers](QuestionObject::Result result) {
                answers << (result == QuestionObject::R_Ok ? "ok" : "cancel");
            });
            emit m_window->showQuestionDialog(&request);
        } else if (kind == "text") {
            TextInputObject request("Name", "Enter a name", m_window);
            request.update_inputText("start");
            connect(&request, &TextInputObject::finished, this, [&answers](QuestionObject::Result result, QString text) {
                answers << (result == QuestionObject::R_Ok ? "ok: " : "cancel: ") + text;
            });
            emit m_window->showTextInputDialog(&request);
        } else if (kind == "item") {
            ListSelectionObject request("Pick", ListSelectionObject::SM_SingleSelection, m_window);
            request.rows()->appendStringList({"a", "b", "c"});
            request.update_selectedIndex(1);
            connect(&request, &ListSelectionObject::finishedSingle, this, [&answers](KeyValueItem* item) {
                answers << (item ? item->label() : QString("none"));
            });
            emit m_window->showListSelectionDialog(&request);
        } else {
            editor->close();
            answers << (editor && editor->isVisible() ? "kept" : "closed");
        }
    };

    WindowKeySender sender;
    bool openAfterPress = false;
    bool firstShown = false;
    bool secondShown = false;
    bool secondStayed = false;
    QString secondClass;
    whenModal(
        [&](QWidget* modal) {
            QPointer<QWidget> box = modal;
            sender.send(modal, Qt::Key(key));
            openAfterPress = box && box->isVisible() && answers.isEmpty();
            whenModal(
                [&](QWidget* second) {
                    QPointer<QWidget> next = second;
                    secondClass = second->metaObject()->className();
                    sender.repeatInto(second);
                    secondStayed = next && next->isVisible();
                    if (next)
                        next->close();
                },
                &secondShown, modal);
        },
        &firstShown);
    open();
    QTRY_VERIFY_WITH_TIMEOUT(firstShown, kModalWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(sender.releaseDone(), kModalWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(secondShown || !QApplication::activeModalWidget(), kModalWaitMs);
    QVERIFY(openAfterPress);
    if (kind == "editor" && secondClass == "QFileDialog")
        answers.first() = "save"; // the file dialog came from the first answer, Yes
    else if (kind == "message")
        answers << "closed";
    QCOMPARE(answers.value(0), expected);
    if (!secondShown)
        open();
    QTRY_VERIFY_WITH_TIMEOUT(secondShown, kModalWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), kModalWaitMs);
    QVERIFY2(secondStayed, "the second dialog was answered before anybody saw it");
}

void TestRequestRenderers::releaseWithoutItsPressAnswersNothing_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("pressed"); // where the key went down: "" nowhere
    const QList<std::tuple<const char*, const char*, int>> boxes = {
        {"message, Return", "message", Qt::Key_Return},
        {"question, Return", "question", Qt::Key_Return},
        {"question, Escape", "question", Qt::Key_Escape},
        // The same window is shown again: it saw the press, but before it closed.
        {"settings, Escape", "settings", Qt::Key_Escape},
    };
    for (const auto& [name, box, key] : boxes) {
        QTest::addRow("%s", name) << box << key << QString();
        QTest::addRow("%s, pressed in a box that closed before", name) << box << key << QString("before");
    }
    // The box stays the active window while a menu dropped over it takes the keys.
    QTest::newRow("question, Return, pressed in it, let go in a menu over it")
        << "question" << int(Qt::Key_Return) << QString("in it, menu");
}

// A release whose press went to another window, or came before the box opened, is no answer.
void TestRequestRenderers::releaseWithoutItsPressAnswersNothing()
{
    QFETCH(QString, box);
    QFETCH(int, key);
    QFETCH(QString, pressed);
    const bool pressedBefore = pressed == "before";
    if (box == "settings") {
        m_window->findChild<QAction*>("actionSettings")->trigger();
        QPointer<SettingsDialog> settings = m_window->findChild<SettingsDialog*>();
        QVERIFY(settings);
        QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::focusWindow() == settings->windowHandle(), kModalWaitMs);
        if (pressedBefore) {
            QTest::keyPress(settings->windowHandle(), Qt::Key(key));
            settings->close();
            m_window->findChild<QAction*>("actionSettings")->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::focusWindow() == settings->windowHandle(), kModalWaitMs);
        }
        QTest::keyRelease(settings->windowHandle(), Qt::Key(key));
        const bool settled = keysSettled();
        const bool stayed = settings && settings->isVisible();
        if (settings)
            settings->close();
        QVERIFY(settled);
        QVERIFY(stayed);
        return;
    }
    if (pressedBefore) {
        bool earlierShown = false;
        whenModal(
            [&](QWidget* modal) {
                QTest::keyPress(modal->windowHandle(), Qt::Key(key));
                modal->close();
            },
            &earlierShown);
        emit m_window->showMessageDialog("Earlier", "Pressed here");
        QTRY_VERIFY_WITH_TIMEOUT(earlierShown, kModalWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), kModalWaitMs);
    }
    QVERIFY(boxStaysOpen(box == "question", [key, pressed](QWidget* modal) {
        QMenu menu(modal);
        if (pressed == "in it, menu") {
            QTest::keyPress(modal->windowHandle(), Qt::Key(key));
            menu.addAction("Item");
            menu.popup(modal->mapToGlobal(QPoint(10, 10)));
        }
        // Handed to the box's window, it reaches the menu while that is open.
        QTest::keyRelease(modal->windowHandle(), Qt::Key(key));
    }));
}

void TestRequestRenderers::keySentToAWindowInTheBackActsOnNothing_data()
{
    QTest::addColumn<QString>("addressed");
    QTest::addColumn<QString>("front"); // the window with the focus
    QTest::addColumn<int>("key");
    QTest::newRow("command server, Media browser in front, Escape") << "command server" << "media browser"
                                                                    << int(Qt::Key_Escape);
    QTest::newRow("download manager, camera controls in front, Escape") << "download manager" << "camera controls"
                                                                        << int(Qt::Key_Escape);
    QTest::newRow("executor, camera controls in front, Return") << "executor" << "camera controls"
                                                                << int(Qt::Key_Return);
}

// A key that another program sends to a window without the focus is handed by the X
// connection to the window with the focus; it acts on neither.
void TestRequestRenderers::keySentToAWindowInTheBackActsOnNothing()
{
    QFETCH(QString, addressed);
    QFETCH(QString, front);
    QFETCH(int, key);
    QPointer<QWidget> back = openWindow(addressed);
    QVERIFY(back);
    QPointer<QWidget> shown = openWindow(front);
    QVERIFY(shown);
    QCOMPARE(QGuiApplication::focusWindow(), shown->windowHandle());
    WindowKeySender::sendAside(back, Qt::Key(key));
    QCoreApplication::processEvents();
    const bool frontStayed = shown && shown->isVisible();
    const bool backStayed = back && back->isVisible();
    for (QWidget* window : {shown.data(), back.data()}) {
        if (window)
            window->close();
    }
    QVERIFY2(frontStayed, "the window in front took the key");
    QVERIFY(backStayed);
}

void TestRequestRenderers::keysTypedWithRolloverActInOrder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("typing");
    QTest::addColumn<QString>("expected");
    // Return answers the box with what was typed before it; the "x" comes after.
    QTest::newRow("text input, typed with rollover") << "text" << "rollover" << "ok: name";
    QTest::newRow("editor, typed with rollover") << "editor" << "rollover" << "name\nx";
    // Another program takes the keyboard while Return is down and gets its release; back, the
    // user types "d" (and, in the box, Return to answer it). The Return is gone with the
    // keyboard. One that came up before the keyboard went still acts, ahead of the "d".
    QTest::newRow("text input, keyboard taken while Return is down") << "text" << "taken while down"
                                                                     << "ok: named";
    QTest::newRow("editor, keyboard taken while Return is down") << "editor" << "taken while down" << "named";
    QTest::newRow("editor, keyboard taken after Return came up") << "editor" << "taken after up" << "name\nd";
}

// Typed fast, a key goes down before the previous one comes up: "name", Return down, "x" down
// and up, Return up. Each key acts in the order typed, and a key whose release went to another
// program acts nowhere.
void TestRequestRenderers::keysTypedWithRolloverActInOrder()
{
    QFETCH(QString, kind);
    QFETCH(QString, typing);
    QFETCH(QString, expected);
    auto type = [&kind, &typing](QWidget* widget) {
        QWindow* window = widget->windowHandle();
        for (const char c : QByteArray("name"))
            QTest::keyClick(window, Qt::Key(QChar(c).toUpper().unicode()), Qt::NoModifier);
        QTest::keyPress(window, Qt::Key_Return);
        if (typing == "rollover") {
            QTest::keyPress(window, Qt::Key_X);
            QTest::keyRelease(window, Qt::Key_X);
            QTest::keyRelease(window, Qt::Key_Return);
            return;
        }
        if (typing == "taken after up")
            QTest::keyRelease(window, Qt::Key_Return);
        keyboardTakenFrom(widget);
        QTest::keyClick(window, Qt::Key_D);
        if (kind == "text")
            QTest::keyClick(window, Qt::Key_Return);
    };
    if (kind == "editor") {
        auto* editor = new ScriptEditorWindow(m_window);
        auto close = qScopeGuard([editor] { delete editor; });
        editor->show();
        auto* code = editor->findChild<QPlainTextEdit*>("edtCode");
        QVERIFY(code);
        code->clear();
        code->setFocus();
        editor->activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::focusWindow() == editor->windowHandle(), kModalWaitMs);
        type(editor);
        QVERIFY(keysSettled());
        QCOMPARE(code->toPlainText(), expected);
        return;
    }
    TextInputObject request("Name", "Enter a name", m_window);
    QString answer;
    connect(&request, &TextInputObject::finished, this, [&answer](QuestionObject::Result result, QString text) {
        answer = (result == QuestionObject::R_Ok ? "ok: " : "cancel: ") + text;
    });
    bool shown = false;
    bool settled = false;
    whenModal(
        [&](QWidget* modal) {
            QPointer<QWidget> box = modal;
            (void)QTest::qWaitFor([modal] { return QGuiApplication::focusWindow() == modal->windowHandle(); },
                                  kModalWaitMs);
            type(modal);
            settled = keysSettled();
            if (box)
                box->close();
        },
        &shown);
    emit m_window->showTextInputDialog(&request);
    QVERIFY(shown);
    QVERIFY(settled);
    QCOMPARE(answer, expected);
}

void TestRequestRenderers::cameraRequestsAreRelayed()
{
    // A camera announced to the window has its requests rendered there.
    auto* camera = new VirtualCamera("Relay", CameraModel::VirtualCamera, m_window);
    QVERIFY(QMetaObject::invokeMethod(m_window, "handleNewCamera", Q_ARG(AbstractCamera*, camera)));
    QString text;
    whenMessageBox(QMessageBox::Ok, &text);
    emit camera->showMessageDialog("From camera", "Hello");
    QTRY_COMPARE_WITH_TIMEOUT(text, QString("From camera\nHello"), kModalWaitMs);

    QuestionObject request("Q", "Camera asks");
    QSignalSpy answers(&request, &QuestionObject::finished);
    whenMessageBox(QMessageBox::Ok);
    emit camera->showQuestionDialog(&request);
    QCOMPARE(answers.count(), 1);
    delete camera;
}

void TestRequestRenderers::progress_data()
{
    QTest::addColumn<bool>("indeterminant");
    QTest::addColumn<bool>("cancelable");
    QTest::newRow("busy, cancelable") << true << true;
    QTest::newRow("percent, not cancelable") << false << false;
}

void TestRequestRenderers::progress()
{
    QFETCH(bool, indeterminant);
    QFETCH(bool, cancelable);
    auto* request = new ProgressObject("Working", "Please wait", m_window);
    request->update_indeterminant(indeterminant);
    request->update_cancelable(cancelable);
    QSignalSpy cancels(request, &ProgressObject::cancel);
    emit m_window->showProgressDialog(request);

    QPointer<QProgressDialog> dialog = m_window->findChild<QProgressDialog*>();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QVERIFY(dialog->isModal());
    QCOMPARE(dialog->windowTitle(), QString("Working"));
    QCOMPARE(dialog->labelText(), QString("Please wait"));
    QCOMPARE(dialog->maximum(), indeterminant ? 0 : 100);
    auto* cancelButton = dialog->findChild<QPushButton*>();
    QCOMPARE(cancelButton != nullptr && cancelButton->isVisible(), cancelable);

    if (!indeterminant) {
        emit request->progressChanged(42.9);
        QCOMPARE(dialog->value(), 42);
    }
    if (cancelable) {
        cancelButton->click();
        QCOMPARE(cancels.count(), 1);
        QVERIFY(request->isCanceled());
    }
    // The requester ends the work: the window goes.
    emit request->finished();
    QTRY_VERIFY(!dialog);
    request->deleteLater();
}

void TestRequestRenderers::textInput_data()
{
    QTest::addColumn<bool>("accept");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("expectedText");
    QTest::newRow("accepted") << true << int(QuestionObject::R_Ok) << "typed";
    QTest::newRow("cancelled") << false << int(QuestionObject::R_Cancel) << "";
}

void TestRequestRenderers::textInput()
{
    QFETCH(bool, accept);
    QFETCH(int, expected);
    QFETCH(QString, expectedText);
    TextInputObject request("Name", "Enter a name", m_window);
    request.update_inputText("start");
    QSignalSpy answers(&request, &TextInputObject::finished);
    QString initial;
    QString label;
    whenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QInputDialog*>(modal);
        QVERIFY(dialog);
        initial = dialog->textValue();
        label = dialog->labelText();
        dialog->setTextValue("typed");
        accept ? dialog->accept() : dialog->reject();
    });
    emit m_window->showTextInputDialog(&request);
    QCOMPARE(initial, QString("start"));
    QCOMPARE(label, QString("Enter a name"));
    QCOMPARE(answers.count(), 1);
    QCOMPARE(answers.at(0).at(0).value<QuestionObject::Result>(), QuestionObject::Result(expected));
    QCOMPARE(answers.at(0).at(1).toString(), expectedText);
}

void TestRequestRenderers::listSelection_data()
{
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QString>("choice"); // empty: cancel the dialog
    QTest::addColumn<int>("expectedRow"); // -1: answered with null
    QTest::newRow("second row") << QStringList{"a", "b", "c"} << "b" << 1;
    QTest::newRow("same label twice answers the first") << QStringList{"x", "dup", "dup"} << "dup" << 1;
    QTest::newRow("cancelled") << QStringList{"a", "b"} << "" << -1;
    QTest::newRow("empty list") << QStringList{} << "anything" << -1;
}

void TestRequestRenderers::listSelection()
{
    QFETCH(QStringList, labels);
    QFETCH(QString, choice);
    QFETCH(int, expectedRow);
    ListSelectionObject request("Pick", ListSelectionObject::SM_SingleSelection, m_window);
    request.update_message("Pick one");
    for (const QString& label : labels)
        request.rows()->append(new KeyValueItem(label, label, nullptr));
    request.update_selectedIndex(labels.isEmpty() ? -1 : labels.size() - 1);
    QSignalSpy single(&request, &ListSelectionObject::finishedSingle);
    QSignalSpy multi(&request, &ListSelectionObject::finished);
    QStringList offered;
    QString preselected;
    whenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QInputDialog*>(modal);
        QVERIFY(dialog);
        offered = dialog->comboBoxItems();
        preselected = dialog->textValue();
        QVERIFY(!dialog->isComboBoxEditable());
        if (choice.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->setTextValue(choice);
        dialog->accept();
    });
    emit m_window->showListSelectionDialog(&request);
    QCOMPARE(offered, labels);
    if (!labels.isEmpty())
        QCOMPARE(preselected, labels.last());
    QCOMPARE(single.count(), 1);
    QCOMPARE(multi.count(), 0);
    auto* answer = single.at(0).at(0).value<KeyValueItem*>();
    QCOMPARE(answer, expectedRow < 0 ? nullptr : request.rows()->itemAt(expectedRow));
}

void TestRequestRenderers::listSelectionRefusesMultiSelection()
{
    ListSelectionObject request("Pick", ListSelectionObject::SM_MultiSelection, m_window);
    request.rows()->append(new KeyValueItem("a", 1, nullptr));
    QSignalSpy multi(&request, &ListSelectionObject::finished);
    QSignalSpy single(&request, &ListSelectionObject::finishedSingle);
    bool shown = false;
    whenModal([](QWidget* modal) { modal->close(); }, &shown);
    emit m_window->showListSelectionDialog(&request);
    QCOMPARE(multi.count(), 1);
    QCOMPARE(multi.at(0).at(0).toBool(), true);
    QCOMPARE(single.count(), 0);
    // A dialog shown blocking would have been answered during the emit; one shown without
    // blocking, or queued, is up once the posted events have run.
    QCoreApplication::processEvents();
    QVERIFY(!shown);
    QVERIFY(!QApplication::activeModalWidget());
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows)
        QVERIFY2(!(qobject_cast<QDialog*>(window) && window->isVisible()), qPrintable(window->objectName()));
}

void TestRequestRenderers::fieldDialog_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::newRow("ok") << true;
    QTest::newRow("cancel") << false;
}

void TestRequestRenderers::fieldDialog()
{
    QFETCH(bool, confirm);
    auto* fields = new GenericFieldList(m_window);
    auto* text = new TextInputField("Name", "value", nullptr);
    fields->append(text);
    QSignalSpy saved(fields, &GenericFieldList::save);
    QSignalSpy cancelled(fields, &GenericFieldList::cancel);
    emit m_window->showFieldEditDialog("Form title", fields, true, true, QSize(320, 200));

    FieldEditDialog* dialog = openFieldDialog(m_window, "Form title");
    QVERIFY(dialog);
    QVERIFY(dialog->isModal());
    QVERIFY(dialog->findChild<QLineEdit*>());
    QCOMPARE(dialog->findChild<QLineEdit*>()->text(), QString("value"));
    QPointer<FieldEditDialog> guard(dialog);
    confirm ? dialog->accept() : dialog->reject();
    QCOMPARE(saved.count(), confirm ? 1 : 0);
    QCOMPARE(cancelled.count(), confirm ? 0 : 1);
    QTRY_VERIFY(!guard);
    delete fields;
}

void TestRequestRenderers::parentWidget()
{
    // Nearest widget among the first five ancestors; else the main window.
    QDialog dialog(m_window);
    QObject level1(&dialog);
    QuestionObject viaObject("t", "m", &level1);
    QCOMPARE(MainWindow::findParentWidget(&viaObject), static_cast<QWidget*>(&dialog));

    QObject root;
    QuestionObject noWidget("t", "m", &root);
    QCOMPARE(MainWindow::findParentWidget(&noWidget), static_cast<QWidget*>(m_window));
    QCOMPARE(MainWindow::findParentWidget(nullptr), static_cast<QWidget*>(m_window));

    // A widget six levels up is too far.
    QWidget far;
    QObject* parent = &far;
    QList<QObject*> chain;
    for (int i = 0; i < 5; ++i) {
        chain << new QObject(parent);
        parent = chain.last();
    }
    QuestionObject tooDeep("t", "m", parent);
    QCOMPARE(MainWindow::findParentWidget(&tooDeep), static_cast<QWidget*>(m_window));
}

KX_TEST_MAIN(TestRequestRenderers)
#include "test_requestrenderers.moc"
