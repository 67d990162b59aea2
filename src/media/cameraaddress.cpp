/*
 * Checks addresses against a camera's host and ports. refusal() gives a sentence naming only host
 * and port, or an empty string when the URL passes. The origin overload takes the host, the port
 * and the secure-only rule from the address a request came from. commandPath() makes a command
 * text into a path.
 */
#include "media/cameraaddress.h"

#include <QCoreApplication>

namespace {

int defaultPort(const QUrl& url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
}

bool isHttp(const QUrl& url)
{
    return url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0
           || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

QString tr(const char* text)
{
    return QCoreApplication::translate("CameraAddress", text);
}

} // namespace

namespace CameraAddress {

QString refusal(const QUrl& url, const QString& host, const QVector<int>& ports, bool secureOnly)
{
    if (!url.isValid() || url.isRelative() || !isHttp(url)) {
        // With no scheme the sentence reads "A relative address refused"; otherwise the scheme
        // leads, as in "file address refused".
        const QString scheme = url.scheme().isEmpty() ? tr("A relative") : url.scheme();
        return tr("%1 address refused: requests go to the camera over http or https only.").arg(scheme);
    }
    const int port = url.port(defaultPort(url));
    const QString place = QStringLiteral("%1:%2").arg(url.host()).arg(port);
    if (secureOnly && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return tr("%1 refused: a secure connection does not go on without encryption.").arg(place);
    // Hosts are compared as QUrl writes them: lower case, IPv6 addresses without brackets. A
    // camera's address may carry a login ("user:password@host"): only its host counts.
    QUrl camera(QStringLiteral("http://%1").arg(host));
    if (!camera.isValid() || camera.host().isEmpty()) {
        camera = QUrl();
        camera.setHost(host);
    }
    // Both hosts must be non-empty, since two empty hosts would compare equal and let a URL
    // without a host pass.
    const bool sameHost = !url.host().isEmpty() && !camera.host().isEmpty()
                          && url.host().compare(camera.host(), Qt::CaseInsensitive) == 0;
    if (!sameHost || !ports.contains(port))
        return tr("%1 refused: requests go to the camera's own host and port only.").arg(place);
    return QString();
}

QString refusal(const QUrl& url, const QUrl& origin)
{
    const bool secure = origin.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    return refusal(url, origin.host(), {origin.port(defaultPort(origin))}, secure);
}

QString commandPath(const QString& command)
{
    if (command.startsWith(QLatin1Char('/')))
        return command;
    return QLatin1Char('/') + command;
}

} // namespace CameraAddress
