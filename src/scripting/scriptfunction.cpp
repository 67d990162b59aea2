/*
 * Builds the entries of the script function catalogue and the code each one inserts into a script.
 * A plain ScriptFunction hands its fixed code to the callback at once. The two connect functions
 * instead build a GenericFieldList page of fields and call back only when that page emits save.
 * They turn the chosen values into one line of code, passing each through escapeStringLiteral so
 * that quotes or line breaks in the input cannot end the literal. Save and cancel both end with
 * finishPage, which signals editingFinished and schedules the page for deletion.
 */
#include "scripting/scriptfunction.h"

#include "cameras/cameralistmodel.h"
#include "cameras/cameramodel.h"
#include "cameras/sortedcameralistmodel.h"
#include "fields/fieldtypes.h"
#include "fields/genericfield.h"

#include <QPointer>

namespace {

// Keys shared by loadFromMap and saveToMap; renaming one means values stored under the old key are
// no longer read.
const QString kKeyCode = QStringLiteral("code");
const QString kKeyInfo = QStringLiteral("info");
const QString kKeyName = QStringLiteral("name");
const QString kKeyExample = QStringLiteral("example");

// Ends a parameter page: the dialog closes, the page goes.
void finishPage(const QPointer<GenericFieldList>& page)
{
    // A page that is already deleted leaves the guard null, so nothing is emitted on a dead
    // object.
    if (!page)
        return;
    // editingFinished goes out while the page still exists; deleteLater waits until control is
    // back in the event loop, because the page may still be inside its own save or cancel emission
    // here.
    emit page->editingFinished();
    page->deleteLater();
}

// The value of the chosen row as text; null when there is no choice.
QString chosenValue(ComboBoxField* field)
{
    // With no current item the result is a null QString, not the empty string of a row whose value
    // is empty; callers test isNull to decide whether to make code at all.
    KeyValueItem* item = field->currentItem();
    return item ? item->value().toString() : QString();
}

} // namespace

// The example is appended after the code, so exampleCode becomes code, a line break and example,
// or the code alone when example is empty.
ScriptFunction::ScriptFunction(const QString& name, const QString& code, const QString& info, const QString& example,
                               FunctionType functionType, QObject* parent)
    : AbstractDatabaseStorageItem(ST_ScriptFunction, parent)
{
    m_name = name;
    m_code = code;
    m_info = info;
    m_functionType = functionType;
    buildExampleCode(example, true);
}

// Only keys that are present overwrite a field, so a partial map keeps the other values. The
// example key sets exampleCode directly rather than through buildExampleCode, because the stored
// text already holds the code in front.
void ScriptFunction::loadFromMap(const QVariantMap& map)
{
    if (map.contains(kKeyCode))
        set_code(map.value(kKeyCode).toString());
    if (map.contains(kKeyInfo))
        set_info(map.value(kKeyInfo).toString());
    if (map.contains(kKeyName))
        set_name(map.value(kKeyName).toString());
    if (map.contains(kKeyExample))
        set_exampleCode(map.value(kKeyExample).toString());
}

// Stores the combined exampleCode under "example"; together with loadFromMap setting it back
// unchanged, a round trip does not put the code in front a second time.
QVariantMap ScriptFunction::saveToMap()
{
    QVariantMap map;
    map.insert(kKeyCode, m_code);
    map.insert(kKeyInfo, m_info);
    map.insert(kKeyName, m_name);
    map.insert(kKeyExample, m_exampleCode);
    return map;
}

// The map argument is not read; the new entry has empty texts, type FT_User and no parent.
AbstractDatabaseStorageItem* ScriptFunction::createFromMap(const QVariant& /*map*/)
{
    return new ScriptFunction(QString(), QString(), QString(), QString(), FT_User, nullptr);
}

void ScriptFunction::initialize()
{
}

// The base entry has no parameter page: the callback, when set, receives the code synchronously,
// and the null return tells the caller that there is nothing to show.
GenericFieldList* ScriptFunction::requestCode(CodeCallback callback)
{
    if (callback)
        callback(m_code);
    return nullptr;
}

// Example with code "a();" and example "b();": append true gives "a();\nb();", append false gives
// "b();", and an empty example gives "a();" whatever append is.
void ScriptFunction::buildExampleCode(const QString& example, bool append)
{
    if (example.isEmpty())
        set_exampleCode(m_code);
    else if (append)
        set_exampleCode(m_code + QLatin1Char('\n') + example);
    else
        set_exampleCode(example);
}

// Works one character at a time, with the eight extra characters reserved only as a starting
// capacity. Example: the text He said "hi" followed by a newline becomes He said \"hi\"\n. The
// single quote is escaped as well, so the result also works inside a single-quoted literal.
QString ScriptFunction::escapeStringLiteral(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size() + 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            escaped += QLatin1String("\\\\");
            break;
        case '"':
            escaped += QLatin1String("\\\"");
            break;
        case '\'':
            escaped += QLatin1String("\\'");
            break;
        case '\n':
            escaped += QLatin1String("\\n");
            break;
        case '\r':
            escaped += QLatin1String("\\r");
            break;
        case '\t':
            escaped += QLatin1String("\\t");
            break;
        case 0x2028: // line and paragraph separators end a line inside a literal
        case 0x2029:
            escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                escaped += c;
        }
    }
    return escaped;
}

// --- connectToCameraModel ---------------------------------------------------------------

ConnectCameraModelScriptFunction::ConnectCameraModelScriptFunction(QObject* parent)
    : ScriptFunction(QStringLiteral("connectToCameraModel"),
                     QStringLiteral("var connectResult = connectToCameraModel(\"model name\", \"camera ip or empty\", "
                                    "\"unique id\", {optional-parameters});"),
                     tr("This function connects to a new camera. If the IP address is empty then the default IP is used. "
                        "The unique ID can be used for referencing the same camera between multiple script runs. If "
                        "the unique ID is left empty then a random ID is generated. The optional parameters field "
                        "contains a map of model specific options (e.g. {\"username\": \"test\"}). The "
                        "'result.message' property holds the camera name."),
                     QString(), FT_BuiltIn, parent)
{
}

// Builds a page with three fields. The model names come from a sorted view of CameraModelList and
// appear in that view's order, with the first one preselected. The sorted view is a local that
// goes away on return; only the names copied into the combo box remain.
GenericFieldList* ConnectCameraModelScriptFunction::requestCode(CodeCallback callback)
{
    auto* page = new GenericFieldList(this);
    auto* ip = new TextInputField(tr("IP"), QString());
    auto* model = new ComboBoxField(tr("Camera model"));
    SortedCameraModelList models;
    models.setSourceModel(CameraModelList::instance());
    model->rows()->appendStringList(models.getNames());
    model->set_currentIndex(0);
    auto* uniqueId = new TextInputField(tr("Unique ID"), QString());
    page->append(ip);
    page->append(model);
    page->append(uniqueId);

    // The fields are the page's children: they live as long as the page that emits.
    QPointer<GenericFieldList> guard(page);
    connect(page, &GenericFieldList::save, this, [guard, ip, model, uniqueId, callback] {
        const QString modelName = chosenValue(model);
        // With no model chosen no code is made, but the page still closes. Example: model X, empty
        // IP and the unique ID cam"1 give: var connectResult = connectToCameraModel("X", "",
        // "cam\"1", {}); the options map is always empty here.
        if (!modelName.isNull() && callback) {
            // One substitution pass: a "%1" typed into a field stays text.
            callback(QStringLiteral("var connectResult = connectToCameraModel(\"%1\", \"%2\", \"%3\", {});")
                         .arg(escapeStringLiteral(modelName), escapeStringLiteral(ip->text()),
                              escapeStringLiteral(uniqueId->text())));
        }
        // Runs whether or not code was made, so a save with nothing chosen still closes the page.
        finishPage(guard);
    });
    // Cancel ends the page without calling back, so the caller receives no code.
    connect(page, &GenericFieldList::cancel, this, [guard] { finishPage(guard); });
    // Showing the page is the caller's job. Because the page is parented to this function, it is
    // also deleted with the entry if it is never finished.
    return page;
}

// --- connectToCameraWithName ------------------------------------------------------------

ConnectCameraNameScriptFunction::ConnectCameraNameScriptFunction(QObject* parent)
    : ScriptFunction(QStringLiteral("connectToCameraWithName"),
                     QStringLiteral("var connectResult = connectToCameraWithName(\"camera name\");"),
                     tr("This function connects to the camera with the given name."), QString(), FT_BuiltIn, parent)
{
}

// Follows the same page pattern, with one field listing the saved camera names taken from a sorted
// view of CameraListModel.
GenericFieldList* ConnectCameraNameScriptFunction::requestCode(CodeCallback callback)
{
    auto* page = new GenericFieldList(this);
    auto* camera = new ComboBoxField(tr("Camera name"));
    SortedCameraListModel cameras;
    cameras.setSourceModel(CameraListModel::instance());
    camera->rows()->appendStringList(cameras.getNames());
    camera->set_currentIndex(0);
    page->append(camera);

    QPointer<GenericFieldList> guard(page);
    connect(page, &GenericFieldList::save, this, [guard, camera, callback] {
        // Without cameras there is no choice, and no code is made from none.
        const QString name = chosenValue(camera);
        // Example: a camera named Lab "A" gives var connectResult = connectToCameraWithName("Lab
        // \"A\""); with no saved cameras there is no current item, so nothing is inserted.
        if (!name.isNull() && callback)
            callback(QStringLiteral("var connectResult = connectToCameraWithName(\"%1\");").arg(escapeStringLiteral(name)));
        finishPage(guard);
    });
    connect(page, &GenericFieldList::cancel, this, [guard] { finishPage(guard); });
    return page;
}
