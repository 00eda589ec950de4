#pragma once

#include <QtGlobal>

class QApplication;

// The point size of the windows' control font (the design's 8.25 pt sans serif).
constexpr qreal kControlFontPointSize = 8.25;

// The program's name, font, icon and translations: the same for the program, the tests,
// the screenshots and the start-up benchmark.
void ApplyProgramLook(QApplication& app);
