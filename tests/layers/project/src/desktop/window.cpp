// Allowed: the camera core it links, in either form, and a system header.
#include "cameras/camera.h"
#include <cameras/camera.h>
#include <vector>
