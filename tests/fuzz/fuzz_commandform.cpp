// Any bytes as the fields of a command-server request: the first line as the Content-Type
// header and the rest as the body of a multipart form, and the whole input as a request
// target whose query is read. Nothing crashes, hangs or leaks, and the fields found are parts
// of the input.

#include "fuzzsupport.h"

#include "automation/commandform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    const int lineEnd = input.indexOf('\n');
    const QByteArray contentType = lineEnd < 0 ? input : input.left(lineEnd);
    const QByteArray body = lineEnd < 0 ? QByteArray() : input.mid(lineEnd + 1);

    const QByteArray boundary = CommandForm::multipartBoundary(contentType);
    const QList<CommandForm::Field> fields = CommandForm::multipartFields(contentType, body);
    // No boundary, no fields; a field's content comes from the body.
    if (boundary.isEmpty() && !fields.isEmpty())
        std::abort();
    for (const CommandForm::Field& field : fields) {
        if (field.second.size() > body.size())
            std::abort();
    }
    CommandForm::parseHeaderValue(contentType);

    const QHash<QString, QString> query = CommandForm::queryFields(QUrl::fromEncoded(input));
    for (auto it = query.constBegin(); it != query.constEnd(); ++it) {
        if (it.key() != it.key().toLower())
            std::abort();
    }
    return 0;
}
