#pragma once

#include "common/loglimiter.h"

#include <QLoggingCategory>
#include <QString>

// Diagnostics of the Yi driver; every message names the camera it concerns.
Q_DECLARE_LOGGING_CATEGORY(lcYi)

// The driver's flood limit is the shared one.
using YiLogLimiter = LogLimiter;
