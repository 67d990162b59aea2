// Every example script of the pages the program opens (help, example scripts) works as
// written on a freshly added Virtual Camera (stored, not connected, not connected on start),
// and on a connected Ricoh Theta V (the fake OSC camera) of the name the examples use, whose
// mode is not chosen until the user chooses it. The scripts are taken from the pages
// themselves, so a new example is tried by itself; a block of shell commands is marked
// <pre class="shell">.

#include "scripttestsupport.h"

#include "cameras/abstractcamera.h"
#include "cameras/cameralistmodel.h"
#include "cameras/cameramodel.h"
#include "cameras/ricoh/ricohthetascamera.h"
#include "common/weblinks.h"
#include "fields/requestobjects.h"
#include "scripting/scriptfunctionmodel.h"

#include "oscfakecamera.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

const QString kCameraName = QStringLiteral("Virtual Camera");

QString unescaped(QString text)
{
    return text.replace(QLatin1String("&lt;"), QLatin1String("<"))
        .replace(QLatin1String("&gt;"), QLatin1String(">"))
        .replace(QLatin1String("&quot;"), QLatin1String("\""))
        .replace(QLatin1String("&#39;"), QLatin1String("'"))
        .replace(QLatin1String("&amp;"), QLatin1String("&"));
}

// Runs before an example: every native answer with ok false is noted (also those the
// functions do not log), and waits are cut short, since how long the example waits is not
// what is tried here.
QString prelude()
{
    QStringList names = ScriptFunctionModel::builtInFunctionNames().values();
    names.sort();
    return QStringLiteral(
               "var kxFailed = [];"
               "(function (global) {"
               "  var names = ['%1'];"
               "  for (var i = 0; i < names.length; ++i) (function (name) {"
               "    var original = global[name];"
               "    global[name] = function () {"
               "      var answer = original.apply(global, arguments);"
               "      if (answer !== null && typeof answer === 'object' && answer.ok === false)"
               "        kxFailed.push(name + '\\t' + answer.message);"
               "      return answer;"
               "    };"
               "  })(names[i]);"
               "  var wait = global.waitMilliseconds;"
               "  global.waitMilliseconds = function (ms) { return wait(ms < 0 ? 10 : Math.min(ms, 10)); };"
               "})(this);\n")
        .arg(names.join(QStringLiteral("', '")));
}

} // namespace

class TestExampleScripts : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        emptyCameraList();
        m_theta.reset(); // after its camera
    }

    void everyExampleWorksOnAFreshVirtualCamera_data()
    {
        QTest::addColumn<QString>("script");
        const QString help = QUrl(WebLinks::helpUrl()).toLocalFile();
        const QString examples = QUrl(WebLinks::exampleScriptsUrl()).toLocalFile();
        QVERIFY2(QFile::exists(help) && QFile::exists(examples), qPrintable(help + " " + examples));
        QCOMPARE(QFileInfo(examples).path(), QFileInfo(help).path());
        const QRegularExpression pre(QStringLiteral("<pre(\\s[^>]*)?>(.*?)</pre>"),
                                     QRegularExpression::DotMatchesEverythingOption);
        QMap<QString, int> perPage;
        const QDir folder = QFileInfo(help).dir();
        for (const QString& page : folder.entryList({QStringLiteral("*.html")}, QDir::Files, QDir::Name)) {
            QFile file(folder.filePath(page));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(file.readAll());
            for (auto block = pre.globalMatch(text); block.hasNext();) {
                const QRegularExpressionMatch match = block.next();
                if (match.captured(1).contains(QLatin1String("shell")))
                    continue;
                const QString script = unescaped(match.captured(2));
                QTest::addRow("%s %d: %s", qPrintable(page), ++perPage[page],
                              qPrintable(script.section(QLatin1Char('\n'), 0, 0)))
                    << script;
            }
        }
        // At least the examples the pages ship with were found.
        QVERIFY(perPage.value(QStringLiteral("help.html")) >= 2);
        QVERIFY(perPage.value(QStringLiteral("examples.html")) >= 6);
    }

    void everyExampleWorksOnAFreshVirtualCamera()
    {
        QFETCH(QString, script);
        // As the add dialog leaves it: in the list, disconnected, not connected on start.
        AbstractCamera* camera = AbstractCamera::createCamera(kCameraName, CameraModel::VirtualCamera);
        QVERIFY(camera);
        QVERIFY(!camera->autoConnect());
        CameraListModel::instance()->addCamera(camera);
        QCOMPARE(camera->connectionState(), AbstractCamera::CS_Disconnected);
        runExample(script, camera);
    }

    void everyExampleWorksOnAConnectedThetaV_data() { everyExampleWorksOnAFreshVirtualCamera_data(); }

    // A Theta has no mode until one is chosen: an example that records says so instead.
    void everyExampleWorksOnAConnectedThetaV()
    {
        QFETCH(QString, script);
        m_theta.reset(new OscFakeCamera(OscFakeCamera::ThetaV));
        QVERIFY(m_theta->start());
        auto* camera = aimAtFake(new RicohThetaSCamera(kCameraName, CameraModel::RicohThetaV), *m_theta);
        CameraListModel::instance()->addCamera(camera);
        camera->connectToCamera();
        QVERIFY(waitInEventLoop([camera] { return camera->connectionState() == AbstractCamera::CS_Connected; }, 20000));
        QCOMPARE(camera->currentCameraModeIndex(), -1);
        QString log;
        runExample(script, camera, &log);
        if (QTest::currentTestFailed())
            return;
        // An example that records tells why it did not.
        if (script.contains(QLatin1String("startRecording(")))
            QVERIFY2(log.contains(QLatin1String("must be chosen")), qPrintable(log));
    }

private:
    // The run's log goes to `logOut` when given.
    void runExample(const QString& script, AbstractCamera* camera, QString* logOut = nullptr)
    {
        ScriptProcessor processor;
        ScriptRecorder recorder(&processor);
        // The user answers every dialog: the first entry of a list, yes to a question.
        QStringList messages;
        connect(&processor, &ScriptProcessor::showMessageDialog, this,
                [&messages](const QString& title, const QString& message) { messages.append(title + ": " + message); });
        connect(&processor, &ScriptProcessor::showQuestionDialog, this, [](QuestionObject* question) {
            QTimer::singleShot(0, question, [question] { emit question->finished(QuestionObject::R_Ok); });
        });
        connect(&processor, &ScriptProcessor::showListSelectionDialog, this, [](ListSelectionObject* selection) {
            QTimer::singleShot(0, selection, [selection] { emit selection->finishedSingle(selection->rows()->itemAt(0)); });
        });

        // The run's value is the list of failed answers, once the example has run to its end.
        const QVariant failed = recorder.run(prelude() + script + QStringLiteral("\n;kxFailed.join('\\n');"), 60000);
        const QString log = recorder.log.join(QLatin1Char('\n'));
        if (logOut)
            *logOut = log;
        QVERIFY2(failed.type() == QVariant::String, qPrintable(failed.toString() + "\n" + log));
        QVERIFY2(!log.contains(QLatin1String("Uncaught exception")) && !log.contains(QLatin1String("Syntax error")),
                 qPrintable(log));
        QVERIFY2(!log.contains(AbstractCamera::notConnectedText()), qPrintable(log));
        // A refusal is a fault of the example, except where the camera, connected, says that
        // it cannot do what was asked (the Virtual Camera has no media, tags no moments and
        // does not power off).
        for (const QString& entry : failed.toString().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QString function = entry.section(QLatin1Char('\t'), 0, 0);
            const QString message = entry.section(QLatin1Char('\t'), 1);
            const char* ability = function == QLatin1String("getMediaList") || function == QLatin1String("downloadMedia")
                                          || function == QLatin1String("deleteMedia")
                                      ? "hasMediaBrowser"
                                  : function == QLatin1String("tagMoment")      ? "hasTagMoment"
                                  : function == QLatin1String("powerOffCamera") ? "hasPowerOff"
                                                                                : nullptr;
            const bool cannot = ability && !camera->property(ability).toBool()
                                && camera->connectionState() == AbstractCamera::CS_Connected
                                && message != AbstractCamera::notConnectedText();
            QVERIFY2(cannot, qPrintable(function + ": " + message + "\n" + log));
        }
        QCOMPARE(recorder.log.last(), QStringLiteral("Script finished."));
    }

    std::unique_ptr<OscFakeCamera> m_theta;
};

KX_TEST_MAIN(TestExampleScripts)
#include "test_examplescripts.moc"
