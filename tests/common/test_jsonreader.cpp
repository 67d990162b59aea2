#include "kxtest.h"
#include "common/jsonreader.h"

#include <QJsonArray>
#include <QJsonObject>

class TestJsonReader : public QObject
{
    Q_OBJECT
private slots:
    void read_data();
    void read();
    void deepNesting_data();
    void deepNesting();
    void bigInput();
    void plainParseError();
};

void TestJsonReader::read_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("refusal"); // empty: Qt's own verdict stands
    QTest::addColumn<int>("offset");      // of the refused key's quote

    const QString none;
    QTest::newRow("plain object") << QByteArray(R"({"a": 1, "b": {"c": [1, 2]}})") << none << 0;
    QTest::newRow("top level, object first")
        << QByteArray(R"({"a": {"x": 1}, "b": 2, "a": 3})") << "The reply repeats the key \"a\"" << 24;
    QTest::newRow("top level, scalar first") << QByteArray(R"({"a":1,"a":2})") << "The reply repeats the key \"a\"" << 7;
    QTest::newRow("top level, array first") << QByteArray(R"({"list":[],"list":[]})")
                                            << "The reply repeats the key \"list\"" << 11;
    QTest::newRow("nested object") << QByteArray(R"({"status": {"1": 0, "2": {"3": 1}, "2": {}}})")
                                   << "The reply repeats the key \"2\"" << 35;
    QTest::newRow("in an array of objects") << QByteArray(R"({"media": [{"n": "a"}, {"n": "b", "fs": [], "fs": []}]})")
                                            << "The reply repeats the key \"fs\"" << 44;
    QTest::newRow("in a top level array") << QByteArray(R"([1, [{"k": {}, "k": {}}]])") << "The reply repeats the key \"k\"" << 15;
    QTest::newRow("same key in sibling objects") << QByteArray(R"([{"a": {}, "b": 1}, {"a": {}, "b": 2}])") << none << 0;
    QTest::newRow("same key in parent and child") << QByteArray(R"({"a": {"a": {"a": []}}, "b": {"a": 1}})") << none << 0;
    QTest::newRow("key text inside a value") << QByteArray(R"({"a": "\"a\": 1, \"a\": 2", "b": "{\"a\":1,\"a\":2}"})") << none << 0;
    QTest::newRow("quote escaped in a key") << QByteArray(R"({"a\"": 1, "a": 2, "\"a": 3})") << none << 0;
    QTest::newRow("backslashes in keys") << QByteArray(R"({"a\\": 1, "a\\\\": 2, "a": 3})") << none << 0;
    QTest::newRow("brackets inside strings") << QByteArray(R"({"x": "}", "y": "{\"x\":", "z": "]["})") << none << 0;
    QTest::newRow("values equal to keys") << QByteArray(R"({"a": "a", "b": ["a", "a"], "c": "b"})") << none << 0;
    // After a comma inside an array comes a value, never a key: three equal strings show it.
    QTest::newRow("equal strings in an array") << QByteArray(R"({"b": ["a", "a", "a"]})") << none << 0;
    QTest::newRow("same key by an escape") << QByteArray(R"({"ab": {}, "\u0061b": {}})") << "The reply repeats the key \"ab\"" << 11;
    QTest::newRow("same key by a simple escape") << QByteArray(R"({"a/": 1, "a\/": 2})") << "The reply repeats the key \"a/\"" << 10;
    QTest::newRow("same key in UTF-8 and escaped") << QByteArray("{\"\xc3\xa9\": 1, \"\\u00e9\": 2}")
                                                   << QString::fromUtf8("The reply repeats the key \"\xc3\xa9\"") << 10;
    QTest::newRow("control characters not shown") << QByteArray(R"({"a\nb": 1, "a\nb": 1})") << "The reply repeats the key \"a?b\"" << 12;
    QTest::newRow("long key cut short") << QByteArray("{\"" + QByteArray(50, 'k') + "\":1,\"" + QByteArray(50, 'k') + "\":2}")
                                        << "The reply repeats the key \"" + QString(40, QLatin1Char('k')) + "...\"" << 56;
    QTest::newRow("not JSON left to Qt") << QByteArray(R"({"a": 1, "b)") << none << 0;
    QTest::newRow("garbage after the document left to Qt") << QByteArray(R"({"a": 1} x)") << none << 0;
}

void TestJsonReader::read()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, refusal);
    QFETCH(int, offset);

    JsonReadError error;
    const QJsonDocument document = readJson(json, &error);
    QCOMPARE(error.refusal, refusal);
    if (refusal.isEmpty()) {
        // Qt's verdict, untouched (Qt itself reads only texts without a repeated key: it
        // would leak the others).
        QJsonParseError qtError;
        const QJsonDocument expected = QJsonDocument::fromJson(json, &qtError);
        QCOMPARE(error.error, qtError.error);
        QCOMPARE(error.errorString(), qtError.errorString());
        QCOMPARE(document, expected);
        return;
    }
    QVERIFY(document.isNull());
    QCOMPARE(error.error, QJsonParseError::IllegalValue);
    QCOMPARE(error.offset, offset);
    QCOMPARE(error.errorString(), refusal);

    // Through Qt's own error type the refusal is still an error.
    QJsonParseError plain;
    QVERIFY(readJson(json, &plain).isNull());
    QCOMPARE(plain.error, QJsonParseError::IllegalValue);
    QVERIFY(readJson(json).isNull());
}

void TestJsonReader::deepNesting_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("refused");
    QTest::newRow("as deep as Qt reads") << 1024 << false;
    QTest::newRow("one deeper") << 1025 << true;
    QTest::newRow("far deeper") << 1000000 << true;
}

void TestJsonReader::deepNesting()
{
    QFETCH(int, depth);
    QFETCH(bool, refused);
    // Objects and arrays in turn, each object with the same key as its parent.
    QByteArray json;
    for (int i = 0; i < depth; ++i)
        json += i % 2 ? "[" : "{\"k\":";
    json += "1";
    for (int i = depth - 1; i >= 0; --i)
        json += i % 2 ? "]" : "}";
    JsonReadError error;
    const QJsonDocument document = readJson(json, &error);
    QCOMPARE(document.isNull(), refused);
    QCOMPARE(error.error, refused ? QJsonParseError::DeepNesting : QJsonParseError::NoError);
    if (refused)
        QCOMPARE(error.offset, json.indexOf('{', 0) + 1024 / 2 * 6); // where depth 1025 opens
}

void TestJsonReader::bigInput()
{
    // Some 2.6 MB of listing: many sibling objects with the same keys, many keys in one object.
    QByteArray json = "{\"media\": [";
    for (int i = 0; i < 40000; ++i)
        json += "{\"n\": \"GOPR" + QByteArray::number(i) + ".JPG\", \"s\": \"123456\", \"mod\": {\"t\": 1}},";
    json += "{}], \"index\": {";
    for (int i = 0; i < 20000; ++i)
        json += "\"key" + QByteArray::number(i) + "\": [" + QByteArray::number(i) + "],";
    json += "\"last\": {}}}";
    QVERIFY(json.size() > 2500000);
    JsonReadError error;
    const QJsonDocument document = readJson(json, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(document.object().value("media").toArray().size(), 40001);
    QCOMPARE(document.object().value("index").toObject().size(), 20001);

    // The same with its last key repeated.
    json.insert(json.size() - 2, ", \"key0\": {}");
    QVERIFY(readJson(json, &error).isNull());
    QCOMPARE(error.refusal, QString("The reply repeats the key \"key0\""));
}

void TestJsonReader::plainParseError()
{
    // A refusal earlier does not stay in the error.
    JsonReadError error;
    QVERIFY(readJson(R"({"a":1,"a":2})", &error).isNull());
    QVERIFY(!error.refusal.isEmpty());
    QVERIFY(readJson("{\"a\":", &error).isNull());
    QVERIFY(error.refusal.isEmpty());
    QVERIFY(error.error != QJsonParseError::NoError);
    QVERIFY(readJson("[1]", &error).isArray());
    QCOMPARE(error.error, QJsonParseError::NoError);
    QJsonParseError none;
    QJsonDocument::fromJson("[1]", &none);
    QCOMPARE(error.errorString(), none.errorString());
}

KX_TEST_MAIN(TestJsonReader)
#include "test_jsonreader.moc"
