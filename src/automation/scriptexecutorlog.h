#pragma once

#include <QLoggingCategory>

// Diagnostics of the scheduled script runs, their templates and the quick-access entries.
Q_DECLARE_LOGGING_CATEGORY(lcScriptExecutor)
