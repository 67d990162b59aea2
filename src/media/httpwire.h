#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QTcpSocket;

// One plain HTTP/1.1 request on a connection of its own, its reply framed by http_parser: the
// body ends exactly at its announced length or its last chunk, and nothing the peer sends after
// that, or after close(), is read. The socket reads only as fast as the handlers take the bytes
// (a bounded read buffer), so a peer that sends faster than a file is written waits in its own
// socket buffers instead of this process's memory. Runs on the thread it was made on.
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
        Headers headers;
        Framing framing = Framing::Unframed;
        qint64 contentLength = -1; // with Framing::Length
        // The first header of that name, compared without regard to case; empty when none.
        QByteArray header(const QByteArray& name) const;
        bool hasHeader(const QByteArray& name) const;
    };
    enum class End {
        Complete, // the framing ended the reply
        Closed,   // the connection ended first (an unframed body's only end)
        Failed,   // no connection, or a reply that is no HTTP (errorText says why)
    };
    struct Handlers {
        std::function<bool(const Head&)> head;            // false: stop here
        std::function<bool(const char*, qint64)> body;    // false: stop here
        std::function<void(End, const QString& errorText)> end;
        std::function<void()> activity;                   // bytes came from the peer
    };

    // Most reply bytes held in this process at a time.
    static constexpr qint64 kReadBufferBytes = 256 * 1024;

    explicit HttpWire(Handlers handlers);
    ~HttpWire() override;

    // Sends method for url (http only; a HEAD's reply has no body). headers go after Host.
    void start(const QUrl& url, const QByteArray& method, const Headers& headers);
    // Closes the connection at once; no handler is called after it.
    void close();
    // close(), and the object goes: now, or when the handler that runs returns.
    void dispose();

private:
    struct Parser;
    void readAvailable();
    bool feed(const char* data, qint64 size);
    void peerClosed();
    void finish(End end, const QString& errorText);

    Handlers m_handlers;
    QTcpSocket* m_socket = nullptr;
    std::unique_ptr<Parser> m_parser;
    QByteArray m_request;
    QByteArray m_readBuffer;
    bool m_closed = false;
    bool m_disposed = false;
    int m_depth = 0; // handlers running
};
