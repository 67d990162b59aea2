// An installed copy (cmake --install into a fresh prefix, done by the install_tree fixture):
// the program starts from <prefix>/bin offscreen and finds its help pages in
// <prefix>/share/kadrix, and the virtual camera plays the demonstration video installed there.
#include "kxtest.h"

#include "cameras/virtual/virtualcamera.h"
#include "common/weblinks.h"

#include <QImage>
#include <QProcess>
#include <QStandardPaths>

namespace {

// Generous bounds for a loaded machine and sanitizer builds; the waits end at once on success.
constexpr int kStartTimeoutMs = 60000;
constexpr int kPictureTimeoutMs = 20000;

QString prefix()
{
    return qEnvironmentVariable("KX_INSTALL_PREFIX");
}

} // namespace

class TestInstall : public QObject
{
    Q_OBJECT
private slots:
    void layout();
    void desktopEntryAndIconAreInstalled();
    void desktopEntryValidates();
    void installedProgramStartsAndFindsItsHelpPages();
    void installedProgramEndsCleanlyOnSigterm();
    void dataFolderOfTheBuildTreeIsTheProgramFolder();
    void virtualCameraPlaysTheInstalledVideo();
};

void TestInstall::layout()
{
    QVERIFY2(!prefix().isEmpty(), "KX_INSTALL_PREFIX is not set");
    QVERIFY(QFileInfo(prefix() + "/bin/kadrix").isExecutable());
    for (const char* file : {"README.md", "docs/help.html", "docs/videos.html", "docs/contact.html",
                             "dl/kx/ed_1024_512kb.mp4"})
        QVERIFY2(QFileInfo::exists(prefix() + "/share/kadrix/" + file), file);
    QCOMPARE(WebLinks::dataFolderFor(prefix() + "/bin"), QDir::cleanPath(prefix() + "/share/kadrix"));
}

void TestInstall::desktopEntryAndIconAreInstalled()
{
    const QString id = QStringLiteral("com.velmora.kadrix");
    QFile entry(prefix() + "/share/applications/" + id + ".desktop");
    QVERIFY2(entry.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(entry.fileName()));
    const QStringList lines = QString::fromUtf8(entry.readAll()).split('\n');
    QCOMPARE(lines.value(0), QStringLiteral("[Desktop Entry]"));
    for (const char* row : {"Type=Application", "Name=Kadrix", "Exec=kadrix", "Icon=com.velmora.kadrix"})
        QVERIFY2(lines.contains(QString::fromLatin1(row)), row);

    // The theme's sizes as pictures of that size, and the scalable one.
    const QString theme = prefix() + "/share/icons/hicolor/";
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString path = theme + QStringLiteral("%1x%1/apps/").arg(size) + id + ".png";
        const QImage image(path);
        QVERIFY2(!image.isNull(), qPrintable(path));
        QCOMPARE(image.size(), QSize(size, size));
        QVERIFY(image.hasAlphaChannel());
    }
    QFile svg(theme + "scalable/apps/" + id + ".svg");
    QVERIFY2(svg.open(QIODevice::ReadOnly), qPrintable(svg.fileName()));
    QVERIFY(svg.readAll().startsWith("<svg "));
}

// Menus file an entry once per main category it names; the validator says so (as a hint,
// with a zero exit code), so anything it prints counts.
void TestInstall::desktopEntryValidates()
{
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty())
        QSKIP("desktop-file-validate is not installed (tools/setup.sh installs it)");
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(validator, QStringList{prefix() + "/share/applications/com.velmora.kadrix.desktop"});
    QVERIFY(process.waitForFinished(kStartTimeoutMs));
    const QByteArray output = process.readAll();
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, output.constData());
    QVERIFY2(output.trimmed().isEmpty(), output.constData());
}

void TestInstall::installedProgramStartsAndFindsItsHelpPages()
{
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QT_LOGGING_RULES", "kadrix.desktop.debug=true;qt.qpa.*=false");
    env.remove("KADRIX_WEB_BASE"); // the installed lookup, not a test override
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(prefix() + "/bin/kadrix", QStringList());
    QVERIFY2(program.waitForStarted(kStartTimeoutMs), qPrintable(program.errorString()));

    QByteArray output;
    const QByteArray expected = QUrl::fromLocalFile(QDir::cleanPath(prefix() + "/share/kadrix/docs/help.html"))
                                    .toEncoded();
    const bool reported = QTest::qWaitFor([&] {
        output += program.readAll();
        return output.contains("Help pages at") || program.state() == QProcess::NotRunning;
    }, kStartTimeoutMs);
    const bool running = program.state() == QProcess::Running;
    program.kill();
    program.waitForFinished(kStartTimeoutMs);
    QVERIFY2(reported && running, output.constData());
    QVERIFY2(output.contains(expected), output.constData());
}

// A logout or shutdown sends SIGTERM: the program ends as its Exit does (its settings stored),
// with the exit status 0, not killed by the signal.
void TestInstall::installedProgramEndsCleanlyOnSigterm()
{
#if !defined(Q_OS_UNIX)
    QSKIP("no SIGTERM here");
#else
    QTemporaryDir home(kxtest::homePath() + "/fresh-XXXXXX");
    QVERIFY(home.isValid());
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QT_LOGGING_RULES", "kadrix.desktop.debug=true;qt.qpa.*=false");
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/.config");
    env.insert("XDG_DATA_HOME", home.path() + "/.local/share");
    env.insert("XDG_CACHE_HOME", home.path() + "/.cache");
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(prefix() + "/bin/kadrix", QStringList());
    QVERIFY2(program.waitForStarted(kStartTimeoutMs), qPrintable(program.errorString()));

    // The window is built once it names its help pages; the signal may come before the event
    // loop runs, as at a logout right after the start.
    QByteArray output;
    const bool built = QTest::qWaitFor([&] {
        output += program.readAll();
        return output.contains("Help pages at") || program.state() == QProcess::NotRunning;
    }, kStartTimeoutMs);
    QVERIFY2(built && program.state() == QProcess::Running, output.constData());
    program.terminate(); // SIGTERM
    const bool ended = program.waitForFinished(kStartTimeoutMs);
    output += program.readAll();
    if (!ended)
        program.kill();
    QVERIFY2(ended, output.constData());
    QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0, output.constData());
    QVERIFY2(output.contains("ending on SIGTERM"), output.constData());
    QVERIFY2(QFileInfo::exists(home.path() + "/.config/com.velmora/kadrix.conf"), output.constData());
#endif
}

void TestInstall::dataFolderOfTheBuildTreeIsTheProgramFolder()
{
    // A folder without the installed layout beside it: the program's own folder.
    QTemporaryDir dir(kxtest::homePath() + "/tree-XXXXXX");
    QVERIFY(QDir(dir.path()).mkpath("build"));
    QVERIFY(QDir(dir.path()).mkpath("share/kadrix")); // no help page in it
    QCOMPARE(WebLinks::dataFolderFor(dir.path() + "/build"), QDir::cleanPath(dir.path() + "/build"));
}

void TestInstall::virtualCameraPlaysTheInstalledVideo()
{
    const QString data = WebLinks::dataFolderFor(prefix() + "/bin");
    qputenv("KADRIX_WEB_BASE", QUrl::fromLocalFile(data).toEncoded());
    VirtualCamera camera(QStringLiteral("Installed"), CameraModel::VirtualCamera);
    QStringList messages;
    connect(&camera, &AbstractCamera::showMessageDialog, this,
            [&messages](const QString&, const QString& message) { messages << message; });
    camera.setConnectDelayMs(0);
    camera.connectToCamera();
    QTRY_COMPARE(camera.connectionState(), AbstractCamera::CS_Connected);
    QVERIFY(camera.startLivePreview([](AppConstants::CommandResult, const QString&, const QByteArray&) {}, true));
    AbstractLiveStreamDecoder* decoder = camera.getLiveStreamDecoder();
    QVERIFY(decoder);
    QCOMPARE(camera.getLiveStreamUrl(), QUrl::fromLocalFile(data).toString() + "/dl/kx/ed_1024_512kb.mp4");
    QTRY_VERIFY_WITH_TIMEOUT(decoder->deliveredFrameCount() >= 5, kPictureTimeoutMs);
    QCOMPARE(decoder->latestPicture().size(), QSize(1024, 512));
    camera.stopLivePreview([](AppConstants::CommandResult, const QString&, const QByteArray&) {});
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
    qunsetenv("KADRIX_WEB_BASE");
}

KX_TEST_MAIN(TestInstall)
#include "test_install.moc"
