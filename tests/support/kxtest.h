#pragma once

// Shared test entry point: every test runs with a private HOME and XDG folders so that
// settings, the database and downloads never touch the real user's files.

#include <QTemporaryDir>
#include <QtTest>

// QTRY_VERIFY and QTRY_COMPARE without a time-out of their own wait up to 20 s instead of
// Qt's 5 s: a wait ends as soon as its condition holds, so only a failing test waits longer,
// and a machine busy with other work (a sanitizer build, tests beside tests) is no failure.
#define KX_TRY_TIMEOUT_MS 20000
#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT((expr), KX_TRY_TIMEOUT_MS)
#undef QTRY_VERIFY2
#define QTRY_VERIFY2(expr, messageExpression) QTRY_VERIFY2_WITH_TIMEOUT((expr), (messageExpression), KX_TRY_TIMEOUT_MS)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT((expr), expected, KX_TRY_TIMEOUT_MS)

// The application object follows what the test links, as QTEST_MAIN does: a test of a core
// library runs without widgets (and without Gui where it needs none).
#if defined(QT_WIDGETS_LIB)
#include <QApplication>
#define KX_TEST_APPLICATION QApplication
#elif defined(QT_GUI_LIB)
#include <QGuiApplication>
#define KX_TEST_APPLICATION QGuiApplication
#else
#include <QCoreApplication>
#define KX_TEST_APPLICATION QCoreApplication
#endif

namespace kxtest {

inline QString& homePath()
{
    static QString path;
    return path;
}

inline void prepareEnvironment()
{
    static QTemporaryDir dir(QDir::tempPath() + "/kxtest-XXXXXX");
    // A test's child process (KX_TEST_HOME) shares its parent's folders.
    const QString given = qEnvironmentVariable("KX_TEST_HOME");
    const QString home = given.isEmpty() ? dir.path() : given;
    const QByteArray root = home.toUtf8();
    homePath() = home;
    qputenv("HOME", root);
    qputenv("XDG_CONFIG_HOME", root + "/.config");
    qputenv("XDG_DATA_HOME", root + "/.local/share");
    qputenv("XDG_CACHE_HOME", root + "/.cache");
    qputenv("XDG_RUNTIME_DIR", root + "/run");
    QDir(home).mkpath("run");
    QFile::setPermissions(home + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
}

namespace {
// A test that reads the program's files (help pages, demonstration video) from the build
// folder has that folder compiled in (kx_add_test BUILD_DATA): it runs the same from ctest, a
// shell or a debugger, whatever the runner's environment says.
inline void useBuildData()
{
#ifdef KX_TEST_WEB_BASE
    qputenv("KADRIX_WEB_BASE", KX_TEST_WEB_BASE);
#endif
}
} // namespace

// The folder for what a test leaves to look at (screenshots): the test's own output folder in
// the build tree (KX_TEST_OUTPUT_DIR, set for every test), otherwise a folder in the test's
// private temporary home. Never a fixed path shared with other runs or users.
inline QString outputPath(const QString& fileName)
{
    QString folder = qEnvironmentVariable("KX_TEST_OUTPUT_DIR");
    if (folder.isEmpty())
        folder = homePath() + QStringLiteral("/output");
    QDir().mkpath(folder);
    return QDir(folder).filePath(fileName);
}

} // namespace kxtest

#define KX_TEST_MAIN(TestObject)                                                                   \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        kxtest::prepareEnvironment();                                                              \
        kxtest::useBuildData();                                                                    \
        KX_TEST_APPLICATION app(argc, argv);                                                       \
        app.setOrganizationName("com.velmora");                                                    \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
