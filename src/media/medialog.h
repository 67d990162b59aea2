#pragma once

#include <QLoggingCategory>

// Diagnostics of the media area: listings, thumbnails, downloads.
Q_DECLARE_LOGGING_CATEGORY(lcMedia)
