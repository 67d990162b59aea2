#pragma once

#include <QLoggingCategory>

// Diagnostics of the live preview: decoders, audio output, video item, preview dialog.
Q_DECLARE_LOGGING_CATEGORY(lcLive)
