#pragma once

#include <QObject>

class QSocketNotifier;

// Turns the signals that ask a program to end (SIGTERM at a logout or shutdown, SIGINT from a
// terminal's Ctrl+C, SIGHUP when the terminal goes) into a Qt signal on the thread that made
// this object, so that the program ends as its Exit does instead of dying on the spot. The
// handler only writes the signal's number to a pipe (all a handler may safely do); a socket
// notifier reads it in the event loop. One object at a time. A signal the program was started
// with ignored stays ignored; when the object goes, the signals it handled are ignored until
// the process ends, so that a second one during the end cannot kill it. Elsewhere than on
// Unix it does nothing.
class QuitSignals : public QObject
{
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

    // Whether the handlers are in place.
    bool isInstalled() const { return m_notifier != nullptr; }
    // "SIGTERM" for SIGTERM, and so on; the number for any other.
    static QString signalName(int signal);

signals:
    void received(int signal);

private:
    void readPipe();

    int m_readEnd = -1;
    int m_writeEnd = -1;
    QSocketNotifier* m_notifier = nullptr;
};
