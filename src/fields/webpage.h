#pragma once

#include <QString>

// Opens address in the user's web browser. Where none can be started (no browser, or none the
// desktop knows), it logs that and returns the text that gives the user the address to open by
// hand; empty when the browser took it.
QString openWebPage(const QString& address);
