#include "cameras/camera.h"
