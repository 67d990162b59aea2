#pragma once

// Records the pages a window asks the desktop to open: set it as the handler of a scheme with
// QDesktopServices::setUrlHandler(scheme, &recorder, "openUrl"). A test that uses it lists this
// header among its sources, for moc.

#include <QList>
#include <QObject>
#include <QUrl>

class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void openUrl(const QUrl& url) { urls << url; }
};
