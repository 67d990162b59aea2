#pragma once

// The fields of a command-server request: the URL query and a multipart/form-data body.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

namespace CommandForm {

using Field = QPair<QString, QString>;

// The query items of the URL, fully percent-decoded (a plus sign stays a plus sign), under
// their keys in lower case; a later key replaces an earlier one.
QHash<QString, QString> queryFields(const QUrl& url);

// A header value split into its first item ("multipart/form-data", "form-data") and its
// parameters (names in lower case; quoted values unquoted, backslash escapes resolved).
struct HeaderValue
{
    QByteArray value;
    QHash<QByteArray, QByteArray> parameters;
};
HeaderValue parseHeaderValue(const QByteArray& header);

// The boundary of a multipart/form-data content type; empty for any other content type.
QByteArray multipartBoundary(const QByteArray& contentType);

// The form fields of a multipart/form-data body in their order: the name from each part's
// Content-Disposition (exact), the part's content as UTF-8. Parts without a name and a part
// cut off before its closing boundary are left out.
QList<Field> multipartFields(const QByteArray& contentType, const QByteArray& body);

} // namespace CommandForm
