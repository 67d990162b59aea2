#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// Secrets out of log lines and error texts. Camera addresses may carry a login
// ("http://user:password@host/") or a password in the query ("?t=...", "?pw=..."); every text
// that names an address and leaves the process (a log line, a message for the user, an error
// text returned to a caller or a script) goes through one of these first.
//
// What is replaced by "***":
// - the whole user info of an address (user name and password), so "http://u:p@h/" becomes
//   "http://***@h/";
// - the value of every query or fragment parameter whose name looks secret: it contains
//   "pass", "pwd", "secret", "token", "auth", "cred" or "session", ends in "pw", "key" or
//   "sig", or is "pin" or "t" (the GoPro Hero 2/3 password), in any case ("password", "pw",
//   "wifi_pw", "apiKey", "access_token"); or it is one of the caller's extraKeys (compared
//   without case, for a camera with a name of its own);
// - in redactSecrets, each of the caller's literal secrets wherever it appears, in plain and
//   in percent-encoded form (a password the driver knows, also outside any address).
// Everything else of the text stays exactly as it was.

extern const QLatin1String kRedactedMark; // "***"

// One address as text, or the path and query of one ("/bacpac/SH?t=...", as a raw request
// names it). Any text is accepted; a text without login or secret parameter comes back
// unchanged.
QString redactAddress(const QString& address, const QStringList& extraKeys = {});
QString redactAddress(const QUrl& address, const QStringList& extraKeys = {});

// A free text (an error string, a log line) with every address in it redacted as above
// ("scheme://..." up to the next blank or quote, and a request path with a query that stands
// as a word of its own, "GET /bacpac/SH?t=... failed"), and each non-empty literal secret
// replaced.
QString redactSecrets(const QString& text, const QStringList& secrets = {}, const QStringList& extraKeys = {});

// Whether a query parameter of this name holds a secret by the rule above.
bool isSecretParameterName(const QString& name, const QStringList& extraKeys = {});
