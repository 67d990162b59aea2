#include "cameras/camera.h"
#include "cameras/gopro/gopro.h"
