#pragma once

#include <QLoggingCategory>

// Diagnostics of script automation (the command server).
Q_DECLARE_LOGGING_CATEGORY(lcAutomation)
