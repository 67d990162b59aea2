#include "weblinks.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#ifndef KX_DATA_FROM_BIN
#define KX_DATA_FROM_BIN "../share/kadrix"
#endif

namespace WebLinks {

QString dataFolderFor(const QString& programFolder)
{
    // The installed layout is recognised by its help page, so that an unrelated folder of the
    // same name beside a build tree is not taken for it.
    const QString installed = QDir::cleanPath(programFolder + QStringLiteral("/" KX_DATA_FROM_BIN));
    if (QFileInfo::exists(installed + QStringLiteral("/docs/help.html")))
        return installed;
    return QDir::cleanPath(programFolder);
}

QString dataFolder()
{
    return dataFolderFor(QCoreApplication::applicationDirPath());
}

QString makerWebBase()
{
    const QString overridden = qEnvironmentVariable("KADRIX_WEB_BASE");
    if (!overridden.isEmpty())
        return overridden.endsWith('/') ? overridden.chopped(1) : overridden;
    return QUrl::fromLocalFile(dataFolder()).toString();
}

QString demoVideoUrl()
{
    return makerWebBase() + QStringLiteral("/dl/kx/ed_1024_512kb.mp4");
}

QString productPageUrl()
{
    return makerWebBase() + QStringLiteral("/README.md");
}

QString videosUrl()
{
    return makerWebBase() + QStringLiteral("/docs/videos.html");
}

QString helpUrl()
{
    return makerWebBase() + QStringLiteral("/docs/help.html");
}

QString exampleScriptsUrl()
{
    return makerWebBase() + QStringLiteral("/docs/examples.html");
}

QString commandServerHelpUrl()
{
    return helpUrl() + QStringLiteral("#command-server");
}

QString contactUrl()
{
    return makerWebBase() + QStringLiteral("/docs/contact.html");
}

} // namespace WebLinks
