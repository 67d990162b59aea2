#pragma once

#include <QLoggingCategory>

// Diagnostics of the HTTP layer (connections, refusals).
Q_DECLARE_LOGGING_CATEGORY(lcHttp)
