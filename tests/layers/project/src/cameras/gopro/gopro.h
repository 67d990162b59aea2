/*
 * Declares an empty camera type, reaching the base through an angled include.
 */
#pragma once

#include <cameras/camera.h>

class GoPro : public Camera
{
};
