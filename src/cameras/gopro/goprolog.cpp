/*
 * Defines the logging category used by the drivers' qCDebug, qCInfo and qCWarning calls.
 */
#include "cameras/gopro/goprolog.h"

Q_LOGGING_CATEGORY(lcGoPro, "kadrix.cameras.gopro")
