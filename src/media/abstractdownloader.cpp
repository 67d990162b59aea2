#include "abstractdownloader.h"

AbstractDownloader::AbstractDownloader(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<AbstractDownloader::DownloadResult>("AbstractDownloader::DownloadResult");
}

AbstractDownloader::~AbstractDownloader() = default;
