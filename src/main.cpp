#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    QApplication::setOrganizationName("com.velmora");
    qputenv("QT_BEARER_POLL_TIMEOUT", "-1");
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle("Kadrix");
    window.show();
    return app.exec();
}
