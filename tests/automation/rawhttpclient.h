#pragma once

// A plain HTTP client over one TCP connection for tests and benchmarks: it sends exactly the
// bytes it is given (pipelined, split, malformed) and parses what comes back with http-parser.

#include "support/eventloopwait.h"
#include <http_parser.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTcpSocket>
#include <QTimer>

struct HttpReply
{
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headerList; // as sent, in order
    QHash<QByteArray, QByteArray> headers;           // names in lower case
    QByteArray body;
    QByteArray header(const QByteArray& lowerCaseName) const { return headers.value(lowerCaseName); }
};

class RawHttpClient : public QObject
{
    Q_OBJECT
public:
    explicit RawHttpClient(QObject* parent = nullptr);

    // Connects (and waits for it, at most timeoutMs); false when it does not connect.
    bool connectTo(quint16 port, const QHostAddress& address = QHostAddress(QHostAddress::LocalHost),
                   int timeoutMs = 10000);
    // Starts connecting without waiting (the connected() signal follows).
    void startConnecting(quint16 port, const QHostAddress& address = QHostAddress(QHostAddress::LocalHost));
    // Sends raw bytes. headRequests says how many HEAD requests they hold, in order with the
    // others: their replies carry no body (set with expectHead before the send).
    void send(const QByteArray& bytes);
    void expectHead(bool head) { m_headQueue.append(head); }

    bool waitForReplies(int count, int timeoutMs = 10000);
    bool waitForDisconnected(int timeoutMs = 10000);
    bool isConnected() const { return m_socket->state() == QAbstractSocket::ConnectedState; }
    void close() { m_socket->abort(); }
    QTcpSocket* socket() const { return m_socket; }

    // Replies in the order they arrived; also the interim 100 Continue.
    QList<HttpReply> replies;
    int continues = 0;
    // The received bytes do not parse as HTTP.
    bool parseError = false;

    // GET request with the given target, Host 127.0.0.1 and optional extra header lines.
    static QByteArray get(const QByteArray& target, const QByteArray& extraHeaders = QByteArray());
    static QByteArray post(const QByteArray& target, const QByteArray& contentType, const QByteArray& body,
                           const QByteArray& extraHeaders = QByteArray());

signals:
    void connected();
    void replyReceived();
    void disconnected();

private:
    static int onMessageBegin(http_parser* parser);
    static int onHeaderField(http_parser* parser, const char* at, size_t length);
    static int onHeaderValue(http_parser* parser, const char* at, size_t length);
    static int onHeadersComplete(http_parser* parser);
    static int onBody(http_parser* parser, const char* at, size_t length);
    static int onMessageComplete(http_parser* parser);
    void readSome();
    void finishHeader();

    QTcpSocket* m_socket;
    http_parser m_parser;
    http_parser_settings m_settings;
    HttpReply m_current;
    QByteArray m_field;
    QByteArray m_value;
    bool m_inValue = false;
    QList<bool> m_headQueue;
};
