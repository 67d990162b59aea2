#include "abstractdownloader.h"

#include <QIODevice>

AbstractDownloader::AbstractDownloader(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<AbstractDownloader::DownloadResult>("AbstractDownloader::DownloadResult");
}

AbstractDownloader::~AbstractDownloader() = default;

QByteArray AbstractDownloader::takeBody(QIODevice* device)
{
    QByteArray body;
    if (!device)
        return body;
    if (device->isOpen()) {
        device->seek(0);
        body = device->readAll();
        device->close();
    }
    device->deleteLater();
    return body;
}
