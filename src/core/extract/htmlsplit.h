#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// Cuts an HTML text at every "<" into pieces; for each piece the tag slot holds "<", the
// piece up to its first ">" and ">" (empty when the piece has no ">"), and the text slot the
// piece between its first and second ">" (the whole piece when it has no ">").
// Split (0) cuts html into tags and texts, Join (1) joins them back into html. A value
// outside the two (only a cast can make one) is an internal fault: the message
// "SplitUnsplitHtmlString: Unknown Mode " and its number, then the program ends at once.
// yield, when given, runs after pieces 0, 32, 64, ... (the windows let events run there).
enum class SplitMode : qint32 { Split = 0, Join = 1 };
void SplitUnsplitHtmlString(QString& html, QStringList& tags, QStringList& texts, SplitMode mode,
                            const std::function<void()>& yield = {});
