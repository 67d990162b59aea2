#include "common/globalsettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <memory>

Q_LOGGING_CATEGORY(lcSettings, "kadrix.settings")

QPointer<GlobalSettings> GlobalSettings::s_instance;

namespace {

const QString kAppFolder = QStringLiteral("Kadrix");

// Store keys, in the order they are read and written.
const char* const kMainDatabasePath = "mainDatabasePath";
const char* const kLastMediaExportPath = "lastMediaExportPath";
const char* const kLastScriptPath = "lastScriptPath";
const char* const kTabletMode = "tabletMode";
const char* const kKeepScreenOn = "keepScreenOn";
const char* const kSelectedLanguage = "selectedLanguage";
const char* const kAudioBufferMS = "audioBufferMS";
const char* const kCommandServerPort = "commandServerPort";
const char* const kScriptExecutorSettings = "scriptExecutorSettings";
const char* const kLastAppVersion = "lastAppVersion";
const char* const kScriptFontSize = "scriptFontSize";
const char* const kShowQuickAccessOnStart = "showQuickAccessOnStart";
const char* const kMediaFilterExtensions = "mediaFilterExtensions";

const bool kDefaultTabletMode = false;
const bool kDefaultKeepScreenOn = true;
const int kDefaultLastAppVersion = 0;
const bool kDefaultShowQuickAccessOnStart = false;
const int kDefaultAudioBufferMS = 500;
const int kDefaultCommandServerPort = 2000;
const int kDefaultScriptFontSize = 14;
const QString kDefaultMediaFilterExtensions = QStringLiteral("jpg,gpr");

QString firstLocation(QStandardPaths::StandardLocation location)
{
    return QStandardPaths::standardLocations(location).value(0);
}

QString defaultUnder(QStandardPaths::StandardLocation location)
{
    return firstLocation(location) + QDir::separator() + kAppFolder;
}

QString defaultDatabasePath()
{
    return firstLocation(QStandardPaths::AppLocalDataLocation);
}

std::unique_ptr<QSettings> openStore()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QCoreApplication::organizationName(),
                                       QCoreApplication::applicationName());
}

#ifndef Q_OS_WIN
const QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The store may hold Wifi passwords. Creating the file empty and private before the first
// write means its content is never readable by others: QSettings keeps an existing file's
// permissions when it rewrites it.
void prepareStoreFile(const QString& fileName)
{
    const QFileInfo info(fileName);
    if (info.exists())
        return;
    QDir().mkpath(info.absolutePath());
    QFile file(fileName);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        file.setPermissions(kOwnerOnly);
        file.close();
    }
}
#endif

} // namespace

GlobalSettings::GlobalSettings(QObject* parent)
    : QObject(parent)
{
    m_mainDatabasePath = defaultDatabasePath();
    m_lastMediaExportPath = defaultUnder(QStandardPaths::PicturesLocation);
    m_lastScriptPath = defaultUnder(QStandardPaths::DocumentsLocation);
    m_tabletMode = kDefaultTabletMode;
    m_keepScreenOn = kDefaultKeepScreenOn;
    m_audioBufferMS = kDefaultAudioBufferMS;
    m_commandServerPort = kDefaultCommandServerPort;
    m_lastAppVersion = kDefaultLastAppVersion;
    m_scriptFontSize = kDefaultScriptFontSize;
    m_showQuickAccessOnStart = kDefaultShowQuickAccessOnStart;
    m_mediaFilterExtensions = kDefaultMediaFilterExtensions;

    ScriptExecutorItemHelper::registerMetaType();
    loadSettings();
}

GlobalSettings* GlobalSettings::instance()
{
    if (!s_instance) {
        // Stored only once built, so that hasInstance() stays false while the keys load.
        GlobalSettings* created = new GlobalSettings(nullptr);
        s_instance = created;
    }
    return s_instance;
}

bool GlobalSettings::hasInstance()
{
    return !s_instance.isNull();
}

QStringList GlobalSettings::getSupportedLanguages(bool shortCode) const
{
    return QStringList{shortCode ? QString() : tr("Automatic")};
}

void GlobalSettings::selectLanguage(const QString& shortCode)
{
    Q_UNUSED(shortCode)
}

int GlobalSettings::nextUniqueWindowId()
{
    return m_windowCounter++;
}

void GlobalSettings::loadSettings()
{
    // A missing key reads as its default, also when the keys are loaded again later.
    auto store = openStore();
    m_mainDatabasePath = store->value(kMainDatabasePath, defaultDatabasePath()).toString();
    ensurePath(m_mainDatabasePath, QString());
    m_lastMediaExportPath =
        store->value(kLastMediaExportPath, defaultUnder(QStandardPaths::PicturesLocation)).toString();
    m_lastScriptPath = store->value(kLastScriptPath, defaultUnder(QStandardPaths::DocumentsLocation)).toString();
    ensurePath(m_lastMediaExportPath, QString());
    ensurePath(m_lastScriptPath, QString());
    m_tabletMode = store->value(kTabletMode, kDefaultTabletMode).toBool();
    m_keepScreenOn = store->value(kKeepScreenOn, kDefaultKeepScreenOn).toBool();
    m_selectedLanguage = store->value(kSelectedLanguage, QString()).toString();
    m_audioBufferMS = store->value(kAudioBufferMS, kDefaultAudioBufferMS).toInt();
    m_commandServerPort = store->value(kCommandServerPort, kDefaultCommandServerPort).toInt();

    const QVariant schedule = store->value(kScriptExecutorSettings);
    if (schedule.canConvert<ScriptExecutorItemHelper>())
        m_scriptExecutorSettings = schedule.value<ScriptExecutorItemHelper>();
    else
        m_scriptExecutorSettings = ScriptExecutorItemHelper();

    m_lastAppVersion = store->value(kLastAppVersion, kDefaultLastAppVersion).toInt();
    m_scriptFontSize = store->value(kScriptFontSize, kDefaultScriptFontSize).toInt();
    m_showQuickAccessOnStart = store->value(kShowQuickAccessOnStart, kDefaultShowQuickAccessOnStart).toBool();
    m_mediaFilterExtensions = store->value(kMediaFilterExtensions, kDefaultMediaFilterExtensions).toString();
}

void GlobalSettings::ensurePath(QString& path, const QString& subFolder)
{
    if (path.isEmpty()) {
        path = defaultUnder(QStandardPaths::DocumentsLocation);
        if (!subFolder.isEmpty())
            path += QDir::separator() + subFolder;
    }
    if (!QDir(path).exists() && !QDir().mkpath(path))
        qCWarning(lcSettings).noquote() << "Error creating path: " + path;
}

bool GlobalSettings::isInAppRootFolder(const QString& path) const
{
    return QFileInfo(path).path() == QFileInfo(appRootPath()).path();
}

void GlobalSettings::saveSettings()
{
    auto store = openStore();
#ifndef Q_OS_WIN
    prepareStoreFile(store->fileName());
#endif
    store->clear();
    store->setValue(kMainDatabasePath, m_mainDatabasePath);
    store->setValue(kLastMediaExportPath, m_lastMediaExportPath);
    store->setValue(kLastScriptPath, m_lastScriptPath);
    store->setValue(kTabletMode, m_tabletMode);
    store->setValue(kKeepScreenOn, m_keepScreenOn);
    store->setValue(kSelectedLanguage, m_selectedLanguage);
    store->setValue(kAudioBufferMS, m_audioBufferMS);
    store->setValue(kCommandServerPort, m_commandServerPort);
    store->setValue(kScriptExecutorSettings, QVariant::fromValue(m_scriptExecutorSettings));
    store->setValue(kLastAppVersion, m_lastAppVersion);
    store->setValue(kScriptFontSize, m_scriptFontSize);
    store->setValue(kShowQuickAccessOnStart, m_showQuickAccessOnStart);
    store->setValue(kMediaFilterExtensions, m_mediaFilterExtensions);
    store->sync();
#ifndef Q_OS_WIN
    // Also tightens a file left readable by an earlier version.
    const QString fileName = store->fileName();
    if (QFileInfo(fileName).isFile() && !QFile::setPermissions(fileName, kOwnerOnly))
        qCWarning(lcSettings) << "Cannot restrict access to the settings file" << fileName;
#endif
}
