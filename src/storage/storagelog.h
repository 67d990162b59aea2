#pragma once

#include <QLoggingCategory>

// Diagnostics of the database layer.
Q_DECLARE_LOGGING_CATEGORY(lcStorage)
