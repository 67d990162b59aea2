#pragma once

#include <QLoggingCategory>

// Diagnostics of the Yi driver; every message names the camera it concerns.
Q_DECLARE_LOGGING_CATEGORY(lcYi)
