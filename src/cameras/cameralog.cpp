#include "cameras/cameralog.h"

Q_LOGGING_CATEGORY(lcCameras, "kx.cameras")
