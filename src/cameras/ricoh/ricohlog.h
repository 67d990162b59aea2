#pragma once

#include <QLoggingCategory>

// Diagnostics of the Ricoh Theta driver; every line names the camera it concerns and never
// carries a credential.
Q_DECLARE_LOGGING_CATEGORY(lcRicoh)
