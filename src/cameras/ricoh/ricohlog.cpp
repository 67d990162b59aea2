/*
 * Defines the Ricoh driver's logging category declared in its header.
 */
#include "cameras/ricoh/ricohlog.h"

Q_LOGGING_CATEGORY(lcRicoh, "kadrix.cameras.ricoh")
