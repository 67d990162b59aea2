#pragma once

#include <QLoggingCategory>

// Diagnostics of the GoPro drivers; messages name the camera they concern.
Q_DECLARE_LOGGING_CATEGORY(lcGoPro)
