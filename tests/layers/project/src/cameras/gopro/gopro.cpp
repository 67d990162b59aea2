#include "gopro.h"
