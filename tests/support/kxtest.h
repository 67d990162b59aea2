#pragma once

// Shared test entry point: every test runs with a private HOME and XDG folders so that
// settings, the database and downloads never touch the real user's files.

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

namespace kxtest {

inline QString& homePath()
{
    static QString path;
    return path;
}

inline void prepareEnvironment()
{
    static QTemporaryDir dir(QDir::tempPath() + "/kxtest-XXXXXX");
    const QByteArray root = dir.path().toUtf8();
    homePath() = dir.path();
    qputenv("HOME", root);
    qputenv("XDG_CONFIG_HOME", root + "/.config");
    qputenv("XDG_DATA_HOME", root + "/.local/share");
    qputenv("XDG_CACHE_HOME", root + "/.cache");
    qputenv("XDG_RUNTIME_DIR", root + "/run");
    QDir(dir.path()).mkpath("run");
    QFile::setPermissions(dir.path() + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
}

} // namespace kxtest

#define KX_TEST_MAIN(TestObject)                                                                   \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        kxtest::prepareEnvironment();                                                              \
        QApplication app(argc, argv);                                                              \
        app.setOrganizationName("com.velmora");                                                    \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
