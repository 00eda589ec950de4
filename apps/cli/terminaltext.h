#pragma once

#include <QString>
#include <QStringView>
#include <cstdio>

// Text from web pages (addresses, names, lines of a page list) shown on a terminal. A page can
// put control characters into an address, and a terminal obeys them: ESC starts sequences
// that retitle the window, clear the screen or move the cursor, CR overwrites the line, and
// bidirectional overrides make an address read differently from what it is. Shown on a
// terminal, such characters are escaped as the percent-encoded bytes of their UTF-8 form, as
// `ls` escapes odd names: the C0 controls U+0000-U+001F, DEL, the C1 controls U+0080-U+009F,
// the direction marks U+200E and U+200F, the embeddings and overrides U+202A-U+202E and the
// isolates U+2066-U+2069. ESC becomes "%1B", U+202E "%E2%80%AE". Everything else, "%"
// included, stays as it is: an address keeps its own escapes. Output into a pipe or a file is
// not passed through this: it stays byte for byte what the page said.

enum class LineBreaks { Escape, Keep };

// text with those characters escaped; with LineBreaks::Keep a "\n" stays a line break (for a
// message of several lines that quotes page text).
QString TerminalSafeText(QStringView text, LineBreaks breaks = LineBreaks::Escape);

// True when the stream is a terminal (a console on Windows).
bool IsTerminal(std::FILE* stream);
