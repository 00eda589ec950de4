#pragma once

class QApplication;

// The program's name, font, icon and translations: the same for the program, the tests,
// the screenshots and the start-up benchmark.
void ApplyProgramLook(QApplication& app);
