#include "automation/commandserverlog.h"

Q_LOGGING_CATEGORY(lcCommandServer, "kadrix.automation.commandserver")
