#pragma once

#include <QString>
#include <QUrl>
#include <QVector>

// Where a driver's requests may go. A camera is a peer on an open network, and anything that
// answers on its address can name other addresses: in a redirect, in a file listing, in a
// thumbnail or preview address. Every request a driver makes (commands, polls, the redirects
// it follows, listed addresses of media, thumbnails and previews) goes to the camera's own
// host and ports over http or https; anything else is refused, so that no camera can make the
// program reach the program's own command server, another host, or a local file.
namespace CameraAddress {

// Empty when url is an absolute http or https address on host at one of ports (a missing port
// is the scheme's default); otherwise the reason, a sentence that starts with what was refused
// ("host:port refused: ...", "file address refused: ...") and never names the path or query
// of url (they may carry a secret). With secureOnly, only https passes.
QString refusal(const QUrl& url, const QString& host, const QVector<int>& ports, bool secureOnly = false);

// The same against the host and port of origin; a redirect from https may not go down to
// http.
QString refusal(const QUrl& url, const QUrl& origin);

inline bool isOnCamera(const QUrl& url, const QString& host, const QVector<int>& ports)
{
    return refusal(url, host, ports).isEmpty();
}

// A command text as a path on the camera: a "/" is put in front when it has none, so that no
// text ("@otherhost:port/...", "evil.com/...") can become the host, port or login of the
// request it is appended to.
QString commandPath(const QString& command);

} // namespace CameraAddress
