#pragma once

#include <QLoggingCategory>

// Diagnostics of the GoPro Hero 2 / Hero 3 driver; messages name the camera. No line carries
// the camera's password (GoProHero3Camera::redacted).
Q_DECLARE_LOGGING_CATEGORY(lcGoProHero3)
