/*
 * Holds the script function catalogue as one list model. It lists first the two connect functions
 * that have parameter pages, then the rows of the built-in table, then the user functions read
 * from the database. instance() creates the model lazily and keeps it in a QPointer, so a new one
 * is built if the first is destroyed. addFunction and removeFunction keep the database and the
 * list in step, and data() shows each entry's name. SortedScriptFunctionModel is the view the
 * editor holds: it filters rows on a search text over name, code and info, and orders them by name
 * in locale order.
 */
#include "scripting/scriptfunctionmodel.h"

#include "scripting/scriptinglog.h"
#include "storage/databasemanager.h"

// The template is compiled into this static library; it must be registered before the
// first read, since nothing else references the resource object.
static void initScriptingResources()
{
    // The flag makes registration happen once however many models are built. Q_INIT_RESOURCE has
    // to be called outside any namespace, so this helper stays outside the anonymous one.
    static bool done = false;
    if (!done) {
        Q_INIT_RESOURCE(scripting);
        done = true;
    }
}

namespace {

// One table row. All four texts are UTF-8 literals read with fromUtf8, and an empty example leaves
// exampleCode as the code alone.
struct BuiltIn
{
    const char* name;
    const char* code;
    const char* info;
    const char* example;
};

// Examples that several entries share.
#define KX_EXAMPLE_B "if (!result.ok) logMessage(\"Error: \" + result.message);"
// Example A waits up to 10000 ms for the camera named in connectResult.message and then reuses
// example B's error check, so an entry using A shows both.
#define KX_EXAMPLE_A "var result = waitForCameraConnected(connectResult.message, 10000);\n" KX_EXAMPLE_B
// Joined by literal concatenation onto the end of the Wifi entries' help text.
#define KX_WIFI_NOTE "<p><b>Note: Wifi functionality is only available on some platforms.</b></p>"

// Entries 3 to 35 of the reference, in its order (the two connect entries with parameter
// pages come first and are classes of their own).
const BuiltIn kBuiltIns[] = {
    {"connectToCamera", "var connectResult = connectToCamera();",
     "<p>This function selects the currently connected camera. If several cameras are connected, a random one "
     "of them is chosen. The 'result.message' property holds the camera name.</p>",
     KX_EXAMPLE_A},
    {"disconnectFromCamera", "var result = disconnectFromCamera(cameraName);",
     "<p>This function disconnects the camera.</p>", KX_EXAMPLE_B},
    {"logMessage", "logMessage(\"text\", includedate);",
     "<p>This function writes the text to the log output; with 'includedate' true the current date and time "
     "come first.</p>",
     "logMessage(\"Some message\", true);"},
    {"waitForCameraConnected", "var result = waitForCameraConnected(cameraName, timeout);",
     "<p>This function waits until the camera is connected or the time-out (in milliseconds) has passed. A "
     "time-out of 0 or less waits without limit. When the connection attempt fails, 'result.message' gives "
     "the reason after the words \"Error while connecting to camera\".</p>",
     KX_EXAMPLE_B},
    {"waitMilliseconds", "waitMilliseconds(milliseconds);",
     "<p>This function waits (blocks) the given number of milliseconds.</p>", ""},
    {"getConnectedCameras", "var cameras = getConnectedCameras();",
     "<p>This function returns an array with the names of all connected cameras.</p>",
     "logMessage(\"Number of connected cameras: \" + cameras.length);"},
    {"getCameraModels", "var cameraModels = getCameraModels();",
     "<p>This function returns a string array of all camera models.</p>",
     "logMessage(\"Number of camera models: \" + cameraModels.length);"},
    {"getCameraNames", "var cameraNames = getCameraNames();",
     "<p>This function returns a string list of all saved camera names.</p>",
     "logMessage(\"Number of cameras: \" + cameraNames.length);"},
    {"sendCustomCameraCommand", "var result = sendCustomCameraCommand(cameraName, \"command\");",
     "<p>This function sends a custom, camera specific command to the camera. The available commands are "
     "shown in the camera settings dialog. Asked while a 'startRecording' or 'stopRecording' is still "
     "unanswered, the command waits for that answer.</p>",
     KX_EXAMPLE_B},
    {"getCameraInformation", "var cameraInfo = getCameraInformation(cameraName);",
     "<p>This function returns information about the camera. Which fields are filled depends on the camera "
     "model. Fields:</p><ul>"
     "<li><b>cameraInfo.pictures</b>: the number of captured images</li>"
     "<li><b>cameraInfo.videos</b>: the number of captured videos</li>"
     "<li><b>cameraInfo.freeSpace</b>: the free space in bytes</li>"
     "<li><b>cameraInfo.picturesAvailable</b>: the number of pictures that fit into the free space</li>"
     "<li><b>cameraInfo.videosSecondsAvailable</b>: the seconds of video available</li>"
     "<li><b>cameraInfo.battery</b>: the battery charge in percent</li></ul>",
     "logMessage(\"# pictures: \" + cameraInfo.pictures);"},
    {"waitForCameraRecordingState", "var result = waitForCameraRecordingState(cameraName, timeout, recordingState);",
     "<p>This function waits until the camera is in the given recording state or the time-out (in "
     "milliseconds) has passed. A time-out of 0 or less waits without limit. Values of 'recordingState':</p><ul>"
     "<li><b>'idle'</b>: the camera does not record</li>"
     "<li><b>'recording'</b>: the camera records a video</li></ul>",
     KX_EXAMPLE_B},
    {"changeCameraMode", "var result = changeCameraMode(cameraName, cameraModeIndex);",
     "<p>This function changes the camera mode (photo, video, ...). The mode indices depend on the camera and "
     "are shown in the camera control dialog. Asked while a 'startRecording' or 'stopRecording' is still "
     "unanswered, the mode change waits for that answer.</p>",
     KX_EXAMPLE_B},
    {"getCurrentCameraMode", "var cameraModeIndex = getCurrentCameraMode(cameraName);",
     "<p>This function returns the index of the current camera mode, or -1 when it cannot be determined.</p>",
     ""},
    {"startRecording", "var result = startRecording(cameraName);",
     "<p>This function starts a video recording or captures a photo, depending on the camera mode. The "
     "recording state can be awaited with 'waitForCameraRecordingState'.</p>",
     KX_EXAMPLE_B},
    {"stopRecording", "var result = stopRecording(cameraName);",
     "<p>This function stops a video recording or an interval photo recording. The recording state can be "
     "awaited with 'waitForCameraRecordingState'.</p>",
     KX_EXAMPLE_B},
    {"tagMoment", "var result = tagMoment(cameraName);",
     "<p>This function adds a tag to the video being recorded.</p>", KX_EXAMPLE_B},
    {"powerOffCamera", "var result = powerOffCamera(cameraName);", "<p>This function turns the camera off.</p>",
     KX_EXAMPLE_B},
    {"startLiveVideostream", "var result = startLiveVideostream(cameraName);",
     "<p>This function starts the live video stream of the camera.</p>", KX_EXAMPLE_B},
    {"stopLiveVideostream", "var result = stopLiveVideostream(cameraName);",
     "<p>This function stops the live video stream of the camera.</p>", KX_EXAMPLE_B},
    {"getMediaList", "var mediaList = getMediaList(cameraName, refresh);",
     "<p>This function returns the media captured by the camera, newest first. With 'refresh' true the list "
     "is loaded from the camera again. When a Yi or GoPro camera refuses the listing, or sends one that cannot "
     "be read, the result is an error with the reason, and the list stays as it was listed before; a Ricoh "
     "Theta listing reply without entries is an error too. Fields of each entry:</p><ul>"
     "<li><b>mediaList[i].mediaKey</b>: the unique id of the item</li>"
     "<li><b>mediaList[i].fileName</b>: the file name</li>"
     "<li><b>mediaList[i].fileSize</b>: the file size in bytes</li>"
     "<li><b>mediaList[i].dateCreated</b>: the recording date</li>"
     "<li><b>mediaList[i].dateCreatedSeconds</b>: the recording date in seconds since the UNIX epoch</li>"
     "<li><b>mediaList[i].downloadUrl</b>: the download address (may be empty, depending on the camera "
     "model)</li></ul>",
     "for (var i=0; i<mediaList.length; i++)\n  logMessage(\"# key: \" + mediaList[i].mediaKey);"},
    {"downloadMedia",
     "var result = downloadMedia(cameraName, mediaKey, targetPath, deleteAfterDownload, waitForFinished);",
     "<p>This function downloads the media item of 'mediaKey' into 'targetPath'; an empty path means the "
     "default download folder. With 'deleteAfterDownload' true the item is deleted from the camera after the "
     "download. With 'waitForFinished' true the script waits until the download has finished.</p>"
     "<p><b>Note: on systems other than Windows, Linux and macOS (non-store version) 'targetPath' is ignored "
     "and the default location is used.</b></p>",
     KX_EXAMPLE_B},
    {"deleteMedia", "var result = deleteMedia(cameraName, mediaKey);",
     "<p>This function deletes the media item of 'mediaKey' from the camera.</p>", KX_EXAMPLE_B},
    {"sendHttpGetRequest", "var result = sendHttpGetRequest(url);",
     "<p>This function sends an HTTP GET request to 'url'. The 'result.message' property holds the downloaded "
     "data.</p>",
     KX_EXAMPLE_B},
    {"startExternalProcess",
     "var result = startExternalProcess(\"/bin/mycommand\", [\"arg1\", \"arg2\"], waitUntilFinished, timeout);",
     "<p>This function starts an external process, optionally with an array of arguments. With "
     "'waitUntilFinished' true the script waits until the process has ended or the time-out (in milliseconds) "
     "is reached; with false the process is started detached in the background. The 'result.message' property "
     "holds the output of the process.</p>"
     "<p><b>Note: because of security restrictions this works only on some systems.</b></p>",
     KX_EXAMPLE_B},
    {"listWifiNetworks", "var ssidList = listWifiNetworks();",
     "<p>This function returns the SSIDs of the available or registered Wifi networks.</p>" KX_WIFI_NOTE, ""},
    {"getConnectedWifiNetworkSSID", "var ssid = getConnectedWifiNetworkSSID();",
     "<p>This function returns the SSID of the connected Wifi network.</p>" KX_WIFI_NOTE, ""},
    {"connectToWifiNetwork", "var result = connectToWifiNetwork({\"ssid\": \"my ssid\", optional_parameters});",
     "<p>This function connects the system to the Wifi network of the given SSID. There is no guarantee that "
     "the connection is made at once or at all. Optional parameters, depending on the platform:</p><ul>"
     "<li><b>password</b>: the Wifi password</li>"
     "<li><b>security</b>: 0: WPA, 1: WEP, 2: NONE</li></ul>" KX_WIFI_NOTE,
     KX_EXAMPLE_B},
    {"showMessageDialog", "showMessageDialog(\"title\", \"message\");",
     "<p>This function shows a message dialog with the given title and message.</p>", ""},
    {"showQuestionDialog", "var result = showQuestionDialog(\"title\", \"message\");",
     "<p>This function shows a question dialog. The result is 'true' when the question is accepted.</p>", ""},
    {"showProgressDialog", "showProgressDialog(\"title\", \"message\");",
     "<p>This function shows a progress dialog. It is closed by 'hideProgressDialog'.</p>", ""},
    {"hideProgressDialog", "hideProgressDialog();", "<p>This function hides the visible progress dialog.</p>", ""},
    {"showListSelectionDialog", "var result = showListSelectionDialog(\"title\", [\"A\", \"B\", \"C\"], selectedIndex);",
     "<p>This function shows a selection dialog with a title, the array of choices and the index of the "
     "pre-selected choice. The result is the index of the selected choice, or '-1' when the dialog was "
     "cancelled.</p>",
     ""},
    {"showTextInputDialog", "var result = showTextInputDialog(\"title\", \"message\", \"Pre-filled text\");",
     "<p>This function shows a text input dialog with a title, a message and a pre-filled text. The result is "
     "the entered text.</p>",
     ""},
};

#undef KX_WIFI_NOTE

// Kept as a pointer because the macro is undefined just below, while addBuiltIns still needs the
// text for the two connect entries.
const char* const kConnectExample = KX_EXAMPLE_A;

#undef KX_EXAMPLE_A
#undef KX_EXAMPLE_B

} // namespace

// Null until instance() first runs, and null again once that model is destroyed.
QPointer<ScriptFunctionModel> ScriptFunctionModel::s_instance;

// Resources are registered before anything is read. Built-ins are added before user entries, so
// the unsorted order is the connect pages, the table rows and then the stored functions.
ScriptFunctionModel::ScriptFunctionModel(QObject* parent)
    : QQmlObjectListModel<ScriptFunction>(parent, QByteArray(), QByteArray())
{
    initScriptingResources();
    addBuiltIns();
    loadUserFunctions();
}

// The parent is used only by the call that creates the model; later calls return the existing
// model and ignore it. Example: instance(a) followed by instance(b) gives one model, parented to
// a.
ScriptFunctionModel* ScriptFunctionModel::instance(QObject* parent)
{
    if (s_instance.isNull())
        s_instance = new ScriptFunctionModel(parent);
    return s_instance;
}

// Entries are created without a parent. Table rows pass their example to the constructor, which
// appends it after the code.
void ScriptFunctionModel::addBuiltIns()
{
    auto* byModel = new ConnectCameraModelScriptFunction(nullptr);
    // The connect constructors pass no example, so their exampleCode starts as the code alone;
    // this call makes it the code, a line break and the wait-and-check lines.
    byModel->buildExampleCode(QString::fromUtf8(kConnectExample), true);
    append(byModel);
    auto* byName = new ConnectCameraNameScriptFunction(nullptr);
    byName->buildExampleCode(QString::fromUtf8(kConnectExample), true);
    append(byName);
    for (const BuiltIn& entry : kBuiltIns) {
        append(new ScriptFunction(QString::fromUtf8(entry.name), QString::fromUtf8(entry.code),
                                  QString::fromUtf8(entry.info), QString::fromUtf8(entry.example),
                                  ScriptFunction::FT_BuiltIn, nullptr));
    }
}

// Without a database the catalogue keeps only the built-in entries, and a warning is logged.
void ScriptFunctionModel::loadUserFunctions()
{
    DatabaseManager* database = DatabaseManager::instance();
    if (!database) {
        qCWarning(lcScripting) << "No database: the catalogue lists the built-in functions only";
        return;
    }
    // A local prototype of type FT_User handed to loadItems; it is never appended and goes away on
    // return.
    ScriptFunction prototype(QString(), QString(), QString(), QString(), ScriptFunction::FT_User);
    const QList<AbstractDatabaseStorageItem*> items = database->loadItems(&prototype);
    // Items are appended in the order loadItems returns them. Anything that is not a
    // ScriptFunction is deleted here, so it is neither listed nor kept in memory.
    for (AbstractDatabaseStorageItem* item : items) {
        auto* function = qobject_cast<ScriptFunction*>(item);
        if (function)
            append(function);
        else
            delete item;
    }
}

// A null function is ignored. The function is written to the database when one exists; otherwise a
// warning is logged and the function lives only in memory. The contains check lets the same call
// store edits to an entry that is already listed without adding it twice.
void ScriptFunctionModel::addFunction(ScriptFunction* function)
{
    if (!function)
        return;
    if (DatabaseManager* database = DatabaseManager::instance())
        database->saveItem(function);
    else
        qCWarning(lcScripting) << "No database: the function" << function->name() << "is not stored";
    if (!contains(function))
        append(function);
}

// Deletes the function from the database when there is one, then removes it from the list; the
// list removal happens even without a database.
void ScriptFunctionModel::removeFunction(ScriptFunction* function)
{
    if (!function)
        return;
    if (DatabaseManager* database = DatabaseManager::instance())
        database->deleteItem(function);
    remove(function);
}

// DisplayRole is answered with the entry's name so plain views can show it; when itemAt gives no
// entry the result is an empty QVariant. All other roles go to the base model.
QVariant ScriptFunctionModel::data(const QModelIndex& index, int role) const
{
    if (role == Qt::DisplayRole) {
        ScriptFunction* function = itemAt(index.row());
        return function ? QVariant(function->name()) : QVariant();
    }
    return QQmlObjectListModel<ScriptFunction>::data(index, role);
}

// Built from the same table as addBuiltIns plus the two connect names, so the set holds exactly
// the names of the built-in entries. A caller can test a user function's name against it.
QSet<QString> ScriptFunctionModel::builtInFunctionNames()
{
    QSet<QString> names{QStringLiteral("connectToCameraModel"), QStringLiteral("connectToCameraWithName")};
    for (const BuiltIn& entry : kBuiltIns)
        names.insert(QString::fromUtf8(entry.name));
    return names;
}

// --- sorted view ------------------------------------------------------------------------

SortedScriptFunctionModel::SortedScriptFunctionModel(QObject* parent)
    : QQmlSortFilterProxyModel<ScriptFunctionModel, ScriptFunction>(parent)
{
    // Sets the view up on ST_Name; the actual order comes from lessThan below.
    initSortedView(ST_Name, true);
}

// An empty pattern lets every row through. Otherwise a row stays when the pattern occurs, ignoring
// case, in the name, the code or the info. Example: "milliseconds" keeps waitMilliseconds by its
// name and waitForCameraConnected by its help text. Because info is searched as raw HTML, tag text
// such as "ul" also matches.
bool SortedScriptFunctionModel::filterAcceptsRow(int sourceRow, const QModelIndex& /*sourceParent*/) const
{
    if (m_searchPattern.isEmpty())
        return true;
    ScriptFunction* function = sourceItem(sourceRow);
    // A row without an item is hidden while a search is active.
    if (!function)
        return false;
    return function->name().contains(m_searchPattern, Qt::CaseInsensitive)
           || function->code().contains(m_searchPattern, Qt::CaseInsensitive)
           || function->info().contains(m_searchPattern, Qt::CaseInsensitive);
}

// A missing item on either side compares as not less.
bool SortedScriptFunctionModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    ScriptFunction* l = sourceItem(left);
    ScriptFunction* r = sourceItem(right);
    if (!l || !r)
        return false;
    // localeAwareCompare orders names the way the user's locale expects rather than by code point;
    // equal names are not less in either direction.
    return QString::localeAwareCompare(l->name(), r->name()) < 0;
}
