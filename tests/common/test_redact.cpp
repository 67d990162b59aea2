#include "kxtest.h"
#include "common/redact.h"

class TestRedact : public QObject
{
    Q_OBJECT
private slots:
    void address_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("extraKeys");
        QTest::addColumn<QString>("expected");
        const QStringList none;
        QTest::newRow("plain address unchanged")
            << "http://10.5.5.9:8080/gp/gpControl/status?p=1#x" << none << "http://10.5.5.9:8080/gp/gpControl/status?p=1#x";
        QTest::newRow("user and password") << "http://admin:geheim@192.168.1.1/DCIM/a.jpg" << none
                                           << "http://***@192.168.1.1/DCIM/a.jpg";
        QTest::newRow("user only") << "rtsp://admin@10.0.0.1:554/live" << none << "rtsp://***@10.0.0.1:554/live";
        QTest::newRow("at sign inside the password") << "http://u:p@ss@host/x" << none << "http://***@host/x";
        QTest::newRow("no path after the login") << "ftp://u:p@host" << none << "ftp://***@host";
        QTest::newRow("at sign in the path is no login")
            << "http://host/photos/me@2x.jpg" << none << "http://host/photos/me@2x.jpg";
        QTest::newRow("secret query values") << "http://h/cmd?ssid=Cam&password=abc%26d&mode=1&apiKey=k1" << none
                                             << "http://h/cmd?ssid=Cam&password=***&mode=1&apiKey=***";
        QTest::newRow("short names") << "http://h/ap?ssid=Cam&pw=x1&pin=1234" << none << "http://h/ap?ssid=Cam&pw=***&pin=***";
        QTest::newRow("encoded name") << "http://h/?pass%77ord=x" << none << "http://h/?pass%77ord=***";
        QTest::newRow("semicolon separated") << "http://h/?a=1;token=zz" << none << "http://h/?a=1;token=***";
        QTest::newRow("fragment parameters") << "http://h/cb#access_token=abc&state=2" << none
                                             << "http://h/cb#access_token=***&state=2";
        QTest::newRow("query then fragment") << "http://h/p?sid_key=9#frag" << none << "http://h/p?sid_key=***#frag";
        QTest::newRow("camera password as t") << "http://10.5.5.9/bacpac/SH?t=goprohero&p=%01" << none
                                              << "http://10.5.5.9/bacpac/SH?t=***&p=%01";
        QTest::newRow("extra key of a driver") << "http://h/cmd?code=1234&mode=2" << QStringList{"CODE"}
                                               << "http://h/cmd?code=***&mode=2";
        QTest::newRow("without the extra key") << "http://h/cmd?code=1234&mode=2" << none << "http://h/cmd?code=1234&mode=2";
        QTest::newRow("empty secret value") << "http://h/?password=" << none << "http://h/?password=***";
        QTest::newRow("not an address") << "just a text" << none << "just a text";
    }
    void address()
    {
        QFETCH(QString, address);
        QFETCH(QStringList, extraKeys);
        QFETCH(QString, expected);
        QCOMPARE(redactAddress(address, extraKeys), expected);
        // Addresses inside a text are redacted the same way, and the text around them stays.
        QCOMPARE(redactSecrets("Error transferring " + address + " - server replied: Forbidden", {}, extraKeys),
                 "Error transferring " + expected + " - server replied: Forbidden");
    }

    void requestPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("camera password") << "/bacpac/SH?t=goprohero&p=%01" << "/bacpac/SH?t=***&p=%01";
        QTest::newRow("secret name") << "/gp/gpControl/command/wireless/ap/ssid?ssid=Cam&pw=abc"
                                     << "/gp/gpControl/command/wireless/ap/ssid?ssid=Cam&pw=***";
        QTest::newRow("nested address in the query") << "/x?next=http://u:p@h/&key=1" << "/x?next=http://***@h/&key=***";
        QTest::newRow("plain path") << "/DCIM/100GOPRO/GOPR0001.JPG" << "/DCIM/100GOPRO/GOPR0001.JPG";
    }
    void requestPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(redactAddress(path), expected);
    }
    // A request path quoted in a free text is redacted like a whole address; a "/" inside a
    // word or a path without a query leaves the text as it is.
    void requestPathInText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("raw request") << "GET /bacpac/SH?t=goprohero&p=%01 failed" << "GET /bacpac/SH?t=***&p=%01 failed";
        QTest::newRow("at the start, quoted after") << "/ap?ssid=Cam&pw=x1 and '/cmd?token=z'"
                                                    << "/ap?ssid=Cam&pw=*** and '/cmd?token=***'";
        QTest::newRow("harmless query") << "GET /status?p=1 failed" << "GET /status?p=1 failed";
        QTest::newRow("slash inside a word") << "read and/or?t=1 here" << "read and/or?t=1 here";
        QTest::newRow("file path without query") << "cannot open /DCIM/100GOPRO/G1.JPG?" << "cannot open /DCIM/100GOPRO/G1.JPG?";
        QTest::newRow("after a whole address") << "http://h/a?t=1 then /b?t=2" << "http://h/a?t=*** then /b?t=***";
    }
    void requestPathInText()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(redactSecrets(text), expected);
    }

    void urlObject()
    {
        QUrl url("http://10.0.0.1/x?password=a%23b&n=1");
        url.setUserName("user");
        url.setPassword("ge@heim/#?");
        const QString text = redactAddress(url);
        QCOMPARE(text, QString("http://***@10.0.0.1/x?password=***&n=1"));
        QVERIFY(!text.contains("heim"));
    }

    void severalAddressesAndQuotes()
    {
        const QString text = QStringLiteral("Error open source file: -5, 'rtsp://a:b@h/live'. Try "
                                            "\"http://h/?token=t1\" or <https://x:y@h2/>.");
        QCOMPARE(redactSecrets(text), QStringLiteral("Error open source file: -5, 'rtsp://***@h/live'. Try "
                                                     "\"http://h/?token=***\" or <https://***@h2/>."));
    }

    void literalSecrets_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << "hunter2" << "camera refused hunter2 as its password";
        QTest::newRow("percent-encoded") << "a b&c" << "GET /bacpac/sd?t=a%20b%26c failed";
        QTest::newRow("as a query writes it") << "x,y:z" << "GET /cmd?t=x,y:z failed";
        QTest::newRow("space as plus") << "a b" << "GET /cmd?q=a+b failed";
    }
    void literalSecrets()
    {
        QFETCH(QString, secret);
        QFETCH(QString, text);
        const QString result = redactSecrets(text, {secret, QString()});
        QVERIFY2(result.contains(kRedactedMark), qPrintable(result));
        QVERIFY2(!result.contains(secret) && !result.contains(QUrl::toPercentEncoding(secret)), qPrintable(result));
    }

    void secretNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("secret");
        for (const char* name : {"password", "PASSWD", "wifi_pwd", "pw", "wifi_pw", "pin", "token", "access_token",
                                 "client_secret", "auth", "Authorization", "apikey", "key", "sig", "sessionid", "creds", "t", "T"})
            QTest::newRow(name) << QString(name) << true;
        for (const char* name : {"ssid", "p", "tt", "mode", "index", "file", "pinned", "", "user"})
            QTest::newRow(name) << QString(name) << false;
    }
    void secretNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, secret);
        QCOMPARE(isSecretParameterName(name), secret);
    }
};

KX_TEST_MAIN(TestRedact)
#include "test_redact.moc"
