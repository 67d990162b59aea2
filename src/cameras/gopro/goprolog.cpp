#include "cameras/gopro/goprolog.h"

Q_LOGGING_CATEGORY(lcGoPro, "kx.cameras.gopro")
