#include "cameras/gopro/goprohero3log.h"

Q_LOGGING_CATEGORY(lcGoProHero3, "kadrix.cameras.gopro.hero3")
