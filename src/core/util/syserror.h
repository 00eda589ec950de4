#pragma once

#include <QString>

// A German description of an operating system error number (errno), for messages to the
// user: "Zugriff verweigert", "Kein Speicherplatz mehr auf dem Datenträger", ...
QString GermanSystemError(int err);
