#pragma once

#include "common/property.h"
#include "common/scriptexecutoritemhelper.h"

#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTranslator>

class QSettings;

Q_DECLARE_LOGGING_CATEGORY(lcSettings)

// The program's preferences: one instance per process, one property per key of the user's
// settings store (QSettings, organization and application name of the program; an INI file
// outside Windows). Loaded when the object is built, written back by saveSettings().
class GlobalSettings : public QObject
{
    Q_OBJECT
    KX_READONLY_PROPERTY(QString, mainDatabasePath)
    KX_READONLY_PROPERTY(QString, lastMediaExportPath)
    KX_READONLY_PROPERTY(QString, lastScriptPath)
    KX_WRITABLE_PROPERTY(bool, tabletMode)
    KX_WRITABLE_PROPERTY(bool, keepScreenOn)
    KX_READONLY_PROPERTY(QString, selectedLanguage)
    KX_WRITABLE_PROPERTY(int, audioBufferMS)
    KX_WRITABLE_PROPERTY(int, commandServerPort)
    // The command server listens on every network interface, not only on 127.0.0.1.
    KX_WRITABLE_PROPERTY(bool, commandServerAllInterfaces)
    KX_WRITABLE_PROPERTY(ScriptExecutorItemHelper, scriptExecutorSettings)
    KX_READONLY_PROPERTY(int, lastAppVersion)
    KX_WRITABLE_PROPERTY(int, scriptFontSize)
    KX_WRITABLE_PROPERTY(bool, showQuickAccessOnStart)
    KX_WRITABLE_PROPERTY(QString, mediaFilterExtensions)
    Q_PROPERTY(bool isDesktopVersion READ isDesktopVersion CONSTANT)
    Q_PROPERTY(bool desktopWindowMode READ desktopWindowMode CONSTANT)
    Q_PROPERTY(QString appRootPath READ appRootPath CONSTANT)

public:
    explicit GlobalSettings(QObject* parent = nullptr);

    // The process-wide instance, built (without a parent) on first use; never deleted.
    static GlobalSettings* instance();
    // False while the first instance is still being built: code that runs inside
    // loadSettings() tests this instead of calling instance().
    static bool hasInstance();

    bool isDesktopVersion() const { return false; }
    bool desktopWindowMode() const { return false; }
    QString appRootPath() const { return QString(); }

    Q_INVOKABLE bool isMobilePlatform() const { return false; }
    Q_INVOKABLE bool isSandboxed() const { return false; }
    Q_INVOKABLE QStringList getSupportedLanguages(bool shortCode) const;
    Q_INVOKABLE void selectLanguage(const QString& shortCode);
    Q_INVOKABLE int nextUniqueWindowId();

    // Reads every key from the store, then makes sure the three folders exist.
    void loadSettings();
    // Reads every key from the given store and touches nothing else. A value of the wrong
    // kind or out of its range takes the key's default, with a log line.
    void readSettings(const QSettings& store);
    // The custom types that the store may hold in "@Variant(...)" values.
    static QList<QByteArray> storedValueTypes();
    // Gives an empty path the Documents/Kadrix[/subFolder] fallback and creates the folder.
    static void ensurePath(QString& path, const QString& subFolder);
    // Conversion between a file path as the program uses it and its stored form.
    QString toStoragePath(const QString& path) const { return path; }
    QString fromStoragePath(const QString& stored) const { return stored; }
    bool isInAppRootFolder(const QString& path) const;

public slots:
    // Replaces everything the store holds for the program with the current values.
    void saveSettings();

private:
    // A settings file that QSettings could not read without crashing (see IniSafety) is moved
    // aside before the store is opened; false when one is in the way and cannot be moved:
    // then the store is neither read nor written in this session.
    bool guardStore();

    QTranslator m_translator;
    bool m_storeBlocked = false;
    int m_windowCounter = 0;
    static QPointer<GlobalSettings> s_instance;
};
