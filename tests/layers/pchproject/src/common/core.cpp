/*
 * Gives the core library one function, built on Qt Core alone.
 */
#include "common/core.h"

#include <QtCore/QString>

int coreValue()
{
    return QStringLiteral("core").size();
}
