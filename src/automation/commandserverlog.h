#pragma once

#include <QLoggingCategory>

// Diagnostics of the HTTP command server and its dialog.
Q_DECLARE_LOGGING_CATEGORY(lcCommandServer)
