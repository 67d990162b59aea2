#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QSslError;
class QTcpSocket;

// One HTTP/1.1 request on a connection of its own (over TLS for an https address, checked
// against the system's trusted certificates and the address's host name). It reads the reply's head itself and
// reports it as it came (every field line, in order; interim 1xx heads are skipped); the head
// handler says how the body is framed, and http_parser then frames it: the body ends exactly at
// that length or at its last chunk, and nothing the peer sends after that, or after close(), is
// read. The socket reads only as fast as the handlers take the bytes (a bounded read buffer), so
// a peer that sends faster than a file is written waits in its own socket buffers instead of
// this process's memory. Runs on the thread it was made on.
class HttpWire : public QObject
{
    Q_OBJECT
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    enum class Framing {
        Length,   // a Content-Length (or a reply that has no body)
        Chunked,  // ends with its last, empty chunk
        Unframed, // ends only with the connection
    };
    struct Head {
        int status = 0;
        QByteArray reason;
        Headers headers; // every field line as sent, values trimmed
    };
    // How the body after a head is read, as the head handler decides.
    struct Frame {
        Framing framing = Framing::Unframed;
        qint64 length = 0; // with Framing::Length
    };
    enum class End {
        Complete, // the framing ended the reply
        Closed,   // the connection ended first (an unframed body's only end)
        Failed,   // no connection (errorText says why)
        Damaged,  // the bytes are no HTTP reply (errorText: what was wrong, for the log)
    };
    struct Handlers {
        std::function<bool(const Head&, Frame*)> head;    // false: stop here
        std::function<bool(const char*, qint64)> body;    // false: stop here
        std::function<void(End, const QString& errorText)> end;
        std::function<void()> activity;                   // bytes came from the peer
        std::function<void()> written;                    // the request is on the connection whole
        // Over https: whether to go on despite these certificate errors (unset: never).
        std::function<bool(const QList<QSslError>&)> tlsErrors;
    };

    // Most reply bytes held in this process at a time.
    static constexpr qint64 kReadBufferBytes = 256 * 1024;

    explicit HttpWire(Handlers handlers);
    ~HttpWire() override;

    // Sends method for url (http or https; a HEAD's reply has no body). headers go after Host;
    // a POST carries body, with its length.
    void start(const QUrl& url, const QByteArray& method, const Headers& headers, const QByteArray& body = QByteArray());
    // Closes the connection at once; no handler is called after it.
    void close();
    // close(), and the object goes: now, or when the handler that runs returns.
    void dispose();
    // For a time-out of the wait for the reply: whether the connection shows that the time
    // went to this program, not to the peer (connected with the request not yet sent, the
    // request not all handed over, reply bytes not yet read). It sends, flushes or reads them
    // now (the handlers run as they would have) and says true; false when nothing was pending
    // (nothing connected, or the peer silent).
    bool catchUp();
    // Reads reply bytes that came over a connection of someone else's (without start()) by
    // the same rules as those of its own: the handlers are called as they would be then.
    // readClosed(): that connection ended after the bytes given so far.
    void read(const char* data, qint64 size);
    void readClosed();

private:
    struct Parser;
    void readAvailable();
    void sendRequest();
    void checkWritten();
    bool feed(const char* data, qint64 size);
    // Takes head bytes; the rest of data (the body's first bytes) is left in *rest.
    bool feedHead(const char* data, qint64 size, QByteArray* rest);
    bool feedBody(const char* data, qint64 size);
    void peerClosed();
    void finish(End end, const QString& errorText);

    Handlers m_handlers;
    QTcpSocket* m_socket = nullptr;
    std::unique_ptr<Parser> m_parser;
    QByteArray m_request;
    QByteArray m_readBuffer;
    QByteArray m_head; // head bytes read so far
    bool m_inBody = false;
    bool m_headOnly = false; // the request is a HEAD
    bool m_tls = false;
    bool m_requestSent = false;    // handed to the socket
    bool m_requestWritten = false; // and from there to the connection, whole
    bool m_closed = false;
    bool m_disposed = false;
    int m_depth = 0; // handlers running
};
