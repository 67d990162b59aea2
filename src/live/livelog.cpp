/*
 * Defines the live preview's logging category that livelog.h declares, so that Qt's logging rules
 * can switch its messages on or off by the name kadrix.live.
 */
#include "livelog.h"

Q_LOGGING_CATEGORY(lcLive, "kadrix.live")
