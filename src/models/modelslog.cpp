/*
 * Defines the logging category that the model classes log under.
 */
#include "models/modelslog.h"

Q_LOGGING_CATEGORY(lcModels, "kadrix.models")
