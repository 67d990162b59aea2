/*
 * Drives the settings dialog through its widgets and checks that it shows the current preferences,
 * writes them to the native settings store on Save, leaves them alone on Cancel and clamps an
 * out-of-range font size. Before every test, init() points the media export path at a folder under
 * the test home and sets the font size to 12, so those are the values the tests expect to see
 * first. The helpers find the dialog's children by object name. chooseFolder arranges an answer
 * for the modal directory chooser through whenModal before it presses the button that opens it.
 * Some tests open the dialog through the main window's settings action, to check that it is modal
 * and reused.
 */
#include "kxtest.h"

#include "desktoptestsupport.h"

#include "desktop/clickablelabel.h"
#include "desktop/settingsdialog.h"
#include "media/mediadownloadmanager.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>

using namespace desktoptest;

namespace {

QSettings store()
{
    // Opens the native user-scope store keyed by the application's organization and name, so a
    // test can read what was written to disk and not only the in-memory values.
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                     QCoreApplication::applicationName());
}

QLineEdit* folderEdit(QWidget* dialog)
{
    return dialog->findChild<QLineEdit*>("edtTargetFolder");
}

QSpinBox* fontSizeEdit(QWidget* dialog)
{
    return dialog->findChild<QSpinBox*>("edtScriptFontSize");
}

void clickSave(QWidget* dialog)
{
    // Goes through the button box's standard Save button, so the dialog's own accept path runs as
    // it would for a user's click.
    dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Save)->click();
}

// Presses "Select" and chooses `folder` in the directory chooser (or cancels it when empty).
void chooseFolder(QWidget* dialog, const QString& folder)
{
    // Handed to whenModal and checked after the press, so the test fails if the chooser never came
    // up and was never answered.
    bool answered = false;
    whenModal(
        [folder](QWidget* modal) {
            auto* chooser = qobject_cast<QFileDialog*>(modal);
            // Any other modal window is closed so the press does not block, and no folder is
            // chosen.
            if (!chooser) {
                modal->close();
                return;
            }
            if (folder.isEmpty()) {
                chooser->reject();
                return;
            }
            // With nothing selected, a directory chooser answers the folder it shows.
            chooser->setDirectory(folder);
            // Invoked by name through the meta-object system, which reaches the slot whatever its
            // C++ access is.
            QMetaObject::invokeMethod(chooser, "accept");
        },
        &answered, dialog);
    // The chooser's modal loop runs inside this call, so answered is checked only after the
    // handler has run.
    QTest::mousePress(dialog->findChild<QPushButton*>("btnSelectTargetFolder"), Qt::LeftButton);
    QVERIFY(answered);
}

} // namespace

class TestSettingsDialog : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test. The folder is created so that it exists when shown or chosen, and 12
    // is the font size the tests compare against.
    void init()
    {
        GlobalSettings* settings = GlobalSettings::instance();
        settings->update_lastMediaExportPath(kxtest::homePath() + "/media");
        QDir().mkpath(settings->lastMediaExportPath());
        settings->set_scriptFontSize(12);
    }

    void formAndInitialValues();
    void saveWithoutChangesStillWritesTheStore();
    void chosenFolderAndFontSizeAreSaved();
    void cancelKeepsSettingsButDialogKeepsEdits();
    void storedFontSizeIsClamped();
    void clickableLabelReportsPresses();
};

void TestSettingsDialog::formAndInitialValues()
{
    SettingsDialog dialog;
    QCOMPARE(dialog.objectName(), QString("SettingsDialog"));
    QCOMPARE(dialog.windowTitle(), QString("Settings"));
    QCOMPARE(dialog.findChild<QGroupBox*>("groupBoxTargetFolder")->title(), QString("Media target folder"));
    QCOMPARE(dialog.findChild<QPushButton*>("btnSelectTargetFolder")->text(), QString("Select"));
    QCOMPARE(dialog.findChild<QLabel*>("label")->text(), QString("Script font size:"));
    // The field starts from the in-memory setting that init() put in place.
    QCOMPARE(folderEdit(&dialog)->text(), GlobalSettings::instance()->lastMediaExportPath());
    QCOMPARE(fontSizeEdit(&dialog)->value(), 12);
    // The range 1 to 99 is what storedFontSizeIsClamped relies on, where a stored 120 is shown as
    // 99.
    QCOMPARE(fontSizeEdit(&dialog)->minimum(), 1);
    QCOMPARE(fontSizeEdit(&dialog)->maximum(), 99);
    const auto buttons = dialog.findChild<QDialogButtonBox*>("buttonBox")->standardButtons();
    QCOMPARE(buttons, QDialogButtonBox::Save | QDialogButtonBox::Cancel);

    // Typing cannot change the folder: only the chooser does.
    dialog.show();
    QLineEdit* edit = folderEdit(&dialog);
    QVERIFY(edit->isReadOnly());
    const QString before = edit->text();
    QTest::keyClicks(edit, "xyz");
    QCOMPARE(edit->text(), before);
}

void TestSettingsDialog::saveWithoutChangesStillWritesTheStore()
{
    GlobalSettings* settings = GlobalSettings::instance();
    // With the store emptied, the values can only come back if Save writes every value, including
    // the unchanged ones that emit no change signal.
    store().clear();
    QVERIFY(!store().contains("scriptFontSize"));
    SettingsDialog dialog;
    QSignalSpy folderChanges(settings, &GlobalSettings::lastMediaExportPathChanged);
    QSignalSpy fontChanges(settings, &GlobalSettings::scriptFontSizeChanged);
    dialog.show();
    clickSave(&dialog);
    QCOMPARE(folderChanges.count(), 0);
    QCOMPARE(fontChanges.count(), 0);
    QCOMPARE(store().value("scriptFontSize").toInt(), 12);
    QCOMPARE(store().value("lastMediaExportPath").toString(), settings->lastMediaExportPath());
}

void TestSettingsDialog::chosenFolderAndFontSizeAreSaved()
{
    // Removed with its folder when the test ends, so the chosen path is unique to this run.
    QTemporaryDir target;
    MainWindow window; // the download queue follows the preference through the window's wiring
    window.show();
    window.findChild<QAction*>("actionSettings")->trigger();
    auto* dialog = window.findChild<SettingsDialog*>();
    QVERIFY(dialog);
    QVERIFY(dialog->isModal());
    QVERIFY(dialog->isVisible());

    chooseFolder(dialog, target.path());
    QCOMPARE(folderEdit(dialog)->text(), target.path());
    fontSizeEdit(dialog)->setValue(17);
    clickSave(dialog);

    GlobalSettings* settings = GlobalSettings::instance();
    QCOMPARE(settings->lastMediaExportPath(), target.path());
    QCOMPARE(settings->scriptFontSize(), 17);
    // The download manager's target follows the saved folder through connections that MainWindow
    // sets up.
    QCOMPARE(MediaDownloadManager::instance()->targetPath(), target.path());
    QCOMPARE(store().value("lastMediaExportPath").toString(), target.path());
    QCOMPARE(store().value("scriptFontSize").toInt(), 17);

    // The same dialog comes back on the next request.
    window.findChild<QAction*>("actionSettings")->trigger();
    // Triggering the action again reuses the dialog and does not add a second child.
    QCOMPARE(window.findChildren<SettingsDialog*>().size(), 1);
}

void TestSettingsDialog::cancelKeepsSettingsButDialogKeepsEdits()
{
    QTemporaryDir target;
    GlobalSettings* settings = GlobalSettings::instance();
    const QString before = settings->lastMediaExportPath();
    MainWindow window;
    window.show();
    window.findChild<QAction*>("actionSettings")->trigger();
    auto* dialog = window.findChild<SettingsDialog*>();

    // A cancelled chooser changes nothing.
    chooseFolder(dialog, QString());
    QCOMPARE(folderEdit(dialog)->text(), before);

    chooseFolder(dialog, target.path());
    // Cancel hides the dialog. The global setting keeps the old path, but the dialog's field keeps
    // the chosen folder, as the checks after reopening show.
    dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel)->click();
    QVERIFY(!dialog->isVisible());
    QCOMPARE(settings->lastMediaExportPath(), before);

    window.findChild<QAction*>("actionSettings")->trigger();
    // The same dialog object comes back, still showing the folder chosen before Cancel.
    QCOMPARE(window.findChild<SettingsDialog*>(), dialog);
    QCOMPARE(folderEdit(dialog)->text(), target.path());
}

void TestSettingsDialog::storedFontSizeIsClamped()
{
    // 120 is above the spin box maximum of 99. The box clamps it on load, and Save writes the
    // clamped value back.
    GlobalSettings::instance()->set_scriptFontSize(120);
    SettingsDialog dialog;
    QCOMPARE(fontSizeEdit(&dialog)->value(), 99);
    dialog.show();
    clickSave(&dialog);
    QCOMPARE(GlobalSettings::instance()->scriptFontSize(), 99);
}

void TestSettingsDialog::clickableLabelReportsPresses()
{
    ClickableLabel label("Click me");
    QCOMPARE(label.text(), QString("Click me"));
    QSignalSpy clicks(&label, &ClickableLabel::clicked);
    label.show();
    // The click is reported on the press: the count is one after the press and still one after the
    // release.
    QTest::mousePress(&label, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    QCOMPARE(clicks.count(), 1);
    QTest::mouseRelease(&label, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    QCOMPARE(clicks.count(), 1);
}

KX_TEST_MAIN(TestSettingsDialog)
#include "test_settingsdialog.moc"
