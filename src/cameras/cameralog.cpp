/*
 * Defines the lcCameras logging category under the name kadrix.cameras.
 */
#include "cameras/cameralog.h"

Q_LOGGING_CATEGORY(lcCameras, "kadrix.cameras")
