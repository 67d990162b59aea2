#include "automation/scriptexecutorlog.h"

Q_LOGGING_CATEGORY(lcScriptExecutor, "kadrix.automation.scheduler")
