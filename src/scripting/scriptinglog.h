#pragma once

#include <QLoggingCategory>

// Diagnostics of the script engine and the function catalogue.
Q_DECLARE_LOGGING_CATEGORY(lcScripting)
