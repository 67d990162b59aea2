#include "desktop/mainwindow.h"
#include "fields/iconfont.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    // Preferences are stored under this organization and the executable's name.
    QApplication::setOrganizationName("com.velmora");
    // Bearer management polls the network interfaces every few seconds by default; the Wifi
    // managers ask when they need to.
    qputenv("QT_BEARER_POLL_TIMEOUT", QByteArray::number(-1));
    QApplication app(argc, argv);
    getQtAwesome(&app);

    int result = 0;
    {
        MainWindow window;
        window.show();
        result = app.exec();
    } // the window saves the preferences and releases the cameras as it goes
    return result;
}
