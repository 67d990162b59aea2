/*
 * Defines the lcMedia logging category, which is enabled and filtered under the name kadrix.media.
 */
#include "medialog.h"

Q_LOGGING_CATEGORY(lcMedia, "kadrix.media")
