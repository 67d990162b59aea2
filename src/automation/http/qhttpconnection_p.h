#pragma once

// One client connection of QHttpServer; internal to the HTTP layer.

#include "automation/http/qhttpserver.h"

#include <http_parser.h>

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>

class QSocketNotifier;
class QTcpSocket;
class QTimer;

namespace qhttp {
namespace server {

class QHttpConnection : public QObject
{
    Q_OBJECT
public:
    QHttpConnection(QTcpSocket* socket, QHttpServer* server);
    ~QHttpConnection() override;

    // Answers and closes at once (connection limit); nothing is parsed.
    void refuseAndClose(int statusCode, const QByteArray& text, const QString& reason);
    // Closes now when idle, otherwise after the response in progress.
    void closeWhenIdle();
    // Whether the connection may give its slot to a new one: it waits for no answer.
    bool mayMakeRoom() const { return !m_closing && !m_awaitingResponse && !m_halfClosed; }
    // When it last received bytes (or opened), on the server's clock.
    qint64 lastReceivedMs() const { return m_lastReceivedMs; }
    // Gives the slot to a new connection: a request begun gets a 408, then the connection goes
    // at once, without lingering.
    void closeForNewConnection();

    QHostAddress peerAddress() const { return m_peerAddress; }

    // From QHttpResponse::end.
    void writeResponse(QHttpResponse* response, const QByteArray& body);

private:
    // Parser callbacks (static trampolines to the members below).
    static int onMessageBegin(http_parser* parser);
    static int onUrl(http_parser* parser, const char* at, size_t length);
    static int onHeaderField(http_parser* parser, const char* at, size_t length);
    static int onHeaderValue(http_parser* parser, const char* at, size_t length);
    static int onHeadersComplete(http_parser* parser);
    static int onBody(http_parser* parser, const char* at, size_t length);
    static int onMessageComplete(http_parser* parser);
    static const http_parser_settings& parserSettings();

    bool countHeaderBytes(size_t length);
    void finishHeaderLine();

    void readFromSocket();
    // Parses what has arrived and hands complete parts of requests on; stops while a response
    // is awaited.
    void feed();
    void scheduleFeed();
    void startRequest();
    void dispatchBody();
    void completeRequest();
    void parseFailed();
    // Sends an error answer of the server's own and closes the connection.
    void refuse(int statusCode, const QString& reason);
    void sendAndClose(const QByteArray& bytes);
    void linger();
    void closeNow();
    void finishClose();
    // A client that closed its sending side after a whole HTTP/1.1 request may still read:
    // the socket's own descriptor is gone then (Qt closes it at the end of input), so the
    // connection keeps a second descriptor of the same socket while an answer is awaited.
    void keepSpareDescriptor();
    void closeSpareDescriptor();
    bool enterHalfClosed();
    void checkPeerGone();
    void writeSpare();
    void socketDisconnected();
    void idleTimeout();
    void headTimeout();
    void restartIdleTimer();
    void releaseRequest();

    QHttpServer* m_server;
    QTcpSocket* m_socket;
    QTimer* m_idleTimer;
    QTimer* m_headTimer;
    QHostAddress m_peerAddress;
    qint64 m_lastReceivedMs = 0;
    http_parser m_parser;

    // What arrived and is not parsed yet.
    QByteArray m_input;

    // The message being parsed.
    QByteArray m_url;
    THeaderHash m_headers;
    QByteArray m_field;
    QByteArray m_value;
    bool m_inValue = false;
    int m_hostCount = 0;
    int m_headerBytes = 0;
    qint64 m_bodyBytes = 0;
    bool m_messageStarted = false;
    bool m_headersDone = false;
    bool m_messageDone = false;
    QList<QByteArray> m_bodyChunks;
    // A refusal decided inside a parser callback.
    int m_refusalStatus = 0;
    QString m_refusalReason;

    // The request being received or answered.
    QPointer<QHttpRequest> m_request;
    QPointer<QHttpResponse> m_response;
    bool m_keepAlive = true;
    bool m_isHead = false;
    bool m_awaitingResponse = false;

    bool m_inFeed = false;
    bool m_feedScheduled = false;
    bool m_closeAfterResponse = false;
    bool m_closing = false;
    bool m_lingering = false;
    bool m_anyRequest = false;

    // The half-closed client (see keepSpareDescriptor).
    int m_spareFd = -1;
    bool m_halfClosed = false;
    QTimer* m_peerPoll = nullptr;
    QSocketNotifier* m_spareWriter = nullptr;
    QByteArray m_spareOut;
};

} // namespace server
} // namespace qhttp
