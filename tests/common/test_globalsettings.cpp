/*
 * Exercises GlobalSettings, which keeps application preferences and a ScriptExecutorItemHelper
 * schedule in a QSettings store. Each test either writes the store file raw or through QSettings,
 * then builds a GlobalSettings and checks what it reads, saves back and logs. initTestCase runs
 * once, first, and builds the shared instance from a prepared schedule line. init then deletes the
 * store file before every test and data row, so each one starts from an empty store. Most tests
 * plant raw INI lines to check range checks, fallbacks to defaults, setting aside files that Qt's
 * reader could not decode safely, and the fixed byte form of the stored schedule.
 */
#include "kxtest.h"
#include "samplerecord.h"
#include "common/globalsettings.h"
#include "common/inisafety.h"
#include "common/scriptexecutoritemhelper.h"

#include <QSettings>
#include <functional>

namespace {

// Builds a temporary QSettings with the native format, user scope and the application's
// organization and application names, and keeps only its fileName(). As long as the default format
// stays native, this is the same file that the default-constructed QSettings objects used
// throughout the tests open.
QString storeFileName()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                     QCoreApplication::applicationName())
        .fileName();
}

void wipeStore()
{
    // QFile::remove returns false when there is no file, so this can run on a machine with no
    // store yet.
    QFile::remove(storeFileName());
}

QString documentsKadrix()
{
    // This is the expected default for the script folder and also the fallback for any path key
    // stored empty. value(0) takes the first location the platform lists.
    return QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation).value(0) + "/Kadrix";
}

// Owner, user, group and other bits; the owner (who is the user) may read and write.
const QFileDevice::Permissions kPermissionBits(0x7777);
// Both the Owner and the User flags are required because Qt reports the current user's access
// separately from the owner's, and here the user is the owner. Any group or other bit fails the
// comparison.
const QFileDevice::Permissions kOwnerReadWrite =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;

using Mutation = std::function<void(ScriptExecutorItemHelper&)>;

} // namespace

// Registers the std::function alias with Qt's meta-type system, so that QTest data rows can carry
// a Mutation through QFETCH.
Q_DECLARE_METATYPE(Mutation)

class TestGlobalSettings : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The shared instance loads a stored schedule while it is being built: the record's
        // reader must not ask for the instance then (that would build another one, forever).
        wipeStore();
        {
            QFile file(storeFileName());
            QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // This is the exact line that storedScheduleFormIsFixed expects a save to write, so
            // loading it here checks the reader against the writer's form. The file is closed when
            // the block ends, before anything reads it.
            file.write(QByteArray("[General]\n") + kExpectedScheduleLine + "\n");
        }
        // hasInstance is false before the first instance() call and true after it, and a second
        // instance() returns the same pointer: the instance is built lazily, once.
        QVERIFY(!GlobalSettings::hasInstance());
        GlobalSettings* shared = GlobalSettings::instance();
        QVERIFY(shared);
        QVERIFY(GlobalSettings::hasInstance());
        QCOMPARE(GlobalSettings::instance(), shared);
        const ScriptExecutorItemHelper loaded = shared->scriptExecutorSettings();
        // The name keeps its literal %1, so no arg() substitution happens on load. The UTC start
        // with 250 ms and the 45 s interval come straight from the stored bytes.
        QCOMPARE(loaded.name, QString("Morning %1 run"));
        QCOMPARE(loaded.startDateTime, QDateTime(QDate(2024, 3, 1), QTime(6, 30, 15, 250), Qt::UTC));
        QCOMPARE(loaded.intervalSecond, 45);
    }
    // Runs before every test function and every data row. The shared instance built in
    // initTestCase keeps its loaded values in memory; only the file goes.
    void init() { wipeStore(); }

    void defaultsOnEmptyStore()
    {
        // The default start time is taken while the object is built, so it can only be bracketed
        // by two clock readings, not matched exactly.
        const QDateTime before = QDateTime::currentDateTime();
        GlobalSettings s;
        const QDateTime after = QDateTime::currentDateTime();

        QCOMPARE(s.mainDatabasePath(), QStandardPaths::standardLocations(QStandardPaths::AppLocalDataLocation).value(0));
        QCOMPARE(s.lastMediaExportPath(),
                 QStandardPaths::standardLocations(QStandardPaths::PicturesLocation).value(0) + "/Kadrix");
        QCOMPARE(s.lastScriptPath(), documentsKadrix());
        // Each default folder must exist after construction, so choosing a default also creates it
        // on disk.
        for (const QString& folder : {s.mainDatabasePath(), s.lastMediaExportPath(), s.lastScriptPath()})
            QVERIFY2(QDir(folder).exists(), qPrintable(folder));
        QCOMPARE(s.tabletMode(), false);
        QCOMPARE(s.keepScreenOn(), true);
        QCOMPARE(s.selectedLanguage(), QString());
        QCOMPARE(s.audioBufferMS(), 500);
        QCOMPARE(s.commandServerPort(), 2000);
        QCOMPARE(s.commandServerAllInterfaces(), false);
        QCOMPARE(s.lastAppVersion(), 0);
        QCOMPARE(s.scriptFontSize(), 14);
        QCOMPARE(s.showQuickAccessOnStart(), false);
        QCOMPARE(s.mediaFilterExtensions(), QString("jpg,gpr"));
        QCOMPARE(s.isDesktopVersion(), false);
        QCOMPARE(s.desktopWindowMode(), false);
        QCOMPARE(s.appRootPath(), QString());

        // The default schedule: a 30-day window, interval mode off, every weekday on and a
        // 5-minute interval. For example, a start of 1 March 06:30 gives an end of 31 March 06:30.
        const ScriptExecutorItemHelper r = s.scriptExecutorSettings();
        QVERIFY(r.startDateTime >= before && r.startDateTime <= after);
        QCOMPARE(r.endDateTime, r.startDateTime.addDays(30));
        QCOMPARE(r.interval, false);
        QVERIFY(r.monday && r.tuesday && r.wednesday && r.thursday && r.friday && r.saturday && r.sunday);
        QCOMPARE(r.intervalHour, 0);
        QCOMPARE(r.intervalMinute, 5);
        QCOMPARE(r.intervalSecond, 0);
        // The default daily window runs from midnight to 23:59:59 with no milliseconds.
        QCOMPARE(r.dailyStartTime, QTime(0, 0));
        QCOMPARE(r.dailyEndTime, QTime(23, 59, 59));
        QVERIFY(r.scriptFile.isEmpty() && r.name.isEmpty());
    }

    void reloadWithoutKeysGivesDefaults()
    {
        // A key missing from the store reads as its default, not as the value held before.
        GlobalSettings s;
        // Each setter returns true because every value here differs from its default.
        QVERIFY(s.update_mainDatabasePath(kxtest::homePath() + "/elsewhere"));
        QVERIFY(s.set_keepScreenOn(false));
        QVERIFY(s.set_scriptFontSize(30));
        QVERIFY(s.set_mediaFilterExtensions("mp4"));
        // Nothing was saved, so the store is still empty. Reloading must replace every in-memory
        // value with its default rather than keep the old one.
        s.loadSettings();
        QCOMPARE(s.mainDatabasePath(), QStandardPaths::standardLocations(QStandardPaths::AppLocalDataLocation).value(0));
        QCOMPARE(s.keepScreenOn(), true);
        QCOMPARE(s.scriptFontSize(), 14);
        QCOMPARE(s.mediaFilterExtensions(), QString("jpg,gpr"));
    }

    void emptyStoredPathFallsBack_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("database") << "mainDatabasePath";
        QTest::newRow("media") << "lastMediaExportPath";
        QTest::newRow("scripts") << "lastScriptPath";
    }
    void emptyStoredPathFallsBack()
    {
        QFETCH(QString, key);
        // The folder is removed first, so the later exists() check proves the fallback creates it
        // again rather than finding one left by an earlier row.
        QDir(documentsKadrix()).removeRecursively();
        {
            QSettings store;
            // The key is present but empty. The QSettings is destroyed when the block ends, which
            // writes the value to disk before GlobalSettings reads it.
            store.setValue(key, QString());
        }
        GlobalSettings s;
        // All three path keys fall back to the documents folder when stored empty, including the
        // database path, whose default on an empty store is elsewhere. The value is read through
        // Qt's property system using the key name.
        QCOMPARE(s.property(key.toLatin1()).toString(), documentsKadrix());
        QVERIFY(QDir(documentsKadrix()).exists());
    }

    void saveThenReloadKeepsEveryKey()
    {
        GlobalSettings s;
        QVERIFY(s.update_mainDatabasePath(kxtest::homePath() + "/db %1"));
        QVERIFY(s.update_lastMediaExportPath(kxtest::homePath() + "/media"));
        QVERIFY(s.update_lastScriptPath(kxtest::homePath() + "/scripts"));
        QVERIFY(s.set_tabletMode(true));
        QVERIFY(s.set_keepScreenOn(false));
        QVERIFY(s.update_selectedLanguage("de"));
        QVERIFY(s.set_audioBufferMS(250));
        QVERIFY(s.set_commandServerPort(8123));
        QVERIFY(s.set_commandServerAllInterfaces(true));
        QVERIFY(s.set_scriptExecutorSettings(sampleRecord()));
        QVERIFY(s.update_lastAppVersion(42));
        QVERIFY(s.set_scriptFontSize(18));
        QVERIFY(s.set_showQuickAccessOnStart(true));
        QVERIFY(s.set_mediaFilterExtensions("mp4,jpg"));
        {
            QSettings store;
            // A key that GlobalSettings does not know is planted before the save.
            store.setValue("keyFromOlderVersion", 7);
        }
        // The save rewrites the whole store: afterwards it holds exactly the 14 known keys, and
        // the planted key is gone.
        s.saveSettings();

        QSettings store;
        QCOMPARE(store.allKeys().size(), 14);
        QVERIFY(!store.contains("keyFromOlderVersion"));

        GlobalSettings reloaded;
        const QMetaObject* mo = s.metaObject();
        int compared = 0;
        // The loop walks only the properties GlobalSettings declares itself; propertyOffset skips
        // QObject's own. It also skips constant ones, which are not stored. Every remaining
        // property must be a stored key and must read back equal from a fresh instance.
        for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i) {
            const QMetaProperty property = mo->property(i);
            if (property.isConstant())
                continue;
            QVERIFY2(store.contains(property.name()), property.name());
            QCOMPARE(property.read(&reloaded), property.read(&s));
            ++compared;
        }
        // The count must match the 14 stored keys. This catches a stored property that is not
        // declared, and a loop that found nothing.
        QCOMPARE(compared, 14);
        // The literal %1 in the name and the 125 ms daily start survive the round trip unchanged.
        QCOMPARE(reloaded.scriptExecutorSettings().name, QString("Morning %1 run"));
        QCOMPARE(reloaded.scriptExecutorSettings().dailyStartTime, QTime(5, 0, 0, 125));
    }

    void storeFileIsPrivate()
    {
        GlobalSettings s;
        s.saveSettings();
        const QString file = storeFileName();
        // .conf is the suffix of the native format on Unix-like systems, so this check assumes
        // such a platform.
        QVERIFY(file.endsWith(".conf"));
        // After masking, only owner/user read and write may remain after the very first save.
        QCOMPARE(QFile::permissions(file) & kPermissionBits, kOwnerReadWrite);
        // A file that an earlier run left readable is tightened.
        QVERIFY(QFile::setPermissions(file, QFile::permissions(file) | QFileDevice::ReadOther | QFileDevice::ReadGroup));
        // The second save must tighten the permissions again, so this step runs on every save, not
        // only when the file is created.
        s.saveSettings();
        QCOMPARE(QFile::permissions(file) & kPermissionBits, kOwnerReadWrite);
    }

    void storedScheduleFormIsFixed()
    {
        // QSettings encodes custom variants at a version of its own choosing; the stored bytes
        // must not move with the toolkit's default stream version.
        GlobalSettings s;
        ScriptExecutorItemHelper r = sampleRecord();
        // Fixed UTC date-times replace the sample's, so the stored bytes do not depend on when the
        // test runs or on the local time zone.
        r.startDateTime = QDateTime(QDate(2024, 3, 1), QTime(6, 30, 15, 250), Qt::UTC);
        r.endDateTime = QDateTime(QDate(2024, 9, 30), QTime(22, 0), Qt::UTC);
        s.set_scriptExecutorSettings(r);
        s.saveSettings();

        QFile file(storeFileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray line;
        // The loop stops at the first line that starts with the key. If no line does, line keeps
        // the last line read, and the comparison fails showing it.
        while (!file.atEnd()) {
            line = file.readLine().trimmed();
            if (line.startsWith("scriptExecutorSettings="))
                break;
        }
        QCOMPARE(line, QByteArray(kExpectedScheduleLine));
    }

    // A value of the wrong kind or outside its range, as a damaged or hand-edited store may
    // hold, takes the key's default with a log line, and the default is what is saved back.
    void unusableValueTakesDefault_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QVariant>("expected");
        QTest::addColumn<bool>("logged");

        // Ports from 1 to 65535 are kept. 0, 70000 and -5 fall back to 2000, and 65535 is the
        // largest value kept.
        QTest::newRow("port 0") << QByteArray("commandServerPort=0") << QVariant(2000) << true;
        QTest::newRow("port too large") << QByteArray("commandServerPort=70000") << QVariant(2000) << true;
        QTest::newRow("port negative") << QByteArray("commandServerPort=-5") << QVariant(2000) << true;
        QTest::newRow("port not a number") << QByteArray("commandServerPort=http") << QVariant(2000) << true;
        // QSettings reads an unquoted comma as a string list, so "80, 81" is a list, not a number.
        QTest::newRow("port as a list") << QByteArray("commandServerPort=80, 81") << QVariant(2000) << true;
        QTest::newRow("port in range") << QByteArray("commandServerPort=65535") << QVariant(65535) << false;
        QTest::newRow("buffer 0 ms") << QByteArray("audioBufferMS=0") << QVariant(500) << true;
        // 2147483647 fits an int but is still refused, so the buffer has an upper bound below the
        // int limit.
        QTest::newRow("buffer of 24 days") << QByteArray("audioBufferMS=2147483647") << QVariant(500) << true;
        QTest::newRow("buffer beyond int") << QByteArray("audioBufferMS=99999999999") << QVariant(500) << true;
        QTest::newRow("buffer in range") << QByteArray("audioBufferMS=250") << QVariant(250) << false;
        QTest::newRow("font size 0") << QByteArray("scriptFontSize=0") << QVariant(14) << true;
        QTest::newRow("font size 500") << QByteArray("scriptFontSize=500") << QVariant(14) << true;
        // A negative version is refused; 0 is the default.
        QTest::newRow("version negative") << QByteArray("lastAppVersion=-1") << QVariant(0) << true;
        // As the rows show, flags accept false and 1. "banana" and 2 are refused.
        QTest::newRow("flag not a flag") << QByteArray("keepScreenOn=banana") << QVariant(true) << true;
        QTest::newRow("flag 2") << QByteArray("tabletMode=2") << QVariant(false) << true;
        QTest::newRow("flag false") << QByteArray("keepScreenOn=false") << QVariant(false) << false;
        QTest::newRow("flag 1") << QByteArray("showQuickAccessOnStart=1") << QVariant(true) << false;
        // Unquoted, the comma makes a list, which is refused. Quoted, the same text is a single
        // string and is kept as written.
        QTest::newRow("extensions as a list") << QByteArray("mediaFilterExtensions=jpg, mp4") << QVariant("jpg,gpr") << true;
        // A byte array is refused even though its content would be a valid extension list, so the
        // type is checked as well as the text.
        QTest::newRow("extensions as bytes") << QByteArray("mediaFilterExtensions=@ByteArray(mp4)") << QVariant("jpg,gpr") << true;
        QTest::newRow("quoted extensions") << QByteArray("mediaFilterExtensions=\"jpg,mp4\"") << QVariant("jpg,mp4") << false;
        // A non-string variant stored under a path key is refused, and the documents folder is
        // used instead.
        QTest::newRow("path as a number") << QByteArray("lastScriptPath=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\0\\x5)")
                                          << QVariant(documentsKadrix()) << true;
    }
    void unusableValueTakesDefault()
    {
        QFETCH(QByteArray, line);
        QFETCH(QVariant, expected);
        QFETCH(bool, logged);
        // The key is the text before the first '='; every row has one.
        const QByteArray key = line.left(line.indexOf('='));
        {
            QFile file(storeFileName());
            QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The file is written raw, not through QSettings, so it can hold values that QSettings
            // itself would never write.
            file.write("[General]\n" + line + "\n");
        }
        // ignoreMessage makes the row fail if the warning is never emitted, so only rows marked
        // logged register it.
        if (logged)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Settings: stored value .* of " + key + " is not usable; the default .* is taken$"));
        GlobalSettings s;
        // Comparing as text makes different variant types comparable: an int 2000 and the expected
        // QVariant(2000) both give "2000", and a bool true gives "true".
        QCOMPARE(s.property(key).toString(), expected.toString());

        // Saved back as the default, never as 0 or "".
        s.saveSettings();
        QSettings store;
        // A fresh QSettings reads the file written by saveSettings, so what is checked is the
        // value on disk.
        QCOMPARE(store.value(QString::fromLatin1(key)).toString(), expected.toString());
    }

    // QSettings decodes "@Variant(...)" values with Qt's own reader as it opens the file: a
    // file that would crash it is set aside before it is opened, and the defaults are used.
    void unsafeFileIsSetAside_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("reason");

        // Found by fuzzing: a list that claims more entries than memory holds.
        QTest::newRow("list claiming 1.4 billion entries")
            << QByteArray("scriptExecutorSettings=\"@Variant(\\0\\0\\0\\x9ScriptExecutorItemHelper\\0\\0)\"")
            << "unsupported value type 1886668055";
        // The chunk is appended 20000 times to build the nesting named in the row. The expected
        // reason cites a limit of 32 levels.
        QByteArray nested("scriptExecutorSettings=@Variant(");
        for (int level = 0; level < 20000; ++level)
            nested += "\\0\\0\\0\\t\\0\\0\\0\\x1";
        QTest::newRow("lists nested 20000 deep") << nested + ")" << "nested deeper than 32 levels";
        // The @ here is escaped inside a list element of an ordinary key, and the check still
        // catches it.
        QTest::newRow("escaped @ in a list element of another key")
            << QByteArray("tabletMode=false, \\x40Variant(\\0\\0\\0\\b\\xff\\xff\\xff\\xff)") << "ends too early";
        // The key is unknown to GlobalSettings, and the file is still set aside, so every value in
        // the file is checked, not only known keys.
        QTest::newRow("a picture") << QByteArray("other=@Variant(\\0\\0\\0\\x46\\0\\0\\0\\0)")
                                   << "unsupported value type 70";
    }
    void unsafeFileIsSetAside()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, reason);
        // A valid port line comes first. Because it is not applied either, the test shows that the
        // whole file is dropped, not just the bad line.
        const QByteArray content = "[General]\ncommandServerPort=2001\n" + line + "\n";
        {
            QFile file(storeFileName());
            QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        // The message must give the reason and the .damaged name. The reason is escaped because it
        // may contain characters that are special in regular expressions.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Settings: the file .* is not read, a stored value cannot be read safely \\("
                                                              + QRegularExpression::escape(reason) + "\\); it was kept as .*\\.damaged and the defaults are used$"));
        GlobalSettings s;
        QCOMPARE(s.commandServerPort(), 2000);
        // The file is moved rather than copied: the original path is gone, and the .damaged file
        // holds exactly the bytes that were written.
        QVERIFY(!QFile::exists(storeFileName()));
        QFile aside(storeFileName() + ".damaged");
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QCOMPARE(aside.readAll(), content);
        // Removed because init deletes only the main file, so a later row would otherwise find
        // this one.
        aside.remove();

        // The next save writes a fresh file.
        s.saveSettings();
        // Setting the file aside leaves the object able to save; the save creates the store file
        // again.
        QVERIFY(QFile::exists(storeFileName()));
    }

    // Whatever QSettings itself writes passes the check: a good settings file is never set aside.
    void filesWrittenByQSettingsPass()
    {
        QByteArray everyByte;
        // Every byte value from 0 to 255, so QSettings must escape control, quote, backslash and
        // high bytes.
        for (int b = 0; b < 256; ++b)
            everyByte.append(char(b));
        QVariantMap nested{{"bytes", everyByte}, {"list", QVariantList{1, "a,b;c\"d", QVariantList{2.5, QString()}}},
                           {"when", QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58))}, {"strings", QStringList{"x", "", "\\"}}};
        // Twenty wrappings give deep but legitimate nesting, which must not trip the depth limit.
        for (int level = 0; level < 20; ++level)
            nested = {{"inner", nested}, {"level", level}};
        {
            QSettings store;
            store.setValue("scriptExecutorSettings", QVariant::fromValue(sampleRecord()));
            store.setValue("nested", nested);
            // These strings look like the markers the check searches for, but they are stored as
            // data. QSettings escapes them, and the check must not take them for variants.
            store.setValue("list", QVariantList{"@Variant(", "a, b", QByteArray("\x00\\x40"), 7});
            store.setValue("text", QString::fromUtf8("@Variant(\\0 ; \"quoted\", Größe\n"));
            store.setValue("bytes", everyByte);
            // A group makes a second section besides [General], so the check has to read past it.
            store.setValue("group/key", QStringList{"=@", "\\x40Variant("});
        }
        // Going by the set-aside messages, checkFile returns the reason when it finds a problem;
        // here it must return an empty string.
        QCOMPARE(IniSafety::checkFile(storeFileName(), GlobalSettings::storedValueTypes()), QString());
        GlobalSettings s;
        // The file still exists after construction, so it was not set aside. The nested map then
        // reads back equal.
        QVERIFY(QFile::exists(storeFileName()));
        QSettings store;
        QCOMPARE(store.value("nested").toMap(), nested);
    }

    void damagedScheduleGivesDefaults()
    {
        {
            QSettings store;
            // A plain string is stored where a schedule record is expected.
            store.setValue("scriptExecutorSettings", "not a schedule");
        }
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Settings: stored value \"not a schedule\" of scriptExecutorSettings is not usable"));
        GlobalSettings s;
        QCOMPARE(s.scriptExecutorSettings().intervalMinute, 5);
        QVERIFY(s.scriptExecutorSettings().startDateTime.isValid());

        // A value cut short keeps the defaults instead of a half-read schedule.
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            // The stream version is pinned to the one the record's reader is set to below, so the
            // bytes do not depend on the toolkit's default.
            out.setVersion(QDataStream::Qt_5_6);
            out << sampleRecord();
        }
        ScriptExecutorItemHelper target;
        const ScriptExecutorItemHelper before = target;
        // Dropping the last 3 bytes cuts into the final field, so the reader runs out partway
        // through the record.
        QDataStream in(bytes.left(bytes.size() - 3));
        in.setVersion(QDataStream::Qt_5_6);
        in >> target;
        QCOMPARE(in.status(), QDataStream::ReadPastEnd);
        // The target still equals its state before the read, so the reader assigns fields only
        // after the whole record has been read.
        QVERIFY(target == before);
    }

    void scheduleSetterComparesEveryField_data()
    {
        QTest::addColumn<Mutation>("mutate");
        // Each row changes one field by the smallest step, such as 1 ms of start time. The
        // setter's comparison must include that field, or the change would be missed.
        QTest::newRow("name") << Mutation([](ScriptExecutorItemHelper& r) { r.name = "x"; });
        QTest::newRow("interval") << Mutation([](ScriptExecutorItemHelper& r) { r.interval = !r.interval; });
        QTest::newRow("monday") << Mutation([](ScriptExecutorItemHelper& r) { r.monday = !r.monday; });
        QTest::newRow("sunday") << Mutation([](ScriptExecutorItemHelper& r) { r.sunday = !r.sunday; });
        QTest::newRow("start") << Mutation([](ScriptExecutorItemHelper& r) { r.startDateTime = r.startDateTime.addMSecs(1); });
        QTest::newRow("end") << Mutation([](ScriptExecutorItemHelper& r) { r.endDateTime = r.endDateTime.addSecs(1); });
        QTest::newRow("hours") << Mutation([](ScriptExecutorItemHelper& r) { ++r.intervalHour; });
        QTest::newRow("minutes") << Mutation([](ScriptExecutorItemHelper& r) { ++r.intervalMinute; });
        QTest::newRow("seconds") << Mutation([](ScriptExecutorItemHelper& r) { ++r.intervalSecond; });
        QTest::newRow("script") << Mutation([](ScriptExecutorItemHelper& r) { r.scriptFile = "a.cjs"; });
        QTest::newRow("daily start") << Mutation([](ScriptExecutorItemHelper& r) { r.dailyStartTime = QTime(1, 0); });
        // This differs from the default 23:59:59 only in its milliseconds.
        QTest::newRow("daily end") << Mutation([](ScriptExecutorItemHelper& r) { r.dailyEndTime = QTime(23, 59, 59, 1); });
    }
    void scheduleSetterComparesEveryField()
    {
        QFETCH(Mutation, mutate);
        GlobalSettings s;
        QSignalSpy spy(&s, &GlobalSettings::scriptExecutorSettingsChanged);
        ScriptExecutorItemHelper r = s.scriptExecutorSettings();
        // Setting an equal record returns false and emits nothing. The spy count of 1 at the end
        // confirms that only the real change signalled.
        QVERIFY(!s.set_scriptExecutorSettings(r));
        mutate(r);
        QVERIFY(s.set_scriptExecutorSettings(r));
        QCOMPARE(spy.count(), 1);
        QVERIFY(s.scriptExecutorSettings() == r);
    }

    void recordStreamForm()
    {
        // Reads the bytes back field by field to fix the stream layout. The fields are a 32-bit
        // version, eight bools, two date-times, three 32-bit interval parts, two strings and two
        // times, with nothing left over.
        ScriptExecutorItemHelper r;
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out.setVersion(QDataStream::Qt_5_6);
            out << r;
        }
        QDataStream in(bytes);
        in.setVersion(QDataStream::Qt_5_6);
        qint32 version = 0, hour = -1, minute = -1, second = -1;
        bool flags[8];
        QDateTime start, end;
        QString script, name;
        QTime dailyStart, dailyEnd;
        in >> version;
        for (bool& flag : flags)
            in >> flag;
        in >> start >> end >> hour >> minute >> second >> script >> name >> dailyStart >> dailyEnd;
        QCOMPARE(in.status(), QDataStream::Ok);
        QVERIFY(in.atEnd());
        QCOMPARE(version, 1);
        // flags[0] is false and the other seven are true, matching the defaults of interval mode
        // off and every weekday on.
        QCOMPARE(flags[0], false);
        for (int i = 1; i < 8; ++i)
            QCOMPARE(flags[i], true);
        QCOMPARE(start, r.startDateTime);
        QCOMPARE(end, r.endDateTime);
        QCOMPARE(hour, 0);
        QCOMPARE(minute, 5);
        QCOMPARE(second, 0);
        QVERIFY(script.isEmpty() && name.isEmpty());
        QCOMPARE(dailyStart, QTime(0, 0, 0, 0));
        QCOMPARE(dailyEnd, QTime(23, 59, 59, 0));

        // sampleRecord differs from the default, so matching r afterwards proves the read
        // overwrites every field.
        ScriptExecutorItemHelper back = sampleRecord();
        QDataStream again(bytes);
        again.setVersion(QDataStream::Qt_5_6);
        again >> back;
        QVERIFY(back == r);
    }

    void languagesAndWindowIds()
    {
        GlobalSettings s;
        QCOMPARE(s.getSupportedLanguages(false), QStringList{"Automatic"});
        QCOMPARE(s.getSupportedLanguages(true), QStringList{QString()});
        // Calling with false after true gives "Automatic" again, so the flag changes only that one
        // call's result.
        QCOMPARE(s.getSupportedLanguages(false), QStringList{"Automatic"});
        // Window ids count up from 0, by one per call, on a fresh instance.
        QCOMPARE(s.nextUniqueWindowId(), 0);
        QCOMPARE(s.nextUniqueWindowId(), 1);
        QCOMPARE(s.nextUniqueWindowId(), 2);
    }

private:
    // Used both by initTestCase, which stores it before building the shared instance, and by
    // storedScheduleFormIsFixed, which expects a save to write it.
    static const char* const kExpectedScheduleLine;
};

// The record as stored: the variant header (type 127 and the type name), then version 1, the
// eight flags, the two UTC date-times as day number, milliseconds of the day and time spec,
// 2 h 0 min 45 s, the script file, the name and the two daily times in milliseconds.
const char* const TestGlobalSettings::kExpectedScheduleLine =
    R"stored(scriptExecutorSettings="@Variant(\0\0\0\x7f\0\0\0\x19ScriptExecutorItemHelper\0\0\0\0\x1\x1\0\x1\0\x1\x1\x1\0\0%\x8a\xd3\x1\x65I\xd2\x2\0%\x8b\xa8\x4\xb8\x7f\0\x2\0\0\0\x2\0\0\0\0\0\0\0-\0\0\0,\0/\0s\0\x63\0r\0i\0p\0t\0s\0/\0t\0i\0m\0\x65\0l\0\x61\0p\0s\0\x65\0.\0\x63\0j\0s\0\0\0\x1c\0M\0o\0r\0n\0i\0n\0g\0 \0%\0\x31\0 \0r\0u\0n\x1\x12\xa8\xfd\x4\x8fL )")stored";

// The moc include that follows supplies the meta-object code for the Q_OBJECT class declared in
// this .cpp.
KX_TEST_MAIN(TestGlobalSettings)
#include "test_globalsettings.moc"
