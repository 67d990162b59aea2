#pragma once

// The JSON listing of a card of `count` files as the tests' media camera serves it, in the
// camera's own (unsorted) order: two videos to one photo, spread over folders of 9,999 files,
// sizes and dates scattered over a year.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace bench {

inline QByteArray cardListing(int count)
{
    QJsonArray files;
    const qint64 start = 1500000000;
    for (int i = 0; i < count; ++i) {
        QJsonObject file;
        file.insert("n", QString("GOPR%1.%2").arg(i, 6, 10, QLatin1Char('0')).arg(i % 3 ? "MP4" : "JPG"));
        file.insert("d", QString("%1GOPRO").arg(100 + i / 9999));
        file.insert("s", double(1000 + (qint64(i) * 104729) % 50000000));
        file.insert("t", double(start + (qint64(i) * 7919) % 31536000));
        files.append(file);
    }
    return QJsonDocument(files).toJson(QJsonDocument::Compact);
}

} // namespace bench
