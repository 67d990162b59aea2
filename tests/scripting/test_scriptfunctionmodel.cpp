// The script function catalogue: the built-in entries and their texts, user functions stored
// in the database across a restart, the sorted and searchable view, the parameter pages of the
// connect functions (including names that would break naive code generation) and the template
// of a new script.

#include "kxtest.h"

#include "cameras/cameralistmodel.h"
#include "cameras/cameramodel.h"
#include "cameras/virtual/virtualcamera.h"
#include "common/helpers.h"
#include "fields/fieldtypes.h"
#include "fields/genericfield.h"
#include "scripting/scriptfunctionmodel.h"
#include "storage/databasemanager.h"

#include <QRegularExpression>
#include <QScriptEngine>

namespace {

// These are the 35 built-in names in model order. The tests find entries by indexOf on this list,
// so the order must match the model exactly.
const QStringList kBuiltInOrder{
    "connectToCameraModel", "connectToCameraWithName", "connectToCamera", "disconnectFromCamera", "logMessage",
    "waitForCameraConnected", "waitMilliseconds", "getConnectedCameras", "getCameraModels", "getCameraNames",
    "sendCustomCameraCommand", "getCameraInformation", "waitForCameraRecordingState", "changeCameraMode",
    "getCurrentCameraMode", "startRecording", "stopRecording", "tagMoment", "powerOffCamera", "startLiveVideostream",
    "stopLiveVideostream", "getMediaList", "downloadMedia", "deleteMedia", "sendHttpGetRequest",
    "startExternalProcess", "listWifiNetworks", "getConnectedWifiNetworkSSID", "connectToWifiNetwork",
    "showMessageDialog", "showQuestionDialog", "showProgressDialog", "hideProgressDialog", "showListSelectionDialog",
    "showTextInputDialog"};

// This is the error check appended to examples whose call yields `result`. kExampleA first waits
// up to 10000 ms for the camera named by connectResult.message, then applies the same check.
const QString kExampleB = QStringLiteral("if (!result.ok) logMessage(\"Error: \" + result.message);");
const QString kExampleA = QStringLiteral("var result = waitForCameraConnected(connectResult.message, 10000);\n") + kExampleB;

QStringList namesOf(const ScriptFunctionModel& model)
{
    QStringList names;
    for (ScriptFunction* function : model.items())
        names.append(function->name());
    return names;
}

// Records what a function page hands back: the last code, the number of callbacks, and whether
// editingFinished arrived.
struct PageRun
{
    QString code;
    int calls = 0;
    bool finished = false;
};

// qobject_cast yields null when the field at that index is of another type.
ComboBoxField* comboAt(GenericFieldList* page, int index)
{
    return qobject_cast<ComboBoxField*>(page->itemAt(index));
}

TextInputField* textAt(GenericFieldList* page, int index)
{
    return qobject_cast<TextInputField*>(page->itemAt(index));
}

// What the generated code passes to the connect function, evaluated with a stand-in.
QVariantList evaluatedArguments(const QString& code)
{
    QScriptEngine engine;
    // Both connect functions return their own arguments, with the model variant keeping the first
    // three. Evaluating the generated `var connectResult = ...` line therefore leaves the parsed
    // argument values in connectResult.
    engine.evaluate(QStringLiteral("function connectToCameraModel() { return Array.prototype.slice.call(arguments, 0, 3); }"
                                   "function connectToCameraWithName(n) { return [n]; }"));
    engine.evaluate(code);
    // If the code fails to parse or never assigns connectResult, the list comes back empty and the
    // caller's comparison fails.
    return engine.evaluate(QStringLiteral("connectResult")).toVariant().toList();
}

} // namespace

class TestScriptFunctionModel : public QObject
{
    Q_OBJECT

private:
    // The folder is kept so that a database reopened after a restart reads the same file.
    QString m_dbFolder;

    void openDatabase()
    {
        QVERIFY(DatabaseManager::createInstance(m_dbFolder, QStringLiteral("main.db")));
    }

    // Opens a page of the entry, connects a recorder and returns the page.
    GenericFieldList* openPage(ScriptFunction* function, PageRun& run)
    {
        // The lambdas capture `run` by reference. Each PageRun is a local of the calling test and
        // must outlive the page and its callbacks.
        GenericFieldList* page = function->requestCode([&run](const QString& code) {
            run.code = code;
            ++run.calls;
        });
        // Entries without parameters return no page; they call back at once, as builtInEntries
        // checks with tagMoment.
        if (page)
            connect(page, &GenericFieldList::editingFinished, this, [&run] { run.finished = true; });
        return page;
    }

private slots:
    void initTestCase()
    {
        // The database sits in its own folder under the test home, so rows written in one test can
        // be read back after a reopen.
        m_dbFolder = kxtest::homePath() + QStringLiteral("/catalogue");
        QDir().mkpath(m_dbFolder);
        openDatabase();
        CameraModelList::instance(this);
    }

    void builtInEntries()
    {
        ScriptFunctionModel model;
        // The database starts empty, so only built-ins are listed. userFunctionsSurviveARestart
        // removes its stored function again, so later tests also see 35.
        QCOMPARE(model.count(), 35);
        QCOMPARE(namesOf(model), kBuiltInOrder);
        for (ScriptFunction* function : model.items()) {
            QCOMPARE(function->functionType(), ScriptFunction::FT_BuiltIn);
            QVERIFY(!function->info().isEmpty());
            // A row id of -1 marks an entry that is not stored in the database.
            QCOMPARE(function->dbRowId(), qlonglong(-1));
        }
        // Comparing as sets checks the names regardless of order.
        QCOMPARE(ScriptFunctionModel::builtInFunctionNames(), QSet<QString>(kBuiltInOrder.begin(), kBuiltInOrder.end()));

        // byName finds an entry only because kBuiltInOrder matches the model's order.
        auto byName = [&model](const QString& name) { return model.itemAt(kBuiltInOrder.indexOf(name)); };
        QCOMPARE(byName("waitMilliseconds")->exampleCode(), byName("waitMilliseconds")->code());
        QCOMPARE(byName("logMessage")->exampleCode(),
                 QStringLiteral("logMessage(\"text\", includedate);\nlogMessage(\"Some message\", true);"));
        QCOMPARE(byName("startRecording")->exampleCode(), QStringLiteral("var result = startRecording(cameraName);\n") + kExampleB);
        QCOMPARE(byName("connectToCamera")->exampleCode(), QStringLiteral("var connectResult = connectToCamera();\n") + kExampleA);
        ScriptFunction* first = model.itemAt(0);
        QCOMPARE(first->code(), QStringLiteral("var connectResult = connectToCameraModel(\"model name\", \"camera ip or empty\", "
                                               "\"unique id\", {optional-parameters});"));
        // The example is the code, a newline, then kExampleA.
        QCOMPARE(first->exampleCode(), first->code() + QStringLiteral("\n") + kExampleA);
        QVERIFY(first->info().startsWith(QStringLiteral("This function connects to a new camera. If the IP address is empty")));
        QCOMPARE(model.itemAt(1)->info(), QStringLiteral("This function connects to the camera with the given name."));
        QVERIFY(byName("getMediaList")->info().contains(QStringLiteral("<b>mediaList[i].dateCreatedSeconds</b>")));

        QCOMPARE(model.data(model.index(4), Qt::DisplayRole).toString(), QStringLiteral("logMessage"));
        // UserRole carries the ScriptFunction object itself, as a QObject pointer.
        QCOMPARE(model.data(model.index(4), Qt::UserRole).value<QObject*>(), static_cast<QObject*>(model.itemAt(4)));

        // The plain entries hand over their code at once.
        PageRun run;
        QVERIFY(!openPage(byName("tagMoment"), run));
        QCOMPARE(run.code, QStringLiteral("var result = tagMoment(cameraName);"));
    }

    void helpSaysWhatAScriptMeets_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("says");
        QTest::newRow("why a connection failed") << "waitForCameraConnected"
                                                 << "When the connection attempt fails, 'result.message' gives the "
                                                    "reason after the words \"Error while connecting to camera\".";
        // The %1 placeholder is filled with "command" or "mode change" by the two rows below.
        const QString waits = QStringLiteral("Asked while a 'startRecording' or 'stopRecording' is still unanswered, "
                                             "the %1 waits for that answer.");
        QTest::newRow("a command waits for Record or Stop") << "sendCustomCameraCommand" << waits.arg("command");
        QTest::newRow("a mode change waits for Record or Stop") << "changeCameraMode" << waits.arg("mode change");
        QTest::newRow("a failed listing keeps the list")
            << "getMediaList"
            << "When a Yi or GoPro camera refuses the listing, or sends one that cannot be read, the result is an "
               "error with the reason, and the list stays as it was listed before; a Ricoh Theta listing reply "
               "without entries is an error too.";
    }

    // What a script meets and would not guess is in the function's help.
    void helpSaysWhatAScriptMeets()
    {
        QFETCH(QString, function);
        QFETCH(QString, says);
        ScriptFunctionModel model;
        ScriptFunction* entry = model.itemAt(kBuiltInOrder.indexOf(function));
        // indexOf gives -1 for a name missing from kBuiltInOrder; this check stops the test before
        // it uses a missing entry.
        QVERIFY(entry);
        QVERIFY2(entry->info().contains(says), qPrintable(entry->info()));
    }

    void instanceIsSharedUntilDestroyed()
    {
        QObject owner;
        ScriptFunctionModel* model = ScriptFunctionModel::instance(&owner);
        QCOMPARE(model->parent(), &owner);
        QCOMPARE(ScriptFunctionModel::instance(), model);
        // After the shared instance is deleted, instance() must make a new one rather than hand
        // back the deleted object. The new one takes the new owner as parent.
        delete model;
        QObject other;
        ScriptFunctionModel* fresh = ScriptFunctionModel::instance(&other);
        QVERIFY(fresh);
        QCOMPARE(fresh->parent(), &other);
        delete fresh;
    }

    void userFunctionsSurviveARestart()
    {
        {
            ScriptFunctionModel model;
            auto* kept = new ScriptFunction(QStringLiteral("myRecord"), QStringLiteral("startRecording(cam);"),
                                            QStringLiteral("<p>Mine</p>"), QStringLiteral("// example"), ScriptFunction::FT_User);
            auto* dropped = new ScriptFunction(QStringLiteral("gone"), QStringLiteral("x();"), QString(), QString(),
                                               ScriptFunction::FT_User);
            model.addFunction(kept);
            model.addFunction(kept); // an update of the same row, listed once
            model.addFunction(dropped);
            // 35 built-ins plus two user functions gives 37; the repeated add of `kept` does not
            // list it twice.
            QCOMPARE(model.count(), 37);
            kept->set_code(QStringLiteral("stopRecording(cam);"));
            // Adding `kept` again after changing its code updates its stored row.
            model.addFunction(kept);
            model.removeFunction(dropped);
            QCOMPARE(model.count(), 36);
        }
        // Closing and reopening the database makes the reads below come from the file rather than
        // from memory.
        DatabaseManager::destroyInstance();
        openDatabase();

        // The empty user function is passed only so that loadItems knows which kind of item to
        // read.
        ScriptFunction prototype(QString(), QString(), QString(), QString(), ScriptFunction::FT_User);
        const QList<AbstractDatabaseStorageItem*> rows = DatabaseManager::instance()->loadItems(&prototype);
        // Only `kept` is stored, since `dropped` was removed before the restart.
        QCOMPARE(rows.size(), 1);
        // The loaded items are separate objects; the test deletes them.
        qDeleteAll(rows);

        ScriptFunctionModel model;
        QCOMPARE(model.count(), 36);
        // The loaded user function follows the 35 built-ins, at index 35.
        ScriptFunction* loaded = model.itemAt(35);
        QCOMPARE(loaded->functionType(), ScriptFunction::FT_User);
        QCOMPARE(loaded->name(), QStringLiteral("myRecord"));
        QCOMPARE(loaded->code(), QStringLiteral("stopRecording(cam);"));
        QCOMPARE(loaded->info(), QStringLiteral("<p>Mine</p>"));
        // Stored as it was when saved: the example built from the first code.
        QCOMPARE(loaded->exampleCode(), QStringLiteral("startRecording(cam);\n// example"));
        QVERIFY(loaded->dbRowId() >= 0);
        QCOMPARE(loaded->parent(), &model);

        // Removing the function also removes its row, so later tests start from the 35 built-ins.
        model.removeFunction(loaded);
        QCOMPARE(model.count(), 35);
    }

    void sortedViewSearchesAndSorts()
    {
        ScriptFunctionModel model;
        SortedScriptFunctionModel view;
        view.setSourceModel(&model);
        QCOMPARE(view.rowCount(), 35);
        QStringList shown;
        for (int row = 0; row < view.rowCount(); ++row)
            shown.append(view.get(row)->name());
        QStringList expected = kBuiltInOrder;
        // The expected order uses the same locale-aware comparison as the view.
        std::sort(expected.begin(), expected.end(),
                  [](const QString& a, const QString& b) { return QString::localeAwareCompare(a, b) < 0; });
        QCOMPARE(shown, expected);

        // Only in a help text, in another letter case.
        view.set_searchPattern(QStringLiteral("BATTERY CHARGE"));
        QCOMPARE(view.rowCount(), 1);
        QCOMPARE(view.get(0)->name(), QStringLiteral("getCameraInformation"));
        view.set_searchPattern(QStringLiteral("progressdialog"));
        // The two matches are showProgressDialog and hideProgressDialog; the search is
        // case-insensitive.
        QCOMPARE(view.rowCount(), 2);
        view.set_searchPattern(QString());
        QCOMPARE(view.rowCount(), 35);
        // Asking for a row past the end gives null rather than an entry.
        QVERIFY(!view.get(35));

        view.set_sortAscending(false);
        // Sorting descending puts the last name of the ascending order first.
        QCOMPARE(view.get(0)->name(), expected.last());
    }

    void modelPageGivesTheConnectCall()
    {
        ScriptFunctionModel model;
        PageRun run;
        GenericFieldList* page = openPage(model.itemAt(0), run);
        QVERIFY(page);
        // The fields are ordered IP, model, ID, while the generated call passes model first, then
        // IP and ID.
        QCOMPARE(page->count(), 3);
        QCOMPARE(page->itemAt(0)->label(), QStringLiteral("IP"));
        QCOMPARE(page->itemAt(1)->label(), QStringLiteral("Camera model"));
        QCOMPARE(page->itemAt(2)->label(), QStringLiteral("Unique ID"));
        ComboBoxField* models = comboAt(page, 1);
        QCOMPARE(models->currentIndex(), 0);
        QStringList sorted = CameraModelList::instance()->getNames();
        std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) { return QString::localeAwareCompare(a, b) < 0; });
        QCOMPARE(models->rows()->getLabels(), sorted);

        textAt(page, 0)->set_text(QStringLiteral("10.5.5.9"));
        // The combo lists the same sorted labels, so an index in `sorted` is the combo index.
        models->set_currentIndex(sorted.indexOf(QStringLiteral("GoPro Hero 4")));
        QPointer<GenericFieldList> guard(page);
        emit page->save();
        QCOMPARE(run.calls, 1);
        // The empty unique ID becomes "", and the optional parameters become {}.
        QCOMPARE(run.code, QStringLiteral("var connectResult = connectToCameraModel(\"GoPro Hero 4\", \"10.5.5.9\", \"\", {});"));
        QVERIFY(run.finished);
        // The page deletes itself later after saving. Flushing the DeferredDelete events performs
        // that deletion now, so the QPointer must be null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(guard.isNull());

        PageRun cancelled;
        page = openPage(model.itemAt(0), cancelled);
        // Cancel gives no callback but still reports that editing finished.
        emit page->cancel();
        QCOMPARE(cancelled.calls, 0);
        QVERIFY(cancelled.finished);
    }

    void generatedCodeKeepsTheTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("quote and backslash") << QStringLiteral("Cam \"front\" \\ back");
        QTest::newRow("code after a quote") << QStringLiteral("x\"); logMessage(\"owned");
        QTest::newRow("single quote") << QStringLiteral("it's");
        // CR, LF and U+2028 each end a line in JavaScript, so any of them left raw inside the
        // generated string literal would break the code.
        QTest::newRow("line breaks") << QStringLiteral("a\nb\r\nc\u2028d");
        // The markers must come through as literal text in the generated call.
        QTest::newRow("substitution markers") << QStringLiteral("%1 %2 %3");
        QTest::newRow("control character") << QStringLiteral("tab\there\x01");
    }

    void generatedCodeKeepsTheTexts()
    {
        QFETCH(QString, text);
        ScriptFunctionModel model;

        PageRun byModel;
        GenericFieldList* page = openPage(model.itemAt(0), byModel);
        textAt(page, 0)->set_text(text);
        textAt(page, 2)->set_text(text + QStringLiteral("-id"));
        emit page->save();
        // The code must parse, and the evaluated arguments must equal the typed texts exactly, in
        // the order model, IP, ID.
        QCOMPARE(QScriptEngine::checkSyntax(byModel.code).state(), QScriptSyntaxCheckResult::Valid);
        QCOMPARE(evaluatedArguments(byModel.code), (QVariantList{comboAt(page, 1)->currentItem()->label(), text, text + "-id"}));

        // A camera named with the text becomes the only entry of the name combo. It is deleted
        // after saving, so the camera list is empty again for namePageWithoutCamerasGivesNoCode.
        auto* camera = new VirtualCamera(text, CameraModel::VirtualCamera);
        CameraListModel::instance()->addCamera(camera);
        PageRun byName;
        page = openPage(model.itemAt(1), byName);
        QCOMPARE(comboAt(page, 0)->rows()->getLabels(), QStringList{text});
        emit page->save();
        delete camera;
        QCOMPARE(QScriptEngine::checkSyntax(byName.code).state(), QScriptSyntaxCheckResult::Valid);
        QCOMPARE(evaluatedArguments(byName.code), QVariantList{text});
    }

    void namePageWithoutCamerasGivesNoCode()
    {
        // This relies on generatedCodeKeepsTheTexts, which runs earlier, having deleted every
        // camera it added.
        QCOMPARE(CameraListModel::instance()->rowCount(), 0);
        ScriptFunctionModel model;
        PageRun run;
        GenericFieldList* page = openPage(model.itemAt(1), run);
        QCOMPARE(page->count(), 1);
        QCOMPARE(page->itemAt(0)->label(), QStringLiteral("Camera name"));
        // Saving with no camera to choose gives no callback, but the page still reports that
        // editing finished.
        emit page->save();
        QCOMPARE(run.calls, 0);
        QVERIFY(run.finished);
    }

    void scriptTemplate()
    {
        ScriptFunctionModel model; // registers the resource
        const QString text = readTextFile(QString::fromLatin1(ScriptFunctionModel::kScriptTemplatePath));
        // The file ends in CR LF, so the split leaves an empty last element, which is removed
        // below.
        QStringList lines = text.split(QStringLiteral("\r\n"));
        QCOMPARE(lines.takeLast(), QString()); // every line ends in CR LF
        QCOMPARE(lines.size(), 12);
        // Any LF not preceded by CR would match here, so every line ending must be CR LF.
        QVERIFY(!text.contains(QRegularExpression(QStringLiteral("[^\r]\n"))));
        QCOMPARE(lines.mid(0, 3), (QStringList{"/**", " * Script template.", " * Author: Kadrix"}));
        // Only the prefix of the web line is checked.
        QVERIFY(lines.at(3).startsWith(QStringLiteral(" * Web: ")));
        QCOMPARE(lines.mid(4), (QStringList{" * Description:", " */", "", "// Insert code to connect to camera:", "",
                                            "// Insert code for changing settings, capturing, etc:", "",
                                            "// Insert code to disconnect from camera (optional):"}));
    }
};

KX_TEST_MAIN(TestScriptFunctionModel)
#include "test_scriptfunctionmodel.moc"
