// Runs under a real X server: a Theta V's settings page, filled from the fake camera, drawn by
// the field dialog; a choice made in the dialog reaches the camera, the camera's own values
// do not go back. The picture is saved into a temporary folder, or into KX_TEST_OUTPUT_DIR
// when that is set.

#include "cameras/cameratesthelpers.h"
#include "fields/fieldeditdialog.h"
#include "fields/parentwidget.h"
#include "kxtest.h"
#include "ricohtesthelpers.h"

#include <QComboBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QJsonDocument>
#include <QTemporaryDir>

using namespace ricohtest;

class TestRicohSettingsRender : public QObject
{
    Q_OBJECT
private slots:
    void settingsDialog()
    {
        registerPageTypes();
        QWidget mainWindow;
        mainWindow.resize(1000, 800);
        setMainWindowWidget(&mainWindow);

        Rig rig;
        rig.fake->options().insert("exposureProgram", 9);
        QVERIFY(rig.connect());
        QSignalSpy shown(rig.camera.get(), &AbstractCamera::showFieldEditDialog);
        rig.camera->showSettings();
        QCOMPARE(shown.count(), 1);
        FieldEditDialog* dialog = createFieldEditDialog(shown.at(0).at(0).toString(), lastPage(shown), false, false,
                                                        shown.at(0).at(4).toSize());
        QVERIFY(QTest::qWaitForWindowExposed(dialog));

        QStringList shownTexts;
        QComboBox* iso = nullptr;
        for (QComboBox* combo : dialog->findChildren<QComboBox*>()) {
            shownTexts.append(combo->currentText());
            if (combo->findText("1600") >= 0)
                iso = combo;
        }
        QVERIFY2(shownTexts.contains("ISO priority"), qPrintable(shownTexts.join(", ")));
        QVERIFY(shownTexts.contains("5376x2688 (jpeg)"));
        QVERIFY(iso);

        // The page keeps following the camera while the dialog is open, and sends nothing.
        QVERIFY(QTest::qWaitFor([&rig] { return rig.fake->hits("/osc/state") > 5; }, kWaitMs));
        QVERIFY(rig.fake->commands("camera.setOptions").isEmpty());
        iso->setCurrentIndex(iso->findText("200"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.fake->commands("camera.setOptions").size(), 1, kWaitMs);
        QCOMPARE(QJsonDocument(optionsOf(rig.fake->commands("camera.setOptions").at(0))).toJson(QJsonDocument::Compact),
                 QByteArray("{\"iso\":200}"));

        QTemporaryDir temporary;
        const QString folder = qEnvironmentVariableIsSet("KX_TEST_OUTPUT_DIR") ? qEnvironmentVariable("KX_TEST_OUTPUT_DIR")
                                                                               : temporary.path();
        const QString path = QDir(folder).filePath(QStringLiteral("ricoh-theta-settings.png"));
        QVERIFY(dialog->grab().save(path));
        QVERIFY(QFileInfo(path).size() > 1000);

        // Ok closes the page's dialog; the page itself stays with the camera.
        QPointer<FieldEditDialog> guard(dialog);
        emit lastPage(shown)->save();
        QTRY_VERIFY_WITH_TIMEOUT(!guard, kWaitMs);
        QVERIFY(!rig.camera->settingsFields()->isEmpty());
    }

    // The Theta V's access-point form in the field dialog: a saved network chosen in the
    // dialog fills the fields, and its password shows masked.
    void accessPointDialog()
    {
        registerPageTypes();
        QWidget mainWindow;
        mainWindow.resize(1000, 800);
        setMainWindowWidget(&mainWindow);

        Rig rig;
        rig.fake->accessPoints() = QJsonArray{QJsonObject{{"ssid", "Office"}, {"security", "WEP"},
                                                          {"password", "office-secret"}, {"ipAddressAllocation", "dynamic"}}};
        QVERIFY(rig.connect());
        QSignalSpy shown(rig.camera.get(), &AbstractCamera::showFieldEditDialog);
        emit fieldByLabel<ButtonField>(rig.camera->settingsFields(), "Wifi client setup")->clicked();
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, kWaitMs);
        FieldEditDialog* dialog = createFieldEditDialog(shown.at(0).at(0).toString(), lastPage(shown), true, false,
                                                        shown.at(0).at(4).toSize());
        QVERIFY(QTest::qWaitForWindowExposed(dialog));

        QComboBox* saved = nullptr;
        for (QComboBox* combo : dialog->findChildren<QComboBox*>()) {
            if (combo->findText("Office") >= 0)
                saved = combo;
        }
        QVERIFY(saved);
        saved->setCurrentIndex(saved->findText("Office"));
        QLineEdit* password = nullptr;
        for (QLineEdit* edit : dialog->findChildren<QLineEdit*>()) {
            if (edit->text() == QLatin1String("office-secret"))
                password = edit;
        }
        QVERIFY2(password, "the chosen network's password is not in the form");
        QCOMPARE(password->echoMode(), QLineEdit::Password);

        QTemporaryDir temporary;
        const QString folder = qEnvironmentVariableIsSet("KX_TEST_OUTPUT_DIR") ? qEnvironmentVariable("KX_TEST_OUTPUT_DIR")
                                                                               : temporary.path();
        QVERIFY(dialog->grab().save(QDir(folder).filePath(QStringLiteral("ricoh-theta-access-points.png"))));

        QPointer<FieldEditDialog> guard(dialog);
        emit lastPage(shown)->cancel();
        QTRY_VERIFY_WITH_TIMEOUT(!guard, kWaitMs);
        QVERIFY(rig.fake->commands("camera._setAccessPoint").isEmpty());
    }
};

KX_TEST_MAIN(TestRicohSettingsRender)
#include "test_ricoh_settings_render.moc"
