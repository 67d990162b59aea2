// The Yi settings page against the fake, rendered by the field dialog in a real window; the
// screenshot goes into the test's output folder.
#include "yitestsupport.h"

#include "fields/fieldeditdialog.h"
#include "fields/genericfield.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

using namespace yitest;

class TestYiSettingsRender : public QObject
{
    Q_OBJECT
private slots:
    void pageInAWindow();
};

// Builds the dialog from exactly the arguments of showFieldEditDialog, shows it in a real window,
// checks the rendered widgets and that a click reaches the fake, then saves a screenshot.
void TestYiSettingsRender::pageInAWindow()
{
    qRegisterMetaType<GenericFieldList*>();
    Rig rig;
    QVERIFY(rig.setUp());
    QVERIFY(connectAndSettle(rig.camera));
    // The poll fills the fields first, so the window shows the camera's values: preview on, the
    // masked password, the resolution.
    QVERIFY(poll(rig.camera));

    QSignalSpy shown(rig.camera, &AbstractCamera::showFieldEditDialog);
    rig.camera->showSettings();
    QCOMPARE(shown.count(), 1);
    const QList<QVariant> args = shown.first();
    QPointer<FieldEditDialog> dialog = createFieldEditDialog(args.at(0).toString(), args.at(1).value<GenericFieldList*>(),
                                                             args.at(2).toBool(), args.at(3).toBool(), args.at(4).toSize());
    QVERIFY(dialog);
    // The screenshot and the widget checks need a window that has actually been drawn on screen.
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Camera settings: Yi"));

    QStringList headings;
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        if (QStringList({"Video", "Photo", "Misc", "General"}).contains(label->text()))
            headings.append(label->text());
    }
    // The headings are compared as an ordered list, so the sections must come out in the page's
    // order as well as all be present.
    QCOMPARE(headings, QStringList({"Video", "Photo", "Misc", "General"}));
    bool previewChecked = false;
    for (QCheckBox* box : dialog->findChildren<QCheckBox*>())
        previewChecked |= box->text() == "Preview status" && box->isChecked();
    QVERIFY(previewChecked);
    bool masked = false;
    for (QLineEdit* edit : dialog->findChildren<QLineEdit*>())
        masked |= edit->text() == "1234567890" && edit->echoMode() == QLineEdit::Password;
    QVERIFY(masked);
    bool resolution = false;
    for (QComboBox* combo : dialog->findChildren<QComboBox*>())
        resolution |= combo->currentText() == "3840x2160 30P 16:9";
    QVERIFY(resolution);

    // A change in the window reaches the camera.
    for (QCheckBox* box : dialog->findChildren<QCheckBox*>()) {
        if (box->text() == "Preview status")
            box->click();
    }
    QVERIFY(settle(rig.camera));
    QCOMPARE(rig.fake->setRequests(), QStringList({"preview_status:off"}));

    // The screenshot goes to KX_TEST_OUTPUT_DIR when it is set, otherwise to the current
    // directory; the folder is created if missing.
    const QString folder = qEnvironmentVariable("KX_TEST_OUTPUT_DIR", QDir::currentPath());
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + "/yi-settings-page.png";
    QVERIFY2(dialog->grab().save(path), qPrintable(path));
    qInfo() << "Screenshot:" << path;

    // The dialog is held in a QPointer, which becomes null if the dialog was already deleted, so
    // this delete stays harmless. It runs before the camera and fake are released.
    delete dialog;
    rig.tearDown();
}

KX_TEST_MAIN(TestYiSettingsRender)
#include "test_yi_settings_render.moc"
