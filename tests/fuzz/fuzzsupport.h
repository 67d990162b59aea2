#pragma once

// Shared set-up of the fuzz targets: a private home for anything that touches settings or
// standard folders, a headless application object for the types that need one, and silence
// for the log lines that every refused input writes.

#include <QDir>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QtGlobal>

#include <QSet>
#include <QString>
#include <QVector>

#include <cstdlib>

namespace kxfuzz {

// Where a target may write; a folder of the build (KX_FUZZ_WORK), else a temporary one.
inline QString workFolder()
{
    static const QString folder = [] {
        QString path = qEnvironmentVariable("KX_FUZZ_WORK");
        if (path.isEmpty())
            path = QDir::tempPath() + QStringLiteral("/kadrix-fuzz-%1").arg(QCoreApplication::applicationPid());
        path += QStringLiteral("/home");
        QDir().mkpath(path);
        return path;
    }();
    return folder;
}

inline void dropMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

inline void initialize(int* argc, char*** argv)
{
    const QByteArray home = workFolder().toUtf8();
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", home + "/.config");
    qputenv("XDG_DATA_HOME", home + "/.local/share");
    qputenv("XDG_CACHE_HOME", home + "/.cache");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    app.setOrganizationName(QStringLiteral("com.velmora"));
    if (qEnvironmentVariableIsEmpty("KX_FUZZ_VERBOSE"))
        qInstallMessageHandler(dropMessages);
}

// Whether an object in the JSON text (or in several JSON values back to back, with anything
// between them) names a key twice. Qt 5.15's parser leaks the earlier value of a repeated key
// when that value is an object or an array: the targets that hand camera replies to it leave
// such inputs out, so that what they find is ours. Errs on the side of "repeated".
inline bool repeatsJsonKey(const QByteArray& text)
{
    struct Level {
        bool object = false;
        bool expectKey = false;
        QSet<QString> keys;
    };
    QVector<Level> levels;
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (levels.isEmpty()) {
            // Between values only a bracket counts: the readers skip everything else.
            if (c == '{' || c == '[') {
                levels.append(Level());
                levels.last().object = c == '{';
                levels.last().expectKey = c == '{';
            }
            continue;
        }
        Level& level = levels.last();
        switch (c) {
        case '{':
        case '[':
            level.expectKey = false;
            levels.append(Level());
            levels.last().object = c == '{';
            levels.last().expectKey = c == '{';
            break;
        case '}':
        case ']':
            levels.removeLast();
            break;
        case ',':
            level.expectKey = level.object;
            break;
        case '"': {
            // The key as UTF-16 units, escapes resolved, so that "\u0061" and "a" are one key.
            QString value;
            QByteArray run;
            int j = i + 1;
            for (; j < text.size() && text.at(j) != '"'; ++j) {
                if (text.at(j) != '\\') {
                    run += text.at(j);
                    continue;
                }
                value += QString::fromUtf8(run);
                run.clear();
                if (++j >= text.size())
                    break;
                if (text.at(j) == 'u' && j + 4 < text.size()) {
                    value += QChar(text.mid(j + 1, 4).toUShort(nullptr, 16));
                    j += 4;
                } else {
                    value += QLatin1Char(text.at(j));
                }
            }
            value += QString::fromUtf8(run);
            i = j;
            if (level.object && level.expectKey) {
                if (level.keys.contains(value))
                    return true;
                level.keys.insert(value);
                level.expectKey = false;
            }
            break;
        }
        default:
            break;
        }
    }
    return false;
}

} // namespace kxfuzz
