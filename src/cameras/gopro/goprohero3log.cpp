#include "cameras/gopro/goprohero3log.h"

Q_LOGGING_CATEGORY(lcGoProHero3, "kx.cameras.gopro.hero3")
