#pragma once

#include "common/property.h"

#include <QObject>
#include <QSize>
#include <QStringList>

class GenericFieldList;
class ProgressObject;
class QuestionObject;
class QTcpSocket;
class QTimer;

// Finds devices (typically cameras) in the PC's network by opening a TCP connection to one
// port on each address of a range a.b.c.x to a.b.c.y, one attempt at a time, each bounded
// by a time-out. Offers its own form through showFieldEditDialog. GUI thread only.
class PortScanner : public QObject
{
    Q_OBJECT

public:
    enum ScannerState {
        SS_Idle = 0,
        SS_Running = 1,
    };
    Q_ENUM(ScannerState)

    KX_READONLY_PROPERTY(PortScanner::ScannerState, scannerState)
    KX_WRITABLE_PROPERTY(int, port)
    KX_WRITABLE_PROPERTY(QString, ipFrom)
    KX_WRITABLE_PROPERTY(QString, ipTo)
    KX_WRITABLE_PROPERTY(int, socketTimeoutMS)
    // Last part of the address being tried.
    KX_READONLY_PROPERTY(int, currentIp)

public:
    explicit PortScanner(QObject* parent = nullptr);

    // The addresses found by the current or last sweep.
    QStringList getFoundIps() const { return m_foundIps; }

public slots:
    void showScannerDialog();
    // Checks the range, port and time-out (a message instead of a sweep when one is
    // invalid) and tries every address from ipFrom to ipTo, both included.
    void startScanning();
    // The sweep ends after the attempt in progress.
    void stopScanning();

signals:
    void showMessageDialog(const QString& title, const QString& message);
    void showQuestionDialog(QuestionObject* info);
    void showProgressDialog(ProgressObject* info);
    void showFieldEditDialog(const QString& title, GenericFieldList* fields, bool cancelable, bool modal, QSize dialogSize);
    void finished();
    void newIpFound(const QString& ip);

private slots:
    void socketConnected();
    void socketDisconnected();
    void scanNextIp();

private:
    void attemptTimedOut();
    void showError(const QString& message);
    QString addressOf(int lastPart) const;

    QTcpSocket* m_socket = nullptr;
    QTimer* m_timer = nullptr;
    QString m_prefix;
    // The address of the attempt in progress: a stop moves currentIp to the end, and a
    // connection that completes after it must still be reported under its own address.
    QString m_attemptAddress;
    int m_startValue = -1;
    int m_endValue = -1;
    QStringList m_foundIps;
};
