/*
 * Hands an address to the desktop's URL handler and, when that fails, logs it and returns a
 * translated message that shows the address.
 */
#include "fields/webpage.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLoggingCategory>
#include <QUrl>

Q_LOGGING_CATEGORY(lcWebPage, "kadrix.fields.webpage")

QString openWebPage(const QString& address)
{
    const QUrl url(address);
    if (QDesktopServices::openUrl(url))
        return QString();
    // PreferLocalFile shows a file URL as a plain local path, which the user can copy directly.
    const QString shown = url.toString(QUrl::PreferLocalFile);
    qCWarning(lcWebPage) << "Could not open" << shown;
    return QCoreApplication::translate("WebPage", "No web browser could be started. Please open this address "
                                                  "yourself:\n%1")
        .arg(shown);
}
