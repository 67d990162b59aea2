/*
 * Loads and saves the program's preferences through the user-scope QSettings store. The
 * constructor fills every field with its default, registers the schedule type and calls
 * loadSettings(). On platforms other than Windows and macOS, guardStore() first has IniSafety
 * check each INI file QSettings would open, moving a refused file aside or blocking the store.
 * readSettings() then takes each key through readInt, readBool or readString, which check the
 * value's kind and range and fall back to the default. saveSettings() runs the same guard, makes
 * the file private, rewrites all keys and syncs. Once m_storeBlocked is set, nothing here clears
 * it, so the rest of the process neither reads nor writes the store.
 */
#include "common/globalsettings.h"

#include "common/inisafety.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <limits>
#include <memory>

Q_LOGGING_CATEGORY(lcSettings, "kadrix.settings")

QPointer<GlobalSettings> GlobalSettings::s_instance;

namespace {

// Folder name that defaultUnder appends to the Pictures and Documents locations.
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
const char* const kCommandServerAllInterfaces = "commandServerAllInterfaces";
const char* const kScriptExecutorSettings = "scriptExecutorSettings";
const char* const kLastAppVersion = "lastAppVersion";
const char* const kScriptFontSize = "scriptFontSize";
const char* const kShowQuickAccessOnStart = "showQuickAccessOnStart";
const char* const kMediaFilterExtensions = "mediaFilterExtensions";

// The constructor and readSettings use the same defaults, so a missing or rejected key gives the
// same value as a freshly built object.
const bool kDefaultTabletMode = false;
const bool kDefaultKeepScreenOn = true;
const int kDefaultLastAppVersion = 0;
const bool kDefaultShowQuickAccessOnStart = false;
const int kDefaultAudioBufferMS = 500;
const int kDefaultCommandServerPort = 2000;
const bool kDefaultCommandServerAllInterfaces = false;
const int kDefaultScriptFontSize = 14;
const QString kDefaultMediaFilterExtensions = QStringLiteral("jpg,gpr");

// Accepted ranges. A value outside takes the default: a wrong buffer length sizes the audio
// ring buffer from it, a wrong port cannot be listened on.
constexpr int kMinAudioBufferMS = 20;    // below one audio packet the output starves
constexpr int kMaxAudioBufferMS = 10000; // more only delays the sound
// Port 0 is excluded, so a stored 0 takes the default 2000.
constexpr int kMinPort = 1;
constexpr int kMaxPort = 65535;
constexpr int kMinScriptFontSize = 1;  // the settings dialog's range
constexpr int kMaxScriptFontSize = 99;
// Any non-negative int is accepted; a negative stored version reads as 0.
constexpr int kMinAppVersion = 0;
constexpr int kMaxAppVersion = std::numeric_limits<int>::max();

// Shows a stored value in a log line, cut short: the store may hold anything.
QString describe(const QVariant& value)
{
    // A value that cannot become text is shown by its type name instead.
    QString text = value.canConvert<QString>() ? value.toString() : QString::fromLatin1(value.typeName());
    // For example, a 200-character value is logged as its first 80 characters plus "...", 83 in
    // all.
    if (text.size() > 80)
        text = text.left(80) + QStringLiteral("...");
    return text;
}

void logRejected(const char* key, const QVariant& value, const QVariant& fallback)
{
    // The fallback is shown through toString(), so callers without a printable default, such as
    // the schedule, pass a describing text instead.
    qCWarning(lcSettings).noquote() << QStringLiteral("Settings: stored value \"%1\" of %2 is not usable; the default \"%3\" is taken")
                                           .arg(describe(value), QString::fromLatin1(key), fallback.toString());
}

// The INI store hands back texts; the registry and older files numbers or booleans.
bool parseInt(const QVariant& value, qint64* number)
{
    bool ok = false;
    // Only integer types and texts are accepted; a stored bool, double or list for an integer key
    // is refused and takes the default.
    switch (value.userType()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        *number = value.toLongLong(&ok);
        return ok;
    // Values above the qint64 maximum are refused rather than cast, which would turn them
    // negative.
    case QMetaType::ULongLong: {
        const qulonglong unsignedNumber = value.toULongLong(&ok);
        if (!ok || unsignedNumber > qulonglong(std::numeric_limits<qint64>::max()))
            return false;
        *number = qint64(unsignedNumber);
        return true;
    }
    // Trimmed and read in base 10: " 2000 " gives 2000, while "0x10", "12abc" and an empty text
    // fail.
    case QMetaType::QString:
        *number = value.toString().trimmed().toLongLong(&ok, 10);
        return ok;
    default:
        return false;
    }
}

bool parseBool(const QVariant& value, bool* flag)
{
    switch (value.userType()) {
    case QMetaType::Bool:
        *flag = value.toBool();
        return true;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    // Only 0 and 1 are accepted; 2 is refused rather than read as true.
    case QMetaType::ULongLong: {
        const qlonglong number = value.toLongLong();
        if (number != 0 && number != 1)
            return false;
        *flag = number == 1;
        return true;
    }
    case QMetaType::QString: {
        // Matching is case-insensitive after trimming, so " TRUE " is true, while "yes" or "on"
        // are refused.
        const QString text = value.toString().trimmed().toLower();
        if (text == QLatin1String("true") || text == QLatin1String("1"))
            *flag = true;
        else if (text == QLatin1String("false") || text == QLatin1String("0"))
            *flag = false;
        else
            return false;
        return true;
    }
    default:
        return false;
    }
}

// A missing key takes the default silently; a present one of the wrong kind or range takes
// it with a log line, so that saveSettings writes the default back, never a 0 or "".
int readInt(const QSettings& store, const char* key, int fallback, int minimum, int maximum)
{
    const QVariant value = store.value(key);
    if (!value.isValid())
        return fallback;
    qint64 number = 0;
    // The range is checked on the 64-bit value before narrowing, so 4294967296 is refused instead
    // of being cut to an int.
    if (!parseInt(value, &number) || number < minimum || number > maximum) {
        logRejected(key, value, fallback);
        return fallback;
    }
    return int(number);
}

bool readBool(const QSettings& store, const char* key, bool fallback)
{
    const QVariant value = store.value(key);
    if (!value.isValid())
        return fallback;
    bool flag = fallback;
    if (!parseBool(value, &flag)) {
        logRejected(key, value, fallback);
        return fallback;
    }
    return flag;
}

QString readString(const QSettings& store, const char* key, const QString& fallback)
{
    const QVariant value = store.value(key);
    if (!value.isValid())
        return fallback;
    // Only a real text passes; even a number that could be shown as text is refused.
    if (value.userType() != QMetaType::QString) {
        // A list (an unquoted comma in the file), a number, a byte array...
        logRejected(key, value, fallback);
        return fallback;
    }
    return value.toString();
}

QString firstLocation(QStandardPaths::StandardLocation location)
{
    // With no location listed, value(0) gives an empty text, and defaultUnder then yields just the
    // separator and folder name.
    return QStandardPaths::standardLocations(location).value(0);
}

QString defaultUnder(QStandardPaths::StandardLocation location)
{
    return firstLocation(location) + QDir::separator() + kAppFolder;
}

QString defaultDatabasePath()
{
    // The database path is the first application data location itself, with no Kadrix folder
    // added.
    return firstLocation(QStandardPaths::AppLocalDataLocation);
}

#if !defined(Q_OS_WIN) && !defined(Q_OS_DARWIN)
// The INI files that QSettings reads for the program's user-scope store, as it names them:
// the program's own file and the organization's file beside its folder.
QStringList userStoreFiles()
{
    // An empty XDG_CONFIG_HOME means ~/.config; an absolute value is used as it is; a relative one
    // is taken under the home folder.
    const QByteArray env = qgetenv("XDG_CONFIG_HOME");
    QString folder;
    if (env.isEmpty())
        folder = QDir::homePath() + QStringLiteral("/.config");
    else if (env.startsWith('/'))
        folder = QFile::decodeName(env);
    else
        folder = QDir::homePath() + QLatin1Char('/') + QFile::decodeName(env);
    const QString organization = QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName();
    QStringList files;
    // The application's own file is listed only when an application name is set; the
    // organization's file is always listed.
    if (!application.isEmpty())
        files << folder + QLatin1Char('/') + organization + QLatin1Char('/') + application + QStringLiteral(".conf");
    files << folder + QLatin1Char('/') + organization + QStringLiteral(".conf");
    return files;
}

QString freeName(const QString& base)
{
    QString candidate = base;
    // For example, if "x.conf.damaged" exists, "x.conf.damaged.1" is tried, then ".2", until a
    // name is free.
    for (int n = 1; QFile::exists(candidate); ++n)
        candidate = base + QLatin1Char('.') + QString::number(n);
    return candidate;
}
#endif

std::unique_ptr<QSettings> openStore()
{
    // The native format is an INI file on Linux and the registry on Windows, so the Windows build
    // skips the INI checks and file permissions.
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QCoreApplication::organizationName(),
                                       QCoreApplication::applicationName());
}

#ifndef Q_OS_WIN
// Read and write for the owner only, with no access for group or others.
const QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The store may hold Wifi passwords. Creating the file empty and private before the first
// write means its content is never readable by others: QSettings keeps an existing file's
// permissions when it rewrites it.
void prepareStoreFile(const QString& fileName)
{
    const QFileInfo info(fileName);
    // An existing file is left alone here; saveSettings tightens its permissions after writing.
    if (info.exists())
        return;
    QDir().mkpath(info.absolutePath());
    QFile file(fileName);
    // NewOnly fails if the file appeared in the meantime; then nothing is changed, and the failure
    // is not reported.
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
    m_commandServerAllInterfaces = kDefaultCommandServerAllInterfaces;
    m_lastAppVersion = kDefaultLastAppVersion;
    m_scriptFontSize = kDefaultScriptFontSize;
    m_showQuickAccessOnStart = kDefaultShowQuickAccessOnStart;
    m_mediaFilterExtensions = kDefaultMediaFilterExtensions;

    // Registered before loadSettings(), which converts the stored schedule to this type.
    ScriptExecutorItemHelper::registerMetaType();
    loadSettings();
}

GlobalSettings* GlobalSettings::instance()
{
    // s_instance is a QPointer, so if the instance were deleted it would read as null and the next
    // call would build a new one.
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
    // Exactly one entry: an empty short code, or "Automatic" as the shown name.
    return QStringList{shortCode ? QString() : tr("Automatic")};
}

void GlobalSettings::selectLanguage(const QString& shortCode)
{
    Q_UNUSED(shortCode)
}

int GlobalSettings::nextUniqueWindowId()
{
    // Post-increment: the first call returns 0, the next 1, and so on.
    return m_windowCounter++;
}

QList<QByteArray> GlobalSettings::storedValueTypes()
{
    // Passed to IniSafety as the only custom type names allowed inside stored values.
    return {QByteArrayLiteral("ScriptExecutorItemHelper")};
}

bool GlobalSettings::guardStore()
{
#if !defined(Q_OS_WIN) && !defined(Q_OS_DARWIN)
    // QSettings decodes every value of the file as it opens it, with readers that trust it.
    for (const QString& fileName : userStoreFiles()) {
        const QString problem = IniSafety::checkFile(fileName, storedValueTypes());
        // An empty text means checkFile found nothing to refuse in this file.
        if (problem.isEmpty())
            continue;
        const QString aside = freeName(fileName + QStringLiteral(".damaged"));
        // The damaged file is kept under a free ".damaged" name, and the next open starts from an
        // empty store.
        if (QFile::rename(fileName, aside)) {
            qCWarning(lcSettings).noquote() << QStringLiteral("Settings: the file %1 is not read, %2; it was kept as %3 "
                                                              "and the defaults are used")
                                                   .arg(fileName, problem, aside);
        } else {
            qCWarning(lcSettings).noquote() << QStringLiteral("Settings: the file %1 is not read, %2, and cannot be moved "
                                                              "aside; nothing is read or saved in this session")
                                                   .arg(fileName, problem);
            // Never reset, so every later guardStore() call, and therefore every save, also fails.
            m_storeBlocked = true;
        }
    }
#endif
    return !m_storeBlocked;
}

void GlobalSettings::loadSettings()
{
    if (!guardStore()) {
        // The defaults, as for an empty store.
        QSettings empty(QString(), QSettings::IniFormat);
        readSettings(empty);
        // An empty subFolder means an empty path falls back to Documents/Kadrix itself.
        ensurePath(m_mainDatabasePath, QString());
        ensurePath(m_lastMediaExportPath, QString());
        ensurePath(m_lastScriptPath, QString());
        return;
    }
    auto store = openStore();
    readSettings(*store);
    // Runs after reading, so a stored empty path is replaced and the folder exists before anything
    // uses it.
    ensurePath(m_mainDatabasePath, QString());
    ensurePath(m_lastMediaExportPath, QString());
    ensurePath(m_lastScriptPath, QString());
}

void GlobalSettings::readSettings(const QSettings& store)
{
    // A missing key reads as its default, also when the keys are loaded again later.
    m_mainDatabasePath = readString(store, kMainDatabasePath, defaultDatabasePath());
    m_lastMediaExportPath = readString(store, kLastMediaExportPath, defaultUnder(QStandardPaths::PicturesLocation));
    m_lastScriptPath = readString(store, kLastScriptPath, defaultUnder(QStandardPaths::DocumentsLocation));
    m_tabletMode = readBool(store, kTabletMode, kDefaultTabletMode);
    m_keepScreenOn = readBool(store, kKeepScreenOn, kDefaultKeepScreenOn);
    m_selectedLanguage = readString(store, kSelectedLanguage, QString());
    m_audioBufferMS = readInt(store, kAudioBufferMS, kDefaultAudioBufferMS, kMinAudioBufferMS, kMaxAudioBufferMS);
    m_commandServerPort = readInt(store, kCommandServerPort, kDefaultCommandServerPort, kMinPort, kMaxPort);
    m_commandServerAllInterfaces = readBool(store, kCommandServerAllInterfaces, kDefaultCommandServerAllInterfaces);

    const QVariant schedule = store.value(kScriptExecutorSettings);
    // A missing key gives an invalid variant, which takes the default silently; only a present
    // value of another type is logged.
    if (schedule.canConvert<ScriptExecutorItemHelper>()) {
        m_scriptExecutorSettings = schedule.value<ScriptExecutorItemHelper>();
    } else {
        if (schedule.isValid())
            logRejected(kScriptExecutorSettings, schedule, QStringLiteral("(the schedule's defaults)"));
        m_scriptExecutorSettings = ScriptExecutorItemHelper();
    }

    // Read in the same key order that saveSettings writes.
    m_lastAppVersion = readInt(store, kLastAppVersion, kDefaultLastAppVersion, kMinAppVersion, kMaxAppVersion);
    m_scriptFontSize = readInt(store, kScriptFontSize, kDefaultScriptFontSize, kMinScriptFontSize, kMaxScriptFontSize);
    m_showQuickAccessOnStart = readBool(store, kShowQuickAccessOnStart, kDefaultShowQuickAccessOnStart);
    m_mediaFilterExtensions = readString(store, kMediaFilterExtensions, kDefaultMediaFilterExtensions);
}

void GlobalSettings::ensurePath(QString& path, const QString& subFolder)
{
    // For example, an empty path with subFolder "Scripts" becomes Documents/Kadrix/Scripts.
    if (path.isEmpty()) {
        path = defaultUnder(QStandardPaths::DocumentsLocation);
        if (!subFolder.isEmpty())
            path += QDir::separator() + subFolder;
    }
    // A failure to create the folder is only logged; the path is kept and returned to the caller
    // as it is.
    if (!QDir(path).exists() && !QDir().mkpath(path))
        qCWarning(lcSettings).noquote() << "Error creating path: " + path;
}

bool GlobalSettings::isInAppRootFolder(const QString& path) const
{
    // Compares the containing folders, not the paths themselves: "/a/b/c.txt" and "/a/b/d" match.
    return QFileInfo(path).path() == QFileInfo(appRootPath()).path();
}

void GlobalSettings::saveSettings()
{
    // Checked again at save time: a blocked session never writes, and a file damaged since loading
    // is moved aside first.
    if (!guardStore()) {
        qCWarning(lcSettings) << "Settings are not saved: the settings file cannot be read safely";
        return;
    }
    auto store = openStore();
#ifndef Q_OS_WIN
    // Creates the file private before any value is written, so the content is never readable by
    // others.
    prepareStoreFile(store->fileName());
#endif
    // After clear(), the store holds exactly the fourteen keys written below, and keys that are no
    // longer used disappear.
    store->clear();
    store->setValue(kMainDatabasePath, m_mainDatabasePath);
    store->setValue(kLastMediaExportPath, m_lastMediaExportPath);
    store->setValue(kLastScriptPath, m_lastScriptPath);
    store->setValue(kTabletMode, m_tabletMode);
    store->setValue(kKeepScreenOn, m_keepScreenOn);
    store->setValue(kSelectedLanguage, m_selectedLanguage);
    store->setValue(kAudioBufferMS, m_audioBufferMS);
    store->setValue(kCommandServerPort, m_commandServerPort);
    store->setValue(kCommandServerAllInterfaces, m_commandServerAllInterfaces);
    // Wrapped with fromValue so it is stored as the custom type that readSettings converts back.
    store->setValue(kScriptExecutorSettings, QVariant::fromValue(m_scriptExecutorSettings));
    store->setValue(kLastAppVersion, m_lastAppVersion);
    store->setValue(kScriptFontSize, m_scriptFontSize);
    store->setValue(kShowQuickAccessOnStart, m_showQuickAccessOnStart);
    store->setValue(kMediaFilterExtensions, m_mediaFilterExtensions);
    // Writes to disk now, so that the file whose permissions are set next already holds the new
    // content.
    store->sync();
#ifndef Q_OS_WIN
    // Also tightens a file left readable by an earlier version.
    const QString fileName = store->fileName();
    // Without a file, for example when the write failed, there is nothing to restrict.
    if (QFileInfo(fileName).isFile() && !QFile::setPermissions(fileName, kOwnerOnly))
        qCWarning(lcSettings) << "Cannot restrict access to the settings file" << fileName;
#endif
}
