#pragma once

// Scripts the answers of the netsh stand-in beside this file (netsh, first on the PATH of the
// tests that use it) for one test, and reads back how it was called.

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

class FakeNetsh
{
public:
    FakeNetsh() { qputenv("KX_FAKE_NETSH_DIR", QFile::encodeName(m_dir.path())); }
    ~FakeNetsh() { qunsetenv("KX_FAKE_NETSH_DIR"); }
    FakeNetsh(const FakeNetsh&) = delete;
    FakeNetsh& operator=(const FakeNetsh&) = delete;

    // The stand-in's answer named name (see netsh).
    void set(const QString& name, const QByteArray& content) const
    {
        QFile file(m_dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    // The argument lists of all calls, in order.
    QList<QStringList> calls() const
    {
        QList<QStringList> result;
        QFile file(m_dir.filePath("calls.log"));
        if (!file.open(QIODevice::ReadOnly))
            return result;
        QStringList current;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.isEmpty()) {
                if (!current.isEmpty())
                    result.append(current);
                current.clear();
            } else {
                current.append(QString::fromUtf8(line));
            }
        }
        return result;
    }

    // Whether the stand-in that was told to hang for cmd is still alive.
    bool hangingProcessAlive(const QString& cmd) const
    {
        QFile file(m_dir.filePath(cmd + ".pid"));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray pid = file.readAll().trimmed();
        return !pid.isEmpty() && QFileInfo::exists("/proc/" + QString::fromLatin1(pid));
    }

private:
    QTemporaryDir m_dir;
};
