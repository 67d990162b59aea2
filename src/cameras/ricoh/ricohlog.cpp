#include "cameras/ricoh/ricohlog.h"

Q_LOGGING_CATEGORY(lcRicoh, "kx.cameras.ricoh")
