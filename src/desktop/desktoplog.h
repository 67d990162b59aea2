#pragma once

#include <QLoggingCategory>

// Diagnostics of the main window and its dialogs.
Q_DECLARE_LOGGING_CATEGORY(lcDesktop)
