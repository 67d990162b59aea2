#include "appconstants.h"
