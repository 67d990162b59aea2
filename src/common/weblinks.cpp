#include "weblinks.h"

#include <QCoreApplication>
#include <QUrl>

namespace WebLinks {

QString makerWebBase()
{
    const QString overridden = qEnvironmentVariable("KADRIX_WEB_BASE");
    if (!overridden.isEmpty())
        return overridden.endsWith('/') ? overridden.chopped(1) : overridden;
    return QUrl::fromLocalFile(QCoreApplication::applicationDirPath()).toString();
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
    return helpUrl() + QStringLiteral("#example-scripts");
}

QString contactUrl()
{
    return makerWebBase() + QStringLiteral("/docs/contact.html");
}

} // namespace WebLinks
