/*
 * Defines the logging category that the database layer's diagnostics use.
 */
#include "storage/storagelog.h"

Q_LOGGING_CATEGORY(lcStorage, "kadrix.storage")
