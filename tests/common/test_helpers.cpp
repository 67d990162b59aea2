/*
 * Tests the free helper functions. These cover file name cleaning, bounded display of text from a
 * peer, reserving unique file paths, copying and reading files, MIME lookup, size and duration
 * text, fraction approximation, random ids and the local address. File tests work in their own
 * folders under kxtest::homePath(), created by makeDir and filled by touch. initTestCase switches
 * the default locale to German first, so number texts must not pick up its decimal comma. The
 * bearer polling test must run before anything starts network polling, because the setting it
 * checks is read only once.
 */
#include "kxtest.h"
#include "common/helpers.h"

#include <QHostAddress>
#include <QNetworkConfigurationManager>
#include <QRegularExpression>
#include <QSet>

#include <limits>

namespace {

// mkpath creates every missing parent, so names such as "sanitise/plain" make two levels.
QString makeDir(const QString& name)
{
    const QString path = kxtest::homePath() + "/helpers/" + name;
    QDir().mkpath(path);
    return path;
}

// Opening WriteOnly truncates an existing file; with no content, it leaves an empty file. A failed
// QVERIFY here returns only from this helper, not from the calling test.
void touch(const QString& path, const QByteArray& content = QByteArray())
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace

class TestHelpers : public QObject
{
    Q_OBJECT
private slots:
    // German writes decimals with a comma, so formatFileSize giving "1,00MB" instead of "1.00MB"
    // would show the locale leaking in.
    void initTestCase()
    {
        // Number texts must not follow the user's locale.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }

    // Runs first: the bearer management reads its setting once, when it starts polling.
    void bearerPollingStartsWithoutWarning()
    {
        // QT_BEARER_POLL_TIMEOUT must hold a positive integer before any configuration manager
        // starts polling.
        prepareBearerPollingEnvironment();
        bool ok = false;
        QVERIFY(qEnvironmentVariableIntValue("QT_BEARER_POLL_TIMEOUT", &ok) > 0 && ok);
        // The list is static because only a lambda without captures converts to QtMessageHandler.
        static QStringList warnings;
        warnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type != QtDebugMsg)
                warnings << text;
        });
        {
            // The manager class is deprecated, so deprecation warnings are silenced only around
            // its use.
            QT_WARNING_PUSH
            QT_WARNING_DISABLE_DEPRECATED
            QNetworkConfigurationManager manager; // starts the poll, as the network access manager does
            QSignalSpy updated(&manager, &QNetworkConfigurationManager::updateCompleted);
            manager.updateConfigurations();
            QT_WARNING_POP
            QVERIFY(updated.wait(10000));
            QCoreApplication::sendPostedEvents(); // the poll timer is started by a posted call
            QCoreApplication::processEvents();
        }
        // The previous handler is restored before checking, so the test's own failure output is
        // not swallowed.
        qInstallMessageHandler(previous);
        // Only warnings that mention "interval" fail the test; the full list is printed on
        // failure.
        QVERIFY2(warnings.filter("interval").isEmpty(), qPrintable(warnings.join('\n')));
    }

    void sanitizeFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        // Reserved device names match in any case and with any extensions, and then the whole name
        // becomes a single space.
        QTest::newRow("device name") << "CON" << " ";
        QTest::newRow("device name lower case") << "con" << " ";
        QTest::newRow("device name mixed case") << "Lpt9" << " ";
        QTest::newRow("device name with extension") << "CON.txt" << " ";
        QTest::newRow("device name, two extensions") << "nul.tar.gz" << " ";
        // Only whole device names count, so CONSOLE and COM0 pass unchanged.
        QTest::newRow("device name prefix only") << "CONSOLE" << "CONSOLE";
        QTest::newRow("COM0 is no device") << "COM0" << "COM0";
        QTest::newRow("dots only") << "..." << " ";
        // A leading run of dots becomes one space; dots inside the name are kept.
        QTest::newRow("leading dot") << ".hidden" << " hidden";
        QTest::newRow("leading dots") << "..foo" << " foo";
        QTest::newRow("inner dots kept") << "a..b.c" << "a..b.c";
        QTest::newRow("run becomes one space") << "a<>b" << "a b";
        QTest::newRow("separators") << "a/b\\c" << "a b c";
        // Traced: ".." at the start becomes a space, "/" becomes a space, the inner ".." is kept,
        // and each later "/" becomes a space. The result is "  .. etc passwd", with two spaces
        // because the two replacements are separate steps.
        QTest::newRow("traversal") << "../../etc/passwd" << "  .. etc passwd";
        QTest::newRow("control and quote") << QString("a\tb\"c") << "a b c";
        // Zero-width characters count as forbidden and join into one space.
        QTest::newRow("zero-width characters") << QString::fromUtf8("a\u200B\u200Cb") << "a b";
        QTest::newRow("plain") << "GOPR0001" << "GOPR0001";
    }
    void sanitizeFileName()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(::sanitizeFileName(name), expected);
    }

    void sanitizeFileNameCutsLongNames()
    {
        // Names are cut to 255 UTF-16 units.
        QCOMPARE(::sanitizeFileName(QString(300, 'x')), QString(255, 'x'));
        // A surrogate pair straddling the limit is dropped whole.
        const QString emoji = QString::fromUtf8("\U0001F600");
        // 254 x's plus the two-unit emoji would take 256 units. The pair is dropped rather than
        // split, and the "y" after it is past the limit too.
        const QString cut = ::sanitizeFileName(QString(254, 'x') + emoji + "y");
        QCOMPARE(cut, QString(254, 'x'));
    }

    void shownPeerText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxLength");
        QTest::addColumn<QString>("expected");
        const QString smile = QString::fromUtf8("\U0001F600");
        QTest::newRow("plain") << "Camera busy" << 200 << "Camera busy";
        QTest::newRow("exactly at the bound") << QString(200, 'x') << 200 << QString(200, 'x');
        // Past the bound, the first maxLength characters are kept and "..." is appended, giving
        // 203 characters here.
        QTest::newRow("one past the bound") << QString(201, 'x') << 200 << QString(200, 'x') + "...";
        QTest::newRow("60,000 characters") << QString(60000, 'm') << 200 << QString(200, 'm') + "...";
        // ESC, BEL, DEL, CR and LF each become '?'.
        QTest::newRow("ESC, BEL, DEL, a line break")
            << QString("a\x1b]0;t\x07" "b\x7f\r\nc") << 200 << "a?]0;t?b???c";
        // C1 control characters are replaced like C0 ones.
        QTest::newRow("C1: CSI") << QString("a") + QChar(0x9b) + "2J" << 200 << "a?2J";
        QTest::newRow("C1: NEL") << QString("line") + QChar(0x85) + "next" << 200 << "line?next";
        QTest::newRow("line and paragraph separators")
            << QString("a") + QChar(0x2028) + "b" + QChar(0x2029) << 200 << "a?b?";
        // Bidirectional overrides, isolates and marks are replaced too, so the shown text cannot
        // reorder itself.
        QTest::newRow("right-to-left override") << QChar(0x202E) + QString("evil.exe") << 200 << "?evil.exe";
        QTest::newRow("isolates and marks")
            << QString(QChar(0x2067)) + "x" + QChar(0x2069) + QChar(0x200F) << 200 << "?x??";
        // 198 x's plus a two-unit pair is exactly 200, so the pair is kept whole.
        QTest::newRow("a pair whole at the bound") << QString(198, 'x') + smile << 200 << QString(198, 'x') + smile;
        // 199 + 2 = 201 exceeds the bound, so the text is cut at 199 rather than split the pair,
        // then "..." is appended.
        QTest::newRow("a pair across the bound is not cut")
            << QString(199, 'x') + smile << 200 << QString(199, 'x') + "...";
        // Each unpaired surrogate half becomes its own '?'.
        QTest::newRow("an unpaired half") << QString("a") + QChar(0xD83D) + "b" + QChar(0xDE00) << 200 << "a?b?";
        QTest::newRow("login bound") << QString(81, 'y') << 80 << QString(80, 'y') + "...";
        // -1 marks the rows that call the default bound, 200.
        QTest::newRow("default bound") << QString(300, 'z') << -1 << QString(200, 'z') + "...";
    }
    // A camera's text quoted in an error's words: one line of plain text, bounded, never half
    // a character.
    void shownPeerText()
    {
        QFETCH(QString, text);
        QFETCH(int, maxLength);
        QFETCH(QString, expected);
        QCOMPARE(maxLength < 0 ? ::shownPeerText(text) : ::shownPeerText(text, maxLength), expected);
    }

    void uniquePathCountsUpAndReserves()
    {
        const QString dir = makeDir("count");
        touch(dir + "/photo.jpg");
        touch(dir + "/photo_0.jpg");
        // photo.jpg and photo_0.jpg already exist. The plain name is tried first, then _0, _1 and
        // so on, so this gives _1.
        const QString first = getUniqueFilePath(dir, "photo", "jpg");
        QCOMPARE(first, dir + "/photo_1.jpg");
        // The name is taken by creating the file, so the next caller gets another one.
        QVERIFY(QFileInfo(first).isFile());
        QCOMPARE(QFileInfo(first).size(), 0);
        QCOMPARE(getUniqueFilePath(dir, "photo", "jpg"), dir + "/photo_2.jpg");
        // A folder of that name is taken too.
        QDir().mkpath(dir + "/clip.mp4");
        // The trailing slash is not doubled. A folder named clip.mp4 blocks the plain name just as
        // a file would.
        QCOMPARE(getUniqueFilePath(dir + "/", "clip", "mp4"), dir + "/clip_0.mp4");
    }

    void uniquePathSanitises_data()
    {
        QTest::addColumn<QString>("baseName");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("expectedName");
        QTest::newRow("plain") << "GOPR0001" << "MP4" << "GOPR0001.MP4";
        // CON becomes a space, which is trimmed away, leaving an empty base name and ".jpg".
        QTest::newRow("device name trims to nothing") << "CON" << "jpg" << ".jpg";
        // "../../evil" cleans to "  .. evil", which is trimmed to ".. evil".
        QTest::newRow("base name traversal") << "../../evil" << "jpg" << ".. evil.jpg";
        // Each "/" in the extension becomes a space and the inner ".." is kept, so nothing can
        // leave the folder.
        QTest::newRow("extension traversal") << "x" << "jpg/../../../evil" << "x.jpg .. .. .. evil";
        // The leading separator becomes a space, which is trimmed, as the leading dot is in the
        // next row.
        QTest::newRow("extension separator") << "x" << "/jpg" << "x.jpg";
        QTest::newRow("extension leading dot") << "x" << ".png" << "x.png";
        // %1 and %2 stay literal, so no arg() substitution happens on the names.
        QTest::newRow("placeholders in names") << "a%1%2" << "b%1" << "a%1%2.b%1";
    }
    void uniquePathSanitises()
    {
        QFETCH(QString, baseName);
        QFETCH(QString, extension);
        QFETCH(QString, expectedName);
        // Each row gets its own folder, so files reserved by earlier rows cannot push later rows
        // to _0.
        const QString dir = makeDir(QString("sanitise/%1").arg(QTest::currentDataTag()));
        const QString path = getUniqueFilePath(dir, baseName, extension);
        QCOMPARE(path, dir + "/" + expectedName);
        // The file's folder must be dir itself, so no name can escape it.
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(dir).absoluteFilePath());
        QVERIFY(QFileInfo(path).isFile());
    }

    void uniquePathWithPlaceholdersInFolder()
    {
        // Successive arg() calls would substitute into the folder name itself.
        const QString dir = makeDir("100%1 %2");
        QCOMPARE(getUniqueFilePath(dir, "p", "jpg"), dir + "/p.jpg");
        QCOMPARE(getUniqueFilePath(dir, "p", "jpg"), dir + "/p_0.jpg");
    }

    void uniquePathBackslashFolder()
    {
        // The folder already ends in a backslash, so no '/' is added.
        const QString dir = makeDir("bs") + "\\";
        QCOMPARE(getUniqueFilePath(dir, "a", "b"), dir + "a.b");
    }

    void uniquePathInMissingFolderReturns()
    {
        const QString dir = kxtest::homePath() + "/helpers/missing";
        // A missing folder still gives the plain name, and neither the folder nor the file is
        // created.
        QCOMPARE(getUniqueFilePath(dir, "a", "jpg"), dir + "/a.jpg");
        QVERIFY(!QFileInfo::exists(dir));
    }

    void uniquePathSkipsDanglingSymlink()
    {
        const QString dir = makeDir("symlink");
        // A dangling symlink counts as taken even though its target does not exist.
        QVERIFY(QFile::link(dir + "/nowhere/target", dir + "/a.jpg"));
        QCOMPARE(getUniqueFilePath(dir, "a", "jpg"), dir + "/a_0.jpg");
    }

    void copyFileCopiesEveryChunk()
    {
        const QString dir = makeDir("copy");
        QByteArray content;
        // With a period of 251, a chunk written at the wrong offset or dropped would show up as a
        // mismatch.
        for (int i = 0; i < 2600000; ++i)
            content.append(char(i % 251));
        touch(dir + "/src.bin", content);
        QVERIFY(copyFile(dir + "/src.bin", dir + "/dst.bin"));
        QCOMPARE(readFileBytes(dir + "/dst.bin"), content);
        // An existing target is truncated.
        touch(dir + "/small.bin", "abc");
        QVERIFY(copyFile(dir + "/small.bin", dir + "/dst.bin"));
        QCOMPARE(readFileBytes(dir + "/dst.bin"), QByteArray("abc"));
    }

    void copyFileFailures()
    {
        const QString dir = makeDir("copyfail");
        // A missing source fails, yet an empty target is left behind.
        QVERIFY(!copyFile(dir + "/nosuch", dir + "/target"));
        QVERIFY(QFileInfo(dir + "/target").isFile());
        QCOMPARE(QFileInfo(dir + "/target").size(), 0);

        touch(dir + "/src", "x");
        // A target in a missing folder cannot be created, so the copy fails.
        QVERIFY(!copyFile(dir + "/src", dir + "/missing/target"));
    }

    void copyFileReportsReadError()
    {
        // Opens fine but every read fails: a failed read must not pass for the end of the file.
        if (!QFileInfo::exists("/proc/self/mem"))
            QSKIP("needs /proc/self/mem");
        const QString dir = makeDir("readerror");
        QVERIFY(!copyFile("/proc/self/mem", dir + "/target"));
    }

    void readFiles()
    {
        const QString dir = makeDir("read");
        // A missing file gives null results. An empty file gives results that are empty but not
        // null, which keeps the two cases apart.
        QVERIFY(readFileBytes(dir + "/nosuch").isNull());
        QVERIFY(readTextFile(dir + "/nosuch").isNull());

        touch(dir + "/empty");
        QVERIFY(!readFileBytes(dir + "/empty").isNull());
        QVERIFY(!readTextFile(dir + "/empty").isNull());
        QVERIFY(readTextFile(dir + "/empty").isEmpty());

        // The first 11 bytes include an embedded NUL. readTextFile stops at it, giving "grüße",
        // while readFileBytes returns all 11 bytes.
        touch(dir + "/text", QByteArray("gr\xc3\xbc\xc3\x9f" "e\0tail", 11));
        QCOMPARE(readTextFile(dir + "/text"), QString::fromUtf8("grüße"));
        QCOMPARE(readFileBytes(dir + "/text").size(), 11);
    }

    void mimeTypes_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("expected");
        // The suffix lookup ignores case and uses only the last suffix. An unknown or absent
        // suffix gives the caller's default.
        QTest::newRow("capital suffix") << "IMG.JPG" << "image/jpg";
        QTest::newRow("subtitle") << "a.b.srt" << "text/plain";
        QTest::newRow("archive") << "x.zip" << "application/octstream";
        QTest::newRow("unknown suffix") << "x.qqq" << "def/ault";
        QTest::newRow("no suffix") << "README" << "def/ault";
    }
    void mimeTypes()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, expected);
        QCOMPARE(HelpersDetail::mimeTypeFromExtension(fileName, "def/ault"), expected);
    }

    void mimeTypeFromDatabase()
    {
        // png resolves to image/png without falling back to the default.
        QCOMPARE(getMimeTypeForFile("picture.png", "def/ault"), QString("image/png"));
    }

    void formatFileSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("expected");
        // Sizes below 1 GiB are shown in MiB. 1073741823 bytes is just under 1024 MiB and rounds
        // to "1024.00MB" instead of switching to GB.
        QTest::newRow("zero") << qint64(0) << "0.00MB";
        QTest::newRow("one MiB") << qint64(1048576) << "1.00MB";
        QTest::newRow("rounds up below GiB") << qint64(1073741823) << "1024.00MB";
        QTest::newRow("one GiB") << qint64(1073741824) << "1.00GB";
        // 64.5 GiB needs more than 32 bits, and the value must not wrap.
        QTest::newRow("beyond 32 bits") << qint64(64) * 1073741824 + 536870912 << "64.50GB";
    }
    void formatFileSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, expected);
        QCOMPARE(::formatFileSize(bytes), expected);
    }

    void formatDuration_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<bool>("withSeconds");
        QTest::addColumn<bool>("withMs");
        QTest::addColumn<QString>("expected");
        // 90061001 ms is 25 h 1 min 1 s 1 ms, and the hours are not wrapped at 24.
        QTest::newRow("over a day, both") << qint64(90061001) << true << true << "25:01:01.001";
        QTest::newRow("over a day, seconds") << qint64(90061001) << true << false << "25:01:01";
        QTest::newRow("over a day, none") << qint64(90061001) << false << false << "25:01";
        QTest::newRow("clock, none") << qint64(3723004) << false << false << "01:02";
        QTest::newRow("clock, both") << qint64(3723004) << true << true << "01:02:03.004";
        // Asking for milliseconds also turns on seconds.
        QTest::newRow("ms wins over seconds flag") << qint64(3723004) << false << true << "01:02:03.004";
        // Negative durations give an empty string.
        QTest::newRow("negative second") << qint64(-1000) << true << true << "";
        QTest::newRow("negative hour") << qint64(-3600000) << false << false << "";
    }
    void formatDuration()
    {
        QFETCH(qint64, ms);
        QFETCH(bool, withSeconds);
        QFETCH(bool, withMs);
        QFETCH(QString, expected);
        QCOMPARE(::formatDuration(ms, withSeconds, withMs), expected);
    }

    void otherDurations()
    {
        QCOMPARE(formatHoursMinutesSeconds(90061000), QString("25:01:01"));
        QCOMPARE(formatHoursMinutesSeconds(3723004), QString("01:02:03"));
        // A negative duration gives a null string here.
        QCOMPARE(formatHoursMinutesSeconds(-1000), QString());
        QCOMPARE(formatHoursMinutes(19800000), QString("05:30"));
        QCOMPARE(formatHoursMinutes(qint64(100) * 3600000 + 60000), QString("100:01"));
        // The second argument sets the width of the minute field. 125.5 s with width 2 gives
        // "02:05.500"; 5.25 s with width 1 gives "0:05.250".
        QCOMPARE(formatMinutesSeconds(125.5, 2, true), QString("02:05.500"));
        QCOMPARE(formatMinutesSeconds(3725, 1, false), QString("62:05"));
        QCOMPARE(formatMinutesSeconds(5.25, 1, true), QString("0:05.250"));
    }

    void approximateFraction_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("tolerance");
        QTest::addColumn<int>("numerator");
        QTest::addColumn<int>("denominator");
        QTest::newRow("third") << 0.333 << 0.01 << 1 << 3;
        QTest::newRow("near whole below") << 2.004 << 0.01 << 2 << 1;
        QTest::newRow("near whole above") << 0.999 << 0.01 << 1 << 1;
        // 22/7 is 3.142857, within 0.0013 of 3.14159, which is inside the 0.01 tolerance.
        QTest::newRow("pi") << 3.14159 << 0.01 << 22 << 7;
        // A tolerance this tight forces the exact 2997/100.
        QTest::newRow("29.97 fps") << 29.97 << 0.0001 << 2997 << 100;
        // Zero and NaN tolerances still end the search; 0.4 gives 0/1 and 2.6 gives 3/1.
        QTest::newRow("zero tolerance does not hang") << 0.4 << 0.0 << 0 << 1;
        QTest::newRow("NaN tolerance does not hang") << 2.6 << qQNaN() << 3 << 1;
        // The numerator would overflow an int on the first mediant: the closer bound wins.
        QTest::newRow("whole part near the int limit") << 2000000000.3 << 0.01 << 2000000000 << 1;
        // Values beyond the int range give INT_MAX/1.
        QTest::newRow("beyond the int range") << 1e12 << 0.01 << std::numeric_limits<int>::max() << 1;
        // The sign is carried on the numerator.
        QTest::newRow("negative") << -0.5 << 0.01 << -1 << 2;
    }
    void approximateFraction()
    {
        QFETCH(double, value);
        QFETCH(double, tolerance);
        QFETCH(int, numerator);
        QFETCH(int, denominator);
        const QPair<int, int> result = ::approximateFraction(value, tolerance);
        QCOMPARE(result.first, numerator);
        QCOMPARE(result.second, denominator);
    }

    void randomIdsDifferWithinASecond()
    {
        // An id is exactly 40 lowercase hexadecimal characters.
        static const QRegularExpression form("^[0-9a-f]{40}$");
        QSet<QString> seen;
        for (int i = 0; i < 50; ++i) {
            const QString id = generateRandomId();
            QVERIFY2(form.match(id).hasMatch(), qPrintable(id));
            seen.insert(id);
        }
        // All 50 ids, generated within a fraction of a second, must differ.
        QCOMPARE(seen.size(), 50);
    }

    void localAddressIsUsable()
    {
        const QString address = getLocalIPv4Address();
        // A machine with no usable address gets a null string, and the test then checks nothing.
        if (address.isNull())
            return;
        QHostAddress parsed;
        QVERIFY(parsed.setAddress(address));
        QCOMPARE(parsed.protocol(), QAbstractSocket::IPv4Protocol);
        // Loopback and addresses starting with 169. must not be returned.
        QVERIFY(address != "127.0.0.1");
        QVERIFY(!address.startsWith("169."));
    }
};

// The moc include that follows supplies the meta-object code for the Q_OBJECT class declared in
// this .cpp.
KX_TEST_MAIN(TestHelpers)
#include "test_helpers.moc"
