#include "automation/http/httplog.h"

Q_LOGGING_CATEGORY(lcHttp, "kadrix.automation.http")
