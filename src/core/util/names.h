#pragma once

#include <QString>

// The program's and its maker's names: the title of every message box, the settings store's
// application and section names, the about window's texts.
inline QString ProgramName() { return QStringLiteral("Krallix"); }
inline QString MakerName() { return QStringLiteral("Tervano Software"); }
