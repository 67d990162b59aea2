// GoPro Hero 2 / Hero 3 driver without a network: the byte-record reader, every status
// record, the settings descriptions of every model code and the command parameters.
#include "cameras/gopro/goprohero3camera.h"
#include "cameras/gopro/goprohero3records.h"
#include "cameras/gopro/goprohero3settings.h"
#include "fields/fieldtypes.h"
#include "fields/genericfield.h"

#include "kxtest.h"

namespace {

// Builds a byte array from integer literals, so that test rows can spell out bytes above 127 or
// zero bytes without escape sequences; each value is narrowed to a char.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int v : values)
        result.append(char(v));
    return result;
}

// A camera status record of the given length with some bytes set.
QByteArray record(int length, const QMap<int, int>& set)
{
    // Every byte starts at zero, so a status field the map does not name reads as 0. A key outside
    // the length would index past the end, so callers keep keys below the length.
    QByteArray result(length, '\0');
    for (auto it = set.constBegin(); it != set.constEnd(); ++it)
        result[it.key()] = char(it.value());
    return result;
}

} // namespace

class TestGoProHero3 : public QObject
{
    Q_OBJECT

private slots:
    // Reads described as "b" byte, "z" zero test, "w" word, "l" long, "t" text, "fN" fixed
    // text of N bytes, "sN" skip; each result as text.
    void readerReads_data()
    {
        // Each row gives a raw reply, a space-separated script of reads, and the text every
        // value-producing read should yield. A skip ("s") adds no entry to the expected list.
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("reads");
        QTest::addColumn<QStringList>("expected");
        // 0x0e is the high byte: 0x0e * 256 + 0x8d = 3584 + 141 = 3725.
        QTest::newRow("word is big-endian") << bytes({0x0e, 0x8d}) << "w" << QStringList{"3725"};
        // The first byte is the lowest here: 0x04030201 = 67305985, the opposite order from the
        // word read above.
        QTest::newRow("long is little-endian") << bytes({0x01, 0x02, 0x03, 0x04}) << "l" << QStringList{"67305985"};
        QTest::newRow("bytes and zero test") << bytes({0, 7, 255}) << "z b b" << QStringList{"1", "7", "255"};
        // Only the first byte is real, so every later read returns 0. The zero test then reports
        // 1, because the byte it sees past the end counts as zero.
        QTest::newRow("past the end reads zeros") << bytes({9}) << "b b w l z" << QStringList{"9", "0", "0", "0", "1"};
        // An empty reply must not fail. Numbers come back as 0 and both kinds of text come back
        // empty.
        QTest::newRow("empty reply") << QByteArray() << "b t f4" << QStringList{"0", "", ""};
        // The leading 5 is the text length, so "hello" is read and the next byte is '!' (33). This
        // shows the text read moves the position past exactly its length.
        QTest::newRow("text") << QByteArray("\x05hello!") << "t b" << QStringList{"hello", "33"};
        // The declared length of 5 still covers "he\0lo", so the zero byte ends only the returned
        // text. The read position still moves past all five bytes, which is why the next byte is
        // '!' (33).
        QTest::newRow("text cut at a zero byte") << QByteArray("\x05he\0lo!", 7) << "t b" << QStringList{"he", "33"};
        // The length byte 0x40 asks for 64 bytes, but only "name" is left. The text stops at the
        // end of the record and the following byte read gives 0.
        QTest::newRow("text longer than the record") << QByteArray("\x40name") << "t b" << QStringList{"name", "0"};
        // A zero length gives an empty string and consumes only the length byte, so the next byte
        // read is 7.
        QTest::newRow("empty text") << QByteArray("\x00\x07", 2) << "t b" << QStringList{"", "7"};
        // "ABC" is taken without a length byte, the skip drops "DE", and the byte read then gives
        // 'F' (70).
        QTest::newRow("fixed text and skip") << QByteArray("ABCDEFG") << "f3 s2 b" << QStringList{"ABC", "70"};
        // The two text bytes 0xe9 and 0xe8 are decoded as Latin-1, so each single byte becomes one
        // accented character. A UTF-8 decode would reject them.
        QTest::newRow("Latin-1 text") << QByteArray("\x02\xe9\xe8") << "t" << QStringList{QString::fromUtf8("éè")};
    }

    void readerReads()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, reads);
        QFETCH(QStringList, expected);
        // One reader holds the read position across the whole script. The order of the letters
        // therefore decides which bytes each read sees.
        Hero3ReplyReader reader(reply);
        QStringList results;
        for (const QString& read : reads.split(QLatin1Char(' '))) {
            // The number after the letter counts bytes for "f" and "s". For the other letters it
            // is empty and toInt gives 0, which they ignore.
            const int n = read.mid(1).toInt();
            switch (read.at(0).toLatin1()) {
            case 'b': results << QString::number(reader.readByte()); break;
            case 'z': results << QString::number(reader.readZeroTest()); break;
            case 'w': results << QString::number(reader.readWord()); break;
            case 'l': results << QString::number(reader.readLong()); break;
            case 't': results << reader.readText(); break;
            case 'f': results << reader.readFixedText(n); break;
            // An unknown letter adds nothing, so a mistyped script shows up as a shorter result
            // list.
            case 's': reader.skip(n); break;
            }
        }
        QCOMPARE(results, expected);
    }

    void passwordRecord_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("hasPassword");
        QTest::addColumn<QString>("password");
        // A leading 0 marks that a password follows. The second byte, 9, is its length, matching
        // the nine letters after it.
        QTest::newRow("password follows") << QByteArray("\x00\x09vandelwik", 11) << true << "vandelwik";
        // Any first byte other than 0 means no password, and the text after it is then ignored
        // entirely.
        QTest::newRow("first byte not 0") << QByteArray("\x01\x09vandelwik") << false << "";
        // The length 0x20 is larger than the five bytes that remain. Decoding still reports a
        // password and keeps only what is present.
        QTest::newRow("length past the end") << QByteArray("\x00\x20short", 7) << true << "short";
    }

    void passwordRecord()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, hasPassword);
        QFETCH(QString, password);
        const Hero3PasswordRecord decoded = Hero3Records::decodePassword(reply);
        QCOMPARE(decoded.hasPassword, hasPassword);
        QCOMPARE(decoded.password, password);
    }

    void backpackRecords()
    {
        // Byte 2 holds the model code 3. Bytes 8 to 11 (44, 3, 11, 2) hold the version, and six
        // filler bytes plus a length-prefixed text make up the tail.
        QByteArray cv = bytes({0, 0, 3, 'H', 'D', 0, 0, 0, 44, 3, 11, 2}) + QByteArray(6, 'x') + "\x04wifi";
        const Hero3BackpackInfo info = Hero3Records::decodeBackpackInfo(cv);
        QCOMPARE(info.modelCode, 3);
        // Version parts 1 to 4 come from bytes 9, 10, 11 and 8.
        QCOMPARE(QList<int>({info.versionParts[0], info.versionParts[1], info.versionParts[2], info.versionParts[3]}),
                 QList<int>({3, 11, 2, 44}));
        // A record too short to reach byte 2 yields model code 0 instead of failing.
        QCOMPARE(Hero3Records::decodeBackpackInfo(bytes({1, 2})).modelCode, 0);

        // Byte 9 set to 1 makes the camera state available, and byte 12 carries the model code,
        // here 10.
        const Hero3BackpackStatus on = Hero3Records::decodeBackpackStatus(record(16, {{9, 1}, {12, 10}}));
        QVERIFY(on.cameraStateAvailable);
        QCOMPARE(on.modelCode, 10);
        // With byte 9 left at 0 the state is unavailable, yet the model code in byte 12 is still
        // read.
        const Hero3BackpackStatus off = Hero3Records::decodeBackpackStatus(record(16, {{12, 1}}));
        QVERIFY(!off.cameraStateAvailable);
        QCOMPARE(off.modelCode, 1);
        QVERIFY(!Hero3Records::decodeBackpackStatus(QByteArray()).cameraStateAvailable);
    }

    void cameraStatusRecord_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("extended");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<int>("value");
        // A 52-byte extended record with one distinct value per setting byte. Each row below can
        // then check that a setting is read from its own byte and from no other.
        const QByteArray sx = record(52, {{3, 1}, {4, 1}, {5, 10}, {7, 2}, {8, 5}, {9, 6}, {16, 2}, {17, 1}, {18, 36},
                                          {30, 2}, {32, 3}, {33, 5}, {34, 4}, {36, 2}, {37, 5}, {50, 8}, {51, 11}});
        QTest::newRow("default power on, byte 3") << sx << true << "CAMERA_DEFAULT_POWER_ON_ID" << 1;
        QTest::newRow("spot meter, byte 4") << sx << true << "CAMERA_SPOT_METER_ID" << 1;
        QTest::newRow("time interval, byte 5") << sx << true << "CAMERA_TIME_INTERVAL_ID" << 10;
        QTest::newRow("field of view, byte 7") << sx << true << "CAMERA_FIELD_OF_VIEW_ID" << 2;
        QTest::newRow("photo resolution, byte 8") << sx << true << "CAMERA_PHOTO_RESOLUTION_ID" << 5;
        // In the extended layout the video resolution comes from byte 50 (8). In the short layout,
        // on the next row, it comes from byte 9 (6) of the very same bytes.
        QTest::newRow("sx video resolution, byte 50") << sx << true << "CAMERA_VIDEO_RESOLUTION_ID" << 8;
        QTest::newRow("se video resolution, byte 9") << sx << false << "CAMERA_VIDEO_RESOLUTION_ID" << 6;
        QTest::newRow("beep, byte 16") << sx << true << "CAMERA_BEEPING_SOUND_ID" << 2;
        QTest::newRow("LED, byte 17") << sx << true << "CAMERA_LED_BLINKING_ID" << 1;
        // Byte 18 is 36 = 32 + 4. Bit 2 (value 4) gives upside down and bit 5 (value 32) gives
        // PAL, so two settings share one byte.
        QTest::newRow("upside down, byte 18 bit 2") << sx << true << "CAMERA_UPSIDE_DOWN_IMAGE_CAPTURE_ID" << 1;
        QTest::newRow("PAL, byte 18 bit 5") << sx << true << "CAMERA_VIDEO_STANDARD_MODE_ID" << 1;
        QTest::newRow("protune, byte 30 bit 1") << sx << true << "CAMERA_PROTUNE_ID" << 1;
        QTest::newRow("burst rate, byte 32") << sx << true << "CAMERA_BURST_RATE_ID" << 3;
        QTest::newRow("continuous shot, byte 33") << sx << true << "CAMERA_CONTINUOUS_SHOT_ID" << 5;
        QTest::newRow("white balance, byte 34") << sx << true << "CAMERA_WHITE_BALANCE_ID" << 4;
        QTest::newRow("video + photo, byte 36") << sx << true << "CAMERA_VIDEO_PLUS_PHOTO_ID" << 2;
        QTest::newRow("looping, byte 37") << sx << true << "CAMERA_LOOPING_ID" << 5;
        QTest::newRow("frame rate, byte 51") << sx << true << "CAMERA_FRAME_RATE_ID" << 11;
        // In the short layout a setting the record does not carry is stored as -1. It is not
        // dropped from the map.
        QTest::newRow("se: frame rate has no byte") << sx << false << "CAMERA_FRAME_RATE_ID" << -1;
        QTest::newRow("se: continuous shot") << sx << false << "CAMERA_CONTINUOUS_SHOT_ID" << -1;
        QTest::newRow("se: looping") << sx << false << "CAMERA_LOOPING_ID" << -1;
        QTest::newRow("se: white balance") << sx << false << "CAMERA_WHITE_BALANCE_ID" << -1;
        // Burst rate and video + photo read 0 in the short layout, not -1. So the short layout
        // reports them as zero, not as absent.
        QTest::newRow("se: burst rate") << sx << false << "CAMERA_BURST_RATE_ID" << 0;
        QTest::newRow("se: video + photo") << sx << false << "CAMERA_VIDEO_PLUS_PHOTO_ID" << 0;
        // Byte 18 = 32 sets only bit 5, so PAL reads 1 while the bit-2 upside-down flag reads 0.
        QTest::newRow("flags 32 alone: PAL") << record(52, {{18, 32}}) << true << "CAMERA_VIDEO_STANDARD_MODE_ID" << 1;
        QTest::newRow("flags 32 alone: not upside down") << record(52, {{18, 32}}) << true
                                                          << "CAMERA_UPSIDE_DOWN_IMAGE_CAPTURE_ID" << 0;
        // Protune is bit 1 (value 2) of byte 30, so a value of 1, which sets only bit 0, leaves it
        // off.
        QTest::newRow("flags byte 30 = 1: no protune") << record(52, {{30, 1}}) << true << "CAMERA_PROTUNE_ID" << 0;
        // A two-byte extended record is far too short for byte 50 or 51. The reader's past-the-end
        // zeros make both settings 0.
        QTest::newRow("2-byte sx record") << bytes({0, 1}) << true << "CAMERA_VIDEO_RESOLUTION_ID" << 0;
        QTest::newRow("2-byte sx record, frame rate") << bytes({0, 1}) << true << "CAMERA_FRAME_RATE_ID" << 0;
    }

    void cameraStatusRecord()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, extended);
        QFETCH(QString, setting);
        QFETCH(int, value);
        const Hero3CameraStatus status = Hero3Records::decodeCameraStatus(reply, extended);
        // The map always holds 17 entries, whatever the layout or length, so a missing key is an
        // error in the decoder.
        QCOMPARE(status.settingValues.size(), 17);
        // The default of -100 is used because -1 is a real stored value. A key absent from the map
        // can then never pass as a setting the record lacks.
        QCOMPARE(status.settingValues.value(setting, -100), value);
    }

    void cameraStatusFigures()
    {
        // Byte 1 is the camera mode, byte 19 the battery byte, and byte 29 the recording flag.
        QByteArray sx = record(52, {{1, 2}, {19, 2}, {29, 1}});
        sx[21] = char(0x01); sx[22] = char(0x02); // 258 photos still fit
        sx[23] = char(0x00); sx[24] = char(0x11); // 17 photos
        // Each count is a big-endian word: 0x0e8d = 3725 seconds, read the same way as in the
        // reader test.
        sx[25] = char(0x0e); sx[26] = char(0x8d); // 3725 s of video
        sx[27] = char(0x00); sx[28] = char(0x05); // 5 videos
        const Hero3CameraStatus status = Hero3Records::decodeCameraStatus(sx, true);
        QCOMPARE(status.cameraMode, 2);
        QVERIFY(status.recording);
        QCOMPARE(status.remainingPhotos, 258);
        QCOMPARE(status.photosCaptured, 17);
        QCOMPARE(status.remainingVideoSeconds, 3725);
        QCOMPARE(status.videosCaptured, 5);
        // The battery byte 2 scales as 2 / 3 * 100 = 66.666664 in float.
        QCOMPARE(status.batteryLevel(), 66.666664f);

        // A recording byte of 2 is not recording; the short record leaves the rest 0.
        const Hero3CameraStatus shortOne = Hero3Records::decodeCameraStatus(record(30, {{29, 2}, {19, 5}}), false);
        // Only a recording byte of exactly 1 counts as recording. The battery byte 5 is above the
        // top step of 3, and it still gives 100.
        QVERIFY(!shortOne.recording);
        QCOMPARE(shortOne.batteryLevel(), 100.0f);
        // Byte 1 of this two-byte record still sets the mode to 1. Everything after it reads as 0,
        // including the battery level.
        const Hero3CameraStatus empty = Hero3Records::decodeCameraStatus(bytes({0, 1}), true);
        QCOMPARE(empty.batteryLevel(), 0.0f);
        QCOMPARE(empty.cameraMode, 1);
        QCOMPARE(empty.remainingVideoSeconds, 0);
    }

    void batteryLevel_data()
    {
        QTest::addColumn<int>("byte");
        QTest::addColumn<float>("level");
        QTest::newRow("0") << 0 << 0.0f;
        // One step out of three: 1 / 3 * 100 = 33.333332 as a float.
        QTest::newRow("1") << 1 << 33.333332f;
        QTest::newRow("2") << 2 << 66.666664f;
        QTest::newRow("3") << 3 << 100.0f;
        // Bytes above 3 are held at 100 rather than rising past it.
        QTest::newRow("5") << 5 << 100.0f;
    }

    void batteryLevel()
    {
        QFETCH(int, byte);
        QFETCH(float, level);
        // Only byte 19 is set, so each row checks the battery formula with no other field
        // involved.
        QCOMPARE(Hero3Records::decodeCameraStatus(record(52, {{19, byte}}), true).batteryLevel(), level);
    }

    void cameraInfoRecord_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<QString>("name");
        // After three leading zeros, 0x0c gives the 12-byte firmware text and 0x12 precedes the
        // name. The name is percent-decoded and its outer blanks are trimmed.
        QTest::newRow("firmware and name") << QByteArray("\0\0\0\x0cHD3.03.03.00\x12%20My%20Camera%20", 35)
                                           << "HD3.03.03.00" << "My Camera";
        // Decoding covers more than %20: "%C3%A9" becomes é through UTF-8, and "%21" becomes '!'.
        QTest::newRow("escapes beyond blanks") << QByteArray("\0\0\0\x02v1\x0c" "Caf%C3%A9%21", 19) << "v1"
                                               << QString::fromUtf8("Café!");
        // The name length 0x30 is longer than the three bytes left, so the name stops at the end
        // of the record.
        QTest::newRow("name longer than the record") << QByteArray("\0\0\0\x02v1\x30" "Cut", 10) << "v1" << "Cut";
        // The firmware takes all that is left, so nothing remains for the name, which comes out
        // empty.
        QTest::newRow("firmware longer than the record") << QByteArray("\0\0\0\x30HD3", 7) << "HD3" << "";
        QTest::newRow("empty record") << QByteArray() << "" << "";
        // "%!" is not a valid escape, so the text passes through unchanged.
        QTest::newRow("a bad escape stays") << QByteArray("\0\0\0\x02v1\x04" "50%!", 11) << "v1" << "50%!";
        // "%25" decodes to a percent sign that stays literal. Decoding does not run again over the
        // result, so "%20" still becomes a single space.
        QTest::newRow("a lone percent sign") << QByteArray("\0\0\0\x02v1\x0b" "100%25%20go", 18) << "v1" << "100% go";
    }

    void cameraInfoRecord()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, firmware);
        QFETCH(QString, name);
        const Hero3CameraInfo info = Hero3Records::decodeCameraInfo(reply);
        QCOMPARE(info.firmware, firmware);
        QCOMPARE(info.name, name);
    }

    // Which descriptions each model code gets: the setting fields in page order with their
    // choice counts, then the four fixed entries.
    void settingsPage_data()
    {
        QTest::addColumn<int>("modelCode");
        QTest::addColumn<QString>("masterFile");
        QTest::addColumn<QString>("layoutFile");
        QTest::addColumn<QStringList>("fields"); // "label=choices"

        // These six entries close every Hero 3 family page, in this order. Hero 2 instead lists
        // them in its own positions.
        const QStringList setup{"Preview=2", "LED=3", "Sound=3", "Default at Power Up=4", "NTSC/PAL=2",
                                "Locate Camera=2"};
        const QStringList todos = QStringList{"Video Resolution=9", "Frame Rate=12", "Field of View=3",
                                              "Photo Resolution=4", "Continuous Shot=4", "Burst Rate=7",
                                              "Time-lapse=7", "Upside Down=2", "Spot Meter=2", "Video + Photo=5",
                                              "Looping Video=6", "Protune=2", "White Balance=5"}
                                  + setup;
        QTest::newRow("0: Hero 3 (todos)") << 0 << "hd3_settings_todos.js" << "hd3_application_settings.js" << todos;
        QTest::newRow("1: Hero 2") << 1 << "hd2_settings.js" << "hd2_application_settings.js"
                                   << QStringList{"Locate Camera=2", "Preview=2", "Video Resolution=12",
                                                  "Field of View=3", "Photo Resolution=4", "Time-lapse=7",
                                                  "Up/Down=2", "Spot Meter=2", "Default at Power Up=4", "Protune=2",
                                                  "NTSC/PAL=2", "LED=3", "Sound=3"};
        QTest::newRow("2: Hero 3 White (shores)")
            << 2 << "hd3_settings_shores.js" << "hd3_application_settings.js"
            << QStringList{"Video Resolution=4", "Frame Rate=4", "Time-lapse=7", "Upside Down=2", "Spot Meter=2",
                           "Looping Video=6"}
                   + setup;
        QTest::newRow("3: Hero 3 Black (blacks)")
            << 3 << "hd3_settings_blacks.js" << "hd3_application_settings.js"
            << QStringList{"Video Resolution=4", "Frame Rate=8", "Field of View=3", "Photo Resolution=4",
                           "Burst Rate=4", "Time-lapse=7", "Upside Down=2", "Spot Meter=2", "Looping Video=6",
                           "Protune=2", "White Balance=5"}
                   + setup;
        QTest::newRow("10: Hero 3+ Silver (uluwatu)")
            << 10 << "hd3plus_settings_uluwatu.js" << "hd3plus_application_settings.js"
            << QStringList{"Video Resolution=4", "Frame Rate=8", "Field of View=3", "Photo Resolution=3",
                           "Burst Rate=3", "Time-lapse=7", "Upside Down=2", "Spot Meter=2", "Looping Video=6"}
                   + setup;
        QTest::newRow("11: Hero 3+ Black (bawa)")
            << 11 << "hd3plus_settings_bawa.js" << "hd3plus_application_settings.js"
            << QStringList{"Video Resolution=11", "Frame Rate=12", "Field of View=3", "Low Light=2",
                           "Photo Resolution=4", "Continuous Shot=4", "Burst Rate=7", "Time-lapse=7",
                           "Upside Down=2", "Spot Meter=2", "Video + Photo=5", "Looping Video=6", "Protune=2",
                           "White Balance=5"}
                   + setup;
        QTest::newRow("7: any other code") << 7 << "hd3_settings_todos.js" << "hd3_application_settings.js" << todos;
    }

    void settingsPage()
    {
        QFETCH(int, modelCode);
        QFETCH(QString, masterFile);
        QFETCH(QString, layoutFile);
        QFETCH(QStringList, fields);
        QCOMPARE(Hero3Settings::masterSettingsFile(modelCode), masterFile);
        QCOMPARE(Hero3Settings::layoutFile(modelCode), layoutFile);

        GoProHero3Camera camera(QStringLiteral("Hero"), CameraModel::GoPro_Hero_3);
        // Both loads are needed before the page exists. The master file supplies the fields and
        // the layout file arranges them, and a freshly built camera has an empty page.
        camera.loadJsonMasterSettings(modelCode);
        camera.loadJsonAppValues(modelCode);
        const QList<GenericField*> page = camera.settingsFields()->items();
        // The four extra entries are the fixed delete, information and date entries after the
        // setting fields.
        QCOMPARE(page.size(), fields.size() + 4);

        QStringList shown;
        for (int i = 0; i < fields.size(); ++i) {
            // Every setting position must be a combo box. When the cast fails, the message shows
            // the label of the field found there instead.
            auto* field = qobject_cast<Hero3ComboBoxField*>(page.at(i));
            QVERIFY2(field, qPrintable(page.at(i)->label()));
            shown << field->label() + "=" + QString::number(field->rows()->count());
            // No choice is selected right after loading, because the selection comes only from a
            // camera status.
            QCOMPARE(field->currentIndex(), -1);
            // The payload holds one command per visible row, so the two lists can be matched by
            // index.
            QCOMPARE(field->payload().count(), field->rows()->count());
            // Every row carries its choice; the choice's command is the field's url.
            for (KeyValueItem* row : field->rows()->items()) {
                auto* choice = row->value().value<SettingsListItem*>();
                QVERIFY(choice);
                QCOMPARE(choice->command(), field->internalObjectName());
                QCOMPARE(choice->label(), row->label());
            }
        }
        QCOMPARE(shown, fields);

        // The fixed entries follow the setting fields in this order. Entries 0 and 2 are buttons,
        // and the last one is a date field with both "now" and "set" buttons.
        const QStringList fixedLabels{"Delete last file", "Delete all files from SD", "Camera information", "Camera date"};
        for (int i = 0; i < 4; ++i)
            QCOMPARE(page.at(fields.size() + i)->label(), fixedLabels.at(i));
        QCOMPARE(page.at(fields.size())->fieldType(), GenericField::FT_Button);
        QCOMPARE(page.at(fields.size() + 2)->fieldType(), GenericField::FT_Button);
        auto* date = qobject_cast<DateTimeField*>(page.last());
        QVERIFY(date);
        QVERIFY(date->showNowButton());
        QVERIFY(date->showSetButton());
    }

    void settingsChoicesAndCommands_data()
    {
        QTest::addColumn<int>("modelCode");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QStringList>("choices"); // "label=raw command"
        // Each choice maps to a command path: {t} is filled in later, and %XX is the value byte in
        // two lowercase hex digits.
        QTest::newRow("Preview") << 3 << "Preview" << "camera/PV"
                                 << QStringList{"ON=/camera/PV?t={t}&p=%02", "OFF=/camera/PV?t={t}&p=%00"};
        // The time-lapse values are the seconds as a byte, with 0 standing for half a second: 10
        // is %0a, 30 is %1e and 60 is %3c.
        QTest::newRow("Time-lapse") << 3 << "Time-lapse" << "camera/TI"
                                    << QStringList{"0.5 SEC=/camera/TI?t={t}&p=%00", "1 SEC=/camera/TI?t={t}&p=%01",
                                                   "2 SEC=/camera/TI?t={t}&p=%02", "5 SEC=/camera/TI?t={t}&p=%05",
                                                   "10 SEC=/camera/TI?t={t}&p=%0a", "30 SEC=/camera/TI?t={t}&p=%1e",
                                                   "60 SEC=/camera/TI?t={t}&p=%3c"};
        // The bytes are not sorted. 1080-25 T (%0b) comes before 1080-24 T (%08), as in the
        // description file, so the page keeps that file's order.
        QTest::newRow("Hero 2 resolutions keep file order")
            << 1 << "Video Resolution" << "camera/VR"
            << QStringList{"WVGA-60/50=/camera/VR?t={t}&p=%00", "WVGA-120/100=/camera/VR?t={t}&p=%01",
                           "720-30/25=/camera/VR?t={t}&p=%02", "720-60/50=/camera/VR?t={t}&p=%03",
                           "960-30/25=/camera/VR?t={t}&p=%04", "960-48/50=/camera/VR?t={t}&p=%05",
                           "1080-30/25=/camera/VR?t={t}&p=%06", "1080-30 T=/camera/VR?t={t}&p=%07",
                           "1080-25 T=/camera/VR?t={t}&p=%0b", "1080-24 T=/camera/VR?t={t}&p=%08",
                           "960-48 T=/camera/VR?t={t}&p=%09", "720-60 T=/camera/VR?t={t}&p=%0a"};
        QTest::newRow("Hero 3+ Black resolutions")
            << 11 << "Video Resolution" << "camera/VV"
            << QStringList{"4K 17:9=/camera/VV?t={t}&p=%08", "4K=/camera/VV?t={t}&p=%06",
                           "2.7K 17:9=/camera/VV?t={t}&p=%07", "2.7K=/camera/VV?t={t}&p=%05",
                           "1440=/camera/VV?t={t}&p=%04", "1080 Super View=/camera/VV?t={t}&p=%09",
                           "1080=/camera/VV?t={t}&p=%03", "960=/camera/VV?t={t}&p=%02",
                           "720 Super View=/camera/VV?t={t}&p=%0a", "720=/camera/VV?t={t}&p=%01",
                           "WVGA=/camera/VV?t={t}&p=%00"};
        QTest::newRow("Looping") << 2 << "Looping Video" << "camera/LO"
                                 << QStringList{"OFF=/camera/LO?t={t}&p=%00", "MAX=/camera/LO?t={t}&p=%05",
                                                "5 MIN=/camera/LO?t={t}&p=%01", "20 MIN=/camera/LO?t={t}&p=%02",
                                                "60 MIN=/camera/LO?t={t}&p=%03", "120 MIN=/camera/LO?t={t}&p=%04"};
        // The Silver model offers three photo resolutions, where the Black model on the same page
        // offers four.
        QTest::newRow("Silver photo resolutions")
            << 10 << "Photo Resolution" << "camera/PR"
            << QStringList{"10MP WIDE=/camera/PR?t={t}&p=%08", "7MP WIDE=/camera/PR?t={t}&p=%04",
                           "5MP MED=/camera/PR?t={t}&p=%03"};
    }

    void settingsChoicesAndCommands()
    {
        QFETCH(int, modelCode);
        QFETCH(QString, label);
        QFETCH(QString, url);
        QFETCH(QStringList, choices);
        GoProHero3Camera camera(QStringLiteral("Hero"), CameraModel::GoPro_Hero_3);
        camera.loadJsonMasterSettings(modelCode);
        camera.loadJsonAppValues(modelCode);
        Hero3ComboBoxField* field = nullptr;
        // The last field with a matching label wins. Labels are unique within one page, so this is
        // the only match.
        for (GenericField* f : camera.settingsFields()->items()) {
            if (f->label() == label)
                field = qobject_cast<Hero3ComboBoxField*>(f);
        }
        QVERIFY(field);
        QCOMPARE(field->internalObjectName(), url);
        QStringList shown;
        // The ordered map keeps insertion order, so keys() returns the choices in page order
        // instead of sorted order.
        const QOrderedVariantMap payload = field->payload();
        for (const QString& key : payload.keys())
            shown << key + "=" + payload.value(key).toString();
        QCOMPARE(shown, choices);
        // The row count is compared as well, so the rows cannot drift from the payload.
        QCOMPARE(field->rows()->getLabels().size(), choices.size());
    }

    void commandParameters()
    {
        // The path is prefixed by its length as one escaped byte. This path is 21 characters long,
        // so the prefix is %15.
        QCOMPARE(GoProHero3Camera::deleteParameter("100GOPRO/GOPR0001.JPG"), QString("%15100GOPRO/GOPR0001.JPG"));
        QCOMPARE(GoProHero3Camera::deleteParameter("A/B"), QString("%03A/B"));
        // Year, month, day, hour, minute and second, each as one escaped byte. The year is given
        // as an offset from 2000: 18 is %12, 26 is %1a and 14 is %0e.
        QCOMPARE(GoProHero3Camera::dateTimeParameter(QDateTime(QDate(2018, 7, 26), QTime(14, 5, 9))),
                 QString("%12%07%1a%0e%05%09"));
        QCOMPARE(GoProHero3Camera::dateTimeParameter(QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0))),
                 QString("%00%01%01%00%00%00"));
        // A year the camera's byte cannot hold gives no parameter instead of a wrong one.
        QCOMPARE(GoProHero3Camera::dateTimeParameter(QDateTime(QDate(1999, 12, 31), QTime(23, 0))), QString());
        // 2256 - 2000 = 256 does not fit in a byte, so the last year that works is 2255.
        QCOMPARE(GoProHero3Camera::dateTimeParameter(QDateTime(QDate(2256, 1, 1), QTime(0, 0))), QString());
        // An invalid date also gives an empty parameter.
        QCOMPARE(GoProHero3Camera::dateTimeParameter(QDateTime()), QString());

        // The length byte counts the raw characters, six here. The space is escaped to %20 only
        // after the length is taken.
        QCOMPARE(GoProHero3Camera::cameraNameParameter("My Cam"), QString("%06My%20Cam"));
        // Names longer than 31 characters are cut to 31, so the length byte is %1f.
        QCOMPARE(GoProHero3Camera::cameraNameParameter(QString(40, QLatin1Char('x'))),
                 QString("%1f") + QString(31, QLatin1Char('x')));
        // Characters that would end or change the parameter go escaped.
        QCOMPARE(GoProHero3Camera::cameraNameParameter("A&B #1"), QString("%06A%26B%20%231"));

        // Each byte is written as two lowercase hex digits, so 10 becomes %0a and not %a or %0A.
        QCOMPARE(Hero3Settings::percentByte(1), QString("%01"));
        QCOMPARE(Hero3Settings::percentByte(10), QString("%0a"));
        QCOMPARE(Hero3Settings::percentByte(255), QString("%ff"));
    }

    void constructionAndFactory_data()
    {
        QTest::addColumn<int>("modelId");
        QTest::newRow("Hero 2") << int(CameraModel::GoPro_Hero_2);
        QTest::newRow("Hero 3") << int(CameraModel::GoPro_Hero_3);
    }

    void constructionAndFactory()
    {
        QFETCH(int, modelId);
        // The factory builds the same class for the Hero 2 and Hero 3 model ids, and the later
        // checks hold for both.
        QScopedPointer<AbstractCamera> created(
            AbstractCamera::createCamera("Hero", CameraModel::ModelId(modelId), nullptr));
        auto* camera = qobject_cast<GoProHero3Camera*>(created.data());
        QVERIFY(camera);
        QCOMPARE(camera->ip(), QString("10.5.5.9"));
        QCOMPARE(camera->port(), 80);
        QCOMPARE(camera->cameraPort(), 8080);
        QCOMPARE(camera->updateInterval(), 500);
        QCOMPARE(camera->defaultTimeout(), 2000);
        QVERIFY(camera->hasLivePreview() && camera->hasMediaBrowser() && camera->hasPowerOff());
        QVERIFY(!camera->hasTagMoment() && !camera->requiresPairing());
        QCOMPARE(camera->cameraModes()->getLabels(), QStringList({"Video", "Photo", "Burst"}));
        // The mode list is Video, Photo and Burst, and the first mode is selected from the start.
        QCOMPARE(camera->currentCameraModeIndex(), 0);
        QCOMPARE(camera->getLiveStreamUrl(), QString("http://10.5.5.9:8080/live/amba.m3u8"));
        QVERIFY(camera->getConnectionErrorString().endsWith(
            "The default Wifi password is 'vandelwik' if you have not changed it."));
        // The page stays empty until the setting descriptions are loaded for a model code, as the
        // page tests do.
        QVERIFY(camera->settingsFields()->items().isEmpty());
        // The ports are not stored.
        const QVariantMap stored = camera->saveToMap();
        QVERIFY(!stored.contains("cameraPort") && !stored.contains("port"));
        // The model id is stored, so a reload can tell a Hero 2 from a Hero 3.
        QCOMPARE(stored.value("modelId").toInt(), modelId);
    }

    void redaction()
    {
        GoProHero3Camera camera(QStringLiteral("Hero"), CameraModel::GoPro_Hero_3);
        // Only the value of t is hidden, up to the next '&'. The host and the p parameter stay
        // readable.
        QCOMPARE(camera.redacted("Error transferring http://10.5.5.9/bacpac/SH?t=secret&p=%01 - server replied"),
                 QString("Error transferring http://10.5.5.9/bacpac/SH?t=***&p=%01 - server replied"));
        // An encoded ampersand (%26) is part of the value, so everything after t= to the end is
        // hidden.
        QCOMPARE(camera.redacted("http://10.5.5.9/bacpac/se?t=x%26y"), QString("http://10.5.5.9/bacpac/se?t=***"));
        // Text with no t parameter passes through unchanged.
        QCOMPARE(camera.redacted("no address here"), QString("no address here"));
        // A request path without the address, as a raw request names it.
        QCOMPARE(camera.redacted("GET /bacpac/SH?t=secret&p=%01 failed"), QString("GET /bacpac/SH?t=***&p=%01 failed"));
    }
};

// The macro supplies main() for this test class.
KX_TEST_MAIN(TestGoProHero3)
#include "test_gopro_hero3.moc"
