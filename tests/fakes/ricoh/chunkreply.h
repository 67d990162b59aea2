#pragma once

// A network reply whose body the caller hands over chunk by chunk, for feeding a stream
// decoder exactly the chunks a test (or a benchmark) wants, without a network in between.
// push() makes the bytes readable and announces them at once (readyRead); end() finishes the
// reply with an error or without; abort() behaves like Qt's replies: it ends the reply with
// OperationCanceledError and emits finished() before it returns.

#include <QNetworkReply>

#include <cstring>

class ChunkReply : public QNetworkReply
{
public:
    explicit ChunkReply(QObject* parent = nullptr)
        : QNetworkReply(parent)
    {
        setOperation(QNetworkAccessManager::PostOperation);
        setUrl(QUrl(QStringLiteral("http://127.0.0.1/osc/commands/execute")));
        setOpenMode(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    void push(const QByteArray& bytes)
    {
        if (isFinished())
            return;
        if (m_position > 0 && m_position == m_data.size()) {
            m_data.clear();
            m_position = 0;
        }
        m_data.append(bytes);
        emit readyRead();
    }

    void end(QNetworkReply::NetworkError error = QNetworkReply::NoError, const QString& text = QString())
    {
        if (isFinished())
            return;
        if (error != QNetworkReply::NoError)
            setError(error, text);
        setFinished(true);
        emit finished();
    }

    void abort() override
    {
        ++m_aborts;
        end(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"));
    }

    int aborts() const { return m_aborts; }
    qint64 unread() const { return m_data.size() - m_position; }

    qint64 bytesAvailable() const override { return unread() + QNetworkReply::bytesAvailable(); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 n = qMin(maxSize, unread());
        if (n <= 0)
            return isFinished() ? -1 : 0;
        std::memcpy(data, m_data.constData() + m_position, size_t(n));
        m_position += int(n);
        return n;
    }

private:
    QByteArray m_data;
    int m_position = 0;
    int m_aborts = 0;
};
