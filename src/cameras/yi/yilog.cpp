/*
 * Defines the logging category the Yi driver's diagnostics go to.
 */
#include "cameras/yi/yilog.h"

// Logging rules enable or silence these messages by this name.
Q_LOGGING_CATEGORY(lcYi, "kadrix.cameras.yi")
