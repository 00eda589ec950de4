#pragma once

class QApplication;

// The program's font and icon, the same for the program, the tests and the screenshots.
void ApplyProgramLook(QApplication& app);
