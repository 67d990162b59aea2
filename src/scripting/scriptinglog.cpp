#include "scripting/scriptinglog.h"

Q_LOGGING_CATEGORY(lcScripting, "kadrix.scripting")
