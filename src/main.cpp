#include "common/globalsettings.h"
#include "common/translator.h"
#include "storage/databasemanager.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>

int main(int argc, char* argv[])
{
    QApplication::setOrganizationName("com.velmora");
    // Bearer management polls the network interfaces every few seconds by default; the Wifi
    // managers ask when they need to.
    qputenv("QT_BEARER_POLL_TIMEOUT", "-1");
    QApplication app(argc, argv);

    GlobalSettings* settings = GlobalSettings::instance();
    Translator::instance(&app);

    if (!DatabaseManager::createInstance(settings->mainDatabasePath(), "main.db")) {
        // The program still works without it; only nothing is stored in this session.
        QMessageBox::warning(nullptr, QCoreApplication::translate("main", "Database error"),
                             QCoreApplication::translate("main",
                                                         "The database in \"%1\" could not be opened:\n%2\n\n"
                                                         "Cameras, scripts and thumbnails will not be stored in this session.")
                                 .arg(settings->mainDatabasePath(), DatabaseManager::lastError()));
    }

    QMainWindow window;
    window.setWindowTitle("Kadrix");
    window.show();
    const int result = app.exec();
    settings->saveSettings();
    return result;
}
