#pragma once

#include <QIODevice>
#include <QString>
#include <QStringList>

#include "util/result.h"

// Several page addresses in one go.

// The page addresses in a dropped or pasted text. A text with several lines (one address a
// line, or a browser's list of addresses such as text/uri-list, with "#" comment lines) gives
// each line that looks like an address (no blank inside, a "://" or a "." in it), trimmed,
// each once, in order. Any text that does not hold at least two such addresses comes back
// whole and unchanged as the one entry, so that one address is requested exactly as before.
QStringList SplitPageAddresses(const QString& text);

// An address file for "krallix-cli -i FILE": one address a line, blank lines and lines
// starting with "#" skipped, lines trimmed; each line UTF-8, or Latin-1 when it is not
// valid UTF-8. "-" reads standard input. At most kMostListedPages addresses; more is an error.
constexpr int kMostListedPages = 100000;
Result<QStringList> ReadPageAddressFile(const QString& path);
// The same from an open device (the file, or standard input).
Result<QStringList> ReadPageAddresses(QIODevice& device);
