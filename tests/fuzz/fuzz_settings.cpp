// Any content of the settings file: it is either set aside before QSettings reads it, or every
// key ends with a usable value (its own or its default) that can be saved again; nothing
// crashes on the way.

#include "fuzzsupport.h"

#include "common/globalsettings.h"
#include "common/inisafety.h"

#include <QDataStream>
#include <QDateTime>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static GlobalSettings* settings = new GlobalSettings(nullptr);
    static qint64 counter = 0;
    // In memory where the system offers it: a file written to disk per input costs
    // milliseconds of waiting.
    static QTemporaryDir folder(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/kadrix-fuzz-XXXXXX")
                                                                         : kxfuzz::workFolder() + QStringLiteral("/input-XXXXXX"));
    const QString path = folder.filePath(QStringLiteral("input.ini"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), qint64(size));
        // QSettings keeps a parsed file until its size or modification time changes: a time
        // of its own for each input makes it read every one.
        file.setFileTime(QDateTime::fromMSecsSinceEpoch(++counter * 1000), QFileDevice::FileModificationTime);
    }
    // As the program does before it opens its store: a file that QSettings cannot read
    // safely is set aside, not read.
    if (!IniSafety::checkFile(path, GlobalSettings::storedValueTypes()).isEmpty())
        return 0;
    {
        QSettings store(path, QSettings::IniFormat);
        settings->readSettings(store);
    }
    // And what was read can be saved again.
    QByteArray saved;
    {
        QDataStream stream(&saved, QIODevice::WriteOnly);
        stream.setVersion(QDataStream::Qt_4_0);
        stream << QVariant::fromValue(settings->scriptExecutorSettings());
    }

    const bool usable = settings->commandServerPort() >= 1 && settings->commandServerPort() <= 65535
                        && settings->audioBufferMS() >= 20 && settings->audioBufferMS() <= 10000
                        && settings->scriptFontSize() >= 1 && settings->scriptFontSize() <= 99
                        && settings->lastAppVersion() >= 0;
    if (!usable)
        std::abort();
    return 0;
}
