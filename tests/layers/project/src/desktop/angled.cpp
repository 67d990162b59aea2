#include <cameras/gopro/gopro.h>
