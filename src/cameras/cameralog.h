#pragma once

#include <QLoggingCategory>

// Diagnostics of the camera area; messages name the camera they concern.
Q_DECLARE_LOGGING_CATEGORY(lcCameras)
