/*
 * Declares an empty base type that camera types derive from.
 */
#pragma once

class Camera
{
};
