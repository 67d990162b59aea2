/*
 * Defines lcDesktop, the logging category named "kadrix.desktop" that filters its messages.
 */
#include "desktop/desktoplog.h"

Q_LOGGING_CATEGORY(lcDesktop, "kadrix.desktop")
