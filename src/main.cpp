#include "common/helpers.h"
#include "desktop/mainwindow.h"
#include "fields/iconfont.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    // Preferences are stored under this organization and the executable's name.
    QApplication::setOrganizationName("com.velmora");
    prepareBearerPollingEnvironment();
    QApplication app(argc, argv);
    getQtAwesome(&app);

    int result = 0;
    {
        MainWindow window;
        window.show();
        result = app.exec();
    } // the window saves the preferences and releases the cameras as it goes
    MainWindow::endProcessIfScriptsRun(result);
    return result;
}
