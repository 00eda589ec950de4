#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

// The texts and commands of the about window, built fresh each time it opens.

// "Info über Krallix".
QString AboutCaption();
// The description shown beside the version.
QString ProgramDescription();
// The notice line: "Freeware - © <first year>-<year> Tervano Software".
QString AboutNoticeLine(int currentYear);
// The whole about text. Its lines are separated by carriage returns (code 13) only.
QString AboutText(int currentYear);
// The mail address of the e-mail command: the maker's support address with a subject that
// names the program, its version and the running system ("... unter Linux 6.1.0").
QString AboutMailAddress();
// The address of the update search, all in lower case.
QString UpdateSearchAddress();

// Where the about window goes on a screen: the screen's top left corner on a screen of at
// most 640 x 480 pixels (either side at its limit is enough), else the centre.
QPoint AboutWindowPosition(const QRect& screen, const QSize& window);
// The centred position of a window on a screen (halves truncated towards zero).
QPoint CenteredPosition(const QRect& screen, const QSize& window);
