/*
 * Desktop code built on Qt Widgets that calls the core function.
 */
#include "common/core.h"

#include <QtWidgets/QWidget>

int windowValue()
{
    QWidget window;
    return coreValue() + window.width();
}
