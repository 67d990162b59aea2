// Uses a widget class with only Qt Core's headers included: the core library does not link
// Qt Widgets, so this must not compile.
#include <QtCore/QObject>

int widgetCount(QObject *parent)
{
    return parent->findChildren<QWidget *>().size();
}
