#include "common/helpers.h"
#include "desktop/mainwindow.h"
#include "desktop/quitsignals.h"
#include "fields/iconfont.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    // Preferences are stored under this organization and the executable's name.
    QApplication::setOrganizationName("com.velmora");
    prepareBearerPollingEnvironment();
    QApplication app(argc, argv);
    getQtAwesome(&app);

    // Before the window: a signal that comes while it is built waits in the pipe until the
    // event loop runs, instead of ending the process on the spot.
    QuitSignals quitSignals;
    int result = 0;
    {
        MainWindow window;
        QObject::connect(&quitSignals, &QuitSignals::received, &window, &MainWindow::endOnSignal);
        window.show();
        result = app.exec();
    } // the window saves the preferences and releases the cameras as it goes
    MainWindow::endProcessIfScriptsRun(result);
    return result;
}
