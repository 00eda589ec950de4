#pragma once

class QWidget;

// Keeps the window above all windows that are not kept on top (flag true), or takes that
// state away (flag false). Position, size and visibility stay as they are. A null window
// is ignored.
void SetTopMost(QWidget* window, bool flag);
