#pragma once

// SortedCameraModelList lives beside the catalogue it views.
#include "cameras/cameramodel.h"
